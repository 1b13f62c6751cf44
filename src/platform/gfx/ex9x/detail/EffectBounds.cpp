#include "platform/gfx/ex9x/detail/EffectBounds.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "platform/gfx/ex9x/detail/EffectParser.h"

namespace zarn::ex9::fx {

namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The tokens of a source text line by line, as the preprocessor sees them: comments
// dropped, strings whole, directive lines (with their continuations) apart.
class TKSourceLexer {
public:
    explicit TKSourceLexer(const std::string& Text) : FText(Text) {}

    // The next token; false at the end. Directive is true for the tokens of a
    // directive line; Line is where the token starts.
    bool Next(std::string& Token, bool& Directive, int& Line) {
        const std::size_t n = FText.size();
        for (;;) {
            if (FPos >= n) return false;
            const char c = FText[FPos];
            if (c == '\\' && FPos + 1 < n && FText[FPos + 1] == '\n') {  // continuation
                FPos += 2, ++FLine;
                continue;
            }
            if (c == '\n') {
                ++FPos, ++FLine, FLineStart = true, FDirective = false;
                continue;
            }
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++FPos;
                continue;
            }
            if (c == '/' && FPos + 1 < n && FText[FPos + 1] == '/') {
                while (FPos < n && FText[FPos] != '\n') ++FPos;
                continue;
            }
            if (c == '/' && FPos + 1 < n && FText[FPos + 1] == '*') {
                FPos += 2;
                while (FPos + 1 < n && !(FText[FPos] == '*' && FText[FPos + 1] == '/')) {
                    if (FText[FPos] == '\n') ++FLine;
                    ++FPos;
                }
                FPos = std::min(n, FPos + 2);
                continue;
            }
            break;
        }
        FStartsDirective = FLineStart && FText[FPos] == '#';
        if (FStartsDirective) FDirective = true;
        FLineStart = false;
        Directive = FDirective;
        Line = FLine;
        const std::size_t begin = FBegin = FPos;
        const char c = FText[FPos];
        if (IsWordChar(c)) {
            while (FPos < n && IsWordChar(FText[FPos])) ++FPos;
        } else if (c == '"') {
            ++FPos;
            while (FPos < n && FText[FPos] != '"' && FText[FPos] != '\n') FPos += FText[FPos] == '\\' ? 2 : 1;
            FPos = std::min(n, FPos + 1);
        } else {
            ++FPos;
        }
        Token.assign(FText, begin, FPos - begin);
        // Whether a '(' follows at once: a function-like macro's definition.
        FGlued = FPos < n && FText[FPos] == '(';
        return true;
    }
    bool GluedParen() const { return FGlued; }
    // Where the last token began in the text.
    std::size_t TokenBegin() const { return FBegin; }
    // The token is the '#' that begins a directive line.
    bool StartsDirective() const { return FStartsDirective; }

private:
    const std::string& FText;
    std::size_t FPos = 0, FBegin = 0;
    int FLine = 1;
    bool FLineStart = true, FDirective = false, FGlued = false, FStartsDirective = false;
};

struct TKDeepStackJob {
    void (*Work)(void*);
    void* Argument;
    std::exception_ptr Failure;
};

void* RunDeepStackJob(void* Job) {
    auto* job = static_cast<TKDeepStackJob*>(Job);
    // What the work raises (no memory for its tree) goes back to the caller,
    // whose thread handles it, instead of ending the program here.
    try {
        job->Work(job->Argument);
    } catch (...) {
        job->Failure = std::current_exception();
    }
    return nullptr;
}

// Reserved, not committed: only the pages the recursion reaches are ever touched.
constexpr std::size_t KDeepStackBytes = std::size_t(256) << 20;

}  // namespace

bool RunOnDeepStack(void (*Work)(void*), void* Argument) {
    TKDeepStackJob job{Work, Argument, nullptr};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    const bool made = pthread_attr_setstacksize(&attr, KDeepStackBytes) == 0 &&
                      pthread_create(&thread, &attr, &RunDeepStackJob, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!made) return false;
    pthread_join(thread, nullptr);
    if (job.Failure) std::rethrow_exception(job.Failure);
    return true;
}

