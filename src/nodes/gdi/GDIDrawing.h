// The GDI drawing nodes: BézierLoop, BézierLine, HLine, VLine, Circle, Point, Line,
// RoundRect and Text. Each draws onto the device a GDI renderer hands it, in the
// renderer's coordinates (-1 .. 1, y up, through its viewport transform).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pins/StringPin.h"
#include "nodes/gdi/GDILayers.h"

namespace zarn {

class TKFontFace;
extern TKEnumSubType* GEnumPolymarkerType;

class TKGDIBezierLoopNode : public TKGDIRenderNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "B\xE9zierLoop"; }
    static std::string GetCategory(const TKNodeClass&) { return "GDI"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGDIBezierLoopNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Draw(TKGDIDevice* Device) override;

    TKValuePin *XPin, *YPin, *Control1XPin, *Control1YPin, *Control2XPin, *Control2YPin;
    std::unique_ptr<TKGDICanvasPinGroup> Pen;

protected:
    // The point of slice S, its leaving and its arriving control point.
    gdi::Point At(const TKGDIDevice& Device, std::int32_t S) const;
    gdi::Point Leaving(const TKGDIDevice& Device, std::int32_t S) const;
    gdi::Point Arriving(const TKGDIDevice& Device, std::int32_t S) const;
};

class TKGDIBezierLineNode : public TKGDIBezierLoopNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "B\xE9zierLine"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGDIBezierLineNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Draw(TKGDIDevice* Device) override;

    TKValuePin* LineCountPin;
};

class TKPlotNode : public TKGDIRenderNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "GDI"; }
    using TKGDIRenderNode::TKGDIRenderNode;
};

class TKGDIHLineNode : public TKPlotNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "HLine"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGDIHLineNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Draw(TKGDIDevice* Device) override;
    TKValuePin* YPin;
};

class TKGDIVLineNode : public TKPlotNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "VLine"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGDIVLineNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Draw(TKGDIDevice* Device) override;
    TKValuePin* XPin;
};

class TKGDICircleNode : public TKPlotNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Circle"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGDICircleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Draw(TKGDIDevice* Device) override;
    TKValuePin *XPin, *YPin, *RPin;
};

class TKGDIPolymarkerNode : public TKPlotNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Point"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGDIPolymarkerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Draw(TKGDIDevice* Device) override;
    TKValuePin *XPin, *YPin;
    TKEnumPin* TypePin;
    TKColorPin* ColorPin;
};

class TKGDILineNode : public TKPlotNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Line"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGDILineNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Draw(TKGDIDevice* Device) override;
    TKValuePin *X1Pin, *Y1Pin, *X2Pin, *Y2Pin;
    std::unique_ptr<TKGDICanvasPinGroup> Pen;
};

class TKGDIRoundRectangleNode : public TKGDIRenderNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RoundRect"; }
    static std::string GetCategory(const TKNodeClass&) { return "GDI"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGDIRoundRectangleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Draw(TKGDIDevice* Device) override;
    std::unique_ptr<TKGDIBoxPinGroup> Box;
    TKValuePin* RadiusPin;
    std::unique_ptr<TKGDICanvasPinGroup> Pen;
};

// The font of a slice (a face of the font layer, its colour and quality) and its
// DrawText flags.
struct TKGDITextState {
    TKFontFace* Face = nullptr;
    bool HasFont = false;
    std::uint32_t Color = 0;
    bool Antialiased = false;
    std::uint32_t Format = 0;
};

class TKGDITextNode : public TKGDIRenderNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Text"; }
    static std::string GetCategory(const TKNodeClass&) { return "GDI"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGDITextNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    std::size_t OwnBytesPerSlice() const override {
        return TKGDIRenderNode::OwnBytesPerSlice() + sizeof(TKGDITextState);
    }
    void Draw(TKGDIDevice* Device) override;

    std::unique_ptr<TKGDIBoxPinGroup> Box;
    TKStringPin* TextPin;
    TKEnumPin* EncodingPin;
    TKEnumPin* FontPin;
    TKDiffValuePin* ItalicPin;
    TKDiffValuePin* BoldPin;
    TKDiffValuePin* SizePin;
    TKDiffValuePin* AntialiasingPin;
    TKColorPin* PenColorPin;
    TKColorPin* BrushColorPin;
    TKValuePin* ShowBrushPin;
    std::unique_ptr<TKGDITextFlagsPinGroup> Flags;
    std::vector<TKGDITextState> States;
    bool FontPerSlice = false;
};

void InitGDIDrawing();
void FinalizeGDIDrawing();

}  // namespace zarn
