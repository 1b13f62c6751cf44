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
