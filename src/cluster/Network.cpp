#include "cluster/Network.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/runtime/Log.h"

namespace zarn {

void TKServerLag::Stamp(double ServerTime) {
    if (!std::isfinite(ServerTime)) return;
    const double now =
        Now ? Now()
            : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const double difference = now - ServerTime;
    const double base = FBase + KDrift * (now - FBaseAt);
    double lag = 0;
    if (!FHasBase || difference <= base) {
        FHasBase = true;
        FBase = difference;
        FBaseAt = now;
    } else {
        lag = difference - base;
    }
    if (!FBehind) {
        if (lag <= KBehind) return;
        FBehind = true;
        FMost = lag;
        ProgramLog().WarningFmt("boygroup client is %.1f s behind its server", lag);
        return;
    }
    FMost = std::max(FMost, lag);
    if (lag > KCaughtUp) return;
    FBehind = false;
    ProgramLog().MessageFmt("boygroup client caught up with its server (it was up to %.1f s behind)", FMost);
}

TKNetwork::TKNetwork(bool AIsServer, const std::string&, const std::string&)
    : IsClient(!AIsServer), IsServer(AIsServer) {}

TKNetwork::~TKNetwork() = default;

std::int32_t TKNetwork::GetMachineCount() const { return static_cast<std::int32_t>(Machines.size()); }
void TKNetwork::AddMachine(const std::string&, std::int32_t) {}
void TKNetwork::RemoveMachine(const std::string&) {}
void TKNetwork::Poll() {}
void TKNetwork::SendTo(std::int32_t, const void*, std::int32_t) {}
void TKNetwork::SendToAll(const void*, std::int32_t, bool) {}
void TKNetwork::Flush() {}
void TKNetwork::SetMachineList(const std::vector<std::string>*) {}

void TKNetwork::ClearMachines() { Machines.clear(); }

TKNetworkMachine* TKNetwork::GetMachine(std::int32_t Index) const {
    if (Index < 0 || Index >= static_cast<std::int32_t>(Machines.size())) return nullptr;
    return Machines[static_cast<std::size_t>(Index)].get();
}

}  // namespace zarn
