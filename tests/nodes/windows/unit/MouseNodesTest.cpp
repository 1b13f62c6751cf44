// The renderer windows' mouse, the desktop mouse and Cursor: placing the cursor
// on the monitor it is on, clicks after the first frame, and the display count
// a deleted node gives back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowsInputFixture.h"
#include "core/input/RenderWindowInput.h"
#include "nodes/windows/MouseNodes.h"

namespace zarn::test {
namespace {

using MouseNodesTest = WindowsInputTest;
using TKMouseSent = std::vector<std::string>;

TEST_F(MouseNodesTest, WindowMouseFollowsTheRendererWindows) {
    auto* mouse = Add<TKSystemMouseNode>();
    TKRenderWindowMouse* window = GGlobals->RenderWindowMouse;
    window->MouseMove(50, 0, 101, 51);
    EXPECT_EQ(mouse->XPin->GetValue(0), 0) << "the middle of a 101-pixel-wide client";
    EXPECT_EQ(mouse->YPin->GetValue(0), 1);
    window->MouseDown(1, 100, 50, 101, 51);
    EXPECT_EQ(mouse->RightButtonPin->GetValue(0), 1);
    EXPECT_EQ(mouse->LeftButtonPin->GetValue(0), 0);
    EXPECT_EQ(mouse->XPin->GetValue(0), 1);
    window->MouseUp(1, 100, 50, 101, 51);
    EXPECT_EQ(mouse->RightButtonPin->GetValue(0), 0);
    window->MouseWheel(240);
    EXPECT_EQ(mouse->WheelPin->GetValue(0), 240);
    Remove(mouse);
    EXPECT_EQ(window->OnMouseMove.GetCount(), 0);
}

TEST_F(MouseNodesTest, GlobalMouseAddsTheWrapsOnlyInIncrementCycle) {
    auto* mouse = Add<TKGlobalMouseNode>();
    TKGlobalMouse* hook = GGlobals->GlobalMouse;
    EXPECT_EQ(hook->HookCount, 1);
    hook->X = 0.5;
    hook->CycleX = 4.5;
    hook->LeftButton = 2;
    for (const auto& [mode, x] : {std::pair{0, 0.5}, {2, 4.5}, {1, 0.5}}) {
        mouse->CycleModePin->SetOrdNotify(0, mode);
        Frame();
        mouse->XPin->Update(true);
        EXPECT_EQ(mouse->XPin->GetValue(0), x) << mode;
        EXPECT_EQ(hook->CycleMode, mode != 0);
    }
    EXPECT_EQ(mouse->LeftButtonPin->GetValue(0), 2) << "a double click";
    mouse->EnabledPin->SetValueNotify(0, 0);
    hook->X = -1;
    Frame();
    mouse->XPin->Update(true);
    EXPECT_EQ(mouse->XPin->GetValue(0), 0.5) << "disabled: the values stay";
    Remove(mouse);
    EXPECT_EQ(hook->HookCount, 0);
}

TEST_F(MouseNodesTest, CursorLandsOnTheMonitorItIsOn) {
    Source.Monitors = {{0, 0, 1024, 768}, {1024, 0, 800, 600}};
    auto* cursor = Add<TKCursorNode>();
    struct TKPlaceCase {
        std::int32_t FromX, FromY;
        double X, Y;
        const char* Move;
    };
    const TKPlaceCase cases[] = {
        {10, 10, -1, -1, "move 0,0"},
        {10, 10, 0, 0, "move 512,384"},
        {10, 10, 1, 1, "move 1024,768"},
        {1500, 100, 0, 0, "move 1424,300"},   // the second monitor, from its own left
        {-50, 5000, 0, 0, "move 512,384"},    // on no monitor: the first
        {10, 10, 0.001, 0, "move 513,384"},   // 512.512 rounds to the nearest
    };
    Frame();
    Source.Take();
    for (const TKPlaceCase& c : cases) {
        Source.CursorX = c.FromX, Source.CursorY = c.FromY;
        cursor->CursorXPin->SetValueNotify(0, c.X);
        cursor->CursorYPin->SetValueNotify(0, c.Y);
        cursor->SetPositionPin->SetValueNotify(0, 1);
        Frame();
        EXPECT_EQ(Source.Take(), TKMouseSent{c.Move}) << c.FromX << "," << c.FromY << " " << c.X;
    }
    cursor->SetPositionPin->SetValueNotify(0, 0);
    Frame();
    EXPECT_EQ(Source.Take(), TKMouseSent{});
}

TEST_F(MouseNodesTest, ClicksWaitForTheSecondFrame) {
    auto* cursor = Add<TKCursorNode>();
    cursor->LeftClickPin->SetValueNotify(0, 1);
    Frame();
    EXPECT_EQ(Source.Take(), TKMouseSent{}) << "a click set at creation sends nothing";
    cursor->LeftClickPin->SetValueNotify(0, 0);
    cursor->RightClickPin->SetValueNotify(0, 1);
    cursor->MiddleClickPin->SetValueNotify(0, 1);
    Frame();
    EXPECT_EQ(Source.Take(), (TKMouseSent{"button 0 up", "button 2 down", "button 1 down"}));
    Frame();
    EXPECT_EQ(Source.Take(), TKMouseSent{}) << "only changes click";
}

TEST_F(MouseNodesTest, ADeletedCursorGivesBackItsHidesAndShows) {
    for (const std::vector<double>& shows : {std::vector<double>{0}, {0, 1, 0}, {1}, {}}) {
        auto* cursor = Add<TKCursorNode>();
        for (double show : shows) {
            cursor->ShowPin->SetValueNotify(0, show);
            Frame();
        }
        Frame();
        Remove(cursor);
        EXPECT_EQ(Source.CursorCount, 0) << shows.size();
    }
    auto* hidden = Add<TKCursorNode>();
    hidden->ShowPin->SetValueNotify(0, 0);
    Frame();
    EXPECT_LT(Source.CursorCount, 0) << "hidden while the node lives";
}

}  // namespace
}  // namespace zarn::test
