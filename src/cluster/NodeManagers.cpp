#include "cluster/NodeManagers.h"

#include <algorithm>

#include "cluster/Commander.h"
#include "core/node/Node.h"
#include "core/pins/Pin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"

namespace zarn {

TKGlobalBoyGroupManager* GGlobalBoyGroup = nullptr;

namespace {

TKNetworkCommander* GCommander = nullptr;

TKNodeObserver* NewClusterBoygroupManager(TKBasicNode* Node) { return new TKClusterBoygroupManager(Node); }

}  // namespace

TKNetworkCommander* ClusterCommander() { return GCommander; }
void SetClusterCommander(TKNetworkCommander* Commander) { GCommander = Commander; }

// --- TKClusterBoygroupManager ---------------------------------------------------------------------

bool TKClusterBoygroupManager::IsOwnInputFrom(TKPin* Pin, TKPin* Other) const {
    return Pin && Other && Pin->GetOwner() == Node && Pin->IsInput() && Other->IsOutput();
}

void TKClusterBoygroupManager::NodeCreated(TKBasicNode* ANode) {
    if (GCommander) GCommander->SendCreateNodeFor(dynamic_cast<TKNode*>(ANode), -1, KAllMachinesTarget);
}

void TKClusterBoygroupManager::NodeDestroyed(TKBasicNode* ANode) {
    if (!GCommander) return;
    GCommander->SendDestroyNodeFor(dynamic_cast<TKNode*>(ANode), KAllMachinesTarget);
    if (GGlobalBoyGroup) GGlobalBoyGroup->RemoveNodePins(ANode);
}

void TKClusterBoygroupManager::PinLinked(TKPin* Pin, TKPin* Other) {
    if (!GCommander || !IsOwnInputFrom(Pin, Other) || !Pin->LinkPatchClass) return;
    if (IsBoygroupPin(Pin) && IsBoygroupPin(Other)) GCommander->SendConnectPins(Other, Pin, KAllMachinesTarget);
}

void TKClusterBoygroupManager::PinUnlinked(TKPin* Pin, TKPin* Other) {
    // A node on its way out is destroyed on the clients as a whole.
    if (!GCommander || !IsOwnInputFrom(Pin, Other) || IsDying(Pin) || !Pin->LinkPatchClass) return;
    if (IsBoygroupPin(Pin) && IsBoygroupPin(Other)) GCommander->SendDisconnectPins(Other, Pin, KAllMachinesTarget);
}

void TKClusterBoygroupManager::PinConnected(TKPin* Pin, TKPin* Source) {
    if (!GCommander || !IsOwnInputFrom(Pin, Source) || !IsLocalPin(Source) || !GGlobalBoyGroup) return;
    if (Pin->IsNodePin()) {
        EnsureLog();
        GLog->Error("client wouldn't be able to resolve this nodepin connection.");
        return;
    }
    GGlobalBoyGroup->AddPin(Pin);
}

void TKClusterBoygroupManager::PinDisconnected(TKPin* Pin, TKPin* Source) {
    if (!GCommander || !IsOwnInputFrom(Pin, Source) || !IsLocalPin(Source) || !GGlobalBoyGroup) return;
    // The node's end drops its listed inputs itself (with a warning).
    if (IsDying(Pin) || Pin->IsNodePin()) return;
    GGlobalBoyGroup->RemovePin(Pin);
}

void TKClusterBoygroupManager::PinValuesChanged(TKPin* Pin, const std::string& Text) {
    if (GCommander) GCommander->SendPinValues(Pin, Text, true, KAllMachinesTarget);
}

void TKClusterBoygroupManager::PinRemoving(TKPin* Pin) {
    if (GGlobalBoyGroup) GGlobalBoyGroup->ForgetPin(Pin);
}

// --- TKGlobalBoyGroupManager ----------------------------------------------------------------------

TKGlobalBoyGroupManager::TKGlobalBoyGroupManager() {
    EnsureMainLoop();
    GMainloop->OnNetworkSync.SubscribeAt(0, KMethod::Of<&TKGlobalBoyGroupManager::HandleNetworkSync>(this));
}

TKGlobalBoyGroupManager::~TKGlobalBoyGroupManager() {
    if (GMainloop)
        GMainloop->OnNetworkSync.Unsubscribe(KMethod::Of<&TKGlobalBoyGroupManager::HandleNetworkSync>(this));
}

void TKGlobalBoyGroupManager::HandleNetworkSync(void*, const TKVariant&) { SyncPins(); }

void TKGlobalBoyGroupManager::AddPin(TKPin* Pin) {
    SyncedPins.push_back(Pin);
    LastSent.emplace_back();
    EnsureLog();
    GLog->Message("adding " + Pin->GetDescription() + " to synchronized pin list");
}

void TKGlobalBoyGroupManager::RemovePin(TKPin* Pin) {
    EnsureLog();
    const auto at = std::find(SyncedPins.begin(), SyncedPins.end(), Pin);
    if (at == SyncedPins.end()) {
        GLog->Error("trying to remove non-existant " + Pin->GetDescription() + " from synchronized pin list");
        return;
    }
    LastSent.erase(LastSent.begin() + (at - SyncedPins.begin()));
    SyncedPins.erase(at);
    GLog->Message("removed " + Pin->GetDescription() + " from synchronized pin list");
}

void TKGlobalBoyGroupManager::RemoveNodePins(TKBasicNode* Node) {
    for (std::int32_t i = 0; i < Node->Inputs.Count(); ++i) {
        TKPin* pin = Node->Inputs.Get(i);
        while (std::find(SyncedPins.begin(), SyncedPins.end(), pin) != SyncedPins.end()) {
            EnsureLog();
            GLog->Warning("WARNING: " + pin->GetDescription() + " on deletion of node still in synchronized pin list");
            RemovePin(pin);
        }
    }
}

void TKGlobalBoyGroupManager::ForgetPin(TKPin* Pin) {
    for (auto at = std::find(SyncedPins.begin(), SyncedPins.end(), Pin); at != SyncedPins.end();
         at = std::find(SyncedPins.begin(), SyncedPins.end(), Pin)) {
        LastSent.erase(LastSent.begin() + (at - SyncedPins.begin()));
        SyncedPins.erase(at);
    }
}

void TKGlobalBoyGroupManager::SyncPins() {
    if (!GCommander) return;
    for (std::size_t i = 0; i < SyncedPins.size(); ++i) {
        TKPin* pin = SyncedPins[i];
        // A value too large for one frame is refused by its node (and sent
        // once it fits again), its text never made.
        if (dynamic_cast<TKValuePin*>(pin)) {
            std::string text;
            if (!TKNetworkCommander::PinValuesText(pin, text) || text == LastSent[i]) continue;
            GCommander->SendPinValues(pin, text, false, KAllMachinesTarget);
            LastSent[i] = std::move(text);
            continue;
        }
        pin->Update(false);
        if (!pin->SyncChanged) continue;
        if (std::string text; TKNetworkCommander::PinValuesText(pin, text))
            GCommander->SendPinValues(pin, text, false, KAllMachinesTarget);
        pin->ClearSyncChanged();
    }
}

void InitClusterManagers() {
    if (!GGlobalBoyGroup) GGlobalBoyGroup = new TKGlobalBoyGroupManager();
    SetNodeManagerCreators(&NewClusterBoygroupManager, nullptr);
}

void FinalizeClusterManagers() {
    SetNodeManagerCreators(nullptr, nullptr);
    delete GGlobalBoyGroup;
    GGlobalBoyGroup = nullptr;
}

}  // namespace zarn
