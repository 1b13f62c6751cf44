// Direct3D 9's device rules that the rendering code relies on: lost devices, the reset
// rule, scenes, state defaults and pure devices, scripted failures, object lifetimes.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../../support/MemoryBudget.h"
#include "Ex9Fixture.h"
#include "platform/gfx/ex9/Adapters.h"
#include "platform/gfx/ex9/Errors.h"
#include "platform/gfx/ex9/Present.h"
#include "utils/Errors.h"

namespace zarn::ex9 {
namespace {

class DeviceRulesTest : public Ex9Test {};
EX9_INSTANTIATE(DeviceRulesTest);

TEST_P(DeviceRulesTest, LostDeviceAnswersUntilResetAfterTheRenderTargetIsReleased) {
    auto device = MakeDevice();
    auto target = RenderTarget(device.Get(), 16, 16);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    et::SimulateDeviceLost(device.Get());
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    et::AdvanceLostDevice(device.Get());
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Clears and scenes succeed and do nothing while lost.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);

    D3DPRESENT_PARAMETERS pp = WindowedParameters(64, 64);
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    target = nullptr;
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_P(DeviceRulesTest, ResetWhileStillLostAnswersDeviceLost) {
    auto device = MakeDevice();
    et::SimulateDeviceLost(device.Get(), 2);
    D3DPRESENT_PARAMETERS pp = WindowedParameters(64, 64);
    EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);
    // Status queries, however many, leave the loss where it is (the Device nodes ask on
    // every evaluation; counting them sent presenters down the reset path too early).
    for (int i = 0; i < 5; ++i) EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    et::AdvanceLostDevice(device.Get());
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);
    et::AdvanceLostDevice(device.Get());
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
}

TEST_P(DeviceRulesTest, WhatBlocksReset) {
    auto device = MakeDevice(64, 64, true);
    D3DPRESENT_PARAMETERS pp = WindowedParameters(32, 32, true);

    // Objects referenced from outside the device block it ...
    {
        ComPtr<IDirect3DSurface9> backBuffer;
        ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf()), D3D_OK);
        EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    }
    {
        ComPtr<IDirect3DSurface9> depth;
        ASSERT_EQ(device->GetDepthStencilSurface(depth.ReleaseAndGetAddressOf()), D3D_OK);
        EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    }
    {
        D3DPRESENT_PARAMETERS chainParameters = WindowedParameters(8, 8);
        ComPtr<IDirect3DSwapChain9> chain;
        ASSERT_EQ(device->CreateAdditionalSwapChain(&chainParameters, chain.ReleaseAndGetAddressOf()), D3D_OK);
        EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    }
    {
        ComPtr<IDirect3DSurface9> depth;
        ASSERT_EQ(device->CreateDepthStencilSurface(8, 8, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, 0,
                                                    depth.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    }
    // ... system-memory surfaces and the device's own bindings do not.
    ComPtr<IDirect3DSurface9> systemCopy;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                  systemCopy.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, RenderTarget(device.Get(), 16, 16).Get()), D3D_OK);
    EXPECT_EQ(device->Reset(&pp), D3D_OK);

    // After the reset the implicit back buffer (32 x 32) is render target 0 again.
    ComPtr<IDirect3DSurface9> current;
    ASSERT_EQ(device->GetRenderTarget(0, current.ReleaseAndGetAddressOf()), D3D_OK);
    D3DSURFACE_DESC desc{};
    current->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 32u);
    D3DVIEWPORT9 viewport{};
    device->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, 32u);
    EXPECT_EQ(viewport.MaxZ, 1.0f);
}

