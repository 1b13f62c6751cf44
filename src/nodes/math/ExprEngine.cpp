#include "nodes/math/ExprEngine.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <numbers>

#include "utils/MathUtils.h"
#include "utils/Random.h"

namespace zarn {

namespace {

enum TKOpCode : std::uint8_t {
    opConst,
    opVar,
    opAssign,
    opNeg,
    opNot,
    opInc,
    opDec,
    opFactorial,
    opPercent,
    opPow,
    opMul,
    opDiv,
    opIntDiv,
    opMod,
    opAdd,
    opSub,
    opEq,
    opNe,
    opLt,
    opLe,
    opGt,
    opGe,
    opIn,
    opAnd,
    opOr,
    opXor,
    opIf,
    opFunction,  // a function of Arity arguments, Fn its index
};

struct TKFunction {
    const char* Name;
    std::int32_t Arity;
    bool Chance;  // draws from the generator: never folded
};

// Arity 0 .. 3.
constexpr TKFunction Functions[] = {
    {"pi", 0, false},      {"random", 0, true},   {"exp", 1, false},      {"randg", 2, true},
    {"sqr", 1, false},     {"sqrt", 1, false},    {"abs", 1, false},      {"round", 1, false},
    {"trunc", 1, false},   {"ln", 1, false},      {"log10", 1, false},    {"logn", 2, false},
    {"power", 2, false},   {"pow", 2, false},     {"intpower", 2, false}, {"max", 2, false},
    {"min", 2, false},     {"sin", 1, false},     {"cos", 1, false},      {"tan", 1, false},
    {"arcsin", 1, false},  {"arccos", 1, false},  {"arctan2", 2, false},  {"arctan", 1, false},
    {"sinh", 1, false},    {"cosh", 1, false},    {"tanh", 1, false},     {"arcsinh", 1, false},
    {"arccosh", 1, false}, {"arctanh", 1, false}, {"degtorad", 1, false}, {"radtodeg", 1, false},
};

double Gaussian(double Mean, double Deviation) {
    // The polar method on the process-wide generator.
    double u, v, s;
    do {
        u = 2 * GRandom.Draw() - 1;
        v = 2 * GRandom.Draw() - 1;
        s = u * u + v * v;
    } while (s >= 1 || s == 0);
    return Mean + Deviation * u * std::sqrt(-2 * std::log(s) / s);
}

// The functions by their place in Functions.
enum TKFunctionIndex : std::int32_t {
    fnPi, fnRandom, fnExp, fnRandg, fnSqr, fnSqrt, fnAbs, fnRound, fnTrunc, fnLn, fnLog10, fnLogn, fnPower,
    fnPow, fnIntpower, fnMax, fnMin, fnSin, fnCos, fnTan, fnArcsin, fnArccos, fnArctan2, fnArctan, fnSinh,
    fnCosh, fnTanh, fnArcsinh, fnArccosh, fnArctanh, fnDegtorad, fnRadtodeg,
};
static_assert(std::size(Functions) == fnRadtodeg + 1);

double CallFunction(std::int32_t Fn, const double* A) {
    const double x = A[0], y = A[1];
    switch (Fn) {
        case fnPi:
            return std::numbers::pi;
        case fnRandom:
            return GRandom.Draw();
        case fnExp:
            return std::exp(x);
        case fnRandg:
            return Gaussian(x, y);
        case fnSqr:
            return x * x;
        case fnSqrt:
            return std::sqrt(x);
        case fnAbs:
            return std::fabs(x);
        case fnRound:
            return RoundHalfUp(x);
        case fnTrunc:
            return std::trunc(x);
        case fnLn:
            return std::log(x);
        case fnLog10:
            return std::log10(x);
        case fnLogn:
            return std::log(y) / std::log(x);
        case fnPower:
            return std::pow(x, y);
        case fnPow:
            return std::pow(x, y);
        case fnIntpower:
            return std::pow(x, std::trunc(y));
        case fnMax:
            return x > y ? x : y;
        case fnMin:
            return x < y ? x : y;
        case fnSin:
            return std::sin(x);
        case fnCos:
            return std::cos(x);
        case fnTan:
            return std::tan(x);
        case fnArcsin:
            return std::asin(x);
        case fnArccos:
            return std::acos(x);
        case fnArctan2:
            return std::atan2(x, y);
        case fnArctan:
            return std::atan(x);
        case fnSinh:
            return std::sinh(x);
        case fnCosh:
            return std::cosh(x);
        case fnTanh:
            return std::tanh(x);
        case fnArcsinh:
            return std::asinh(x);
        case fnArccosh:
            return std::acosh(x);
        case fnArctanh:
            return std::atanh(x);
        case fnDegtorad:
            return x * std::numbers::pi / 180;
        case fnRadtodeg:
            return x * 180 / std::numbers::pi;
        default:
            return std::nan("");
    }
}

double Factorial(double X) { return std::tgamma(X + 1); }

// An expression tree node.
struct TKNodeX {
    TKOpCode Op;
    double Value = 0;       // opConst
    std::int32_t Var = -1;  // opVar, opAssign
    std::int32_t Fn = -1;   // opFunction
    std::vector<std::int32_t> Args;
};

// One instruction of the stack program.
struct TKInstr {
    TKOpCode Op;
    std::int32_t Arg;  // variable, function
    double Value = 0;  // opConst
};

struct TKProgram {
    std::vector<TKInstr> Code;
    std::int32_t MaxStack = 0;
};

[[noreturn]] void SyntaxError(const char* What = "Syntax error in expression") {
    throw EKExpressionError(std::string("Error in math expression: ") + What);
}

class TKParser {
public:
    TKParser(std::string_view Text, const std::unordered_map<std::string, std::int32_t>& Vars)
        : FText(Text), FVars(Vars) {}

