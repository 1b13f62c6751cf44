// Strings over frames: switches between inputs and outputs, sample and hold,
// a queue and a ring buffer of strings, scrolling windows over string and
// value spreads, and a word counter that keeps a histogram until reset.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/pins/DynamicPinGroup.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Clock.h"
#include "nodes/spreads/QueueNodes.h"
#include "nodes/strings/StringSpreadUtils.h"

namespace zarn {

// Switch (String Input): Output = the input group pin the Switch selects.
// One Switch slice selects a whole pin; several select per slice.
class TKStringInputSwitchNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Switch"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringInputSwitchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* SwitchPin;
    TKDynamicPinGroup* InputGroup = nullptr;
    TKStringPin* OutputPin;
    TKStringPin* Selected = nullptr;  // with one Switch slice
};

// Switch (String Output): Input goes to the output the Switch selects; the
// other outputs keep their slices.
class TKStringOutputSwitchNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Switch"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringOutputSwitchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* SwitchPin;
    TKStringPin* InputPin;
    TKDynamicPinGroup* OutputGroup = nullptr;
    std::int32_t SelectedIndex = -1;  // with one Switch slice
};

// S+H (String): passes the Input through where Set is on and holds it elsewhere.
class TKStringSampleAndHoldNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "S+H"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringSampleAndHoldNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void Frame(void* Sender, const TKVariant& Value);

    TKStringPin* InputPin;
    TKValuePin* SetPin;
    TKStringPin* OutputPin;
    bool FirstEvaluation = true;
    std::int32_t HeldCount = 1;
    bool Holding = false;  // this frame keeps the held output
};

// The string queues on the queue base: "Frame Count" (listed last), an output
// pull in every frame, so the queue advances whether or not it is read, and at
// most one move per frame, however often it is read.
class TKStringQueueBase : public TKAbstractQueueNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    using TKAbstractQueueNode::TKAbstractQueueNode;
};

// Queue (String): on insert every slice moves up one and slice 0 takes the Input.
class TKStringQueueSpreadNode : public TKStringQueueBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Queue"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringQueueSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // "Frame Count"[0], at least 0; 0 when an input is empty.
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKValuePin* InsertPin;
    TKStringPin* OutputPin;

private:
    // Output's slices from FUniformFrom on hold one text, as the output
    // held them at a count of FUniformCount.
    std::int32_t FUniformFrom = 0;
    std::int32_t FUniformCount = -1;
};

// RingBuffer (String): on insert the Input goes to the write position, which
// moves on; Counter is the position over the length.
class TKStringRingBufferSpreadNode : public TKStringQueueBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RingBuffer"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringRingBufferSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // "Frame Count"[0], at least 1; 0 when an input is empty.
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKValuePin* InsertPin;
    TKStringPin* OutputPin;
    TKValuePin* CounterPin;
    std::int32_t Position = 0;
};

// The scroll nodes' base: Output[a] = Input[a + Input Index - Output Index],
// Default outside the input (no wrapping); "Spread Count" slices.
class TKScrollSpreadNode : public TKNode {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKScrollSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void AfterConstruction() override;
    // 0 when an input is empty, else "Spread Count"[0] (at least 0).
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    virtual void CreateSourcePins() = 0;
    virtual void UpdateSourcePins() = 0;
    virtual void FinishOutput(std::int32_t From, std::int32_t To) = 0;
    virtual void WriteSlice(bool Valid, std::int32_t SourceIndex, std::int32_t OutputIndex) = 0;
    virtual std::int32_t SourceCount() = 0;

    TKValuePin* InputIndexPin = nullptr;
    TKValuePin* OutputIndexPin = nullptr;
    TKValuePin* SpreadCountPin = nullptr;
};

class TKStringScrollNode : public TKScrollSpreadNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Scroll"; }
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    using TKScrollSpreadNode::TKScrollSpreadNode;
    void CreateSourcePins() override;
    void UpdateSourcePins() override;
    void FinishOutput(std::int32_t From, std::int32_t To) override;
    void WriteSlice(bool Valid, std::int32_t SourceIndex, std::int32_t OutputIndex) override;
    std::int32_t SourceCount() override;

    TKStringPin* InputPin = nullptr;
    TKStringPin* DefaultPin = nullptr;
    TKStringPin* OutputPin = nullptr;
};

class TKValueScrollNode : public TKScrollSpreadNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Scroll"; }
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    using TKScrollSpreadNode::TKScrollSpreadNode;
    void CreateSourcePins() override;
    void UpdateSourcePins() override;
    void FinishOutput(std::int32_t From, std::int32_t To) override;
    void WriteSlice(bool Valid, std::int32_t SourceIndex, std::int32_t OutputIndex) override;
    std::int32_t SourceCount() override;

    TKValuePin* InputPin = nullptr;
    TKValuePin* DefaultPin = nullptr;
    TKValuePin* OutputPin = nullptr;
};

// WordCount (String): the words of the input (blanks and commas separate
// them) counted without regard to case, most frequent first.
class TKWordCountNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "WordCount"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKWordCountNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void Frame(void* Sender, const TKVariant& Value);

    TKStringPin* InputPin;
    TKValuePin* ResetPin;
    TKValuePin* AddWordsPin;
    TKStringPin* WordsPin;
    TKValuePin* CountPin;

    struct TWord {
        std::string Text;
        std::int32_t Counter = 0;  // occurrences minus one
    };
    std::vector<TWord> Words;
    std::unordered_map<std::string, std::size_t> FIndex;  // a word's upper case: its place in Words
    double LastReset = 0;
    TKCache Added;  // this frame's words are counted
};

}  // namespace zarn
