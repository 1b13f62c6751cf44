// The projection ("lens") nodes of category "Transform": perspective and orthographic
// projections, centred and off-centre, and three "Vertigo" projections that trade the
// field of view against the camera distance. Most derive from TKLensTransform, which
// turns a left-handed projection with depth 0 .. 1 into one with depth -1 .. 1
// (z' = 2z - w); Vertigo (Transform Far) is a plain matrix transform.
//
// FOV is in cycles: the full vertical field of view for Perspective, half of it for
// the Vertigo nodes.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/ex9/transformations/MatrixTransforms.h"

namespace zarn {

void RegisterLensTransforms();

// Rows (1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 2, 0), (0, 0, -1, 1).
extern const ex9::D3DXMATRIX LensDepthMatrix;

class TKLensTransform : public TKParamMatrixTransform {
public:
    using TKParamMatrixTransform::TKParamMatrixTransform;
    // BuildLensMatrix * LensDepthMatrix.
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) final;
    virtual void BuildLensMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) = 0;

protected:
    // "Left" (-1), "Top" (1), "Right" (1), "Bottom" (-1) of an off-centre lens.
    void AddEdges(TKDiffValuePin*& Left, TKDiffValuePin*& Top, TKDiffValuePin*& Right, TKDiffValuePin*& Bottom);
};

#define ZK_LENS_TRANSFORM(Class, Name)                                                             \
    static std::string GetNodeName(const TKNodeClass&) { return Name; }                          \
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);                          \
    Class(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);

// PerspectiveFov(FOV * 2 pi, 1, Near, Far), Near at least 0.0001, Far at least 0.0002.
class TKMTPerspectiveLens : public TKLensTransform {
public:
    ZK_LENS_TRANSFORM(TKMTPerspectiveLens, "Perspective")
    void BuildLensMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    TKDiffValuePin *Fov, *Near, *Far;
};

// The perspective whose frustum edges pass through Left, Right, Bottom, Top at the
// distance "Relative To Distance".
class TKMTPerspectiveOffCenterLens : public TKLensTransform {
public:
    ZK_LENS_TRANSFORM(TKMTPerspectiveOffCenterLens, "Perspective")
    void BuildLensMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    TKDiffValuePin *Left, *Top, *Right, *Bottom, *Distance, *Near, *Far;
};

class TKMTOrthogonalLens : public TKLensTransform {
public:
    ZK_LENS_TRANSFORM(TKMTOrthogonalLens, "Ortho")
    void BuildLensMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    TKDiffValuePin *Near, *Far;
};

class TKMTOrthogonalOffCenterLens : public TKLensTransform {
public:
    ZK_LENS_TRANSFORM(TKMTOrthogonalOffCenterLens, "Ortho")
    void BuildLensMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    TKDiffValuePin *Left, *Top, *Right, *Bottom, *Near, *Far;
};

// w' = w + tan(FOV * pi) z; z kept when Far is 0, else scaled by the same tangent.
class TKMTVertigoLens : public TKParamMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Vertigo"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMTVertigoLens(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    TKDiffValuePin *Fov, *FarPin;
};

// Keeps the plane at "Vertigo Plane" exactly +-1 high while the field of view changes.
class TKMTVertigoLens1 : public TKLensTransform {
public:
    ZK_LENS_TRANSFORM(TKMTVertigoLens1, "Vertigo")
    void BuildLensMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    TKDiffValuePin *Fov, *Near, *VertigoPlane, *Far;
};

// Dollies the camera so that a square of half-size "Dolly & Size" at the origin fills
// the view for every field of view; FOV past one half mirrors the depth axis.
class TKMTVertigoLens2 : public TKLensTransform {
public:
    ZK_LENS_TRANSFORM(TKMTVertigoLens2, "Vertigo")
    void BuildLensMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;
    TKDiffValuePin *Fov, *DollySize, *Depth;
};

}  // namespace zarn
