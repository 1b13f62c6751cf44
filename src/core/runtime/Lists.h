// The core's small growable arrays: pointer lists (TFastList), interface lists
// (TFastInterfaceList, TFastSortedInterfaceList) and integer lists (TKIntList).
//
// They exist to avoid the checks and notifications of a general-purpose list:
// element access and index-based removal are not checked (callers keep indexes
// within 0..Count-1), there are no change notifications, and the capacity grows
// in fixed steps: by 4 up to 8, by 16 up to 64, then by a quarter (0, 4, 8, 12,
// 28, 44, 60, 76, 95, ...). Add and Insert grow only when Count equals
// Capacity. Only a capacity out of range is checked (EKListError).
//
// Derived lists free or unlink their elements in an override of the virtual
// Delete, which SetCount (shrinking), Clear, Remove and Pack go through.
// RemoveAt and Extract remove a slot without calling Delete.
//
// Destruction: the base destructor cannot reach a derived Delete, so a list
// that frees its elements calls Clear() in its own destructor.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "utils/Errors.h"

namespace zarn {

// The list error: a capacity out of bounds ("List capacity out of bounds (%d)").
class EKListError : public EKError {
public:
    explicit EKListError(const std::string& message) : EKError(message) {}
};

// The largest capacity any of these lists accepts ($7FFFFFF).
inline constexpr std::int32_t KMaxListSize = 134217727;

// The growth rule shared by every list family: the capacity after one step from Capacity.
constexpr std::int32_t NextListCapacity(std::int32_t Capacity) {
    if (Capacity > 64) return Capacity + Capacity / 4;
    if (Capacity > 8) return Capacity + 16;
    return Capacity + 4;
}

namespace detail {

// Storage of Capacity slots of a trivially copyable T, of which the first
// Count are in use. Slots beyond Count hold T{} after growth.
template <typename T>
class TKFastArray {
public:
    TKFastArray() = default;
    ~TKFastArray() { delete[] FItems; }
    TKFastArray(const TKFastArray&) = delete;
    TKFastArray& operator=(const TKFastArray&) = delete;

    // Reallocates to N slots (no bounds check here); new slots are T{}.
    void Reallocate(std::int32_t N) {
        if (N == FCapacity) return;
        T* items = N > 0 ? new T[static_cast<std::size_t>(N)]() : nullptr;
        const std::int32_t keep = FCount < N ? FCount : N;
        if (keep > 0 && items && FItems) std::copy_n(FItems, keep, items);
        delete[] FItems;
        FItems = items;
        FCapacity = N;
        if (FCount > N) FCount = N;
    }
    // Moves slots [Index+1, Count) down by one and shortens by one.
    void RemoveSlot(std::int32_t Index) {
        --FCount;
        if (Index < FCount)
            std::memmove(FItems + Index, FItems + Index + 1,
                         sizeof(T) * static_cast<std::size_t>(FCount - Index));
        FItems[FCount] = T{};
    }
    // Moves slots [Index, Count) up by one and stores Value at Index; Count < Capacity.
    void InsertSlot(std::int32_t Index, T Value) {
        if (Index < FCount)
            std::memmove(FItems + Index + 1, FItems + Index,
                         sizeof(T) * static_cast<std::size_t>(FCount - Index));
        FItems[Index] = Value;
        ++FCount;
    }

    T* FItems = nullptr;
    std::int32_t FCount = 0;
    std::int32_t FCapacity = 0;
};

}  // namespace detail

// Unchecked list of pointers. Base of the pin lists, dock-form lists, view
// lists and the log entry list. Holds no ownership unless a derived list's
// Delete frees.
class TFastList {
public:
    using TCompare = int (*)(void* A, void* B);

    TFastList() = default;
    virtual ~TFastList();
    TFastList(const TFastList&) = delete;
    TFastList& operator=(const TFastList&) = delete;

    // Appends; returns the index.
    std::int32_t Add(void* Item);
    // Moves the items from Index up by one and stores Item (0 <= Index <= Count).
    void Insert(std::int32_t Index, void* Item);
    void* Get(std::int32_t Index) const { return FArray.FItems[Index]; }
    void Put(std::int32_t Index, void* Item) { FArray.FItems[Index] = Item; }
    void* First() const { return FArray.FItems[0]; }
    void* Last() const { return FArray.FItems[FArray.FCount - 1]; }
    // First index holding the reference; -1 when absent.
    std::int32_t IndexOf(const void* Item) const;
    // Last index holding the reference; -1 when absent. For lists that are
    // mostly emptied from the end, where IndexOf would walk the whole list.
    std::int32_t LastIndexOf(const void* Item) const;

