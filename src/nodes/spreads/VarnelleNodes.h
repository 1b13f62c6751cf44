// Varnelle: merges the slices of any number of input pins and distributes them
// over any number of output pins of "Spread Count" slices each: it splits,
// joins, interleaves and de-interleaves spreads. One node per pin kind
// (values, strings, colours); the base holds the whole algorithm and the
// subclasses create their pin groups and copy one slice.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

enum TKVarnelleSort : std::uint8_t { cmstPin, cmstSlice };

// "VarnelleSortMode", default "Slice"; registered locked in "All Enums" by the spread nodes' unit.
extern TKEnumSubType* GEnumVarnelleSort;

class TKVarnelleNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Varnelle"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKVarnelleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    std::int32_t CalcSliceCount() override;
    // The callback of every output: redistributes only when an input pin or a
    // setting changed in this frame; otherwise the outputs keep their values.
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // Slice InSlice of input pin InPin to slice OutSlice of output pin OutPin.
    virtual void TransferSlice(std::int32_t OutPin, std::int32_t OutSlice, std::int32_t InSlice,
                               std::int32_t InPin) = 0;

    TKDynamicPinGroup* Inputs = nullptr;
    TKDynamicPinGroup* Outputs = nullptr;
    TKEnumPin* InputSortPin;
    TKEnumPin* OutputSortPin;
    TKDiffValuePin* SpreadCountPin;
    std::int32_t BaseCount = 0;

protected:
    // Makes the groups from the subclass's template pins.
    void CreatePinGroups(TKPin* InputTemplate, TKPin* OutputTemplate);

private:
    void Redistribute();
    bool FDistributed = false;
};

class TKValueVarnelleNode : public TKVarnelleNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    TKValueVarnelleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void TransferSlice(std::int32_t OutPin, std::int32_t OutSlice, std::int32_t InSlice,
                       std::int32_t InPin) override;
};

class TKStringVarnelleNode : public TKVarnelleNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    TKStringVarnelleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void TransferSlice(std::int32_t OutPin, std::int32_t OutSlice, std::int32_t InSlice,
                       std::int32_t InPin) override;
};

class TKColorVarnelleNode : public TKVarnelleNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Color"; }
    TKColorVarnelleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void TransferSlice(std::int32_t OutPin, std::int32_t OutSlice, std::int32_t InSlice,
                       std::int32_t InPin) override;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKVarnelleSort, "cmstPin", "cmstSlice");
