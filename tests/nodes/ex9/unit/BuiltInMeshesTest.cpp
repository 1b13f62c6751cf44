// The built-in mesh nodes on the fake backend: counts, layouts and texture
// coordinates of each shape, the pins feeding the settings, and the 32-bit indices
// of large grids and cylinders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "core/pins/ValuePin.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "platform/gfx/ex9x/D3DX9Shapes.h"

namespace zarn::test {
namespace {

using TKBuiltInVertex = std::array<float, 9>;  // position, normal, texture

class BuiltInMeshesTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Ex9NodeTest::SetUp();
        Device = Gex9Base->AddManualDevice();
    }
    // A shape node with Values ("pin", "text") set, evaluated once for Device.
    template <typename T>
    T* Shape(const std::vector<std::pair<std::string, std::string>>& Values = {}) {
        auto* node = Add<T>();
        for (const auto& [pin, text] : Values) {
            TKPin* p = node->GetPinByName(pin);
            EXPECT_NE(p, nullptr) << pin;
            if (p) p->SetValuesText(text);
        }
        node->MeshOut->AddDevice(Device);
        node->MeshOut->Update(true);
        return node;
    }
    ex9::ComPtr<ex9::ID3DXMesh> MeshOf(TKex9BuiltInXMeshNode* Node) { return Node->MeshOut->GetMesh(0, Device); }
    static std::vector<TKBuiltInVertex> Vertices(ex9::ID3DXMesh* Mesh) {
        std::vector<TKBuiltInVertex> result(Mesh->GetNumVertices());
        float* data = nullptr;
        EXPECT_EQ(Mesh->LockVertexBuffer(ex9::D3DLOCK_READONLY, reinterpret_cast<void**>(&data)), ex9::D3D_OK);
        for (std::size_t i = 0; i < result.size(); ++i) std::copy(data + i * 9, data + i * 9 + 9, result[i].begin());
        Mesh->UnlockVertexBuffer();
        return result;
    }
    static std::vector<ex9::DWORD> Indices(ex9::ID3DXMesh* Mesh) {
        std::vector<ex9::DWORD> result(std::size_t(Mesh->GetNumFaces()) * 3);
        void* data = nullptr;
        EXPECT_EQ(Mesh->LockIndexBuffer(ex9::D3DLOCK_READONLY, &data), ex9::D3D_OK);
        const bool wide = (Mesh->GetOptions() & ex9::D3DXMESH_32BIT) != 0;
        for (std::size_t i = 0; i < result.size(); ++i)
            result[i] = wide ? static_cast<ex9::DWORD*>(data)[i] : static_cast<ex9::WORD*>(data)[i];
        Mesh->UnlockIndexBuffer();
        return result;
    }
    // The expected cylinder triangles, caps first.
    static std::vector<ex9::DWORD> CylinderLayout(ex9::DWORD S, ex9::DWORD T, bool Caps) {
        std::vector<ex9::DWORD> result;
        if (Caps) {
            for (ex9::DWORD k = 0; k < S; ++k) result.insert(result.end(), {0, k + 2, k + 3});
            for (ex9::DWORD k = 0; k < S; ++k) {
                const ex9::DWORD m = T * (S + 1) + k + 2;
                result.insert(result.end(), {1, m + 1, m});
            }
        }
        for (ex9::DWORD o = 0; o < T; ++o)
            for (ex9::DWORD k = 0; k < S; ++k) {
                const ex9::DWORD d = o * (S + 1) + 2 + k;
                result.insert(result.end(), {d, d + S + 1, d + 1, d + 1, d + S + 1, d + S + 2});
            }
        return result;
    }

    TKex9Device* Device = nullptr;
};

