#include "utils/ScreenInfo.h"

#include <cmath>

namespace zarn {

double TwipsPerPixel = 15.0;
std::int32_t TwipsPerPixelInt = 15;

void InitTwipsPerPixel(const IKScreenInfo* screen) {
    double ppi = screen != nullptr ? screen->PixelsPerInch() : 96.0;
    if (!(ppi > 0) || !std::isfinite(ppi)) ppi = 96.0;
    TwipsPerPixel = 1440.0 / ppi;
    // Ties to even, independent of the current rounding mode.
    const double lower = std::floor(TwipsPerPixel);
    const double diff = TwipsPerPixel - lower;
    double rounded = diff > 0.5 ? lower + 1 : lower;
    if (diff == 0.5 && std::fmod(lower, 2.0) != 0) rounded = lower + 1;
    TwipsPerPixelInt = static_cast<std::int32_t>(std::fmin(rounded, 2147483647.0));
}

}  // namespace zarn
