// What only the OpenGL backend has: the mapping of Direct3D states onto OpenGL, the
// orientation settings, multisample resolves, format conversions on read-back, several
// contexts on one thread, and late pictures for windows.
#include <epoxy/gl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../../support/Patience.h"
#include "../shared/Ex9Fixture.h"
#include "platform/gfx/ex9/Formats.h"
#include "platform/gfx/ex9/detail/StateStore.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "utils/Errors.h"

namespace zarn::ex9 {
namespace {

class GlBackendTest : public Ex9Test {
protected:
    GLint Integer(GLenum name) {
        GLint v = 0;
        glGetIntegerv(name, &v);
        return v;
    }
    bool Enabled(GLenum capability) { return glIsEnabled(capability) == GL_TRUE; }
    // Whether the driver has immutable texture storage (a device's context current).
    bool ImmutableStorage() {
        return epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_texture_storage");
    }
};
INSTANTIATE_TEST_SUITE_P(Backends, GlBackendTest, ::testing::Values(Backend::Gl), BackendName);

TEST_P(GlBackendTest, DepthRunsZeroToOneAndRowsAreNotFlipped) {
    auto device = MakeDevice(64, 32);
    const D3DVIEWPORT9 viewport = {8, 4, 16, 20, 0.25f, 0.75f};
    device->SetViewport(&viewport);
    const RECT scissor = {2, 3, 10, 7};
    device->SetScissorRect(&scissor);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, 1);
    et::FlushState(device.Get());
    EXPECT_EQ(Integer(GL_CLIP_DEPTH_MODE), GL_ZERO_TO_ONE);
    EXPECT_EQ(Integer(GL_CLIP_ORIGIN), GL_LOWER_LEFT);
    GLint box[4];
    glGetIntegerv(GL_VIEWPORT, box);
    EXPECT_EQ(box[0], 8);
    EXPECT_EQ(box[1], 4);  // top-based Y handed over unchanged: rendering is flipped instead
    EXPECT_EQ(box[2], 16);
    EXPECT_EQ(box[3], 20);
    GLfloat range[2];
    glGetFloatv(GL_DEPTH_RANGE, range);
    EXPECT_FLOAT_EQ(range[0], 0.25f);
    EXPECT_FLOAT_EQ(range[1], 0.75f);
    EXPECT_TRUE(Enabled(GL_SCISSOR_TEST));
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[1], 3);
    EXPECT_EQ(box[2], 8);
    EXPECT_EQ(box[3], 4);
}

TEST_P(GlBackendTest, CullModesAccountForTheFlip) {
    auto device = MakeDevice(8, 8);
    struct Case {
        DWORD Cull;
        bool Enabled;
        GLint FrontFace;
    };
    for (Case c : {Case{D3DCULL_CCW, true, GL_CCW}, Case{D3DCULL_CW, true, GL_CW},
                   Case{D3DCULL_NONE, false, GL_CCW}}) {
        device->SetRenderState(D3DRS_CULLMODE, c.Cull);
        et::FlushState(device.Get());
        EXPECT_EQ(Enabled(GL_CULL_FACE), c.Enabled) << c.Cull;
        EXPECT_EQ(Integer(GL_FRONT_FACE), c.FrontFace) << c.Cull;
        EXPECT_EQ(Integer(GL_CULL_FACE_MODE), GL_BACK) << c.Cull;
    }
}

