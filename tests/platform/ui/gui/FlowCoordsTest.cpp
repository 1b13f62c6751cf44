// Pixels and flow units under zoom and scroll, and the monitor routines.
#include <gtest/gtest.h>

#include "platform/ui/FlowCoords.h"
#include "utils/ScreenInfo.h"

namespace zarn::test {
namespace {

TEST(FlowCoordsTest, PixelsAndFlowUnitsConvertUnderZoomAndScroll) {
    InitTwipsPerPixel(nullptr);  // 96 ppi: 15 twips per pixel
    struct Case {
        float xScroll;
        std::int32_t xZoom;
        double Pixel;
        float Flow;
    };
    const Case cases[] = {
        {0, 100, 10, 150}, {0, 200, 10, 75}, {300, 100, 0, 300}, {300, 50, 2, 360}, {-150, 100, 0, -150},
    };
    for (const Case& c : cases) {
        TKFlowViewport view{c.xScroll, c.xScroll, c.xZoom, c.xZoom};
        EXPECT_FLOAT_EQ(PixelToFlowX(c.Pixel, &view), c.Flow) << c.xScroll << " " << c.xZoom;
        EXPECT_FLOAT_EQ(PixelToFlowY(c.Pixel, &view), c.Flow);
        EXPECT_EQ(FlowToPixelX(&view, c.Flow), c.Pixel);
        EXPECT_EQ(FlowToPixelY(&view, c.Flow), c.Pixel);
    }
    // Ties go to the even pixel.
    TKFlowViewport view;
    EXPECT_EQ(FlowToPixelX(&view, 7.5 * 15), 8);
    EXPECT_EQ(FlowToPixelX(&view, 6.5 * 15), 6);
    EXPECT_EQ(FlowToPixelX(nullptr, 6.5 * 15), 6);
    // No canvas: no scroll, 100 percent.
    EXPECT_FLOAT_EQ(PixelToFlowX(10, nullptr), 150);
    EXPECT_EQ(FlowToPixelY(nullptr, 150), 10);
}

TEST(FlowCoordsTest, RectanglesConvertPositionsWithScrollAndSizesWithout) {
    InitTwipsPerPixel(nullptr);
    TKFlowViewport view{300, 600, 200, 50};
    TKBounds flow;
    PixelRectToFlowRect({10, 10, 20, 20}, &view, flow);
    EXPECT_EQ(flow, MakeBounds(375, 900, 150, 600));
    TKPixelRect pixels;
    FlowRectToPixelRect(flow, &view, pixels);
    EXPECT_EQ(pixels, (TKPixelRect{10, 10, 20, 20}));
    PixelRectToFlowRect({10, 20, 100, 100}, nullptr, flow);
    EXPECT_EQ(flow, MakeBounds(150, 300, 1500, 1500));
}

class TKFakeMonitors final : public IKMonitorList {
public:
    std::int32_t MonitorCount() const override { return 2; }
    TKMonitorInfo Monitor(std::int32_t Index) const override {
        return Index == 0 ? TKMonitorInfo{11, {0, 0, 1920, 1080}} : TKMonitorInfo{22, {1920, 0, 1280, 1024}};
    }
};

TEST(FlowCoordsTest, MonitorsContainPointsStrictlyInside) {
    TKFakeMonitors monitors;
    SetMonitorList(&monitors);
    EXPECT_EQ(MonitorIndexAt(1921, 10), 1);
    // On the second monitor's left edge: inside neither, so 0.
    EXPECT_EQ(MonitorIndexAt(1920, 10), 0);
    EXPECT_EQ(MonitorIndexAt(5000, 5000), 0);
    EXPECT_EQ(GetMonitorRect(1), (TKScreenRect{1920, 0, 3200, 1024}));
    EXPECT_EQ(monitors.VirtualDesktop(), (TKPixelRect{0, 0, 3200, 1080}));
    EXPECT_EQ(MonitorIndexOfHandle(22), 1);
    EXPECT_EQ(MonitorIndexOfHandle(33), -1);
    // Mostly on the second, and far off to the right: the nearest.
    EXPECT_EQ(MonitorFromPixelRect({1900, 0, 300, 100}), 22);
    EXPECT_EQ(MonitorFromPixelRect({9000, 0, 300, 100}), 22);
    EXPECT_EQ(MonitorFromPixelRect({-900, 0, 300, 100}), 11);
    SetMonitorList(nullptr);
}

}  // namespace
}  // namespace zarn::test