TEST_F(BuiltInMeshesTest, EveryShapeHasItsCountsAndTheCommonLayout) {
    struct Row {
        TKex9BuiltInXMeshNode* Node;
        ex9::DWORD Vertices, Faces;
    };
    const Row rows[] = {
        {Shape<TKex9BoxXNode>(), 24, 12},
        {Shape<TKex9SphereXNode>(), 2 + 15 * 14, 2 * 15 * 14},
        {Shape<TKex9SphereXNode>({{"Resolution X", "4"}, {"Resolution Y", "3"}}), 2 + 4 * 2, 2 * 4 * 2},
        {Shape<TKex9TorusXNode>(), 15 * 15, 2 * 15 * 15},
        // "Resolution Y" starts at one band: 2 S caps + 2 S sides.
        {Shape<TKex9CylinderXNode>(), 2 * 16 + 2, 2 * 15 + 2 * 15},
        {Shape<TKex9CylinderXNode>({{"Caps", "0"}, {"Resolution Y", "3"}}), 4 * 16 + 2, 2 * 15 * 3},
        {Shape<TKex9GridXNode>(), 4, 2},
        {Shape<TKex9GridXNode>({{"Resolution X", "5"}, {"Resolution Y", "3"}}), 15, 16},
    };
    for (const Row& row : rows) {
        const std::string name = row.Node->GetClass().GetClassFullName();
        ex9::ComPtr<ex9::ID3DXMesh> mesh = MeshOf(row.Node);
        ASSERT_TRUE(mesh) << name;
        EXPECT_EQ(mesh->GetNumVertices(), row.Vertices) << name;
        EXPECT_EQ(mesh->GetNumFaces(), row.Faces) << name;
        EXPECT_EQ(mesh->GetNumBytesPerVertex(), 36u) << name;
        EXPECT_EQ(mesh->GetFVF(), 0x10112u) << name;
        EXPECT_EQ(row.Node->Mesh()->CountSubsets(), 1) << name;
        for (ex9::DWORD index : Indices(mesh.Get())) EXPECT_LT(index, row.Vertices) << name;
    }
    ex9::ComPtr<ex9::ID3DXMesh> teapot = MeshOf(Shape<TKex9TeapotXNode>());
    ASSERT_TRUE(teapot);
    EXPECT_GT(teapot->GetNumFaces(), 1000u);
    EXPECT_EQ(teapot->GetFVF(), 0x10112u);
}

// Every side of the box is four vertices spanning the unit square, w is z, and its
// triangles face the way its normal points.
TEST_F(BuiltInMeshesTest, BoxSidesSpanTheWholeTextureAndFaceOutwards) {
    auto* box = Shape<TKex9BoxXNode>({{"Width", "2"}, {"Height", "4"}, {"Depth", "6"}});
    ex9::ComPtr<ex9::ID3DXMesh> mesh = MeshOf(box);
    const std::vector<TKBuiltInVertex> v = Vertices(mesh.Get());
    for (int side = 0; side < 6; ++side) {
        std::vector<std::pair<float, float>> uvs;
        for (int k = 0; k < 4; ++k) {
            const TKBuiltInVertex& p = v[std::size_t(side * 4 + k)];
            uvs.emplace_back(p[6], p[7]);
            EXPECT_EQ(p[8], p[2]);
            EXPECT_EQ(std::fabs(p[0]), 1.0f);
            EXPECT_EQ(std::fabs(p[1]), 2.0f);
            EXPECT_EQ(std::fabs(p[2]), 3.0f);
        }
        std::sort(uvs.begin(), uvs.end());
        EXPECT_EQ(uvs, (std::vector<std::pair<float, float>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}})) << side;
    }
    const std::vector<ex9::DWORD> idx = Indices(mesh.Get());
    for (std::size_t f = 0; f < idx.size(); f += 3) {
        const TKBuiltInVertex &a = v[idx[f]], &b = v[idx[f + 1]], &c = v[idx[f + 2]];
        const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        EXPECT_GT(n[0] * a[3] + n[1] * a[4] + n[2] * a[5], 0) << "face " << f / 3;
    }
}

