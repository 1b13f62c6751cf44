#include "nodes/spreads/SpreadGenerators.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/runtime/KeepAnswering.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/ExtendedMath.h"
#include "utils/MathUtils.h"
#include "utils/Random.h"

namespace zarn {

TKEnumSubType* GEnumSpreadAlignment = nullptr;

namespace {

// 2 pi in extended precision.
constexpr long double KTwoPiL = 6.283185307179586477L;

// FloorFractionExt(X) without its library calls for 0 < X < 2^62, where the
// floor is X truncated and X minus its floor is exact. Other arguments (zero,
// whose sign the full routine fixes, negatives, NaN, the infinities) go to
// the full routine.
inline long double SpreadFraction(long double X) {
    if (!(X > 0 && X < 0x1p62L)) return FloorFractionExt(X);
    const auto whole = static_cast<long double>(static_cast<std::int64_t>(X));
    return X + -whole;
}

// The seed a bin starts from: "Random Seed" rounded half up, plus 1, in 32 bits.
std::uint32_t BinSeed(double Seed) { return static_cast<std::uint32_t>(RoundHalfUp(Seed)) + 1u; }

}  // namespace

// --- LinearSpread -------------------------------------------------------------------------

void TKLinearSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSimpleSpreadNode>(
        Self, Info, "creates a spread of values linearly spread across the given interval");
}

TKLinearSpreadNode::TKLinearSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSimpleSpreadNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
    WidthPin = TKValuePin::New(this, "Width", TKPinMethod(), cmpdInput, GValueRealDef1);
    AlignmentPin = TKEnumPin::New(this, "Alignment", TKPinMethod(), cmpdInput, GEnumSpreadAlignment);
    PhasePin = TKValuePin::New(this, "Phase", TKPinMethod(), cmpdInput, GValueCyclic);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKSimpleSpreadNode, EvaluateGenerator),
                                cmpdOutput, GValueReal);
}

void TKLinearSpreadNode::CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) {
    const double input = InputPin->GetValue(Bin), width = WidthPin->GetValue(Bin),
                 phase = PhasePin->GetValue(Bin);
    const std::int32_t alignment = AlignmentPin->GetOrd(Bin);
    const long double c = input;
    const long double w = width;
    const long double p = phase;
    const long double lo = c - w * 0.5L;
    const long double hi = c + w * 0.5L;
    const long double range = hi - lo;
    const long double n = Count;
    double* out = OutputPin->WriteData() + Offset;
    // A NaN or an infinite Input or Width, or Phase where the alignment reads
    // it, makes every slice of the bin the same NaN: the bounds or the range
    // are NaN, or infinities of both signs meet, and the fraction of an
    // infinite position is NaN. The bin then takes its first slice's value
    // without the arithmetic for the others, which the extended unit carries
    // out on a slow path for such operands (10 s a frame for sixteen million
    // slices on processors that have it).
    const bool sameNaN = !AllFinite({input, width}) || (alignment != salBlock && !std::isfinite(phase));
    const auto fill = [&](auto Slice) {
        if (sameNaN) {
            const double first = Slice(0);
            ForEachAnswering(0, Count, [&](std::int32_t i) { out[i] = first; });
        } else {
            ForEachAnswering(0, Count, [&](std::int32_t i) { out[i] = Slice(i); });
        }
    };
    switch (alignment) {
        case salLeftJustified:
            fill([&](std::int32_t i) { return static_cast<double>(lo + SpreadFraction(i / n + p) * range); });
            break;
        case salRightJustified:
            fill([&](std::int32_t i) {
                return static_cast<double>(lo + (1 - SpreadFraction(1 - ((i + 1) / n + p))) * range);
            });
            break;
        case salCentered: {
            const long double shift = p + 0.5L / n;
            fill([&](std::int32_t i) {
                return static_cast<double>(lo + SpreadFraction(i / n + shift) * range);
            });
            break;
        }
        case salBlock:
            if (Count == 1) {
                out[0] = static_cast<double>(c);
            } else {
                const long double last = Count - 1;
                fill([&](std::int32_t i) { return static_cast<double>(lo + (i / last) * range); });
            }
            break;
        default:
            // Any other ordinal writes nothing.
            break;
    }
}

// --- CircularSpread -----------------------------------------------------------------------

void TKCircularSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSimpleSpreadNode>(Self, Info, "creates a spread of values forming an oval");
}

