#include "nodes/strings/RegExprNodes.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/types/PredefinedValueTypes.h"
#include "utils/Errors.h"
#include "utils/Format.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

// Backtracking steps and nesting depth one match may take: far above what
// ordinary expressions need on long texts, far below a stalled frame.
constexpr std::uint32_t KMatchLimit = 200000;
constexpr std::uint32_t KDepthLimit = 5000;
// One node's matches in one frame: after this many matches ran into a limit,
// or after this much time, the rest of the frame's slices are not matched
// (300 slices of a catastrophic pattern took minutes per frame).
constexpr std::int32_t KFrameLimitHits = 3;
constexpr auto KFrameTime = std::chrono::milliseconds(250);

TKRegExprClock GRegExprClock = &std::chrono::steady_clock::now;

// PCRE2's character tables (pcre2_maketables) with Windows-1252 letters: the
// layout is lower-case map, case-flip map, ten 32-byte class bitmaps (space,
// xdigit, digit, upper, lower, word, graph, print, punct, cntrl) and the
// character-type bytes. The type bits are read off the C-locale tables
// themselves, so the patch follows the library's own numbering.
class TKAnsiTables {
public:
    TKAnsiTables() {
        const std::uint8_t* base = pcre2_maketables(nullptr);
        if (!base) return;
        std::memcpy(FTables, base, sizeof FTables);
        pcre2_maketables_free(nullptr, base);
        std::uint8_t* lcc = FTables;
        std::uint8_t* fcc = FTables + 256;
        std::uint8_t* cbits = FTables + 512;
        std::uint8_t* ctypes = FTables + 832;
        const std::uint8_t word = ctypes[std::uint8_t('_')];
        const std::uint8_t letter = ctypes[std::uint8_t('A')] & ~word;
        const std::uint8_t lcletter = ctypes[std::uint8_t('a')] & ~ctypes[std::uint8_t('A')];
        auto bit = [&](int set, int c) {
            cbits[set * 32 + c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
        };
        auto isSet = [&](int set, int c) { return (cbits[set * 32 + c / 8] & (1u << (c % 8))) != 0; };
        // The layout must be as expected: 'A' upper and word, 'a' lower.
        if (!isSet(3, 'A') || !isSet(4, 'a') || !isSet(5, '_') || isSet(3, 'a')) return;
        auto pair = [&](int upper, int lower) {
            lcc[upper] = static_cast<std::uint8_t>(lower);
            lcc[lower] = static_cast<std::uint8_t>(lower);
            fcc[upper] = static_cast<std::uint8_t>(lower);
            fcc[lower] = static_cast<std::uint8_t>(upper);
            ctypes[upper] |= letter | word;
            ctypes[lower] |= letter | lcletter | word;
            bit(3, upper);
            bit(4, lower);
        };
        pair(0x8A, 0x9A);
        pair(0x8C, 0x9C);
        pair(0x8E, 0x9E);
        pair(0x9F, 0xFF);
        for (int c = 0xC0; c <= 0xDE; ++c)
            if (c != 0xD7) pair(c, c + 0x20);
        ctypes[0xDF] |= letter | lcletter | word;
        bit(4, 0xDF);
        // The word characters: the letters above plus the rest of C0..FF.
        for (int c : {0x8A, 0x8C, 0x8E, 0x9A, 0x9C, 0x9E, 0x9F}) bit(5, c);
        for (int c = 0xC0; c <= 0xFF; ++c) {
            bit(5, c);
            ctypes[c] |= word;
        }
        for (int c = 0x80; c <= 0xFF; ++c) {
            if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) continue;
            bit(6, c);  // graph
            bit(7, c);  // print
        }
        FValid = true;
    }
    const std::uint8_t* Get() const { return FValid ? FTables : nullptr; }

private:
    std::uint8_t FTables[1088] = {};
    bool FValid = false;
};

const std::uint8_t* AnsiTables() {
    static const TKAnsiTables tables;
    return tables.Get();
}

std::string ErrorMessage(int Code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(Code, buffer, sizeof buffer) < 0) return Format("error %d", Code);
    return reinterpret_cast<const char*>(buffer);
}

}  // namespace

void SetRegExprClock(TKRegExprClock Clock) { GRegExprClock = Clock ? Clock : &std::chrono::steady_clock::now; }

