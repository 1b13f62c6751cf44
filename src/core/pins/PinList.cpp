#include "core/pins/PinList.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/pins/Pin.h"

namespace zarn {

static_assert(sizeof(TKPinList) == sizeof(void*), "a pin list is one word");

TKPinList* TKPinList::CreateCopy(const TKPinList& Source) {
    auto* list = new TKPinList(false);
    list->AddList(Source);
    return list;
}

void TKPinList::MoveToBlock(std::int32_t Capacity) {
    const std::int32_t count = Count();
    TKBlock* old = (Bits() & KBlockBit) ? Block() : nullptr;
    TKPin* single = old ? nullptr : (count > 0 ? FSlot : nullptr);
    const std::size_t bytes = sizeof(TKBlock) + static_cast<std::size_t>(Capacity) * sizeof(TKPin*);
    // Plain data: realloc keeps the slots.
    auto* block = static_cast<TKBlock*>(std::realloc(old, bytes));
    if (!block) throw std::bad_alloc();
    if (!old) {
        block->Count = count;
        if (count > 0) block->Items()[0] = single;
    }
    const std::int32_t from = old ? block->Capacity : count;
    if (Capacity > from)
        std::memset(static_cast<void*>(block->Items() + from), 0,
                    static_cast<std::size_t>(Capacity - from) * sizeof(TKPin*));
    block->Capacity = Capacity;
    FSlot = Tagged(block, KBlockBit | (Bits() & KOwnsBit));
}

void TKPinList::Grow() {
    // Most lists that outgrow one pin hold two (a node's inputs, its
    // configuration pins): the first block has room for two, the next for
    // four, and from there on the lists' steps.
    const std::int32_t current = (Bits() & KBlockBit) ? Block()->Capacity : 0;
    const std::int32_t capacity = current < 2 ? 2 : current < 4 ? 4 : NextListCapacity(current);
    if (capacity > KMaxListSize) detail::RaiseListError("List capacity out of bounds (%d)", capacity);
    MoveToBlock(capacity);
}

std::int32_t TKPinList::Add(TKPin* Pin) {
    if (FSlot == nullptr && Pin) {
        FSlot = Pin;
        return 0;
    }
    if (!(Bits() & KBlockBit) || Block()->Count == Block()->Capacity) Grow();
    TKBlock* block = Block();
    block->Items()[block->Count] = Pin;
    return block->Count++;
}

void TKPinList::Insert(std::int32_t Index, TKPin* Pin) {
    if (Index == Count()) {
        Add(Pin);
        return;
    }
    if (!(Bits() & KBlockBit) || Block()->Count == Block()->Capacity) Grow();
    TKBlock* block = Block();
    TKPin** items = block->Items();
    std::memmove(static_cast<void*>(items + Index + 1), items + Index,
                 sizeof(TKPin*) * static_cast<std::size_t>(block->Count - Index));
    items[Index] = Pin;
    ++block->Count;
}

void TKPinList::Put(std::int32_t Index, TKPin* Pin) {
    // A null only pin would read as an empty list.
    if (!Pin && !(Bits() & KBlockBit)) MoveToBlock(2);
    Items()[Index] = Pin;
}

void TKPinList::AddList(const TKPinList& Source) {
    for (std::int32_t i = 0; i < Source.Count(); ++i) Add(Source.Get(i));
}

std::int32_t TKPinList::IndexOf(const void* Pin) const {
    TKPin** items = Items();
    const std::int32_t count = Count();
    for (std::int32_t i = 0; i < count; ++i)
        if (items[i] == Pin) return i;
    return -1;
}

std::int32_t TKPinList::LastIndexOf(const void* Pin) const {
    TKPin** items = Items();
    for (std::int32_t i = Count() - 1; i >= 0; --i)
        if (items[i] == Pin) return i;
    return -1;
}

void TKPinList::Delete(std::int32_t Index) {
    TKPin* pin = Get(Index);
    if (OwnsPins() && pin) {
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

void TKPinList::RemoveAt(std::int32_t Index) {
    if (!(Bits() & KBlockBit)) {
        FSlot = nullptr;
        return;
    }
    TKBlock* block = Block();
    TKPin** items = block->Items();
    --block->Count;
    if (Index < block->Count)
        std::memmove(static_cast<void*>(items + Index), items + Index + 1,
                     sizeof(TKPin*) * static_cast<std::size_t>(block->Count - Index));
    items[block->Count] = nullptr;
}

std::int32_t TKPinList::Remove(const void* Pin) {
    const std::int32_t index = IndexOf(Pin);
    if (index >= 0) Delete(index);
    return index;
}

TKPin* TKPinList::Extract(const void* Pin) {
    const std::int32_t index = IndexOf(Pin);
    if (index < 0) return nullptr;
    TKPin* result = Get(index);
    RemoveAt(index);
    return result;
}

void TKPinList::Pack() {
    for (std::int32_t i = Count() - 1; i >= 0; --i)
        if (Get(i) == nullptr) Delete(i);
}

void TKPinList::SetCapacity(std::int32_t N) {
    const std::int32_t count = Count();
    if (N < count || N > KMaxListSize) detail::RaiseListError("List capacity out of bounds (%d)", N);
    if (N == Capacity()) return;
    // A block also keeps an only slot that is null (the word would read empty).
    if (N > 1 || (N == 1 && (OwnsPins() || (count == 1 && !Get(0))))) {
        MoveToBlock(N);
        return;
    }
    // Room for one pin at most: the word holds it.
    TKPin* single = count > 0 ? Get(0) : nullptr;
    if (Bits() & KBlockBit) std::free(Block());
    FSlot = OwnsPins() ? Tagged(nullptr, KOwnsBit) : nullptr;
    if (single) FSlot = single;
}

void TKPinList::SetCount(std::int32_t N) {
    if (N > Capacity()) SetCapacity(N);
    const std::int32_t count = Count();
    if (N > count) {
        // New slots are null, which only a block can hold.
        if (!(Bits() & KBlockBit)) MoveToBlock(N > 2 ? N : 2);
        Block()->Count = N;
    } else {
        for (std::int32_t i = count - 1; i >= N; --i) Delete(i);
    }
}

void TKPinList::Clear() {
    SetCount(0);
    SetCapacity(0);
}

void TKPinList::Sort(TCompare Compare) {
    detail::SortPointers(reinterpret_cast<void**>(Items()), Count(), Compare);
}

}  // namespace zarn
