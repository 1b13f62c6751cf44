// GlobalRenderState: the states of its chains on every device, recorded into one block
// per device and undone when the node goes off, goes away or loses its chains.
#include <gtest/gtest.h>

#include "../Ex9NodeFixture.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/GlobalRenderState.h"
#include "nodes/ex9/StateNodes.h"

namespace zarn::test {
namespace {

using namespace ex9;

class GlobalRenderStateTest : public Ex9NodeTest {
protected:
    // A node with a Fill chain set to "WireFrame".
    TKex9GlobalRenderStatesNode* WireFrameNode() {
        auto* global = Add<TKex9GlobalRenderStatesNode>();
        auto* fill = Add<TKex9FillNode>();
        fill->FillModePin->SetValuesText("WireFrame");
        EXPECT_TRUE(fill->OutPin->SetLink(global->RenderStatePin, nullptr, true));
        return global;
    }
    static DWORD FillMode(TKex9Device* Device) {
        DWORD value = 0;
        Device->StatesManager->GetRenderState(D3DRS_FILLMODE, value);
        return value;
    }
    static DWORD AddressU(TKex9Device* Device, DWORD Sampler) {
        DWORD value = 0;
        Device->StatesManager->GetSamplerState(Sampler, D3DSAMP_ADDRESSU, value);
        return value;
    }
};

TEST_F(GlobalRenderStateTest, AnEnabledChainSetsItsStatesOnEveryDeviceUntilTheNodeIsOffOrGone) {
    TKex9Device* first = Gex9Base->AddManualDevice();
    TKex9Device* second = Gex9Base->AddManualDevice();
    ASSERT_EQ(GGlobalRenderStateManager->Blocks.size(), 2u);
    TKex9GlobalRenderStatesNode* global = WireFrameNode();
    EXPECT_EQ(FillMode(first), D3DFILL_SOLID);
    Frame();
    EXPECT_TRUE(global->Active);
    EXPECT_EQ(FillMode(first), D3DFILL_WIREFRAME);
    EXPECT_EQ(FillMode(second), D3DFILL_WIREFRAME);

    global->EnabledPin->SetValuesText("0");
    Frame();
    EXPECT_FALSE(global->Active);
    EXPECT_EQ(FillMode(first), D3DFILL_SOLID);
    EXPECT_EQ(FillMode(second), D3DFILL_SOLID);

    global->EnabledPin->SetValuesText("1");
    Frame();
    EXPECT_EQ(FillMode(second), D3DFILL_WIREFRAME);
    // Unlinking the chain restores at once; so does deleting the node.
    global->RenderStatePin->UnlinkAll();
    Frame();
    EXPECT_EQ(FillMode(first), D3DFILL_SOLID);
    TKex9GlobalRenderStatesNode* other = WireFrameNode();
    Frame();
    EXPECT_EQ(FillMode(first), D3DFILL_WIREFRAME);
    Remove(other);
    EXPECT_EQ(FillMode(first), D3DFILL_SOLID);
    EXPECT_EQ(FillMode(second), D3DFILL_SOLID);
    EXPECT_EQ(GGlobalRenderStateManager->OnRecord.GetCount(), 0);
}

TEST_F(GlobalRenderStateTest, NewDevicesGetTheStatesAtOnceAndAgainAfterEveryReset) {
    WireFrameNode();
    Frame();
    TKex9Device* device = Gex9Base->AddManualDevice();
    EXPECT_EQ(FillMode(device), D3DFILL_WIREFRAME);
    device->Reset();
    EXPECT_EQ(FillMode(device), D3DFILL_WIREFRAME);
    // A device that goes frees its block.
    Gex9Base->RemoveLastManualDevice();
    EXPECT_EQ(GGlobalRenderStateManager->Blocks.size(), 0u);
    EXPECT_EQ(GGlobalRenderStateManager->Devices.Count(), 0);
}

TEST_F(GlobalRenderStateTest, ADeviceWhoseCreationFailedGetsTheStatesOnceItExists) {
    WireFrameNode();
    Frame();
    et::FailNext(Root(), "CreateDevice", D3DERR_INVALIDCALL);
    TKex9Device* device = Gex9Base->AddManualDevice();
    ASSERT_FALSE(device->StatesManager);
    Frame();
    Frame();
    device->SetCreationParameters(0, D3DDEVTYPE_HAL, 0x50);
    Frame();
    ASSERT_TRUE(device->StatesManager);
    EXPECT_EQ(FillMode(device), D3DFILL_WIREFRAME);
}

TEST_F(GlobalRenderStateTest, ASamplerChainReachesAllSixteenSamplers) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    DWORD defaults[16];
    for (DWORD sampler = 0; sampler < 16; ++sampler) defaults[sampler] = AddressU(device, sampler);
    auto* global = Add<TKex9GlobalRenderStatesNode>();
    auto* address = Add<TKex9AddressNode>();
    address->ModeUPin->SetValuesText("Clamp");
    address->ModeVPin->SetValuesText("Clamp");
    ASSERT_TRUE(address->OutPin->SetLink(global->SamplerStatePin, nullptr, true));
    Frame();
    for (DWORD sampler = 0; sampler < 16; ++sampler) EXPECT_EQ(AddressU(device, sampler), D3DTADDRESS_CLAMP) << sampler;
    global->EnabledPin->SetValuesText("0");
    Frame();
    for (DWORD sampler = 0; sampler < 16; ++sampler) EXPECT_EQ(AddressU(device, sampler), defaults[sampler]) << sampler;
}

}  // namespace
}  // namespace zarn::test
