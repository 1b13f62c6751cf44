// What the effect compiler accepts at most, and the checks that hold a text to it before
// the preprocessor or the shader front end see it. The front end recurses once per
// bracket, unary operator and chained assignment, and its preprocessor expands macros
// and includes without end; an effect a user types or receives must not crash, freeze
// or exhaust the program, so a text beyond these bounds is refused with a line-numbered
// error instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gfx/ex9x/detail/EffectParser.h"

namespace zarn::ex9::fx {

// Brackets ( [ { open at once.
constexpr int KMaxEffectNesting = 256;
// Operators in one statement (between ';', '{' and '}'); each one is a level of the
// expression tree the front end walks recursively.
constexpr std::size_t KMaxEffectStatementOperators = 8192;
// Elements of one array (its dimensions multiplied).
constexpr std::uint64_t KMaxEffectArrayElements = 65536;
// Elements of one dimension of an array with an initial value: the compiler builds the
// value as one instruction with an operand per element, and an instruction of the
// compiled code holds at most 65,535 words, three of them its own.
constexpr std::uint64_t KMaxEffectInitializedArrayElements = 65532;
// Calls one function expands to when every call is replaced by what it calls (the
// compiler inlines them; its time and memory grow with the expansion).
constexpr std::uint64_t KMaxEffectExpandedCalls = 4096;
// Instructions (of the compiled code) one stage may ask the GL driver for once it has
// inlined every call into the entry point, and all programs of an effect's passes
// together: the driver's compile and link take time and memory with them (measured on
// Mesa's software renderer: 60 to 100 microseconds and 3.5 KB for each, so about a
// second and 60 MB for one stage at the bound; a statement is about 4 instructions).
constexpr std::uint64_t KMaxEffectStageWork = 16'384;
constexpr std::uint64_t KMaxEffectWork = 32'768;
// The plain text the shader compiler reads for all of an effect's stages together
// (each stage compiles the whole text): its time grows with it (about 0.3 s a MB).
constexpr std::uint64_t KMaxEffectCompiledBytes = 4u << 20;
constexpr std::size_t KMaxEffectTechniques = 1024;
constexpr std::size_t KMaxEffectParameters = 4096;
// Files open inside each other; an include already open is refused as a cycle.
constexpr std::size_t KMaxEffectIncludeDepth = 32;
// The effect's own text and every included file, together, before expansion.
constexpr std::size_t KMaxEffectSourceBytes = 8u << 20;
// Tokens the whole effect may expand to (macros expanded), and the preprocessed text.
constexpr std::uint64_t KMaxEffectExpandedTokens = 1'000'000;
constexpr std::uint64_t KMaxEffectExpandedBytes = 16u << 20;
constexpr std::size_t KMaxEffectPreprocessedBytes = 32u << 20;
// What the preprocessor spends on one macro's expansion, in tokens of plain text: it
// copies the arguments and keeps a frame of its own for each (measured: one
// expansion costs it about as much time and memory as 64 tokens passed through).
constexpr std::uint64_t KMacroExpansionTokens = 64;

// How many calls each function expands to when every call is replaced by what it
// calls, as shader compilers inline them (a few lines whose functions call the one
// before them twice expand to thousands of calls, and the compilers' time and memory
// grow with the expansion). Calls[f] holds, per call that function f makes, the
// functions it may be (overloads: the largest counts; none: an intrinsic, which
// counts nothing); a call of a function being counted (recursion) counts as one.
// Counted on the call graph, each function once and without recursion of its own;
// a count above Limit is answered as Limit + 1.
using TKCallGraph = std::vector<std::vector<std::vector<std::size_t>>>;
std::vector<std::uint64_t> ExpandedCalls(const TKCallGraph& Calls, std::uint64_t Limit);
// Each function's Weights (its statements) with every call replaced by what it calls,
// on the same call graph and with the same rules (overloads: the largest; a call of a
// function being counted counts nothing more); a sum above Limit is answered as
// Limit + 1.
std::vector<std::uint64_t> InlinedWeights(const TKCallGraph& Calls, const std::vector<std::uint64_t>& Weights,
                                          std::uint64_t Limit);
// The function to refuse for expanding past Limit (ExpandedCalls' counts): one whose
// own calls each stay within it, where the expansion passes the bound; Calls.size()
// when none passes it.
std::size_t FunctionPastLimit(const TKCallGraph& Calls, const std::vector<std::uint64_t>& Expanded,
                              std::uint64_t Limit);
// The reason a stage that asks the driver for more than KMaxEffectStageWork is refused.
std::string StageWorkError();
// The reason a function that expands past KMaxEffectExpandedCalls is refused.
std::string ExpandedCallsError(const std::string& Function);

// Runs Work(Argument) to its end on a thread of its own whose stack holds the front
// end's recursion for any text within the bounds above (the calling thread's stack may
// be far smaller). Answers false when no such thread could be made; Work did not run.
// What Work raises is raised again here, on the calling thread.
bool RunOnDeepStack(void (*Work)(void*), void* Argument);

// String literals longer than the preprocessor takes in one token (1,024 characters):
// Shelve replaces each with a short placeholder string and keeps it in Shelf (comments
// skipped; lines stay where they were), Restore puts them back into the preprocessed
// text.
constexpr std::size_t KMaxUnshelvedString = 1000;
std::string ShelveLongStrings(const std::string& Text, std::vector<std::string>& Shelf);
void RestoreLongStrings(std::string& Text, const std::vector<std::string>& Shelf);

// A NUL byte in a text (the preprocessor would end the text there, silently): an
// error line naming File and its line; "" when there is none.
std::string CheckNulBytes(const std::string& Text, const std::string& File);

// The deepest bracket nesting of a source text (comments and strings skipped); when it
// exceeds KMaxEffectNesting, an error line naming File and the line where it did.
std::string CheckSourceNesting(const std::string& Text, const std::string& File);

// The macro definitions and code of an effect's texts, as the preprocessor will meet
// them, with what they expand to, counted before anything expands: each macro's
// expansion as a size of its own plus so many copies of each argument (an argument
// counts as often as the expansion holds it, through every macro it is handed on to),
// and the code's with every
// invocation expanded that way, in tokens and in bytes, and the preprocessor's work
// for it (every expansion counts KMacroExpansionTokens, an empty one too).
// A macro defined more than once (#undef, branches of #if) counts as its largest
// definition. What the count cannot follow is refused instead: a function-like macro
// named without its arguments in a macro's text or in an argument (the arguments may
// come later, from outside: the expansion would be found only while it happens), an
// invocation a macro's text leaves open, and a pasted name ('##') that may name a
// function-like macro. Texts are added in the order the preprocessor reads them;
// Check answers an error text when the count passes KMaxEffectExpandedTokens or
// KMaxEffectExpandedBytes (a later definition may make earlier code expand, so each
// check looks at every text added so far).
class TKMacroBudget {
public:
    void Add(const std::string& File, const std::string& Text);
    // At: where the macro that expands too far is defined (the first text otherwise).
    std::string Check(Where& At);

