#include "nodes/strings/StringOperations.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"

namespace zarn {

TKEnumSubType* GEnumIntersperseMode = nullptr;
TKEnumSubType* GEnumSIntersperseMode = nullptr;
TKEnumSubType* GEnumQuoteMode = nullptr;
TKEnumSubType* GEnumSQuoteMode = nullptr;
TKEnumSubType* GEnumNormFormMode = nullptr;
TKEnumSubType* GEnumCapsMode = nullptr;
TKEnumSubType* GEnumByteMode = nullptr;
TKEnumSubType* GEnumOccurenceMode = nullptr;

// --- tables -------------------------------------------------------------------------------

namespace {

constexpr std::string_view KIntersperseTexts[] = {"",  " ",  ",", ", ",   ";",  ":", "|",
                                                  "/", "\\", "-", "\r\n", "\r", "\n"};
constexpr std::string_view KSeparateTexts[] = {"", " ", ",", ", ", ";", ":", "|", "/", "\\", "-", "\r"};

constexpr TKQuoteTexts KQuoteTexts[] = {
    {"", ""},         {"'", "'"},       {"\"", "\""},     {"\x91", "\x92"}, {"\x93", "\x94"},
    {"\x84", "\x93"}, {"\xAB", "\xBB"}, {"\xBB", "\xAB"}, {"\xBF", "?"},    {"|", "|"},
    {"{", "}"},       {"(", ")"},       {"[", "]"},       {"<", ">"},       {"<!--", "-->"},
    {"(* ", " *)"},   {"/* ", " */"},   {"REM ", "\r"},   {" ", " "},       {"", ", "},
    {"", "/"},        {"", "\\"},       {"", "\r\n"},     {"", "\r"},       {"", "\n"},
};
constexpr TKQuoteTexts KSeparateQuoteTexts[] = {
    {"", ""},         {"'", "'"},       {"\"", "\""},    {"\x91", "\x92"}, {"\x93", "\x94"}, {"\x84", "\x93"},
    {"\xAB", "\xBB"}, {"\xBB", "\xAB"}, {"\xBF", "?"},   {"|", "|"},       {"{", "}"},       {"(", ")"},
    {"[", "]"},       {"<", ">"},       {"<!--", "-->"}, {"(*", "*)"},     {"REM", "\r"},
};

template <typename T, std::size_t N>
T EntryOf(const T (&Table)[N], std::int32_t Mode) {
    return Mode >= 0 && static_cast<std::size_t>(Mode) < N ? Table[Mode] : T{};
}

}  // namespace

std::string_view IntersperseText(std::int32_t Mode) { return EntryOf(KIntersperseTexts, Mode); }
std::string_view SeparateIntersperseText(std::int32_t Mode) { return EntryOf(KSeparateTexts, Mode); }
TKQuoteTexts QuoteTexts(std::int32_t Mode) { return EntryOf(KQuoteTexts, Mode); }
TKQuoteTexts SeparateQuoteTexts(std::int32_t Mode) { return EntryOf(KSeparateQuoteTexts, Mode); }

// --- splitting ------------------------------------------------------------------------------

namespace {

// The Length bytes of S at position At (fewer at the end) equal Text.
bool TextAt(std::string_view S, std::int64_t At, std::string_view Text) {
    if (At < 0 || Text.empty()) return false;
    const auto at = static_cast<std::size_t>(At);
    return at <= S.size() && S.substr(at, Text.size()) == Text;
}

}  // namespace

bool SplitQuoted(std::string_view S, std::string_view Separator, std::string_view Opening,
                 std::string_view Closing, bool KeepQuotes, std::vector<std::string>& Items,
                 const std::function<bool(std::size_t)>& Room) {
    // Every item goes through here: the split stops at the first one Items has no room for.
    const auto add = [&Items, &Room](std::string_view Item) {
        if (Room && !Room(Items.size() + 1)) return false;
        Items.emplace_back(Item);
        return true;
    };
    if (S.empty()) return add({});
    std::string text(S);
    if (Separator == "\r") {
        ReplaceAll(text, "\r\n", "\r");
        ReplaceAll(text, "\n", "\r");
    }
    const std::string_view s = text;
    const std::size_t sepLength = Separator.size();
    if (Opening.empty()) {
        // Cut at every separator; empty items between separators are kept.
        std::size_t from = 0;
        if (sepLength > 0) {
            for (std::size_t at = s.find(Separator); at != std::string_view::npos;
                 at = s.find(Separator, from)) {
                if (!add(s.substr(from, at - from))) return false;
                from = at + sepLength;
            }
        }
        return from >= s.size() || add(s.substr(from));
    }
    const auto lo = static_cast<std::int64_t>(Opening.size());
    const auto lc = static_cast<std::int64_t>(Closing.size());
    const bool sameQuotes = Opening == Closing;
    bool inside = false;
    bool opener = false;
    bool closer = false;
    bool quote = false;
    std::string item;
    const auto n = static_cast<std::int64_t>(s.size());
    for (std::int64_t i = 0; i < n; ++i) {
        const bool isSep = sepLength > 0 && TextAt(s, i, Separator);
        if (isSep && !inside) {
            if (!add(item)) return false;
            item.clear();
            if (sepLength > 1) {
                // A separator of several characters is passed over whole.
                i += static_cast<std::int64_t>(sepLength) - 1;
                continue;
            }
        }
        if (!sameQuotes) {
            if (TextAt(s, i, Opening) && !TextAt(s, i + lo, Opening)) opener = true;
            if (i >= lo && TextAt(s, i - lo, Opening)) {
                opener = false;
                inside = true;
                if (TextAt(s, i, Opening)) opener = true;
            }
            if (TextAt(s, i, Closing)) {
                closer = true;
                inside = !inside;
                if (TextAt(s, i + lc, Closing)) closer = false;
            }
            if (TextAt(s, std::max<std::int64_t>(i - lc, 0), Closing) && !TextAt(s, i, Closing))
                closer = false;
        } else if (lo == 1) {
            const char o = Opening[0];
            if (s[i] == o) {
                quote = true;
                inside = !inside;
            }
            const char before = i == 0 ? s[0] : s[i - 1];
            if (i + 1 < n && s[i] == o && s[i + 1] == o && before != o) quote = false;
        }
        const bool marked = opener || closer || quote;
        const bool sepChar = isSep && sepLength == 1;
        if ((!sepChar && (!marked || KeepQuotes)) || (sepChar && inside)) item.push_back(s[i]);
        quote = false;
    }
    return item.empty() || add(item);
}

// --- the node base ------------------------------------------------------------------------------

bool TKStringNode::TextFits(std::int64_t Length) { return zarn::TextFits(this, Length); }

namespace {

TKStringSubType* SingleType() { return StringTypeLib()->SingleLine; }
TKStringSubType* PadType() { return StringTypeLib()->PadChar; }

constexpr std::int32_t KEnumOrder = 100000;

}  // namespace

// --- Add ------------------------------------------------------------------------------------------

void TKStringAddNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKStringNode>(
        Self, Info, "Concatenates the given strings and puts one of the predefined strings inbetween");
}

