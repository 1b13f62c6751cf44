// The list quicksort of the design, exactly: the pivot is the item in the
// middle of the range and its index follows the item when it is exchanged, so
// items with equal keys end in the order this procedure leaves them (two equal
// items are exchanged). Not stable. The smaller partition is sorted by
// recursion and the larger one by the loop, so the stack stays O(log n); the
// partitions are disjoint, so the order of the two does not change the result.
//
//     QuickSortItems(items.data(), 0, n - 1, [](const T& a, const T& b) { return Sign(a.Key - b.Key); });
#pragma once

#include <cstdint>
#include <utility>

namespace zarn {

template <typename T, typename TCompare>
void QuickSortItems(T* Items, std::int32_t L, std::int32_t R, const TCompare& Compare) {
    while (L < R) {
        std::int32_t i = L, j = R, p = L + (R - L) / 2;
        do {
            while (Compare(Items[i], Items[p]) < 0) ++i;
            while (Compare(Items[j], Items[p]) > 0) --j;
            if (i <= j) {
                if (i != j) std::swap(Items[i], Items[j]);
                if (p == i)
                    p = j;
                else if (p == j)
                    p = i;
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - L < R - i) {
            if (L < j) QuickSortItems(Items, L, j, Compare);
            L = i;
        } else {
            if (i < R) QuickSortItems(Items, i, R, Compare);
            R = j;
        }
    }
}

}  // namespace zarn