struct TKRegExpr::TImpl {
    pcre2_compile_context* Compile = nullptr;
    pcre2_match_context* Match = nullptr;
    pcre2_code* Code = nullptr;
    pcre2_match_data* Data = nullptr;
    std::size_t Next = 0;  // where ExecNext starts
    bool Matched = false;
    std::chrono::steady_clock::time_point FrameStart;
    ~TImpl() {
        if (Data) pcre2_match_data_free(Data);
        if (Code) pcre2_code_free(Code);
        if (Match) pcre2_match_context_free(Match);
        if (Compile) pcre2_compile_context_free(Compile);
    }
};

TKRegExpr::TKRegExpr() : FImpl(std::make_unique<TImpl>()) {
    FImpl->Compile = pcre2_compile_context_create(nullptr);
    if (FImpl->Compile && AnsiTables()) pcre2_set_character_tables(FImpl->Compile, AnsiTables());
    FImpl->Match = pcre2_match_context_create(nullptr);
    if (FImpl->Match) {
        pcre2_set_match_limit(FImpl->Match, KMatchLimit);
        pcre2_set_depth_limit(FImpl->Match, KDepthLimit);
    }
}

TKRegExpr::~TKRegExpr() = default;

void TKRegExpr::Compile() {
    if (FImpl->Data) pcre2_match_data_free(FImpl->Data);
    if (FImpl->Code) pcre2_code_free(FImpl->Code);
    FImpl->Data = nullptr;
    FImpl->Code = nullptr;
    FImpl->Matched = false;
    ErrorText = "ok";
    int error = 0;
    PCRE2_SIZE offset = 0;
    const std::uint32_t options = PCRE2_MULTILINE | PCRE2_EXTENDED | (FIgnoreCase ? PCRE2_CASELESS : 0u) |
                                  (FDotAll ? PCRE2_DOTALL : 0u);
    FImpl->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(FExpression.data()), FExpression.size(), options,
                                &error, &offset, FImpl->Compile);
    if (!FImpl->Code) {
        ErrorText = ErrorMessage(error) + " (pos " + std::to_string(offset) + ")";
        return;
    }
    FImpl->Data = pcre2_match_data_create_from_pattern(FImpl->Code, nullptr);
}

void TKRegExpr::SetExpression(const std::string& Text) {
    FExpression = Text;
    Compile();
}

void TKRegExpr::SetIgnoreCase(bool Value) {
    if (Value == FIgnoreCase) return;
    FIgnoreCase = Value;
    Recompile();
}

void TKRegExpr::SetDotAll(bool Value) {
    if (Value == FDotAll) return;
    FDotAll = Value;
    Recompile();
}

void TKRegExpr::SetMatchLimit(std::uint32_t Steps) {
    if (FImpl->Match) pcre2_set_match_limit(FImpl->Match, std::max(Steps, KMatchLimit));
}

void TKRegExpr::Recompile() {
    // The error text belongs to the expression: a switch of an option keeps it.
    const std::string error = ErrorText;
    Compile();
    if (FImpl->Code) ErrorText = error;
}

std::int32_t TKRegExpr::CaptureCount() const {
    if (!FImpl->Code) return 0;
    std::uint32_t count = 0;
    pcre2_pattern_info(FImpl->Code, PCRE2_INFO_CAPTURECOUNT, &count);
    return static_cast<std::int32_t>(count);
}

void TKRegExpr::BeginFrame() {
    FLimitHits = 0;
    FStopped = false;
    FStopReason.clear();
    FImpl->FrameStart = GRegExprClock();
}

bool TKRegExpr::Run(std::size_t Start) {
    FImpl->Matched = false;
    FMatchCount = 0;
    if (FStopped || !FImpl->Code || !FImpl->Data || !FSubject || Start > FSubject->size()) return false;
    ++FRuns;
    const int rc = pcre2_match(FImpl->Code, reinterpret_cast<PCRE2_SPTR>(FSubject->data()), FSubject->size(),
                               Start, 0, FImpl->Data, FImpl->Match);
    const bool limit = rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT;
    if (limit && ++FLimitHits >= KFrameLimitHits) {
        FStopped = true;
        FStopReason = Format("%d matches ran into a limit (%s)", FLimitHits, ErrorMessage(rc));
    } else if (GRegExprClock() - FImpl->FrameStart > KFrameTime) {
        FStopped = true;
        FStopReason = Format("the matches took longer than %d ms", static_cast<int>(KFrameTime.count()));
    }
    if (rc < 0) {
        if (rc != PCRE2_ERROR_NOMATCH) ErrorText = ErrorMessage(rc);
        return false;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(FImpl->Data);
    FMatchCount = rc > 0 ? rc - 1 : static_cast<std::int32_t>(pcre2_get_ovector_count(FImpl->Data)) - 1;
    // An empty match moves the next search on by one byte.
    FImpl->Next = ovector[1] > ovector[0] ? ovector[1] : ovector[0] + 1;
    FImpl->Matched = true;
    return true;
}

bool TKRegExpr::Exec(const std::string& Text) {
    FSubject = &Text;
    return Run(0);
}

bool TKRegExpr::ExecNext() { return FImpl->Matched && Run(FImpl->Next); }

std::string TKRegExpr::Match(std::int32_t I) const {
    if (!FImpl->Matched || !FSubject || I < 0 || I > FMatchCount) return "";
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(FImpl->Data);
    const PCRE2_SIZE from = ovector[2 * I], to = ovector[2 * I + 1];
    if (from == PCRE2_UNSET || to < from) return "";
    return FSubject->substr(from, to - from);
}

// --- RegExpr (String) -----------------------------------------------------------------------

void TKRegExpNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = "returns the matches of a certain pattern in the incoming string";
    Info.Credits = "PCRE2, Perl-compatible regular expressions";
}