TEST_P(DeviceRulesTest, ResetReturnsStatesToTheirDefaults) {
    auto device = MakeDevice(16, 16, true);
    DWORD value = 0;
    ASSERT_EQ(device->GetRenderState(D3DRS_ZENABLE, &value), D3D_OK);
    EXPECT_EQ(value, D3DZB_TRUE);  // with an automatic depth buffer
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    device->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);

    D3DPRESENT_PARAMETERS pp = WindowedParameters(16, 16);
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    device->GetRenderState(D3DRS_CULLMODE, &value);
    EXPECT_EQ(value, D3DCULL_CCW);
    device->GetRenderState(D3DRS_ZENABLE, &value);
    EXPECT_EQ(value, D3DZB_FALSE);  // no automatic depth buffer any more
    device->GetTextureStageState(0, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, D3DTOP_MODULATE);
    device->GetTextureStageState(1, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, D3DTOP_DISABLE);
    device->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &value);
    EXPECT_EQ(value, 3u);
    device->GetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER, &value);
    EXPECT_EQ(value, D3DTEXF_POINT);
    ComPtr<IDirect3DSurface9> depth;
    EXPECT_EQ(device->GetDepthStencilSurface(depth.ReleaseAndGetAddressOf()), D3DERR_NOTFOUND);
}

TEST_P(DeviceRulesTest, PureDevicesRefuseStateGetters) {
    auto pure = MakeDevice(WindowedParameters(8, 8), kPureFlags);
    auto plain = MakeDevice(8, 8);
    for (IDirect3DDevice9* device : {pure.Get(), plain.Get()}) {
        const bool isPure = device == pure.Get();
        const HRESULT expected = isPure ? D3DERR_INVALIDCALL : D3D_OK;
        EXPECT_EQ(device->SetRenderState(D3DRS_LIGHTING, 0), D3D_OK);
        DWORD value = 7;
        EXPECT_EQ(device->GetRenderState(D3DRS_LIGHTING, &value), expected);
        EXPECT_EQ(value, isPure ? 7u : 0u);
        D3DMATRIX m{};
        EXPECT_EQ(device->GetTransform(D3DTS_VIEW, &m), expected);
        EXPECT_EQ(device->GetTextureStageState(0, D3DTSS_COLOROP, &value), expected);
        EXPECT_EQ(device->GetSamplerState(0, D3DSAMP_ADDRESSU, &value), expected);
        float constants[4];
        EXPECT_EQ(device->GetVertexShaderConstantF(0, constants, 1), expected);
        // Viewports and bindings stay readable on both.
        D3DVIEWPORT9 viewport{};
        EXPECT_EQ(device->GetViewport(&viewport), D3D_OK);
        // Switching to software vertex processing must never stop a caller.
        EXPECT_EQ(device->SetSoftwareVertexProcessing(1), D3D_OK);
    }
}

