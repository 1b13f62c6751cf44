#include "cluster/Network.h"

namespace zarn {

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
