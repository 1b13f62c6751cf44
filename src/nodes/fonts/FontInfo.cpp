#include "nodes/fonts/FontInfo.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>

#include "utils/AnsiText.h"

namespace zarn {

namespace {

std::int32_t RoundUnits(double Value) { return static_cast<std::int32_t>(std::floor(Value + 0.5)); }

}  // namespace

struct TKFontInfo::TKImpl {
    FT_Library Library = nullptr;
    // A configuration of our own, freed with the object (the library's
    // current one would live until the process ends).
    FcConfig* Config = nullptr;
    FT_Face Face = nullptr;
    std::string Family;
    bool Loaded = false;
    std::int32_t Height = -1;
    std::int32_t Ppem = 0;
    double Scale = 0;  // pixels per font unit
    double CellUnits = 0;

    ~TKImpl() {
        if (Face) FT_Done_Face(Face);
        if (Library) FT_Done_FreeType(Library);
        if (Config) FcConfigDestroy(Config);
    }

    bool Load(const std::string& AFamily) {
        if (Face) {
            FT_Done_Face(Face);
            Face = nullptr;
        }
        Family = AFamily;
        Loaded = true;
        Height = -1;
        if (!Library && FT_Init_FreeType(&Library) != 0) return false;
        if (!Config) Config = FcInitLoadConfigAndFonts();
        if (!Config) return false;
        FcPattern* pattern = FcPatternCreate();
        if (!pattern) return false;
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(AFamily.c_str()));
        FcConfigSubstitute(Config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(Config, pattern, &result);
        FcPatternDestroy(pattern);
        if (!match) return false;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            if (FT_New_Face(Library, reinterpret_cast<const char*>(file), index, &Face) != 0) Face = nullptr;
        }
        FcPatternDestroy(match);
        if (Face && !Face->charmap) FT_Select_Charmap(Face, FT_ENCODING_UNICODE);
        return Face != nullptr;
    }

    void Size(std::int32_t AHeight) {
        if (!Face || AHeight == Height) return;
        Height = AHeight;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(Face, FT_SFNT_OS2));
        CellUnits = os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0
                        ? double(os2->usWinAscent) + double(os2->usWinDescent)
                        : double(Face->ascender) - double(Face->descender);
        if (CellUnits <= 0) CellUnits = Face->units_per_EM > 0 ? Face->units_per_EM : 1000;
        const double upem = Face->units_per_EM > 0 ? Face->units_per_EM : CellUnits;
        Ppem = std::clamp(RoundUnits(AHeight * upem / CellUnits), 0, 0x7FFF);
        Scale = upem > 0 ? double(Ppem) / upem : 0;
        // Bitmap-only faces take the nearest strike.
        if (FT_IS_SCALABLE(Face))
            FT_Set_Pixel_Sizes(Face, 0, static_cast<FT_UInt>(std::max(Ppem, 1)));
        else if (Face->num_fixed_sizes > 0)
            FT_Select_Size(Face, 0);
    }
};

TKFontInfo::TKFontInfo() : FImpl(std::make_unique<TKImpl>()) {}
TKFontInfo::~TKFontInfo() = default;

bool TKFontInfo::SetFont(const std::string& Family, std::int32_t Height) {
    if (!FImpl->Loaded || Family != FImpl->Family) FImpl->Load(Family);
    FImpl->Size(std::max(Height, 0));
    return FImpl->Face != nullptr;
}

bool TKFontInfo::GlyphDefined(std::uint32_t Code) const {
    return FImpl->Face && FT_Get_Char_Index(FImpl->Face, Code) != 0;
}

std::int32_t TKFontInfo::TextWidth(const std::u32string& Text) const {
    FT_Face face = FImpl->Face;
    if (!face || FImpl->Ppem == 0) return 0;
    std::int64_t width = 0;
    for (char32_t c : Text) {
        const FT_UInt glyph = FT_Get_Char_Index(face, c);
        if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) != 0) continue;
        width += (face->glyph->advance.x + 32) >> 6;
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(width, 0, 0x7FFFFFFF));
}

TKFontMetrics TKFontInfo::Metrics() const {
    TKFontMetrics m;
    FT_Face face = FImpl->Face;
    if (!face) return m;
    const double s = FImpl->Scale;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    const bool hasOs2 = os2 && os2->version != 0xFFFF;
    const double ascent = hasOs2 && os2->usWinAscent + os2->usWinDescent > 0 ? os2->usWinAscent : face->ascender;
    const double descent =
        hasOs2 && os2->usWinAscent + os2->usWinDescent > 0 ? os2->usWinDescent : -double(face->descender);
    m.Ascent = RoundUnits(ascent * s);
    m.Descent = RoundUnits(descent * s);
    m.InternalLeading = std::max(m.Ascent + m.Descent - FImpl->Ppem, 0);
    if (hhea) {
        // The line gap beyond what the cell already holds.
        const double gap = double(hhea->Line_Gap) - ((ascent + descent) - (double(hhea->Ascender) - hhea->Descender));
        m.ExternalLeading = std::max(RoundUnits(gap * s), 0);
        m.MaxCharWidth = RoundUnits(double(hhea->advance_Width_Max) * s);
    } else {
        m.MaxCharWidth = RoundUnits(double(face->max_advance_width) * s);
    }
    if (hasOs2) {
        m.AveCharWidth = RoundUnits(double(os2->xAvgCharWidth) * s);
        m.Weight = os2->usWeightClass;
        if (os2->version >= 2) {
            m.DefaultChar = os2->usDefaultChar;
            m.BreakChar = os2->usBreakChar;
        }
    }
    return m;
}

std::int32_t FontCellHeight(double Size) {
    if (std::isnan(Size)) return 0;
    return RoundUnits(std::clamp(std::fabs(Size), 0.0, 4096.0));
}

std::u32string AnsiCodePoints(const std::string& Text) {
    std::u32string codes;
    codes.reserve(Text.size());
    for (unsigned char c : Text) codes.push_back(static_cast<char32_t>(AnsiToCode(c)));
    return codes;
}

std::u32string Utf8CodePoints(const std::string& Text) {
    std::u32string codes;
    std::size_t i = 0;
    const auto byte = [&Text](std::size_t k) { return static_cast<unsigned char>(Text[k]); };
    while (i < Text.size()) {
        const unsigned char lead = byte(i);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length > 0 && i + length <= Text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        if (!valid) {
            codes.push_back(0xFFFD);
            ++i;
            continue;
        }
        codes.push_back(code);
        i += length;
    }
    return codes;
}

}  // namespace zarn
