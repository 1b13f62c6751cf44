// The renderer node without a window: its common pins, back-buffer sizes, mouse
// outputs, layer list, the render and present phases and full-screen requests.
#include <gtest/gtest.h>

#include <limits>

#include "../RenderingFixture.h"
#include "core/pins/NodePin.h"

namespace zarn::test {
namespace {

class RendererNodeTest : public RenderingTest {};

TEST_F(RendererNodeTest, TheFifteenCommonPinsComeFirstInOrder) {
    auto* renderer = Add<TKTestRenderer>();
    const std::vector<std::string> expected = {
        "Layers", "Clear", "Background Color", "Backbuffer Width", "Backbuffer Height", "Fullscreen", "Enabled",
        "X", "Y", "Left Button", "Middle Button", "Right Button", "Is Fullscreen", "Actual Backbuffer Width",
        "Actual Backbuffer Height"};
    // After the node's own configuration pin, "Descriptive Name".
    std::vector<std::string> names;
    for (std::int32_t i = 1; i < renderer->Pins.Count(); ++i) names.push_back(renderer->Pins.Get(i)->GetName());
    ASSERT_EQ(renderer->Pins.Get(0)->GetName(), "Descriptive Name");
    names.resize(std::min(names.size(), expected.size()));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(renderer->GetDefaultWindowBounds(), MakeBounds(0, 0, 6000, 4500));
    EXPECT_EQ(renderer->GetDefaultBoxBounds(), MakeBounds(0, 0, 2400, 1800));
}

TEST_F(RendererNodeTest, AHiddenRendererEvaluatesItsPinsButNeverRenders) {
    auto* renderer = Add<TKTestRenderer>();
    Frame();
    EXPECT_EQ(renderer->ActualBackbufferWidthPin->GetValue(0), 256.0);
    EXPECT_EQ(renderer->ActualBackbufferHeightPin->GetValue(0), 256.0);
    EXPECT_EQ(renderer->IsFullscreenPin->GetValue(0), 0.0);
    EXPECT_EQ(renderer->Count("render") + renderer->Count("present"), 0);
    // Without a window the back-buffer pins' own values go to the subclass.
    renderer->BackbufferWidthPin->SetSliceFromText(0, "640");
    renderer->BackbufferHeightPin->SetSliceFromText(0, "-480");
    Frame();
    EXPECT_EQ(renderer->ActualBackbufferWidthPin->GetValue(0), 640.0);
    // A negative height is clamped to 0, as the subclass is told; the actual size is
    // the one made without a window (it once showed the absolute value, 480).
    EXPECT_EQ(renderer->ActualBackbufferHeightPin->GetValue(0), 256.0);
    EXPECT_EQ(renderer->Count("size 640x0"), 1);
}

// A back-buffer size of NaN, an infinity or far beyond the pins' range arrives through
// a link (1/0 from an Expr node: linked values are not held to the sub-type's range).
// Converting it to an integer was undefined (the sanitizer build aborted on the
// negation of -2147483648); now it is clamped to 0..10000 first, NaN giving 0.
TEST_F(RendererNodeTest, NaNInfiniteAndHugeBackBufferSizesAreClampedToThePinsRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const struct {
        double Value;
        std::int32_t Set;  // what the subclass is told
        double Actual;     // "Actual Backbuffer Width" without a window
    } cases[] = {
        {nan, 0, 256},  {inf, 10000, 10000},          {-inf, 0, 256},   {1e12, 10000, 10000}, {-1e12, 0, 256},
        {-640, 0, 256}, {2147483648.0, 10000, 10000}, {640.4, 640, 640}};
    auto* renderer = Add<TKTestRenderer>();
    Frame();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        renderer->BackbufferWidthPin->SetValue(0, c.Value);
        renderer->BackbufferHeightPin->SetValue(0, c.Value);
        renderer->ReapplyPending = true;
        renderer->Calls.clear();
        Frame();
        EXPECT_EQ(renderer->ActualBackbufferWidthPin->GetValue(0), c.Actual);
        EXPECT_EQ(renderer->ActualBackbufferHeightPin->GetValue(0), c.Actual);
        EXPECT_EQ(renderer->Count("size " + std::to_string(c.Set) + "x" + std::to_string(c.Set)), 1);
    }
}

TEST_F(RendererNodeTest, BackgroundColourGoesOutAsAColorRefWhenItChangesOrIsReapplied) {
    auto* renderer = Add<TKTestRenderer>();
    Frame();
    renderer->Calls.clear();
    renderer->BackgroundColorPin->SetSliceFromText(0, "1,0.5,0,1");
    Frame();
    EXPECT_EQ(renderer->Calls, (std::vector<std::string>{"color " + std::to_string(0x0080FFu)}));
    renderer->Calls.clear();
    Frame();
    EXPECT_TRUE(renderer->Calls.empty());
    // Switching "Enabled" off and on again hands colour and size over again.
    renderer->EnabledPin->SetSliceFromText(0, "0");
    Frame();
    EXPECT_FALSE(renderer->RenderEnabled);
    renderer->EnabledPin->SetSliceFromText(0, "1");
    Frame();
    EXPECT_EQ(renderer->Count("color " + std::to_string(0x0080FFu)), 1);
    EXPECT_EQ(renderer->Count("size 0x0"), 1);
}

TEST_F(RendererNodeTest, MouseOutputsFollowTheWindowsEvents) {
    auto* renderer = Add<TKTestRenderer>();
    renderer->MouseDown(1, -1, 1);
    EXPECT_EQ(renderer->XPin->GetValue(0), -1.0);
    EXPECT_EQ(renderer->YPin->GetValue(0), 1.0);
    EXPECT_EQ(renderer->RightButtonPin->GetValue(0), 1.0);
    EXPECT_EQ(renderer->LeftButtonPin->GetValue(0), 0.0);
    renderer->MouseMove(0.5, -0.25);
    EXPECT_EQ(renderer->XPin->GetValue(0), 0.5);
    renderer->MouseUp(1, 1, -1);
    EXPECT_EQ(renderer->RightButtonPin->GetValue(0), 0.0);
    renderer->MouseDown(2, 0, 0);
    EXPECT_EQ(renderer->MiddleButtonPin->GetValue(0), 1.0);
}

TEST_F(RendererNodeTest, LinkedLayersJoinAndLeaveTheLayerList) {
    auto* renderer = Add<TKTestRenderer>();
    auto* layer = Add<TKTestLayer>(nullptr, 2);
    ASSERT_TRUE(layer->LayerPin->SetLink(renderer->LayersPin, nullptr, true));
    ASSERT_EQ(renderer->LayerCount(), 1);
    EXPECT_EQ(renderer->Layers[0], static_cast<void*>(static_cast<IKLayer*>(layer)));
    layer->LayerPin->UnlinkAll();
    EXPECT_EQ(renderer->LayerCount(), 0);
}

// The component mode manager of the editor, reduced to its rule: one node full
// screen per monitor (all nodes here are on one monitor).
class TKOneFullScreen : public IKComponentModeManager {
public:
    bool GrantComponentMode(TKBigNode* Node, TKComponentMode& Mode) override {
        if (Mode == cmFullScreen) {
            if (Holder && Holder != Node) return false;
            Holder = Node;
        } else if (Holder == Node) {
            Holder = nullptr;
        }
        return true;
    }
    TKBigNode* Holder = nullptr;
};

TEST_F(RendererNodeTest, TwoFullScreenRequestsOnOneMonitorOnlyTheFirstGetsIt) {
    TKOneFullScreen manager;
    SetComponentModeManager(&manager);
    auto* first = Add<TKTestRenderer>(nullptr, 1);
    auto* second = Add<TKTestRenderer>(nullptr, 2);
    first->RequestComponentMode(cmInAWindow);
    second->RequestComponentMode(cmInAWindow);
    first->FullscreenPin->SetSliceFromText(0, "1");
    second->FullscreenPin->SetSliceFromText(0, "1");
    Frame();
    EXPECT_EQ(first->ComponentMode, cmFullScreen);
    EXPECT_EQ(second->ComponentMode, cmInAWindow);
    EXPECT_EQ(second->IsFullscreenPin->GetValue(0), 0.0);
    // Off again: back to the window it came from, and the monitor is free.
    first->FullscreenPin->SetSliceFromText(0, "0");
    Frame();
    EXPECT_EQ(first->ComponentMode, cmInAWindow);
    EXPECT_EQ(manager.Holder, nullptr);
    SetComponentModeManager(nullptr);
}

}  // namespace
}  // namespace zarn::test
