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

// One input, one output, Out := TReduce::Reduce(first, size, in, n).
template <typename TReduce>
class TKSpectralReduceNode : public TKSpectralValueNode {
public:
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
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKMeanSquareReduce {
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKRootMeanSquareReduce {
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKGeometricMeanReduce {
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKHarmonicMeanReduce {
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKSumReduce {
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKProductReduce {
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKANDReduce {
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};
struct TKORReduce {
    static TKValueSubType* SubType();
    static double Reduce(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size);
};

class TKSpectralAverageNode : public TKSpectralReduceNode<TKMeanReduce> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Mean"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKSpectralReduceNode::TKSpectralReduceNode;
};
class TKSpectralMeanSquareNode : public TKSpectralReduceNode<TKMeanSquareReduce> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MeanSquare"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKSpectralReduceNode::TKSpectralReduceNode;
};
class TKSpectralRootMeanSquareNode : public TKSpectralReduceNode<TKRootMeanSquareReduce> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RootMeanSquare"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKSpectralReduceNode::TKSpectralReduceNode;
};
class TKSpectralGeoAverageNode : public TKSpectralReduceNode<TKGeometricMeanReduce> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GeometricMean"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKSpectralReduceNode::TKSpectralReduceNode;
};
class TKSpectralHarmonicMeanNode : public TKSpectralReduceNode<TKHarmonicMeanReduce> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "HarmonicMean"; }
    using TKSpectralReduceNode::TKSpectralReduceNode;
};
class TKSpectralAddNode : public TKSpectralReduceNode<TKSumReduce> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Add"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKSpectralReduceNode::TKSpectralReduceNode;
};
class TKSpectralProductNode : public TKSpectralReduceNode<TKProductReduce> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Multiply"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKSpectralReduceNode::TKSpectralReduceNode;
};
class TKSpectralANDNode : public TKSpectralReduceNode<TKANDReduce> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AND"; }
    static std::string GetCategory(const TKNodeClass&) { return "Boolean"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKSpectralReduceNode::TKSpectralReduceNode;
};
class TKSpectralORNode : public TKSpectralReduceNode<TKORReduce> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "OR"; }
    static std::string GetCategory(const TKNodeClass&) { return "Boolean"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKSpectralReduceNode::TKSpectralReduceNode;
};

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
