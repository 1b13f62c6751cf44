#include "nodes/math/Register.h"

#include "core/runtime/CoreSingletons.h"
#include "core/node/NodeFactory.h"
#include "nodes/math/LogicNodes.h"
#include "nodes/math/MathNodes.h"
#include "nodes/math/BSplineNode.h"
#include "nodes/math/ComplexNodes.h"
#include "nodes/math/DFTNode.h"
#include "nodes/math/ExprNode.h"
#include "nodes/math/IntegerNodes.h"
#include "nodes/math/LogicStateNodes.h"
#include "nodes/math/RangeNodes.h"
#include "nodes/math/SolverNodes.h"
#include "nodes/math/SwitchNodes.h"
#include "nodes/values/UnitEnums.h"

namespace zarn {

void InitMathNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKAdditionNode>();
    GNodeFactory->Register<TKSubtractionNode>();
    GNodeFactory->Register<TKMultiplicationNode>();
    GNodeFactory->Register<TKDivisionNode>();
    GNodeFactory->Register<TKModuloNode>();
    GNodeFactory->Register<TKLogarithmNode>();
    GNodeFactory->Register<TKMinimumNode>();
    GNodeFactory->Register<TKMaximumNode>();
    GNodeFactory->Register<TKPowerNode>();
    GNodeFactory->Register<TKNOTNode>();
    GNodeFactory->Register<TKMultiBoolANDNode>();
    GNodeFactory->Register<TKMultiBoolORNode>();
    GNodeFactory->Register<TKMultiBoolXORNode>();
    GNodeFactory->Register<TKLesserNode>();
    GNodeFactory->Register<TKGreaterNode>();
    GNodeFactory->Register<TKLesserEqualNode>();
    GNodeFactory->Register<TKGreaterEqualNode>();
    GNodeFactory->Register<TKEqualNode>();
}

void InitRangeNodes() {
    EnsureCoreSingletons();
    CreateUnitEnum<TKMapRangeMode>(GEnumMapRangeMode, "MapRangeMode", 0);
    if (!GEnumClampMode)
        GEnumClampMode =
            PublishNamedEnum("ClampMode", {"Clamp each dimensions separately",
                                           "Project towards center of the box and cut with skin of box",
                                           "Project towards the diagonal going from min to max"});
    if (!GEnumTopologyMode)
        GEnumTopologyMode =
            PublishNamedEnum("TopologyMode", {"Keep Inside", "Keep on Border / Surface", "Keep Outside"});
    GNodeFactory->Register<TKMapRangeNode>();
    GNodeFactory->Register<TKMapNode>();
    GNodeFactory->Register<TKPotNode>();
    GNodeFactory->Register<TKClamp3d>();
}

void FinalizeRangeNodes() {
    FreeUnitEnum(GEnumTopologyMode);
    FreeUnitEnum(GEnumClampMode);
    FreeUnitEnum(GEnumMapRangeMode);
}

void InitLogicStateNodes() {
    EnsureCoreSingletons();
    CreateUnitEnum<TKCounterMode>(GEnumCounterMode, "CounterMode", 0);
    GNodeFactory->Register<TKFlipFlopNode>();
    GNodeFactory->Register<TKMultiFlipFlopNode>();
    GNodeFactory->Register<TKMonoFlopNode>();
    GNodeFactory->Register<TKCounterNode>();
    GNodeFactory->Register<TKSampleAndHoldNode>();
    GNodeFactory->Register<TKToggleNode>();
    GNodeFactory->Register<TKMultiToggleNode>();
    GNodeFactory->Register<TKHysteresisNode1>();
    GNodeFactory->Register<TKTogEdgeNode>();
    GNodeFactory->Register<TKTimerNode>();
    GNodeFactory->Register<TKColorSampleAndHoldNode>();
}

void FinalizeLogicStateNodes() { FreeUnitEnum(GEnumCounterMode); }

void InitSwitchNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKInputSwitchNode>();
    GNodeFactory->Register<TKOutputSwitchNode>();
    GNodeFactory->Register<TKInputMorphNode>();
    GNodeFactory->Register<TKBlendColorNode>();
}

void InitIntegerNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKLeastCommonMultipleNode>();
    GNodeFactory->Register<TKGreatestCommonDivisor>();
    GNodeFactory->Register<TKRadixNode>();
    GNodeFactory->Register<TKRandomNode>();
    GNodeFactory->Register<TKSplitFractionNode>();
    GNodeFactory->Register<TKSplitExponentNode>();
    GNodeFactory->Register<TKSplitSignNode>();
    CreateUnitEnum<TKWaveShapeType>(GEnumWaveShape, "WaveShape", 0);
    GNodeFactory->Register<TKWaveShapeNode>();
    GNodeFactory->Register<TKGammaWaveShapeNode>();
}

void FinalizeIntegerNodes() { FreeUnitEnum(GEnumWaveShape); }

void InitBSplineNode() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKUniformBSplineNode>();
    if (!GEnumSplineInputRoom)
        GEnumSplineInputRoom = PublishNamedEnum("Spline Input Room",
                                                {"Symmetry -0.5..0.5", "Normal 0..1", "Control Points 0..n"});
    if (!GEnumCurveTopology)
        GEnumCurveTopology =
            PublishNamedEnum("Curve Topology", {"Clamped", "Closed", "Open (No Phantom Points)"});
}

void FinalizeBSplineNode() {
    FreeUnitEnum(GEnumCurveTopology);
    FreeUnitEnum(GEnumSplineInputRoom);
}

void InitExprNode() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKExpressionNode>();
}

void InitComplexNodes() {
    EnsureCoreSingletons();
    if (!GEnumComplexTransFunction)
        GEnumComplexTransFunction = PublishNamedEnum(
            "TransFunction",
            {"Sin", "Cos", "Tan", "Cot", "Sec", "Csc", "Sinh", "Cosh", "Tanh", "Coth", "Sech", "Csch"});
    if (!GEnumComplexInvTransFunction)
        GEnumComplexInvTransFunction = PublishNamedEnum(
            "InvTransFunction", {"ArcSin", "ArcCos", "ArcTan", "ArcCot", "ArcSec", "ArcCsc", "ArcSinh",
                                 "ArcCosh", "ArcTanh", "ArcCoth", "ArcSech", "ArcCsch"});
    if (!GEnumComplexSpecialFunction)
        GEnumComplexSpecialFunction =
            PublishNamedEnum("SpecialFunction", {"Sinc", "Gamma", "Bessel I0", "Bessel J0"});
    GNodeFactory->Register<TKComplexAdditionNode>();
    GNodeFactory->Register<TKComplexSubtractionNode>();
    GNodeFactory->Register<TKComplexMultiplicationNode>();
    GNodeFactory->Register<TKComplexDivisionNode>();
    GNodeFactory->Register<TKComplexSqrNode>();
    GNodeFactory->Register<TKComplexSqrtNode>();
    GNodeFactory->Register<TKComplexPowerNode>();
    GNodeFactory->Register<TKComplexAbsNode>();
    GNodeFactory->Register<TKComplexArgNode>();
    GNodeFactory->Register<TKComplexConjugateNode>();
    GNodeFactory->Register<TKComplexExpNode>();
    GNodeFactory->Register<TKComplexLnNode>();
    GNodeFactory->Register<TKComplexTransFunctionNode>();
    GNodeFactory->Register<TKComplexInvTransFunctionNode>();
    GNodeFactory->Register<TKComplexSpecialFunctionNode>();
}

void FinalizeComplexNodes() {
    FreeUnitEnum(GEnumComplexSpecialFunction);
    FreeUnitEnum(GEnumComplexInvTransFunction);
    FreeUnitEnum(GEnumComplexTransFunction);
}

void InitDFTNode() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKDFTNode>();
}

void InitSolverNodes() {
    EnsureCoreSingletons();
    GNodeFactory->Register<TKQuadraticEquationNode>();
    GNodeFactory->Register<TK2D2BoneIKNode>();
}

}  // namespace zarn
