#include "nodes/strings/StringFlowNodes.h"

#include <algorithm>

#include "core/runtime/KeepAnswering.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/CommaText.h"
#include "utils/MathUtils.h"
#include "utils/QuickSort.h"
#include "utils/StringUtils.h"

namespace zarn {

// --- Switch (String Input) ------------------------------------------------------------------

void TKStringInputSwitchNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Switches between various string inputs", "Input");
}

TKStringInputSwitchNode::TKStringInputSwitchNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                 std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    SwitchPin = TKValuePin::New(this, "Switch", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmOwn);
    TKStringPin* templ =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmOwn);
    InputGroup = new TKDynamicPinGroup(2, templ, TKPinNamer(), true);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringInputSwitchNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->DefaultText);
}

void TKStringInputSwitchNode::Destroy() {
    delete InputGroup;
    InputGroup = nullptr;
    TKStringListNode::Destroy();
}

std::int32_t TKStringInputSwitchNode::CalcSliceCount() {
    SwitchPin->Update(true);
    Selected = nullptr;
    const std::int32_t switches = SwitchPin->ReadCount();
    const std::int32_t n = InputGroup->GetPinCount();
    if (switches <= 0 || n <= 0) return 0;
    if (switches == 1) {
        Selected = static_cast<TKStringPin*>(InputGroup->GetPin(PositiveMod(SwitchPin->GetInteger(0), n)));
        return Selected->GetSliceCount();
    }
    std::int32_t count = switches;
    for (std::int32_t k = 0; k < n; ++k)
        count = CombineSliceCounts(count, InputGroup->GetPin(k)->GetSliceCount());
    return count;
}

void TKStringInputSwitchNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    SwitchPin->Update(true);
    InputGroup->UpdatePins();
    const std::int32_t n = InputGroup->GetPinCount();
    for (std::int32_t b = From; b <= To; ++b) {
        const TKStringPin* source =
            Selected
                ? Selected
                : static_cast<TKStringPin*>(InputGroup->GetPin(PositiveMod(SwitchPin->GetInteger(b), n)));
        if (source->SliceCount > 0) OutputPin->SetString(b, source->GetSharedString(b));
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Switch (String Output) -----------------------------------------------------------------

void TKStringOutputSwitchNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "switches a input string to different outputs", "Output");
}

TKStringOutputSwitchNode::TKStringOutputSwitchNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                   std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    SwitchPin = TKValuePin::New(this, "Switch", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmOwn);
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmOwn);
    TKStringPin* templ =
        TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringOutputSwitchNode, EvaluateOutput),
                         cmpdOutput, StringTypeLib()->DefaultText, cmpsmManual);
    OutputGroup = new TKDynamicPinGroup(2, templ, TKPinNamer(), true);
}

void TKStringOutputSwitchNode::Destroy() {
    delete OutputGroup;
    OutputGroup = nullptr;
    TKStringListNode::Destroy();
}

std::int32_t TKStringOutputSwitchNode::CalcSliceCount() {
    SwitchPin->Update(true);
    InputPin->Update(true);
    SelectedIndex = -1;
    const std::int32_t switches = SwitchPin->ReadCount();
    const std::int32_t n = OutputGroup->GetPinCount();
    if (switches <= 0 || n <= 0) {
        for (std::int32_t k = 0; k < n; ++k) OutputGroup->GetPin(k)->SetManualSliceCount(0);
        return 0;
    }
    if (switches == 1) {
        SelectedIndex = PositiveMod(SwitchPin->GetInteger(0), n);
        OutputGroup->GetPin(SelectedIndex)->SetManualSliceCount(InputPin->SliceCount);
        return 1;
    }
    const std::int32_t c = CombineSliceCounts(switches, InputPin->SliceCount);
    return OutputGroup->SetManualSliceCounts(c) ? c : 0;
}

