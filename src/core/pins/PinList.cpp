#include "core/pins/PinList.h"

#include "core/pins/Pin.h"

namespace zarn {

TKPinList* TKPinList::CreateCopy(const TKPinList& Source) {
    auto* list = new TKPinList(false);
    list->AddList(Source);
    return list;
}

void TKPinList::Delete(std::int32_t Index) {
    TKPin* pin = Get(Index);
    if (OwnsPins && pin) {
        pin->UnlinkAll();
        // A pin leaves its nodes' lists while it is freed; the slot may be gone already.
        pin->Free();
        if (Index < Count() && Get(Index) == pin)
            RemoveAt(Index);
        else if (const std::int32_t at = IndexOf(pin); at >= 0)
            RemoveAt(at);
        return;
    }
    RemoveAt(Index);
}

void TKPinList::AddList(const TKPinList& Source) {
    for (std::int32_t i = 0; i < Source.Count(); ++i) Add(Source.Get(i));
}

}  // namespace zarn