    // Removes slot Index; derived lists free or unlink the element first.
    virtual void Delete(std::int32_t Index);
    // Removes slot Index without calling Delete.
    void RemoveAt(std::int32_t Index) { FArray.RemoveSlot(Index); }
    // IndexOf, then Delete; returns the index or -1.
    std::int32_t Remove(const void* Item);
    // Removes the slot holding Item without calling Delete; Item, or null when absent.
    void* Extract(const void* Item);
    // Delete for every null slot, from the last index down.
    void Pack();

    // EKListError "List capacity out of bounds (N)" when N < Count or N > KMaxListSize.
    void SetCapacity(std::int32_t N);
    // Grows the capacity when needed (new slots null); shrinking calls Delete
    // for every index from Count-1 down to N.
    void SetCount(std::int32_t N);
    // SetCount(0), then SetCapacity(0).
    void Clear();
    // Unstable quicksort with Compare (negative, 0, positive).
    void Sort(TCompare Compare);

    std::int32_t Count() const { return FArray.FCount; }
    std::int32_t Capacity() const { return FArray.FCapacity; }
    // The slots themselves (Count of them in use), for loops without a call per item.
    void** Items() const { return FArray.FItems; }

protected:
    virtual void Grow();
    // Raises EKListError with Format(Fmt, Value).
    [[noreturn]] virtual void Error(const char* Fmt, std::int32_t Value);

private:
    detail::TKFastArray<void*> FArray;
};

// A TFastList of T* with typed access. Same rules; Delete is still the hook.
template <typename T>
class TFastListOf : public TFastList {
public:
    std::int32_t Add(T* Item) { return TFastList::Add(Item); }
    void Insert(std::int32_t Index, T* Item) { TFastList::Insert(Index, Item); }
    T* Get(std::int32_t Index) const { return static_cast<T*>(TFastList::Get(Index)); }
    T* operator[](std::int32_t Index) const { return Get(Index); }
    void Put(std::int32_t Index, T* Item) { TFastList::Put(Index, Item); }
    T* First() const { return static_cast<T*>(TFastList::First()); }
    T* Last() const { return static_cast<T*>(TFastList::Last()); }
    T* Extract(const T* Item) { return static_cast<T*>(TFastList::Extract(Item)); }
    T** Items() const { return reinterpret_cast<T**>(TFastList::Items()); }
};

// Unchecked list of interface references (I is an abstract interface class).
// Interfaces carry no reference counting here, so the list holds plain,
// non-owning pointers; Delete is the hook for lists that unlink their layers.
template <typename I>
class TFastInterfaceList {
public:
    TFastInterfaceList() = default;
    virtual ~TFastInterfaceList() { FArray.FCount = 0; }
    TFastInterfaceList(const TFastInterfaceList&) = delete;
    TFastInterfaceList& operator=(const TFastInterfaceList&) = delete;

    std::int32_t Add(I* Intf) {
        if (FArray.FCount == FArray.FCapacity) Grow();
        FArray.FItems[FArray.FCount] = Intf;
        return FArray.FCount++;
    }
    I* Get(std::int32_t Index) const { return FArray.FItems[Index]; }
    void Put(std::int32_t Index, I* Intf) { FArray.FItems[Index] = Intf; }
    // By identity; -1 when absent.
    std::int32_t IndexOf(const I* Intf) const {
        for (std::int32_t i = 0; i < FArray.FCount; ++i)
            if (FArray.FItems[i] == Intf) return i;
        return -1;
    }
    std::int32_t Remove(const I* Intf) {
        const std::int32_t index = IndexOf(Intf);
        if (index >= 0) Delete(index);
        return index;
    }
    // Drops the reference and moves the rest down.
    virtual void Delete(std::int32_t Index) { FArray.RemoveSlot(Index); }
    // Same bounds and message as TFastList; new slots are cleared.
    virtual void SetCapacity(std::int32_t N) {
        if (N < FArray.FCount || N > KMaxListSize) Error("List capacity out of bounds (%d)", N);
        FArray.Reallocate(N);
    }
    // Shrinking calls Delete from the end; new slots are null.
    virtual void SetCount(std::int32_t N) {
        if (N > FArray.FCapacity) SetCapacity(N);
        if (N > FArray.FCount) {
            FArray.FCount = N;
        } else {
            for (std::int32_t i = FArray.FCount - 1; i >= N; --i) Delete(i);
        }
    }
    void Clear() {
        SetCount(0);
        SetCapacity(0);
    }