    std::vector<TKNodeX> Nodes;

    std::int32_t Parse() {
        std::int32_t depth = 0;
        for (char c : FText) {
            if (c == '(') ++depth;
            if (c == ')' && --depth < 0) SyntaxError("Unequal brackets");
        }
        if (depth != 0) SyntaxError("Unequal brackets");
        Next();
        const std::int32_t root = Assignment();
        if (FKind != tkEnd) SyntaxError();
        return root;
    }

private:
    enum TKTokenKind { tkEnd, tkNumber, tkName, tkOp, tkOpen, tkClose, tkComma };

    // Terms nest at most this deep (brackets, prefix operators and
    // assignments), and their trees are at most this high: compiling and
    // folding recurse along them, and a term is typed text of any length.
    static constexpr std::int32_t MaxNesting = 256;
    static constexpr std::int32_t MaxHeight = 4096;

    std::int32_t Add(TKNodeX N) {
        std::int32_t height = 1;
        for (const std::int32_t a : N.Args)
            height = std::max(height, FHeights[static_cast<std::size_t>(a)] + 1);
        if (height > MaxHeight) SyntaxError("Expression nested too deeply");
        Nodes.push_back(std::move(N));
        FHeights.push_back(height);
        return static_cast<std::int32_t>(Nodes.size()) - 1;
    }
    // One level deeper for the life of the guard.
    struct TKNestGuard {
        explicit TKNestGuard(std::int32_t& Nesting) : FNesting(Nesting) {
            if (++FNesting > MaxNesting) SyntaxError("Expression nested too deeply");
        }
        ~TKNestGuard() { --FNesting; }
        std::int32_t& FNesting;
    };
    std::int32_t Unary(TKOpCode Op, std::int32_t A) { return Add({Op, 0, -1, -1, {A}}); }
    std::int32_t Binary(TKOpCode Op, std::int32_t A, std::int32_t B) { return Add({Op, 0, -1, -1, {A, B}}); }

