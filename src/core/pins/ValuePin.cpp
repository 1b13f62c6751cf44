#include "core/pins/ValuePin.h"

#include <cmath>
#include <limits>

#include "core/patch/Actions.h"
#include "core/pins/SliceIndex.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/runtime/KeepAnswering.h"
#include "utils/CommaText.h"
#include "utils/Format.h"
#include "utils/StringUtils.h"

namespace zarn {

// ---------------------------------------------------------------------------
// TKBasicValuePin

TKBasicValuePin::TKBasicValuePin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                 TKPinDirection ADirection, TKValueSubType* ASubType,
                                 TKPinSliceMode ASliceMode, std::int32_t Order)
    : TKPin(Owner, Name, Method, ADirection, ASliceMode, Order, ASubType) {
    FData = FInline;
    FReadData = &FData;
    FReadCount = &SliceCount;
    // Sub-types only describe values: they are never compared when linking.
    SubTypeMode = 1;
}

TKBasicValuePin::~TKBasicValuePin() {
    delete FValues;
    delete FWhole;
}

void TKBasicValuePin::Create() {
    TKPin::Create();
    // A bang is a pulse of one frame wherever it is put out.
    if (IsOutput() && GValueBang && SubType == GValueBang) DeclareEvent();
    const std::int32_t slices = DefaultSliceCount();
    if (slices <= 0) return;
    ForceSliceCount(slices);
    const TKValueSubType* subType = GetValueSubType();
    if (!subType) return;
    std::vector<std::string> items;
    SplitCommaText(subType->DefaultText, items);
    for (std::size_t i = 0; i < items.size(); ++i) {
        double value = 0;
        if (TryStrToFloat(items[i], value)) SetValue(static_cast<std::int32_t>(i), value);
    }
}

std::int32_t TKBasicValuePin::DefaultSliceCount() const {
    const std::int32_t dimension = SubType ? SubType->GetDimension() : 1;
    return dimension > 1 ? dimension : 0;
}

void TKBasicValuePin::SetSubType(TKSubType* Value) {
    ZK_ASSERT(!Value || dynamic_cast<TKValueSubType*>(Value), "value pins take value sub-types only");
    TKPin::SetSubType(Value);
}

bool TKBasicValuePin::AnySliceTrue() {
    const std::int32_t count = GetSliceCount();
    for (std::int32_t i = 0; i < count; ++i)
        if (GetBoolean(i)) return true;
    return false;
}

void TKBasicValuePin::SetValueNotify(std::int32_t Slice, double Value) {
    SetValue(Slice, Value);
    if (OnChangeMethod.Assigned()) OnChangeMethod(this, Slice, Slice, SliceCount);
    SyncChanged = 1;
}

double TKBasicValuePin::EmptySliceValue() const { return SubType ? GetValueSubType()->Default : 0; }

std::string TKBasicValuePin::GetSliceAsText(std::int32_t Slice) { return FloatToStr(GetValue(Slice)); }

namespace {
// The texts "%g" writes for the values that are no finite numbers. The number
// parser does not read them, so a pin holding an infinity (a division by zero
// upstream) came back from a patch file or the cluster as its default; they
// are read here.
bool TryNonFiniteText(std::string_view Text, double& Value) {
    const std::string t = AnsiUpperCase(TrimBlanks(Text));
    if (t == "NAN") {
        Value = std::numeric_limits<double>::quiet_NaN();
    } else if (t == "INF" || t == "+INF") {
        Value = std::numeric_limits<double>::infinity();
    } else if (t == "-INF") {
        Value = -std::numeric_limits<double>::infinity();
    } else {
        return false;
    }
    return true;
}
}  // namespace

void TKBasicValuePin::SetSliceFromView(std::int32_t Slice, std::string_view Text) {
    double value = 0;
    if (!TryStrToFloat(Text, value) && !TryNonFiniteText(Text, value)) {
        value = SubType ? GetValueSubType()->Default : 0;
        // A stored text no reader takes ("0x10") is said, and its patch shows
        // that a save would write the value read; an empty one is the default.
        if (!TrimBlanks(Text).empty()) NoteUnreadValue(FDescription, Text, FloatToStr(value));
    }
    SetValueNotify(Slice, value);
}

double TKBasicValuePin::ValueOfText(std::string_view Text, double Default) {
    double value = 0;
    if (!TryStrToFloat(Text, value) && !TryNonFiniteText(Text, value)) value = Default;
    return value;
}

