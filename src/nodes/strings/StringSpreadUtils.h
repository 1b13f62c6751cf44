// Nodes that treat a string spread as a list: Split (strings cut into pieces
// of n characters), SetSlice (chosen slices replaced), Shift (rotation by a
// phase), Cons (spreads concatenated), CAR (first slice and the rest) and
// Reverse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

// The base of the string nodes: category "String".
class TKStringListNode : public TKNode {
public:
    using TKNode::TKNode;
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
};

// Every slice cut into pieces of "Count" characters (bytes, or with UTF8 the
// UTF-16 code units of the decoded text, each piece encoded again); each piece
// keeps the index of the slice it came from. A Count below 1 in a slice gives
// no pieces for that slice; Count 0 in slice 0 gives no output at all. The
// pieces are counted and held to the storage rule before any is cut, and cut
// again only when an input changed.
class TKStringSpreadNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Split"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Cuts the pieces; the count is their number.
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKEnumPin* EncodingPin;
    TKValuePin* CountPin;
    TKStringPin* OutputPin;
    TKValuePin* FormerIndexPin;
    std::vector<std::string> Pieces;
    std::vector<std::int32_t> FormerIndices;

private:
    bool FCut = false;  // the pieces were cut from the inputs as they are
};

// Output = Spread, with slice PositiveMod("Slice Index"[j], N) replaced by
// "Input"[j] (a later j wins).
class TKStringSetSliceNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SetSlice"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringSetSliceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // The Spread's count alone, as SetSlice (Spreads): an empty Input or
    // Slice Index replaces nothing (it emptied the whole output).
    std::int32_t CalcSliceCount() override { return SpreadPin->RequestedSliceCount; }
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* SpreadPin;
    TKStringPin* InputPin;
    TKValuePin* SliceIndexPin;
    TKStringPin* OutputPin;
    std::vector<std::int32_t> Map;
};

// Output[b] = Spread[b + RoundHalfUp((1 - frac(Phase[b])) * N)].
class TKStringShiftNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Shift"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringShiftNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* SpreadPin;
    TKValuePin* PhasePin;
    TKStringPin* OutputPin;
};

// The slices of "Input 1", "Input 2", ... one after the other.
class TKStringConsNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Cons"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringConsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    // The sum of the inputs' counts.
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDynamicPinGroup* InputGroup = nullptr;
    TKStringPin* OutputPin;
};

// "First Slice" = Input[0] (no slice for an empty input), "Remainder" = the rest.
class TKStringCARNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "CAR"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringCARNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Sets both outputs' counts; the node's count is 1.
    std::int32_t CalcSliceCount() override;
    void EvaluateFirst(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void EvaluateRemainder(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKStringPin* FirstSlicePin;
    TKStringPin* RemainderPin;
};

class TKStringReverseNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Reverse"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringReverseNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKStringPin* OutputPin;
};

}  // namespace zarn
