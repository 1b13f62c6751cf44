// TKBasicNode: the root of every node. It owns the node's pins and keeps them
// sorted by direction, holds the node's slice count and its per-slice states,
// carries its class-level description (through its class descriptor), and
// takes part in the main loop's frame phases through three entries.
//
// Node classes are described by a TKNodeClass, the descriptor that stands for
// a class reference: the node factory registers descriptors and creates nodes
// through them, and class-level operations (GetNodeInfo, GetStateClass, ...)
// are static functions of the node class reached through the descriptor.
//
//     class TKAddOneNode : public TKNode {   // product nodes derive from TKNode
//     public:
//         static std::string GetNodeName(const TKNodeClass&) { return "AddOne"; }
//         static std::string GetCategory(const TKNodeClass&) { return "Value"; }
//         TKAddOneNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
//             : TKNode(Class, ParentPatch, NodeId) {
//             FIn = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
//             FOut = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKAddOneNode, Evaluate),
//                                    cmpdOutput, GValueReal);
//         }
//         void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) {
//             UpdateInputs(From, To);          // pulls upstream (Force: changes consumed)
//             for (i = From..To) FOut->SetValue(i, FIn->GetValue(i) + 1);
//             OutputsRangeUpdated(From, To);   // marks the outputs: evaluated once per frame
//         }
//     };
//     TKBasicNode* n = NodeClassOf<TKAddOneNode>().Create(Patch, Id);   // what the factory does
//     TKAddOneNode* m = TKBasicNode::New<TKAddOneNode>(Patch, Id);       // the same, typed
//     Link(m's output pin, n's input pin): OutputPin->SetLink(InputPin, PatchClass, true)
//     Each frame the main loop's phases pull (prepare-graph handlers, renderers)
//     and reset (OnResetCache); outside a frame, Pin->Update(true) pulls directly.
//     n->Free();                                                         // Destroy, delete
//
// Construction is two-phase: the C++ constructors build the node and its pins
// (class-level data comes from the descriptor, so it is right at every level);
// AfterConstruction() then runs what calls virtual operations of the final
// class (the first per-slice state, the first cache reset). Destruction runs
// Destroy() (virtual; derived classes call the inherited one last) before
// delete; Free() does both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/pins/Pin.h"
#include "core/pins/PinList.h"
#include "core/runtime/Events.h"
#include "core/runtime/Object.h"
#include "core/runtime/ObjectPool.h"
#include "utils/Errors.h"

