#include "platform/gfx/ex9x/detail/EffectParser.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <unordered_map>

#include "platform/gfx/ex9x/detail/EffectBounds.h"
#include "platform/gfx/ex9x/detail/EffectStates.h"

namespace zarn::ex9::fx {

std::string ErrorLine(const Where& where, const std::string& text) {
    if (where.File.empty() || where.File == "memory")
        return "memory(" + std::to_string(where.Line) + "): error: " + text;
    return where.File + " line " + std::to_string(where.Line) + ": error: " + text;
}

namespace {

enum class TokKind { Ident, Number, String, Punct, End };

struct Token {
    TokKind Kind = TokKind::End;
    std::string Text;
    size_t Begin = 0, End = 0;
    Where At;
};

bool IEquals(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Splits the preprocessed text into tokens, following #line directives.
std::vector<Token> Tokenize(const std::string& s) {
    std::vector<Token> out;
    Where at{"memory", 1};
    size_t i = 0;
    bool lineStart = true;
    const size_t n = s.size();
    while (i < n) {
        const char c = s[i];
        if (c == '\n') {
            ++at.Line, ++i, lineStart = true;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '#' && lineStart) {
            size_t e = s.find('\n', i);
            if (e == std::string::npos) e = n;
            const std::string line = s.substr(i + 1, e - i - 1);
            size_t p = line.find_first_not_of(" \t");
            if (p != std::string::npos && line.compare(p, 4, "line") == 0) {
                p += 4;
                while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
                int number = 0;
                auto r = std::from_chars(line.data() + p, line.data() + line.size(), number);
                if (r.ec == std::errc()) {
                    const size_t q1 = line.find('"', size_t(r.ptr - line.data()));
                    const size_t q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
                    if (q2 != std::string::npos) at.File = line.substr(q1 + 1, q2 - q1 - 1);
                    at.Line = number - 1;  // the newline below counts it up
                }
            }
            i = e;
            continue;
        }
        lineStart = false;
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            i += 2;
            while (i + 1 < n && !(s[i] == '*' && s[i + 1] == '/')) {
                if (s[i] == '\n') ++at.Line;
                ++i;
            }
            i = std::min(n, i + 2);
            continue;
        }
        Token t;
        t.Begin = i;
        t.At = at;
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
            t.Kind = TokKind::Ident;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                             ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
                ++i;
            t.Kind = TokKind::Number;
        } else if (c == '"') {
            ++i;
            while (i < n && s[i] != '"' && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
            i = std::min(n, i + 1);
            t.Kind = TokKind::String;
        } else {
            ++i;
            t.Kind = TokKind::Punct;
        }
        t.End = i;
        t.Text = s.substr(t.Begin, t.End - t.Begin);
        out.push_back(std::move(t));
    }
    Token end;
    end.Kind = TokKind::End;
    end.Begin = end.End = n;
    end.At = at;
    out.push_back(end);
    return out;
}

struct TypeInfo {
    bool Ok = false;
    bool Numeric = false;
    D3DXPARAMETER_CLASS Class = D3DXPC_SCALAR;
    D3DXPARAMETER_TYPE Type = D3DXPT_FLOAT;
    UINT Rows = 1, Columns = 1;
};

// "float", "int3", "half4x4", "bool2x3"...
bool NumericType(const std::string& name, TypeInfo& t) {
    static const struct {
        const char* Base;
        D3DXPARAMETER_TYPE Type;
    } bases[] = {{"float", D3DXPT_FLOAT}, {"half", D3DXPT_FLOAT}, {"double", D3DXPT_FLOAT},
                 {"int", D3DXPT_INT},     {"uint", D3DXPT_INT},   {"dword", D3DXPT_INT},
                 {"bool", D3DXPT_BOOL}};
    for (const auto& b : bases) {
        const size_t len = std::char_traits<char>::length(b.Base);
        if (name.compare(0, len, b.Base) != 0) continue;
        const std::string rest = name.substr(len);
        t.Type = b.Type;
        t.Numeric = t.Ok = true;
        if (rest.empty()) {
            t.Class = D3DXPC_SCALAR;
            return true;
        }
        if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') {
            t.Class = D3DXPC_VECTOR, t.Columns = UINT(rest[0] - '0');
            return true;
        }
        if (rest.size() == 3 && rest[1] == 'x' && rest[0] >= '1' && rest[0] <= '4' && rest[2] >= '1' &&
            rest[2] <= '4') {
            t.Class = D3DXPC_MATRIX_COLUMNS, t.Rows = UINT(rest[0] - '0'), t.Columns = UINT(rest[2] - '0');
            return true;
        }
        t.Ok = false;
        return false;
    }
    if (name == "matrix") {
        t.Numeric = t.Ok = true, t.Class = D3DXPC_MATRIX_COLUMNS, t.Rows = t.Columns = 4;
        return true;
    }
    if (name == "vector") {
        t.Numeric = t.Ok = true, t.Class = D3DXPC_VECTOR, t.Columns = 4;
        return true;
    }
    return false;
}

bool ObjectType(const std::string& name, TypeInfo& t) {
    static const struct {
        const char* Name;
        D3DXPARAMETER_TYPE Type;
    } objects[] = {{"texture", D3DXPT_TEXTURE},
                   {"texture1D", D3DXPT_TEXTURE1D},
                   {"texture2D", D3DXPT_TEXTURE2D},
                   {"texture3D", D3DXPT_TEXTURE3D},
                   {"textureCUBE", D3DXPT_TEXTURECUBE},
                   {"sampler", D3DXPT_SAMPLER},
                   {"sampler1D", D3DXPT_SAMPLER1D},
                   {"sampler2D", D3DXPT_SAMPLER2D},
                   {"sampler3D", D3DXPT_SAMPLER3D},
                   {"samplerCUBE", D3DXPT_SAMPLERCUBE},
                   {"string", D3DXPT_STRING},
                   {"PixelShader", D3DXPT_PIXELSHADER},
                   {"VertexShader", D3DXPT_VERTEXSHADER}};
    for (const auto& o : objects)
        if (IEquals(name, o.Name)) {
            t.Ok = true, t.Numeric = false, t.Class = D3DXPC_OBJECT, t.Type = o.Type, t.Rows = t.Columns = 0;
            return true;
        }
    return false;
}

bool IsModifier(const std::string& s) {
    static const char* const mods[] = {"uniform",  "static",        "const",           "extern",
                                       "shared",   "volatile",      "row_major",       "column_major",
                                       "inline",   "precise",       "nointerpolation", "linear",
                                       "centroid", "noperspective", "groupshared"};
    for (const char* m : mods)
        if (s == m) return true;
    return false;
}

class Parser {
public:
    Parser(const std::string& text, std::vector<std::string>& errors)
        : FText(text), FErrors(errors), FTokens(Tokenize(text)) {
        FEffect.Hlsl = text;
    }

