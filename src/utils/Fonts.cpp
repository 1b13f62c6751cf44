#include "utils/Fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "utils/AnsiText.h"
#include "utils/Format.h"
#include "utils/MathUtils.h"
#include "utils/StringUtils.h"

namespace zarn {

class TKFontFace {
public:
    FT_Face Face = nullptr;
    std::string File;  // the font file it was read from
    std::int32_t PixelSize = 0;
    // The cell height the face was asked for (FindFontFaceByCellHeight), 0
    // for a face asked for by its em: its ascent and descent fill that cell.
    std::int32_t Cell = 0;
    double Scale = 0;  // pixels per font unit
    bool Bold = false;
    bool Italic = false;
    ~TKFontFace() {
        if (Face) FT_Done_Face(Face);
    }
};

namespace {

constexpr std::int32_t KMaxPixelSize = 0x7FFF;

// Why the last look-up or outline of this thread failed (FontLastError).
thread_local std::string tFontError;

// FreeType's own texts for its errors (the library is built without them).
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {e, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
constexpr struct {
    int Code;
    const char* Text;
} KFreeTypeErrors[] =
#include FT_ERRORS_H

std::string FreeTypeErrorText(FT_Error Error) {
    for (const auto& e : KFreeTypeErrors)
        if (e.Text && e.Code == Error) return e.Text;
    return "FreeType error " + std::to_string(Error);
}

// 26.6 to 16.16.
std::int32_t F26Dot6ToFixed(FT_Pos V) { return static_cast<std::int32_t>(V * 1024); }
std::int32_t Round26Dot6(FT_Pos V) { return static_cast<std::int32_t>(std::floor(V / 64.0 + 0.5)); }

// The OS/2 table; null when the face has none (FreeType marks a missing one
// of a Mac font with version 0xFFFF).
const TT_OS2* Os2Table(FT_Face Face) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(Face, FT_SFNT_OS2));
    return os2 && os2->version != 0xFFFF ? os2 : nullptr;
}
// Whether the cell comes from the OS/2 win metrics.
bool HasWinCell(const TT_OS2* Os2) { return Os2 && Os2->usWinAscent + Os2->usWinDescent > 0; }
// Ascent plus descent in font units.
double CellUnits(FT_Face Face) {
    const TT_OS2* os2 = Os2Table(Face);
    double cell = HasWinCell(os2) ? double(os2->usWinAscent) + double(os2->usWinDescent)
                                  : double(Face->ascender) - double(Face->descender);
    if (cell <= 0) cell = Face->units_per_EM > 0 ? Face->units_per_EM : 1000;
    return cell;
}
double EmUnits(FT_Face Face) { return Face->units_per_EM > 0 ? Face->units_per_EM : CellUnits(Face); }

struct TKFileKey {
    std::string File;
    int Index;
    bool operator<(const TKFileKey& O) const { return std::tie(File, Index) < std::tie(O.File, O.Index); }
};

// Everything the layer keeps: one FreeType library, the faces by request and
// the font files fontconfig matched by family and style. Guarded by one lock:
// faces are used on the GUI thread, but nothing here relies on it.
class TKFontCache {
public:
    ~TKFontCache() { Clear(); }
    void Clear() {
        std::lock_guard lock(Mutex);
        Faces.clear();
        Files.clear();
        if (Library) FT_Done_FreeType(Library);
        Library = nullptr;
        if (Config) FcConfigDestroy(Config);
        Config = nullptr;
    }

