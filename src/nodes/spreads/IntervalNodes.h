// Spreads as breakpoint lists or sampled functions: Map (Value Interval) maps
// values piecewise linearly from one breakpoint list onto another, Interval
// tells which interval of a breakpoint list holds a value, Integral outputs
// running sums and Differential the differences of neighbouring slices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"

namespace zarn {

// Fewer than two breakpoints on either side pass the input through; values
// beyond either end extrapolate the first or the last interval.
class TKIntervalMapNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Map"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKIntervalMapNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    std::size_t OwnBytesPerSlice() const override { return sizeof(std::int32_t); }  // the slices in order
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* InputBreakpointPin;
    TKValuePin* OutputBreakpointPin;
    TKValuePin* OutputPin;
};

class TKIntegralNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Integral"; }
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKIntegralNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* OutputPin;
};

class TKDifferentiallNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Differential"; }
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDifferentiallNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* OutputPin;
};

// "Index": -1 below the first boundary, n - 1 at or above the last.
class TKIntervalRangeNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Interval"; }
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKIntervalRangeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    std::size_t OwnBytesPerSlice() const override { return sizeof(std::int32_t); }  // the slices in order
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* IntervalsPin;
    TKValuePin* IndexPin;
};

}  // namespace zarn