    Effect Run() {
        CheckBounds();
        while (Peek().Kind != TokKind::End && !FFailed) Global();
        if (!FFailed) CheckExpandedCalls();
        if (!FFailed && FEffect.Techniques.size() > KMaxEffectTechniques)
            Fail(FEffect.Techniques[KMaxEffectTechniques].At,
                 "more than " + std::to_string(KMaxEffectTechniques) + " techniques");
        if (!FFailed && FEffect.Parameters.size() > KMaxEffectParameters)
            Fail(FEffect.Parameters[KMaxEffectParameters].At,
                 "more than " + std::to_string(KMaxEffectParameters) + " parameters");
        return std::move(FEffect);
    }

private:
    const std::string& FText;
    std::vector<std::string>& FErrors;
    std::vector<Token> FTokens;
    size_t FPos = 0;
    Effect FEffect;
    bool FFailed = false;
    // The functions defined with a body, in definition order: where, and the names
    // their bodies call (once per call).
    struct Body {
        std::string Name;
        Where At;
        std::vector<std::string> Calls;
        std::uint64_t Statements = 0;
    };
    std::vector<Body> FBodies;
    // The constants declared so far ("static const int N = 4 * 64;"), for array sizes.
    std::unordered_map<std::string, double> FConstants;

    // What the shader front end would recurse on without end, refused at the token where
    // a bound is passed: bracket nesting, operators of one statement, array sizes (also
    // those of locals and statics, which the parser does not read otherwise). The
    // elements of an initializer list ("= { ... }") are read in a loop, so each element
    // counts apart.
    void CheckBounds() {
        static const std::string operators = "+-*/%<>=!~&|^?:,";
        std::vector<bool> initializer;  // per open bracket: a '{' of an initializer list
        size_t statement = 0;
        double dimensions = 1;  // the elements of the array whose dimensions are being read
        const Token* previous = nullptr;
        for (size_t i = 0; i < FTokens.size() && !FFailed; previous = &FTokens[i], ++i) {
            const Token& t = FTokens[i];
            if (t.Kind != TokKind::Punct) continue;
            const char c = t.Text[0];
            const bool inList = !initializer.empty() && initializer.back();
            if (c == '(' || c == '[' || c == '{') {
                const bool list =
                    c == '{' && previous && previous->Kind == TokKind::Punct &&
                    (previous->Text == "=" || (inList && (previous->Text == "," || previous->Text == "{")));
                initializer.push_back(list);
                if (initializer.size() > size_t(KMaxEffectNesting))
                    return Fail(t.At,
                                "brackets nest deeper than " + std::to_string(KMaxEffectNesting) + " levels");
            } else if ((c == ')' || c == ']' || c == '}') && !initializer.empty()) {
                initializer.pop_back();
            }
            if (c == ';' || c == '{' || c == '}' || (c == ',' && inList)) {
                statement = 0;
            } else if (operators.find(c) != std::string::npos && ++statement > KMaxEffectStatementOperators) {
                return Fail(t.At, "more than " + std::to_string(KMaxEffectStatementOperators) +
                                      " operators in one statement");
            }
            if (c == '=' && previous && previous->Kind == TokKind::Ident && StatementIsConstant(i)) {
                std::size_t at = i + 1;
                double value = 0;
                if (EvaluateConstant(at, value) && at < FTokens.size() &&
                    (FTokens[at].Text == ";" || FTokens[at].Text == ","))
                    FConstants[previous->Text] = value;
            }
            if (c == '[') {
                // A size the compiler can work out (literals, defined constants and
                // arithmetic on them); anything else is an index, or no size the
                // compiler takes. The dimensions of one array multiply.
                std::size_t at = i + 1;
                double elements = 0;
                if (!EvaluateConstant(at, elements) || at >= FTokens.size() || FTokens[at].Text != "]") {
                    dimensions = 1;
                    continue;
                }
                dimensions = previous && previous->Text == "]" ? dimensions * elements : elements;
                if (!(dimensions <= double(KMaxEffectArrayElements)))
                    return Fail(FTokens[i + 1].At, "arrays hold at most " +
                                                       std::to_string(KMaxEffectArrayElements) + " elements");
                if (elements > double(KMaxEffectInitializedArrayElements) && InitializedDeclarator(i))
                    return Fail(FTokens[i + 1].At, "arrays with an initial value hold at most " +
                                                       std::to_string(KMaxEffectInitializedArrayElements) +
                                                       " elements in each dimension");
            }
        }
    }

