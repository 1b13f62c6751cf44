// Nodes that take an "X Mesh" input. A mesh sink reads the linked mesh on one device of
// its own (Count, VertexDeclaration, BoundingBox, Change of category "EX9.Geometry"); a
// mesh operator offers a mesh computed from the linked one on every device its
// consumers ask for, built lazily per device by BuildMesh.
//
// The sinks never change the upstream mesh: where they need the faces sorted by
// attribute they sort a private copy.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodes/ex9/DeviceLists.h"
#include "nodes/ex9/geometry/XMeshes.h"

namespace zarn {

class TKStringPin;
class TKValuePin;
class TKVectorXPinGroup;

// An attribute-sorted copy of Mesh and its attribute table (adjacency with epsilon
// 0.01); false when the copy cannot be made. Mesh itself stays as it is.
bool SortedMeshCopy(ex9::ID3DXMesh* Mesh, ex9::ComPtr<ex9::ID3DXMesh>& Sorted,
                    std::vector<ex9::D3DXATTRIBUTERANGE>& Table);
// The lowest and highest position of Count vertices from First of a mesh whose vertex
// buffer is locked at Data (zeros for no vertices).
void MeshVertexBox(ex9::ID3DXMesh* Mesh, const void* Data, ex9::DWORD First, ex9::DWORD Count,
                   ex9::D3DXVECTOR3& Lo, ex9::D3DXVECTOR3& Hi);

class TKex9MeshSinkNodeBase : public TKex9ResourceSinkNodeBase {
public:
    TKex9MeshSinkNodeBase(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void AttachDevice() override;
    void DetachDevice() override;

    // What every output evaluation starts with: all inputs pulled, the mesh brought up
    // to date on the current device; Changed: slice 0 of "Mesh" changed this frame (or
    // the link did). The mesh of slice 0, null without one.
    ex9::ComPtr<ex9::ID3DXMesh> ReadMesh(bool& Changed);
    IKex9XMesh* Mesh() const { return MeshIn->Mesh; }

    TKex9SingleXMeshInputPin* MeshIn;

private:
    void MeshConnected(void* Sender, const TKVariant& Value);
    void MeshDisconnected(void* Sender, const TKVariant& Value);
    bool FLinkChanged = false;
};

class TKex9OperatorXMeshSettings : public TKex9DynamicXMeshSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9OperatorXMeshSettings>(*this);
    }
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;

    bool ComputeNormals = true;
    bool ComputeBinormals = false;
    bool ComputeTangents = false;
    float Epsilon = 0.01f;
    float SmoothingAngle = 0;
};

// Made by the operator's BuildMesh, not by creation.
class TKex9OperatorXDeviceMesh : public TKex9DynamicXDeviceMesh {
public:
    using TKex9DynamicXDeviceMesh::TKex9DynamicXDeviceMesh;
    bool CreateObject() override {
        Filled = false;
        return true;
    }
};

class TKex9OperatorXMesh : public TKex9DynamicXMesh {
public:
    explicit TKex9OperatorXMesh(bool AAutoApply);
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override;
    TKex9OperatorXMeshSettings& Settings() { return static_cast<TKex9OperatorXMeshSettings&>(*NewSettings); }
};

class TKex9MeshOperatorNodeBase : public TKex9ResourceOperatorNodeBase, public IKex9XMesh {
public:
    TKex9MeshOperatorNodeBase(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool Supports(TKInterfaceId Id, void*& Obj) override;
    // The inherited count; the output counts the input's slices, or none when it is 0.
    std::int32_t CalcSliceCount() override;

    void AddDevice(TKex9Device* Device) override { TKex9ResourceOperatorNodeBase::AddDevice(Device); }
    void RemoveDevice(TKex9Device* Device) override { TKex9ResourceOperatorNodeBase::RemoveDevice(Device); }
    // The upstream first, then this device's output mesh built when it needs it.
    void UpdateForDevice(TKex9Device* Device) override;
    void DeviceAdded(TKex9Device* Device) override;
    void DeviceRemoved(TKex9Device* Device, std::int32_t Index) override;
    ex9::ComPtr<ex9::ID3DXMesh> GetMesh(std::int32_t Slice, TKex9Device* Device) override;

    virtual void EvaluateMeshOut(TKPin*, std::int32_t, std::int32_t, std::int32_t) {}
    virtual void EvaluateMeshIn(std::int32_t From, std::int32_t To);
    virtual void BuildMesh(TKex9DynamicXMesh*, TKex9DynamicXDeviceMesh*, void*) {}

    IKex9XMesh* UpstreamMesh = nullptr;
    TKex9OperatorXMesh OutputMesh{false};
    TKex9SingleXMeshInputPin* MeshIn;
    TKex9SingleXMeshOutputPin* MeshOut;

private:
    void MeshConnected(void* Sender, const TKVariant& Value);
    void MeshDisconnected(void* Sender, const TKVariant& Value);
};

class TKex9SubsetCountNode : public TKex9MeshSinkNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Count"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9SubsetCountNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);