namespace zarn {

class TKBasicNode;
class TKNode;
class TKJumper;
class EKStorageTooLarge;

// Name, category, version and texts of a node class.
// What a node class does to the machine beyond its patch, by group. A peer
// that builds nodes here (a cluster client building its server's graph) is
// refused the groups the user did not allow.
enum TKMachineAccess : std::uint8_t {
    cmaNone,     // stays inside the patch (files are checked where they are named)
    cmaShell,    // starts programs, or edits patches and so can make any node
    cmaPower,    // powers off, reboots or ends the session, switches the monitor
    cmaDesktop,  // moves the mouse, types keys, acts on other programs' windows or the display
};

struct TKNodeInfo {
    std::string Name;
    std::string Category;
    std::string Version;
    std::string Help;
    std::string Bugs;
    std::string Credits;
    std::string Warnings;  // what the node does beyond the patch (network, files, ...)
    TKMachineAccess Access = cmaNone;
};

// Base of per-slice state objects. Node classes derive their own (counters,
// filters, timers keep one per slice).
class TKNodeState {
public:
    TKNodeState() = default;
    virtual ~TKNodeState() = default;
    TKNodeState(const TKNodeState&) = delete;
    TKNodeState& operator=(const TKNodeState&) = delete;
};

// A state that knows its node and slice (Init is called right after creation).
class TKSuperNodeState : public TKNodeState {
public:
    virtual void Init(TKBasicNode* ANode, std::int32_t ASlice) {
        Node = ANode;
        Slice = ASlice;
    }
    TKBasicNode* Node = nullptr;
    std::int32_t Slice = 0;
};

// The class of a node's per-slice states: StateClassOf<T>(). Bytes is what
// one state may hold: the object, and the storage it grows to that T declares
// as KSliceBytes (a delay line's ring); a count of states beyond the storage
// limit is refused before they are made, as a pin's slices are.
// What a state that runs a thread of its own counts for that thread: the
// stack the thread reserves (8 MB by default). Thousands of connection threads
// are a cost no slice of numbers has, and a count of them is refused like any
// other storage.
inline constexpr std::size_t KStateThreadBytes = std::size_t{8} << 20;
// A node keeps its states side by side in blocks of its own (Size bytes
// each, made in place by Construct), not one allocation each: sixteen million
// states of a few doubles were sixteen million calls to the heap and a third
// more memory. Bytes counts the state's place in the node's list as well.
struct TKStateClass {
    TKNodeState* (*Construct)(void* Place);
    const std::type_info* Type;
    std::size_t Bytes = 0;
    std::size_t Size = 0;
    std::size_t Align = 0;
    bool Super = false;  // a TKSuperNodeState, told its node and slice
};
template <typename T>
const TKStateClass& StateClassOf() {
    static_assert(std::is_base_of_v<TKNodeState, T>);
    static_assert(alignof(T) <= alignof(std::max_align_t));
    constexpr std::size_t extra = [] {
        if constexpr (requires { T::KSliceBytes; }) return std::size_t{T::KSliceBytes};
        return std::size_t{0};
    }();
    static const TKStateClass cls{[](void* Place) -> TKNodeState* { return ::new (Place) T(); },
                                  &typeid(T),
                                  sizeof(T) + extra + sizeof(void*),
                                  sizeof(T),
                                  alignof(T),
                                  std::is_base_of_v<TKSuperNodeState, T>};
    return cls;
}

// A node class: what the design reaches through a class reference. Built by
// NodeClassOf<T>() from T's static class-level functions; a class that does
// not declare one inherits its base's. Each function receives the descriptor
// it was called through, so a base implementation calling GetNodeName()
// reaches the most derived class's version (as class methods would).
struct TKNodeClass {
    const std::type_info* Type = nullptr;
    void (*FGetNodeInfo)(const TKNodeClass& Self, TKNodeInfo& Info) = nullptr;
    std::string (*FGetNodeName)(const TKNodeClass& Self) = nullptr;
    std::string (*FGetCategory)(const TKNodeClass& Self) = nullptr;
    std::string (*FGetClassFullName)(const TKNodeClass& Self) = nullptr;
    const TKStateClass& (*FGetStateClass)(const TKNodeClass& Self) = nullptr;
    bool (*FIsSingleton)(const TKNodeClass& Self) = nullptr;
    bool (*FAcceptsFile)(const TKNodeClass& Self, const std::string& Query,
                         const std::string& Parameter) = nullptr;
    // Creates a node of the class (constructor, then AfterConstruction); null
    // for classes that cannot be created in a patch.
    TKBasicNode* (*FCreate)(const TKNodeClass& Self, TKNode* ParentPatch, std::int32_t NodeId) = nullptr;
    // Whether the class keeps UpdateSliceCount, BeforeSliceCount and
    // CalcSliceCount as TKBasicNode has them (its nodes count their slices
    // without those virtual calls).
    bool KeepsSliceCounting = false;
    // Whether the class keeps ResetCache as TKBasicNode has it (the reset phase
    // then resets its nodes without their event entries).
    bool KeepsResetCache = false;