    // Whether the statement around token At declares constants ("const" before At).
    bool StatementIsConstant(std::size_t At) const {
        for (std::size_t i = At; i-- > 0;) {
            const Token& t = FTokens[i];
            if (t.Kind == TokKind::Punct && (t.Text == ";" || t.Text == "{" || t.Text == "}")) return false;
            if (t.Kind == TokKind::Ident && t.Text == "const") return true;
        }
        return false;
    }

    // The value of the constant expression starting at token At (literals, constants
    // declared before, + - * / % << >> & | ^ ~, brackets and scalar casts), with At
    // left after it; false when it is none the parser can work out. Nesting is
    // bounded before this runs (KMaxEffectNesting).
    bool EvaluateConstant(std::size_t& At, double& Value) const {
        FEvaluationDepth = 0;
        return Binary(At, Value, 0);
    }
    // Brackets, unary operators and precedence levels deeper than this are no size
    // the parser works out (the text's nesting is checked only as it is read).
    static constexpr int KMostEvaluationDepth = 64;
    mutable int FEvaluationDepth = 0;
    struct DepthScope {
        explicit DepthScope(int& D) : Depth(++D) {}
        ~DepthScope() { --Depth; }
        int& Depth;
    };

    static int Precedence(const std::string& op) {
        static const std::pair<const char*, int> table[] = {{"|", 1},  {"^", 2}, {"&", 3}, {"<<", 4},
                                                            {">>", 4}, {"+", 5}, {"-", 5}, {"*", 6},
                                                            {"/", 6},  {"%", 6}};
        for (const auto& [text, level] : table)
            if (op == text) return level;
        return 0;
    }
    // The operator at At ("<<" and ">>" are two tokens) and how many tokens it takes.
    std::string OperatorAt(std::size_t At, std::size_t& Length) const {
        Length = 1;
        if (At >= FTokens.size() || FTokens[At].Kind != TokKind::Punct) return "";
        const std::string& t = FTokens[At].Text;
        if ((t == "<" || t == ">") && At + 1 < FTokens.size() && FTokens[At + 1].Text == t &&
            FTokens[At + 1].Begin == FTokens[At].End) {
            Length = 2;
            return t + t;
        }
        return t;
    }
    bool Binary(std::size_t& At, double& Value, int Level) const {
        const DepthScope scope(FEvaluationDepth);
        if (FEvaluationDepth > KMostEvaluationDepth || !Unary(At, Value)) return false;
        for (;;) {
            std::size_t length = 1;
            const std::string op = OperatorAt(At, length);
            const int precedence = Precedence(op);
            if (precedence == 0 || precedence <= Level) return true;
            At += length;
            double right = 0;
            if (!Binary(At, right, precedence)) return false;
            const auto whole = [](double v) {
                return std::fabs(v) < 9.0e18 ? std::int64_t(v) : std::int64_t(0);
            };
            if (op == "+")
                Value += right;
            else if (op == "-")
                Value -= right;
            else if (op == "*")
                Value *= right;
            else if (op == "/" || op == "%") {
                if (right == 0) return false;
                Value = op == "/" ? std::trunc(Value / right) : std::fmod(Value, right);
            } else if (op == "<<")
                Value = right >= 0 && right < 1024 ? std::ldexp(Value, int(right)) : HUGE_VAL;
            else if (op == ">>")
                Value = right >= 0 && right < 1024 ? std::trunc(std::ldexp(Value, -int(right))) : 0;
            else if (op == "&")
                Value = double(whole(Value) & whole(right));
            else if (op == "|")
                Value = double(whole(Value) | whole(right));
            else if (op == "^")
                Value = double(whole(Value) ^ whole(right));
        }
    }
    bool Unary(std::size_t& At, double& Value) const {
        const DepthScope scope(FEvaluationDepth);
        if (At >= FTokens.size() || FEvaluationDepth > KMostEvaluationDepth) return false;
        const Token& t = FTokens[At];
        if (t.Kind == TokKind::Punct && (t.Text == "-" || t.Text == "+" || t.Text == "~")) {
            ++At;
            if (!Unary(At, Value)) return false;
            if (t.Text == "-") Value = -Value;
            if (t.Text == "~") Value = -Value - 1;
            return true;
        }
        if (t.Kind == TokKind::Number) {
            const char* text = t.Text.c_str();
            char* end = nullptr;
            Value = t.Text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')
                        ? double(std::strtoull(text, &end, 16))
                        : std::strtod(text, &end);
            ++At;
            return true;
        }
        if (t.Kind == TokKind::Ident) {
            // A scalar cast: int(...), uint(...), float(...).
            if (At + 1 < FTokens.size() && FTokens[At + 1].Text == "(") {
                TypeInfo type;
                if (!NumericType(t.Text, type) || type.Class != D3DXPC_SCALAR) return false;
                ++At;
                return Unary(At, Value);
            }
            auto it = FConstants.find(t.Text);
            if (it == FConstants.end()) return false;
            Value = it->second;
            ++At;
            return true;
        }
        if (t.Kind == TokKind::Punct && t.Text == "(") {
            ++At;
            if (!Binary(At, Value, 0) || At >= FTokens.size() || FTokens[At].Text != ")") return false;
            ++At;
            return true;
        }
        return false;
    }

