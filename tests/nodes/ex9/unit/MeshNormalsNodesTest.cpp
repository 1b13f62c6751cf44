// Normals and Optimize between a mesh source and the DrawFixed node of a renderer, on
// the fake backend: what each flag adds to the layout, smoothing, small meshes, the
// epsilon, rebuilds, failures, and the attribute sort.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../DrawFixedFixture.h"
#include "core/pins/ValuePin.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "nodes/ex9/geometry/MeshNormalsNodes.h"

namespace zarn::test {
namespace {

using namespace ex9;

// A mesh of position and normal with the faces, attributes and vertex count given;
// vertex i at (i, i * i, 0) with the normal (0, 0, 0).
class TKNormalsTestSource : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "NormalsTestSource"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKNormalsTestSource(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Out = TKex9SingleXMeshOutputPin::New(this, "Mesh", [] {
            return std::unique_ptr<TKex9XMesh>(std::make_unique<TKex9DynamicXMesh>(false));
        });
        Mesh()->OnFill.Receiver = this;
        Mesh()->OnFill.Code = [](void* Receiver, TKex9DynamicXMesh*, TKex9DynamicXDeviceMesh* Copy, void*) {
            static_cast<TKNormalsTestSource*>(Receiver)->Fill(Copy);
        };
    }
    TKex9DynamicXMesh* Mesh() const { return static_cast<TKex9DynamicXMesh*>(Out->GetResource()); }
    void SetMesh(DWORD VertexCount, std::vector<WORD> FaceIndices, std::vector<DWORD> FaceAttributes) {
        Vertices = VertexCount;
        Indices = std::move(FaceIndices);
        Attributes = std::move(FaceAttributes);
        Out->SetManualSliceCount(1);
        Mesh()->Settings().FVF = D3DFVF_XYZ | D3DFVF_NORMAL;
        Mesh()->Settings().NumFaces = std::int32_t(Attributes.size());
        Mesh()->Settings().NumVertices = std::int32_t(Vertices);
        Mesh()->CommitSettings();
    }
    void Fill(TKex9DynamicXDeviceMesh* Copy) {
        float* v = nullptr;
        Copy->Mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v));
        for (DWORD i = 0; i < Vertices; ++i) {
            const float vertex[6] = {float(i), float(i * i), 0, 0, 0, 0};
            std::memcpy(v + i * 6, vertex, sizeof vertex);
        }
        Copy->Mesh->UnlockVertexBuffer();
        void* indices = nullptr;
        Copy->Mesh->LockIndexBuffer(0, &indices);
        std::memcpy(indices, Indices.data(), Indices.size() * sizeof(WORD));
        Copy->Mesh->UnlockIndexBuffer();
        DWORD* attributes = nullptr;
        Copy->Mesh->LockAttributeBuffer(0, &attributes);
        std::memcpy(attributes, Attributes.data(), Attributes.size() * sizeof(DWORD));
        Copy->Mesh->UnlockAttributeBuffer();
    }
    TKex9SingleXMeshOutputPin* Out;
    DWORD Vertices = 0;
    std::vector<WORD> Indices;
    std::vector<DWORD> Attributes;
};

// Normals that counts its builds per device.
class TKNormalsBuildCounter : public TKex9MeshComputeNormalsNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "NormalsBuildCounter"; }
    using TKex9MeshComputeNormalsNode::TKex9MeshComputeNormalsNode;
    void BuildMesh(TKex9DynamicXMesh* Sender, TKex9DynamicXDeviceMesh* DeviceMesh, void* Data) override {
        ++Builds[DeviceMesh->Device];
        TKex9MeshComputeNormalsNode::BuildMesh(Sender, DeviceMesh, Data);
    }
    std::map<TKex9Device*, int> Builds;
};

