#include "core/patch/Undo.h"

#include <cmath>
#include <memory>
#include <vector>

#include "core/patch/Actions.h"
#include "core/runtime/Clock.h"
#include "core/runtime/MainLoop.h"
#include "core/node/NodeFactory.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchFactory.h"
#include "core/startup/StartupLog.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/CommaText.h"

namespace zarn {

TKUndo* GUndo = nullptr;

void EnsureUndo() {
    if (GUndo) return;
    StartupLogAdd("creating GUndo");
    GUndo = new TKUndo();
}

void DestroyUndo() {
    delete GUndo;
    GUndo = nullptr;
}

TKUndo::TKUndo() {
    UndoGrouping = UndoSpeed > 0 ? 1 : 0;
    RedoGrouping = RedoSpeed > 0 ? 1 : 0;
    EnsureMainLoop();
    FLoop = GMainloop;
    FLoop->OnTick.Subscribe(KMethod::Of<&TKUndo::Tick>(this));
}

TKUndo::~TKUndo() {
    // The loop may already be gone at unit finalization.
    if (FLoop != nullptr && FLoop == GMainloop) FLoop->OnTick.Unsubscribe(KMethod::Of<&TKUndo::Tick>(this));
}

void TKUndo::Tick(void*, const TKVariant&) {
    if (GPatchFactory == nullptr) return;
    // A replayed step may open or close patch classes: tick those that were
    // there when the tick began and still are.
    std::vector<TKPatchClass*> classes;
    for (std::int32_t i = 0; i < GPatchFactory->PatchClassCount(); ++i)
        classes.push_back(GPatchFactory->GetPatchClass(i));
    for (TKPatchClass* c : classes) {
        bool open = false;
        for (std::int32_t i = 0; i < GPatchFactory->PatchClassCount() && !open; ++i)
            open = GPatchFactory->GetPatchClass(i) == c;
        if (open && c->StepState != 0) UndoRedoTick(c);
    }
}

namespace {

double FrameTime() {
    EnsureGClock();
    return GClock->GetTime();
}

// The gap from entry A to entry B of Document's history, in seconds.
double Gap(TKPatchDocument* Document, std::int32_t A, std::int32_t B) {
    return Document->GetHistoryEntry(B)->GetTime() - Document->GetHistoryEntry(A)->GetTime();
}

// The search went back to the first entry and a PIN of Reverse still lacks
// values (or its count): nothing in the history set them, so before the step
// the pin held its defaults there. A loaded file names some slices of a pin,
// or none; the rest are the defaults of the pin's sub-type, one per slice.
void CompleteFromDefaults(TKPatch* Instance, TKPatchAction* Reverse) {
    for (TKNodeAction* n = Reverse->FirstNode(); n != nullptr; n = Reverse->NextNode()) {
        if (n->IsCreateMe() || n->IsDeleteMe() || !n->HasId()) continue;
        TKNode* node = Instance->NodeById(n->GetId());
        if (node == nullptr) continue;
        for (TKPinAction* p = n->FirstChildOfClass<TKPinAction>(); p != nullptr;
             p = n->NextChildOfClass<TKPinAction>()) {
            if (p->ValuesComplete != 0 || p->IsCreateMe()) continue;
            TKPin* pin = node->FindActionPin(p);
            if (pin == nullptr) continue;
            if (!p->HasAttribute("slicecount")) {
                p->SetDefaultsFromSubType(pin->GetSubType(), true, -1);
                p->ValuesComplete = 1;
                continue;
            }
            std::vector<std::string> defaults;
            if (const TKSubType* subType = pin->GetSubType()) SplitCommaText(subType->GetDefaultText(), defaults);
            if (defaults.empty()) defaults.emplace_back();
            // While values are gathered, SliceIndices lists the slices filled.
            std::vector<bool> filled(p->Values.size(), false);
            for (std::int32_t i = 0; i < p->SliceIndices.Count(); ++i) {
                const auto t = static_cast<std::size_t>(p->SliceIndices.Get(i));
                if (t < filled.size()) filled[t] = true;
            }
            for (std::size_t i = 0; i < p->Values.size(); ++i)
                if (!filled[i]) p->Values[i] = defaults[i % defaults.size()];
            p->SliceIndices.Clear();
            p->ValuesComplete = 1;
        }
    }
}

}  // namespace

void UndoPatchClass(TKPatchClass* Class, double Lateness) {
    EnsureUndo();
    Class->StepState = 0;
    TKPatchDocument* document = Class->Document;
    std::unique_ptr<TKPatchAction> reverse(document->GetUndoAction());
    if (!reverse) return;
    if (TKPatch* instance = Class->GetInstance(0)) CompleteFromDefaults(instance, reverse.get());
    FinishReverseValues(reverse.get());
    FillAbsentAttributes(reverse.get(), document->GetHistoryEntry(document->GetHistoryPosition() - 1));
    // The position moves first: the windows that follow the reverse show
    // the document's state after it.
    document->StepBack();
    Class->ApplyAgainToInstances(reverse.get());
    document->UndoMerge(reverse.get());
    const std::int32_t position = document->GetHistoryPosition();
    if (GUndo->UndoGrouping != 0 && GUndo->UndoSpeed > 0 && position >= 2) {
        const double d = Gap(document, position - 1, position);
        if (d < GUndo->GroupWindow) {
            Class->NextStepTime = FrameTime() - Lateness + d / GUndo->UndoSpeed;
            Class->StepState = 1;
            UndoRedoTick(Class);
        }
    }
}

void RedoPatchClass(TKPatchClass* Class, double Lateness) {
    EnsureUndo();
    Class->StepState = 0;
    TKPatchDocument* document = Class->Document;
    // The step as it was performed and merged, not the entry completed with
    // the resulting state: the description comes back exactly as the step left it.
    TKPatchAction* entry = document->GetRedoPerformedAction();
    if (entry == nullptr) return;
    document->StepForward();
    Class->ApplyAgainToInstances(entry);
    document->Merge(entry);
    const std::int32_t position = document->GetHistoryPosition();
    if (GUndo->RedoGrouping != 0 && GUndo->RedoSpeed > 0 && position < document->HistoryCount()) {
        const double d = Gap(document, position - 1, position);
        if (d < GUndo->GroupWindow) {
            Class->NextStepTime = FrameTime() - Lateness + d / GUndo->RedoSpeed;
            Class->StepState = 2;
            UndoRedoTick(Class);
        }
    }
}

void UndoRedoTick(TKPatchClass* Class) {
    const double now = FrameTime();
    if (now < Class->NextStepTime) return;
    switch (Class->StepState) {
        case 1:
            UndoPatchClass(Class, now - Class->NextStepTime);
            break;
        case 2:
            RedoPatchClass(Class, now - Class->NextStepTime);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------

void TKUndoNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = "set undo/redo properties";
}

TKUndoNode::TKUndoNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    EnsureUndo();
    UndoSpeedPin = TKValuePin::New(this, "Undo Speed", TKPinMethod(), cmpdInput, GValuePositiveRealDef10,
                                   cmpsmSingle, 1);
    RedoSpeedPin = TKValuePin::New(this, "Redo Speed", TKPinMethod(), cmpdInput, GValuePositiveRealDef10,
                                   cmpsmSingle, 2);
    GroupWindowPin = TKValuePin::New(this, "Group Actions Performed Within", TKPinMethod(), cmpdInput,
                                     GValueTimeUpTo3600, cmpsmSingle, 3);
    SetPrepareGraphHandler(ZK_METHOD(this, TKUndoNode, PrepareGraph));
}

void TKUndoNode::PrepareGraph(void*, const TKVariant&) {
    auto slice0 = [](TKValuePin* Pin) {
        Pin->Update(true);
        return Pin->SliceCount > 0 ? std::fabs(Pin->GetValue(0)) : 0.0;
    };
    EnsureUndo();
    GUndo->GroupWindow = slice0(GroupWindowPin);
    GUndo->UndoSpeed = slice0(UndoSpeedPin);
    GUndo->RedoSpeed = slice0(RedoSpeedPin);
}

void TKUndoNode::Destroy() {
    if (GUndo != nullptr) GUndo->UndoSpeed = GUndo->RedoSpeed = 10;
    TKNode::Destroy();
}

void InitUndo() {
    EnsureUndo();
    EnsureNodeFactory();
    GNodeFactory->Register<TKUndoNode>();
}

}  // namespace zarn
