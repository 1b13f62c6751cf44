#include "nodes/fonts/FontInfo.h"

#include <algorithm>
#include <cmath>

namespace zarn {

bool TKFontInfo::SetFont(const std::string& Family, std::int32_t Height) {
    TKFontRequest request{Family, std::max(Height, 0)};
    request.ScalableOnly = false;
    FFace = FindFontFaceByCellHeight(request);
    return FFace != nullptr;
}

std::int32_t FontCellHeight(double Size) {
    if (std::isnan(Size)) return 0;
    return static_cast<std::int32_t>(std::floor(std::clamp(std::fabs(Size), 0.0, 4096.0) + 0.5));
}

}  // namespace zarn
