// The pin half of slice counting and pull evaluation. The node half is in
// BasicNode.cpp.
//
// Per frame and per pin, SliceCountState rises from cmscsNone to cmscsDone at
// most once and Evaluated from cmesNone to cmesEvaluated or cmesChanged; both
// return to 0 in the main loop's reset phase.
#include <algorithm>
#include <exception>

#include "core/BasicNode.h"
#include "core/StackGuard.h"
#include "core/pins/Pin.h"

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
void TKPin::ForceSliceCount(std::int32_t Count) {
    if (Count < 0) Count = 0;
    RequestedSliceCount = Count;
    Resize(Count);
}

void TKPin::ResizeSlow(std::int32_t Count) {
    if (Count < 0) Count = 0;
    if (Count == SliceCount) return;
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
    InSliceCountNotify = 1;
    try {
        OnSliceCountChange.Call(this, TKVariant(Count));
    } catch (...) {
        InSliceCountNotify = 0;
        throw;
    }
    InSliceCountNotify = 0;
}

void TKPin::SetSliceCount(std::int32_t Count) { Resize(Count); }

void TKPin::ContributeSliceCount(std::int32_t& Count) {
    if (RequestedSliceCount == 0)
        Count = 0;
    else if (SliceMode == cmpsmNode && RequestedSliceCount > Count)
        Count = RequestedSliceCount;
}

void TKPin::PrepareSliceCount() {
    if (DependencyState != 0 && SliceCountState < cmscsDone) {
        PrepareInputSliceCount();
        FOwner->PrepareSliceCount(this);
        ApplySliceCount();
    }
}

void TKPin::PrepareInputSliceCountSlow() {
    ZK_ASSERT(SliceCountState != cmscsPreparing,
              Format("preparing slicecount of pin %s lead to recursion.", FDescription));
    SliceCountState = cmscsPreparing;
    TKPin* first = FFirstLink;
    const std::int32_t count =
        __builtin_expect(StackIsLow(), 0) ? SliceCountOnFreshStack(first) : first->GetSliceCount();
    if (SliceMode == cmpsmNode || SliceMode == cmpsmOwn)
        RequestedSliceCount = count;
    else
        RequestedSliceCount = count == 0 ? 0 : ManualSliceCount;
    for (std::int32_t i = 1; i < Links.Count(); ++i) {
        TKPin* link = Links.Get(i);
        if (__builtin_expect(StackIsLow(), 0))
            SliceCountOnFreshStack(link);
        else
            link->CallPrepare();
    }
    SliceCountState = cmscsPrepared;
}

void TKPin::ApplySliceCountSlow() {
    ZK_ASSERT(SliceCountState != cmscsComputing,
              Format("resizing slicecount of pin %s lead to recursion.", FDescription));
    SliceCountState = cmscsComputing;
    if (Direction == cmpdOutput && (SliceMode == cmpsmSingle || SliceMode == cmpsmManual))
        RequestedSliceCount = FOwner->SliceCount == 0 ? 0 : ManualSliceCount;
    if (FollowsNode)
        SetSliceCount(FOwner->SliceCount);
    else
        Resize(RequestedSliceCount);
    SliceCountState = cmscsDone;
}

// ---------------------------------------------------------------------------
// Pull evaluation

void TKPin::PullConnection(TKPin* Connection, std::int32_t To) {
    if (__builtin_expect(StackIsLow(), 0))
        UpdateOnFreshStack(Connection, To);
    else
        Connection->CallUpdate(0, To, true);
}

void TKPin::UpdateRange(std::int32_t, std::int32_t, bool Force) {
    CallPrepare();
    // The update always covers the whole spread.
    const std::int32_t count = SliceCount;
    if (count == 0) return;
    if (Evaluated == cmesNone) {
        if (Direction == cmpdInput) {
            // The pin counts as evaluated before anything upstream runs.
            RangeUpdated(0, count - 1, Force);
            for (std::int32_t i = 0; i < Connections.Count(); ++i) {
                PullConnection(i == 0 ? FFirstConnection : Connections.Get(i), count - 1);
                CopyAllUpstreamValues(0, count - 1);
            }
        } else if (Direction == cmpdOutput) {
            ValidateValue(0, count - 1);
        }
    } else if (Force && Evaluated == cmesEvaluated && Direction != cmpdOutput) {
        RangeUpdated(0, count - 1, true);
    }
}

void TKPin::RangeUpdated(std::int32_t From, std::int32_t To, bool AChanged) {
    if (From == 0 && To == SliceCount - 1) SetEvaluated(AChanged);
}

void TKPin::ValidateValue(std::int32_t From, std::int32_t To) {
    if (!OnEvaluateMethod.Assigned()) return;
    try {
        OnEvaluateMethod(this, From, To, SliceCount);
    } catch (const std::exception& E) {
        // The routine's name when the method carries one, else the node's class name.
        std::string routine;
        if (OnEvaluateMethod.Label)
            routine = OnEvaluateMethod.Label;
        else if (FOwner)
            routine = FOwner->GetClass().ClassName();
        LogWarningFmt("[%s]: %s", "validatevalue: error occured in " + routine, std::string(E.what()));
    }
}

void TKPin::InstallUpdateMethods(bool Timed) {
    if (Direction == cmpdConfiguration) return;
    PrepareMethod = Timed ? &TKPin::TimedPrepareSliceCount : &TKPin::PrepareSliceCount;
    UpdateMethod = Timed ? &TKPin::TimedUpdateRange : &TKPin::UpdateRange;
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