void TKStringOutputSwitchNode::EvaluateOutput(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    GetSliceCount();
    InputPin->Update(true);
    const std::int32_t n = OutputGroup->GetPinCount();
    if (InputPin->SliceCount > 0) {
        if (SelectedIndex >= 0) {
            auto* out = static_cast<TKStringPin*>(OutputGroup->GetPin(SelectedIndex));
            for (std::int32_t b = 0; b < out->SliceCount; ++b)
                out->SetString(b, InputPin->GetSharedString(b));
        } else if (SwitchPin->ReadCount() > 0) {
            for (std::int32_t b = 0; b < SliceCount; ++b) {
                auto* out =
                    static_cast<TKStringPin*>(OutputGroup->GetPin(PositiveMod(SwitchPin->GetInteger(b), n)));
                if (b < out->SliceCount) out->SetString(b, InputPin->GetSharedString(b));
            }
        }
    }
    for (std::int32_t k = 0; k < n; ++k) {
        TKPin* out = OutputGroup->GetPin(k);
        out->CallRangeUpdated(0, out->SliceCount - 1, true);
    }
}

// --- S+H (String) ---------------------------------------------------------------------------

void TKStringSampleAndHoldNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "Sample and Hold - if set is 1 just passes the input through, but take a sample and hold it, as long "
        "as set is 0");
}

TKStringSampleAndHoldNode::TKStringSampleAndHoldNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                     std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline, cmpsmOwn);
    SetPin = TKValuePin::New(this, "Set", TKPinMethod(), cmpdInput, GValueBang, cmpsmOwn);
    OutputPin =
        TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringSampleAndHoldNode, EvaluateOutput),
                         cmpdOutput, StringTypeLib()->Multiline);
    SetPrepareGraphHandler(ZK_METHOD(this, TKStringSampleAndHoldNode, Frame));
}

void TKStringSampleAndHoldNode::Frame(void*, const TKVariant&) { UpdateAllOutputs(); }

std::int32_t TKStringSampleAndHoldNode::CalcSliceCount() {
    InputPin->Update(true);
    SetPin->Update(true);
    const std::int32_t sets = SetPin->ReadCount();
    Holding = false;
    if (sets > 1) return CombineSliceCounts(InputPin->SliceCount, sets);
    if (FirstEvaluation || (sets == 1 && SetPin->GetValue(0) >= 0.5)) {
        HeldCount = InputPin->SliceCount;
        return HeldCount;
    }
    Holding = true;
    return HeldCount;
}

void TKStringSampleAndHoldNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    GetSliceCount();
    if (!Holding && InputPin->SliceCount > 0) {
        const std::int32_t sets = SetPin->ReadCount();
        for (std::int32_t b = From; b <= To; ++b)
            if (FirstEvaluation || (sets > 0 && SetPin->GetValue(b) >= 0.5))
                OutputPin->SetString(b, InputPin->GetSharedString(b));
    }
    FirstEvaluation = false;
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Queue and RingBuffer (String) ----------------------------------------------------------

void TKStringQueueSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Inserts the Input in the queue and return the whole queue as a spread");
}

TKStringQueueSpreadNode::TKStringQueueSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                 std::int32_t NodeId)
    : TKStringQueueBase(Class, ParentPatch, NodeId) {
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline, cmpsmSingle);
    InsertPin = TKValuePin::New(this, "do Insert", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringQueueSpreadNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->Multiline);
}

std::int32_t TKStringQueueSpreadNode::CalcSliceCount() {
    if (HasEmptyInput()) return 0;
    return RequestedFrameCount();
}

void TKStringQueueSpreadNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t Count) {
    UpdateInputs(From, To);
    if (Count > 0 && InsertPin->ReadCount() > 0 && InsertPin->GetBoolean(0) && InputPin->SliceCount > 0 &&
        FirstInFrame(FDataFrame)) {
        // The slices after those fed so far all hold one text (the queue's
        // first, or what a larger Frame Count repeated): moved up, they stay
        // as they are, so only the fed ones move. A queue of Frame Count
        // 1,000,000 moved every slice in every frame, from its first.
        if (Count != FUniformCount) {
            FUniformCount = Count;
            FUniformFrom = Count - 1;
            const TKSharedString& last = OutputPin->GetSharedString(Count - 1);
            while (FUniformFrom > 0 && OutputPin->GetSharedString(FUniformFrom - 1).SameStamp(last)) --FUniformFrom;
        }
        for (std::int32_t k = std::min(FUniformFrom, Count - 1); k >= 1; --k) {
            OutputPin->SetString(k, OutputPin->GetSharedString(k - 1));
            if ((k & 0xFFFF) == 0) KeepAnswering(0x10000);
        }
        OutputPin->SetString(0, InputPin->GetSharedString(0));
        FUniformFrom = std::min(FUniformFrom + 1, Count);
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKStringRingBufferSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "Inserts the Input at the given ring buffer position and return the whole buffer as a spread");
}

