#include "nodes/system/PatchControl.h"

#include <cmath>
#include <exception>
#include <limits>

#include "core/node/NodeFactory.h"
#include "core/node/NodeNames.h"
#include "core/patch/Actions.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchFactory.h"
#include "core/pins/PinChanges.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "core/types/ValueSubType.h"
#include "utils/ScreenInfo.h"
#include "utils/StringUtils.h"

namespace zarn {

TKEnumSubType* GEnumComponentMode = nullptr;
std::uint8_t GPatchSerializing = 0;

namespace {

TKPatch* AsPatchNode(TKNode* Node) { return dynamic_cast<TKPatch*>(Node); }

// The patch a "-> Patch" input reaches, or null.
TKPatch* ConnectedPatch(TKNodePin* Pin) {
    if (!Pin->IsConnected()) return nullptr;
    void* obj = nullptr;
    if (!Pin->Supports(&IKPatch::IID, obj) || !obj) return nullptr;
    return static_cast<IKPatch*>(obj)->GetPatch(0);
}

// Whether the factory still holds Class (a watched class goes with its last instance).
bool IsOpenClass(const TKPatchClass* Class) {
    if (!GPatchFactory || !Class) return false;
    for (std::int32_t i = 0; i < GPatchFactory->PatchClassCount(); ++i)
        if (GPatchFactory->GetPatchClass(i) == Class) return true;
    return false;
}

// Pixels and twips, rounded to the nearest with halves to even. Twips beyond
// the 32-bit range (over 143 million pixels) are the lowest integer, as the
// program's other roundings give for a value without one.
std::int32_t PixelsToTwips(std::int32_t Pixels) {
    const double twips = std::nearbyint(Pixels * TwipsPerPixel);
    if (!(twips >= std::numeric_limits<std::int32_t>::min() && twips <= std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(twips);
}
std::int32_t TwipsToPixels(std::int32_t Twips) {
    return static_cast<std::int32_t>(std::nearbyint(Twips / TwipsPerPixel));
}

const char* const KComponentModeNames[] = {"Hidden", "InABox", "InAWindow", "FullScreen"};
const char* const KBoundsPrefixes[] = {"Node ", "Box ", "Window "};

}  // namespace

void InitPatchControlTypes() {
    if (!GEnumComponentMode) {
        GEnumComponentMode = new TKEnumSubType("ComponentMode");
        GEnumComponentMode->AddStrings({"Hidden", "InABox", "InAWindow", "FullScreen"});
        GEnumComponentMode->SetDefaultIndex(cmInAWindow);
        AllEnums()->RegisterEnum(GEnumComponentMode, true);
    }
}

void FinalizePatchControlTypes() { FreeRegisteredEnum(GEnumComponentMode); }

// ---------------------------------------------------------------------------
// Target classes

void TKPatchEditNodeBase::Destroy() {
    for (TKPatchAction* action : Pending) delete action;
    Pending.clear();
    TKNode::Destroy();
}

void TKPatchEditNodeBase::PerformPending(std::vector<TKPatchAction*>& Actions) {
    std::vector<TKPatchAction*> actions;
    actions.swap(Actions);
    for (TKPatchAction* action : actions) GPatchFactory->PerformAction(action);
}

TKPatchClass* TKPatchEditNodeBase::FindTargetClass(TKStringPin* Pin, std::int32_t Slice) {
    if (!GPatchFactory) return nullptr;
    const std::string& text = Pin->GetString(Slice);
    if (const auto found = FTargets.find(text); found != FTargets.end()) return found->second;
    TKPatch* own = AsPatchNode(FirstParentPatch());
    TKPatchClass* result = nullptr;
    if (text == "root")
        result = GPatchFactory->RootPatchClass;
    else if (text == "self")
        result = own ? own->PatchClass : nullptr;
    else if (own)
        result = GPatchFactory->FindPatchClass(Pin->GetPath(Slice, own));
    if (!result && FMissingLogged.insert(text).second) {
        const TKFormatArg args[] = {text};
        Log("\"%s\" names no open patch: the slice is skipped.", args, cmlWarning);
    }
    // As many texts as slices (each its own patch name) keep at most a few
    // thousand answers.
    if (FTargets.size() >= 4096) FTargets.clear();
    FTargets.emplace(text, result);
    return result;
}

// ---------------------------------------------------------------------------
// CreateNode

void TKCreateNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Creates and replaces nodes by given id and parent patch");
    Info.Warnings =
        "creates any node class it is given: outside input wired into \"Node Name\" controls the program";
    Info.Access = cmaShell;
}

TKCreateNode::TKCreateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKPatchEditNodeBase(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    NodeNamePin = TKStringPin::New(this, "Node Name", TKPinMethod(), cmpdInput, types->Multiline);
    NodeNamePin->SetString(0, "");
    ParentPatchPin = TKStringPin::New(this, "Parent Patch", TKPinMethod(), cmpdInput, types->PatchFile);
    ParentPatchPin->SetString(0, "root");
    NodeIdPin = TKValuePin::New(this, "Node ID", TKPinMethod(), cmpdInput, GValueIntegerDefMinus1);
    QuerySavePin = TKValuePin::New(this, "Query Save", TKPinMethod(), cmpdInput, GValueBoolean);
    CreatePin = TKValuePin::New(this, "Create Node", TKPinMethod(), cmpdInput, GValueBoolean);
    CanCreatePin = TKValuePin::New(this, "Can Create", ZK_PIN_METHOD(this, TKCreateNode, Evaluate), cmpdOutput,
                                   GValueBoolean);
    SetPrepareGraphHandler(ZK_METHOD(this, TKCreateNode, Frame));
}

// The edits wait until the evaluation is over: an edit rebuilds patches and
// their evaluation state, which must not happen under a running evaluation.
void TKCreateNode::Frame(void*, const TKVariant&) {
    UpdateAllOutputs();
    PerformPending(Pending);
}

std::string TKCreateNode::NodeNameFromText(const std::string& Text) {
    const std::size_t open = Text.find('(');
    const std::string suffix = open == std::string::npos ? std::string() : Text.substr(open);
    std::string rest = Text;
    if (!suffix.empty())
        for (std::size_t p; (p = rest.find(suffix)) != std::string::npos;) rest.erase(p, suffix.size());
    return TrimBlanks(SymbolToOperatorName(TrimBlanks(rest)) + " " + suffix);
}

void TKCreateNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateAllInputs();
    ForgetTargets();
    TKPatch* own = AsPatchNode(FirstParentPatch());
    // The answer for the last slice's name and patch: slices that repeat them
    // (a one-slice Node Name under a long spread) resolve a file name and ask
    // whether it can be made once.
    struct {
        bool Known = false;
        std::string Text;
        TKPatchClass* Target = nullptr;
        std::string Name;
        bool Can = false;
    } last;
    for (std::int32_t i = From; i <= To; ++i) {
        CanCreatePin->SetValue(i, 0);
        if (!CreatePin->GetBoolean(i)) continue;
        TKPatchClass* target = FindTargetClass(ParentPatchPin, i);
        if (!target) continue;
        const std::string& text = NodeNamePin->GetString(i);
        if (!last.Known || last.Target != target || last.Text != text) {
            last.Name = NodeNameFromText(text.find(".znp") != std::string::npos && own ? NodeNamePin->GetPath(i, own)
                                                                                          : text);
            last.Can = GNodeFactory->CanCreate(last.Name) || GPatchFactory->CanInsertPatch(last.Name, target);
            last.Known = true;
            last.Text = text;
            last.Target = target;
        }
        const std::string& name = last.Name;
        const bool can = last.Can;
        CanCreatePin->SetBoolean(i, can);
        if (!can) continue;
        const std::int32_t id = std::max(NodeIdPin->GetInteger(i), -1);
        if (id == -1) {
            TKPatchAction* action = target->NewPatchAction();
            action->AddNode()->SetNodeName(name);
            Pending.push_back(action);
        } else {
            Replace(target, id, name, QuerySavePin->GetBoolean(i));
        }
    }
    OutputsRangeUpdated(From, To);
}

void TKCreateNode::Replace(TKPatchClass* Class, std::int32_t Id, const std::string& Name, bool QuerySave) {
    TKPatchAction* description = Class->CurrentPatchAction();
    if (!description->FindNode(Id)) {
        const TKFormatArg args[] = {Id};
        Log("Can't replace existing node with id %d. Node not found!", args, cmlError);
        return;
    }
    TKPatchAction* create = Class->NewPatchAction();
    const std::int32_t ids[] = {Id};
    description->CopyNodes(create, 2, ids);
    if (!create) return;
    TKNodeAction* node = create->FindNode(Id);
    if (!node) {
        delete create;
        return;
    }
    node->SetNodeName(Name);
    node->SetCreateMe();
    TKPatchAction* remove = Class->NewPatchAction();
    TKNodeAction* gone = remove->AddNode(Id);
    if (QuerySave)
        gone->SetDeleteMe();
    else
        gone->SetDeleteMeDontAsk();
    Pending.push_back(remove);
    Pending.push_back(create);
}

// ---------------------------------------------------------------------------
// DeleteNode

void TKDeleteNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Deletes nodes by given id and parent patch");
}

