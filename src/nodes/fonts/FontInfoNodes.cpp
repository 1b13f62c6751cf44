#include "nodes/fonts/FontInfoNodes.h"

#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/AnsiText.h"

namespace zarn {

namespace {

constexpr std::int32_t KEncodingUtf8 = 1;

// The font of slice Slice: the family named by the Font entry, at the cell height of Size.
void SelectFont(TKFontInfo& Font, TKEnumPin* FontPin, TKBasicValuePin* SizePin, std::int32_t Slice) {
    const std::string family = FontPin->SliceCount > 0 ? FontPin->GetSliceAsText(Slice) : std::string();
    const double size = SizePin->SliceCount > 0 ? SizePin->GetValue(Slice) : 12.0;
    Font.SetFont(family, FontCellHeight(size));
}

bool SliceChanged(const TKStringPin* Pin, std::int32_t Slice) {
    return Pin->SliceCount > 0 && Pin->IsSliceChanged(Slice);
}
bool SliceChanged(const TKEnumPin* Pin, std::int32_t Slice) {
    return Pin->SliceCount > 0 && Pin->IsSliceChanged(Slice);
}
bool SliceChanged(const TKDiffValuePin* Pin, std::int32_t Slice) {
    return Pin->SliceCount > 0 && Pin->IsSliceChanged(Slice);
}

// A character in memory's form: its Windows-1252 byte, or a reference.
std::string CharText(std::uint32_t Code) {
    std::string text;
    if (Code != 0) AppendAnsiCode(text, Code);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// GlyphInfo (String)

void TKGlyphInfoNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Provides information about a given character / string");
}

TKGlyphInfoNode::TKGlyphInfoNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->Letter, cmpsmOwn);
    EncodingPin =
        TKEnumPin::New(this, "Character Encoding", TKPinMethod(), cmpdInput, GEnumCharEncoding, cmpsmOwn);
    FontPin = TKEnumPin::New(this, "Font", TKPinMethod(), cmpdInput, GEnumSystemFonts, cmpsmOwn);
    SizePin = TKDiffValuePin::New(this, "Size", TKPinMethod(), cmpdInput, GValueFontSize, cmpsmOwn);
    const TKPinMethod output = ZK_PIN_METHOD(this, TKGlyphInfoNode, EvaluateOutputs);
    IsDefinedPin = TKValuePin::New(this, "IsDefined", output, cmpdOutput, GValueBoolean);
    WidthPin = TKValuePin::New(this, "Width", output, cmpdOutput, GValueFontSize);
}

std::int32_t TKGlyphInfoNode::CalcSliceCount() {
    InputPin->Update(true);
    return InputPin->SliceCount;
}

void TKGlyphInfoNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t count = IsDefinedPin->GetSliceCount();
    WidthPin->GetSliceCount();
    // What slice i asks: a slice that asks what the one before it asked (the
    // usual run of repeats) takes its answer over; a font was looked up and
    // the text measured for each of sixteen million slices of one text.
    const auto same = [this](std::int32_t A, std::int32_t B) {
        const auto ord = [](const TKEnumPin* Pin, std::int32_t Slice) { return Pin->SliceCount > 0 ? Pin->GetOrd(Slice) : -1; };
        const auto size = [this](std::int32_t Slice) { return SizePin->SliceCount > 0 ? SizePin->GetValue(Slice) : 12.0; };
        return InputPin->GetString(A) == InputPin->GetString(B) && ord(FontPin, A) == ord(FontPin, B) &&
               ord(EncodingPin, A) == ord(EncodingPin, B) && size(A) == size(B);
    };
    for (std::int32_t i = 0; i < count; ++i) {
        if (i < FComputed && !SliceChanged(InputPin, i) && !SliceChanged(FontPin, i) &&
            !SliceChanged(SizePin, i))
            continue;
        if (i > 0 && same(i, i - 1)) {
            IsDefinedPin->SetValue(i, IsDefinedPin->GetValue(i - 1));
            WidthPin->SetValue(i, WidthPin->GetValue(i - 1));
            continue;
        }
        SelectFont(FFont, FontPin, SizePin, i);
        const std::string& text = InputPin->GetString(i);
        const bool utf8 = EncodingPin->SliceCount > 0 && EncodingPin->GetOrd(i) == KEncodingUtf8;
        const std::u32string codes = utf8 ? Utf8CodePoints(text) : AnsiCodePoints(text);
        bool defined = false;
        for (char32_t c : codes) {
            if (FFont.GlyphDefined(c)) {
                defined = true;
                break;
            }
        }
        IsDefinedPin->SetBoolean(i, defined);
        WidthPin->SetValue(i, defined ? FFont.TextWidth(codes) : 0);
    }
    FComputed = count;
    IsDefinedPin->SetEvaluated(true);
    WidthPin->SetEvaluated(true);
}

