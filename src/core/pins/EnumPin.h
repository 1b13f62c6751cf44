// Enumeration pins: spreads of choices. Each slice holds an entry index of the
// pin's enumeration; patch files, actions, the cluster and the editor see the
// entry name. When the enumeration changes, the pin moves each slice to the
// entry of the same name and flags the slices whose choice was lost or now
// means another object.
//
// An enumeration output and input link only when they carry the same
// enumeration object.
//
//     FAlign = TKEnumPin::New(this, "Align", TKPinMethod(), cmpdInput, GEnumHorizontalAlign);
//     ...
//     switch (FAlign->GetValidOrd(i)) { ... }        // an index of the entries, or -1
//     FDevice->GetSliceObject(i)                     // the entry's object
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pins/KeptSlices.h"
#include "core/pins/Pin.h"
#include "core/pins/SliceIndex.h"
#include "core/runtime/LargeMemory.h"
#include "core/types/EnumSubType.h"

namespace zarn {

class TKBasicEnumPin : public TKPin {
public:
    TKBasicEnumPin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                   TKPinDirection ADirection, TKEnumSubType* ASubType, TKPinSliceMode ASliceMode,
                   std::int32_t Order)
        : TKPin(Owner, Name, Method, ADirection, ASliceMode, Order, ASubType) {}
    // The virtual constructor: a new pin of this pin's class (both phases).
    virtual TKBasicEnumPin* CreateNew(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                      TKPinDirection ADirection, TKEnumSubType* ASubType,
                                      TKPinSliceMode ASliceMode, std::int32_t Order) = 0;
};

class TKEnumPin : public TKBasicEnumPin {
public:
    using TKBasicEnumPin::TKBasicEnumPin;
    // Slice 0 starts at the enumeration's DefaultIndex.
    static TKEnumPin* New(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                          TKPinDirection ADirection, TKEnumSubType* ASubType,
                          TKPinSliceMode ASliceMode = cmpsmNode, std::int32_t Order = 0) {
        return Make<TKEnumPin>(Owner, Name, Method, ADirection, ASubType, ASliceMode, Order);
    }
    TKBasicEnumPin* CreateNew(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                              TKPinDirection ADirection, TKEnumSubType* ASubType, TKPinSliceMode ASliceMode,
                              std::int32_t Order) override {
        return New(Owner, Name, Method, ADirection, ASubType, ASliceMode, Order);
    }

    // Null when the pin has none.
    TKEnumSubType* GetEnumSubType() const { return static_cast<TKEnumSubType*>(SubType); }
    void SetEnumSubType(TKEnumSubType* Enum) { SetSubType(Enum); }
    // Only enumerations (or none). Another enumeration re-maps the slices by name.
    void SetSubType(TKSubType* Value) override;

    // The stored index, as written or re-mapped (it may be -1 or beyond the entries).
    // Without slices every slice reads the enumeration's DefaultIndex (as a
    // slice new to an empty pin would hold).
    std::int32_t GetOrd(std::int32_t Slice) const {
        const std::size_t at = SliceAt(Slice, SliceCount);
        return at != KNoSlice ? Ordinals[at] : EmptySliceOrd();
    }
    std::int32_t EmptySliceOrd() const;
    // Raw write (how nodes set their outputs): no flag, no notification.
    // Dropped when the pin has no slices.
    void SetOrd(std::int32_t Slice, std::int32_t Ord) {
        const std::size_t at = SliceAt(Slice, SliceCount);
        if (at != KNoSlice) Ordinals[at] = Ord;
    }
    // Nothing when the slice holds Ord already; otherwise stores it, flags the
    // slice, sets Changed and SyncChanged and calls OnChangeMethod when assigned.
    void SetOrdNotify(std::int32_t Slice, std::int32_t Ord);
    // GetOrd through the enumeration's out-of-range policy (-1, the default
    // index, or wrapped into the entries): how nodes read a choice.
    std::int32_t GetValidOrd(std::int32_t Slice) const;
    // The entry's object; null for an invalid index.
    void* GetSliceObject(std::int32_t Slice) const;

    // False without slices.
    bool IsSliceChanged(std::int32_t Slice) const {
        const std::size_t at = SliceAt(Slice, SliceCount);
        return at != KNoSlice && SliceChangedFlags[at] != 0;
    }
    void ClearSliceChanged(std::int32_t Slice) override;
    void ClearSlicesChanged() override;
    void MarkAllSlicesChanged() override;
    void MarkSliceChanged(std::int32_t Slice) override;
    void MarkSlicesChanged(std::int32_t From, std::int32_t To) override;

    // The entry name; "(nil)" for an index outside the entries or without enumeration.
    std::string GetSliceAsText(std::int32_t Slice) override;
    bool SameSliceText(std::int32_t A, std::int32_t B) override { return GetOrd(A) == GetOrd(B); }
    // The enumeration's IndexOfName (case-insensitive; an unknown name goes by
    // its policy: added on an open enumeration, the default on a locked one);
    // 0 without enumeration. Then SetOrdNotify.
    void SetSliceFromText(std::int32_t Slice, const std::string& Text) override;
    // Takes Slices as its slices (entry indices) and Flags (one a slice, set)
    // as their change flags (AdoptSlices); both get what the pin had.
    void AdoptOrdinals(std::vector<std::int32_t, TKLargeAllocator<std::int32_t>>& Slices,
                       std::vector<std::uint8_t>& Flags);
    std::string GetSliceDisplayText(std::int32_t Slice) override;

    // Must cover the whole spread (assertion "CopyAllUpstreamValues"):
    // SetOrdNotify of the source's stored index for every slice.
    void CopyAllUpstreamValues(std::int32_t From, std::int32_t To) override;
    // Raw copy from another enumeration pin; both sides wrap by their own counts.
    void CopySlicesFrom(TKPin* Source, std::int32_t From, std::int32_t To) override;
    TKPin* CreateLike(TKBasicNode* Owner, TKPin* Template) override;
    // New slices are flagged and repeat the first CycleCount old ones, or take
    // the enumeration's DefaultIndex when there were none.
    void ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) override;
    bool ReserveSlices(std::int32_t Count) override;
    std::size_t BytesPerSlice() const override { return sizeof(std::int32_t) + 1; }

    std::vector<std::int32_t, TKLargeAllocator<std::int32_t>> Ordinals;
    std::vector<std::uint8_t> SliceChangedFlags;

    // The last whole frame (see TKPin).
    void KeepWhole() override { FWhole.Keep(Ordinals, SliceCount); }
    void RestoreWhole() override { FWhole.Restore(*this, Ordinals); }

protected:
    // While the enumeration notifies a change (its Snapshot still old): every
    // slice moves to the entry of its old name; lost names and entries that now
    // hold another object flag the slice and call OnChangeMethod. Neither sets
    // Changed nor SyncChanged.
    void SubTypeUpdated() override;
    // The same against the previous enumeration, when another one is set.
    void SubTypeReplaced(TKSubType* Old) override;

private:
    TKKeptSlices<std::vector<std::int32_t, TKLargeAllocator<std::int32_t>>> FWhole;
    void MapSlice(std::int32_t Slice, std::int32_t NewOrd, bool SliceChanged);
};

}  // namespace zarn
