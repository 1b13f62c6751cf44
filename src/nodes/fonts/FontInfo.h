// Font routines on fontconfig and FreeType: whether a font has glyphs for a
// text, how wide the text is and the font's metrics, for a font given by its
// family name and its cell height in pixels.
//
// The cell height is ascent plus descent: the font is scaled to
// ppem = height * unitsPerEm / (winAscent + winDescent) of its OS/2 table
// (the hhea ascender and descender when the font has none). Metrics are
// rounded half up from font units at that scale.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zarn {

struct TKFontMetrics {
    std::int32_t Ascent = 0;
    std::int32_t Descent = 0;
    std::int32_t InternalLeading = 0;
    std::int32_t ExternalLeading = 0;
    std::int32_t AveCharWidth = 0;
    std::int32_t MaxCharWidth = 0;
    std::int32_t Weight = 400;
    std::uint32_t DefaultChar = 0;  // code points
    std::uint32_t BreakChar = 32;
};

class TKFontInfo {
public:
    TKFontInfo();
    ~TKFontInfo();
    TKFontInfo(const TKFontInfo&) = delete;
    TKFontInfo& operator=(const TKFontInfo&) = delete;

    // Selects the installed font that best matches Family (UTF-8) at the cell
    // height Height (pixels, >= 0). False when no font file could be opened.
    bool SetFont(const std::string& Family, std::int32_t Height);
    // Whether the font maps the code point to a glyph.
    bool GlyphDefined(std::uint32_t Code) const;
    // Sum of the glyph advances of the code points, in pixels.
    std::int32_t TextWidth(const std::u32string& Text) const;
    TKFontMetrics Metrics() const;

private:
    struct TKImpl;
    std::unique_ptr<TKImpl> FImpl;
};

// The cell height of a size: |Size| clamped to 0 .. 4096, rounded half up.
std::int32_t FontCellHeight(double Size);
// Code points of a Windows-1252 text (one per byte), of a UTF-8 text (a byte
// that starts no valid sequence stands for itself as U+FFFD).
std::u32string AnsiCodePoints(const std::string& Text);
std::u32string Utf8CodePoints(const std::string& Text);

}  // namespace zarn
