#include "nodes/spreads/ResampleNode.h"

#include <algorithm>
#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumMagnificationMode = nullptr;

namespace {

constexpr long double Pi = 3.141592653589793238L;

// The smoothing cubic B-spline kernel.
long double SplineKernel(long double U) {
    const long double a = std::fabs(U);
    if (a < 1) return 0.5L * a * a * a - a * a + 2.0L / 3;
    if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
    return 0;
}

double Frac(double V) { return V - std::floor(V); }

}  // namespace

void TKResamplingSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKSimpleSpreadNode::GetNodeInfo(Self, Info);
    Info.Help = "Resample the input spread to a new size by applying various techniques";
    Info.Bugs = "cubic and linear minification not implemented";
}

TKResamplingSpreadNode::TKResamplingSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                               std::int32_t NodeId)
    : TKSimpleSpreadNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    BinSizePin = TKValuePin::New(this, "BinSize", TKPinMethod(), cmpdInput, GValueIntegerDefMinus1);
    BinSizePin->SetEntryVisibility(0, 2);
    ModePin = TKEnumPin::New(this, "Mode", TKPinMethod(), cmpdInput, GEnumMagnificationMode);
    CyclicSpreadPin = TKValuePin::New(this, "Cyclic Spread", TKPinMethod(), cmpdInput, GValueBoolean);
    CyclicSpreadPin->SetEntryVisibility(0, 2);
    CyclicValuesPin = TKValuePin::New(this, "Cyclic Values", TKPinMethod(), cmpdInput, GValueBoolean);
    CyclicValuesPin->SetEntryVisibility(0, 2);
    TensionPin = TKValuePin::New(this, "Hermite Tension", TKPinMethod(), cmpdInput, GValueReal);
    TensionPin->SetEntryVisibility(0, 1);
    BiasPin = TKValuePin::New(this, "Hermite Bias", TKPinMethod(), cmpdInput, GValueReal);
    BiasPin->SetEntryVisibility(0, 1);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKSimpleSpreadNode, EvaluateGenerator),
                                cmpdOutput, GValueReal);
}

std::int32_t TKResamplingSpreadNode::CalcSliceCount() {
    const std::int32_t count = TKSimpleSpreadNode::CalcSliceCount();
    if (count == 0) return 0;
    // "BinSize" follows the node's count: its source is pulled, as "Spread Count"'s is.
    PullSource(BinSizePin);
    const std::int32_t sizes = BinSizePin->ReadCount();
    if (sizes <= 0 || BinSizePin->GetInteger(0) < 0) return count;
    // Each bin fills a list of as many samples as its size says and works
    // through them, whatever the input holds: a bin size of 2147483647 filled
    // 16 GB, and sixteen million bins of a million samples each held the
    // frame. The samples of all bins are held to the storage rule first.
    const std::int64_t samples = SumOverBins(BinCount, sizes, [this](std::int32_t B) {
        return std::int64_t{std::max(BinSizePin->GetInteger(B), 1)} + 3;
    });
    return NodeStorageFits(this, samples, sizeof(double)) ? count : 0;
}

void TKResamplingSpreadNode::FillSamples(std::int32_t N, bool Cyclic) {
    if (N != SampleCount || Samples.size() != static_cast<std::size_t>(N) + 3) {
        Samples.assign(static_cast<std::size_t>(N) + 3, 0.0);
        SampleCount = N;
    }
    Samples[0] = InputPin->GetValue(InputOffset + N - 1);
    for (std::int32_t i = 0; i < N; ++i)
        Samples[static_cast<std::size_t>(i) + 1] = InputPin->GetValue(InputOffset + i);
    Samples[static_cast<std::size_t>(N) + 1] = InputPin->GetValue(InputOffset);
    Samples[static_cast<std::size_t>(N) + 2] = InputPin->GetValue(InputOffset + (N > 1 ? 1 : 0));
    if (!Cyclic) return;
    // Each value becomes the one congruent to it modulo 1 within half a period of its predecessor.
    for (std::size_t i = 1; i < Samples.size(); ++i) {
        const double f = Frac(Samples[i] - Samples[i - 1]);
        Samples[i] = Samples[i - 1] + f - (f > 0.5 ? 1 : 0);
    }
}

void TKResamplingSpreadNode::EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To,
                                             std::int32_t Count) {
    UseBins = BinSizePin->ReadCount() > 0 && BinSizePin->GetInteger(0) >= 0;
    InputOffset = 0;
    const std::int32_t n = InputPin->ReadCount();
    if (!UseBins && n > 0) FillSamples(n, CyclicValuesPin->GetBoolean(0));
    if (n > 0) TKSimpleSpreadNode::EvaluateOutputs(Sender, From, To, Count);
}

void TKResamplingSpreadNode::CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) {
    const bool cyclicValues = CyclicValuesPin->GetBoolean(Bin);
    std::int32_t n = SampleCount;
    if (UseBins) {
        n = std::max(BinSizePin->GetInteger(Bin), 1);
        FillSamples(n, cyclicValues);
    }
    const std::int32_t mode = ModePin->GetValidOrd(Bin);
    double* out = OutputPin->WriteData() + Offset;
    if (n < Count || mode == cmmgmSpline || mode == cmmgmSplineBorder) Magnify(Bin, n, Count, out);
    if (n > Count) Minify(Bin, n, Count, out);
    if (n == Count)
        for (std::int32_t e = 0; e < Count; ++e) out[e] = InputPin->GetValue(InputOffset + e);
    if (cyclicValues)
        for (std::int32_t e = 0; e < Count; ++e) out[e] = Frac(out[e]);
    if (UseBins) InputOffset += std::max(BinSizePin->GetInteger(Bin), 0);
}

