// Spread indexing: GetSlice picks the slices of "Input" that "Index" names
// (values, colours, strings), GetSpread cuts sub-spreads given by "Offset"
// and "Count" out of "Input" (values, colours). Indices and offsets wrap, so
// -1 is the last slice and a run that reaches the end goes on at slice 0.
#pragma once

#include <cstdint>
#include <string>

#include "core/generic/NodeNodes.h"
#include "core/node/Node.h"
#include "nodes/math/PinKinds.h"

namespace zarn {

// GetSlice of values, colours and strings on the shared GetSlice base
// (TKPermutate: "Index" drives the count).
template <typename TPin>
class TKPermutateOf : public TKPermutate {
public:
    TKPermutateOf(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                  typename TKPinSubTypeOf<TPin>::Type* SubType)
        : TKPermutate(Class, ParentPatch, NodeId) {
        InputPin = TPin::New(this, "Input", TKPinMethod(), cmpdInput, SubType, cmpsmOwn);
        OutputPin = TPin::New(this, "Output", ZK_PIN_METHOD(this, TKPermutateOf, EvaluateOutput), cmpdOutput,
                              SubType);
    }
    void EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        UpdateAllInputs();
        const std::int32_t g = InputPin->SliceCount;
        if (g == 1) {
            // Every index names the one slice.
            for (std::int32_t i = From; i <= To; ++i) CopySlice(OutputPin, i, InputPin, 0);
        } else if (g > 0) {
            for (std::int32_t i = From; i <= To; ++i) {
                // An index less than a spread away from the input needs no division.
                const std::int32_t index = IndexPin->GetInteger(i);
                const std::int32_t slice =
                    index >= -g && index < g ? (index < 0 ? index + g : index) : PositiveMod(index, g);
                CopySlice(OutputPin, i, InputPin, slice);
            }
        }
        OutputPin->CallRangeUpdated(From, To, true);
    }
    TPin *InputPin, *OutputPin;
};

// The node's count is the sum of the counts (0 when an input is empty).
class TKGetSpread : public TKNode {
public:
    TKGetSpread(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    // The number of sub-spreads: the larger requested count of Count and Offset.
    std::int32_t BinCount() const;
    TKValuePin *OffsetPin, *CountPin;
};

template <typename TPin>
class TKGetSpreadOf : public TKGetSpread {
public:
    TKGetSpreadOf(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                  typename TKPinSubTypeOf<TPin>::Type* SubType)
        : TKGetSpread(Class, ParentPatch, NodeId) {
        InputPin = TPin::New(this, "Input", TKPinMethod(), cmpdInput, SubType, cmpsmOwn);
        OutputPin = TPin::New(this, "Output", ZK_PIN_METHOD(this, TKGetSpreadOf, EvaluateOutput), cmpdOutput,
                              SubType);
    }
    // The whole output is rebuilt, whatever range is asked for.
    void EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        UpdateAllInputs();
        const std::int32_t g = InputPin->SliceCount;
        const std::int32_t total = OutputPin->SliceCount;
        std::int32_t pos = 0;
        if (g > 0 && OffsetPin->SliceCount > 0 && CountPin->SliceCount > 0) {
            const std::int32_t n = BinCount();
            for (std::int32_t b = 0; b < n && pos < total; ++b) {
                std::int32_t k = OffsetPin->GetIntegerMin0(b) % g;
                const std::int32_t c = CountPin->GetIntegerMin0(b);
                for (std::int32_t j = 0; j < c && pos < total; ++j) {
                    CopySlice(OutputPin, pos++, InputPin, k);
                    if (++k == g) k = 0;
                }
            }
        }
        OutputPin->CallRangeUpdated(From, To, true);
    }
    TPin *InputPin, *OutputPin;
};

class TKValuePermutate : public TKPermutateOf<TKValuePin> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GetSlice"; }
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKValuePermutate(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};

class TKColorPermutate : public TKPermutateOf<TKColorPin> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GetSlice"; }
    static std::string GetCategory(const TKNodeClass&) { return "Color"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorPermutate(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};

class TKStringPermutate : public TKPermutateOf<TKStringPin> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GetSlice"; }
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringPermutate(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};

class TKValueGetSpread : public TKGetSpreadOf<TKValuePin> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GetSpread"; }
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKValueGetSpread(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};

class TKColorGetSpread : public TKGetSpreadOf<TKColorPin> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GetSpread"; }
    static std::string GetCategory(const TKNodeClass&) { return "Color"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorGetSpread(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};

}  // namespace zarn
