// Slice counting and pull evaluation: the pin's steps and, with them, the
// node's preparation (the rest of the node's half is in BasicNode.cpp).
//
// Per frame and per pin, SliceCountState rises from cmscsNone to cmscsDone at
// most once and Evaluated from cmesNone to cmesEvaluated or cmesChanged; both
// return to 0 in the main loop's reset phase. The steps that first leave 0 in
// a frame list the pin or node for that reset (ListForReset).
//
// Both pulls recurse upstream, one level per node of a chain. So that a level
// costs little, the steps of one level run inline in one function: the
// preparation of a pin's count holds its node's preparation and the node's
// inputs' (one frame of PrepareSliceCountSlow per level); the pull of an input
// holds its source's evaluation up to the evaluate method (one frame of
// UpdateRangeSlow and one of the evaluate method per level). The calls, their
// order and their results are those of the steps as the headers state them.
#include <algorithm>
#include <exception>
#include <new>

#include "core/node/BasicNode.h"
#include "core/runtime/StackGuard.h"
#include "core/pins/Pin.h"
#include "core/pins/SliceIndex.h"
#include "utils/Errors.h"

namespace zarn {

namespace {
// The steps upstream, run on a fresh stack segment when the stack runs low.
struct TKUpstreamStep {
    TKPin* Pin;
    std::int32_t To;
    std::int32_t Count;
};

[[gnu::noinline]] std::int32_t SliceCountOnFreshStack(TKPin* Pin) {
    TKUpstreamStep step{Pin, 0, 0};
    RunOnFreshStack(
        [](void* P) {
            auto* s = static_cast<TKUpstreamStep*>(P);
            s->Count = s->Pin->GetSliceCount();
        },
        &step);
    return step.Count;
}

[[gnu::noinline]] void UpdateOnFreshStack(TKPin* Pin, std::int32_t To) {
    TKUpstreamStep step{Pin, To, 0};
    RunOnFreshStack(
        [](void* P) {
            auto* s = static_cast<TKUpstreamStep*>(P);
            s->Pin->CallUpdate(0, s->To, true);
        },
        &step);
}

// Restores the timed node when a timed step ends, also by an exception.
class TKTimingScope {
public:
    explicit TKTimingScope(TKBasicNode* Node) : FPrevious(CurrentTimedNode) { SwitchTiming(Node); }
    ~TKTimingScope() { SwitchTiming(FPrevious); }
    TKTimingScope(const TKTimingScope&) = delete;
    TKTimingScope& operator=(const TKTimingScope&) = delete;

private:
    TKBasicNode* FPrevious;
};
}  // namespace

// ---------------------------------------------------------------------------
// Slice counts

std::int32_t TKPin::GetDistinctSliceCount() {
    if (InSliceCountNotify == 0) CallPrepare();
    if (Direction == cmpdOutput) return SliceCount;
    return std::min(RequestedSliceCount, SliceCount);
}

bool TKPin::FollowsNodeSliceCount() {
    return SliceMode == cmpsmNode && (Direction == cmpdOutput || (Direction == cmpdInput && IsConnected()));
}

void TKPin::SetSliceMode(TKPinSliceMode Mode) {
    SliceMode = Mode;
    if (Mode == cmpsmSingle) RequestedSliceCount = 1;
    FollowsNode = FollowsNodeSliceCount() ? 1 : 0;
    if (FollowsNode || (Direction == cmpdOutput && FOwner && FOwner->OutputDependsOnInputs(this)))
        DependencyState = 2;
    else
        DependencyState = Direction == cmpdOutput ? 0 : 1;
}

void TKPin::SetManualSliceCount(std::int32_t Count) {
    if (SliceMode == cmpsmManual || (SliceMode == cmpsmOwn && !IsConnected())) {
        ManualSliceCount = Count;
        ForceSliceCount(Count);
    } else {
        Log(FDescription + "slicecount can only be set on pins set to manual!", {}, cmlMessage);
    }
}

void TKPin::SetRequestedSliceCount(std::int32_t Count) {
    if ((SliceMode == cmpsmNode || SliceMode == cmpsmOwn) && Direction != cmpdOutput && !IsConnected())
        ForceSliceCount(Count);
}

// A negative count (a "slicecount" of -3 in a patch file) would make the
// typed pin size its storage negatively; it is taken as 0.
//
// An unlinked node input has one slice, whatever count is asked of it (a
// values text, a cluster peer growing a pin, a manual count): node pins have
// no text form, and a count of 16,777,216 given one made its node put out as
// many transforms.
void TKPin::ForceSliceCount(std::int32_t Count) {
    if (Direction == cmpdInput && !IsConnected() && IsNodePin()) Count = 1;
    if (Count < 0) {
        LogWarningFmt("%s: slice count %d taken as 0.", FDescription, Count);
        Count = 0;
    }
    // A count whose storage is refused (more than the machine can give) leaves
    // the pin as it was: kept, the requested count made the node count 2^31
    // slices it does not have, and loop over them every frame.
    const std::int32_t requested = RequestedSliceCount;
    RequestedSliceCount = Count;
    try {
        Resize(Count);
    } catch (...) {
        RequestedSliceCount = requested;
        throw;
    }
    KeepOwnCount(Count);
}

// An output its node sizes keeps the count the node gave it: the frame's
// preparation resizes such an output to ManualSliceCount before a linked
// input reads it, so a count set any other way than SetManualSliceCount (a
// sensor box's 12 inputs, an FFT's bins, one result per command) reached the
// consumer as the single slice the pin was made with. The preparation's own
// resize (the pin is computing) is not the node's word and is not kept.
void TKPin::KeepOwnCount(std::int32_t Count) {
    if (Direction == cmpdOutput && SliceMode == cmpsmManual && SliceCountState != cmscsComputing)
        ManualSliceCount = Count < 0 ? 0 : Count;
}

void TKPin::ResizeSlow(std::int32_t Count) {
    if (Count < 0) Count = 0;
    if (Count == SliceCount) {
        KeepOwnCount(Count);
        return;
    }
    // Refused before anything of the pin changes: it keeps its slices.
    if (Count > SliceCount) CheckStorage(Count, BytesPerSlice());
    Changed = 1;
    SliceCountChanged = 1;
    SyncChanged = 1;
    const std::int32_t old = SliceCount;
    // Typed pins repeat the first CycleCount old slices; they rely on
    // 1 <= CycleCount <= OldCount whenever there were slices, also when the
    // pin requests 0 slices while its node resizes it.
    std::int32_t cycle = std::min(RequestedSliceCount, old);
    if (old > 0 && cycle < 1) cycle = 1;
    ResizeValues(old, Count, cycle);
    SliceCount = Count;
    // Kept once the storage is there: a refused count is not the node's word.
    KeepOwnCount(Count);
    NotifySliceCount(Count);
}

void TKPin::NotifySliceCount(std::int32_t Count) {
    InSliceCountNotify = 1;
    try {
        OnSliceCountChange.Call(this, TKVariant(Count));
    } catch (...) {
        InSliceCountNotify = 0;
        throw;
    }
    InSliceCountNotify = 0;
}

void TKPin::AdoptSlices(std::int32_t Count, const std::function<void()>& Take) {
    if (Count < 0) Count = 0;
    const std::int32_t old = SliceCount;
    Take();
    RequestedSliceCount = Count;
    SliceCount = Count;
    KeepOwnCount(Count);
    Changed = 1;
    SyncChanged = 1;
    if (old != Count) {
        SliceCountChanged = 1;
        NotifySliceCount(Count);
    }
    if (Count > 0 && OnChangeMethod.Assigned()) OnChangeMethod(this, 0, Count - 1, Count);
}

void TKPin::SetSliceCount(std::int32_t Count) {
    KeepOwnCount(Count);
    Resize(Count);
}

void TKPin::ContributeSliceCount(std::int32_t& Count) { ContributeSliceCountHere(Count); }

// GetSliceCount for the pin a linked input reads. The plain step goes past its
// inline check straight to the whole preparation, which does what
// PrepareSliceCountSlow would choose: one frame per level of a chain.
std::int32_t TKPin::PreparedSliceCount() {
    if (!FPlainSteps)
        (this->*TKPrepareMethod(PrepareMethod))();
    else if (DependencyState != 0 && SliceCountState < cmscsDone)
        PrepareSliceCountWhole();
    return SliceCount;
}

// The source's count, then the requested count from it; then the further links.
[[gnu::always_inline]] inline void TKPin::PrepareInputHere() {
    if (__builtin_expect(SliceCountState == cmscsPreparing, 0)) FailRecursion(pfPreparing);
    SliceCountState = cmscsPreparing;
    ListForReset();
    TKPin* first = FFirstLink;
    const std::int32_t count =
        __builtin_expect(StackIsLow(), 0) ? SliceCountOnFreshStack(first) : first->PreparedSliceCount();
    if (SliceMode == cmpsmNode || SliceMode == cmpsmOwn)
        RequestedSliceCount = count;
    else
        RequestedSliceCount = count == 0 ? 0 : ManualSliceCount;
    if (FMoreLinks) {
        for (std::int32_t i = 1; i < Links.Count(); ++i) {
            TKPin* link = Links.Get(i);
            if (__builtin_expect(StackIsLow(), 0))
                SliceCountOnFreshStack(link);
            else
                link->CallPrepare();
        }
    }
    SliceCountState = cmscsPrepared;
}

void TKPin::PrepareInputSliceCountSlow() { PrepareInputHere(); }

// The node's preparation past its inline check: step 1 (its inputs' requested
// counts) unless done, then the computation of its count.
[[gnu::always_inline]] inline void TKBasicNode::PrepareSliceCountHere() {
    if (SliceCountState < cmscsPrepared) {
        if (__builtin_expect(SliceCountState == cmscsPreparing, 0)) FailSliceCount(nfPreparing);
        SliceCountState = cmscsPreparing;
        ListForReset();
        for (std::int32_t i = 0; i < Inputs.Count(); ++i) {
            TKPin* pin = InputAt(i);
            if (pin->InputNeedsPreparing()) pin->PrepareInputHere();
        }
        SliceCountState = cmscsPrepared;
    }
    if (__builtin_expect(SliceCountState == cmscsComputing, 0)) FailSliceCount(nfComputing);
    SliceCountState = cmscsComputing;
    try {
        if (FKeepsSliceCounting)
            SetSliceCount(CalcSliceCountHere());  // UpdateSliceCount as it is here
        else
            UpdateSliceCount();
    } catch (const EKStorageTooLarge& E) {
        // Storage refused while the count was computed (an input grown to
        // its source's count by a node that pulls it there): the node has no
        // slices this frame, as when its own count is refused. Raised on, it
        // ended the frame's phase for every node after this one.
        RefuseSlices(E, SliceCount);
        SliceCountState = cmscsDone;
    } catch (...) {
        // The count's own failure: a later pull in the frame computes it
        // again and meets that failure, where it met "lead to recursion"
        // (a node whose count read an empty input reported a recursion four
        // times a frame). A real cycle still fails inside, before this.
        if (SliceCountState == cmscsComputing) SliceCountState = cmscsPrepared;
        throw;
    }
    if (__builtin_expect(SliceCountState != cmscsDone, 0)) FailSliceCount(nfNotSet);
}

void TKBasicNode::PrepareSliceCountSlow() { PrepareSliceCountHere(); }

[[gnu::always_inline]] inline void TKPin::ApplySliceCountHere() {
    if (__builtin_expect(SliceCountState == cmscsComputing, 0)) FailRecursion(pfResizing);
    SliceCountState = cmscsComputing;
    ListForReset();
    if (Direction == cmpdOutput && (SliceMode == cmpsmSingle || SliceMode == cmpsmManual))
        RequestedSliceCount = FOwner->SliceCount == 0 && !KeepsCountOfEmptyNode ? 0 : ManualSliceCount;
    try {
        if (!FollowsNode)
            Resize(RequestedSliceCount);
        else if (FKept & kmSetSliceCount)
            Resize(FOwner->SliceCount);
        else
            SetSliceCount(FOwner->SliceCount);
    } catch (...) {
        // The resize's own failure (its storage refused): the pin keeps its
        // slices, and a later pull in the frame resizes it again and meets
        // that failure, where it met "lead to recursion" (an input pulled in
        // a node's evaluation, refused its source's count, reported a
        // recursion at every further pull of the frame).
        SliceCountState = cmscsPrepared;
        throw;
    }
    SliceCountState = cmscsDone;
}

bool TKPin::NodeNeedsPreparing() const {
    return DependencyState == 2 && FOwner->SliceCountState != cmscsDone;
}

// Past the inline check: DependencyState is not 0 and the pin is not done.
// Mostly only the pin's own count is left (an input pulled after its node
// counted); that case goes on without the frame the preparation needs.
void TKPin::PrepareSliceCountSlow() {
    if (InputNeedsPreparing() || NodeNeedsPreparing())
        PrepareSliceCountWhole();
    else
        ApplySliceCountHere();
}


void TKPin::PrepareSliceCountWhole() {
    if (InputNeedsPreparing()) PrepareInputHere();
    // The node's PrepareSliceCount(this).
    if (NodeNeedsPreparing()) FOwner->PrepareSliceCountHere();
    if (SliceCountState < cmscsDone) ApplySliceCountHere();
}

void TKPin::ApplySliceCountSlow() {
    if (SliceCountState < cmscsDone) ApplySliceCountHere();
}

void TKPin::FailRecursion(TKPinFailure Failure) const {
    if (Failure == pfPreparing)
        RaiseAssertion(Format("preparing slicecount of pin %s lead to recursion.", FDescription), __FILE__,
                       __LINE__);
    RaiseAssertion(Format("resizing slicecount of pin %s lead to recursion.", FDescription), __FILE__,
                   __LINE__);
}

// ---------------------------------------------------------------------------
// Pull evaluation

void TKPin::Update(bool Force) {
    const std::int32_t count = GetSliceCount();
    CallUpdate(0, count - 1, Force);
}

// ValidateValue as it is here.
[[gnu::always_inline]] inline void TKPin::RunEvaluateMethodHere(std::int32_t From, std::int32_t To) {
    if (!OnEvaluateMethod.Assigned()) return;
    // What the evaluation takes from the memory account is its node's.
    const TKMemoryHolderScope holder(FOwner, &NodeHolderName);
    TKBasicNode* node = FOwner;
    if (!node) {
        try {
            OnEvaluateMethod(this, From, To, SliceCount);
        } catch (const std::exception& E) {
            LogEvaluateFailure(E);
        }
        return;
    }
    // A node refused its count keeps its last outputs (ResizeAfterFailure),
    // and a node refused in this frame does no more of its work in it.
    if (__builtin_expect(node->FSkipsWork, 0) && node->SkipsWorkNow()) return;
    node->NoteEvaluated();
    // An output pulled while its node's evaluation runs (the node reads one
    // output of its own for another): the outer evaluation keeps the
    // outputs, and its failure is the outer one's.
    if (__builtin_expect(node->FKeepingOutputs, 0)) {
        OnEvaluateMethod(this, From, To, SliceCount);
        return;
    }
    // The evaluation ends whole or not at all: what it wrote before it failed
    // goes back to what its outputs held at the end of their last whole frame.
    try {
        node->KeepOutputs();
        OnEvaluateMethod(this, From, To, SliceCount);
        node->CommitOutputs();
    } catch (const EKFrameRefused&) {
        node->RefuseFrame();
    } catch (const std::exception& E) {
        node->RefuseFrame();
        LogEvaluateFailure(E);
    } catch (...) {
        node->RefuseFrame();
        throw;
    }
}

[[gnu::always_inline]] inline void TKPin::EvaluateOutputHere(std::int32_t Count) {
    if (FKept & kmValidateValue)
        RunEvaluateMethodHere(0, Count - 1);
    else
        ValidateValue(0, Count - 1);
}

[[gnu::always_inline]] inline void TKPin::UpdateNotEvaluatedHere(std::int32_t Count, bool Force) {
    if (Direction == cmpdOutput)
        EvaluateOutputHere(Count);
    else
        UpdateRangeSlow(Count, Force);
}

// The connection's UpdateMethod(0, To, True); the plain step with an output's
// evaluation inline.
[[gnu::always_inline]] inline void TKPin::PullConnectionHere(TKPin* Connection, std::int32_t To) {
    if (__builtin_expect(StackIsLow(), 0))
        UpdateOnFreshStack(Connection, To);
    else if (Connection->FPlainSteps)
        Connection->UpdateRangeWith<&TKPin::UpdateNotEvaluatedHere>(true);
    else
        Connection->CallUpdate(0, To, true);
}

void TKPin::UpdateRangeSlow(std::int32_t Count, bool Force) {
    if (Direction == cmpdInput) {
        // The pin counts as evaluated before anything upstream runs.
        CallRangeUpdated(0, Count - 1, Force);
        if (!FFirstConnection) return;
        PullConnectionHere(FFirstConnection, Count - 1);
        if (!(FKept & kmCopiesNothing)) CopyAllUpstreamValues(0, Count - 1);
        if (FMoreConnections) {
            for (std::int32_t i = 1; i < Connections.Count(); ++i) {
                PullConnectionHere(Connections.Get(i), Count - 1);
                if (!(FKept & kmCopiesNothing)) CopyAllUpstreamValues(0, Count - 1);
            }
        }
    } else if (Direction == cmpdOutput) {
        EvaluateOutputHere(Count);
    }
}

void TKPin::RangeUpdated(std::int32_t From, std::int32_t To, bool AChanged) {
    RangeUpdatedHere(From, To, AChanged);
}

void TKPin::ValidateValue(std::int32_t From, std::int32_t To) { RunEvaluateMethodHere(From, To); }

// The routine's name when the method carries one, else the node's class name.
void TKPin::LogEvaluateFailure(const std::exception& E) {
    std::string routine;
    if (OnEvaluateMethod.Label)
        routine = OnEvaluateMethod.Label;
    else if (FOwner)
        routine = FOwner->GetClass().ClassName();
    // A failure met again every frame is said once, naming its node.
    const TKRepeatedLines repeated(FOwner, FOwner ? &NodeHolderName : nullptr);
    // The heap's refusal, which the memory account keeps from coming, says
    // what it is, not the library's name for it.
    LogWarningFmt("[%s]: %s", "validatevalue: error occured in " + routine,
                  dynamic_cast<const std::bad_alloc*>(&E) ? std::string("out of memory") : std::string(E.what()));
}

void TKPin::InstallUpdateMethods(bool Timed) {
    if (Direction == cmpdConfiguration) return;
    PrepareMethod.Set = Timed ? ssTimed : ssPlain;
    UpdateMethod.Set = Timed ? ssTimed : ssPlain;
    FPlainSteps = Timed ? 0 : 1;
}

void TKPin::TimedPrepareSliceCount() {
    TKTimingScope scope(FOwner);
    PrepareSliceCount();
}

void TKPin::TimedUpdateRange(std::int32_t From, std::int32_t To, bool Force) {
    TKTimingScope scope(FOwner);
    UpdateRange(From, To, Force);
}

}  // namespace zarn
