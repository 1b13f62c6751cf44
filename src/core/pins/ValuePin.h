// Value pins: spreads of numbers, one double per slice, the most used pins of
// the program (every numeric, Boolean, bang, time, vector and matrix pin).
//
// - TKBasicValuePin: contiguous storage, slice access, text, resizing and the
//   virtual constructor shared by all value pins. All value pins are one link
//   family: any value output links to any value input, whatever the sub-types.
// - TKValuePin: the plain value pin. A connected input copies nothing: it reads
//   the array of the output it is connected to in place, through the field in
//   which the output keeps the array's address (so it sees every resize), and
//   takes a copy of what it last read when the connection goes away. No
//   per-slice change flags.
// - TKDiffValuePin: change detection. An input copies its source slice by
//   slice and flags the slices that changed by the rule of its sub-type
//   (Boolean: the reading at 0.5; integer: the rounded value; otherwise a move
//   by more than Epsilon).
//
// How a node uses them:
//
//     FIn = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 1);
//     FOut = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKMyNode, Evaluate),
//                            cmpdOutput, GValueReal);
//     ...
//     void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
//         UpdateInputs(From, To);
//         const double* in = FIn->ReadData();            // the slices FIn reads,
//         const std::int32_t n = FIn->ReadCount();       // wrapping by this count
//         double* out = FOut->WriteData();               // FOut->SliceCount slices
//         for (std::int32_t i = From; i <= To; ++i) out[i] = in[i % n] * 2;
//         OutputsRangeUpdated(From, To);
//     }
//
// GetValue/SetValue (and GetInteger, GetBoolean ...) do the same per slice
// with the wrap built in. Configuration pins are written by edit actions
// through SetSliceFromText, which notifies (SetValueNotify).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/pins/Pin.h"
#include "core/pins/SliceIndex.h"
#include "core/runtime/LargeMemory.h"
#include "core/types/ValueSubType.h"
#include "utils/MathUtils.h"

namespace zarn {

// The values of one pin, one per slice.
using TKValueArray = std::vector<double, TKLargeAllocator<double>>;

// RoundHalfUp: floor(X + 0.5). Never faults: NaN and values whose rounding
// does not fit 32 bits give -2147483648 (callers that need a count raise it to
// their minimum, as GetIntegerMin0/1/2 do).
// Inline for the values within 32 bits, which nodes read per slice (indices,
// counts): the same sum in extended precision, truncated, one less where that
// was above the sum (a negative fraction); no library floor, and no branch on
// the value's fraction.
inline std::int32_t RoundSafe(double X) {
    if (X > -2147483648.0 && X < 2147483647.0) {
        const long double sum = static_cast<long double>(X) + 0.5L;
        const auto truncated = static_cast<std::int64_t>(sum);
        return static_cast<std::int32_t>(truncated - (static_cast<long double>(truncated) > sum));
    }
    return RoundHalfUp(X);
}

class TKBasicValuePin : public TKPin {
public:
    // First phase (TKPin::Make or the classes' New do both phases). A null
    // sub-type is allowed: new slices then take 0.
    TKBasicValuePin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                    TKPinDirection ADirection, TKValueSubType* ASubType, TKPinSliceMode ASliceMode,
                    std::int32_t Order);

    // The virtual constructor: a new pin of this pin's class (both phases).
    virtual TKBasicValuePin* CreateNew(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                       TKPinDirection ADirection, TKValueSubType* ASubType,
                                       TKPinSliceMode ASliceMode, std::int32_t Order) = 0;

    // --- slice access (slice i is element i mod count) -----------------------------
    // Raw write into the own array: no change test, no flag, no notification
    // (how nodes fill their outputs). Dropped when the pin has no slices.
    void SetValue(std::int32_t Slice, double Value) {
        const std::size_t at = SliceAt(Slice, SliceCount);
        if (at != KNoSlice) FData[at] = Value;
    }
    // Reads the array in use, wrapping by its count: a connected TKValuePin input
    // reads its source's slices.
    // A single slice (the usual parameter) is read for every slice without a division.
    // Without slices (an input linked to an empty spread) every slice reads
    // EmptySliceValue.
    double GetValue(std::int32_t Slice) const {
        const std::int32_t count = *FReadCount;
        const double* data = *FReadData;
        if (static_cast<std::uint32_t>(Slice) < static_cast<std::uint32_t>(count)) return data[Slice];
        if (count == 1) return data[0];
        const std::size_t at = SliceAt(Slice, count);
        return at != KNoSlice ? data[at] : EmptySliceValue();
    }
    // What a slice of the pin reads while it has none: the sub-type's Default
    // (0 without a sub-type), as a slice new to an empty pin would hold.
    double EmptySliceValue() const;
    void SetBoolean(std::int32_t Slice, bool Value) { SetValue(Slice, BoolToFloat(Value)); }
    bool GetBoolean(std::int32_t Slice) const { return FloatToBool(GetValue(Slice)); }
    // Whether some slice reads true (the slice count is prepared first); false without slices.
    bool AnySliceTrue();
    std::int32_t GetInteger(std::int32_t Slice) const { return RoundSafe(GetValue(Slice)); }
    std::int32_t GetIntegerMin0(std::int32_t Slice) const { return std::max(GetInteger(Slice), 0); }
    std::int32_t GetIntegerMin1(std::int32_t Slice) const { return std::max(GetInteger(Slice), 1); }
    std::int32_t GetIntegerMin2(std::int32_t Slice) const { return std::max(GetInteger(Slice), 2); }
    // The power of two nearest to GetIntegerMin1 on a log scale: 3 and 5 give 4, 6 gives 8.
    std::int32_t GetPowerOfTwo(std::int32_t Slice) const { return NearestPowerOfTwo(GetIntegerMin1(Slice)); }

