// The render-state cache on the fake device: redundant changes stay away from the
// device, the pure-device tables, textures, transforms and the default states.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../../core/LogCapture.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/ex9/DeviceStatesManager.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/Testing.h"

namespace zarn::test {
namespace {

using namespace ex9;
namespace et = ex9::testing;

constexpr DWORD KPureFlags =
    D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE | D3DCREATE_FPU_PRESERVE;
constexpr DWORD KHardwareFlags = D3DCREATE_HARDWARE_VERTEXPROCESSING;

// A texture object of the test's own: the cache only counts references to it.
class TKTestTexture : public IDirect3DBaseTexture9 {
public:
    HRESULT QueryInterface(REFIID, void** ppvObject) override {
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override {
        const ULONG r = --Refs;
        if (r == 0) delete this;
        return r;
    }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        *ppDevice = nullptr;
        return D3DERR_INVALIDCALL;
    }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return 1; }
    std::atomic<ULONG> Refs{1};
};

class StatesManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyCoreSingletons();
        EnsureCoreSingletons();
        Log = std::make_unique<TKLogCapture>();
    }
    void TearDown() override {
        Cache.reset();
        Device = nullptr;
        Root = nullptr;
        Log.reset();
        DestroyCoreSingletons();
    }

    // A fake device with Flags on an adapter whose caps Edit may change, its cache, and
    // the device's call log emptied.
    template <typename F>
    void Start(DWORD Flags, F Edit) {
        AdapterInfo adapter = StandardAdapter(0);
        adapter.CapsFromBackend = false;
        adapter.Caps = BuildCaps(CapsLimits(), 0);
        Edit(adapter.Caps);
        Caps = adapter.Caps;
        Root = ComPtr<IDirect3D9>::Attach(
            et::CreateDirect3D(Backend::Fake, std::make_shared<FixedAdapterProvider>(std::vector{adapter})));
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = 1;
        ASSERT_EQ(Root->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, Flags, &pp, Device.ReleaseAndGetAddressOf()),
                  D3D_OK);
        Cache = std::make_unique<TKex9DeviceStatesManager>(Device.Get(), &Caps);
        Calls().Clear();
    }
    void Start(DWORD Flags) {
        Start(Flags, [](D3DCAPS9&) {});
    }
    et::CallLog& Calls() { return et::GetCallLog(Device.Get()); }
    size_t CallCount(const std::string& Method) { return Calls().Count(Method); }

    std::unique_ptr<TKLogCapture> Log;
    D3DCAPS9 Caps{};
    ComPtr<IDirect3D9> Root;
    ComPtr<IDirect3DDevice9> Device;
    std::unique_ptr<TKex9DeviceStatesManager> Cache;
};

TEST_F(StatesManagerTest, ASecondSetOfTheSameValueMakesNoDeviceCall) {
    Start(KHardwareFlags);
    struct Row {
        const char* Method;
        HRESULT (*Set)(TKex9DeviceStatesManager&, DWORD);
    };
    const Row rows[] = {
        {"SetRenderState",
         [](TKex9DeviceStatesManager& c, DWORD v) { return c.SetRenderState(D3DRS_CULLMODE, v); }},
        {"SetTextureStageState",
         [](TKex9DeviceStatesManager& c, DWORD v) { return c.SetTextureStageState(3, D3DTSS_COLOROP, v); }},
        {"SetSamplerState",
         [](TKex9DeviceStatesManager& c, DWORD v) { return c.SetSamplerState(15, D3DSAMP_ADDRESSU, v); }},
    };
    for (const Row& row : rows) {
        Calls().Clear();
        EXPECT_EQ(row.Set(*Cache, 2), D3D_OK);
        EXPECT_EQ(row.Set(*Cache, 2), S_OK);
        EXPECT_EQ(CallCount(row.Method), 1u) << row.Method;
        row.Set(*Cache, 3);
        EXPECT_EQ(CallCount(row.Method), 2u) << row.Method;
    }
    DWORD value = 0;
    Cache->GetSamplerState(15, D3DSAMP_ADDRESSU, value);
    EXPECT_EQ(value, 3u);
    // A failing device call still answers its code.
    et::FailNext(Device.Get(), "SetRenderState", D3DERR_INVALIDCALL);
    EXPECT_EQ(Cache->SetRenderState(D3DRS_LIGHTING, 7), D3DERR_INVALIDCALL);
}