TEST_P(GlBackendTest, BlendStates) {
    auto device = MakeDevice(8, 8);
    struct Case {
        DWORD Source, Dest, Op;
        GLint GlSource, GlDest, GlEquation;
    };
    const Case cases[] = {
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
         GL_FUNC_ADD},
        {D3DBLEND_BOTHINVSRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA,
         GL_FUNC_REVERSE_SUBTRACT},
        {D3DBLEND_BLENDFACTOR, D3DBLEND_INVDESTCOLOR, D3DBLENDOP_MAX, GL_CONSTANT_COLOR,
         GL_ONE_MINUS_DST_COLOR, GL_MAX},
        {D3DBLEND_SRCALPHASAT, D3DBLEND_ZERO, D3DBLENDOP_SUBTRACT, GL_SRC_ALPHA_SATURATE, GL_ZERO,
         GL_FUNC_SUBTRACT},
    };
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    for (const Case& c : cases) {
        device->SetRenderState(D3DRS_SRCBLEND, c.Source);
        device->SetRenderState(D3DRS_DESTBLEND, c.Dest);
        device->SetRenderState(D3DRS_BLENDOP, c.Op);
        et::FlushState(device.Get());
        EXPECT_TRUE(Enabled(GL_BLEND));
        EXPECT_EQ(Integer(GL_BLEND_SRC_RGB), c.GlSource) << c.Source;
        EXPECT_EQ(Integer(GL_BLEND_DST_RGB), c.GlDest) << c.Source;
        EXPECT_EQ(Integer(GL_BLEND_SRC_ALPHA), c.GlSource) << c.Source;  // not separate
        EXPECT_EQ(Integer(GL_BLEND_EQUATION_RGB), c.GlEquation) << c.Source;
    }
    device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO);
    device->SetRenderState(D3DRS_BLENDOPALPHA, D3DBLENDOP_MIN);
    device->SetRenderState(D3DRS_BLENDFACTOR, 0xFF00FF00);
    et::FlushState(device.Get());
    EXPECT_EQ(Integer(GL_BLEND_SRC_ALPHA), GL_ONE);
    EXPECT_EQ(Integer(GL_BLEND_DST_ALPHA), GL_ZERO);
    EXPECT_EQ(Integer(GL_BLEND_EQUATION_ALPHA), GL_MIN);
    GLfloat color[4];
    glGetFloatv(GL_BLEND_COLOR, color);
    EXPECT_FLOAT_EQ(color[1], 1.0f);
    EXPECT_FLOAT_EQ(color[2], 0.0f);
    EXPECT_FLOAT_EQ(color[3], 1.0f);
}

TEST_P(GlBackendTest, DepthStencilAndMasks) {
    auto device = MakeDevice(8, 8, true);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_BLUE);
    device->SetRenderState(D3DRS_STENCILENABLE, 1);
    device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, 1);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    device->SetRenderState(D3DRS_CCW_STENCILFUNC, D3DCMP_NOTEQUAL);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    device->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_DECRSAT);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    et::FlushState(device.Get());
    EXPECT_TRUE(Enabled(GL_DEPTH_TEST));
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_GREATER);
    EXPECT_EQ(Integer(GL_DEPTH_WRITEMASK), GL_FALSE);
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
    // Direct3D's clockwise faces are OpenGL's front faces while CULLMODE is CCW ...
    EXPECT_TRUE(Enabled(GL_STENCIL_TEST));
    EXPECT_EQ(Integer(GL_STENCIL_FUNC), GL_EQUAL);
    EXPECT_EQ(Integer(GL_STENCIL_PASS_DEPTH_PASS), GL_INCR_WRAP);
    EXPECT_EQ(Integer(GL_STENCIL_BACK_FUNC), GL_NOTEQUAL);
    EXPECT_EQ(Integer(GL_STENCIL_BACK_PASS_DEPTH_PASS), GL_DECR);
    // ... and its back faces while CULLMODE is CW (front face GL_CW).
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    et::FlushState(device.Get());
    EXPECT_EQ(Integer(GL_STENCIL_FUNC), GL_NOTEQUAL);
    EXPECT_EQ(Integer(GL_STENCIL_BACK_FUNC), GL_EQUAL);

    // Without a depth surface the depth test is off whatever ZENABLE says.
    device->SetDepthStencilSurface(nullptr);
    et::FlushState(device.Get());
    EXPECT_FALSE(Enabled(GL_DEPTH_TEST));

    device->SetRenderState(D3DRS_DEPTHBIAS, detail::FloatToDword(0.001f));
    et::FlushState(device.Get());
    EXPECT_TRUE(Enabled(GL_POLYGON_OFFSET_FILL));
}