namespace {

// One walk of the call graph for both counts, each function once, without recursion
// of its own: a function's count starts at Start(f), and each call adds the largest
// of its candidates' Cost(counted callee) (a callee still being counted, i.e.
// recursion, costs Recursive). Counts above Limit are answered as Limit + 1.
template <class TStart, class TCost>
std::vector<std::uint64_t> WalkCallGraph(const TKCallGraph& Calls, std::uint64_t Limit, TStart Start, TCost Cost,
                                         std::uint64_t Recursive) {
    const std::uint64_t over = Limit + 1;
    std::vector<std::uint64_t> value(Calls.size(), 0);
    std::vector<std::uint8_t> state(Calls.size(), 0);  // 0 not seen, 1 being counted, 2 counted
    struct Frame {
        std::size_t Function, Call = 0, Candidate = 0;
        std::uint64_t Sum = 0, Best = 0;
    };
    std::vector<Frame> stack;
    const auto enter = [&](std::size_t f) {
        state[f] = 1;
        stack.push_back(Frame{f, 0, 0, std::min(over, Start(f))});
    };
    for (std::size_t root = 0; root < Calls.size(); ++root) {
        if (state[root] != 0) continue;
        enter(root);
        while (!stack.empty()) {
            Frame& f = stack.back();
            const auto& calls = Calls[f.Function];
            if (f.Call == calls.size() || f.Sum >= over) {
                value[f.Function] = std::min(f.Sum, over);
                state[f.Function] = 2;
                stack.pop_back();
                continue;
            }
            const std::vector<std::size_t>& candidates = calls[f.Call];
            if (f.Candidate == candidates.size()) {
                f.Sum = std::min(over, f.Sum + f.Best);
                f.Best = 0, f.Candidate = 0, ++f.Call;
                continue;
            }
            const std::size_t callee = candidates[f.Candidate];
            if (callee >= Calls.size()) {
                ++f.Candidate;
                continue;
            }
            if (state[callee] == 0) {  // counted first; this candidate is read again after
                enter(callee);
                continue;
            }
            f.Best = std::max(f.Best, state[callee] == 2 ? Cost(value[callee]) : Recursive);
            ++f.Candidate;
        }
    }
    return value;
}

}  // namespace

std::vector<std::uint64_t> ExpandedCalls(const TKCallGraph& Calls, std::uint64_t Limit) {
    return WalkCallGraph(
        Calls, Limit, [](std::size_t) { return std::uint64_t{0}; },
        [](std::uint64_t Callee) { return 1 + Callee; }, 1);
}

std::vector<std::uint64_t> InlinedWeights(const TKCallGraph& Calls, const std::vector<std::uint64_t>& Weights,
                                          std::uint64_t Limit) {
    return WalkCallGraph(
        Calls, Limit, [&](std::size_t f) { return Weights[f]; }, [](std::uint64_t Callee) { return Callee; }, 0);
}

std::size_t FunctionPastLimit(const TKCallGraph& Calls, const std::vector<std::uint64_t>& Expanded,
                              std::uint64_t Limit) {
    std::size_t first = Calls.size();
    for (std::size_t f = 0; f < Calls.size(); ++f) {
        if (Expanded[f] <= Limit) continue;
        if (first == Calls.size()) first = f;
        bool within = true;
        for (const std::vector<std::size_t>& candidates : Calls[f])
            for (std::size_t callee : candidates)
                within = within && (callee >= Calls.size() || Expanded[callee] <= Limit);
        if (within) return f;
    }
    return first;
}

std::string StageWorkError() {
    return "the shader asks the driver for more than " + std::to_string(KMaxEffectStageWork) +
           " instructions once its calls are inlined";
}

std::string ExpandedCallsError(const std::string& Function) {
    return "the function '" + Function + "' expands to more than " + std::to_string(KMaxEffectExpandedCalls) +
           " calls (every call counted with the calls inside what it calls)";
}

