// The text of a slice of a string pin, or an empty text when it has no slices.
#pragma once

#include <cstdint>
#include <string>

#include "core/pins/StringPin.h"

namespace zarn {

inline const std::string& TextAt(const TKStringPin* Pin, std::int32_t Slice) {
    static const std::string empty;
    return Pin->SliceCount > 0 ? Pin->GetString(Slice) : empty;
}

}  // namespace zarn
