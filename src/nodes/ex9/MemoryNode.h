// Memory (Debug): an estimate of the texture memory still available on every Direct3D
// device, one slice per automatic and per manual device. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKex9DebugNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Memory"; }
    static std::string GetCategory(const TKNodeClass&) { return "Debug"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9DebugNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    // 1; the two outputs take the automatic and the manual device counts.
    std::int32_t CalcSliceCount() override;
    // Each requested slice i of an output: GetAvailableTextureMem of device i, in bytes
    // (0 for a device without a Direct3D device).
    void EvaluateMemory(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* AutoMemoryPin;
    TKValuePin* ManualMemoryPin;
};

}  // namespace zarn
