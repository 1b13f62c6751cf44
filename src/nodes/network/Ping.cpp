#include "nodes/network/Ping.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "core/types/ValueSubType.h"
#include "utils/ThreadGuard.h"

namespace zarn {

TKValueSubType* GValuePingTime = nullptr;

namespace {

TKIcmpOpener GPingOpener = nullptr;

std::unique_ptr<TKIcmpSocket> DefaultIcmpOpener() { return OpenIcmpSocket(); }

// Seconds as milliseconds, 100..60000, rounded half up.
std::int32_t PingMilliseconds(double Seconds) {
    if (std::isnan(Seconds)) return 100;
    const double ms = std::clamp(Seconds * 1000, 100.0, 60000.0);
    const double whole = std::floor(ms);
    return static_cast<std::int32_t>(ms - whole >= 0.5 ? whole + 1 : whole);
}

}  // namespace

void InitPingTypes() {
    if (!GValuePingTime) GValuePingTime = new TKValueSubType(0x0004, 5, 0.1, 60, 0.01, 1.0 / 86400000, "s", "Time");
}

void FreePingTypes() {
    delete GValuePingTime;
    GValuePingTime = nullptr;
}

void SetPingIcmpOpener(TKIcmpOpener Opener) { GPingOpener = Opener; }

std::string PingStatusText(std::int32_t Status) {
    switch (Status) {
        case 0: return "success";
        case 11001: return "buffer too small";
        case 11002: return "destination net unreachable";
        case 11003: return "destination host unreachable";
        case 11004: return "destination prot unreachable";
        case 11005: return "destination port unreachable";
        case 11006: return "no ressources";
        case 11007: return "bad option";
        case 11008: return "hardware error";
        case 11009: return "Packet too big";
        case 11010: return "Request timed out";
        case 11011: return "Bad request";
        case 11012: return "Bad route";
        case 11013: return "TTL expired transit";
        case 11014: return "TTL expired reassem";
        case 11015: return "parameter problem";
        case 11016: return "source quench";
        case 11017: return "option too big";
        case 11018: return "bad destination";
        case 11019: return "address deleted";
        case 11020: return "spec MTU change";
        case 11021: return "MTU change";
        case 11022: return "unload";
        case 11050: return "general failure";
        default: return "unknown failure";
    }
}

std::string PingAddress(const std::string& Address, std::int32_t TimeoutMs, int Wake, TKIcmpOpener Opener) {
    in_addr target{};
    if (Address.empty() || !ParseIPv4(Address, target) || target.s_addr == INADDR_BROADCAST) return "invalid IP";
    std::unique_ptr<TKIcmpSocket> socket = (Opener ? Opener : DefaultIcmpOpener)();
    if (!socket) return "ICMP Error";
    return PingStatusText(socket->Echo(target, "ping", TimeoutMs, Wake));
}

// ---------------------------------------------------------------------------
// TKPingThread

TKPingThread::TKPingThread(TKIcmpOpener Opener) : FOpener(Opener) {
    FThread = std::thread([this] { RunGuarded("ping", [this] { Run(); }); });
}

TKPingThread::~TKPingThread() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FWake.Signal();
    FChanged.notify_all();
    FThread.join();
}

void TKPingThread::SetHosts(std::vector<std::string> Hosts) {
    std::unordered_map<std::string, std::size_t> index;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < Hosts.size(); ++i) {
        if (!index.emplace(Hosts[i], kept).second) continue;
        if (i != kept) Hosts[kept] = std::move(Hosts[i]);
        ++kept;
    }
    Hosts.resize(kept);
    {
        std::lock_guard<std::mutex> lock(FLock);
        FResults.assign(Hosts.size(), KWaiting);
        FHosts = std::move(Hosts);
        FIndex = std::move(index);
    }
    FChanged.notify_all();
}

std::size_t TKPingThread::HostCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FHosts.size();
}

void TKPingThread::SetIntervalMs(std::int32_t Value) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FIntervalMs == Value) return;
        FIntervalMs = Value;
        FIntervalChanged = true;
    }
    // A rest under way is measured anew: a shorter interval does not wait
    // out a longer one given before.
    FChanged.notify_all();
}

void TKPingThread::SetTimeoutMs(std::int32_t Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FTimeoutMs = Value;
}

std::int32_t TKPingThread::GetIntervalMs() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FIntervalMs;
}

std::int32_t TKPingThread::GetTimeoutMs() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FTimeoutMs;
}

