#include "nodes/network/IpMac.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "platform/net/Addresses.h"
#include "platform/net/Socket.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

constexpr const char* KNoMac = "00:00:00:00:00:00";

std::string MacText(const unsigned char* Bytes, std::size_t Size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < Size; ++i) {
        if (i) text += ':';
        text += digits[Bytes[i] >> 4];
        text += digits[Bytes[i] & 15];
    }
    return text;
}

std::string LocalMacText() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "";
    std::string result;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen != 6) continue;
        const std::string text = MacText(link->sll_addr, link->sll_halen);
        if (text != KNoMac) result = text;
    }
    ::freeifaddrs(list);
    return result;
}

}  // namespace

namespace {

// Every address of the table at ArpPath with its first complete entry.
std::unordered_map<std::string, std::string> ReadNeighbourTable(const std::string& ArpPath) {
    std::unordered_map<std::string, std::string> table;
    std::ifstream in(ArpPath);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string ip, type, flags, mac;
        if (!(fields >> ip >> type >> flags >> mac)) continue;
        // Flag 0x2: the entry is complete (an address that never answered has none).
        if ((std::strtoul(flags.c_str(), nullptr, 16) & 0x2) == 0) continue;
        std::string upper = AnsiUpperCase(mac);
        if (upper.size() == 17 && upper != KNoMac) table.emplace(ip, std::move(upper));
    }
    return table;
}

}  // namespace

std::string MacFromNeighbourTable(const std::string& Address, const std::string& ArpPath) {
    const std::unordered_map<std::string, std::string> table = ReadNeighbourTable(ArpPath);
    const auto found = table.find(Address);
    return found == table.end() ? std::string() : found->second;
}

std::string TKMacLookup::ForName(const std::string& Name) {
    std::string name = TrimBlanks(Name);
    if (name.empty()) {
        if (!FLocal) FLocal = LocalMacText();
        return *FLocal;
    }
    const std::size_t start = name.find_first_not_of('\\');
    name = start == std::string::npos ? std::string() : name.substr(start);
    in_addr address{};
    if (!ParseIPv4(name, address)) return "";
    if (!FTable) {
        FTable = ReadNeighbourTable(FArpPath);
        ++FTableReads;
    }
    const auto found = FTable->find(IPv4Text(address));
    return found == FTable->end() ? std::string() : found->second;
}

std::string MacTextForName(const std::string& Name) { return TKMacLookup().ForName(Name); }

// ---------------------------------------------------------------------------
// IP (Network)

void TKIPNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "returns the IP adress of the current machine");
    Info.Bugs = "adress will only be updated at node creation time";
}

TKIPNode::TKIPNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    IPPin = TKStringPin::New(this, "IP", TKPinMethod(), cmpdOutput, StringTypeLib()->IPAddress, cmpsmSingle);
    std::string address;
    GetLocalAddressText(address);
    IPPin->SetString(0, address);
}

// ---------------------------------------------------------------------------
// MAC (Network)

void TKMACNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "returns the MAC address from a given network name or IP");
}

TKMACNode::TKMACNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    NamePin = TKStringPin::New(this, "Name (or IP, blank for local)", TKPinMethod(), cmpdInput, types->Multiline);
    UpdatePin = TKValuePin::New(this, "Update", TKPinMethod(), cmpdInput, GValueBang);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKMACNode, EvaluateOutput), cmpdOutput,
                                 types->IPAddress);
}

void TKMACNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t count = GetSliceCount();
    // Slices never asked for (new ones too) are asked once without a change.
    if (FAsked.size() != static_cast<std::size_t>(count)) FAsked.resize(static_cast<std::size_t>(count), 0);
    TKMacLookup lookup;
    for (std::int32_t i = From; i <= To && i < count; ++i) {
        const bool update = UpdatePin->SliceCount > 0 && UpdatePin->GetBoolean(i);
        if (update || NamePin->IsSliceChanged(i) || !FAsked[static_cast<std::size_t>(i)])
            OutputPin->SetString(i, lookup.ForName(NamePin->GetString(i)));
        FAsked[static_cast<std::size_t>(i)] = 1;
    }
    OutputPin->MarkSlicesChanged(From, To);
    OutputPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
