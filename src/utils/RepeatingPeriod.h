// The shortest period of a sequence: the fewest first items whose repetition
// gives all Count items (item i equals item i % period).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarn {

// Same(i, k) tells whether items i and k are equal. The prefix function of the
// sequence: at most 2 * Count comparisons, and four bytes an item.
template <class TSame>
std::size_t RepeatingPeriod(std::size_t Count, TSame&& Same) {
    if (Count == 0) return 0;
    std::vector<std::uint32_t> border(Count, 0);
    for (std::size_t i = 1; i < Count; ++i) {
        std::uint32_t k = border[i - 1];
        while (k > 0 && !Same(i, k)) k = border[k - 1];
        if (Same(i, k)) ++k;
        border[i] = k;
    }
    return Count - border.back();
}

}  // namespace zarn