    // Whether the array dimension opening at token Open belongs to a declarator with an
    // initial value: its other dimensions, semantics and annotations, then '='.
    bool InitializedDeclarator(size_t Open) const {
        size_t i = Open;
        while (i < FTokens.size() && FTokens[i].Kind != TokKind::End) {
            const std::string& t = FTokens[i].Text;
            if (FTokens[i].Kind == TokKind::Punct && t == "[") {
                if (i + 2 >= FTokens.size() || FTokens[i + 2].Text != "]") return false;
                i += 3;
            } else if (FTokens[i].Kind == TokKind::Punct && t == ":") {
                i += 2;
                if (i < FTokens.size() && FTokens[i].Text == "(") {  // register(c0), packoffset(c1.x)
                    while (i < FTokens.size() && FTokens[i].Kind != TokKind::End && FTokens[i].Text != ")")
                        ++i;
                    ++i;
                }
            } else if (FTokens[i].Kind == TokKind::Punct && t == "<") {  // annotations
                while (i < FTokens.size() && FTokens[i].Kind != TokKind::End && FTokens[i].Text != ">") ++i;
                ++i;
            } else {
                return FTokens[i].Kind == TokKind::Punct && t == "=";
            }
        }
        return false;
    }

    // Refuses a function whose calls of the effect's own functions, inlined, expand
    // past the bound (ExpandedCalls; by name: every overload is a candidate), at its
    // definition. The shader compiler's helper counts again on what it compiled.
    void CheckExpandedCalls() {
        std::unordered_map<std::string, std::vector<std::size_t>> byName;
        for (std::size_t i = 0; i < FBodies.size(); ++i) byName[FBodies[i].Name].push_back(i);
        TKCallGraph graph(FBodies.size());
        for (std::size_t i = 0; i < FBodies.size(); ++i)
            for (const std::string& callee : FBodies[i].Calls) {
                auto it = byName.find(callee);
                if (it != byName.end()) graph[i].push_back(it->second);  // else an intrinsic or a constructor
            }
        const std::size_t past =
            FunctionPastLimit(graph, ExpandedCalls(graph, KMaxEffectExpandedCalls), KMaxEffectExpandedCalls);
        if (past < FBodies.size()) return Fail(FBodies[past].At, ExpandedCallsError(FBodies[past].Name));
        // Each compiled entry's statements with its calls inlined, as the GL driver will
        // meet them: every statement is an instruction of the compiled code at least (the
        // shader compiler's helper counts the instructions themselves).
        std::vector<std::uint64_t> statements(FBodies.size());
        for (std::size_t i = 0; i < FBodies.size(); ++i) statements[i] = FBodies[i].Statements;
        const std::vector<std::uint64_t> inlined = InlinedWeights(graph, statements, KMaxEffectStageWork);
        for (const Technique& t : FEffect.Techniques)
            for (const Pass& p : t.Passes)
                for (const StateAssignment& s : p.States) {
                    if (s.Value.Type != StateValue::Compile) continue;
                    auto it = byName.find(s.Value.Text);
                    if (it == byName.end()) continue;
                    for (std::size_t f : it->second)
                        if (inlined[f] > KMaxEffectStageWork) return Fail(s.At, StageWorkError());
                }
    }