void TKBasicValuePin::AdoptValues(TKValueArray& Values, std::vector<std::uint8_t>& Flags) {
    const auto count = static_cast<std::int32_t>(Values.size());
    AdoptSlices(count, [&] {
        if (count <= KInlineSlices) {
            std::copy(Values.begin(), Values.end(), FInline);
            FData = FInline;
        } else {
            if (!FValues) FValues = new TKValueArray();
            FValues->swap(Values);
            FData = FValues->data();
        }
        if (auto* flagged = dynamic_cast<TKDiffValuePin*>(this)) {
            Flags.resize(static_cast<std::size_t>(count), 1);
            flagged->SliceChangedFlags.swap(Flags);
        }
    });
}

std::string TKBasicValuePin::GetSliceDisplayText(std::int32_t Slice) {
    if (!SubType) return TKPin::GetSliceDisplayText(Slice);
    return GetValueSubType()->ValueToText(GetValue(Slice));
}

TKPinValueCoding TKBasicValuePin::GetValueCoding() const { return pvcValue; }

void TKBasicValuePin::CopySlicesFrom(TKPin* Source, std::int32_t From, std::int32_t To) {
    auto* source = dynamic_cast<TKBasicValuePin*>(Source);
    ZK_ASSERT(source, "value pins copy slices from value pins only");
    const std::int32_t n = SliceCount;
    // A negative start would write before the array.
    From = std::max(std::min(From, n - 1), 0);
    To = std::min(To, n - 1);
    const std::int32_t len = To - From + 1;
    const std::int32_t s = *source->FReadCount;
    const std::int32_t sFrom = std::max(std::min(From, s - 1), 0);
    const std::int32_t sTo = std::min(To, s - 1);
    const std::int32_t run = sTo - sFrom + 1;
    if (len <= 0 || run <= 0) return;
    const double* block = source->ReadData() + sFrom;
    double* target = FData + From;
    for (std::int32_t done = 0; done < len; done += run) {
        const std::int32_t part = std::min(run, len - done);
        std::copy(block, block + part, target + done);
    }
}

TKPin* TKBasicValuePin::CreateLike(TKBasicNode* Owner, TKPin* Template) {
    auto* templ = dynamic_cast<TKBasicValuePin*>(Template);
    ZK_ASSERT(templ, "a value pin is created like a value pin only");
    return CreateNew(Owner, templ->GetName(), templ->GetMethod(),
                     static_cast<TKPinDirection>(templ->Direction), templ->GetValueSubType(),
                     static_cast<TKPinSliceMode>(templ->SliceMode), templ->GetEntryOrder(0));
}

bool TKBasicValuePin::ReserveSlices(std::int32_t Count) {
    if (Count <= KInlineSlices) return true;
    CheckStorage(Count, BytesPerSlice());
    if (!FValues) FValues = new TKValueArray();
    if (static_cast<std::size_t>(Count) > FValues->capacity()) {
        FValues->reserve(static_cast<std::size_t>(Count));
        // Slices in the inline storage move when the count passes it (the
        // room is kept: ResizeValues assigns them within it).
        if (FData != FInline) FData = FValues->data();
    }
    return true;
}

void TKBasicValuePin::ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) {
    if (NewCount < 0) NewCount = 0;
    if (OldCount < 0) OldCount = 0;
    // The first min(OldCount, NewCount) slices move to the new storage.
    double* data;
    if (NewCount <= KInlineSlices) {
        if (FData != FInline) std::copy(FData, FData + std::min(OldCount, NewCount), FInline);
        data = FInline;
        // The array stays for the next growth, but not a large block of it.
        if (FValues) {
            FValues->clear();
            GiveBackSpare(*FValues);
        }
    } else {
        if (!FValues) FValues = new TKValueArray();
        if (FData == FInline) {
            FValues->assign(FInline, FInline + std::min(OldCount, KInlineSlices));
        } else if (static_cast<std::size_t>(NewCount) > FValues->capacity()) {
            // Readers (an input reading in place) keep seeing the old slices
            // while the storage grows and events are answered.
            FValues->reserve(static_cast<std::size_t>(NewCount));
            FData = FValues->data();
        }
        ResizeAnswering(*FValues, static_cast<std::size_t>(NewCount));
        if (NewCount < OldCount) GiveBackSpare(*FValues);
        data = FValues->data();
    }
    FData = data;
    if (OldCount > 0) {
        // The pin base passes 1 <= CycleCount <= OldCount; anything else repeats all old slices.
        if (CycleCount < 1 || CycleCount > OldCount) CycleCount = OldCount;
        ForEachAnswering(OldCount, NewCount,
                         [data, CycleCount](std::int32_t i) { data[i] = data[i % CycleCount]; });
    } else {
        const double value = SubType ? GetValueSubType()->Default : 0;
        ForEachAnswering(0, NewCount, [data, value](std::int32_t i) { data[i] = value; });
    }
}