TKRegExpNode::TKRegExpNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline, cmpsmOwn,
                                -100000);
    ExpressionPin =
        TKStringPin::New(this, "Regular Expression", ZK_PIN_METHOD(this, TKRegExpNode, ExpressionChanged),
                         cmpdConfiguration, StringTypeLib()->Code, cmpsmSingle, -100000);
    CaseSensitivePin = TKValuePin::New(this, "Case Sensitive Match", TKPinMethod(), cmpdInput,
                                       GValueBooleanTrue, cmpsmSingle);
    // The Match pins get their counts from the node, which keeps one slice
    // for Errors (an output follows a node of no slices to none).
    TKStringPin* templ = TKStringPin::New(this, "Match", ZK_PIN_METHOD(this, TKRegExpNode, EvaluateMatch),
                                          cmpdOutput, StringTypeLib()->Multiline, cmpsmManual);
    MatchGroup = new TKDynamicPinGroup(0, templ, TKPinNamer(), false);
    ErrorsPin = TKStringPin::New(this, "Errors", ZK_PIN_METHOD(this, TKRegExpNode, EvaluateErrors),
                                 cmpdOutput, StringTypeLib()->SingleLine, cmpsmManual, 100000);
    // One slice, also while the expression gives the node none.
    ErrorsPin->SetManualSliceCount(1);
    ExpressionChanged(ExpressionPin, 0, 0, 1);
}

void TKRegExpNode::Destroy() {
    delete MatchGroup;
    MatchGroup = nullptr;
    TKStringListNode::Destroy();
}

void TKRegExpNode::ExpressionChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    const std::string text = ExpressionPin->SliceCount > 0 ? ExpressionPin->GetString(0) : std::string();
    RegExpr.SetExpression(text);
    // One Match pin per capturing group of the compiled expression.
    SubExpressions = RegExpr.CaptureCount();
    MatchGroup->SetPinCount(SubExpressions);
    Rewrite.assign(static_cast<std::size_t>(SubExpressions), 1);
    ExpressionDirty = true;
}

std::int32_t TKRegExpNode::CalcSliceCount() {
    if (SubExpressions == 0) {
        Matches.clear();
        return 1;
    }
    InputPin->Update(true);
    CaseSensitivePin->Update(true);
    // Matching again gives the same list unless text, expression or case changed.
    // (The case is compared by value: its pin's flag may be gone by the time
    // the node is pulled.)
    const bool ignoreCase = CaseSensitivePin->ReadCount() > 0 && !CaseSensitivePin->GetBoolean(0);
    if (!ExpressionDirty && !InputPin->Changed && !InputPin->SliceCountChanged && ignoreCase == RegExpr.IgnoreCase())
        return 1;
    Matches.clear();
    ExpressionDirty = false;
    RegExpr.SetIgnoreCase(ignoreCase);
    // A frame that was cut off says so until the node matches again.
    if (RegExpr.ErrorText.starts_with("stopped: ")) RegExpr.ErrorText = "ok";
    RegExpr.BeginFrame();
    // The matches come from the texts: an expression that matches every
    // character of a long text makes a row of them for each. The rows are
    // held to the storage rule as they grow, each with its texts and a slice
    // of every Match output.
    const auto s = static_cast<std::size_t>(SubExpressions);
    TKListRoom room(this, s * (sizeof(std::string) + MatchGroup->GetPin(0)->BytesPerNodeSlice()));
    for (std::int32_t i = 0; i < InputPin->SliceCount && !room.Refused(); ++i) {
        if (RegExpr.Stopped()) {
            RegExpr.ErrorText = Format("stopped: %s; slices %d to %d were not matched in this frame",
                                       RegExpr.StopReason(), i, InputPin->SliceCount - 1);
            break;
        }
        const std::string& text = InputPin->GetString(i);
        for (bool found = RegExpr.Exec(text); found; found = RegExpr.ExecNext())
            if (RegExpr.SubExprMatchCount() == SubExpressions) {
                if (!room.Fits(Matches.size() / s + 1)) break;
                for (std::int32_t k = 1; k <= SubExpressions; ++k) Matches.push_back(RegExpr.Match(k));
            }
    }
    if (room.Refused()) Matches = std::vector<std::string>();  // its storage is given back
    std::fill(Rewrite.begin(), Rewrite.end(), 1);
    const auto count = static_cast<std::int32_t>(Matches.size() / static_cast<std::size_t>(SubExpressions));
    for (std::int32_t k = 0; k < MatchGroup->GetPinCount(); ++k)
        MatchGroup->GetPin(k)->SetManualSliceCount(count);
    return 1;
}