TKStringAddNode::TKStringAddNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    TKStringPin* templ =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    InputGroup = new TKDynamicPinGroup(2, templ, TKPinNamer(), true);
    InterspersePin = TKEnumPin::New(this, "Intersperse", TKPinMethod(), cmpdInput, GEnumIntersperseMode,
                                    cmpsmNode, KEnumOrder);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringAddNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->DefaultText);
}

void TKStringAddNode::Destroy() {
    delete InputGroup;
    InputGroup = nullptr;
    TKStringNode::Destroy();
}

void TKStringAddNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const bool all = InputGroup->CountPinSliceChanged();
    const std::int32_t n = InputGroup->GetPinCount();
    // The group's flags, asked per slice without the group's per-call class test.
    FChanges.Clear();
    for (std::int32_t k = 0; k < n; ++k) FChanges.Add(static_cast<TKStringPin*>(InputGroup->GetPin(k)));
    FChanges.Add(InterspersePin);
    // A single intersperse choice is read once.
    const bool oneIntersperse = InterspersePin->SliceCount == 1;
    const std::string_view intersperse = oneIntersperse ? IntersperseText(InterspersePin->GetValidOrd(0)) : "";
    const auto separator = [&](std::int32_t i) {
        return oneIntersperse ? intersperse : IntersperseText(InterspersePin->GetValidOrd(i));
    };
    // The texts of every slice are held to the account together before any
    // is made (BuildTexts): refused at its 17,000th text, a node kept the
    // texts made before and never made the rest once room came back.
    BuildTexts(
        OutputPin, From, To,
        [&](std::int32_t i) {
            std::int64_t length = n > 1 ? std::int64_t{n - 1} * static_cast<std::int64_t>(separator(i).size()) : 0;
            for (std::int32_t k = 0; k < n; ++k)
                length += static_cast<std::int64_t>(static_cast<TKStringPin*>(InputGroup->GetPin(k))->GetString(i).size());
            return length;
        },
        [&](std::int32_t i) {
            const std::string_view t = separator(i);
            FText.clear();
            for (std::int32_t k = 0; k < n; ++k) {
                if (k > 0) FText += t;
                FText += static_cast<TKStringPin*>(InputGroup->GetPin(k))->GetString(i);
            }
            OutputPin->SetString(i, FText);
        },
        all);
}

