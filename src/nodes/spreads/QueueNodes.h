// Nodes that keep a history of their input across frames: Queue puts every
// inserted spread in front of the last "Frame Count" insertions, RingBuffer
// writes each insertion into the next of "Frame Count" slots round and round,
// and Quennel keeps the last values of one input and continues their movement
// while nothing new comes. They advance once per frame in the prepare-graph
// phase, whether or not anything reads their outputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Clock.h"
#include "core/runtime/LargeMemory.h"

namespace zarn {

class TKVariant;

// "Frame Count" (listed after the other inputs) and the per-frame pull of every
// output: the base of the value and string queues.
class TKAbstractQueueNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    TKAbstractQueueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    virtual void SetFrameCount(std::int32_t Count) { FrameCount = Count; }
    // The prepare-graph handler: pulls every output, which moves the data.
    void AdvanceFrame(void* Sender, const TKVariant& Value);

    TKDiffValuePin* FrameCountPin;
    std::int32_t FrameCount = 0;

protected:
    // "Frame Count"[0] rounded and clamped to at least 0; 0 when it has no slices.
    std::int32_t RequestedFrameCount();
    // True the first time it is asked in a frame: a queue moves once per frame,
    // however often its count or outputs are asked for.
    static bool FirstInFrame(TKCache& Stamp);
    TKCache FCountFrame;
    TKCache FDataFrame;
};

// "Input", "do Insert" and "Output".
class TKEasyQueueNode : public TKAbstractQueueNode {
public:
    TKEasyQueueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                    TKPinSliceMode InputMode);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // Moves the data of this frame; called once per frame by Evaluate.
    virtual void MoveData() = 0;
    bool DoInsert() const { return DoInsertPin->ReadCount() > 0 && DoInsertPin->GetValue(0) >= 0.5; }

    TKValuePin* InputPin;
    TKValuePin* DoInsertPin;
    TKValuePin* OutputPin = nullptr;
};

// The frame bookkeeping of Queue and RingBuffer. A "Frame Count" below 1 keeps
// no frames and inserts nothing.
class TKAdvancedQueueNode : public TKEasyQueueNode {
public:
    TKAdvancedQueueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    // The sizes of the frames fed so far, at most Frame Count of them (the
    // frames after them are empty): the table grows with what the queue was
    // fed, in the program's memory account, where a Frame Count of
    // 300,000,000 made a table of 1.2 GB outside it up front.
    std::vector<std::int32_t, TKLargeAllocator<std::int32_t>> FrameSizes;
    std::int32_t InputCount = 0;
    std::int32_t TotalCount = 0;
    TKValuePin* FramesPin = nullptr;

protected:
    // Whether the slice count of this frame took an insertion (MoveData performs it).
    bool FInserting = false;
    // Whether the output holds the history the frames describe. The node's
    // count grows before the output does, and the program's memory account
    // may refuse the output its growth (the node then has no slices): a
    // queue that moved its history as if the output had grown read and
    // wrote far past its storage. Every step that moves slices asks first,
    // and a history the output no longer holds is forgotten (ForgetHistory):
    // the queue fills again from empty.
    bool HoldsHistory() const { return OutputPin->SliceCount == TotalCount; }
    virtual void ForgetHistory();
    void CreateFramesPin();
    // "Frames": the first slice of every frame, then the total.
    void WriteFrames();
    // Frame Count and do Insert pulled and the frame table sized; the first
    // time in a frame also InputCount read and whether to insert it (true:
    // the caller accounts for the insertion, MoveData performs it).
    bool PrepareFrame();
    // The InputCount values of "Input" to Out.
    void CopyInput(double* Out) const;
};

class TKQueueNode : public TKAdvancedQueueNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Queue"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQueueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void SetFrameCount(std::int32_t Count) override;
    std::int32_t CalcSliceCount() override;
    void MoveData() override;
};

class TKRingBufferNode : public TKAdvancedQueueNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RingBuffer"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKRingBufferNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void SetFrameCount(std::int32_t Count) override;
    std::int32_t CalcSliceCount() override;
    void MoveData() override;

protected:
    void ForgetHistory() override;

public:
    std::int32_t CurrentFrame = -1;
    std::int32_t FrameStart = 0;
    std::int32_t FrameEnd = 0;
    TKValuePin* CounterPin;
    TKValuePin* CurrentFramePin;

private:
    std::int32_t FOldSize = 0;  // the current frame's size before this frame's insertion
};

class TKQuennelNode : public TKEasyQueueNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Quennel"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuennelNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void MoveData() override;

    double Increment = 0;
};

}  // namespace zarn