void TKRegExpNode::EvaluateMatch(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t) {
    std::int32_t k = MatchGroup->GetPinCount() - 1;
    while (k >= 0 && MatchGroup->GetPin(k) != Sender) --k;
    ZK_ASSERT(k >= 0, "evaluate called from wrong pin");
    GetSliceCount();
    From = 0;
    To = Sender->SliceCount - 1;
    const auto s = static_cast<std::size_t>(SubExpressions);
    if (s > 0 && Matches.size() == static_cast<std::size_t>(To - From + 1) * s) {
        auto* pin = static_cast<TKStringPin*>(Sender);
        if (Rewrite[static_cast<std::size_t>(k)]) {
            for (std::int32_t a = From; a <= To; ++a)
                pin->SetString(a, Matches[static_cast<std::size_t>(a) * s + k]);
            Rewrite[static_cast<std::size_t>(k)] = 0;
        }
    }
    Sender->CallRangeUpdated(From, To, true);
}

void TKRegExpNode::EvaluateErrors(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    GetSliceCount();
    InputPin->Update(true);
    ErrorsPin->SetString(0, RegExpr.ErrorText);
    ErrorsPin->CallRangeUpdated(From, To, true);
}

// --- Tokenizer (String) ---------------------------------------------------------------------

TKEnumSubType* GEnumTokenizerMode = nullptr;
TKEnumSubType* GEnumTokenizerQueueMode = nullptr;

void InitTokenizerEnums() {
    if (GEnumTokenizerMode) return;
    GEnumTokenizerMode = TKEnumSubType::CreateFromTypeInfo<TKTokenizerMode>("Tokenizer Mode", 0);
    GEnumTokenizerQueueMode =
        TKEnumSubType::CreateFromTypeInfo<TKTokenizerQueueMode>("Tokenizer Queue Mode", 0);
}

void FinalizeTokenizerEnums() {
    FreeRegisteredEnum(GEnumTokenizerQueueMode);
    FreeRegisteredEnum(GEnumTokenizerMode);
}

void TKTokenizerNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "concatenates the incoming string stream and splits out defined tokens");
}

