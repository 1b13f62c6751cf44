// The statistics nodes on the spectral base (SpectralNode.h): each bin of the
// input becomes one output slice holding its Mean, MeanSquare, RootMeanSquare,
// GeometricMean, HarmonicMean, Bounds (center, width, minimum, maximum),
// Variance (three estimates), sum (Add (Value Spectral)), product (Multiply
// (Value Spectral)) or Boolean AND / OR.
//
// Sums run over the bin's slices in index order, in double precision; the
// product of GeometricMean in extended precision. An empty bin gives the
// reduction's neutral result (Mean 0, Multiply 1, AND 1, OR 0, Bounds
// 3e300 / -3e300).
#pragma once

#include <cstdint>
#include <string>

#include "nodes/spreads/SpectralNode.h"

namespace zarn {

// A spectral node over a value "Input".
class TKSpectralValueNode : public TKSpectralNode {
public:
    using TKSpectralNode::TKSpectralNode;
    // "Input" (own slice mode, no callback) of sub-type SubType: GValueReal,
    // GValueRealDef1 or GValueBoolean.
    void CreateInput(TKValueSubType* SubType);
    // An output (node slice mode) with EvaluateBins as its callback.
    TKValuePin* CreateOutput(const std::string& Name, TKValueSubType* SubType);

    TKValuePin* Input() const { return static_cast<TKValuePin*>(InputPin); }
};

// What a reduction names its node class: Name, Category (null: "Spectral"),
// Version and Help (null: the spectral base's).
struct TKSpectralReduceInfo {
    const char* Name;
    const char* Category;
    const char* Version;
    const char* Help;
};

// One input, one output, Out := TReduce::Reduce(first, size, in, n); the
// class is named by TReduce::Info.
template <typename TReduce>
class TKSpectralReduceNode : public TKSpectralValueNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return TReduce::Info.Name; }
    static std::string GetCategory(const TKNodeClass& Self) {
        return TReduce::Info.Category ? TReduce::Info.Category : TKSpectralValueNode::GetCategory(Self);
    }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
        if (TReduce::Info.Help)
            DescribeNodeClass<TKSpectralValueNode>(Self, Info, TReduce::Info.Help, TReduce::Info.Version);
        else
            TKSpectralValueNode::GetNodeInfo(Self, Info);
    }
    TKSpectralReduceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKSpectralValueNode(Class, ParentPatch, NodeId) {
        CreateInput(TReduce::SubType());
        OutputPin = CreateOutput("Output", TReduce::SubType());
    }
    void CalculateBin(std::int64_t First, std::int64_t, std::int32_t Bin, std::int32_t Size) override {
        const TKValuePin* in = Input();
        OutputPin->WriteData()[Bin] = TReduce::Reduce(in->ReadData(), in->ReadCount(), First, Size);
    }
    TKValuePin* OutputPin;
};

struct TKMeanReduce {
    static constexpr TKSpectralReduceInfo Info{"Mean", nullptr, "",
                                               "returns the average of the incoming spread"};
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKMeanSquareReduce {
    static constexpr TKSpectralReduceInfo Info{"MeanSquare", nullptr, "",
                                               "returns the average of the squares of the incoming spread"};
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKRootMeanSquareReduce {
    static constexpr TKSpectralReduceInfo Info{
        "RootMeanSquare", nullptr, "",
        "returns the squareroot of the average of the squares of the incoming spread."};
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKGeometricMeanReduce {
    static constexpr TKSpectralReduceInfo Info{"GeometricMean", nullptr, "",
                                               "returns the geometric mean of the incoming spread."};
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKHarmonicMeanReduce {
    static constexpr TKSpectralReduceInfo Info{"HarmonicMean", nullptr, "", nullptr};
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKSumReduce {
    static constexpr TKSpectralReduceInfo Info{"Add", "Value", "Spectral",
                                               "returns the sum of the incoming spread"};
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKProductReduce {
    static constexpr TKSpectralReduceInfo Info{"Multiply", "Value", "Spectral",
                                               "returns the product of the incoming spread"};
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKANDReduce {
    static constexpr TKSpectralReduceInfo Info{
        "AND", "Boolean", "Spectral", "ANDs the incoming spread. only true (1) if all slices are >0.5"};
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKORReduce {
    static constexpr TKSpectralReduceInfo Info{
        "OR", "Boolean", "Spectral", "ORs the incoming spread. true (1) if one of the slices is >0.5"};
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};

using TKSpectralAverageNode = TKSpectralReduceNode<TKMeanReduce>;
using TKSpectralMeanSquareNode = TKSpectralReduceNode<TKMeanSquareReduce>;
using TKSpectralRootMeanSquareNode = TKSpectralReduceNode<TKRootMeanSquareReduce>;
using TKSpectralGeoAverageNode = TKSpectralReduceNode<TKGeometricMeanReduce>;
using TKSpectralHarmonicMeanNode = TKSpectralReduceNode<TKHarmonicMeanReduce>;
using TKSpectralAddNode = TKSpectralReduceNode<TKSumReduce>;
using TKSpectralProductNode = TKSpectralReduceNode<TKProductReduce>;
using TKSpectralANDNode = TKSpectralReduceNode<TKANDReduce>;
using TKSpectralORNode = TKSpectralReduceNode<TKORReduce>;

// "Center", "Width", "Minimum", "Maximum" of each bin.
class TKSpectralBoundsNode : public TKSpectralValueNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Bounds"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSpectralBoundsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CalculateBin(std::int64_t First, std::int64_t Last, std::int32_t Bin, std::int32_t Size) override;

    TKValuePin* CenterPin;
    TKValuePin* WidthPin;
    TKValuePin* MinimumPin;
    TKValuePin* MaximumPin;
};

// The unbiased and maximum-likelihood estimates of the variance and the
// variance of the sample mean; all 0 for fewer than two slices.
class TKSpectralVarianceNode : public TKSpectralValueNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Variance"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSpectralVarianceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CalculateBin(std::int64_t First, std::int64_t Last, std::int32_t Bin, std::int32_t Size) override;

    TKValuePin* UnbiasedPin;
    TKValuePin* MaximumLikelihoodPin;
    TKValuePin* SampleMeanPin;
};

}  // namespace zarn
