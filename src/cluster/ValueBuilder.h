// A large value's slices built beside the frame: the text of a SetValue
// packet read into storage of the pin's own kind, so that the frame that
// applies the packet only puts that storage in place of the pin's
// (TKPin::AdoptSlices) and no frame sees the value half set. Safe on any
// thread: nothing here reads a pin (what the build needs of one is read
// into a TKBuildPlan on the frame's thread first).
//
// A build costs the same for any texts of the same size: no slice costs a
// block of memory of its own. Short texts (up to 15 bytes, held inside
// their string) are kept in blocks of thousands that their slices share,
// and a text met a little earlier in the value is shared again; before,
// each distinct slice took a block of its own, and 64 MiB of "a,b,a,b,..."
// took 40 seconds and 3 GB to build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "utils/ColorUtils.h"
#include "utils/MemoryAccount.h"

namespace zarn {

class TKPin;

struct TKBuiltSlices {
    // How the slices are kept: as a string pin's, a value pin's, a colour
    // pin's or an enumeration's storage, or only counted (a node pin, whose
    // slices hold no value).
    enum TKKind { bkStrings, bkValues, bkColors, bkOrdinals, bkCount };
    TKKind Kind = bkCount;
    std::vector<TKSharedString, TKLargeAllocator<TKSharedString>> Strings;
    TKValueArray Values;
    std::vector<TKColor, TKLargeAllocator<TKColor>> Colors;
    // An enumeration's slices: each one's index in Names (the value's
    // distinct texts, in the order they first come), or, when Resolved, its
    // entry as the enumeration stood when the build began (TKBuildPlan).
    std::vector<std::int32_t, TKLargeAllocator<std::int32_t>> Ordinals;
    std::vector<std::string> Names;
    bool Resolved = false;
    // When Resolved: each name's entry (what the enumeration's IndexOf
    // answered for it as it stood).
    std::vector<std::int32_t> Entries;
    // bkCount: the slices.
    std::size_t Slices = 0;
    // One a slice, set (all but bkCount).
    std::vector<std::uint8_t> Flags;
    // The slices, as the pin will count them.
    std::size_t Count() const {
        switch (Kind) {
            case bkStrings: return Strings.size();
            case bkValues: return Values.size();
            case bkColors: return Colors.size();
            case bkOrdinals: return Ordinals.size();
            default: return Slices;
        }
    }
};

// What a build needs of its pin, read on the frame's thread.
struct TKBuildPlan {
    TKBuiltSlices::TKKind Kind = TKBuiltSlices::bkCount;
    // A value slice that is no number.
    double DefaultValue = 0;
    // What a colour's text does not give.
    TKColor DefaultColor;
    // An enumeration's names when the build began, and how it answers a name
    // it lacks (only a lookup that adds nothing is answered beside the
    // frame; a name the enumeration would add is looked up in the frame).
    std::vector<std::string> Entries;
    bool CaseSensitive = false;
    bool AddsUnknownNames = true;
    std::int32_t UnknownIndex = -1;
};

// How Pin's slices are built; false for a pin of a class the builder does
// not know (its value is set from the text in the frame).
bool BuildKindOf(const TKPin* Pin, TKBuiltSlices::TKKind& Kind);
// The plan for Pin: false as BuildKindOf.
bool PlanBuild(TKPin* Pin, TKBuildPlan& Plan);

// The items of Text (a comma text, read as TKPin::SetValuesText reads it)
// into Built as Plan keeps them, as setting each item into its slice would
// (a string slice that repeats an earlier text may share its buffer and
// stamp). At most 2,147,483,647 items. Items: CountCommaItems(Text) when the
// caller counted them already. Room: the room the caller took in the
// program's memory account for the whole value; each block the build makes
// through the account (which takes its room itself) is given back from it
// first, so the value is counted once. Raises EKStorageTooLarge when a block
// finds no room after all.
void BuildSlices(std::string_view Text, const TKBuildPlan& Plan, TKBuiltSlices& Built,
                 std::size_t Items = static_cast<std::size_t>(-1), TKMemoryGrant* Room = nullptr);

}  // namespace zarn
