// "GDI Out": Renderer (GDI) drawing into textures. With its window open and a format
// without a device context, the last frame's bitmap is copied into the texture's centre
// in the texture's colours; otherwise the layers draw into the level's device context
// (also with the window closed); with neither, nothing is drawn and the user is told.
#include <gtest/gtest.h>

#include "GdiNodeFixture.h"
#include "platform/gfx/ex9/Formats.h"

namespace zarn::test {
namespace {

using namespace zarn::ex9;

constexpr const char* KGdiOutFailed = KGdiTextureFailed;

class GdiOutTest : public GdiNodesTest {
protected:
    void SetUp() override {
        GdiNodesTest::SetUp();
        FDevice = Gex9Base->AddManualDevice();
        ASSERT_TRUE(FDevice && FDevice->Device);
    }
    std::unique_ptr<TKex9Texture> Texture(std::int32_t W, std::int32_t H, D3DFORMAT Format) {
        return GdiManagedTexture(FDevice, W, H, Format);
    }
    TKex9DeviceTexture* On(TKex9Texture& T) { return T.GetDeviceTexture(FDevice); }
    // Blue, with a white pixel at (5, 0).
    TKGDIRendererNode* BlueRenderer(bool WindowOpen) { return ProbedRenderer(WindowOpen, TKColor{0, 0, 1, 1}); }
    TKex9Device* FDevice = nullptr;
};

TEST_F(GdiOutTest, TheOpenRenderersBitmapIsCopiedIntoTheTexturesCentreInItsColours) {
    // Bitmap size, texture size, and where bitmap pixel (0, 0) lands (negative: the
    // bitmap's left or top part is cut off).
    const struct {
        std::int32_t BW, BH, TW, TH, AtX, AtY;
    } cases[] = {{256, 256, 512, 512, 128, 128}, {400, 200, 256, 256, -72, 28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.BW) + "x" + std::to_string(c.BH));
        auto* r = BlueRenderer(true);
        r->BackbufferWidthPin->SetValuesText(std::to_string(c.BW));
        r->BackbufferHeightPin->SetValuesText(std::to_string(c.BH));
        Frame();
        ASSERT_EQ(r->Bitmap.Width(), c.BW);
        auto texture = Texture(c.TW, c.TH, D3DFMT_A8R8G8B8);
        ASSERT_TRUE(On(*texture)->IsReady());
        void* obj = nullptr;  // what a node linked to "GDI Out" asks the renderer for
        ASSERT_TRUE(r->Supports(&IID_IKNGDITextureNode, obj));
        static_cast<IKNGDITextureNode*>(obj)->RenderToTexture(On(*texture));
        const std::vector<D3DCOLOR> texels = GdiTexels(On(*texture));
        int wrong = 0;
        for (std::int32_t y = 0; y < c.TH; ++y)
            for (std::int32_t x = 0; x < c.TW; ++x) {
                const std::int32_t bx = x - c.AtX, by = y - c.AtY;
                const bool inside = bx >= 0 && by >= 0 && bx < c.BW && by < c.BH;
                const D3DCOLOR expected = !inside            ? 0u
                                          : bx == 5 && by == 0 ? 0xFFFFFFFFu
                                                               : 0xFF0000FFu;
                if (texels[std::size_t(y) * c.TW + x] != expected && ++wrong < 5)
                    ADD_FAILURE() << "texel " << x << "," << y << ": " << std::hex << texels[std::size_t(y) * c.TW + x]
                                  << " instead of " << expected;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(CountLogged(cmlError, KGdiOutFailed), 0);
    }
}

TEST_F(GdiOutTest, FormatsWithADeviceContextAreDrawnAtTheTexturesSizeAlsoWithTheWindowClosed) {
    for (const bool open : {false, true}) {
        for (const D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R8G8B8}) {
            SCOPED_TRACE(std::string(open ? "open, " : "closed, ") + FindFormat(format)->Name);
            auto* r = BlueRenderer(open);
            ASSERT_EQ(r->GetWindow() != nullptr, open);
            auto texture = Texture(64, 32, format);
            ASSERT_TRUE(On(*texture)->IsReady());
            ASSERT_EQ(On(*texture)->Settings().Format, std::int32_t(format));
            r->RenderToTexture(On(*texture));
            // The layers drew into the texture itself: the background reaches every
            // edge (no centred copy) and the layer's pixel is at (5, 0).
            const std::vector<D3DCOLOR> texels = GdiTexels(On(*texture));
            EXPECT_EQ(texels[0], 0xFF0000FFu);
            EXPECT_EQ(texels[5], 0xFFFFFFFFu);
            EXPECT_EQ(texels[64 * 32 - 1], 0xFF0000FFu);
            EXPECT_EQ(std::count(texels.begin(), texels.end(), 0xFF0000FFu), 64 * 32 - 1);
            // The renderer's own bitmap is its device's canvas again, untouched.
            EXPECT_EQ(r->Device.Canvas, &r->Bitmap);
            if (open) {
                EXPECT_EQ(r->Bitmap.GetPixel(5, 0), 0xFFFFFFu);
            }
        }
    }
    EXPECT_EQ(CountLogged(cmlError, KGdiOutFailed), 0);
}

TEST_F(GdiOutTest, AFormatWithoutADeviceContextAndNoWindowDrawsNothingAndSaysWhy) {
    auto* r = BlueRenderer(false);
    ASSERT_EQ(r->GetWindow(), nullptr);
    auto texture = Texture(64, 32, D3DFMT_A8R8G8B8);
    On(*texture)->ClearWhite();
    r->RenderToTexture(On(*texture));
    const std::vector<D3DCOLOR> texels = GdiTexels(On(*texture));
    EXPECT_EQ(std::count(texels.begin(), texels.end(), 0xFFFFFFFFu), 64 * 32);
    EXPECT_EQ(CountLogged(cmlError, KGdiOutFailed), 1);
    EXPECT_EQ(r->Device.Canvas, &r->Bitmap);
    // A texture that is not made yet is no failure of the format: nothing to draw into.
    r->RenderToTexture(nullptr);
    EXPECT_EQ(CountLogged(cmlError, KGdiOutFailed), 1);
}

}  // namespace
}  // namespace zarn::test