    const Token& Peek(size_t ahead = 0) const { return FTokens[std::min(FPos + ahead, FTokens.size() - 1)]; }
    const Token& Next() {
        const Token& t = Peek();
        if (FPos < FTokens.size() - 1) ++FPos;
        return t;
    }
    bool Is(const char* text, size_t ahead = 0) const {
        return Peek(ahead).Text == text && Peek(ahead).Kind != TokKind::String;
    }
    bool Accept(const char* text) {
        if (!Is(text)) return false;
        Next();
        return true;
    }
    void Fail(const Where& at, const std::string& text) {
        if (!FFailed) FErrors.push_back(ErrorLine(at, text));
        FFailed = true;
    }
    bool Expect(const char* text) {
        if (Accept(text)) return true;
        const Token& t = Peek();
        Fail(t.At, std::string("'") + text + "' expected" +
                       (t.Kind == TokKind::End ? std::string(" at the end") : " before '" + t.Text + "'"));
        return false;
    }
    void Blank(size_t begin, size_t end) {
        for (size_t i = begin; i < end && i < FEffect.Hlsl.size(); ++i)
            if (FEffect.Hlsl[i] != '\n') FEffect.Hlsl[i] = ' ';
    }
    // Skips a balanced group starting at the opening token; answers the index after it.
    void SkipGroup(const char* open, const char* close) {
        int depth = 0;
        do {
            if (Peek().Kind == TokKind::End) {
                Fail(Peek().At, std::string("'") + close + "' expected at the end");
                return;
            }
            if (Is(open))
                ++depth;
            else if (Is(close))
                --depth;
            Next();
        } while (depth > 0);
    }

    void Global() {
        const Token& t = Peek();
        if (Accept(";")) return;
        if (t.Kind == TokKind::Ident) {
            if (t.Text == "technique" || t.Text == "technique9" || t.Text == "Technique")
                return TechniqueBlock();
            if (t.Text == "asm" || t.Text == "_asm" || t.Text == "ASM" || t.Text == "__asm")
                return Fail(t.At, "asm blocks are not supported");
            if (t.Text == "struct") return SkipStruct();
            if (t.Text == "typedef") {
                while (!Is(";") && Peek().Kind != TokKind::End) Next();
                return;
            }
            if (t.Text == "cbuffer" || t.Text == "tbuffer") {
                Next();
                while (!Is("{") && Peek().Kind != TokKind::End) Next();
                SkipGroup("{", "}");
                return;
            }
            return Declaration();
        }
        Fail(t.At, "unexpected '" + t.Text + "'");
    }

    void SkipStruct() {
        Next();
        if (Peek().Kind == TokKind::Ident) Next();
        if (Is("{")) SkipGroup("{", "}");
        while (!Is(";") && Peek().Kind != TokKind::End) Next();
    }