    void GetNodeInfo(TKNodeInfo& Info) const { FGetNodeInfo(*this, Info); }
    TKNodeInfo GetNodeInfo() const {
        TKNodeInfo info;
        FGetNodeInfo(*this, info);
        return info;
    }
    std::string GetNodeName() const { return FGetNodeName(*this); }
    std::string GetCategory() const { return FGetCategory(*this); }
    std::string GetClassFullName() const { return FGetClassFullName(*this); }
    const TKStateClass& GetStateClass() const { return FGetStateClass(*this); }
    bool IsSingleton() const { return FIsSingleton ? FIsSingleton(*this) : false; }
    bool AcceptsFile(const std::string& Query, const std::string& Parameter) const {
        return FAcceptsFile ? FAcceptsFile(*this, Query, Parameter) : false;
    }
    TKBasicNode* Create(TKNode* ParentPatch, std::int32_t NodeId) const {
        return FCreate ? FCreate(*this, ParentPatch, NodeId) : nullptr;
    }
    // The C++ class name (for messages), without the namespace.
    std::string ClassName() const;
};

template <typename T>
const TKNodeClass& NodeClassOf();

// How the log names a node, so that a user finds it in the patch: its full
// name (its description, "Add (String)"), with its id when another node of
// its patch has that name too ("Add (String) (id 7)"). Refusals, the memory
// account's holders and the cluster's messages name nodes so.
std::string NodeLogName(const TKBasicNode& Node);
// NodeLogName of Node, a TKBasicNode (the name function of a
// TKMemoryHolderScope or a TKRepeatedLines scope).
std::string NodeHolderName(const void* Node);

// A refusal of Who's (a node, or a pin of one; Who null: none to name): the
// node could not have the storage it asked for, or a count or a text too
// large, and goes on without it. Said as a warning through the log's one
// repeat mechanism (TKRepeatedLines) with the node as its source, naming it
// (NodeLogName): once when it begins, counted while it comes again, however
// often a patch meets it. Every refusal of a node is said through here or
// inside a TKRefusalScope.
void LogRefusal(TKObject* Who, std::string_view Text);

// The node Who is or whose pin it is; null when neither.
TKBasicNode* RefusingNode(TKObject* Who);

// The observer of one node (the cluster layer derives its node managers from
// it). A node holds at most one.

class TKBasicNodeObserver {
public:
    // Becomes Node's observer; a node that has one already fails the assertion
    // "node can currently hold only one observer".
    explicit TKBasicNodeObserver(TKBasicNode* ANode);
    // Clears the node's observer; "node has no registered observer" when it has none.
    virtual ~TKBasicNodeObserver() noexcept(false);
    TKBasicNodeObserver(const TKBasicNodeObserver&) = delete;
    TKBasicNodeObserver& operator=(const TKBasicNodeObserver&) = delete;

    TKBasicNode* Node;
};

// A node's entry in a main-loop event. Its alternative method charges the
// time of the call to the node (debug timing).
class TKNodeEventEntry : public TKEventEntry {
public:
    ZK_POOLED_CLASS
    TKNodeEventEntry(TKBasicNode* ANode, const KMethod& Method, TKEvent* Event);
    void TimedCall(void* Sender, const TKVariant& Value);
    KMethod DefaultAlternative() override { return ZK_METHOD(this, TKNodeEventEntry, TimedCall); }
    // The node's frame work failed: its node says it and refuses its frame.
    bool TakeFailure(const std::string& Line, const std::exception& E) override;
    // A node's frame work (its prepare-graph handler, Work) as the event
    // calls it: the node's outputs kept before it and let go after it, so
    // that a failure in it leaves them as its last whole frame did; a node
    // refused in this frame does none.
    void GuardedCall(void* Sender, const TKVariant& Value);
    KMethod Work;
    TKBasicNode* Node;
};

// The node whose evaluation time is being counted, or null, and the switch.
extern TKBasicNode* CurrentTimedNode;
void SwitchTiming(TKBasicNode* Node);

class TKBasicNode : public TKObject {
public:
    ZK_POOLED_CLASS
    explicit TKBasicNode(const TKNodeClass& AClass);
    // The construction steps that call virtual operations of the final class:
    // the state of slice 0, slice count 1, one cache reset; IsFresh := 1.
    // Derived classes that override it call the inherited one first.
    virtual void AfterConstruction();
    // new T(NodeClassOf<T>(), Args...), then AfterConstruction().
    template <typename T, typename... A>
    static T* New(A&&... Args) {
        T* node = new T(NodeClassOf<T>(), std::forward<A>(Args)...);
        node->AfterConstruction();
        return node;
    }
    // Debug off, out of the main loop, pins unlinked and freed, states freed.
    // Derived classes that override it call the inherited one at their end.
    virtual void Destroy();
    // Undoes every link of the node's output pins, each from its last link back.
    void UnlinkOutputs();
    // Destroy(), then delete. The only way to free a node.
    void Free();

    // The number of live nodes.
    static std::int32_t NodeCount;

