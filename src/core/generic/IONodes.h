// The IO boxes: value, string, enumeration, colour and node. Each has a main
// input and output of its kind, joined by jumper 0 (TKIONode), and edit
// handlers its editor calls; every edit becomes an undoable PIN action.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/generic/IONode.h"
#include "core/generic/NodeNodes.h"
#include "core/pins/ColorPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/StringPin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

// The boxes' own enumerations (not listed in "All Enums"); made by InitIONodes.
extern TKEnumSubType* GSliderAlignmentSubType;    // Grid, NeighbourX, NeighbourY, None
extern TKEnumSubType* GSliderConstraintsSubType;  // X, Y, None
extern TKEnumSubType* GSliderBehaviorSubType;     // Endless, Slider, Toggle, Bang
extern TKEnumSubType* GEnumStyleSubType;          // PullDown, List
extern TKEnumSubType* GColorChooserStyleSubType;  // HSVAField, RGBASlider, HSVASlider

// The boxes sit in an inline namespace of their own, so that their names may
// coexist with the bases of the colour and string node families (also
// TKColorNode and TKStringNode); a file that includes both must qualify.
inline namespace iobox {

class TKValueNode : public TKIONode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IOBox"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKValueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateIOPins() override;
    // The X and Y inputs both count.
    std::int32_t CalcSliceCount() override;
    // All four data pins and the editor.
    void SetSubType(TKSubType* Value) override;
    // Y, then X, to their sub-types' defaults, in one undoable action.
    void ResetToDefaults(std::int32_t Slice) override;
    void ApplyViewSettings(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void UpdateComponentValues() override;
    void CreateComponent(TKControlParent Parent) override;
    void EditX(std::int32_t Slice, double Value);
    void EditY(std::int32_t Slice, double Value);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDiffValuePin* ShowValuePin;
    TKDiffValuePin* ShowSliderPin;
    TKDiffValuePin* ShowConnectionsPin;
    TKDiffValuePin* ShowBackgroundPin;
    TKDiffValuePin* StickySliderPin;
    TKDiffValuePin* AllowMouseOffsetPin;
    TKDiffValuePin* MinimumPin;
    TKDiffValuePin* MaximumPin;
    TKEnumPin* SliderAlignmentPin;
    TKEnumPin* SliderConstraintsPin;
    TKEnumPin* SliderBehaviorPin;
    TKValuePin* XInputPin;
    TKValuePin* YInputPin;
    TKValuePin* XOutputPin;
    TKValuePin* YOutputPin;
};

class TKStringNode : public TKIONode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IOBox"; }
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateIOPins() override;
    void ApplyViewSettings(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void UpdateComponentValues() override;
    // Consecutive slices from FirstSlice on.
    void EditStrings(const std::vector<std::string>& Strings, std::int32_t FirstSlice);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputStringPin;
    TKEnumPin* CharacterEncodingPin;
    TKDiffValuePin* ShowCharactersPin;
    TKStringPin* OutputStringPin;
};

class TKEnumNode : public TKIONode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IOBox"; }
    static std::string GetCategory(const TKNodeClass&) { return "Enumerations"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKEnumNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateIOPins() override;
    void ApplyViewSettings(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void UpdateComponentValues() override;
    // Entry names from FirstSlice on.
    void EditEntries(const std::vector<std::string>& Strings, std::int32_t FirstSlice);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKEnumPin* StylePin;
    TKEnumPin* InputEnumPin;
    TKEnumPin* OutputEnumPin;
    // The box's enumeration until it takes another's: empty at first, it
    // gains the names written into the box (a file's, a typed one's), so that
    // they find their entries once the box is linked. The boxes shared one
    // such list, and a name one box held became an entry every new box offered.
    std::unique_ptr<TKEnumSubType> OwnEnum;
};

class TKColorNode : public TKIONode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IOBox"; }
    static std::string GetCategory(const TKNodeClass&) { return "Color"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateIOPins() override;
    void ApplyViewSettings(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void UpdateComponentValues() override;
    TKBounds GetDefaultBoxBounds() override { return MakeBounds(0, 0, 2600, 450); }
    void EditColor(const TKColor& Color, std::int32_t Slice);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* ShowValuePin;
    TKEnumPin* ChooserStylePin;
    TKColorPin* ColorInputPin;
    TKColorPin* ColorOutputPin;
};

// The node box: node references passed on, each repeated "Bin Size" times.
class TKNodeNode : public TKIONode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "IOBox"; }
    static std::string GetCategory(const TKNodeClass&) { return "Node"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKNodeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CreateIOPins() override;
    void InitPins() override {}
    std::int32_t CalcSliceCount() override;
    void UpdateComponentValues() override;
    void CreateComponent(TKControlParent Parent) override;
    // The upstream slice a pin linked to "Output Node" reads for Slice.
    std::int32_t MapSlice(std::int32_t Slice);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKTrickyNodePin* InputNodePin;
    TKValuePin* BinSizePin;
    TKTrickyNodePin* OutputNodePin;
    std::int32_t BinSize = 1;
    TKUpstreamSliceMethod SliceMapper;
    TKNodeMapper Mapper;

private:
    std::int32_t BinOf(std::int32_t Slice) { return Slice / BinSize; }
};

}  // namespace iobox

}  // namespace zarn
