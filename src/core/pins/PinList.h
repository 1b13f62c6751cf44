// Lists of pins: a node's pin lists (TKPinList), a pin's links and
// connections (TKPinLinkList).
#pragma once

#include <cstdint>

#include "core/runtime/Lists.h"

namespace zarn {

class TKPin;

// A pin list, with the element access, removal and growth rules of the core's
// pointer lists (TFastList): unchecked access, Delete as the one removal that
// frees, capacities in the lists' steps. An owning list (a node's Pins)
// unlinks and frees a pin when its slot is deleted; the others only drop the
// reference. A node's lists are read at every frame: the count and the slots
// are where a plain array keeps them. Most nodes have one or two pins of a
// kind: the first storage has room for two (then 4, 8, 12, 28, ...).
class TKPinList {
public:
    using TCompare = TFastList::TCompare;

    explicit TKPinList(bool AOwnsPins = false) : FOwnsPins(AOwnsPins) {}
    ~TKPinList() { Clear(); }
    TKPinList(const TKPinList&) = delete;
    TKPinList& operator=(const TKPinList&) = delete;
    // A non-owning list holding Source's pins.
    static TKPinList* CreateCopy(const TKPinList& Source);

    bool OwnsPins() const { return FOwnsPins; }
    std::int32_t Count() const { return FCount; }
    std::int32_t Capacity() const { return FCapacity; }
    // The slots themselves (Count of them in use), for loops without a call per item.
    TKPin** Items() const { return FItems; }
    // Unchecked.
    TKPin* Get(std::int32_t Index) const { return FItems[Index]; }
    TKPin* operator[](std::int32_t Index) const { return Get(Index); }
    TKPin* GetItem(std::int32_t Index) const { return Get(Index); }
    void Put(std::int32_t Index, TKPin* Pin) { FItems[Index] = Pin; }
    // Null when empty.
    TKPin* First() const { return Count() > 0 ? Get(0) : nullptr; }
    TKPin* Last() const { return Get(Count() - 1); }

    // Appends; returns the index.
    std::int32_t Add(TKPin* Pin) {
        if (FCount == FCapacity) Grow();
        FItems[FCount] = Pin;
        return FCount++;
    }
    // Moves the pins from Index up by one and stores Pin (0 <= Index <= Count).
    void Insert(std::int32_t Index, TKPin* Pin);
    void AddList(const TKPinList& Source);

    // First index holding the reference; -1 when absent.
    std::int32_t IndexOf(const void* Pin) const;
    // Last index holding the reference; -1 when absent.
    std::int32_t LastIndexOf(const void* Pin) const;
    bool Contains(const TKPin* Pin) const { return IndexOf(Pin) >= 0; }
    std::int32_t PositionOf(const TKPin* Pin) const { return IndexOf(Pin); }

    // An owned pin is fully unlinked (UnlinkAll) and freed first; then its slot goes.
    void Delete(std::int32_t Index);
    // Removes slot Index without freeing the pin.
    void RemoveAt(std::int32_t Index);
    // IndexOf, then Delete; returns the index or -1.
    std::int32_t Remove(const void* Pin);
    // Removes the slot holding Pin without freeing it; Pin, or null when absent.
    TKPin* Extract(const void* Pin);
    // Removes Pin's slot without freeing it, searched from the end.
    void Drop(const TKPin* Pin) {
        const std::int32_t index = LastIndexOf(Pin);
        if (index >= 0) RemoveAt(index);
    }
    // Delete for every null slot, from the last index down.
    void Pack();

    // EKListError "List capacity out of bounds (N)" when N < Count or N > KMaxListSize.
    void SetCapacity(std::int32_t N);
    // Grows the capacity when needed (new slots null); shrinking calls Delete
    // for every index from Count-1 down to N.
    void SetCount(std::int32_t N);
    // SetCount(0), then SetCapacity(0).
    void Clear();
    // A stable sort with Compare (negative, 0, positive).
    void Sort(TCompare Compare);

private:
    void Grow();

