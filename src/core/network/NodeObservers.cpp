#include "core/network/NodeObservers.h"

#include <algorithm>

#include "core/network/NetworkSystem.h"
#include "core/pins/Pin.h"
#include "core/runtime/Log.h"
#include "core/types/StringSubType.h"

namespace zarn {

namespace {

void ObserverMessage(const std::string& Text) {
    EnsureLog();
    GLog->Message(Text);
}

std::string Described(const TKPin* Pin) { return Pin ? Pin->GetDescription() : std::string(); }

}  // namespace

TKNodeObserver::TKNodeObserver(TKBasicNode* ANode) : TKBasicNodeObserver(ANode) {
    ANode->OnDestroy.Subscribe(KMethod::Of<&TKNodeObserver::HandleNodeDestroying>(this));
    ANode->OnPinAdded.Subscribe(KMethod::Of<&TKNodeObserver::HandlePinAdded>(this));
    ANode->OnPinRemoved.Subscribe(KMethod::Of<&TKNodeObserver::HandlePinRemoved>(this));
    for (std::int32_t i = 0; i < ANode->Pins.Count(); ++i) Follow(ANode->Pins.Get(i), true);
}

TKNodeObserver::~TKNodeObserver() noexcept(false) { LeaveAll(); }

void TKNodeObserver::LeaveAll() {
    if (FLeft) return;
    FLeft = true;
    for (TKPin* pin : std::vector<TKPin*>(FPins)) Follow(pin, false);
    Node->OnDestroy.Unsubscribe(KMethod::Of<&TKNodeObserver::HandleNodeDestroying>(this));
    Node->OnPinAdded.Unsubscribe(KMethod::Of<&TKNodeObserver::HandlePinAdded>(this));
    Node->OnPinRemoved.Unsubscribe(KMethod::Of<&TKNodeObserver::HandlePinRemoved>(this));
}

void TKNodeObserver::Follow(TKPin* Pin, bool Subscribe) {
    const auto at = std::find(FPins.begin(), FPins.end(), Pin);
    if (Subscribe == (at != FPins.end())) return;
    const KMethod methods[] = {KMethod::Of<&TKNodeObserver::HandleConnect>(this),
                               KMethod::Of<&TKNodeObserver::HandleDisconnect>(this),
                               KMethod::Of<&TKNodeObserver::HandleLink>(this),
                               KMethod::Of<&TKNodeObserver::HandleUnlink>(this),
                               KMethod::Of<&TKNodeObserver::HandleConnectRequest>(this),
                               KMethod::Of<&TKNodeObserver::HandleValuesSet>(this),
                               KMethod::Of<&TKNodeObserver::HandlePinDestroy>(this)};
    TKEvent* events[] = {&Pin->OnConnect, &Pin->OnDisconnect,  &Pin->OnLink,   &Pin->OnUnlink,
                         &Pin->OnConnectRequest, &Pin->OnValuesSet, &Pin->OnDestroy};
    for (std::size_t i = 0; i < std::size(events); ++i) {
        if (Subscribe)
            events[i]->Subscribe(methods[i]);
        else
            events[i]->Unsubscribe(methods[i]);
    }
    if (Subscribe) {
        FPins.push_back(Pin);
    } else {
        FPins.erase(at);
        std::erase(FDying, Pin);
    }
}

bool TKNodeObserver::IsDying(const TKPin* Pin) const {
    return std::find(FDying.begin(), FDying.end(), Pin) != FDying.end();
}

void TKNodeObserver::HandlePinAdded(void*, const TKVariant& Value) { Follow(VariantObject<TKPin>(Value), true); }

void TKNodeObserver::HandlePinRemoved(void*, const TKVariant& Value) {
    auto* pin = VariantObject<TKPin>(Value);
    PinRemoving(pin);
    Follow(pin, false);
}

void TKNodeObserver::HandlePinDestroy(void* Sender, const TKVariant&) {
    auto* pin = static_cast<TKPin*>(Sender);
    if (!IsDying(pin)) FDying.push_back(pin);
}

// The node is going: the observer leaves it, says so and goes with it.
void TKNodeObserver::HandleNodeDestroying(void*, const TKVariant&) {
    LeaveAll();
    NodeDestroyed(Node);
    delete this;
}

void TKNodeObserver::HandleConnect(void* Sender, const TKVariant& Value) {
    PinConnected(static_cast<TKPin*>(Sender), VariantObject<TKPin>(Value));
}

void TKNodeObserver::HandleDisconnect(void* Sender, const TKVariant& Value) {
    PinDisconnected(static_cast<TKPin*>(Sender), VariantObject<TKPin>(Value));
}

void TKNodeObserver::HandleLink(void* Sender, const TKVariant& Value) {
    PinLinked(static_cast<TKPin*>(Sender), VariantObject<TKPin>(Value));
}

void TKNodeObserver::HandleUnlink(void* Sender, const TKVariant& Value) {
    PinUnlinked(static_cast<TKPin*>(Sender), VariantObject<TKPin>(Value));
}

void TKNodeObserver::HandleConnectRequest(void* Sender, const TKVariant& Value) {
    auto* pin = static_cast<TKPin*>(Sender);
    if (pin->AcceptConnect) pin->AcceptConnect = AllowConnect(pin, VariantObject<TKPin>(Value)) ? 1 : 0;
}

void TKNodeObserver::HandleValuesSet(void* Sender, const TKVariant&) {
    auto* pin = static_cast<TKPin*>(Sender);
    PinValuesChanged(pin, pin->GetValuesText());
}

bool TKNodeObserver::AllowConnect(TKPin*, TKPin*) { return true; }

void TKNodeObserver::PinConnected(TKPin* Pin, TKPin* Source) {
    ObserverMessage("network -> connect " + Described(Pin) + " -> " + Described(Source));
}

void TKNodeObserver::PinDisconnected(TKPin* Pin, TKPin* Source) {
    ObserverMessage("network -> disconnect " + Described(Pin) + " -> " + Described(Source));
}

void TKNodeObserver::PinValuesChanged(TKPin* Pin, const std::string& Text) {
    ObserverMessage("network -> " + Described(Pin) + " := \"" + LoggedValues(Pin, Text) + "\"");
}

void TKNodeObserver::NodeCreated(TKBasicNode* ANode) {
    ObserverMessage("network -> create node " + ANode->GetNodeInfo().Name);
}

void TKNodeObserver::NodeDestroyed(TKBasicNode* ANode) {
    ObserverMessage("network -> destroy node " + ANode->GetNodeInfo().Name);
}

void TKNodeObserver::PinLinked(TKPin* Pin, TKPin* Other) {
    ObserverMessage("network -> userconnect " + Described(Pin) + " -> " + Described(Other));
}

void TKNodeObserver::PinUnlinked(TKPin* Pin, TKPin* Other) {
    ObserverMessage("network -> userdisconnect " + Described(Pin) + " -> " + Described(Other));
}

void TKNodeObserver::PinRemoving(TKPin*) {}

// --- TKBoygroupManager ----------------------------------------------------------------------------

bool TKBoygroupManager::AllowConnect(TKPin* Pin, TKPin* Other) {
    TKPin* output = TKPin::PickOutputPin(Pin, Other);
    TKPin* input = TKPin::PickInputPin(Pin, Other);
    if (!output || !input) return true;
    if (IsBoygroupPin(input) && IsLocalPin(output) && input->IsNodePin() && output->IsNodePin()) return false;
    return !IsActorPin(output);
}

void TKBoygroupManager::PinConnected(TKPin*, TKPin*) {}
void TKBoygroupManager::PinDisconnected(TKPin*, TKPin*) {}
void TKBoygroupManager::PinValuesChanged(TKPin*, const std::string&) {}
void TKBoygroupManager::NodeCreated(TKBasicNode*) {}
void TKBoygroupManager::NodeDestroyed(TKBasicNode*) {}
void TKBoygroupManager::PinLinked(TKPin*, TKPin*) {}
void TKBoygroupManager::PinUnlinked(TKPin*, TKPin*) {}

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

TKNodeObserver* CreateBoygroupManager(TKBasicNode* Node) {
    TKNodeObserver* manager = GBoygroupCreator(Node);
    manager->NodeCreated(Node);
    return manager;
}

TKNodeObserver* CreateActorManager(TKBasicNode* Node) {
    TKNodeObserver* manager = GActorCreator(Node);
    manager->NodeCreated(Node);
    return manager;
}

void SetBoygroupPatchQueries(IKBoygroupPatchQueries* Queries) { GPatchQueries = Queries; }

bool IsBoygroupNode(TKBasicNode* Node) {
    return Node && dynamic_cast<TKBoygroupManager*>(Node->Observer) != nullptr;
}

bool IsActorNode(TKBasicNode* Node) { return Node && dynamic_cast<TKActorManager*>(Node->Observer) != nullptr; }

bool IsBoygroupPin(const TKPin* Pin) { return Pin && IsBoygroupNode(Pin->GetOwner()); }
bool IsActorPin(const TKPin* Pin) { return Pin && IsActorNode(Pin->GetOwner()); }
bool IsLocalPin(const TKPin* Pin) { return !IsBoygroupPin(Pin) && !IsActorPin(Pin); }

std::string LoggedValues(const TKPin* Pin, const std::string& Text) {
    return Pin && IsSecretSubType(Pin->GetSubType()) ? std::string(KSecretMask) : Text;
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