class MeshNormalsNodesTest : public DrawFixedTestBase {
protected:
    // The operator drawn by the renderer's DrawFixed, fed by Source (a unit box when null).
    template <typename T>
    T* Operator(TKNode* Source = nullptr, TKex9SingleXMeshOutputPin* Out = nullptr) {
        OpenDrawFixed(0);
        if (!Source) {
            Box = Add<TKex9BoxXNode>();
            Out = Box->MeshOut;
        }
        auto* op = Add<T>();
        EXPECT_TRUE(Out->SetLink(op->MeshIn, nullptr, true));
        EXPECT_TRUE(op->MeshOut->SetLink(Draw->MeshPin, nullptr, true));
        return op;
    }
    TKNormalsTestSource* Source(DWORD Vertices, std::vector<WORD> Indices, std::vector<DWORD> Attributes) {
        auto* source = Add<TKNormalsTestSource>();
        source->SetMesh(Vertices, std::move(Indices), std::move(Attributes));
        return source;
    }
    // The source's copy on the renderer's device filled, and the operator built anew
    // from it (the test source fills only when asked).
    ComPtr<ID3DXMesh> BuiltFrom(TKNormalsTestSource* Source, TKex9MeshOperatorNodeBase* Op) {
        Frame();
        Source->Mesh()->MakeAllReady();
        Source->Mesh()->FillIfNeeded(Device(), nullptr);
        Op->OutputMesh.MarkAllUnfilled();
        return Built(Op);
    }
    // One frame, then the operator's mesh on the renderer's device.
    ComPtr<ID3DXMesh> Built(TKex9MeshOperatorNodeBase* Op) {
        Frame();
        return Op->GetMesh(0, Device());
    }
    static void SetFlags(TKex9MeshComputeNormalsNode* Op, const char* Normals, const char* Tangents,
                         const char* Binormals) {
        Op->ComputeNormalsPin->SetValuesText(Normals);
        Op->ComputeTangentsPin->SetValuesText(Tangents);
        Op->ComputeBinormalsPin->SetValuesText(Binormals);
    }
    static std::vector<float> Floats(ID3DXMesh* Mesh) {
        void* data = nullptr;
        Mesh->LockVertexBuffer(D3DLOCK_READONLY, &data);
        std::vector<float> result(Mesh->GetNumVertices() * Mesh->GetNumBytesPerVertex() / 4);
        std::memcpy(result.data(), data, result.size() * 4);
        Mesh->UnlockVertexBuffer();
        return result;
    }
    TKex9BoxXNode* Box = nullptr;
};

TEST_F(MeshNormalsNodesTest, EachFlagAddsItsElementAndNoFlagPassesTheMeshItself) {
    auto* op = Operator<TKex9MeshComputeNormalsNode>();
    const std::string position = "Type: FLOAT3  Usage: POSITION  UsageMethod: DEFAULT  UsageIndex: 0\r\n";
    const std::string normal = "Type: FLOAT3  Usage: NORMAL  UsageMethod: DEFAULT  UsageIndex: 0\r\n";
    const std::string texture = "Type: FLOAT3  Usage: TEXCOORD  UsageMethod: DEFAULT  UsageIndex: 0\r\n";
    const std::string tangent = "Type: FLOAT3  Usage: TANGENT  UsageMethod: DEFAULT  UsageIndex: 0\r\n";
    const std::string binormal = "Type: FLOAT3  Usage: BINORMAL  UsageMethod: DEFAULT  UsageIndex: 0\r\n";
    const struct {
        const char *Normals, *Tangents, *Binormals;
        std::string Declaration;
    } cases[] = {
        {"1", "0", "0", position + normal + texture},
        {"0", "1", "0", position + normal + texture + tangent},
        {"0", "0", "1", position + normal + texture + binormal},
        {"1", "1", "1", position + normal + texture + tangent + binormal},
    };
    for (const auto& c : cases) {
        SetFlags(op, c.Normals, c.Tangents, c.Binormals);
        const ComPtr<ID3DXMesh> mesh = Built(op);
        ASSERT_TRUE(mesh) << c.Declaration;
        D3DVERTEXELEMENT9 elements[MAX_FVF_DECL_SIZE];
        mesh->GetDeclaration(elements);
        EXPECT_EQ(VertexDeclarationText(elements), c.Declaration);
        EXPECT_NE(mesh.Get(), Box->MeshOut->GetMesh(0, Device()).Get());
    }
    SetFlags(op, "0", "0", "0");
    EXPECT_EQ(Built(op).Get(), Box->MeshOut->GetMesh(0, Device()).Get());
}

TEST_F(MeshNormalsNodesTest, BoxNormalsAreFaceNormalsAtAngleZeroAndSmoothAtAHalfTurn) {
    auto* op = Operator<TKex9MeshComputeNormalsNode>();
    const ComPtr<ID3DXMesh> box = Built(op);
    ASSERT_TRUE(box);
    const std::vector<float> own = Floats(Box->MeshOut->GetMesh(0, Device()).Get());
    for (const char* angle : {"0", "0.5"}) {
        SCOPED_TRACE(angle);
        op->SmoothingAnglePin->SetValuesText(angle);
        const std::vector<float> v = Floats(Built(op).Get());
        ASSERT_EQ(v.size(), own.size());
        for (std::size_t i = 0; i < v.size(); i += 9)
            for (int k = 0; k < 3; ++k) {
                const float want = angle[0] == '0' && angle[1] == 0 ? own[i + 3 + k]
                                                                    : std::copysign(1 / std::sqrt(3.0f), v[i + k]);
                EXPECT_NEAR(v[i + 3 + k], want, 1e-5) << "vertex " << i / 9;
            }
    }
}

