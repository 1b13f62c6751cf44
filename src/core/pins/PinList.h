// Lists of pins: a node's pin lists, a pin's links and connections.
#pragma once

#include <cstdint>

#include "core/runtime/Lists.h"

namespace zarn {

class TKPin;

// A pin list, with the element access, removal and growth rules of the core's
// pointer lists (TFastList): unchecked access, Delete as the one removal that
// frees, capacities in the lists' steps. An owning list (a node's Pins)
// unlinks and frees a pin when its slot is deleted; the others only drop the
// reference.
//
// A list is one word: empty, its only pin, or a block of slots. Every pin
// holds two lists (its links and connections) and most of them hold no pin or
// one: those cost no storage beyond the word. The only pin counts as a
// capacity of 1; a second one moves both into a block (capacity 2, 4, 8, 12,
// 28, ...), which stays until Clear or a capacity of 1 or 0. An owning list
// keeps its pins in a block from the first one on.
class TKPinList {
public:
    using TCompare = TFastList::TCompare;

    explicit TKPinList(bool AOwnsPins = false) : FSlot(AOwnsPins ? Tagged(nullptr, KOwnsBit) : nullptr) {}
    ~TKPinList() { Clear(); }
    TKPinList(const TKPinList&) = delete;
    TKPinList& operator=(const TKPinList&) = delete;
    // A non-owning list holding Source's pins.
    static TKPinList* CreateCopy(const TKPinList& Source);

    bool OwnsPins() const { return (Bits() & KOwnsBit) != 0; }
    std::int32_t Count() const {
        const std::uintptr_t bits = Bits();
        if (bits & KBlockBit) return Block()->Count;
        return (bits & ~KTagBits) != 0 ? 1 : 0;
    }
    std::int32_t Capacity() const {
        const std::uintptr_t bits = Bits();
        if (bits & KBlockBit) return Block()->Capacity;
        return (bits & ~KTagBits) != 0 ? 1 : 0;
    }
    // The slots themselves (Count of them in use), for loops without a call per item.
    TKPin** Items() const {
        if (Bits() & KBlockBit) return Block()->Items();
        return const_cast<TKPin**>(&FSlot);
    }
    // Unchecked.
    TKPin* Get(std::int32_t Index) const { return Items()[Index]; }
    TKPin* operator[](std::int32_t Index) const { return Get(Index); }
    TKPin* GetItem(std::int32_t Index) const { return Get(Index); }
    void Put(std::int32_t Index, TKPin* Pin);
    // Null when empty.
    TKPin* First() const { return Count() > 0 ? Get(0) : nullptr; }
    TKPin* Last() const { return Get(Count() - 1); }

    // Appends; returns the index.
    std::int32_t Add(TKPin* Pin);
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
    // Removes Pin's slot without freeing it. Searched from the end: links are
    // mostly undone last first (a closing patch, a node's UnlinkAll).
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
    // The pointer lists' unstable quicksort with Compare (negative, 0, positive).
    void Sort(TCompare Compare);

private:
    struct TKBlock {
        std::int32_t Count;
        std::int32_t Capacity;
        TKPin** Items() { return reinterpret_cast<TKPin**>(this + 1); }
    };
    // FSlot: null, the only pin, or a block (KBlockBit); KOwnsBit beside a
    // block or alone (an owning list without a block).
    static constexpr std::uintptr_t KBlockBit = 1;
    static constexpr std::uintptr_t KOwnsBit = 2;
    static constexpr std::uintptr_t KTagBits = 3;

    static TKPin* Tagged(void* Address, std::uintptr_t Tags) {
        return reinterpret_cast<TKPin*>(reinterpret_cast<std::uintptr_t>(Address) | Tags);
    }
    std::uintptr_t Bits() const { return reinterpret_cast<std::uintptr_t>(FSlot); }
    TKBlock* Block() const { return reinterpret_cast<TKBlock*>(Bits() & ~KTagBits); }
    // Whether the list may keep a single pin in FSlot: not owning, no block.
    bool Inline() const { return (Bits() & (KBlockBit | KOwnsBit)) == 0; }
    // The pins in a block of Capacity slots (>= Count); new slots null.
    void MoveToBlock(std::int32_t Capacity);
    // Room for one more pin.
    void Grow();

    TKPin* FSlot;
};

}  // namespace zarn