    void Next() {
        while (FPos < FText.size() && static_cast<unsigned char>(FText[FPos]) <= ' ') ++FPos;
        FToken.clear();
        if (FPos >= FText.size()) {
            FKind = tkEnd;
            return;
        }
        const char c = FText[FPos];
        if ((c >= '0' && c <= '9') || c == '.') {
            std::size_t end = FPos;
            while (end < FText.size() && ((FText[end] >= '0' && FText[end] <= '9') || FText[end] == '.'))
                ++end;
            if (end < FText.size() && (FText[end] == 'e' || FText[end] == 'E')) {
                std::size_t e = end + 1;
                if (e < FText.size() && (FText[e] == '+' || FText[e] == '-')) ++e;
                if (e < FText.size() && FText[e] >= '0' && FText[e] <= '9') {
                    end = e;
                    while (end < FText.size() && FText[end] >= '0' && FText[end] <= '9') ++end;
                }
            }
            const auto r = std::from_chars(FText.data() + FPos, FText.data() + end, FNumber);
            if (r.ec != std::errc() || r.ptr != FText.data() + end) SyntaxError();
            FPos = end;
            FKind = tkNumber;
            return;
        }
        if ((c >= 'a' && c <= 'z') || c == '_') {
            std::size_t end = FPos;
            while (end < FText.size() && ((FText[end] >= 'a' && FText[end] <= 'z') ||
                                          (FText[end] >= '0' && FText[end] <= '9') || FText[end] == '_'))
                ++end;
            FToken = std::string(FText.substr(FPos, end - FPos));
            FPos = end;
            static const char* const words[] = {"div", "mod", "in", "not", "or", "and", "xor"};
            for (const char* w : words)
                if (FToken == w) {
                    FKind = tkOp;
                    return;
                }
            FKind = tkName;
            return;
        }
        FPos++;
        switch (c) {
            case '(':
                FKind = tkOpen;
                return;
            case ')':
                FKind = tkClose;
                return;
            case ',':
                FKind = tkComma;
                return;
            default:
                break;
        }
        FKind = tkOp;
        FToken = std::string(1, c);
        const char n = FPos < FText.size() ? FText[FPos] : '\0';
        const std::string two = FToken + n;
        if (two == "++" || two == "--" || two == "<>" || two == "<=" || two == ">=" || two == ":=") {
            FToken = two;
            ++FPos;
        }
        static const char* const ops[] = {"!", "++", "--", "%",  "^", "*",  "/", "+",
                                          "-", ">",  ">=", "<=", "<", "<>", "=", ":="};
        for (const char* o : ops)
            if (FToken == o) return;
        SyntaxError();
    }

    bool IsOp(const char* Op) const { return FKind == tkOp && FToken == Op; }

