// TKPin: the base of every pin. Direction, links and effective connections,
// sub-types, change flags, the pin's listing on nodes, its values as text and
// its part in edit actions; and the per-frame machinery: slice counts and
// pull evaluation.
//
// Two relations are distinct:
// - a link is what the user drew: one output and one input, each holding the
//   other in Links;
// - a connection is the data path evaluation uses: an input's Connections are
//   the outputs it actually reads, found by following its links through the
//   enabled jumpers of the nodes in between. Both sides hold a connection.
//
// Typed pins (value, enumeration, string, colour, node pins) add value storage
// by overriding ResizeValues, CopyAllUpstreamValues, GetSliceAsText,
// SetSliceFromText, CopySlicesFrom and CreateLike.
//
// Construction is two-phase, because the base's construction calls virtual
// operations of the typed pin (ResizeValues, FollowsNodeSliceCount, SetSubType):
// the C++ constructor stores the arguments, Create() does the rest. Typed pins
// offer a static New(...) doing both (see TKPin::Make); destruction likewise
// goes through Free() (Destroy(), then delete).
//
// Evaluation (per frame, GUI thread): nodes call GetSliceCount() for a pin's
// count and Update(Force) to pull it. Each pin stores the two steps as member
// function pointers (PrepareMethod, UpdateMethod) so that debug timing can
// swap in timed variants. While the plain steps are installed (FPlainSteps)
// they are called directly, so that their inline checks end most calls
// without a call at all; other steps are called through the pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/runtime/Object.h"
#include "core/runtime/ObjectPool.h"
#include "core/pins/PinList.h"

namespace zarn {

class TKBasicNode;
class TKPatchClass;
class TKPinAction;
class TKSubType;
class TKSubTypeUsers;
class TKJumper;
enum TKPinValueCoding : std::uint8_t;  // Actions.h

// The largest slice count a PIN element (a file, an edit, the cluster) may
// give a pin beyond the values it carries: 16,777,216. More is refused with a
// warning and the pin keeps its count.
inline constexpr std::int32_t KMaxTypedSliceCount = 1 << 24;

// The most slices of numbers, colours or entries an output keeps a copy of
// for its last whole frame (see TKPin::KeepWhole).
inline constexpr std::int32_t KKeptValueSlices = 1 << 16;

namespace detail {
// The pins and nodes the coming reset phase resets (see TKBasicNode::ResetCache).
// A growing array without destructor, so that objects freed while the program
// ends can still take themselves out. GUI thread only.
template <typename T>
struct TKResetArray {
    T** Items = nullptr;
    std::size_t Count = 0;
    std::size_t Capacity = 0;
    // Returns the slot: 1 + the place.
    std::int32_t Add(T* Item) {
        if (Count == Capacity) Grow();
        Items[Count++] = Item;
        return static_cast<std::int32_t>(Count);
    }
    void Grow();
};
extern constinit TKResetArray<TKPin> GResetPins;
extern constinit TKResetArray<TKBasicNode> GResetNodes;

// A pin's name on its owner, held once for every pin of that name: a patch of
// thousands of nodes has thousands of pins named "Input" or "Output". Any
// thread.
class TKPinName {
public:
    TKPinName() = default;
    ~TKPinName() { Release(); }
    TKPinName(const TKPinName&) = delete;
    TKPinName& operator=(const TKPinName&) = delete;

    const std::string& Str() const;
    void Assign(const std::string& Text);
    void Clear() { Release(); }

    struct TKRecord;

private:
    void Release();
    TKRecord* FRecord = nullptr;  // null: the empty name
};
}  // namespace detail

// Slice mode of a pin (its constructor argument).
enum TKPinSliceMode : std::uint8_t {
    // Own count ManualSliceCount (default 1); a linked input takes 0 when its
    // source is empty. Setting the mode sets RequestedSliceCount to 1.
    cmpsmSingle = 0,
    // Inputs raise the node's count to theirs; outputs and connected inputs
    // are resized to the node's count.
    cmpsmNode = 1,
    // A linked input takes its source's count without driving the node's; an
    // unconnected input accepts a manual count.
    cmpsmOwn = 2,
    // The node sets the count (SetManualSliceCount); a linked input takes
    // ManualSliceCount, or 0 when its source is empty.
    cmpsmManual = 3,
};

// Per-frame progress of slice counting, on pins and nodes; reset every frame.
enum TKSliceCountState : std::uint8_t {
    cmscsNone = 0,       // not started in this frame
    cmscsPreparing = 1,  // asking upstream
    cmscsPrepared = 2,
    cmscsComputing = 3,  // node: computing its count; pin: resizing
    cmscsDone = 4,
};

// Per-frame evaluation state of a pin; reset every frame.
enum TKEvaluationState : std::uint8_t {
    cmesNone = 0,       // not updated in this frame
    cmesEvaluated = 1,  // updated, values unchanged for the caller
    cmesChanged = 2,    // updated, and the caller consumes the changes
};

// The answers of TKPin::CanConnect; ConnectResultTexts[code] says why.
enum TKConnectResult : std::uint8_t {
    cmcrOK = 0,
    cmcrTypeMismatch = 1,
    cmcrDirectionMismatch = 2,
    cmcrNoFreeSlot = 3,
    cmcrSubTypeMismatch = 4,
    cmcrCircular = 5,
    cmcrFirstNodeRefuses = 6,
    cmcrSecondNodeRefuses = 7,
    cmcrMediaMismatch = 8,  // media pins only: their formats do not fit
};
extern const char* const ConnectResultTexts[9];

// Parts of a PIN action FillAction writes (a bit set).
enum TKPinActionParts : std::uint32_t {
    papType = 1,        // "pintype" and "visible"
    papSliceCount = 2,  // "slicecount"
    papValues = 4,      // the values
};

// A pin method: (Sender, From, To, SliceCount) on a receiver. A node's
// evaluate routine (the method of its inputs and outputs) and a configuration
// pin's change routine have this form.
//     TKPinMethod::Of<&TKAddNode::Evaluate>(this)
//     ZK_PIN_METHOD(this, TKAddNode, Evaluate)   // also names the routine for messages
struct TKPinMethod {
    using TThunk = void (*)(void* Receiver, TKPin* Sender, std::int32_t From, std::int32_t To,
                            std::int32_t SliceCount);
    TThunk Code = nullptr;
    void* Data = nullptr;
    // The routine's name ("TKAddNode.Evaluate"), or null.
    const char* Label = nullptr;