    // Slots past FCount are null. Plain memory, grown in place where it can be.
    TKPin** FItems = nullptr;
    std::int32_t FCount = 0;
    std::int32_t FCapacity = 0;
    bool FOwnsPins;
};

// The links or the connections of a pin: one word, empty, its only pin, or a
// block of slots. Every pin holds two of them and most hold no pin or one:
// those cost no storage beyond the word. The element access and removal
// rules are those of TKPinList; the list never frees a pin. The only pin
// counts as a capacity of 1; a second one moves both into a block (capacity
// 2, 4, 8, 12, 28, ...), which stays until Clear or a capacity of 1 or 0.
class TKPinLinkList {
public:
    TKPinLinkList() = default;
    ~TKPinLinkList() { Clear(); }
    TKPinLinkList(const TKPinLinkList&) = delete;
    TKPinLinkList& operator=(const TKPinLinkList&) = delete;

    std::int32_t Count() const {
        if (IsBlock()) return Block()->Count;
        return FSlot ? 1 : 0;
    }
    std::int32_t Capacity() const { return IsBlock() ? Block()->Capacity : FSlot ? 1 : 0; }
    // The slots themselves (Count of them in use).
    TKPin** Items() const {
        if (IsBlock()) return Block()->Items();
        return const_cast<TKPin**>(&FSlot);
    }
    // Unchecked.
    TKPin* Get(std::int32_t Index) const { return Items()[Index]; }
    TKPin* operator[](std::int32_t Index) const { return Get(Index); }
    void Put(std::int32_t Index, TKPin* Pin);
    // Null when empty.
    TKPin* First() const { return Count() > 0 ? Get(0) : nullptr; }
    TKPin* Last() const { return Get(Count() - 1); }

    // Appends; returns the index.
    std::int32_t Add(TKPin* Pin);
    // Moves the pins from Index up by one and stores Pin (0 <= Index <= Count).
    void Insert(std::int32_t Index, TKPin* Pin);

    // First index holding the reference; -1 when absent.
    std::int32_t IndexOf(const void* Pin) const;
    // Last index holding the reference; -1 when absent.
    std::int32_t LastIndexOf(const void* Pin) const;
    bool Contains(const TKPin* Pin) const { return IndexOf(Pin) >= 0; }

    // Removes slot Index (the pin is not freed).
    void RemoveAt(std::int32_t Index);
    void Delete(std::int32_t Index) { RemoveAt(Index); }
    // IndexOf, then RemoveAt; returns the index or -1.
    std::int32_t Remove(const void* Pin);
    // Removes the slot holding Pin; Pin, or null when absent.
    TKPin* Extract(const void* Pin);
    // Removes Pin's slot, searched from the end: links are mostly undone last
    // first (a closing patch, a node's UnlinkAll).
    void Drop(const TKPin* Pin) {
        const std::int32_t index = LastIndexOf(Pin);
        if (index >= 0) RemoveAt(index);
    }
    // Removes every null slot.
    void Pack();

    // EKListError "List capacity out of bounds (N)" when N < Count or N > KMaxListSize.
    void SetCapacity(std::int32_t N);
    // Grows the capacity when needed (new slots null); shrinking removes from the end.
    void SetCount(std::int32_t N);
    // SetCount(0), then SetCapacity(0).
    void Clear();

private:
    struct TKBlock {
        std::int32_t Count;
        std::int32_t Capacity;
        TKPin** Items() { return reinterpret_cast<TKPin**>(this + 1); }
    };
    // FSlot: null, the only pin, or a block with its lowest bit set.
    static constexpr std::uintptr_t KBlockBit = 1;

    std::uintptr_t Bits() const { return reinterpret_cast<std::uintptr_t>(FSlot); }
    bool IsBlock() const { return (Bits() & KBlockBit) != 0; }
    TKBlock* Block() const { return reinterpret_cast<TKBlock*>(Bits() & ~KBlockBit); }
    // The pins in a block of Capacity slots (>= Count); new slots null.
    void MoveToBlock(std::int32_t Capacity);
    // Room for one more pin.
    void Grow();

    TKPin* FSlot = nullptr;
};

}  // namespace zarn
