#include "platform/gdi/Canvas.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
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

// The outline QPainter draws for a GDI shape in R: normalised, the right and bottom
// edges left out. False for a shape without area.
bool ShapeRect(const Rect& R, QRect& Out) {
    const Rect n = Normalized(R);
    if (n.Right - n.Left < 1 || n.Bottom - n.Top < 1) return false;
    Out = QRect(n.Left, n.Top, n.Right - n.Left - 1, n.Bottom - n.Top - 1);
    return true;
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

void Canvas::LineTo(std::int32_t X, std::int32_t Y) {
    const Point from = FPos;
    FPos = {X, Y};
    if (!PenDraws()) return;
    if (FPenWidth > 1 || (FPenStyle != PenStyle::Solid && FPenStyle != PenStyle::InsideFrame)) {
        Paint(true, false, [&](QPainter& p) { p.drawLine(from.X, from.Y, X, Y); });
        return;
    }
    // A segment beside the image draws nothing (and far-off ends take no long walk).
    if ((from.X < 0 && X < 0) || (from.Y < 0 && Y < 0) || (from.X >= Width() && X >= Width()) ||
        (from.Y >= Height() && Y >= Height()))
        return;
    // Bresenham from the start up to, not including, the end pixel.
    std::int64_t x = from.X, y = from.Y;
    const std::int64_t dx = std::llabs(std::int64_t(X) - x), dy = -std::llabs(std::int64_t(Y) - y);
    const std::int64_t sx = x < X ? 1 : -1, sy = y < Y ? 1 : -1;
    std::int64_t err = dx + dy;
    const std::int64_t limit = dx - dy + 1;
    for (std::int64_t n = 0; n < limit; ++n) {
        if (x == X && y == Y) break;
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
    const Rect n = Normalized(R);
    if (n.Right <= n.Left || n.Bottom <= n.Top || FImage.isNull()) return;
    QPainter p(&FImage);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(n.Left, n.Top, n.Right - n.Left, n.Bottom - n.Top), ToQColor(Quantize565(Color)));
}

void Canvas::Rectangle(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom) {
    QRect r;
    if (ShapeRect({Left, Top, Right, Bottom}, r)) Paint(PenDraws(), BrushDraws(), [&](QPainter& p) { p.drawRect(r); });
}

void Canvas::Ellipse(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom) {
    QRect r;
    if (ShapeRect({Left, Top, Right, Bottom}, r))
        Paint(PenDraws(), BrushDraws(), [&](QPainter& p) { p.drawEllipse(r); });
}

void Canvas::RoundRect(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom,
                       std::int32_t W, std::int32_t H) {
    QRect r;
    if (ShapeRect({Left, Top, Right, Bottom}, r))
        Paint(PenDraws(), BrushDraws(),
              [&](QPainter& p) { p.drawRoundedRect(r, std::abs(W) / 2.0, std::abs(H) / 2.0); });
}

bool Canvas::PolyBezier(const std::vector<Point>& Points) {
    if (Points.size() < 4 || (Points.size() - 1) % 3 != 0) return Points.size() == 1;
    if (!PenDraws()) return true;
    QPainterPath path(QPointF(Points[0].X, Points[0].Y));
    for (std::size_t i = 1; i + 2 < Points.size(); i += 3)
        path.cubicTo(Points[i].X, Points[i].Y, Points[i + 1].X, Points[i + 1].Y, Points[i + 2].X, Points[i + 2].Y);
    Paint(true, false, [&](QPainter& p) { p.drawPath(path); });
    return true;
}

void Canvas::SetPixel(std::int32_t X, std::int32_t Y, COLORREF Color) {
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
    // The width with tabs expanded from the line's start.
    std::int32_t Width(const std::u32string& Text) const {
        std::int32_t x = 0;
        for (char32_t c : Text) x = c == U'\t' && FTabs ? (x / FTabWidth + 1) * FTabWidth : x + Advance(c);
        return x;
    }
    std::int32_t NextTab(std::int32_t X) const { return (X / FTabWidth + 1) * FTabWidth; }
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
// is broken between characters).
void WrapLine(const TKTextLayout& Layout, const std::u32string& Line, std::int32_t MaxWidth,
              std::vector<std::u32string>& Out) {
    std::u32string current;
    std::size_t i = 0;
    while (i < Line.size()) {
        std::size_t end = i;
        while (end < Line.size() && Line[end] != U' ') ++end;
        while (end < Line.size() && Line[end] == U' ') ++end;
        const std::u32string word = Line.substr(i, end - i);
        std::u32string trimmed = current + word;
        while (!trimmed.empty() && trimmed.back() == U' ') trimmed.pop_back();
        if (current.empty() || Layout.Width(trimmed) <= MaxWidth) {
            current += word;
        } else {
            while (!current.empty() && current.back() == U' ') current.pop_back();
            Out.push_back(current);
            current = word;
        }
        // A single word too wide: break it between characters.
        while (current.size() > 1 && Layout.Width(current) > MaxWidth && current.find(U' ') == std::u32string::npos) {
            std::size_t fit = 1;
            while (fit < current.size() && Layout.Width(current.substr(0, fit + 1)) <= MaxWidth) ++fit;
            Out.push_back(current.substr(0, fit));
            current.erase(0, fit);
        }
        i = end;
    }
    while (!current.empty() && current.back() == U' ') current.pop_back();
    Out.push_back(current);
}

// Shortens Line with "..." to fit MaxWidth: at the end, or (path) before the last
// path component.
std::u32string Ellipsize(const TKTextLayout& Layout, const std::u32string& Line, std::int32_t MaxWidth, bool Path) {
    if (Layout.Width(Line) <= MaxWidth) return Line;
    const std::u32string dots = U"...";
    if (!Path) {
        std::u32string head = Line;
        while (!head.empty() && Layout.Width(head + dots) > MaxWidth) head.pop_back();
        return head + dots;
    }
    const std::size_t sep = Line.find_last_of(U"\\/");
    std::u32string head = sep == std::u32string::npos ? std::u32string() : Line.substr(0, sep);
    const std::u32string tail = sep == std::u32string::npos ? Line : Line.substr(sep);
    while (!head.empty() && Layout.Width(head + dots + tail) > MaxWidth) head.pop_back();
    return head + dots + tail;
}

}  // namespace

std::int32_t Canvas::DrawText(const std::u32string& Text, const Rect& R, std::uint32_t Flags) {
    if (!FFace || FImage.isNull()) return 0;
    const TKFaceMetrics metrics = FaceMetrics(FFace);
    const std::int32_t lineHeight = metrics.Height;
    if (lineHeight <= 0) return 0;
    const TKTextLayout layout(FFace, (Flags & DT_EXPANDTABS) != 0);
    const std::int32_t boxWidth = R.Right - R.Left;

    std::vector<std::u32string> lines;
    if (Flags & DT_SINGLELINE) {
        std::u32string one;
        for (char32_t c : Text)
            if (c != U'\r' && c != U'\n') one += c;
        lines.push_back(one);
    } else {
        for (const std::u32string& line : SplitLines(Text)) {
            if (Flags & DT_WORDBREAK)
                WrapLine(layout, line, std::max(boxWidth, 0), lines);
            else
                lines.push_back(line);
        }
    }
    if (Flags & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS))
        for (std::u32string& line : lines)
            line = Ellipsize(layout, line, std::max(boxWidth, 0), (Flags & DT_END_ELLIPSIS) == 0);

    std::int32_t y = R.Top;
    if (Flags & DT_SINGLELINE) {
        if (Flags & DT_BOTTOM)
            y = R.Bottom - lineHeight;
        else if (Flags & DT_VCENTER)
            y = R.Top + (R.Bottom - R.Top - lineHeight) / 2;
    }
    const Rect clip = Normalized(R);
    const bool clipped = (Flags & DT_NOCLIP) == 0;
    auto inside = [&](std::int32_t X, std::int32_t Y) {
        if (X < 0 || Y < 0 || X >= Width() || Y >= Height()) return false;
        return !clipped || (X >= clip.Left && X < clip.Right && Y >= clip.Top && Y < clip.Bottom);
    };
    const std::uint32_t color = SwapRB(FFontColor);
    const std::uint32_t background = SwapRB(FBrushColor);
    const bool opaque = FBrushStyle == BrushStyle::Solid;
    TKGlyphBitmap glyph;
    for (const std::u32string& line : lines) {
        const std::int32_t w = layout.Width(line);
        std::int32_t x = R.Left;
        if (Flags & DT_CENTER)
            x = R.Left + (boxWidth - w) / 2;
        else if (Flags & DT_RIGHT)
            x = R.Right - w;
        if (opaque)
            for (std::int32_t py = y; py < y + lineHeight; ++py)
                for (std::int32_t px = x; px < x + w; ++px)
                    if (inside(px, py))
                        reinterpret_cast<std::uint32_t*>(FImage.scanLine(py))[px] = 0xFF000000u | background;
        const std::int32_t baseline = y + metrics.Ascent;
        std::int32_t pen = 0;
        for (char32_t c : line) {
            if (c == U'\t' && layout.Tabs()) {
                pen = layout.NextTab(pen);
                continue;
            }
            if (c < 32 || !RenderGlyph(FFace, c, FAntialiased, glyph)) continue;
            const std::int32_t gx = x + pen + glyph.Left, gy = baseline - glyph.Top;
            for (std::int32_t row = 0; row < glyph.Rows; ++row)
                for (std::int32_t col = 0; col < glyph.Width; ++col) {
                    const std::uint32_t a = glyph.Coverage[std::size_t(row) * glyph.Width + col];
                    if (a == 0 || !inside(gx + col, gy + row)) continue;
                    auto* d = reinterpret_cast<std::uint32_t*>(FImage.scanLine(gy + row)) + gx + col;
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
    return lineHeight * std::int32_t(lines.size());
}

}  // namespace zarn::gdi
