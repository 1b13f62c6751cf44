#include "core/generic/SendReceiveNodes.h"

#include <algorithm>

#include "core/generic/Register.h"
#include "core/node/NodeFactory.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"

namespace zarn {

TKChannelInfo* TKValueSendNode::Channels = nullptr;
TKChannelInfo* TKStringSendNode::Channels = nullptr;
TKChannelInfo* TKColorSendNode::Channels = nullptr;
TKChannelInfo* TKNodeSendNode::Channels = nullptr;

namespace {

constexpr const char* KRouterName = "(ROUTER DON'T USE)";

// The router pins are nobody's business: listed nowhere.
void HideRouter(TKNode* Node, TKPin* Router) { Router->SetEntryVisibility(Router->IndexOfNode(Node), 0); }

}  // namespace

TKChannelInfo::TKChannelInfo(const std::string& AName) : TKEnumSubType(AName) {
    PurgeNilEntries = 1;
    DuplicatesPolicy = adGenerateUniqueName;
    OutOfRangePolicy = orpInvalid;
    UnknownNamePolicy = unpAdd;
}

void AddChannelPin(TKChannelInfo* Channels, std::string& Name, TKPin* Pin) { Channels->AddEntryLocked(Name, Pin); }

std::vector<TKPin*> FindChannelPins(TKChannelInfo* Channels, const std::string& Name) {
    std::vector<TKPin*> pins;
    if (!Channels) return pins;
    for (std::int32_t i = 0; i < Channels->Count(); ++i)
        if (Channels->GetEntryName(i) == Name)
            if (auto* pin = static_cast<TKPin*>(Channels->GetEntryObject(i))) pins.push_back(pin);
    return pins;
}

void RemoveChannelPin(TKChannelInfo* Channels, TKPin* Pin) {
    if (!Channels) return;
    for (std::int32_t i = 0; i < Channels->Count(); ++i)
        if (Channels->GetEntryObject(i) == Pin) {
            if (!Channels->BeginUpdate(2)) return;
            Channels->DeleteEntry(i);
            Channels->EndUpdate();
            return;
        }
}

// ---------------------------------------------------------------------------
// Senders

TKSendNode::TKSendNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {}

void TKSendNode::FinishCreate() {
    SendStringPin = TKStringPin::New(this, "SendString", TKPinMethod(), cmpdInput, StringTypeLib()->SendChannel,
                                     cmpsmSingle);
    HideRouter(this, RouterPin);
    AddJumper(InputPin, RouterPin);
    if (TKChannelInfo* channels = GetChannelInfo())
        channels->OnUpdate.Subscribe(ZK_METHOD(this, TKSendNode, ChannelCheck));
    SetPrepareGraphHandler(ZK_METHOD(this, TKSendNode, Frame));
}

void TKSendNode::Destroy() {
    if (TKChannelInfo* channels = GetChannelInfo()) {
        channels->OnUpdate.Unsubscribe(ZK_METHOD(this, TKSendNode, ChannelCheck));
        RemoveChannelPin(channels, RouterPin);
    }
    TKNode::Destroy();
}

void TKSendNode::Frame(void*, const TKVariant&) {
    if (TKChannelInfo* channels = GetChannelInfo()) channels->Update();
}

void TKSendNode::ChannelCheck(void*, const TKVariant&) {
    SendStringPin->Update(true);
    if (SendStringPin->SliceCount == 0 || !SendStringPin->IsSliceChanged(0)) return;
    TKChannelInfo* channels = GetChannelInfo();
    std::string name = SendStringPin->GetString(0);
    if (channels->BeginUpdate(2)) {
        RemoveChannelPin(channels, RouterPin);
        AddChannelPin(channels, name, RouterPin);
        channels->EndUpdate();
    }
    // The document keeps the name as typed; the pin shows the one in use.
    SendStringPin->SetString(0, name);
}

void TKSendNode::EvaluateRouter(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    RouterPin->CopySlicesFrom(InputPin, From, To);
    RouterPin->CallRangeUpdated(From, To, true);
}

TKValueSendNode::TKValueSendNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSendNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input Value", TKPinMethod(), cmpdInput, GValueReal);
    RouterPin =
        TKValuePin::New(this, KRouterName, ZK_PIN_METHOD(this, TKSendNode, EvaluateRouter), cmpdOutput, GValueReal);
    FinishCreate();
}

TKStringSendNode::TKStringSendNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSendNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input Value", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline);
    RouterPin = TKStringPin::New(this, KRouterName, ZK_PIN_METHOD(this, TKSendNode, EvaluateRouter), cmpdOutput,
                                 StringTypeLib()->Multiline);
    FinishCreate();
}

