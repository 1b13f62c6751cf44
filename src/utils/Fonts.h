// The font layer: font families found through fontconfig (a family name that
// is not installed resolves to fontconfig's best match, for example a
// metric-compatible substitute), faces read with FreeType and cached by
// family, style and pixel size, glyph outlines as native polygon records,
// and the metrics of faces, glyphs and texts. Every FreeType face of the
// program comes from here.
//
// Outlines are in pixels at the face's size, y up from the base line, as
// 16.16 fixed-point numbers: every polygon starts at a point and runs through
// line and quadratic-spline records back to its start (the closing line is
// implied). In a quadratic-spline record every point but the last is an
// off-curve control point; between two control points lies the implied
// on-curve midpoint.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// Record types of TKOutlineCurve.
enum : std::uint16_t { TT_PRIM_LINE = 1, TT_PRIM_QSPLINE = 2, TT_PRIM_CSPLINE = 3 };
// The type of a polygon header.
constexpr std::uint32_t TT_POLYGON_TYPE = 24;

struct TKFixedPoint {
    std::int32_t X = 0;  // 16.16
    std::int32_t Y = 0;
    bool operator==(const TKFixedPoint&) const = default;
};

inline double FixedToDouble(std::int32_t Value) {
    // Integer part plus the fraction over 65536 (the fraction is never negative).
    const std::int32_t whole = Value >> 16;
    return whole + static_cast<double>(Value & 0xFFFF) / 65536.0;
}

struct TKOutlineCurve {
    std::uint16_t Type = TT_PRIM_LINE;
    std::vector<TKFixedPoint> Points;
};

struct TKOutlinePolygon {
    TKFixedPoint Start;
    std::vector<TKOutlineCurve> Curves;
};

using TKGlyphOutline = std::vector<TKOutlinePolygon>;

// What a face is asked for.
struct TKFontRequest {
    std::string Family;      // in memory's form (Windows-1252, foreign characters as references)
    std::int32_t PixelSize;  // the em height in pixels
    bool Bold = false;
    bool Italic = false;
    // Only outline fonts: a family that exists only as bitmaps resolves to a
    // scalable substitute. Text measuring takes bitmap faces too (at their
    // first strike).
    bool ScalableOnly = true;
};

// The metrics of a face at its size, in pixels (rounded half up from font
// units), in the platform's text-metric terms: Height = Ascent + Descent, the
// cell; ascent and descent are the OS/2 table's win metrics (the face's
// ascender and descender when it has none); Internal Leading is the cell
// beyond the em, External Leading the line gap beyond the cell. Weight is the
// OS/2 weight class, Default and Break Char its code points (version 2 on).
struct TKFaceMetrics {
    std::int32_t Height = 0;
    std::int32_t Ascent = 0;
    std::int32_t Descent = 0;
    std::int32_t InternalLeading = 0;
    std::int32_t ExternalLeading = 0;
    std::int32_t AveCharWidth = 0;
    std::int32_t MaxCharWidth = 0;
    std::int32_t Weight = 400;
    bool Italic = false;
    std::int32_t FirstChar = 0;
    std::int32_t LastChar = 0;
    std::int32_t DefaultChar = 0;
    std::int32_t BreakChar = 32;
    std::int32_t Overhang = 0;
    std::int32_t DigitizedAspectX = 96;
    std::int32_t DigitizedAspectY = 96;
    std::int32_t PitchAndFamily = 0;
    std::int32_t CharSet = 0;
    std::int32_t UnitsPerEm = 0;
};

// A face of the cache: valid until ClearFontCache.
class TKFontFace;

// The face for the request: fontconfig's match for the family and style,
// loaded at the pixel size (clamped to 0 .. 32767). A face of size 0 has
// its character map and metrics but measures every text, glyph and metric
// as 0. Null when no font file can be read.
TKFontFace* FindFontFace(const TKFontRequest& Request);
// The face whose cell (ascent plus descent) is Request.PixelSize pixels
// rather than its em, as the platform reads a positive font height: the em
// is round(cell * unitsPerEm / cellUnits), the cell in font units as
// FaceMetrics reads it. Its FaceMetrics fill the cell exactly: the ascent is
// the ascender's share of the cell (rounded half up), the descent the rest.
TKFontFace* FindFontFaceByCellHeight(const TKFontRequest& Request);
// The family name of the file the face was read from (UTF-8).
std::string FontFaceFamily(const TKFontFace* Face);
// The name of the font file the face was read from (UTF-8).
std::string FontFaceFile(const TKFontFace* Face);
// Frees every cached face (they are freed at exit in any case).
void ClearFontCache();

// Whether the face's character map holds the Unicode character.
bool FontHasGlyph(TKFontFace* Face, char32_t Char);
// The outline of the character's glyph; false (and an empty outline) when the
// face has no glyph for it, the glyph has no outline (a blank), or the glyph
// cannot be read from a damaged font file (then FontLastError says so).
bool GetGlyphOutline(TKFontFace* Face, char32_t Char, TKGlyphOutline& Outline);
// Why the last FindFontFace of this thread found no face ("no font file
// matches ...", "the font file ... is damaged or no font (...)"), or why its
// last GetGlyphOutline could not read a glyph; empty after an outline read
// well or a blank.
const std::string& FontLastError();
// The horizontal advance of the character in pixels (rounded); 0 without a glyph.
std::int32_t GlyphAdvance(TKFontFace* Face, char32_t Char);
// The bounding box of the character's outline in pixels: width, height, and
// the origin of its upper left corner (x to the right of the pen, y above the
// base line). All 0 for a glyph without outline.
struct TKGlyphBox {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t OriginX = 0;
    std::int32_t OriginY = 0;
    std::int32_t Advance = 0;
};
TKGlyphBox GlyphBox(TKFontFace* Face, char32_t Char);
TKFaceMetrics FaceMetrics(TKFontFace* Face);
// The width of the text in pixels as the platform measures a text extent:
// the sum of the hinted advances, each rounded to whole pixels, without
// kerning; a character the face lacks counts with the missing glyph's advance.
std::int32_t TextWidth(TKFontFace* Face, std::u32string_view Text);

// A character's glyph as coverage (0 .. 255, Rows rows of Width bytes), hinted
// as TextWidth measures it; Left and Top place its upper left corner from the
// pen on the base line (Top upwards), Advance is the pen's move in pixels.
// Without Antialiased every coverage is 0 or 255. False (and an empty
// bitmap) when the face cannot render the character; a blank renders as an
// empty bitmap with its advance.
struct TKGlyphBitmap {
    std::int32_t Width = 0;
    std::int32_t Rows = 0;
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Advance = 0;
    std::vector<std::uint8_t> Coverage;
};
bool RenderGlyph(TKFontFace* Face, char32_t Char, bool Antialiased, TKGlyphBitmap& Glyph);

}  // namespace zarn
