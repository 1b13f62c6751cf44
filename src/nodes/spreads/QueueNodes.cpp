#include "nodes/spreads/QueueNodes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/pins/SliceIndex.h"
#include "core/runtime/KeepAnswering.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/spreads/SimpleSpreadNode.h"

namespace zarn {

namespace {

constexpr std::int64_t KMaxCount = std::numeric_limits<std::int32_t>::max();

}  // namespace

// --- TKAbstractQueueNode ----------------------------------------------------------------------

TKAbstractQueueNode::TKAbstractQueueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    FrameCountPin = TKDiffValuePin::New(this, "Frame Count", TKPinMethod(), cmpdInput, GValueIntegerMin1,
                                        cmpsmSingle, 100000);
    SetPrepareGraphHandler(ZK_METHOD(this, TKAbstractQueueNode, AdvanceFrame));
}

void TKAbstractQueueNode::AdvanceFrame(void*, const TKVariant&) { UpdateAllOutputs(); }

bool TKAbstractQueueNode::FirstInFrame(TKCache& Stamp) {
    if (Stamp.IsValid()) return false;
    Stamp.Validate();
    return true;
}

std::int32_t TKAbstractQueueNode::RequestedFrameCount() {
    FrameCountPin->Update(true);
    if (FrameCountPin->ReadCount() <= 0) return 0;
    const std::int32_t count = FrameCountPin->GetIntegerMin0(0);
    // Each frame may come to take its size and a slice of "Frames": a count
    // the machine cannot hold is refused before the table grows, and the
    // queue has no frames. (The table itself grows as frames are fed.)
    return NodeStorageFits(this, count, sizeof(std::int32_t) + sizeof(double) + 1) ? count : 0;
}

// --- TKEasyQueueNode --------------------------------------------------------------------------

TKEasyQueueNode::TKEasyQueueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                 TKPinSliceMode InputMode)
    : TKAbstractQueueNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, InputMode);
    DoInsertPin = TKValuePin::New(this, "do Insert", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKEasyQueueNode, Evaluate), cmpdOutput,
                                GValueReal);
}

void TKEasyQueueNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    GetSliceCount();
    UpdateInputs(From, To);
    MoveData();
    OutputsRangeUpdated(From, To);
}

// --- TKAdvancedQueueNode ----------------------------------------------------------------------

TKAdvancedQueueNode::TKAdvancedQueueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKEasyQueueNode(Class, ParentPatch, NodeId, cmpsmOwn) {}

void TKAdvancedQueueNode::CreateFramesPin() {
    FramesPin = TKValuePin::New(this, "Frames", ZK_PIN_METHOD(this, TKEasyQueueNode, Evaluate), cmpdOutput,
                                GValueReal, cmpsmManual);
    // "Frames" names every frame, empty ones too: a queue that holds nothing still has Frame Count + 1 slices.
    FramesPin->KeepsCountOfEmptyNode = 1;
}

void TKAdvancedQueueNode::ForgetHistory() {
    FrameSizes.clear();
    GiveBackSpare(FrameSizes);
    TotalCount = 0;
    FInserting = false;
}

bool TKAdvancedQueueNode::PrepareFrame() {
    // Once a frame, before the frame's count moves the history: what the
    // frame before left (its growth refused) is all the output holds.
    if (!FCountFrame.IsValid() && !HoldsHistory()) ForgetHistory();
    SetFrameCount(RequestedFrameCount());
    DoInsertPin->Update(true);
    if (!FirstInFrame(FCountFrame)) return false;
    InputPin->Update(true);
    InputCount = InputPin->ReadCount();
    FInserting = FrameCount > 0 && DoInsert();
    // A total beyond the 32-bit range cannot be held: such an insertion is refused.
    if (FInserting && TotalCount + static_cast<std::int64_t>(InputCount) > KMaxCount) {
        LogWarningFmt("%s: the history would exceed %d slices; the input is not inserted", GetClassFullName(),
                      KMaxCount);
        FInserting = false;
    }
    return FInserting;
}

