#include "nodes/spreads/CrossNodes.h"

#include <algorithm>
#include <limits>

#include "core/runtime/KeepAnswering.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/spreads/SimpleSpreadNode.h"

namespace zarn {

namespace {

constexpr std::int64_t KMaxCrossCount = std::numeric_limits<std::int32_t>::max();

// The log entry, without severity, of a count that does not match what was written.
void LogInconsistentCount(TKNode* Node, std::int32_t Written, std::int32_t Count) {
    const TKFormatArg args[] = {TKFormatArg(Written), TKFormatArg(Count)};
    Node->Log("slicecount calculation in TKCrossNode inconsistent (k=%d slicecount=%d)",
              TKFormatArgs(args, 2), cmlNone);
}

}  // namespace

// --- Cross (2d) -----------------------------------------------------------------------------

void TKCrossNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "generates all combination pairs of the two inputs at the output");
}

TKCrossNode::TKCrossNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKCrossNode, Evaluate);
    XInPin = TKValuePin::New(this, "X In", TKPinMethod(), cmpdInput, GValueReal);
    YInPin = TKValuePin::New(this, "Y In", TKPinMethod(), cmpdInput, GValueReal);
    UpperPin =
        TKValuePin::New(this, "Include Upper", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    LowerPin =
        TKValuePin::New(this, "Include Lower", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    EqualPin =
        TKValuePin::New(this, "Include Equal", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    XOutPin = TKValuePin::New(this, "X Out", evaluate, cmpdOutput, GValueReal);
    YOutPin = TKValuePin::New(this, "Y Out", evaluate, cmpdOutput, GValueReal);
}

std::int32_t TKCrossNode::CalcSliceCount() {
    const std::int64_t a = RequestedCount(XInPin);
    const std::int64_t b = RequestedCount(YInPin);
    const bool upper = RequestedCount(UpperPin) > 0 && UpperPin->GetBoolean(0);
    const bool lower = RequestedCount(LowerPin) > 0 && LowerPin->GetBoolean(0);
    const bool equal = RequestedCount(EqualPin) > 0 && EqualPin->GetBoolean(0);
    if (a == 0 || b == 0 || !TKNode::CalcSliceCount()) return 0;
    const std::int64_t m = std::min(a, b);
    const std::int64_t e = (m * m - m) / 2;
    std::int64_t count = 0;
    if (equal) count += m;
    if (lower) count += e;
    if (upper) count += e;
    if (lower && b < a) count += b * (a - b);
    if (upper && a < b) count += (b - a) * a;
    if (count > KMaxCrossCount) {
        LogWarningFmt("Cross: %d pairs and more asked for; the output stops at %d", KMaxCrossCount,
                      KMaxCrossCount);
        count = KMaxCrossCount;
    }
    return static_cast<std::int32_t>(count);
}

void TKCrossNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    const bool upper = UpperPin->GetBoolean(0);
    const bool lower = LowerPin->GetBoolean(0);
    const bool equal = EqualPin->GetBoolean(0);
    UpdateInputs(From, To);
    const std::int32_t nx = XInPin->ReadCount();
    const std::int32_t ny = YInPin->ReadCount();
    const std::int32_t total = SliceCount;
    double* xo = XOutPin->WriteData();
    double* yo = YOutPin->WriteData();
    std::int32_t i = 0;
    for (std::int32_t j = 0; j < ny && i < total; ++j) {
        const double y = YInPin->GetValue(j);
        for (std::int32_t k = 0; k < nx && i < total; ++k) {
            if ((lower && j < k) || (equal && j == k) || (upper && k < j)) {
                xo[i] = XInPin->GetValue(k);
                yo[i] = y;
                ++i;
            }
        }
        KeepAnswering(nx);
    }
    if (i != total) LogInconsistentCount(this, i, total);
    OutputsRangeUpdated(From, To);
}

// --- Cross (3d) -----------------------------------------------------------------------------

void TKCross3dNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "generates all combination triplets of the inputs at the outputs");
}

TKCross3dNode::TKCross3dNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKCross3dNode, Evaluate);
    XInPin = TKValuePin::New(this, "X In", TKPinMethod(), cmpdInput, GValueReal);
    YInPin = TKValuePin::New(this, "Y In", TKPinMethod(), cmpdInput, GValueReal);
    ZInPin = TKValuePin::New(this, "Z In", TKPinMethod(), cmpdInput, GValueReal);
    XOutPin = TKValuePin::New(this, "X Out", evaluate, cmpdOutput, GValueReal);
    YOutPin = TKValuePin::New(this, "Y Out", evaluate, cmpdOutput, GValueReal);
    ZOutPin = TKValuePin::New(this, "Z Out", evaluate, cmpdOutput, GValueReal);
}

