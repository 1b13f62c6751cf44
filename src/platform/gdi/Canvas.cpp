#include "platform/gdi/Canvas.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "utils/Fonts.h"

namespace zarn::gdi {

namespace {

constexpr std::uint32_t KRgbMask = 0x00FFFFFF;

// COLORREF 0x00BBGGRR <-> 0x00RRGGBB (the same swap both ways).
std::uint32_t SwapRB(std::uint32_t C) { return ((C & 0xFF) << 16) | (C & 0xFF00) | ((C >> 16) & 0xFF); }

QColor ToQColor(COLORREF C) { return QColor(C & 0xFF, (C >> 8) & 0xFF, (C >> 16) & 0xFF); }

QPainter::CompositionMode CompositionFor(PenMode Mode) {
    switch (Mode) {
        case PenMode::Black: return QPainter::RasterOp_ClearDestination;
        case PenMode::White: return QPainter::RasterOp_SetDestination;
        case PenMode::Not: return QPainter::RasterOp_NotDestination;
        case PenMode::NotCopy: return QPainter::RasterOp_NotSource;
        case PenMode::MergePenNot: return QPainter::RasterOp_SourceOrNotDestination;
        case PenMode::MaskPenNot: return QPainter::RasterOp_SourceAndNotDestination;
        case PenMode::MergeNotPen: return QPainter::RasterOp_NotSourceOrDestination;
        case PenMode::MaskNotPen: return QPainter::RasterOp_NotSourceAndDestination;
        case PenMode::Merge: return QPainter::RasterOp_SourceOrDestination;
        case PenMode::NotMerge: return QPainter::RasterOp_NotSourceAndNotDestination;
        case PenMode::Mask: return QPainter::RasterOp_SourceAndDestination;
        case PenMode::NotMask: return QPainter::RasterOp_NotSourceOrNotDestination;
        case PenMode::Xor: return QPainter::RasterOp_SourceXorDestination;
        case PenMode::NotXor: return QPainter::RasterOp_NotSourceXorDestination;
        case PenMode::Nop:
        case PenMode::Copy: break;
    }
    return QPainter::CompositionMode_Source;
}

Qt::PenStyle QtPenStyle(PenStyle Style) {
    switch (Style) {
        case PenStyle::Dash: return Qt::DashLine;
        case PenStyle::Dot:
        case PenStyle::Alternate: return Qt::DotLine;
        case PenStyle::DashDot: return Qt::DashDotLine;
        case PenStyle::DashDotDot: return Qt::DashDotDotLine;
        case PenStyle::Clear: return Qt::NoPen;
        default: return Qt::SolidLine;
    }
}

Qt::BrushStyle QtBrushStyle(BrushStyle Style) {
    switch (Style) {
        case BrushStyle::Solid: return Qt::SolidPattern;
        case BrushStyle::Horizontal: return Qt::HorPattern;
        case BrushStyle::Vertical: return Qt::VerPattern;
        case BrushStyle::FDiagonal: return Qt::FDiagPattern;
        case BrushStyle::BDiagonal: return Qt::BDiagPattern;
        case BrushStyle::Cross: return Qt::CrossPattern;
        case BrushStyle::DiagCross: return Qt::DiagCrossPattern;
        case BrushStyle::Clear: break;
    }
    return Qt::NoBrush;
}

Rect Normalized(const Rect& R) {
    return {std::min(R.Left, R.Right), std::min(R.Top, R.Bottom), std::max(R.Left, R.Right),
            std::max(R.Top, R.Bottom)};
}

// Every coordinate a canvas call takes may lie anywhere in the 32-bit range (the GDI
// device clamps its projections to +-2^30, so a shape's corners can be 2^31 apart).
// Shapes within KNear pixels of the image go to QPainter as they are, with GDI's pixel
// rules; anything reaching further is cut down here, in 64-bit and double arithmetic,
// to what can touch the image (widened by the pen), so no difference overflows, the
// raster engine sees only small numbers, and a shape a million times the image costs
// what one that fits does.
constexpr std::int64_t KNear = 1 << 14;

struct TKBox64 {
    std::int64_t Left, Top, Right, Bottom;
};

TKBox64 Normalized64(std::int64_t L, std::int64_t T, std::int64_t R, std::int64_t B) {
    return {std::min(L, R), std::min(T, B), std::max(L, R), std::max(T, B)};
}

// The outline QPainter draws for a GDI shape in N (normalised): the right and bottom
// edges left out. False for a shape without area.
bool ShapeRect(const TKBox64& N, QRect& Out) {
    if (N.Right - N.Left < 1 || N.Bottom - N.Top < 1) return false;
    Out = QRect(std::int32_t(N.Left), std::int32_t(N.Top), std::int32_t(N.Right - N.Left - 1),
                std::int32_t(N.Bottom - N.Top - 1));
    return true;
}

// Appends to Out the points of the elliptic arc around C with radii A, B from angle T0
// to T1 (both within one quarter, so the arc is monotone and stays in the box of its
// ends; angles grow clockwise on the image). Where that box misses Keep, one chord
// stands for the arc: the chord lies in the same box, so a polygon of these points
// covers Keep exactly as the curve does. Elsewhere the arc is split until a chord is
// within a fifth of a pixel of it.
void AddArc(std::vector<QPointF>& Out, QPointF C, double A, double B, double T0, double T1, const QRectF& Keep,
            int Depth) {
    const QPointF p0 = Out.back(), p1(C.x() + A * std::cos(T1), C.y() + B * std::sin(T1));
    const QRectF box = QRectF(p0, p1).normalized();
    const bool away = box.right() < Keep.left() || box.left() > Keep.right() || box.bottom() < Keep.top() ||
                      box.top() > Keep.bottom();
    if (away || std::max(A, B) * (1 - std::cos((T1 - T0) / 2)) < 0.2 || Depth >= 48) {
        Out.push_back(p1);
        return;
    }
    const double mid = (T0 + T1) / 2;
    AddArc(Out, C, A, B, T0, mid, Keep, Depth + 1);
    AddArc(Out, C, A, B, mid, T1, Keep, Depth + 1);
}

// The outline of a rectangle from (L, T) to (R, B) with corner ellipses of radii RX,
// RY (0 for square corners; an ellipse when they are half its size), clockwise.
std::vector<QPointF> RoundedOutline(double L, double T, double R, double B, double RX, double RY,
                                    const QRectF& Keep) {
    constexpr double KQuarter = 1.5707963267948966;
    const QPointF centres[4] = {{R - RX, B - RY}, {L + RX, B - RY}, {L + RX, T + RY}, {R - RX, T + RY}};
    std::vector<QPointF> out{{R, B - RY}};
    for (int q = 0; q < 4; ++q) {
        const QPointF& c = centres[q];
        const double t0 = q * KQuarter;
        if (q > 0) out.push_back({c.x() + RX * std::cos(t0), c.y() + RY * std::sin(t0)});
        AddArc(out, c, RX, RY, t0, t0 + KQuarter, Keep, 0);
    }
    return out;
}

// Polygon clipped to a rectangle (Sutherland-Hodgman). Parts of the result may run
// along Keep's edges; Keep lies outside the image by more than the pen reaches.
QPolygonF ClipPolygon(const std::vector<QPointF>& Points, const QRectF& Keep) {
    std::vector<QPointF> in = Points, out;
    for (int edge = 0; edge < 4; ++edge) {
        auto inside = [&](const QPointF& p) {
            switch (edge) {
                case 0: return p.x() >= Keep.left();
                case 1: return p.x() <= Keep.right();
                case 2: return p.y() >= Keep.top();
                default: return p.y() <= Keep.bottom();
            }
        };
        auto cross = [&](const QPointF& a, const QPointF& b) {
            const double at = edge == 0 ? Keep.left() : edge == 1 ? Keep.right() : edge == 2 ? Keep.top() : Keep.bottom();
            const double t = edge < 2 ? (at - a.x()) / (b.x() - a.x()) : (at - a.y()) / (b.y() - a.y());
            return edge < 2 ? QPointF(at, a.y() + t * (b.y() - a.y())) : QPointF(a.x() + t * (b.x() - a.x()), at);
        };
        out.clear();
        for (std::size_t i = 0; i < in.size(); ++i) {
            const QPointF& a = in[i];
            const QPointF& b = in[(i + 1) % in.size()];
            if (inside(a)) {
                out.push_back(a);
                if (!inside(b)) out.push_back(cross(a, b));
            } else if (inside(b)) {
                out.push_back(cross(a, b));
            }
        }
        in.swap(out);
        if (in.empty()) break;
    }
    return QPolygonF(QList<QPointF>(in.begin(), in.end()));
}

// The part of the segment A-B inside Keep (Liang-Barsky), as parameters T0 <= T1 of
// A + t (B - A); false when it misses Keep.
bool ClipSegment(const QPointF& A, const QPointF& B, const QRectF& Keep, double& T0, double& T1) {
    T0 = 0, T1 = 1;
    const double d[2] = {B.x() - A.x(), B.y() - A.y()};
    const double lo[2] = {Keep.left() - A.x(), Keep.top() - A.y()};
    const double hi[2] = {Keep.right() - A.x(), Keep.bottom() - A.y()};
    for (int k = 0; k < 2; ++k) {
        if (d[k] == 0) {
            if (lo[k] > 0 || hi[k] < 0) return false;
            continue;
        }
        double a = lo[k] / d[k], b = hi[k] / d[k];
        if (a > b) std::swap(a, b);
        T0 = std::max(T0, a);
        T1 = std::min(T1, b);
        if (T0 > T1) return false;
    }
    return true;
}

// The runs of a polyline inside Keep.
std::vector<QPolygonF> ClipPolyline(const std::vector<QPointF>& Points, const QRectF& Keep) {
    std::vector<QPolygonF> runs;
    bool open = false;
    for (std::size_t i = 0; i + 1 < Points.size(); ++i) {
        const QPointF &a = Points[i], &b = Points[i + 1];
        double t0 = 0, t1 = 0;
        if (!ClipSegment(a, b, Keep, t0, t1)) {
            open = false;
            continue;
        }
        const QPointF from = a + t0 * (b - a), to = a + t1 * (b - a);
        if (!open || t0 > 0) runs.emplace_back(QPolygonF{from});
        runs.back() << to;
        open = t1 >= 1;
    }
    return runs;
}

// Appends the cubic P0..P3 (P0 already in Out) as a polyline: one chord where the
// control points' box misses Keep, otherwise split until flat to a fifth of a pixel.
void AddCubic(std::vector<QPointF>& Out, const QPointF& P0, const QPointF& P1, const QPointF& P2, const QPointF& P3,
              const QRectF& Keep, int Depth) {
    const double left = std::min({P0.x(), P1.x(), P2.x(), P3.x()}), right = std::max({P0.x(), P1.x(), P2.x(), P3.x()});
    const double top = std::min({P0.y(), P1.y(), P2.y(), P3.y()}), bottom = std::max({P0.y(), P1.y(), P2.y(), P3.y()});
    const bool away = right < Keep.left() || left > Keep.right() || bottom < Keep.top() || top > Keep.bottom();
    const QPointF d1 = P0 - 2 * P1 + P2, d2 = P1 - 2 * P2 + P3;
    const double bend = 0.75 * std::max(std::hypot(d1.x(), d1.y()), std::hypot(d2.x(), d2.y()));
    if (away || bend < 0.2 || Depth >= 48) {
        Out.push_back(P3);
        return;
    }
    const QPointF a = (P0 + P1) / 2, b = (P1 + P2) / 2, c = (P2 + P3) / 2, ab = (a + b) / 2, bc = (b + c) / 2,
                  m = (ab + bc) / 2;
    AddCubic(Out, P0, a, ab, m, Keep, Depth + 1);
    AddCubic(Out, m, bc, c, P3, Keep, Depth + 1);
}

bool IsForeignFormat(QImage::Format F) {
    return F == QImage::Format_RGB32 || F == QImage::Format_RGB16 || F == QImage::Format_RGB555 ||
           F == QImage::Format_BGR888;
}

}  // namespace

COLORREF Quantize565(COLORREF Color) {
    const std::uint32_t r = (Color & 0xFF) >> 3, g = ((Color >> 8) & 0xFF) >> 2, b = ((Color >> 16) & 0xFF) >> 3;
    const std::uint32_t r8 = (r << 3) | (r >> 2), g8 = (g << 2) | (g >> 4), b8 = (b << 3) | (b >> 2);
    return r8 | (g8 << 8) | (b8 << 16);
}

std::uint32_t ApplyPenMode(PenMode Mode, std::uint32_t P, std::uint32_t D) {
    std::uint32_t r = D;
    switch (Mode) {
        case PenMode::Black: r = 0; break;
        case PenMode::White: r = ~0u; break;
        case PenMode::Nop: r = D; break;
        case PenMode::Not: r = ~D; break;
        case PenMode::Copy: r = P; break;
        case PenMode::NotCopy: r = ~P; break;
        case PenMode::MergePenNot: r = P | ~D; break;
        case PenMode::MaskPenNot: r = P & ~D; break;
        case PenMode::MergeNotPen: r = ~P | D; break;
        case PenMode::MaskNotPen: r = ~P & D; break;
        case PenMode::Merge: r = P | D; break;
        case PenMode::NotMerge: r = ~(P | D); break;
        case PenMode::Mask: r = P & D; break;
        case PenMode::NotMask: r = ~(P & D); break;
        case PenMode::Xor: r = P ^ D; break;
        case PenMode::NotXor: r = ~(P ^ D); break;
    }
    return r & KRgbMask;
}

Canvas::Canvas(std::int32_t Width, std::int32_t Height) { Resize(Width, Height); }

Canvas::Canvas(void* Bits, std::int32_t Width, std::int32_t Height, std::int32_t Pitch, QImage::Format Format) {
    if (!Bits || Width <= 0 || Height <= 0 || !IsForeignFormat(Format)) return;
    FForeign = Bits;
    FForeignPitch = Pitch;
    FForeignFormat = Format;
    if (Format == QImage::Format_RGB32)
        FImage = QImage(static_cast<uchar*>(Bits), Width, Height, Pitch, QImage::Format_RGB32);
    else
        FImage = QImage(static_cast<const uchar*>(Bits), Width, Height, Pitch, Format)
                     .convertToFormat(QImage::Format_RGB32);
}

Canvas::~Canvas() { Flush(); }

void Canvas::Flush() {
    if (!FForeign || FForeignFormat == QImage::Format_RGB32 || FImage.isNull()) return;
    const QImage back = FImage.convertToFormat(FForeignFormat);
    const std::size_t row = std::size_t(back.bytesPerLine()) < std::size_t(FForeignPitch)
                                ? std::size_t(back.bytesPerLine())
                                : std::size_t(FForeignPitch);
    for (std::int32_t y = 0; y < back.height(); ++y)
        std::memcpy(static_cast<uchar*>(FForeign) + std::ptrdiff_t(y) * FForeignPitch, back.constScanLine(y),
                    std::min<std::size_t>(row, std::size_t(back.width()) * (back.depth() / 8)));
}

void Canvas::Resize(std::int32_t Width, std::int32_t Height) {
    if (FForeign) return;
    Width = std::max(Width, 0);
    Height = std::max(Height, 0);
    if (Width == FImage.width() && Height == FImage.height() && !FImage.isNull()) return;
    QImage next(Width, Height, QImage::Format_RGB32);
    next.fill(0xFF000000u);
    if (!FImage.isNull() && Width > 0 && Height > 0) {
        QPainter p(&next);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, FImage);
    }
    FImage = std::move(next);
}