TEST_P(GlBackendTest, FlushAppliesOnlyWhatChanged) {
    auto device = MakeDevice(8, 8);
    et::FlushState(device.Get());
    const uint64_t flushes = et::GetCounters(device.Get()).StateFlushes;
    et::FlushState(device.Get());
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);  // the value it has
    et::FlushState(device.Get());
    EXPECT_EQ(et::GetCounters(device.Get()).StateFlushes, flushes);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    et::FlushState(device.Get());
    EXPECT_EQ(et::GetCounters(device.Get()).StateFlushes, flushes + 1);
}

TEST_P(GlBackendTest, MultisampledBackBufferIsResolvedForPresenting) {
    et::ImagePresentTarget window;
    D3DPRESENT_PARAMETERS pp = WindowedParameters(24, 16, true);
    pp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
    pp.MultiSampleQuality = 0;
    pp.hDeviceWindow = window.Window();
    auto device = MakeDevice(pp);
    ASSERT_TRUE(device);
    const D3DRECT left = {0, 0, 12, 16};
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF0000FF, 1.0f, 0);
    device->Clear(1, &left, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(window.Last().Pixel(11, 15), 0xFFFF0000u);
    EXPECT_EQ(window.Last().Pixel(12, 0), 0xFF0000FFu);

    // A multisampled render target cannot be read back directly but can be stretched.
    ComPtr<IDirect3DSurface9> backBuffer;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf());
    EXPECT_TRUE(et::ReadBack(device.Get(), backBuffer.Get()).Pixels.empty());
    auto small = RenderTarget(device.Get(), 12, 8);
    ASSERT_EQ(device->StretchRect(backBuffer.Get(), nullptr, small.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
    et::Image image = et::ReadBack(device.Get(), small.Get());
    EXPECT_EQ(image.Pixel(2, 2), 0xFFFF0000u);
    EXPECT_EQ(image.Pixel(9, 2), 0xFF0000FFu);
}

TEST_P(GlBackendTest, ReadBackKeepsEachFormatsMemoryLayout) {
    auto device = MakeDevice(8, 8);
    for (D3DFORMAT format : {D3DFMT_R5G6B5, D3DFMT_A1R5G5B5, D3DFMT_A8B8G8R8, D3DFMT_A2R10G10B10,
                             D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}) {
        auto target = RenderTarget(device.Get(), 4, 4, format);
        ASSERT_TRUE(target) << format;
        device->SetRenderTarget(0, target.Get());
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF00FF, 1.0f, 0);
        ComPtr<IDirect3DSurface9> copy;
        ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, format, D3DPOOL_SYSTEMMEM,
                                                      copy.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        ASSERT_EQ(device->GetRenderTargetData(target.Get(), copy.Get()), D3D_OK) << format;
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        D3DCOLOR color = 0;
        ASSERT_TRUE(UnpackColor(format, static_cast<BYTE*>(locked.pBits) + locked.Pitch * 3, color));
        EXPECT_EQ(color, 0xFFFF00FFu) << format;
        copy->UnlockRect();
    }
}

TEST_P(GlBackendTest, DevicesKeepTheirOwnContexts) {
    auto first = MakeDevice(4, 4);
    auto second = MakeDevice(4, 4);
    ComPtr<IDirect3DSurface9> a, b;
    first->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, a.ReleaseAndGetAddressOf());
    second->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, b.ReleaseAndGetAddressOf());
    first->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233, 1.0f, 0);
    second->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF445566, 1.0f, 0);
    EXPECT_EQ(et::ReadBack(first.Get(), a.Get()).Pixel(0, 0), 0xFF112233u);
    EXPECT_EQ(et::ReadBack(second.Get(), b.Get()).Pixel(0, 0), 0xFF445566u);
}

}  // namespace
}  // namespace zarn::ex9

