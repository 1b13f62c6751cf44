// What GDI layers share: the abstract layer TKGDIRenderNode ("GDI Layer ->"), the pin
// groups drawing nodes reuse (pen and brush, box, text flags), their enumerations, and
// Group (GDI) / Group (GDI Priority).
//
// A GDI layer updates its inputs in its layer evaluation (only while enabled) and only
// reads them when the renderer calls Draw. Every Draw checks that the device has a
// canvas.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "nodes/gdi/GDIRenderer.h"
#include "nodes/rendering/GroupNode.h"

namespace zarn {

extern TKEnumSubType* GEnumPenStyle;
extern TKEnumSubType* GEnumPenMode;
extern TKEnumSubType* GEnumBrushStyle;
extern TKEnumSubType* GEnumTextRenderingMode;
extern TKEnumSubType* GEnumEllipsisMode;

class TKGDIRenderNode : public TKLayerNode, public IKGDILayer {
public:
    static std::string GetCategory(const TKNodeClass&) { return "abstract RenderObject"; }
    TKGDIRenderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKLayerNode(Class, ParentPatch, NodeId, GGDILayerOutSubType) {}
    bool Supports(TKInterfaceId Id, void*& Obj) override;
    // The inherited evaluation, then, while enabled, every input updated.
    void EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void GetName(std::string& Name) override { Name = GetDescription(); }
    // Every slice is drawn by itself.
    std::size_t OwnBytesPerSlice() const override { return KSliceDrawBytes; }
    // The canvas to draw on: null unless the layer is enabled and the device has one.
    gdi::Canvas* DrawCanvas(TKGDIDevice* Device) const {
        return LayerEnabled && Device && Device->Canvas ? Device->Canvas : nullptr;
    }
};

// "Pen Color", "Pen Width", "Pen Style", "Pen Mode" and, with a brush, "Brush Color" and
// "Brush Style", in that order.
class TKGDICanvasPinGroup {
public:
    TKGDICanvasPinGroup(TKBasicNode* Node, bool AHasBrush, TKPinSliceMode SliceMode);
    void Update();
    // Pen and brush of Slice onto Canvas; Invisible when neither draws (callers then
    // skip the slice). The pen width is |"Pen Width"| in 0 .. 4096, rounded half up.
    void ApplyToCanvas(std::int32_t Slice, gdi::Canvas& Canvas, bool& Invisible);

    bool HasBrush;
    TKColorPin* PenColorPin;
    TKValuePin* PenWidthPin;
    TKEnumPin* PenStylePin;
    TKEnumPin* PenModePin;
    TKColorPin* BrushColorPin = nullptr;
    TKEnumPin* BrushStylePin = nullptr;
};

// "X", "Y", "Width", "Height": a box by its centre and size.
class TKGDIBoxPinGroup {
public:
    explicit TKGDIBoxPinGroup(TKBasicNode* Node);
    void Evaluate();
    void GetCorners(const TKGDIDevice& Device, std::int32_t Slice, std::int32_t& X1, std::int32_t& Y1,
                    std::int32_t& X2, std::int32_t& Y2) const;
    // The corners as they come (with y up the top value is the larger one).
    gdi::Rect GetRect(const TKGDIDevice& Device, std::int32_t Slice) const;

    TKValuePin* XPin;
    TKValuePin* YPin;
    TKValuePin* WidthPin;
    TKValuePin* HeightPin;
};

class TKGDITextFlagsPinGroup {
public:
    TKGDITextFlagsPinGroup(TKBasicNode* Node, TKPinSliceMode SliceMode);
    void Update();
    std::uint32_t GetDrawTextFlags(std::int32_t Slice) const;

    TKEnumPin* HorizontalAlignPin;
    TKEnumPin* VerticalAlignPin;
    TKEnumPin* TextRenderingModePin;
    TKDiffValuePin* ClipToRectPin;
    TKEnumPin* EllipsisModePin;
};

class TKGDIGroupNode : public TKGroupNode, public IKGDILayer {
public:
    static std::string GetCategory(const TKNodeClass&) { return "GDI"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) { DescribeGroup(Self, Info, false); }
    TKGDIGroupNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKGDIGroupNode(Class, ParentPatch, NodeId, false) {}
    bool Supports(TKInterfaceId Id, void*& Obj) override;
    TKInterfaceId LayerInterface() const override { return &IID_IKGDILayer; }
    void GetName(std::string& Name) override { Name = GetDescription(); }
    // Enabled: every layer in the group's order with the same device (failures reach
    // the renderer's guard).
    void Draw(TKGDIDevice* Device) override;

protected:
    TKGDIGroupNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool Priority)
        : TKGroupNode(Class, ParentPatch, NodeId, GGDILayerOutSubType, GGDILayerInSubType, Priority) {}
};

class TKGDIPrioGroupNode : public TKGDIGroupNode {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) { DescribeGroup(Self, Info, true); }
    TKGDIPrioGroupNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKGDIGroupNode(Class, ParentPatch, NodeId, true) {}
};

void InitGDILayers();
void FinalizeGDILayers();

}  // namespace zarn
