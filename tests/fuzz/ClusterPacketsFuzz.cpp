// Fuzz target: commander packets as a client receives them from its server.
//
// The input is a sequence of packets, each a length byte followed by that
// many bytes. A client commander builds into its client patch; the packets
// create, link, set, unlink and destroy nodes of a few small classes (the
// first packets of the corpus make some). Whatever arrives, every node the
// register holds is a live node of the client patch, and clearing the graph
// leaves the patch empty.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../core/PatchTestNodes.h"
#include "cluster/Commanders.h"
#include "cluster/Network.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "FuzzCheck.h"

namespace {

using zarn::fuzz::Check;

// Sends nothing anywhere.
class TKSilentNetwork : public zarn::TKNetwork {
public:
    TKSilentNetwork() : TKNetwork(false, "", "") {
        LocalMachine = std::make_unique<zarn::TKNetworkMachine>();
        ServerMachine = LocalMachine.get();
    }
};

struct TKClientSide {
    TKClientSide() {
        using namespace zarn;
        EnsureCoreSingletons();
        EnsureLog();
        GLog->Flush();
        InitValueTypes();
        InitBasicEnums();
        test::RegisterPatchTestNodes();
        InitPatchFactory();
        GPatchFactory->OpenRootPatch("");
        Client = std::make_unique<TKClientCommander>(&Network);
        Client->ClientPatch = GPatchFactory->RootPatch;
        Client->ClientPatchClass = GPatchFactory->RootPatch->PatchClass;
    }
    TKSilentNetwork Network;
    std::unique_ptr<zarn::TKClientCommander> Client;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace zarn;
    static TKClientSide* side = new TKClientSide();
    TKClientCommander& client = *side->Client;
    std::size_t at = 0;
    while (at < Size) {
        const std::size_t length = Data[at++];
        const std::size_t take = length < Size - at ? length : Size - at;
        client.ReceivePacket(1, Data + at, static_cast<std::int32_t>(take));
        at += take;
    }
    TKPatch* patch = GPatchFactory->RootPatch;
    for (std::int32_t i = 0; i < client.Register.GetCount(); ++i) {
        TKNode* node = client.Register.NodeAt(i);
        Check(node != nullptr, "a register entry that is no node");
        Check(node->IsInPatch(patch), "a registered node outside the client patch");
    }
    client.ClearGraph();
    Check(client.Register.GetCount() == 0, "a register left after clearing");
    Check(patch->ChildCount() == 0, "nodes left in the client patch after clearing");
    client.NextNodeID = 0;
    return 0;
}