    std::int32_t Assignment() {
        const TKNestGuard guard(FNesting);
        // name := value
        if (FKind == tkName) {
            const std::size_t save = FPos;
            const std::string name = FToken;
            Next();
            if (IsOp(":=")) {
                const auto it = FVars.find(name);
                if (it == FVars.end()) SyntaxError();
                Next();
                const std::int32_t value = Assignment();
                TKNodeX n{opAssign, 0, it->second, -1, {value}};
                return Add(std::move(n));
            }
            FPos = save;
            FToken = name;
            FKind = tkName;
        }
        return OrExpr();
    }
    std::int32_t OrExpr() {
        std::int32_t a = AndExpr();
        while (IsOp("or") || IsOp("xor")) {
            const TKOpCode op = FToken == "or" ? opOr : opXor;
            Next();
            a = Binary(op, a, AndExpr());
        }
        return a;
    }
    std::int32_t AndExpr() {
        std::int32_t a = NotExpr();
        while (IsOp("and")) {
            Next();
            a = Binary(opAnd, a, NotExpr());
        }
        return a;
    }
    std::int32_t NotExpr() {
        const TKNestGuard guard(FNesting);
        if (IsOp("not")) {
            Next();
            return Unary(opNot, NotExpr());
        }
        return Comparison();
    }
    std::int32_t Comparison() {
        std::int32_t a = Sum();
        for (;;) {
            TKOpCode op;
            if (IsOp("="))
                op = opEq;
            else if (IsOp("<>"))
                op = opNe;
            else if (IsOp("<"))
                op = opLt;
            else if (IsOp("<="))
                op = opLe;
            else if (IsOp(">"))
                op = opGt;
            else if (IsOp(">="))
                op = opGe;
            else if (IsOp("in"))
                op = opIn;
            else
                return a;
            Next();
            a = Binary(op, a, Sum());
        }
    }
    std::int32_t Sum() {
        std::int32_t a = Product();
        while (IsOp("+") || IsOp("-")) {
            const TKOpCode op = FToken == "+" ? opAdd : opSub;
            Next();
            a = Binary(op, a, Product());
        }
        return a;
    }
    std::int32_t Product() {
        std::int32_t a = Signed();
        for (;;) {
            TKOpCode op;
            if (IsOp("*"))
                op = opMul;
            else if (IsOp("/"))
                op = opDiv;
            else if (IsOp("div"))
                op = opIntDiv;
            else if (IsOp("mod"))
                op = opMod;
            else
                return a;
            Next();
            a = Binary(op, a, Signed());
        }
    }
    std::int32_t Signed() {
        const TKNestGuard guard(FNesting);
        if (IsOp("-")) {
            Next();
            return Unary(opNeg, Signed());
        }
        if (IsOp("+")) {
            Next();
            return Signed();
        }
        return PowerExpr();
    }
    std::int32_t PowerExpr() {
        const std::int32_t a = Prefix();
        if (IsOp("^")) {
            Next();
            return Binary(opPow, a, Signed());
        }
        return a;
    }
    std::int32_t Prefix() {
        const TKNestGuard guard(FNesting);
        if (IsOp("++") || IsOp("--")) {
            const TKOpCode op = FToken == "++" ? opInc : opDec;
            Next();
            return Unary(op, Prefix());
        }
        return Postfix();
    }
    std::int32_t Postfix() {
        std::int32_t a = Primary();
        while (IsOp("!") || IsOp("%")) {
            const TKOpCode op = FToken == "!" ? opFactorial : opPercent;
            Next();
            a = Unary(op, a);
        }
        return a;
    }
    std::int32_t Primary() {
        if (FKind == tkNumber) {
            const double v = FNumber;
            Next();
            return Add({opConst, v, -1, -1, {}});
        }
        if (FKind == tkOpen) {
            Next();
            const std::int32_t a = Assignment();
            if (FKind != tkClose) SyntaxError("Unequal brackets");
            Next();
            return a;
        }
        if (FKind == tkName) {
            const std::string name = FToken;
            Next();
            if (const auto it = FVars.find(name); it != FVars.end())
                return Add({opVar, 0, it->second, -1, {}});
            if (name == "if") return Call(opIf, -1, 3);
            for (std::int32_t f = 0; f < static_cast<std::int32_t>(std::size(Functions)); ++f)
                if (name == Functions[f].Name) return Call(opFunction, f, Functions[f].Arity);
            SyntaxError();
        }
        if (FKind == tkEnd || FKind == tkClose || FKind == tkComma)
            SyntaxError("Syntax error: function or operand has too few arguments");
        SyntaxError();
    }
    std::int32_t Call(TKOpCode Op, std::int32_t Fn, std::int32_t Arity) {
        TKNodeX n{Op, 0, -1, Fn, {}};
        if (FKind == tkOpen) {
            Next();
            if (FKind != tkClose) {
                for (;;) {
                    n.Args.push_back(Assignment());
                    if (FKind != tkComma) break;
                    Next();
                }
            }
            if (FKind != tkClose) SyntaxError("Unequal brackets");
            Next();
        }
        if (static_cast<std::int32_t>(n.Args.size()) < Arity)
            SyntaxError("Syntax error: function or operand has too few arguments");
        if (static_cast<std::int32_t>(n.Args.size()) > Arity) SyntaxError("Too many arguments");
        return Add(std::move(n));
    }

