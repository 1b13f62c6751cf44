// Vertex, index and mesh resources on the fake backend: what the devices create, what
// survives a lost device, the fill of dynamic meshes, and the pins that pass meshes
// and vertex buffers between nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "core/types/EnumSubType.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/geometry/VertexBuffers.h"
#include "nodes/ex9/geometry/XMeshes.h"
#include "utils/Errors.h"

namespace zarn::test {
namespace {

class TKVertexSourceTestNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "VertexSource"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKVertexSourceTestNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Out = TKex9VertexBufferOutputPin::New(this, "Vertex Buffer", TKPinMethod(), GVertexBufferOutSubType);
    }
    TKex9VertexBufferOutputPin* Out;
};

std::unique_ptr<TKex9XMesh> NewGeometryTestMesh() { return std::make_unique<TKex9DynamicXMesh>(false); }

class TKMeshSourceTestNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MeshSource"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKMeshSourceTestNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Out = TKex9SingleXMeshOutputPin::New(this, "Mesh", &NewGeometryTestMesh);
    }
    TKex9SingleXMeshOutputPin* Out;
};

class TKMeshSinkTestNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MeshSink"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKMeshSinkTestNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        In = TKex9SingleXMeshInputPin::New(this, "Mesh", KMethod(), KMethod(), GMeshInSubType);
    }
    TKex9SingleXMeshInputPin* In;
};

class GeometryResourcesTest : public Ex9NodeTest {
protected:
    // A simulated loss of the device and the reset after it.
    static void LoseAndReset(TKex9Device* Device) {
        Device->ResetPending = true;
        Device->Update();
    }
    static ex9::UINT VertexBufferSize(ex9::IDirect3DVertexBuffer9* Buffer) {
        ex9::D3DVERTEXBUFFER_DESC desc{};
        Buffer->GetDesc(&desc);
        return desc.Size;
    }
};

TEST_F(GeometryResourcesTest, VertexBuffersFollowTheirComparedSettingsOnly) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    auto* node = Add<TKVertexSourceTestNode>();
    ex9VertexBuffer::TKex9VertexBuffer& buffer = node->Out->Buffer;
    node->Out->AddDevice(device);
    // Length 0: ready, without a buffer.
    buffer.CommitSettings();
    TKex9DeviceVertexBuffer* copy = buffer.GetDeviceBuffer(device);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->IsReady());
    EXPECT_FALSE(node->Out->GetVertexBuffer(0, device));

    buffer.Settings().Length = 96;
    buffer.Settings().VertexCount = 4;
    EXPECT_TRUE(buffer.CommitSettings());
    ex9::ComPtr<ex9::IDirect3DVertexBuffer9> made = node->Out->GetVertexBuffer(0, device);
    ASSERT_TRUE(made);
    EXPECT_EQ(VertexBufferSize(made.Get()), 96u);
    // The pin asked for a managed pool without usage; the device copy has the defaults.
    ex9::D3DVERTEXBUFFER_DESC desc{};
    made->GetDesc(&desc);
    EXPECT_EQ(desc.Pool, ex9::D3DPOOL_DEFAULT);
    EXPECT_EQ(desc.Usage, ex9::D3DUSAGE_DYNAMIC | ex9::D3DUSAGE_WRITEONLY);
    // Pool and Usage alone change nothing.
    buffer.Settings().Pool = ex9::D3DPOOL_SYSTEMMEM;
    buffer.Settings().Usage = 0;
    buffer.CommitSettings();
    EXPECT_EQ(node->Out->GetVertexBuffer(0, device), made);
    // One buffer for every slice; no device, no buffer, and nothing counted.
    EXPECT_EQ(node->Out->GetVertexBuffer(7, device), made);
    EXPECT_EQ(buffer.GetDeviceBuffer(nullptr), nullptr);
    EXPECT_EQ(buffer.GetDeviceBuffer(Gex9Base->AddManualDevice()), nullptr);
    EXPECT_EQ(buffer.DeviceCount(), 1);
    EXPECT_EQ(node->Out->GetVertexBufferResource(3), &buffer);
}

