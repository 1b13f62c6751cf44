// Line (EX9.Geometry): draws polylines through the line object of ex9x. A spread of
// 3-d vertices is cut into lines ("bins") by "BinSize"; every node slice draws one
// line with its own transform, colour and render states, with the width, the
// antialiasing and the 32-step stipple pattern of the node. It keeps no vertex buffer:
// the line object takes the vertices at draw time.
//
// "BinSize" with one slice s: 0 or 1 draws nothing; s > 1 cuts the vertices into lines
// of s (the last one holds the rest); below 1 makes -s lines of equal length, each
// vertex moved to the screen on the CPU first, and a vertex outside the near range
// (depth 0.1 .. 1) breaks its line. A spread of sizes takes them cyclically until the
// vertices are used up, reading past the end from the start again.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pins/ColorPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/ValuePin.h"
#include "nodes/ex9/DeviceResources.h"
#include "nodes/ex9/RenderNodes.h"
#include "nodes/ex9/transformations/Transforms.h"
#include "platform/gfx/ex9x/D3DX9Line.h"

namespace zarn {

class TKVectorXPinGroup;

class TKex9LineSettings : public TKex9ResourceSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9LineSettings>(*this);
    }
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;

    double Width = 1;
    std::int32_t Pattern = 1;
    bool Antialias = true;
    double PatternScale = 1;
};

// The line object of one device: made at every reset with the settings, released at lost.
class TKex9DeviceLine : public TKex9DeviceResource {
public:
    using TKex9DeviceResource::TKex9DeviceResource;
    bool CreateObject() override;
    void ReleaseObject() override { Line = nullptr; }

    ex9::ComPtr<ex9::ID3DXLine> Line;
};

class TKex9Line : public TKex9Resource {
public:
    TKex9Line();
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
    // Null for a null or unknown device.
    TKex9DeviceLine* GetDeviceLine(TKex9Device* Device) const;
};

class TKex9LineNode : public ex9AbstractRenderNodes::TKex9RenderStateNode {
public:
    using TKBase = ex9AbstractRenderNodes::TKex9RenderStateNode;
    static std::string GetNodeName(const TKNodeClass&) { return "Line"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9LineNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    // The largest of the transforms asked for, the colours and the lines.
    std::int32_t CalcSliceCount() override;
    void EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void DeviceAdded(TKex9Device* Device) override;
    void DeviceRemoved(TKex9Device* Device, std::int32_t Index) override;
    // Inherited, then clipping on.
    void ApplySpace() override;
    // The pin values onto the device's line object.
    void UpdateLayer(TKex9Device* Device) override;
    void RenderLayer() override;

    // Bit i is "Pattern" slice i.
    std::uint32_t Pattern() const;

    struct TKBin {
        std::int32_t First;  // running index of the first vertex (taken modulo the vertex count)
        std::int32_t Count;
    };
    // The lines of this frame as runs of vertices (into Bins: empty when nothing is drawn).
    void MakeBins(std::vector<TKBin>& Bins) const;

    TKVectorXPinGroup* Vertices = nullptr;
    TKNodePin* TransformPin;
    TKValuePin* BinSizePin;
    TKColorPin* ColorPin;
    TKDiffValuePin* WidthPin;
    TKDiffValuePin* AntialiasPin;
    TKDiffValuePin* PatternPin;
    TKDiffValuePin* PatternScalePin;
    std::unique_ptr<TKTransformManager> TransformManager;

    std::int32_t VertexCount = 0;
    std::int32_t BinSliceCount = 0;
    std::int32_t LineCount = 0;
    std::unique_ptr<TKex9Line> LineResource;

private:
    // A draw of one run; false when the line object answered a failure.
    bool DrawRun(ex9::ID3DXLine* Line, const std::vector<ex9::D3DXVECTOR3>& Run,
                 const ex9::D3DXMATRIX& Matrix, ex9::D3DCOLOR Color);
    std::vector<TKBin> FBins;
    std::vector<ex9::D3DXVECTOR3> FPoints;
    std::vector<ex9::D3DXVECTOR3> FRun;
};

}  // namespace zarn