    void Declaration() {
        const size_t declBegin = Peek().Begin;
        const Where at = Peek().At;
        bool isStatic = false, rowMajor = false, isUniform = false;
        while (Peek().Kind == TokKind::Ident && IsModifier(Peek().Text)) {
            const Token& m = Next();
            if (m.Text == "static") isStatic = true;
            if (m.Text == "row_major") rowMajor = true;
            if (m.Text == "uniform") isUniform = true;
            if (m.Text == "shared") Blank(m.Begin, m.End);  // no effect pools: ignored
        }
        (void)isUniform;
        const size_t typeBegin = Peek().Begin;
        const Token& typeTok = Next();
        if (typeTok.Kind != TokKind::Ident) return Fail(typeTok.At, "unexpected '" + typeTok.Text + "'");
        TypeInfo type;
        if (!NumericType(typeTok.Text, type)) ObjectType(typeTok.Text, type);
        if (Is("<")) {  // matrix<float, 4, 4>, vector<float, 3>
            std::vector<std::string> args;
            Next();
            while (!Is(">") && Peek().Kind != TokKind::End) {
                if (!Is(",")) args.push_back(Peek().Text);
                Next();
            }
            Expect(">");
            if (!args.empty()) {
                TypeInfo base;
                NumericType(args[0], base);
                type.Type = base.Type;
            }
            if (typeTok.Text == "matrix" && args.size() == 3)
                type.Rows = UINT(std::atoi(args[1].c_str())), type.Columns = UINT(std::atoi(args[2].c_str()));
            if (typeTok.Text == "vector" && args.size() == 2) type.Columns = UINT(std::atoi(args[1].c_str()));
        }
        const size_t typeEnd = FTokens[FPos - 1].End;
        if (rowMajor && type.Class == D3DXPC_MATRIX_COLUMNS) type.Class = D3DXPC_MATRIX_ROWS;
        if (Peek().Kind != TokKind::Ident)
            return Fail(Peek().At, "a name expected after '" + typeTok.Text + "'");
        if (Is("(", 1)) return FunctionDefinition(FText.substr(typeBegin, typeEnd - typeBegin));
        const bool blankAll = type.Ok && !type.Numeric && type.Type != D3DXPT_SAMPLER &&
                              !(type.Type >= D3DXPT_SAMPLER1D && type.Type <= D3DXPT_SAMPLERCUBE);
        for (;;) {
            Parameter p;
            p.At = Peek().At;
            p.Name = Next().Text;
            p.Class = type.Class, p.Type = type.Ok ? type.Type : D3DXPT_VOID, p.Rows = type.Rows;
            p.Columns = type.Columns;
            if (!type.Ok) p.Class = D3DXPC_STRUCT;
            while (Accept("[")) {
                const Token& count = Next();
                const int elements = std::atoi(count.Text.c_str());
                if (count.Kind != TokKind::Number || elements <= 0)
                    return Fail(count.At, "array sizes are literal numbers");
                const uint64_t total = uint64_t(p.Elements ? p.Elements : 1) * uint64_t(elements);
                if (total > KMaxEffectArrayElements)
                    return Fail(count.At, "arrays hold at most " + std::to_string(KMaxEffectArrayElements) +
                                              " elements");
                p.Elements = UINT(total);
                if (!Expect("]")) return;
            }
            while (Accept(":")) {
                const Token& sem = Next();
                if (sem.Text == "register" || sem.Text == "packoffset") {
                    if (Is("(")) SkipGroup("(", ")");
                } else if (sem.Kind == TokKind::Ident) {
                    p.Semantic = sem.Text;
                } else {
                    return Fail(sem.At, "a semantic expected after ':'");
                }
            }
            if (Is("<")) {
                const size_t begin = Peek().Begin;
                p.Annotations = Annotations();
                Blank(begin, FTokens[FPos - 1].End);
            }
            if (Is("=")) {
                const size_t begin = Peek().Begin;
                Next();
                if (Peek().Kind == TokKind::Ident && IEquals(Peek().Text, "sampler_state")) {
                    Next();
                    if (!Expect("{")) return;
                    while (!Is("}") && Peek().Kind != TokKind::End && !FFailed) {
                        StateAssignment s;
                        if (!Assignment(s, true)) return;
                        p.SamplerStates.push_back(std::move(s));
                    }
                    if (!Expect("}")) return;
                    Blank(begin, FTokens[FPos - 1].End);
                } else {
                    Initializer(p, type);
                }
            }
            if (FFailed) return;
            if (!isStatic) FEffect.Parameters.push_back(std::move(p));
            if (Accept(",")) {
                if (Peek().Kind != TokKind::Ident) return Fail(Peek().At, "a name expected after ','");
                continue;
            }
            if (!Expect(";")) return;
            break;
        }
        if (blankAll) Blank(declBegin, FTokens[FPos - 1].End);
        (void)at;
    }

    // The initial value: literal numbers (with signs, true and false) inside braces or
    // constructors; an expression leaves the value at zero. Strings keep their text.
    void Initializer(Parameter& p, const TypeInfo& type) {
        int depth = 0;
        bool literal = true;
        std::vector<double> values;
        bool negative = false;
        while (Peek().Kind != TokKind::End) {
            if (depth == 0 && (Is(",") || Is(";"))) break;
            const Token& t = Next();
            if (t.Kind == TokKind::Ident && (t.Text == "asm" || t.Text == "ASM"))
                return Fail(t.At, "asm blocks are not supported");
            if (t.Text == "{" || t.Text == "(")
                ++depth;
            else if (t.Text == "}" || t.Text == ")")
                --depth;
            else if (t.Text == ",")
                continue;
            else if (t.Text == "-")
                negative = !negative;
            else if (t.Text == "+")
                continue;
            else if (t.Kind == TokKind::Number) {
                values.push_back((negative ? -1 : 1) * std::strtod(t.Text.c_str(), nullptr));
                negative = false;
            } else if (t.Kind == TokKind::String) {
                p.String = t.Text.substr(1, t.Text.size() >= 2 ? t.Text.size() - 2 : 0);
            } else if (t.Text == "true" || t.Text == "false") {
                values.push_back(t.Text == "true" ? 1 : 0);
            } else if (t.Kind == TokKind::Ident) {
                TypeInfo ctor;
                if (!NumericType(t.Text, ctor)) literal = false;
            } else {
                literal = false;
            }
        }
        if (!type.Numeric) return;
        p.HasInitialValue = literal && !values.empty();
        if (!p.HasInitialValue) return;
        const size_t count = size_t(p.Rows) * p.Columns * (p.Elements ? p.Elements : 1);
        // One value fills every element, as a scalar initialiser does in HLSL.
        if (values.size() == 1 && count > 1) values.assign(count, values[0]);
        values.resize(count, 0.0);
        for (double v : values) {
            p.Floats.push_back(float(v));
            p.Ints.push_back(p.Type == D3DXPT_BOOL ? (v != 0 ? 1 : 0) : int32_t(v));
        }
    }