// ---------------------------------------------------------------------------
// TKValuePin

void TKValuePin::ReadConnectionInPlace() {
    auto* source = static_cast<TKBasicValuePin*>(Connections.First());
    FReadData = source->ReadDataRef();
    FReadCount = &source->SliceCount;
}

void TKValuePin::AddConnection(TKPin* Other) {
    TKPin::AddConnection(Other);
    if (IsInput()) ReadConnectionInPlace();
}

void TKValuePin::RemoveConnection(TKPin* Other) {
    TKPin::RemoveConnection(Other);
    if (!IsInput()) return;
    if (*FReadCount > 0 && FReadData != &FData) {
        for (std::int32_t i = 0; i < SliceCount; ++i) FData[i] = GetValue(i);
    }
    FReadData = &FData;
    FReadCount = &SliceCount;
    // An input with a further connection (through a jumper) reads that one now.
    if (Connections.Count() > 0) ReadConnectionInPlace();
}

void TKValuePin::CopyAllUpstreamValues(std::int32_t, std::int32_t) {}

bool TKValuePin::FollowsNodeSliceCount() { return IsOutput() && SliceMode == cmpsmNode; }

// ---------------------------------------------------------------------------
// TKDiffValuePin

namespace {
// The change rule of a sub-type. The tests run in this order because Boolean
// sub-types carry the integer flag too.
enum class TKChangeRule : std::uint8_t { Boolean, Integer, Threshold };

TKChangeRule RuleOf(const TKValueSubType* SubType) {
    if (SubType && (SubType->Flags & vfBoolean)) return TKChangeRule::Boolean;
    if (SubType && (SubType->Flags & vfInteger)) return TKChangeRule::Integer;
    return TKChangeRule::Threshold;
}

bool Differs(TKChangeRule Rule, double Epsilon, double Old, double New) {
    switch (Rule) {
        case TKChangeRule::Boolean:
            return FloatToBool(New) != FloatToBool(Old);
        case TKChangeRule::Integer:
            return RoundHalfUp(New) != RoundHalfUp(Old);
        default:
            return std::fabs(New - Old) > Epsilon;
    }
}

// Compares Count own slices with the source (which wraps by SourceCount) and
// stores what changed through Take; answers whether any did.
template <typename TDiffers, typename TTake>
bool CopyChanged(double* Own, std::uint8_t* Flags, std::int32_t Count, const double* Source,
                 std::int32_t SourceCount, TDiffers DiffersFn, TTake Take) {
    bool any = false;
    for (std::int32_t i = 0; i < Count; ++i) {
        const double u = SourceCount == Count ? Source[i] : Source[i % SourceCount];
        if (DiffersFn(Own[i], u)) {
            Own[i] = Take(u);
            Flags[i] = 1;
            any = true;
        }
    }
    return any;
}
}  // namespace

void TKDiffValuePin::SetValueNotify(std::int32_t Slice, double Value) {
    const std::size_t p = SliceAt(Slice, SliceCount);
    if (p == KNoSlice) return;
    const TKValueSubType* subType = GetValueSubType();
    double& own = FData[p];
    if (!Differs(RuleOf(subType), subType ? subType->Epsilon : 0, own, Value)) return;
    SliceChangedFlags[p] = 1;
    Changed = 1;
    SyncChanged = 1;
    own = Value;
    if (OnChangeMethod.Assigned()) OnChangeMethod(this, Slice, Slice, SliceCount);
}

