// ex9x meshes: declarations and FVFs, creation limits, adjacency, the attribute sort,
// compaction, clones, locks and drawing by subset.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Ex9Fixture.h"
#include "platform/gfx/ex9x/D3DX9Mesh.h"
#include "platform/gfx/ex9x/D3DX9Shapes.h"

namespace zarn::ex9 {
namespace {

struct MeshTestVertex {
    float X, Y, Z;
    D3DCOLOR Color;
};
constexpr DWORD kMeshTestFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;

class MeshTest : public Ex9Test {
protected:
    // A mesh of kMeshTestFVF with the given vertices, triangles and face attributes.
    ComPtr<ID3DXMesh> MakeMesh(IDirect3DDevice9* device, const std::vector<MeshTestVertex>& vertices,
                               const std::vector<WORD>& indices, const std::vector<DWORD>& attributes,
                               DWORD options = D3DXMESH_MANAGED) {
        ComPtr<ID3DXMesh> mesh;
        EXPECT_EQ(D3DXCreateMeshFVF(DWORD(attributes.size()), DWORD(vertices.size()), options, kMeshTestFVF, device,
                                    mesh.ReleaseAndGetAddressOf()),
                  D3D_OK);
        if (!mesh) return mesh;
        void* data = nullptr;
        mesh->LockVertexBuffer(0, &data);
        std::memcpy(data, vertices.data(), vertices.size() * sizeof(MeshTestVertex));
        mesh->UnlockVertexBuffer();
        mesh->LockIndexBuffer(0, &data);
        std::memcpy(data, indices.data(), indices.size() * sizeof(WORD));
        mesh->UnlockIndexBuffer();
        DWORD* attr = nullptr;
        mesh->LockAttributeBuffer(0, &attr);
        std::memcpy(attr, attributes.data(), attributes.size() * sizeof(DWORD));
        mesh->UnlockAttributeBuffer();
        return mesh;
    }
    // DrawSubset inside a scene.
    static HRESULT Draw(IDirect3DDevice9* device, ID3DXMesh* mesh, DWORD subset) {
        device->BeginScene();
        const HRESULT hr = mesh->DrawSubset(subset);
        device->EndScene();
        return hr;
    }
    static std::vector<WORD> Indices(ID3DXMesh* mesh) {
        void* data = nullptr;
        mesh->LockIndexBuffer(D3DLOCK_READONLY, &data);
        std::vector<WORD> result(static_cast<WORD*>(data), static_cast<WORD*>(data) + mesh->GetNumFaces() * 3);
        mesh->UnlockIndexBuffer();
        return result;
    }
    static std::vector<MeshTestVertex> Vertices(ID3DXMesh* mesh) {
        void* data = nullptr;
        mesh->LockVertexBuffer(D3DLOCK_READONLY, &data);
        std::vector<MeshTestVertex> result(static_cast<MeshTestVertex*>(data),
                                           static_cast<MeshTestVertex*>(data) + mesh->GetNumVertices());
        mesh->UnlockVertexBuffer();
        return result;
    }
    static std::vector<D3DXATTRIBUTERANGE> Table(ID3DXMesh* mesh) {
        DWORD n = 0;
        mesh->GetAttributeTable(nullptr, &n);
        std::vector<D3DXATTRIBUTERANGE> table(n);
        mesh->GetAttributeTable(table.data(), &n);
        return table;
    }
};
EX9_INSTANTIATE(MeshTest);

// Five distinct points; vertex i sits at x = i.
std::vector<MeshTestVertex> MeshTestPoints(int n) {
    std::vector<MeshTestVertex> v;
    for (int i = 0; i < n; ++i) v.push_back({float(i), float(i % 2), 0.0f, D3DCOLOR(0xFF000000 | i)});
    return v;
}

TEST_P(MeshTest, DeclarationsAndFVFsTranslateBothWays) {
    const DWORD fvfs[] = {D3DFVF_XYZ,
                          D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0),
                          D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2,
                          D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL,
                          D3DFVF_XYZW | D3DFVF_PSIZE | D3DFVF_TEX3 | D3DFVF_TEXCOORDSIZE1(2)};
    for (DWORD fvf : fvfs) {
        D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
        ASSERT_EQ(D3DXDeclaratorFromFVF(fvf, decl), D3D_OK) << fvf;
        EXPECT_EQ(D3DXGetDeclVertexSize(decl, 0), D3DXGetFVFVertexSize(fvf)) << fvf;
        DWORD back = 0;
        EXPECT_EQ(D3DXFVFFromDeclarator(decl, &back), D3D_OK) << fvf;
        EXPECT_EQ(back, fvf);
    }
    EXPECT_EQ(D3DXGetFVFVertexSize(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0)), 36u);
    // XYZB1 carries one blend weight (an earlier table read two).
    EXPECT_EQ(D3DXGetFVFVertexSize(D3DFVF_XYZB1), 16u);
    EXPECT_EQ(D3DXGetFVFVertexSize(D3DFVF_XYZB5 | D3DFVF_LASTBETA_D3DCOLOR), 32u);
    // A layout no FVF spells: the normal before the position.
    const D3DVERTEXELEMENT9 swapped[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                         {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                         D3DDECL_END()};
    DWORD fvf = 1234;
    EXPECT_EQ(D3DXFVFFromDeclarator(swapped, &fvf), D3DERR_INVALIDCALL);
    EXPECT_EQ(fvf, 1234u);
    EXPECT_EQ(D3DXGetDeclVertexSize(swapped, 0), 24u);
    EXPECT_EQ(D3DXGetDeclVertexSize(swapped, 1), 0u);
    // Such a mesh draws through a declaration and reports no FVF.
    auto device = MakeDevice();
    ComPtr<ID3DXMesh> mesh;
    ASSERT_EQ(D3DXCreateMesh(1, 3, D3DXMESH_MANAGED, swapped, device.Get(), mesh.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(mesh->GetFVF(), 0u);
    EXPECT_EQ(mesh->GetNumBytesPerVertex(), 24u);
    EXPECT_EQ(Draw(device.Get(), mesh.Get(), 0), D3D_OK);
}

TEST_P(MeshTest, CreationChecksItsSizes) {
    auto device = MakeDevice();
    struct Row {
        DWORD Faces, Vertices, Options;
        HRESULT Result;
    };
    const Row rows[] = {{1, 3, D3DXMESH_MANAGED, D3D_OK},
                        {0, 3, D3DXMESH_MANAGED, D3DERR_INVALIDCALL},
                        {1, 0, D3DXMESH_MANAGED, D3DERR_INVALIDCALL},
                        {1, 65535, D3DXMESH_MANAGED, D3D_OK},
                        {1, 65536, D3DXMESH_MANAGED, D3DERR_INVALIDCALL},
                        {1, 65536, D3DXMESH_MANAGED | D3DXMESH_32BIT, D3D_OK}};
    for (const Row& row : rows) {
        ComPtr<ID3DXMesh> mesh;
        EXPECT_EQ(D3DXCreateMeshFVF(row.Faces, row.Vertices, row.Options, kMeshTestFVF, device.Get(),
                                    mesh.ReleaseAndGetAddressOf()),
                  row.Result)
            << row.Faces << " faces, " << row.Vertices << " vertices";
        EXPECT_EQ(mesh.Get() != nullptr, row.Result == D3D_OK);
    }
    ComPtr<ID3DXMesh> mesh;
    EXPECT_EQ(D3DXCreateMeshFVF(1, 3, 0, 0xFFFFFFFF, device.Get(), mesh.ReleaseAndGetAddressOf()), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateMeshFVF(1, 3, 0, kMeshTestFVF, nullptr, mesh.ReleaseAndGetAddressOf()), D3DERR_INVALIDCALL);
}

TEST_P(MeshTest, AdjacencyLinksSharedEdgesOnly) {
    auto device = MakeDevice();
    // A quad of two triangles: (0, 1, 2) and (0, 2, 3) share the edge 2-0. The second
    // row gives the second triangle its own copy of point 0 (as split meshes have).
    std::vector<MeshTestVertex> points = {{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};
    struct Row {
        std::vector<WORD> Indices;
        float Epsilon;
        std::vector<DWORD> Expected;
    };
    constexpr DWORD n = D3DX_NO_NEIGHBOUR;
    const Row rows[] = {{{0, 1, 2, 0, 2, 3}, 0.0f, {n, n, 1, 0, n, n}},
                        {{0, 1, 2, 4, 2, 3}, 0.0f, {n, n, 1, 0, n, n}},
                        // Both triangles run the same way round the edge: not neighbours.
                        {{0, 1, 2, 2, 0, 3}, 0.0f, {n, n, n, n, n, n}}};
    for (const Row& row : rows) {
        auto mesh = MakeMesh(device.Get(), points, row.Indices, {0, 0});
        std::vector<DWORD> adjacency(6, 7);
        ASSERT_EQ(mesh->GenerateAdjacency(row.Epsilon, adjacency.data()), D3D_OK);
        EXPECT_EQ(adjacency, row.Expected);
    }
    // Points within Epsilon count as one.
    points[4].X = 0.001f;
    auto mesh = MakeMesh(device.Get(), points, {0, 1, 2, 4, 2, 3}, {0, 0});
    std::vector<DWORD> adjacency(6);
    mesh->GenerateAdjacency(0.0f, adjacency.data());
    EXPECT_EQ(adjacency[2], n);
    mesh->GenerateAdjacency(0.01f, adjacency.data());
    EXPECT_EQ(adjacency, (std::vector<DWORD>{n, n, 1, 0, n, n}));
}

// Three faces on one edge: the second meets the first (the earliest open edge running
// the other way), the third finds it taken. A closed sphere links every edge, both
// ways. (The search is by lists of edges per point; it was a map of open edges that
// took seconds and gigabytes for a sphere of millions of faces.)
TEST_P(MeshTest, AdjacencyPairsEdgesInFaceOrderAndClosesASphere) {
    auto device = MakeDevice();
    constexpr DWORD n = D3DX_NO_NEIGHBOUR;
    auto fan = MakeMesh(device.Get(), MeshTestPoints(5), {0, 1, 2, 1, 0, 3, 1, 0, 4}, {0, 0, 0});
    std::vector<DWORD> adjacency(9);
    ASSERT_EQ(fan->GenerateAdjacency(0.0f, adjacency.data()), D3D_OK);
    EXPECT_EQ(adjacency, (std::vector<DWORD>{1, n, n, 0, n, n, n, n, n}));
    ComPtr<ID3DXMesh> sphere;
    ASSERT_EQ(D3DXCreateSphere(device.Get(), 1, 24, 12, sphere.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    const DWORD faces = sphere->GetNumFaces();
    std::vector<DWORD> links(size_t(faces) * 3);
    ASSERT_EQ(sphere->GenerateAdjacency(0.0f, links.data()), D3D_OK);
    for (DWORD f = 0; f < faces; ++f)
        for (int e = 0; e < 3; ++e) {
            const DWORD g = links[f * 3 + e];
            ASSERT_LT(g, faces) << "face " << f << " edge " << e;
            EXPECT_NE(std::find(links.begin() + g * 3, links.begin() + g * 3 + 3, f), links.begin() + g * 3 + 3);
        }
}

TEST_P(MeshTest, AttributeSortMakesContiguousRangesAndSplitsSharedVertices) {
    auto device = MakeDevice();
    // Faces with attributes 1, 0, 1; vertex 2 belongs to all three.
    auto mesh = MakeMesh(device.Get(), MeshTestPoints(5), {0, 1, 2, 2, 3, 4, 0, 2, 4}, {1, 0, 1});
    std::vector<DWORD> adjacency(9), adjacencyOut(9), faceRemap(3);
    mesh->GenerateAdjacency(0.0f, adjacency.data());
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, adjacency.data(), adjacencyOut.data(), faceRemap.data(),
                                    nullptr),
              D3D_OK);
    EXPECT_EQ(faceRemap, (std::vector<DWORD>{1, 0, 2}));
    const auto table = Table(mesh.Get());
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].AttribId, 0u);
    EXPECT_EQ(table[0].FaceStart, 0u);
    EXPECT_EQ(table[0].FaceCount, 1u);
    EXPECT_EQ(table[1].AttribId, 1u);
    EXPECT_EQ(table[1].FaceStart, 1u);
    EXPECT_EQ(table[1].FaceCount, 2u);
    EXPECT_EQ(table[0].VertexStart + table[0].VertexCount, table[1].VertexStart) << "ranges do not overlap";
    // Vertex 2 exists once per attribute now; 2 and 4 are the shared ones.
    EXPECT_EQ(mesh->GetNumVertices(), 7u);
    const auto indices = Indices(mesh.Get());
    const auto vertices = Vertices(mesh.Get());
    for (const D3DXATTRIBUTERANGE& range : table)
        for (DWORD i = range.FaceStart * 3; i < (range.FaceStart + range.FaceCount) * 3; ++i) {
            EXPECT_GE(indices[i], range.VertexStart);
            EXPECT_LT(indices[i], range.VertexStart + range.VertexCount);
        }
    // Every face still names the points it named before.
    const std::vector<WORD> before = {0, 1, 2, 2, 3, 4, 0, 2, 4};
    for (DWORD f = 0; f < 3; ++f)
        for (DWORD c = 0; c < 3; ++c)
            EXPECT_EQ(vertices[indices[f * 3 + c]].X, float(before[faceRemap[f] * 3 + c])) << f << "," << c;
    // The adjacency follows the faces into their new numbering.
    for (DWORD f = 0; f < 3; ++f)
        for (DWORD e = 0; e < 3; ++e) {
            const DWORD old = adjacency[faceRemap[f] * 3 + e];
            EXPECT_EQ(adjacencyOut[f * 3 + e], old == D3DX_NO_NEIGHBOUR ? old : DWORD(old == 1 ? 0 : old == 0 ? 1 : 2));
        }
    // Subset 1 is one draw over its own range.
    if (!IsGl()) {
        et::CallLog& log = et::GetCallLog(device.Get());
        log.Clear();
        EXPECT_EQ(Draw(device.Get(), mesh.Get(), 1), D3D_OK);
        EXPECT_EQ(log.Calls("DrawIndexedPrimitive"),
                  (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, " + std::to_string(table[1].VertexStart) +
                                            ", 4, 3, 2)"}));
    }
}

TEST_P(MeshTest, CompactDropsUnusedVerticesAndKeepsTheOthersInOrder) {
    auto device = MakeDevice();
    auto mesh = MakeMesh(device.Get(), MeshTestPoints(6), {1, 3, 5, 5, 3, 1}, {0, 0});
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_COMPACT | D3DXMESHOPT_VERTEXCACHE, nullptr, nullptr, nullptr, nullptr),
              D3D_OK);
    EXPECT_EQ(mesh->GetNumVertices(), 3u);
    const auto vertices = Vertices(mesh.Get());
    EXPECT_EQ(vertices[0].X, 1.0f);
    EXPECT_EQ(vertices[1].X, 3.0f);
    EXPECT_EQ(vertices[2].X, 5.0f);
    EXPECT_EQ(Indices(mesh.Get()), (std::vector<WORD>{0, 1, 2, 2, 1, 0}));
    // The vertex remap is not produced.
    ID3DXBuffer* remap = nullptr;
    EXPECT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_COMPACT, nullptr, nullptr, nullptr, &remap), D3DERR_INVALIDCALL);
}

