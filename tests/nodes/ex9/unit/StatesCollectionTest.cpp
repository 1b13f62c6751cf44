// State collections on a fake device: recording, capture and apply, blocks that follow
// their device's resets.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/StatesCollection.h"

namespace zarn::test {
namespace {

using namespace ex9;

class StatesCollectionTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Ex9NodeTest::SetUp();
        Device = Gex9Base->AddManualDevice();
        ASSERT_TRUE(Device && Device->StatesManager);
        Cache = Device->StatesManager.get();
    }
    // A record handler that runs Body on the collection it is called for.
    KMethod Handler() { return ZK_METHOD(this, StatesCollectionTest, Handle); }
    void Handle(void* Sender, const TKVariant&) {
        ++Records;
        if (Body) Body(*static_cast<TKex9StatesCollection*>(Sender));
    }
    et::CallLog& Log() { return et::GetCallLog(Device->Device.Get()); }
    std::vector<std::string> Methods() {
        std::vector<std::string> methods;
        for (const et::CallEntry& e : Log().Entries()) methods.push_back(e.Method);
        return methods;
    }

    TKex9Device* Device = nullptr;
    TKex9DeviceStatesManager* Cache = nullptr;
    std::function<void(TKex9StatesCollection&)> Body;
    int Records = 0;
};

TEST_F(StatesCollectionTest, RecordingKeepsEachStateOnceInFirstRecordedOrderAndThenTheSettersGoLive) {
    TKex9StatesMask mask(Handler());
    EXPECT_TRUE(mask.NeedsRecord);
    mask.SetDevice(Device);
    Body = [](TKex9StatesCollection& c) {
        EXPECT_TRUE(c.IsRecording());
        c.SetRenderState(D3DRS_CULLMODE, 2);
        c.SetRenderState(D3DRS_FILLMODE, 2);
        c.SetRenderState(D3DRS_CULLMODE, 3);
        c.SetRenderState(D3DRS_CULLMODE, 1);
        c.SetSamplerState(1, D3DSAMP_MAGFILTER, 1);
        c.SetSamplerState(1, D3DSAMP_MINFILTER, 1);
        c.SetSamplerState(1, D3DSAMP_MAGFILTER, 2);
        c.SetTextureStageState(2, D3DTSS_TEXCOORDINDEX, 0);
        c.SetTransform(D3DTS_VIEW, &IdentityMatrix);
        c.SetTransform(D3DTS_VIEW, &DefaultOrthoProjection);
    };
    Log().Clear();
    mask.Record();
    EXPECT_TRUE(Log().Entries().empty());  // recording changes nothing
    EXPECT_FALSE(mask.NeedsRecord);
    EXPECT_FALSE(mask.IsRecording());
    ASSERT_EQ(mask.RenderStates.size(), 2u);
    EXPECT_EQ(mask.RenderStates[0].State, D3DRS_CULLMODE);
    EXPECT_EQ(mask.RenderStates[1].State, D3DRS_FILLMODE);
    ASSERT_EQ(mask.SamplerStates.size(), 2u);
    EXPECT_EQ(mask.SamplerStates[0].Type, D3DSAMP_MAGFILTER);
    EXPECT_EQ(mask.StageStates.size(), 1u);
    EXPECT_EQ(mask.Transforms.size(), 1u);
    EXPECT_EQ(mask.EntryCount(), 6);
    // Live now: the call reaches the cache and the device.
    mask.SetRenderState(D3DRS_CULLMODE, 3);
    EXPECT_EQ(Cache->RenderStates[D3DRS_CULLMODE], 3u);
    EXPECT_EQ(Log().Calls("SetRenderState"), std::vector<std::string>{"SetRenderState(22, 3)"});

    // Recording again starts from scratch.
    Body = [](TKex9StatesCollection& c) { c.SetRenderState(D3DRS_ZFUNC, 1); };
    mask.Record();
    EXPECT_EQ(mask.EntryCount(), 1);

    // A failing handler leaves the live setters in place and the mask marked.
    Body = [](TKex9StatesCollection& c) {
        c.SetRenderState(D3DRS_ZFUNC, 1);
        throw std::runtime_error("chain failed");
    };
    mask.NeedsRecord = true;
    EXPECT_THROW(mask.Record(), std::runtime_error);
    EXPECT_TRUE(mask.NeedsRecord);
    EXPECT_FALSE(mask.IsRecording());
}

TEST_F(StatesCollectionTest, WithoutADeviceAMaskRecordsAndItsSettersStayRecordingUntilItGetsOne) {
    TKex9StatesMask mask(Handler());
    Body = [](TKex9StatesCollection& c) { c.SetRenderState(D3DRS_CULLMODE, 2); };
    mask.Record();
    EXPECT_TRUE(mask.IsRecording());
    EXPECT_EQ(mask.Caps(), nullptr);
    mask.SetRenderState(D3DRS_FILLMODE, 1);
    EXPECT_EQ(mask.RenderStates.size(), 2u);
    mask.SetDevice(Device);
    EXPECT_FALSE(mask.IsRecording());
    EXPECT_EQ(mask.Caps(), &Device->Caps);
    // Taking the device away leaves nothing to write to: the setters do nothing.
    mask.SetDevice(nullptr);
    Log().Clear();
    EXPECT_EQ(mask.SetRenderState(D3DRS_FILLMODE, 1), S_OK);
    mask.CaptureValues();
    mask.Apply();
    EXPECT_TRUE(Log().Entries().empty());
}