// The placeholder of shelved string Index: control characters no effect text holds.
std::string ShelfPlaceholder(std::size_t Index) { return "\"\x01" + std::to_string(Index) + "\x01\""; }

std::string ShelveLongStrings(const std::string& Text, std::vector<std::string>& Shelf) {
    TKSourceLexer lexer(Text);
    std::string token, out;
    bool directive = false;
    int line = 1;
    std::size_t copied = 0;
    while (lexer.Next(token, directive, line)) {
        if (token.size() <= KMaxUnshelvedString || token[0] != '"') continue;
        out.append(Text, copied, lexer.TokenBegin() - copied);
        out += ShelfPlaceholder(Shelf.size());
        Shelf.push_back(token);
        copied = lexer.TokenBegin() + token.size();
    }
    if (copied == 0) return Text;
    out.append(Text, copied, std::string::npos);
    return out;
}

void RestoreLongStrings(std::string& Text, const std::vector<std::string>& Shelf) {
    for (std::size_t i = 0; i < Shelf.size(); ++i) {
        const std::string placeholder = ShelfPlaceholder(i);
        for (std::size_t at = Text.find(placeholder); at != std::string::npos;
             at = Text.find(placeholder, at + Shelf[i].size()))
            Text.replace(at, placeholder.size(), Shelf[i]);
    }
}

std::string CheckNulBytes(const std::string& Text, const std::string& File) {
    const std::size_t at = Text.find('\0');
    if (at == std::string::npos) return "";
    const int line = 1 + int(std::count(Text.begin(), Text.begin() + std::ptrdiff_t(at), '\n'));
    return ErrorLine(Where{File, line},
                     File == "memory" ? "the effect contains a NUL byte" : "the include contains a NUL byte");
}

std::string CheckSourceNesting(const std::string& Text, const std::string& File) {
    TKSourceLexer lexer(Text);
    std::string token;
    bool directive = false;
    int line = 1, depth = 0;
    while (lexer.Next(token, directive, line)) {
        if (token == "(" || token == "[" || token == "{") {
            if (++depth > KMaxEffectNesting)
                return ErrorLine(Where{File, line}, "brackets nest deeper than " +
                                                        std::to_string(KMaxEffectNesting) + " levels");
        } else if (token == ")" || token == "]" || token == "}") {
            depth = std::max(0, depth - 1);
        }
    }
    return "";
}

void TKMacroBudget::Add(const std::string& File, const std::string& Text) {
    TKSourceLexer lexer(Text);
    Code code{File, {}};
    std::string token;
    bool directive = false;
    int line = 1;
    // The directive being read: its tokens after '#'.
    std::vector<std::string> words;
    int directiveLine = -1;
    bool glued = false;
    auto finishDirective = [&] {
        if (words.size() >= 2 && words[0] == "define") {
            Macro m;
            m.At = Where{File, directiveLine};
            std::size_t i = 2;
            if (glued) {
                m.Function = true;
                for (i = 3; i < words.size() && words[i] != ")"; ++i)
                    if (words[i] != ",") m.Params.push_back(words[i]);
                ++i;
            }
            if (i < words.size()) m.Body.assign(words.begin() + std::ptrdiff_t(i), words.end());
            std::vector<Macro>& definitions = FMacros[words[1]];
            if (definitions.empty()) FOrder.push_back(words[1]);
            definitions.push_back(std::move(m));
        }
        words.clear();
        directiveLine = -1;
    };
    while (lexer.Next(token, directive, line)) {
        if (directive) {
            if (lexer.StartsDirective()) {
                finishDirective();
                directiveLine = line;
                continue;
            }
            // The macro name of a definition: is '(' glued to it?
            if (words.size() == 1 && words[0] == "define") glued = lexer.GluedParen();
            words.push_back(token);
            continue;
        }
        if (directiveLine >= 0) finishDirective();
        code.Tokens.push_back(token);
    }
    finishDirective();
    FCode.push_back(std::move(code));
}

