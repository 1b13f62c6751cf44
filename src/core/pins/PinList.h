// Lists of pins: a node's pin lists, a pin's links and connections.
#pragma once

#include <cstdint>

#include "core/runtime/Lists.h"

namespace zarn {

class TKPin;

// A pin list. An owning list (a node's Pins) unlinks and frees a pin when its
// slot is deleted; the others only drop the reference.
class TKPinList : public TFastListOf<TKPin> {
public:
    explicit TKPinList(bool AOwnsPins = false) : OwnsPins(AOwnsPins) {}
    // A non-owning list holding Source's pins.
    static TKPinList* CreateCopy(const TKPinList& Source);
    ~TKPinList() override { Clear(); }

    // An owned pin is fully unlinked (UnlinkAll) and freed first; then its slot goes.
    void Delete(std::int32_t Index) override;

    void AddList(const TKPinList& Source);
    bool Contains(const TKPin* Pin) const { return IndexOf(Pin) >= 0; }
    std::int32_t PositionOf(const TKPin* Pin) const { return IndexOf(Pin); }
    // Removes Pin's slot without freeing it. Searched from the end: links are
    // mostly undone last first (a closing patch, a node's UnlinkAll).
    void Drop(const TKPin* Pin) {
        const std::int32_t index = LastIndexOf(Pin);
        if (index >= 0) RemoveAt(index);
    }
    // Unchecked.
    TKPin* GetItem(std::int32_t Index) const { return Get(Index); }
    // Null when empty.
    TKPin* First() const { return Count() > 0 ? TFastListOf<TKPin>::First() : nullptr; }

    bool OwnsPins;
};

}  // namespace zarn
