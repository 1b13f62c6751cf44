#include "core/network/NodeObservers.h"

#include "core/network/NetworkSystem.h"

namespace zarn {

TKNodeObserver::TKNodeObserver(TKBasicNode* ANode) : TKBasicNodeObserver(ANode) {
    ANode->OnDestroy.Subscribe(ZK_METHOD(this, TKNodeObserver, NodeDestroyed));
}

TKNodeObserver::~TKNodeObserver() noexcept(false) {
    Node->OnDestroy.Unsubscribe(ZK_METHOD(this, TKNodeObserver, NodeDestroyed));
}

// The node is going: the observer goes with it.
void TKNodeObserver::NodeDestroyed(void*, const TKVariant&) { delete this; }

namespace {

TKNodeObserver* NewBoygroupManager(TKBasicNode* Node) { return new TKBoygroupManager(Node); }
TKNodeObserver* NewActorManager(TKBasicNode* Node) { return new TKActorManager(Node); }

TKNodeManagerCreator GBoygroupCreator = &NewBoygroupManager;
TKNodeManagerCreator GActorCreator = &NewActorManager;
IKBoygroupPatchQueries* GPatchQueries = nullptr;

}  // namespace

void SetNodeManagerCreators(TKNodeManagerCreator Boygroup, TKNodeManagerCreator Actor) {
    GBoygroupCreator = Boygroup ? Boygroup : &NewBoygroupManager;
    GActorCreator = Actor ? Actor : &NewActorManager;
}

TKNodeObserver* CreateBoygroupManager(TKBasicNode* Node) { return GBoygroupCreator(Node); }
TKNodeObserver* CreateActorManager(TKBasicNode* Node) { return GActorCreator(Node); }

void SetBoygroupPatchQueries(IKBoygroupPatchQueries* Queries) { GPatchQueries = Queries; }

bool IsBoygroupNode(TKBasicNode* Node) {
    return Node && dynamic_cast<TKBoygroupManager*>(Node->Observer) != nullptr;
}

bool IsBoygroupedPatch(TKBasicNode* Node) {
    if (IsBoygroupNode(Node)) return true;
    return Node && GPatchQueries && GPatchQueries->IsBoygroupedPatchNode(Node);
}

bool HasBoygroupedChildren(TKBasicNode* Node) {
    return Node && GPatchQueries && GPatchQueries->ContainsBoygroupedNodes(Node);
}

bool IsRemoteNode(const void* Object) {
    return GNetworkSystem && GNetworkSystem->IsClient() && GNetworkSystem->IsRemoteObject(Object);
}

}  // namespace zarn