TEST_P(MeshTest, CloneAddsZeroedElementsAndKeepsTheRest) {
    auto device = MakeDevice();
    auto mesh = MakeMesh(device.Get(), MeshTestPoints(3), {0, 1, 2}, {4});
    ASSERT_EQ(mesh->OptimizeInplace(D3DXMESHOPT_ATTRSORT, nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ComPtr<ID3DXMesh> clone;
    ASSERT_EQ(mesh->CloneMeshFVF(D3DXMESH_MANAGED | D3DXMESH_32BIT, kMeshTestFVF | D3DFVF_NORMAL, device.Get(),
                                 clone.ReleaseAndGetAddressOf()),
              D3D_OK);
    ASSERT_EQ(clone->GetNumBytesPerVertex(), 28u);
    struct Lit {
        float X, Y, Z, NX, NY, NZ;
        D3DCOLOR Color;
    };
    void* data = nullptr;
    clone->LockVertexBuffer(D3DLOCK_READONLY, &data);
    const Lit* v = static_cast<const Lit*>(data);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v[i].X, float(i));
        EXPECT_EQ(v[i].NX, 0.0f);
        EXPECT_EQ(v[i].NY, 0.0f);
        EXPECT_EQ(v[i].NZ, 0.0f);
        EXPECT_EQ(v[i].Color, D3DCOLOR(0xFF000000 | i));
    }
    clone->UnlockVertexBuffer();
    clone->LockIndexBuffer(D3DLOCK_READONLY, &data);
    const DWORD* indices = static_cast<const DWORD*>(data);
    EXPECT_EQ(indices[0], 0u);
    EXPECT_EQ(indices[1], 1u);
    EXPECT_EQ(indices[2], 2u);
    clone->UnlockIndexBuffer();
    EXPECT_EQ(Table(clone.Get()).size(), 1u);
    EXPECT_EQ(Table(clone.Get())[0].AttribId, 4u);
    // Optimize leaves the source alone.
    ComPtr<ID3DXMesh> optimized;
    ASSERT_EQ(clone->Optimize(D3DXMESHOPT_COMPACT, nullptr, nullptr, nullptr, nullptr,
                              optimized.ReleaseAndGetAddressOf()),
              D3D_OK);
    EXPECT_NE(optimized.Get(), clone.Get());
    EXPECT_EQ(optimized->GetNumBytesPerVertex(), 28u);
}