    // --- class level (static: reached through the descriptor) -----------------------
    static std::string GetNodeName(const TKNodeClass&) { return "Abstract"; }
    static std::string GetCategory(const TKNodeClass&) { return "Other"; }
    // Name and Category from the class's GetNodeName and GetCategory, no version,
    // Help "?", no warnings; Bugs and Credits are left as passed.
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    // "%s (%s %s)" of name, category and version; "%s (%s)" without a version.
    static std::string GetClassFullName(const TKNodeClass& Self);
    // TKNodeState: the node keeps no states.
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKNodeState>(); }

    const TKNodeClass& GetClass() const { return *FClass; }
    // The class-level values of this node's class.
    std::string GetClassFullName() const { return FClass->GetClassFullName(); }
    TKNodeInfo GetNodeInfo() const { return FClass->GetNodeInfo(); }
    // Per instance; default the class full name.
    virtual std::string GetFullName() const;
    // How the log names this node (NodeLogName): its description here; a
    // node in a patch adds its id where another node there has its name.
    virtual std::string GetLogName() const { return FDescription; }

    // --- pins -----------------------------------------------------------------------
    // Called by a pin when it is listed on this node.
    void AddPin(TKPin* Pin);
    // Takes the pin out of the lists without freeing it.
    void RemovePin(TKPin* Pin);
    // By direction (configuration, input, output), then order on this node, then creation.
    void SortPins();
    // Puts one pin whose order changed at its place in the pin lists.
    void PinOrderChanged(TKPin* Pin);
    std::int32_t IndexOfPin(const TKPin* Pin) const { return Pins.IndexOf(Pin); }
    // First pin whose name on this node is Name (case-sensitive); null when none.
    TKPin* GetPinByName(const std::string& Name) const;
    virtual TKPin* FindPin(const std::string& Name, TKPinDirection Direction) const;
    // Name, Pattern's direction and exactly Pattern's class.
    virtual TKPin* FindPinLike(const std::string& Name, const TKPin* Pattern) const;

    // The node's jumpers (none here; nodes that own jumpers answer them).
    virtual std::int32_t JumperCount() const { return 0; }
    virtual TKJumper* GetJumper(std::int32_t) const { return nullptr; }

    // --- dependencies and interfaces -------------------------------------------------
    // Whether Output depends on Input within this node. Frame delays answer false.
    virtual bool DependsOn(TKPin* Input, TKPin* Output);
    bool OutputDependsOnInputs(TKPin* Output);
    // Asks the node object for the interface.
    virtual bool Supports(TKInterfaceId Id, void*& Obj);

    // --- slice counts ------------------------------------------------------------------
    std::int32_t GetSliceCount() {
        PrepareSliceCount(nullptr);
        return SliceCount;
    }
    // The absolute value of Count; states, newly fed inputs and pins follow.
    void SetSliceCount(std::int32_t Count) {
        // The absolute value (of the most negative integer: the largest one).
        if (Count < 0) Count = Count == INT32_MIN ? INT32_MAX : -Count;
        // A group that grew under a count held to the storage rule before
        // holds more for each slice: its pins are held to the rule again.
        if (Count != SliceCount || FCountRefused || (FStorageCheckedPins > 0 && Count > 0 && Pins.Count() > FStorageCheckedPins))
            ResizeTo(Count);
        if (SliceCountState == cmscsComputing) SliceCountState = cmscsDone;
    }
    // Whether the node's count is refused and it keeps the slices and
    // outputs of its last frame: its evaluations do not run while it is.
    bool KeepsLastOutputs() const { return FOutputsKept; }
    // An evaluation of the node ran: it has outputs to keep.
    void NoteEvaluated() { FEvaluated = true; }