TKStringRingBufferSpreadNode::TKStringRingBufferSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                           std::int32_t NodeId)
    : TKStringQueueBase(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKStringRingBufferSpreadNode, EvaluateOutput);
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline, cmpsmSingle);
    InsertPin = TKValuePin::New(this, "do Insert", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    OutputPin = TKStringPin::New(this, "Output", evaluate, cmpdOutput, StringTypeLib()->Multiline);
    CounterPin = TKValuePin::New(this, "Counter", evaluate, cmpdOutput, GValueCyclic, cmpsmSingle);
}

std::int32_t TKStringRingBufferSpreadNode::CalcSliceCount() {
    if (HasEmptyInput()) return 0;
    const std::int32_t frames = RequestedFrameCount();
    return FrameCountPin->ReadCount() > 0 ? std::max(frames, 1) : 0;
}

void TKStringRingBufferSpreadNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t n = SliceCount;
    if (n > 0 && InsertPin->ReadCount() > 0 && InsertPin->GetBoolean(0) && InputPin->SliceCount > 0 &&
        FirstInFrame(FDataFrame)) {
        OutputPin->SetString(PositiveMod(Position, n), InputPin->GetSharedString(0));
        Position = PositiveMod(Position + 1, n);
        CounterPin->SetValue(0, static_cast<double>(Position) / n);
    }
    OutputPin->CallRangeUpdated(0, OutputPin->SliceCount - 1, true);
    CounterPin->CallRangeUpdated(0, CounterPin->SliceCount - 1, true);
}

// --- Scroll ---------------------------------------------------------------------------------

void TKScrollSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "generates a spread with the given count out of the given input spread. Allow for "
                      "scolling in the source");
}

TKScrollSpreadNode::TKScrollSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {}

void TKScrollSpreadNode::AfterConstruction() {
    // The source pins come from the subclass, before the index pins.
    CreateSourcePins();
    InputIndexPin =
        TKValuePin::New(this, "Input Index", TKPinMethod(), cmpdInput, GValueInteger, cmpsmSingle);
    OutputIndexPin =
        TKValuePin::New(this, "Output Index", TKPinMethod(), cmpdInput, GValueInteger, cmpsmSingle);
    SpreadCountPin =
        TKValuePin::New(this, "Spread Count", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
    TKNode::AfterConstruction();
}

std::int32_t TKScrollSpreadNode::CalcSliceCount() {
    if (HasEmptyInput()) return 0;
    SpreadCountPin->Update(true);
    return SpreadCountPin->ReadCount() > 0 ? SpreadCountPin->GetIntegerMin0(0) : 0;
}

void TKScrollSpreadNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateSourcePins();
    InputIndexPin->Update(true);
    OutputIndexPin->Update(true);
    const std::int64_t shift =
        static_cast<std::int64_t>(InputIndexPin->GetInteger(0)) - OutputIndexPin->GetInteger(0);
    const std::int32_t n = SourceCount();
    ForEachAnswering(std::int64_t{From}, std::int64_t{To} + 1, [&](std::int64_t a) {
        const std::int64_t c = a + shift;
        const bool valid = c >= 0 && c < n;
        WriteSlice(valid, valid ? static_cast<std::int32_t>(c) : 0, static_cast<std::int32_t>(a));
    });
    FinishOutput(From, To);
}