void TKAdvancedQueueNode::CopyInput(double* Out) const {
    // The input as it was counted; should it hold fewer slices now, the rest is 0.
    const std::int32_t n = std::min(InputCount, InputPin->ReadCount());
    const double* in = InputPin->ReadData();
    std::copy(in, in + n, Out);
    std::fill(Out + n, Out + InputCount, 0.0);
}

void TKAdvancedQueueNode::WriteFrames() {
    FramesPin->ForceSliceCount(FrameCount + 1);
    double* frames = FramesPin->WriteData();
    const auto held = static_cast<std::int32_t>(FrameSizes.size());
    std::int64_t start = 0;
    ForEachAnswering(0, held, [&](std::int32_t i) {
        frames[i] = static_cast<double>(start);
        start += FrameSizes[static_cast<std::size_t>(i)];
    });
    // The frames not fed yet are empty.
    ForEachAnswering(held, FrameCount + 1, [&](std::int32_t i) { frames[i] = TotalCount; });
}

// --- Queue ----------------------------------------------------------------------------------

void TKQueueNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Inserts the Input in the queue and return the whole queue as a spread");
}

TKQueueNode::TKQueueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKAdvancedQueueNode(Class, ParentPatch, NodeId) {
    CreateFramesPin();
}

void TKQueueNode::SetFrameCount(std::int32_t Count) {
    // The oldest frames drop out of a smaller table; a larger one grows as it is fed.
    if (Count < static_cast<std::int32_t>(FrameSizes.size())) {
        for (std::size_t i = static_cast<std::size_t>(Count); i < FrameSizes.size(); ++i) TotalCount -= FrameSizes[i];
        FrameSizes.resize(static_cast<std::size_t>(Count));
        GiveBackSpare(FrameSizes);
    }
    TKAbstractQueueNode::SetFrameCount(Count);
}

std::int32_t TKQueueNode::CalcSliceCount() {
    if (PrepareFrame()) {
        // A full table drops its oldest frame; one still filling takes a new one.
        const bool full = static_cast<std::int32_t>(FrameSizes.size()) == FrameCount;
        // (Its room is taken here, where a refusal leaves the history as it was.)
        if (!full && FrameSizes.size() == FrameSizes.capacity())
            FrameSizes.reserve(std::max<std::size_t>(2 * FrameSizes.size(), 16));
        TotalCount += InputCount - (full ? FrameSizes.back() : 0);
    }
    FramesPin->ForceSliceCount(FrameCount + 1);
    return TotalCount;
}

void TKQueueNode::MoveData() {
    if (!HoldsHistory()) ForgetHistory();
    double* out = OutputPin->WriteData();
    if (FInserting) {
        FInserting = false;
        if (InputCount < TotalCount)
            std::memmove(out + InputCount, out,
                         sizeof(double) * static_cast<std::size_t>(TotalCount - InputCount));
        CopyInput(out);
        if (static_cast<std::int32_t>(FrameSizes.size()) < FrameCount)
            FrameSizes.insert(FrameSizes.begin(), InputCount);
        else {
            std::copy_backward(FrameSizes.begin(), FrameSizes.end() - 1, FrameSizes.end());
            FrameSizes[0] = InputCount;
        }
    }
    WriteFrames();
}

// --- RingBuffer -----------------------------------------------------------------------------

void TKRingBufferNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "Inserts the Input at the given ring buffer position and return the whole buffer as a spread");
}

TKRingBufferNode::TKRingBufferNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKAdvancedQueueNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKEasyQueueNode, Evaluate);
    CounterPin = TKValuePin::New(this, "Counter", evaluate, cmpdOutput, GValueCyclic, cmpsmSingle);
    CurrentFramePin = TKValuePin::New(this, "Current Frame", evaluate, cmpdOutput, GValueCyclic, cmpsmSingle);
    // Like "Frames", the position in the ring is there while the ring holds nothing.
    CounterPin->KeepsCountOfEmptyNode = 1;
    CurrentFramePin->KeepsCountOfEmptyNode = 1;
    CreateFramesPin();
}