    // --- the one refusal path ----------------------------------------------------------
    // Whatever ends a node's frame before its work is whole (its count or a
    // text refused, its evaluation or its frame work failed) ends here:
    // said once by the node while it repeats and counted (LogRefusal), its
    // outputs' states as they were at the end of its last whole frame, its
    // events nothing, no more of its work in that frame, and its next
    // evaluation sees the changes of its inputs that the refused one took
    // (their flags are kept for it).
    //
    // KeepOutputs before the node's work writes its outputs, CommitOutputs
    // once it ended whole; RefuseFrame puts back what KeepOutputs found
    // while it keeps them (a refusal without kept work only clears events).
    // Work that begins while the outputs are kept is part of the work that
    // kept them (a frame work that evaluates the node's own outputs).
    void KeepOutputs();
    void CommitOutputs();
    bool KeepingOutputs() const { return FKeepingOutputs != 0; }
    void RefuseFrame();
    // Every output declared an event to nothing (0, the empty text).
    void ClearEventOutputs();
    // A failure out of the node's frame work (Line: where and why): said by
    // the node, and the node's frame refused.
    void FailFrameWork(const std::string& Line);
    // Whether the node's frame was refused (RefuseFrame) in this frame.
    bool RefusedThisFrame() const;
    // Whether an evaluation of the node has ended whole: a node refused
    // before that has nothing to keep, and its outputs hold nothing.
    bool HadWholeFrame() const { return FHadWholeFrame; }
    // BeforeSliceCount, then SetSliceCount(CalcSliceCount()). An override must
    // end by calling SetSliceCount.
    virtual void UpdateSliceCount();
    virtual void BeforeSliceCount() {}
    // 1, raised by each input (ContributeSliceCount) until it is 0.
    virtual std::int32_t CalcSliceCount() { return CalcSliceCountHere(); }
    // What the node keeps for each slice of its count, in bytes: its state,
    // every pin that takes the node's count, and OwnBytesPerSlice. A count is
    // held against the storage limit with it (NodeStorageFits) before any
    // of it is allocated or looped over.
    std::size_t SliceBytes() const;
    // What the node itself keeps or does for each slice beyond its pins and
    // states (a matrix, a vertex buffer's share, a draw), in bytes.
    virtual std::size_t OwnBytesPerSlice() const { return 0; }
    bool HasEmptyInput() const;
    static std::int32_t CombineSliceCounts(std::int32_t A, std::int32_t B) {
        if (A == 0 || B == 0) return 0;
        return A > B ? A : B;
    }
    // Prepares the node's count, for Pin (null: for the node itself). A pin whose
    // count does not need the node's (DependencyState other than 2) asks nothing.
    void PrepareSliceCount(TKPin* Pin) {
        if (SliceCountState != cmscsDone && !(Pin && Pin->DependencyState != 2)) PrepareSliceCountSlow();
    }

    // --- pull evaluation ---------------------------------------------------------------
    // Each input's UpdateMethod(From, To, true), in list order. Inline in the
    // evaluate method, so that the pull up a chain adds no frame of its own.
    [[gnu::always_inline]] void UpdateInputs(std::int32_t From, std::int32_t To) {
        std::int32_t i = 0;
        for (TKPin* pin = FFirstInput; pin; pin = ++i < Inputs.Count() ? Inputs.Get(i) : nullptr)
            pin->CallUpdate(From, To, true);
    }
    void UpdateAllInputs();
    void UpdateAllOutputs();
    // RangeUpdated(From, To, true) on each output: marks them evaluated.
    [[gnu::always_inline]] void OutputsRangeUpdated(std::int32_t From, std::int32_t To) {
        for (std::int32_t i = 0; i < Outputs.Count(); ++i) OutputAt(i)->CallRangeUpdated(From, To, true);
    }
    void MarkOutputsChanged();
    // The per-frame reset: every pin's per-frame state, then the node's.
    //
    // In the main loop's reset phase only what the frame touched is reset: the
    // steps that first take a pin's or a node's state out of its reset state
    // in a frame list the object (ListForReset), and after OnResetCache's
    // subscribers the phase resets the listed pins and nodes (the main loop's
    // reset hook, ResetListedObjects). A pin or node the frame left alone is
    // in its reset state already, so the outcome is that of every node
    // resetting all its pins, without the walk over every node and pin. A
    // node's ResetCacheEntry is placed in OnResetCache only when its class
    // overrides ResetCache, or while the node is timed (debug); such a node is
    // reset through its entry as before, and sees this frame's pin states there.
    virtual void ResetCache(void* Sender, const TKVariant& Value);
    // The node's per-frame work in the prepare-graph phase; unassigned takes it out.
    void SetPrepareGraphHandler(const KMethod& Method);
    void SetUpdateViewHandler(const KMethod& Method);

