#include "utils/TrueTypeUtils.h"

#include <algorithm>
#include <cmath>

#include "utils/AnsiText.h"
#include "utils/Errors.h"
#include "utils/MathUtils.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

// The size glyphs are read at, in pixels.
constexpr std::int32_t KGlyphSize = 1024;

struct TKPointD {
    double X = 0, Y = 0;
    bool operator==(const TKPointD&) const = default;
};

TKPointD ToPoint(const TKFixedPoint& P) { return {FixedToDouble(P.X), FixedToDouble(P.Y)}; }

class TKStrokeWriter {
public:
    TKStrokeWriter(TKStrokeCollection& AStrokes, double AOffsetX, double AOffsetY)
        : Strokes(AStrokes), OffsetX(AOffsetX), OffsetY(AOffsetY) {}
    // A stroke from A to B, unless both are the same point.
    void Line(const TKPointD& A, const TKPointD& B) {
        if (A == B) return;
        Strokes.Add({Contour, RoundHalfUp(A.X + OffsetX), RoundHalfUp(A.Y + OffsetY),
                     RoundHalfUp(B.X + OffsetX), RoundHalfUp(B.Y + OffsetY)});
    }
    // The quadratic A - B - C flattened into Steps strokes.
    void Quadratic(const TKPointD& A, const TKPointD& B, const TKPointD& C, std::int32_t Steps) {
        const double step = 1.0 / Steps;
        TKPointD previous = A;
        for (double t = step; t <= 1; t += step) {
            if (t - step / 2 > 1 - step) t = 1;
            const TKPointD p{A.X + t * (2 * B.X - 2 * A.X) + t * t * (A.X - 2 * B.X + C.X),
                             A.Y + t * (2 * B.Y - 2 * A.Y) + t * t * (A.Y - 2 * B.Y + C.Y)};
            Line(previous, p);
            previous = p;
        }
    }

    TKStrokeCollection& Strokes;
    double OffsetX, OffsetY;
    std::int32_t Contour = 0;
};

double StrokeLength(const TKStroke& S) {
    return std::hypot(static_cast<double>(S.X2) - S.X1, static_cast<double>(S.Y2) - S.Y1);
}

}  // namespace

TKRect RectUnion(const TKRect& A, const TKRect& B) {
    return {std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right),
            std::max(A.Bottom, B.Bottom)};
}

void TKStrokeCollection::GetStroke(std::int32_t Index, TKStroke& Stroke) const {
    if (Index < 0 || Index >= Count()) throw EKError("GetFontStroke error");
    Stroke = Strokes[static_cast<std::size_t>(Index)];
}

TKRect TKStrokeCollection::GetBounds() const {
    if (Strokes.empty()) return {};
    TKRect r{Strokes[0].X1, Strokes[0].Y1, Strokes[0].X1, Strokes[0].Y1};
    for (const TKStroke& s : Strokes) {
        r.Left = std::min({r.Left, s.X1, s.X2});
        r.Right = std::max({r.Right, s.X1, s.X2});
        r.Top = std::min({r.Top, s.Y1, s.Y2});
        r.Bottom = std::max({r.Bottom, s.Y1, s.Y2});
    }
    return r;
}

bool TKTrueTypeConverter::GetGlyphStrokes(std::uint32_t CharCode, double OffsetX, double OffsetY,
                                          TKStrokeCollection& Strokes) {
    Strokes.Clear();
    Font.Size = KGlyphSize;
    TKFontFace* face = FindFontFace({Font.Name, KGlyphSize, Font.Bold, Font.Italic});
    if (!face) return false;
    const char32_t ch = WideChars ? static_cast<char32_t>(CharCode)
                                  : static_cast<char32_t>(AnsiToCode(static_cast<unsigned char>(CharCode)));
    TKGlyphOutline outline;
    if (!GetGlyphOutline(face, ch, outline)) return false;
    TKStrokeWriter writer(Strokes, OffsetX, OffsetY);
    for (const TKOutlinePolygon& polygon : outline) {
        const TKPointD start = ToPoint(polygon.Start);
        TKPointD current = start;
        for (const TKOutlineCurve& curve : polygon.Curves) {
            const std::size_t k = curve.Points.size();
            if (curve.Type == TT_PRIM_LINE) {
                for (const TKFixedPoint& p : curve.Points) {
                    const TKPointD next = ToPoint(p);
                    writer.Line(current, next);
                    current = next;
                }
            } else if (curve.Type == TT_PRIM_QSPLINE && k >= 2) {
                for (std::size_t i = 0; i + 1 < k; ++i) {
                    const TKPointD b = ToPoint(curve.Points[i]);
                    const TKPointD next = ToPoint(curve.Points[i + 1]);
                    const TKPointD c = i + 2 == k ? next : TKPointD{(b.X + next.X) / 2, (b.Y + next.Y) / 2};
                    writer.Quadratic(current, b, c, CurveSteps);
                    current = c;
                }
            }
        }
        writer.Line(current, start);
        ++writer.Contour;
    }
    return true;
}

// --- TKTypoTrigonometry -------------------------------------------------------------------

TKTypoTrigonometry::TKTypoTrigonometry() {
    Text = "A";
    CurveSteps = 60;
    Converter.Font.Name = "Arial";
    FitWidth = false;
    Spacing = 0;
    Resolution = 10000;
    XPoints.assign(static_cast<std::size_t>(Resolution), 0.0);
    YPoints.assign(static_cast<std::size_t>(Resolution), 0.0);
    Recalculate();
}

std::size_t TKTypoTrigonometry::IndexOf(double Position) const {
    if (Resolution <= 0) return 0;
    const std::int32_t i = RoundHalfUp(FloorFraction(Position) * (Resolution - 1));
    return static_cast<std::size_t>(std::clamp(i, 0, Resolution - 1));
}

