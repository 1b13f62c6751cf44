// ex9x tangent frames: smoothed and face normals on a box, tangents and binormals on
// quads, the calls it refuses, and new meanings for a mesh's vertex elements.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../shared/Ex9Fixture.h"
#include "platform/gfx/ex9x/D3DX9Shapes.h"
#include "platform/gfx/ex9x/D3DX9TangentFrame.h"

namespace zarn::ex9 {
namespace {

constexpr DWORD KFrameNone = 0xFFFFFFFF;

struct FrameVec {
    float x, y, z;
};

float FrameDot(const FrameVec& a, const FrameVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Position, normal, a two-component texture coordinate, tangent and binormal.
struct FrameVertex {
    FrameVec Position, Normal;
    float U, V;
    FrameVec Tangent, Binormal;
};

const D3DVERTEXELEMENT9 KFrameDeclaration[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
    {0, 44, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BINORMAL, 0},
    D3DDECL_END()};

class TangentFrameTest : public Ex9Test {
protected:
    // A unit box in the layout of KFrameDeclaration, normals zeroed.
    ComPtr<ID3DXMesh> FrameBox(IDirect3DDevice9* device) {
        ComPtr<ID3DXMesh> box, mesh;
        EXPECT_EQ(D3DXCreateBox(device, 1, 1, 1, box.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
        EXPECT_EQ(box->CloneMesh(D3DXMESH_MANAGED, KFrameDeclaration, device, mesh.ReleaseAndGetAddressOf()), D3D_OK);
        auto vertices = FrameVertices(mesh.Get());
        for (FrameVertex& v : vertices) v.Normal = {0, 0, 0};
        WriteVertices(mesh.Get(), vertices);
        return mesh;
    }
    // The square (0, 0) .. (1, 1) in z = 0 facing -z, texture coordinates by UV.
    template <typename TUV>
    ComPtr<ID3DXMesh> FrameQuad(IDirect3DDevice9* device, TUV UV) {
        ComPtr<ID3DXMesh> mesh;
        EXPECT_EQ(D3DXCreateMesh(2, 4, D3DXMESH_MANAGED, KFrameDeclaration, device, mesh.ReleaseAndGetAddressOf()),
                  D3D_OK);
        std::vector<FrameVertex> vertices(4);
        const float corners[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        for (int i = 0; i < 4; ++i) {
            vertices[i].Position = {corners[i][0], corners[i][1], 0};
            UV(corners[i][0], corners[i][1], vertices[i].U, vertices[i].V);
        }
        WriteVertices(mesh.Get(), vertices);
        const WORD indices[6] = {0, 1, 2, 0, 2, 3};
        void* data = nullptr;
        mesh->LockIndexBuffer(0, &data);
        std::memcpy(data, indices, sizeof indices);
        mesh->UnlockIndexBuffer();
        return mesh;
    }
    static std::vector<FrameVertex> FrameVertices(ID3DXMesh* mesh) {
        void* data = nullptr;
        mesh->LockVertexBuffer(D3DLOCK_READONLY, &data);
        std::vector<FrameVertex> result(mesh->GetNumVertices());
        std::memcpy(result.data(), data, result.size() * sizeof(FrameVertex));
        mesh->UnlockVertexBuffer();
        return result;
    }
    static void WriteVertices(ID3DXMesh* mesh, const std::vector<FrameVertex>& vertices) {
        void* data = nullptr;
        mesh->LockVertexBuffer(0, &data);
        std::memcpy(data, vertices.data(), vertices.size() * sizeof(FrameVertex));
        mesh->UnlockVertexBuffer();
    }
    static HRESULT Frame(ID3DXMesh* mesh, DWORD options, const DWORD* adjacency, float threshold,
                         ComPtr<ID3DXMesh>& out, DWORD texture = D3DDECLUSAGE_TEXCOORD,
                         DWORD tangent = D3DDECLUSAGE_TANGENT, DWORD binormal = D3DDECLUSAGE_BINORMAL,
                         DWORD normal = D3DDECLUSAGE_NORMAL) {
        return D3DXComputeTangentFrameEx(mesh, texture, 0, tangent, 0, binormal, 0, normal, 0, options, adjacency,
                                         -1.01f, -0.01f, threshold, out.ReleaseAndGetAddressOf(), nullptr);
    }
};
EX9_INSTANTIATE(TangentFrameTest);

TEST_P(TangentFrameTest, BoxNormalsAreFaceNormalsAtAngleZeroAndCornerNormalsAtAHalfTurn) {
    auto device = MakeDevice();
    ComPtr<ID3DXMesh> reference;
    ASSERT_EQ(D3DXCreateBox(device.Get(), 1, 1, 1, reference.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    std::vector<FrameVec> faceNormals;
    {
        void* data = nullptr;
        reference->LockVertexBuffer(D3DLOCK_READONLY, &data);
        for (DWORD i = 0; i < reference->GetNumVertices(); ++i) {
            FrameVec n;
            std::memcpy(&n, static_cast<BYTE*>(data) + i * 24 + 12, sizeof n);
            faceNormals.push_back(n);
        }
        reference->UnlockVertexBuffer();
    }
    auto box = FrameBox(device.Get());
    std::vector<DWORD> adjacency(box->GetNumFaces() * 3);
    ASSERT_EQ(box->GenerateAdjacency(0.01f, adjacency.data()), D3D_OK);
    const float inverseRoot3 = 1 / std::sqrt(3.0f);
    for (const float angle : {0.0f, 0.5f}) {
        SCOPED_TRACE(angle);
        ComPtr<ID3DXMesh> out;
        ASSERT_EQ(Frame(box.Get(), D3DXTANGENT_CALCULATE_NORMALS, adjacency.data(),
                        std::cos(angle * 2 * 3.14159265f), out, 255, KFrameNone, KFrameNone),
                  D3D_OK);
        const auto vertices = FrameVertices(out.Get());
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            const FrameVertex& v = vertices[i];
            const FrameVec want = angle == 0 ? faceNormals[i]
                                             : FrameVec{std::copysign(inverseRoot3, v.Position.x),
                                                        std::copysign(inverseRoot3, v.Position.y),
                                                        std::copysign(inverseRoot3, v.Position.z)};
            EXPECT_NEAR(v.Normal.x, want.x, 1e-5) << i;
            EXPECT_NEAR(v.Normal.y, want.y, 1e-5) << i;
            EXPECT_NEAR(v.Normal.z, want.z, 1e-5) << i;
        }
    }
    // The input is left as it was: a new mesh came back.
    for (const FrameVertex& v : FrameVertices(box.Get())) EXPECT_EQ(FrameDot(v.Normal, v.Normal), 0);
}

TEST_P(TangentFrameTest, PartialsAreUnitAndPerpendicularWhateverTheTextureDoes) {
    auto device = MakeDevice();
    struct Case {
        const char* Name;
        void (*UV)(float x, float y, float& u, float& v);
        FrameVec Tangent, Binormal;  // expected where the partials are orthogonal already
        bool Exact;
    };
    const Case cases[] = {
        {"u along x, v down", [](float x, float y, float& u, float& v) { u = x, v = 1 - y; }, {1, 0, 0}, {0, -1, 0},
         true},
        {"u along y, v along x", [](float x, float y, float& u, float& v) { u = y, v = x; }, {0, 1, 0}, {1, 0, 0},
         true},
        {"sheared", [](float x, float y, float& u, float& v) { u = x + y, v = y; }, {}, {}, false},
        {"no texture area", [](float, float, float& u, float& v) { u = v = 0.5f; }, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto quad = FrameQuad(device.Get(), c.UV);
        std::vector<DWORD> adjacency(6);
        quad->GenerateAdjacency(0, adjacency.data());
        ComPtr<ID3DXMesh> out;
        ASSERT_EQ(Frame(quad.Get(), D3DXTANGENT_CALCULATE_NORMALS, adjacency.data(), 0, out), D3D_OK);
        for (const FrameVertex& v : FrameVertices(out.Get())) {
            EXPECT_NEAR(v.Normal.z, -1, 1e-6);
            EXPECT_NEAR(FrameDot(v.Tangent, v.Tangent), 1, 1e-5);
            EXPECT_NEAR(FrameDot(v.Binormal, v.Binormal), 1, 1e-5);
            EXPECT_NEAR(FrameDot(v.Tangent, v.Normal), 0, 1e-6);
            EXPECT_NEAR(FrameDot(v.Binormal, v.Normal), 0, 1e-6);
            EXPECT_NEAR(FrameDot(v.Binormal, v.Tangent), 0, 1e-6);
            if (!c.Exact) continue;
            EXPECT_NEAR(FrameDot(v.Tangent, c.Tangent), 1, 1e-6);
            EXPECT_NEAR(FrameDot(v.Binormal, c.Binormal), 1, 1e-6);
        }
    }
}

TEST_P(TangentFrameTest, RefusesWhatItCannotReadOrWrite) {
    auto device = MakeDevice();
    auto quad = FrameQuad(device.Get(), [](float x, float y, float& u, float& v) { u = x, v = y; });
    ComPtr<ID3DXMesh> noTangent;
    ASSERT_EQ(D3DXCreateMeshFVF(2, 4, D3DXMESH_MANAGED, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, device.Get(),
                                noTangent.ReleaseAndGetAddressOf()),
              D3D_OK);
    ComPtr<ID3DXMesh> out;
    const struct {
        const char* Name;
        HRESULT Result;
    } cases[] = {
        {"tangent not in the declaration", Frame(noTangent.Get(), 0, nullptr, 0, out)},
        {"partials without texture coordinates", Frame(quad.Get(), 0, nullptr, 0, out, 255)},
        {"normals calculated but not written",
         Frame(quad.Get(), D3DXTANGENT_CALCULATE_NORMALS, nullptr, 0, out, D3DDECLUSAGE_TEXCOORD,
               D3DDECLUSAGE_TANGENT, D3DDECLUSAGE_BINORMAL, KFrameNone)},
        {"no result", D3DXComputeTangentFrameEx(quad.Get(), D3DDECLUSAGE_TEXCOORD, 0, D3DDECLUSAGE_TANGENT, 0,
                                                KFrameNone, 0, KFrameNone, 0, 0, nullptr, 0, 0, 0, nullptr,
                                                nullptr)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Result, D3DERR_INVALIDCALL) << c.Name;
    EXPECT_FALSE(out);
}

TEST_P(TangentFrameTest, InPlaceWritesTheMeshAndFacesBeyondTheVerticesTakeNoPart) {
    auto device = MakeDevice();
    auto quad = FrameQuad(device.Get(), [](float x, float y, float& u, float& v) { u = x, v = 1 - y; });
    // The second face points beyond the four vertices.
    void* data = nullptr;
    quad->LockIndexBuffer(0, &data);
    static_cast<WORD*>(data)[4] = 9;
    quad->UnlockIndexBuffer();
    ComPtr<ID3DXMesh> out;
    ComPtr<ID3DXBuffer> mapping;
    ASSERT_EQ(D3DXComputeTangentFrameEx(quad.Get(), D3DDECLUSAGE_TEXCOORD, 0, D3DDECLUSAGE_TANGENT, 0, KFrameNone,
                                        0, D3DDECLUSAGE_NORMAL, 0,
                                        D3DXTANGENT_CALCULATE_NORMALS | D3DXTANGENT_GENERATE_IN_PLACE, nullptr, 0, 0,
                                        0, out.ReleaseAndGetAddressOf(), mapping.ReleaseAndGetAddressOf()),
              D3D_OK);
    EXPECT_EQ(out.Get(), quad.Get());
    const auto* map = static_cast<const DWORD*>(mapping->GetBufferPointer());
    EXPECT_EQ(std::vector<DWORD>(map, map + 4), (std::vector<DWORD>{0, 1, 2, 3}));
    const auto vertices = FrameVertices(quad.Get());
    for (int i : {0, 1, 2}) {
        EXPECT_NEAR(vertices[i].Normal.z, -1, 1e-6) << i;
        EXPECT_NEAR(vertices[i].Tangent.x, 1, 1e-6) << i;
    }
}

TEST_P(TangentFrameTest, UpdateSemanticsRelabelsWithinTheSameLayout) {
    auto device = MakeDevice();
    ComPtr<ID3DXMesh> mesh;
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1);
    ASSERT_EQ(D3DXCreateMeshFVF(2, 4, D3DXMESH_MANAGED, fvf, device.Get(), mesh.ReleaseAndGetAddressOf()), D3D_OK);
    D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
    mesh->GetDeclaration(decl);
    ASSERT_EQ(decl[3].Usage, D3DDECLUSAGE_TEXCOORD);
    ASSERT_EQ(decl[3].UsageIndex, 1);
    decl[3].Usage = D3DDECLUSAGE_TANGENT;
    decl[3].UsageIndex = 0;
    ASSERT_EQ(mesh->UpdateSemantics(decl), D3D_OK);
    D3DVERTEXELEMENT9 after[MAX_FVF_DECL_SIZE];
    mesh->GetDeclaration(after);
    EXPECT_EQ(after[3].Usage, D3DDECLUSAGE_TANGENT);
    // No FVF has a tangent: the mesh now draws through its declaration.
    EXPECT_EQ(mesh->GetFVF(), 0u);
    device->BeginScene();
    EXPECT_EQ(mesh->DrawSubset(0), D3D_OK);
    device->EndScene();
    // Another type or offset is another layout.
    decl[3].Type = D3DDECLTYPE_FLOAT2;
    EXPECT_EQ(mesh->UpdateSemantics(decl), D3DERR_INVALIDCALL);
    decl[3].Type = D3DDECLTYPE_FLOAT3;
    decl[3] = D3DDECL_END();
    EXPECT_EQ(mesh->UpdateSemantics(decl), D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh->UpdateSemantics(nullptr), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace zarn::ex9
