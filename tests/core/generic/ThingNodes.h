// Test nodes that make and read node references: a source whose node-pin
// output has a chosen count, a sink that tells which upstream slice each of
// its slices names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/NodePin.h"
#include "core/types/SubType.h"

namespace zarn::test {

inline constexpr KIID IID_GenericTestThing{"IKGenericTestThing", "{GENERIC-TEST-THING}"};

// A node whose node-pin output has Count slices.
class TKThingSourceNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ThingSource"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKThingSourceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        SubType = std::make_unique<TKNodeSubType>(std::initializer_list<TKInterfaceId>{&IID_GenericTestThing},
                                                  std::initializer_list<TKInterfaceId>{}, "Thing ->");
        Output = TKNodePin::New(this, "Output", ZK_PIN_METHOD(this, TKThingSourceNode, Evaluate), KMethod(),
                                KMethod(), cmpdOutput, SubType.get());
    }
    void Destroy() override {
        TKNode::Destroy();
        SubType.reset();
    }
    std::int32_t CalcSliceCount() override { return Count; }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) { OutputsRangeUpdated(From, To); }
    std::unique_ptr<TKNodeSubType> SubType;
    TKNodePin* Output;
    std::int32_t Count = 3;
};

// A node reading node references: which upstream slice each of its slices names.
class TKThingSinkNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ThingSink"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKThingSinkNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Input = TKNodePin::New(this, "Input", TKPinMethod(), KMethod(), KMethod(), cmpdInput, GNodeSubTypeNA);
    }
    std::vector<std::int32_t> Read() {
        Input->Update(true);
        return std::vector<std::int32_t>(Input->UpstreamSlices.begin(), Input->UpstreamSlices.end());
    }
    TKNodePin* Input;
};

}  // namespace zarn::test
