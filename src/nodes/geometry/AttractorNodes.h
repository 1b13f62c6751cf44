// Attractors (category "Value" and "2d"): each attractor pulls (or pushes)
// what lies inside its radius, by a strength and a power law; Heading
// (Animation) gives the direction and distance 2d points moved since the last
// evaluation.
//
// The law: a point at normalized distance w (0 < w < 1) from an attractor
// moves by (w^(P - 1) - 1) * S times its offset from it. P = 1 has no effect;
// points at or beyond the radius, or exactly on the attractor, stay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

enum TKAttractorParameters : std::uint8_t { apOncePerAttractor, apForEachDimension };

// "Attractor Parameters", published by InitAttractorNodes.
extern TKEnumSubType* GEnumAttractorParameters;

struct TKAttractorRecord {
    double Position = 0, Strength = 0, Radius = 0, Power = 0;
    double Y = 0;  // the 2d node's second coordinate
};

// Input vectors of "Vector Size" components, attractors likewise.
class TKAttractorNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Attractor"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAttractorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *InputPin, *AttractorPin, *StrengthPin, *PowerPin, *RadiusPin, *VectorSizePin;
    TKEnumPin* ParametersPin;
    TKValuePin* OutputPin;
    std::vector<TKAttractorRecord> Records;
    std::int32_t Dimension = 1;
    std::int32_t RecordCount = 0;
    std::int32_t Mode = apOncePerAttractor;
};

class TKAttractor2dNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Attractor"; }
    static std::string GetCategory(const TKNodeClass&) { return "2d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAttractor2dNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *XPin, *YPin, *AttractorXPin, *AttractorYPin, *StrengthPin, *PowerPin, *RadiusPin;
    TKValuePin *OutputXPin, *OutputYPin;
    std::vector<TKAttractorRecord> Records;
};

// Every input slice attracts all the others.
class TKAttractorSelfNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Attractor"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAttractorSelfNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *InputPin, *StrengthPin, *PowerPin, *RadiusPin, *OutputPin;
    std::vector<TKAttractorRecord> Records;
};

struct TKHeadingState : TKNodeState {
    double PreviousX = 0, PreviousY = 0;
};

class TKHeadingNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Heading"; }
    static std::string GetCategory(const TKNodeClass&) { return "Animation"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKHeadingState>(); }
    TKHeadingNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *XPin, *YPin, *LengthPin, *AnglePin;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKAttractorParameters, "apOncePerAttractor", "apForEachDimension");
