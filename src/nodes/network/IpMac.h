// IP (Network): this machine's IPv4 address, read once when the node is made.
// MAC (Network): the hardware address of this machine (an empty name) or of
// a machine given by its dotted IPv4 address, as six hexadecimal pairs joined
// by ":". Another machine is found in the neighbour table (/proc/net/arp), so
// only machines this one has talked to recently are known; a network name
// has no lookup here and gives the empty text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

// The MAC text for a name: trimmed; empty for the local machine (the last
// interface that is not loopback and has a hardware address); leading
// backslashes of a machine name are ignored. "" when nothing is found.
std::string MacTextForName(const std::string& Name);
// The hardware address of Address in the neighbour table at ArpPath (the
// format of /proc/net/arp); "" when it holds no complete entry for it.
std::string MacFromNeighbourTable(const std::string& Address, const std::string& ArpPath = "/proc/net/arp");

// MacTextForName for many names, reading this machine's interfaces and the
// neighbour table at most once each: a node asks for every slice, and reading
// the table for each of sixteen million slices held a frame for minutes.
class TKMacLookup {
public:
    explicit TKMacLookup(std::string ArpPath = "/proc/net/arp") : FArpPath(std::move(ArpPath)) {}
    std::string ForName(const std::string& Name);
    // How often the neighbour table was read.
    std::int32_t TableReads() const { return FTableReads; }

private:
    std::string FArpPath;
    std::optional<std::string> FLocal;
    std::optional<std::unordered_map<std::string, std::string>> FTable;  // address: its first complete entry
    std::int32_t FTableReads = 0;
};

class TKIPNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IP"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKIPNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    TKStringPin* IPPin;
};

class TKMACNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MAC"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMACNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* NamePin;
    TKValuePin* UpdatePin;
    TKStringPin* OutputPin;

private:
    std::vector<std::uint8_t> FAsked;  // per slice: asked at least once
};

}  // namespace zarn
