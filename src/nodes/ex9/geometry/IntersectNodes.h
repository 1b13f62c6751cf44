// Intersect (3d Quad Line) and Intersect (3d Mesh Ray): the segment from (-0.5, 0, 0) to
// (0.5, 0, 0), moved by "Transform Line", against the unit square of the x-y plane in
// the space of "Transform Quad", or cast as a ray (unbounded forwards, from both sides
// of every face) against the linked mesh in the space of "Transform Mesh".
//
// A slice whose quad or mesh transform cannot be inverted gives what a line parallel
// to the plane gives: value outputs 0 and the point as it was.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "nodes/ex9/geometry/MeshSinkNodes.h"
#include "nodes/ex9/transformations/Transforms.h"

namespace zarn {

class TKValuePin;
class TKVectorXPinGroup;

class TKIntersectQuadLineNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Intersect"; }
    static std::string GetCategory(const TKNodeClass&) { return "3d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKIntersectQuadLineNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    TKNodePin* QuadPin;
    TKNodePin* LinePin;
    TKVectorXPinGroup* PointOut = nullptr;
    TKValuePin *PositionOnLine, *QuadX, *QuadY, *IntersectsSegment, *IntersectsQuad, *IntersectsPlane;
    std::unique_ptr<TKTransformManager> QuadManager, LineManager;

private:
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
};

// The part both mesh nodes share: pins up to "Intersect", the transforms and the
// evaluation; the subclasses cast the ray and report the face.
class TKex9IntersectMeshNodeBase : public TKex9MeshSinkNodeBase {
public:
    TKex9IntersectMeshNodeBase(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    TKNodePin* MeshTransformPin;
    TKNodePin* LinePin;
    TKVectorXPinGroup* PointOut = nullptr;
    TKValuePin *PositionOnRay, *IntersectPin;
    std::unique_ptr<TKTransformManager> MeshManager, LineManager;

protected:
    // Before the slices, with the mesh of this evaluation and whether it changed.
    virtual void BeginCast(ex9::ID3DXMesh*, bool) {}
    // The ray (a, d) in the mesh's space for slice Slice: hit, face and distance.
    virtual void Cast(ex9::ID3DXMesh* Mesh, std::int32_t Slice, const ex9::D3DXVECTOR3& A, const ex9::D3DXVECTOR3& D,
                      ex9::BOOL& Hit, ex9::DWORD& Face, float& Distance) = 0;
    virtual void SetFace(std::int32_t Slice, bool Hit, ex9::DWORD Face) = 0;
    TKPinMethod EvaluateMethod();

private:
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
};

class TKex9IntersectMeshRayNode : public TKex9IntersectMeshNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Intersect"; }
    static std::string GetCategory(const TKNodeClass&) { return "3d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9IntersectMeshRayNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);

    TKValuePin* FaceIndexPin;

protected:
    void Cast(ex9::ID3DXMesh* Mesh, std::int32_t Slice, const ex9::D3DXVECTOR3& A, const ex9::D3DXVECTOR3& D,
              ex9::BOOL& Hit, ex9::DWORD& Face, float& Distance) override;
    void SetFace(std::int32_t Slice, bool Hit, ex9::DWORD Face) override;
};

// Slice i casts against the subset the "Mesh" pin's slice i stands for, on an
// attribute-sorted copy of the mesh (face indices count in the sorted order); "Face
// Index Of Subset" counts from the first face of that same subset.
class TKex9IntersectMeshSubsetRayNode : public TKex9IntersectMeshNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Intersect"; }
    static std::string GetCategory(const TKNodeClass&) { return "3d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9IntersectMeshSubsetRayNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    TKValuePin* FaceOfMeshPin;
    TKValuePin* FaceOfSubsetPin;
    ex9::ComPtr<ex9::ID3DXMesh> Sorted;
    std::vector<ex9::D3DXATTRIBUTERANGE> Table;

protected:
    void BeginCast(ex9::ID3DXMesh* Mesh, bool Changed) override;
    void Cast(ex9::ID3DXMesh* Mesh, std::int32_t Slice, const ex9::D3DXVECTOR3& A, const ex9::D3DXVECTOR3& D,
              ex9::BOOL& Hit, ex9::DWORD& Face, float& Distance) override;
    void SetFace(std::int32_t Slice, bool Hit, ex9::DWORD Face) override;

private:
    ex9::DWORD FAttribute = 0;
};

void RegisterIntersectNodes();

}  // namespace zarn