TKCircularSpreadNode::TKCircularSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSimpleSpreadNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKSimpleSpreadNode, EvaluateGenerator);
    InputXPin = TKValuePin::New(this, "Input X", TKPinMethod(), cmpdInput, GValueReal);
    InputYPin = TKValuePin::New(this, "Input Y", TKPinMethod(), cmpdInput, GValueReal);
    WidthPin = TKValuePin::New(this, "Width", TKPinMethod(), cmpdInput, GValueRealDef1);
    HeightPin = TKValuePin::New(this, "Height", TKPinMethod(), cmpdInput, GValueRealDef1);
    FactorPin = TKValuePin::New(this, "Factor", TKPinMethod(), cmpdInput, GValueRealDef1);
    PhasePin = TKValuePin::New(this, "Phase", TKPinMethod(), cmpdInput, GValueCyclic);
    OutputXPin = TKValuePin::New(this, "Output X", evaluate, cmpdOutput, GValueReal);
    OutputYPin = TKValuePin::New(this, "Output Y", evaluate, cmpdOutput, GValueReal);
}

void TKCircularSpreadNode::CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) {
    const long double x = InputXPin->GetValue(Bin);
    const long double y = InputYPin->GetValue(Bin);
    const long double rx = 0.5L * WidthPin->GetValue(Bin);
    const long double ry = 0.5L * HeightPin->GetValue(Bin);
    const long double factor = FactorPin->GetValue(Bin);
    const long double phase = PhasePin->GetValue(Bin);
    const long double n = Count;
    double* outX = OutputXPin->WriteData() + Offset;
    double* outY = OutputYPin->WriteData() + Offset;
    ForEachAnswering(0, Count, [&](std::int32_t i) {
        double s, c;
        SinCosExt(KTwoPiL * SpreadFraction(factor * (i / n) + phase), s, c);
        outX[i] = static_cast<double>(x + rx * c);
        outY[i] = static_cast<double>(y + ry * s);
    });
}

// --- RandomSpread -------------------------------------------------------------------------

void TKRandomSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSimpleSpreadNode>(Self, Info, "creates a spread of values randomly filling a range");
}

TKRandomSpreadNode::TKRandomSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSimpleSpreadNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
    WidthPin = TKValuePin::New(this, "Width", TKPinMethod(), cmpdInput, GValueRealDef1);
    RandomSeedPin = TKValuePin::New(this, "Random Seed", TKPinMethod(), cmpdInput, GValueIntegerMin0);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKSimpleSpreadNode, EvaluateGenerator),
                                cmpdOutput, GValueReal);
}

void TKRandomSpreadNode::CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) {
    const long double center = InputPin->GetValue(Bin);
    const long double width = WidthPin->GetValue(Bin);
    GRandom.SetSeed(BinSeed(RandomSeedPin->GetValue(Bin)));
    double* out = OutputPin->WriteData() + Offset;
    ForEachAnswering(0, Count, [&](std::int32_t i) {
        out[i] = static_cast<double>((GRandom.Draw() - 0.5L) * width + center);
    });
}

// --- GaussianSpread -----------------------------------------------------------------------

void TKGaussianSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSimpleSpreadNode>(Self, Info,
                                          "creates a range of values with a gaussian normal distribution");
}

TKGaussianSpreadNode::TKGaussianSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSimpleSpreadNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
    DeviationPin = TKValuePin::New(this, "Standard Deviation", TKPinMethod(), cmpdInput, GValueRealDef1);
    RandomSeedPin = TKValuePin::New(this, "Random Seed", TKPinMethod(), cmpdInput, GValueIntegerMin0);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKSimpleSpreadNode, EvaluateGenerator),
                                cmpdOutput, GValueReal);
}

void TKGaussianSpreadNode::CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) {
    const long double center = InputPin->GetValue(Bin);
    const long double deviation = DeviationPin->GetValue(Bin);
    GRandom.SetSeed(BinSeed(RandomSeedPin->GetValue(Bin)));
    double* out = OutputPin->WriteData() + Offset;
    ForEachAnswering(0, Count, [&](std::int32_t i) {
        // The polar method; only the first deviate of each pair is used.
        long double u, s;
        do {
            u = 2 * static_cast<long double>(GRandom.Draw()) - 1;
            const long double v = 2 * static_cast<long double>(GRandom.Draw()) - 1;
            s = u * u + v * v;
        } while (!(s < 1));
        out[i] = static_cast<double>(std::sqrt(-2 * std::log(s) / s) * u * deviation + center);
    });
}

