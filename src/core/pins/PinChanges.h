// Change tests nodes share.
#pragma once

namespace zarn {

// Slice 0 of a single-slice input changed in this frame (an empty spread never
// does). For pins with per-slice flags (string, enumeration, TKDiffValuePin).
template <typename TPin>
bool FirstSliceChanged(const TPin* Pin) {
    return Pin->SliceCount > 0 && Pin->IsSliceChanged(0);
}

}  // namespace zarn