TEST_P(MeshTest, LocksPairAndUnsortedSubsetsDrawTheirRuns) {
    auto device = MakeDevice();
    auto mesh = MakeMesh(device.Get(), MeshTestPoints(4), {0, 1, 2, 1, 2, 3, 0, 2, 3}, {0, 1, 0});
    void* data = nullptr;
    EXPECT_EQ(mesh->UnlockVertexBuffer(), D3DERR_INVALIDCALL);
    ASSERT_EQ(mesh->LockVertexBuffer(0, &data), D3D_OK);
    EXPECT_EQ(mesh->LockVertexBuffer(0, &data), D3DERR_INVALIDCALL);
    EXPECT_EQ(mesh->UnlockVertexBuffer(), D3D_OK);
    EXPECT_EQ(Table(mesh.Get()).size(), 0u);
    if (IsGl()) return;
    et::CallLog& log = et::GetCallLog(device.Get());
    log.Clear();
    ASSERT_EQ(Draw(device.Get(), mesh.Get(), 0), D3D_OK);
    EXPECT_EQ(log.Calls("DrawIndexedPrimitive"),
              (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 4, 0, 1)", "DrawIndexedPrimitive(4, 0, 0, 4, 6, 1)"}));
    EXPECT_EQ(log.Calls("SetFVF"), (std::vector<std::string>{"SetFVF(" + std::to_string(kMeshTestFVF) + ")"}));
    // The device buffers are made once and kept while nothing changes.
    log.Clear();
    Draw(device.Get(), mesh.Get(), 1);
    Draw(device.Get(), mesh.Get(), 7);
    EXPECT_EQ(log.Count("CreateVertexBuffer") + log.Count("CreateIndexBuffer"), 0u);
    EXPECT_EQ(log.Count("DrawIndexedPrimitive"), 1u);
    // A written vertex reaches the device buffer at the next draw.
    ComPtr<IDirect3DVertexBuffer9> before;
    mesh->GetVertexBuffer(before.ReleaseAndGetAddressOf());
    mesh->LockVertexBuffer(0, &data);
    static_cast<MeshTestVertex*>(data)[3].X = 42.0f;
    mesh->UnlockVertexBuffer();
    Draw(device.Get(), mesh.Get(), 1);
    ComPtr<IDirect3DVertexBuffer9> after;
    mesh->GetVertexBuffer(after.ReleaseAndGetAddressOf());
    EXPECT_EQ(before.Get(), after.Get());
    after->Lock(0, 0, &data, D3DLOCK_READONLY);
    EXPECT_EQ(static_cast<MeshTestVertex*>(data)[3].X, 42.0f);
    after->Unlock();
}

}  // namespace
}  // namespace zarn::ex9