std::string TKPingThread::GetResult(const std::string& Host) const {
    std::lock_guard<std::mutex> lock(FLock);
    const auto it = FIndex.find(Host);
    return it == FIndex.end() ? KWaiting : FResults[it->second];
}

void TKPingThread::Run() {
    std::size_t position = 0;
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStop) {
        // An empty list: nothing to do until a list arrives.
        if (FHosts.empty()) {
            FChanged.wait(lock, [this] { return FStop || !FHosts.empty(); });
            continue;
        }
        if (position >= FHosts.size()) position = 0;
        const std::string host = FHosts[position];
        const std::int32_t timeout = FTimeoutMs;
        lock.unlock();
        std::string result;
        // A ping that fails on the way answers the reason for its address.
        RunGuarded("ping", [&] { result = PingAddress(host, timeout, FWake.Fd(), FOpener); },
                   [&](const char* What) { result = What; });
        lock.lock();
        if (FStop) break;
        // The list may have changed meanwhile: the result goes to the address's entry, if it is still listed.
        if (const auto it = FIndex.find(host); it != FIndex.end()) FResults[it->second] = result;
        const auto rested = std::chrono::steady_clock::now();
        FIntervalChanged = false;
        while (!FStop && FChanged.wait_until(lock, rested + std::chrono::milliseconds(FIntervalMs),
                                             [this] { return FStop || FIntervalChanged; }))
            FIntervalChanged = false;
        ++position;
    }
}

// ---------------------------------------------------------------------------
// Ping (Network)

void TKPingNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "sends pings to clients in spread");
    Info.Warnings = "sends ICMP echo requests to the addresses it is given";
}

TKPingNode::TKPingNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId), Thread(std::make_unique<TKPingThread>(GPingOpener)) {
    TKStringTypeLib* types = StringTypeLib();
    IPPin = TKStringPin::New(this, "IP", TKPinMethod(), cmpdInput, types->HostName);
    IntervalPin = TKDiffValuePin::New(this, "Interval", TKPinMethod(), cmpdInput, GValuePingTime, cmpsmSingle);
    TimeoutPin = TKDiffValuePin::New(this, "Timeout", TKPinMethod(), cmpdInput, GValuePingTime, cmpsmSingle);
    ReachablePin = TKValuePin::New(this, "Reachable", ZK_PIN_METHOD(this, TKPingNode, EvaluateResults), cmpdOutput,
                                   GValueBoolean);
    StatusPin = TKStringPin::New(this, "Status", ZK_PIN_METHOD(this, TKPingNode, EvaluateResults), cmpdOutput,
                                 types->Multiline);
    SetPrepareGraphHandler(ZK_METHOD(this, TKPingNode, Frame));
}

void TKPingNode::Destroy() {
    Thread.reset();
    TKNode::Destroy();
}

void TKPingNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    if (IntervalPin->SliceCount > 0 && (FFresh || IntervalPin->IsSliceChanged(0)))
        Thread->SetIntervalMs(PingMilliseconds(IntervalPin->GetValue(0)));
    if (TimeoutPin->SliceCount > 0 && (FFresh || TimeoutPin->IsSliceChanged(0)))
        Thread->SetTimeoutMs(PingMilliseconds(TimeoutPin->GetValue(0)));
    if (FFresh || IPPin->Changed) {
        // Each address once (a slice that repeats the one before is left
        // out here, the rest by the list itself).
        std::vector<std::string> hosts;
        for (std::int32_t i = 0; i < IPPin->SliceCount; ++i)
            if (i == 0 || IPPin->GetString(i) != IPPin->GetString(i - 1)) hosts.emplace_back(IPPin->GetString(i));
        Thread->SetHosts(std::move(hosts));
    }
    FFresh = false;
}

void TKPingNode::EvaluateResults(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t count = GetSliceCount();
    std::string result;
    for (std::int32_t i = From; i <= To && i < count; ++i) {
        // A slice that repeats the address before it has its result.
        if (i == From || IPPin->SliceCount == 0 || IPPin->GetString(i) != IPPin->GetString(i - 1))
            result = IPPin->SliceCount > 0 ? Thread->GetResult(IPPin->GetString(i)) : TKPingThread::KWaiting;
        StatusPin->SetString(i, result);
        ReachablePin->SetBoolean(i, result == "success");
    }
    StatusPin->MarkAllSlicesChanged();
    StatusPin->CallRangeUpdated(From, To, true);
    ReachablePin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
