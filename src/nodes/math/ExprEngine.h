// The expression engine behind the Expr node: terms are compiled once into a
// small stack program (sub-expressions without variables or chance folded to
// constants) and evaluated by index as often as needed; variables are bound to
// double locations the engine reads at every evaluation.
//
// The term language, case-insensitive: numbers ("." decimal separator,
// exponents), the bound variables, brackets, and by rising precedence
//     :=                       assignment to a variable (answers the value)
//     or xor                   logical (non-zero is true; 1 or 0)
//     and
//     not                      (prefix)
//     = <> < <= > >= in        comparisons (1 or 0); "a in b": 0 <= a <= b
//     + -                      (and prefix - and +)
//     * / div mod              div and mod on truncated integers
//     ^                        power, right-associative
//     ++ --                    prefix increment and decrement
//     ! %                      postfix factorial and percent
// and the functions pi, random, exp, if(c, x, y), randg(mean, deviation), sqr,
// sqrt, abs, round, trunc, ln, log10, logN(base, x), power and pow, intpower,
// max, min, sin, cos, tan, arcsin, arccos, arctan2(y, x), arctan, sinh, cosh,
// tanh, arcsinh, arccosh, arctanh, degtorad, radtodeg. Arguments are
// separated by ",". random and randg draw from the process-wide generator
// when evaluated, never while compiling.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarn {

// A term that does not parse; the message begins "Error in math expression: ".
class EKExpressionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IKExprEngine {
public:
    virtual ~IKExprEngine() = default;
    // Binds Name (case-insensitive) to the location; evaluation reads it, := writes it.
    virtual void DefineVariable(const std::string& Name, double* Location) = 0;
    virtual void SetSimplify(bool On) = 0;
    virtual void ClearExpressions() = 0;
    // The index of the compiled Text; the same text compiled again answers the
    // same index. Throws EKExpressionError when it does not parse.
    virtual std::int32_t Compile(std::string_view Text) = 0;
    virtual double Evaluate(std::int32_t Index) = 0;
    virtual std::int32_t ExpressionCount() const = 0;
};

// The engine of this program.
std::unique_ptr<IKExprEngine> CreateExprEngine();

}  // namespace zarn
