#include "core/network/NetworkSystem.h"

#include "core/startup/StartupLog.h"
#include "utils/FileUtils.h"
#include "utils/WritePath.h"

namespace zarn {

void TKNetworkSystem::SetMode(std::uint8_t Value) {
    if (Value == Mode) return;
    Mode = Value;
    ForceWriteConfinement(IsClient());
    if (Value == 3) StartupLogAdd("setting boygroup mode: Client");
    if (Value == 4) StartupLogAdd("setting boygroup mode: Server");
}

void TKNetworkSystem::SetServerHost(const std::string& Host) {
    const std::uint8_t previous = Mode;
    SetMode(0);
    ServerHost = Host.empty() ? "127.0.0.1" : Host;
    SetMode(previous);
}

bool TKNetworkSystem::IsRemoteObject(const void*) const { return false; }

void TKNetworkSystem::CreateClientPatch(const std::string&) {}

TKNetworkSystem* GNetworkSystem = nullptr;

void EnsureNetworkSystem() {
    if (GNetworkSystem) return;
    StartupLogAdd("creating GNetworkSystem");
    GNetworkSystem = new TKNetworkSystem();
}

void DestroyNetworkSystem() {
    delete GNetworkSystem;
    GNetworkSystem = nullptr;
}

bool ClusterLogs(TKNetworkLogLevel Level) {
    const TKNetworkLogLevel current = GNetworkSystem ? GNetworkSystem->LogLevel : cmnllConnection;
    return current >= Level;
}

TKNetworkBroadcastMode ClusterBroadcastMode() { return GNetworkSystem ? GNetworkSystem->BroadcastMode : cmnllUDP; }

TKGraphRequestMode ClusterGraphRequestMode() {
    return GNetworkSystem ? GNetworkSystem->GraphRequestMode : cmnllOnEveryConnect;
}

}  // namespace zarn