    // An expansion's size: Tokens and Bytes of its own, and per parameter of the
    // macro it belongs to, how many copies of that argument it holds; and the
    // preprocessor's work for it, in tokens handled: Work of its own and WorkCopies
    // times each argument's expanded tokens (what it copies of them).
    struct Size {
        std::uint64_t Tokens = 0, Bytes = 0, Work = 0;
        std::vector<std::uint64_t> Copies, WorkCopies;
    };

private:
    struct Macro {
        Where At;
        bool Function = false;
        std::vector<std::string> Params;
        std::vector<std::string> Body;
    };
    struct Code {
        std::string File;
        std::vector<std::string> Tokens;
    };
    // Nested: the tokens are a macro's text or an argument (rescanned with what
    // follows them); Params: the enclosing macro's parameters, or null.
    Size SizeOf(const std::vector<std::string>& Tokens, std::size_t Begin, std::size_t End,
                const std::vector<std::string>* Params, bool Nested);
    const Size& ShapeOf(const std::string& Name);
    bool MayNameFunctionMacro(const std::string& Left, bool LeftOpen, const std::string& Right,
                              bool RightOpen) const;

    std::unordered_map<std::string, std::vector<Macro>> FMacros;  // every definition of a name
    std::vector<std::string> FOrder;                              // macro names in definition order
    std::vector<Code> FCode;
    std::unordered_map<std::string, Size> FShapes;  // one check's memo
    std::unordered_map<std::string, bool> FExpanding;
    std::string FRefused;  // why the count cannot follow the text
    Where FRefusedAt;
    const Macro* FCurrent = nullptr;  // the definition being counted
    Size FLargestObject;              // the largest object-like macro (a pasted name may be any)
};

}  // namespace zarn::ex9::fx
