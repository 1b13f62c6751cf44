// A renderer window's swap chain on the fake backend: the enumerations built from the
// adapter, the settings table, the additional chain and its presenting.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/SwapChain.h"

namespace zarn::test {
namespace {

using namespace ex9;

std::vector<std::string> Names(const TKEnumSubType& Enum) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < Enum.Count(); ++i) names.push_back(Enum.GetEntryName(i));
    return names;
}

// Modes 800 x 600 at 60 Hz and 1024 x 768 at 60 and 75 Hz, in X8R8G8B8 and R5G6B5.
std::shared_ptr<FixedAdapterProvider> SmallAdapter(bool WithModes = true) {
    AdapterInfo adapter = StandardAdapter(0, 1024, 768);
    adapter.Modes.clear();
    if (WithModes)
        for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
            for (const D3DDISPLAYMODE& m : {D3DDISPLAYMODE{800, 600, 60, format}, D3DDISPLAYMODE{1024, 768, 60, format},
                                           D3DDISPLAYMODE{1024, 768, 75, format}})
                adapter.Modes.push_back(m);
    return std::make_shared<FixedAdapterProvider>(std::vector<AdapterInfo>{adapter});
}

class SwapChainTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Adapters = SmallAdapter();
        Ex9NodeTest::SetUp();
    }
};

TEST_F(SwapChainTest, EnumerationsComeFromTheAdapter) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    TKex9SwapChain chain;
    chain.SetDevice(device);
    EXPECT_EQ(device->ReferenceCount, 1);
    EXPECT_EQ(Names(*chain.FullscreenFormats), (std::vector<std::string>{"R5G6B5", "X8R8G8B8"}));
    EXPECT_EQ(Names(*chain.FullscreenDimensions), (std::vector<std::string>{"800 x 600", "1024 x 768"}));
    EXPECT_EQ(chain.FullscreenDimensions->DefaultName, "1024 x 768");
    EXPECT_EQ(Names(*chain.FullscreenRefreshRates), (std::vector<std::string>{"60", "75"}));
    EXPECT_EQ(chain.FullscreenRefreshRates->DefaultName, "60");
    EXPECT_EQ(chain.FullscreenFormats->DefaultName, "X8R8G8B8");
    EXPECT_EQ(Names(*chain.FullscreenSwapEffects), (std::vector<std::string>{"discard", "flip", "copy"}));
    EXPECT_EQ(chain.WindowedDepthFormats->GetEntryName(0), "NONE");
    EXPECT_EQ(chain.PresentationIntervals->GetEntryName(0), "default");
    std::int32_t width, height;
    chain.GetDimension(1, width, height);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    chain.SetDevice(nullptr);
    EXPECT_EQ(device->ReferenceCount, 0);
}

TEST_F(SwapChainTest, AntialiasingAndBackBufferCountNarrowTheSwapEffects) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    TKex9SwapChain chain;
    chain.SetDevice(device);
    ASSERT_GE(chain.WindowedMultiSampleQualities->Count(), 3);
    chain.SetParameter(11, 2);  // antialiasing entry "2"
    EXPECT_EQ(chain.WindowedParameters.MultiSampleType, D3DMULTISAMPLE_NONMASKABLE);
    EXPECT_EQ(chain.WindowedParameters.MultiSampleQuality, 1u);
    chain.Update();
    EXPECT_EQ(Names(*chain.WindowedSwapEffects), (std::vector<std::string>{"discard"}));
    chain.SetParameter(6, 2);  // full-screen back-buffer count 2
    chain.Update();
    EXPECT_EQ(Names(*chain.FullscreenSwapEffects), (std::vector<std::string>{"discard", "flip"}));
}

TEST_F(SwapChainTest, TheAdditionalChainPresentsIntoTheWindow) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    et::ImagePresentTarget window(32, 24);
    TKex9SwapChain chain;
    chain.SetDevice(device);
    EXPECT_EQ(chain.Present(), D3DERR_DEVICELOST);  // no chain before the first update
    chain.SetParameter(17, static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(window.Window())));
    chain.SetParameter(10, D3DFMT_D16);
    chain.Update();
    ASSERT_TRUE(chain.SwapChain);
    ASSERT_TRUE(chain.DepthSurface);
    D3DSURFACE_DESC desc{};
    chain.DepthSurface->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 32u);  // the window's size, as the chain took it
    EXPECT_EQ(chain.Present(), D3D_OK);
    EXPECT_EQ(window.PresentCount(), 1);
    EXPECT_TRUE(chain.IsAdditionalSwapChain());
    // A reset releases the chain on lost and makes it again at the next update.
    device->ResetPending = true;
    chain.DepthSurface = nullptr;
    chain.SwapChain = nullptr;
    device->Update();
    EXPECT_TRUE(chain.NeedsRecreate);
    chain.Update();
    EXPECT_TRUE(chain.SwapChain);
}

class SwapChainWithoutModesTest : public Ex9NodeTest {
protected:
    void SetUp() override {
        Adapters = SmallAdapter(false);
        Ex9NodeTest::SetUp();
    }
};

TEST_F(SwapChainWithoutModesTest, AnAdapterWithoutModesOffersZero) {
    TKex9Device* device = Gex9Base->AddManualDevice();
    TKex9SwapChain chain;
    chain.SetDevice(device);
    EXPECT_TRUE(chain.FullscreenFormats->Count() == 0 || Names(*chain.FullscreenDimensions) ==
                                                             std::vector<std::string>{"0"});
    EXPECT_EQ(Names(*chain.FullscreenDimensions), (std::vector<std::string>{"0"}));
    EXPECT_EQ(Names(*chain.FullscreenRefreshRates), (std::vector<std::string>{"0"}));
}

}  // namespace
}  // namespace zarn::test
