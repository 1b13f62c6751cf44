// "Port": writes bytes to and reads bytes from x86 I/O port addresses. The
// ports are reached through the port access the program registers
// (SetPortIo); tools and tests register a fake port space or nothing, and
// without a usable access the node does nothing and says so once per node.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"
#include "platform/os/PortIo.h"

namespace zarn {

// The port access Port nodes use (not owned; null: none). Replacing it gives
// up the old one's access first; the new one is tried by the next node made.
void SetPortIo(IKPortIo* Io);
IKPortIo* PortIo();
// Whether the access was obtained and is in use.
bool PortIoUsable();
// Gives the access up (logging when that fails); the unit's finalization.
void FinalizePortNode();

class TKPortNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Port"; }
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    // The pins; while the access is not usable, tries to obtain it.
    TKPortNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void Frame(void* Sender, const TKVariant& Value);
    // Per slice in ascending order: the write (when "Do Write"), then the read
    // (when "Do Read") at "PortAdress".
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* ValueInPin;
    TKDiffValuePin* DoWritePin;
    TKDiffValuePin* DoReadPin;
    TKDiffValuePin* PortAdressPin;
    TKValuePin* ValueOutPin;
};

}  // namespace zarn