TEST_F(MeshNormalsNodesTest, ThreeVerticesOrFewerAreCopiedNotRecomputed) {
    auto* triangle = Source(3, {0, 1, 2}, {0});
    auto* op = Operator<TKex9MeshComputeNormalsNode>(triangle, triangle->Out);
    const ComPtr<ID3DXMesh> mesh = BuiltFrom(triangle, op);
    ASSERT_TRUE(mesh);
    EXPECT_NE(mesh.Get(), triangle->Out->GetMesh(0, Device()).Get());
    for (std::size_t i = 0; i < 3; ++i)
        for (int k = 3; k < 6; ++k) EXPECT_EQ(Floats(mesh.Get())[i * 6 + k], 0) << i;
}

TEST_F(MeshNormalsNodesTest, NegativeEpsilonActsAsZero) {
    auto* normals = Operator<TKex9MeshComputeNormalsNode>();
    auto* optimize = Add<TKex9MeshOptimizeNode>();
    ASSERT_TRUE(Box->MeshOut->SetLink(optimize->MeshIn, nullptr, true));
    for (const auto& [text, want] : {std::pair{"-1", 0.0f}, {"0", 0.0f}, {"0.25", 0.25f}}) {
        normals->EpsilonPin->SetValuesText(text);
        optimize->EpsilonPin->SetValuesText(text);
        normals->MeshOut->Update(true);
        optimize->MeshOut->Update(true);
        EXPECT_EQ(normals->OutputMesh.Settings().Epsilon, want) << text;
        EXPECT_EQ(optimize->OutputMesh.Settings().Epsilon, want) << text;
        Frame();
    }
}

TEST_F(MeshNormalsNodesTest, ChangingTheSmoothingAngleRebuildsOncePerDevice) {
    auto* op = Operator<TKNormalsBuildCounter>();
    Frame();
    Frame();
    ASSERT_FALSE(op->Builds.empty());
    for (auto& [device, builds] : op->Builds) EXPECT_EQ(builds, 1);
    op->SmoothingAnglePin->SetValuesText("0.25");
    Frame();
    Frame();
    for (auto& [device, builds] : op->Builds) EXPECT_EQ(builds, 2);
    // An unchanged box and angle build nothing more.
    Box->Width->SetValuesText("1");
    Frame();
    for (auto& [device, builds] : op->Builds) EXPECT_EQ(builds, 2);
    Box->Width->SetValuesText("2");
    Frame();
    Frame();
    for (auto& [device, builds] : op->Builds) EXPECT_EQ(builds, 3);
}

TEST_F(MeshNormalsNodesTest, TangentsWithoutTextureCoordinatesLogAndLeaveTheCopy) {
    auto* quad = Source(4, {0, 1, 2, 0, 2, 3}, {0, 0});
    auto* op = Operator<TKex9MeshComputeNormalsNode>(quad, quad->Out);
    SetFlags(op, "1", "1", "0");
    const ComPtr<ID3DXMesh> mesh = BuiltFrom(quad, op);
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(Logged(cmlError, HResultText(D3DERR_INVALIDCALL) + " in Normals"));
    // The copy with its new layout: a tangent where the texture coordinates are missing.
    D3DVERTEXELEMENT9 elements[MAX_FVF_DECL_SIZE];
    mesh->GetDeclaration(elements);
    EXPECT_EQ(elements[2].Usage, D3DDECLUSAGE_TANGENT);
}

TEST_F(MeshNormalsNodesTest, OptimizeSortsFacesByAttributeAndDropsUnusedVertices) {
    // Six vertices, the last unused; faces of attributes 1, 0, 1.
    auto* source = Source(6, {0, 1, 2, 1, 2, 3, 2, 3, 4}, {1, 0, 1});
    auto* op = Operator<TKex9MeshOptimizeNode>(source, source->Out);
    const ComPtr<ID3DXMesh> mesh = BuiltFrom(source, op);
    ASSERT_TRUE(mesh);
    DWORD* attributes = nullptr;
    mesh->LockAttributeBuffer(D3DLOCK_READONLY, &attributes);
    EXPECT_EQ(std::vector<DWORD>(attributes, attributes + 3), (std::vector<DWORD>{0, 1, 1}));
    mesh->UnlockAttributeBuffer();
    DWORD entries = 0;
    mesh->GetAttributeTable(nullptr, &entries);
    EXPECT_EQ(entries, 2u);
    // Vertex 5 is gone; those both attributes share are there once per attribute.
    EXPECT_EQ(mesh->GetNumVertices(), 3u + 5u);
}

}  // namespace
}  // namespace zarn::test
