// Colour pins: spreads of colours, one TKColor (R, G, B, A as doubles,
// nominally 0..1) per slice. The sub-type (TKColorSubType) gives the default
// colour and whether alpha matters.
//
// An input copies its source's colours and flags a slice only when a
// component moved by more than 1/512 (below one step of an 8-bit channel), so
// rounding noise upstream does not make work downstream. All colour pins are
// one link family; colour sub-types are never compared when linking.
//
//     FColor = TKColorPin::New(this, "Color", TKPinMethod(), cmpdInput, GColorWhiteAlpha);
//     ...
//     if (FColor->IsSliceChanged(i)) Use(FColor->GetColor(i));   // or GetARGB(i)
//     FOut->SetColor(i, MakeColorRGB(r, g, b));                   // outputs: raw write
//
// The slice text is ColorToText ("1.00000,0.00000,0.00000,1.00000"); edit
// actions store each slice between two "|".
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/pins/KeptSlices.h"
#include "core/pins/Pin.h"
#include "core/pins/SliceIndex.h"
#include "core/runtime/LargeMemory.h"
#include "core/types/ColorSubType.h"
#include "utils/ColorUtils.h"

namespace zarn {

class TKBasicColorPin : public TKPin {
public:
    // First phase (TKPin::Make or the classes' New do both phases). The pin base
    // gives it one slice holding the sub-type's default colour.
    TKBasicColorPin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                    TKPinDirection ADirection, TKColorSubType* ASubType, TKPinSliceMode ASliceMode,
                    std::int32_t Order);
    // The virtual constructor: a new pin of this pin's class (both phases).
    virtual TKBasicColorPin* CreateNew(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                       TKPinDirection ADirection, TKColorSubType* ASubType,
                                       TKPinSliceMode ASliceMode, std::int32_t Order) = 0;

    // Raw write (how nodes fill their outputs): no test, no flag, no
    // notification. Dropped when the pin has no slices.
    void SetColor(std::int32_t Slice, const TKColor& Color) {
        const std::size_t at = SliceAt(Slice, SliceCount);
        if (at != KNoSlice) Colors[at] = Color;
    }
    // Without slices every slice reads the sub-type's default colour (as a
    // slice new to an empty pin would hold).
    const TKColor& GetColor(std::int32_t Slice) const {
        const std::size_t at = SliceAt(Slice, SliceCount);
        return at != KNoSlice ? Colors[at] : EmptySliceColor();
    }
    const TKColor& EmptySliceColor() const;

    // Null when the pin has none.
    TKColorSubType* GetColorSubType() const { return static_cast<TKColorSubType*>(SubType); }
    // Only colour sub-types (or none).
    void SetSubType(TKSubType* Value) override;

    // One per slice.
    std::vector<TKColor, TKLargeAllocator<TKColor>> Colors;

    // The last whole frame (see TKPin).
    void KeepWhole() override { FWhole.Keep(Colors, SliceCount); }
    void RestoreWhole() override { FWhole.Restore(*this, Colors); }

private:
    TKKeptSlices<std::vector<TKColor, TKLargeAllocator<TKColor>>> FWhole;
    // What EmptySliceColor answers (the reference stays valid).
    mutable TKColor FEmptySlice;
};

class TKColorPin : public TKBasicColorPin {
public:
    using TKBasicColorPin::TKBasicColorPin;
    static TKColorPin* New(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                           TKPinDirection ADirection, TKColorSubType* ASubType,
                           TKPinSliceMode ASliceMode = cmpsmNode, std::int32_t Order = 0) {
        return Make<TKColorPin>(Owner, Name, Method, ADirection, ASubType, ASliceMode, Order);
    }
    TKBasicColorPin* CreateNew(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                               TKPinDirection ADirection, TKColorSubType* ASubType, TKPinSliceMode ASliceMode,
                               std::int32_t Order) override {
        return New(Owner, Name, Method, ADirection, ASubType, ASliceMode, Order);
    }