void TKStringScrollNode::CreateSourcePins() {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKScrollSpreadNode, EvaluateOutput);
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText,
                                cmpsmOwn, -100000);
    DefaultPin = TKStringPin::New(this, "Default", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline,
                                  cmpsmSingle, -99999);
    OutputPin = TKStringPin::New(this, "Output", evaluate, cmpdOutput, StringTypeLib()->DefaultText,
                                 cmpsmNode, -100000);
}
void TKStringScrollNode::UpdateSourcePins() {
    InputPin->Update(true);
    DefaultPin->Update(true);
}
void TKStringScrollNode::FinishOutput(std::int32_t From, std::int32_t To) {
    OutputPin->CallRangeUpdated(From, To, true);
}
void TKStringScrollNode::WriteSlice(bool Valid, std::int32_t SourceIndex, std::int32_t OutputIndex) {
    if (Valid)
        OutputPin->SetString(OutputIndex, InputPin->GetSharedString(SourceIndex));
    else if (DefaultPin->SliceCount > 0)
        OutputPin->SetString(OutputIndex, DefaultPin->GetSharedString(0));
}
std::int32_t TKStringScrollNode::SourceCount() { return InputPin->SliceCount; }

void TKValueScrollNode::CreateSourcePins() {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKScrollSpreadNode, EvaluateOutput);
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn, -100000);
    DefaultPin = TKValuePin::New(this, "Default", TKPinMethod(), cmpdInput, GValueReal, cmpsmSingle, -99999);
    OutputPin = TKValuePin::New(this, "Output", evaluate, cmpdOutput, GValueReal, cmpsmNode, -100000);
}
void TKValueScrollNode::UpdateSourcePins() {
    InputPin->Update(true);
    DefaultPin->Update(true);
}
void TKValueScrollNode::FinishOutput(std::int32_t From, std::int32_t To) {
    OutputPin->CallRangeUpdated(From, To, true);
}
void TKValueScrollNode::WriteSlice(bool Valid, std::int32_t SourceIndex, std::int32_t OutputIndex) {
    if (Valid)
        OutputPin->SetValue(OutputIndex, InputPin->GetValue(SourceIndex));
    else if (DefaultPin->ReadCount() > 0)
        OutputPin->SetValue(OutputIndex, DefaultPin->GetValue(0));
}
std::int32_t TKValueScrollNode::SourceCount() { return InputPin->ReadCount(); }

// --- WordCount ------------------------------------------------------------------------------

namespace {
bool IsWordBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// The words of Text as comma text with double quotes: blanks before and
// after an item are skipped, a quoted item runs to its closing quote (a
// doubled quote stands for one) or, without one, to the end of the text, any
// other item to the next "," or blank; a "," that ends the text adds an empty
// word. (The spread's comma text reader drops the last character of an
// unclosed quote, as patch files have always been read: `x "abcdef` gave the
// words x and abcde.)
std::vector<std::string> SplitWords(std::string_view Text) {
    std::vector<std::string> words;
    const std::size_t n = Text.size();
    std::size_t i = 0;
    while (i < n && IsWordBlank(Text[i])) ++i;
    while (i < n) {
        std::string word;
        if (Text[i] == '"') {
            for (++i; i < n; ++i) {
                if (Text[i] != '"') {
                    word.push_back(Text[i]);
                } else if (i + 1 < n && Text[i + 1] == '"') {
                    word.push_back('"');
                    ++i;
                } else {
                    ++i;  // the closing quote
                    break;
                }
            }
        } else {
            const std::size_t start = i;
            while (i < n && !IsWordBlank(Text[i]) && Text[i] != ',') ++i;
            word.assign(Text.substr(start, i - start));
        }
        words.push_back(std::move(word));
        while (i < n && IsWordBlank(Text[i])) ++i;
        if (i < n && Text[i] == ',') {
            ++i;
            while (i < n && IsWordBlank(Text[i])) ++i;
            if (i >= n && Text[n - 1] == ',') words.emplace_back();
        }
    }
    return words;
}
}  // namespace

void TKWordCountNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Handles a list of all input words and the number of their occurence");
}