TKDeleteNode::TKDeleteNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKPatchEditNodeBase(Class, ParentPatch, NodeId) {
    ParentPatchPin = TKStringPin::New(this, "Parent Patch", TKPinMethod(), cmpdInput, StringTypeLib()->PatchFile);
    ParentPatchPin->SetString(0, "root");
    NodeIdPin = TKValuePin::New(this, "Node ID", TKPinMethod(), cmpdInput, GValueIntegerMin0);
    QuerySavePin = TKValuePin::New(this, "Query Save", TKPinMethod(), cmpdInput, GValueBoolean);
    DeletePin = TKValuePin::New(this, "Delete", TKPinMethod(), cmpdInput, GValueBoolean);
    DeletedPin = TKValuePin::New(this, "Deleted", ZK_PIN_METHOD(this, TKDeleteNode, Evaluate), cmpdOutput,
                                 GValueBoolean);
    SetPrepareGraphHandler(ZK_METHOD(this, TKDeleteNode, Frame));
}

void TKDeleteNode::Frame(void*, const TKVariant&) {
    UpdateAllOutputs();
    PerformPending(Pending);
}

void TKDeleteNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateAllInputs();
    ForgetTargets();
    for (std::int32_t i = From; i <= To; ++i) {
        if (!DeletePin->GetBoolean(i)) continue;
        TKPatchClass* target = FindTargetClass(ParentPatchPin, i);
        const std::int32_t id = NodeIdPin->GetInteger(i);
        if (!target || !target->CurrentPatchAction()->FindNode(id)) continue;
        const bool deleted = QuerySavePin->GetBoolean(i) ? target->CanDeleteNode(id) : true;
        DeletedPin->SetBoolean(i, deleted);
        if (!deleted) continue;
        TKPatchAction* action = target->NewPatchAction();
        action->AddNode(id)->SetDeleteMeDontAsk();
        Pending.push_back(action);
    }
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// GetPatch

void TKGetPatchNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns the current XML Representation of a running Patch");
}

TKGetPatchNode::TKGetPatchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    PatchPin = TKNodePin::New(this, "Patch", TKPinMethod(), KMethod(), KMethod(), cmpdInput, GPatchInSubType,
                              cmpsmSingle);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKGetPatchNode, Evaluate);
    DescriptionPin = TKStringPin::New(this, "Patch Description", evaluate, cmpdOutput, StringTypeLib()->XML,
                                      cmpsmManual);
    HasChangedPin = EventPin(TKValuePin::New(this, "Has Changed", evaluate, cmpdOutput, GValueBoolean, cmpsmSingle));
}

void TKGetPatchNode::Destroy() {
    Watch(nullptr);
    TKNode::Destroy();
}

void TKGetPatchNode::Watch(TKPatchClass* Class) {
    if (Class == Watched) return;
    if (IsOpenClass(Watched))
        Watched->OnActionPerformed.Unsubscribe(ZK_METHOD(this, TKGetPatchNode, ActionPerformed));
    Watched = Class;
    if (Watched) Watched->OnActionPerformed.Subscribe(ZK_METHOD(this, TKGetPatchNode, ActionPerformed));
    Changed = 1;
}

void TKGetPatchNode::ActionPerformed(void*, const TKVariant&) {
    if (!GPatchSerializing) Changed = 1;
}

void TKGetPatchNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    PatchPin->Update(true);
    // A class that closed meanwhile is forgotten without unsubscribing.
    if (Watched && !IsOpenClass(Watched)) {
        Watched = nullptr;
        Changed = 1;
    }
    TKPatch* patch = ConnectedPatch(PatchPin);
    Watch(patch ? patch->PatchClass : nullptr);
    HasChangedPin->SetValue(0, Changed);
    if (Changed) {
        GPatchSerializing = 1;
        std::string text;
        try {
            if (Watched) text = Watched->SaveToString();
        } catch (...) {
            GPatchSerializing = 0;
            throw;
        }
        GPatchSerializing = 0;
        DescriptionPin->SetStringArray({text});
        Changed = 0;
    }
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// SetPatch

void TKSetPatchNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Allows you to set actions to a running Patch");
    Info.Warnings = "edits patches: outside input wired into \"XML Input\" controls the program";
    Info.Access = cmaShell;
}

TKSetPatchNode::TKSetPatchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    PatchPin = TKNodePin::New(this, "Patch", TKPinMethod(), KMethod(), KMethod(), cmpdInput, GPatchInSubType,
                              cmpsmSingle);
    XmlPin = TKStringPin::New(this, "XML Input", TKPinMethod(), cmpdInput, StringTypeLib()->XML);
    SetPrepareGraphHandler(ZK_METHOD(this, TKSetPatchNode, Frame));
}

void TKSetPatchNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    TKPatch* patch = ConnectedPatch(PatchPin);
    TKPatchClass* target = patch ? patch->PatchClass : nullptr;
    if (!XmlPin->Changed) return;
    for (std::int32_t i = 0; i < XmlPin->SliceCount; ++i) {
        if (!target) continue;
        try {
            target->LoadFromString(XmlPin->GetString(i), 2, false);
        } catch (const std::exception&) {
            Log("Sorry: ZARN could not set these attributes.", {}, cmlMessage);
        }
    }
}

// ---------------------------------------------------------------------------
// PatchAlias

void TKAliasNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Control node for patch hierarchy informations");
}

TKAliasNode::TKAliasNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    LevelPin = TKValuePin::New(this, "Parent Level", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
    PatchPin = TKNodePin::New(this, "Patch", ZK_PIN_METHOD(this, TKAliasNode, Evaluate), KMethod(), KMethod(),
                              cmpdOutput, GPatchOutSubType, cmpsmSingle);
}

bool TKAliasNode::QueryInterface(TKInterfaceId Id, void*& Obj) {
    if (ProvideInterface<IKPatch>(this, Id, Obj)) return true;
    return TKNode::QueryInterface(Id, Obj);
}

// The climb stops at the root patch, and at any top-level patch: above it
// lies only the invisible top, which no patch may edit.
TKPatch* TKAliasNode::GetPatch(std::int32_t Slice) {
    std::int32_t n = LevelPin->SliceCount > 0 ? std::max(LevelPin->GetInteger(Slice), 0) : 0;
    TKPatch* p = AsPatchNode(FirstParentPatch());
    while (p && n > 0 && p != GPatchFactory->RootPatch) {
        TKPatch* parent = AsPatchNode(p->FirstParentPatch());
        if (!parent || parent == GPatchFactory->SuperRoot) break;
        p = parent;
        --n;
    }
    return p;
}

void TKAliasNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    LevelPin->Update(true);
    PatchPin->RangeUpdated(From, To, true);
}

// ---------------------------------------------------------------------------
// Self

void TKSelfNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Provides some information about its owning patch");
}

