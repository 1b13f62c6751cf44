// The root object: adapters, modes, format checks and the checks CreateDevice makes.
#include "Ex9Fixture.h"

#include "platform/gfx/ex9/Adapters.h"
#include "platform/gfx/ex9/Present.h"

namespace zarn::ex9 {
namespace {

class RootTest : public Ex9Test {};
EX9_INSTANTIATE(RootTest);

TEST_P(RootTest, AnswersTheStandardAdapter) {
    EXPECT_EQ(Root->GetAdapterCount(), 1u);
    EXPECT_EQ(Root->GetAdapterMonitor(0), 0);  // the first monitor, as the core numbers them
    EXPECT_EQ(Root->GetAdapterMonitor(1), -1);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(Root->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(mode.Width, 1920u);

    const UINT count = Root->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
    ASSERT_GT(count, 0u);
    EXPECT_EQ(Root->GetAdapterModeCount(0, D3DFMT_A2R10G10B10), 0u);
    bool has1024 = false;
    for (UINT i = 0; i < count; ++i) {
        ASSERT_EQ(Root->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &mode), D3D_OK);
        EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
        has1024 |= mode.Width == 1024 && mode.Height == 768 && mode.RefreshRate == 60;
    }
    EXPECT_TRUE(has1024);
    EXPECT_EQ(Root->EnumAdapterModes(0, D3DFMT_X8R8G8B8, count, &mode), D3DERR_INVALIDCALL);
}

TEST_P(RootTest, CapsAllowPureHardwareDevices) {
    D3DCAPS9 caps{};
    ASSERT_EQ(Root->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    // Automatic devices choose flags 0x56 exactly when these two hold.
    EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    EXPECT_GE(caps.VertexShaderVersion, D3DVS_VERSION(1, 1));
    EXPECT_FALSE(caps.TextureCaps & D3DPTEXTURECAPS_POW2);
    EXPECT_GE(caps.MaxTextureWidth, 2048u);
    EXPECT_EQ(caps.NumberOfAdaptersInGroup, 1u);
    EXPECT_EQ(caps.PresentationIntervals & D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_IMMEDIATE);
    EXPECT_EQ(Root->GetDeviceCaps(0, D3DDEVTYPE_SW, &caps), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(Root->GetDeviceCaps(3, D3DDEVTYPE_HAL, &caps), D3DERR_INVALIDCALL);
}

TEST_P(RootTest, FormatChecks) {
    struct Case {
        DWORD Usage;
        D3DRESOURCETYPE Type;
        D3DFORMAT Format;
        HRESULT Expected;
    };
    const Case cases[] = {
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_A16B16G16R16F, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_X8R8G8B8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_P8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_MULTI2_ARGB8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_D16, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DFMT_L8, D3DOK_NOAUTOGEN},
        {0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_YUY2, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_INDEXBUFFER, D3DFMT_INDEX32, D3D_OK},
        {0, D3DRTYPE_SURFACE, 12345, D3DERR_NOTAVAILABLE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Root->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.Usage, c.Type, c.Format), c.Expected)
            << "format " << c.Format << " usage " << c.Usage;
    // The adapter format must be a display format.
    EXPECT_EQ(Root->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
              D3DERR_INVALIDCALL);

    EXPECT_EQ(Root->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10, 1), D3D_OK);
    EXPECT_EQ(Root->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 0), D3D_OK);
    EXPECT_EQ(Root->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, 0), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(Root->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_A2R10G10B10, D3DFMT_A2R10G10B10, 0),
              D3DERR_NOTAVAILABLE);  // no full-screen modes in that format
    EXPECT_EQ(Root->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D16), D3D_OK);
    EXPECT_EQ(Root->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_L8),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(Root->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_YUY2, D3DFMT_X8R8G8B8), D3D_OK);
    EXPECT_EQ(Root->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_DXT1, D3DFMT_X8R8G8B8),
              D3DERR_NOTAVAILABLE);
}

