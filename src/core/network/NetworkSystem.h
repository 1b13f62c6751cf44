// GNetworkSystem: the cluster layer's mode and server host, as the rest of
// the program reads them. The transports and commanders of the cluster layer
// are built on top of this; until they are, the system holds the mode byte and
// the host and has no connection, so IsRemoteObject is always false.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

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

    std::uint8_t Mode = 0;
    std::string ServerHost = "127.0.0.1";
};

// The one network system. EnsureNetworkSystem creates it ("creating
// GNetworkSystem" in the start-up log); DestroyNetworkSystem frees it.
extern TKNetworkSystem* GNetworkSystem;
void EnsureNetworkSystem();
void DestroyNetworkSystem();

}  // namespace zarn
