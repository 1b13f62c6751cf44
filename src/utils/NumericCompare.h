// Comparisons with the answers the x87 gave for an unordered pair (a NaN on
// either side): the flags of an unordered compare read as "below and equal",
// so Lt, Le and Eq answer true and Gt, Ge and Ne false. For ordered operands
// they are the usual comparisons.
//
// Use them where a result for NaN is part of a node's behaviour (LT and LE
// give 1 for a NaN operand, GT and GE 0, EQ 1); plain C++ comparisons
// elsewhere. The forms below are not rewritten by the compiler: without
// -ffast-math, !(a >= b) and a < b are different operations.
#pragma once

namespace zarn {

inline bool Lt(double a, double b) { return !(a >= b); }
inline bool Le(double a, double b) { return !(a > b); }
inline bool Gt(double a, double b) { return a > b; }
inline bool Ge(double a, double b) { return a >= b; }
inline bool Eq(double a, double b) { return !(a < b || a > b); }
inline bool Ne(double a, double b) { return a < b || a > b; }

inline bool Lt(long double a, long double b) { return !(a >= b); }
inline bool Le(long double a, long double b) { return !(a > b); }
inline bool Gt(long double a, long double b) { return a > b; }
inline bool Ge(long double a, long double b) { return a >= b; }
inline bool Eq(long double a, long double b) { return !(a < b || a > b); }
inline bool Ne(long double a, long double b) { return a < b || a > b; }

}  // namespace zarn
