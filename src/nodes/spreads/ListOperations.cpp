#include "nodes/spreads/ListOperations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/types/PredefinedValueTypes.h"
#include "nodes/spreads/SimpleSpreadNode.h"
#include "utils/Errors.h"
#include "utils/MathUtils.h"

namespace zarn {

namespace {

// Index I wrapped into 0 .. N - 1 (N > 0), for any I of 64 bits.
inline std::int32_t Wrapped(std::int64_t I, std::int32_t N) {
    std::int64_t r = I % N;
    if (r < 0) r += N;
    return static_cast<std::int32_t>(r);
}

}  // namespace

// --- CAR and CDR ----------------------------------------------------------------------------

void TKCARNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKListNode>(Self, Info, "Splits the spread into the first element and the rest");
}

TKCARNode::TKCARNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKListNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    FirstSlicePin = TKValuePin::New(this, "First Slice", ZK_PIN_METHOD(this, TKCARNode, EvaluateFirst),
                                    cmpdOutput, GValueReal, cmpsmManual);
    RemainderPin = TKValuePin::New(this, "Remainder", ZK_PIN_METHOD(this, TKCARNode, EvaluateRemainder),
                                   cmpdOutput, GValueReal, cmpsmManual);
}

std::int32_t TKCARNode::CalcSliceCount() {
    const std::int32_t n = InputPin->RequestedSliceCount;
    FirstSlicePin->SetManualSliceCount(n > 0 ? 1 : 0);
    RemainderPin->SetManualSliceCount(std::max(n - 1, 0));
    return 1;
}

void TKCARNode::EvaluateFirst(TKPin*, std::int32_t, std::int32_t To, std::int32_t) {
    InputPin->Update(true);
    FirstSlicePin->WriteData()[0] = InputPin->GetValue(0);
    FirstSlicePin->CallRangeUpdated(0, To, true);
}

void TKCARNode::EvaluateRemainder(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    InputPin->Update(true);
    double* out = RemainderPin->WriteData();
    for (std::int32_t b = From; b <= To; ++b) out[b] = InputPin->GetValue(b + 1);
    RemainderPin->CallRangeUpdated(From, To, true);
}

void TKCDRNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKListNode>(Self, Info, "Splits the spread into the last element and the rest");
}

TKCDRNode::TKCDRNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKListNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    RemainderPin = TKValuePin::New(this, "Remainder", ZK_PIN_METHOD(this, TKCDRNode, EvaluateRemainder),
                                   cmpdOutput, GValueReal, cmpsmManual);
    LastSlicePin = TKValuePin::New(this, "Last Slice", ZK_PIN_METHOD(this, TKCDRNode, EvaluateLast),
                                   cmpdOutput, GValueReal, cmpsmManual);
}

std::int32_t TKCDRNode::CalcSliceCount() {
    const std::int32_t n = InputPin->RequestedSliceCount;
    LastSlicePin->SetManualSliceCount(n > 0 ? 1 : 0);
    RemainderPin->SetManualSliceCount(std::max(n - 1, 0));
    return 1;
}

void TKCDRNode::EvaluateRemainder(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    InputPin->Update(true);
    double* out = RemainderPin->WriteData();
    for (std::int32_t b = From; b <= To; ++b) out[b] = InputPin->GetValue(b);
    RemainderPin->CallRangeUpdated(From, To, true);
}

void TKCDRNode::EvaluateLast(TKPin*, std::int32_t, std::int32_t To, std::int32_t) {
    InputPin->Update(true);
    LastSlicePin->WriteData()[0] = InputPin->GetValue(InputPin->ReadCount() - 1);
    LastSlicePin->CallRangeUpdated(0, To, true);
}

// --- Cons -------------------------------------------------------------------------------------

void TKConsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKListNode>(Self, Info, "Concatenates all incoming spreads to one spread");
}

TKConsNode::TKConsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKListNode(Class, ParentPatch, NodeId) {
    TKValuePin* templ = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    InputGroup = new TKDynamicPinGroup(2, templ, TKPinNamer(), true);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKConsNode, EvaluateOutput), cmpdOutput,
                                GValueReal);
}

