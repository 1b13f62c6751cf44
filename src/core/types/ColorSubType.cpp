#include "core/types/ColorSubType.h"

#include <iterator>

#include "core/runtime/CoreSingletons.h"

namespace zarn {

// ---------------------------------------------------------------------------
// TKColorSubType

TKColorSubType::TKColorSubType(std::uint32_t ADefaultColor, std::int32_t AFlags)
    : DefaultColor(ADefaultColor), Flags(AFlags) {
    Name = std::string();
    SetDefaultText(ColorToText(ARGBToColor(ADefaultColor)));
    AllColorSubtypes()->AddName(GetDescription(), this);
}

std::string TKColorSubType::GetDescription() const {
    std::string text = Name.empty() ? std::string("Color") : Name;
    if (HasAlpha()) text += " with Alpha";
    return text;
}

// ---------------------------------------------------------------------------
// The catalogue and the predefined sub-types

TKEnumSubType* GAllColorSubtypes = nullptr;

TKEnumSubType* AllColorSubtypes() {
    if (!GAllColorSubtypes) GAllColorSubtypes = new TKEnumSubType("All Color Subtypes");
    return GAllColorSubtypes;
}

TKColorSubType* GColorBlack = nullptr;
TKColorSubType* GColorWhite = nullptr;
TKColorSubType* GColorRed = nullptr;
TKColorSubType* GColorGreen = nullptr;
TKColorSubType* GColorBlue = nullptr;
TKColorSubType* GColorTransparent = nullptr;
TKColorSubType* GColorTransparentWhite = nullptr;
TKColorSubType* GColorBlackAlpha = nullptr;
TKColorSubType* GColorGreyAlpha = nullptr;
TKColorSubType* GColorWhiteAlpha = nullptr;
TKColorSubType* GColorRedAlpha = nullptr;
TKColorSubType* GColorGreenAlpha = nullptr;
TKColorSubType* GColorBlueAlpha = nullptr;

namespace {
struct TKColorRow {
    TKColorSubType** Global;
    std::uint32_t DefaultColor;
    std::int32_t Flags;
};

// clang-format off
const TKColorRow KColorRows[] = {
    {&GColorBlack,            0xFF000000u, 0},
    {&GColorWhite,            0xFFFFFFFFu, 0},
    {&GColorRed,              0xFFFF0000u, 0},
    {&GColorGreen,            0xFF00FF00u, 0},
    {&GColorBlue,             0xFF0000FFu, 0},
    {&GColorTransparent,      0x00000000u, cfWithAlpha},
    {&GColorTransparentWhite, 0x00FFFFFFu, cfWithAlpha},
    {&GColorBlackAlpha,       0xFF000000u, cfWithAlpha},
    {&GColorGreyAlpha,        0xFF777777u, cfWithAlpha},
    {&GColorWhiteAlpha,       0xFFFFFFFFu, cfWithAlpha},
    {&GColorRedAlpha,         0xFFFF0000u, cfWithAlpha},
    {&GColorGreenAlpha,       0xFF00FF00u, cfWithAlpha},
    {&GColorBlueAlpha,        0xFF0000FFu, cfWithAlpha},
};
// clang-format on
}  // namespace

void InitColorTypes() {
    if (GColorBlack) return;
    EnsureCoreSingletons();
    AllColorSubtypes();
    for (const TKColorRow& row : KColorRows) *row.Global = new TKColorSubType(row.DefaultColor, row.Flags);
}

void FinalizeColorTypes() {
    for (auto it = std::rbegin(KColorRows); it != std::rend(KColorRows); ++it) {
        delete *it->Global;
        *it->Global = nullptr;
    }
    delete GAllColorSubtypes;
    GAllColorSubtypes = nullptr;
}

}  // namespace zarn
