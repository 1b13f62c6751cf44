#include "core/node/BasicNode.h"
#include "core/node/PinBatch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "core/pins/SliceIndex.h"
#include "core/runtime/Clock.h"
#include "core/runtime/LargeMemory.h"
#include "core/runtime/Lists.h"
#include "core/runtime/MainLoop.h"
#include "utils/Errors.h"
#include "utils/MemoryAccount.h"

namespace zarn {

std::int32_t TKBasicNode::NodeCount = 0;

std::string TKNodeClass::ClassName() const { return Type ? KClassName(*Type) : std::string(); }

// ---------------------------------------------------------------------------
// Observer

TKBasicNodeObserver::TKBasicNodeObserver(TKBasicNode* ANode) : Node(ANode) {
    ZK_ASSERT(ANode->Observer == nullptr, "node can currently hold only one observer");
    ANode->Observer = this;
}

TKBasicNodeObserver::~TKBasicNodeObserver() noexcept(false) {
    ZK_ASSERT(Node->Observer != nullptr, "node has no registered observer");
    Node->Observer = nullptr;
}

// ---------------------------------------------------------------------------
// Debug timing

TKBasicNode* CurrentTimedNode = nullptr;

namespace {
// The node entry whose frame work runs now; cleared when its node goes in it.
TKNodeEventEntry* GGuardedEntry = nullptr;
std::int64_t GTimingReading = 0;

std::int64_t ReadCounter() {
    if (!GClock) return 0;
    return std::llround(GClock->CurrentTime() * static_cast<double>(GClock->Frequency));
}
}  // namespace

void SwitchTiming(TKBasicNode* Node) {
    if (Node == CurrentTimedNode) return;
    const std::int64_t now = ReadCounter();
    if (CurrentTimedNode) CurrentTimedNode->EvaluationTicks += now - GTimingReading;
    GTimingReading = now;
    CurrentTimedNode = Node;
}

TKNodeEventEntry::TKNodeEventEntry(TKBasicNode* ANode, const KMethod& Method, TKEvent* Event)
    : TKEventEntry(Event, Method), Node(ANode) {}

void TKNodeEventEntry::TimedCall(void* Sender, const TKVariant& Value) {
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
// Class level

void TKBasicNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    Info.Name = Self.GetNodeName();
    Info.Category = Self.GetCategory();
    Info.Version.clear();
    Info.Help.assign(1, '?');
    Info.Warnings.clear();
}

std::string TKBasicNode::GetClassFullName(const TKNodeClass& Self) {
    const TKNodeInfo info = Self.GetNodeInfo();
    if (info.Version.empty()) return Format("%s (%s)", info.Name, info.Category);
    return Format("%s (%s %s)", info.Name, info.Category, info.Version);
}

std::string TKBasicNode::GetFullName() const { return GetClassFullName(); }

// ---------------------------------------------------------------------------
// Construction and destruction

TKBasicNode::TKBasicNode(const TKNodeClass& AClass) : StateClass(&AClass.GetStateClass()), FClass(&AClass) {
    FDescription = AClass.GetClassFullName();
    if (!GMainloop) EnsureMainLoop();
    PrepareGraphEntry = new TKNodeEventEntry(this, KMethod(), &GMainloop->OnPrepareGraph);
    // UpdateViewEntry is made by the first SetUpdateViewHandler, ResetCacheEntry
    // when the node is first placed in OnResetCache (see PlaceResetEntry): most
    // nodes need neither.
    GMainloop->SetResetHook(&ResetListedObjects);
    ++NodeCount;
}

void TKBasicNode::AfterConstruction() {
    const bool ownClass = FClass->Type && typeid(*this) == *FClass->Type;
    FKeepsSliceCounting = FClass->KeepsSliceCounting && ownClass;
    FResetByList = FClass->KeepsResetCache && ownClass ? 1 : 0;
    if (!FResetByList) PlaceResetEntry(true);
    ResizeStates(1);
    SliceCount = 1;
    ResetCache(nullptr, TKVariant());
    IsFresh = 1;
    ListForReset();
}

void TKBasicNode::Destroy() {
    if (GGuardedEntry && GGuardedEntry == PrepareGraphEntry) GGuardedEntry = nullptr;
    SetDebug(false);
    delete PrepareGraphEntry;
    PrepareGraphEntry = nullptr;
    delete UpdateViewEntry;
    UpdateViewEntry = nullptr;
    delete ResetCacheEntry;
    ResetCacheEntry = nullptr;
    for (std::int32_t i = Pins.Count() - 1; i >= 0; --i) {
        TKPin* pin = Pins.Get(i);
        pin->OnDestroy.Call(pin);
    }
    for (std::int32_t i = Pins.Count() - 1; i >= 0; --i) {
        if (i < Pins.Count()) Pins.Get(i)->UnlinkAll();
    }
    OnDestroy.Call(static_cast<TKBasicNode*>(this));
    // Each pin leaves the node's lists itself while it is freed.
    while (Pins.Count() > 0) {
        TKPin* pin = Pins.Last();
        pin->Free();
        if (Pins.Count() > 0 && Pins.Last() == pin) Pins.RemoveAt(Pins.Count() - 1);
    }
    for (std::int32_t i = States.Count() - 1; i >= 0; --i) FreeState(i);
}

void TKBasicNode::UnlinkOutputs() {
    for (std::int32_t i = Pins.Count() - 1; i >= 0; --i) {
        if (i >= Pins.Count()) continue;
        TKPin* pin = Pins.Get(i);
        if (pin->IsOutput() && pin->Links.Count() > 0) pin->UnlinkAll();
    }
}

void TKBasicNode::Free() {
    Destroy();
    delete this;
}

TKBasicNode::~TKBasicNode() {
    // Destroy ended them through FreeState; a node deleted without it.
    for (std::int32_t i = States.Count() - 1; i >= 0; --i) TKBasicNode::FreeState(i);
    if (FResetSlot) detail::GResetNodes.Items[FResetSlot - 1] = nullptr;
    // Its refusals end with it (a node made later in its place starts afresh).
    if (GLog) GLog->ForgetRepeats(this);
    ForgetMemoryHolder(this);
    --NodeCount;
}

// ---------------------------------------------------------------------------
// Pins

namespace {
// The node the pins are being sorted for (their order is the one on it).
const TKBasicNode* GSortNode = nullptr;

int CompareIntegers(std::int32_t A, std::int32_t B) { return A < B ? -1 : A > B ? 1 : 0; }

int ComparePins(void* A, void* B) {
    const auto* a = static_cast<const TKPin*>(A);
    const auto* b = static_cast<const TKPin*>(B);
    int result = CompareIntegers(a->Direction, b->Direction);
    if (result != 0) return result;
    result = CompareIntegers(a->GetEntryOrder(a->IndexOfNode(GSortNode)),
                             b->GetEntryOrder(b->IndexOfNode(GSortNode)));
    if (result != 0) return result;
    return CompareIntegers(a->CreationIndex, b->CreationIndex);
}

// Puts Pin into List, which is in pin order, at its place: what a sort after
// appending gives (the order is total), at the cost of one search. A node
// with thousands of pins (an "Input Count" of 10,000) was sorted once per pin.
void InsertInOrder(TKPinList& List, TKPin* Pin) {
    std::int32_t lo = 0, hi = List.Count();
    // New pins mostly go last.
    if (hi > 0 && ComparePins(List.Get(hi - 1), Pin) <= 0) lo = hi;
    while (lo < hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        if (ComparePins(List.Get(mid), Pin) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    List.Insert(lo, Pin);
}

// The nodes a TKPinBatch holds (few, and only while pins are made).
struct TKBatchedNode {
    const TKBasicNode* Node;
    std::int32_t Depth;
    bool Unsorted;
};
std::vector<TKBatchedNode> GBatchedNodes;

TKBatchedNode* BatchOf(const TKBasicNode* Node) {
    for (TKBatchedNode& batched : GBatchedNodes)
        if (batched.Node == Node) return &batched;
    return nullptr;
}

TKPinList& DirectionList(TKBasicNode& Node, std::uint8_t Direction) {
    switch (Direction) {
        case cmpdConfiguration:
            return Node.ConfigPins;
        case cmpdInput:
            return Node.Inputs;
        default:
            return Node.Outputs;
    }
}
}  // namespace

void TKBasicNode::AddPin(TKPin* Pin) {
    if (TKBatchedNode* batched = BatchOf(this)) {
        Pins.Add(Pin);
        DirectionList(*this, Pin->Direction).Add(Pin);
        batched->Unsorted = true;
    } else {
        const TKBasicNode* previous = GSortNode;
        GSortNode = this;
        InsertInOrder(Pins, Pin);
        InsertInOrder(DirectionList(*this, Pin->Direction), Pin);
        GSortNode = previous;
    }
    SyncFirstPins();
    if (Pin->GetOwner() == this) Pin->InstallUpdateMethods(Debug != 0);
    OnPinAdded.Call(static_cast<TKBasicNode*>(this), ObjectVariant(Pin));
    OnPinsChanged.Call(static_cast<TKBasicNode*>(this), TKVariant(0));
}

void TKBasicNode::RemovePin(TKPin* Pin) {
    // The lists hold a pin once, and pins mostly leave from their ends (a
    // node frees its pins last first): the search starts there. From the
    // front, a node of 40,000 pins went through all of them for each.
    for (TKPinList* list : {&DirectionList(*this, Pin->Direction), &Pins})
        if (const std::int32_t at = list->LastIndexOf(Pin); at >= 0) list->RemoveAt(at);
    SyncFirstPins();
    OnPinRemoved.Call(static_cast<TKBasicNode*>(this), ObjectVariant(Pin));
    OnPinsChanged.Call(static_cast<TKBasicNode*>(this), TKVariant(1));
}

namespace {
// Moves Pin, whose order changed, to its place in List (in pin order but for
// Pin): a search and a move instead of a sort of the whole list. A group of
// thousands of pins, each given its order as it is made, re-sorted the
// node's lists once per pin.
void ReplaceInOrder(TKPinList& List, TKPin* Pin) {
    const std::int32_t index = List.LastIndexOf(Pin);
    if (index < 0) return;
    const std::int32_t count = List.Count();
    const bool afterPrevious = index == 0 || ComparePins(List.Get(index - 1), Pin) <= 0;
    const bool beforeNext = index == count - 1 || ComparePins(Pin, List.Get(index + 1)) <= 0;
    if (afterPrevious && beforeNext) return;
    List.RemoveAt(index);
    InsertInOrder(List, Pin);
}
}  // namespace

void TKBasicNode::PinOrderChanged(TKPin* Pin) {
    if (TKBatchedNode* batched = BatchOf(this)) {
        batched->Unsorted = true;
        return;
    }
    const TKBasicNode* previous = GSortNode;
    GSortNode = this;
    ReplaceInOrder(Pins, Pin);
    ReplaceInOrder(DirectionList(*this, Pin->Direction), Pin);
    SyncFirstPins();
    GSortNode = previous;
}

TKPinBatch::TKPinBatch(TKBasicNode* Node) : FNode(Node) {
    if (TKBatchedNode* batched = BatchOf(Node))
        ++batched->Depth;
    else
        GBatchedNodes.push_back({Node, 1, false});
}

TKPinBatch::~TKPinBatch() {
    TKBatchedNode* batched = BatchOf(FNode);
    if (!batched || --batched->Depth > 0) return;
    const bool unsorted = batched->Unsorted;
    GBatchedNodes.erase(GBatchedNodes.begin() + (batched - GBatchedNodes.data()));
    if (!unsorted) return;
    // The order is total (direction, order, creation): the sort gives what
    // putting each pin at its place gave.
    FNode->SortPins();
}

void TKBasicNode::SortPins() {
    const TKBasicNode* previous = GSortNode;
    GSortNode = this;
    Pins.Sort(&ComparePins);
    ConfigPins.Sort(&ComparePins);
    Inputs.Sort(&ComparePins);
    Outputs.Sort(&ComparePins);
    SyncFirstPins();
    GSortNode = previous;
}

// The lookups by name prefer a pin listed on the node to a hidden one: a pin
// group's hidden template shares its name with a clone named like it (a
// query column called "Field" beside the template "Field"), and a patch file
// that links that name means the clone. Names are otherwise unique, so only
// that case sees the preference.
namespace {
template <typename TMatch>
TKPin* FindVisibleFirst(const TKPinList& Pins, const TKBasicNode* Node, TMatch Matches) {
    TKPin* hidden = nullptr;
    for (std::int32_t i = 0; i < Pins.Count(); ++i) {
        TKPin* pin = Pins.Get(i);
        if (!Matches(pin)) continue;
        if (pin->GetEntryVisibility(pin->IndexOfNode(Node)) != 0) return pin;
        if (!hidden) hidden = pin;
    }
    return hidden;
}
}  // namespace

TKPin* TKBasicNode::GetPinByName(const std::string& Name) const {
    return FindVisibleFirst(Pins, this, [&](TKPin* Pin) { return Pin->GetEntryName(Pin->IndexOfNode(this)) == Name; });
}

TKPin* TKBasicNode::FindPin(const std::string& Name, TKPinDirection Direction) const {
    return FindVisibleFirst(Pins, this, [&](TKPin* Pin) { return Pin->MatchesName(this, Name, Direction); });
}

TKPin* TKBasicNode::FindPinLike(const std::string& Name, const TKPin* Pattern) const {
    return FindVisibleFirst(Pins, this, [&](TKPin* Pin) { return Pin->MatchesPin(this, Name, Pattern); });
}

// ---------------------------------------------------------------------------
// Dependencies and interfaces

bool TKBasicNode::DependsOn(TKPin*, TKPin*) { return true; }

bool TKBasicNode::OutputDependsOnInputs(TKPin* Output) {
    for (std::int32_t i = 0; i < ConfigPins.Count(); ++i)
        if (DependsOn(ConfigPins.Get(i), Output)) return true;
    for (std::int32_t i = 0; i < Inputs.Count(); ++i)
        if (DependsOn(Inputs.Get(i), Output)) return true;
    return false;
}

bool TKBasicNode::Supports(TKInterfaceId Id, void*& Obj) { return QueryInterface(Id, Obj); }

// ---------------------------------------------------------------------------
// Slice counts

std::string NodeLogName(const TKBasicNode& Node) { return Node.GetLogName(); }

std::string NodeHolderName(const void* Node) {
    return Node ? NodeLogName(*static_cast<const TKBasicNode*>(Node)) : std::string();
}

TKBasicNode* RefusingNode(TKObject* Who) {
    if (auto* node = dynamic_cast<TKBasicNode*>(Who)) return node;
    if (auto* pin = dynamic_cast<TKPin*>(Who)) return pin->GetOwner();
    return nullptr;
}

void LogRefusal(TKObject* Who, std::string_view Text) {
    TKBasicNode* node = RefusingNode(Who);
    const TKRepeatedLines repeated(node, node ? &NodeHolderName : nullptr);
    if (Who)
        Who->LogWarning(Text);
    else
        ProgramLog().Warning(Text);
}

void TKBasicNode::ResizeTo(std::int32_t Count) {
    const TKMemoryHolderScope holder(this, &NodeHolderName);
    const std::int32_t kept = SliceCount;
    try {
        ResizeAll(Count);
        if (FCountRefused && GLog) GLog->EndRepeats(this);
        FCountRefused = false;
        FOutputsKept = false;
    } catch (const EKStorageTooLarge& E) {
        RefuseSlices(E, kept);
    } catch (const std::bad_alloc&) {
        LogRefusal(this, Format("%d slices: out of memory", Count));
        FCountRefused = true;
        ResizeAfterFailure(kept);
    }
}

void TKBasicNode::RefuseSlices(const EKStorageTooLarge& E, std::int32_t Kept) {
    // A count whose storage the machine (or what the program's memory
    // account has left) cannot hold: the node logs it, by name, and keeps
    // what it had. Asked again every frame, it is said once.
    LogRefusal(this, E.what());
    FCountRefused = true;
    ResizeAfterFailure(Kept);
}

void TKBasicNode::ResizeAfterFailure(std::int32_t Kept) {
    // The pin that failed stopped in the middle of its resizing; those done
    // before it took the count that failed (a manual output kept its slices
    // where the node has none).
    const auto prepared = [this] {
        for (std::int32_t i = 0; i < Pins.Count(); ++i)
            if (TKPin* pin = Pins.Get(i); pin->SliceCountState > cmscsPrepared)
                pin->SliceCountState = cmscsPrepared;
    };
    prepared();
    // The node keeps the count and the outputs of its last frame, and runs
    // no evaluation while it is refused: what reads it (a writer, a sender)
    // goes on with its last whole result, where the empty spread of a
    // refusal rewrote a file to nothing. (A node refused before it was
    // first evaluated has nothing to keep.)
    if (Kept > 0 && FEvaluated) {
        try {
            ResizeAll(Kept);
            FOutputsKept = true;
            FSkipsWork = 1;
            // Its states stand; its events did not happen in this frame.
            ClearEventOutputs();
            return;
        } catch (const EKStorageTooLarge&) {
        } catch (const std::bad_alloc&) {
        }
        prepared();
    }
    FOutputsKept = false;
    ResizeStates(0);
    SliceCount = 0;
    // Every pin to what a node without slices gives it. A pin whose own
    // count is refused too (an input taking its source's count) keeps the
    // slices it has, and the other pins still go to theirs: raised from
    // here, the refusal left the frame's phase with the node half resized.
    for (const TKPinList* pins : {&Outputs, &Inputs}) {
        for (std::int32_t i = 0; i < pins->Count(); ++i) {
            TKPin* pin = pins->Get(i);
            try {
                pin->ApplySliceCount();
            } catch (const EKStorageTooLarge&) {
                pin->SliceCountState = cmscsDone;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The one refusal path

void TKBasicNode::KeepOutputs() {
    FKeepingOutputs = 1;
    for (std::int32_t i = 0; i < Outputs.Count(); ++i) OutputAt(i)->KeepWhole();
}

void TKBasicNode::CommitOutputs() {
    for (std::int32_t i = 0; i < Outputs.Count(); ++i)
        if (TKPin* pin = OutputAt(i); pin->CommitsWhole) pin->CommitWhole();
    FKeepingOutputs = 0;
    // Whole work that held an evaluation of the node.
    if (FEvaluated) FHadWholeFrame = true;
}

void TKBasicNode::ClearEventOutputs() {
    for (std::int32_t i = 0; i < Outputs.Count(); ++i)
        if (TKPin* pin = OutputAt(i); pin->IsEvent()) pin->ClearToNothing();
}

void TKBasicNode::RefuseFrame() {
    if (FKeepingOutputs)
        for (std::int32_t i = 0; i < Outputs.Count(); ++i) OutputAt(i)->RestoreWhole();
    FKeepingOutputs = 0;
    // A node refused in its evaluations before one ever ended whole has no
    // result to keep: its outputs hold nothing (their defaults would reach a
    // writer as data the patch never made). What a node without evaluations
    // put out (in its frame work, or made with it) stands.
    if (FHadWholeFrame || !FEvaluated)
        ClearEventOutputs();
    else
        for (std::int32_t i = 0; i < Outputs.Count(); ++i) OutputAt(i)->ClearToNothing();
    // The changes its inputs brought in this frame were taken by work that
    // did not end: their flags stay for the next frame's evaluation (the
    // reset clears the flags of changed pins only), where they were lost
    // and a node that makes only its changed slices kept a stale slice until
    // its input changed again.
    for (std::int32_t i = 0; i < Inputs.Count(); ++i)
        if (TKPin* pin = InputAt(i); pin->Evaluated == cmesChanged) pin->Evaluated = cmesEvaluated;
    FRefusedFrame = GMainloop ? GMainloop->FrameNumber : 0;
    FSkipsWork = 1;
}

bool TKBasicNode::RefusedThisFrame() const {
    return FSkipsWork && FRefusedFrame == (GMainloop ? GMainloop->FrameNumber : 0);
}

bool TKBasicNode::SkipsWorkNow() {
    if (FOutputsKept || RefusedThisFrame()) return true;
    FSkipsWork = 0;
    return false;
}

void TKBasicNode::FailFrameWork(const std::string& Line) {
    LogRefusal(this, Line);
    RefuseFrame();
}

bool TKNodeEventEntry::TakeFailure(const std::string& Line, const std::exception&) {
    if (!Node) return false;
    Node->FailFrameWork(Line);
    return true;
}

std::size_t TKBasicNode::SliceBytes() const {
    std::size_t bytes = OwnBytesPerSlice();
    if (StateClass != &StateClassOf<TKNodeState>()) bytes += StateClass->Bytes;
    for (const TKPinList* pins : {&Outputs, &Inputs})
        for (std::int32_t i = 0; i < pins->Count(); ++i)
            if (const TKPin* pin = pins->Get(i); pin->FollowsNode) bytes += pin->BytesPerNodeSlice();
    // A node of many inputs (a group of thousands) reads every one of them
    // for each slice: it is held to the rule as if each were a spread of its
    // count. An OR of 10,000 inputs under sixteen million slices passed as
    // 128 MB and worked through 1.6e11 values a frame.
    constexpr std::int32_t KManyInputs = 64;
    if (Inputs.Count() > KManyInputs)
        for (std::int32_t i = 0; i < Inputs.Count(); ++i)
            if (const TKPin* pin = Inputs.Get(i); !pin->FollowsNode) bytes += pin->BytesPerNodeSlice();
    return bytes;
}

void TKBasicNode::ResizeAll(std::int32_t Count) {
    const std::int32_t old = SliceCount;
    // Raised to ResizeTo, which logs it: the node keeps its last count.
    // Asked at every growth, not only for counts past 65,535 as a pin's
    // slices are: a state may hold megabytes (a connection's queues), and a
    // few thousand of them held gigabytes unchecked. The node's pins and
    // states together: each of them alone may fit where all of them do not.
    if (Count > old || (FStorageCheckedPins > 0 && Count > 0 && Pins.Count() > FStorageCheckedPins)) {
        FStorageCheckedPins = Pins.Count();
        const std::size_t bytes = SliceBytes();
        if (!StorageFits(Count, bytes)) RaiseStorageTooLarge(Count, bytes);
    }
    ResizeStates(Count);
    if (Count > old) {
        // Their values now feed slices that did not exist before.
        for (std::int32_t i = 0; i < Inputs.Count(); ++i) {
            TKPin* pin = Inputs.Get(i);
            if (!pin->IsConnected() && pin->SliceMode == cmpsmNode && pin->SliceCount > 0)
                pin->MarkSlicesChanged(old, Count);
        }
    }
    SliceCount = Count;
    for (std::int32_t i = 0; i < Outputs.Count(); ++i) Outputs.Get(i)->ApplySliceCount();
    for (std::int32_t i = 0; i < Inputs.Count(); ++i) Inputs.Get(i)->ApplySliceCount();
}

namespace {
// A node input that takes its node's count is linked to a node output without
// slices: its slices would refer to upstream slices that do not exist.
bool HasEmptyNodeInput(const TKPinList& Inputs) {
    for (std::int32_t i = 0; i < Inputs.Count(); ++i) {
        const TKPin* pin = Inputs.Get(i);
        if (pin->FollowsNode && pin->RequestedSliceCount == 0 && pin->IsNodePin()) return true;
    }
    return false;
}
}  // namespace

// Whatever count a class computes for itself, an empty node input that takes
// the node's count leaves the node none, as the base count does for any empty
// input: Line counted the largest of its inputs, kept one slice with its
// Transform linked to an empty transform and drew the untransformed line,
// the input asserting every frame that it had nothing to refer to. Every
// count a class computes comes through here (the base count of the classes
// that keep it gives 0 for an empty input anyway).
void TKBasicNode::UpdateSliceCount() {
    BeforeSliceCount();
    std::int32_t count = CalcSliceCount();
    if (count != 0 && HasEmptyNodeInput(Inputs)) count = 0;
    SetSliceCount(count);
}

bool TKBasicNode::HasEmptyInput() const {
    for (std::int32_t i = 0; i < Inputs.Count(); ++i)
        if (Inputs.Get(i)->RequestedSliceCount == 0) return true;
    return false;
}

// The node half of the preparation runs in PinEvaluation.cpp, inline in the
// pins' (TKBasicNode::PrepareSliceCountSlow); its failures are raised here.
void TKBasicNode::FailSliceCount(TKNodeFailure Failure) const {
    switch (Failure) {
        case nfPreparing:
            RaiseAssertion(Format("preparing slicecount of node %s lead to recursion.", FDescription),
                           __FILE__, __LINE__);
        case nfComputing:
            RaiseAssertion(Format("calculating slicecount of node %s lead to recursion.", FDescription),
                           __FILE__, __LINE__);
        case nfNotSet:
            break;
    }
    RaiseAssertion(Format("slicecount of node %s not set.", FDescription), __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// Pull evaluation and the frame

void TKBasicNode::UpdateAllInputs() {
    for (std::int32_t i = 0; i < Inputs.Count(); ++i) Inputs.Get(i)->Update(true);
}

void TKBasicNode::UpdateAllOutputs() {
    for (std::int32_t i = 0; i < Outputs.Count(); ++i) Outputs.Get(i)->Update(true);
}

void TKBasicNode::MarkOutputsChanged() {
    for (std::int32_t i = 0; i < Outputs.Count(); ++i) Outputs.Get(i)->SetEvaluated(true);
}

void TKBasicNode::ResetCache(void*, const TKVariant&) {
    TKPin** pins = Pins.Items();
    for (std::int32_t i = 0; i < Pins.Count(); ++i) pins[i]->ResetCache();
    SliceCountState = cmscsNone;
    IsFresh = 0;
}

void TKBasicNode::PlaceResetEntry(bool Placed) {
    if (!GMainloop) return;
    if (!ResetCacheEntry) {
        if (!Placed) return;
        ResetCacheEntry = new TKNodeEventEntry(this, ZK_METHOD(this, TKBasicNode, ResetCache), nullptr);
        if (Debug) ResetCacheEntry->UseAlternative(true);
    }
    const bool placed = ResetCacheEntry->Events().Count() > 0;
    if (Placed && !placed)
        ResetCacheEntry->AddToEvent(&GMainloop->OnResetCache);
    else if (!Placed && placed)
        ResetCacheEntry->RemoveFromEvent(ResetCacheEntry->Events().Get(0));
}

namespace detail {
constinit TKResetArray<TKPin> GResetPins;
constinit TKResetArray<TKBasicNode> GResetNodes;

template <typename T>
void TKResetArray<T>::Grow() {
    const std::size_t capacity = Capacity < 64 ? 64 : Capacity * 2;
    T** items = new T*[capacity];
    std::copy(Items, Items + Count, items);
    delete[] Items;
    Items = items;
    Capacity = capacity;
}
template struct TKResetArray<TKPin>;
template struct TKResetArray<TKBasicNode>;
}  // namespace detail

// A reset may list further objects (an override of ClearSlicesChanged that
// marks another pin); they are reset in the same pass. An object's slot is
// cleared after its reset, so that it cannot be listed twice.
std::int32_t ClampedSliceCount(TKObject* Node, std::int64_t Count) {
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    if (Count <= limit) return static_cast<std::int32_t>(std::max<std::int64_t>(Count, 0));
    LogRefusal(Node, Format("slice count %d exceeds the largest possible count; clamped", Count));
    return static_cast<std::int32_t>(limit);
}

bool NodeStorageFits(TKObject* Node, std::int64_t Count, std::size_t ItemBytes, std::uint64_t Held) {
    if (StorageFits(Count, ItemBytes, Held)) return true;
    LogRefusal(Node, StorageTooLargeText(Count, ItemBytes, Held));
    return false;
}

bool TextFits(TKObject* Node, std::int64_t Length) {
    if (Length <= KMaxTextBytes) return true;
    LogRefusal(Node, Format("a text of %d bytes exceeds the limit of %d bytes; left empty", Length, KMaxTextBytes));
    return false;
}

namespace {
// How many places ahead the reset walk fetches.
constexpr std::size_t KResetFetchAhead = 8;
}  // namespace

void ResetListedObjects() {
    auto& pins = detail::GResetPins;
    for (std::size_t i = 0; i < pins.Count; ++i) {
        // The list is known in full: the pins a few places on are asked for
        // ahead, so that the walk waits for memory once, not once per pin.
        if (i + KResetFetchAhead < pins.Count)
            if (const TKPin* ahead = pins.Items[i + KResetFetchAhead]) ahead->FetchFrameFields();
        if (TKPin* pin = pins.Items[i]) {
            pin->ResetCache();
            pin->FResetSlot = 0;
        }
    }
    pins.Count = 0;
    auto& nodes = detail::GResetNodes;
    for (std::size_t i = 0; i < nodes.Count; ++i) {
        if (i + KResetFetchAhead < nodes.Count) __builtin_prefetch(nodes.Items[i + KResetFetchAhead], 1);
        if (TKBasicNode* node = nodes.Items[i]) {
            node->SliceCountState = cmscsNone;
            node->IsFresh = 0;
            node->FResetSlot = 0;
        }
    }
    nodes.Count = 0;
}

namespace {
std::string GuardedNodeClassName(void* Entry) {
    const TKBasicNode* node = Entry ? static_cast<TKNodeEventEntry*>(Entry)->Node : nullptr;
    return node ? KClassName(typeid(*node)) : std::string();
}
}  // namespace

// The event calls the node's frame work through its entry (GuardedCall),
// under the work's own name in failure texts.
void TKBasicNode::SetPrepareGraphHandler(const KMethod& Method) {
    PrepareGraphEntry->Work = Method;
    KMethod guarded;
    if (Method.Assigned()) {
        guarded = ZK_METHOD(PrepareGraphEntry, TKNodeEventEntry, GuardedCall);
        guarded.Label = Method.Label;
        guarded.ClassNameOf = &GuardedNodeClassName;
    }
    PrepareGraphEntry->SetMethod(guarded);
}

void TKNodeEventEntry::GuardedCall(void* Sender, const TKVariant& Value) {
    TKBasicNode* node = Node;
    if (node->RefusedThisFrame()) return;
    // Part of work that keeps the outputs already.
    if (node->KeepingOutputs()) {
        Work.Code(Work.Data, Sender, Value);
        return;
    }
    TKNodeEventEntry* outer = GGuardedEntry;
    GGuardedEntry = this;
    try {
        node->KeepOutputs();
        Work.Code(Work.Data, Sender, Value);
    } catch (...) {
        // (A failure of the standard kind is the node's through TakeFailure,
        // which refuses its frame; any other leaves no output half made either.)
        if (GGuardedEntry == this) {
            GGuardedEntry = outer;
            node->RefuseFrame();
        }
        throw;
    }
    // The work may have deleted its own node (and this entry with it).
    const bool alive = GGuardedEntry == this;
    GGuardedEntry = outer;
    if (!alive) return;
    // A node whose count this frame refused (the work asked for it) keeps
    // what it had: what the work wrote into its kept slices goes back.
    if (node->KeepsLastOutputs() && node->SliceCountState == cmscsDone)
        node->RefuseFrame();
    else
        node->CommitOutputs();
}

void TKBasicNode::SetUpdateViewHandler(const KMethod& Method) {
    if (!UpdateViewEntry) {
        if (!Method.Assigned() || !GMainloop) return;
        UpdateViewEntry = new TKNodeEventEntry(this, KMethod(), &GMainloop->OnUpdateView);
        if (Debug) UpdateViewEntry->UseAlternative(true);
    }
    UpdateViewEntry->SetMethod(Method);
}

// ---------------------------------------------------------------------------
// Debug timing

void TKBasicNode::SetDebug(bool Value) {
    Debug = Value ? 1 : 0;
    // The timed entry charges the node's reset to it; a timed node is still
    // listed for the reset too, which changes nothing.
    if (FResetByList) PlaceResetEntry(Value);
    if (PrepareGraphEntry) PrepareGraphEntry->UseAlternative(Value);
    if (UpdateViewEntry) UpdateViewEntry->UseAlternative(Value);
    if (ResetCacheEntry) ResetCacheEntry->UseAlternative(Value);
    for (std::int32_t i = 0; i < Pins.Count(); ++i) {
        TKPin* pin = Pins.Get(i);
        if (pin->GetOwner() == this) pin->InstallUpdateMethods(Value);
    }
    if (!GMainloop) return;
    // One subscription however often debug is switched on: a second one would
    // outlive the node, as switching off removes one.
    const KMethod reset = ZK_METHOD(this, TKBasicNode, ResetTiming);
    if (Value && !FTimingSubscribed) {
        GMainloop->OnDebug.SubscribeAt(-10.0, reset);
        FTimingSubscribed = true;
    } else if (!Value && FTimingSubscribed) {
        GMainloop->OnDebug.Unsubscribe(reset);
        FTimingSubscribed = false;
    }
}

void TKBasicNode::ResetTiming(void*, const TKVariant&) {
    EvaluationTicks = 0;
    MaxLogSeverity = cmlNone;
}

// ---------------------------------------------------------------------------
// Per-slice states

namespace {
// The most bytes of states a block holds: a few huge pages.
constexpr std::size_t KStateBlockBytes = 4 * KHugePageBytes;
}  // namespace

void TKBasicNode::ResizeStates(std::int32_t Count) {
    if (StateClass == &StateClassOf<TKNodeState>()) return;
    // By the states there are, not SliceCount: a growth that failed half way
    // (out of memory) left more states than slices, and they go from the end.
    for (std::int32_t i = States.Count() - 1; i >= Count; --i) FreeState(i);
    // More states than a list holds are more than any memory holds.
    if (Count > KMaxListSize) RaiseStorageTooLarge(Count, StateClass->Bytes);
    // The list grows once to the count (it grew by a quarter at a time,
    // copying and clearing each time), and lets go of what a far smaller
    // count leaves unused.
    if (Count > States.Capacity())
        States.SetCapacity(std::max(Count, NextListCapacity(States.Capacity())));
    else if (States.Capacity() > 64 && States.Count() < States.Capacity() / 4)
        States.SetCapacity(States.Count());
    for (std::int32_t i = States.Count(); i < Count; ++i) CreateState(i);
}

void* TKBasicNode::NextStatePlace() {
    const std::int32_t slice = States.Count();
    if (FStateBlocks.empty() || slice >= FStateBlocks.back().First + FStateBlocks.back().Capacity) {
        // Each block as large as all before it, up to KStateBlockBytes: a
        // node of one slice takes one state's bytes, as it did.
        const auto most = static_cast<std::int32_t>(std::max<std::size_t>(1, KStateBlockBytes / StateClass->Size));
        const std::int32_t capacity = std::clamp(slice, 1, most);
        FStateBlocks.reserve(FStateBlocks.size() + 1);
        auto* data = static_cast<char*>(AllocateLarge(static_cast<std::size_t>(capacity) * StateClass->Size));
        FStateBlocks.push_back({data, slice, capacity});
    }
    const TKStateBlock& block = FStateBlocks.back();
    return block.Data + static_cast<std::size_t>(slice - block.First) * StateClass->Size;
}

void TKBasicNode::FreeStateBlocksPastTheStates() noexcept {
    while (!FStateBlocks.empty() && FStateBlocks.back().First >= States.Count()) {
        const TKStateBlock& block = FStateBlocks.back();
        FreeLarge(block.Data, static_cast<std::size_t>(block.Capacity) * StateClass->Size);
        FStateBlocks.pop_back();
    }
}

void TKBasicNode::CreateState(std::int32_t Slice) {
    TKNodeState* state = StateClass->Construct(NextStatePlace());
    if (StateClass->Super) static_cast<TKSuperNodeState*>(state)->Init(this, Slice);
    States.Add(state);
}

void TKBasicNode::FreeState(std::int32_t Slice) {
    States.Get(Slice)->~TKNodeState();
    States.Delete(Slice);
    FreeStateBlocksPastTheStates();
}

}  // namespace zarn
