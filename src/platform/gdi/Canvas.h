// gdi::Canvas: a GDI-shaped drawing surface on QPainter over a QImage, with GDI's pixel
// rules where pictures depend on them:
//   - LineTo leaves out the end pixel (width-1 solid pens draw with an own Bresenham);
//   - Rectangle, Ellipse and RoundRect leave out the right and bottom edges;
//   - SetPixel sets exactly one pixel, PolyBezier takes 3n + 1 points;
//   - the sixteen pen modes (binary raster operations) apply to everything the pen
//     draws; antialiasing is off.
// The canvas draws into a Format_RGB32 image (raster operations need 32 bits). Pen and
// brush colours are quantised to 5-6-5 when set, so pictures keep the look of a 16-bit
// bitmap. Colours are COLORREFs 0x00BBGGRR.
//
// A canvas either owns its image or draws on memory it is handed (a surface's device
// context): 32-bit memory is wrapped without a copy; 16- and 24-bit memory is read into
// the canvas's own 32-bit image and written back by Flush (and on destruction).
//
// Text is laid out by DrawText with the DT_ flags below, glyphs from the program's font
// layer (utils/Fonts.h); no QGuiApplication is needed.
//
// One thread at a time.
#pragma once

#include <QImage>
#include <QRectF>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn {
class TKFontFace;
}

namespace zarn::gdi {

using COLORREF = std::uint32_t;

enum class PenStyle { Solid, Dash, Dot, DashDot, DashDotDot, Clear, InsideFrame, UserStyle, Alternate };
enum class PenMode {
    Black, White, Nop, Not, Copy, NotCopy, MergePenNot, MaskPenNot,
    MergeNotPen, MaskNotPen, Merge, NotMerge, Mask, NotMask, Xor, NotXor
};
enum class BrushStyle { Solid, Clear, Horizontal, Vertical, FDiagonal, BDiagonal, Cross, DiagCross };

// DrawText flags.
constexpr std::uint32_t DT_TOP = 0x0;
constexpr std::uint32_t DT_LEFT = 0x0;
constexpr std::uint32_t DT_CENTER = 0x1;
constexpr std::uint32_t DT_RIGHT = 0x2;
constexpr std::uint32_t DT_VCENTER = 0x4;
constexpr std::uint32_t DT_BOTTOM = 0x8;
constexpr std::uint32_t DT_WORDBREAK = 0x10;
constexpr std::uint32_t DT_SINGLELINE = 0x20;
constexpr std::uint32_t DT_EXPANDTABS = 0x40;
constexpr std::uint32_t DT_NOCLIP = 0x100;
constexpr std::uint32_t DT_NOPREFIX = 0x800;
constexpr std::uint32_t DT_PATH_ELLIPSIS = 0x4000;
constexpr std::uint32_t DT_END_ELLIPSIS = 0x8000;

struct Rect {
    std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};
struct Point {
    std::int32_t X = 0, Y = 0;
};

// The colour as a 16-bit bitmap keeps it: 5 bits red and blue, 6 green, widened again
// by repeating the top bits (white stays white).
COLORREF Quantize565(COLORREF Color);
// The pen mode applied to pen colour P over destination D (both 0x00RRGGBB or COLORREF:
// the operations work bit by bit).
std::uint32_t ApplyPenMode(PenMode Mode, std::uint32_t P, std::uint32_t D);

class Canvas {
public:
    // An own image of Width x Height (0 x 0 by default), black.
    explicit Canvas(std::int32_t Width = 0, std::int32_t Height = 0);
    // Draws on Bits (not owned): Format is Format_RGB32, Format_RGB16, Format_RGB555 or
    // Format_BGR888 (bytes blue, green, red); other formats give a canvas of 0 x 0.
    Canvas(void* Bits, std::int32_t Width, std::int32_t Height, std::int32_t Pitch, QImage::Format Format);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // An own image only: the new size, the old pixels where they overlap.
    void Resize(std::int32_t Width, std::int32_t Height);
    // Memory of another format: the pixels written back.
    void Flush();
    std::int32_t Width() const { return FImage.width(); }
    std::int32_t Height() const { return FImage.height(); }
    const QImage& Image() const { return FImage; }
    // The pixel as COLORREF; 0 outside.
    COLORREF GetPixel(std::int32_t X, std::int32_t Y) const;

