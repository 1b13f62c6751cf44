// FileTexture on OpenGL (Mesa's software renderer, no display): a 300 x 200 PNG of four
// coloured quadrants, loaded with the default pins, and a 1200 x 2000 one loaded in the
// background (made beside the frame), drawn on a quad that fills a 64 x 64 target
// through the fixed-function path: each quadrant of the picture shows its colour.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "../Ex9NodeFixture.h"
#include "../ImageFileWriters.h"
#include "nodes/ex9/AsyncResources.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/texture/FileTexture.h"
#include "platform/gfx/ex9/ComPtr.h"

namespace zarn::test {
namespace {

using namespace ex9;

class FileTextureGlTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Backend = ex9::Backend::Gl;
        Adapters = nullptr;
        Ex9NodeTest::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
        Folder = std::filesystem::temp_directory_path() / ("zarn-filetex-gl-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override {
        Ex9NodeTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    std::filesystem::path Folder;
};

TEST_F(FileTextureGlTest, TheQuadrantsOfAPngFillTheirQuartersOfTheView) {
    struct FileTexGlVertex {
        float X, Y, Z, U, V;
    };
    TKex9Device* device = Gex9Base->AddManualDevice();
    ASSERT_TRUE(device->Ready);
    ComPtr<IDirect3DSurface9> target;
    ASSERT_EQ(device->Device->CreateRenderTarget(64, 64, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                                 target.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    device->SetRenderTargetAndDepth(target.Get(), false, nullptr);
    // The fixture the reviewer's patch shows too (compressed, unlike the files the tests
    // write themselves), and the same picture as the tests write it.
    const std::string fixture = std::string(ZARN_TEST_DATA) + "/pictures/quadrants.png";
    const std::string written = (Folder / "quadrants.png").string();
    WriteTestFile(written, PngFile(QuadrantPicture(300, 200)));
    // A big picture loaded in the background is made beside the frame: the frames
    // that take it in neither set its storage aside nor send any of it on the
    // device's thread; the backend's filler does both.
    const std::string big = (Folder / "big.png").string();
    WriteTestFile(big, PngFile(QuadrantPicture(1200, 2000)));
    const struct {
        std::string FileName;
        bool Background;
        double Width, Height;
    } cases[] = {{fixture, false, 300, 200}, {written, false, 300, 200}, {big, true, 1200, 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.FileName);

        auto* node = Add<TKex9FileTextureNode>();
        node->FilenamePin->SetString(0, c.FileName);
        node->LoadInBackgroundPin->SetValue(0, c.Background ? 1 : 0);
        node->AddDevice(device);
        Frame();
        node->UpAndRunningPin->Update(true);
        if (c.Background) {
            ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(120.0));
            const et::Counters before = et::GetCounters(device->Device.Get());
            // The first frame hands the texture to the filler; the frames after it
            // take it once it is whole.
            Frame();
            et::WaitForTextureFills(device->Device.Get());
            int frames = 0;
            for (; node->UpAndRunningPin->GetValue(0) != 1.0 && frames < 100; ++frames) {
                Frame();
                node->UpAndRunningPin->Update(true);
            }
            EXPECT_LE(frames, 2);
            const et::Counters after = et::GetCounters(device->Device.Get());
            EXPECT_EQ(after.TextureBytesAllocated, before.TextureBytesAllocated);
            EXPECT_EQ(after.TextureBytesSent, before.TextureBytesSent);
            // 1200 x 2000 texels of 4 bytes with their mip levels.
            EXPECT_GT(after.TextureBytesFilled - before.TextureBytesFilled, 1200u * 2000u * 4u);
        }
        ASSERT_EQ(node->UpAndRunningPin->GetValue(0), 1.0);
        EXPECT_EQ(node->OriginalWidthPin->GetValue(0), c.Width);
        EXPECT_EQ(node->OriginalHeightPin->GetValue(0), c.Height);
        ComPtr<IDirect3DBaseTexture9> texture = node->GetTexture(0, device);
        ASSERT_TRUE(texture);

        IDirect3DDevice9* d = device->Device.Get();
        const FileTexGlVertex quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
        d->SetRenderState(D3DRS_LIGHTING, 0);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetTexture(0, texture.Get());
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        device->ClearTarget(true, false, 0xFF000000);
        ASSERT_TRUE(device->BeginScene());
        ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(FileTexGlVertex)), D3D_OK);
        EXPECT_TRUE(device->EndScene());
        d->SetTexture(0, nullptr);
        const et::Image image = et::ReadBack(d, target.Get());
        ASSERT_EQ(image.Width, 64u);
        if (const char* out = std::getenv("ZARN_FILETEXTURE_PICTURE")) {
            TestPicture shot{64, 64, std::vector<std::uint32_t>(image.Pixels.begin(), image.Pixels.end())};
            WriteTestFile(out, PngFile(shot));
        }
        EXPECT_EQ(image.Pixel(16, 16), 0xFFFF0000u);  // red at the top left
        EXPECT_EQ(image.Pixel(48, 16), 0xFF00FF00u);
        EXPECT_EQ(image.Pixel(16, 48), 0xFF0000FFu);
        EXPECT_EQ(image.Pixel(48, 48), 0xFFFFFFFFu);
        Remove(node);
    }
}

}  // namespace
}  // namespace zarn::test