// --- Separate -------------------------------------------------------------------------------------

void TKStringSeparateNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKStringNode>(Self, Info,
                                    "Splits a given string at the selected separator into slices");
}

TKStringSeparateNode::TKStringSeparateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmOwn);
    InterspersePin = TKEnumPin::New(this, "Intersperse", TKPinMethod(), cmpdInput, GEnumSIntersperseMode,
                                    cmpsmOwn, KEnumOrder);
    IgnoreBetweenPin = TKEnumPin::New(this, "Ignore between", TKPinMethod(), cmpdInput, GEnumSQuoteMode,
                                      cmpsmOwn, KEnumOrder);
    KeepQuotesPin =
        TKDiffValuePin::New(this, "Keep Quotes", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmOwn);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringSeparateNode, EvaluateOutputs),
                                 cmpdOutput, StringTypeLib()->Multiline);
    FormerIndexPin =
        TKValuePin::New(this, "Former Index", ZK_PIN_METHOD(this, TKStringSeparateNode, EvaluateOutputs),
                        cmpdOutput, GValueInteger);
}

std::int32_t TKStringSeparateNode::CalcSliceCount() {
    // The inputs keep their own counts, so they can be pulled while the node counts.
    bool changed = !FSplit;
    for (TKPin* pin : {static_cast<TKPin*>(InputPin), static_cast<TKPin*>(InterspersePin),
                       static_cast<TKPin*>(IgnoreBetweenPin), static_cast<TKPin*>(KeepQuotesPin)}) {
        pin->Update(true);
        changed = changed || pin->Changed;
    }
    if (!changed) return SliceCount;
    FItems.clear();
    FIndices.clear();
    // The items are held against the storage limit as they grow (one text
    // of 256 MB splits into 128 million): each item, its index and its
    // output slices.
    TKListRoom fits(this, SliceBytes() + sizeof(std::string) + sizeof(std::int32_t));
    const auto room = [&fits](std::size_t Items) { return fits.Fits(Items); };
    for (std::int32_t k = 0; k < InputPin->SliceCount; ++k) {
        const std::size_t before = FItems.size();
        const TKQuoteTexts quotes = IgnoreBetweenPin->SliceCount > 0
                                        ? SeparateQuoteTexts(IgnoreBetweenPin->GetValidOrd(k))
                                        : TKQuoteTexts{};
        if (!SplitQuoted(InputPin->GetString(k),
                         InterspersePin->SliceCount > 0 ? SeparateIntersperseText(InterspersePin->GetValidOrd(k))
                                                        : "",
                         quotes.Opening, quotes.Closing,
                         KeepQuotesPin->ReadCount() > 0 && KeepQuotesPin->GetBoolean(k), FItems, room)) {
            // The node's frame is refused (its outputs keep the pieces of
            // its last whole frame, where they were all left empty), and the
            // next frame splits again. Their storage is given back ("= {}"
            // would keep it).
            FItems = std::vector<std::string>();
            FIndices = std::vector<std::int32_t>();
            FSplit = false;
            FSplitRefused = true;
            return HadWholeFrame() ? SliceCount : 0;
        }
        FIndices.insert(FIndices.end(), FItems.size() - before, k);
    }
    FSplit = true;
    FSplitRefused = false;
    return static_cast<std::int32_t>(std::min<std::size_t>(FItems.size(), INT32_MAX));
}

void TKStringSeparateNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    if (FSplitRefused) throw EKFrameRefused();
    double* index = FormerIndexPin->WriteData();
    WriteTexts(OutputPin, From, std::min<std::int32_t>(To, static_cast<std::int32_t>(FItems.size()) - 1), [&] {
        for (std::int32_t i = From; i <= To && static_cast<std::size_t>(i) < FItems.size(); ++i) {
            OutputPin->SetString(i, FItems[i]);
            index[i] = FIndices[i];
        }
    });
    OutputsRangeUpdated(From, To);
}

// --- Subtract, Quote --------------------------------------------------------------------------------

void TKStringSubtractNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKStringNode>(Self, Info, "Removes the second string from the first if they match");
}

TKStringSubtractNode::TKStringSubtractNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    Operand1Pin = TKStringPin::New(this, "Operand 1", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    Operand2Pin = TKStringPin::New(this, "Operand 2", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    OccurenceModePin = TKEnumPin::New(this, "Occurence Mode", TKPinMethod(), cmpdInput, GEnumOccurenceMode,
                                      cmpsmNode, KEnumOrder);
    ResultPin = TKStringPin::New(this, "Result", ZK_PIN_METHOD(this, TKStringSubtractNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->DefaultText);
    FChanges.Add(Operand1Pin);
    FChanges.Add(Operand2Pin);
    FChanges.Add(OccurenceModePin);
}

void TKStringSubtractNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const auto mode = static_cast<TKOccurenceMode>(std::clamp(OccurenceModePin->GetValidOrd(0), 0, 2));
    for (std::int32_t i = From; i <= To; ++i)
        if (FChanges.Any(i))
            ResultPin->SetString(
                i, RemoveOccurrence(Operand1Pin->GetString(i), Operand2Pin->GetString(i), mode, false));
    ResultPin->CallRangeUpdated(From, To, true);
}

void TKStringQuoteNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKStringNode>(Self, Info,
                                    "encloses the given string in one of the predefined brackets");
}

TKStringQuoteNode::TKStringQuoteNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    QuoteModePin =
        TKEnumPin::New(this, "Quote Mode", TKPinMethod(), cmpdInput, GEnumQuoteMode, cmpsmNode, KEnumOrder);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringQuoteNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->DefaultText);
    FChanges.Add(InputPin);
    FChanges.Add(QuoteModePin);
}

void TKStringQuoteNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        if (!FChanges.Any(i)) continue;
        const TKQuoteTexts q = QuoteTexts(QuoteModePin->GetValidOrd(i));
        std::string text(q.Opening);
        text += InputPin->GetString(i);
        text += q.Closing;
        OutputPin->SetString(i, text);
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Repeat, Multiply, Pad --------------------------------------------------------------------------

namespace {

std::int64_t RepeatedLength(const std::string& Text, std::int32_t Count) {
    return static_cast<std::int64_t>(Text.size()) * std::max(Count, 0);
}

std::string Repeated(const std::string& Text, std::int32_t Count) {
    std::string out;
    if (Count <= 0) return out;
    out.reserve(Text.size() * static_cast<std::size_t>(Count));
    for (std::int32_t k = 0; k < Count; ++k) out += Text;
    return out;
}

}  // namespace

void TKStringRepeatNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKStringNode>(Self, Info, "Repeats the given text <i>count</i> times");
}

TKStringRepeatNode::TKStringRepeatNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    CountPin = TKDiffValuePin::New(this, "Count", TKPinMethod(), cmpdInput, GValueInteger);
    TextPin = TKStringPin::New(this, "Text", TKPinMethod(), cmpdInput, PadType());
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringRepeatNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->Multiline);
    FChanges.Add(CountPin);
    FChanges.Add(TextPin);
}