TKTokenizerNode::TKTokenizerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKTokenizerNode, EvaluateOutput);
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->Stream, cmpsmSingle);
    SeparatorPin =
        TKStringPin::New(this, "Separator", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline, cmpsmOwn);
    ModePin = TKEnumPin::New(this, "Mode", TKPinMethod(), cmpdInput, GEnumTokenizerMode, cmpsmSingle);
    QueueModePin =
        TKEnumPin::New(this, "Queue Mode", TKPinMethod(), cmpdInput, GEnumTokenizerQueueMode, cmpsmSingle);
    TokenLengthPin =
        TKValuePin::New(this, "Token Length", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
    OutputPin = TKStringPin::New(this, "Output", evaluate, cmpdOutput, StringTypeLib()->Stream);
    QueueLengthPin =
        TKValuePin::New(this, "Queue Length", evaluate, cmpdOutput, GValueIntegerMin0, cmpsmSingle);
    UpdatePin = TKValuePin::New(this, "Update", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
}

std::string TKTokenizerNode::CutToken(TKTokenizerMode Mode, std::int32_t Length) {
    auto isDelimiter = [&](char c) { return Delimiters[static_cast<unsigned char>(c)]; };
    // The queue from FHead on: a token cut moves FHead, and the bytes before
    // it are erased once all tokens of the frame are cut (erased token by
    // token, a queue of a megabyte of delimiters moved half a terabyte).
    const auto begin = Queue.begin() + static_cast<std::ptrdiff_t>(FHead);
    const std::size_t left = Queue.size() - FHead;
    std::string token;
    switch (Mode) {
        case tmPostfix: {
            const auto it = std::find_if(begin, Queue.end(), isDelimiter);
            if (it == Queue.end()) break;
            const auto p = static_cast<std::size_t>(it - begin) + 1;
            token = Queue.substr(FHead, p);
            FHead += p;
            break;
        }
        case tmPrefix: {
            if (left < 2) break;
            const auto it = std::find_if(begin + 1, Queue.end(), isDelimiter);
            if (it == Queue.end()) break;
            const auto p = static_cast<std::size_t>(it - begin);
            token = Queue.substr(FHead, p);
            FHead += p;
            break;
        }
        case tmPrefixFixedLength: {
            const auto it = std::find_if(begin, Queue.end(), isDelimiter);
            if (it != Queue.end()) FHead += static_cast<std::size_t>(it - begin);
            const auto l = static_cast<std::size_t>(std::max(Length, 1));
            if (Queue.size() - FHead >= l) {
                token = Queue.substr(FHead, l);
                FHead += l;
            }
            break;
        }
        default:
            break;
    }
    return token;
}

std::int32_t TKTokenizerNode::CalcSliceCount() {
    if (HasEmptyInput()) return 0;
    UpdatePin->Update(true);
    // The stream's bytes of this frame are taken once, however often the count is asked.
    if (UpdatePin->ReadCount() > 0 && UpdatePin->GetBoolean(0) && !Appended.IsValid()) {
        Appended.Validate();
        InputPin->Update(true);
        SeparatorPin->Update(true);
        ModePin->Update(true);
        QueueModePin->Update(true);
        TokenLengthPin->Update(true);
        Delimiters.fill(false);
        for (std::int32_t i = 0; i < SeparatorPin->SliceCount; ++i) {
            const std::string& s = SeparatorPin->GetString(i);
            if (!s.empty()) Delimiters[static_cast<unsigned char>(s[0])] = true;
        }
        if (InputPin->SliceCount > 0) Queue += InputPin->GetString(0);
        if (Queue.size() > KTokenizerQueueLimit) {
            // Bytes that never formed a token: the oldest go.
            const TKFormatArg limit[] = {static_cast<int>(KTokenizerQueueLimit)};
            Log("Tokenizer queue above %d bytes: the oldest bytes are dropped", limit, cmlWarning);
            Queue.erase(0, Queue.size() - KTokenizerQueueLimit);
        }
        const auto mode = static_cast<TKTokenizerMode>(ModePin->GetValidOrd(0));
        const std::int32_t length = std::max(TokenLengthPin->GetInteger(0), 1);
        Tokens.clear();
        FHead = 0;
        switch (QueueModePin->GetValidOrd(0)) {
            case tqmEnqueue:
                Tokens.push_back(CutToken(mode, length));
                break;
            case tqmDiscard: {
                std::string last;
                for (std::string t = CutToken(mode, length); !t.empty(); t = CutToken(mode, length)) last = t;
                Tokens.push_back(last);
                break;
            }
            default: {
                // The tokens come from the stream: held to the storage rule as
                // they grow, each with its output slice.
                TKListRoom room(this, sizeof(std::string) + OutputPin->BytesPerNodeSlice());
                for (std::string t = CutToken(mode, length); !t.empty(); t = CutToken(mode, length)) {
                    if (!room.Fits(Tokens.size() + 1)) {
                        Tokens.clear();
                        break;
                    }
                    Tokens.push_back(t);
                }
                break;
            }
        }
        Queue.erase(0, FHead);
        FHead = 0;
    }
    return static_cast<std::int32_t>(Tokens.size());
}

void TKTokenizerNode::EvaluateOutput(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    GetSliceCount();
    QueueLengthPin->GetSliceCount();
    if (static_cast<std::int32_t>(Tokens.size()) == OutputPin->SliceCount) {
        for (std::size_t i = 0; i < Tokens.size(); ++i)
            OutputPin->SetString(static_cast<std::int32_t>(i), Tokens[i]);
    } else {
        Log("TKTokenizerNode unmatching spread count", {}, cmlError);
    }
    if (QueueLengthPin->SliceCount > 0) QueueLengthPin->SetValue(0, static_cast<double>(Queue.size()));
    OutputsRangeUpdated(0, SliceCount - 1);
}

}  // namespace zarn
