#include "nodes/gdi/GDILayers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/types/ColorSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumPenStyle = nullptr;
TKEnumSubType* GEnumPenMode = nullptr;
TKEnumSubType* GEnumBrushStyle = nullptr;
TKEnumSubType* GEnumTextRenderingMode = nullptr;
TKEnumSubType* GEnumEllipsisMode = nullptr;

namespace {

TKEnumSubType* MakeGDIEnum(const std::string& Name, const std::vector<std::string>& Entries, std::int32_t Default) {
    auto* result = new TKEnumSubType(Name);
    result->AddStrings(Entries);
    result->SetDefaultIndex(Default);
    AllEnums()->RegisterEnum(result, true);
    return result;
}

void FreeGDIEnum(TKEnumSubType*& Enum) {
    if (!Enum) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(Enum);
    delete Enum;
    Enum = nullptr;
}

std::int32_t ValidOrd(const TKEnumPin* Pin, std::int32_t Slice) {
    return Pin->SliceCount > 0 ? Pin->GetValidOrd(Slice) : -1;
}

}  // namespace

void InitGDILayers() {
    if (GEnumPenStyle) return;
    GEnumPenStyle = MakeGDIEnum(
        "PenStyle", {"Solid", "Dash", "Dot", "DashDot", "DashDotDot", "Clear", "InsideFrame", "UserStyle", "Alternate"},
        0);
    GEnumPenMode = MakeGDIEnum("PenMode",
                               {"Black", "White", "Nop", "Not", "Copy", "NotCopy", "MergePenNot", "MaskPenNot",
                                "MergeNotPen", "MaskNotPen", "Merge", "NotMerge", "Mask", "NotMask", "Xor", "NotXor"},
                               4);
    GEnumBrushStyle = MakeGDIEnum(
        "BrushStyle", {"Solid", "Clear", "Horizontal", "Vertical", "FDiagonal", "BDiagonal", "Cross", "DiagCross"}, 1);
    GEnumTextRenderingMode = MakeGDIEnum("TextRenderingMode", {"SingleLine", "MultiLine", "MultiLineWordWrap"}, 0);
    GEnumEllipsisMode = MakeGDIEnum("EllipsisMode", {"None", "EndEllipsis", "PathElipsis"}, 0);
}

void FinalizeGDILayers() {
    FreeGDIEnum(GEnumEllipsisMode);
    FreeGDIEnum(GEnumTextRenderingMode);
    FreeGDIEnum(GEnumBrushStyle);
    FreeGDIEnum(GEnumPenMode);
    FreeGDIEnum(GEnumPenStyle);
}

// ---------------------------------------------------------------------------- layer base

bool TKGDIRenderNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKGDILayer) {
        Obj = static_cast<IKGDILayer*>(this);
        return true;
    }
    return TKLayerNode::Supports(Id, Obj);
}

void TKGDIRenderNode::EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) {
    TKLayerNode::EvaluateLayerOutput(Pin, From, To, Count);
    if (LayerEnabled) UpdateAllInputs();
}

// ---------------------------------------------------------------------------- pen and brush

TKGDICanvasPinGroup::TKGDICanvasPinGroup(TKBasicNode* Node, bool AHasBrush, TKPinSliceMode SliceMode)
    : HasBrush(AHasBrush) {
    PenColorPin = TKColorPin::New(Node, "Pen Color", TKPinMethod(), cmpdInput, GColorWhite, SliceMode);
    PenWidthPin = TKValuePin::New(Node, "Pen Width", TKPinMethod(), cmpdInput, GValueIntegerMin1, SliceMode);
    PenStylePin = TKEnumPin::New(Node, "Pen Style", TKPinMethod(), cmpdInput, GEnumPenStyle, SliceMode);
    PenModePin = TKEnumPin::New(Node, "Pen Mode", TKPinMethod(), cmpdInput, GEnumPenMode, SliceMode);
    if (HasBrush) {
        BrushColorPin = TKColorPin::New(Node, "Brush Color", TKPinMethod(), cmpdInput, GColorWhite, SliceMode);
        BrushStylePin = TKEnumPin::New(Node, "Brush Style", TKPinMethod(), cmpdInput, GEnumBrushStyle, SliceMode);
    }
}

void TKGDICanvasPinGroup::Update() {
    for (TKPin* pin : {static_cast<TKPin*>(PenColorPin), static_cast<TKPin*>(PenWidthPin),
                       static_cast<TKPin*>(PenStylePin), static_cast<TKPin*>(PenModePin),
                       static_cast<TKPin*>(BrushColorPin), static_cast<TKPin*>(BrushStylePin)})
        if (pin) pin->Update(true);
}

void TKGDICanvasPinGroup::ApplyToCanvas(std::int32_t Slice, gdi::Canvas& Canvas, bool& Invisible) {
    const double raw = PenWidthPin->SliceCount > 0 ? PenWidthPin->GetValue(Slice) : 1.0;
    const std::int32_t width =
        std::isnan(raw) ? 0 : std::int32_t(std::floor(std::clamp(std::fabs(raw), 0.0, 4096.0) + 0.5));
    const std::int32_t penStyle = std::max(ValidOrd(PenStylePin, Slice), 0);
    bool brushDraws = false;
    if (HasBrush) {
        Canvas.SetBrushColor(BrushColorPin->GetColorRef(Slice));
        const std::int32_t brushStyle = std::max(ValidOrd(BrushStylePin, Slice), 0);
        Canvas.SetBrushStyle(gdi::BrushStyle(brushStyle));
        brushDraws = gdi::BrushStyle(brushStyle) != gdi::BrushStyle::Clear;
    }
    const bool penDraws = width >= 1 && gdi::PenStyle(penStyle) != gdi::PenStyle::Clear;
    Invisible = !penDraws && !brushDraws;
    if (Invisible) return;
    Canvas.SetPenMode(gdi::PenMode(std::max(ValidOrd(PenModePin, Slice), 0)));
    Canvas.SetPenColor(PenColorPin->GetColorRef(Slice));
    Canvas.SetPenStyle(gdi::PenStyle(penStyle));
    Canvas.SetPenWidth(width);
}

