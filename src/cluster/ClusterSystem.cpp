#include "cluster/ClusterSystem.h"

#include "cluster/Commanders.h"
#include "cluster/NodeManagers.h"
#include "cluster/TCPIPNetwork.h"
#include "core/node/Node.h"
#include "core/patch/Actions.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchFactory.h"
#include "core/startup/CommandLine.h"
#include "core/startup/StartupLog.h"
#include "platform/net/Addresses.h"
#include "utils/Paths.h"
#include "utils/StringLists.h"

namespace zarn {

TKClusterNetworkSystem::~TKClusterNetworkSystem() { SetMode(0); }

void TKClusterNetworkSystem::SetMode(std::uint8_t Value) {
    if (Value == Mode) return;
    TKNetworkSystem::SetMode(Value);
    SetClusterCommander(nullptr);
    Commander.reset();
    Network.reset();
    if (IsClient() || IsServer()) Connect();
}

void TKClusterNetworkSystem::Connect() {
    const bool server = IsServer();
    if (MakeNetwork) {
        Network = MakeNetwork(server);
    } else {
        std::string local;
        GetLocalAddressText(local);
        Network = std::make_unique<TKTCPIPNetwork>(server, ServerHost, local);
    }
    if (server) {
        Commander = std::make_unique<TKServerCommander>(Network.get());
    } else {
        auto client = std::make_unique<TKClientCommander>(Network.get());
        client->ClientPatch = ClientPatch;
        client->ClientPatchClass = ClientPatchClass;
        if (auto* tcp = dynamic_cast<TKTCPIPNetwork*>(Network.get()))
            tcp->ClientPatchHasNodes = [this] { return Commander && Commander->Register.GetCount() > 0; };
        Commander = std::move(client);
    }
    SetClusterCommander(Commander.get());
}

bool TKClusterNetworkSystem::IsRemoteObject(const void* Object) const {
    return Commander && !Commander->IsServer && Commander->Register.Contains(Object);
}

void TKClusterNetworkSystem::CreateClientPatch(const std::string& FileName) {
    if (!GPatchFactory) return;
    TKPatchAction* action = GPatchFactory->NewPatchAction("");
    if (!action) return;
    TKNodeAction* node = action->AddNode(-1);
    node->SetNodeName(std::string(KClientPatchName));
    node->SetComponentMode(cmHidden);
    TKBoundsAction* bounds = node->AddBounds(btWindow);
    bounds->SetRect(TKBounds{9000, 375, 3750, 3750});
    GPatchFactory->PerformAction(action);
    TKPatch* root = GPatchFactory->RootPatch;
    for (std::int32_t i = root ? root->ChildCount() - 1 : -1; i >= 0; --i) {
        auto* patch = dynamic_cast<TKPatch*>(root->GetChild(i));
        if (!patch || !patch->PatchClass || patch->PatchClass->Name != KClientPatchName) continue;
        ClientPatch = patch;
        ClientPatchClass = patch->PatchClass;
        if (!FileName.empty()) ClientPatchClass->SetFileName(FileName);
        break;
    }
    if (auto* client = dynamic_cast<TKClientCommander*>(Commander.get())) {
        client->ClientPatch = ClientPatch;
        client->ClientPatchClass = ClientPatchClass;
    }
}

std::string TKClusterNetworkSystem::ClientFolder() const {
    return ClientPatchClass ? ExtractFilePath(ClientPatchClass->FileName) : std::string();
}

TKClusterNetworkSystem* ClusterSystem() { return dynamic_cast<TKClusterNetworkSystem*>(GNetworkSystem); }

void InitClusterUnit() {
    if (!ClusterSystem()) {
        StartupLogAdd("creating GNetworkSystem");
        delete GNetworkSystem;
        GNetworkSystem = new TKClusterNetworkSystem();
    }
    InitClusterManagers();
}

void FinalizeClusterUnit() {
    // The mode goes off first: the commander and network leave the main loop.
    if (GNetworkSystem) GNetworkSystem->SetMode(0);
    FinalizeClusterManagers();
    DestroyNetworkSystem();
}

TKClusterCommandLine ApplyClusterCommandLine() {
    TKClusterCommandLine line;
    TKCommandLine* commandLine = GCommandLine;
    if (!commandLine || !GNetworkSystem) return line;
    TKStringList arguments;
    if (commandLine->HasSwitch("/server")) {
        GNetworkSystem->SetMode(4);
        line.Title = " SERVER!";
    } else if (commandLine->HasSwitch("/client", &arguments) && arguments.Count() >= 1) {
        GNetworkSystem->SetServerHost(arguments.Get(0));
        if (arguments.Count() >= 2) line.ClientPatch = arguments.Get(1);
        GNetworkSystem->SetMode(3);
        line.Client = true;
        line.Title = " CLIENT! " + GNetworkSystem->GetServerHost();
    }
    return line;
}

void FinishClusterCommandLine(const TKClusterCommandLine& Line) {
    if (!Line.Client) return;
    if (TKClusterNetworkSystem* system = ClusterSystem()) system->CreateClientPatch(Line.ClientPatch + "\\");
}

}  // namespace zarn
