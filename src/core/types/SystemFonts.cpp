#include "core/types/SystemFonts.h"

#include <fontconfig/fontconfig.h>

#include <string>

#include "utils/Errors.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {
// The longest face name the font lists hold (32 characters with the terminator).
constexpr std::size_t KMaxFaceName = 31;

// UTF-8 to Windows-1252 for the characters both share (ASCII and U+00A0..U+00FF).
std::string FamilyToAnsi(const char* Utf8) {
    const std::string_view text(Utf8);
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) return std::string(text);
    std::string result;
    for (char16_t c : UTF8ToWide(text))
        result += (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) ? static_cast<char>(c) : '?';
    return result;
}

bool IsEnglishOrUnknown(FcPattern* Font, int Index) {
    FcChar8* lang = nullptr;
    if (FcPatternGetString(Font, FC_FAMILYLANG, Index, &lang) != FcResultMatch) return true;
    const std::string_view l(reinterpret_cast<const char*>(lang));
    return l == "en" || l.rfind("en-", 0) == 0;
}
}  // namespace

void GetSystemFontNames(TKStringList* List) {
    ZK_ASSERT(List != nullptr, "unassigned string list given");
    List->Clear();
    List->SetDuplicates(dupIgnore);
    List->SetSorted(true);
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, nullptr);
    FcFontSet* fonts = (pattern && objects) ? FcFontList(config, pattern, objects) : nullptr;
    if (fonts) {
        for (int f = 0; f < fonts->nfont; ++f) {
            FcPattern* font = fonts->fonts[f];
            FcChar8* family = nullptr;
            for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
                if (i > 0 && !IsEnglishOrUnknown(font, i)) continue;
                std::string name = FamilyToAnsi(reinterpret_cast<const char*>(family));
                if (name.size() > KMaxFaceName) name.resize(KMaxFaceName);
                if (!name.empty()) List->Add(name);
            }
        }
        FcFontSetDestroy(fonts);
    }
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    FcConfigDestroy(config);
}

}  // namespace zarn