std::string TKStringNode::RepeatedText(const std::string& Text, std::int32_t Count) {
    return TextFits(RepeatedLength(Text, Count)) ? Repeated(Text, Count) : std::string();
}

void TKStringRepeatNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    BuildTexts(
        OutputPin, From, To,
        [this](std::int32_t i) { return RepeatedLength(TextPin->GetString(i), CountPin->GetInteger(i)); },
        [this](std::int32_t i) { OutputPin->SetString(i, RepeatedText(TextPin->GetString(i), CountPin->GetInteger(i))); });
}

void TKStringMultiplyNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKStringNode>(Self, Info, "Repeats the string n times");
}

TKStringMultiplyNode::TKStringMultiplyNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    StringPin = TKStringPin::New(this, "String", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    ScalarPin = TKDiffValuePin::New(this, "Scalar", TKPinMethod(), cmpdInput, GValueInteger);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringMultiplyNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->DefaultText);
    FChanges.Add(StringPin);
    FChanges.Add(ScalarPin);
}

void TKStringMultiplyNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    BuildTexts(
        OutputPin, From, To,
        [this](std::int32_t i) { return RepeatedLength(StringPin->GetString(i), ScalarPin->GetInteger(i)); },
        [this](std::int32_t i) {
            OutputPin->SetString(i, RepeatedText(StringPin->GetString(i), ScalarPin->GetInteger(i)));
        });
}

void TKStringPadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKStringNode::GetNodeInfo(Self, Info);
    Info.Help =
        "Fills up the given string with the padding character to reach the given length. Clips it if its "
        "longer";
    Info.Bugs = "uses only the first char of the padding string";
}

TKStringPadNode::TKStringPadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    PaddingPin = TKStringPin::New(this, "Padding", TKPinMethod(), cmpdInput, PadType());
    SizePin = TKDiffValuePin::New(this, "Size", TKPinMethod(), cmpdInput, GValueIntegerMin0);
    AlignPin =
        TKEnumPin::New(this, "Align", TKPinMethod(), cmpdInput, GEnumHorizontalAlign, cmpsmNode, KEnumOrder);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringPadNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->DefaultText);
    FChanges.Add(InputPin);
    FChanges.Add(PaddingPin);
    FChanges.Add(SizePin);
    FChanges.Add(AlignPin);
}

void TKStringPadNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    BuildTexts(
        OutputPin, From, To, [this](std::int32_t i) { return std::int64_t{std::max(SizePin->GetInteger(i), 0)}; },
        [this](std::int32_t i) {
            const std::string& padding = PaddingPin->GetString(i);
            const char ch = padding.empty() ? ' ' : padding[0];
            const std::int32_t size = std::max(SizePin->GetInteger(i), 0);
            if (!TextFits(size)) {
                OutputPin->SetString(i, std::string_view());
                return;
            }
            const std::string& input = InputPin->GetString(i);
            switch (AlignPin->GetValidOrd(i)) {
                case 0:
                    OutputPin->SetString(i, AlignLeft(input, size, ch));
                    break;
                case 2:
                    OutputPin->SetString(i, AlignRight(input, size, ch));
                    break;
                default:
                    OutputPin->SetString(i, AlignCenter(input, size, ch));
            }
        });
}

// --- Add (String Spectral) ----------------------------------------------------------------------

void TKSpectralStringAddNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSpectralNode>(
        Self, Info,
        "concatenates all slices in the given string spread and put one of the predefined strings inbetween",
        "Spectral");
}

TKSpectralStringAddNode::TKSpectralStringAddNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                 std::int32_t NodeId)
    : TKSpectralNode(Class, ParentPatch, NodeId) {
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmOwn);
    InterspersePin = TKEnumPin::New(this, "Intersperse", TKPinMethod(), cmpdInput, GEnumIntersperseMode,
                                    cmpsmNode, KEnumOrder);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKSpectralNode, EvaluateBins),
                                 cmpdOutput, StringTypeLib()->DefaultText);
}

bool TKSpectralStringAddNode::NeedsEvaluation() {
    return BinSizePin->Changed || InterspersePin->Changed || InputPin->Changed ||
           OutputPin->SliceCountChanged;
}

