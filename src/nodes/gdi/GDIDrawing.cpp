#include "nodes/gdi/GDIDrawing.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "core/types/ColorSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/AnsiText.h"
#include "utils/Fonts.h"

namespace zarn {

TKEnumSubType* GEnumPolymarkerType = nullptr;

namespace {

constexpr std::uint32_t KWhite = 0xFFFFFF;
enum { KMarkNone, KMarkDot, KMarkPlus, KMarkAsterisk, KMarkCircle, KMarkCross, KMarkPixel };

std::int32_t HalfUp(double V, double Max) {
    return std::isnan(V) ? 0 : std::int32_t(std::floor(std::clamp(std::fabs(V), 0.0, Max) + 0.5));
}

void PlainPen(gdi::Canvas& C) {
    C.SetPenColor(KWhite);
    C.SetPenStyle(gdi::PenStyle::Solid);
    C.SetPenWidth(1);
    C.SetPenMode(gdi::PenMode::Copy);
}

void Line(gdi::Canvas& C, std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2) {
    C.MoveTo(X1, Y1);
    C.LineTo(X2, Y2);
}

}  // namespace

void InitGDIDrawing() {
    if (GEnumPolymarkerType) return;
    GEnumPolymarkerType = new TKEnumSubType("PolymarkerType");
    GEnumPolymarkerType->AddStrings({"None", "Dot", "Plus", "Asterisk", "Circle", "Cross", "Pixel"});
    GEnumPolymarkerType->SetDefaultIndex(KMarkPlus);
    AllEnums()->RegisterEnum(GEnumPolymarkerType, true);
}

void FinalizeGDIDrawing() {
    if (!GEnumPolymarkerType) return;
    if (GAllEnums) GAllEnums->UnregisterEnum(GEnumPolymarkerType);
    delete GEnumPolymarkerType;
    GEnumPolymarkerType = nullptr;
}

// ---------------------------------------------------------------------------- curves

void TKGDIBezierLoopNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "draws closed b\xE9zier curves in the gdi window. the control points are relative to their point");
}

TKGDIBezierLoopNode::TKGDIBezierLoopNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKGDIRenderNode(Class, ParentPatch, NodeId) {
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal);
    Control1XPin = TKValuePin::New(this, "Control 1 X", TKPinMethod(), cmpdInput, GValueSymmetricNormalized);
    Control1YPin = TKValuePin::New(this, "Control 1 Y", TKPinMethod(), cmpdInput, GValueSymmetricNormalized);
    Control2XPin = TKValuePin::New(this, "Control 2 X", TKPinMethod(), cmpdInput, GValueSymmetricNormalized);
    Control2YPin = TKValuePin::New(this, "Control 2 Y", TKPinMethod(), cmpdInput, GValueSymmetricNormalized);
    Pen = std::make_unique<TKGDICanvasPinGroup>(this, false, cmpsmSingle);
}

gdi::Point TKGDIBezierLoopNode::At(const TKGDIDevice& Device, std::int32_t S) const {
    return Device.ProjectPoint(XPin->GetValue(S), YPin->GetValue(S));
}
gdi::Point TKGDIBezierLoopNode::Leaving(const TKGDIDevice& Device, std::int32_t S) const {
    return Device.ProjectPoint(XPin->GetValue(S) + Control1XPin->GetValue(S),
                               YPin->GetValue(S) + Control1YPin->GetValue(S));
}
gdi::Point TKGDIBezierLoopNode::Arriving(const TKGDIDevice& Device, std::int32_t S) const {
    return Device.ProjectPoint(XPin->GetValue(S) + Control2XPin->GetValue(S),
                               YPin->GetValue(S) + Control2YPin->GetValue(S));
}

void TKGDIBezierLoopNode::Draw(TKGDIDevice* Device) {
    gdi::Canvas* c = DrawCanvas(Device);
    const std::int32_t n = SliceCount;
    if (!c || n <= 0) return;
    bool invisible = false;
    Pen->ApplyToCanvas(0, *c, invisible);
    if (invisible) return;
    std::vector<gdi::Point> points(std::size_t(3 * n + 1));
    for (std::int32_t i = 0; i < n; ++i) {
        points[std::size_t(3 * i)] = At(*Device, i);
        points[std::size_t(3 * i + 1)] = Leaving(*Device, i);
        points[std::size_t(i == 0 ? 3 * n - 1 : 3 * i - 1)] = Arriving(*Device, i);
    }
    points[std::size_t(3 * n)] = points[0];
    c->PolyBezier(points);
}

void TKGDIBezierLineNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "draws b\xE9zier curves in the gdi window. the control points are relative to their point");
}

TKGDIBezierLineNode::TKGDIBezierLineNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKGDIBezierLoopNode(Class, ParentPatch, NodeId) {
    LineCountPin = TKValuePin::New(this, "Line Count", TKPinMethod(), cmpdInput, GValueIntegerMin1, cmpsmSingle);
}