TEST_F(StatesManagerTest, NumbersOutsideTheCacheGoToTheDeviceEveryTime) {
    Start(KHardwareFlags);
    const DWORD vertexSampler = D3DVERTEXTEXTURESAMPLER0 + 1;
    Cache->SetSamplerState(vertexSampler, D3DSAMP_MAGFILTER, 2);
    Cache->SetSamplerState(vertexSampler, D3DSAMP_MAGFILTER, 2);
    EXPECT_EQ(CallCount("SetSamplerState"), 2u);
    DWORD value = 0;
    EXPECT_EQ(Cache->GetSamplerState(vertexSampler, D3DSAMP_MAGFILTER, value), D3D_OK);
    EXPECT_EQ(value, 2u);
    // The cached arrays stay as they were: sampler 1 is not sampler 257.
    Cache->GetSamplerState(1, D3DSAMP_MAGFILTER, value);
    EXPECT_EQ(value, 0u);
}

TEST_F(StatesManagerTest, APureDeviceStartsFromTheBuiltInTables) {
    Start(KPureFlags);
    Cache->ResetCache(true);
    EXPECT_EQ(CallCount("GetRenderState"), 0u);  // a pure device answers no reads
    Calls().Clear();
    Cache->SetRenderState(D3DRS_FILLMODE, 3);
    EXPECT_EQ(CallCount("SetRenderState"), 0u);
    // 666 stands for "unknown": the first change always reaches the device.
    Cache->SetRenderState(D3DRS_ZENABLE, 0);
    Cache->SetRenderState(D3DRS_POINTSIZE, 666 - 1);
    Cache->SetTextureStageState(5, D3DTSS_CONSTANT, 0);
    Cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);  // table: 4 on stage 0
    Cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);   // table: 1 on the others
    Cache->SetSamplerState(9, D3DSAMP_MAXANISOTROPY, 1);
    EXPECT_EQ(CallCount("SetRenderState"), 2u);
    EXPECT_EQ(CallCount("SetTextureStageState"), 1u);
    EXPECT_EQ(CallCount("SetSamplerState"), 0u);
    DWORD value = 0;
    Cache->GetRenderState(D3DRS_FOGEND, value);
    EXPECT_EQ(value, std::bit_cast<DWORD>(1.0f));
    Cache->GetRenderState(D3DRS_POINTSIZE_MAX, value);
    EXPECT_EQ(value, std::bit_cast<DWORD>(Caps.MaxPointSize));  // the device starts from its caps
}

// The pure tables once said POINTSIZE_MAX 64, COLORWRITEENABLE1..3 0, POSITIONDEGREE 1,
// NORMALDEGREE 2 and TEXCOORDINDEX 0 on every stage while the device held something
// else, so setting the believed value never reached the device. Every managed state of
// the tables must equal what a fresh ordinary device reads back (666 means unknown).
TEST_F(StatesManagerTest, ThePureTablesEqualAFreshDevicesStartingState) {
    Start(KHardwareFlags, [](D3DCAPS9& caps) { caps.MaxPointSize = 256.0f; });
    TKex9DeviceStatesManager pure(Device.Get(), &Caps);
    pure.ResetCache(true);
    Cache->ResetCache(false);
    constexpr DWORD unknown = 666;
    for (DWORD state = 0; state < TKex9StaticStatesImage::KRenderStateCount; ++state) {
        if (pure.RenderStates[state] == unknown) continue;
        EXPECT_EQ(pure.RenderStates[state], Cache->RenderStates[state]) << "render state " << state;
    }
    for (DWORD stage = 0; stage < TKex9StaticStatesImage::KStageCount; ++stage)
        for (DWORD type = 1; type < TKex9StaticStatesImage::KStageTypeCount; ++type) {
            if (pure.StageStates[stage][type] == unknown) continue;
            EXPECT_EQ(pure.StageStates[stage][type], Cache->StageStates[stage][type])
                << "stage " << stage << " type " << type;
        }
    for (DWORD sampler = 0; sampler < TKex9StaticStatesImage::KSamplerCount; ++sampler)
        for (DWORD type = 1; type < TKex9StaticStatesImage::KSamplerTypeCount; ++type)
            EXPECT_EQ(pure.SamplerStates[sampler][type], Cache->SamplerStates[sampler][type])
                << "sampler " << sampler << " type " << type;
}

