// The operator nodes of category "EX9.Geometry" between vertex buffers and meshes:
// Mesh (Join) makes a mesh from a linked vertex buffer and a spread of indices, Mesh
// (Split) takes a mesh apart into a vertex buffer and its indices, and Mesh (Join
// ZARN) offers the linked vertex buffer with its own index buffer and a declaration
// whose usages and types it may override, as a "ZARN Mesh".
//
// Every device a downstream consumer adds goes on to the upstream resource and to the
// resource the node owns. Joined meshes are filled per device when a consumer next
// updates that device, from the indices taken at the last rebuild and the upstream
// buffer's CPU copy, so a mesh made again after a device reset is filled again also
// while "Apply" is off. Faces with an index outside the vertex buffer are written as
// degenerate triangles (nothing drawn) instead of reading beyond the vertices.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nodes/ex9/DeviceLists.h"
#include "nodes/ex9/geometry/VertexBuffers.h"
#include "nodes/ex9/geometry/XMeshes.h"

namespace zarn {

class TKEnumPin;
class TKValuePin;

// Faces Count of Indices into Dest (16 or 32 bit); a face with an index that is not
// below VertexCount becomes 0, 0, 0. Indices shorter than 3 x Faces wrap; none: zeros.
void WriteFaceIndices(const std::vector<std::int64_t>& Indices, std::int64_t VertexCount, std::int64_t Faces,
                      bool Wide, void* Dest);
// The values of an index pin as integers (NaN and negatives: -1).
std::vector<std::int64_t> ReadIndexSpread(TKValuePin* Pin);

class TKex9XMeshJoinNode : public TKex9ResourceOperatorNodeBase, public IKex9XMesh {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Mesh"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9XMeshJoinNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool Supports(TKInterfaceId Id, void*& Obj) override;

    void AddDevice(TKex9Device* Device) override { TKex9ResourceOperatorNodeBase::AddDevice(Device); }
    void RemoveDevice(TKex9Device* Device) override { TKex9ResourceOperatorNodeBase::RemoveDevice(Device); }
    // Fills the device's mesh when it needs it.
    void UpdateForDevice(TKex9Device* Device) override;
    void DeviceAdded(TKex9Device* Device) override;
    void DeviceRemoved(TKex9Device* Device, std::int32_t Index) override;
    ex9::ComPtr<ex9::ID3DXMesh> GetMesh(std::int32_t Slice, TKex9Device* Device) override;

    TKNodePin* VertexBufferIn;
    TKValuePin* IndicesPin;
    TKValuePin* ApplyPin;
    TKNodePin* MeshOut;
    IKex9VertexBuffer* VertexBuffer = nullptr;
    TKex9DynamicXMesh Mesh{false};
    // The indices of the last rebuild.
    std::vector<std::int64_t> Indices;

private:
    void BufferConnected(void* Sender, const TKVariant& Value);
    void BufferDisconnected(void* Sender, const TKVariant& Value);
    void EvaluateMesh(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void Fill(TKex9DynamicXDeviceMesh* DeviceMesh);
    bool FInputChanged = false;
};

class TKex9XMeshSplitNode : public TKex9ResourceOperatorNodeBase, public IKex9VertexBuffer {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Mesh"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9XMeshSplitNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool Supports(TKInterfaceId Id, void*& Obj) override;
    // 1 when the linked mesh exists on the first device, else 0; "Indices" is counted too.
    std::int32_t CalcSliceCount() override;

    void AddDevice(TKex9Device* Device) override { TKex9ResourceOperatorNodeBase::AddDevice(Device); }
    void RemoveDevice(TKex9Device* Device) override { TKex9ResourceOperatorNodeBase::RemoveDevice(Device); }
    // The copy is written when the mesh changes; device copies follow when asked for.
    void UpdateForDevice(TKex9Device*) override {}
    void DeviceAdded(TKex9Device* Device) override;
    void DeviceRemoved(TKex9Device* Device, std::int32_t Index) override;
    ex9::ComPtr<ex9::IDirect3DVertexBuffer9> GetVertexBuffer(std::int32_t Slice, TKex9Device* Device) override;
    ex9::ComPtr<ex9::IDirect3DVertexDeclaration9> GetVertexDeclaration(std::int32_t Slice,
                                                                        TKex9Device* Device) override;
    ex9VertexBuffer::TKex9VertexBuffer* GetVertexBufferResource(std::int32_t) override { return &Buffer; }

