// What only the fake backend does: it records every call.
#include "../shared/Ex9Fixture.h"

namespace zarn::ex9 {
namespace {

class FakeBackendTest : public Ex9Test {};
INSTANTIATE_TEST_SUITE_P(Backends, FakeBackendTest, ::testing::Values(Backend::Fake), BackendName);

TEST_P(FakeBackendTest, RecordsEveryCall) {
    auto device = MakeDevice(8, 8);
    et::CallLog& log = et::GetCallLog(device.Get());
    log.Clear();
    device->SetRenderState(D3DRS_ZENABLE, 1);
    device->SetRenderState(D3DRS_ZENABLE, 1);
    device->SetTexture(0, nullptr);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->GetAvailableTextureMem();
    EXPECT_EQ(log.Count("SetRenderState"), 2u);
    EXPECT_EQ(log.Calls("SetRenderState").front(), "SetRenderState(7, 1)");
    EXPECT_EQ(log.Calls("SetTexture").front(), "SetTexture(0, null)");
    EXPECT_EQ(log.Calls("Clear").front(), "Clear(0, null, 1, 4278190080, 1, 0)");
    ASSERT_EQ(log.Entries().size(), 5u);
    EXPECT_EQ(log.Entries().back().Method, "GetAvailableTextureMem");
}

TEST_P(FakeBackendTest, ChosenThroughTheEnvironmentOrSetBackend) {
    SetBackend(Backend::Fake);
    ComPtr<IDirect3D9> root = ComPtr<IDirect3D9>::Attach(Direct3DCreate9(0x80000020));
    SetBackend(Backend::Default);
    ASSERT_TRUE(root);
    et::CallLog& log = et::GetCallLog(root.Get());
    root->GetAdapterCount();
    EXPECT_EQ(log.Count("GetAdapterCount"), 1u);
    EXPECT_EQ(Direct3DCreate9(31), nullptr);  // unknown SDK version
}

}  // namespace
}  // namespace zarn::ex9