namespace {

using TKSize = TKMacroBudget::Size;

// Saturating at one past the bound: every count above it is as good as any other.
std::uint64_t Saturate(std::uint64_t Value, std::uint64_t Bound) { return std::min(Value, Bound + 1); }
std::uint64_t Plus(std::uint64_t A, std::uint64_t B, std::uint64_t Bound) { return Saturate(A + B, Bound); }
std::uint64_t Times(std::uint64_t A, std::uint64_t B, std::uint64_t Bound) {
    if (A != 0 && B > (Bound + 1) / A) return Bound + 1;
    return Saturate(A * B, Bound);
}

void CopyWork(TKSize& Into, const TKSize& What, std::uint64_t Count);

void Grow(std::vector<std::uint64_t>& V, std::size_t N) {
    if (V.size() < N) V.resize(N, 0);
}

// Into's output and work += Count copies of What's output (What over the same
// parameters as Into); the copies' work too when Work.
void AddCopies(TKSize& Into, const TKSize& What, std::uint64_t Count, bool Work = true) {
    constexpr std::uint64_t T = KMaxEffectExpandedTokens;
    Into.Tokens = Plus(Into.Tokens, Times(What.Tokens, Count, T), T);
    Into.Bytes = Plus(Into.Bytes, Times(What.Bytes, Count, KMaxEffectExpandedBytes), KMaxEffectExpandedBytes);
    Grow(Into.Copies, What.Copies.size());
    for (std::size_t k = 0; k < What.Copies.size(); ++k)
        Into.Copies[k] = Plus(Into.Copies[k], Times(What.Copies[k], Count, T), T);
    if (Work) CopyWork(Into, What, Count);
}

// Into's work += Count times copying What's output.
void CopyWork(TKSize& Into, const TKSize& What, std::uint64_t Count) {
    constexpr std::uint64_t T = KMaxEffectExpandedTokens;
    Into.Work = Plus(Into.Work, Times(What.Tokens, Count, T), T);
    Grow(Into.WorkCopies, What.Copies.size());
    for (std::size_t k = 0; k < What.Copies.size(); ++k)
        Into.WorkCopies[k] = Plus(Into.WorkCopies[k], Times(What.Copies[k], Count, T), T);
}

// Into's work += What's work (once).
void AddWork(TKSize& Into, const TKSize& What) {
    constexpr std::uint64_t T = KMaxEffectExpandedTokens;
    Into.Work = Plus(Into.Work, What.Work, T);
    Grow(Into.WorkCopies, What.WorkCopies.size());
    for (std::size_t k = 0; k < What.WorkCopies.size(); ++k)
        Into.WorkCopies[k] = Plus(Into.WorkCopies[k], What.WorkCopies[k], T);
}

// The larger of two sizes, part by part.
void TakeLarger(TKSize& Into, const TKSize& Other) {
    Into.Tokens = std::max(Into.Tokens, Other.Tokens);
    Into.Bytes = std::max(Into.Bytes, Other.Bytes);
    Into.Work = std::max(Into.Work, Other.Work);
    Grow(Into.Copies, Other.Copies.size());
    Grow(Into.WorkCopies, Other.WorkCopies.size());
    for (std::size_t k = 0; k < Other.Copies.size(); ++k)
        Into.Copies[k] = std::max(Into.Copies[k], Other.Copies[k]);
    for (std::size_t k = 0; k < Other.WorkCopies.size(); ++k)
        Into.WorkCopies[k] = std::max(Into.WorkCopies[k], Other.WorkCopies[k]);
}

bool Over(const TKSize& S) {
    return S.Tokens > KMaxEffectExpandedTokens || S.Work > KMaxEffectExpandedTokens ||
           S.Bytes > KMaxEffectExpandedBytes;
}

}  // namespace