TEST_F(StatesCollectionTest, AnEmptyHandlerGivesAnEmptyCollectionWhoseCaptureAndApplyCallNothing) {
    TKex9StatesMask mask(Handler());
    mask.SetDevice(Device);
    mask.Record();
    EXPECT_EQ(Records, 1);
    EXPECT_EQ(mask.EntryCount(), 0);
    Log().Clear();
    mask.CaptureValues();
    mask.Apply();
    EXPECT_TRUE(Log().Entries().empty());
}

TEST_F(StatesCollectionTest, ABlockRecordsTheCachesValueNotTheHandlers) {
    Cache->SetRenderState(D3DRS_CULLMODE, 2);
    TKex9StatesBlock block(Device, Handler());
    EXPECT_FALSE(block.WithoutValues);
    Body = [](TKex9StatesCollection& c) { c.SetRenderState(D3DRS_CULLMODE, 3); };
    block.Record();
    ASSERT_EQ(block.RenderStates.size(), 1u);
    EXPECT_EQ(block.RenderStates[0].Value, 2u);
    EXPECT_EQ(Cache->RenderStates[D3DRS_CULLMODE], 2u);
}

TEST_F(StatesCollectionTest, ApplyWritesRenderStageSamplerTextureAndTransformEntriesInThatOrder) {
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(Device->Device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                            texture.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    TKex9StatesMask mask(Handler());
    mask.SetDevice(Device);
    // Recorded in the reverse order of kinds, two of a kind kept in recorded order.
    Body = [](TKex9StatesCollection& c) {
        c.SetTransform(D3DTS_PROJECTION, &IdentityMatrix);
        c.SetTexture(0, nullptr);
        c.SetSamplerState(0, D3DSAMP_ADDRESSU, 1);
        c.SetTextureStageState(0, D3DTSS_COLOROP, 1);
        c.SetRenderState(D3DRS_ZFUNC, 1);
        c.SetRenderState(D3DRS_CULLMODE, 1);
    };
    mask.Record();
    mask.CaptureValues();
    const DWORD cull = Cache->RenderStates[D3DRS_CULLMODE];
    const DWORD zfunc = Cache->RenderStates[D3DRS_ZFUNC];
    // Every captured state changed, as a chain would.
    Cache->SetRenderState(D3DRS_ZFUNC, zfunc + 1);
    Cache->SetRenderState(D3DRS_CULLMODE, cull + 1);
    Cache->SetTextureStageState(0, D3DTSS_COLOROP, 7);
    Cache->SetSamplerState(0, D3DSAMP_ADDRESSU, 3);
    Cache->SetTexture(0, texture.Get());
    Cache->SetTransform(D3DTS_PROJECTION, &DefaultOrthoProjection);
    Log().Clear();
    mask.Apply();
    EXPECT_EQ(Methods(), (std::vector<std::string>{"SetRenderState", "SetRenderState", "SetTextureStageState",
                                                   "SetSamplerState", "SetTexture", "SetTransform"}));
    EXPECT_EQ(Log().Calls("SetRenderState"),
              (std::vector<std::string>{"SetRenderState(23, " + std::to_string(zfunc) + ")",
                                        "SetRenderState(22, " + std::to_string(cull) + ")"}));
    ComPtr<IDirect3DBaseTexture9> bound;
    Cache->GetTexture(0, bound);
    EXPECT_EQ(bound.Get(), nullptr);
    EXPECT_EQ(Cache->Transforms[D3DTS_PROJECTION]._33, IdentityMatrix._33);
}

TEST_F(StatesCollectionTest, AfterAResetABlockRecordsAgainAfterTheHandlersOfHigherPriority) {
    TKex9StatesBlock block(Device, Handler());
    Body = [](TKex9StatesCollection& c) { c.SetRenderState(D3DRS_CULLMODE, 1); };
    // Default priority: runs before the block; below the block's -1: after it.
    struct TKSetter {
        TKex9DeviceStatesManager* Cache;
        DWORD Value;
        void Set(void*, const TKVariant&) { Cache->SetRenderState(D3DRS_CULLMODE, Value); }
    } before{Cache, 3}, after{Cache, 2};
    Device->OnResetDevice.SubscribeAt(-2.0, ZK_METHOD(&after, TKSetter, Set));
    Device->OnResetDevice.SubscribeAt(0.0, ZK_METHOD(&before, TKSetter, Set));
    Device->FireReset();
    EXPECT_EQ(Records, 1);
    ASSERT_EQ(block.RenderStates.size(), 1u);
    EXPECT_EQ(block.RenderStates[0].Value, 3u);
    EXPECT_EQ(Cache->RenderStates[D3DRS_CULLMODE], 2u);
    Device->OnResetDevice.Unsubscribe(ZK_METHOD(&after, TKSetter, Set));
    Device->OnResetDevice.Unsubscribe(ZK_METHOD(&before, TKSetter, Set));
}

}  // namespace
}  // namespace zarn::test