COLORREF Canvas::GetPixel(std::int32_t X, std::int32_t Y) const {
    if (X < 0 || Y < 0 || X >= Width() || Y >= Height()) return 0;
    return SwapRB(reinterpret_cast<const std::uint32_t*>(FImage.constScanLine(Y))[X] & KRgbMask);
}

void Canvas::SetFont(TKFontFace* Face, COLORREF Color, bool Antialiased) {
    FFace = Face;
    FFontColor = Quantize565(Color);
    FAntialiased = Antialiased;
}

void Canvas::Plot(std::int32_t X, std::int32_t Y) {
    if (X < 0 || Y < 0 || X >= Width() || Y >= Height()) return;
    auto* px = reinterpret_cast<std::uint32_t*>(FImage.scanLine(Y)) + X;
    const std::uint32_t pen = SwapRB(FPenColor);
    *px = 0xFF000000u | (FPenMode == PenMode::Copy ? pen : ApplyPenMode(FPenMode, pen, *px));
}

template <typename TDraw>
void Canvas::Paint(bool WithPen, bool WithBrush, TDraw&& Draw) {
    if ((!WithPen && !WithBrush) || FImage.isNull()) return;
    QPainter p(&FImage);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setCompositionMode(CompositionFor(FPenMode));
    if (WithPen) {
        QPen pen(ToQColor(FPenColor));
        pen.setStyle(QtPenStyle(FPenStyle));
        pen.setWidth(FPenWidth <= 1 ? 0 : FPenWidth);
        pen.setCapStyle(FPenWidth <= 1 ? Qt::SquareCap : Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
    } else {
        p.setPen(Qt::NoPen);
    }
    p.setBrush(WithBrush ? QBrush(ToQColor(FBrushColor), QtBrushStyle(FBrushStyle)) : QBrush(Qt::NoBrush));
    Draw(p);
}

bool Canvas::Near(std::int64_t Left, std::int64_t Top, std::int64_t Right, std::int64_t Bottom) const {
    return std::min(Left, Right) >= -KNear && std::min(Top, Bottom) >= -KNear &&
           std::max(Left, Right) <= Width() + KNear && std::max(Top, Bottom) <= Height() + KNear;
}

QRectF Canvas::KeepRect() const {
    // Beyond this nothing the pen draws (round caps and joins included) reaches the image.
    const double m = std::max<std::int64_t>(FPenWidth, 1) / 2.0 + 4;
    return QRectF(-m, -m, Width() + 2 * m, Height() + 2 * m);
}

void Canvas::DrawFarShape(std::int64_t Left, std::int64_t Top, std::int64_t Right, std::int64_t Bottom, double RX,
                          double RY) {
    const TKBox64 n = Normalized64(Left, Top, Right, Bottom);
    if (n.Right - n.Left < 1 || n.Bottom - n.Top < 1) return;
    // The same outline as the near shapes: right and bottom edges left out.
    const double l = double(n.Left), t = double(n.Top), r = double(n.Right - 1), b = double(n.Bottom - 1);
    RX = std::min(RX, (r - l) / 2), RY = std::min(RY, (b - t) / 2);
    const QRectF keep = KeepRect();
    const QPolygonF polygon = ClipPolygon(RoundedOutline(l, t, r, b, RX, RY, keep), keep);
    if (polygon.size() < 3) return;
    Paint(PenDraws(), BrushDraws(), [&](QPainter& p) { p.drawPolygon(polygon); });
}

void Canvas::LineTo(std::int32_t X, std::int32_t Y) {
    ++FDrawCalls;
    const Point from = FPos;
    FPos = {X, Y};
    if (!PenDraws()) return;
    const bool near = Near(from.X, from.Y, X, Y);
    if (FPenWidth > 1 || (FPenStyle != PenStyle::Solid && FPenStyle != PenStyle::InsideFrame)) {
        if (near) {
            Paint(true, false, [&](QPainter& p) { p.drawLine(from.X, from.Y, X, Y); });
            return;
        }
        // Only the part that can reach the image, its dashes where they would fall.
        const QPointF a(from.X, from.Y), b(X, Y);
        double t0 = 0, t1 = 0;
        if (!ClipSegment(a, b, KeepRect(), t0, t1)) return;
        Paint(true, false, [&](QPainter& p) {
            QPen pen = p.pen();
            if (pen.style() != Qt::SolidLine) {
                double pattern = 0;
                for (qreal dash : pen.dashPattern()) pattern += dash;
                const double unit = std::max(pen.widthF(), 1.0);
                const double skipped = t0 * std::hypot(b.x() - a.x(), b.y() - a.y()) / unit;
                if (pattern > 0) pen.setDashOffset(std::fmod(skipped, pattern));
                p.setPen(pen);
            }
            p.drawLine(a + t0 * (b - a), a + t1 * (b - a));
        });
        return;
    }
    std::int64_t x0 = from.X, y0 = from.Y, x1 = X, y1 = Y;
    if (!near) {
        // Bresenham over the part within 2 pixels of the image: a clipped end lies
        // outside it, so leaving out the end pixel still only concerns the true end.
        const QPointF a(from.X, from.Y), b(X, Y);
        double t0 = 0, t1 = 0;
        if (!ClipSegment(a, b, QRectF(-2, -2, Width() + 4, Height() + 4), t0, t1)) return;
        if (t0 > 0) {
            const QPointF s = a + t0 * (b - a);
            x0 = std::llround(s.x()), y0 = std::llround(s.y());
        }
        if (t1 < 1) {
            const QPointF e = a + t1 * (b - a);
            x1 = std::llround(e.x()), y1 = std::llround(e.y());
        }
    }
    // A segment beside the image draws nothing.
    if ((x0 < 0 && x1 < 0) || (y0 < 0 && y1 < 0) || (x0 >= Width() && x1 >= Width()) ||
        (y0 >= Height() && y1 >= Height()))
        return;
    // Bresenham from the start up to, not including, the end pixel.
    std::int64_t x = x0, y = y0;
    const std::int64_t dx = std::llabs(x1 - x), dy = -std::llabs(y1 - y);
    const std::int64_t sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
    std::int64_t err = dx + dy;
    const std::int64_t limit = dx - dy + 1;
    for (std::int64_t n = 0; n < limit; ++n) {
        if (x == x1 && y == y1) break;
        Plot(std::int32_t(x), std::int32_t(y));
        const std::int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void Canvas::FillRect(const Rect& R, COLORREF Color) {
    ++FDrawCalls;
    // Clamped to the image first: the corners may be 2^31 apart.
    const TKBox64 n = Normalized64(R.Left, R.Top, R.Right, R.Bottom);
    const std::int64_t l = std::max<std::int64_t>(n.Left, 0), t = std::max<std::int64_t>(n.Top, 0);
    const std::int64_t r = std::min<std::int64_t>(n.Right, Width()), b = std::min<std::int64_t>(n.Bottom, Height());
    if (r <= l || b <= t || FImage.isNull()) return;
    QPainter p(&FImage);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(std::int32_t(l), std::int32_t(t), std::int32_t(r - l), std::int32_t(b - t)),
               ToQColor(Quantize565(Color)));
}

void Canvas::Rectangle(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom) {
    ++FDrawCalls;
    QRect r;
    if (!Near(Left, Top, Right, Bottom)) {
        DrawFarShape(Left, Top, Right, Bottom, 0, 0);
        return;
    }
    if (ShapeRect(Normalized64(Left, Top, Right, Bottom), r))
        Paint(PenDraws(), BrushDraws(), [&](QPainter& p) { p.drawRect(r); });
}

void Canvas::Ellipse(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom) {
    ++FDrawCalls;
    if (!Near(Left, Top, Right, Bottom)) {
        const TKBox64 n = Normalized64(Left, Top, Right, Bottom);
        DrawFarShape(Left, Top, Right, Bottom, double(n.Right - n.Left - 1) / 2, double(n.Bottom - n.Top - 1) / 2);
        return;
    }
    QRect r;
    if (ShapeRect(Normalized64(Left, Top, Right, Bottom), r))
        Paint(PenDraws(), BrushDraws(), [&](QPainter& p) { p.drawEllipse(r); });
}

void Canvas::RoundRect(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom,
                       std::int32_t W, std::int32_t H) {
    ++FDrawCalls;
    const double rx = std::llabs(std::int64_t(W)) / 2.0, ry = std::llabs(std::int64_t(H)) / 2.0;
    if (!Near(Left, Top, Right, Bottom)) {
        DrawFarShape(Left, Top, Right, Bottom, rx, ry);
        return;
    }
    QRect r;
    if (ShapeRect(Normalized64(Left, Top, Right, Bottom), r))
        Paint(PenDraws(), BrushDraws(), [&](QPainter& p) { p.drawRoundedRect(r, rx, ry); });
}

bool Canvas::PolyBezier(const std::vector<Point>& Points) {
    ++FDrawCalls;
    if (Points.size() < 4 || (Points.size() - 1) % 3 != 0) return Points.size() == 1;
    if (!PenDraws()) return true;
    bool near = true;
    for (const Point& p : Points) near = near && Near(p.X, p.Y, p.X, p.Y);
    if (!near) {
        const QRectF keep = KeepRect();
        std::vector<QPointF> line{QPointF(Points[0].X, Points[0].Y)};
        for (std::size_t i = 1; i + 2 < Points.size(); i += 3)
            AddCubic(line, line.back(), QPointF(Points[i].X, Points[i].Y), QPointF(Points[i + 1].X, Points[i + 1].Y),
                     QPointF(Points[i + 2].X, Points[i + 2].Y), keep, 0);
        const std::vector<QPolygonF> runs = ClipPolyline(line, keep);
        if (!runs.empty())
            Paint(true, false, [&](QPainter& p) {
                for (const QPolygonF& run : runs) p.drawPolyline(run);
            });
        return true;
    }
    QPainterPath path(QPointF(Points[0].X, Points[0].Y));
    for (std::size_t i = 1; i + 2 < Points.size(); i += 3)
        path.cubicTo(Points[i].X, Points[i].Y, Points[i + 1].X, Points[i + 1].Y, Points[i + 2].X, Points[i + 2].Y);
    Paint(true, false, [&](QPainter& p) { p.drawPath(path); });
    return true;
}

void Canvas::SetPixel(std::int32_t X, std::int32_t Y, COLORREF Color) {
    ++FDrawCalls;
    if (X < 0 || Y < 0 || X >= Width() || Y >= Height()) return;
    reinterpret_cast<std::uint32_t*>(FImage.scanLine(Y))[X] = 0xFF000000u | SwapRB(Quantize565(Color));
}

// ---------------------------------------------------------------------------- text

namespace {

struct TKTextLine {
    std::u32string Text;
    std::int32_t Width = 0;
};

class TKTextLayout {
public:
    TKTextLayout(TKFontFace* Face, bool Tabs) : FFace(Face), FTabs(Tabs) {
        FTabWidth = std::max(8 * FaceMetrics(Face).AveCharWidth, 1);
    }
    std::int32_t Advance(char32_t C) const { return C < 32 ? 0 : GlyphAdvance(FFace, C); }
    // The width with tabs expanded from the line's start (64 bits: a long enough text in
    // a big font is wider than 2^31 pixels).
    std::int64_t Width(const std::u32string& Text) const {
        std::int64_t x = 0;
        for (char32_t c : Text) x = Step(x, c);
        return x;
    }
    // The pen position after C drawn at X (tab stops counted from the line's start).
    std::int64_t Step(std::int64_t X, char32_t C) const { return C == U'\t' && FTabs ? NextTab(X) : X + Advance(C); }
    std::int64_t NextTab(std::int64_t X) const { return (X / FTabWidth + 1) * FTabWidth; }
    bool Tabs() const { return FTabs; }

private:
    TKFontFace* FFace;
    bool FTabs;
    std::int32_t FTabWidth = 8;
};

std::vector<std::u32string> SplitLines(const std::u32string& Text) {
    std::vector<std::u32string> lines(1);
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char32_t c = Text[i];
        if (c == U'\r' || c == U'\n') {
            if (c == U'\r' && i + 1 < Text.size() && Text[i + 1] == U'\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

// Breaks Line at blanks so that every part fits MaxWidth (a word wider than the width
// is broken between characters). The row being filled is a range of Line whose width
// grows as words join it, and a long word's rows are measured only as far as they
// reach: each character is walked a few times at most, so a line of 200,000
// characters costs what 200,000 short ones do (it once cost their square).
void WrapLine(const TKTextLayout& Layout, const std::u32string& Line, std::int64_t MaxWidth,
              std::vector<std::u32string>& Out) {
    // The row: Line[from, to); its width, and the width and end up to its last
    // character that is not a blank; whether it holds a blank.
    std::size_t from = 0, to = 0, trimmedTo = 0;
    std::int64_t width = 0, trimmedWidth = 0;
    bool blank = false;
    // Line[At, End) added to the row's walk from X.
    auto walk = [&](std::size_t At, std::size_t End, std::int64_t X, std::int64_t& Trimmed, std::size_t& TrimmedTo,
                    bool& Blank) {
        for (std::size_t p = At; p < End; ++p) {
            X = Layout.Step(X, Line[p]);
            if (Line[p] != U' ') Trimmed = X, TrimmedTo = p + 1;
            else Blank = true;
        }
        return X;
    };
    std::size_t i = 0;
    while (i < Line.size()) {
        std::size_t end = i;
        while (end < Line.size() && Line[end] != U' ') ++end;
        while (end < Line.size() && Line[end] == U' ') ++end;
        std::int64_t joinedTrimmed = trimmedWidth;
        std::size_t joinedTrimmedTo = trimmedTo;
        bool joinedBlank = blank;
        const std::int64_t joined = walk(i, end, width, joinedTrimmed, joinedTrimmedTo, joinedBlank);
        if (from == to || joinedTrimmed <= MaxWidth) {
            to = end, width = joined, trimmedWidth = joinedTrimmed, trimmedTo = joinedTrimmedTo, blank = joinedBlank;
        } else {
            Out.push_back(Line.substr(from, trimmedTo - from));
            from = i, to = end, trimmedWidth = 0, trimmedTo = i, blank = false;
            width = walk(i, end, 0, trimmedWidth, trimmedTo, blank);
        }
        // A single word too wide: break it between characters. Its width past the
        // width allowed is never needed, so the rest is walked only until it is over.
        while (to - from > 1 && width > MaxWidth && !blank) {
            std::size_t fit = 1;
            std::int64_t x = Layout.Step(0, Line[from]);
            while (fit < to - from && Layout.Step(x, Line[from + fit]) <= MaxWidth) x = Layout.Step(x, Line[from + fit++]);
            Out.push_back(Line.substr(from, fit));
            from += fit;
            std::size_t p = from;
            for (width = 0; p < to && width <= MaxWidth; ++p) width = Layout.Step(width, Line[p]);
            if (p == to) trimmedWidth = width, trimmedTo = to;
        }
        i = end;
    }
    Out.push_back(Line.substr(from, trimmedTo - from));
}

// Shortens Line with "..." to fit MaxWidth: at the end, or (path) before the last
// path component. The widths grow with the head kept, so the longest head that fits
// is found from the pen positions along the line (a search where the tail's tabs
// depend on where it starts), not by taking one character off at a time.
std::u32string Ellipsize(const TKTextLayout& Layout, const std::u32string& Line, std::int64_t MaxWidth, bool Path) {
    if (Layout.Width(Line) <= MaxWidth) return Line;
    const std::u32string dots = U"...";
    const std::size_t sep = Line.find_last_of(U"\\/");
    const std::u32string head = !Path ? Line : sep == std::u32string::npos ? std::u32string() : Line.substr(0, sep);
    const std::u32string tail = !Path ? std::u32string() : sep == std::u32string::npos ? Line : Line.substr(sep);
    std::vector<std::int64_t> at(head.size() + 1, 0);
    for (std::size_t p = 0; p < head.size(); ++p) at[p + 1] = Layout.Step(at[p], head[p]);
    auto widthWith = [&](std::size_t Kept) {
        std::int64_t x = at[Kept];
        for (char32_t c : dots) x = Layout.Step(x, c);
        for (char32_t c : tail) x = Layout.Step(x, c);
        return x;
    };
    // The largest kept length whose width fits, or none.
    std::size_t lo = 0, hi = head.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (widthWith(mid) <= MaxWidth) lo = mid;
        else hi = mid - 1;
    }
    return head.substr(0, lo) + dots + tail;
}

}  // namespace

std::int32_t Canvas::DrawText(const std::u32string& Text, const Rect& R, std::uint32_t Flags) {
    ++FDrawCalls;
    if (!FFace || FImage.isNull()) return 0;
    const TKFaceMetrics metrics = FaceMetrics(FFace);
    const std::int32_t lineHeight = metrics.Height;
    if (lineHeight <= 0) return 0;
    const TKTextLayout layout(FFace, (Flags & DT_EXPANDTABS) != 0);
    // The box's corners may be 2^31 apart: positions are worked out in 64 bits.
    const std::int64_t boxWidth = std::int64_t(R.Right) - R.Left;

    std::vector<std::u32string> lines;
    if (Flags & DT_SINGLELINE) {
        std::u32string one;
        for (char32_t c : Text)
            if (c != U'\r' && c != U'\n') one += c;
        lines.push_back(one);
    } else {
        for (const std::u32string& line : SplitLines(Text)) {
            if (Flags & DT_WORDBREAK)
                WrapLine(layout, line, std::max<std::int64_t>(boxWidth, 0), lines);
            else
                lines.push_back(line);
        }
    }
    if (Flags & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS))
        for (std::u32string& line : lines)
            line = Ellipsize(layout, line, std::max<std::int64_t>(boxWidth, 0), (Flags & DT_END_ELLIPSIS) == 0);

    std::int64_t y = R.Top;
    if (Flags & DT_SINGLELINE) {
        if (Flags & DT_BOTTOM)
            y = std::int64_t(R.Bottom) - lineHeight;
        else if (Flags & DT_VCENTER)
            y = R.Top + (std::int64_t(R.Bottom) - R.Top - lineHeight) / 2;
    }
    const Rect clip = Normalized(R);
    const bool clipped = (Flags & DT_NOCLIP) == 0;
    auto inside = [&](std::int64_t X, std::int64_t Y) {
        if (X < 0 || Y < 0 || X >= Width() || Y >= Height()) return false;
        return !clipped || (X >= clip.Left && X < clip.Right && Y >= clip.Top && Y < clip.Bottom);
    };
    const std::uint32_t color = SwapRB(FFontColor);
    const std::uint32_t background = SwapRB(FBrushColor);
    const bool opaque = FBrushStyle == BrushStyle::Solid;
    TKGlyphBitmap glyph;
    for (const std::u32string& line : lines) {
        // A line wholly above or below the image draws nothing.
        if (y >= Height() || y + lineHeight <= 0) {
            y += lineHeight;
            continue;
        }
        const std::int64_t w = layout.Width(line);
        std::int64_t x = R.Left;
        if (Flags & DT_CENTER)
            x = R.Left + (boxWidth - w) / 2;
        else if (Flags & DT_RIGHT)
            x = std::int64_t(R.Right) - w;
        if (opaque)
            for (std::int64_t py = std::max<std::int64_t>(y, 0); py < std::min<std::int64_t>(y + lineHeight, Height()); ++py)
                for (std::int64_t px = std::max<std::int64_t>(x, 0); px < std::min<std::int64_t>(x + w, Width()); ++px)
                    if (inside(px, py))
                        reinterpret_cast<std::uint32_t*>(FImage.scanLine(std::int32_t(py)))[px] = 0xFF000000u | background;
        const std::int64_t baseline = y + metrics.Ascent;
        std::int64_t pen = 0;
        for (char32_t c : line) {
            if (c == U'\t' && layout.Tabs()) {
                pen = layout.NextTab(pen);
                continue;
            }
            if (c < 32 || !RenderGlyph(FFace, c, FAntialiased, glyph)) continue;
            const std::int64_t gx = x + pen + glyph.Left, gy = baseline - glyph.Top;
            for (std::int32_t row = 0; row < glyph.Rows; ++row)
                for (std::int32_t col = 0; col < glyph.Width; ++col) {
                    const std::uint32_t a = glyph.Coverage[std::size_t(row) * glyph.Width + col];
                    if (a == 0 || !inside(gx + col, gy + row)) continue;
                    auto* d = reinterpret_cast<std::uint32_t*>(FImage.scanLine(std::int32_t(gy + row))) + gx + col;
                    std::uint32_t out = color;
                    if (a < 255) {
                        out = 0;
                        for (int shift = 0; shift < 24; shift += 8) {
                            const std::uint32_t s = (color >> shift) & 0xFF, t = (*d >> shift) & 0xFF;
                            out |= ((t * (255 - a) + s * a + 127) / 255) << shift;
                        }
                    }
                    *d = 0xFF000000u | out;
                }
            pen += glyph.Advance;
        }
        y += lineHeight;
    }
    return std::int32_t(std::min<std::int64_t>(std::int64_t(lineHeight) * std::int64_t(lines.size()), INT32_MAX));
}

}  // namespace zarn::gdi