    // --- debug timing --------------------------------------------------------------
    virtual void SetDebug(bool Value);
    // The OnDebug subscriber: EvaluationTicks and MaxLogSeverity back to 0.
    void ResetTiming(void* Sender, const TKVariant& Value);

    // --- per-slice states ------------------------------------------------------------
    // The state of slice Slice mod SliceCount (only while SliceCount > 0).
    TKNodeState* GetState(std::int32_t Slice) const { return States.Get(Slice % SliceCount); }
    void ResizeStates(std::int32_t Count);
    // Adds the state of slice Slice, the next one (Slice == States.Count()).
    virtual void CreateState(std::int32_t Slice);
    // Ends the state of slice Slice, the last one (Slice == States.Count() - 1).
    virtual void FreeState(std::int32_t Slice);

    // --- fields. What a frame's work reads (the count and its state, the input,
    // output and pin lists) sits together right after the object base, the
    // small ones first, in the rest of the base's last word.
    std::uint8_t SliceCountState = cmscsNone;  // a TKSliceCountState
    std::uint8_t IsFresh = 0;                  // 1 until the first cache reset in the main loop
    std::uint8_t Debug = 0;

private:
    // The class keeps the slice counting here (TKNodeClass::KeepsSliceCounting),
    // and the node is of exactly that class.
    std::uint8_t FKeepsSliceCounting = 0;
    // The node is reset from the reset list (its class keeps ResetCache);
    // otherwise only through ResetCacheEntry.
    std::uint8_t FResetByList = 0;
    bool FTimingSubscribed = false;
    // The last count was refused (ResizeTo): the refusal's repeats end at the
    // next count that fits.
    bool FCountRefused = false;
    // The refused node kept the count and the outputs of its last frame
    // (KeepsLastOutputs).
    bool FOutputsKept = false;
    // An evaluation of the node ran (NoteEvaluated).
    bool FEvaluated = false;
    // The node does no work now (its count refused and its outputs kept, or
    // its frame refused): looked at again when set (SkipsWorkNow).
    std::uint8_t FSkipsWork = 0;
    // Its outputs are kept while its work runs (KeepOutputs).
    std::uint8_t FKeepingOutputs = 0;
    bool FHadWholeFrame = false;
    // The main loop's frame in which it was last refused (RefuseFrame).
    std::uint64_t FRefusedFrame = 0;
    bool SkipsWorkNow();

public:
    std::int32_t SliceCount = 0;

private:
    // How many pins the node had when its count was last held to the storage
    // rule (ResizeAll); 0 before the first time.
    std::int32_t FStorageCheckedPins = 0;
    std::int32_t FResetSlot = 0;  // 1 + its place in detail::GResetNodes, 0 when not listed
    // Inputs[0] and Outputs[0] (null when empty), kept by every change of the
    // lists, so a frame's work on a node with one input and one output reads no
    // list storage.
    TKPin* FFirstInput = nullptr;
    TKPin* FFirstOutput = nullptr;
    // Where the states lie (see TKStateClass): blocks in slice order, each
    // holding Capacity states from slice First on; a block is freed when the
    // states shrink below its first.
    struct TKStateBlock {
        char* Data;
        std::int32_t First;
        std::int32_t Capacity;
    };
    std::vector<TKStateBlock> FStateBlocks;
    void* NextStatePlace();
    void FreeStateBlocksPastTheStates() noexcept;

public:
    TKPinList Inputs;
    TKPinList Outputs;
    TKPinList Pins{true};         // owns every pin listed on the node
    std::int32_t PinCounter = 0;  // incremented by every pin constructed on this node
    TKPinList ConfigPins;
    TFastListOf<TKNodeState> States;
    std::int64_t EvaluationTicks = 0;  // counter ticks spent evaluating (debug timing)
    const TKStateClass* StateClass;
    TKBasicNodeObserver* Observer = nullptr;
    // Null until the node first sets an update-view handler.
    TKNodeEventEntry* UpdateViewEntry = nullptr;
    TKNodeEventEntry* PrepareGraphEntry = nullptr;
    // Null until the node is first placed in the main loop's OnResetCache.
    TKNodeEventEntry* ResetCacheEntry = nullptr;