    // The face of the request's em; Cell (when not 0) is the cell height it stands for.
    TKFontFace* Find(const TKFontRequest& R, std::int32_t Cell = 0) {
        std::lock_guard lock(Mutex);
        const std::int32_t size = std::clamp(R.PixelSize, 0, KMaxPixelSize);
        const auto key = std::make_tuple(AnsiLowerCase(R.Family), size, Cell, R.Bold, R.Italic, R.ScalableOnly);
        if (auto it = Faces.find(key); it != Faces.end()) return it->second.get();
        if (!Library && FT_Init_FreeType(&Library) != 0) {
            Library = nullptr;
            tFontError = "the font library cannot start";
            return nullptr;
        }
        TKFileKey file;
        if (!Match(R, file)) {
            tFontError = "no font file matches the family \"" + R.Family + "\"";
            return nullptr;
        }
        auto face = std::make_unique<TKFontFace>();
        if (const FT_Error error = FT_New_Face(Library, file.File.c_str(), file.Index, &face->Face); error != 0) {
            face->Face = nullptr;
            tFontError = "the font file \"" + Utf8ToAnsi(file.File) + "\" is damaged or no font (" +
                         FreeTypeErrorText(error) + ")";
            return nullptr;
        }
        face->File = file.File;
        FT_Face f = face->Face;
        if (!f->charmap) FT_Select_Charmap(f, FT_ENCODING_UNICODE);
        // Bitmap-only faces take their first strike.
        if (size > 0 && FT_IS_SCALABLE(f))
            FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(size));
        else if (size > 0 && f->num_fixed_sizes > 0)
            FT_Select_Size(f, 0);
        face->PixelSize = size;
        face->Cell = Cell;
        face->Scale = size / EmUnits(f);
        face->Bold = R.Bold;
        face->Italic = R.Italic;
        TKFontFace* result = face.get();
        Faces.emplace(key, std::move(face));
        return result;
    }

private:
    // The font file fontconfig chooses for the family and style.
    bool Match(const TKFontRequest& R, TKFileKey& Out) {
        const auto key = std::make_tuple(AnsiLowerCase(R.Family), R.Bold, R.Italic, R.ScalableOnly);
        if (auto it = Files.find(key); it != Files.end()) {
            Out = it->second;
            return !Out.File.empty();
        }
        // A configuration of our own, freed with the cache (the library's
        // default one would live until the process ends).
        if (!Config) Config = FcInitLoadConfigAndFonts();
        if (!Config) return false;
        FcPattern* pattern = FcPatternCreate();
        if (!pattern) return false;
        const std::string family = AnsiToUtf8(R.Family);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, R.Bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, R.Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        if (R.ScalableOnly) FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(Config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(Config, pattern, &result);
        TKFileKey file{"", 0};
        if (match) {
            FcChar8* name = nullptr;
            int index = 0;
            if (FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch)
                file.File = reinterpret_cast<char*>(name);
            if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) file.Index = index;
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        Files.emplace(key, file);
        Out = file;
        return !file.File.empty();
    }

    std::mutex Mutex;
    FT_Library Library = nullptr;
    FcConfig* Config = nullptr;
    std::map<std::tuple<std::string, std::int32_t, std::int32_t, bool, bool, bool>, std::unique_ptr<TKFontFace>> Faces;
    std::map<std::tuple<std::string, bool, bool, bool>, TKFileKey> Files;
};

TKFontCache& Cache() {
    static TKFontCache cache;
    return cache;
}

FT_UInt GlyphIndex(TKFontFace* Face, char32_t Char) {
    if (!Face || !Face->Face) return 0;
    return FT_Get_Char_Index(Face->Face, static_cast<FT_ULong>(Char));
}

bool LoadGlyph(TKFontFace* Face, char32_t Char) {
    const FT_UInt index = GlyphIndex(Face, Char);
    if (index == 0 || Face->PixelSize == 0) return false;
    return FT_Load_Glyph(Face->Face, index, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) == 0;
}

TKFixedPoint ToFixed(const FT_Vector& V) { return {F26Dot6ToFixed(V.x), F26Dot6ToFixed(V.y)}; }
TKFixedPoint Mid(const TKFixedPoint& A, const TKFixedPoint& B) {
    return {static_cast<std::int32_t>((static_cast<std::int64_t>(A.X) + B.X) / 2),
            static_cast<std::int32_t>((static_cast<std::int64_t>(A.Y) + B.Y) / 2)};
}

// Appends P to a record of the type, opening a new record when the last one is of another type.
void Append(TKOutlinePolygon& Polygon, std::uint16_t Type, const TKFixedPoint& P) {
    if (Polygon.Curves.empty() || Polygon.Curves.back().Type != Type) Polygon.Curves.push_back({Type, {}});
    Polygon.Curves.back().Points.push_back(P);
}

// One FreeType contour as a native polygon: it starts at an on-curve point (or
// at the midpoint of two control points when it has none), runs of on-curve
// points make line records, and each run of control points with the on-curve
// point that ends it makes a quadratic-spline record. Cubic segments (of
// PostScript outlines) are approximated by one quadratic each.
TKOutlinePolygon ConvertContour(const FT_Outline& O, int First, int Last) {
    const int n = Last - First + 1;
    auto point = [&](int k) { return ToFixed(O.points[First + ((k % n) + n) % n]); };
    auto tag = [&](int k) { return FT_CURVE_TAG(O.tags[First + ((k % n) + n) % n]); };
    TKOutlinePolygon polygon;
    int start = -1;
    for (int k = 0; k < n; ++k)
        if (tag(k) == FT_CURVE_TAG_ON) {
            start = k;
            break;
        }
    if (start < 0) {
        // Only control points: the contour starts between the first two.
        polygon.Start = Mid(point(n - 1), point(0));
        for (int k = 0; k < n; ++k) Append(polygon, TT_PRIM_QSPLINE, point(k));
        Append(polygon, TT_PRIM_QSPLINE, polygon.Start);
        return polygon;
    }
    polygon.Start = point(start);
    bool inSpline = false;
    for (int step = 1; step <= n; ++step) {
        const int k = start + step;
        const TKFixedPoint p = point(k);
        const int t = tag(k);
        if (t == FT_CURVE_TAG_ON) {
            if (inSpline) {
                polygon.Curves.back().Points.push_back(p);
                inSpline = false;
            } else if (step < n) {
                // The closing line back to the start is implied.
                Append(polygon, TT_PRIM_LINE, p);
            }
        } else if (t == FT_CURVE_TAG_CONIC) {
            if (!inSpline) polygon.Curves.push_back({TT_PRIM_QSPLINE, {}});
            inSpline = true;
            polygon.Curves.back().Points.push_back(p);
        } else {
            // Cubic: control points k and k + 1, end point k + 2.
            const TKFixedPoint c2 = point(k + 1);
            const TKFixedPoint end = point(k + 2);
            const TKFixedPoint from = polygon.Curves.empty() || polygon.Curves.back().Points.empty()
                                          ? polygon.Start
                                          : polygon.Curves.back().Points.back();
            const TKFixedPoint control{static_cast<std::int32_t>((3LL * (p.X + c2.X) - from.X - end.X) / 4),
                                       static_cast<std::int32_t>((3LL * (p.Y + c2.Y) - from.Y - end.Y) / 4)};
            polygon.Curves.push_back({TT_PRIM_QSPLINE, {control, end}});
            inSpline = false;
            step += 2;
        }
    }
    return polygon;
}

}  // namespace

