// Range mapping: MapRange and Map (category "Value") map a value linearly from
// a source range to a destination range, floating, wrapped, mirrored or
// clamped; Pot spreads a number of outputs evenly between two values; Clamp
// (3d) keeps points inside, on or outside an axis-aligned box, per coordinate
// or by projecting towards the box's centre or diagonal.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/pins/VectorPins.h"
#include "core/types/EnumSubType.h"
#include "utils/GeometryUtils.h"

namespace zarn {

enum TKMapRangeMode : std::uint8_t { mrFloat, mrWrap, mrMirror, mrClamp };

// "MapRangeMode", "ClampMode" and "TopologyMode", published by InitRangeNodes.
extern TKEnumSubType* GEnumMapRangeMode;
extern TKEnumSubType* GEnumClampMode;
extern TKEnumSubType* GEnumTopologyMode;

// The ratio R as the mode maps it: unchanged, wrapped into [0, 1), folded
// (0..1..0 over a period of 2), or clamped to 0..1. Another mode: unchanged.
long double MapRatio(long double R, std::int32_t Mode);

class TKMapRangeNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MapRange"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMapRangeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin *InputPin, *SourceCenterPin, *SourceWidthPin, *DestCenterPin, *DestWidthPin, *OutputPin;
    TKEnumPin* MappingPin;
};

class TKMapNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Map"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMapNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin *InputPin, *SourceMinPin, *SourceMaxPin, *DestMinPin, *DestMaxPin, *OutputPin;
    TKEnumPin* MappingPin;

private:
    // EvaluateOutput when the ranges and the mode have one slice each.
    void MapWithFixedRanges(double* Out, std::int32_t From, std::int32_t To);
};

// Mix k := Input1 + (Input2 - Input1) * (k - 1) / (n - 1) for the n Mix
// outputs; Delta := (Input2 - Input1) / n.
class TKPotNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Pot"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKPotNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin *Input1Pin, *Input2Pin, *DeltaPin;
    TKDynamicPinGroup* MixGroup = nullptr;
};

enum TKClampMode : std::uint8_t { cmClampEach, cmProjectCenter, cmProjectDiagonal };
enum TKTopologyMode : std::uint8_t { tmInside, tmBorder, tmOutside };

// P moved into, onto or outside the box Lo..Hi (bounds ordered per component).
TKVec3f ClampToBox(std::int32_t Mode, std::int32_t Topology, const TKVec3f& P, TKVec3f Lo, TKVec3f Hi);

class TKClamp3d : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Clamp"; }
    static std::string GetCategory(const TKNodeClass&) { return "3d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    // Every 3d vector of the node is one vector pin ("XYZ").
    static bool AsVectorPins(const TKNodeClass&) { return true; }
    TKClamp3d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKVectorXPinGroup *InputGroup = nullptr, *MinGroup = nullptr, *MaxGroup = nullptr, *OutputGroup = nullptr;
    TKEnumPin *TopologyPin, *ModePin;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKMapRangeMode, "mrFloat", "mrWrap", "mrMirror", "mrClamp");