TKColorSendNode::TKColorSendNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSendNode(Class, ParentPatch, NodeId) {
    InputPin = TKColorPin::New(this, "Input Value", TKPinMethod(), cmpdInput, GColorWhiteAlpha);
    RouterPin = TKColorPin::New(this, KRouterName, ZK_PIN_METHOD(this, TKSendNode, EvaluateRouter), cmpdOutput,
                                GColorWhiteAlpha);
    FinishCreate();
}

TKNodeSendNode::TKNodeSendNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSendNode(Class, ParentPatch, NodeId) {
    auto* input = TKTrickyNodePin::New(this, "Input Value", TKPinMethod(), KMethod(), KMethod(), cmpdInput);
    auto* router = TKTrickyNodePin::New(this, KRouterName, ZK_PIN_METHOD(this, TKSendNode, EvaluateRouter),
                                        KMethod(), KMethod(), cmpdOutput);
    input->JoinPin(router);
    InputPin = input;
    RouterPin = router;
    FinishCreate();
}

// ---------------------------------------------------------------------------
// Receivers

TKReceiveNode::TKReceiveNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {}

void TKReceiveNode::FinishCreate() {
    RouterPin->OnUnlink.Subscribe(ZK_METHOD(this, TKReceiveNode, RouterUnlinked));
    HideRouter(this, RouterPin);
    ReceiveStringPin = TKEnumPin::New(this, "ReceiveString", TKPinMethod(), cmpdInput,
                                      GetChannelInfo() ? static_cast<TKEnumSubType*>(GetChannelInfo()) : GEmptyEnum,
                                      cmpsmSingle);
    AddJumper(RouterPin, OutputPin);
}

void TKReceiveNode::Destroy() {
    RouterPin->OnUnlink.Unsubscribe(ZK_METHOD(this, TKReceiveNode, RouterUnlinked));
    SenderPins.clear();
    TKNode::Destroy();
}

// The receiver forgets a pin before it unlinks it itself: a pin still listed
// here went from outside (its sender was deleted).
void TKReceiveNode::RouterUnlinked(void*, const TKVariant& Value) {
    if (std::erase(SenderPins, VariantObject<TKPin>(Value)) > 0) SenderLost = true;
}

void TKReceiveNode::UnlinkAll() {
    const std::vector<TKPin*> senders = std::move(SenderPins);
    SenderPins.clear();
    for (TKPin* pin : senders) RouterPin->Unlink(pin);
    SenderLost = false;
}

std::int32_t TKReceiveNode::CalcSliceCount() {
    TKChannelInfo* channels = GetChannelInfo();
    if (ReceiveStringPin->RequestedSliceCount == 0 || !channels) {
        UnlinkAll();
        return 0;
    }
    channels->Update();
    const std::string name = ChannelName();
    std::vector<TKPin*> old = SenderPins;
    std::vector<TKPin*> found = FindChannelPins(channels, name);
    // What is in both stays linked.
    for (auto it = old.begin(); it != old.end();) {
        auto same = std::find(found.begin(), found.end(), *it);
        if (same == found.end()) {
            ++it;
            continue;
        }
        found.erase(same);
        it = old.erase(it);
    }
    // Senders went (renamed here, or deleted since) and none came: the channel is down.
    const bool down = (!old.empty() || SenderLost) && found.empty();
    SenderLost = false;
    for (TKPin* pin : old) {
        std::erase(SenderPins, pin);
        RouterPin->Unlink(pin);
    }
    for (TKPin* pin : found) {
        const TKConnectResult result = RouterPin->CanConnect(pin, false);
        if (result != cmcrOK) {
            LogWarningFmt("couldn't switch receiver to channel %s because %s. connection down.", name,
                          ConnectResultTexts[result]);
            continue;
        }
        RouterPin->SetLink(pin, nullptr, true);
        SenderPins.push_back(pin);
    }
    if (down)
        LogWarningFmt("couldn't switch receiver to channel %s because no sender could be found. connection down.",
                      name);
    // The node prepared its inputs before it counted: a router input linked
    // just now asks its new sender for the count.
    if (!old.empty() || !found.empty()) {
        RouterPin->SliceCountState = cmscsNone;
        RouterPin->PrepareInputSliceCount();
    }
    return TKNode::CalcSliceCount();
}