    std::int32_t Count() const { return FArray.FCount; }
    std::int32_t Capacity() const { return FArray.FCapacity; }
    I** Items() const { return FArray.FItems; }

protected:
    virtual void Grow() { SetCapacity(NextListCapacity(FArray.FCapacity)); }
    [[noreturn]] virtual void Error(const char* Fmt, std::int32_t Value);

    detail::TKFastArray<I*> FArray;
};

// An interface list with a Double sort key per entry (new slots get key 0).
// The group layer node orders its layers with it.
template <typename I>
class TFastSortedInterfaceList : public TFastInterfaceList<I> {
    using Base = TFastInterfaceList<I>;

public:
    // Unchecked.
    void SetKey(std::int32_t Index, double Key) { FKeys.FItems[Index] = Key; }
    double GetKey(std::int32_t Index) const { return FKeys.FItems[Index]; }

    void Delete(std::int32_t Index) override {
        FKeys.FCount = Base::FArray.FCount;
        FKeys.RemoveSlot(Index);
        Base::Delete(Index);
    }
    void SetCapacity(std::int32_t N) override {
        Base::SetCapacity(N);
        FKeys.FCount = FKeys.FCount < N ? FKeys.FCount : N;
        FKeys.Reallocate(N);
    }
    void SetCount(std::int32_t N) override {
        Base::SetCount(N);
        // Keys of new slots are 0: slots past the old count were cleared on
        // removal or allocation.
        FKeys.FCount = N;
    }

    // Ascending key, unstable quicksort; keys and references move together.
    void Sort() {
        if (Base::FArray.FCount > 1) QuickSort(0, Base::FArray.FCount - 1);
    }

private:
    void Swap(std::int32_t A, std::int32_t B) {
        std::swap(Base::FArray.FItems[A], Base::FArray.FItems[B]);
        std::swap(FKeys.FItems[A], FKeys.FItems[B]);
    }
    void QuickSort(std::int32_t Lo, std::int32_t Hi) {
        while (Lo < Hi) {
            std::int32_t i = Lo, j = Hi;
            const double pivot = FKeys.FItems[(Lo + Hi) / 2];
            do {
                while (FKeys.FItems[i] < pivot) ++i;
                while (FKeys.FItems[j] > pivot) --j;
                if (i <= j) {
                    if (i != j) Swap(i, j);
                    ++i;
                    --j;
                }
            } while (i <= j);
            if (Lo < j) QuickSort(Lo, j);
            Lo = i;
        }
    }

    detail::TKFastArray<double> FKeys;
};

// Growable list of 32-bit integers. Edit actions keep slice indices in it.
class TKIntList {
public:
    TKIntList() = default;
    virtual ~TKIntList() = default;
    TKIntList(const TKIntList&) = delete;
    TKIntList& operator=(const TKIntList&) = delete;

    std::int32_t Add(std::int32_t Value);
    std::int32_t Get(std::int32_t Index) const { return FArray.FItems[Index]; }
    void Put(std::int32_t Index, std::int32_t Value) { FArray.FItems[Index] = Value; }
    std::int32_t Last() const { return FArray.FItems[FArray.FCount - 1]; }
    // Moves the rest down.
    void Delete(std::int32_t Index) { FArray.RemoveSlot(Index); }
    // Reallocates when N differs. Raises EKListError for N < 0 or N > KMaxListSize;
    // a capacity below Count drops the entries beyond it.
    void SetCapacity(std::int32_t N);
    // New entries are 0.
    void SetCount(std::int32_t N);
    void Clear();
    // The values in decimal joined by "," without blanks ("3,-1,10"); "" when empty.
    std::string GetCommaText() const;

    std::int32_t Count() const { return FArray.FCount; }
    std::int32_t Capacity() const { return FArray.FCapacity; }
    std::int32_t* Items() const { return FArray.FItems; }

protected:
    virtual void Grow();
    [[noreturn]] virtual void Error(const char* Fmt, std::int32_t Value);

private:
    detail::TKFastArray<std::int32_t> FArray;
};

namespace detail {
[[noreturn]] void RaiseListError(const char* Fmt, std::int32_t Value);
// The pointer lists' unstable quicksort of Items[0..Count) with Compare.
void SortPointers(void** Items, std::int32_t Count, TFastList::TCompare Compare);
}  // namespace detail

template <typename I>
void TFastInterfaceList<I>::Error(const char* Fmt, std::int32_t Value) {
    detail::RaiseListError(Fmt, Value);
}

}  // namespace zarn
