// B-Spline (Value): one-dimensional uniform B-spline curves. The control
// values (one spread, possibly several curves) define a curve of a given
// degree over an input range; every input is a curve parameter at which the
// node gives the value and the first and second derivatives. Topologies:
// clamped (the curve runs from the first to the last control), closed
// (periodic) and open (uniform knots, no phantom points). The basis is the
// triangular scheme of Cox and de Boor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

enum TKSplineInputRoom : std::uint8_t { sirSymmetry, sirNormal, sirControlPoints };
enum TKCurveTopology : std::uint8_t { ctClamped, ctClosed, ctOpen };

// "Spline Input Room" and "Curve Topology", published by InitBSplineNode.
extern TKEnumSubType* GEnumSplineInputRoom;
extern TKEnumSubType* GEnumCurveTopology;

// One curve kind: knots, number of basis functions, degree, basis values.
struct TKSplineBasis {
    std::vector<double> Knots;
    std::vector<double> N;
    std::int32_t R = 0;       // basis functions
    std::int32_t Degree = 0;  // possibly reduced
    // Knots for Count controls of degree ADegree over Lo..Hi in Topology;
    // false (and no basis) when the knots would not fit in memory.
    bool Build(std::int32_t Count, std::int32_t ADegree, std::int32_t Topology, double Lo, double Hi);
    // The basis at U: the active functions are First .. First + Degree (clipped).
    void Evaluate(double U, std::int32_t& First, std::int32_t& Last);
};

class TKUniformBSplineNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "B-Spline"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKUniformBSplineNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void EvaluateDerivatives(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin *InputPin, *ControlPin, *DegreePin, *InputsPerCurvePin, *ControlsPerCurvePin;
    TKEnumPin *InputRoomPin, *TopologyPin;
    TKValuePin *OutputPin, *Out1Pin, *Out2Pin, *CurveCountPin;

    std::vector<double> Controls;
    std::int32_t CurveCount = 0, ControlsPerCurve = 0, InputsPerCurve = 0;
    double Lo = -0.5, Hi = 0.5;
    std::int32_t Degree = 3, Topology = ctClamped;
    TKSplineBasis Basis;

private:
    // Evaluates Values (PerCurve per curve) with Basis on the requested inputs into Out.
    void EvaluateCurves(TKSplineBasis& B, const std::vector<double>& Values, std::int32_t PerCurve,
                        TKValuePin* Out, std::int32_t From, std::int32_t To);
};

}  // namespace zarn
