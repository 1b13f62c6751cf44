// Colour sub-types: the default colour of a colour pin and whether its alpha
// channel matters. Pins never own them; the predefined ones (GColorBlack ...
// GColorBlueAlpha) are built once at start-up by InitColorTypes.
#pragma once

#include <cstdint>
#include <string>

#include "core/types/EnumSubType.h"
#include "utils/ColorUtils.h"

namespace zarn {

// Flag bits of TKColorSubType::Flags.
enum TKColorFlags : std::int32_t {
    cfWithAlpha = 0x0001,  // the alpha channel is meaningful
};

class TKColorSubType : public TKSubType {
public:
    // Stores both fields; Name empty; DefaultText := ColorToText of the
    // default; its description entered in "All Color Subtypes".
    TKColorSubType(std::uint32_t ADefaultColor, std::int32_t AFlags);

    // The default as a colour (ARGBToColor).
    TKColor GetDefaultColor() const { return ARGBToColor(DefaultColor); }
    bool HasAlpha() const { return (Flags & cfWithAlpha) != 0; }
    // "Color", or Name when it is not empty; " with Alpha" appended when the
    // alpha channel matters.
    std::string GetDescription() const override;
    // ColorToPercentText, with the alpha part only when the alpha channel matters.
    std::string ColorToDisplayText(const TKColor& Color) const {
        return ColorToPercentText(Color, HasAlpha());
    }

    // The default colour packed as 0xAARRGGBB.
    std::uint32_t DefaultColor = 0;
    std::int32_t Flags = 0;  // TKColorFlags
};

// "All Color Subtypes": every colour sub-type under its description (equal
// descriptions get "#2", "#3" ...). Not registered in "All Enums"; nothing
// reads it. Created by InitColorTypes (or on first use).
extern TKEnumSubType* GAllColorSubtypes;
TKEnumSubType* AllColorSubtypes();

// The predefined colour sub-types, in their order of creation.
extern TKColorSubType* GColorBlack;             // 0xFF000000
extern TKColorSubType* GColorWhite;             // 0xFFFFFFFF
extern TKColorSubType* GColorRed;               // 0xFFFF0000
extern TKColorSubType* GColorGreen;             // 0xFF00FF00
extern TKColorSubType* GColorBlue;              // 0xFF0000FF
extern TKColorSubType* GColorTransparent;       // 0x00000000, with alpha
extern TKColorSubType* GColorTransparentWhite;  // 0x00FFFFFF, with alpha
extern TKColorSubType* GColorBlackAlpha;        // 0xFF000000, with alpha
extern TKColorSubType* GColorGreyAlpha;         // 0xFF777777, with alpha
extern TKColorSubType* GColorWhiteAlpha;        // 0xFFFFFFFF, with alpha
extern TKColorSubType* GColorRedAlpha;          // 0xFFFF0000, with alpha
extern TKColorSubType* GColorGreenAlpha;        // 0xFF00FF00, with alpha
extern TKColorSubType* GColorBlueAlpha;         // 0xFF0000FF, with alpha

// The colour-types unit: makes sure the core singletons exist, creates the
// catalogue, then the predefined sub-types; nothing when they exist.
void InitColorTypes();
// Frees the predefined sub-types (pins holding them drop them), then the
// catalogue, and clears the globals (finalization, tests).
void FinalizeColorTypes();

}  // namespace zarn
