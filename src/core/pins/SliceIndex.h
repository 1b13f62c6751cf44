// Slice addressing shared by the typed pins: slice i of a spread of n slices
// is element i mod n, counted from the end for a negative i.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace zarn
