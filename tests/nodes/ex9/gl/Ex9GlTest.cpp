// The rendering core on OpenGL (Mesa's software renderer, no display): the Device and
// Memory nodes read a real renderer's limits, and a device's clears reach the pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "nodes/ex9/DeviceNodes.h"
#include "nodes/ex9/MemoryNode.h"
#include "platform/gfx/ex9/ComPtr.h"

namespace zarn::test {
namespace {

using namespace ex9;

class Ex9GlTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Backend = ex9::Backend::Gl;
        Adapters = nullptr;  // the backend's own headless adapter
        Ex9NodeTest::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
    }
};

TEST_F(Ex9GlTest, DeviceAndMemoryNodesShowTheSoftwareRenderersDevice) {
    auto* devices = Add<TKex9AutoDeviceNode>();
    auto* memory = Add<TKex9DebugNode>();
    TKex9Device* device = Gex9Base->GetAutoDevice(0);
    ASSERT_TRUE(device && device->Ready);
    device->AddReference();  // stands in for a renderer window
    Frame();

    devices->StatusPin->Update(false);
    devices->CapsPin->Update(false);
    ASSERT_EQ(devices->StatusPin->SliceCount, 1);
    EXPECT_EQ(devices->StatusPin->GetString(0).rfind("ReferenceCount 1\n\r", 0), 0u);
    const DWORD maxWidth = device->Caps.MaxTextureWidth;
    EXPECT_GE(maxWidth, 2048u);
    EXPECT_NE(devices->CapsPin->GetString(0).find("MaxTextureWidth: " + std::to_string(maxWidth) + "\n\r"),
              std::string::npos);

    memory->AutoMemoryPin->Update(false);
    ASSERT_EQ(memory->AutoMemoryPin->SliceCount, 1);
    EXPECT_GT(memory->AutoMemoryPin->GetValue(0), 0.0);
    device->RemoveReference();
}

TEST_F(Ex9GlTest, ClearTargetReachesThePixelsAndANoOpClearLeavesThem) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    ASSERT_TRUE(device->Ready);
    ComPtr<IDirect3DSurface9> target;
    ASSERT_EQ(device->Device->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                                 target.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    device->SetRenderTargetAndDepth(target.Get(), false, nullptr);
    device->ClearTarget(true, false, 0xFF00FF00);
    device->ClearTarget(false, false, 0xFFFF0000);
    EXPECT_EQ(et::ReadBack(device->Device.Get(), target.Get()).Pixel(3, 3), 0xFF00FF00u);
    device->ClearTarget(true, false, 0xFFFF0000);
    EXPECT_EQ(et::ReadBack(device->Device.Get(), target.Get()).Pixel(7, 0), 0xFFFF0000u);
    target = nullptr;
}

}  // namespace
}  // namespace zarn::test
