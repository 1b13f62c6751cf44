// Nodes that pass node references on without copying: Switch (Node Input)
// picks one of its inputs, GetSlice (Node) reorders the slices of one. Their
// outputs are bypassed to an input by a jumper, and every pin linked to an
// output reads the slices this node's mapping names. TKPermutate is the base
// of the GetSlice nodes.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/NodePin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

// The base of the GetSlice nodes: the input "Index"; the node's count is that
// of "Index", 0 when any input is empty.
class TKPermutate : public TKNode {
public:
    TKPermutate(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;

    TKValuePin* IndexPin;
};

// What the node-reference nodes share: the mapping they install on the pins
// linked to their output, and take back when unlinked.
class TKNodeMapper {
public:
    // OutputPin's links get MapSlice of Owner as their upstream mapping.
    template <auto Map, typename T>
    void Attach(T* Owner, TKTrickyNodePin* OutputPin) {
        FMap = TKUpstreamSliceMethod::Of<Map>(Owner);
        OutputPin->OnLink.Subscribe(KMethod::Of<&TKNodeMapper::Linked>(this));
        OutputPin->OnUnlink.Subscribe(KMethod::Of<&TKNodeMapper::Unlinked>(this));
    }
    // The mapping a pin linked to Input reads: Input's own when it has a link,
    // else one that names no slice (-1).
    static TKUpstreamSliceMethod UpstreamOf(TKNodePin* Input);
    void Linked(void* Sender, const TKVariant& Value);
    void Unlinked(void* Sender, const TKVariant& Value);

private:
    static std::int32_t NoSlice(void*, std::int32_t) { return -1; }
    TKUpstreamSliceMethod FMap;
};

class TKNodeSwitchNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Switch"; }
    static std::string GetCategory(const TKNodeClass&) { return "Node Input"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKNodeSwitchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    std::int32_t CalcSliceCount() override;
    std::int32_t MapSlice(std::int32_t Slice) { return SliceMapper(Slice); }

    TKValuePin* SwitchPin;
    TKTrickyNodePin* OutputPin;
    TKDynamicPinGroup* Inputs = nullptr;
    std::int32_t Selected = 0;
    TKUpstreamSliceMethod SliceMapper;
    TKNodeMapper Mapper;

private:
    // Names a new input and joins it with the output.
    void NameInput(TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& BaseName, std::int32_t Index);
};

class TKNodePermutate : public TKPermutate {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GetSlice"; }
    static std::string GetCategory(const TKNodeClass&) { return "Node"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKNodePermutate(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    // The slice "Index" names for Slice (wrapped by the output's count), mapped
    // on upstream.
    std::int32_t MapSlice(std::int32_t Slice);

    TKTrickyNodePin* InputPin;
    TKTrickyNodePin* OutputPin;
    TKUpstreamSliceMethod SliceMapper;
    TKNodeMapper Mapper;
};

}  // namespace zarn