// --- PeakSpread and BarSpread ---------------------------------------------------------------

void TKPeakSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSimpleSpreadNode>(
        Self, Info,
        "returns a spread of zeroes, with a peak with value 1 at the position given in the input");
}

TKPeakSpreadNode::TKPeakSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSimpleSpreadNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueIntegerMin0);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKSimpleSpreadNode, EvaluateGenerator),
                                cmpdOutput, GValueBoolean);
}

void TKPeakSpreadNode::CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) {
    if (Count < 1) return;
    const std::int32_t k = PositiveMod(InputPin->GetInteger(Bin), Count);
    double* out = OutputPin->WriteData() + Offset;
    ForEachAnswering(0, Count, [&](std::int32_t i) { out[i] = i == k ? 1.0 : 0.0; });
}

void TKBarSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSimpleSpreadNode>(
        Self, Info,
        "returns 1 for all slices with an index smaller or equal than the given input, 0 for all others "
        "(like in a "
        "bar graph display)");
}

TKBarSpreadNode::TKBarSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSimpleSpreadNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueIntegerMin0);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKSimpleSpreadNode, EvaluateGenerator),
                                cmpdOutput, GValueBoolean);
}

void TKBarSpreadNode::CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) {
    if (Count < 1) return;
    const std::int32_t k = PositiveMod(InputPin->GetInteger(Bin), Count);
    double* out = OutputPin->WriteData() + Offset;
    ForEachAnswering(0, Count, [&](std::int32_t i) { out[i] = i <= k ? 1.0 : 0.0; });
}

// --- I ------------------------------------------------------------------------------------

void TKIntegerSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "returns a spread of integers counting from the lower bound (included) to the upper "
                      "bound (excluded)");
}

TKIntegerSpreadNode::TKIntegerSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    FromPin = TKValuePin::New(this, "[ From ..", TKPinMethod(), cmpdInput, GValueInteger, cmpsmOwn);
    ToPin = TKValuePin::New(this, ".. To [", TKPinMethod(), cmpdInput, GValueIntegerDef1, cmpsmOwn);
    PhasePin = TKValuePin::New(this, "Phase", TKPinMethod(), cmpdInput, GValueCyclic, cmpsmOwn);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKIntegerSpreadNode, EvaluateOutput),
                                cmpdOutput, GValueInteger);
}

std::int32_t TKIntegerSpreadNode::CalcSliceCount() {
    FromPin->Update(true);
    ToPin->Update(true);
    if (FromPin->RequestedSliceCount <= 0 || ToPin->RequestedSliceCount <= 0 ||
        PhasePin->RequestedSliceCount <= 0)
        return 0;
    BinCount =
        std::max({FromPin->RequestedSliceCount, ToPin->RequestedSliceCount, PhasePin->RequestedSliceCount});
    std::int64_t total = 0;
    for (std::int32_t b = 0; b < BinCount; ++b)
        total += std::abs(static_cast<std::int64_t>(ToPin->GetInteger(b)) - FromPin->GetInteger(b));
    return ClampedSliceCount(this, total);
}

void TKIntegerSpreadNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* out = OutputPin->WriteData();
    const std::int64_t total = OutputPin->SliceCount;
    std::int64_t offset = 0;
    for (std::int32_t b = 0; b < BinCount && offset < total; ++b) {
        const std::int64_t from = FromPin->GetInteger(b);
        const std::int64_t to = ToPin->GetInteger(b);
        const std::int64_t e = std::min(std::abs(to - from), total - offset);
        if (e <= 0) continue;
        const std::int64_t step = from < to ? 1 : -1;
        if (e == 1) {
            out[offset] = static_cast<double>(from);
        } else {
            // Phase * (To - From) rounded half up, wrapped into 0 .. e - 1; a
            // result beyond 64 bits (or NaN) reads as the most negative one, as
            // the FPU stored an invalid conversion.
            const long double shifted =
                std::floor(static_cast<long double>(PhasePin->GetValue(b)) * (to - from) + 0.5L);
            std::int64_t shift = std::numeric_limits<std::int64_t>::min();
            if (shifted >= -0x1p63L && shifted < 0x1p63L) shift = static_cast<std::int64_t>(shifted);
            shift = ((shift % e) + e) % e;
            for (std::int64_t g = 0; g < e; ++g)
                out[offset + (shift + g) % e] = static_cast<double>(from + g * step);
        }
        offset += e;
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