std::int32_t TKCross3dNode::CalcSliceCount() {
    // Three counts of up to 2^31 pass 64 bits: the product stops once it passes the most.
    std::int64_t count = RequestedCount(XInPin);
    for (TKValuePin* pin : {YInPin, ZInPin}) count = std::min(count * RequestedCount(pin), KMaxCrossCount + 1);
    if (count > KMaxCrossCount) {
        LogWarningFmt("Cross: %d triplets and more asked for; the output stops at %d", KMaxCrossCount,
                      KMaxCrossCount);
        return static_cast<std::int32_t>(KMaxCrossCount);
    }
    return static_cast<std::int32_t>(count);
}

void TKCross3dNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t nx = XInPin->ReadCount();
    const std::int32_t ny = YInPin->ReadCount();
    const std::int32_t nz = ZInPin->ReadCount();
    const std::int32_t total = SliceCount;
    double* xo = XOutPin->WriteData();
    double* yo = YOutPin->WriteData();
    double* zo = ZOutPin->WriteData();
    std::int32_t i = 0;
    for (std::int32_t j = 0; j < nz && i < total; ++j)
        for (std::int32_t k = 0; k < ny && i < total; ++k) {
            for (std::int32_t l = 0; l < nx && i < total; ++l, ++i) {
                xo[i] = XInPin->GetValue(l);
                yo[i] = YInPin->GetValue(k);
                zo[i] = ZInPin->GetValue(j);
            }
            KeepAnswering(nx);
        }
    if (i != total) LogInconsistentCount(this, i, total);
    OutputsRangeUpdated(From, To);
}

// --- SwapDim --------------------------------------------------------------------------------

void TKSwapDimensionsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help =
        "swaps rows with columns of a 2dimensional matrix of bins. \r\nordering was   Bin, Row, Column. "
        "\r\nordering will be   Bin, Column, Row";
    Info.Credits.clear();
}

TKSwapDimensionsNode::TKSwapDimensionsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
    ColumnCountPin =
        TKValuePin::New(this, "Column Count", TKPinMethod(), cmpdInput, GValueIntegerMin1, cmpsmSingle);
    RowCountPin =
        TKValuePin::New(this, "Row Count", TKPinMethod(), cmpdInput, GValueIntegerMin1, cmpsmSingle);
    BinSizePin = TKValuePin::New(this, "Bin Size", TKPinMethod(), cmpdInput, GValueIntegerMin1, cmpsmSingle);
    BinSizePin->SetEntryVisibility(0, 2);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKSwapDimensionsNode, Evaluate),
                                cmpdOutput, GValueReal);
}

namespace {
// (K + B * Cell) mod N without overflow: the factors are reduced first (B and
// Cell can each pass 2^31, their product 64 bits).
std::int64_t SwapDimIndex(std::int64_t K, std::int64_t B, std::int64_t Cell, std::int64_t N) {
    return (K % N + (B % N) * (Cell % N) % N) % N;
}
}  // namespace

std::int32_t TKSwapDimensionsNode::CalcSliceCount() {
    if (RequestedCount(InputPin) == 0 || RequestedCount(ColumnCountPin) == 0 ||
        RequestedCount(RowCountPin) == 0 || RequestedCount(BinSizePin) == 0)
        return 0;
    // Three 31-bit factors can pass 64 bits: a product that overflows is as
    // much too large as one past the largest count.
    std::int64_t count = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(BinSizePin->GetIntegerMin1(0)),
                               static_cast<std::int64_t>(ColumnCountPin->GetIntegerMin1(0)), &count) ||
        __builtin_mul_overflow(count, static_cast<std::int64_t>(RowCountPin->GetIntegerMin1(0)), &count) ||
        count > KMaxCrossCount) {
        LogWarningFmt("SwapDim: %d slices and more asked for; the output stops at %d", KMaxCrossCount,
                      KMaxCrossCount);
        return static_cast<std::int32_t>(KMaxCrossCount);
    }
    return static_cast<std::int32_t>(count);
}

void TKSwapDimensionsNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int64_t b = BinSizePin->GetIntegerMin1(0);
    const std::int64_t c = ColumnCountPin->GetIntegerMin1(0);
    const std::int64_t r = RowCountPin->GetIntegerMin1(0);
    const std::int64_t n = InputPin->ReadCount();
    const std::int32_t total = SliceCount;
    double* out = OutputPin->WriteData();
    std::int32_t i = 0;
    if (n > 0)
        for (std::int64_t col = 0; col < c && i < total; ++col)
            for (std::int64_t row = 0; row < r && i < total; ++row) {
                for (std::int64_t k = 0; k < b && i < total; ++k)
                    out[i++] = InputPin->GetValue(static_cast<std::int32_t>(SwapDimIndex(k, b, c * row + col, n)));
                KeepAnswering(b);
            }
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
