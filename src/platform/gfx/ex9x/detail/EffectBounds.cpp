#include "platform/gfx/ex9x/detail/EffectBounds.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>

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

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a + b > KMaxEffectExpandedTokens ? KMaxEffectExpandedTokens + 1 : a + b;
}

std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > (KMaxEffectExpandedTokens + 1) / a) return KMaxEffectExpandedTokens + 1;
    return std::min<std::uint64_t>(a * b, KMaxEffectExpandedTokens + 1);
}

struct TKDeepStackJob {
    void (*Work)(void*);
    void* Argument;
};

void* RunDeepStackJob(void* Job) {
    auto* job = static_cast<TKDeepStackJob*>(Job);
    job->Work(job->Argument);
    return nullptr;
}

// Reserved, not committed: only the pages the recursion reaches are ever touched.
constexpr std::size_t KDeepStackBytes = std::size_t(256) << 20;

}  // namespace

bool RunOnDeepStack(void (*Work)(void*), void* Argument) {
    TKDeepStackJob job{Work, Argument};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    const bool made = pthread_attr_setstacksize(&attr, KDeepStackBytes) == 0 &&
                      pthread_create(&thread, &attr, &RunDeepStackJob, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!made) return false;
    pthread_join(thread, nullptr);
    return true;
}

std::vector<std::uint64_t> ExpandedCalls(const TKCallGraph& Calls, std::uint64_t Limit) {
    const std::uint64_t over = Limit + 1;
    std::vector<std::uint64_t> value(Calls.size(), 0);
    std::vector<std::uint8_t> state(Calls.size(), 0);  // 0 not seen, 1 being counted, 2 counted
    struct Frame {
        std::size_t Function, Call = 0, Candidate = 0;
        std::uint64_t Sum = 0, Best = 0;
    };
    std::vector<Frame> stack;
    for (std::size_t root = 0; root < Calls.size(); ++root) {
        if (state[root] != 0) continue;
        state[root] = 1;
        stack.push_back(Frame{root});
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
                state[callee] = 1;
                stack.push_back(Frame{callee});
                continue;
            }
            f.Best = std::max(f.Best, state[callee] == 2 ? 1 + value[callee] : 1);
            ++f.Candidate;
        }
    }
    return value;
}

std::size_t FunctionPastLimit(const TKCallGraph& Calls, const std::vector<std::uint64_t>& Expanded,
                              std::uint64_t Limit) {
    std::size_t first = Calls.size();
    for (std::size_t f = 0; f < Calls.size(); ++f) {
        if (Expanded[f] <= Limit) continue;
        if (first == Calls.size()) first = f;
        bool within = true;
        for (const std::vector<std::size_t>& candidates : Calls[f])
            for (std::size_t callee : candidates) within = within && (callee >= Calls.size() || Expanded[callee] <= Limit);
        if (within) return f;
    }
    return first;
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
            if (!FMacros.count(words[1])) FOrder.push_back(words[1]);
            FMacros[words[1]] = std::move(m);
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

std::uint64_t TKMacroBudget::WeightOf(const std::string& Name) {
    auto memo = FWeights.find(Name);
    if (memo != FWeights.end()) return memo->second;
    const Macro& m = FMacros.at(Name);
    FExpanding[Name] = true;
    const std::uint64_t weight = SizeOf(m.Body, 0, m.Body.size(), m.Function ? &m.Params : nullptr);
    FExpanding[Name] = false;
    FWeights[Name] = weight;
    return weight;
}

std::uint64_t TKMacroBudget::SizeOf(const std::vector<std::string>& Tokens, std::size_t Begin,
                                    std::size_t End, const std::vector<std::string>* Params) {
    std::uint64_t total = 0;
    for (std::size_t i = Begin; i < End && total <= KMaxEffectExpandedTokens; ++i) {
        const std::string& t = Tokens[i];
        // A parameter counts where its argument is known: at the invocation.
        if (Params && std::find(Params->begin(), Params->end(), t) != Params->end()) continue;
        auto it = FMacros.find(t);
        const auto expanding = it == FMacros.end() ? FExpanding.end() : FExpanding.find(t);
        if (it == FMacros.end() || (expanding != FExpanding.end() && expanding->second)) {
            total = SaturatingAdd(total, 1);
            continue;
        }
        if (!it->second.Function) {
            total = SaturatingAdd(total, WeightOf(t));
            continue;
        }
        if (i + 1 >= End || Tokens[i + 1] != "(") {
            total = SaturatingAdd(total, 1);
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
        if (j >= End) {  // the invocation runs past this text: counted as written
            total = SaturatingAdd(total, 1);
            continue;
        }
        args.emplace_back(argBegin, j);
        const Macro& m = it->second;
        std::uint64_t size = WeightOf(t);
        for (std::size_t k = 0; k < m.Params.size() && k < args.size(); ++k) {
            const auto uses = std::uint64_t(std::count(m.Body.begin(), m.Body.end(), m.Params[k]));
            if (uses == 0) continue;
            size = SaturatingAdd(
                size, SaturatingMultiply(uses, SizeOf(Tokens, args[k].first, args[k].second, Params)));
        }
        total = SaturatingAdd(total, size);
        i = j;
    }
    return total;
}

std::string TKMacroBudget::Check(Where& At) {
    FWeights.clear();
    FExpanding.clear();
    const std::string limit = std::to_string(KMaxEffectExpandedTokens);
    for (const std::string& name : FOrder)
        if (WeightOf(name) > KMaxEffectExpandedTokens) {
            At = FMacros.at(name).At;
            return "the macro '" + name + "' expands to more than " + limit + " tokens";
        }
    std::uint64_t total = 0;
    for (const Code& code : FCode) {
        total = SaturatingAdd(total, SizeOf(code.Tokens, 0, code.Tokens.size(), nullptr));
        if (total > KMaxEffectExpandedTokens) {
            At = Where{code.File, 1};
            return "the effect expands to more than " + limit + " tokens";
        }
    }
    return "";
}

}  // namespace zarn::ex9::fx