TKSelfNode::TKSelfNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringSubType* text = StringTypeLib()->SingleLine;
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKSelfNode, Evaluate);
    FilenamePin = TKStringPin::New(this, "Filename", evaluate, cmpdOutput, text, cmpsmSingle);
    CaptionPin = TKStringPin::New(this, "Caption", evaluate, cmpdOutput, text, cmpsmSingle);
    InstanceCountPin = TKValuePin::New(this, "Instance Count", evaluate, cmpdOutput, GValueInteger, cmpsmSingle);
    InstanceIndexPin = TKValuePin::New(this, "Instance index", evaluate, cmpdOutput, GValueInteger, cmpsmSingle);
    NodeCountPin = TKValuePin::New(this, "Node Count", evaluate, cmpdOutput, GValueInteger, cmpsmSingle);
    IsChangedPin = TKValuePin::New(this, "Is Changed", evaluate, cmpdOutput, GValueBoolean, cmpsmSingle);
    InletsPin = TKStringPin::New(this, "Inlets", TKPinMethod(), cmpdOutput, text, cmpsmManual);
    OutletsPin = TKStringPin::New(this, "Outlets", TKPinMethod(), cmpdOutput, text, cmpsmManual);
    Patch = AsPatchNode(ParentPatch);
    if (Patch) Patch->OnIOPinsChanged.Subscribe(ZK_METHOD(this, TKSelfNode, IOPinsChanged));
    IOPinsChanged(nullptr, TKVariant());
}

void TKSelfNode::Destroy() {
    if (Patch) Patch->OnIOPinsChanged.Unsubscribe(ZK_METHOD(this, TKSelfNode, IOPinsChanged));
    Patch = nullptr;
    TKNode::Destroy();
}

void TKSelfNode::IOPinsChanged(void*, const TKVariant&) {
    std::vector<std::string> inlets;
    std::vector<std::string> outlets;
    if (Patch) {
        for (std::int32_t i = 0; i < Patch->Inputs.Count(); ++i) inlets.push_back(Patch->Inputs.Get(i)->GetName());
        for (std::int32_t i = 0; i < Patch->Outputs.Count(); ++i)
            outlets.push_back(Patch->Outputs.Get(i)->GetName());
    }
    InletsPin->SetStringArray(inlets);
    OutletsPin->SetStringArray(outlets);
    InletsPin->SetEvaluated(true);
    OutletsPin->SetEvaluated(true);
}

void TKSelfNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    TKPatchClass* cls = Patch ? Patch->PatchClass : nullptr;
    if (cls) {
        FilenamePin->SetString(0, cls->FileName);
        InstanceCountPin->SetValue(0, cls->InstanceCount());
        const std::int32_t index = cls->Instances.IndexOf(Patch);
        if (index >= 0) InstanceIndexPin->SetValue(0, index);
        CaptionPin->SetString(0, "");
        NodeCountPin->SetValue(0, Patch->ChildCount());
        IsChangedPin->SetBoolean(0, cls->IsModified());
    }
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// Bounds pins

TKBoundsPinGroup::TKBoundsPinGroup(TKNode* Node, const std::string& Prefix, TKPinDirection Direction,
                                   TKPinSliceMode SliceMode, const TKPinMethod& Method) {
    const bool node = Prefix == "Node ";
    TKValueSubType* const types[] = {GValueWindowX, GValueWindowY, node ? GValueNodeWidth : GValueWindowWidth,
                                     node ? GValueNodeHeight : GValueWindowHeight};
    const char* const names[] = {"X", "Y", "Width", "Height"};
    for (int k = 0; k < 4; ++k)
        Pins[k] = TKDiffValuePin::New(Node, Prefix + names[k], Method, Direction, types[k], SliceMode);
}

bool TKBoundsPinGroup::AnyChanged(std::int32_t Slice) const {
    for (TKDiffValuePin* pin : Pins)
        if (pin->SliceCount > 0 && pin->IsSliceChanged(Slice)) return true;
    return false;
}

void TKBoundsPinGroup::RangeUpdated(std::int32_t From, std::int32_t To) {
    for (TKDiffValuePin* pin : Pins) pin->RangeUpdated(From, To, true);
}

TKBounds TKBoundsPinGroup::GetRect(std::int32_t Slice) const {
    std::int32_t v[4];
    for (int k = 0; k < 4; ++k) v[k] = Pins[k]->SliceCount > 0 ? Pins[k]->GetInteger(Slice) : 0;
    return TKBounds{v[0], v[1], v[2], v[3]};
}