    std::vector<Parameter> Annotations() {
        std::vector<Parameter> list;
        Expect("<");
        while (!Is(">") && Peek().Kind != TokKind::End && !FFailed) {
            Parameter a;
            a.At = Peek().At;
            const Token& typeTok = Next();
            TypeInfo type;
            if (!NumericType(typeTok.Text, type) && !ObjectType(typeTok.Text, type)) {
                Fail(typeTok.At, "an annotation type expected before '" + typeTok.Text + "'");
                break;
            }
            a.Class = type.Class, a.Type = type.Type, a.Rows = type.Rows, a.Columns = type.Columns;
            if (Peek().Kind != TokKind::Ident) {
                Fail(Peek().At, "an annotation name expected");
                break;
            }
            a.Name = Next().Text;
            if (!Expect("=")) break;
            Initializer(a, type);
            if (!Expect(";")) break;
            list.push_back(std::move(a));
        }
        Expect(">");
        return list;
    }

    // Name[Index] = value; inside a pass or a sampler_state block.
    bool Assignment(StateAssignment& s, bool samplerState) {
        s.At = Peek().At;
        const Token& name = Next();
        if (name.Kind != TokKind::Ident) {
            Fail(name.At, "a state name expected before '" + name.Text + "'");
            return false;
        }
        s.Name = name.Text;
        if (Accept("[")) {
            const Token& index = Next();
            if (index.Kind != TokKind::Number) {
                Fail(index.At, "state indices are literal numbers");
                return false;
            }
            s.Index = std::atoi(index.Text.c_str());
            if (!Expect("]")) return false;
        }
        const StateInfo* info = FindState(s.Name);
        if (!info || (samplerState && info->Kind != StateKind::Sampler && info->Kind != StateKind::Texture)) {
            Fail(s.At, "unknown state '" + s.Name + "'");
            return false;
        }
        if (!Expect("=")) return false;
        if (!StateValueOf(*info, s.Value)) return false;
        return Expect(";");
    }

    bool IsParameterName(const std::string& name) const {
        for (const Parameter& p : FEffect.Parameters)
            if (p.Name == name) return true;
        return false;
    }

    bool StateValueOf(const StateInfo& info, StateValue& v) {
        const Token& first = Peek();
        if (first.Kind == TokKind::Ident && (first.Text == "asm" || first.Text == "ASM")) {
            Fail(first.At, "asm blocks are not supported");
            return false;
        }
        if (info.Kind == StateKind::VertexShader || info.Kind == StateKind::PixelShader) {
            if (first.Kind == TokKind::Ident && IEquals(first.Text, "null")) {
                Next();
                v.Type = StateValue::Null;
                return true;
            }
            if (first.Text != "compile") {
                Fail(first.At, "shaders are assigned with 'compile profile Function()' or NULL");
                return false;
            }
            Next();
            v.Type = StateValue::Compile;
            v.Profile = Next().Text;
            // The profiles shaders of this kind are written for; no other version exists.
            static const char* const vertexProfiles[] = {"vs_1_1",  "vs_2_0", "vs_2_a",
                                                         "vs_2_sw", "vs_3_0", "vs_3_sw"};
            static const char* const pixelProfiles[] = {"ps_1_1", "ps_1_2", "ps_1_3",  "ps_1_4", "ps_2_0",
                                                        "ps_2_a", "ps_2_b", "ps_2_sw", "ps_3_0", "ps_3_sw"};
            auto known = [&](const auto& list) {
                return std::any_of(std::begin(list), std::end(list),
                                   [&](const char* p) { return v.Profile == p; });
            };
            const bool vertex = known(vertexProfiles), pixel = known(pixelProfiles);
            if ((info.Kind == StateKind::VertexShader && !vertex) ||
                (info.Kind == StateKind::PixelShader && !pixel)) {
                Fail(first.At, "'" + v.Profile + "' is not a profile for " + info.Name);
                return false;
            }
            const Token& entry = Next();
            if (entry.Kind != TokKind::Ident) {
                Fail(entry.At, "a function name expected after the profile");
                return false;
            }
            v.Text = entry.Text;
            if (!Expect("(")) return false;
            while (!Is(")") && Peek().Kind != TokKind::End) {
                std::string arg;
                if (Accept("-")) arg = "-";
                const Token& a = Next();
                if (a.Kind == TokKind::Number || a.Text == "true" || a.Text == "false") {
                    arg += a.Text;
                } else if (a.Kind == TokKind::Ident && IsParameterName(a.Text) && arg.empty()) {
                    arg = a.Text;
                } else {
                    Fail(a.At, "compile arguments are literals or parameter names");
                    return false;
                }
                v.Arguments.push_back(arg);
                if (!Is(")") && !Expect(",")) return false;
            }
            return Expect(")");
        }
        // <Name>, (Name) or a bare name or number.
        std::string close;
        if (Accept("<"))
            close = ">";
        else if (Accept("("))
            close = ")";
        bool negative = Accept("-");
        const Token& t = Next();
        if (t.Kind == TokKind::Number) {
            v.Type = StateValue::Literal;
            v.Number = (negative ? -1 : 1) * std::strtod(t.Text.c_str(), nullptr);
            if (t.Text.size() > 2 && (t.Text[1] == 'x' || t.Text[1] == 'X'))
                v.Number = double(std::strtoul(t.Text.c_str(), nullptr, 16));
        } else if (t.Kind == TokKind::Ident) {
            DWORD named = 0;
            if (IsParameterName(t.Text)) {
                v.Type = StateValue::Parameter;
                v.Text = t.Text;
            } else if (FindStateValue(info.Values, t.Text, named) ||
                       FindStateValue(ValueSet::Bool, t.Text, named)) {
                v.Type = StateValue::Literal;
                v.Number = named;
            } else {
                Fail(t.At, "'" + t.Text + "' is no value of " + info.Name);
                return false;
            }
        } else {
            Fail(t.At, "a value expected for " + std::string(info.Name));
            return false;
        }
        if (!close.empty() && !Expect(close.c_str())) return false;
        if ((info.Kind == StateKind::Texture || info.Kind == StateKind::SamplerObject) &&
            v.Type != StateValue::Parameter) {
            Fail(t.At, std::string(info.Name) + " takes a parameter name");
            return false;
        }
        return true;
    }

