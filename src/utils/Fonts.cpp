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
#include <tuple>

#include "utils/StringUtils.h"

namespace zarn {

class TKFontFace {
public:
    FT_Face Face = nullptr;
    std::int32_t PixelSize = 0;
    bool Bold = false;
    bool Italic = false;
    ~TKFontFace() {
        if (Face) FT_Done_Face(Face);
    }
};

namespace {

constexpr std::int32_t KMaxPixelSize = 4096;

// 26.6 to 16.16.
std::int32_t F26Dot6ToFixed(FT_Pos V) { return static_cast<std::int32_t>(V * 1024); }
std::int32_t Round26Dot6(FT_Pos V) { return static_cast<std::int32_t>(std::floor(V / 64.0 + 0.5)); }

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

    TKFontFace* Find(const TKFontRequest& R) {
        std::lock_guard lock(Mutex);
        const std::int32_t size = std::clamp(R.PixelSize, 1, KMaxPixelSize);
        const auto key = std::make_tuple(AnsiLowerCase(R.Family), size, R.Bold, R.Italic);
        if (auto it = Faces.find(key); it != Faces.end()) return it->second.get();
        if (!Library && FT_Init_FreeType(&Library) != 0) {
            Library = nullptr;
            return nullptr;
        }
        TKFileKey file;
        if (!Match(R, file)) return nullptr;
        auto face = std::make_unique<TKFontFace>();
        if (FT_New_Face(Library, file.File.c_str(), file.Index, &face->Face) != 0) {
            face->Face = nullptr;
            return nullptr;
        }
        FT_Set_Pixel_Sizes(face->Face, 0, static_cast<FT_UInt>(size));
        face->PixelSize = size;
        face->Bold = R.Bold;
        face->Italic = R.Italic;
        TKFontFace* result = face.get();
        Faces.emplace(key, std::move(face));
        return result;
    }

private:
    // The font file fontconfig chooses for the family and style.
    bool Match(const TKFontRequest& R, TKFileKey& Out) {
        const auto key = std::make_tuple(AnsiLowerCase(R.Family), R.Bold, R.Italic);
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
        const std::string family = WideToUTF8(AnsiToWide(R.Family));
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, R.Bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, R.Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(Config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(Config, pattern, &result);
        TKFileKey file{"", 0};
        if (match) {
            FcChar8* name = nullptr;
            int index = 0;
            if (FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch) file.File = reinterpret_cast<char*>(name);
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
    std::map<std::tuple<std::string, std::int32_t, bool, bool>, std::unique_ptr<TKFontFace>> Faces;
    std::map<std::tuple<std::string, bool, bool>, TKFileKey> Files;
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
    if (index == 0) return false;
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
            const TKFixedPoint control{
                static_cast<std::int32_t>((3LL * (p.X + c2.X) - from.X - end.X) / 4),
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

TKFontFace* FindFontFaceByCellHeight(const std::string& Family, std::int32_t CellHeight, bool Bold, bool Italic) {
    const std::int32_t cell = std::clamp(CellHeight, 1, KMaxPixelSize);
    // The em height from the face's own ratio of em to cell (OS/2 win metrics,
    // else the face's ascender and descender).
    TKFontFace* probe = FindFontFace({Family, 1024, Bold, Italic});
    if (!probe) return nullptr;
    FT_Face f = probe->Face;
    double cellUnits = static_cast<double>(f->ascender) - f->descender;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2)))
        if (os2->usWinAscent + os2->usWinDescent > 0) cellUnits = os2->usWinAscent + os2->usWinDescent;
    if (cellUnits <= 0 || f->units_per_EM == 0) return FindFontFace({Family, cell, Bold, Italic});
    const double em = cell * static_cast<double>(f->units_per_EM) / cellUnits;
    return FindFontFace({Family, std::max(1, static_cast<std::int32_t>(std::floor(em + 0.5))), Bold, Italic});
}

std::string FontFaceFamily(const TKFontFace* Face) {
    return Face && Face->Face && Face->Face->family_name ? Face->Face->family_name : "";
}

void ClearFontCache() { Cache().Clear(); }

bool FontHasGlyph(TKFontFace* Face, char32_t Char) { return GlyphIndex(Face, Char) != 0; }

bool GetGlyphOutline(TKFontFace* Face, char32_t Char, TKGlyphOutline& Outline) {
    Outline.clear();
    if (!LoadGlyph(Face, Char)) return false;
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
    FT_Face f = Face->Face;
    const double scale = static_cast<double>(Face->PixelSize) / (f->units_per_EM ? f->units_per_EM : 1);
    auto px = [&](double units) { return static_cast<std::int32_t>(std::floor(units * scale + 0.5)); };
    double ascent = f->ascender, descent = -f->descender, lineGap = f->height - (f->ascender - f->descender);
    double aveWidth = 0;
    m.Weight = Face->Bold ? 700 : 400;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2))) {
        if (os2->usWinAscent + os2->usWinDescent > 0) {
            ascent = os2->usWinAscent;
            descent = os2->usWinDescent;
        }
        aveWidth = os2->xAvgCharWidth;
        if (os2->usWeightClass > 0) m.Weight = os2->usWeightClass;
        m.FirstChar = os2->usFirstCharIndex;
        m.LastChar = os2->usLastCharIndex;
        m.DefaultChar = os2->version >= 2 ? os2->usDefaultChar : 0;
        m.BreakChar = os2->version >= 2 ? os2->usBreakChar : 32;
    }
    if (const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(f, FT_SFNT_HHEA))) {
        const double gap = hhea->Line_Gap;
        const double extra = static_cast<double>(hhea->Ascender) - hhea->Descender + gap - (ascent + descent);
        lineGap = std::max(0.0, extra);
        m.MaxCharWidth = px(hhea->advance_Width_Max);
    } else {
        m.MaxCharWidth = px(f->max_advance_width);
    }
    if (aveWidth <= 0) aveWidth = f->max_advance_width / 2.0;
    m.Ascent = px(ascent);
    m.Descent = px(descent);
    m.Height = m.Ascent + m.Descent;
    m.InternalLeading = std::max(0, m.Height - Face->PixelSize);
    m.ExternalLeading = std::max(0, px(lineGap));
    m.AveCharWidth = px(aveWidth);
    m.Italic = Face->Italic || (f->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    m.UnitsPerEm = f->units_per_EM;
    m.PitchAndFamily = FT_IS_FIXED_WIDTH(f) ? 0 : 1;
    return m;
}

std::int32_t TextWidth(TKFontFace* Face, std::u32string_view Text) {
    if (!Face || !Face->Face) return 0;
    FT_Face f = Face->Face;
    FT_Pos width = 0;
    FT_UInt previous = 0;
    for (char32_t c : Text) {
        const FT_UInt index = FT_Get_Char_Index(f, c);
        if (previous && index && FT_HAS_KERNING(f)) {
            FT_Vector kern;
            if (FT_Get_Kerning(f, previous, index, FT_KERNING_UNFITTED, &kern) == 0) width += kern.x;
        }
        if (FT_Load_Glyph(f, index, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) == 0) width += f->glyph->advance.x;
        previous = index;
    }
    return Round26Dot6(width);
}

}  // namespace zarn