void TKGDIBezierLineNode::Draw(TKGDIDevice* Device) {
    gdi::Canvas* c = DrawCanvas(Device);
    const std::int32_t n = SliceCount;
    if (!c || n <= 0) return;
    const std::int32_t lines = HalfUp(LineCountPin->GetValue(0), 1e6);
    if (lines == 0) return;
    const std::int32_t per = (n - 1) / lines;
    const std::int32_t k = per > 0 ? per + 1 : 2;
    // Line j starts at slice j * k, wrapped, so the lines repeat after n / gcd(n, k) of
    // them: a typed "Line Count" of a million over three slices once drew the same
    // three curves a million times a frame. Every line draws with the same pen, so a
    // pixel ends as its pen mode applied once per curve over it, and any mode applied
    // k >= 1 times gives what it gives applied once (k odd) or twice (k even): each
    // distinct line is drawn once or twice by how often it repeats, and the picture is
    // the one all repetitions give.
    const std::int64_t period = std::min<std::int64_t>(lines, n / std::gcd(n, k));
    const auto repeats = [&](std::int64_t J) { return (lines - 1 - J) / period + 1; };
    try {
        for (int pass = 0; pass < 2; ++pass)
            for (std::int64_t j = 0; j < period; ++j) {
                if (pass == 1 && repeats(j) % 2 != 0) continue;
                bool invisible = false;
                Pen->ApplyToCanvas(0, *c, invisible);
                if (invisible) continue;
                const std::int64_t first = j * k % n;
                const auto slice = [&](std::int64_t S) { return std::int32_t(S % n); };
                std::vector<gdi::Point> points;
                points.reserve(std::size_t(3 * k - 2));
                points.push_back(At(*Device, slice(first)));
                points.push_back(Leaving(*Device, slice(first)));
                for (std::int64_t s = first + 1; s < first + k - 1; ++s) {
                    points.push_back(Arriving(*Device, slice(s)));
                    points.push_back(At(*Device, slice(s)));
                    points.push_back(Leaving(*Device, slice(s)));
                }
                points.push_back(Arriving(*Device, slice(first + k - 1)));
                points.push_back(At(*Device, slice(first + k - 1)));
                c->PolyBezier(points);
            }
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------- plot marks

void TKGDIHLineNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Draws a horizontal line in the gdi window");
}
TKGDIHLineNode::TKGDIHLineNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKPlotNode(Class, ParentPatch, NodeId) {
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal);
}
void TKGDIHLineNode::Draw(TKGDIDevice* Device) {
    gdi::Canvas* c = DrawCanvas(Device);
    if (!c) return;
    PlainPen(*c);
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        const gdi::Point p = Device->ProjectPoint(0, YPin->GetValue(i));
        Line(*c, 0, p.Y, Device->Width, p.Y);
    }
}

void TKGDIVLineNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Draws a vertical line in the gdi window");
}
TKGDIVLineNode::TKGDIVLineNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKPlotNode(Class, ParentPatch, NodeId) {
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal);
}
void TKGDIVLineNode::Draw(TKGDIDevice* Device) {
    gdi::Canvas* c = DrawCanvas(Device);
    if (!c) return;
    PlainPen(*c);
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        const gdi::Point p = Device->ProjectPoint(XPin->GetValue(i), 0);
        Line(*c, p.X, 0, p.X, Device->Height);
    }
}

void TKGDICircleNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Draws a circle in the gdi window");
}
TKGDICircleNode::TKGDICircleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKPlotNode(Class, ParentPatch, NodeId) {
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal);
    RPin = TKValuePin::New(this, "R", TKPinMethod(), cmpdInput, GValueRealDef05);
}
void TKGDICircleNode::Draw(TKGDIDevice* Device) {
    gdi::Canvas* c = DrawCanvas(Device);
    if (!c) return;
    PlainPen(*c);
    c->SetBrushStyle(gdi::BrushStyle::Clear);
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        const double x = XPin->GetValue(i), y = YPin->GetValue(i), r = RPin->GetValue(i);
        const gdi::Point a = Device->ProjectPoint(x - r, y - r), b = Device->ProjectPoint(x + r, y + r);
        c->Ellipse(a.X, a.Y, b.X, b.Y);
    }
}

void TKGDIPolymarkerNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Draws a polymarker in on of the classic GKS styles in the gdi window");
}
TKGDIPolymarkerNode::TKGDIPolymarkerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKPlotNode(Class, ParentPatch, NodeId) {
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal);
    TypePin = TKEnumPin::New(this, "Type", TKPinMethod(), cmpdInput, GEnumPolymarkerType);
    ColorPin = TKColorPin::New(this, "Color", TKPinMethod(), cmpdInput, GColorWhite);
}
void TKGDIPolymarkerNode::Draw(TKGDIDevice* Device) {
    gdi::Canvas* c = DrawCanvas(Device);
    if (!c) return;
    PlainPen(*c);
    c->SetBrushStyle(gdi::BrushStyle::Clear);
    TypePin->Update(true);
    ColorPin->Update(true);
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        c->SetPenColor(ColorPin->GetColorRef(i));
        const gdi::Point p = Device->ProjectPoint(XPin->GetValue(i), YPin->GetValue(i));
        const std::int32_t x = p.X, y = p.Y;
        switch (TypePin->GetValidOrd(i)) {
            case KMarkDot:
                c->MoveTo(x - 1, y - 1);
                c->LineTo(x + 1, y - 1);
                c->LineTo(x + 1, y + 1);
                c->LineTo(x - 1, y + 1);
                c->LineTo(x - 1, y - 1);
                break;
            case KMarkPlus:
                Line(*c, x - 4, y, x + 5, y);
                Line(*c, x, y - 4, x, y + 5);
                break;
            case KMarkAsterisk:
                Line(*c, x - 3, y - 3, x + 4, y + 4);
                Line(*c, x - 3, y + 3, x + 4, y - 4);
                Line(*c, x, y - 4, x, y + 5);
                break;
            case KMarkCircle: c->Ellipse(x - 2, y - 2, x + 3, y + 3); break;
            case KMarkCross:
                Line(*c, x - 3, y - 3, x + 4, y + 4);
                Line(*c, x - 3, y + 3, x + 4, y - 4);
                break;
            case KMarkPixel: c->SetPixel(x, y, c->PenColor()); break;
            default: break;
        }
    }
}

void TKGDILineNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "draws lines in the gdi window");
}
TKGDILineNode::TKGDILineNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKPlotNode(Class, ParentPatch, NodeId) {
    X1Pin = TKValuePin::New(this, "X1", TKPinMethod(), cmpdInput, GValueReal);
    Y1Pin = TKValuePin::New(this, "Y1", TKPinMethod(), cmpdInput, GValueReal);
    X2Pin = TKValuePin::New(this, "X2", TKPinMethod(), cmpdInput, GValueRealDef1);
    Y2Pin = TKValuePin::New(this, "Y2", TKPinMethod(), cmpdInput, GValueRealDef1);
    Pen = std::make_unique<TKGDICanvasPinGroup>(this, false, cmpsmSingle);
}
void TKGDILineNode::Draw(TKGDIDevice* Device) {
    gdi::Canvas* c = DrawCanvas(Device);
    if (!c) return;
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        bool invisible = false;
        Pen->ApplyToCanvas(i, *c, invisible);
        if (invisible) continue;
        const gdi::Point a = Device->ProjectPoint(X1Pin->GetValue(i), Y1Pin->GetValue(i));
        const gdi::Point b = Device->ProjectPoint(X2Pin->GetValue(i), Y2Pin->GetValue(i));
        Line(*c, a.X, a.Y, b.X, b.Y);
    }
}

// ---------------------------------------------------------------------------- round rectangles

void TKGDIRoundRectangleNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Draws a rectangle in the gdi window");
}
TKGDIRoundRectangleNode::TKGDIRoundRectangleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKGDIRenderNode(Class, ParentPatch, NodeId) {
    Box = std::make_unique<TKGDIBoxPinGroup>(this);
    RadiusPin = TKValuePin::New(this, "Radius", TKPinMethod(), cmpdInput, GValueNormalized);
    Pen = std::make_unique<TKGDICanvasPinGroup>(this, true, cmpsmNode);
}
void TKGDIRoundRectangleNode::Draw(TKGDIDevice* Device) {
    gdi::Canvas* c = DrawCanvas(Device);
    if (!c) return;
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        bool invisible = false;
        Pen->ApplyToCanvas(i, *c, invisible);
        if (invisible) continue;
        const double x = Box->XPin->GetValue(i), y = Box->YPin->GetValue(i), r = RadiusPin->GetValue(i);
        const gdi::Point centre = Device->ProjectPoint(x, y), corner = Device->ProjectPoint(x + r, y + r);
        const gdi::Rect box = Box->GetRect(*Device, i);
        // The projections may lie 2^31 apart.
        const auto size = [](std::int32_t A, std::int32_t B) {
            return std::int32_t(std::min<std::int64_t>(std::llabs(std::int64_t(A) - B), INT32_MAX));
        };
        c->RoundRect(box.Left, box.Top, box.Right, box.Bottom, size(corner.X, centre.X), size(corner.Y, centre.Y));
    }
}

// ---------------------------------------------------------------------------- text

void TKGDITextNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Draws text in the gdi window");
    Info.Bugs = "In multilinemode vertical align doesnt work";
}