    std::string_view FText;
    const std::unordered_map<std::string, std::int32_t>& FVars;
    std::vector<std::int32_t> FHeights;
    std::int32_t FNesting = 0;
    std::size_t FPos = 0;
    TKTokenKind FKind = tkEnd;
    std::string FToken;
    double FNumber = 0;
};

inline double Truth(bool B) { return B ? 1.0 : 0.0; }

double Apply(TKOpCode Op, const double* A) {
    switch (Op) {
        case opNeg:
            return -A[0];
        case opNot:
            return Truth(A[0] == 0);
        case opInc:
            return A[0] + 1;
        case opDec:
            return A[0] - 1;
        case opFactorial:
            return Factorial(A[0]);
        case opPercent:
            return A[0] / 100;
        case opPow:
            return std::pow(A[0], A[1]);
        case opMul:
            return A[0] * A[1];
        case opDiv:
            return A[0] / A[1];
        case opIntDiv: {
            const double b = std::trunc(A[1]);
            return b == 0 ? std::nan("") : std::trunc(std::trunc(A[0]) / b);
        }
        case opMod: {
            const double b = std::trunc(A[1]);
            return b == 0 ? std::nan("") : std::fmod(std::trunc(A[0]), b);
        }
        case opAdd:
            return A[0] + A[1];
        case opSub:
            return A[0] - A[1];
        case opEq:
            return Truth(A[0] == A[1]);
        case opNe:
            return Truth(A[0] != A[1]);
        case opLt:
            return Truth(A[0] < A[1]);
        case opLe:
            return Truth(A[0] <= A[1]);
        case opGt:
            return Truth(A[0] > A[1]);
        case opGe:
            return Truth(A[0] >= A[1]);
        case opIn:
            return Truth(A[0] >= 0 && A[0] <= A[1]);
        case opAnd:
            return Truth(A[0] != 0 && A[1] != 0);
        case opOr:
            return Truth(A[0] != 0 || A[1] != 0);
        case opXor:
            return Truth((A[0] != 0) != (A[1] != 0));
        case opIf:
            return A[0] != 0 ? A[1] : A[2];
        default:
            return std::nan("");
    }
}

class TKExprEngine : public IKExprEngine {
public:
    void DefineVariable(const std::string& Name, double* Location) override {
        std::string name = Lower(Name);
        const auto it = FVarIndex.find(name);
        if (it != FVarIndex.end()) {
            FVars[static_cast<std::size_t>(it->second)] = Location;
            return;
        }
        FVarIndex[name] = static_cast<std::int32_t>(FVars.size());
        FVars.push_back(Location);
    }
    void SetSimplify(bool On) override { FSimplify = On; }
    void ClearExpressions() override {
        FPrograms.clear();
        FByText.clear();
    }
    std::int32_t ExpressionCount() const override { return static_cast<std::int32_t>(FPrograms.size()); }

    std::int32_t Compile(std::string_view Text) override {
        const std::string text = Lower(Text);
        if (const auto it = FByText.find(text); it != FByText.end()) return it->second;
        TKParser parser(text, FVarIndex);
        const std::int32_t root = parser.Parse();
        // Children come before their parents: one pass marks the constant subtrees.
        std::vector<char> constant(parser.Nodes.size());
        for (std::size_t i = 0; i < parser.Nodes.size(); ++i) {
            const TKNodeX& n = parser.Nodes[i];
            bool c = n.Op != opVar && n.Op != opAssign && !(n.Op == opFunction && Functions[n.Fn].Chance);
            for (const std::int32_t a : n.Args) c = c && constant[static_cast<std::size_t>(a)];
            constant[i] = c;
        }
        TKProgram program;
        std::int32_t depth = 0;
        Emit(parser.Nodes, constant, root, program, depth);
        FPrograms.push_back(std::move(program));
        const std::int32_t index = static_cast<std::int32_t>(FPrograms.size()) - 1;
        FByText.emplace(text, index);
        return index;
    }