namespace zarn::ex9 {
namespace {

// A texture taking its levels over (a background load's picture) is made beside the
// frame: the filler's context sets the storage aside and sends the levels, and the
// device's context, once it takes the texture, samples exactly those levels, of a
// plain, a compressed and a cube texture. A texture released while it is being filled
// stops the filler, which then fills the next one (the sanitizer build sees any
// touch of the released levels).
TEST_P(GlBackendTest, TexturesTakingTheirLevelsAreFilledBesideTheFrame) {
    struct Case {
        const char* Name;
        D3DRESOURCETYPE Type;
        D3DFORMAT Format;
        UINT Size, Levels;
    } cases[] = {{"16-bit RGBA", D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16, 256, 9},
                 {"DXT1", D3DRTYPE_TEXTURE, D3DFMT_DXT1, 256, 9},
                 {"cube", D3DRTYPE_CUBETEXTURE, D3DFMT_A8B8G8R8, 64, 7}};
    auto device = MakeDevice();
    auto take = [&](const Case& c, ComPtr<IDirect3DBaseTexture9>& texture) {
        PreparedTexture p;
        p.Type = c.Type, p.Format = c.Format, p.Width = p.Height = c.Size;
        for (UINT face = 0; face < (c.Type == D3DRTYPE_CUBETEXTURE ? 6u : 1u); ++face)
            for (UINT i = 0; i < c.Levels; ++i) {
                std::vector<BYTE> level(
                    size_t(FormatBytes(c.Format, std::max(c.Size >> i, 1u), std::max(c.Size >> i, 1u))));
                for (size_t b = 0; b < level.size(); ++b) level[b] = BYTE(b * 13 + face * 5 + i * 3 + 1);
                p.Levels.push_back(std::move(level));
            }
        const std::vector<std::vector<BYTE>> given = p.Levels;
        EXPECT_EQ(CreateTextureTakingPrepared(device.Get(), p, 0, D3DPOOL_MANAGED,
                                              texture.ReleaseAndGetAddressOf()),
                  D3D_OK);
        return given;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // One released at once, before or while its filling runs.
        ComPtr<IDirect3DBaseTexture9> dropped;
        take(c, dropped);
        dropped = nullptr;
        ComPtr<IDirect3DBaseTexture9> texture;
        const std::vector<std::vector<BYTE>> given = take(c, texture);
        ASSERT_TRUE(texture);
        et::WaitForTextureFills(device.Get());
        TextureSendCursor cursor;
        size_t sent = 0;
        bool done = false;
        ASSERT_EQ(SendTextureRows(texture.Get(), cursor, 1, sent, done), D3D_OK);
        ASSERT_TRUE(done);
        // What the device's context samples: bound on stage 0, read through OpenGL.
        device->SetTexture(0, texture.Get());
        et::FlushState(device.Get());
        glActiveTexture(GL_TEXTURE0);
        const bool cube = c.Type == D3DRTYPE_CUBETEXTURE;
        const GLint name = Integer(cube ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D);
        ASSERT_NE(name, 0);
        // Set aside at once, not level by level (see the test of frames below).
        GLint immutable = GL_FALSE;
        glGetTexParameteriv(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT,
                            &immutable);
        EXPECT_EQ(immutable, ImmutableStorage() ? GL_TRUE : GL_FALSE);
        for (UINT index : {0u, c.Levels - 1, UINT(given.size() - 1)}) {
            const UINT face = index / c.Levels, level = index % c.Levels;
            const GLenum target = cube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GL_TEXTURE_2D;
            std::vector<BYTE> read(given[index].size());
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            if (c.Format == D3DFMT_DXT1)
                glGetCompressedTexImage(target, GLint(level), read.data());
            else
                glGetTexImage(target, GLint(level), GL_RGBA,
                              c.Format == D3DFMT_A16B16G16R16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE,
                              read.data());
            EXPECT_TRUE(read == given[index]) << "face " << face << ", level " << level;
        }
        device->SetTexture(0, nullptr);
    }
}

// The filler held in a band, as a driver busy with a big texture holds it: the
// test's thread waits there until the texture was released, or gives up.
struct FillBandGate {
    static void Hold() {
        std::unique_lock<std::mutex> lock(Lock);
        if (Entered++ > 0) return;  // the first band only
        Wake.notify_all();
        Released = Wake.wait_for(lock, std::chrono::seconds(60), [] { return TextureGone; });
    }
    static inline std::mutex Lock;
    static inline std::condition_variable Wake;
    static inline int Entered = 0;
    static inline bool TextureGone = false, Released = false;
};

// A FileTexture renamed while its texture was filled held that frame 0.13 to
// 1.04 s: releasing the texture waited for the filler's band in flight, the
// storage it set aside and its final finish. The release returns while the
// filler is still inside its band; the filler then lets go of the texture's
// levels itself (the sanitizer build sees any touch of freed memory), and the
// next texture is filled whole.
TEST_P(GlBackendTest, ReleasingATextureBeingFilledNeverWaitsForTheFiller) {
    auto device = MakeDevice();
    auto take = [&](UINT Size, ComPtr<IDirect3DBaseTexture9>& texture) {
        PreparedTexture p;
        p.Type = D3DRTYPE_TEXTURE, p.Format = D3DFMT_A16B16G16R16, p.Width = p.Height = Size;
        std::vector<BYTE> level(size_t(Size) * Size * 8);
        for (size_t b = 0; b < level.size(); ++b) level[b] = BYTE(b * 7 + 3);
        p.Levels.push_back(level);
        ASSERT_EQ(CreateTextureTakingPrepared(device.Get(), p, 0, D3DPOOL_MANAGED,
                                              texture.ReleaseAndGetAddressOf()),
                  D3D_OK);
    };
    et::SetTextureFillBandHook(&FillBandGate::Hold);
    ComPtr<IDirect3DBaseTexture9> held;
    take(1024, held);  // 8 MB: more than one band
    {
        std::unique_lock<std::mutex> lock(FillBandGate::Lock);
        ASSERT_TRUE(FillBandGate::Wake.wait_for(lock, std::chrono::seconds(60),
                                                [] { return FillBandGate::Entered > 0; }));
    }
    held = nullptr;  // returns while the filler is in its band
    {
        std::lock_guard<std::mutex> lock(FillBandGate::Lock);
        FillBandGate::TextureGone = true;
    }
    FillBandGate::Wake.notify_all();
    ComPtr<IDirect3DBaseTexture9> next;
    take(64, next);
    et::WaitForTextureFills(device.Get());
    et::SetTextureFillBandHook(nullptr);
    EXPECT_TRUE(FillBandGate::Released) << "the release waited for the filler's band";
    TextureSendCursor cursor;
    size_t sent = 0;
    bool done = false;
    ASSERT_EQ(SendTextureRows(next.Get(), cursor, 1, sent, done), D3D_OK);
    EXPECT_TRUE(done);
    EXPECT_EQ(et::GetCounters(device.Get()).TextureBytesFilled, 64u * 64u * 8u);
}

// Where the filler is: 1 from the call before it sets a texture's storage aside
// to the call before its first band, 2 after.
struct FillStorageWatch {
    static void Storage() { Phase = 1; }
    static void Band() {
        int storing = 1;
        Phase.compare_exchange_strong(storing, 2);
    }
    static inline std::atomic<int> Phase{0};
};

// A background-loaded 16-bit picture of 8192 x 4096 drawn by a second renderer held
// the frame it arrived in 1 to 2 s: the filler set its storage aside level by level,
// and the driver holds the lock on the textures of every context sharing them while
// it clears such a level (hundreds of megabytes); each draw that changes the bound
// textures takes that lock to validate them, so the frame waited for the whole
// storage. Frames that bind another texture each and are read back go on while the
// filler sets aside the storage of a 16-bit picture of 64 MB: today's code drew
// none of them while the storage was set aside (the first waited for all of it).
TEST_P(GlBackendTest, FramesGoOnWhileTheFillerSetsAsideABigTexturesStorage) {
    auto device = MakeDevice(64, 32);
    if (!ImmutableStorage()) GTEST_SKIP() << "the driver has no immutable texture storage (see the README)";
    ComPtr<IDirect3DTexture9> small[2];
    for (ComPtr<IDirect3DTexture9>& t : small)
        ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                        t.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
    ComPtr<IDirect3DSurface9> backBuffer;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf()),
              D3D_OK);
    struct Vertex {
        float X, Y, Z, U, V;
    };
    const Vertex quad[4] = {
        {-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    auto frame = [&](int n) {
        device->SetTexture(0, small[n % 2].Get());
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
        device->EndScene();
        return et::ReadBack(device.Get(), backBuffer.Get()).Pixels.size() == 64u * 32u;
    };
    ASSERT_TRUE(frame(0));  // the drawing's program is made before the filler starts

    // How many frames fit inside the storage's time is up to the scheduler: on a
    // loaded machine the frame thread may get no processor while the filler
    // works. So the picture is sent again a few times, and the frames must go
    // on inside its storage at least once; frames that wait for the storage
    // never do.
    int framesInside = 0;
    for (int attempt = 0; attempt < 6 && framesInside < 2; ++attempt) {
        FillStorageWatch::Phase = 0;
        et::SetTextureFillStorageHook(&FillStorageWatch::Storage);
        et::SetTextureFillBandHook(&FillStorageWatch::Band);
        ComPtr<IDirect3DBaseTexture9> big;
        {
            PreparedTexture p;
            p.Type = D3DRTYPE_TEXTURE, p.Format = D3DFMT_A16B16G16R16, p.Width = 4096, p.Height = 2048;
            p.Levels.emplace_back(size_t(4096) * 2048 * 8, BYTE(0x5A));
            ASSERT_EQ(CreateTextureTakingPrepared(device.Get(), p, 0, D3DPOOL_MANAGED,
                                                  big.ReleaseAndGetAddressOf()),
                      D3D_OK);
        }
        framesInside = 0;
        const auto patience = std::chrono::steady_clock::now() + test::KTestPatience;
        for (int n = 1; FillStorageWatch::Phase.load() != 2 && std::chrono::steady_clock::now() < patience;
             ++n) {
            const bool began = FillStorageWatch::Phase.load() == 1;
            ASSERT_TRUE(frame(n));
            if (began && FillStorageWatch::Phase.load() == 1) ++framesInside;
        }
        et::WaitForTextureFills(device.Get());
        et::SetTextureFillStorageHook(nullptr);
        et::SetTextureFillBandHook(nullptr);
        ASSERT_EQ(FillStorageWatch::Phase.load(), 2) << "the filler never sent the texture";
    }
    EXPECT_GE(framesInside, 2) << "the frames waited for the filler's storage";
    device->SetTexture(0, nullptr);
}

class GlPresentTest : public Ex9Test {};
INSTANTIATE_TEST_SUITE_P(Backends, GlPresentTest, ::testing::Values(Backend::Gl), BackendName);

// A window that takes late pictures never makes Present wait for the read-back: it is
// shown the newest frame whose read-back finished, in presenting order, and the frame
// just presented shows up within a few presents.
TEST_P(GlPresentTest, LatePicturesArriveInOrderAndCatchUp) {
    et::ImagePresentTarget window(48, 32);
    window.SetTakesLatePictures(true);
    D3DPRESENT_PARAMETERS pp = WindowedParameters(0, 0);
    pp.hDeviceWindow = window.Window();
    auto device = MakeDevice(pp);
    std::vector<DWORD> shown;
    // Red channel = frame number; the alpha byte is left 0 and still shows opaque.
    for (DWORD frame = 1; frame <= 12; ++frame) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, frame << 16, 1.0f, 0);
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        if (window.PresentCount() > int(shown.size())) shown.push_back(window.Last().Pixel(47, 31));
    }
    ASSERT_FALSE(shown.empty());
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i] & 0xFF00FFFFu, 0xFF000000u) << i;
        if (i > 0) {
            EXPECT_GT(shown[i], shown[i - 1]);
        }
    }
    for (int more = 0; more < 10 && window.Last().Pixel(0, 0) != 0xFF0D0000u; ++more) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 13 << 16, 1.0f, 0);
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(window.Last().Pixel(0, 0), 0xFF0D0000u);
    EXPECT_EQ(window.Last().Width, 48u);
}

}  // namespace
}  // namespace zarn::ex9