void TKDiffValuePin::CopyAllUpstreamValues(std::int32_t From, std::int32_t To) {
    ZK_ASSERT(From == 0 && To == SliceCount - 1, "CopyAllUpstreamValues");
    auto* source = static_cast<TKBasicValuePin*>(Connections.First());
    const std::int32_t sourceCount = source->ReadCount();
    const std::int32_t count = To + 1;
    if (count <= 0 || sourceCount <= 0) return;
    double* own = FData;
    std::uint8_t* flags = SliceChangedFlags.data();
    const double* in = source->ReadData();
    const TKValueSubType* subType = GetValueSubType();
    bool any;
    switch (RuleOf(subType)) {
        case TKChangeRule::Boolean:
            any = CopyChanged(
                own, flags, count, in, sourceCount,
                [](double Old, double New) { return FloatToBool(New) != FloatToBool(Old); },
                [](double New) { return BoolToFloat(FloatToBool(New)); });
            break;
        case TKChangeRule::Integer:
            any = CopyChanged(
                own, flags, count, in, sourceCount,
                [](double Old, double New) { return RoundHalfUp(New) != RoundHalfUp(Old); },
                [](double New) { return static_cast<double>(RoundHalfUp(New)); });
            break;
        default: {
            const double epsilon = subType ? subType->Epsilon : 0;
            any = CopyChanged(
                own, flags, count, in, sourceCount,
                [epsilon](double Old, double New) { return std::fabs(New - Old) > epsilon; },
                [](double New) { return New; });
            break;
        }
    }
    if (any) {
        Changed = 1;
        SyncChanged = 1;
    }
}

bool TKDiffValuePin::ReserveSlices(std::int32_t Count) {
    if (!TKBasicValuePin::ReserveSlices(Count)) return false;
    if (Count > 0) SliceChangedFlags.reserve(static_cast<std::size_t>(Count));
    return true;
}

void TKDiffValuePin::ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) {
    TKBasicValuePin::ResizeValues(OldCount, NewCount, CycleCount);
    ResizeAnswering(SliceChangedFlags, static_cast<std::size_t>(NewCount));
    if (NewCount < OldCount) GiveBackSpare(SliceChangedFlags);
    ForEachAnswering(std::max(OldCount, 0), NewCount,
                     [this](std::int32_t i) { SliceChangedFlags[static_cast<std::size_t>(i)] = 1; });
}

void TKDiffValuePin::ClearSliceChanged(std::int32_t Slice) {
    if (Slice >= 0 && Slice < SliceCount) SliceChangedFlags[static_cast<std::size_t>(Slice)] = 0;
}

void TKDiffValuePin::ClearSlicesChanged() {
    std::fill(SliceChangedFlags.begin(), SliceChangedFlags.end(), 0);
}

void TKDiffValuePin::MarkAllSlicesChanged() {
    TKPin::MarkAllSlicesChanged();
    std::fill(SliceChangedFlags.begin(), SliceChangedFlags.end(), 1);
}

void TKDiffValuePin::MarkSliceChanged(std::int32_t Slice) {
    TKPin::MarkSliceChanged(Slice);
    const std::size_t at = SliceAt(Slice, SliceCount);
    if (at != KNoSlice) SliceChangedFlags[at] = 1;
}

void TKDiffValuePin::MarkSlicesChanged(std::int32_t From, std::int32_t To) {
    TKPin::MarkSlicesChanged(From, To);
    if (SliceCount <= 0) return;
    MarkSliceRange(SliceChangedFlags, From, To, SliceCount, std::uint8_t{1});
}

// ---------------------------------------------------------------------------
// The last whole frame

void TKBasicValuePin::ClearToNothing() {
    bool changed = false;
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        if (std::bit_cast<std::uint64_t>(FData[i]) != 0) {
            FData[i] = 0;
            changed = true;
        }
    }
    if (changed) MarkAllSlicesChanged();
}

// A copy of the slices into storage kept from frame to frame: nothing is
// allocated in a steady state. A pin of more than KKeptValueSlices slices,
// or one whose copy finds no room, is not kept (see TKPin::KeepWhole).
void TKBasicValuePin::KeepWhole() {
    FWholeCount = -1;
    if (SliceCount <= KInlineSlices) {
        if (SliceCount > 0) FWholeInline = FData[0];
    } else {
        if (SliceCount > KKeptValueSlices) return;
        try {
            if (!FWhole) FWhole = new TKValueArray();
            FWhole->assign(FData, FData + SliceCount);
        } catch (const std::exception&) {
            return;
        }
    }
    FWholeCount = SliceCount;
}

void TKBasicValuePin::RestoreWhole() {
    const std::int32_t count = FWholeCount;
    if (count < 0) return;
    FWholeCount = -1;
    if (SliceCount != count) {
        try {
            Resize(count);
        } catch (const std::exception&) {
            return;
        }
    }
    if (count <= KInlineSlices) {
        if (count > 0) FData[0] = FWholeInline;
    } else {
        std::copy(FWhole->begin(), FWhole->begin() + count, FData);
    }
}

}  // namespace zarn