    void TechniqueBlock() {
        const size_t begin = Peek().Begin;
        Technique tech;
        tech.At = Peek().At;
        Next();
        if (Peek().Kind == TokKind::Ident) tech.Name = Next().Text;
        if (Is("<")) tech.Annotations = Annotations();
        if (!Expect("{")) return;
        while (!Is("}") && Peek().Kind != TokKind::End && !FFailed) {
            if (!(Peek().Text == "pass" || Peek().Text == "Pass")) {
                Fail(Peek().At, "'pass' expected before '" + Peek().Text + "'");
                return;
            }
            Pass pass;
            pass.At = Peek().At;
            Next();
            if (Peek().Kind == TokKind::Ident) pass.Name = Next().Text;
            if (Is("<")) pass.Annotations = Annotations();
            if (!Expect("{")) return;
            while (!Is("}") && Peek().Kind != TokKind::End && !FFailed) {
                StateAssignment s;
                if (!Assignment(s, false)) return;
                pass.States.push_back(std::move(s));
            }
            if (!Expect("}")) return;
            tech.Passes.push_back(std::move(pass));
        }
        if (!Expect("}")) return;
        Blank(begin, FTokens[FPos - 1].End);
        FEffect.Techniques.push_back(std::move(tech));
    }

    void FunctionDefinition(const std::string& returnType) {
        Function f;
        f.ReturnType = returnType;
        const Where at = Peek().At;
        f.Name = Next().Text;
        Next();  // (
        std::vector<std::vector<size_t>> params(1);
        int depth = 0;
        while (Peek().Kind != TokKind::End) {
            if (depth == 0 && Is(")")) break;
            if (Is("(")) ++depth;
            if (Is(")")) --depth;
            if (depth == 0 && Is(",")) {
                Next();
                params.emplace_back();
                continue;
            }
            params.back().push_back(FPos);
            Next();
        }
        if (!Expect(")")) return;
        for (const std::vector<size_t>& toks : params) {
            if (toks.empty()) continue;
            Function::Param param;
            param.Text = FText.substr(FTokens[toks.front()].Begin,
                                      FTokens[toks.back()].End - FTokens[toks.front()].Begin);
            for (size_t k : toks) {
                const Token& t = FTokens[k];
                if (t.Text == "uniform") param.Uniform = true;
                if (t.Text == ":" || t.Text == "=" || t.Text == "[") break;
                if (t.Kind == TokKind::Ident) param.Name = t.Text;
            }
            f.Params.push_back(std::move(param));
        }
        if (params.size() == 1 && params[0].size() == 1 && FTokens[params[0][0]].Text == "void")
            f.Params.clear();
        if (Accept(":")) f.Semantic = Next().Text;
        if (Is("{")) {
            Body body{f.Name, at, {}, 0};
            const size_t begin = FPos;
            SkipGroup("{", "}");
            for (size_t k = begin; k + 1 < FPos; ++k) {
                if (FTokens[k].Kind == TokKind::Ident && FTokens[k + 1].Text == "(" &&
                    FTokens[k + 1].Kind == TokKind::Punct)
                    body.Calls.push_back(FTokens[k].Text);
                if (FTokens[k].Kind == TokKind::Punct && FTokens[k].Text == ";") ++body.Statements;
            }
            FBodies.push_back(std::move(body));
        } else
            Expect(";");
        FEffect.Functions.push_back(std::move(f));
    }
};

}  // namespace

Effect ParseEffect(const std::string& Text, std::vector<std::string>& Errors) {
    Parser parser(Text, Errors);
    return parser.Run();
}

}  // namespace zarn::ex9::fx
