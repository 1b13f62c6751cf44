// The typed lists of a patch view: its node views (owned) and a node view's
// pin views (owned or not, as created).
#pragma once

#include <cstdint>

#include "core/runtime/Lists.h"

namespace zarn {

class TKPin;
class TKViewNode;
class TKViewPin;

// Owns its node views: Delete frees the entry.
class TKViewNodeList : public TFastListOf<TKViewNode> {
public:
    TKViewNodeList() = default;
    ~TKViewNodeList() override;
    void Delete(std::int32_t Index) override;
};

class TKViewPinList : public TFastListOf<TKViewPin> {
public:
    explicit TKViewPinList(bool AOwnsPins) : OwnsPins(AOwnsPins) {}
    ~TKViewPinList() override;
    // Frees the pin view only when the list owns its pins.
    void Delete(std::int32_t Index) override;
    // The first pin view showing Pin; -1 when none.
    std::int32_t IndexOfPin(const TKPin* Pin) const;
    void RemovePin(const TKPin* Pin);
    // By PinIndex, ascending.
    void SortByPinIndex();

    const bool OwnsPins;
};

}  // namespace zarn