void TKResamplingSpreadNode::Magnify(std::int32_t Bin, std::int32_t N, std::int32_t Count, double* Out) {
    const bool cyclic = CyclicSpreadPin->GetBoolean(Bin);
    const std::int32_t mode = ModePin->GetValidOrd(Bin);
    const std::int64_t n = N;
    const std::int64_t count = Count;
    auto c = [N](std::int64_t J) { return std::clamp<std::int64_t>(J, 0, N - 1); };
    for (std::int64_t e = 0; e < count; ++e) {
        long double p;
        if (cyclic)
            p = static_cast<long double>(e * n) / count;
        else
            p = count > 1 ? static_cast<long double>(e * (n - 1)) / (count - 1) : 0.0L;
        auto t = static_cast<std::int64_t>(p);
        const long double f = p - t;
        // The neighbours at t - 1 .. t + 2, wrapped through the padding or clamped.
        auto y = [&](std::int64_t J) { return cyclic ? X(J) : X(c(J)); };
        long double v = 0;
        switch (mode) {
            case cmmgmPoint:
                v = X(e * n / count);
                break;
            case cmmgmLinear: {
                const long double a = X(t);
                v = a + f * (y(t + 1) - a);
                break;
            }
            case cmmgmCosine: {
                double sine, cosine;
                SinCosExt(Pi * f, sine, cosine);
                const long double g = (1 - static_cast<long double>(cosine)) / 2;
                v = (1 - g) * X(t) + g * y(t + 1);
                break;
            }
            case cmmgmCubic: {
                const long double y0 = y(t - 1), y1 = X(t), y2 = y(t + 1), y3 = y(t + 2);
                const long double P = (y3 - y2) - (y0 - y1);
                const long double Q = (y0 - y1) - P;
                const long double R = y2 - y0;
                v = ((P * f + Q) * f + R) * f + y1;
                break;
            }
            case cmmgmHermite: {
                const long double y0 = y(t - 1), y1 = X(t), y2 = y(t + 1), y3 = y(t + 2);
                const long double t0 = TensionPin->GetValue(static_cast<std::int32_t>(t));
                const long double b0 = BiasPin->GetValue(static_cast<std::int32_t>(t));
                const long double t1 = TensionPin->GetValue(static_cast<std::int32_t>((t + 1) % n));
                const long double b1 = BiasPin->GetValue(static_cast<std::int32_t>((t + 1) % n));
                const long double m0 =
                    (y1 - y0) * (1 + b0) * (1 - t0) / 2 + (y2 - y1) * (1 - b0) * (1 - t0) / 2;
                const long double m1 =
                    (y2 - y1) * (1 + b1) * (1 - t1) / 2 + (y3 - y2) * (1 - b1) * (1 - t1) / 2;
                const long double f2 = f * f, f3 = f2 * f;
                v = (2 * f3 - 3 * f2 + 1) * y1 + (f3 - 2 * f2 + f) * m0 + (f3 - f2) * m1 +
                    (-2 * f3 + 3 * f2) * y2;
                break;
            }
            case cmmgmSpline:
            case cmmgmSplineBorder: {
                std::int64_t shift = 0;
                if (mode == cmmgmSplineBorder && !cyclic) {
                    // The input stands at positions 1 .. N between clamped borders.
                    p = static_cast<long double>(e * (n + 1)) / (count + 1);
                    t = static_cast<std::int64_t>(p);
                    shift = 1;
                }
                for (std::int64_t j = t - 1; j <= t + 2; ++j) v += SplineKernel(j - p) * y(j - shift);
                break;
            }
            case cmmgmRepeat:
                v = X(e % n);
                break;
            case cmmgmMirror:
                v = (e / n) % 2 == 0 ? X(e % n) : X((n - e % n) % n);
                break;
            case cmmgBorderLeft:
                v = X(std::min(e, n - 1));
                break;
            case cmmgBorderCenter: {
                const std::int64_t h = (count - n) / 2;
                v = e < h ? X(0) : e >= h + n - 1 ? X(n - 1) : X(e - h);
                break;
            }
            case cmmgBorderRight:
                v = e <= count - n ? X(0) : X(e - (count - n));
                break;
            default:
                continue;  // any other ordinal leaves the slice alone
        }
        Out[e] = static_cast<double>(v);
    }
}

void TKResamplingSpreadNode::Minify(std::int32_t Bin, std::int32_t N, std::int32_t Count, double* Out) {
    const std::int32_t mode = ModePin->GetValidOrd(Bin);
    const std::int64_t n = N;
    const std::int64_t count = Count;
    auto in = [this](std::int64_t J) {
        return InputPin->GetValue(static_cast<std::int32_t>(InputOffset + J));
    };
    for (std::int64_t e = 0; e < count; ++e) {
        switch (mode) {
            case cmmgmPoint:
                Out[e] = X(e * n / count);
                break;
            case cmmgmLinear:
            case cmmgmCubic:
            case cmmgmCosine:
            case cmmgmHermite: {
                // The mean of the box of input values this slice covers.
                const std::int64_t lo = e * n / count;
                const std::int64_t hi = (e + 1) * n / count;
                double sum = 0;
                for (std::int64_t j = lo; j < hi; ++j) sum += in(j);
                Out[e] = hi > lo ? sum / static_cast<double>(hi - lo) : in(lo);
                break;
            }
            case cmmgmRepeat:
            case cmmgmMirror:
            case cmmgBorderLeft:
                Out[e] = in(e);
                break;
            case cmmgBorderCenter:
                Out[e] = in(e + (n - count) / 2);
                break;
            case cmmgBorderRight:
                Out[e] = in(e + n - count);
                break;
            default:
                break;  // the spline modes keep what magnification computed
        }
    }
}

}  // namespace zarn