    // The sub-type's default colour; without a sub-type (it was freed) 0, 0, 0, 0.
    TKColor GetDefaultColor() const;
    // Stores Color only when a component differs from the stored one by more
    // than 1/512; then flags the slice, sets Changed and SyncChanged and calls
    // OnChangeMethod when assigned. A smaller move leaves the old colour stored.
    void SetColorNotify(std::int32_t Slice, const TKColor& Color);
    // The slice as a COLORREF 0x00BBGGRR (ColorToColorRef).
    std::uint32_t GetColorRef(std::int32_t Slice) const { return ColorToColorRef(GetColor(Slice)); }
    // The slice packed as 0xAARRGGBB (ColorToARGB: clamped, times 255, rounded).
    std::uint32_t GetARGB(std::int32_t Slice) const { return ColorToARGB(GetColor(Slice)); }

    // False without slices.
    bool IsSliceChanged(std::int32_t Slice) const {
        const std::size_t at = SliceAt(Slice, SliceCount);
        return at != KNoSlice && SliceChangedFlags[at] != 0;
    }
    // Slice (no wrap).
    void ClearSliceChanged(std::int32_t Slice) override;
    void ClearSlicesChanged() override;
    void MarkAllSlicesChanged() override;
    void MarkSliceChanged(std::int32_t Slice) override;
    void MarkSlicesChanged(std::int32_t From, std::int32_t To) override;

    // ColorToText: four components with five decimals, "." as separator.
    std::string GetSliceAsText(std::int32_t Slice) override;
    bool SameSliceText(std::int32_t A, std::int32_t B) override {
        return std::memcmp(&GetColor(A), &GetColor(B), sizeof(TKColor)) == 0;
    }
    // The text as the platform string list's comma text (items separated by
    // commas or blanks, '"' groups an item). Three or four items: R, G, B (and
    // A) read as numbers, each that is no number taken from the default colour,
    // as is A when there are three. Any other count: the default colour. Then
    // SetColorNotify. Malformed text never fails; nothing is clamped.
    void SetSliceFromText(std::int32_t Slice, const std::string& Text) override;
    // The colour SetSliceFromText reads from Text, with Default for what the
    // text does not give; safe on any thread.
    static TKColor ColorOfText(const std::string& Text, const TKColor& Default);
    // Takes Slices as its slices and Flags (one a slice, set) as their change
    // flags (AdoptSlices); both get what the pin had.
    void AdoptColors(std::vector<TKColor, TKLargeAllocator<TKColor>>& Slices, std::vector<std::uint8_t>& Flags);
    // The sub-type's ColorToDisplayText ("r=100% g=  0% b=  0% ").
    std::string GetSliceDisplayText(std::int32_t Slice) override;
    // Each slice's text between two "|".
    TKPinValueCoding GetValueCoding() const override;

    // Must cover the whole spread (assertion "CopyAllUpstreamValues"):
    // SetColorNotify of the first connection's colour for every slice.
    void CopyAllUpstreamValues(std::int32_t From, std::int32_t To) override;
    // Raw copy from another colour pin; both sides wrap by their own counts.
    void CopySlicesFrom(TKPin* Source, std::int32_t From, std::int32_t To) override;
    // A pin of this class like Template (a colour pin): name, method,
    // direction, sub-type, slice mode and order on its first node.
    TKPin* CreateLike(TKBasicNode* Owner, TKPin* Template) override;
    // New slices are flagged and repeat the first CycleCount old ones, or take
    // the sub-type's default colour when there were none.
    void ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) override;
    bool ReserveSlices(std::int32_t Count) override;
    std::size_t BytesPerSlice() const override { return sizeof(Colors[0]) + 1; }

    // One byte per slice, kept at SliceCount.
    std::vector<std::uint8_t> SliceChangedFlags;
};

}  // namespace zarn