double TKTypoTrigonometry::GetX(double Position) const {
    return Resolution > 0 ? XPoints[IndexOf(Position)] : 0;
}
double TKTypoTrigonometry::GetY(double Position) const {
    return Resolution > 0 ? YPoints[IndexOf(Position)] : 0;
}

void TKTypoTrigonometry::Decode() { FWide = Converter.WideChars ? UTF8ToWide(Text) : std::u16string(); }

std::int32_t TKTypoTrigonometry::GetTextLength() const {
    return static_cast<std::int32_t>(Converter.WideChars ? FWide.size() : Text.size());
}

std::uint32_t TKTypoTrigonometry::GetCharCode(std::int32_t Index) const {
    const auto i = static_cast<std::size_t>(Index - 1);
    return Converter.WideChars ? FWide[i] : static_cast<unsigned char>(Text[i]);
}

void TKTypoTrigonometry::Recalculate() {
    Decode();
    Converter.SetCurveSteps(CurveSteps);
    const std::int32_t n = Resolution;
    std::fill(XPoints.begin(), XPoints.end(), 0.0);
    std::fill(YPoints.begin(), YPoints.end(), 0.0);
    if (n <= 0) return;

    TKStrokeCollection strokes;
    // The em width: the width of "m", or 1000 without an outline.
    double em = 1000;
    if (Converter.GetGlyphStrokes(109, 0, 0, strokes)) {
        const TKRect b = strokes.GetBounds();
        em = b.Right - b.Left;
    }
    const std::int32_t extra = RoundHalfUp(em * Spacing);
    const std::int32_t length = GetTextLength();

    // First pass: the total length and the bounds of the whole text.
    std::vector<TKStrokeCollection> glyphs(static_cast<std::size_t>(length));
    double total = 0;
    TKRect all{};
    std::int64_t offset = 0;
    bool any = false;
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(length));
    for (std::int32_t c = 0; c < length; ++c) {
        TKStrokeCollection& g = glyphs[static_cast<std::size_t>(c)];
        TKRect b{};
        if (Converter.GetGlyphStrokes(GetCharCode(c + 1), 0, 0, g)) {
            any = true;
            for (const TKStroke& s : g.Strokes) total += StrokeLength(s);
            b = g.GetBounds();
        }
        if (c + 1 < length) b.Right += extra;
        offsets[static_cast<std::size_t>(c)] = offset;
        const TKRect moved{static_cast<std::int32_t>(b.Left + offset), b.Top,
                           static_cast<std::int32_t>(b.Right + offset), b.Bottom};
        // The bounds start at the first character's own (not at the origin),
        // so that a glyph's side bearing does not keep the outline from
        // filling the rectangle.
        all = c == 0 ? moved : RectUnion(all, moved);
        offset += static_cast<std::int64_t>(b.Right) - b.Left;
    }
    if (!any || !(total > 0)) return;

    const double sx =
        FitWidth ? static_cast<double>(all.Right) - all.Left : static_cast<double>(all.Bottom) - all.Top;
    const double sy = static_cast<double>(all.Bottom) - all.Top;
    const double cx = (static_cast<double>(all.Left) + all.Right) / 2;
    const double cy = (static_cast<double>(all.Top) + all.Bottom) / 2;
    // A text without extent on an axis (a lone stroke) keeps that axis at the centre.
    const double hx = sx > 0 ? sx / 2 : 1, hy = sy > 0 ? sy / 2 : 1;

    // Second pass: every stroke gets a share of the points in proportion to its length.
    double s = 0;
    for (std::int32_t c = 0; c < length; ++c) {
        const double off = static_cast<double>(offsets[static_cast<std::size_t>(c)]);
        for (const TKStroke& st : glyphs[static_cast<std::size_t>(c)].Strokes) {
            const std::int32_t i0 = RoundHalfUp(s / total * (n - 1));
            s += StrokeLength(st);
            const std::int32_t i1 = std::min(RoundHalfUp(s / total * (n - 1)), n - 1);
            const std::int32_t span = i1 - i0;
            for (std::int32_t l = 0; l < span; ++l) {
                const double g = static_cast<double>(l) / span;
                XPoints[static_cast<std::size_t>(i0 + l)] = (off + (1 - g) * st.X1 + g * st.X2 - cx) / hx;
                YPoints[static_cast<std::size_t>(i0 + l)] = -((1 - g) * st.Y1 + g * st.Y2 - cy) / hy;
            }
        }
    }
    // The distribution never reaches the last point; the outline closes on its start there.
    XPoints[static_cast<std::size_t>(n - 1)] = XPoints[0];
    YPoints[static_cast<std::size_t>(n - 1)] = YPoints[0];
}

void TKTypoTrigonometry::SetFontName(const std::string& Name) {
    TKFontSpec font = Converter.Font;
    font.Name = Name;
    Converter.SetFont(font);
    Recalculate();
}

void TKTypoTrigonometry::SetResolution(std::int32_t N) {
    Resolution = std::max(N, 0);
    XPoints.assign(static_cast<std::size_t>(Resolution), 0.0);
    YPoints.assign(static_cast<std::size_t>(Resolution), 0.0);
    Recalculate();
}

void TKTypoTrigonometry::SetText(const std::string& AText) {
    Text = AText;
    Recalculate();
}

void TKTypoTrigonometry::SetFitWidth(bool Value) {
    FitWidth = Value;
    Recalculate();
}

void TKTypoTrigonometry::SetSpacing(double Value) {
    Spacing = Value;
    Recalculate();
}

void TKTypoTrigonometry::SetWideChars(bool Value) {
    Converter.WideChars = Value;
    Recalculate();
}

}  // namespace zarn
