#include "core/runtime/Lists.h"

#include <algorithm>
#include <charconv>

#include "utils/Format.h"

namespace zarn {

namespace detail {
void RaiseListError(const char* Fmt, std::int32_t Value) { throw EKListError(Format(Fmt, Value)); }
}  // namespace detail

// ---------------------------------------------------------------- TFastList

TFastList::~TFastList() = default;

std::int32_t TFastList::Add(void* Item) {
    if (FArray.FCount == FArray.FCapacity) Grow();
    FArray.FItems[FArray.FCount] = Item;
    return FArray.FCount++;
}

void TFastList::Insert(std::int32_t Index, void* Item) {
    if (FArray.FCount == FArray.FCapacity) Grow();
    FArray.InsertSlot(Index, Item);
}

std::int32_t TFastList::IndexOf(const void* Item) const {
    void** items = FArray.FItems;
    for (std::int32_t i = 0; i < FArray.FCount; ++i)
        if (items[i] == Item) return i;
    return -1;
}

std::int32_t TFastList::LastIndexOf(const void* Item) const {
    void** items = FArray.FItems;
    for (std::int32_t i = FArray.FCount - 1; i >= 0; --i)
        if (items[i] == Item) return i;
    return -1;
}

void TFastList::Delete(std::int32_t Index) { FArray.RemoveSlot(Index); }

std::int32_t TFastList::Remove(const void* Item) {
    const std::int32_t index = IndexOf(Item);
    if (index >= 0) Delete(index);
    return index;
}

void* TFastList::Extract(const void* Item) {
    const std::int32_t index = IndexOf(Item);
    if (index < 0) return nullptr;
    void* result = FArray.FItems[index];
    RemoveAt(index);
    return result;
}

void TFastList::Pack() {
    for (std::int32_t i = FArray.FCount - 1; i >= 0; --i)
        if (FArray.FItems[i] == nullptr) Delete(i);
}

void TFastList::SetCapacity(std::int32_t N) {
    if (N < FArray.FCount || N > KMaxListSize) Error("List capacity out of bounds (%d)", N);
    FArray.Reallocate(N);
}

void TFastList::SetCount(std::int32_t N) {
    if (N > FArray.FCapacity) SetCapacity(N);
    if (N > FArray.FCount) {
        // Slots past Count are always null: allocation clears them and so does
        // every removal.
        FArray.FCount = N;
    } else {
        for (std::int32_t i = FArray.FCount - 1; i >= N; --i) Delete(i);
    }
}

void TFastList::Clear() {
    SetCount(0);
    SetCapacity(0);
}

void TFastList::Sort(TCompare Compare) { detail::SortPointers(FArray.FItems, FArray.FCount, Compare); }

void detail::SortPointers(void** Items, std::int32_t Count, TFastList::TCompare Compare) {
    // A merge sort: the quicksort this was took the square of the count on
    // some orders (a node's pin groups appended in turn and interleaved by the
    // sort: hundreds of millions of comparisons for 10,000 operands). Equal
    // items keep their order.
    if (Count > 1)
        std::stable_sort(Items, Items + Count, [Compare](void* A, void* B) { return Compare(A, B) < 0; });
}

void TFastList::Grow() { SetCapacity(NextListCapacity(FArray.FCapacity)); }

void TFastList::Error(const char* Fmt, std::int32_t Value) { detail::RaiseListError(Fmt, Value); }

// ---------------------------------------------------------------- TKIntList

std::int32_t TKIntList::Add(std::int32_t Value) {
    if (FArray.FCount == FArray.FCapacity) Grow();
    FArray.FItems[FArray.FCount] = Value;
    return FArray.FCount++;
}

void TKIntList::SetCapacity(std::int32_t N) {
    // The integer list has never checked its capacity against Count: a smaller
    // capacity simply drops the entries beyond it. Only impossible sizes are
    // refused, instead of corrupting memory.
    if (N < 0 || N > KMaxListSize) Error("List capacity out of bounds (%d)", N);
    FArray.Reallocate(N);
}

void TKIntList::SetCount(std::int32_t N) {
    if (N > FArray.FCapacity) SetCapacity(N);
    if (N < FArray.FCount) {
        for (std::int32_t i = N; i < FArray.FCount; ++i) FArray.FItems[i] = 0;
    }
    FArray.FCount = N;
}

void TKIntList::Clear() {
    SetCount(0);
    SetCapacity(0);
}

std::string TKIntList::GetCommaText() const {
    std::string text;
    char buffer[16];
    for (std::int32_t i = 0; i < FArray.FCount; ++i) {
        if (i > 0) text += ',';
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, FArray.FItems[i]);
        text.append(buffer, end);
    }
    return text;
}

void TKIntList::Grow() { SetCapacity(NextListCapacity(FArray.FCapacity)); }

void TKIntList::Error(const char* Fmt, std::int32_t Value) { detail::RaiseListError(Fmt, Value); }

}  // namespace zarn
