// The math and logic nodes' unit: registers the node classes of this family
// with the node factory, in a fixed order. Called from the program's unit
// table; nothing registers itself.
#pragma once

namespace zarn {

// Makes sure the core singletons exist, then registers Add, Subtract,
// Multiply, Divide, Mod, Log, Min, Max, Power, NOT, AND, OR, XOR, LT, GT, LE,
// GE and EQ, in this order. Creating them needs the predefined value
// sub-types (InitValueTypes).
void InitMathNodes();

}  // namespace zarn

namespace zarn {

// MapRange, Map, Pot and Clamp (3d), after publishing "MapRangeMode",
// "ClampMode" and "TopologyMode"; the finalization frees the enumerations.
void InitRangeNodes();
void FinalizeRangeNodes();
// FlipFlop, MultiFlipFlop, MonoFlop, Counter, S+H, Toggle, MultiToggle,
// Hysteresis, TogEdge, Stopwatch, S+H (Color), after publishing "CounterMode".
void InitLogicStateNodes();
void FinalizeLogicStateNodes();

}  // namespace zarn

namespace zarn {

// Switch (Value Input), Switch (Value Output), InputMorph (Value), InputMorph (Color).
void InitSwitchNodes();
// LCM, GCD, Radix, Random, Frac, Mantissa, Sign, then WaveShaper and Gamma
// after publishing "WaveShape"; the finalization frees the enumeration.
void InitIntegerNodes();
void FinalizeIntegerNodes();

}  // namespace zarn

namespace zarn {

// B-Spline (Value), after publishing "Spline Input Room" and "Curve Topology".
void InitBSplineNode();
void FinalizeBSplineNode();

}  // namespace zarn

namespace zarn {

// Expr (Value).
void InitExprNode();
// Add, Subtract, Multiply, Divide, Sqr, Sqrt, Power, Abs, Arg, Conjugate,
// Exp, Ln and the three Function nodes (Complex), after publishing
// "TransFunction", "InvTransFunction" and "SpecialFunction".
void InitComplexNodes();
void FinalizeComplexNodes();
// DFT (Value).
void InitDFTNode();
// QuadraticEquation (Value), InverseKinematics (2D 2Bone).
void InitSolverNodes();

}  // namespace zarn
