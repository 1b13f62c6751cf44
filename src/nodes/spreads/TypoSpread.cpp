#include "nodes/spreads/TypoSpread.h"

#include "core/pins/PinChanges.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"

namespace zarn {

namespace {
constexpr std::size_t KTypoCharBytes = std::size_t{64} << 10;
}  // namespace

void TKTypoSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSimpleSpreadNode>(Self, Info, "Creates coordinates along a letter shape");
}

TKTypoSpreadNode::TKTypoSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSimpleSpreadNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKTypoSpreadNode, EvaluateOutput);
    InputXPin = TKValuePin::New(this, "Input X", TKPinMethod(), cmpdInput, GValueReal, cmpsmSingle);
    InputYPin = TKValuePin::New(this, "Input Y", TKPinMethod(), cmpdInput, GValueReal, cmpsmSingle);
    WidthPin = TKValuePin::New(this, "Width", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmSingle);
    HeightPin = TKValuePin::New(this, "Height", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmSingle);
    TextPin =
        TKStringPin::New(this, "Text", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText, cmpsmSingle);
    EncodingPin =
        TKEnumPin::New(this, "Character Encoding", TKPinMethod(), cmpdInput, GEnumCharEncoding, cmpsmSingle);
    FontPin = TKEnumPin::New(this, "Font", TKPinMethod(), cmpdInput, GEnumSystemFonts, cmpsmSingle);
    SpacingPin = TKValuePin::New(this, "Spacing", TKPinMethod(), cmpdInput, GValueReal, cmpsmSingle);
    FactorPin = TKValuePin::New(this, "Factor", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmSingle);
    PhasePin = TKValuePin::New(this, "Phase", TKPinMethod(), cmpdInput, GValueCyclic, cmpsmSingle);
    FillSquarePin =
        TKValuePin::New(this, "Fill Square", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    OutputXPin = TKValuePin::New(this, "Output X", evaluate, cmpdOutput, GValueReal);
    OutputYPin = TKValuePin::New(this, "Output Y", evaluate, cmpdOutput, GValueReal);
    Outline = std::make_unique<TKTypoTrigonometry>();
    Outline->SetFitWidth(true);
}

void TKTypoSpreadNode::UpdateOutline() {
    const bool all = FFresh;
    FFresh = false;
    if (all || FirstSliceChanged(TextPin)) {
        // The outline of every glyph is kept and worked through: 64 KB a
        // character against the storage rule (a text of 64 KB took 1.4 GB and
        // minutes of a frame); a text beyond it gives the outline of none.
        const std::string& text = TextPin->GetString(0);
        Outline->SetText(NodeStorageFits(this, static_cast<std::int64_t>(text.size()), KTypoCharBytes)
                             ? text
                             : std::string());
    }
    if ((all || FirstSliceChanged(EncodingPin)) && EncodingPin->SliceCount > 0)
        Outline->SetWideChars(EncodingPin->GetValidOrd(0) == cmstUTF8);
    if ((all || FirstSliceChanged(FontPin)) && FontPin->SliceCount > 0 && FontPin->GetEnumSubType())
        Outline->SetFontName(FontPin->GetEnumSubType()->GetEntryName(FontPin->GetValidOrd(0)));
    // "Fill Square" reads as a Boolean; "Spacing" changes with any other value.
    if (FillSquarePin->ReadCount() > 0) {
        const bool fit = FillSquarePin->GetValue(0) >= 0.5;
        if (all || fit != FFitWidth) Outline->SetFitWidth(fit);
        FFitWidth = fit;
    }
    if (SpacingPin->ReadCount() > 0) {
        const double spacing = SpacingPin->GetValue(0);
        if (all || !(spacing == FSpacing || (spacing != spacing && FSpacing != FSpacing)))
            Outline->SetSpacing(spacing);
        FSpacing = spacing;
    }
}

void TKTypoSpreadNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t Count) {
    UpdateInputs(From, To);
    OutputYPin->GetSliceCount();
    UpdateOutline();
    double* outX = OutputXPin->WriteData();
    double* outY = OutputYPin->WriteData();
    const double x = InputXPin->GetValue(0), y = InputYPin->GetValue(0);
    const double hw = WidthPin->GetValue(0) * 0.5, hh = HeightPin->GetValue(0) * 0.5;
    const double factor = FactorPin->GetValue(0), phase = PhasePin->GetValue(0);
    const double n = Count;
    for (std::int32_t i = From; i <= To; ++i) {
        const double u = FloorFraction(i / n + phase) * factor;
        outX[i] = Outline->GetX(u) * hw + x;
        outY[i] = y - Outline->GetY(u) * hh;
    }
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
