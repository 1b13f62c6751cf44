// The screen's twips-per-pixel factor, behind a small seam so that the core
// needs no window system: the program registers the real screen at start-up,
// headless runs and tests keep the 96 pixels-per-inch default.
#pragma once

#include <cstdint>

namespace zarn {

// What the core asks of the screen.
class IKScreenInfo {
public:
    virtual ~IKScreenInfo() = default;
    // Logical pixels per inch of the screen the editor draws on.
    virtual double PixelsPerInch() const = 0;
};

// 1440 / pixels per inch (15 at 96 ppi).
extern double TwipsPerPixel;
// TwipsPerPixel rounded to the nearest integer, ties to even.
extern std::int32_t TwipsPerPixelInt;

// Recomputes TwipsPerPixel and TwipsPerPixelInt from Screen (not owned, not
// kept); nullptr, or a screen that answers no positive value, means 96 ppi.
void InitTwipsPerPixel(const IKScreenInfo* screen);

}  // namespace zarn
