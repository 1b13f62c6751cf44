// The last whole frame of a pin that keeps its slices in one vector (colours,
// enumeration entries): a copy made before its node's work writes it, put back
// when that work fails (see TKPin::KeepWhole). The copy's storage is kept from
// frame to frame, so a steady state allocates nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "core/pins/Pin.h"

namespace zarn {

template <typename TVector>
class TKKeptSlices {
public:
    void Keep(const TVector& Slices, std::int32_t Count) {
        FCount = -1;
        if (Count > KKeptValueSlices) return;
        try {
            FSlices.assign(Slices.begin(), Slices.begin() + Count);
        } catch (const std::exception&) {
            return;
        }
        FCount = Count;
    }
    void Commit() { FCount = -1; }
    void Restore(TKPin& Pin, TVector& Slices) {
        const std::int32_t count = FCount;
        if (count < 0) return;
        FCount = -1;
        if (Pin.SliceCount != count) {
            try {
                Pin.Resize(count);
            } catch (const std::exception&) {
                return;
            }
        }
        std::copy(FSlices.begin(), FSlices.begin() + count, Slices.begin());
    }

private:
    std::int32_t FCount = -1;
    std::vector<typename TVector::value_type> FSlices;
};

}  // namespace zarn