// ---------------------------------------------------------------------------- box

TKGDIBoxPinGroup::TKGDIBoxPinGroup(TKBasicNode* Node) {
    XPin = TKValuePin::New(Node, "X", TKPinMethod(), cmpdInput, GValueReal);
    YPin = TKValuePin::New(Node, "Y", TKPinMethod(), cmpdInput, GValueReal);
    WidthPin = TKValuePin::New(Node, "Width", TKPinMethod(), cmpdInput, GValueRealDef1);
    HeightPin = TKValuePin::New(Node, "Height", TKPinMethod(), cmpdInput, GValueRealDef1);
}

void TKGDIBoxPinGroup::Evaluate() {
    for (TKValuePin* pin : {XPin, YPin, WidthPin, HeightPin}) pin->Update(true);
}

void TKGDIBoxPinGroup::GetCorners(const TKGDIDevice& Device, std::int32_t Slice, std::int32_t& X1, std::int32_t& Y1,
                                  std::int32_t& X2, std::int32_t& Y2) const {
    const double x = XPin->GetValue(Slice), y = YPin->GetValue(Slice);
    const double w = WidthPin->GetValue(Slice) / 2, h = HeightPin->GetValue(Slice) / 2;
    Device.ProjectXY(x - w, y - h, X1, Y1);
    Device.ProjectXY(x + w, y + h, X2, Y2);
}

gdi::Rect TKGDIBoxPinGroup::GetRect(const TKGDIDevice& Device, std::int32_t Slice) const {
    gdi::Rect r;
    GetCorners(Device, Slice, r.Left, r.Top, r.Right, r.Bottom);
    return r;
}

// ---------------------------------------------------------------------------- text flags

TKGDITextFlagsPinGroup::TKGDITextFlagsPinGroup(TKBasicNode* Node, TKPinSliceMode SliceMode) {
    HorizontalAlignPin =
        TKEnumPin::New(Node, "HorizontalAlign", TKPinMethod(), cmpdInput, GEnumHorizontalAlign, SliceMode);
    VerticalAlignPin = TKEnumPin::New(Node, "VerticalAlign", TKPinMethod(), cmpdInput, GEnumVerticalAlign, SliceMode);
    TextRenderingModePin =
        TKEnumPin::New(Node, "TextRenderingMode", TKPinMethod(), cmpdInput, GEnumTextRenderingMode, SliceMode);
    ClipToRectPin = TKDiffValuePin::New(Node, "ClipToRect", TKPinMethod(), cmpdInput, GValueBoolean, SliceMode);
    EllipsisModePin = TKEnumPin::New(Node, "EllipsisMode", TKPinMethod(), cmpdInput, GEnumEllipsisMode, SliceMode);
}

void TKGDITextFlagsPinGroup::Update() {
    for (TKPin* pin : {static_cast<TKPin*>(HorizontalAlignPin), static_cast<TKPin*>(VerticalAlignPin),
                       static_cast<TKPin*>(TextRenderingModePin), static_cast<TKPin*>(ClipToRectPin),
                       static_cast<TKPin*>(EllipsisModePin)})
        pin->Update(true);
}

std::uint32_t TKGDITextFlagsPinGroup::GetDrawTextFlags(std::int32_t Slice) const {
    using namespace gdi;
    std::uint32_t flags = DT_NOPREFIX | DT_EXPANDTABS;
    const std::int32_t mode = ValidOrd(TextRenderingModePin, Slice);
    const bool single = mode <= 0;
    if (single) flags |= DT_SINGLELINE;
    if (mode == 2) flags |= DT_WORDBREAK;
    const std::int32_t ellipsis = ValidOrd(EllipsisModePin, Slice);
    if (ellipsis == 1) flags |= DT_END_ELLIPSIS;
    if (ellipsis == 2) flags |= DT_PATH_ELLIPSIS;
    const std::int32_t h = ValidOrd(HorizontalAlignPin, Slice);
    if (h == 1) flags |= DT_CENTER;
    if (h == 2) flags |= DT_RIGHT;
    if (single) {
        const std::int32_t v = ValidOrd(VerticalAlignPin, Slice);
        if (v == 1) flags |= DT_VCENTER;
        if (v == 2) flags |= DT_BOTTOM;
    }
    if (!(ClipToRectPin->SliceCount > 0 && ClipToRectPin->GetBoolean(Slice))) flags |= DT_NOCLIP;
    return flags;
}

// ---------------------------------------------------------------------------- groups

bool TKGDIGroupNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKGDILayer) {
        Obj = static_cast<IKGDILayer*>(this);
        return true;
    }
    return TKGroupNode::Supports(Id, Obj);
}

void TKGDIGroupNode::Draw(TKGDIDevice* Device) {
    if (!LayerEnabled) return;
    for (std::int32_t i = 0; i < LayerPinCount(); ++i)
        if (void* layer = GetLayer(i)) static_cast<IKGDILayer*>(layer)->Draw(Device);
}

}  // namespace zarn