TKGDITextNode::TKGDITextNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKGDIRenderNode(Class, ParentPatch, NodeId) {
    Box = std::make_unique<TKGDIBoxPinGroup>(this);
    TextPin = TKStringPin::New(this, "Text", TKPinMethod(), cmpdInput, StringTypeLib()->Letter);
    EncodingPin = TKEnumPin::New(this, "Character Encoding", TKPinMethod(), cmpdInput, GEnumCharEncoding, cmpsmOwn);
    FontPin = TKEnumPin::New(this, "Font", TKPinMethod(), cmpdInput, GEnumSystemFonts, cmpsmOwn);
    ItalicPin = TKDiffValuePin::New(this, "Italic", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmOwn);
    BoldPin = TKDiffValuePin::New(this, "Bold", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmOwn);
    SizePin = TKDiffValuePin::New(this, "Size", TKPinMethod(), cmpdInput, GValueFontSize, cmpsmOwn);
    AntialiasingPin = TKDiffValuePin::New(this, "Antialiasing", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmOwn);
    PenColorPin = TKColorPin::New(this, "Pen Color", TKPinMethod(), cmpdInput, GColorWhite, cmpsmOwn);
    BrushColorPin = TKColorPin::New(this, "Brush Color", TKPinMethod(), cmpdInput, GColorBlack, cmpsmOwn);
    ShowBrushPin = TKValuePin::New(this, "Show Brush", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmOwn);
    Flags = std::make_unique<TKGDITextFlagsPinGroup>(this, cmpsmOwn);
}

void TKGDITextNode::EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) {
    TKGDIRenderNode::EvaluateLayerOutput(Pin, From, To, Count);
    if (!LayerEnabled) return;
    const std::int32_t n = SliceCount;
    States.resize(std::size_t(std::max(n, 0)));
    for (std::int32_t i = 0; i < n; ++i) {
        TKGDITextState& s = States[std::size_t(i)];
        const bool changed = EncodingPin->IsSliceChanged(i) || FontPin->IsSliceChanged(i) ||
                             SizePin->IsSliceChanged(i) || AntialiasingPin->IsSliceChanged(i) ||
                             ItalicPin->IsSliceChanged(i) || BoldPin->IsSliceChanged(i) ||
                             PenColorPin->IsSliceChanged(i);
        if (changed || !s.HasFont) {
            const std::int32_t height = HalfUp(SizePin->GetValue(i), 4096);
            std::string face = FontPin->GetSliceAsText(i);
            if (face.size() > 31) face.resize(31);
            const double weight = std::clamp(100 + BoldPin->GetValue(i) * 800, 100.0, 900.0);
            const bool bold = std::isnan(weight) ? false : std::floor(weight + 0.5) >= 600;
            s.Face = height > 0 ? FindFontFaceByCellHeight({face, height, bold, ItalicPin->GetBoolean(i)}) : nullptr;
            s.Color = PenColorPin->GetColorRef(i);
            s.Antialiased = AntialiasingPin->GetBoolean(i);
            s.HasFont = true;
        }
        s.Format = Flags->GetDrawTextFlags(i);
    }
    FontPerSlice = FontPin->SliceCount > 1 || SizePin->SliceCount > 1 || PenColorPin->SliceCount > 1 ||
                   AntialiasingPin->SliceCount > 1;
}

void TKGDITextNode::Draw(TKGDIDevice* Device) {
    gdi::Canvas* c = DrawCanvas(Device);
    if (!c) return;
    const std::int32_t n = std::min<std::int32_t>(SliceCount, std::int32_t(States.size()));
    try {
        for (std::int32_t i = 0; i < n; ++i) {
            if (!(SizePin->GetValue(i) >= 1)) continue;
            if (FontPerSlice || i == 0) {
                const TKGDITextState& s = States[std::size_t(i)];
                c->SetFont(s.Face, s.Color, s.Antialiased);
            }
            const gdi::Rect rect = Box->GetRect(*Device, i);
            if (ShowBrushPin->GetBoolean(i)) {
                c->SetBrushColor(BrushColorPin->GetColorRef(i));
                if (Flags->ClipToRectPin->GetBoolean(i)) {
                    c->FillRect(rect, BrushColorPin->GetColorRef(i));
                    c->SetBrushStyle(gdi::BrushStyle::Clear);
                } else {
                    c->SetBrushStyle(gdi::BrushStyle::Solid);
                }
            } else {
                c->SetBrushStyle(gdi::BrushStyle::Clear);
            }
            const std::string& text = TextPin->GetString(i);
            const bool utf8 = EncodingPin->GetValidOrd(i) == 1;
            c->DrawText(utf8 ? Utf8CodePoints(text) : AnsiCodePoints(text), rect, States[std::size_t(i)].Format);
        }
    } catch (...) {
    }
}

}  // namespace zarn
