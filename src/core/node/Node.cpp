#include "core/node/Node.h"

#include <cmath>
#include <exception>
#include <unordered_map>

#include "core/patch/Actions.h"
#include "core/patch/Patch.h"
#include "core/node/NodeNames.h"
#include "core/pins/StringPin.h"
#include "core/types/StringSubType.h"

namespace zarn {

// ---------------------------------------------------------------------------
// Multipass entries

namespace {
TKMultiPassSortedEvent* GFactoryMultiPassEvent = nullptr;
}  // namespace

void SetFactoryMultiPassEvent(TKMultiPassSortedEvent* Event) { GFactoryMultiPassEvent = Event; }

void KeepOutputCountOfEmptyNode(TKPin& Output) {
    if (Output.SliceMode == cmpsmSingle || Output.SliceMode == cmpsmManual) Output.KeepsCountOfEmptyNode = 1;
}

void KeepOutputCountsOfEmptyNode(TKNode& Node) {
    for (std::int32_t i = 0; i < Node.Outputs.Count(); ++i) KeepOutputCountOfEmptyNode(*Node.Outputs.Get(i));
}
TKMultiPassSortedEvent* GetFactoryMultiPassEvent() { return GFactoryMultiPassEvent; }

TKNodeMultiPassEventEntry::TKNodeMultiPassEventEntry(TKNode* ANode, TKEvent* Event)
    : TKMultiPassEventEntry(Event, 0, 0, KMethod()), Node(ANode) {}

void TKNodeMultiPassEventEntry::TimedCall(void* Sender, const TKVariant& Value) {
    TKBasicNode* previous = CurrentTimedNode;
    SwitchTiming(Node);
    try {
        const KMethod& method = GetNormalMethod();
        if (method.Assigned()) method.Code(method.Data, Sender, Value);
    } catch (...) {
        SwitchTiming(previous);
        throw;
    }
    SwitchTiming(previous);
}

// ---------------------------------------------------------------------------
// Construction and destruction

// The name pin starts empty (the single-line row): a name shows on IO boxes,
// is published as a patch pin and is saved, so it must be given by the user.
TKNode::TKNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId) : TKBasicNode(AClass) {
    MultiPassEntry = new TKNodeMultiPassEventEntry(this, GFactoryMultiPassEvent);
    DescriptiveNamePin =
        TKStringPin::New(this, "Descriptive Name", ZK_PIN_METHOD(this, TKNode, DescriptiveNameChanged),
                         cmpdConfiguration, StringTypeLib()->SingleLine, cmpsmSingle, 0);
    // The id is in place before the patch hears of its new child.
    NodeId = ANodeId;
    AddParentPatch(ParentPatch);
}

void TKNode::AfterConstruction() {
    TKBasicNode::AfterConstruction();
    if (ParentPatches.Count() > 0) SetDebug(ParentPatches.First()->Debug != 0);
}

void TKNode::Destroy() {
    // Clearing the method takes the entry out of every event it is in.
    if (MultiPassEntry) MultiPassEntry->SetMethod(KMethod());
    OnDescriptiveNameChanged.Clear();
    OnBoundsChanged.Clear();
    for (std::int32_t i = Jumpers.Count() - 1; i >= 0; --i) DeleteJumper(i);
    TKBasicNode::Destroy();
    DescriptiveNamePin = nullptr;
    for (std::int32_t i = ParentPatches.Count() - 1; i >= 0; --i) RemoveParentPatch(ParentPatches.Get(i));
    delete MultiPassEntry;
    MultiPassEntry = nullptr;
}

// ---------------------------------------------------------------------------
// Parent patches

void TKNode::AddParentPatch(TKNode* Patch) {
    if (!Patch) return;
    Patch->AddChild(this);
    ParentPatches.Add(Patch);
    Patch->SubscribeToPatchMultiPass(MultiPassEntry, true);
}

void TKNode::RemoveParentPatch(TKNode* Patch) {
    if (!Patch) return;
    Patch->SubscribeToPatchMultiPass(MultiPassEntry, false);
    ParentPatches.Remove(Patch);
    Patch->RemoveChild(this);
}

void TKNode::AddChild(TKNode*) {}
void TKNode::RemoveChild(TKNode*) {}
void TKNode::SubscribeToPatchMultiPass(TKNodeMultiPassEventEntry*, bool) {}

// ---------------------------------------------------------------------------
// Names

void TKNode::SetDescriptiveName(const std::string& Text) {
    if (Text == DescriptiveName) return;
    DescriptiveName = Text;
    OnDescriptiveNameChanged.Call(this, TKVariant(Text));
}

void TKNode::DescriptiveNameChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    if (DescriptiveNamePin->SliceCount > 0) SetDescriptiveName(DescriptiveNamePin->GetString(0));
}