TEST_F(GeometryResourcesTest, BufferContentAndDeclarationsComeBackAfterAReset) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    ex9VertexBuffer::TKex9VertexBuffer buffer(false);
    EXPECT_EQ(buffer.CreateDeclarations(nullptr), 0) << "no devices";
    buffer.AddDevice(device);
    buffer.Settings().Length = 16;
    buffer.CommitSettings();
    ex9::BYTE* data = buffer.Content.BeginWrite(16);
    for (int i = 0; i < 16; ++i) data[i] = ex9::BYTE(i + 1);
    buffer.Content.EndWrite();
    const ex9::D3DVERTEXELEMENT9 elements[] = {{0, 0, ex9::D3DDECLTYPE_FLOAT4, 0, ex9::D3DDECLUSAGE_POSITION, 0},
                                               ex9::D3DDECL_END()};
    EXPECT_EQ(buffer.CreateDeclarations(elements), ex9::D3D_OK);
    ex9::IDirect3DVertexBuffer9* first = buffer.GetDeviceBuffer(device)->VertexBuffer.Get();

    LoseAndReset(device);
    TKex9DeviceVertexBuffer* copy = buffer.GetDeviceBuffer(device);
    ASSERT_TRUE(copy->IsReady());
    ASSERT_TRUE(copy->VertexBuffer);
    EXPECT_NE(copy->VertexBuffer.Get(), first) << "a default-pool buffer is made again";
    EXPECT_TRUE(copy->Declaration);
    void* bytes = nullptr;
    ASSERT_EQ(copy->VertexBuffer->Lock(0, 0, &bytes, ex9::D3DLOCK_READONLY), ex9::D3D_OK);
    EXPECT_EQ(std::memcmp(bytes, buffer.Content.Bytes().data(), 16), 0);
    copy->VertexBuffer->Unlock();
}

TEST_F(GeometryResourcesTest, IndexBuffersTakeTheirSizeFromTheFormat) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    struct Row {
        std::int32_t Format;
        bool Ready;
        ex9::UINT Bytes;
    };
    for (const Row& row : {Row{102, true, 40}, Row{101, true, 20}, Row{77, false, 0}}) {
        ex9IndexBuffer::TKex9IndexBuffer buffer(false);
        buffer.AddDevice(device);
        buffer.Settings().Count = 10;
        buffer.Settings().Format = row.Format;
        buffer.CommitSettings();
        TKex9DeviceIndexBuffer* copy = buffer.GetDeviceBuffer(device);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->IsReady(), row.Ready) << row.Format;
        if (!row.Ready) continue;
        ex9::D3DINDEXBUFFER_DESC desc{};
        copy->IndexBuffer->GetDesc(&desc);
        EXPECT_EQ(desc.Size, row.Bytes) << row.Format;
        EXPECT_EQ(desc.Format, static_cast<ex9::D3DFORMAT>(row.Format));
    }
}

TEST_F(GeometryResourcesTest, DynamicMeshesSwitchTo32BitIndicesAbove65533Faces) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    for (std::int32_t faces : {65533, 65534}) {
        TKex9DynamicXMesh mesh(false);
        mesh.AddDevice(device);
        mesh.Settings().NumFaces = faces;
        mesh.Settings().NumVertices = 3;
        mesh.CommitSettings();
        TKex9DynamicXDeviceMesh* copy = mesh.GetDeviceMesh(device);
        ASSERT_TRUE(copy && copy->Mesh) << faces;
        EXPECT_EQ((copy->Mesh->GetOptions() & ex9::D3DXMESH_32BIT) != 0, faces == 65534) << faces;
    }
}

