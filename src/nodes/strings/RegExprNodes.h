// RegExpr (String): every match of a regular expression in every slice, one
// output per parenthesised sub-expression. Tokenizer (String): a byte stream
// that arrives in pieces, cut into tokens at delimiter characters.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pins/DynamicPinGroup.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Clock.h"
#include "core/types/EnumSubType.h"
#include "nodes/strings/StringSpreadUtils.h"

namespace zarn {

// The clock a frame's time budget reads (see TKRegExpr::BeginFrame): the
// steady clock's now(). Tests put a clock of their own in place, so that what
// they check never depends on how busy the machine is; nullptr puts the
// steady clock back.
using TKRegExprClock = std::chrono::steady_clock::time_point (*)();
void SetRegExprClock(TKRegExprClock Clock);

// A regular expression on Windows-1252 bytes (PCRE2, 8-bit): ^ and $ also
// match at line breaks, white space and "#" comments in the expression are
// ignored, \w holds the letters of the code page, and case is ignored on
// request. Matching stops at a limit of backtracking steps and depth, so a
// catastrophic expression on outside text ends with an error instead of
// stalling the frame.
class TKRegExpr {
public:
    TKRegExpr();
    ~TKRegExpr();
    TKRegExpr(const TKRegExpr&) = delete;
    TKRegExpr& operator=(const TKRegExpr&) = delete;

    // Compiles the expression; ErrorText becomes "ok" or the compiler's
    // message followed by " (pos N)".
    void SetExpression(const std::string& Text);
    void SetIgnoreCase(bool Value);
    bool IgnoreCase() const { return FIgnoreCase; }
    // "." also matches line breaks (off by default), for callers whose
    // matches span lines.
    void SetDotAll(bool Value);
    bool DotAll() const { return FDotAll; }
    // The backtracking steps one match may take; less than the default keeps
    // the default. For callers with a fixed expression whose steps grow with
    // the length of the text rather than explode with it.
    void SetMatchLimit(std::uint32_t Steps);
    // The number of capturing groups; 0 for an expression that did not compile.
    std::int32_t CaptureCount() const;
    // The first match in Text / the next one after the previous match.
    bool Exec(const std::string& Text);
    bool ExecNext();
    // The highest-numbered group that took part in the last match.
    std::int32_t SubExprMatchCount() const { return FMatchCount; }
    // The text of group I of the last match (empty when it took no part).
    std::string Match(std::int32_t I) const;
    // Starts one frame's work: matches that run into the match or depth
    // limit a few times, or take too long together, stop the rest of the
    // frame's matches (Stopped; Exec and ExecNext then find nothing).
    void BeginFrame();
    bool Stopped() const { return FStopped; }
    const std::string& StopReason() const { return FStopReason; }
    // How many matches ran since creation.
    std::int64_t Runs() const { return FRuns; }

    std::string ErrorText = "ok";

private:
    bool Run(std::size_t Start);
    void Compile();
    void Recompile();
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::string FExpression;
    bool FIgnoreCase = false;
    bool FDotAll = false;
    const std::string* FSubject = nullptr;
    std::int32_t FMatchCount = 0;
    std::int32_t FLimitHits = 0;
    bool FStopped = false;
    std::string FStopReason;
    std::int64_t FRuns = 0;
};

class TKRegExpNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RegExpr"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKRegExpNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    std::int32_t CalcSliceCount() override;
    void EvaluateMatch(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void EvaluateErrors(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void ExpressionChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKStringPin* ExpressionPin;
    TKValuePin* CaseSensitivePin;
    TKDynamicPinGroup* MatchGroup = nullptr;
    TKStringPin* ErrorsPin;

    TKRegExpr RegExpr;
    std::vector<std::string> Matches;
    std::int32_t SubExpressions = 0;
    std::vector<std::uint8_t> Rewrite;
    bool ExpressionDirty = true;
};

enum TKTokenizerMode : std::uint8_t { tmPostfix, tmPrefix, tmPrefixFixedLength };
enum TKTokenizerQueueMode : std::uint8_t { tqmEnqueue, tqmDiscard, tqmSpread };
extern TKEnumSubType* GEnumTokenizerMode;       // "Tokenizer Mode"
extern TKEnumSubType* GEnumTokenizerQueueMode;  // "Tokenizer Queue Mode"
void InitTokenizerEnums();
void FinalizeTokenizerEnums();

// The longest queue the tokenizer keeps: a stream without delimiters would
// otherwise grow without bound. Older bytes are dropped with a warning.
inline constexpr std::size_t KTokenizerQueueLimit = 1 << 20;

class TKTokenizerNode : public TKStringListNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Tokenizer"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKTokenizerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKStringPin* SeparatorPin;
    TKEnumPin* ModePin;
    TKEnumPin* QueueModePin;
    TKValuePin* TokenLengthPin;
    TKStringPin* OutputPin;
    TKValuePin* QueueLengthPin;
    TKValuePin* UpdatePin;

    std::string Queue;
    TKCache Appended;  // this frame's input is in the queue
    std::array<bool, 256> Delimiters{};
    std::vector<std::string> Tokens;

private:
    // The next token of the queue from FHead on, or an empty one.
    std::string CutToken(TKTokenizerMode Mode, std::int32_t Length);
    std::size_t FHead = 0;  // the bytes before it are cut this frame
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKTokenizerMode, "tmPostfix", "tmPrefix", "tmPrefixFixedLength");
ZK_ENUM_NAMES(zarn::TKTokenizerQueueMode, "tqmEnqueue", "tqmDiscard", "tqmSpread");