TEST_P(RootTest, OnlyNonMaskableMultisamplingIsOffered) {
    DWORD levels = 99;
    ASSERT_EQ(Root->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 1, D3DMULTISAMPLE_NONMASKABLE,
                                               &levels),
              D3D_OK);
    EXPECT_GE(levels, 1u);
    EXPECT_EQ(Root->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 1, D3DMULTISAMPLE_NONE, &levels),
              D3D_OK);
    EXPECT_EQ(levels, 1u);
    EXPECT_EQ(Root->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 1, 4, &levels),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(levels, 0u);
}

TEST_P(RootTest, FixedAdaptersScriptCapabilityBranches) {
    AdapterInfo first = StandardAdapter(7, 1280, 1024);
    first.CapsFromBackend = false;
    first.Caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
    first.Caps.TextureFilterCaps &= ~D3DPTFILTERCAPS_MAGFLINEAR;
    first.MultiSampleQualityLevels = 0;
    first.UnsupportedFormats = {D3DFMT_D24S8};
    AdapterInfo second = StandardAdapter(8);
    second.Modes.clear();
    UseAdapters(std::make_shared<FixedAdapterProvider>(std::vector<AdapterInfo>{first, second}));

    ASSERT_EQ(Root->GetAdapterCount(), 2u);
    EXPECT_EQ(Root->GetAdapterMonitor(1), 8);
    D3DCAPS9 caps{};
    ASSERT_EQ(Root->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_POW2);
    EXPECT_FALSE(caps.TextureFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR);
    DWORD levels = 0;
    EXPECT_EQ(Root->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 1, D3DMULTISAMPLE_NONMASKABLE,
                                               &levels),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(Root->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                      D3DFMT_D24S8),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(Root->GetAdapterModeCount(1, D3DFMT_X8R8G8B8), 0u);
}