std::string TKNode::GetCaption() { return OperatorNameToSymbol(GetNodeInfo().Name); }

std::string TKNode::GetLogName() const {
    // Asked when a line is said, not for every refusal: a look through the
    // patch's children is cheap then.
    if (const auto* patch = dynamic_cast<const TKPatch*>(FirstParentPatch()))
        for (std::int32_t i = 0; i < patch->ChildCount(); ++i)
            if (const TKNode* other = patch->GetChild(i);
                other && other != this && other->GetDescription() == FDescription)
                return Format("%s (id %d)", FDescription, NodeId);
    return FDescription;
}

// ---------------------------------------------------------------------------
// Logging and debug

void TKNode::Log(std::string_view Msg, TKFormatArgs Args, TKLogSeverity Severity) {
    TKBasicNode::Log(Msg, Args, Severity);
    for (std::int32_t i = 0; i < ParentPatches.Count(); ++i) {
        TKNode* patch = ParentPatches.Get(i);
        if (patch->MaxLogSeverity < Severity) patch->MaxLogSeverity = Severity;
    }
}

void TKNode::SetDebug(bool Value) {
    TKBasicNode::SetDebug(Value);
    if (MultiPassEntry) MultiPassEntry->UseAlternative(Value);
}

// ---------------------------------------------------------------------------
// Jumpers

std::int32_t TKNode::AddJumper(TKPin* InputPin, TKPin* OutputPin) {
    auto* jumper = new TKJumper(InputPin, OutputPin);
    const std::int32_t index = Jumpers.Add(jumper);
    jumper->SetEnabled(true);
    return index;
}

void TKNode::DeleteJumper(std::int32_t Index) {
    TKJumper* jumper = Jumpers.Get(Index);
    delete jumper;
    Jumpers.RemoveAt(Index);
}

// ---------------------------------------------------------------------------
// Bounds

void TKNode::SetBounds(TKBoundsType Type, const TKBounds& Rect) {
    Bounds[Type] = Rect;
    OnBoundsChanged.Call(this, TKVariant(static_cast<int>(Type)));
}

bool TKNode::ReadBoundsFromAction(TKNodeAction* NodeAction, TKBoundsType Type) {
    TKBoundsAction* bounds = NodeAction->FindBounds(Type);
    if (!bounds) return false;
    if (!bounds->GetRect(Bounds[Type], true)) return false;
    OnBoundsChanged.Call(this, TKVariant(static_cast<int>(Type)));
    return true;
}

void TKNode::WriteBoundsToAction(TKNodeAction* NodeAction, TKBoundsType Type) {
    NodeAction->GetOrAddBounds(Type)->SetRect(Bounds[Type]);
}

// ---------------------------------------------------------------------------
// Edit actions

void TKNode::PerformAction(TKNodeAction* NodeAction) {
    if (NodeAction->HasNodeName()) SetDescription(NodeAction->GetNodeName());
    if (NodeAction->HasDebug()) SetDebug(NodeAction->GetDebug());
    ReadBoundsFromAction(NodeAction, btNode);
    // Configuration values may create or change pins: they go first.
    PerformPinActions(NodeAction, true);
    PerformPinActions(NodeAction, false);
}

TKPin* TKNode::FindActionPin(TKPinAction* PinAction) const {
    const std::string name = PinAction->GetPinName();
    if (PinAction->HasPinType()) return FindPin(name, PinAction->GetPinType());
    return GetPinByName(name);
}

void TKNode::PerformPinActions(TKNodeAction* NodeAction, bool ConfigPass) {
    for (TKPinAction* child = NodeAction->FirstChildOfClass<TKPinAction>(); child;
         child = NodeAction->NextChildOfClass<TKPinAction>()) {
        TKPin* pin = nullptr;
        try {
            pin = FindActionPin(child);
        } catch (const std::exception&) {
            LogWarningFmt("TKNode.PerformAction: something went wrong handling unknown pin in node %s.",
                          GetClassFullName());
            continue;
        }
        if (!pin) {
            const std::string name = child->GetPinName();
            if (PinMayCome(name, child->HasPinType() ? child->GetPinType() : cmpdInput))
                PinsToCome.insert(name);
            continue;
        }
        if (pin->IsConfig() != ConfigPass) continue;
        try {
            pin->ApplyAction(this, child);
        } catch (const std::exception&) {
            LogWarningFmt("TKNode.PerformAction: something went wrong handling pin %s in node %s.",
                          pin->GetEntryName(pin->IndexOfNode(this)), GetClassFullName());
        }
    }
}

bool TKNode::PinMayCome(const std::string&, TKPinDirection) const { return false; }