TEST_F(StatesManagerTest, AnOrdinaryDeviceIsReadBackForEveryManagedState) {
    Start(KHardwareFlags);
    Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    Device->SetSamplerState(12, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Calls().Clear();
    Cache->ResetCache(false);
    // 16 ranges of render states, 4 ranges of stage types on 8 stages, 13 types on 16 samplers.
    EXPECT_EQ(CallCount("GetRenderState"), 103u);
    EXPECT_EQ(CallCount("GetTextureStageState"), 8u * 18u);
    EXPECT_EQ(CallCount("GetSamplerState"), 16u * 13u);
    EXPECT_EQ(CallCount("SetTransform"), 3u);
    Calls().Clear();
    Cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    Cache->SetSamplerState(12, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Cache->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);  // the device's own default
    EXPECT_EQ(CallCount("SetRenderState") + CallCount("SetSamplerState"), 0u);
}

TEST_F(StatesManagerTest, TexturesAreComparedByPointerAndHeldWhileCached) {
    Start(KHardwareFlags);
    auto* texture = new TKTestTexture();
    Cache->SetTexture(2, texture);
    Cache->SetTexture(2, texture);
    EXPECT_EQ(CallCount("SetTexture"), 1u);
    ComPtr<IDirect3DBaseTexture9> read;
    Cache->GetTexture(2, read);
    EXPECT_EQ(read.Get(), texture);
    read = nullptr;
    // The cache holds it besides the test (the device refuses an object that is none of
    // its own and keeps nothing).
    EXPECT_EQ(texture->Refs.load(), 2u);

    Calls().Clear();
    Cache->ReleaseTextures();
    EXPECT_EQ(CallCount("SetTexture"), 0u);
    EXPECT_EQ(Calls().Calls("SetIndices"), (std::vector<std::string>{"SetIndices(null)"}));
    EXPECT_EQ(texture->Refs.load(), 1u);
    Cache->SetTexture(2, nullptr);
    EXPECT_EQ(CallCount("SetTexture"), 0u);  // the cache holds null already
    Cache->SetTexture(2, texture);
    EXPECT_EQ(CallCount("SetTexture"), 1u);  // after a loss the first set reaches the device
    Cache->SetTexture(2, nullptr);
    texture->Release();
    Cache->GetTexture(2, read);
    EXPECT_EQ(read.Get(), nullptr);
}

TEST_F(StatesManagerTest, TransformsAreAlwaysForwardedAndKeptApart) {
    Start(KHardwareFlags);
    Cache->ResetCache(false);
    D3DMATRIX m{};
    Cache->GetTransform(D3DTS_WORLD, m);
    EXPECT_EQ(std::memcmp(&m, &IdentityMatrix, sizeof m), 0);
    Calls().Clear();
    Cache->SetTransform(D3DTS_VIEW, &IdentityMatrix);
    EXPECT_EQ(CallCount("SetTransform"), 1u);

    const D3DTRANSFORMSTATETYPE states[] = {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_TEXTURE0, D3DTS_WORLD + 1};
    for (DWORD i = 0; i < 4; ++i) {
        D3DMATRIX own{};
        own.m[0][0] = float(i + 10);
        Cache->SetTransform(states[i], &own);
    }
    for (DWORD i = 0; i < 4; ++i) {
        Cache->GetTransform(states[i], m);
        EXPECT_EQ(m.m[0][0], float(i + 10)) << states[i];
    }
}

TEST_F(StatesManagerTest, DefaultStatesOnFullCapsSetLinearFilteringMirrorAndLodBias) {
    Start(KPureFlags);
    Cache->SetDefaultStates(true);
    const auto samplerCalls = Calls().Calls("SetSamplerState");
    for (DWORD i = 0; i < 8; ++i) {
        for (DWORD type : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER}) {
            DWORD value = 0;
            Cache->GetSamplerState(i, type, value);
            EXPECT_EQ(value, D3DTEXF_LINEAR) << i << " " << type;
        }
        DWORD value = 0;
        Cache->GetSamplerState(i, D3DSAMP_ADDRESSV, value);
        EXPECT_EQ(value, D3DTADDRESS_MIRROR);
        Cache->GetSamplerState(i, D3DSAMP_MIPMAPLODBIAS, value);
        EXPECT_EQ(value, 0xBF800000u);
        Cache->GetTextureStageState(i, D3DTSS_TEXCOORDINDEX, value);
        EXPECT_EQ(value, i);
    }
    DWORD cull = 0;
    Cache->GetRenderState(D3DRS_CULLMODE, cull);
    EXPECT_EQ(cull, D3DCULL_NONE);
    EXPECT_EQ(Calls().Calls("SetSoftwareVertexProcessing"),
              (std::vector<std::string>{"SetSoftwareVertexProcessing(0)"}));
    EXPECT_FALSE(Log->HasPrefix(cmlMessage, ""));
}

