#include "nodes/strings/StringSpreadUtils.h"

#include <algorithm>
#include <limits>

#include "core/runtime/KeepAnswering.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/Errors.h"
#include "utils/MathUtils.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

// UTF-16 to UTF-8 where a cut may have split a surrogate pair: an unpaired
// half becomes U+FFFD.
std::string PieceToUTF8(std::u16string Piece) {
    for (std::size_t i = 0; i < Piece.size(); ++i) {
        const char16_t c = Piece[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Piece.size() && Piece[i + 1] >= 0xDC00 &&
            Piece[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            Piece[i] = 0xFFFD;
        }
    }
    return WideToUTF8(Piece);
}

}  // namespace

// --- Split ----------------------------------------------------------------------------------

void TKStringSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Splits the strings into slices with n characters each");
}

TKStringSpreadNode::TKStringSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKStringSpreadNode, EvaluateOutput);
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmOwn);
    EncodingPin =
        TKEnumPin::New(this, "Character Encoding", TKPinMethod(), cmpdInput, GEnumCharEncoding, cmpsmOwn);
    CountPin = TKValuePin::New(this, "Count", TKPinMethod(), cmpdInput, GValueIntegerMin1, cmpsmOwn);
    OutputPin = TKStringPin::New(this, "Output", evaluate, cmpdOutput, StringTypeLib()->Multiline);
    FormerIndexPin = TKValuePin::New(this, "Former Index", evaluate, cmpdOutput, GValueInteger);
}

std::int32_t TKStringSpreadNode::CalcSliceCount() {
    // The inputs keep their own counts: the pieces are cut again only when
    // one of them changed (a text of a megabyte was cut anew every frame).
    bool changed = !FCut;
    for (TKPin* pin :
         {static_cast<TKPin*>(InputPin), static_cast<TKPin*>(EncodingPin), static_cast<TKPin*>(CountPin)}) {
        pin->Update(true);
        changed = changed || pin->Changed || pin->SliceCountChanged;
    }
    if (!changed) return static_cast<std::int32_t>(Pieces.size());
    FCut = true;
    Pieces = std::vector<std::string>();  // their storage is given back
    FormerIndices = std::vector<std::int32_t>();
    if (InputPin->SliceCount <= 0 || CountPin->ReadCount() <= 0 || CountPin->GetIntegerMin0(0) == 0) return 0;
    const bool utf8 = EncodingPin->SliceCount > 0 && EncodingPin->GetValidOrd(0) == cmstUTF8;
    // The pieces of a slice of Length characters cut by N: an empty slice
    // gives one empty piece, none for a count of 1.
    const auto piecesOf = [](std::int64_t Length, std::int32_t N) { return (Length - 1) / N + 1; };
    // The pieces come from the texts, not from a count pin: a text of many
    // characters cut by 1 makes as many pieces. They are counted first and
    // held to the storage rule with what each of them takes (its text, its
    // index, an output slice of each kind) before the first one is cut.
    std::int64_t pieces = 0;
    std::int64_t textBytes = 0;
    for (std::int32_t i = 0; i < InputPin->SliceCount; ++i) {
        const std::int32_t n = CountPin->GetIntegerMin0(i);
        if (n < 1) continue;
        const std::string& text = InputPin->GetString(i);
        pieces += piecesOf(utf8 ? static_cast<std::int64_t>(UTF8ToWide(text).size())
                                : static_cast<std::int64_t>(text.size()),
                           n);
        textBytes += static_cast<std::int64_t>(text.size());
        if ((i & 0xFFFF) == 0xFFFF) KeepAnswering(0x10000);
    }
    if (pieces <= 0) return 0;
    // The text of the pieces is held twice: in the list and on the output.
    const std::size_t bytes = SliceBytes() + sizeof(std::string) + sizeof(std::int32_t) +
                              static_cast<std::size_t>((2 * textBytes + pieces - 1) / pieces);
    if (!NodeStorageFits(this, pieces, bytes)) return 0;
    if (pieces > std::numeric_limits<std::int32_t>::max()) {
        LogWarningFmt("%d pieces exceed the largest possible count; none are cut", pieces);
        return 0;
    }
    Pieces.reserve(static_cast<std::size_t>(pieces));
    FormerIndices.reserve(static_cast<std::size_t>(pieces));
    for (std::int32_t i = 0; i < InputPin->SliceCount; ++i) {
        // A count below 1 cannot cut the text: the slice gives no pieces.
        const std::int32_t n = CountPin->GetIntegerMin0(i);
        if (n < 1) continue;
        const std::string& text = InputPin->GetString(i);
        if (utf8) {
            const std::u16string wide = UTF8ToWide(text);
            const std::int64_t count = piecesOf(static_cast<std::int64_t>(wide.size()), n);
            for (std::int64_t k = 0; k < count; ++k) {
                const std::size_t start = static_cast<std::size_t>(k) * n;
                Pieces.push_back(start < wide.size() ? PieceToUTF8(wide.substr(start, n)) : std::string());
                FormerIndices.push_back(i);
            }
        } else {
            const std::int64_t count = piecesOf(static_cast<std::int64_t>(text.size()), n);
            for (std::int64_t k = 0; k < count; ++k) {
                const std::size_t start = static_cast<std::size_t>(k) * n;
                Pieces.push_back(start < text.size() ? text.substr(start, n) : std::string());
                FormerIndices.push_back(i);
            }
        }
        if ((i & 0xFFFF) == 0xFFFF) KeepAnswering(0x10000);
    }
    return static_cast<std::int32_t>(Pieces.size());
}

void TKStringSpreadNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    FormerIndexPin->GetSliceCount();
    const std::int32_t n = static_cast<std::int32_t>(Pieces.size());
    double* former = FormerIndexPin->WriteData();
    for (std::int32_t j = From; j <= To && j < n; ++j) {
        OutputPin->SetString(j, Pieces[static_cast<std::size_t>(j)]);
        former[j] = FormerIndices[static_cast<std::size_t>(j)];
    }
    OutputsRangeUpdated(From, To);
}

// --- SetSlice -------------------------------------------------------------------------------

void TKStringSetSliceNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Replace individual slices of the spread with the given input");
}

TKStringSetSliceNode::TKStringSetSliceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    SpreadPin = TKStringPin::New(this, "Spread", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmOwn);
    SliceIndexPin =
        TKValuePin::New(this, "Slice Index", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmOwn);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringSetSliceNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->Multiline);
}

void TKStringSetSliceNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t Count) {
    UpdateInputs(From, To);
    const std::int32_t n = Count;
    if (n > 0) {
        Map.assign(static_cast<std::size_t>(n), -1);
        const std::int32_t indices = SliceIndexPin->ReadCount();
        if (InputPin->SliceCount > 0)
            for (std::int32_t j = 0; j < indices; ++j)
                Map[static_cast<std::size_t>(PositiveMod(SliceIndexPin->GetInteger(j), n))] = j;
        for (std::int32_t k = From; k <= To; ++k) {
            const std::int32_t j = Map[static_cast<std::size_t>(k)];
            OutputPin->SetString(k, j < 0 ? SpreadPin->GetSharedString(k) : InputPin->GetSharedString(j));
        }
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Shift ----------------------------------------------------------------------------------

void TKStringShiftNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Shifts the slices in the spread upwards by the given phase");
}

TKStringShiftNode::TKStringShiftNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    SpreadPin = TKStringPin::New(this, "Spread", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    PhasePin = TKValuePin::New(this, "Phase", TKPinMethod(), cmpdInput, GValueCyclic);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringShiftNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->Multiline);
}

void TKStringShiftNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t Count) {
    UpdateInputs(From, To);
    for (std::int32_t b = From; b <= To; ++b) {
        const std::int32_t s = RoundHalfUp((1 - FloorFraction(PhasePin->GetValue(b))) * Count);
        OutputPin->SetString(b, SpreadPin->GetSharedString(static_cast<std::int32_t>(
                                    (static_cast<std::int64_t>(b) + s) % std::max(Count, 1))));
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Cons -----------------------------------------------------------------------------------

void TKStringConsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Concatenates all incoming spreads to one spread");
}

TKStringConsNode::TKStringConsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    TKStringPin* templ =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmOwn);
    InputGroup = new TKDynamicPinGroup(2, templ, TKPinNamer(), true);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringConsNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->Multiline);
}

void TKStringConsNode::Destroy() {
    delete InputGroup;
    InputGroup = nullptr;
    TKStringListNode::Destroy();
}

std::int32_t TKStringConsNode::CalcSliceCount() {
    std::int64_t total = 0;
    for (std::int32_t k = 0; k < InputGroup->GetPinCount(); ++k)
        total += InputGroup->GetPin(k)->GetSliceCount();
    return ClampedSliceCount(this, total);
}

void TKStringConsNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t Count) {
    ZK_ASSERT(From == 0 && To == Count - 1, "TKConsNode only implemented for full range evalutation");
    InputGroup->UpdatePins();
    std::int32_t j = 0;
    for (std::int32_t k = 0; k < InputGroup->GetPinCount(); ++k) {
        auto* pin = static_cast<TKStringPin*>(InputGroup->GetPin(k));
        for (std::int32_t i = 0; i < pin->SliceCount && j < Count; ++i)
            OutputPin->SetString(j++, pin->GetSharedString(i));
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- CAR ------------------------------------------------------------------------------------

void TKStringCARNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Splits the spread into the first element and the rest");
}

TKStringCARNode::TKStringCARNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmOwn);
    FirstSlicePin = TKStringPin::New(this, "First Slice", ZK_PIN_METHOD(this, TKStringCARNode, EvaluateFirst),
                                     cmpdOutput, StringTypeLib()->Multiline, cmpsmManual);
    RemainderPin =
        TKStringPin::New(this, "Remainder", ZK_PIN_METHOD(this, TKStringCARNode, EvaluateRemainder),
                         cmpdOutput, StringTypeLib()->Multiline, cmpsmManual);
}

std::int32_t TKStringCARNode::CalcSliceCount() {
    InputPin->Update(true);
    const std::int32_t n = InputPin->SliceCount;
    FirstSlicePin->SetManualSliceCount(n > 0 ? 1 : 0);
    RemainderPin->SetManualSliceCount(std::max(n - 1, 0));
    return 1;
}

void TKStringCARNode::EvaluateFirst(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    GetSliceCount();
    InputPin->Update(true);
    if (FirstSlicePin->SliceCount > 0 && InputPin->SliceCount > 0)
        FirstSlicePin->SetString(0, InputPin->GetSharedString(0));
    FirstSlicePin->CallRangeUpdated(From, To, true);
}

void TKStringCARNode::EvaluateRemainder(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    GetSliceCount();
    InputPin->Update(true);
    for (std::int32_t k = From; k <= To && k + 1 < InputPin->SliceCount; ++k)
        RemainderPin->SetString(k, InputPin->GetSharedString(k + 1));
    RemainderPin->CallRangeUpdated(From, To, true);
}

// --- Reverse --------------------------------------------------------------------------------

void TKStringReverseNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Reverses the order of the slices in the spread");
}

TKStringReverseNode::TKStringReverseNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKStringListNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKStringReverseNode, EvaluateOutput),
                                 cmpdOutput, StringTypeLib()->Multiline);
}

void TKStringReverseNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t Count) {
    UpdateInputs(0, Count - 1);
    for (std::int32_t c = From; c <= To; ++c)
        OutputPin->SetString(c, InputPin->GetSharedString(Count - 1 - c));
    OutputPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