std::string TKReceiveNode::ChannelName() {
    ReceiveStringPin->Update(true);
    TKChannelInfo* channels = GetChannelInfo();
    if (ReceiveStringPin->SliceCount == 0 || !channels) return std::string(NilText);
    // The channel list drops the names without sender at every update without
    // telling its pins (a pin is told at the next real change, from the
    // snapshot). Until then the snapshot still holds the name the pin chose:
    // a receiver left on a renamed channel goes on asking for that name.
    const std::int32_t ord = ReceiveStringPin->GetOrd(0);
    if (ord >= 0 && ord < channels->Snapshot.Count()) return channels->Snapshot.Get(ord);
    return ReceiveStringPin->GetSliceAsText(0);
}

TKNode* TKReceiveNode::GetImplicitSource() {
    if (ReceiveStringPin->RequestedSliceCount == 0 || ReceiveStringPin->SliceCount == 0) return nullptr;
    const std::vector<TKPin*> pins = FindChannelPins(GetChannelInfo(), ChannelName());
    if (pins.empty()) return nullptr;
    return dynamic_cast<TKNode*>(pins.front()->GetOwner());
}

void TKReceiveNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    OutputPin->CopySlicesFrom(RouterPin, From, To);
    OutputPin->CallRangeUpdated(From, To, true);
}

TKValueReceiveNode::TKValueReceiveNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKReceiveNode(Class, ParentPatch, NodeId) {
    RouterPin = TKDiffValuePin::New(this, KRouterName, TKPinMethod(), cmpdInput, GValueReal);
    OutputPin = TKValuePin::New(this, "Input Value", ZK_PIN_METHOD(this, TKReceiveNode, EvaluateOutput),
                                cmpdOutput, GValueReal);
    FinishCreate();
}

TKStringReceiveNode::TKStringReceiveNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKReceiveNode(Class, ParentPatch, NodeId) {
    RouterPin = TKStringPin::New(this, KRouterName, TKPinMethod(), cmpdInput, StringTypeLib()->Multiline);
    OutputPin = TKStringPin::New(this, "Input Value", ZK_PIN_METHOD(this, TKReceiveNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->Multiline);
    FinishCreate();
}

TKColorReceiveNode::TKColorReceiveNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKReceiveNode(Class, ParentPatch, NodeId) {
    RouterPin = TKColorPin::New(this, KRouterName, TKPinMethod(), cmpdInput, GColorWhiteAlpha);
    OutputPin = TKColorPin::New(this, "Input Value", ZK_PIN_METHOD(this, TKReceiveNode, EvaluateOutput),
                                cmpdOutput, GColorWhiteAlpha);
    FinishCreate();
}

TKNodeReceiveNode::TKNodeReceiveNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKReceiveNode(Class, ParentPatch, NodeId) {
    auto* router = TKTrickyNodePin::New(this, KRouterName, TKPinMethod(), KMethod(), KMethod(), cmpdInput);
    auto* output = TKTrickyNodePin::New(this, "Input Value", ZK_PIN_METHOD(this, TKReceiveNode, EvaluateOutput),
                                        KMethod(), KMethod(), cmpdOutput);
    router->JoinPin(output);
    RouterPin = router;
    OutputPin = output;
    FinishCreate();
}

// ---------------------------------------------------------------------------
// The unit

namespace {

template <typename TSend, typename TReceive>
void RegisterKind() {
    if (!TSend::Channels) {
        TSend::Channels = new TKChannelInfo(TSend::GetCategory(NodeClassOf<TSend>()) + "SendChannels");
        AllEnums()->RegisterEnum(TSend::Channels, false);
    }
    GNodeFactory->Register<TSend>();
    GNodeFactory->Register<TReceive>();
}

void FreeChannels(TKChannelInfo*& Channels) {
    if (!Channels) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(Channels);
    TKChannelInfo* doomed = Channels;
    Channels = nullptr;
    delete doomed;
}

}  // namespace

void InitSendReceiveNodes() {
    EnsureNodeFactory();
    RegisterKind<TKValueSendNode, TKValueReceiveNode>();
    RegisterKind<TKColorSendNode, TKColorReceiveNode>();
    RegisterKind<TKStringSendNode, TKStringReceiveNode>();
    RegisterKind<TKNodeSendNode, TKNodeReceiveNode>();
}

void FinalizeSendReceiveNodes() {
    FreeChannels(TKNodeSendNode::Channels);
    FreeChannels(TKStringSendNode::Channels);
    FreeChannels(TKColorSendNode::Channels);
    FreeChannels(TKValueSendNode::Channels);
}

}  // namespace zarn
