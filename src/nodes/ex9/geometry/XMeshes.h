// Mesh resources and the pins that pass meshes between nodes.
//
// A mesh follows the device-resource model: the node-side TKex9XMesh holds one
// TKex9XDeviceMesh per device, each creating its ID3DXMesh (ex9x) from its own copy of
// the settings. One mesh carries a whole spread: slice n of a mesh pin is subset
// (attribute id) n of the mesh, and consumers draw subset n for slice n.
//
// Meshes travel as IKex9XMesh ("X Mesh") or, given as raw vertex and index buffers,
// as IKex9ZNMesh ("ZARN Mesh"); inputs of the sub-type "-> Mesh" take either.
//
// Pools: a mesh whose vertex and index buffers both lie outside the default pool (the
// default options, D3DXMESH_MANAGED) is made with the device and kept across resets;
// any other is released when the device is lost and made again at the reset. A
// dynamic mesh is empty after every creation until its node fills it (FillIfNeeded).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/pins/NodePin.h"
#include "nodes/ex9/DeviceLists.h"
#include "nodes/ex9/DeviceResources.h"
#include "nodes/ex9/geometry/VertexBuffers.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9x/D3DX9Mesh.h"

namespace zarn {

inline constexpr KIID IID_IKex9XMesh{"IKex9XMesh", "{BBEF00FB-166A-427C-A3BF-7AEB49CAFB4D}"};
inline constexpr KIID IID_IKex9ZNMesh{"IKex9ZNMesh", "{F89DE813-10E6-4000-911A-773F8AD11F04}"};

class IKex9XMesh : public IKex9Resource {
public:
    static constexpr const KIID& IID = IID_IKex9XMesh;
    // The mesh on Device (every slice is a subset of it), null when there is none.
    virtual ex9::ComPtr<ex9::ID3DXMesh> GetMesh(std::int32_t Slice, TKex9Device* Device) = 0;

protected:
    ~IKex9XMesh() = default;
};

// A mesh given as raw buffers.
class IKex9ZNMesh : public IKex9Resource {
public:
    static constexpr const KIID& IID = IID_IKex9ZNMesh;
    virtual ex9::ComPtr<ex9::IDirect3DVertexBuffer9> GetVertexBuffer(std::int32_t Slice, TKex9Device* Device) = 0;
    virtual ex9::ComPtr<ex9::IDirect3DVertexDeclaration9> GetVertexDeclaration(std::int32_t Slice,
                                                                                TKex9Device* Device) = 0;
    virtual ex9VertexBuffer::TKex9VertexBuffer* GetVertexBufferResource(std::int32_t Slice) = 0;
    virtual ex9::ComPtr<ex9::IDirect3DIndexBuffer9> GetIndexBuffer(std::int32_t Slice, TKex9Device* Device) = 0;
    virtual std::int32_t GetFaceCount(std::int32_t Slice) = 0;

protected:
    ~IKex9ZNMesh() = default;
};

class TKex9XMeshSettings : public TKex9ResourceSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override { return std::make_unique<TKex9XMeshSettings>(*this); }
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    void GetDescription(std::string& Name, std::string& Details) const override;

    ex9::DWORD Options = ex9::D3DXMESH_MANAGED;  // 544
    // XYZ, NORMAL and one three-component texture coordinate.
    ex9::DWORD FVF = ex9::D3DFVF_XYZ | ex9::D3DFVF_NORMAL | ex9::D3DFVF_TEX1 | ex9::D3DFVF_TEXCOORDSIZE3(0);
};

class TKex9XDeviceMesh : public TKex9DeviceResource {
public:
    using TKex9DeviceResource::TKex9DeviceResource;
    ~TKex9XDeviceMesh() override { ReleaseObject(); }
    // False only when both the vertex and the index buffer lie outside the default pool.
    bool IsDefaultPool() override;
    void ReleaseObject() override { Mesh = nullptr; }
    // Subclasses create the mesh.
    bool CreateObject() override { return true; }
    // Attribute sort with adjacency; SubsetCount := the attribute table's entries (0
    // without a mesh).
    virtual std::int32_t OptimizeAndCountSubsets();
    const TKex9XMeshSettings& Settings() const { return static_cast<const TKex9XMeshSettings&>(*ActiveSettings); }

    ex9::ComPtr<ex9::ID3DXMesh> Mesh;
    std::int32_t SubsetCount = 0;
};

class TKex9XMesh : public TKex9Resource {
public:
    explicit TKex9XMesh(bool AAutoApply, const TKex9XMeshSettings& Prototype = TKex9XMeshSettings());
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override;

    // Null for a null device or one not in the list.
    TKex9XDeviceMesh* GetDeviceMesh(TKex9Device* Device) const;
    TKex9XDeviceMesh* GetDeviceMeshAt(std::int32_t Index) const;
    // SubsetCount := the first device mesh's OptimizeAndCountSubsets, 0 without devices.
    std::int32_t CountSubsets();

    std::int32_t SubsetCount = 0;
};

class TKex9BuiltInXMeshSettings : public TKex9XMeshSettings {
public:
    TKex9BuiltInXMeshSettings() { FVF = ex9::D3DFVF_XYZ | ex9::D3DFVF_NORMAL; }
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9BuiltInXMeshSettings>(*this);
    }
};

// The base of the primitive meshes (box, torus, sphere, cylinder, teapot).
class TKex9BuiltInXMesh : public TKex9XMesh {
public:
    explicit TKex9BuiltInXMesh(bool AAutoApply) : TKex9XMesh(AAutoApply, TKex9BuiltInXMeshSettings()) {}
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override {
        return std::make_unique<TKex9BuiltInXMesh>(AutoApply);
    }
    // One further object the subclasses keep, released with the mesh.
    ex9::ComPtr<ex9::IUnknown> Held;
};

