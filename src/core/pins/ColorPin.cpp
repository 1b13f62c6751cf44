#include "core/pins/ColorPin.h"

#include <algorithm>
#include <cmath>

#include "core/patch/Actions.h"
#include "core/pins/SliceIndex.h"
#include "utils/StringLists.h"
#include "utils/StringUtils.h"

namespace zarn {

// ---------------------------------------------------------------------------
// TKBasicColorPin

TKBasicColorPin::TKBasicColorPin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                 TKPinDirection ADirection, TKColorSubType* ASubType,
                                 TKPinSliceMode ASliceMode, std::int32_t Order)
    : TKPin(Owner, Name, Method, ADirection, ASliceMode, Order, ASubType) {
    // Sub-types only give defaults: they are never compared when linking.
    SubTypeMode = 1;
}

void TKBasicColorPin::SetSubType(TKSubType* Value) {
    ZK_ASSERT(!Value || dynamic_cast<TKColorSubType*>(Value), "colour pins take colour sub-types only");
    TKPin::SetSubType(Value);
}

// ---------------------------------------------------------------------------
// TKColorPin

namespace {
// Below one step of an 8-bit channel: moves up to this are rounding noise.
constexpr double ColorThreshold = 1.0 / 512;

// Strictly more than the threshold in some component, tested R, G, B, A.
inline bool ColorDiffers(const TKColor& Old, const TKColor& New) {
    return std::fabs(New.R - Old.R) > ColorThreshold || std::fabs(New.G - Old.G) > ColorThreshold ||
           std::fabs(New.B - Old.B) > ColorThreshold || std::fabs(New.A - Old.A) > ColorThreshold;
}
}  // namespace

const TKColor& TKBasicColorPin::EmptySliceColor() const {
    const auto* subType = GetColorSubType();
    FEmptySlice = subType ? subType->GetDefaultColor() : TKColor();
    return FEmptySlice;
}

TKColor TKColorPin::GetDefaultColor() const {
    const TKColorSubType* subType = GetColorSubType();
    return subType ? subType->GetDefaultColor() : TKColor();
}

void TKColorPin::SetColorNotify(std::int32_t Slice, const TKColor& Color) {
    const std::size_t p = SliceAt(Slice, SliceCount);
    if (p == KNoSlice) return;
    if (!ColorDiffers(Colors[p], Color)) return;
    SliceChangedFlags[p] = 1;
    Changed = 1;
    SyncChanged = 1;
    Colors[p] = Color;
    if (OnChangeMethod.Assigned()) OnChangeMethod(this, Slice, Slice, SliceCount);
}

void TKColorPin::ClearSliceChanged(std::int32_t Slice) {
    if (Slice >= 0 && Slice < SliceCount) SliceChangedFlags[static_cast<std::size_t>(Slice)] = 0;
}

void TKColorPin::ClearSlicesChanged() { std::fill(SliceChangedFlags.begin(), SliceChangedFlags.end(), 0); }

void TKColorPin::MarkAllSlicesChanged() {
    TKPin::MarkAllSlicesChanged();
    std::fill(SliceChangedFlags.begin(), SliceChangedFlags.end(), 1);
}

void TKColorPin::MarkSliceChanged(std::int32_t Slice) {
    TKPin::MarkSliceChanged(Slice);
    const std::size_t at = SliceAt(Slice, SliceCount);
    if (at != KNoSlice) SliceChangedFlags[at] = 1;
}

void TKColorPin::MarkSlicesChanged(std::int32_t From, std::int32_t To) {
    TKPin::MarkSlicesChanged(From, To);
    if (SliceCount <= 0) return;
    MarkSliceRange(SliceChangedFlags, From, To, SliceCount, std::uint8_t{1});
}

std::string TKColorPin::GetSliceAsText(std::int32_t Slice) { return ColorToText(GetColor(Slice)); }

void TKColorPin::SetSliceFromText(std::int32_t Slice, const std::string& Text) {
    SetColorNotify(Slice, ColorOfText(Text, GetDefaultColor()));
}

TKColor TKColorPin::ColorOfText(const std::string& Text, const TKColor& Default) {
    TKStringList items;
    items.SetCommaText(Text);
    const TKColor fallback = Default;
    TKColor color = fallback;
    const int n = items.Count();
    if (n == 3 || n == 4) {
        auto component = [&items](int Index, double Default) {
            double value = 0;
            return TryStrToFloat(items[Index], value) ? value : Default;
        };
        color.R = component(0, fallback.R);
        color.G = component(1, fallback.G);
        color.B = component(2, fallback.B);
        if (n == 4) color.A = component(3, fallback.A);
    }
    return color;
}

void TKColorPin::AdoptColors(std::vector<TKColor, TKLargeAllocator<TKColor>>& Slices,
                             std::vector<std::uint8_t>& Flags) {
    AdoptSlices(static_cast<std::int32_t>(Slices.size()), [&] {
        Colors.swap(Slices);
        SliceChangedFlags.swap(Flags);
    });
}

std::string TKColorPin::GetSliceDisplayText(std::int32_t Slice) {
    const TKColorSubType* subType = GetColorSubType();
    if (!subType) return TKPin::GetSliceDisplayText(Slice);
    return subType->ColorToDisplayText(GetColor(Slice));
}

TKPinValueCoding TKColorPin::GetValueCoding() const { return pvcColor; }

void TKColorPin::CopyAllUpstreamValues(std::int32_t From, std::int32_t To) {
    ZK_ASSERT(From == 0 && To == SliceCount - 1, "CopyAllUpstreamValues");
    const auto* source = static_cast<const TKBasicColorPin*>(Connections.First());
    if (source->SliceCount <= 0) return;
    for (std::int32_t i = From; i <= To; ++i) SetColorNotify(i, source->GetColor(i));
}

void TKColorPin::CopySlicesFrom(TKPin* Source, std::int32_t From, std::int32_t To) {
    auto* source = dynamic_cast<TKColorPin*>(Source);
    ZK_ASSERT(source, "colour pins copy slices from colour pins only");
    if (SliceCount <= 0 || source->SliceCount <= 0) return;
    for (std::int32_t i = From; i <= To; ++i) SetColor(i, source->GetColor(i));
}

TKPin* TKColorPin::CreateLike(TKBasicNode* Owner, TKPin* Template) {
    auto* templ = dynamic_cast<TKColorPin*>(Template);
    ZK_ASSERT(templ, "a colour pin is created like a colour pin only");
    return CreateNew(Owner, templ->GetName(), templ->GetMethod(),
                     static_cast<TKPinDirection>(templ->Direction), templ->GetColorSubType(),
                     static_cast<TKPinSliceMode>(templ->SliceMode), templ->GetEntryOrder(0));
}

bool TKColorPin::ReserveSlices(std::int32_t Count) {
    ReserveSliceStorage(Colors, SliceChangedFlags, Count, BytesPerSlice());
    return true;
}

void TKColorPin::ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) {
    ResizeSliceStorage(Colors, SliceChangedFlags, OldCount, NewCount, CycleCount,
                       [this] { return GetDefaultColor(); });
}

}  // namespace zarn