TEST_F(BuiltInMeshesTest, SphereTorusAndTeapotStandUpWithSphericalCoordinates) {
    // The sphere's north pole: a = pi / 2 gives v 0, x = z = 0 gives u 0.25.
    const std::vector<TKBuiltInVertex> sphere = Vertices(MeshOf(Shape<TKex9SphereXNode>({{"Radius", "2"}})).Get());
    const auto pole = std::find_if(sphere.begin(), sphere.end(), [](const TKBuiltInVertex& p) { return p[1] > 1.999f; });
    ASSERT_NE(pole, sphere.end());
    EXPECT_NEAR((*pole)[0], 0, 1e-5);
    EXPECT_NEAR((*pole)[2], 0, 1e-5);
    EXPECT_NEAR((*pole)[4], 1, 1e-5);  // the normal turned with it
    EXPECT_FLOAT_EQ((*pole)[6], 0.25f);
    EXPECT_FLOAT_EQ((*pole)[7], 0.0f);
    for (const TKBuiltInVertex& p : sphere) {
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 2, 1e-5);
        EXPECT_GE(p[6], 0);
        EXPECT_LE(p[6], 1);
        EXPECT_EQ(p[8], p[2]);
    }
    // The default torus lies in the x-z plane: tube 0.15 around a ring of 0.35.
    auto* torus = Shape<TKex9TorusXNode>();
    EXPECT_EQ(torus->Radius1->GetValue(0), 0.15);
    EXPECT_EQ(torus->Radius2->GetValue(0), 0.35);
    for (const TKBuiltInVertex& p : Vertices(MeshOf(torus).Get())) {
        const float ring = std::sqrt(p[0] * p[0] + p[2] * p[2]);
        EXPECT_NEAR((ring - 0.35f) * (ring - 0.35f) + p[1] * p[1], 0.15f * 0.15f, 1e-5);
    }
    // The teapot stands on y: lid up, spout towards +x, its normals mostly away from its middle.
    const std::vector<TKBuiltInVertex> teapot = Vertices(MeshOf(Shape<TKex9TeapotXNode>()).Get());
    float top = -1, bottom = 1, right = -1, left = 1;
    std::size_t outward = 0;
    for (const TKBuiltInVertex& p : teapot) {
        top = std::max(top, p[1]);
        bottom = std::min(bottom, p[1]);
        right = std::max(right, p[0]);
        left = std::min(left, p[0]);
        if (p[0] * p[3] + p[1] * p[4] + p[2] * p[5] > 0) ++outward;
    }
    EXPECT_NEAR(top, 0.39375f, 1e-4);
    EXPECT_NEAR(bottom, -0.39375f, 1e-4);
    EXPECT_GT(right, -left);
    EXPECT_GT(outward, teapot.size() * 3 / 4);
}

TEST_F(BuiltInMeshesTest, CylinderCapsConesAndBands) {
    // Without caps: no triangle uses the two centre vertices.
    auto* open = Shape<TKex9CylinderXNode>({{"Caps", "0"}, {"Resolution X", "6"}, {"Resolution Y", "2"}});
    ex9::ComPtr<ex9::ID3DXMesh> openMesh = MeshOf(open);
    EXPECT_EQ(Indices(openMesh.Get()), CylinderLayout(6, 2, false));
    const std::vector<TKBuiltInVertex> centres = Vertices(openMesh.Get());
    EXPECT_EQ(centres[0][1], 0.5f);
    EXPECT_EQ(centres[1][1], -0.5f);
    // "Radius 1" 0 and "Radius 2" 0.5: a cone with its tip at the top.
    auto* cone = Shape<TKex9CylinderXNode>({{"Radius 1", "0"}, {"Resolution X", "8"}, {"Resolution Y", "4"}});
    ex9::ComPtr<ex9::ID3DXMesh> coneMesh = MeshOf(cone);
    EXPECT_EQ(Indices(coneMesh.Get()), CylinderLayout(8, 4, true));
    const std::vector<TKBuiltInVertex> v = Vertices(coneMesh.Get());
    for (std::size_t k = 0; k <= 8; ++k) {
        const TKBuiltInVertex& tip = v[2 + k];
        const TKBuiltInVertex& base = v[2 + 4 * 9 + k];
        EXPECT_EQ(tip[1], 0.5f);
        EXPECT_NEAR(std::hypot(tip[0], tip[2]), 0, 1e-6);
        EXPECT_EQ(base[1], -0.5f);
        EXPECT_NEAR(std::hypot(base[0], base[2]), 0.5, 1e-6);
        EXPECT_FLOAT_EQ(base[6], 1 - float(k) / 8);
        EXPECT_FLOAT_EQ(base[7], 1);
    }
}

TEST_F(BuiltInMeshesTest, GridRunsLeftToRightAndTopToBottom) {
    ex9::ComPtr<ex9::ID3DXMesh> mesh = MeshOf(Shape<TKex9GridXNode>());
    const std::vector<TKBuiltInVertex> expected = {{-0.5f, 0.5f, 0, 0, 0, 1, 0, 0, 0},
                                                   {0.5f, 0.5f, 0, 0, 0, 1, 1, 0, 0},
                                                   {-0.5f, -0.5f, 0, 0, 0, 1, 0, 1, 0},
                                                   {0.5f, -0.5f, 0, 0, 0, 1, 1, 1, 0}};
    EXPECT_EQ(Vertices(mesh.Get()), expected);
    EXPECT_EQ(Indices(mesh.Get()), (std::vector<ex9::DWORD>{0, 1, 3, 3, 2, 0}));
    // Values below 2 read as 2.
    auto* low = Shape<TKex9GridXNode>();
    low->ResolutionX->SetValue(0, -5);
    low->ResolutionX->MarkChanged();
    low->MeshOut->Update(true);
    EXPECT_EQ(MeshOf(low)->GetNumVertices(), 4u);
}