void TKNode::PinsSettled() {
    std::set<std::string> names;
    names.swap(PinsToCome);
    // A name still to come stays for the next time.
    for (const std::string& name : names)
        if (!GetPinByName(name) && PinMayCome(name, cmpdInput)) PinsToCome.insert(name);
    for (std::int32_t i = 0; i < ParentPatchCount(); ++i) GetParentPatch(i)->ChildPinsSettled(this, names);
}

void TKNode::ChildPinsSettled(TKNode*, const std::set<std::string>&) {}

void TKNode::fillNodeAction(TKNodeAction* NodeAction, bool Recording) {
    if (NodeAction->IsCreateMe()) {
        if (!Recording) return;
        if (!NodeAction->HasHiddenWhenLocked()) NodeAction->SetHiddenWhenLocked(false);
        if (!NodeAction->HasManagers()) NodeAction->SetManagers("");
        WriteBoundsToAction(NodeAction, btNode);
        if (auto* big = dynamic_cast<TKBigNode*>(this)) {
            WriteBoundsToAction(NodeAction, btBox);
            WriteBoundsToAction(NodeAction, btWindow);
            NodeAction->SetComponentMode(static_cast<TKComponentMode>(big->ComponentMode));
        }
        for (std::int32_t i = 0; i < Pins.Count(); ++i) {
            TKPin* pin = Pins.Get(i);
            const std::string name = pin->GetEntryName(pin->IndexOfNode(this));
            // One PIN child per name: where an output shares its name with an
            // input (vector nodes' "X" in and out), the child keeps the input,
            // whose values are the ones to restore.
            if (pin->IsOutput() && FindPin(name, cmpdInput)) continue;
            TKPinAction* pinAction = NodeAction->GetOrAddPin(name);
            pin->FillAction(this, pinAction, papType | papSliceCount | papValues);
        }
        // What was read while filling must not count as this frame's evaluation.
        ResetCache(nullptr, TKVariant());
        return;
    }
    for (TKPinAction* child = NodeAction->FirstChildOfClass<TKPinAction>(); child;
         child = NodeAction->NextChildOfClass<TKPinAction>()) {
        try {
            // Saving writes both halves; an edit of one half is completed with the other.
            std::uint32_t parts = papSliceCount | papValues;
            if (Recording) {
                parts = 0;
                if (child->HasValues() || child->HasAttribute("values")) parts |= papSliceCount;
                // A new count is prepared before the values are read (read
                // before, they would be the old spread's, not what the pin holds).
                if (child->HasSliceCount()) parts |= papValues | papSliceCount;
            }
            if (TKPin* pin = FindActionPin(child)) pin->FillAction(this, child, parts);
        } catch (const std::exception&) {
            LogWarningFmt("TKNode.fillNodeAction: something went wrong handling unknown pin in node %s.",
                          GetClassFullName());
        }
    }
}

// ---------------------------------------------------------------------------
// Component seams

namespace {

std::unordered_map<const TKNodeClass*, TKComponentFactory>& ComponentFactories() {
    static std::unordered_map<const TKNodeClass*, TKComponentFactory> factories;
    return factories;
}

IKComponentModeManager* GComponentModeManager = nullptr;
IKMonitorLocator* GMonitorLocator = nullptr;

}  // namespace

void RegisterComponentFactory(const TKNodeClass& Class, TKComponentFactory Factory) {
    if (Factory)
        ComponentFactories()[&Class] = Factory;
    else
        ComponentFactories().erase(&Class);
}

TKComponentFactory FindComponentFactory(const TKNodeClass& Class) {
    auto found = ComponentFactories().find(&Class);
    return found == ComponentFactories().end() ? nullptr : found->second;
}

void SetComponentModeManager(IKComponentModeManager* Manager) { GComponentModeManager = Manager; }
IKComponentModeManager* GetComponentModeManager() { return GComponentModeManager; }
void SetMonitorLocator(IKMonitorLocator* Locator) { GMonitorLocator = Locator; }

// ---------------------------------------------------------------------------
// Big node

TKBigNode::TKBigNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKNode(AClass, ParentPatch, ANodeId) {}

void TKBigNode::AfterConstruction() {
    TKNode::AfterConstruction();
    SetBounds(btBox, GetDefaultBoxBounds());
    SetBounds(btWindow, GetDefaultWindowBounds());
    UpdateMonitor();
}

void TKBigNode::Destroy() {
    RequestComponentMode(cmHidden);
    DestroyComponent();
    TKNode::Destroy();
}

void TKBigNode::RequestComponentMode(TKComponentMode Mode) {
    if (Mode != ComponentMode || (Mode != cmHidden && !Component)) {
        bool granted = true;
        if (GComponentModeManager) granted = GComponentModeManager->GrantComponentMode(this, Mode);
        if (granted) SetComponentMode(Mode);
    }
    if (LayoutPending) PushLayout();
}