    bool Assigned() const { return Code != nullptr; }
    void operator()(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) const {
        Code(Data, Sender, From, To, Count);
    }
    friend bool operator==(const TKPinMethod& A, const TKPinMethod& B) {
        return A.Code == B.Code && A.Data == B.Data;
    }

    template <auto M, typename T>
    static TKPinMethod Of(T* Receiver, const char* ALabel = nullptr) {
        TKPinMethod m;
        m.Code = [](void* R, TKPin* S, std::int32_t F, std::int32_t To, std::int32_t C) {
            (static_cast<T*>(R)->*M)(S, F, To, C);
        };
        m.Data = static_cast<void*>(Receiver);
        m.Label = ALabel;
        return m;
    }
};

// Declares an output an event where the node lists it:
//     OnChangePin = EventPin(TKValuePin::New(this, "OnChange", ...));
template <typename TPin>
TPin* EventPin(TPin* Pin) {
    Pin->DeclareEvent();
    return Pin;
}

#define ZK_PIN_METHOD(Receiver, Class, Method) \
    (::zarn::TKPinMethod::Of<&Class::Method, Class>((Receiver), #Class "." #Method))

// Whether class T keeps the virtual member Name as Base declares it: neither T
// nor a class between them overrides it. An override that cannot be named from
// here counts as one. Evaluation uses it to run a kept member directly, without
// the virtual call (the result is the same: it is the member the call reaches).
#define ZK_KEEPS_BASE(T, Base, Name)                                          \
    ([] {                                                                     \
        if constexpr (requires { &T::Name; })                                 \
            return std::is_same_v<decltype(&T::Name), decltype(&Base::Name)>; \
        else                                                                  \
            return false;                                                     \
    }())

// One node a pin is listed on. Entry 0 is the owner.
struct TKPinEntry {
    TKBasicNode* Node = nullptr;
    std::string Name;        // the pin's name on that node (case-sensitive)
    std::int32_t Order = 0;  // sort key among the node's pins of one direction
    // 1 for configuration pins, 3 for inputs and outputs at construction; PIN
    // actions store it minus 2 in "visible".
    std::uint8_t Visibility = 0;
};

class TKPin : public TKObject {
public:
    ZK_POOLED_CLASS
    using TKPrepareMethod = void (TKPin::*)();
    using TKUpdateMethod = void (TKPin::*)(std::int32_t From, std::int32_t To, bool Force);

    // First phase: stores the arguments. Create() must follow (Make does both).
    TKPin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method, TKPinDirection ADirection,
          TKPinSliceMode ASliceMode, std::int32_t Order, TKSubType* ASubType);
    // Second phase: the construction steps that call virtual operations:
    // sub-type, creation index, listing on the owner, description, one slice,
    // slice mode. Typed pins that override it call the inherited one first.
    virtual void Create();
    // new TPin(args...), then Create().
    template <typename TPin, typename... A>
    static TPin* Make(A&&... Args) {
        TPin* pin = new TPin(std::forward<A>(Args)...);
        pin->FKept = KeptMembersOf<TPin>();
        pin->Create();
        return pin;
    }
    // The members of TKPin's evaluation that class TPin keeps (TKKeptMember bits).
    template <typename TPin>
    static constexpr std::uint8_t KeptMembersOf() {
        return (ZK_KEEPS_BASE(TPin, TKPin, RangeUpdated) ? kmRangeUpdated : 0) |
               (ZK_KEEPS_BASE(TPin, TKPin, ValidateValue) ? kmValidateValue : 0) |
               (ZK_KEEPS_BASE(TPin, TKPin, ContributeSliceCount) ? kmContributeSliceCount : 0) |
               (ZK_KEEPS_BASE(TPin, TKPin, SetSliceCount) ? kmSetSliceCount : 0) |
               (ZK_KEEPS_BASE(TPin, TKPin, ClearSlicesChanged) ? kmClearSlicesChanged : 0) |
               (CopiesNothing<TPin>() ? kmCopiesNothing : 0) |
               (ZK_KEEPS_BASE(TPin, TKPin, AdoptSubType) ? kmAdoptSubType : 0);
    }
    // A typed pin class whose CopyAllUpstreamValues does nothing (its inputs read
    // their source in place) says so with "using TKCopiesNothingClass = <itself>;".
    // A class derived from it copies nothing too unless it overrides that member.
    template <typename TPin>
    static constexpr bool CopiesNothing() {
        if constexpr (requires { typename TPin::TKCopiesNothingClass; }) {
            using TBase = typename TPin::TKCopiesNothingClass;
            return ZK_KEEPS_BASE(TPin, TBase, CopyAllUpstreamValues);
        } else {
            return false;
        }
    }
    // The destruction steps that call virtual operations: fires OnDestroy,
    // unlinks, resizes to 0, drops the sub-type, leaves every node. Typed pins
    // that override it call the inherited one at their end.
    virtual void Destroy();
    // Destroy(), then delete. The only way to free a pin.
    void Free();

    // The number of live pins.
    static std::int32_t PinCount;

    // --- direction, links, connections ------------------------------------------
    virtual bool IsConfig() const { return Direction == cmpdConfiguration; }
    virtual bool IsInput() const { return Direction == cmpdInput; }
    virtual bool IsOutput() const { return Direction == cmpdOutput; }
    bool IsConnected() const { return FFirstConnection != nullptr; }
    std::int32_t GetConnectionCount() const { return Connections.Count(); }
    TKPin* GetConnection(std::int32_t Index) const { return Connections.Get(Index); }
    std::int32_t GetLinkCount() const { return Links.Count(); }
    TKPin* GetLink(std::int32_t Index) const { return Links.Get(Index); }
    bool HasSlices() const { return SliceCount != 0; }
    // OnChangeMethod for configuration pins, else OnEvaluateMethod.
    const TKPinMethod& GetMethod() const;
    // The pin's own class.
    const std::type_info& GetPinClass() const { return typeid(*this); }
    // Whether this pin is a node pin (node pins behind jumpers are reachable only
    // through the jumper's sources; their hint text names their connections).
    virtual bool IsNodePin() const { return false; }

    // B if B is an input, else A if A is an input, else null (likewise for outputs).
    static TKPin* PickInputPin(TKPin* A, TKPin* B);
    static TKPin* PickOutputPin(TKPin* A, TKPin* B);

    // Whether this pin may be linked with Other; the first failing check
    // answers. Replacing: the input's current link will be removed first.
    virtual TKConnectResult CanConnect(TKPin* Other, bool Replacing);
    // Whether Target is reachable downstream from Input of Node, through the
    // outputs that depend on the input they were reached by.
    static bool ReachesPin(TKBasicNode* Node, TKPin* Input, TKPin* Target);
    // Makes (Linked) or removes a link; never raises. False after the warning
    // "tried to %s pins %s --> %s" (missing input or output) or "tried to %s
    // unmatching pins %s --> %s" (refused); linking a linked pair again is
    // true and changes nothing.
    bool SetLink(TKPin* Other, TKPatchClass* PatchClass, bool Linked);
    bool Unlink(TKPin* Other) { return SetLink(Other, nullptr, false); }
    // Unlink for an object that must be a pin.
    virtual void UnlinkObject(TKObject* Other);
    // Every link, last first, then every remaining connection, last first.
    void UnlinkAll();
    // Configuration and input pins: whether the link was made in PatchClass;
    // outputs: whether any pin linked to it answers so.
    bool HasLinkIn(TKPatchClass* PatchClass) const;

    virtual void AddConnection(TKPin* Other);
    virtual void RemoveConnection(TKPin* Other);
    void SetConnected(TKPin* Other, bool Connected);
    void Disconnect(TKPin* Other) { SetConnected(Other, false); }
    // The only place connections are decided: an input rebuilds its connections
    // from its links through the enabled jumpers; unchanged ones stay untouched.
    // With Force, or at an end of an enabled jumper, the pins behind it follow.
    void UpdateConnections(bool Force);
    // Whether the pin is the input or output pin of an enabled jumper of its owner.
    bool IsJumpered() const;

    // --- sub-types --------------------------------------------------------------
    virtual void SetSubType(TKSubType* Value);
    TKSubType* GetSubType() const { return SubType; }
    // The sub-type's description, or "NO SUBTYPE".
    virtual std::string GetSubTypeName() const;
    virtual bool SubTypeMatches(TKPin* Other);
    // Both pins hold the same sub-type, or the input's is compatible with the output's.
    static bool SubTypesMatch(TKPin* Input, TKPin* Output);
    // Takes Source's sub-type when SubTypeMode is 2 (guarded against re-entry).
    virtual void AdoptSubType(TKPin* Source);
    // Both pins' type classes are the same.
    virtual bool HasSameType(TKPin* Other);
    // The link family: any two pins of one family pass the type test. The base
    // answers the pin's own class; typed pins answer their family's base class.
    virtual const std::type_info& GetTypeClass() const { return typeid(*this); }

    // --- listing on nodes ---------------------------------------------------------
    virtual void AddToNode(TKBasicNode* Node, const std::string& Name, std::int32_t Order,
                           std::uint8_t Visibility, bool AtFront);
    void RemoveFromNode(TKBasicNode* Node);
    std::int32_t GetNodeCount() const {
        return FOwner ? 1 + (FMoreEntries ? static_cast<std::int32_t>(FMoreEntries->size()) : 0) : 0;
    }
    TKBasicNode* GetNode(std::int32_t Index) const {
        return Index == 0 ? FOwner : (*FMoreEntries)[static_cast<std::size_t>(Index - 1)].Node;
    }
    // The first node the pin is listed on.
    TKBasicNode* GetOwner() const { return FOwner; }
    std::int32_t IndexOfNode(const TKBasicNode* Node) const;
    std::string GetEntryName(std::int32_t Index) const;
    void SetEntryName(std::int32_t Index, const std::string& Name);
    std::int32_t GetEntryOrder(std::int32_t Index) const;
    void SetEntryOrder(std::int32_t Index, std::int32_t Order);
    std::uint8_t GetEntryVisibility(std::int32_t Index) const;
    void SetEntryVisibility(std::int32_t Index, std::uint8_t Visibility);
    // The pin's name on its owner.
    std::string GetName() const { return GetEntryName(0); }
    bool MatchesName(const TKBasicNode* Node, const std::string& Name, TKPinDirection ADirection) const;
    // Name and direction match and the pin is exactly of Pattern's class.
    bool MatchesPin(const TKBasicNode* Node, const std::string& Name, const TKPin* Pattern) const;
    // Node's description, "." and the pin's name on Node.
    std::string GetQualifiedName(const TKBasicNode* Node) const;

    // --- what an output carries --------------------------------------------------------
    // An output is a state (a value that holds until changed) or an event (a
    // pulse, a bang, a change, a message or datagram received, a success:
    // present only in the frame it happened). Where a node does not finish a
    // frame (its count or a text refused, its evaluation or its frame work
    // failed), its states stay as they were at the end of its last whole frame
    // and its events are nothing (0, the empty text) in that frame: kept, an
    // event would happen again in every refused frame (a Change's OnChange
    // of 1 wrote a line into an appending Writer each frame). Declared where
    // the node lists its pins (EventPin), and by a bang's sub-type; every
    // other output is a state. The refusal path, the cluster and the
    // hand-over read this one declaration.
    bool IsEvent() const { return CarriesEvent != 0; }
    void DeclareEvent() { CarriesEvent = 1; }
    // Every slice to nothing (0, the empty text); a slice that changed is
    // flagged. Pins with no such value keep theirs.
    virtual void ClearToNothing() {}
    // The last whole frame of an output: KeepWhole before its node's work of a
    // frame writes it, CommitWhole once that work ended, RestoreWhole when it
    // failed: the pin's count and slices as KeepWhole found them, whatever the
    // work had written (no slices of two frames side by side). Pins that keep
    // nothing of the kind (node and media pins) do nothing. Text pins move a
    // slice's text aside when it is first written (nothing is copied); pins
    // of numbers, colours and entries copy their slices, those of at most
    // KKeptValueSlices only: a copy of larger spreads every frame would
    // double their memory and the time of the nodes that make them, and
    // their nodes fail in the middle of their loops only where the heap
    // fails past the memory account.
    virtual void KeepWhole() {}
    virtual void CommitWhole() {}
    virtual void RestoreWhole() {}

    // --- change flags ---------------------------------------------------------------
    // Each sets Changed and SyncChanged; typed pins add per-slice flags.
    virtual void MarkAllSlicesChanged();
    virtual void MarkSliceChanged(std::int32_t Slice);
    virtual void MarkSlicesChanged(std::int32_t From, std::int32_t To);
    // Never touches per-slice flags.
    virtual void MarkChanged();
    virtual void ClearSliceChanged(std::int32_t Slice);
    virtual void ClearSlicesChanged();
    void ClearChanged() {
        Changed = 0;
        SliceCountChanged = 0;
    }
    // After the cluster synchronisation sent the pin's values.
    void ClearSyncChanged() { SyncChanged = 0; }

    // --- values as text ---------------------------------------------------------------
    virtual std::string GetSliceAsText(std::int32_t Slice) = 0;
    virtual void SetSliceFromText(std::int32_t Slice, const std::string& Text) = 0;
    std::string GetSliceText(std::int32_t Slice) { return GetSliceAsText(Slice); }
    // Whether slices A and B have the same text. Pins that keep their slices as
    // numbers, ordinals or shared texts compare those without making a text
    // (equal bits, so two values of one text may count as different).
    virtual bool SameSliceText(std::int32_t A, std::int32_t B) {
        return GetSliceAsText(A) == GetSliceAsText(B);
    }
    void SetSliceText(std::int32_t Slice, const std::string& Text) { SetSliceFromText(Slice, Text); }
    virtual std::string GetSliceDisplayText(std::int32_t Slice);
    // Pulls the pin (without consuming changes) and writes its distinct slices as spread comma text.
    std::string GetValuesText();
    // Reads spread comma text: one slice per item, all marked changed.
    void SetValuesText(const std::string& Text);
    // The editor's text for the pin: "Ø", the one slice, or "(n): " and slice 0.
    std::string GetHintText();

    // --- edit actions ---------------------------------------------------------------------
    // Writes the pin's part of a PIN action; Parts is a set of TKPinActionParts.
    void FillAction(TKBasicNode* Node, TKPinAction* PinAction, std::uint32_t Parts);
    // How FillAction's values are coded in the action: the spread comma text
    // here; value and colour pins answer their own coding.
    virtual TKPinValueCoding GetValueCoding() const;
    // Applies a PIN action: visibility, then (configuration pins and unconnected
    // inputs only) slice count and values; fires OnValuesSet after writing values.
    virtual void ApplyAction(TKBasicNode* Node, TKPinAction* PinAction);

    // --- typed pins' business ------------------------------------------------------------
    // Copies the values of the first connection into slices From..To.
    virtual void CopyAllUpstreamValues(std::int32_t From, std::int32_t To) = 0;
    // Resizes value storage from OldCount to NewCount slices; new slices repeat
    // the first CycleCount old ones (1 <= CycleCount <= OldCount when OldCount > 0),
    // or take the sub-type default when there were none.
    virtual void ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) = 0;
    // Makes room for Count slices without changing the count (the room is
    // held against the storage limit first), so that growing the pin up to
    // Count in steps moves no slice and touches only the slices added. False
    // when the pin keeps no such room: then every growth may move them all.
    virtual bool ReserveSlices(std::int32_t /*Count*/) { return false; }
    // What the pin keeps for each of its slices, in bytes: a count is held
    // against the storage limit with it before any slice is allocated (by
    // the pin's resize, and for the pins that take their node's count, by the
    // node's, summed with the node's other per-slice storage).
    virtual std::size_t BytesPerSlice() const = 0;
    // What the pin keeps for each slice of its node's count: BytesPerSlice
    // times the slices one node slice takes (a vector pin's dimension).
    virtual std::size_t BytesPerNodeSlice() const { return BytesPerSlice(); }
    // A new pin of this pin's class, like Template, on Owner.
    virtual TKPin* CreateLike(TKBasicNode* Owner, TKPin* Template) = 0;
    // Copies Source's values into slices From..To.
    virtual void CopySlicesFrom(TKPin* Source, std::int32_t From, std::int32_t To) = 0;

    // An output asks its owner node, then itself; a configuration or input pin
    // asks its first connection; an unconnected input answers false.
    virtual bool Supports(TKInterfaceId Id, void*& Obj);
    // Pins log through their owner node, so the node records the severity.
    void Log(std::string_view Msg, TKFormatArgs Args, TKLogSeverity Severity) override;

    // --- slice counts -------------------------------------------------------------------
    // Prepares the count (PrepareMethod) and returns it.
    std::int32_t GetSliceCount() {
        CallPrepare();
        return SliceCount;
    }
    // Outputs: the count; others: min(requested, count), the source's distinct slices.
    std::int32_t GetDistinctSliceCount();
    void SetSliceMode(TKPinSliceMode Mode);
    // Only in cmpsmManual, or cmpsmOwn without connection; otherwise a message.
    void SetManualSliceCount(std::int32_t Count);
    // Only for non-output pins in cmpsmNode or cmpsmOwn without connection.
    void SetRequestedSliceCount(std::int32_t Count);
    // RequestedSliceCount := Count, then Resize(Count).
    void ForceSliceCount(std::int32_t Count);
    // What ForceSliceCount(Count) and then setting every slice do, in one
    // step, with Take putting slices made beforehand (beside the frame) in
    // place of the typed pin's storage and its change flags, all set:
    // Changed and SyncChanged are set, OnSliceCountChange fires when the count
    // changed and OnChangeMethod once for all slices. The storage exists
    // already: whoever made it held its count against the storage rule before
    // making it, and that one check decides (asked again here, it would count
    // the storage twice).
    void AdoptSlices(std::int32_t Count, const std::function<void()>& Take);
    // Changes the count: flags, ResizeValues, OnSliceCountChange (value: the count).
    void Resize(std::int32_t Count) {
        if (Count != SliceCount) ResizeSlow(Count);
    }
    // Outputs in cmpsmManual keep Count as their ManualSliceCount (as Resize
    // and ForceSliceCount do), so the next frames' preparation keeps it.
    virtual void SetSliceCount(std::int32_t Count);
    void KeepOwnCount(std::int32_t Count);
    // OnSliceCountChange (value: Count), InSliceCountNotify set meanwhile.
    void NotifySliceCount(std::int32_t Count);
    // Lets the pin adjust a node's count: 0 when it requests 0; the larger of the
    // two in cmpsmNode.
    virtual void ContributeSliceCount(std::int32_t& Count);
    // Base: cmpsmNode, and an output or a connected input.
    virtual bool FollowsNodeSliceCount();

    // The default PrepareMethod: once per frame, for a pin whose count depends on
    // something, the source's count, then the node's, then the pin's own.
    [[gnu::always_inline]] void PrepareSliceCount() {
        if (DependencyState != 0 && SliceCountState < cmscsDone) PrepareSliceCountSlow();
    }
    // Inputs with a link, until prepared in this frame: the requested count from the source.
    void PrepareInputSliceCount() {
        if (InputNeedsPreparing()) PrepareInputSliceCountSlow();
    }
    // Until done in this frame: resizes to the node's or the requested count.
    void ApplySliceCount() {
        if (SliceCountState < cmscsDone) ApplySliceCountSlow();
    }

    // --- pull evaluation ---------------------------------------------------------------
    // Pulls the whole spread. Force: the caller consumes this frame's changes.
    void Update(bool Force);
    // The default UpdateMethod. The range is always the whole spread; a pin
    // evaluated in this frame only raises its state when Force asks for it.
    [[gnu::always_inline]] void UpdateRange(std::int32_t, std::int32_t, bool Force) {
        UpdateRangeWith<&TKPin::UpdateUnconnectedHereOrSlow>(Force);
    }
    bool IsEvaluated() const { return Evaluated != cmesNone; }
    // Over the whole spread: SetEvaluated(Changed); a partial range changes nothing.
    virtual void RangeUpdated(std::int32_t From, std::int32_t To, bool AChanged);
    // A changed state is never downgraded within a frame.
    [[gnu::always_inline]] void SetEvaluated(bool AChanged) {
        ListForReset();
        if (AChanged)
            Evaluated = cmesChanged;
        else if (Evaluated == cmesNone)
            Evaluated = cmesEvaluated;
    }
    // Runs the evaluate method; its exceptions are logged and swallowed.
    virtual void ValidateValue(std::int32_t From, std::int32_t To);
    // The per-frame reset. The main loop's reset phase runs it on every pin whose
    // state left the reset state in the frame (see ListForReset).
    void ResetCache() {
        SliceCountState = cmscsNone;
        if (Evaluated == cmesChanged) {
            if (!(FKept & kmClearSlicesChanged)) ClearSlicesChanged();
            ClearChanged();
        }
        Evaluated = cmesNone;
    }
    // Asks for the cache lines of the fields ResetCache reads and writes.
    void FetchFrameFields() const { __builtin_prefetch(&SliceCountState, 1); }
    // Plain or timed prepare and update steps (configuration pins keep the empty ones).
    void InstallUpdateMethods(bool Timed);
    void TimedPrepareSliceCount();
    void TimedUpdateRange(std::int32_t From, std::int32_t To, bool Force);
    // Run the stored steps. The plain steps are called directly, so their
    // nothing-left-to-do cases cost no call; any other step through its pointer.
    [[gnu::always_inline]] void CallPrepare() {
        if (FPlainSteps)
            PrepareSliceCount();
        else
            (this->*TKPrepareMethod(PrepareMethod))();
    }
    [[gnu::always_inline]] void CallUpdate(std::int32_t From, std::int32_t To, bool Force) {
        if (FPlainSteps)
            UpdateRange(From, To, Force);
        else
            (this->*TKUpdateMethod(UpdateMethod))(From, To, Force);
    }
    void NoPrepare() {}
    void NoUpdate(std::int32_t, std::int32_t, bool) {}
    // RangeUpdated and ContributeSliceCount, run directly when the pin's class keeps them.
    [[gnu::always_inline]] void CallRangeUpdated(std::int32_t From, std::int32_t To, bool AChanged) {
        if (FKept & kmRangeUpdated)
            RangeUpdatedHere(From, To, AChanged);
        else
            RangeUpdated(From, To, AChanged);
    }
    void CallContributeSliceCount(std::int32_t& Count) {
        if (FKept & kmContributeSliceCount)
            ContributeSliceCountHere(Count);
        else
            ContributeSliceCount(Count);
    }

    // Members of the per-frame work that pin classes may override: a pin made by
    // Make records which of them its class keeps, and evaluation runs those
    // directly. A pin made otherwise records none, and every call stays virtual.
    enum TKKeptMember : std::uint8_t {
        kmRangeUpdated = 1,
        kmValidateValue = 2,
        kmContributeSliceCount = 4,
        kmSetSliceCount = 8,
        kmClearSlicesChanged = 16,
        kmCopiesNothing = 32,  // CopyAllUpstreamValues does nothing
        kmAdoptSubType = 64,   // not per frame: linking asks whether the pin ever adopts
    };

    // The step sets a pin runs: none (configuration pins), the plain steps, the
    // timed ones.
    enum TKStepSet : std::uint8_t { ssNone, ssPlain, ssTimed };
    // A pin's prepare or update step: which member of its step set it is. It
    // reads as (and compares with) the member function pointer.
    struct TKPrepareStep {
        std::uint8_t Set = ssNone;
        operator TKPrepareMethod() const;
        friend bool operator==(const TKPrepareStep& A, TKPrepareMethod B) { return TKPrepareMethod(A) == B; }
    };
    struct TKUpdateStep {
        std::uint8_t Set = ssNone;
        operator TKUpdateMethod() const;
        friend bool operator==(const TKUpdateStep& A, TKUpdateMethod B) { return TKUpdateMethod(A) == B; }
    };

    // --- fields. Those a frame's work does not touch come first; those it reads
    // and writes come last and together, where a typed pin's own fields (its
    // values) follow them, so that preparing, pulling and resetting a pin touch
    // as few cache lines as possible. The small ones first: they fill the end
    // of the object base's last word.
    // 0: own sub-type, checked when linking; 1: not checked; 2: adopts the
    // sub-type of the pin it is linked or connected to.
    std::uint8_t SubTypeMode = 0;
    std::uint8_t AdoptingSubType = 0;
    std::uint8_t AcceptConnect = 0;
    // The prepare and update steps. Set only by InstallUpdateMethods (the
    // constructor gives the empty ones), which keeps FPlainSteps in step.
    TKPrepareStep PrepareMethod;
    TKUpdateStep UpdateMethod;

private:
    std::uint8_t FVisibility = 0;  // on the owner (entry 0)
    std::int32_t FOrder = 0;       // on the owner (entry 0)

public:
    std::int32_t ManualSliceCount = 1;
    TKPinLinkList Connections;
    TKPinMethod OnChangeMethod;  // configuration pins
    TKPinLinkList Links;
    TKSubType* SubType = nullptr;
    // The owner node of the output most recently connected to this input.
    TKBasicNode* UpstreamNode = nullptr;
    // An input's first link; null when unlinked.
    TKPin* UpstreamPin = nullptr;
    // The patch class an input's link was made in.
    TKPatchClass* LinkPatchClass = nullptr;
    std::int32_t GroupIndex = 0;     // position in its dynamic pin group
    std::int32_t CreationIndex = 0;  // the owner's PinCounter at construction
    // 0 configuration, 1 input, MaxInt output; subclasses may change it after construction.
    std::int32_t MaxLinks = 0;

private:
    // The pin's place among the users of its sub-type (see TKSubTypeUsers), -1 without one.
    std::int32_t FSubTypeSlot = -1;
    // The listing: entry 0 (the owner, FOwner) is held in place, since almost
    // every pin is listed on its owner only; the entries on further nodes (a
    // patch publishing the pin) in FMoreEntries, made on the first of them.
    detail::TKPinName FName;  // the name on the owner
    std::vector<TKPinEntry>* FMoreEntries = nullptr;

public:
    // Events. Sender is this pin (TKPin*); a pin value travels as ObjectVariant.
    TKEvent OnConnect;           // value: the pin connected
    TKEvent OnDisconnect;        // value: the pin disconnected
    TKEvent OnSubTypeChange;     // empty
    TKEvent OnSubTypeUpdate;     // empty
    TKEvent OnConnectRequest;    // value: the other pin; a handler clears AcceptConnect to refuse
    TKEvent OnSliceCountChange;  // value: the new count
    TKEvent OnDestroy;           // empty
    TKEvent OnLink;              // value: the other pin
    TKEvent OnUnlink;            // value: the other pin
    TKEvent OnValuesSet;         // empty; ApplyAction wrote values

    TKPinMethod OnEvaluateMethod;  // inputs and outputs
    std::int32_t SliceCount = 0;
    std::int32_t RequestedSliceCount = 1;
    std::uint8_t Direction;                // a TKPinDirection
    std::uint8_t SliceMode = cmpsmSingle;  // a TKPinSliceMode
    std::uint8_t SliceCountState = cmscsNone;
    std::uint8_t Evaluated = cmesNone;
    // 2: the count needs the node's count first; 1: a configuration or input pin
    // that does not; 0: an output that depends on nothing.
    std::uint8_t DependencyState = 0;
    std::uint8_t FollowsNode = 0;  // cached FollowsNodeSliceCount
    std::uint8_t Changed = 0;      // values or count changed in this frame
    std::uint8_t SliceCountChanged = 0;
    std::uint8_t SyncChanged = 0;  // changed since the cluster last sent the values
    std::uint8_t InSliceCountNotify = 0;
    // A manual output that keeps its count when its node has no slices (an
    // effect's "Compiled" says so even while a per-slice input is empty);
    // other manual outputs follow such a node to none.
    std::uint8_t KeepsCountOfEmptyNode = 0;
    // An input whose slices its own node writes (a setting it shows as the
    // equivalent of other inputs): what a save stores of it follows the
    // node's computation, not only what the patch gave it.
    std::uint8_t WrittenByNode = 0;
    // The output is an event (IsEvent).
    std::uint8_t CarriesEvent = 0;
    // CommitWhole does something for this pin (its class keeps texts aside):
    // a node's commit calls it only then.
    std::uint8_t CommitsWhole = 0;

private:
    std::uint8_t FKept = 0;             // TKKeptMember bits
    std::uint8_t FPlainSteps = 0;       // PrepareMethod and UpdateMethod are the plain steps
    std::uint8_t FMoreLinks = 0;        // Links.Count() > 1
    std::uint8_t FMoreConnections = 0;  // Connections.Count() > 1
    // 1 + the pin's place in the reset list (detail::GResetPins), 0 when not listed.
    std::int32_t FResetSlot = 0;
    // Links[0], or null. With the fields above, in the cache line that the
    // counting of a node's slices reads of each of its inputs.
    TKPin* FFirstLink = nullptr;
    TKBasicNode* FOwner = nullptr;      // entry 0's node: the owner
    TKPin* FFirstConnection = nullptr;  // Connections[0], or null
    // The last circularity searches (ReachesPin) that passed the pin downstream / upstream.
    std::uint32_t FDownMark = 0;
    std::uint32_t FUpMark = 0;

protected:
    ~TKPin() override;

    // Hooks around links (empty here).
    virtual void AfterLink(TKPin* Other);
    virtual void AfterUnlink(TKPin* Other);
    // Hooks for typed pins when the sub-type is replaced or changes (empty here).
    virtual void SubTypeReplaced(TKSubType* Old);
    virtual void SubTypeUpdated();

private:
    void HandleSubTypeUpdate(void* Sender, const TKVariant& Value);
    void HandleSubTypeDestroy(void* Sender, const TKVariant& Value);
    void HandleAdoptSubType(void* Sender, const TKVariant& Value);
    // Whether AdoptSubType may do anything: the pin's class has its own, or the
    // pin adopts (SubTypeMode 2).
    bool MayAdoptSubType() const { return SubTypeMode == 2 || !(FKept & kmAdoptSubType); }
    void CollectConnectionSources(TKPin* P, std::vector<TKPin*>& Sources);
    // The entry on a further node (1 <= Index < GetNodeCount()).
    TKPinEntry& MoreEntry(std::int32_t Index) const {
        return (*FMoreEntries)[static_cast<std::size_t>(Index - 1)];
    }
    void SyncLinks() {
        FFirstLink = Links.Count() > 0 ? Links.Get(0) : nullptr;
        FMoreLinks = Links.Count() > 1 ? 1 : 0;
    }
    void SyncConnections() {
        FFirstConnection = Connections.Count() > 0 ? Connections.Get(0) : nullptr;
        FMoreConnections = Connections.Count() > 1 ? 1 : 0;
    }
    friend class TKBasicNode;  // a node's preparation runs its inputs' inline
    friend class TKSubTypeUsers;
    friend void ResetListedObjects();
    // Every step that takes the pin's slice-count or evaluation state out of
    // its reset state lists the pin for the coming reset phase, once a frame.
    [[gnu::always_inline]] void ListForReset() {
        if (!FResetSlot) FResetSlot = detail::GResetPins.Add(this);
    }
    bool InputNeedsPreparing() const {
        return Direction == cmpdInput && FFirstLink && SliceCountState < cmscsPrepared;
    }
    // UpdateRange, with Work(Count, Force) for a pin not evaluated in this frame.
    // Inline also where an input pulls its connection, so that the pull up a
    // chain runs in two frames per node (the input's and the evaluate method's).
    template <void (TKPin::*Work)(std::int32_t, bool)>
    [[gnu::always_inline]] void UpdateRangeWith(bool Force) {
        CallPrepare();
        const std::int32_t count = SliceCount;
        if (count == 0) return;
        if (Evaluated == cmesNone)
            (this->*Work)(count, Force);
        else if (Force && Evaluated == cmesEvaluated && Direction != cmpdOutput)
            CallRangeUpdated(0, count - 1, true);
    }
    // The parts of the steps past their inline checks. PinEvaluation.cpp holds
    // them and their inline bodies (the ...Here ones).
    void PrepareSliceCountSlow();
    [[gnu::noinline]] void PrepareSliceCountWhole();
    [[gnu::always_inline]] inline std::int32_t PreparedSliceCount();
    bool NodeNeedsPreparing() const;
    void PrepareInputSliceCountSlow();
    void PrepareInputHere();
    void ApplySliceCountSlow();
    void ApplySliceCountHere();
    void ResizeSlow(std::int32_t Count);
    // A pin not evaluated in this frame, with Count slices: an input pulls its
    // connections, an output runs its node's evaluate method.
    void UpdateRangeSlow(std::int32_t Count, bool Force);
    void UpdateNotEvaluatedHere(std::int32_t Count, bool Force);
    // UpdateRangeSlow, but an input without connection (a parameter a node
    // pulls every frame) only marks itself here, without the call.
    [[gnu::always_inline]] void UpdateUnconnectedHereOrSlow(std::int32_t Count, bool Force) {
        if (Direction == cmpdInput && !FFirstConnection)
            CallRangeUpdated(0, Count - 1, Force);
        else
            UpdateRangeSlow(Count, Force);
    }
    void EvaluateOutputHere(std::int32_t Count);
    // The recursion failures of the pin's steps, raised from PinEvaluation.cpp.
    enum TKPinFailure : std::uint8_t { pfPreparing, pfResizing };
    [[noreturn, gnu::cold, gnu::noinline]] void FailRecursion(TKPinFailure Failure) const;
    // The bodies of RangeUpdated and ContributeSliceCount here.
    [[gnu::always_inline]] void RangeUpdatedHere(std::int32_t From, std::int32_t To, bool AChanged) {
        if (From == 0 && To == SliceCount - 1) SetEvaluated(AChanged);
    }
    void ContributeSliceCountHere(std::int32_t& Count) const {
        if (RequestedSliceCount == 0)
            Count = 0;
        else if (SliceMode == cmpsmNode && RequestedSliceCount > Count)
            Count = RequestedSliceCount;
    }
    // ValidateValue as it is here: the evaluate method, its exceptions logged.
    void RunEvaluateMethodHere(std::int32_t From, std::int32_t To);
    [[gnu::cold, gnu::noinline]] void LogEvaluateFailure(const std::exception& E);
    // Pulls a connection's values, on a fresh stack segment when the stack runs low.
    static void PullConnectionHere(TKPin* Connection, std::int32_t To);
};

inline TKPin::TKPrepareStep::operator TKPin::TKPrepareMethod() const {
    return Set == ssPlain   ? &TKPin::PrepareSliceCount
           : Set == ssTimed ? &TKPin::TimedPrepareSliceCount
                            : &TKPin::NoPrepare;
}
inline TKPin::TKUpdateStep::operator TKPin::TKUpdateMethod() const {
    return Set == ssPlain   ? &TKPin::UpdateRange
           : Set == ssTimed ? &TKPin::TimedUpdateRange
                            : &TKPin::NoUpdate;
}

}  // namespace zarn