TKFontFace* FindFontFace(const TKFontRequest& Request) { return Cache().Find(Request); }

TKFontFace* FindFontFaceByCellHeight(const TKFontRequest& Request) {
    // Font units are the same at every size: the unsized face tells the em.
    TKFontRequest request = Request;
    request.PixelSize = 0;
    TKFontFace* unsized = FindFontFace(request);
    if (!unsized) return nullptr;
    const FT_Face f = unsized->Face;
    const std::int32_t cell = std::clamp(Request.PixelSize, 0, KMaxPixelSize);
    request.PixelSize = std::clamp(RoundHalfUp(cell * EmUnits(f) / CellUnits(f)), 0, KMaxPixelSize);
    return Cache().Find(request, request.PixelSize > 0 ? cell : 0);
}

std::string FontFaceFile(const TKFontFace* Face) { return Face ? Face->File : std::string(); }

std::string FontFaceFamily(const TKFontFace* Face) {
    return Face && Face->Face && Face->Face->family_name ? Face->Face->family_name : "";
}

void ClearFontCache() { Cache().Clear(); }

bool FontHasGlyph(TKFontFace* Face, char32_t Char) { return GlyphIndex(Face, Char) != 0; }

const std::string& FontLastError() { return tFontError; }

bool GetGlyphOutline(TKFontFace* Face, char32_t Char, TKGlyphOutline& Outline) {
    Outline.clear();
    tFontError.clear();
    const FT_UInt index = GlyphIndex(Face, Char);
    if (index == 0 || Face->PixelSize == 0) return false;
    if (const FT_Error error = FT_Load_Glyph(Face->Face, index, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING); error != 0) {
        tFontError = Format("the glyph of U+%.4x in the font file \"%s\" is damaged (%s)", static_cast<std::int64_t>(Char),
                            Utf8ToAnsi(Face->File), FreeTypeErrorText(error));
        return false;
    }
    const FT_GlyphSlot slot = Face->Face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    const FT_Outline& o = slot->outline;
    int first = 0;
    for (int c = 0; c < o.n_contours; ++c) {
        const int last = o.contours[c];
        if (last >= first) Outline.push_back(ConvertContour(o, first, last));
        first = last + 1;
    }
    return !Outline.empty();
}

std::int32_t GlyphAdvance(TKFontFace* Face, char32_t Char) {
    if (!LoadGlyph(Face, Char)) return 0;
    return Round26Dot6(Face->Face->glyph->advance.x);
}

TKGlyphBox GlyphBox(TKFontFace* Face, char32_t Char) {
    TKGlyphBox box;
    if (!LoadGlyph(Face, Char)) return box;
    const FT_GlyphSlot slot = Face->Face->glyph;
    box.Advance = Round26Dot6(slot->advance.x);
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return box;
    FT_BBox bb;
    FT_Outline_Get_CBox(&slot->outline, &bb);
    box.OriginX = static_cast<std::int32_t>(std::floor(bb.xMin / 64.0));
    box.OriginY = static_cast<std::int32_t>(std::ceil(bb.yMax / 64.0));
    box.Width = static_cast<std::int32_t>(std::ceil(bb.xMax / 64.0)) - box.OriginX;
    box.Height = box.OriginY - static_cast<std::int32_t>(std::floor(bb.yMin / 64.0));
    return box;
}