void TKBigNode::SetComponentMode(TKComponentMode Mode) {
    ComponentMode = Mode;
    LayoutPending = 1;
    if (Mode == cmHidden)
        Hide();
    else
        Show();
}

void TKBigNode::Show() {
    TKControlParent parent = nullptr;
    if (ComponentMode == cmInABox) {
        parent = FindBoxContainer();
        if (!parent) {
            Hide();
            return;
        }
    }
    SetComponentParent(parent);
}

void TKBigNode::Hide() { DestroyComponent(); }

void TKBigNode::SetComponentParent(TKControlParent Parent) {
    if (Component)
        Component->SetParentControl(Parent);
    else
        CreateComponent(Parent);
}

void TKBigNode::CreateComponent(TKControlParent Parent) {
    if (TKComponentFactory factory = FindComponentFactory(GetClass())) Component = factory(this, Parent);
}

void TKBigNode::DestroyComponent() {
    if (!Component) return;
    IKNodeComponent* component = Component;
    Component = nullptr;
    try {
        Hide();
        delete component;
    } catch (const std::exception&) {
        LogErrorFmt("couldn't destroy view on node %s.", GetDescription());
    }
}

TKControlParent TKBigNode::FindBoxContainer() const {
    for (std::int32_t i = 0; i < ParentPatches.Count(); ++i) {
        auto* patch = dynamic_cast<TKBigNode*>(ParentPatches.Get(i));
        if (patch && patch->Component)
            if (TKControlParent container = patch->Component->GetBoxContainer()) return container;
    }
    return nullptr;
}

void TKBigNode::PushLayout() {
    if (!Component) return;
    if (Component->IsForm()) {
        // A form that goes full screen from hidden is first put in a window at
        // the window rectangle, so it knows where to return to.
        if (ComponentMode == cmFullScreen && Component->GetComponentMode() == cmHidden) {
            Component->SetComponentMode(cmInAWindow);
            Component->SetNodeBounds(Bounds[btWindow]);
        }
        Component->SetComponentMode(static_cast<TKComponentMode>(ComponentMode));
        if (ComponentMode == cmInABox) Component->SetNodeBounds(Bounds[btBox]);
        if (ComponentMode == cmInAWindow) Component->SetNodeBounds(Bounds[btWindow]);
        ComponentMode = Component->GetComponentMode();
    } else {
        Component->SetComponentMode(static_cast<TKComponentMode>(ComponentMode));
        if (ComponentMode == cmInABox) Component->SetNodeBounds(Bounds[btBox]);
        if (ComponentMode == cmInAWindow) Component->SetNodeBounds(Bounds[btWindow]);
    }
    if (ComponentMode != cmFullScreen) UpdateMonitor();
    LayoutPending = 0;
}

TKMonitorHandle TKBigNode::UpdateMonitor() {
    if (Component) {
        Monitor = Component->IsForm() ? Component->GetMonitor() : -1;
        return Monitor;
    }
    // Window rectangles convert with a fixed 15 twips per pixel; nearbyint
    // rounds ties to even.
    const TKBounds& r = Bounds[btWindow];
    const double left = std::nearbyint(r.Left / 15.0);
    const double top = std::nearbyint(r.Top / 15.0);
    const auto right = static_cast<std::int32_t>(std::nearbyint(left + r.Width / 15.0));
    const auto bottom = static_cast<std::int32_t>(std::nearbyint(top + r.Height / 15.0));
    Monitor = GMonitorLocator
                  ? GMonitorLocator->MonitorFromRect(static_cast<std::int32_t>(left),
                                                     static_cast<std::int32_t>(top), right, bottom)
                  : 0;
    return Monitor;
}

void TKBigNode::PerformAction(TKNodeAction* NodeAction) {
    auto mode = static_cast<TKComponentMode>(ComponentMode);
    if (NodeAction->HasComponentMode()) mode = NodeAction->GetComponentMode();
    if (ReadBoundsFromAction(NodeAction, btBox) && mode == cmInABox) LayoutPending = 1;
    if (ReadBoundsFromAction(NodeAction, btWindow) && mode == cmInAWindow) LayoutPending = 1;
    RequestComponentMode(mode);
    if (Component && Component->IsForm()) {
        Component->PerformAction(NodeAction);
        if (NodeAction->HasStayOnTop()) Component->SetStayOnTop(NodeAction->GetStayOnTop());
    }
    TKNode::PerformAction(NodeAction);
}

bool TKBigNode::ReadBoundsFromAction(TKNodeAction* NodeAction, TKBoundsType Type) {
    const bool read = TKNode::ReadBoundsFromAction(NodeAction, Type);
    if (read) UpdateMonitor();
    return read;
}

}  // namespace zarn