void TKRingBufferNode::SetFrameCount(std::int32_t Count) {
    // A larger count makes no frames now: while the table holds fewer than
    // the count, the next insertion makes a new frame right after the
    // current one, as if the missing frames were empty ones there.
    const auto old = static_cast<std::int32_t>(FrameSizes.size());
    if (Count < old) {
        for (std::int32_t i = Count; i < old; ++i) TotalCount -= FrameSizes[static_cast<std::size_t>(i)];
        FrameSizes.resize(static_cast<std::size_t>(Count));
        GiveBackSpare(FrameSizes);
        // The values of the dropped frames are at the end of the output; the
        // current frame's range stays inside what is left.
        FrameEnd = std::min(FrameEnd, TotalCount);
        FrameStart = std::min(FrameStart, FrameEnd);
        CurrentFrame = std::min(CurrentFrame, Count - 1);
    }
    TKAbstractQueueNode::SetFrameCount(Count);
}

std::int32_t TKRingBufferNode::CalcSliceCount() {
    if (PrepareFrame()) {
        const auto held = static_cast<std::int32_t>(FrameSizes.size());
        // The table grows first: where it finds no room, nothing has moved.
        if (held < FrameCount) FrameSizes.insert(FrameSizes.begin() + std::clamp(CurrentFrame + 1, 0, held), 0);
        ++CurrentFrame;
        if (CurrentFrame < FrameCount) {
            FrameStart = FrameEnd;
            FrameEnd += InputCount;
        } else {
            CurrentFrame = 0;
            FrameStart = 0;
            FrameEnd = InputCount;
        }
        FOldSize = FrameSizes[static_cast<std::size_t>(CurrentFrame)];
        TotalCount += InputCount - FOldSize;
        if (InputCount < FOldSize && FrameEnd < TotalCount) {
            double* out = OutputPin->WriteData();
            std::memmove(out + FrameEnd, out + FrameStart + FOldSize,
                         sizeof(double) * static_cast<std::size_t>(TotalCount - FrameEnd));
        }
    }
    FramesPin->ForceSliceCount(FrameCount + 1);
    return TotalCount;
}

void TKRingBufferNode::ForgetHistory() {
    TKAdvancedQueueNode::ForgetHistory();
    CurrentFrame = -1;
    FrameStart = 0;
    FrameEnd = 0;
    FOldSize = 0;
}

void TKRingBufferNode::MoveData() {
    if (!HoldsHistory()) ForgetHistory();
    double* out = OutputPin->WriteData();
    if (FInserting) {
        FInserting = false;
        if (InputCount > FOldSize && TotalCount > FrameEnd)
            std::memmove(out + FrameEnd, out + FrameStart + FOldSize,
                         sizeof(double) * static_cast<std::size_t>(TotalCount - FrameEnd));
        CopyInput(out + FrameStart);
        FrameSizes[static_cast<std::size_t>(CurrentFrame)] = InputCount;
    }
    WriteFrames();
    CounterPin->SetValue(0, FrameCount > 0 ? static_cast<double>(CurrentFrame) / FrameCount : 0.0);
    CurrentFramePin->SetValue(0, CurrentFrame);
}

// --- Quennel --------------------------------------------------------------------------------

void TKQuennelNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "Tracks the changes in the input value and try to simulate them when no new values are fed in");
}

TKQuennelNode::TKQuennelNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKEasyQueueNode(Class, ParentPatch, NodeId, cmpsmSingle) {}

std::int32_t TKQuennelNode::CalcSliceCount() {
    if (TKNode::CalcSliceCount() == 0) return 0;
    SetFrameCount(std::max(RequestedFrameCount(), 1));
    return FrameCount;
}

void TKQuennelNode::MoveData() {
    const std::int32_t n = OutputPin->SliceCount;
    if (n <= 0) return;
    if (!FirstInFrame(FDataFrame)) return;
    double* out = OutputPin->WriteData();
    std::memmove(out + 1, out, sizeof(double) * static_cast<std::size_t>(n - 1));
    if (DoInsert()) {
        out[0] = InputPin->GetValue(0);
        Increment = out[0] - out[n - 1];
    } else {
        out[0] = out[n - 1] + Increment;
    }
}

}  // namespace zarn
