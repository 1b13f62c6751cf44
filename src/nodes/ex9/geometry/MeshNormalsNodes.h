// The mesh operators Normals and Optimize (category "EX9.Geometry", version "Mesh").
//
// Normals adds computed normals, tangents and binormals to the linked mesh: the copy
// gets a normal and, for each partial asked for, a three-component texture
// coordinate set beyond the mesh's own, relabelled TANGENT or BINORMAL (index 0);
// ex9x's tangent frame then fills them (vertices are not split). With no flag on the
// output is the linked mesh itself; a mesh of 3 vertices or fewer is only copied.
// Optimize sorts the faces by attribute and drops unused vertices.
//
// Both rebuild per device, lazily, when their settings or the linked mesh changed;
// failures are logged against the node and leave the last good step's mesh.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/ex9/geometry/MeshSinkNodes.h"

namespace zarn {

class TKDiffValuePin;

class TKex9MeshComputeNormalsNode : public TKex9MeshOperatorNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Normals"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9MeshComputeNormalsNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);

    void EvaluateMeshOut(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void BuildMesh(TKex9DynamicXMesh* Sender, TKex9DynamicXDeviceMesh* DeviceMesh, void* Data) override;

    TKDiffValuePin* ComputeNormalsPin;
    TKDiffValuePin* ComputeTangentsPin;
    TKDiffValuePin* ComputeBinormalsPin;
    TKDiffValuePin* EpsilonPin;
    TKDiffValuePin* SmoothingAnglePin;
};

class TKex9MeshOptimizeNode : public TKex9MeshOperatorNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Optimize"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9MeshOptimizeNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);

    void EvaluateMeshOut(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void BuildMesh(TKex9DynamicXMesh* Sender, TKex9DynamicXDeviceMesh* DeviceMesh, void* Data) override;

    TKDiffValuePin* EpsilonPin;
};

void RegisterMeshNormalsNodes();

}  // namespace zarn