void TKSpectralStringAddNode::CalculateBin(std::int64_t First, std::int64_t, std::int32_t Bin, std::int32_t Size) {
    JoinBin(FText, this, Input()->SliceCount, First, Size, IntersperseText(InterspersePin->GetValidOrd(Bin)),
            [this](std::int32_t K) -> const std::string& { return Input()->GetString(K); });
    OutputPin->SetString(Bin, FText);
}

// --- Caps, Normalize, Byte ------------------------------------------------------------------------

void TKStringCapsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKStringNode::GetNodeInfo(Self, Info);
    Info.Help = "Change the capitalisation of the given string";
    Info.Bugs = "FirstChar mode not working properly";
}

TKStringCapsNode::TKStringCapsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    CapsModePin =
        TKEnumPin::New(this, "Caps Mode", TKPinMethod(), cmpdInput, GEnumCapsMode, cmpsmNode, KEnumOrder);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringCapsNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->DefaultText);
    FChanges.Add(InputPin);
    FChanges.Add(CapsModePin);
}

void TKStringCapsNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        if (!FChanges.Any(i)) continue;
        const std::string& input = InputPin->GetString(i);
        switch (CapsModePin->GetValidOrd(i)) {
            case cmcmLowerCase:
                OutputPin->SetString(i, AnsiLowerCase(input));
                break;
            case cmcmUpperCase:
                OutputPin->SetString(i, UpperCaseExpandSharpS(input));
                break;
            case cmcmFirstChar: {
                std::string text = input;
                for (std::size_t k = 0; k < text.size(); ++k) {
                    const char before = k == 0 ? ' ' : text[k - 1];
                    if (before == ' ' || (before >= '\t' && before <= '\r')) text[k] = AnsiUpperChar(text[k]);
                }
                OutputPin->SetString(i, text);
                break;
            }
            default:
                OutputPin->SetString(i, InputPin->GetSharedString(i));
        }
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

std::string NormalizeUTF8(std::string_view Text, TKNormFormMode Form) {
    // Decoding and encoding again turns invalid sequences into U+FFFD and drops a
    // leading byte-order mark, so the library sees valid UTF-8 only.
    const std::string valid = WideToUTF8(UTF8ToWide(Text));
    int options = UTF8PROC_STABLE;
    switch (Form) {
        case cmnfCanonicalDecomposition:
            options |= UTF8PROC_DECOMPOSE;
            break;
        case cmnfCompatibilityComposition:
            options |= UTF8PROC_COMPOSE | UTF8PROC_COMPAT;
            break;
        case cmnfCompatibilityDecomposition:
            options |= UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT;
            break;
        default:
            options |= UTF8PROC_COMPOSE;
    }
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                                                 static_cast<utf8proc_ssize_t>(valid.size()), &out,
                                                 static_cast<utf8proc_option_t>(options));
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
    if (length < 0) return valid;
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

void TKStringNormalizeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKStringNode>(Self, Info, "Rearranges UTF8-encoded strings into a preferred form");
}

TKStringNormalizeNode::TKStringNormalizeNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                             std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    FormPin = TKEnumPin::New(this, "Normalization Form", TKPinMethod(), cmpdInput, GEnumNormFormMode,
                             cmpsmOwn, KEnumOrder);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringNormalizeNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->DefaultText);
}

void TKStringNormalizeNode::EvaluateOutput(TKPin*, std::int32_t, std::int32_t, std::int32_t Count) {
    UpdateInputs(0, Count - 1);
    const bool all = FormPin->SliceCount > 0 && FormPin->IsSliceChanged(0);
    const auto form = static_cast<TKNormFormMode>(FormPin->SliceCount > 0 ? FormPin->GetValidOrd(0) : 0);
    for (std::int32_t i = 0; i < Count; ++i)
        if (all || InputPin->IsSliceChanged(i))
            OutputPin->SetString(i, NormalizeUTF8(InputPin->GetString(i), form));
    OutputPin->CallRangeUpdated(0, Count - 1, true);
}

void TKStringByteNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKStringNode>(Self, Info, "Outputs given String as bytecode");
}