TEST_P(RootTest, CreateDeviceRefusesWhatDirect3DRefuses) {
    struct Case {
        const char* Name;
        D3DDEVTYPE Type;
        DWORD Flags;
        void (*Edit)(D3DPRESENT_PARAMETERS&);
        HRESULT Expected;
    };
    const Case cases[] = {
        {"valid", D3DDEVTYPE_HAL, kHardwareFlags, [](D3DPRESENT_PARAMETERS&) {}, D3D_OK},
        {"reference device", D3DDEVTYPE_REF, 0x26, [](D3DPRESENT_PARAMETERS&) {}, D3D_OK},
        {"software device type", D3DDEVTYPE_SW, kHardwareFlags, [](D3DPRESENT_PARAMETERS&) {}, D3DERR_INVALIDCALL},
        {"no vertex processing", D3DDEVTYPE_HAL, D3DCREATE_FPU_PRESERVE, [](D3DPRESENT_PARAMETERS&) {},
         D3DERR_INVALIDCALL},
        {"two vertex processings", D3DDEVTYPE_HAL, 0x60, [](D3DPRESENT_PARAMETERS&) {}, D3DERR_INVALIDCALL},
        {"pure software", D3DDEVTYPE_HAL, 0x30, [](D3DPRESENT_PARAMETERS&) {}, D3DERR_INVALIDCALL},
        {"windowed refresh rate", D3DDEVTYPE_HAL, kHardwareFlags,
         [](D3DPRESENT_PARAMETERS& pp) { pp.FullScreen_RefreshRateInHz = 60; }, D3DERR_INVALIDCALL},
        {"no window to size from", D3DDEVTYPE_HAL, kHardwareFlags,
         [](D3DPRESENT_PARAMETERS& pp) { pp.BackBufferWidth = 0; }, D3DERR_INVALIDCALL},
        {"full screen size without a mode", D3DDEVTYPE_HAL, kHardwareFlags,
         [](D3DPRESENT_PARAMETERS& pp) { pp.Windowed = 0; pp.BackBufferWidth = 1000; }, D3DERR_INVALIDCALL},
        {"full screen mode", D3DDEVTYPE_HAL, kHardwareFlags,
         [](D3DPRESENT_PARAMETERS& pp) {
             pp.Windowed = 0, pp.BackBufferWidth = 1024, pp.BackBufferHeight = 768;
             pp.FullScreen_RefreshRateInHz = 60;
         },
         D3D_OK},
        {"depth format that is no depth format", D3DDEVTYPE_HAL, kHardwareFlags,
         [](D3DPRESENT_PARAMETERS& pp) { pp.EnableAutoDepthStencil = 1, pp.AutoDepthStencilFormat = D3DFMT_L8; },
         D3DERR_INVALIDCALL},
        {"multisampling beyond the quality levels", D3DDEVTYPE_HAL, kHardwareFlags,
         [](D3DPRESENT_PARAMETERS& pp) { pp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE, pp.MultiSampleQuality = 9; },
         D3DERR_NOTAVAILABLE},
        {"multisampling with flip", D3DDEVTYPE_HAL, kHardwareFlags,
         [](D3DPRESENT_PARAMETERS& pp) { pp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE, pp.SwapEffect = 2; },
         D3DERR_INVALIDCALL},
        {"windowed two-frame interval", D3DDEVTYPE_HAL, kHardwareFlags,
         [](D3DPRESENT_PARAMETERS& pp) { pp.PresentationInterval = D3DPRESENT_INTERVAL_TWO; }, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        D3DPRESENT_PARAMETERS pp = WindowedParameters(32, 16);
        c.Edit(pp);
        ComPtr<IDirect3DDevice9> device;
        EXPECT_EQ(Root->CreateDevice(0, c.Type, nullptr, c.Flags, &pp, device.ReleaseAndGetAddressOf()), c.Expected)
            << c.Name;
        EXPECT_EQ(bool(device), c.Expected == D3D_OK) << c.Name;
    }
}

TEST_P(RootTest, CreateDeviceCompletesThePresentParameters) {
    // Too many back buffers: the count is lowered to the maximum and the call fails.
    D3DPRESENT_PARAMETERS pp = WindowedParameters(32, 16);
    pp.BackBufferCount = 5;
    ComPtr<IDirect3DDevice9> device;
    EXPECT_EQ(Root->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, kHardwareFlags, &pp, device.ReleaseAndGetAddressOf()),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(pp.BackBufferCount, 3u);

    // Size 0 takes the window's client size; format UNKNOWN the display's; count 0 is 1.
    et::ImagePresentTarget window(200, 150);
    pp = WindowedParameters(0, 0);
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.BackBufferCount = 0;
    pp.hDeviceWindow = window.Window();
    ASSERT_EQ(Root->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, kHardwareFlags, &pp, device.ReleaseAndGetAddressOf()),
              D3D_OK);
    EXPECT_EQ(pp.BackBufferWidth, 200u);
    EXPECT_EQ(pp.BackBufferHeight, 150u);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(pp.BackBufferCount, 1u);
    ComPtr<IDirect3DSurface9> backBuffer;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf()), D3D_OK);
    D3DSURFACE_DESC desc{};
    backBuffer->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 200u);
    EXPECT_EQ(desc.Usage, D3DUSAGE_RENDERTARGET);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
}

TEST_P(RootTest, ScriptedRootFailure) {
    et::CallLog& log = et::GetCallLog(Root.Get());
    et::FailNext(Root.Get(), "CreateDevice", D3DERR_OUTOFVIDEOMEMORY);
    D3DPRESENT_PARAMETERS pp = WindowedParameters(8, 8);
    ComPtr<IDirect3DDevice9> device;
    EXPECT_EQ(Root->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, kHardwareFlags, &pp, device.ReleaseAndGetAddressOf()),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(Root->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, kHardwareFlags, &pp, device.ReleaseAndGetAddressOf()),
              D3D_OK);
    EXPECT_EQ(log.Count("CreateDevice"), 2u);
}

}  // namespace
}  // namespace zarn::ex9
