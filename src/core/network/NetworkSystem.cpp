#include "core/network/NetworkSystem.h"

#include "core/startup/StartupLog.h"
#include "utils/FileUtils.h"
#include "utils/SettingsFile.h"
#include "utils/WritePath.h"

namespace zarn {

void TKNetworkSystem::SetMode(std::uint8_t Value) {
    if (Value == Mode) return;
    Mode = Value;
    ForceWriteConfinement(IsClient());
    if (Value != 0) Settings = ReadClusterSettings(UserSettingsFilePath());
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

TKClusterSettings ReadClusterSettings(const std::string& Path) {
    TKClusterSettings settings;
    if (Path.empty()) return settings;
    for (const auto& [key, value] : ReadSettingsGroup(Path, "Cluster")) {
        if (key == "AllowShell") settings.AllowShell = SettingIsOn(value);
        if (key == "AllowPower") settings.AllowPower = SettingIsOn(value);
        if (key == "AllowDesktop") settings.AllowDesktop = SettingIsOn(value);
        if (key == "AllowOutsideFiles") settings.AllowOutsideFiles = SettingIsOn(value);
        if (key == "Key") settings.Key = value;
    }
    return settings;
}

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

std::string ClusterClientRefusal(TKMachineAccess Access) {
    const TKClusterSettings settings = GNetworkSystem ? GNetworkSystem->Settings : TKClusterSettings();
    switch (Access) {
        case cmaShell:
            if (settings.AllowShell) return {};
            return "it starts programs or makes any node; [Cluster] AllowShell = 1 allows it";
        case cmaPower:
            if (settings.AllowPower) return {};
            return "it switches this machine's power; [Cluster] AllowPower = 1 allows it";
        case cmaDesktop:
            if (settings.AllowDesktop) return {};
            return "it acts on this machine's desktop, input or other programs; [Cluster] AllowDesktop = 1 "
                   "allows it";
        case cmaNone:
            break;
    }
    return {};
}

std::string ClusterClientFileRefusal(const void* Node, const std::string& Path) {
    if (!GNetworkSystem || !GNetworkSystem->IsClient() || GNetworkSystem->Settings.AllowOutsideFiles)
        return {};
    if (!GNetworkSystem->IsRemoteObject(Node)) return {};
    const std::string folder = GNetworkSystem->ClientFolder();
    if (!folder.empty() && IsPathInsideFolder(Path, folder)) return {};
    return "\"" + Path + "\" lies outside the cluster client's folder \"" + folder +
           "\"; [Cluster] AllowOutsideFiles = 1 allows it";
}

}  // namespace zarn