void TKConsNode::Destroy() {
    delete InputGroup;
    InputGroup = nullptr;
    TKListNode::Destroy();
}

std::int32_t TKConsNode::CalcSliceCount() {
    std::int64_t total = 0;
    for (std::int32_t k = 0; k < InputGroup->GetPinCount(); ++k)
        total += InputGroup->GetPin(k)->RequestedSliceCount;
    return ClampedSliceCount(this, total);
}

void TKConsNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t Count) {
    ZK_ASSERT(From == 0 && To == Count - 1, "TKConsNode only implemented for full range evalutation");
    InputGroup->UpdatePinsRange(From, To);
    double* out = OutputPin->WriteData();
    std::int32_t l = 0;
    for (std::int32_t k = 0; k < InputGroup->GetPinCount() && l < Count; ++k) {
        const auto* in = static_cast<const TKBasicValuePin*>(InputGroup->GetPin(k));
        const std::int32_t n = std::min(in->ReadCount(), Count - l);
        std::copy(in->ReadData(), in->ReadData() + n, out + l);
        l += n;
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Reverse ----------------------------------------------------------------------------------

void TKReverseNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKListNode>(Self, Info, "Reverses the order of the slices in the spread");
}

TKReverseNode::TKReverseNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKListNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKReverseNode, EvaluateOutput),
                                cmpdOutput, GValueReal);
}

void TKReverseNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t n = SliceCount;
    const double* in = InputPin->ReadData();
    const std::int32_t nIn = InputPin->ReadCount();
    double* out = OutputPin->WriteData();
    if (nIn == n && From >= 0 && To < n) {
        // Every index lies within the input: no division.
        for (std::int32_t c = From; c <= To; ++c) out[c] = in[n - 1 - c];
    } else {
        for (std::int32_t c = From; c <= To; ++c) out[c] = in[Wrapped(n - 1 - c, nIn)];
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Sort -------------------------------------------------------------------------------------

void QuickSortWithIndex(double* Values, double* Indices, std::int32_t L, std::int32_t R) {
    // The partition of [L, R] leaves [L, J] and [I, R] to sort; either order
    // gives the same result, so the loop takes the larger part and the call
    // the smaller one.
    while (L < R) {
        std::int32_t i = L;
        std::int32_t j = R;
        const double p = Values[L + (R - L) / 2];
        do {
            while (Values[i] < p) ++i;
            while (Values[j] > p) --j;
            if (i <= j) {
                std::swap(Values[i], Values[j]);
                std::swap(Indices[i], Indices[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - L < R - i) {
            if (L < j) QuickSortWithIndex(Values, Indices, L, j);
            L = i;
        } else {
            if (i < R) QuickSortWithIndex(Values, Indices, i, R);
            R = j;
        }
    }
}

void TKSortNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKListNode>(Self, Info, "Sorts the slices in the spread by numerical value");
}

TKSortNode::TKSortNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKListNode(Class, ParentPatch, NodeId) {
    InputPin = TKDiffValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKSortNode, EvaluateOutputs), cmpdOutput,
                                GValueReal);
    FormerIndexPin = TKValuePin::New(this, "Former Index", ZK_PIN_METHOD(this, TKSortNode, EvaluateOutputs),
                                     cmpdOutput, GValueReal);
}

void TKSortNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t Count) {
    ZK_ASSERT(From == 0 && To == Count - 1, "TKSortNode only implemented for full range evalutation");
    UpdateInputs(From, To);
    const std::int32_t n = SliceCount;
    // Unchanged input: both outputs keep the last sort.
    const bool sort = InputPin->Changed || n != FSortedCount;
    if (sort) {
        const double* in = InputPin->ReadData();
        const std::int32_t nIn = InputPin->ReadCount();
        double* out = OutputPin->WriteData();
        double* index = FormerIndexPin->WriteData();
        for (std::int32_t i = 0; i < n; ++i) {
            out[i] = in[Wrapped(i, nIn)];
            index[i] = i;
        }
        if (n > 1) QuickSortWithIndex(out, index, 0, n - 1);
        FSortedCount = n;
    }
    OutputPin->CallRangeUpdated(0, n - 1, sort);
    FormerIndexPin->CallRangeUpdated(0, n - 1, sort);
}

