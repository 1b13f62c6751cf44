// GNetworkSystem: the cluster layer's mode, server host and settings, as the
// rest of the program reads them. The transports and commanders of the cluster
// layer (src/cluster) are built on top of this; until the commanders are, the
// system holds the mode byte, the host and the settings and has no
// connection, so IsRemoteObject is always false.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/BasicNode.h"

namespace zarn {

// How much of the cluster traffic is logged: connection events and transport
// warnings from cmnllConnection on, graph commands from cmnllGraph, pin values,
// flushes and pings only at cmnllFull.
enum TKNetworkLogLevel : std::uint8_t { cmnllNone, cmnllConnection, cmnllGraph, cmnllFull };
// How the server sends frames meant for every client: one UDP broadcast, over
// TCP to each client, or not at all unless they must go by TCP.
enum TKNetworkBroadcastMode : std::uint8_t { cmnllUDP, cmnllTCP, cmnllQuiet };
// When a client asks for the server's whole graph: on every connect, or only on
// its first one and whenever its client patch is empty.
enum TKGraphRequestMode : std::uint8_t { cmnllOnEveryConnect, cmnllOnFirstConnectOnly };

// What this machine lets a cluster server do through the nodes it builds
// here, and the key both sides prove at connect. From [Cluster] of the user's
// settings file (AllowShell, AllowPower, AllowDesktop, AllowOutsideFiles:
// "1" allows; Key: any text), read whenever the mode goes on; everything is
// off and there is no key by default.
struct TKClusterSettings {
    bool AllowShell = false;
    bool AllowPower = false;
    bool AllowDesktop = false;
    bool AllowOutsideFiles = false;
    std::string Key;
};
TKClusterSettings ReadClusterSettings(const std::string& Path);

class TKNetworkSystem {
public:
    // Mode 0 (off), server host "127.0.0.1".
    TKNetworkSystem() = default;
    virtual ~TKNetworkSystem() = default;
    TKNetworkSystem(const TKNetworkSystem&) = delete;
    TKNetworkSystem& operator=(const TKNetworkSystem&) = delete;

    // Mode: 0 off, 1 or 3 client, 2 or 4 server (the editor sets 3 and 4).
    // Nothing when unchanged; 3 writes "setting boygroup mode: Client" and 4
    // "setting boygroup mode: Server" to the start-up log.
    virtual void SetMode(std::uint8_t Value);
    std::uint8_t GetMode() const { return Mode; }
    // Switches off, stores Host ("127.0.0.1" when empty) and returns to the
    // previous mode, so a running connection is rebuilt with the new host.
    void SetServerHost(const std::string& Host);
    const std::string& GetServerHost() const { return ServerHost; }
    bool IsClient() const { return Mode == 1 || Mode == 3; }
    bool IsServer() const { return Mode == 2 || Mode == 4; }
    // Whether Object is in a client commander's object register (created on
    // the server's behalf). False without a commander.
    virtual bool IsRemoteObject(const void* Object) const;
    // A client's patch "////CLIENT" in the root patch, FileName its folder
    // followed by a separator; nothing until the cluster layer makes it.
    virtual void CreateClientPatch(const std::string& FileName);
    // A client's folder (received file names resolve against it), "" when
    // there is none.
    virtual std::string ClientFolder() const { return {}; }

    std::uint8_t Mode = 0;
    std::string ServerHost = "127.0.0.1";
    // The cluster settings, read and written directly (the cluster nodes set
    // them at run time).
    TKNetworkLogLevel LogLevel = cmnllConnection;
    TKNetworkBroadcastMode BroadcastMode = cmnllUDP;
    TKGraphRequestMode GraphRequestMode = cmnllOnEveryConnect;
    TKClusterSettings Settings;
};

// The one network system. EnsureNetworkSystem creates it ("creating
// GNetworkSystem" in the start-up log); DestroyNetworkSystem frees it.
extern TKNetworkSystem* GNetworkSystem;
void EnsureNetworkSystem();
void DestroyNetworkSystem();

// Whether a cluster log line that needs Level is written: LogLevel is Level or
// above. Without a network system the settings' initial values hold.
bool ClusterLogs(TKNetworkLogLevel Level);
// The current settings, or their initial values without a network system.
TKNetworkBroadcastMode ClusterBroadcastMode();
TKGraphRequestMode ClusterGraphRequestMode();

// Why a cluster client refuses to build a node of group Access for its
// server (the text names the setting that allows it): the client's settings
// do not allow the group. Empty when they do, and for cmaNone.
std::string ClusterClientRefusal(TKMachineAccess Access);
// On a cluster client, for a node built for the server (IsRemoteObject):
// why it may not read or write Path, a file outside the client folder,
// unless AllowOutsideFiles. Empty when allowed.
std::string ClusterClientFileRefusal(const void* Node, const std::string& Path);

}  // namespace zarn
