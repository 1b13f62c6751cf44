#include "nodes/spreads/SpectralStatistics.h"

#include <cmath>

#include "core/types/PredefinedValueTypes.h"

namespace zarn {

void TKSpectralValueNode::CreateInput(TKValueSubType* SubType) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, SubType, cmpsmOwn);
}

TKValuePin* TKSpectralValueNode::CreateOutput(const std::string& Name, TKValueSubType* SubType) {
    return TKValuePin::New(this, Name, ZK_PIN_METHOD(this, TKSpectralNode, EvaluateBins), cmpdOutput,
                           SubType);
}

namespace {

double Sum(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size) {
    double s = 0;
    ForEachInBinCounted(In, N, First, Size, [&s](double x, std::int64_t Times) { s += x * static_cast<double>(Times); });
    return s;
}
double SumOfSquares(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size) {
    double s = 0;
    ForEachInBinCounted(In, N, First, Size, [&s](double x, std::int64_t Times) { s += x * x * static_cast<double>(Times); });
    return s;
}

}  // namespace

TKValueSubType* TKMeanReduce::SubType() { return GValueReal; }
double TKMeanReduce::Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size) {
    return Size > 0 ? Sum(In, N, First, Size) / Size : 0;
}

TKValueSubType* TKMeanSquareReduce::SubType() { return GValueReal; }
double TKMeanSquareReduce::Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size) {
    return Size > 0 ? SumOfSquares(In, N, First, Size) / Size : 0;
}

TKValueSubType* TKRootMeanSquareReduce::SubType() { return GValueReal; }
double TKRootMeanSquareReduce::Reduce(const double* In, std::int32_t N, std::int64_t First,
                                      std::int32_t Size) {
    return Size > 0 ? std::sqrt(SumOfSquares(In, N, First, Size) / Size) : 0;
}

TKValueSubType* TKGeometricMeanReduce::SubType() { return GValueRealDef1; }
double TKGeometricMeanReduce::Reduce(const double* In, std::int32_t N, std::int64_t First,
                                     std::int32_t Size) {
    if (Size <= 0) return 1;
    long double p = 1;
    ForEachInBinCounted(In, N, First, Size, [&p](double x, std::int64_t Times) {
        p *= Times == 1 ? x : std::pow(static_cast<long double>(x), static_cast<long double>(Times));
    });
    return static_cast<double>(std::pow(std::fabs(p), 1.0L / Size));
}

TKValueSubType* TKHarmonicMeanReduce::SubType() { return GValueRealDef1; }
double TKHarmonicMeanReduce::Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size) {
    if (Size <= 0) return 0;
    double s = 0;
    ForEachInBinCounted(In, N, First, Size, [&s](double x, std::int64_t Times) { s += static_cast<double>(Times) / x; });
    return Size / s;
}

TKValueSubType* TKSumReduce::SubType() { return GValueReal; }
double TKSumReduce::Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size) {
    return Sum(In, N, First, Size);
}

TKValueSubType* TKProductReduce::SubType() { return GValueRealDef1; }
double TKProductReduce::Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size) {
    double p = 1;
    ForEachInBinCounted(In, N, First, Size, [&p](double x, std::int64_t Times) {
        p *= Times == 1 ? x : std::pow(x, static_cast<double>(Times));
    });
    return p;
}

TKValueSubType* TKANDReduce::SubType() { return GValueBoolean; }
double TKANDReduce::Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size) {
    bool all = true;
    ForEachInBin(In, N, First, Size, [&all](double x) { all = all && x >= 0.5; });
    return all ? 1 : 0;
}

TKValueSubType* TKORReduce::SubType() { return GValueBoolean; }
double TKORReduce::Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size) {
    bool any = false;
    ForEachInBin(In, N, First, Size, [&any](double x) { any = any || x >= 0.5; });
    return any ? 1 : 0;
}

// --- Bounds -----------------------------------------------------------------------------------

void TKSpectralBoundsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSpectralNode>(Self, Info,
                                      "returns minimum, maximum and the average of the incoming spread");
}

TKSpectralBoundsNode::TKSpectralBoundsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSpectralValueNode(Class, ParentPatch, NodeId) {
    CreateInput(GValueReal);
    CenterPin = CreateOutput("Center", GValueReal);
    WidthPin = CreateOutput("Width", GValueReal);
    MinimumPin = CreateOutput("Minimum", GValueReal);
    MaximumPin = CreateOutput("Maximum", GValueReal);
}

void TKSpectralBoundsNode::CalculateBin(std::int64_t First, std::int64_t, std::int32_t Bin,
                                        std::int32_t Size) {
    // The Real sub-type's bounds: an empty bin keeps them.
    double lo = 3e300;
    double hi = -3e300;
    ForEachInBin(Input()->ReadData(), Input()->ReadCount(), First, Size, [&lo, &hi](double x) {
        if (lo > x) lo = x;
        if (hi < x) hi = x;
    });
    MinimumPin->WriteData()[Bin] = lo;
    MaximumPin->WriteData()[Bin] = hi;
    CenterPin->WriteData()[Bin] = (lo + hi) / 2;
    WidthPin->WriteData()[Bin] = hi - lo;
}

// --- Variance ---------------------------------------------------------------------------------

void TKSpectralVarianceNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSpectralNode>(Self, Info, "returns several statistics of the incoming spread.");
}

TKSpectralVarianceNode::TKSpectralVarianceNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                               std::int32_t NodeId)
    : TKSpectralValueNode(Class, ParentPatch, NodeId) {
    CreateInput(GValueRealDef1);
    UnbiasedPin = CreateOutput("Unbiased Estimate Of Variance", GValueRealDef1);
    MaximumLikelihoodPin = CreateOutput("Maximum Likelihood Estimate Of Variance", GValueRealDef1);
    SampleMeanPin = CreateOutput("Variance Of Sample Mean", GValueRealDef1);
}

void TKSpectralVarianceNode::CalculateBin(std::int64_t First, std::int64_t, std::int32_t Bin,
                                          std::int32_t Size) {
    double unbiased = 0;
    double likelihood = 0;
    double sampleMean = 0;
    if (Size >= 2) {
        const double* in = Input()->ReadData();
        const std::int32_t n = Input()->ReadCount();
        const double m = Sum(in, n, First, Size) / Size;
        double q = 0;
        ForEachInBinCounted(in, n, First, Size,
                            [&q, m](double x, std::int64_t Times) { q += (x - m) * (x - m) * static_cast<double>(Times); });
        unbiased = q / (Size - 1);
        likelihood = q / Size;
        sampleMean = unbiased / Size;
    }
    UnbiasedPin->WriteData()[Bin] = unbiased;
    MaximumLikelihoodPin->WriteData()[Bin] = likelihood;
    SampleMeanPin->WriteData()[Bin] = sampleMean;
}

}  // namespace zarn