bool TKMacroBudget::MayNameFunctionMacro(const std::string& Left, bool LeftOpen, const std::string& Right,
                                         bool RightOpen) const {
    for (const auto& [name, definitions] : FMacros) {
        bool function = false;
        for (const Macro& m : definitions) function = function || m.Function;
        if (!function) continue;
        // The name is Left's end (or anything, when Left is an argument) joined to
        // Right's start (or anything).
        if (LeftOpen && RightOpen) return true;
        if (LeftOpen && name.size() >= Right.size() &&
            name.compare(name.size() - Right.size(), Right.size(), Right) == 0)
            return true;
        if (RightOpen && name.compare(0, Left.size(), Left) == 0) return true;
        if (!LeftOpen && !RightOpen && name == Left + Right) return true;
    }
    return false;
}

const TKSize& TKMacroBudget::ShapeOf(const std::string& Name) {
    auto memo = FShapes.find(Name);
    if (memo != FShapes.end()) return memo->second;
    TKSize shape;
    FExpanding[Name] = true;
    for (const Macro& m : FMacros.at(Name)) {
        const Macro* outer = std::exchange(FCurrent, &m);
        TakeLarger(shape, SizeOf(m.Body, 0, m.Body.size(), m.Function ? &m.Params : nullptr, true));
        FCurrent = outer;
    }
    FExpanding[Name] = false;
    return FShapes[Name] = std::move(shape);
}

TKSize TKMacroBudget::SizeOf(const std::vector<std::string>& Tokens, std::size_t Begin, std::size_t End,
                             const std::vector<std::string>* Params, bool Nested) {
    TKSize total;
    auto parameter = [&](const std::string& t) -> std::ptrdiff_t {
        if (!Params) return -1;
        auto it = std::find(Params->begin(), Params->end(), t);
        return it == Params->end() ? -1 : it - Params->begin();
    };
    auto refuse = [&](std::string Why) {
        if (FRefused.empty()) {
            FRefused = std::move(Why);
            FRefusedAt = FCurrent ? FCurrent->At : Where{FCode.empty() ? "memory" : FCode.back().File, 1};
        }
        total.Work = KMaxEffectExpandedTokens + 1;  // stops every count above
    };
    for (std::size_t i = Begin; i < End && !Over(total) && FRefused.empty(); ++i) {
        const std::string& t = Tokens[i];
        if (t == "#" && Nested && i + 1 < End && Tokens[i + 1] == "#") {
            // The pasted token may be any macro's name: counted as the largest
            // object-like one, refused when it may be a function-like one.
            const bool leftOpen = i == Begin || parameter(Tokens[i - 1]) >= 0;
            const bool rightOpen = i + 2 >= End || parameter(Tokens[i + 2]) >= 0;
            ++i;
            if (MayNameFunctionMacro(leftOpen ? "" : Tokens[i - 2], leftOpen, rightOpen ? "" : Tokens[i + 1],
                                     rightOpen)) {
                refuse("a macro pastes ('##') what may name a function-like macro");
                break;
            }
            AddCopies(total, TKSize{FLargestObject.Tokens, FLargestObject.Bytes, 0, {}, {}}, 1, false);
            AddWork(total, TKSize{0, 0, FLargestObject.Work + KMacroExpansionTokens, {}, {}});
            continue;
        }
        if (const std::ptrdiff_t k = parameter(t); k >= 0) {
            TKSize argument;
            argument.Copies.assign(std::size_t(k) + 1, 0);
            argument.Copies[std::size_t(k)] = 1;
            AddCopies(total, argument, 1);
            continue;
        }
        auto it = FMacros.find(t);
        const auto expanding = it == FMacros.end() ? FExpanding.end() : FExpanding.find(t);
        if (it == FMacros.end() || (expanding != FExpanding.end() && expanding->second)) {
            AddCopies(total, TKSize{1, t.size() + 1, 0, {}, {}}, 1);
            continue;
        }
        bool function = false, object = false;
        for (const Macro& m : it->second) (m.Function ? function : object) = true;
        const bool invoked = i + 1 < End && Tokens[i + 1] == "(";
        if (function && !invoked && Nested) {
            refuse("the function-like macro '" + t +
                   "' is named without its arguments inside a macro or an argument");
            break;
        }
        if (!invoked || !function) {
            const TKSize& shape = ShapeOf(t);
            if (!FRefused.empty()) break;
            // Invoked by name only: an object-like definition's size, written as it
            // is otherwise.
            if (!object) {
                AddCopies(total, TKSize{1, t.size() + 1, 0, {}, {}}, 1);
                continue;
            }
            AddCopies(total, TKSize{shape.Tokens, shape.Bytes, 0, {}, {}}, 1, false);
            AddWork(total, TKSize{0, 0, shape.Work + KMacroExpansionTokens, {}, {}});
            continue;
        }
        // The arguments, split at the commas of the invocation's own level.
        std::vector<std::pair<std::size_t, std::size_t>> args;
        std::size_t argBegin = i + 2, j = i + 2;
        int depth = 1;
        for (; j < End; ++j) {
            if (Tokens[j] == "(") ++depth;
            if (Tokens[j] == ")" && --depth == 0) break;
            if (Tokens[j] == "," && depth == 1) args.emplace_back(argBegin, j), argBegin = j + 1;
        }
        if (j >= End) {
            if (Nested) {
                refuse("an invocation of '" + t + "' inside a macro ends outside it");
                break;
            }
            AddCopies(total, TKSize{1, t.size() + 1, 0, {}, {}}, 1);  // an error of the text
            continue;
        }
        args.emplace_back(argBegin, j);
        const TKSize shape = ShapeOf(t);  // a copy: the memo may grow below
        if (!FRefused.empty()) break;
        // Its own tokens and work, then each argument: expanded once, copied once
        // and once more for every place the expansion handles it, and held as often
        // as the expansion holds it.
        AddCopies(total, TKSize{shape.Tokens, shape.Bytes, 0, {}, {}}, 1, false);
        AddWork(total, TKSize{0, 0, shape.Work + KMacroExpansionTokens, {}, {}});
        for (std::size_t k = 0; k < args.size(); ++k) {
            const TKSize arg = SizeOf(Tokens, args[k].first, args[k].second, Params, true);
            AddWork(total, arg);
            CopyWork(total, arg, (k < shape.WorkCopies.size() ? shape.WorkCopies[k] : 0) + 1);
            if (k < shape.Copies.size() && shape.Copies[k] > 0) AddCopies(total, arg, shape.Copies[k], false);
        }
        i = j;
    }
    return total;
}

