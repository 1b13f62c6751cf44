#include "editor/ViewLists.h"

#include <algorithm>

#include "editor/ViewNode.h"
#include "editor/ViewPin.h"

namespace zarn {

TKViewNodeList::~TKViewNodeList() {
    for (std::int32_t i = Count() - 1; i >= 0; --i) Delete(i);
}

void TKViewNodeList::Delete(std::int32_t Index) {
    TKViewNode* node = Get(Index);
    RemoveAt(Index);
    delete node;
}

TKViewPinList::~TKViewPinList() {
    for (std::int32_t i = Count() - 1; i >= 0; --i) Delete(i);
}

void TKViewPinList::Delete(std::int32_t Index) {
    TKViewPin* pin = Get(Index);
    RemoveAt(Index);
    if (OwnsPins) delete pin;
}

std::int32_t TKViewPinList::IndexOfPin(const TKPin* Pin) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Get(i)->Pin == Pin) return i;
    return -1;
}

void TKViewPinList::RemovePin(const TKPin* Pin) {
    const std::int32_t index = IndexOfPin(Pin);
    if (index >= 0) Delete(index);
}

void TKViewPinList::SortByPinIndex() {
    Sort([](void* A, void* B) {
        const std::int32_t a = static_cast<TKViewPin*>(A)->PinIndex, b = static_cast<TKViewPin*>(B)->PinIndex;
        return a < b ? -1 : (a > b ? 1 : 0);
    });
}

}  // namespace zarn