    TKValuePin* SubsetCountPin;
    TKValuePin* FaceCountPin;
    TKValuePin* VertexCountPin;

private:
    void EvaluateCount(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
};

class TKex9VertexDeclarationNode : public TKex9MeshSinkNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "VertexDeclaration"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9VertexDeclarationNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);

    TKStringPin* DeclarationPin;

private:
    void EvaluateDeclaration(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
};

// The lines the node shows for a declaration: "Type: FLOAT3  Usage: POSITION  ...".
std::string VertexDeclarationText(const ex9::D3DVERTEXELEMENT9* Elements);

class TKex9GetBoundingBoxNode : public TKex9MeshSinkNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "BoundingBox"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9GetBoundingBoxNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    // The slice count of "Mesh" (one slice per subset).
    std::int32_t CalcSliceCount() override;

    // Lower left, upper right, centre, scale: of the complete mesh, then of the subsets.
    TKVectorXPinGroup* Outputs[8] = {};

private:
    void EvaluateBox(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void SetBox(std::int32_t First, std::int32_t Slice, const ex9::D3DXVECTOR3& Lo, const ex9::D3DXVECTOR3& Hi);
};

class TKex9MeshChangedNode : public TKex9MeshSinkNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Change"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9MeshChangedNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);

    TKValuePin* OnChangePin;

private:
    void EvaluateChange(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
};

class TKTransformManager;

class TKex9ViewFrustumCheckNode : public TKex9MeshSinkNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ViewFrustumCulling"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9ViewFrustumCheckNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    // The larger of the subsets and the transforms (0 when either is empty).
    std::int32_t CalcSliceCount() override;

    TKNodePin* TransformPin;
    TKNodePin* ViewPin;
    TKNodePin* ProjectionPin;
    TKValuePin* TestPin;
    std::unique_ptr<TKTransformManager> TransformManager, ViewManager, ProjectionManager;
    // Six planes (near, far, left, right, top, bottom): inside where a x + b y + c z + d >= 0.
    float Planes[6][4] = {};
    // The box of every subset, lowest and highest corner.
    std::vector<std::pair<ex9::D3DXVECTOR3, ex9::D3DXVECTOR3>> Boxes;

private:
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void BuildPlanes();
    void BuildBoxes(ex9::ID3DXMesh* Mesh);
    bool SliceVisible(std::int32_t Slice, const ex9::D3DXMATRIX& World) const;
};

class TKEnumPin;
class TKEnumSubType;

// "XFileFormat": "BINARY", "TEXT", "COMPRESSED" (the ordinals are the file formats of
// ex9x); made by RegisterMeshSinkNodes, freed by FinalizeMeshSinkNodes.
extern TKEnumSubType* GEnumXFileFormat;

// Writes the mesh of slice 0 as an .x file in the frame "Do Write" is on. The file is
// replaced in one step (a failed write leaves the old file whole); with write
// confinement on, paths outside the patch's folder (and the output folder) are refused.
class TKex9XFileWriterNode : public TKex9MeshSinkNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Writer"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9XFileWriterNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);

    TKStringPin* FilenamePin;
    TKEnumPin* FormatPin;
    TKValuePin* DoWritePin;

private:
    void PrepareFrame(void* Sender, const TKVariant& Value);
    // The folder of the node's patch file; empty while the patch is not saved.
    std::string PatchFolder();
};

void RegisterMeshSinkNodes();
void FinalizeMeshSinkNodes();

}  // namespace zarn