TEST_F(StatesManagerTest, MissingCapabilitiesAreAdaptedAndLogged) {
    Start(KPureFlags, [](D3DCAPS9& c) {
        c.TextureFilterCaps &=
            ~(D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MIPFPOINT);
        c.TextureAddressCaps &= ~D3DPTADDRESSCAPS_MIRROR;
        c.RasterCaps &= ~D3DPRASTERCAPS_MIPMAPLODBIAS;
    });
    Cache->SetDefaultStates(true);
    auto count = [&](const std::string& Text) {
        int n = 0;
        for (const auto& e : Log->Entries)
            if (e.first == cmlMessage && e.second == Text) ++n;
        return n;
    };
    EXPECT_EQ(count("linear magnification filter is not supported by your graphics card. switching to point "
                    "magnification filter"),
              1);
    EXPECT_EQ(
        count(
            "point mipmap filter is not supported by your graphics card. default mipmap filter is not set."),
        1);
    EXPECT_EQ(count("mirror texture addressing mode is not supported by your graphics card."), 8);
    EXPECT_EQ(count("level of detail (LOD) bias adjustments are not supported by your graphics card."), 8);
    const auto calls = Calls().Calls("SetSamplerState");
    for (DWORD i = 0; i < 8; ++i) {
        DWORD value = 0;
        Cache->GetSamplerState(i, D3DSAMP_MAGFILTER, value);
        EXPECT_EQ(value, D3DTEXF_POINT);
        Cache->GetSamplerState(i, D3DSAMP_MIPFILTER, value);
        EXPECT_EQ(value, 0u);  // left as the table has it
    }
    // MAGFILTER 1 equals the pure table: no device call was needed for it.
    for (const std::string& call : calls) EXPECT_EQ(call.find(", 5, "), std::string::npos) << call;
}

TEST_F(StatesManagerTest, AFailedReadStopsTheDefaultStatesWithAWarning) {
    Start(KHardwareFlags);
    et::FailNext(Device.Get(), "GetRenderState", D3DERR_INVALIDCALL);
    Cache->SetDefaultStates(false);
    EXPECT_TRUE(Log->Has(cmlWarning, "on initializing global device states: \r\nD3DERR_INVALIDCALL."));
    EXPECT_EQ(CallCount("SetSoftwareVertexProcessing"), 0u);
    EXPECT_EQ(CallCount("SetRenderState"), 0u);
}

TEST_F(StatesManagerTest, TheCacheIsTheEffectStateManagerWithoutCounting) {
    Start(KHardwareFlags);
    void* manager = nullptr;
    ASSERT_EQ(Cache->QueryInterface(IID_ID3DXEffectStateManager, &manager), S_OK);
    auto* effectManager = static_cast<ID3DXEffectStateManager*>(manager);
    EXPECT_EQ(effectManager->AddRef(), 1u);
    EXPECT_EQ(effectManager->Release(), 1u);
    effectManager->SetRenderState(D3DRS_LIGHTING, 1);
    effectManager->SetRenderState(D3DRS_LIGHTING, 1);
    EXPECT_EQ(CallCount("SetRenderState"), 1u);
    effectManager->SetFVF(0x102);
    EXPECT_EQ(Calls().Calls("SetFVF"), (std::vector<std::string>{"SetFVF(258)"}));
    EXPECT_EQ(Cache->QueryInterface(IID_IDirect3DDevice9, &manager), E_NOINTERFACE);
}

}  // namespace
}  // namespace zarn::test
