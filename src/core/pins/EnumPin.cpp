#include "core/pins/EnumPin.h"

#include <algorithm>

#include "core/pins/SliceIndex.h"

namespace zarn {

void TKEnumPin::SetSubType(TKSubType* Value) {
    ZK_ASSERT(!Value || dynamic_cast<TKEnumSubType*>(Value), "enumeration pins take enumerations only");
    TKPin::SetSubType(Value);
}

std::int32_t TKEnumPin::EmptySliceOrd() const {
    const TKEnumSubType* e = GetEnumSubType();
    return e ? e->DefaultIndex : 0;
}

void TKEnumPin::SetOrdNotify(std::int32_t Slice, std::int32_t Ord) {
    const std::size_t p = SliceAt(Slice, SliceCount);
    if (p == KNoSlice) return;
    if (Ordinals[p] == Ord) return;
    SliceChangedFlags[p] = 1;
    Changed = 1;
    SyncChanged = 1;
    Ordinals[p] = Ord;
    if (OnChangeMethod.Assigned()) OnChangeMethod(this, Slice, Slice, SliceCount);
}

std::int32_t TKEnumPin::GetValidOrd(std::int32_t Slice) const {
    std::int32_t ord = GetOrd(Slice);
    if (const TKEnumSubType* e = GetEnumSubType()) e->NormalizeIndex(ord);
    return ord;
}

void* TKEnumPin::GetSliceObject(std::int32_t Slice) const {
    const TKEnumSubType* e = GetEnumSubType();
    return e ? e->GetEntryObject(GetOrd(Slice)) : nullptr;
}

// ---------------------------------------------------------------------------
// Flags

void TKEnumPin::ClearSliceChanged(std::int32_t Slice) {
    if (Slice >= 0 && Slice < SliceCount) SliceChangedFlags[static_cast<std::size_t>(Slice)] = 0;
}

void TKEnumPin::ClearSlicesChanged() { std::fill(SliceChangedFlags.begin(), SliceChangedFlags.end(), 0); }

void TKEnumPin::MarkAllSlicesChanged() {
    TKPin::MarkAllSlicesChanged();
    std::fill(SliceChangedFlags.begin(), SliceChangedFlags.end(), 1);
}

void TKEnumPin::MarkSliceChanged(std::int32_t Slice) {
    TKPin::MarkSliceChanged(Slice);
    const std::size_t at = SliceAt(Slice, SliceCount);
    if (at != KNoSlice) SliceChangedFlags[at] = 1;
}

void TKEnumPin::MarkSlicesChanged(std::int32_t From, std::int32_t To) {
    TKPin::MarkSlicesChanged(From, To);
    if (SliceCount <= 0) return;
    MarkSliceRange(SliceChangedFlags, From, To, SliceCount, std::uint8_t{1});
}

// ---------------------------------------------------------------------------
// Text

std::string TKEnumPin::GetSliceAsText(std::int32_t Slice) {
    const TKEnumSubType* e = GetEnumSubType();
    return e ? e->GetEntryName(GetOrd(Slice)) : std::string(NilText);
}

void TKEnumPin::SetSliceFromText(std::int32_t Slice, const std::string& Text) {
    TKEnumSubType* e = GetEnumSubType();
    SetOrdNotify(Slice, e ? e->IndexOfName(Text) : 0);
}

void TKEnumPin::AdoptOrdinals(std::vector<std::int32_t, TKLargeAllocator<std::int32_t>>& Slices,
                              std::vector<std::uint8_t>& Flags) {
    AdoptSlices(static_cast<std::int32_t>(Slices.size()), [&] {
        Ordinals.swap(Slices);
        SliceChangedFlags.swap(Flags);
    });
}

std::string TKEnumPin::GetSliceDisplayText(std::int32_t Slice) {
    if (!GetEnumSubType()) return TKPin::GetSliceDisplayText(Slice);
    return GetSliceAsText(Slice);
}

// ---------------------------------------------------------------------------
// Copies and resizing

void TKEnumPin::CopyAllUpstreamValues(std::int32_t From, std::int32_t To) {
    ZK_ASSERT(From == 0 && To == SliceCount - 1, "CopyAllUpstreamValues");
    auto* source = static_cast<TKEnumPin*>(Connections.First());
    if (source->SliceCount <= 0) return;
    for (std::int32_t i = From; i <= To; ++i) SetOrdNotify(i, source->GetOrd(i));
}

void TKEnumPin::CopySlicesFrom(TKPin* Source, std::int32_t From, std::int32_t To) {
    auto* source = dynamic_cast<TKEnumPin*>(Source);
    ZK_ASSERT(source, "enumeration pins copy slices from enumeration pins only");
    if (SliceCount <= 0 || source->SliceCount <= 0) return;
    for (std::int32_t i = From; i <= To; ++i) SetOrd(i, source->GetOrd(i));
}

TKPin* TKEnumPin::CreateLike(TKBasicNode* Owner, TKPin* Template) {
    auto* templ = dynamic_cast<TKEnumPin*>(Template);
    ZK_ASSERT(templ, "an enumeration pin is created like an enumeration pin only");
    return CreateNew(Owner, templ->GetName(), templ->GetMethod(),
                     static_cast<TKPinDirection>(templ->Direction), templ->GetEnumSubType(),
                     static_cast<TKPinSliceMode>(templ->SliceMode), templ->GetEntryOrder(0));
}

bool TKEnumPin::ReserveSlices(std::int32_t Count) {
    ReserveSliceStorage(Ordinals, SliceChangedFlags, Count, BytesPerSlice());
    return true;
}

void TKEnumPin::ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) {
    ResizeSliceStorage(Ordinals, SliceChangedFlags, OldCount, NewCount, CycleCount, [this] {
        const TKEnumSubType* e = GetEnumSubType();
        return e ? e->DefaultIndex : 0;
    });
}

// ---------------------------------------------------------------------------
// Following the enumeration

void TKEnumPin::MapSlice(std::int32_t Slice, std::int32_t NewOrd, bool SliceChanged) {
    Ordinals[static_cast<std::size_t>(Slice)] = NewOrd;
    if (!SliceChanged) return;
    SliceChangedFlags[static_cast<std::size_t>(Slice)] = 1;
    if (OnChangeMethod.Assigned()) OnChangeMethod(this, Slice, Slice, SliceCount);
}

void TKEnumPin::SubTypeUpdated() {
    TKEnumSubType* e = GetEnumSubType();
    if (!e) return;
    // SliceCount is re-read: a change method may resize the pin.
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        bool changed = false;
        const std::int32_t ord = e->MapSnapshotIndex(Ordinals[static_cast<std::size_t>(i)], changed);
        MapSlice(i, ord, changed);
    }
}

void TKEnumPin::SubTypeReplaced(TKSubType* Old) {
    TKEnumSubType* e = GetEnumSubType();
    auto* old = dynamic_cast<TKEnumSubType*>(Old);
    if (!e || !old) return;
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        bool changed = false;
        const std::int32_t ord = e->MapIndexFrom(old, Ordinals[static_cast<std::size_t>(i)], changed);
        MapSlice(i, ord, changed);
    }
}

}  // namespace zarn
