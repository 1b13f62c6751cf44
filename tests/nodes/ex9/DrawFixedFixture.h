// DrawFixed on a renderer: a mesh source whose mesh holds one triangle pair (a quad)
// per subset, a texture source and the helpers that link them.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Ex9StatesFixture.h"
#include "PictureFiles.h"
#include "nodes/ex9/DrawFixed.h"
#include "nodes/ex9/Textures.h"
#include "nodes/ex9/geometry/XMeshes.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"

namespace zarn::test {

inline std::unique_ptr<TKex9XMesh> NewDrawFixedTestMesh() { return std::make_unique<TKex9DynamicXMesh>(false); }

// "Mesh": Quads quads side by side in z = 0.5, quad k at x = -1 + 2k/Quads .. -1 +
// 2(k+1)/Quads and y -1 .. 1, subset k, texture coordinates 0..1 over each quad.
class TKDrawFixedMeshSource : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DrawFixedMeshSource"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKDrawFixedMeshSource(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Out = TKex9SingleXMeshOutputPin::New(this, "Mesh", &NewDrawFixedTestMesh);
        Mesh()->OnFill.Receiver = this;
        Mesh()->OnFill.Code = [](void* Receiver, TKex9DynamicXMesh*, TKex9DynamicXDeviceMesh* Copy, void*) {
            static_cast<TKDrawFixedMeshSource*>(Receiver)->Fill(Copy);
        };
    }
    TKex9DynamicXMesh* Mesh() const { return static_cast<TKex9DynamicXMesh*>(Out->GetResource()); }
    void SetQuads(int Count) {
        Quads = Count;
        // One slice per subset, as mesh nodes have.
        Out->SetManualSliceCount(Count);
        Mesh()->Settings().NumFaces = 2 * Count;
        Mesh()->Settings().NumVertices = 4 * Count;
        Mesh()->CommitSettings();
    }
    // The copy on Device filled (once per creation).
    void FillOn(TKex9Device* Device) {
        Mesh()->FillIfNeeded(Device, nullptr);
        Mesh()->CountSubsets();
    }
    void Fill(TKex9DynamicXDeviceMesh* Copy) {
        struct Vertex {
            float x, y, z, nx, ny, nz, u, v, w;
        };
        Vertex* vertices = nullptr;
        ex9::WORD* indices = nullptr;
        ex9::DWORD* attributes = nullptr;
        ASSERT_EQ(Copy->Mesh->GetNumBytesPerVertex(), sizeof(Vertex));
        Copy->Mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&vertices));
        Copy->Mesh->LockIndexBuffer(0, reinterpret_cast<void**>(&indices));
        Copy->Mesh->LockAttributeBuffer(0, &attributes);
        for (int k = 0; k < Quads; ++k) {
            const float left = -1 + 2.0f * static_cast<float>(k) / static_cast<float>(Quads);
            const float right = -1 + 2.0f * static_cast<float>(k + 1) / static_cast<float>(Quads);
            vertices[4 * k + 0] = {left, 1, 0.5f, 0, 0, -1, 0, 0, 0};
            vertices[4 * k + 1] = {right, 1, 0.5f, 0, 0, -1, 1, 0, 0};
            vertices[4 * k + 2] = {right, -1, 0.5f, 0, 0, -1, 1, 1, 0};
            vertices[4 * k + 3] = {left, -1, 0.5f, 0, 0, -1, 0, 1, 0};
            const ex9::WORD base = static_cast<ex9::WORD>(4 * k);
            const ex9::WORD quad[6] = {base, static_cast<ex9::WORD>(base + 1), static_cast<ex9::WORD>(base + 2),
                                       base, static_cast<ex9::WORD>(base + 2), static_cast<ex9::WORD>(base + 3)};
            std::memcpy(indices + 6 * k, quad, sizeof quad);
            attributes[2 * k] = attributes[2 * k + 1] = static_cast<ex9::DWORD>(k);
        }
        Copy->Mesh->UnlockAttributeBuffer();
        Copy->Mesh->UnlockIndexBuffer();
        Copy->Mesh->UnlockVertexBuffer();
    }
    TKex9SingleXMeshOutputPin* Out;
    int Quads = 0;
};

class DrawFixedTestBase : public Ex9StatesTest {
protected:
    // A renderer in a window with a DrawFixed node on it and a mesh of Quads subsets
    // linked; after one frame (the device attached) the mesh is filled.
    TKex9DrawFixedNode* OpenDrawFixed(int Quads) {
        Renderer = Add<TKex9RendererNode>();
        Draw = Add<TKex9DrawFixedNode>();
        EXPECT_TRUE(Draw->LayerPin->SetLink(Renderer->LayersPin, nullptr, true));
        Renderer->RequestComponentMode(cmInAWindow);
        if (Quads > 0) {
            Source = Add<TKDrawFixedMeshSource>();
            EXPECT_TRUE(Source->Out->SetLink(Draw->MeshPin, nullptr, true));
        }
        Frame();
        EXPECT_EQ(Draw->Devices.Count(), 1);
        if (Source && Draw->Devices.Count() > 0) {
            Source->SetQuads(Quads);
            Source->FillOn(Device());
        }
        return Draw;
    }
    // The unit on OpenGL (Mesa's software renderer, no display) with the adapters it
    // finds: a SetUp for the tests where pixels matter.
    void SetUpOnOpenGl() {
        Backend = ex9::Backend::Gl;
        Adapters = nullptr;
        Ex9StatesTest::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
    }
    TKex9Device* Device() const { return Draw->Devices.GetDevice(0); }
    // Two frames, then the renderer's last picture; with ZARN_PICTURES set to a folder
    // it is written there as Name.png.
    const et::Image& Shoot(const std::string& Name) {
        Frame();
        Frame();
        const et::Image& picture = WindowOf(Renderer)->Target.Last();
        KeepTestPicture(picture, Name);
        return picture;
    }
    // A transform node of that class linked to Input, with the values given.
    template <typename T>
    T* LinkTransform(TKPin* Input, const std::vector<std::pair<std::string, std::string>>& Values) {
        auto* node = Add<T>();
        for (const auto& [pin, text] : Values) node->GetPinByName(pin)->SetValuesText(text);
        EXPECT_TRUE(node->TransformOutPin->SetLink(Input, nullptr, true));
        return node;
    }

    TKex9RendererNode* Renderer = nullptr;
    TKex9DrawFixedNode* Draw = nullptr;
    TKDrawFixedMeshSource* Source = nullptr;
};

}  // namespace zarn::test
