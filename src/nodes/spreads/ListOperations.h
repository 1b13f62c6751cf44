// The list operations on value spreads (category "Spreads"): CAR and CDR split
// off the first or last slice, Cons concatenates, Reverse reverses, Sort sorts
// and reports where each value came from, Shift rotates by a phase, SetSlice
// replaces slices at given indices, InsertSlice inserts blocks at given
// positions, and KeySort looks up fixed-size data packages by key.
//
// They read whole spreads and write outputs whose length is not that of one
// input: most count their own slices (the "requested" count of an input is
// what its source or its own values offer) and set their outputs' counts.
// Reads wrap modulo the input's own count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKListNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    using TKNode::TKNode;
};

// "First Slice" (1 slice, or none for an empty input) and "Remainder" (the rest).
class TKCARNode : public TKListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "CAR"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCARNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateFirst(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void EvaluateRemainder(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* FirstSlicePin;
    TKValuePin* RemainderPin;
};

// "Remainder" (all but the last slice) and "Last Slice".
class TKCDRNode : public TKListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "CDR"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCDRNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateRemainder(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void EvaluateLast(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* RemainderPin;
    TKValuePin* LastSlicePin;
};

// "Output": every slice of "Input 1", then of "Input 2", ...
class TKConsNode : public TKListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Cons"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKConsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    // The sum of the inputs' counts.
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDynamicPinGroup* InputGroup = nullptr;
    TKValuePin* OutputPin;
};

class TKReverseNode : public TKListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Reverse"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKReverseNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* OutputPin;
};

// "Output": the input sorted ascending; "Former Index": where each value was.
// Sorted again only in a frame where the input changed.
class TKSortNode : public TKListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Sort"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSortNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDiffValuePin* InputPin;
    TKValuePin* OutputPin;
    TKValuePin* FormerIndexPin;

private:
    std::int32_t FSortedCount = -1;  // the count of the last sort; -1 before the first
};

// Sorts Values[L..R] ascending with the quicksort that fixes the order of equal
// values (middle pivot, Hoare partition), swapping Indices along. It recurses
// into the smaller part only, so the stack stays O(log n).
void QuickSortWithIndex(double* Values, double* Indices, std::int32_t L, std::int32_t R);

// "Output"[c] := "Spread"[c + k], k := rounded((1 - frac("Phase"[c])) * n(Spread)).
class TKShiftNode : public TKListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Shift"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKShiftNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* SpreadPin;
    TKValuePin* PhasePin;
    TKValuePin* OutputPin;
};

// "Output": "Spread" with the slices named by "Slice Index" (wrapped) replaced
// by the "Input" slice of the same entry; a later entry wins.
class TKSetSliceNode : public TKListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SetSlice"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSetSliceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // The count of "Spread" alone.
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* SpreadPin;
    TKValuePin* InputPin;
    TKValuePin* SliceIndexPin;
    TKValuePin* OutputPin;

private:
    std::vector<std::int32_t> FMap;  // output slice -> "Slice Index" entry, or -1
};

// "Output": "Spread" with blocks of "Input" inserted; entry j of "Slice
// Index" places a block of "Bin Size"[j] slices at its position, where every
// spread slice and every insertion counts as one position. Blocks take
// consecutive slices of "Input" in the order of their positions; entries at
// the same position are placed one after the other in entry order.
class TKInsertSliceNode : public TKListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "InsertSlice"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKInsertSliceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // 1; "Output" gets n(Spread) plus the sum of the blocks' sizes.
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* SpreadPin;
    TKValuePin* InputPin;
    TKValuePin* SliceIndexPin;
    TKValuePin* BinSizePin;
    TKValuePin* OutputPin;

private:
    std::int32_t BlockSize(std::int32_t Entry) const;
    std::vector<std::int32_t> FFirst;  // per position: the first entry placed there, or -1
    std::vector<std::int32_t> FNext;   // per entry: the next entry at the same position, or -1
};

// "Output": for every key g and get position i, the "Input" slice at
// "Get Position"[i] in the last package (of "Package Size" slices) whose slice
// at "Key Position" lies within "Epsilon"[g] of "Key"[g].
class TKKeySortNode : public TKListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "KeySort"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKKeySortNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // 1; "Output" gets n(Key) * n(Get Position) slices.
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* PackageSizePin;
    TKValuePin* KeyPin;
    TKValuePin* KeyPositionPin;
    TKValuePin* GetPositionPin;
    TKValuePin* EpsilonPin;
    TKValuePin* OutputPin;
};

}  // namespace zarn
