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

class TKex9IntersectMeshRayNode : public TKex9MeshSinkNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Intersect"; }
    static std::string GetCategory(const TKNodeClass&) { return "3d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9IntersectMeshRayNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    TKNodePin* MeshTransformPin;
    TKNodePin* LinePin;
    TKVectorXPinGroup* PointOut = nullptr;
    TKValuePin *PositionOnRay, *IntersectPin, *FaceIndexPin;
    std::unique_ptr<TKTransformManager> MeshManager, LineManager;

private:
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
};

void RegisterIntersectNodes();

}  // namespace zarn