// Large meshes switch to 32-bit indices and write every one of them (a cylinder of
// 65534 faces or more used to get an index buffer it never wrote).
TEST_F(BuiltInMeshesTest, LargeGridsAndCylindersWriteAll32BitIndices) {
    struct Row {
        std::string Label;
        TKex9BuiltInXMeshNode* Node;
        bool Wide;
    };
    const Row rows[] = {
        {"grid of 65522 faces", Shape<TKex9GridXNode>({{"Resolution X", "182"}, {"Resolution Y", "182"}}), false},
        {"grid of 66248 faces", Shape<TKex9GridXNode>({{"Resolution X", "183"}, {"Resolution Y", "183"}}), true},
        {"cylinder of 65532 faces",
         Shape<TKex9CylinderXNode>({{"Caps", "1"}, {"Resolution X", "16383"}, {"Resolution Y", "1"}}), false},
        {"cylinder of 65534 faces",
         Shape<TKex9CylinderXNode>({{"Caps", "0"}, {"Resolution X", "32767"}, {"Resolution Y", "1"}}), true},
    };
    for (const Row& row : rows) {
        ex9::ComPtr<ex9::ID3DXMesh> mesh = MeshOf(row.Node);
        ASSERT_TRUE(mesh) << row.Label;
        EXPECT_EQ((mesh->GetOptions() & ex9::D3DXMESH_32BIT) != 0, row.Wide) << row.Label;
        const std::vector<ex9::DWORD> indices = Indices(mesh.Get());
        if (auto* cylinder = dynamic_cast<TKex9CylinderXNode*>(row.Node)) {
            EXPECT_EQ(indices, CylinderLayout(ex9::DWORD(cylinder->ResolutionX->GetInteger(0)), 1,
                                              cylinder->Caps->GetBoolean(0)))
                << row.Label;
        } else {
            const ex9::DWORD x = ex9::DWORD(static_cast<TKex9GridXNode*>(row.Node)->ResolutionX->GetInteger(0));
            const ex9::DWORD last = x * x - 1;  // the bottom right cell's last triangle
            const std::vector<ex9::DWORD> tail(indices.end() - 6, indices.end());
            EXPECT_EQ(tail, (std::vector<ex9::DWORD>{last - x - 1, last - x, last, last, last - 1, last - x - 1}))
                << row.Label;
        }
    }
}

// Spheres and tori whose vertices pass 65,535 take 32-bit indices through the copy
// into the node's layout (they failed there and drew nothing): every index is written,
// each below the vertex count, and the last vertex is reached.
TEST_F(BuiltInMeshesTest, LargeSpheresAndToriKeep32BitIndices) {
    struct Row {
        const char* Label;
        TKex9BuiltInXMeshNode* Node;
        ex9::DWORD Vertices;
        bool Wide;
    };
    const Row rows[] = {
        {"sphere 256 x 256", Shape<TKex9SphereXNode>({{"Resolution X", "256"}, {"Resolution Y", "256"}}),
         2 + 256 * 255, false},
        {"sphere 257 x 257", Shape<TKex9SphereXNode>({{"Resolution X", "257"}, {"Resolution Y", "257"}}),
         2 + 257 * 256, true},
        {"torus 255 x 257", Shape<TKex9TorusXNode>({{"Resolution X", "255"}, {"Resolution Y", "257"}}), 255 * 257,
         false},
        {"torus 256 x 256", Shape<TKex9TorusXNode>({{"Resolution X", "256"}, {"Resolution Y", "256"}}), 256 * 256,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Label);
        ex9::ComPtr<ex9::ID3DXMesh> mesh = MeshOf(row.Node);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->GetNumVertices(), row.Vertices);
        EXPECT_EQ((mesh->GetOptions() & ex9::D3DXMESH_32BIT) != 0, row.Wide);
        const std::vector<ex9::DWORD> indices = Indices(mesh.Get());
        EXPECT_EQ(*std::max_element(indices.begin(), indices.end()), row.Vertices - 1);
        EXPECT_EQ(std::count_if(indices.begin(), indices.end(), [&](ex9::DWORD i) { return i >= row.Vertices; }), 0);
    }
}

