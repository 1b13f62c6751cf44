// A mesh joined from spreads on OpenGL (Mesa's software renderer, no display): a
// four-sided pyramid of five positions and normals and eighteen indices, joined into a
// vertex buffer and a mesh, drawn by the Phong effect and turned by Rotate, against its
// committed picture; the same drawn again after a device reset with "Apply" off. With
// ZARN_PICTURES set to a folder the picture is written there.
#include <gtest/gtest.h>

#include <string>

#include "../DrawFixedFixture.h"
#include "../PictureFiles.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/geometry/MeshJoinNodes.h"
#include "nodes/ex9/geometry/VertexBufferNodes.h"

namespace zarn::test {
namespace {

using namespace ex9;

std::string MeshJoinGlData(const std::string& Name) { return std::string(ZARN_TEST_DATA) + "/" + Name; }

class MeshJoinGlTest : public DrawFixedTestBase {
protected:
    void SetUp() override {
        Backend = ex9::Backend::Gl;
        Adapters = nullptr;
        DrawFixedTestBase::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
    }
    // Renderer <- Phong <- Mesh (Join) <- VertexBuffer (Join) of the pyramid.
    void OpenPyramid() {
        Renderer = Add<TKex9RendererNode>();
        SetColor(Renderer, "0.2,0.2,0.3,1");
        Renderer->GetPinByName("Windowed Depthbuffer Format")->SetValuesText("D24X8");
        Effect = Add<TKex9EffectNode>();
        Effect->LoadFile(MeshJoinGlData("../../effects/Phong.fx"), "");
        ASSERT_TRUE(Effect->Effect->IsCompiled()) << Effect->Effect->GetErrorText();
        Effect->GetPinByName("Diffuse Color")->SetValuesText("|1,0.5,0,1|");
        Buffer = Add<TKex9VBJoinNode>();
        Buffer->GetPinByName("Enable Texture Coordinate 0")->SetValuesText("|No TexCoords|");
        Buffer->GetPinByName("Position XYZ")
            ->SetValuesText("0,0.5,0, -0.5,-0.5,-0.5, 0.5,-0.5,-0.5, 0.5,-0.5,0.5, -0.5,-0.5,0.5");
        Buffer->GetPinByName("Normal XYZ")
            ->SetValuesText("0,1,0, -0.7,0.2,-0.7, 0.7,0.2,-0.7, 0.7,0.2,0.7, -0.7,0.2,0.7");
        Mesh = Add<TKex9XMeshJoinNode>();
        Mesh->IndicesPin->SetValuesText("0,2,1, 0,3,2, 0,4,3, 0,1,4, 1,2,3, 1,3,4");
        ASSERT_TRUE(Buffer->Output()->SetLink(Mesh->VertexBufferIn, nullptr, true));
        ASSERT_TRUE(Mesh->MeshOut->SetLink(Effect->MeshPin, nullptr, true));
        LinkTransform<TKMTRotate>(Effect->GetPinByName("Transform"), {{"X", "-0.06"}, {"Y", "0.07"}});
        ASSERT_TRUE(Effect->LayerPin->SetLink(Renderer->LayersPin, nullptr, true));
        Renderer->RequestComponentMode(cmInAWindow);
    }
    const et::Image& Draw(const char* Name) {
        Frame();
        Frame();
        const et::Image& picture = WindowOf(Renderer)->Target.Last();
        KeepTestPicture(picture, Name);
        return picture;
    }
    int DifferingPixels(const et::Image& Shot) {
        return PixelsDifferingFromFile(Shot, MeshJoinGlData("pictures/pyramid.png"), Effect->Devices.GetDevice(0)->Caps);
    }

    TKex9RendererNode* Renderer = nullptr;
    TKex9EffectNode* Effect = nullptr;
    TKex9VBJoinNode* Buffer = nullptr;
    TKex9XMeshJoinNode* Mesh = nullptr;
};

TEST_F(MeshJoinGlTest, AJoinedPyramidMatchesTheCommittedPictureAlsoAfterAReset) {
    OpenPyramid();
    const et::Image& shot = Draw("pyramid");
    // Software rasterisers may differ by a step here and there along edges.
    EXPECT_LT(DifferingPixels(shot), 100) << "ZARN_PICTURES=<folder> writes the picture there";

    Buffer->ApplyPin->SetValuesText("0");
    Mesh->ApplyPin->SetValuesText("0");
    Frame();
    TKex9Device* device = Effect->Devices.GetDevice(0);
    et::SimulateDeviceLost(device->Device.Get(), 0);
    Frame();
    Frame();
    ASSERT_FALSE(device->ResetPending);
    EXPECT_LT(DifferingPixels(Draw("pyramid-reset")), 100);
}

}  // namespace
}  // namespace zarn::test