TEST_P(DeviceRulesTest, StateSettersCheckTheirRanges) {
    auto device = MakeDevice(8, 8);
    EXPECT_EQ(device->SetRenderState(256, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetTextureStageState(0, 33, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetSamplerState(16, D3DSAMP_ADDRESSU, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetSamplerState(D3DVERTEXTEXTURESAMPLER3, D3DSAMP_DMAPOFFSET, 1), D3D_OK);
    EXPECT_EQ(device->SetTexture(D3DDMAPSAMPLER, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetTransform(512, nullptr), D3DERR_INVALIDCALL);
    float constants[8] = {};
    EXPECT_EQ(device->SetVertexShaderConstantF(255, constants, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetPixelShaderConstantF(223, constants, 1), D3D_OK);
    EXPECT_EQ(device->SetPixelShaderConstantF(224, constants, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetClipPlane(6, constants), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetStreamSource(16, nullptr, 0, 0), D3DERR_INVALIDCALL);

    // A light enabled without being set is Direct3D's default directional light.
    EXPECT_EQ(device->LightEnable(3, 1), D3D_OK);
    D3DLIGHT9 light{};
    ASSERT_EQ(device->GetLight(3, &light), D3D_OK);
    EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(light.Direction.z, 1.0f);
    EXPECT_EQ(device->GetLight(2, &light), D3DERR_INVALIDCALL);
}

TEST_P(DeviceRulesTest, MultiplyTransformPutsTheGivenMatrixFirst) {
    auto device = MakeDevice(8, 8);
    D3DMATRIX scale{}, translate{};
    scale._11 = 2, scale._22 = 2, scale._33 = 2, scale._44 = 1;
    translate._11 = translate._22 = translate._33 = translate._44 = 1;
    translate._41 = 5;
    device->SetTransform(D3DTS_WORLD, &translate);
    device->MultiplyTransform(D3DTS_WORLD, &scale);
    D3DMATRIX result{};
    ASSERT_EQ(device->GetTransform(D3DTS_WORLD, &result), D3D_OK);
    // Scale then translate (row vectors): the translation is not scaled.
    EXPECT_EQ(result._11, 2.0f);
    EXPECT_EQ(result._41, 5.0f);
}

TEST_P(DeviceRulesTest, ScenesDoNotNest) {
    auto device = MakeDevice(8, 8);
    EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
}

TEST_P(DeviceRulesTest, ScriptedFailuresAnswerAndDoNothingElse) {
    auto device = MakeDevice(8, 8);
    et::FailNext(device.Get(), "Reset", D3DERR_OUTOFVIDEOMEMORY, 2);
    et::FailNext(device.Get(), "CreateAdditionalSwapChain", D3DERR_NOTAVAILABLE);
    D3DPRESENT_PARAMETERS pp = WindowedParameters(8, 8);
    EXPECT_EQ(device->Reset(&pp), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(device->Reset(&pp), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
    ComPtr<IDirect3DSwapChain9> chain;
    EXPECT_EQ(device->CreateAdditionalSwapChain(&pp, chain.ReleaseAndGetAddressOf()), D3DERR_NOTAVAILABLE);
    EXPECT_FALSE(chain);
    EXPECT_EQ(device->CreateAdditionalSwapChain(&pp, chain.ReleaseAndGetAddressOf()), D3D_OK);
}

TEST_P(DeviceRulesTest, AdditionalSwapChainsIgnoreTheAutomaticDepthBuffer) {
    auto device = MakeDevice(8, 8);
    D3DPRESENT_PARAMETERS pp = WindowedParameters(8, 8, true);
    ComPtr<IDirect3DSwapChain9> chain;
    ASSERT_EQ(device->CreateAdditionalSwapChain(&pp, chain.ReleaseAndGetAddressOf()), D3D_OK);
    ComPtr<IDirect3DSurface9> depth;
    EXPECT_EQ(device->GetDepthStencilSurface(depth.ReleaseAndGetAddressOf()), D3DERR_NOTFOUND);
    // A back buffer reports its swap chain as container and counts on it.
    ComPtr<IDirect3DSurface9> backBuffer;
    ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf()), D3D_OK);
    IDirect3DSwapChain9* container = nullptr;
    ASSERT_EQ(backBuffer->GetContainer(IID_IDirect3DSwapChain9, reinterpret_cast<void**>(&container)), D3D_OK);
    EXPECT_EQ(container, chain.Get());
    container->Release();
    chain = nullptr;  // the back buffer keeps its chain alive
    D3DPRESENT_PARAMETERS back{};
    IDirect3DSwapChain9* again = nullptr;
    ASSERT_EQ(backBuffer->GetContainer(IID_IDirect3DSwapChain9, reinterpret_cast<void**>(&again)), D3D_OK);
    again->GetPresentParameters(&back);
    EXPECT_EQ(back.BackBufferWidth, 8u);
    again->Release();

    // A full-screen device has no additional swap chains.
    D3DPRESENT_PARAMETERS full = WindowedParameters(1024, 768);
    full.Windowed = 0;
    ASSERT_EQ(device->Reset(&full), D3DERR_INVALIDCALL);  // the back buffer is still held
    backBuffer = nullptr;
    ASSERT_EQ(device->Reset(&full), D3D_OK);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(device->GetDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, 1024u);
    EXPECT_EQ(device->CreateAdditionalSwapChain(&pp, chain.ReleaseAndGetAddressOf()), D3DERR_INVALIDCALL);
}

TEST_P(DeviceRulesTest, AvailableTextureMemoryCountsDefaultPoolSurfaces) {
    auto device = MakeDevice(8, 8);
    const UINT before = device->GetAvailableTextureMem();
    EXPECT_EQ(before % (1u << 20), 0u);
    {
        auto target = RenderTarget(device.Get(), 1024, 1024);  // 4 MB
        EXPECT_EQ(before - device->GetAvailableTextureMem(), 4u << 20);
        ComPtr<IDirect3DSurface9> system;
        device->CreateOffscreenPlainSurface(1024, 1024, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                            system.ReleaseAndGetAddressOf(), nullptr);
        EXPECT_EQ(before - device->GetAvailableTextureMem(), 4u << 20);
    }
    EXPECT_EQ(device->GetAvailableTextureMem(), before);
}

// Story: a float picture of 8,192 x 4,096 (512 MB with one level) was refused
// as not fitting "in what the device's other textures and buffers leave of its
// video memory", and a 12000 x 12000 texture alone on its device as "the
// device's video memory is full (its other textures and buffers hold it)":
// nothing the user could free would ever have made room. A creation larger
// than what the device holds beside its own surfaces (back buffers, automatic
// depth) says it can never fit on this device; one that fits alone but not
// beside the others says what they hold. Textures and buffers alike, and the
// figures never read the same (what is needed rounded up, what is left down).
TEST_P(DeviceRulesTest, ARefusalForVideoMemorySaysWhetherItCouldEverFit) {
    AdapterInfo adapter = StandardAdapter(7, 1280, 1024);
    adapter.VideoMemoryBudget = std::uint64_t{4} << 20;
    UseAdapters(std::make_shared<FixedAdapterProvider>(std::vector<AdapterInfo>{adapter}));
    // Own surfaces of 1 MB: a back buffer of 512 x 256 and a depth surface as large.
    auto device = MakeDevice(512, 256, true);
    struct Case {
        const char* Name;
        UINT Width, Height;  // an A8R8G8B8 texture, or a buffer of Width x Height x 4 bytes with Buffer
        bool Buffer;
        bool HoldOthers;  // 2 MB of other textures are on the device
        bool Never;
        const char* Text;
    };
    const Case cases[] = {
        {"larger than the whole memory", 1100, 1000, false, false, true,
         "the texture (5 MB) can never fit on this device: its 4 MB of video memory hold at most 3 MB beside "
         "the device's own surfaces"},
        {"larger than the room beside the own surfaces", 1024, 800, false, false, true,
         "the texture (4 MB) can never fit on this device: its 4 MB of video memory hold at most 3 MB beside "
         "the device's own surfaces"},
        {"a buffer of the same", 1024, 800, true, false, true,
         "the buffer (4 MB) can never fit on this device: its 4 MB of video memory hold at most 3 MB beside "
         "the device's own surfaces"},
        {"fits alone, not beside the others", 512, 768, false, true, false,
         "the texture (2 MB) does not fit now: the device's other textures and buffers hold 2 MB of its 4 MB "
         "of "
         "video memory, leaving 1 MB"},
        {"a buffer beside the others", 512, 768, true, true, false,
         "the buffer (2 MB) does not fit now: the device's other textures and buffers hold 2 MB of its 4 MB "
         "of "
         "video memory, leaving 1 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ComPtr<IDirect3DTexture9> others;
        if (c.HoldOthers)
            ASSERT_EQ(device->CreateTexture(1024, 512, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                            others.ReleaseAndGetAddressOf(), nullptr),
                      D3D_OK);
        HRESULT hr;
        if (c.Buffer) {
            ComPtr<IDirect3DVertexBuffer9> buffer;
            hr = device->CreateVertexBuffer(c.Width * c.Height * 4, 0, 0, D3DPOOL_MANAGED,
                                            buffer.ReleaseAndGetAddressOf(), nullptr);
        } else {
            ComPtr<IDirect3DTexture9> texture;
            hr = device->CreateTexture(c.Width, c.Height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                       texture.ReleaseAndGetAddressOf(), nullptr);
        }
        EXPECT_EQ(hr, D3DERR_OUTOFVIDEOMEMORY);
        EXPECT_EQ(LastVideoMemoryRefusal().NeverFits(), c.Never);
        EXPECT_EQ(LastVideoMemoryRefusal().OwnSurfaces, std::uint64_t{1} << 20);
        EXPECT_EQ(VideoMemoryRefusalText(c.Buffer ? "the buffer" : "the texture"), c.Text);
    }
    // A creation that fits leaves no refusal behind it.
    ComPtr<IDirect3DTexture9> small;
    ASSERT_EQ(device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                    small.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    EXPECT_EQ(LastVideoMemoryRefusal().Bytes, 0u);
}

// Story: a Queue (EX9.Texture) of 1,024 frames fed a 2048 x 2048 texture
// held 924 MB, four of them 2.8 GB: the device held each new texture to its
// whole video memory, never the total of its textures. The video memory is
// one budget for every texture, surface and buffer of the default and managed
// pools; a creation that does not fit beside the others fails with
// D3DERR_OUTOFVIDEOMEMORY, and fits again once another is released. The CPU
// copies the objects keep are held to the program's memory account.
TEST_P(DeviceRulesTest, VideoMemoryIsOneBudgetForAllTexturesAndBuffersOfTheDevice) {
    AdapterInfo adapter = StandardAdapter(7, 1280, 1024);
    adapter.VideoMemoryBudget = std::uint64_t{4} << 20;
    UseAdapters(std::make_shared<FixedAdapterProvider>(std::vector<AdapterInfo>{adapter}));
    auto device = MakeDevice(8, 8);
    TKMemoryAccount& account = TKMemoryAccount::Program();
    const std::uint64_t base = account.Held();
    // 256 x 256 of 4 bytes, one level: 256 KB each, so fewer than 16 fit.
    std::vector<ComPtr<IDirect3DTexture9>> textures;
    HRESULT hr = D3D_OK;
    while (textures.size() < 32) {
        ComPtr<IDirect3DTexture9> texture;
        hr = device->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, textures.size() % 2 ? D3DPOOL_MANAGED
                                                                                          : D3DPOOL_DEFAULT,
                                   texture.ReleaseAndGetAddressOf(), nullptr);
        if (FAILED(hr)) break;
        textures.push_back(std::move(texture));
    }
    EXPECT_EQ(hr, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_GE(textures.size(), 14u);
    EXPECT_LT(textures.size(), 16u);
    EXPECT_EQ(account.Held(), base + textures.size() * (256u << 10));
    // Buffers and render targets share the budget; the system pool is no video memory.
    ComPtr<IDirect3DVertexBuffer9> buffer;
    EXPECT_EQ(device->CreateVertexBuffer(1u << 20, 0, 0, D3DPOOL_MANAGED, buffer.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    ComPtr<IDirect3DSurface9> target;
    EXPECT_EQ(device->CreateRenderTarget(512, 512, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                         target.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    ComPtr<IDirect3DTexture9> system;
    EXPECT_EQ(device->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                    system.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    // One released: one fits again.
    textures.pop_back();
    ComPtr<IDirect3DTexture9> again;
    EXPECT_EQ(device->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, again.ReleaseAndGetAddressOf(),
                                    nullptr),
              D3D_OK);
    // The program's account at its end refuses the CPU copy, whatever the pool.
    {
        const zarn::test::TKMemoryBudget room(128u << 10);
        ComPtr<IDirect3DTexture9> refused;
        EXPECT_EQ(device->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                        refused.ReleaseAndGetAddressOf(), nullptr),
                  E_OUTOFMEMORY);
    }
    textures.clear();
    again.Reset();
    system.Reset();
    EXPECT_EQ(account.Held(), base);
}

TEST_P(DeviceRulesTest, ObjectsKeepTheirDeviceAlive) {
    ComPtr<IDirect3DSurface9> target;
    {
        auto device = MakeDevice(8, 8);
        target = RenderTarget(device.Get(), 4, 4);
        device->SetRenderTarget(1, target.Get());
    }
    // The application released the device; the surface still answers, and the device
    // reached through it is lost for good.
    D3DSURFACE_DESC desc{};
    EXPECT_EQ(target->GetDesc(&desc), D3D_OK);
    ComPtr<IDirect3DDevice9> device;
    ASSERT_EQ(target->GetDevice(device.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    const D3DVIEWPORT9 viewport = {0, 0, 1, 1, 0, 1};
    EXPECT_EQ(device->SetViewport(&viewport), D3DERR_INVALIDCALL);
}

TEST_P(DeviceRulesTest, ClearChecksItsArguments) {
    auto device = MakeDevice(8, 8);
    const D3DRECT rect = {0, 0, 4, 4};
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);  // no depth surface
    EXPECT_EQ(device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Clear(0, &rect, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Clear(0, nullptr, 0, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.5f, 0), D3DERR_INVALIDCALL);
    ComPtr<IDirect3DSurface9> depth;
    ASSERT_EQ(device->CreateDepthStencilSurface(8, 8, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, 0,
                                                depth.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    device->SetDepthStencilSurface(depth.Get());
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);  // D16 has no stencil
}

TEST_P(DeviceRulesTest, RenderTargetBindingRules) {
    auto device = MakeDevice(64, 32);
    EXPECT_EQ(device->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetRenderTarget(1, nullptr), D3D_OK);
    ComPtr<IDirect3DSurface9> plain;
    device->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, plain.ReleaseAndGetAddressOf(),
                                        nullptr);
    EXPECT_EQ(device->SetRenderTarget(0, plain.Get()), D3DERR_INVALIDCALL);
    ComPtr<IDirect3DSurface9> notFound;
    EXPECT_EQ(device->GetRenderTarget(2, notFound.ReleaseAndGetAddressOf()), D3DERR_NOTFOUND);

    // Setting render target 0 resets viewport and scissor rectangle to the whole target.
    const D3DVIEWPORT9 small = {4, 4, 8, 8, 0.25f, 0.5f};
    ASSERT_EQ(device->SetViewport(&small), D3D_OK);
    const RECT scissor = {1, 1, 2, 2};
    device->SetScissorRect(&scissor);
    auto target = RenderTarget(device.Get(), 20, 10);
    ASSERT_EQ(device->SetRenderTarget(0, target.Get()), D3D_OK);
    D3DVIEWPORT9 viewport{};
    device->GetViewport(&viewport);
    EXPECT_EQ(viewport.X, 0u);
    EXPECT_EQ(viewport.Width, 20u);
    EXPECT_EQ(viewport.Height, 10u);
    EXPECT_EQ(viewport.MinZ, 0.0f);
    EXPECT_EQ(viewport.MaxZ, 1.0f);
    RECT r{};
    device->GetScissorRect(&r);
    EXPECT_EQ(r.right, 20);
    EXPECT_EQ(r.bottom, 10);
    // A viewport must lie inside the render target.
    const D3DVIEWPORT9 outside = {10, 0, 11, 10, 0, 1};
    EXPECT_EQ(device->SetViewport(&outside), D3DERR_INVALIDCALL);
}

TEST_P(DeviceRulesTest, CopyRules) {
    auto device = MakeDevice(16, 16);
    auto target = RenderTarget(device.Get(), 16, 16);
    auto other = RenderTarget(device.Get(), 8, 8);
    ComPtr<IDirect3DSurface9> plain, system, systemSmall;
    device->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, plain.ReleaseAndGetAddressOf(),
                                        nullptr);
    device->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, system.ReleaseAndGetAddressOf(),
                                        nullptr);
    device->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                        systemSmall.ReleaseAndGetAddressOf(), nullptr);

    EXPECT_EQ(device->StretchRect(target.Get(), nullptr, other.Get(), nullptr, D3DTEXF_LINEAR), D3D_OK);
    EXPECT_EQ(device->StretchRect(plain.Get(), nullptr, target.Get(), nullptr, D3DTEXF_NONE), D3D_OK);
    EXPECT_EQ(device->StretchRect(target.Get(), nullptr, plain.Get(), nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->StretchRect(system.Get(), nullptr, target.Get(), nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->StretchRect(target.Get(), nullptr, other.Get(), nullptr, D3DTEXF_ANISOTROPIC),
              D3DERR_INVALIDCALL);
    const RECT left = {0, 0, 8, 8}, overlapping = {4, 4, 12, 12}, right = {8, 8, 16, 16}, outside = {8, 8, 17, 16};
    EXPECT_EQ(device->StretchRect(target.Get(), &left, target.Get(), &overlapping, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->StretchRect(target.Get(), &left, target.Get(), &right, D3DTEXF_NONE), D3D_OK);
    EXPECT_EQ(device->StretchRect(target.Get(), &outside, other.Get(), nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);

    EXPECT_EQ(device->GetRenderTargetData(target.Get(), system.Get()), D3D_OK);
    EXPECT_EQ(device->GetRenderTargetData(target.Get(), systemSmall.Get()), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->GetRenderTargetData(target.Get(), plain.Get()), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->GetRenderTargetData(plain.Get(), system.Get()), D3DERR_INVALIDCALL);
    et::SimulateDeviceLost(device.Get());
    EXPECT_EQ(device->GetRenderTargetData(target.Get(), system.Get()), D3DERR_DEVICELOST);
}

TEST_P(DeviceRulesTest, LockingFollowsPoolAndUsage) {
    auto device = MakeDevice(8, 8);
    auto target = RenderTarget(device.Get(), 8, 8);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(target->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);
    ComPtr<IDirect3DSurface9> lockable;
    ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1,
                                         lockable.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(lockable->LockRect(&locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, 32);
    EXPECT_EQ(lockable->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
    EXPECT_EQ(lockable->UnlockRect(), D3D_OK);
    EXPECT_EQ(lockable->UnlockRect(), D3DERR_INVALIDCALL);
    const RECT outside = {4, 4, 9, 8};
    EXPECT_EQ(lockable->LockRect(&locked, &outside, 0), D3DERR_INVALIDCALL);
    ComPtr<IDirect3DSurface9> multisampled;
    EXPECT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONMASKABLE, 0, 1,
                                         multisampled.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                                  multisampled.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace zarn::ex9

namespace zarn::ex9 {
namespace {

class DevicePairingTest : public Ex9Test {};
EX9_INSTANTIATE(DevicePairingTest);

// The gl backend cleared only where a too small depth surface overlapped the target and
// did nothing at all for a multisampled depth surface under a single-sample target,
// while the fake cleared everything; both answered success. Direct3D 9 refuses such
// pairs, and so do both backends now.
TEST_P(DevicePairingTest, ClearsRefuseADepthSurfaceThatDoesNotFitTheTargets) {
    auto device = MakeDevice(64, 64);
    struct Row {
        UINT Width, Height;
        D3DMULTISAMPLE_TYPE Samples;
        HRESULT Expected;
    };
    const Row rows[] = {
        {64, 64, D3DMULTISAMPLE_NONE, D3D_OK},
        {128, 96, D3DMULTISAMPLE_NONE, D3D_OK},  // larger is fine
        {32, 32, D3DMULTISAMPLE_NONE, D3DERR_INVALIDCALL},
        {64, 32, D3DMULTISAMPLE_NONE, D3DERR_INVALIDCALL},
        {64, 64, D3DMULTISAMPLE_NONMASKABLE, D3DERR_INVALIDCALL},
    };
    for (const Row& row : rows) {
        ComPtr<IDirect3DSurface9> depth;
        ASSERT_EQ(device->CreateDepthStencilSurface(row.Width, row.Height, D3DFMT_D24S8, row.Samples, 0, 0,
                                                    depth.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        ASSERT_EQ(device->SetDepthStencilSurface(depth.Get()), D3D_OK);
        for (DWORD flags : {DWORD(D3DCLEAR_TARGET), DWORD(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER)})
            EXPECT_EQ(device->Clear(0, nullptr, flags, 0xFF00FF00, 1.0f, 0), row.Expected)
                << row.Width << "x" << row.Height << " samples " << row.Samples << " flags " << flags;
    }
    // Without a depth surface any target clears.
    device->SetDepthStencilSurface(nullptr);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
}

// Creating a render target from another thread succeeded on the fake backend (and its
// call log was written unsynchronised), and asserted on gl only after leaking the half
// made surface, the device and its context. Every device call checks the thread first.
TEST_P(DevicePairingTest, EveryDeviceCallChecksTheThread) {
    auto device = MakeDevice(16, 16);
    et::CallLog& log = et::GetCallLog(device.Get());
    log.Clear();
    auto target = RenderTarget(device.Get(), 8, 8);
    log.Clear();
    std::vector<std::string> refused;
    std::thread other([&] {
        auto attempt = [&](const char* name, auto&& call) {
            try {
                call();
            } catch (const EKAssertionFailed&) {
                refused.push_back(name);
            }
        };
        ComPtr<IDirect3DSurface9> surface;
        attempt("CreateRenderTarget", [&] {
            device->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                       surface.ReleaseAndGetAddressOf(), nullptr);
        });
        attempt("Clear", [&] { device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0); });
        attempt("TestCooperativeLevel", [&] { device->TestCooperativeLevel(); });
        attempt("Present", [&] { device->Present(nullptr, nullptr, nullptr, nullptr); });
        D3DLOCKED_RECT locked;
        attempt("LockRect", [&] { target->LockRect(&locked, nullptr, 0); });
        // Counting references works from any thread.
        target->AddRef();
        target->Release();
    });
    other.join();
    EXPECT_EQ(refused, (std::vector<std::string>{"CreateRenderTarget", "Clear", "TestCooperativeLevel", "Present",
                                                 "LockRect"}));
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
}

// Binding checks that the object is one of the device's own.
TEST_P(DevicePairingTest, ObjectsBindOnlyOnTheirOwnDevice) {
    auto device = MakeDevice(16, 16);
    auto other = MakeDevice(16, 16);
    auto foreignTarget = RenderTarget(other.Get(), 8, 8);
    EXPECT_EQ(device->SetRenderTarget(0, foreignTarget.Get()), D3DERR_INVALIDCALL);
    ComPtr<IDirect3DSurface9> foreignDepth;
    ASSERT_EQ(other->CreateDepthStencilSurface(16, 16, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, 0,
                                               foreignDepth.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    EXPECT_EQ(device->SetDepthStencilSurface(foreignDepth.Get()), D3DERR_INVALIDCALL);
    // An object of no ex9 device at all is refused as well.
    struct Stranger : IDirect3DBaseTexture9 {
        HRESULT QueryInterface(REFIID, void** out) override {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
        HRESULT GetDevice(IDirect3DDevice9** out) override {
            *out = nullptr;
            return D3DERR_INVALIDCALL;
        }
        D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
        DWORD GetLevelCount() override { return 1; }
    } stranger;
    EXPECT_EQ(device->SetTexture(0, &stranger), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetTexture(0, nullptr), D3D_OK);
}

}  // namespace
}  // namespace zarn::ex9