void TKBoundsPinGroup::SetRect(std::int32_t Slice, const TKBounds& Rect) {
    Pins[0]->SetValue(Slice, Rect.Left);
    Pins[1]->SetValue(Slice, Rect.Top);
    Pins[2]->SetValue(Slice, Rect.Width);
    Pins[3]->SetValue(Slice, Rect.Height);
}

TKBounds TKBoundsPinGroup::GetTwipsRect(std::int32_t Slice) const {
    const TKBounds r = GetRect(Slice);
    return TKBounds{PixelsToTwips(r.Left), PixelsToTwips(r.Top), PixelsToTwips(r.Width), PixelsToTwips(r.Height)};
}

void TKBoundsPinGroup::SetTwipsRect(std::int32_t Slice, const TKBounds& Rect) {
    SetRect(Slice, TKBounds{TwipsToPixels(Rect.Left), TwipsToPixels(Rect.Top), TwipsToPixels(Rect.Width),
                            TwipsToPixels(Rect.Height)});
}

// ---------------------------------------------------------------------------
// GetPatchMode and SetPatchMode

void TKGetPatchComponentModeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Returns Component Mode (Hidden, InABox, InAWindow, FullScreen) and Dimensions of the Patch");
}

TKGetPatchComponentModeNode::TKGetPatchComponentModeNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                         std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKGetPatchComponentModeNode, Evaluate);
    ModePin = TKEnumPin::New(this, "Component Mode", evaluate, cmpdOutput, GEnumComponentMode, cmpsmSingle);
    for (int g = 0; g < 3; ++g)
        Groups[g] = std::make_unique<TKBoundsPinGroup>(this, KBoundsPrefixes[g], cmpdOutput, cmpsmSingle, evaluate);
}

void TKGetPatchComponentModeNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    if (auto* p = dynamic_cast<TKBigNode*>(FirstParentPatch())) {
        ModePin->SetOrd(0, p->ComponentMode);
        const TKBoundsType types[] = {btNode, btBox, btWindow};
        for (int g = 0; g < 3; ++g) Groups[g]->SetTwipsRect(0, p->GetBounds(types[g]));
    }
    OutputsRangeUpdated(From, To);
}

void TKSetPatchComponentModeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Sets Component Mode (Hidden, InABox, InAWindow, FullScreen) and Dimensions of the Patch");
}

TKSetPatchComponentModeNode::TKSetPatchComponentModeNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                         std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    ModePin = TKEnumPin::New(this, "Component Mode", TKPinMethod(), cmpdInput, GEnumComponentMode, cmpsmSingle);
    for (int g = 0; g < 3; ++g)
        Groups[g] = std::make_unique<TKBoundsPinGroup>(this, KBoundsPrefixes[g], cmpdInput, cmpsmSingle, TKPinMethod());
    Groups[0]->Pins[2]->SetValue(0, 110);
    Groups[0]->Pins[3]->SetValue(0, 1);
    SetPrepareGraphHandler(ZK_METHOD(this, TKSetPatchComponentModeNode, Frame));
}

void TKSetPatchComponentModeNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const bool modeChanged = FirstSliceChanged(ModePin);
    bool changed[3];
    for (int g = 0; g < 3; ++g) changed[g] = Groups[g]->AnyChanged(0);
    if (!modeChanged && !changed[0] && !changed[1] && !changed[2]) return;
    TKPatch* p = AsPatchNode(FirstParentPatch());
    if (!p) return;
    const TKBoundsType types[] = {btNode, btBox, btWindow};
    for (std::int32_t k = 0; k < p->ParentPatchCount(); ++k) {
        TKPatch* q = AsPatchNode(p->GetParentPatch(k));
        if (!q) continue;
        TKPatchAction* action = q->NewPatchAction();
        TKNodeAction* node = action->AddNode(p->NodeId);
        if (modeChanged) {
            const std::int32_t ord = ModePin->GetValidOrd(0);
            if (ord >= cmHidden && ord <= cmFullScreen) node->SetComponentMode(static_cast<TKComponentMode>(ord));
        }
        for (int g = 0; g < 3; ++g)
            if (changed[g]) node->AddBounds(types[g])->SetRect(Groups[g]->GetTwipsRect(0));
        GPatchFactory->PerformAction(action);
    }
}

}  // namespace zarn