    // --- pen, brush, font --------------------------------------------------------
    void SetPenColor(COLORREF Color) { FPenColor = Quantize565(Color); }
    COLORREF PenColor() const { return FPenColor; }
    void SetPenWidth(std::int32_t Width) { FPenWidth = Width; }
    std::int32_t PenWidth() const { return FPenWidth; }
    void SetPenStyle(PenStyle Style) { FPenStyle = Style; }
    PenStyle GetPenStyle() const { return FPenStyle; }
    void SetPenMode(PenMode Mode) { FPenMode = Mode; }
    PenMode GetPenMode() const { return FPenMode; }
    void SetBrushColor(COLORREF Color) { FBrushColor = Quantize565(Color); }
    COLORREF BrushColor() const { return FBrushColor; }
    void SetBrushStyle(BrushStyle Style) { FBrushStyle = Style; }
    BrushStyle GetBrushStyle() const { return FBrushStyle; }
    // Face: from the font layer (null draws no text); Color: the text colour.
    void SetFont(TKFontFace* Face, COLORREF Color, bool Antialiased);
    TKFontFace* FontFace() const { return FFace; }

    // --- drawing ----------------------------------------------------------------
    void MoveTo(std::int32_t X, std::int32_t Y) { FPos = {X, Y}; }
    // From the current position to (X, Y), the end pixel left out; (X, Y) becomes current.
    void LineTo(std::int32_t X, std::int32_t Y);
    // The brush over Left .. Right - 1, Top .. Bottom - 1 (normalised), no pen.
    void FillRect(const Rect& R, COLORREF Color);
    void Rectangle(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom);
    void Ellipse(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom);
    void RoundRect(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom, std::int32_t W,
                   std::int32_t H);
    // Cubic segments through Points[0], [3], [6], ...; false for a count not 3n + 1.
    bool PolyBezier(const std::vector<Point>& Points);
    void SetPixel(std::int32_t X, std::int32_t Y, COLORREF Color);
    // Text in R with DT_ flags, in the font's colour; with a solid brush each line's box
    // is filled with the brush colour first (an opaque background). R is used as given
    // (not normalised); clipping (without DT_NOCLIP) is to the normalised R. Answers
    // the height of the text.
    std::int32_t DrawText(const std::u32string& Text, const Rect& R, std::uint32_t Flags);
    // How many drawing calls (lines, shapes, curves, pixels, fills, texts) the canvas
    // has taken, drawn or not: what a layer costs, for its tests.
    std::uint64_t DrawCalls() const { return FDrawCalls; }

private:
    // Whether a shape in this box goes to QPainter as it is (else it is cut down first).
    bool Near(std::int64_t Left, std::int64_t Top, std::int64_t Right, std::int64_t Bottom) const;
    // The image widened by what the pen can reach.
    QRectF KeepRect() const;
    // A rounded rectangle (an ellipse, a rectangle) reaching far beyond the image: its
    // part around the image as a polygon.
    void DrawFarShape(std::int64_t Left, std::int64_t Top, std::int64_t Right, std::int64_t Bottom, double RX,
                      double RY);
    void Plot(std::int32_t X, std::int32_t Y);
    // Whether the pen draws anything at all.
    bool PenDraws() const { return FPenStyle != PenStyle::Clear && FPenWidth >= 1 && FPenMode != PenMode::Nop; }
    bool BrushDraws() const { return FBrushStyle != BrushStyle::Clear && FPenMode != PenMode::Nop; }
    template <typename TDraw>
    void Paint(bool WithPen, bool WithBrush, TDraw&& Draw);
    void ReadForeign();

    QImage FImage;
    void* FForeign = nullptr;
    std::int32_t FForeignPitch = 0;
    QImage::Format FForeignFormat = QImage::Format_Invalid;

    COLORREF FPenColor = 0;
    std::int32_t FPenWidth = 1;
    PenStyle FPenStyle = PenStyle::Solid;
    PenMode FPenMode = PenMode::Copy;
    COLORREF FBrushColor = 0xFFFFFF;
    BrushStyle FBrushStyle = BrushStyle::Solid;
    TKFontFace* FFace = nullptr;
    COLORREF FFontColor = 0;
    bool FAntialiased = false;
    Point FPos;
    std::uint64_t FDrawCalls = 0;
};

}  // namespace zarn::gdi