std::string TKMacroBudget::Check(Where& At) {
    FShapes.clear();
    FExpanding.clear();
    FRefused.clear();
    FCurrent = nullptr;
    FLargestObject = TKSize();
    const std::string limit = std::to_string(KMaxEffectExpandedTokens) + " tokens or " +
                              std::to_string(KMaxEffectExpandedBytes >> 20) + " MB";
    // Object-like macros first: a pasted name may be any of them.
    for (const std::string& name : FOrder) {
        bool object = false;
        for (const Macro& m : FMacros.at(name)) object = object || !m.Function;
        if (object) TakeLarger(FLargestObject, ShapeOf(name));
    }
    FShapes.clear();
    for (const std::string& name : FOrder) {
        const TKSize& shape = ShapeOf(name);
        if (!FRefused.empty()) break;
        if (Over(shape)) {
            At = FMacros.at(name).front().At;
            return "the macro '" + name + "' expands to more than " + limit;
        }
    }
    TKSize total;
    for (const Code& code : FCode) {
        if (!FRefused.empty()) break;
        const TKSize size = SizeOf(code.Tokens, 0, code.Tokens.size(), nullptr, false);
        AddCopies(total, size, 1, false);
        AddWork(total, size);
        if (FRefused.empty() && Over(total)) {
            At = Where{code.File, 1};
            return "the effect expands to more than " + limit;
        }
    }
    if (!FRefused.empty()) {
        At = FRefusedAt;
        return FRefused;
    }
    return "";
}

}  // namespace zarn::ex9::fx
