// The cluster layer's network system: on top of the mode, host and settings
// the core keeps, it owns the network and the commander of the mode and, on a
// client, the patch "////CLIENT" in which the server's graph is built. The
// cluster unit installs it as GNetworkSystem.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/network/NetworkSystem.h"

namespace zarn {

class TKNetwork;
class TKNetworkCommander;
class TKNode;
class TKPatchClass;

class TKClusterNetworkSystem : public TKNetworkSystem {
public:
    ~TKClusterNetworkSystem() override;

    // Off frees the commander, then the network; client and server make the
    // network of their side and its commander. Modes change only from off to
    // on and back.
    void SetMode(std::uint8_t Value) override;
    // On a client: Object was built for the server (it is in the register).
    bool IsRemoteObject(const void* Object) const override;

    // Makes "////CLIENT", a hidden node of the root patch, through one edit
    // action; FileName (the client folder followed by a separator) becomes
    // its class's file name, against whose folder received file names resolve.
    void CreateClientPatch(const std::string& FileName) override;
    // The folder of the client patch's file name.
    std::string ClientFolder() const override;

    TKNetwork* GetNetwork() const { return Network.get(); }
    TKNetworkCommander* GetCommander() const { return Commander.get(); }

    TKNode* ClientPatch = nullptr;
    TKPatchClass* ClientPatchClass = nullptr;
    // Tests put a network of their own in place of the sockets.
    std::function<std::unique_ptr<TKNetwork>(bool IsServer)> MakeNetwork;

private:
    void Connect();
    std::unique_ptr<TKNetwork> Network;
    std::unique_ptr<TKNetworkCommander> Commander;
};

// The cluster system, or null when GNetworkSystem is not one.
TKClusterNetworkSystem* ClusterSystem();

// The cluster unit: GNetworkSystem becomes a cluster system, the cluster's
// node managers are attached from now on and GGlobalBoyGroup exists (before
// any network, so the synchronized pins go first in "NetworkSync").
void InitClusterUnit();
void FinalizeClusterUnit();

// The main window's part of the command line: "/server", or "/client" HOST
// [FOLDER]. Answers the title the program shows ("" when neither applies) and
// the client folder text.
struct TKClusterCommandLine {
    std::string Title;
    std::string ClientPatch;
    bool Client = false;
};
TKClusterCommandLine ApplyClusterCommandLine();
// After the root patch is open: a client makes its client patch.
void FinishClusterCommandLine(const TKClusterCommandLine& Line);

}  // namespace zarn