TKFaceMetrics FaceMetrics(TKFontFace* Face) {
    TKFaceMetrics m;
    if (!Face || !Face->Face) return m;
    const FT_Face f = Face->Face;
    const double s = Face->Scale;
    const auto px = [s](double Units) { return RoundHalfUp(Units * s); };
    const TT_OS2* os2 = Os2Table(f);
    const double ascent = HasWinCell(os2) ? os2->usWinAscent : f->ascender;
    const double descent = HasWinCell(os2) ? os2->usWinDescent : -double(f->descender);
    if (Face->Cell > 0) {
        // Asked for by its cell: the cell is split at the ascent's share of
        // it, so ascent and descent fill it whatever rounding the em took
        // (rounded each at the em's scale, they came to a pixel more or less).
        m.Ascent = std::clamp(RoundHalfUp(ascent * Face->Cell / CellUnits(f)), 0, Face->Cell);
        m.Descent = Face->Cell - m.Ascent;
    } else {
        m.Ascent = px(ascent);
        m.Descent = px(descent);
    }
    m.Height = m.Ascent + m.Descent;
    m.InternalLeading = std::max(m.Height - Face->PixelSize, 0);
    if (const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(f, FT_SFNT_HHEA))) {
        // The line gap beyond what the cell already holds.
        const double gap =
            double(hhea->Line_Gap) - ((ascent + descent) - (double(hhea->Ascender) - hhea->Descender));
        m.ExternalLeading = std::max(px(gap), 0);
        m.MaxCharWidth = px(hhea->advance_Width_Max);
    } else {
        m.MaxCharWidth = px(f->max_advance_width);
    }
    m.Weight = Face->Bold ? 700 : 400;
    if (os2) {
        m.AveCharWidth = px(os2->xAvgCharWidth);
        m.Weight = os2->usWeightClass;
        m.FirstChar = os2->usFirstCharIndex;
        m.LastChar = os2->usLastCharIndex;
        if (os2->version >= 2) {
            m.DefaultChar = os2->usDefaultChar;
            m.BreakChar = os2->usBreakChar;
        }
    }
    m.Italic = Face->Italic || (f->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    m.UnitsPerEm = f->units_per_EM;
    m.PitchAndFamily = FT_IS_FIXED_WIDTH(f) ? 0 : 1;
    return m;
}

std::int32_t TextWidth(TKFontFace* Face, std::u32string_view Text) {
    if (!Face || !Face->Face || Face->PixelSize == 0) return 0;
    const FT_Face f = Face->Face;
    std::int64_t width = 0;
    for (char32_t c : Text) {
        if (FT_Load_Glyph(f, FT_Get_Char_Index(f, c), FT_LOAD_DEFAULT) != 0) continue;
        width += (f->glyph->advance.x + 32) >> 6;
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(width, 0, 0x7FFFFFFF));
}

bool RenderGlyph(TKFontFace* Face, char32_t Char, bool Antialiased, TKGlyphBitmap& Glyph) {
    Glyph = TKGlyphBitmap();
    if (!Face || !Face->Face || Face->PixelSize == 0) return false;
    const FT_Face f = Face->Face;
    const FT_Int32 flags = FT_LOAD_DEFAULT | FT_LOAD_RENDER | (Antialiased ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO);
    if (FT_Load_Glyph(f, FT_Get_Char_Index(f, Char), flags) != 0) return false;
    const FT_GlyphSlot slot = f->glyph;
    Glyph.Advance = static_cast<std::int32_t>((slot->advance.x + 32) >> 6);
    const FT_Bitmap& b = slot->bitmap;
    Glyph.Width = static_cast<std::int32_t>(b.width);
    Glyph.Rows = static_cast<std::int32_t>(b.rows);
    Glyph.Left = slot->bitmap_left;
    Glyph.Top = slot->bitmap_top;
    Glyph.Coverage.assign(std::size_t(Glyph.Width) * Glyph.Rows, 0);
    for (std::int32_t y = 0; y < Glyph.Rows; ++y) {
        const unsigned char* row = b.buffer + std::ptrdiff_t(y) * b.pitch;
        std::uint8_t* out = Glyph.Coverage.data() + std::size_t(y) * Glyph.Width;
        for (std::int32_t x = 0; x < Glyph.Width; ++x) {
            if (b.pixel_mode == FT_PIXEL_MODE_MONO)
                out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            else if (b.pixel_mode == FT_PIXEL_MODE_GRAY)
                out[x] = Antialiased ? row[x] : (row[x] >= 128 ? 255 : 0);
        }
    }
    return true;
}

}  // namespace zarn
