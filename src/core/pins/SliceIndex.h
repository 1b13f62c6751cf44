// Slice addressing shared by the typed pins: slice i of a spread of n slices
// is element i mod n, counted from the end for a negative i.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/KeepAnswering.h"
#include "core/runtime/LargeMemory.h"
#include "utils/Errors.h"
#include "utils/MemoryAccount.h"

namespace zarn {

// Raises EKError "Division by zero": a slice was addressed in a spread without
// slices through SliceIndex, which only code that knows the spread has slices
// calls. The typed pins' own accessors never get here: they address slices
// through SliceAt, and a read of a pin without slices gives the pin's default
// (see KNoSlice).
[[noreturn, gnu::cold]] void RaiseEmptySpread();

// The most bytes one request for slice storage (or a node's buffer of a
// count) may take: the storage rule's figure (StorageFigure: half of what the
// program may have, never more than 4 GB). A larger request cannot
// be met, or only by starving the rest of the program; refused before it is made, it fails the same way in
// every build (a sanitizer build aborts on a request its allocator cannot meet, where a release build would
// throw std::bad_alloc, or succeed on paper and be killed when the pages are touched).
std::uint64_t StorageLimit();
// Replaces the limit (tests); 0 goes back to the machine's memory.
void SetStorageLimit(std::uint64_t Bytes);
// Whether Count items of ItemBytes bytes each stay within the limit, within
// the room left in the program's memory account (what every holder together
// takes, utils/MemoryAccount.h) and, from 256 MB on, within the memory the
// machine has free now (unless a limit was set by hand).
// Held: what the asker holds in the account already of what it asks for
// (the texts a node made in its last frame): only the rest
// is asked of the account's room. Asked for the whole, a node that fitted
// was refused in its next frame by the room its own texts held.
bool StorageFits(std::int64_t Count, std::size_t ItemBytes, std::uint64_t Held = 0);
// Whether Bytes in all stay within the limit and the memory free now, the
// account left out: for a holder that asks the account for its growth alone
// (what it holds already is in the account).
bool StorageWithinLimits(std::uint64_t Bytes);
// (EKStorageTooLarge, a request for storage that the machine cannot hold,
// lives with the memory account, whose holders raise it too.)

// "N slices need M MB, more memory than this machine can give one spread" (or
// "... has free now", or "N slices need M MB, more than the R MB left of the
// program's memory account of B MB"): why Count items of ItemBytes bytes do
// not fit.
std::string StorageTooLargeText(std::int64_t Count, std::size_t ItemBytes, std::uint64_t Held = 0);
// Raises EKStorageTooLarge with StorageTooLargeText when Count items
// of ItemBytes bytes do not fit; the evaluation that asked fails and its pin's
// guard logs the message against the node.
[[gnu::cold]] void RaiseStorageTooLarge(std::int64_t Count, std::size_t ItemBytes);
inline void CheckStorage(std::int64_t Count, std::size_t ItemBytes) {
    // Small counts (every count of a usual frame) never ask.
    if (__builtin_expect(Count > 0xFFFF, 0) && !StorageFits(Count, ItemBytes))
        RaiseStorageTooLarge(Count, ItemBytes);
}

// What SliceAt answers for a spread without slices.
inline constexpr std::size_t KNoSlice = static_cast<std::size_t>(-1);

// Where slice Slice of a spread of Count slices lives (Slice mod Count,
// counted from the end for a negative Slice), or KNoSlice when the spread has
// no slices. The one way the pins address a slice: a node may read any slice
// of any input, also of one linked to an empty spread (a renderer reads every
// input at slice 0, a node whose count follows one input reads the others at
// its slices), and gets the pin's default there, never a division by zero; a
// write to a pin without slices is dropped.
inline std::size_t SliceAt(std::int32_t Slice, std::int32_t Count) {
    if (Slice >= 0 && Slice < Count) return static_cast<std::size_t>(Slice);
    if (Count == 1) return 0;
    if (__builtin_expect(Count <= 0, 0)) return KNoSlice;
    std::int32_t r = Slice % Count;
    if (r < 0) r += Count;
    return static_cast<std::size_t>(r);
}

inline std::size_t SliceIndex(std::int32_t Slice, std::int32_t Count) {
    // A slice within the spread (the usual case) needs no division, nor does
    // any slice of a single-slice spread (a parameter read for every slice).
    if (Slice >= 0 && Slice < Count) return static_cast<std::size_t>(Slice);
    if (Count == 1) return 0;
    if (__builtin_expect(Count <= 0, 0)) RaiseEmptySpread();
    std::int32_t r = Slice % Count;
    if (r < 0) r += Count;
    return static_cast<std::size_t>(r);
}

// Sets the flags of slices From..To of a spread of Count > 0 slices, each
// slot once: a range as long as the spread sets them all. (A node of 2^31
// slices marked a one-slice input 2^31 times, and its counter overflowed.)
template <typename F>
void MarkSliceRange(std::vector<F>& Flags, std::int32_t From, std::int32_t To, std::int32_t Count, F Value) {
    if (To < From) return;
    if (std::int64_t{To} - From + 1 >= Count) {
        std::fill(Flags.begin(), Flags.begin() + Count, Value);
        return;
    }
    const std::size_t first = SliceIndex(From, Count);
    for (std::int64_t k = 0; k <= std::int64_t{To} - From; ++k) {
        const std::size_t slot = first + static_cast<std::size_t>(k);
        Flags[slot < static_cast<std::size_t>(Count) ? slot : slot - static_cast<std::size_t>(Count)] = Value;
    }
}

// Makes room for Count slices in a typed pin's slice storage and its change
// flags, the count held against the storage limit first (ItemBytes a slice),
// so that growing them up to Count in steps moves no slice (see
// TKPin::ReserveSlices).
template <typename T, typename A, typename F>
void ReserveSliceStorage(std::vector<T, A>& Values, std::vector<F>& ChangedFlags, std::int32_t Count,
                         std::size_t ItemBytes) {
    if (Count <= 0) return;
    CheckStorage(Count, ItemBytes);
    Values.reserve(static_cast<std::size_t>(Count));
    ChangedFlags.reserve(static_cast<std::size_t>(Count));
}

// Resizes a typed pin's slice storage and its change flags from OldCount to
// NewCount slices. New slices are flagged as changed; when the pin had slices,
// new ones repeat the first CycleCount old ones (the pin base passes
// 1 <= CycleCount <= OldCount; anything else repeats all old slices);
// otherwise every slice gets the default. Storage that holds far more than a
// falling count needs gives the rest back (GiveBackSpare).
template <typename T, typename A, typename D>
void ResizeSliceStorage(std::vector<T, A>& Values, std::vector<std::uint8_t>& ChangedFlags,
                        std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount,
                        const D& DefaultOf) {
    ResizeAnswering(Values, static_cast<std::size_t>(NewCount));
    ResizeAnswering(ChangedFlags, static_cast<std::size_t>(NewCount));
    if (NewCount < OldCount) {
        GiveBackSpare(Values);
        GiveBackSpare(ChangedFlags);
    }
    ForEachAnswering(std::max(OldCount, 0), NewCount,
                     [&](std::int32_t i) { ChangedFlags[static_cast<std::size_t>(i)] = 1; });
    if (OldCount > 0) {
        if (CycleCount < 1 || CycleCount > OldCount) CycleCount = OldCount;
        ForEachAnswering(OldCount, NewCount, [&](std::int32_t i) {
            Values[static_cast<std::size_t>(i)] = Values[static_cast<std::size_t>(i % CycleCount)];
        });
    } else if (NewCount > 0) {
        const T value = DefaultOf();
        ForEachAnswering(0, NewCount, [&](std::int32_t i) { Values[static_cast<std::size_t>(i)] = value; });
    }
}

}  // namespace zarn