// --- Shift ------------------------------------------------------------------------------------

void TKShiftNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKListNode>(Self, Info, "Shifts the slices in the spread upwards by the given phase");
}

TKShiftNode::TKShiftNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKListNode(Class, ParentPatch, NodeId) {
    SpreadPin = TKValuePin::New(this, "Spread", TKPinMethod(), cmpdInput, GValueReal);
    PhasePin = TKValuePin::New(this, "Phase", TKPinMethod(), cmpdInput, GValueCyclic);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKShiftNode, EvaluateOutput), cmpdOutput,
                                GValueReal);
}

void TKShiftNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const double* spread = SpreadPin->ReadData();
    const std::int32_t n = SpreadPin->ReadCount();
    double* out = OutputPin->WriteData();
    for (std::int32_t c = From; c <= To; ++c) {
        const std::int64_t k = RoundHalfUp((1 - FloorFraction(PhasePin->GetValue(c))) * n);
        out[c] = spread[Wrapped(c + k, n)];
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- SetSlice ---------------------------------------------------------------------------------

void TKSetSliceNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKListNode>(Self, Info, "Replace individual slices of the spread with the given input");
}

TKSetSliceNode::TKSetSliceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKListNode(Class, ParentPatch, NodeId) {
    SpreadPin = TKValuePin::New(this, "Spread", TKPinMethod(), cmpdInput, GValueReal);
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    SliceIndexPin =
        TKValuePin::New(this, "Slice Index", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmOwn);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKSetSliceNode, EvaluateOutput),
                                cmpdOutput, GValueReal);
}

std::int32_t TKSetSliceNode::CalcSliceCount() { return SpreadPin->RequestedSliceCount; }

void TKSetSliceNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t n = SliceCount;
    FMap.assign(static_cast<std::size_t>(n), -1);
    const std::int32_t nIndex = SliceIndexPin->ReadCount();
    for (std::int32_t j = 0; j < nIndex; ++j) FMap[Wrapped(SliceIndexPin->GetInteger(j), n)] = j;
    double* out = OutputPin->WriteData();
    for (std::int32_t k = From; k <= To; ++k)
        out[k] = FMap[k] >= 0 ? InputPin->GetValue(FMap[k]) : SpreadPin->GetValue(k);
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- InsertSlice ------------------------------------------------------------------------------

void TKInsertSliceNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKListNode::GetNodeInfo(Self, Info);
    Info.Help = "Insert spreads of a given size into another spread at a specified position";
    Info.Bugs = "Does not deal correctly when 2 spreads are being inserted at the same position";
}

TKInsertSliceNode::TKInsertSliceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKListNode(Class, ParentPatch, NodeId) {
    SpreadPin = TKValuePin::New(this, "Spread", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    SliceIndexPin =
        TKValuePin::New(this, "Slice Index", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmOwn);
    BinSizePin = TKValuePin::New(this, "Bin Size", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmOwn);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKInsertSliceNode, EvaluateOutput),
                                cmpdOutput, GValueReal, cmpsmManual);
}

// "Bin Size"[Entry] rounded, at least 0; 0 without bin sizes.
std::int32_t TKInsertSliceNode::BlockSize(std::int32_t Entry) const {
    return BinSizePin->ReadCount() > 0 ? BinSizePin->GetIntegerMin0(Entry) : 0;
}

std::int32_t TKInsertSliceNode::CalcSliceCount() {
    // The sizes are needed before the inputs can be pulled: their sources are.
    PullSource(SliceIndexPin);
    PullSource(BinSizePin);
    std::int64_t total = SpreadPin->RequestedSliceCount;
    const std::int32_t entries = SliceIndexPin->RequestedSliceCount;
    for (std::int32_t j = 0; j < entries; ++j) total += BlockSize(j);
    OutputPin->SetManualSliceCount(ClampedSliceCount(this, total));
    return 1;
}