    double Evaluate(std::int32_t Index) override {
        if (Index < 0 || Index >= static_cast<std::int32_t>(FPrograms.size())) return std::nan("");
        const TKProgram& p = FPrograms[static_cast<std::size_t>(Index)];
        // Terms of usual depth run on a stack on the machine stack.
        double local[32];
        double* s = local;
        if (p.MaxStack + 4 > static_cast<std::int32_t>(std::size(local))) {
            FStack.resize(static_cast<std::size_t>(p.MaxStack) + 4);
            s = FStack.data();
        }
        std::int32_t top = 0;
        for (const TKInstr& in : p.Code) {
            switch (in.Op) {
                case opConst:
                    s[top++] = in.Value;
                    break;
                case opVar:
                    s[top++] = *FVars[static_cast<std::size_t>(in.Arg)];
                    break;
                case opAssign:
                    *FVars[static_cast<std::size_t>(in.Arg)] = s[top - 1];
                    break;
                case opFunction: {
                    const std::int32_t arity = Functions[in.Arg].Arity;
                    double args[3] = {0, 0, 0};
                    for (std::int32_t k = 0; k < arity; ++k) args[k] = s[top - arity + k];
                    top -= arity;
                    s[top++] = CallFunction(in.Arg, args);
                    break;
                }
                default: {
                    const std::int32_t arity = ArityOf(in.Op);
                    top -= arity;
                    s[top] = Apply(in.Op, s + top);
                    ++top;
                    break;
                }
            }
        }
        return top > 0 ? s[top - 1] : std::nan("");
    }

private:
    static std::string Lower(std::string_view T) {
        std::string r(T);
        for (char& c : r)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return r;
    }
    static std::int32_t ArityOf(TKOpCode Op) {
        switch (Op) {
            case opNeg:
            case opNot:
            case opInc:
            case opDec:
            case opFactorial:
            case opPercent:
                return 1;
            case opIf:
                return 3;
            default:
                return 2;
        }
    }
    // Constant: per node, whether its subtree is free of variables,
    // assignments and chance.
    void Emit(const std::vector<TKNodeX>& Nodes, const std::vector<char>& Constant, std::int32_t N,
              TKProgram& P, std::int32_t& Depth) {
        const TKNodeX& n = Nodes[static_cast<std::size_t>(N)];
        if (FSimplify && n.Op != opConst && Constant[static_cast<std::size_t>(N)]) {
            // Folded: the subtree evaluated once, now.
            TKProgram sub;
            std::int32_t d = 0;
            const bool simplify = FSimplify;
            FSimplify = false;
            Emit(Nodes, Constant, N, sub, d);
            FSimplify = simplify;
            FPrograms.push_back(std::move(sub));
            const double value = Evaluate(static_cast<std::int32_t>(FPrograms.size()) - 1);
            FPrograms.pop_back();
            P.Code.push_back({opConst, -1, value});
            P.MaxStack = std::max(P.MaxStack, ++Depth);
            return;
        }
        switch (n.Op) {
            case opConst:
                P.Code.push_back({opConst, -1, n.Value});
                P.MaxStack = std::max(P.MaxStack, ++Depth);
                return;
            case opVar:
                P.Code.push_back({opVar, n.Var});
                P.MaxStack = std::max(P.MaxStack, ++Depth);
                return;
            case opAssign:
                Emit(Nodes, Constant, n.Args[0], P, Depth);
                P.Code.push_back({opAssign, n.Var});
                return;
            default:
                for (std::int32_t a : n.Args) Emit(Nodes, Constant, a, P, Depth);
                P.Code.push_back({n.Op, n.Fn});
                Depth -= static_cast<std::int32_t>(n.Args.size());
                P.MaxStack = std::max(P.MaxStack, ++Depth);
                return;
        }
    }

    std::vector<double*> FVars;
    std::unordered_map<std::string, std::int32_t> FVarIndex;
    std::vector<TKProgram> FPrograms;
    std::unordered_map<std::string, std::int32_t> FByText;
    std::vector<double> FStack;
    bool FSimplify = false;
};

}  // namespace

std::unique_ptr<IKExprEngine> CreateExprEngine() { return std::make_unique<TKExprEngine>(); }

}  // namespace zarn