    // The arrays for loops without a call per slice: ReadData() holds
    // ReadCount() slices (a connected TKValuePin input: its source's), WriteData()
    // the pin's own SliceCount slices. Valid until the next resize.
    const double* ReadData() const { return *FReadData; }
    std::int32_t ReadCount() const { return *FReadCount; }
    double* WriteData() { return FData; }
    // Where the address of the slices reads use is kept (it follows every resize),
    // and the count they wrap by; a TKValuePin input keeps these while it reads
    // this pin in place.
    double* const* ReadDataRef() const { return FReadData; }
    const std::int32_t* ReadCountRef() const { return FReadCount; }

    TKValueSubType* GetValueSubType() const { return static_cast<TKValueSubType*>(SubType); }
    // Only value sub-types (or none).
    void SetSubType(TKSubType* Value) override;

    // --- notifying write ------------------------------------------------------------
    // SetValue, then the pin's OnChangeMethod (pin, Slice, Slice, SliceCount) when
    // assigned, then SyncChanged := 1. Neither Changed nor a slice flag is set.
    // Every value that arrives as text (edit actions, cluster, IO boxes) goes
    // through here.
    virtual void SetValueNotify(std::int32_t Slice, double Value);

    // --- text: "%g" with "." -------------------------------------------------------
    std::string GetSliceAsText(std::int32_t Slice) override;
    bool SameSliceText(std::int32_t A, std::int32_t B) override {
        return std::bit_cast<std::uint64_t>(GetValue(A)) == std::bit_cast<std::uint64_t>(GetValue(B));
    }
    // Also reads "NAN", "INF" and "-INF", the texts written for those values.
    // Not a number: the sub-type's Default (0 without one). Then SetValueNotify.
    void SetSliceFromText(std::int32_t Slice, const std::string& Text) override {
        SetSliceFromView(Slice, Text);
    }
    // The same from a view into a longer text (a slice of a list, read where it lies).
    void SetSliceFromView(std::int32_t Slice, std::string_view Text);
    // The value SetSliceFromView reads from Text, Default when it is no
    // number; safe on any thread.
    static double ValueOfText(std::string_view Text, double Default);
    // Takes Values as its slices (AdoptSlices), and for a pin with change
    // flags Flags (one a slice, set) as its flags; both get what the pin had.
    void AdoptValues(TKValueArray& Values, std::vector<std::uint8_t>& Flags);
    // The sub-type's ValueToText ("440.0000Hz", "-6 dB").
    std::string GetSliceDisplayText(std::int32_t Slice) override;
    TKPinValueCoding GetValueCoding() const override;

    // --- copies and resizing --------------------------------------------------------
    // Raw copy of Source's slices (any value pin) into slices From..To (clamped
    // to this pin's count): Source's run of slices From..To (clamped to its
    // count) repeats as a block until the range is full. No flags.
    void CopySlicesFrom(TKPin* Source, std::int32_t From, std::int32_t To) override;
    // A pin of this class like Template (a value pin): name, method, direction,
    // sub-type, slice mode and order on its first node.
    TKPin* CreateLike(TKBasicNode* Owner, TKPin* Template) override;
    // New slices repeat the first CycleCount old ones, or take the sub-type's
    // Default when there were none.
    void ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) override;
    bool ReserveSlices(std::int32_t Count) override;
    std::size_t BytesPerSlice() const override { return sizeof(double); }
    const std::type_info& GetTypeClass() const override { return typeid(TKBasicValuePin); }

    // --- the last whole frame (see TKPin) -------------------------------------------
    void ClearToNothing() override;
    void KeepWhole() override;
    void RestoreWhole() override;

    // The pin base's construction, then the default slice: a pin whose
    // sub-type has several values per slice (a range, a vector, a matrix)
    // starts with DefaultSliceCount() slices holding the sub-type's default
    // text, item i in slice i (further items wrap onto the first slices); any
    // other pin keeps one slice holding the sub-type's Default.
    void Create() override;