// ---------------------------------------------------------------------------
// TextMetrics (String)

void TKTextMetricsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Provides information about a choosen Font");
}

TKTextMetricsNode::TKTextMetricsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    FontPin = TKEnumPin::New(this, "Font", TKPinMethod(), cmpdInput, GEnumSystemFonts, cmpsmSingle);
    EncodingPin =
        TKEnumPin::New(this, "Character Encoding", TKPinMethod(), cmpdInput, GEnumCharEncoding, cmpsmSingle);
    SizePin = TKDiffValuePin::New(this, "Size", TKPinMethod(), cmpdInput, GValueFontSize, cmpsmSingle);
    const TKPinMethod output = ZK_PIN_METHOD(this, TKTextMetricsNode, EvaluateOutputs);
    const auto value = [this, &output](const char* Name, TKValueSubType* Type) {
        return TKValuePin::New(this, Name, output, cmpdOutput, Type, cmpsmSingle);
    };
    AscentPin = value("Ascent", GValueFontSize);
    DescentPin = value("Descent", GValueFontSize);
    InternalLeadingPin = value("Internal Leading", GValueFontSize);
    ExternalLeadingPin = value("External Leading", GValueFontSize);
    AveCharWidthPin = value("Average Charwidth", GValueFontSize);
    MaxCharWidthPin = value("Max Charwidth", GValueFontSize);
    DefaultCharPin =
        TKStringPin::New(this, "Default Char", output, cmpdOutput, StringTypeLib()->SingleLine, cmpsmSingle);
    BreakCharPin =
        TKStringPin::New(this, "Break Char", output, cmpdOutput, StringTypeLib()->SingleLine, cmpsmSingle);
    WeightPin = value("Font Weight", GValueInteger);
}

void TKTextMetricsNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const bool changed =
        !FComputed || SliceChanged(EncodingPin, 0) || SliceChanged(FontPin, 0) || SliceChanged(SizePin, 0);
    if (changed) {
        SelectFont(FFont, FontPin, SizePin, 0);
        const TKFontMetrics m = FFont.Metrics();
        AscentPin->SetValue(0, m.Ascent);
        DescentPin->SetValue(0, m.Descent);
        InternalLeadingPin->SetValue(0, m.InternalLeading);
        ExternalLeadingPin->SetValue(0, m.ExternalLeading);
        AveCharWidthPin->SetValue(0, m.AveCharWidth);
        MaxCharWidthPin->SetValue(0, m.MaxCharWidth);
        WeightPin->SetValue(0, m.Weight);
        // Both encodings give the characters in memory's form.
        DefaultCharPin->SetString(0, CharText(m.DefaultChar));
        BreakCharPin->SetString(0, CharText(m.BreakChar));
        FComputed = true;
    }
    for (std::int32_t i = 0; i < Outputs.Count(); ++i) Outputs.Get(i)->CallRangeUpdated(From, To, changed);
}

}  // namespace zarn
