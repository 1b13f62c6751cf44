// A large value's slices built beside the frame: the text of a SetValue
// packet read into storage of the pin's own kind, so that the frame that
// applies the packet only puts that storage in place of the pin's
// (TKPin::AdoptSlices) and no frame sees the value half set. Safe on any
// thread: nothing here reads a pin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

struct TKBuiltSlices {
    // How the slices are kept: as a string pin's, a value pin's, or as the
    // items' texts, which the frame sets slice by slice (any other pin).
    enum TKKind { bkStrings, bkValues, bkTexts };
    TKKind Kind = bkTexts;
    std::vector<TKSharedString, TKLargeAllocator<TKSharedString>> Strings;
    TKValueArray Values;
    std::vector<std::string> Texts;
    // One a slice, set (strings and values).
    std::vector<std::uint8_t> Flags;
    // The slices, as the pin will count them.
    std::size_t Count() const {
        return Kind == bkStrings ? Strings.size() : Kind == bkValues ? Values.size() : Texts.size();
    }
};

// The items of Text (a comma text, read as TKPin::SetValuesText reads it)
// into Built as its kind keeps them: a string slice that repeats the text of
// the one before shares its buffer and stamp (as TKStringPin::SetStringNotify
// does); a value slice that is no number takes Default. At most
// 2,147,483,647 items. Items: CountCommaItems(Text) when the caller counted
// them already.
void BuildSlices(std::string_view Text, TKBuiltSlices::TKKind Kind, double Default, TKBuiltSlices& Built,
                 std::size_t Items = static_cast<std::size_t>(-1));

}  // namespace zarn