    TKNodePin* MeshIn;
    TKNodePin* VertexBufferOut;
    TKValuePin* IndicesOut;
    IKex9XMesh* XMesh = nullptr;
    ex9VertexBuffer::TKex9VertexBuffer Buffer{false};
    bool Refill = false;

private:
    void MeshConnected(void* Sender, const TKVariant& Value);
    void MeshDisconnected(void* Sender, const TKVariant& Value);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // The mesh of slice 0 on the first device, brought up to date; null without one.
    ex9::ComPtr<ex9::ID3DXMesh> FirstMesh();
    // Pulls the mesh and sets the count of "Indices" from its index buffer.
    ex9::ComPtr<ex9::ID3DXMesh> CountIndices();
    void CopyMesh(ex9::ID3DXMesh* Mesh);
    bool FInputChanged = false;
    bool FSourceChanged = false;
    std::int32_t FCount = 0;
    // The mesh the count was taken from, for the evaluation after it.
    ex9::ComPtr<ex9::ID3DXMesh> FMesh;
};

class TKex9ZNMeshJoinNode : public TKex9ResourceOperatorNodeBase, public IKex9ZNMesh {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Mesh"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Geometry"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9ZNMeshJoinNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool Supports(TKInterfaceId Id, void*& Obj) override;

    void AddDevice(TKex9Device* Device) override { TKex9ResourceOperatorNodeBase::AddDevice(Device); }
    void RemoveDevice(TKex9Device* Device) override { TKex9ResourceOperatorNodeBase::RemoveDevice(Device); }
    void UpdateForDevice(TKex9Device* Device) override;
    void DeviceAdded(TKex9Device* Device) override;
    void DeviceRemoved(TKex9Device* Device, std::int32_t Index) override;
    ex9::ComPtr<ex9::IDirect3DVertexBuffer9> GetVertexBuffer(std::int32_t Slice, TKex9Device* Device) override;
    // The node's own declaration on Device.
    ex9::ComPtr<ex9::IDirect3DVertexDeclaration9> GetVertexDeclaration(std::int32_t Slice,
                                                                        TKex9Device* Device) override;
    ex9VertexBuffer::TKex9VertexBuffer* GetVertexBufferResource(std::int32_t Slice) override;
    ex9::ComPtr<ex9::IDirect3DIndexBuffer9> GetIndexBuffer(std::int32_t Slice, TKex9Device* Device) override;
    std::int32_t GetFaceCount(std::int32_t) override { return FaceCount; }

    TKEnumPin* UsagePin;
    TKEnumPin* TypePin;
    TKValuePin* UsageIndexPin;
    TKNodePin* VertexBufferIn;
    TKValuePin* IndicesPin;
    TKValuePin* ApplyPin;
    TKNodePin* MeshOut;
    IKex9VertexBuffer* VertexBuffer = nullptr;
    ex9IndexBuffer::TKex9IndexBuffer IndexBuffer{false};
    // The declaration with the pins' overrides (end marker included).
    std::vector<ex9::D3DVERTEXELEMENT9> Elements;
    // One declaration per device: a declaration belongs to the device that made it.
    std::vector<std::pair<TKex9Device*, ex9::ComPtr<ex9::IDirect3DVertexDeclaration9>>> Declarations;
    std::int32_t FaceCount = 0;

private:
    void BufferConnected(void* Sender, const TKVariant& Value);
    void BufferDisconnected(void* Sender, const TKVariant& Value);
    void EvaluateMesh(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void MakeDeclaration(TKex9Device* Device);
    bool FInputChanged = false;
};

void RegisterMeshJoinNodes();

}  // namespace zarn
