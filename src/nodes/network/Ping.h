// Ping (Network): which of a spread of IPv4 addresses answer ICMP echo
// requests. One thread per node pings the addresses one after the other, one
// every interval; the node only hands it the address list and the times and
// reads back the latest result of each address.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "platform/net/Icmp.h"

namespace zarn {

class TKValueSubType;
// "Interval" and "Timeout": seconds, 0.1..60, default 5.
extern TKValueSubType* GValuePingTime;
void InitPingTypes();
void FreePingTypes();

// Opens the ICMP socket of one ping (tests inject failing ones).
using TKIcmpOpener = std::unique_ptr<TKIcmpSocket> (*)();
// The opener that Ping nodes made from now on use; null restores OpenIcmpSocket.
void SetPingIcmpOpener(TKIcmpOpener Opener);

// The text shown for an ICMP status ("success", "Request timed out", ...).
std::string PingStatusText(std::int32_t Status);
// One ping of a dotted IPv4 address: "invalid IP" for anything else (names
// are not looked up; "255.255.255.255" is refused too), "ICMP Error" when no
// ICMP socket opens, else the status text. Wake ends the wait early.
std::string PingAddress(const std::string& Address, std::int32_t TimeoutMs, int Wake, TKIcmpOpener Opener);

class TKPingThread {
public:
    static constexpr const char* KWaiting = "Waiting for result";

    explicit TKPingThread(TKIcmpOpener Opener);
    // Ends the thread at once, whatever it was waiting for.
    ~TKPingThread();
    TKPingThread(const TKPingThread&) = delete;
    TKPingThread& operator=(const TKPingThread&) = delete;

    // A new address list: every result back to "Waiting for result". An
    // address listed again is the same entry: it is pinged once a round.
    void SetHosts(std::vector<std::string> Hosts);
    // How many addresses the list holds, each once.
    std::size_t HostCount() const;
    void SetIntervalMs(std::int32_t Value);
    void SetTimeoutMs(std::int32_t Value);
    std::int32_t GetIntervalMs() const;
    std::int32_t GetTimeoutMs() const;
    // The latest result of the first entry with this address; "Waiting for
    // result" for an address not on the list.
    std::string GetResult(const std::string& Host) const;

private:
    void Run();

    TKIcmpOpener FOpener;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::string> FHosts, FResults;  // under FLock, same length
    // Each address's entry in FHosts: a spread of many addresses looked each
    // one up along the whole list, for every slice in every frame.
    std::unordered_map<std::string, std::size_t> FIndex;
    std::int32_t FIntervalMs = 100;
    std::int32_t FTimeoutMs = 200;
    bool FStop = false;
    bool FIntervalChanged = false;
    TKWakeEvent FWake;  // ends a ping's wait for its answer
    std::thread FThread;
};

class TKPingNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Ping"; }
    static std::string GetCategory(const TKNodeClass&) { return "Network"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKPingNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void Frame(void* Sender, const TKVariant& Value);
    void EvaluateResults(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // Each slice: its address in the thread's list, its result and status text.
    std::size_t OwnBytesPerSlice() const override { return 256; }

    TKStringPin* IPPin;
    TKDiffValuePin* IntervalPin;
    TKDiffValuePin* TimeoutPin;
    TKValuePin* ReachablePin;
    TKStringPin* StatusPin;
    std::unique_ptr<TKPingThread> Thread;

private:
    bool FFresh = true;
};

}  // namespace zarn