// The pins feed the settings: a change rebuilds the device mesh and marks the output
// changed, an unchanged frame does not; resolutions below the shape's minimum leave
// the device mesh not ready; a reset rebuilds the grid and keeps the others.
TEST_F(BuiltInMeshesTest, PinsRebuildTheDeviceMeshesAndResetsKeepManagedOnes) {
    auto* sphere = Shape<TKex9SphereXNode>();
    ex9::ID3DXMesh* first = MeshOf(sphere).Get();
    sphere->ResolutionX->SetValuesText("6");
    Frame();
    sphere->MeshOut->Update(true);
    EXPECT_TRUE(sphere->MeshOut->IsSliceChanged(0));
    EXPECT_NE(MeshOf(sphere).Get(), first);
    EXPECT_EQ(MeshOf(sphere)->GetNumVertices(), 2u + 6 * 14);
    sphere->ResolutionX->SetValuesText("1");  // linked values may go below the pin's minimum
    Frame();
    sphere->MeshOut->Update(true);
    EXPECT_FALSE(MeshOf(sphere));
    EXPECT_FALSE(sphere->Mesh()->GetDeviceMesh(Device)->IsReady());

    auto* grid = Shape<TKex9GridXNode>();
    auto* box = Shape<TKex9BoxXNode>();
    ex9::ID3DXMesh* gridBefore = MeshOf(grid).Get();
    ex9::ID3DXMesh* boxBefore = MeshOf(box).Get();
    Device->ResetPending = true;
    Device->Update();
    ASSERT_TRUE(MeshOf(grid));
    EXPECT_NE(MeshOf(grid).Get(), gridBefore);
    EXPECT_EQ(MeshOf(box).Get(), boxBefore);
    EXPECT_EQ(MeshOf(grid)->GetNumVertices(), 4u);
}

TEST_F(BuiltInMeshesTest, NodeNamesPinsAndDefaults) {
    struct Row {
        TKNode* Node;
        std::vector<std::string> Pins;  // the inputs with their values at creation
    };
    const Row rows[] = {
        {Shape<TKex9BoxXNode>(), {"Width 1", "Height 1", "Depth 1"}},
        {Shape<TKex9TorusXNode>(), {"Radius 1 0.15", "Radius 2 0.35", "Resolution X 15", "Resolution Y 15"}},
        {Shape<TKex9SphereXNode>(), {"Radius 0.5", "Resolution X 15", "Resolution Y 15"}},
        {Shape<TKex9CylinderXNode>(),
         {"Radius 1 0.5", "Radius 2 0.5", "Length 1", "Cylces 1", "Caps 1", "Resolution X 15", "Resolution Y 1"}},
        {Shape<TKex9TeapotXNode>(), {}},
        {Shape<TKex9GridXNode>(), {"Resolution X 2", "Resolution Y 2"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.Node->GetClass().GetCategory(), "EX9.Geometry");
        std::vector<std::string> pins;
        for (std::int32_t i = 0; i < row.Node->Pins.Count(); ++i) {
            auto* pin = dynamic_cast<TKDiffValuePin*>(row.Node->Pins.GetItem(i));
            if (!pin || pin->Direction != cmpdInput) continue;
            pins.push_back(pin->GetName() + " " + pin->GetSliceAsText(0));
        }
        EXPECT_EQ(pins, row.Pins) << row.Node->GetClass().GetClassFullName();
    }
    // Counts beyond memory leave the device mesh not ready instead of overflowing.
    for (auto* huge : std::initializer_list<TKex9BuiltInXMeshNode*>{
             Shape<TKex9SphereXNode>({{"Resolution X", "100000"}, {"Resolution Y", "100000"}}),
             Shape<TKex9TorusXNode>({{"Resolution X", "70000"}, {"Resolution Y", "70000"}}),
             Shape<TKex9CylinderXNode>({{"Resolution X", "100000"}, {"Resolution Y", "100000"}}),
             Shape<TKex9GridXNode>({{"Resolution X", "50000"}, {"Resolution Y", "50000"}})})
        EXPECT_FALSE(MeshOf(huge)) << huge->GetClass().GetClassFullName();
    // Below its minimum a shape call refuses and makes nothing.
    ex9::ComPtr<ex9::ID3DXMesh> none;
    EXPECT_EQ(ex9::D3DXCreateTorus(Device->Device.Get(), 0.1f, 0.3f, 2, 5, none.ReleaseAndGetAddressOf(), nullptr),
              ex9::D3DERR_INVALIDCALL);
    EXPECT_FALSE(none);
}

}  // namespace
}  // namespace zarn::test
