#include "core/pins/PinList.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/pins/Pin.h"

namespace zarn {

namespace {

// The first storage has room for two pins, the next for four, and from there
// on the lists' steps.
std::int32_t NextPinListCapacity(std::int32_t Capacity) {
    return Capacity < 2 ? 2 : Capacity < 4 ? 4 : NextListCapacity(Capacity);
}

template <typename TList>
std::int32_t IndexOfPin(const TList& List, const void* Pin) {
    TKPin** items = List.Items();
    const std::int32_t count = List.Count();
    for (std::int32_t i = 0; i < count; ++i)
        if (items[i] == Pin) return i;
    return -1;
}

template <typename TList>
std::int32_t LastIndexOfPin(const TList& List, const void* Pin) {
    TKPin** items = List.Items();
    for (std::int32_t i = List.Count() - 1; i >= 0; --i)
        if (items[i] == Pin) return i;
    return -1;
}

template <typename TList>
std::int32_t RemovePin(TList& List, const void* Pin) {
    const std::int32_t index = List.IndexOf(Pin);
    if (index >= 0) List.Delete(index);
    return index;
}

template <typename TList>
TKPin* ExtractPin(TList& List, const void* Pin) {
    const std::int32_t index = List.IndexOf(Pin);
    if (index < 0) return nullptr;
    TKPin* result = List.Get(index);
    List.RemoveAt(index);
    return result;
}

template <typename TList>
void PackPins(TList& List) {
    for (std::int32_t i = List.Count() - 1; i >= 0; --i)
        if (List.Get(i) == nullptr) List.Delete(i);
}

}  // namespace

// ---------------------------------------------------------------- TKPinList

TKPinList* TKPinList::CreateCopy(const TKPinList& Source) {
    auto* list = new TKPinList(false);
    list->AddList(Source);
    return list;
}

void TKPinList::Grow() { SetCapacity(NextPinListCapacity(FCapacity)); }

void TKPinList::Insert(std::int32_t Index, TKPin* Pin) {
    if (FCount == FCapacity) Grow();
    std::memmove(static_cast<void*>(FItems + Index + 1), FItems + Index,
                 sizeof(TKPin*) * static_cast<std::size_t>(FCount - Index));
    FItems[Index] = Pin;
    ++FCount;
}

void TKPinList::RemoveAt(std::int32_t Index) {
    --FCount;
    std::memmove(static_cast<void*>(FItems + Index), FItems + Index + 1,
                 sizeof(TKPin*) * static_cast<std::size_t>(FCount - Index));
    FItems[FCount] = nullptr;
}

void TKPinList::AddList(const TKPinList& Source) {
    for (std::int32_t i = 0; i < Source.Count(); ++i) Add(Source.Get(i));
}

std::int32_t TKPinList::IndexOf(const void* Pin) const { return IndexOfPin(*this, Pin); }

std::int32_t TKPinList::LastIndexOf(const void* Pin) const { return LastIndexOfPin(*this, Pin); }

void TKPinList::Delete(std::int32_t Index) {
    TKPin* pin = Get(Index);
    if (FOwnsPins && pin) {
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

std::int32_t TKPinList::Remove(const void* Pin) { return RemovePin(*this, Pin); }

TKPin* TKPinList::Extract(const void* Pin) { return ExtractPin(*this, Pin); }

void TKPinList::Pack() { PackPins(*this); }

void TKPinList::SetCapacity(std::int32_t N) {
    if (N < FCount || N > KMaxListSize) detail::RaiseListError("List capacity out of bounds (%d)", N);
    if (N == FCapacity) return;
    if (N == 0) {
        std::free(FItems);
        FItems = nullptr;
    } else {
        auto* items = static_cast<TKPin**>(std::realloc(FItems, static_cast<std::size_t>(N) * sizeof(TKPin*)));
        if (!items) throw std::bad_alloc();
        FItems = items;
        if (N > FCapacity)
            std::memset(static_cast<void*>(FItems + FCapacity), 0,
                        static_cast<std::size_t>(N - FCapacity) * sizeof(TKPin*));
    }
    FCapacity = N;
}

void TKPinList::SetCount(std::int32_t N) {
    if (N > FCapacity) SetCapacity(N);
    if (N > FCount) {
        // Slots past Count are always null: allocation clears them and so does
        // every removal.
        FCount = N;
    } else {
        for (std::int32_t i = FCount - 1; i >= N; --i) Delete(i);
    }
}

void TKPinList::Clear() {
    SetCount(0);
    SetCapacity(0);
}

void TKPinList::Sort(TCompare Compare) {
    detail::SortPointers(reinterpret_cast<void**>(FItems), FCount, Compare);
}

// ---------------------------------------------------------------- TKPinLinkList

static_assert(sizeof(TKPinLinkList) == sizeof(void*), "a pin's link list is one word");

void TKPinLinkList::MoveToBlock(std::int32_t Capacity) {
    const std::int32_t count = Count();
    TKBlock* old = IsBlock() ? Block() : nullptr;
    TKPin* single = old ? nullptr : FSlot;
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
    FSlot = reinterpret_cast<TKPin*>(reinterpret_cast<std::uintptr_t>(block) | KBlockBit);
}

void TKPinLinkList::Grow() {
    const std::int32_t capacity = NextPinListCapacity(IsBlock() ? Block()->Capacity : 0);
    if (capacity > KMaxListSize) detail::RaiseListError("List capacity out of bounds (%d)", capacity);
    MoveToBlock(capacity);
}

std::int32_t TKPinLinkList::Add(TKPin* Pin) {
    if (!FSlot && Pin) {
        FSlot = Pin;
        return 0;
    }
    if (!IsBlock() || Block()->Count == Block()->Capacity) Grow();
    TKBlock* block = Block();
    block->Items()[block->Count] = Pin;
    return block->Count++;
}

void TKPinLinkList::Insert(std::int32_t Index, TKPin* Pin) {
    if (Index == Count()) {
        Add(Pin);
        return;
    }
    if (!IsBlock() || Block()->Count == Block()->Capacity) Grow();
    TKBlock* block = Block();
    TKPin** items = block->Items();
    std::memmove(static_cast<void*>(items + Index + 1), items + Index,
                 sizeof(TKPin*) * static_cast<std::size_t>(block->Count - Index));
    items[Index] = Pin;
    ++block->Count;
}

void TKPinLinkList::Put(std::int32_t Index, TKPin* Pin) {
    // A null only pin would read as an empty list.
    if (!Pin && !IsBlock()) MoveToBlock(NextPinListCapacity(0));
    Items()[Index] = Pin;
}

std::int32_t TKPinLinkList::IndexOf(const void* Pin) const { return IndexOfPin(*this, Pin); }

std::int32_t TKPinLinkList::LastIndexOf(const void* Pin) const { return LastIndexOfPin(*this, Pin); }

void TKPinLinkList::RemoveAt(std::int32_t Index) {
    if (!IsBlock()) {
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

std::int32_t TKPinLinkList::Remove(const void* Pin) { return RemovePin(*this, Pin); }

TKPin* TKPinLinkList::Extract(const void* Pin) { return ExtractPin(*this, Pin); }

void TKPinLinkList::Pack() { PackPins(*this); }

void TKPinLinkList::SetCapacity(std::int32_t N) {
    const std::int32_t count = Count();
    if (N < count || N > KMaxListSize) detail::RaiseListError("List capacity out of bounds (%d)", N);
    if (N == Capacity()) return;
    // A block also keeps an only slot that is null (the word would read empty).
    if (N > 1 || (count == 1 && !Get(0))) {
        MoveToBlock(N);
        return;
    }
    // Room for one pin at most: the word holds it.
    TKPin* single = count > 0 ? Get(0) : nullptr;
    if (IsBlock()) std::free(Block());
    FSlot = single;
}

void TKPinLinkList::SetCount(std::int32_t N) {
    if (N > Capacity()) SetCapacity(N);
    const std::int32_t count = Count();
    if (N > count) {
        // New slots are null, which only a block can hold.
        if (!IsBlock()) MoveToBlock(N > 2 ? N : 2);
        Block()->Count = N;
    } else {
        for (std::int32_t i = count - 1; i >= N; --i) RemoveAt(i);
    }
}

void TKPinLinkList::Clear() {
    SetCount(0);
    SetCapacity(0);
}

}  // namespace zarn
