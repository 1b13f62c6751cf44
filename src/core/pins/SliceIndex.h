// Slice addressing shared by the typed pins: slice i of a spread of n slices
// is element i mod n, counted from the end for a negative i.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarn {

// Raises EKError "Division by zero": a slice was addressed in a spread without
// slices. Nodes loop over 0..count-1 and never get here; a node that reads an
// empty input anyway fails this one evaluation, which the pin's guard logs,
// instead of taking the process down.
[[noreturn, gnu::cold]] void RaiseEmptySpread();

inline std::size_t SliceIndex(std::int32_t Slice, std::int32_t Count) {
    if (__builtin_expect(Count <= 0, 0)) RaiseEmptySpread();
    std::int32_t r = Slice % Count;
    if (r < 0) r += Count;
    return static_cast<std::size_t>(r);
}

// Resizes a typed pin's slice storage and its change flags from OldCount to
// NewCount slices. New slices are flagged as changed; when the pin had slices,
// new ones repeat the first CycleCount old ones (the pin base passes
// 1 <= CycleCount <= OldCount; anything else repeats all old slices);
// otherwise every slice gets the default.
template <typename T, typename D>
void ResizeSliceStorage(std::vector<T>& Values, std::vector<std::uint8_t>& ChangedFlags, std::int32_t OldCount,
                        std::int32_t NewCount, std::int32_t CycleCount, const D& DefaultOf) {
    Values.resize(static_cast<std::size_t>(NewCount));
    ChangedFlags.resize(static_cast<std::size_t>(NewCount));
    for (std::int32_t i = std::max(OldCount, 0); i < NewCount; ++i) ChangedFlags[static_cast<std::size_t>(i)] = 1;
    if (OldCount > 0) {
        if (CycleCount < 1 || CycleCount > OldCount) CycleCount = OldCount;
        for (std::int32_t i = OldCount; i < NewCount; ++i)
            Values[static_cast<std::size_t>(i)] = Values[static_cast<std::size_t>(i % CycleCount)];
    } else if (NewCount > 0) {
        std::fill(Values.begin(), Values.end(), DefaultOf());
    }
}

}  // namespace zarn