TKStringByteNode::TKStringByteNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    ModePin = TKEnumPin::New(this, "Byte Output Mode", TKPinMethod(), cmpdInput, GEnumByteMode, cmpsmNode,
                             KEnumOrder);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringByteNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->DefaultText);
    FChanges.Add(InputPin);
    FChanges.Add(ModePin);
}

void TKStringByteNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    static constexpr char KHex[] = "0123456789ABCDEF";
    for (std::int32_t i = From; i <= To; ++i) {
        if (!FChanges.Any(i)) continue;
        const std::string& input = InputPin->GetString(i);
        const std::int32_t mode = ModePin->GetValidOrd(i);
        if (mode != cmbmDecimal && mode != cmbmHex) {
            OutputPin->SetString(i, InputPin->GetSharedString(i));
            continue;
        }
        std::string text;
        for (char c : input) {
            const auto b = static_cast<unsigned char>(c);
            if (mode == cmbmDecimal) {
                text += std::to_string(b);
            } else {
                text.push_back(KHex[b >> 4]);
                text.push_back(KHex[b & 15]);
            }
            text.push_back(' ');
        }
        OutputPin->SetString(i, text);
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Diff, Change, Length, EQ, Clean ------------------------------------------------------------------

void TKStringDiffNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKStringNode>(
        Self, Info,
        "returns an empty string if the input stayed the same. if the input changed, returns the input");
}

TKStringDiffNode::TKStringDiffNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringDiffNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->DefaultText);
}

void TKStringDiffNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i)
        OutputPin->SetString(i,
                             InputPin->IsSliceChanged(i) ? InputPin->GetSharedString(i) : TKSharedString());
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKStringChangeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKStringNode>(
        Self, Info,
        "outputs 1 when the input string has changed in this frame. outputs 0 if the input was equal to the "
        "one in the last frame");
}

TKStringChangeNode::TKStringChangeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline, cmpsmOwn);
    OnChangePin = EventPin(TKValuePin::New(this, "OnChange", ZK_PIN_METHOD(this, TKStringChangeNode, EvaluateOutput),
                                  cmpdOutput, GValueReal));
}

std::int32_t TKStringChangeNode::CalcSliceCount() { return InputPin->RequestedSliceCount; }

void TKStringChangeNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* out = OnChangePin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) out[i] = InputPin->IsSliceChanged(i) ? 1 : 0;
    OnChangePin->CallRangeUpdated(From, To, true);
}

void TKStringLengthNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKStringNode>(Self, Info, "returns the number of characters in the string");
}

TKStringLengthNode::TKStringLengthNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmOwn);
    EncodingPin = TKEnumPin::New(this, "Character Encoding", TKPinMethod(), cmpdInput, GEnumCharEncoding,
                                 cmpsmOwn, KEnumOrder);
    CountPin = TKValuePin::New(this, "Count", ZK_PIN_METHOD(this, TKStringLengthNode, EvaluateOutput),
                               cmpdOutput, GValueInteger);
    FChanges.Add(InputPin);
    FChanges.Add(EncodingPin);
}

std::int32_t TKStringLengthNode::CalcSliceCount() { return InputPin->RequestedSliceCount; }

void TKStringLengthNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* out = CountPin->WriteData();
    // A single encoding choice is read once.
    const bool oneEncoding = EncodingPin->SliceCount == 1;
    const bool utf8Everywhere = oneEncoding && EncodingPin->GetValidOrd(0) == 1;
    for (std::int32_t i = From; i <= To; ++i) {
        if (!FChanges.Any(i)) continue;
        const std::string& text = InputPin->GetString(i);
        const bool utf8 = oneEncoding ? utf8Everywhere
                                      : EncodingPin->SliceCount > 0 && EncodingPin->GetValidOrd(i) == 1;
        out[i] = static_cast<double>(utf8 ? UTF8ToWide(text).size() : text.size());
    }
    CountPin->CallRangeUpdated(From, To, true);
}

void TKStringEqualNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKStringNode>(Self, Info, "returns 1 when a is equal to b");
}

