// The spread generators of category "Spreads": LinearSpread (values evenly
// spaced over an interval), CircularSpread (points on an ellipse),
// RandomSpread (uniform random values), GaussianSpread (normally distributed
// values), PeakSpread (one 1 among zeros), BarSpread (ones up to a position)
// and I (the integers of a half-open range). All but I are bin nodes
// (TKSimpleSpreadNode): each slice of their parameters makes one bin of
// "Spread Count" slices.
//
// Values are computed in extended precision and stored as doubles.
// RandomSpread and GaussianSpread draw from the process-wide generator
// (utils/Random.h), reseeded at the start of each bin, so a seed gives the
// same values in every frame and in every bin that shares it.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "nodes/spreads/SimpleSpreadNode.h"

namespace zarn {

// How LinearSpread places its values in the interval (enumeration "SpreadAlignment").
enum TKSpreadAlignment : std::uint8_t { salLeftJustified, salRightJustified, salCentered, salBlock };

// "SpreadAlignment": LeftJustified, RightJustified, Centered, Block; default
// Centered; registered locked in "All Enums" by the spread nodes' unit.
extern TKEnumSubType* GEnumSpreadAlignment;

// Bin b of n slices spans "Input" +/- "Width" / 2; "Alignment" chooses where
// the n values sit, "Phase" rotates them (except Block, which spans the
// interval's ends inclusive).
class TKLinearSpreadNode : public TKSimpleSpreadNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "LinearSpread"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKLinearSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) override;

    TKValuePin* InputPin;
    TKValuePin* WidthPin;
    TKEnumPin* AlignmentPin;
    TKValuePin* PhasePin;
    TKValuePin* OutputPin;
};

// Bin b of n slices: n points on the ellipse around ("Input X", "Input Y") of
// size "Width" x "Height"; "Factor" is the part of the turn the bin covers,
// "Phase" its start (in cycles).
class TKCircularSpreadNode : public TKSimpleSpreadNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "CircularSpread"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCircularSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) override;

    TKValuePin* InputXPin;
    TKValuePin* InputYPin;
    TKValuePin* WidthPin;
    TKValuePin* HeightPin;
    TKValuePin* FactorPin;
    TKValuePin* PhasePin;
    TKValuePin* OutputXPin;
    TKValuePin* OutputYPin;
};

// Bin b: uniform values in "Input" +/- "Width" / 2, seeded by "Random Seed".
class TKRandomSpreadNode : public TKSimpleSpreadNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RandomSpread"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKRandomSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) override;

    TKValuePin* InputPin;
    TKValuePin* WidthPin;
    TKValuePin* RandomSeedPin;
    TKValuePin* OutputPin;
};

// Bin b: normal deviates (polar method) around "Input" with "Standard
// Deviation", seeded by "Random Seed".
class TKGaussianSpreadNode : public TKSimpleSpreadNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GaussianSpread"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGaussianSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) override;

    TKValuePin* InputPin;
    TKValuePin* DeviationPin;
    TKValuePin* RandomSeedPin;
    TKValuePin* OutputPin;
};

// Bin b of n slices: 1 at index "Input"[b] (rounded, wrapped into 0 .. n - 1), 0 elsewhere.
class TKPeakSpreadNode : public TKSimpleSpreadNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "PeakSpread"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKPeakSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) override;

    TKValuePin* InputPin;
    TKValuePin* OutputPin;
};

// Bin b of n slices: 1 up to index "Input"[b] (rounded, wrapped into 0 .. n - 1), 0 after it.
class TKBarSpreadNode : public TKSimpleSpreadNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "BarSpread"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKBarSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) override;

    TKValuePin* InputPin;
    TKValuePin* OutputPin;
};

// I: the integers from "[ From .." (included) to ".. To [" (excluded), counting
// down when From > To, one bin per slice of the inputs; "Phase" rotates each
// bin. Its inputs do not drive the node's count (slice mode own).
class TKIntegerSpreadNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "I"; }
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKIntegerSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // 0 when an input asks for no slices; otherwise the sum over the bins of |To - From|.
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* FromPin;
    TKValuePin* ToPin;
    TKValuePin* PhasePin;
    TKValuePin* OutputPin;
    std::int32_t BinCount = 0;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKSpreadAlignment, "salLeftJustified", "salRightJustified", "salCentered", "salBlock");