protected:
    ~TKBasicValuePin() override;

    // How many slices the default slice takes: the sub-type's Dimension when
    // that is above 1, else 0 (no default text to read).
    virtual std::int32_t DefaultSliceCount() const;

    // What reads use: the own FData and SliceCount, or, while a TKValuePin input
    // reads in place, its source's. (First, next to the pin's per-frame fields.)
    double* const* FReadData;
    const std::int32_t* FReadCount;
    // The own slices, which writes use; kept by every resize: FInline for a
    // pin of at most one slice (next to the fields a frame reads, so that a
    // one-slice pin costs no memory access of its own), else FValues's storage.
    double* FData = nullptr;
    // The array of a pin that has had more slices than fit inline; made on
    // first need and kept for the next time.
    TKValueArray* FValues = nullptr;
    static constexpr std::int32_t KInlineSlices = 1;
    double FInline[KInlineSlices] = {};

private:
    // What KeepWhole found: the count (-1: nothing kept), slice 0 of a pin of
    // one slice, the slices of a larger one (made on first need and kept).
    std::int32_t FWholeCount = -1;
    double FWholeInline = 0;
    TKValueArray* FWhole = nullptr;
};

class TKValuePin : public TKBasicValuePin {
public:
    using TKBasicValuePin::TKBasicValuePin;
    static TKValuePin* New(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                           TKPinDirection ADirection, TKValueSubType* ASubType,
                           TKPinSliceMode ASliceMode = cmpsmNode, std::int32_t Order = 0) {
        return Make<TKValuePin>(Owner, Name, Method, ADirection, ASubType, ASliceMode, Order);
    }
    TKBasicValuePin* CreateNew(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                               TKPinDirection ADirection, TKValueSubType* ASubType, TKPinSliceMode ASliceMode,
                               std::int32_t Order) override {
        return New(Owner, Name, Method, ADirection, ASubType, ASliceMode, Order);
    }

    // An input starts reading its first connection's array in place.
    void AddConnection(TKPin* Other) override;
    // An input keeps what it last read (one value per own slice, wrapping by the
    // source's count; untouched when the source had no slices), then reads its
    // own array again, or its next connection's when one is left.
    void RemoveConnection(TKPin* Other) override;
    // Nothing: the values are read in place (so pulls skip the call).
    void CopyAllUpstreamValues(std::int32_t From, std::int32_t To) override;
    using TKCopiesNothingClass = TKValuePin;
    // Only outputs in cmpsmNode take the node's count.
    bool FollowsNodeSliceCount() override;

private:
    void ReadConnectionInPlace();
};

class TKDiffValuePin : public TKBasicValuePin {
public:
    using TKBasicValuePin::TKBasicValuePin;
    static TKDiffValuePin* New(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                               TKPinDirection ADirection, TKValueSubType* ASubType,
                               TKPinSliceMode ASliceMode = cmpsmNode, std::int32_t Order = 0) {
        return Make<TKDiffValuePin>(Owner, Name, Method, ADirection, ASubType, ASliceMode, Order);
    }
    TKBasicValuePin* CreateNew(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                               TKPinDirection ADirection, TKValueSubType* ASubType, TKPinSliceMode ASliceMode,
                               std::int32_t Order) override {
        return New(Owner, Name, Method, ADirection, ASubType, ASliceMode, Order);
    }

    // False without slices.
    bool IsSliceChanged(std::int32_t Slice) const {
        const std::size_t at = SliceAt(Slice, SliceCount);
        return at != KNoSlice && SliceChangedFlags[at] != 0;
    }
    // Nothing on an empty pin. Otherwise compares with the stored slice by the
    // change rule; on a change stores Value exactly as given, flags the slice,
    // sets Changed and SyncChanged and calls OnChangeMethod when assigned.
    void SetValueNotify(std::int32_t Slice, double Value) override;
    // Must cover the whole spread (assertion "CopyAllUpstreamValues"). Changed
    // slices take the source value (Boolean: 1 or 0; integer: rounded) and
    // their flag; Changed and SyncChanged once when any did. OnChangeMethod is
    // not called.
    void CopyAllUpstreamValues(std::int32_t From, std::int32_t To) override;
    void ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) override;
    bool ReserveSlices(std::int32_t Count) override;
    std::size_t BytesPerSlice() const override { return TKBasicValuePin::BytesPerSlice() + 1; }
    // Slice (no wrap).
    void ClearSliceChanged(std::int32_t Slice) override;
    void ClearSlicesChanged() override;
    void MarkAllSlicesChanged() override;
    void MarkSliceChanged(std::int32_t Slice) override;
    void MarkSlicesChanged(std::int32_t From, std::int32_t To) override;

    // One byte per slice, kept at SliceCount.
    std::vector<std::uint8_t> SliceChangedFlags;
};

}  // namespace zarn
