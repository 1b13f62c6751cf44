// The font a font information node measures with: a face of the font layer
// (utils/Fonts.h) chosen by family name and cell height in pixels.
//
// The cell height is ascent plus descent: the font is scaled to
// ppem = height * unitsPerEm / (winAscent + winDescent) of its OS/2 table
// (the hhea ascender and descender when the font has none). Metrics are
// rounded half up from font units at that scale.
#pragma once

#include <cstdint>
#include <string>

#include "utils/AnsiText.h"
#include "utils/Fonts.h"

namespace zarn {

using TKFontMetrics = TKFaceMetrics;

class TKFontInfo {
public:
    // Selects the installed font that best matches Family (in memory's form)
    // at the cell height Height (pixels, >= 0); bitmap fonts count too. False
    // when no font file could be opened.
    bool SetFont(const std::string& Family, std::int32_t Height);
    // Whether the font maps the code point to a glyph.
    bool GlyphDefined(std::uint32_t Code) const { return FontHasGlyph(FFace, Code); }
    // Sum of the glyph advances of the code points, in pixels.
    std::int32_t TextWidth(const std::u32string& Text) const { return zarn::TextWidth(FFace, Text); }
    TKFontMetrics Metrics() const { return FaceMetrics(FFace); }

private:
    TKFontFace* FFace = nullptr;
};

// The cell height of a size: |Size| clamped to 0 .. 4096, rounded half up.
std::int32_t FontCellHeight(double Size);

}  // namespace zarn
