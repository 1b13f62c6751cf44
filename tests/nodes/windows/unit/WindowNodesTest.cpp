// Window nodes against a desktop of the tests' own: placing windows on the
// primary screen, the slice loop a negative handle stops, finding windows by
// title, closing and the other messages, showing and the window lists.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "WindowsInputFixture.h"
#include "nodes/windows/WindowNodes.h"

namespace zarn::test {
namespace {

// Windows 100 ("editor", the program's own), 200 ("notes") and 300 ("paint");
// records what the nodes do to them.
struct TKWindowsDesktop : IKWindowSource {
    std::vector<TKWindowInfo> Windows{{100, "editor", "zarn", true, false, true},
                                      {200, "notes", "Notes", true, false, false},
                                      {300, "paint", "Paint", true, false, false}};
    std::map<TKWindowHandle, TKWindowRect> Rects;
    std::vector<std::string> Done;
    TKWindowHandle Foreground = 200;

    std::vector<TKWindowInfo> TopLevelWindows() override { return Windows; }
    TKCursorHandle CursorUnderMouse() override { return 0; }
    std::string ApplicationTitle() override { return "zarn"; }
    TKWindowRect PrimaryScreen() override { return {0, 0, 1024, 768}; }
    bool GetWindowRect(TKWindowHandle H, TKWindowRect& R) override {
        if (!Rects.count(H)) return false;
        R = Rects[H];
        return true;
    }
    bool MoveWindow(TKWindowHandle H, const TKWindowRect& R, bool Repaint) override {
        Rects[H] = R;
        Done.push_back(Format("move %d %d,%d %dx%d%s", int(H), R.Left, R.Top, R.Width, R.Height,
                              Repaint ? " repaint" : ""));
        return true;
    }
    bool SetWindowOpacity(TKWindowHandle H, double Alpha) override {
        Done.push_back(Format("alpha %d %.2f", int(H), Alpha));
        return true;
    }
    bool RepaintWindow(TKWindowHandle H) override {
        Done.push_back(Format("repaint %d", int(H)));
        return true;
    }
    bool ShowWindow(TKWindowHandle H, TKShowCommand C) override {
        Done.push_back(Format("show %d %d", int(H), int(C)));
        return true;
    }
    bool CloseWindow(TKWindowHandle H) override {
        Done.push_back(Format("close %d", int(H)));
        return true;
    }
    TKWindowHandle ForegroundWindow() override { return Foreground; }
    std::vector<std::string> Take() { return std::exchange(Done, {}); }
};

class WindowNodesTest : public WindowsInputTest {
protected:
    void SetUp() override {
        WindowsInputTest::SetUp();
        RegisterWindowSource(&Desktop);
    }
    void TearDown() override {
        RegisterWindowSource(nullptr);
        WindowsInputTest::TearDown();
    }
    TKWindowsDesktop Desktop;
};

using TKWindowsDone = std::vector<std::string>;

TEST(WindowPlacement, PatchCoordinatesMapOntoThePrimaryScreen) {
    struct TKPlaceCase {
        double X, Y, Width, Height;
        std::int32_t Left, Top, W, H;
    };
    const TKPlaceCase cases[] = {
        {0, 0, 1, 1, 256, 192, 512, 384},
        {0, 0, 5, 2, 0, 0, 1024, 768},     // wider than the screen: the full width
        {-1, 1, 1, 1, -256, -192, 512, 384},  // centred on the top left corner
        {0, 0, -1, 1, 256, 192, 512, 384},    // the size is taken as it is, without sign
        {0, 0, 0, 0, 512, 384, 0, 0},
    };
    for (const TKPlaceCase& c : cases) {
        const TKWindowRect r = WindowRectFor({0, 0, 1024, 768}, c.X, c.Y, c.Width, c.Height);
        EXPECT_EQ((std::vector<int>{r.Left, r.Top, r.Width, r.Height}), (std::vector<int>{c.Left, c.Top, c.W, c.H}))
            << c.X << " " << c.Y << " " << c.Width << " " << c.Height;
    }
}

TEST_F(WindowNodesTest, WindowMovesEachHandleUpToTheFirstNegativeOne) {
    auto* window = Add<TKWindowNode>();
    window->HandlePin->SetValuesText("200, -1, 300");
    window->AlphaPin->SetValueNotify(0, 0.5);
    Frame();
    EXPECT_EQ(Desktop.Take(), (TKWindowsDone{"move 200 256,192 512x384 repaint", "alpha 200 0.50"}));
    Frame();
    EXPECT_EQ(Desktop.Take(), TKWindowsDone{}) << "nothing changed";
    window->RepaintPin->SetValueNotify(0, 0);
    window->WidthPin->SetValueNotify(0, 5);
    Frame();
    EXPECT_EQ(Desktop.Take(), TKWindowsDone{"move 200 0,192 1024x384"});
    window->XOutPin->Update(true);
    window->WidthOutPin->Update(true);
    window->HeightOutPin->Update(true);
    window->YOutPin->Update(true);
    EXPECT_DOUBLE_EQ(window->XOutPin->GetValue(0), 0);
    EXPECT_DOUBLE_EQ(window->YOutPin->GetValue(0), 0);
    EXPECT_DOUBLE_EQ(window->WidthOutPin->GetValue(0), 2);
    EXPECT_DOUBLE_EQ(window->HeightOutPin->GetValue(0), 1);
}

TEST_F(WindowNodesTest, HwndFindsWindowsByTheirWholeTitle) {
    auto* hwnd = Add<TKHWNDNode>();
    hwnd->TitlePin->SetValuesText("notes, paint, nothing, note");
    Frame();
    hwnd->HandlePin->Update(true);
    std::vector<double> handles;
    for (std::int32_t i = 0; i < hwnd->HandlePin->SliceCount; ++i) handles.push_back(hwnd->HandlePin->GetValue(i));
    EXPECT_EQ(handles, (std::vector<double>{200, 300, -1, -1}));
}

TEST_F(WindowNodesTest, SendMessageClosesAndReportsOtherCodesOnce) {
    auto* send = Add<TKSendMessageNode>();
    send->HandlePin->SetValuesText("200, 300");
    send->MessageCodePin->SetValuesText("16, 274");
    send->DoUpdatePin->SetValuesText("1");
    Frame();
    Frame();
    EXPECT_EQ(Desktop.Take(), (TKWindowsDone{"close 200", "close 200"}));
    int reports = 0;
    for (const auto& e : FLog->Entries) reports += e.second.find("0x112") != std::string::npos;
    EXPECT_EQ(reports, 1);
}

TEST_F(WindowNodesTest, ShowWindowAndUpdateWindowActOnTheBangedSlices) {
    auto* show = Add<TKShowWindowNode>();
    show->HandlePin->SetValuesText("200, -1, 300");
    show->DoHidePin->SetValuesText("1, 1, 1");
    show->DoBringToTopPin->SetValuesText("1, 0");
    Frame();
    EXPECT_EQ(Desktop.Take(), (TKWindowsDone{"show 200 1", "show 200 5"}));
    Remove(show);
    auto* update = Add<TKUpdateWindowNode>();
    update->HandlePin->SetValuesText("300, 200");
    update->UpdatePin->SetValueNotify(0, 1);
    Frame();
    EXPECT_EQ(Desktop.Take(), (TKWindowsDone{"repaint 300", "repaint 200"}));
}

TEST_F(WindowNodesTest, WindowListsKeepsTheProgramsOwnWindowsApart) {
    auto* lists = Add<TKWindowListsNode>();
    const auto read = [&] {
        Frame();
        for (TKPin* pin : {static_cast<TKPin*>(lists->TopLevelPin), static_cast<TKPin*>(lists->OwnWindowsPin),
                           static_cast<TKPin*>(lists->TopMostPin)})
            pin->Update(true);
        std::vector<std::string> out;
        for (std::int32_t i = 0; i < lists->TopLevelPin->SliceCount; ++i) out.push_back(lists->TopLevelPin->GetString(i));
        out.push_back("|");
        for (std::int32_t i = 0; i < lists->OwnWindowsPin->SliceCount; ++i)
            out.push_back(lists->OwnWindowsPin->GetString(i));
        out.push_back("|" + lists->TopMostPin->GetString(0));
        return out;
    };
    EXPECT_EQ(read(), (std::vector<std::string>{"notes", "paint", "|", "editor", "|notes"}));
    lists->UpdatePin->SetValueNotify(0, 0);
    Desktop.Windows.pop_back();
    EXPECT_EQ(read(), (std::vector<std::string>{"notes", "paint", "|", "editor", "|notes"})) << "not updated";
    lists->UpdatePin->SetValueNotify(0, 1);
    EXPECT_EQ(read(), (std::vector<std::string>{"notes", "|", "editor", "|notes"}));
}

}  // namespace
}  // namespace zarn::test