void TKInsertSliceNode::EvaluateOutput(TKPin*, std::int32_t, std::int32_t, std::int32_t Count) {
    UpdateInputs(0, Count - 1);
    const std::int32_t n = Count;
    const std::int32_t entries = SliceIndexPin->ReadCount();
    // Entries by position, each position's entries in entry order.
    FFirst.assign(static_cast<std::size_t>(n), -1);
    FNext.assign(static_cast<std::size_t>(std::max(entries, 0)), -1);
    for (std::int32_t j = entries - 1; j >= 0; --j) {
        const std::int32_t p = Wrapped(SliceIndexPin->GetInteger(j), n);
        FNext[j] = FFirst[p];
        FFirst[p] = j;
    }
    double* out = OutputPin->WriteData();
    std::int32_t s = 0;
    std::int32_t m = 0;
    std::int32_t l = 0;
    for (std::int32_t k = 0; k < n && l < n; ++k) {
        std::int32_t written = 0;
        for (std::int32_t j = FFirst[k]; j >= 0 && l < n; j = FNext[j]) {
            const std::int32_t size = BlockSize(j);
            for (std::int32_t q = 0; q < size && l < n; ++q, ++written) out[l++] = InputPin->GetValue(m++);
        }
        // A position without a block (or with empty blocks only) takes the
        // next spread slice; after a block the spread slice follows at the
        // next position.
        if (written == 0) out[l++] = SpreadPin->GetValue(s++);
    }
    OutputPin->CallRangeUpdated(0, n - 1, true);
}

// --- KeySort ----------------------------------------------------------------------------------

void TKKeySortNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKListNode>(
        Self, Info, "Sort incoming data packages by key values and get the data at specified positions");
}

TKKeySortNode::TKKeySortNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKListNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    PackageSizePin =
        TKValuePin::New(this, "Package Size", TKPinMethod(), cmpdInput, GValueIntegerMin1, cmpsmSingle);
    KeyPin = TKValuePin::New(this, "Key", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    KeyPositionPin =
        TKValuePin::New(this, "Key Position", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
    GetPositionPin =
        TKValuePin::New(this, "Get Position", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmOwn);
    EpsilonPin = TKValuePin::New(this, "Epsilon", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKKeySortNode, EvaluateOutput),
                                cmpdOutput, GValueReal, cmpsmManual);
}

std::int32_t TKKeySortNode::CalcSliceCount() {
    OutputPin->SetManualSliceCount(ClampedSliceCount(
        this, static_cast<std::int64_t>(KeyPin->RequestedSliceCount) * GetPositionPin->RequestedSliceCount));
    return 1;
}

void TKKeySortNode::EvaluateOutput(TKPin*, std::int32_t, std::int32_t, std::int32_t Count) {
    UpdateInputs(0, Count - 1);
    OutputPin->CallRangeUpdated(0, Count - 1, true);
    for (std::int32_t i = 0; i < Inputs.Count(); ++i)
        if (static_cast<TKBasicValuePin*>(Inputs.Get(i))->ReadCount() <= 0) return;
    const std::int32_t size = PackageSizePin->GetInteger(0);
    if (size < 1) {
        LogWarningFmt("Package Size %d: a package holds at least one slice", size);
        return;
    }
    const std::int32_t n = InputPin->ReadCount();
    const std::int32_t keys = KeyPin->ReadCount();
    const std::int32_t gets = GetPositionPin->ReadCount();
    const std::int64_t keyPosition = KeyPositionPin->GetInteger(0);
    double* out = OutputPin->WriteData();
    // Every package once, the last one possibly short (its slices wrap); a
    // later match overwrites an earlier one.
    const std::int64_t packages = (static_cast<std::int64_t>(n) + size - 1) / size;
    for (std::int64_t c = 0; c < packages; ++c) {
        const std::int64_t base = c * size;
        const double key = InputPin->ReadData()[Wrapped(base + keyPosition, n)];
        for (std::int32_t g = 0; g < keys; ++g) {
            if (!(std::fabs(key - KeyPin->GetValue(g)) <= EpsilonPin->GetValue(g))) continue;
            for (std::int32_t i = 0; i < gets; ++i)
                out[static_cast<std::int64_t>(g) * gets + i] =
                    InputPin->ReadData()[Wrapped(base + GetPositionPin->GetInteger(i), n)];
        }
    }
}

}  // namespace zarn
