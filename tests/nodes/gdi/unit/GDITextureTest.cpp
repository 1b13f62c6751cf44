// GDITexture: a GDI renderer's picture as a texture, sized by the renderer's window
// unless "Width" and "Height" say otherwise, white once its source is unlinked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GdiNodeFixture.h"
#include "nodes/gdi/GDITexture.h"

namespace zarn::test {
namespace {

using namespace zarn::ex9;

class GdiTextureTest : public GdiNodesTest {
protected:
    void SetUp() override {
        GdiNodesTest::SetUp();
        FDevice = Gex9Base->AddManualDevice();
        ASSERT_TRUE(FDevice && FDevice->Device);
    }
    // A GDITexture on an open blue renderer of 320 x 240 (its window's client area),
    // its texture asked for on the test's device as a consumer would.
    TKex9GDITextureNode* Linked(TKGDIRendererNode*& Renderer) {
        Renderer = Open();
        auto* window = dynamic_cast<TKGdiTestWindow*>(Renderer->GetWindow());
        EXPECT_NE(window, nullptr);
        if (window) window->ClientWidth = 320, window->ClientHeight = 240;
        Renderer->BackgroundColorPin->SetColorNotify(0, TKColor{0, 0, 1, 1});
        auto* node = Add<TKex9GDITextureNode>(nullptr, 2);
        EXPECT_TRUE(Renderer->GDIOutPin->SetLink(node->SourcePin, nullptr, true));
        node->FormatPin->SetValuesText("A8R8G8B8");
        node->TextureOut->AddDevice(FDevice);
        Frame();
        return node;
    }
    // One frame, then the consumer's update: the texture of slice 0 on the device.
    TKex9DeviceTexture* Consume(TKex9GDITextureNode* Node) {
        Frame();
        Node->TextureOut->Update(true);
        Node->TextureOut->UpdateForDevice(FDevice);
        return Node->TextureOut->List.GetTexture(0)->GetDeviceTexture(FDevice);
    }
    TKex9Device* FDevice = nullptr;
};

TEST_F(GdiTextureTest, TheRenderersPictureBecomesATextureOfItsWindowsSize) {
    TKGDIRendererNode* renderer = nullptr;
    TKex9GDITextureNode* node = Linked(renderer);
    TKex9DeviceTexture* texture = Consume(node);
    ASSERT_TRUE(texture && texture->Texture);
    D3DSURFACE_DESC desc{};
    texture->Texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 320u);
    EXPECT_EQ(desc.Height, 240u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8) << "the GDI renderer keeps the asked format";
    std::vector<D3DCOLOR> texels = GdiTexels(texture);
    EXPECT_EQ(std::count(texels.begin(), texels.end(), 0xFF0000FFu), 320 * 240);

    // Sizes of 1 and more are the node's own.
    node->WidthPin->SetValuesText("64");
    node->HeightPin->SetValuesText("32");
    texture = Consume(node);
    texture->Texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Height, 32u);

    // The picture follows the renderer frame by frame while it is enabled.
    renderer->BackgroundColorPin->SetColorNotify(0, TKColor{1, 0, 0, 1});
    Frame();  // the renderer draws its new bitmap
    texels = GdiTexels(Consume(node));
    EXPECT_EQ(texels[0], 0xFFFF0000u);

    ASSERT_TRUE(renderer->GDIOutPin->Unlink(node->SourcePin));
    texels = GdiTexels(node->TextureOut->List.GetTexture(0)->GetDeviceTexture(FDevice));
    EXPECT_EQ(std::count(texels.begin(), texels.end(), 0xFFFFFFFFu), 64 * 32) << "unlinked: white";
    EXPECT_EQ(node->GDISource, nullptr);
    node->TextureOut->RemoveDevice(FDevice);
}

TEST_F(GdiTextureTest, ADisabledRendererDrawsOnlyAfterTheSettingsChanged) {
    TKGDIRendererNode* renderer = nullptr;
    TKex9GDITextureNode* node = Linked(renderer);
    // A format with a device context: the renderer draws its layers into the texture.
    node->FormatPin->SetValuesText("X8R8G8B8");
    Consume(node);
    renderer->EnabledPin->SetValuesText("0");
    renderer->BackgroundColorPin->SetColorNotify(0, TKColor{1, 0, 0, 1});
    EXPECT_EQ(GdiTexels(Consume(node))[0], 0xFF0000FFu) << "the old picture stays";
    node->WidthPin->SetValuesText("16");
    EXPECT_EQ(GdiTexels(Consume(node))[0], 0xFFFF0000u) << "a new size asks for a new picture";
    node->TextureOut->RemoveDevice(FDevice);
}

// A renderer without a window once left the default texture (A8R8G8B8) white
// with "Failed to render to GDI-Texture...": with no specific format the node
// takes one the renderer can draw into; a format asked for is kept, and one
// without a device context still says why it stays white.
TEST_F(GdiTextureTest, WithoutAWindowTheDefaultFormatIsOneTheRendererDrawsInto) {
    // White: nothing drawn; Layers: the layers drawn at the texture's size (the
    // probe's pixel at (5, 0)); Copied: the centre of the renderer's larger
    // picture, all background.
    enum TKGot { White, Layers, Copied };
    const struct {
        bool Open;
        const char* Format;  // "" leaves the node's default
        D3DFORMAT Expected;
        TKGot Got;
    } cases[] = {
        {false, "", D3DFMT_X8R8G8B8, Layers},
        {false, "X8R8G8B8", D3DFMT_X8R8G8B8, Layers},
        {false, "A8R8G8B8", D3DFMT_A8R8G8B8, White},
        {true, "", D3DFMT_A8R8G8B8, Copied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Open ? "open " : "no window ") + c.Format);
        TKGDIRendererNode* renderer = ProbedRenderer(c.Open, TKColor{0, 0, 1, 1});
        ASSERT_EQ(renderer->GetWindow() != nullptr, c.Open);
        auto* node = Add<TKex9GDITextureNode>(nullptr, 2);
        ASSERT_TRUE(renderer->GDIOutPin->SetLink(node->SourcePin, nullptr, true));
        if (*c.Format) node->FormatPin->SetValuesText(c.Format);
        node->WidthPin->SetValuesText("16");
        node->HeightPin->SetValuesText("8");
        node->TextureOut->AddDevice(FDevice);
        const int failures = CountLogged(cmlError, KGdiTextureFailed);
        TKex9DeviceTexture* texture = Consume(node);
        ASSERT_TRUE(texture && texture->Texture);
        D3DSURFACE_DESC desc{};
        texture->Texture->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Format, c.Expected);
        const std::vector<D3DCOLOR> texels = GdiTexels(texture);
        ASSERT_EQ(texels.size(), 16u * 8u);
        std::string wrong;
        for (std::size_t i = 0; i < texels.size(); ++i) {
            const D3DCOLOR expected = c.Got == White || (c.Got == Layers && i == 5) ? 0xFFFFFFFFu : 0xFF0000FFu;
            if (texels[i] != expected) wrong += " " + std::to_string(i);
        }
        EXPECT_EQ(wrong, "") << "texels of the wrong colour";
        EXPECT_EQ(CountLogged(cmlError, KGdiTextureFailed) > failures, c.Got == White);
        node->TextureOut->RemoveDevice(FDevice);
        Remove(node);
    }
}

}  // namespace
}  // namespace zarn::test