    // Events. OnDestroy, OnPinAdded, OnPinRemoved: sender this node (TKBasicNode*);
    // OnPinAdded/OnPinRemoved value: the pin. OnPinsChanged: 0 pin added, 1 removed
    // (sender the node), 3 a pin's order, 5 a pin's visibility changed (sender the pin).
    TKEvent OnDestroy;
    TKEvent OnPinsChanged;
    TKEvent OnPinAdded;
    TKEvent OnPinRemoved;

protected:
    ~TKBasicNode() override;

private:
    friend class TKPin;  // a pin's preparation runs its node's inline
    friend void ResetListedObjects();
    void ListForReset() {
        if (FResetByList && !FResetSlot) FResetSlot = detail::GResetNodes.Add(this);
    }
    // Places ResetCacheEntry in OnResetCache, or takes it out.
    void PlaceResetEntry(bool Placed);
    // Past the inline checks; PinEvaluation.cpp holds it and its inline body.
    void PrepareSliceCountSlow();
    void PrepareSliceCountHere();
    TKPin* InputAt(std::int32_t Index) const { return Index == 0 ? FFirstInput : Inputs.Get(Index); }
    TKPin* OutputAt(std::int32_t Index) const { return Index == 0 ? FFirstOutput : Outputs.Get(Index); }
    void SyncFirstPins() {
        FFirstInput = Inputs.First();
        FFirstOutput = Outputs.First();
    }
    std::int32_t CalcSliceCountHere() const {
        std::int32_t count = 1;
        for (std::int32_t i = 0; i < Inputs.Count() && count != 0; ++i)
            InputAt(i)->CallContributeSliceCount(count);
        return count;
    }
    // SetSliceCount to a different count.
    void ResizeTo(std::int32_t Count);
    void ResizeAll(std::int32_t Count);
    // Logs why the node's count found no storage; the node keeps the count
    // Kept it had before (ResizeAfterFailure).
    void RefuseSlices(const EKStorageTooLarge& E, std::int32_t Kept);
    void ResizeAfterFailure(std::int32_t Kept);
    // The failures of the node's preparation, raised from BasicNode.cpp.
    enum TKNodeFailure : std::uint8_t { nfPreparing, nfComputing, nfNotSet };
    [[noreturn, gnu::cold, gnu::noinline]] void FailSliceCount(TKNodeFailure Failure) const;

    const TKNodeClass* FClass;
};

namespace detail {
template <typename T>
TKBasicNode* CreateNodeOfClass(const TKNodeClass& Self, TKNode* ParentPatch, std::int32_t NodeId) {
    if constexpr (std::is_constructible_v<T, const TKNodeClass&, TKNode*, std::int32_t>) {
        T* node = new T(Self, ParentPatch, NodeId);
        node->AfterConstruction();
        return node;
    } else if constexpr (std::is_constructible_v<T, const TKNodeClass&>) {
        (void)ParentPatch;
        (void)NodeId;
        T* node = new T(Self);
        node->AfterConstruction();
        return node;
    } else {
        (void)Self;
        (void)ParentPatch;
        (void)NodeId;
        return nullptr;
    }
}
template <typename T>
bool IsSingletonOf(const TKNodeClass& Self) {
    if constexpr (requires { T::IsSingleton(Self); }) return T::IsSingleton(Self);
    return false;
}
template <typename T>
bool AcceptsFileOf(const TKNodeClass& Self, const std::string& Query, const std::string& Parameter) {
    if constexpr (requires { T::AcceptsFile(Self, Query, Parameter); })
        return T::AcceptsFile(Self, Query, Parameter);
    return false;
}
}  // namespace detail

// Raised out of a node's work that refused its frame and said why already (a
// text its storage has no room for, said by the node): the node's frame goes
// through the one refusal path (TKBasicNode::RefuseFrame) with no second line.
class EKFrameRefused : public EKError {
public:
    EKFrameRefused() : EKError("the node refused its frame") {}
};

// The main loop's reset hook: resets the pins and nodes listed in the frame
// (see TKBasicNode::ResetCache).
void ResetListedObjects();

