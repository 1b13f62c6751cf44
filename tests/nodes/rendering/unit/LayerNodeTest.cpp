// The layer node base: its pins, when a layer counts as enabled, and what its
// "Layer" output links to.
#include <gtest/gtest.h>

#include "../RenderingFixture.h"

namespace zarn::test {
namespace {

class LayerNodeTest : public RenderingTest {};

TEST_F(LayerNodeTest, EnabledIsHiddenOnTheNodeAndLayerComesSecond) {
    auto* layer = Add<TKTestLayer>();
    EXPECT_EQ(layer->EnabledPin->GetEntryVisibility(0), 2);
    // "Enabled" is listed after every other input; "Layer" is the first output.
    EXPECT_EQ(layer->EnabledPin->GetEntryOrder(0), 100000);
    EXPECT_EQ(layer->Inputs.Get(layer->Inputs.Count() - 1), layer->EnabledPin);
    EXPECT_EQ(layer->Outputs.Get(0), layer->LayerPin);
    EXPECT_EQ(layer->LayerPin->SubType, GLayerOutSubType);
    std::string name;
    layer->GetName(name);
    EXPECT_EQ(name, layer->GetDescription());
}

TEST_F(LayerNodeTest, ALayerIsEnabledOnlyWithSlicesAndEnabledOn) {
    auto* layer = Add<TKTestLayer>();
    EXPECT_FALSE(layer->LayerEnabled);  // before the first evaluation
    layer->LayerPin->Update(true);
    EXPECT_TRUE(layer->LayerEnabled);
    Frame();
    layer->Input->ForceSliceCount(0);  // an empty spread input
    layer->LayerPin->Update(true);
    EXPECT_FALSE(layer->LayerEnabled);
    Frame();
    layer->Input->ForceSliceCount(1);
    layer->EnabledPin->SetSliceFromText(0, "0");
    layer->LayerPin->Update(true);
    EXPECT_FALSE(layer->LayerEnabled);
}

TEST_F(LayerNodeTest, TheLayerOutputIsMarkedChangedEveryFrame) {
    auto* layer = Add<TKTestLayer>();
    for (int frame = 0; frame < 3; ++frame) {
        Frame();
        layer->LayerPin->Update(true);
        EXPECT_EQ(layer->LayerPin->Evaluated, cmesChanged) << frame;
    }
}

}  // namespace
}  // namespace zarn::test