TEST_F(GeometryResourcesTest, MeshesOutsideTheDefaultPoolSurviveAReset) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    struct Row {
        ex9::DWORD Options;
        bool Kept;
    };
    for (const Row& row : {Row{0x220, true}, Row{0x210, true}, Row{0x120, true}, Row{0, false}, Row{0x020, false}}) {
        TKex9DynamicXMesh mesh(false);
        mesh.AddDevice(device);
        mesh.Settings().Options = row.Options;
        mesh.Settings().NumFaces = 1;
        mesh.Settings().NumVertices = 3;
        mesh.CommitSettings();
        TKex9DynamicXDeviceMesh* copy = mesh.GetDeviceMesh(device);
        ASSERT_TRUE(copy->Mesh) << row.Options;
        mesh.FillIfNeeded(device, nullptr);
        EXPECT_TRUE(copy->Filled);
        ex9::ID3DXMesh* before = copy->Mesh.Get();
        LoseAndReset(device);
        ASSERT_TRUE(copy->IsReady()) << row.Options;
        EXPECT_EQ(copy->Mesh.Get() == before, row.Kept) << row.Options;
        // A new mesh is empty and asks for a fill.
        EXPECT_EQ(mesh.NeedsFill(device), !row.Kept) << row.Options;
    }
    TKex9XMesh empty(false);
    EXPECT_EQ(empty.CountSubsets(), 0);
    EXPECT_EQ(empty.GetDeviceMesh(nullptr), nullptr);
}

// The fill once counted as done before it ran: a fill that raised left an empty mesh
// marked filled, and it was never tried again.
TEST_F(GeometryResourcesTest, AFillThatRaisedIsTriedAgainAndTheMeshThenDraws) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    TKex9DynamicXMesh mesh(false);
    mesh.AddDevice(device);
    mesh.Settings().NumFaces = 2;
    mesh.Settings().NumVertices = 4;
    mesh.CommitSettings();
    int calls = 0;
    mesh.OnFill.Receiver = &calls;
    mesh.OnFill.Code = [](void* Receiver, TKex9DynamicXMesh*, TKex9DynamicXDeviceMesh* DeviceMesh, void*) {
        if ((*static_cast<int*>(Receiver))++ == 0) throw std::runtime_error("no geometry yet");
        ex9::WORD* indices = nullptr;
        DeviceMesh->Mesh->LockIndexBuffer(0, reinterpret_cast<void**>(&indices));
        const ex9::WORD quad[6] = {0, 1, 2, 0, 2, 3};
        std::memcpy(indices, quad, sizeof quad);
        DeviceMesh->Mesh->UnlockIndexBuffer();
        ex9::DWORD* attributes = nullptr;
        DeviceMesh->Mesh->LockAttributeBuffer(0, &attributes);
        attributes[0] = 0;
        attributes[1] = 1;
        DeviceMesh->Mesh->UnlockAttributeBuffer();
    };
    EXPECT_THROW(mesh.FillIfNeeded(device, nullptr), std::runtime_error);
    EXPECT_TRUE(mesh.NeedsFill(device));
    mesh.FillIfNeeded(device, nullptr);  // the next frame
    EXPECT_FALSE(mesh.NeedsFill(device));
    mesh.FillIfNeeded(device, nullptr);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(mesh.CountSubsets(), 2);
    ex9::IDirect3DDevice9* d3d = device->Device.Get();
    et::CallLog& log = et::GetCallLog(d3d);
    log.Clear();
    d3d->BeginScene();
    EXPECT_EQ(mesh.GetDeviceMesh(device)->Mesh->DrawSubset(1), ex9::D3D_OK);
    d3d->EndScene();
    EXPECT_EQ(log.Count("DrawIndexedPrimitive"), 1u);
    // Asking about a device the mesh does not hold is a programming error.
    TKex9Device* other = Gex9Base->AddManualDevice();
    try {
        mesh.NeedsFill(other);
        ADD_FAILURE() << "NeedsFill on a foreign device must fail";
    } catch (const EKAssertionFailed& E) {
        EXPECT_NE(std::string(E.what()).find("no mesh for that device."), std::string::npos);
    }
    EXPECT_THROW(mesh.FillIfNeeded(other, nullptr), EKAssertionFailed);
}

