// Small value nodes of category "Value": LCM and GCD of two integers, Radix
// (digits in one base re-expressed as digits in another), Random, the value
// splitters Mantissa, Sign and Frac, WaveShaper and Gamma.
#pragma once

#include <cstdint>
#include <string>

#include "core/pins/DynamicPinGroup.h"
#include "core/pins/EnumPin.h"
#include "core/types/EnumSubType.h"
#include "nodes/math/MathNodes.h"
#include "utils/MathUtils.h"

namespace zarn {

// "WaveShape", published by InitIntegerNodes.
extern TKEnumSubType* GEnumWaveShape;

// Euclid's algorithm; gcd(a, 0) = a, gcd(0, 0) = 0.
std::uint32_t GreatestCommonDivisor(std::uint32_t A, std::uint32_t B);
// (A div gcd) * B in 32-bit arithmetic (a larger product wraps); 0 when both are 0.
std::uint32_t LeastCommonMultiple(std::uint32_t A, std::uint32_t B);

// Two integer inputs, one integer output, per slice.
class TKIntegerPairNode : public TKMathNode {
public:
    TKIntegerPairNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                      const char* OutputName);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    virtual std::uint32_t Combine(std::uint32_t A, std::uint32_t B) = 0;
    TKValuePin *Input1Pin, *Input2Pin, *OutputPin;
};

class TKLeastCommonMultipleNode : public TKIntegerPairNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "LCM"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKLeastCommonMultipleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKIntegerPairNode(Class, ParentPatch, NodeId, "Least Common Multiple") {}
    std::uint32_t Combine(std::uint32_t A, std::uint32_t B) override { return LeastCommonMultiple(A, B); }
};

class TKGreatestCommonDivisor : public TKIntegerPairNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GCD"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGreatestCommonDivisor(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKIntegerPairNode(Class, ParentPatch, NodeId, "Greatest Common Divisor") {}
    std::uint32_t Combine(std::uint32_t A, std::uint32_t B) override { return GreatestCommonDivisor(A, B); }
};

// Input 1 is the least significant digit, in every base. The number is
// reduced modulo the product of the output bases, so it fits the outputs; the
// fraction and the sign ride on Output 1.
class TKRadixNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Radix"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKRadixNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *InputBasePin, *OutputBasePin;
    TKDynamicPinGroup *InputGroup = nullptr, *OutputGroup = nullptr;
};

// Random numbers in Scale * [0, 1), optionally rounded, optionally never
// the same twice in a row.
class TKRandomNode : public TKNode {
public:
    // Draws of one slice that repeat its previous output before it gives up
    // and keeps the last draw (a Scale that is infinite or NaN never differs).
    static constexpr std::int32_t MaxRedraws = 64;
    static std::string GetNodeName(const TKNodeClass&) { return "Random"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKRandomNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *EnabledPin, *IsIntegerPin, *ScalePin, *PreventDoublesPin, *OutputPin;
};

// One random output for the previous output Previous (the generator is GRandom).
double DrawRandom(double Previous, double Scale, bool IsInteger, bool PreventDoubles);

// One input, two outputs: Split(x) gives both.
class TKSplitNode : public TKMathNode {
public:
    TKSplitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, const char* Name1,
                TKValueSubType* Type1, const char* Name2, TKValueSubType* Type2);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    virtual void Split(double X, double& A, double& B) = 0;
    TKValuePin *InputPin, *Output1Pin, *Output2Pin;
};

class TKSplitExponentNode : public TKSplitNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Mantissa"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSplitExponentNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Split(double X, double& A, double& B) override;
};

class TKSplitSignNode : public TKSplitNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Sign"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSplitSignNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Split(double X, double& A, double& B) override;
};

class TKSplitFractionNode : public TKSplitNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Frac"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSplitFractionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Split(double X, double& A, double& B) override;
};

// Recomputes only in frames where an input changed.
class TKWaveShapeNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "WaveShaper"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKWaveShapeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKDiffValuePin* InputPin;
    TKEnumPin* ShapePin;
    TKValuePin* OutputPin;
    bool Computed = false;
};

// Output := SignedPower(Input, Gamma), recomputed only in frames where an input changed.
class TKGammaWaveShapeNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Gamma"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGammaWaveShapeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKDiffValuePin *InputPin, *GammaPin;
    TKValuePin* OutputPin;
    bool Computed = false;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKWaveShapeType, "cmwLinear", "cmwInverse", "cmwTriangle", "cmwSine", "cmwRectangle");
