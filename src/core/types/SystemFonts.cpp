#include "core/types/SystemFonts.h"

#include <fontconfig/fontconfig.h>

#include <string>

#include "utils/AnsiText.h"
#include "utils/Errors.h"

namespace zarn {

namespace {
// The longest face name the font lists hold (32 characters with the terminator).
constexpr std::size_t KMaxFaceName = 31;

// The family name in memory's form, cut to the face-name length in
// characters (a character the code page lacks becomes its reference, so the
// font layer finds the family again).
std::string FamilyToAnsi(const char* Utf8) {
    std::u32string codes = Utf8CodePoints(Utf8);
    if (codes.size() > KMaxFaceName) codes.resize(KMaxFaceName);
    std::string result;
    for (char32_t c : codes) AppendAnsiCode(result, c);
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