TEST_F(GeometryResourcesTest, MeshPinsCarryTheDevicesOfTheirInput) {
    TKex9Device* first = Gex9Base->AddManualDevice();
    TKex9Device* second = Gex9Base->AddManualDevice();
    auto* source = Add<TKMeshSourceTestNode>();
    auto* sink = Add<TKMeshSinkTestNode>(nullptr, 2);
    TKex9XMesh* mesh = source->Out->GetResource();
    // Another consumer uses the mesh on the second device.
    source->Out->AddDevice(second);
    sink->In->AddDevice(first);
    sink->In->AddDevice(first);
    EXPECT_EQ(mesh->DeviceCount(), 1);
    ASSERT_TRUE(source->Out->SetLink(sink->In, nullptr, true));
    ASSERT_EQ(sink->In->Mesh, static_cast<IKex9XMesh*>(source->Out));
    EXPECT_EQ(mesh->DeviceCount(), 2);
    sink->In->AddDevice(second);
    EXPECT_EQ(mesh->Devices.GetRefCount(mesh->Devices.IndexOf(second)), 2);
    // Every slice is the same mesh.
    auto* dynamic = static_cast<TKex9DynamicXMesh*>(mesh);
    dynamic->Settings().NumFaces = 1;
    dynamic->Settings().NumVertices = 3;
    mesh->CommitSettings();
    ASSERT_TRUE(source->Out->GetMesh(0, first));
    EXPECT_EQ(source->Out->GetMesh(5, first), source->Out->GetMesh(0, first));
    EXPECT_NE(source->Out->GetMesh(0, second), source->Out->GetMesh(0, first));
    // Unlinking takes back exactly what the input added.
    source->Out->Unlink(sink->In);
    EXPECT_EQ(sink->In->Mesh, nullptr);
    ASSERT_EQ(mesh->DeviceCount(), 1);
    EXPECT_EQ(mesh->Devices.GetDevice(0), second);
    EXPECT_EQ(mesh->Devices.GetRefCount(0), 1);
    EXPECT_EQ(sink->In->Devices.Count(), 2) << "the input keeps its own list";
}

TEST_F(GeometryResourcesTest, PinTypesAndDeclarationEnumerations) {
    EXPECT_TRUE(GMeshInSubType->IsCompatible(GXMeshOutSubType));
    EXPECT_TRUE(GMeshInSubType->IsCompatible(GZNMeshOutSubType));
    EXPECT_FALSE(GXMeshInSubType->IsCompatible(GZNMeshOutSubType));
    EXPECT_TRUE(GVertexBufferInSubType->IsCompatible(GVertexBufferOutSubType));
    EXPECT_FALSE(GMeshInSubType->IsCompatible(GVertexBufferOutSubType));
    std::string name;
    ASSERT_TRUE(GetInterfaceRegister()->GetName(&IID_IKex9VertexBuffer, name));
    EXPECT_EQ(name, "Vertex");
    ASSERT_TRUE(GetInterfaceRegister()->GetName(&IID_IKex9ZNMesh, name));
    EXPECT_EQ(name, "ZARN Mesh");
    TKEnumSubType* usage = AllEnums()->FindEnum("Declaration Usage");
    TKEnumSubType* type = AllEnums()->FindEnum("Declaration Type");
    ASSERT_TRUE(usage && type);
    EXPECT_EQ(usage->Count(), 14);
    EXPECT_EQ(usage->IndexOfName("D3DDECLUSAGE_COLOR"), ex9::D3DDECLUSAGE_COLOR);
    EXPECT_EQ(type->Count(), 18);
    EXPECT_EQ(type->IndexOfName("D3DDECLTYPE_FLOAT16_4"), ex9::D3DDECLTYPE_FLOAT16_4);
    EXPECT_EQ(usage->AddName("D3DDECLUSAGE_MORE", nullptr), -1) << "locked";
}

}  // namespace
}  // namespace zarn::test