TKStringEqualNode::TKStringEqualNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    Input1Pin = TKStringPin::New(this, "Input 1", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline);
    Input2Pin = TKStringPin::New(this, "Input 2", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline);
    CaseSensitivePin =
        TKDiffValuePin::New(this, "Case Sensitive", TKPinMethod(), cmpdInput, GValueBooleanTrue);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKStringEqualNode, EvaluateOutputs),
                                cmpdOutput, GValueBoolean);
    InverseOutputPin =
        TKValuePin::New(this, "Inverse Output", ZK_PIN_METHOD(this, TKStringEqualNode, EvaluateOutputs),
                        cmpdOutput, GValueBoolean);
    FChanges.Add(Input1Pin);
    FChanges.Add(Input2Pin);
    FChanges.Add(CaseSensitivePin);
}

void TKStringEqualNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* out = OutputPin->WriteData();
    double* inverse = InverseOutputPin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) {
        if (!FChanges.Any(i)) continue;
        const std::string& a = Input1Pin->GetString(i);
        const std::string& b = Input2Pin->GetString(i);
        const bool equal = CaseSensitivePin->GetBoolean(i) ? a == b : AnsiUpperCase(a) == AnsiUpperCase(b);
        out[i] = equal ? 1 : 0;
        inverse[i] = equal ? 0 : 1;
    }
    OutputsRangeUpdated(From, To);
}

void TKStringCleanNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKStringNode>(Self, Info,
                                    "removes blank characters from the beginning and the end of the string");
}

TKStringCleanNode::TKStringCleanNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringCleanNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->DefaultText);
    FChanges.Add(InputPin);
}

void TKStringCleanNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        if (!FChanges.Any(i)) continue;
        // Every blank goes, so a text of blanks only becomes empty (the text
        // layer's TrimBlanks keeps such a text as it is).
        std::string text = TrimBlanks(InputPin->GetString(i));
        if (std::all_of(text.begin(), text.end(), IsBlankChar)) text.clear();
        OutputPin->SetString(i, text);
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Substitute -----------------------------------------------------------------------------------

void TKStringSubstituteNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKStringNode>(Self, Info, "Substitutes Strings");
}

TKStringSubstituteNode::TKStringSubstituteNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                               std::int32_t NodeId)
    : TKStringNode(Class, ParentPatch, NodeId) {
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline, cmpsmOwn);
    FromPin = TKStringPin::New(this, "From", TKPinMethod(), cmpdInput, SingleType(), cmpsmOwn);
    ToPin = TKStringPin::New(this, "To", TKPinMethod(), cmpdInput, SingleType(), cmpsmOwn);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringSubstituteNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->Multiline);
}

std::int32_t TKStringSubstituteNode::CalcSliceCount() {
    return FromPin->RequestedSliceCount > 0 && ToPin->RequestedSliceCount > 0 ? InputPin->RequestedSliceCount
                                                                              : 0;
}

void TKStringSubstituteNode::EvaluateOutput(TKPin*, std::int32_t, std::int32_t, std::int32_t Count) {
    UpdateInputs(0, Count - 1);
    if (TextsRefused() || InputPin->Changed || FromPin->Changed || ToPin->Changed || OutputPin->SliceCountChanged) {
        const std::int32_t nFrom = FromPin->SliceCount;
        const std::int32_t nTo = ToPin->SliceCount;
        // Every input slice goes through every replacement: Count x n(From)
        // searches, each through a text at least as costly as a short text of
        // its own, held to the storage rule before any is made. Sixteen
        // million slices of both asked for 2.8e14 of them.
        if (!NodeStorageFits(this, std::int64_t{Count} * std::max(nFrom, 0), TKSharedString::KHeldBytes))
            throw EKFrameRefused();
        WriteTexts(OutputPin, 0, Count - 1, [&] {
            std::int64_t step = 0;
            for (std::int32_t k = 0; k < Count; ++k) {
                std::string text = InputPin->GetString(k);
                for (std::int32_t j = 0; j < nFrom; ++j, ++step)
                    ReplaceSubstring(text, FromPin->GetString(j),
                                     ToPin->GetString(static_cast<std::int32_t>(step % nTo)));
                OutputPin->SetString(k, text);
            }
        });
    }
    OutputPin->CallRangeUpdated(0, Count - 1, true);
}

}  // namespace zarn
