// Which slices of a node's inputs changed in this frame, for nodes that
// recompute only those slices: the string, enumeration and value pins with
// change flags are asked in one loop, without a virtual call per slice.
//
//     FChanges.Add(InputPin); FChanges.Add(ModePin);        // in the constructor
//     for (i = From .. To) if (FChanges.Any(i)) Out->SetString(i, ...);
#pragma once

#include <cstdint>
#include <vector>

#include "core/pins/EnumPin.h"
#include "core/pins/SliceIndex.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKSliceChanges {
public:
    void Add(TKStringPin* Pin) { FPins.push_back({&Pin->SliceChangedFlags, &Pin->SliceCount}); }
    void Add(TKDiffValuePin* Pin) { FPins.push_back({&Pin->SliceChangedFlags, &Pin->SliceCount}); }
    void Add(TKEnumPin* Pin) { FPins.push_back({&Pin->SliceChangedFlags, &Pin->SliceCount}); }
    // Forgets the pins (keeping the storage), for a node whose pins come and go.
    void Clear() { FPins.clear(); }

    // Slice Slice (wrapping by each pin's count) of some pin changed; pins
    // without slices count as unchanged.
    bool Any(std::int32_t Slice) const {
        for (const TKEntry& e : FPins) {
            const std::int32_t n = *e.Count;
            if (n > 0 && (*e.Flags)[SliceIndex(Slice, n)]) return true;
        }
        return false;
    }

private:
    struct TKEntry {
        const std::vector<std::uint8_t>* Flags;
        const std::int32_t* Count;
    };
    std::vector<TKEntry> FPins;
};

}  // namespace zarn