// A count computed as a sum or product of 64 bits, clamped to 0 .. the 32-bit
// range with a warning logged against Node when it is larger.
std::int32_t ClampedSliceCount(TKObject* Node, std::int64_t Count);

// Whether Count items of ItemBytes bytes each fit the storage limit
// (StorageFits); when they do not, "N slices need M MB ..." is logged against
// Node as a warning. Every count a node takes from a pin is asked here before
// the node allocates or loops by it: a count of the node's own slices with
// the node's SliceBytes() added to what the node keeps per slice beyond them
// (an index, a queue, a buffer), so that a count its pins would refuse anyway
// is never allocated or worked through first (an allocator that cannot meet
// a request ends a sanitizer build; a loop of billions holds the frame).
// Held: what Node holds in the account already of it (see StorageFits).
bool NodeStorageFits(TKObject* Node, std::int64_t Count, std::size_t ItemBytes, std::uint64_t Held = 0);

// The room of a list a node builds from the content of its inputs rather than
// from a count (the pieces of a text, the matches of an expression, the hits
// of a search, the tokens of a stream), whose length is known only once it is
// built: Fits(N) is asked before the list grows to N entries. From 65,536
// entries on, each doubling of the list is held to the storage rule first
// (NodeStorageFits, with the bytes of one entry: the list's own and the
// node's output slices it becomes), so that no list grows past what the rule
// allows before it is refused. A text of 256 MB of separators split by one
// character made 256 million pieces before the output refused them.
class TKListRoom {
public:
    TKListRoom(TKObject* Node, std::size_t EntryBytes) : FNode(Node), FEntryBytes(EntryBytes) {}
    bool Fits(std::size_t Entries) {
        if (FRefused) return false;
        if (Entries <= FChecked) return true;
        FChecked = 2 * Entries;
        FRefused = !NodeStorageFits(FNode, static_cast<std::int64_t>(FChecked), FEntryBytes);
        return !FRefused;
    }
    bool operator()(std::size_t Entries) { return Fits(Entries); }
    // Whether a growth was refused (and logged).
    bool Refused() const { return FRefused; }

private:
    TKObject* FNode;
    std::size_t FEntryBytes;
    std::size_t FChecked = std::size_t{1} << 16;
    bool FRefused = false;
};

// What one slice's work on a file (a file looked at, read, decoded, written,
// copied or moved, a folder listed) counts for against the storage limit, as
// a draw does for a renderer: the work of a frame is held to the rule that
// bounds the memory of its slices. Sixteen million slices of one file name
// stat'ed, copied or listed held a frame for minutes.
inline constexpr std::size_t KSliceFileBytes = std::size_t{64} << 10;

// The longest text a node builds into one slice: 256 MB. A count or size of
// billions would only exhaust the memory.
inline constexpr std::int64_t KMaxTextBytes = std::int64_t{1} << 28;
// Whether a text of Length bytes may be built; a longer one is refused with a
// warning logged against Node.
bool TextFits(TKObject* Node, std::int64_t Length);

// The descriptor of node class T, built once.
template <typename T>
const TKNodeClass& NodeClassOf() {
    static_assert(std::is_base_of_v<TKBasicNode, T>);
    static const TKNodeClass cls = [] {
        TKNodeClass c;
        c.Type = &typeid(T);
        c.FGetNodeInfo = &T::GetNodeInfo;
        c.FGetNodeName = &T::GetNodeName;
        c.FGetCategory = &T::GetCategory;
        c.FGetClassFullName = &T::GetClassFullName;
        c.FGetStateClass = &T::GetStateClass;
        c.FIsSingleton = &detail::IsSingletonOf<T>;
        c.FAcceptsFile = &detail::AcceptsFileOf<T>;
        c.FCreate = &detail::CreateNodeOfClass<T>;
        c.KeepsSliceCounting = ZK_KEEPS_BASE(T, TKBasicNode, UpdateSliceCount) &&
                               ZK_KEEPS_BASE(T, TKBasicNode, BeforeSliceCount) &&
                               ZK_KEEPS_BASE(T, TKBasicNode, CalcSliceCount);
        c.KeepsResetCache = ZK_KEEPS_BASE(T, TKBasicNode, ResetCache);
        return c;
    }();
    return cls;
}

}  // namespace zarn