class TKex9DynamicXMeshSettings : public TKex9XMeshSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9DynamicXMeshSettings>(*this);
    }
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    void GetDescription(std::string& Name, std::string& Details) const override;

    std::int32_t NumFaces = 0;
    std::int32_t NumVertices = 0;
};

// A mesh created empty and filled by its node.
class TKex9DynamicXDeviceMesh : public TKex9XDeviceMesh {
public:
    using TKex9XDeviceMesh::TKex9XDeviceMesh;
    // More than 65533 faces: 32-bit indices for this copy. On success Filled := False.
    bool CreateObject() override;

    bool Filled = false;
};

class TKex9DynamicXMesh;

// The node's fill routine: writes the geometry into DeviceMesh->Mesh.
struct TKex9MeshFillMethod {
    using TCode = void (*)(void* Receiver, TKex9DynamicXMesh* Sender, TKex9DynamicXDeviceMesh* DeviceMesh,
                           void* Data);
    TCode Code = nullptr;
    void* Receiver = nullptr;
    bool Assigned() const { return Code != nullptr; }
};

class TKex9DynamicXMesh : public TKex9XMesh {
public:
    explicit TKex9DynamicXMesh(bool AAutoApply);
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override;

    TKex9DynamicXDeviceMesh* GetDeviceMesh(TKex9Device* Device) const;
    TKex9DynamicXDeviceMesh* GetDeviceMeshAt(std::int32_t Index) const;
    // Every copy needs a new fill (the node's geometry changed).
    void MarkAllUnfilled();
    // The copy on Device is ready and not filled. Device must hold a copy ("no mesh for
    // that device.").
    bool NeedsFill(TKex9Device* Device) const;
    // Fills the copy on Device when NeedsFill; it counts as filled once Fill returned,
    // so a fill that raised is tried again at the next call.
    void FillIfNeeded(TKex9Device* Device, void* Data);
    // Calls OnFill.
    virtual void Fill(TKex9DynamicXDeviceMesh* DeviceMesh, void* Data);

    TKex9DynamicXMeshSettings& Settings() { return static_cast<TKex9DynamicXMeshSettings&>(*NewSettings); }
    TKex9MeshFillMethod OnFill;
};

// A mesh input: the devices of its own list are added to whatever mesh it is linked to.
class TKex9SingleXMeshInputPin : public TKNodePin {
public:
    TKex9SingleXMeshInputPin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                             const KMethod& AOnMeshConnected, const KMethod& AOnMeshDisconnected,
                             TKPinDirection ADirection, TKNodeSubType* ASubType, TKPinSliceMode ASliceMode,
                             std::int32_t Order);
    static TKex9SingleXMeshInputPin* New(TKBasicNode* Owner, const std::string& Name,
                                         const KMethod& OnMeshConnected = KMethod(),
                                         const KMethod& OnMeshDisconnected = KMethod(),
                                         TKNodeSubType* ASubType = nullptr, TKPinSliceMode ASliceMode = cmpsmNode,
                                         std::int32_t Order = 0);
    // Inherited, then the devices of the list go to the upstream mesh, then
    // OnMeshConnected (Value: an empty string).
    void AddConnection(TKPin* Other) override;
    // Inherited, then the devices of the list leave the mesh, then OnMeshDisconnected.
    void RemoveConnection(TKPin* Other) override;
    // Counted; the first reference reaches the linked mesh, the last one leaves it.
    void AddDevice(TKex9Device* Device);
    void RemoveDevice(TKex9Device* Device);

    TKex9DeviceList Devices;
    IKex9XMesh* Mesh = nullptr;
    KMethod OnMeshConnected;
    KMethod OnMeshDisconnected;
};

// A mesh output that owns one mesh of the class NewMesh makes (AutoApply off). A node
// that implements IKex9XMesh itself hides it (outputs ask their node first).
class TKex9SingleXMeshOutputPin : public TKNodePin, public IKex9XMesh {
public:
    using TNewMesh = std::unique_ptr<TKex9XMesh> (*)();
    TKex9SingleXMeshOutputPin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                              const KMethod& OnConnect, const KMethod& OnDisconnect, TKPinDirection ADirection,
                              TKNodeSubType* ASubType, TNewMesh NewMesh, std::int32_t Order);
    static TKex9SingleXMeshOutputPin* New(TKBasicNode* Owner, const std::string& Name, TNewMesh NewMesh,
                                          const TKPinMethod& Method = TKPinMethod(),
                                          TKNodeSubType* ASubType = nullptr, std::int32_t Order = 0);
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override;

    void AddDevice(TKex9Device* Device) override { Resource->AddDevice(Device); }
    void RemoveDevice(TKex9Device* Device) override { Resource->RemoveDevice(Device); }
    void UpdateForDevice(TKex9Device*) override {}
    ex9::ComPtr<ex9::ID3DXMesh> GetMesh(std::int32_t Slice, TKex9Device* Device) override;
    TKex9XMesh* GetResource() const { return Resource.get(); }

    std::unique_ptr<TKex9XMesh> Resource;
};

// Registers "X Mesh" and "ZARN Mesh" with their sub-types and "-> Mesh".
void InitXMeshes();
void FinalizeXMeshes();

extern TKNodeSubType* GXMeshInSubType;    // "-> X Mesh"
extern TKNodeSubType* GXMeshOutSubType;   // "X Mesh ->"
extern TKNodeSubType* GZNMeshInSubType;   // "-> ZARN Mesh"
extern TKNodeSubType* GZNMeshOutSubType;  // "ZARN Mesh ->"
extern TKNodeSubType* GMeshInSubType;     // "-> Mesh": either

}  // namespace zarn
