// The primitive layer nodes of category "DX9": Quad, Pillow, Segment, Rope, Grid,
// GridSegment, Sphere and Triangle. Each only says how many vertices and triangles one
// slice has and writes their positions, colours, texture coordinates and indices; the
// particle base owns buffers, transforms, textures and drawing. Shapes lie in the unit
// square centred on the origin (z = 0) unless said otherwise; "Transform" places each
// slice.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/pins/ColorPin.h"
#include "nodes/ex9/primitives/ParticleNodes.h"

namespace zarn {

// "Triangle Color Mode" (locked, default "Multiply"), made by InitPrimitiveNodes.
enum TKTriangleColor : std::uint8_t {
    tcmVertexColorsOnly = 0,
    tcmSliceColorsOnly = 1,
    tcmMultiply = 2,
    tcmMix = 3
};
extern TKEnumSubType* GEnumTriangleColor;

class TKex9QuadNode : public TKex9ParticleNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Quad"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9QuadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void SetupCounts() override;
    void WriteSlicePositions(std::int32_t Slice) override;
    void WriteSliceColors(std::int32_t Slice) override;
    void WriteSliceTexCoords(std::int32_t Slice) override;
    bool ColorsChanged(std::int32_t Slice) override { return ColorPin->IsSliceChanged(Slice); }

    TKColorPin* ColorPin;
};

class TKex9PillowNode : public TKex9ParticleNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Pillow"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9PillowNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void SetupCounts() override;
    void WriteSlicePositions(std::int32_t Slice) override;
    void WriteSliceColors(std::int32_t Slice) override;
    void WriteSliceTexCoords(std::int32_t Slice) override;
    bool ColorsChanged(std::int32_t Slice) override;
    bool PositionsChanged(std::int32_t Slice) override { return FadeAmountPin->IsSliceChanged(Slice); }
    bool TexCoordsChanged(std::int32_t Slice) override;
    bool IndicesChanged(std::int32_t) override;
    void WriteAllIndices() override;
    // Inherited, and Gouraud shading.
    void ApplySpace() override;

    TKColorPin* ColorPin;
    TKColorPin* FadeColorPin;
    TKDiffValuePin* FadeAmountPin;
    TKDiffValuePin* RoundEdgesPin;
};

// Shapes along a line of N points, two vertices a point.
class TKex9StripNode : public TKex9ParticleNode {
public:
    // "Color" here; "Resolution" (order 100000) comes with AddResolutionPin.
    TKex9StripNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    // The slice count of the per-point spreads.
    virtual std::int32_t PointSpreadCount() const;
    // Points per slice.
    virtual std::int32_t PointCount() const { return Resolution(); }
    // 0 when the node rule gives 0, else at least the point spreads' count divided
    // by the resolution.
    std::int32_t CalcSliceCount() override;
    void SetupCounts() override;
    void WriteSliceColors(std::int32_t Slice) override;
    void WriteSliceTexCoords(std::int32_t Slice) override;
    bool ColorsChanged(std::int32_t Slice) override;
    void WriteAllIndices() override;

    // "Resolution" slice 0, at least 2.
    std::int32_t Resolution() const;

    TKColorPin* ColorPin;
    TKDiffValuePin* ResolutionPin = nullptr;

protected:
    void AddResolutionPin(double Start);
};

class TKex9SegmentNode : public TKex9StripNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Segment"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9SegmentNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void WriteSlicePositions(std::int32_t Slice) override;
    bool PositionsChanged(std::int32_t Slice) override;

    TKDiffValuePin* CyclesPin;
    TKDiffValuePin* InnerRadiusPin;
};

class TKex9RopeNode : public TKex9StripNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Rope"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9RopeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    std::int32_t PointSpreadCount() const override;
    std::int32_t PointCount() const override;
    void WriteSlicePositions(std::int32_t Slice) override;
    bool PositionsChanged(std::int32_t Slice) override;

    TKDiffValuePin* XPin;
    TKDiffValuePin* YPin;
    TKDiffValuePin* ThicknessPin;
    TKDiffValuePin* ClosedPin;

private:
    // Point J of the slice wrapped (closed) or clamped (open) to 0 .. R - 1.
    std::int32_t PointIndex(std::int32_t J) const;
};

// A grid of X x Y vertices.
class TKex9GridNode : public TKex9ParticleNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Grid"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9GridNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    // The resolutions pulled, then the inherited evaluation.
    void EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void SetupCounts() override;
    void WriteSlicePositions(std::int32_t Slice) override;
    void WriteSliceColors(std::int32_t Slice) override;
    void WriteSliceTexCoords(std::int32_t Slice) override;
    bool ColorsChanged(std::int32_t Slice) override { return ColorPin->IsSliceChanged(Slice); }
    void WriteAllIndices() override;

    std::int32_t ColumnCount() const;
    std::int32_t RowCount() const;

    TKColorPin* ColorPin;
    TKDiffValuePin* ResolutionXPin;
    TKDiffValuePin* ResolutionYPin;
};

class TKex9GridSegmentNode : public TKex9GridNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GridSegment"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9GridSegmentNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void WriteSlicePositions(std::int32_t Slice) override;
    bool PositionsChanged(std::int32_t Slice) override;

    TKDiffValuePin* CyclesPin;
    TKDiffValuePin* InnerRadiusPin;
};

class TKex9SphereNode : public TKex9GridNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Sphere"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9SphereNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void WriteSlicePositions(std::int32_t Slice) override;
    bool PositionsChanged(std::int32_t Slice) override;

    TKDiffValuePin* CyclesUPin;
    TKDiffValuePin* CyclesVPin;
};

// Every slice draws the same vertex list through the same index lists; slices differ
// by transform, slice colour and texture. Everything is rewritten every frame.
class TKex9IndexedTriangleNode : public TKex9ParticleNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Triangle"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9IndexedTriangleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void SetupCounts() override;
    void WriteSlicePositions(std::int32_t Slice) override;
    void WriteSliceColors(std::int32_t Slice) override;
    void WriteSliceTexCoords(std::int32_t Slice) override;
    bool ColorsChanged(std::int32_t) override { return true; }
    bool TexCoordsChanged(std::int32_t) override { return true; }
    bool PositionsChanged(std::int32_t) override { return true; }
    bool IndicesChanged(std::int32_t) override { return true; }
    void WriteAllIndices() override;
    // A corner of triangle Triangle: the index raised to 0, modulo the vertex count.
    std::int32_t Corner(std::int32_t Triangle, std::int32_t K) const;

    TKValuePin* XPin;
    TKValuePin* YPin;
    TKValuePin* ZPin;
    TKColorPin* VertexColorPin;
    TKValuePin* TextureXPin;
    TKValuePin* TextureYPin;
    TKValuePin* IndexPins[3];
    TKColorPin* SliceColorPin;
    TKEnumPin* ColorModePin;
};

// The colour a triangle vertex takes in a mode, from its vertex and slice colours.
TKColor MixTriangleColor(TKTriangleColor Mode, const TKColor& Vertex, const TKColor& Slice);

// Makes the two enumerations; registers the node classes in order.
void InitPrimitiveNodes();
void RegisterPrimitiveNodes();
void FinalizePrimitiveNodes();

}  // namespace zarn