TKWordCountNode::TKWordCountNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKWordCountNode, EvaluateOutput);
    InputPin = TKStringPin::New(this, "Input String", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline,
                                cmpsmSingle);
    ResetPin = TKValuePin::New(this, "Reset", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    AddWordsPin = TKValuePin::New(this, "Add Words", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    WordsPin = TKStringPin::New(this, "Words", evaluate, cmpdOutput, StringTypeLib()->DefaultText);
    CountPin = TKValuePin::New(this, "Count per Word", evaluate, cmpdOutput, GValueIntegerMin0);
    SetPrepareGraphHandler(ZK_METHOD(this, TKWordCountNode, Frame));
}

void TKWordCountNode::Frame(void*, const TKVariant&) { UpdateAllOutputs(); }

std::int32_t TKWordCountNode::CalcSliceCount() {
    AddWordsPin->Update(true);
    const auto known = static_cast<std::int32_t>(Words.size());
    if (AddWordsPin->ReadCount() > 0 && AddWordsPin->GetBoolean(0)) return std::max(known, 1);
    return known;
}

void TKWordCountNode::EvaluateOutput(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    GetSliceCount();
    InputPin->Update(true);
    ResetPin->Update(true);
    AddWordsPin->Update(true);
    // Either edge of Reset clears the list.
    const double reset = ResetPin->ReadCount() > 0 ? (ResetPin->GetBoolean(0) ? 1.0 : 0.0) : 0.0;
    if (reset != LastReset) {
        Words.clear();
        FIndex.clear();
    }
    LastReset = reset;
    if (AddWordsPin->ReadCount() > 0 && AddWordsPin->GetBoolean(0) && InputPin->SliceCount > 0 &&
        !Added.IsValid()) {
        Added.Validate();
        std::string text = InputPin->GetString(0);
        ReplaceChar(text, ' ', ',');
        // The words come from the text: split first into a list of one entry
        // per separator at most (a text of 256 MB of commas is 128 million),
        // which is held to the storage rule before it is made; the words
        // kept grow under the rule with their index entries and output slices.
        const std::int64_t pieces = std::count(text.begin(), text.end(), ',') + std::int64_t{1};
        TKListRoom room(this, sizeof(TWord) + sizeof(std::string) + 4 * sizeof(void*) + SliceBytes());
        const bool splits = pieces <= 0xFFFF || NodeStorageFits(this, pieces, sizeof(std::string));
        // Each word is found by its upper case (the same text but for case)
        // in the index: a search along the list for each word took the
        // square of their number, minutes for a text of a few thousand.
        for (std::string& word : splits ? SplitWords(text) : std::vector<std::string>()) {
            std::string key = AnsiUpperCase(word);
            if (const auto at = FIndex.find(key); at != FIndex.end()) {
                ++Words[at->second].Counter;
                continue;
            }
            if (!room.Fits(Words.size() + 1)) {
                // Refused and logged: the node keeps no words (and gives their storage back).
                Words = std::vector<TWord>();
                FIndex = std::unordered_map<std::string, std::size_t>();
                break;
            }
            FIndex.emplace(std::move(key), Words.size());
            Words.push_back({std::move(word), 0});
        }
        if (Words.size() > 1) {
            QuickSortItems(Words.data(), 0, static_cast<std::int32_t>(Words.size()) - 1,
                           [](const TWord& A, const TWord& B) { return B.Counter - A.Counter; });
            for (std::size_t i = 0; i < Words.size(); ++i) FIndex[AnsiUpperCase(Words[i].Text)] = i;
        }
    }
    CountPin->GetSliceCount();
    const std::int32_t n = SliceCount;
    if (n > 0) {
        double* counts = CountPin->WriteData();
        for (std::size_t i = 0; i < Words.size(); ++i) {
            const std::int32_t k = static_cast<std::int32_t>(i % static_cast<std::size_t>(n));
            counts[k] = Words[i].Counter + 1;
            WordsPin->SetString(k, Words[i].Text);
        }
    }
    WordsPin->CallRangeUpdated(0, n - 1, true);
    CountPin->CallRangeUpdated(0, n - 1, true);
}

}  // namespace zarn
