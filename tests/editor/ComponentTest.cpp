// Node windows on Qt's offscreen platform: modes, placement in a box and in
// a window, box input forwarded to the canvas, bounds written back as edit
// actions, and full-screen claims per monitor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include "../core/PatchFixture.h"
#include "../platform/ui/gui/QtTestApp.h"
#include "core/node/Globals.h"
#include "editor/Component.h"
#include "platform/ui/FlowCoords.h"
#include "platform/ui/FlowCanvas.h"
#include "utils/ScreenInfo.h"

namespace zarn::test {
namespace {

// Two monitors side by side.
class TKTwoMonitors final : public IKMonitorList {
public:
    std::int32_t MonitorCount() const override { return Count; }
    TKMonitorInfo Monitor(std::int32_t Index) const override {
        return Index == 0 ? TKMonitorInfo{101, {0, 0, 1920, 1080}} : TKMonitorInfo{202, {1920, 0, 1920, 1080}};
    }
    std::int32_t Count = 2;
};

// Records what the components ask of the editor around them.
class TKRecordingHost final : public IKDockFormHost {
public:
    void AttachMainMenu(TKDockForm*) override {}
    void FormActivated(TKDockForm* Form) override { Activated.push_back(Form); }
    void FormDestroying(TKDockForm*) override {}
    void OpenFile(const std::string& File, TKDockForm*, QPoint) override { Opened.push_back(File); }
    void PopupMainMenu(QPoint ScreenPoint) override { Menus.push_back(ScreenPoint); }
    bool IsSpaceDown() override { return SpaceDown; }
    std::vector<TKDockForm*> Activated;
    std::vector<QPoint> Menus;
    std::vector<std::string> Opened;
    bool SpaceDown = false;
};

// What the canvas's viewport receives.
class TKMouseLog final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == QEvent::MouseButtonPress || Event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(Event);
            Events.push_back({Event->type(), mouse->position().toPoint(), mouse->modifiers()});
        }
        return false;
    }
    struct TKEntry {
        QEvent::Type Type;
        QPoint Point;
        Qt::KeyboardModifiers Modifiers;
    };
    std::vector<TKEntry> Events;
};

IKNodeComponent* NewComponent(TKBigNode* Node, TKControlParent Parent) {
    return new TKComponent(nullptr, Node, static_cast<QWidget*>(Parent));
}

class ComponentTest : public PatchTest {
protected:
    void SetUp() override {
        QtTestApp();
        PatchTest::SetUp();
        EnsureGlobals();
        InitTwipsPerPixel(nullptr);
        SetMonitorList(&FMonitors);
        SetMonitorLocator(&FLocator);
        SetDockFormHost(&FHost);
        InitComponentModes();
        RegisterComponentFactory(NodeClassOf<TKPTIOBoxNode>(), &NewComponent);
        Root = OpenRoot(WritePatch("root.znp", R"x(<NODE id="3" nodename="IOBox (PatchTest)"></NODE>)x"
                                               R"x(<NODE id="4" nodename="IOBox (PatchTest)"></NODE>)x"));
        ASSERT_NE(Root, nullptr);
        // Ids are renumbered on load: the children in file order.
        ASSERT_EQ(Root->ChildCount(), 2);
        A = dynamic_cast<TKBigNode*>(Root->GetChild(0));
        B = dynamic_cast<TKBigNode*>(Root->GetChild(1));
        ASSERT_TRUE(A && B);
        Root->PatchClass->OnActionPerformed.Subscribe(KMethod::Of<&ComponentTest::ActionPerformed>(this));
    }
    void TearDown() override {
        Root->PatchClass->OnActionPerformed.Unsubscribe(KMethod::Of<&ComponentTest::ActionPerformed>(this));
        RegisterComponentFactory(NodeClassOf<TKPTIOBoxNode>(), nullptr);
        PatchTest::TearDown();
        FinalizeComponentModes();
        SetDockFormHost(nullptr);
        SetMonitorLocator(nullptr);
        SetMonitorList(nullptr);
        DestroyGlobals();
    }
    // What a performed action carried for one node.
    struct TKPerformed {
        std::int32_t NodeId = -1;
        bool HasWindow = false;
        TKBounds Window;
        std::int32_t Mode = -1;
        std::int32_t StayOnTop = -1;
    };
    void ActionPerformed(void*, const TKVariant& Value) {
        auto* action = VariantObject<TKPatchAction>(Value);
        TKPerformed entry;
        if (TKNodeAction* node = action->FirstNode()) {
            entry.NodeId = node->GetId();
            if (TKBoundsAction* bounds = node->FindBounds(btWindow)) entry.HasWindow = bounds->GetRect(entry.Window, false);
            if (node->HasComponentMode()) entry.Mode = node->GetComponentMode();
            if (node->HasStayOnTop()) entry.StayOnTop = node->GetStayOnTop();
        }
        Performed.push_back(entry);
    }
    // The user's change of mode through a PATCH action, as the editor writes it.
    void SetMode(TKBigNode* Node, TKComponentMode Mode) {
        TKPatchAction* action = Root->NewPatchAction();
        action->AddNode(Node->NodeId)->SetComponentMode(Mode);
        Perform(action);
    }
    void SetWindowBounds(TKBigNode* Node, const TKBounds& Bounds) {
        TKPatchAction* action = Root->NewPatchAction();
        action->AddNode(Node->NodeId)->AddBounds(btWindow)->SetRect(Bounds);
        Perform(action);
    }
    TKComponent* ComponentOf(TKBigNode* Node) { return dynamic_cast<TKComponent*>(Node->Component); }

    TKTwoMonitors FMonitors;
    TKMonitorLocator FLocator;
    TKRecordingHost FHost;
    TKPatch* Root = nullptr;
    TKBigNode* A = nullptr;
    TKBigNode* B = nullptr;
    std::vector<TKPerformed> Performed;
};

TEST_F(ComponentTest, AWindowSitsAtItsWindowBoundsAndAUserMoveWritesThemBackInTwips) {
    SetWindowBounds(A, MakeBounds(1500, 3000, 4500, 3000));
    SetMode(A, cmInAWindow);
    TKComponent* form = ComponentOf(A);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->ComponentMode, cmInAWindow);
    EXPECT_TRUE(form->isWindow());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->geometry(), QRect(100, 200, 300, 200));
    QApplication::processEvents();

    Performed.clear();
    const QRect before = form->geometry();
    form->move(form->pos() + QPoint(10, 0));
    QApplication::processEvents();
    ASSERT_EQ(form->SizeMoving, 1);
    form->EndSizeMove();
    const QRect after = form->geometry();
    EXPECT_EQ(after.left(), before.left() + 10);
    ASSERT_EQ(Performed.size(), 1u);
    EXPECT_EQ(Performed[0].NodeId, A->NodeId);
    ASSERT_TRUE(Performed[0].HasWindow);
    EXPECT_EQ(Performed[0].Window, MakeBounds(after.left() * 15, after.top() * 15, 4500, 3000));
    EXPECT_EQ(A->GetBounds(btWindow), MakeBounds(after.left() * 15, after.top() * 15, 4500, 3000));
}

// A window opens wholly on the monitor it overlaps most (else the nearest),
// its frame included (the window manager's frame as a shown window has it;
// before any window is shown, 6 pixels at the sides and the bottom and 30 for
// the title bar): windows opened past the bottom edge, or at (0, 0) with the
// title bar above the screen. A shown window that the patch moves wholly
// beyond the desktop comes back 100 pixels inside it.
TEST_F(ComponentTest, AWindowOpensOnAMonitorAndOneMovedBeyondTheDesktopComesBack) {
    // Two monitors of 1920 x 1080 side by side: the desktop is 3840 pixels wide.
    SetWindowBounds(A, MakeBounds((3840 + 300) * 15, 1500, 3000, 1500));
    TKFrameMargins frame = ShownWindowFrame();
    SetMode(A, cmInAWindow);
    EXPECT_EQ(ComponentOf(A)->geometry().topLeft(), QPoint(3840 - frame.Right - 200, 100));
    SetWindowBounds(B, MakeBounds((3840 - 10) * 15, 1500, 3000, 1500));
    frame = ShownWindowFrame();
    SetMode(B, cmInAWindow);
    EXPECT_EQ(ComponentOf(B)->geometry().left(), 3840 - frame.Right - 200);
    SetWindowBounds(B, MakeBounds(-500 * 15, -400 * 15, 3000, 1500));
    EXPECT_EQ(ComponentOf(B)->geometry().topLeft(), QPoint(100 - 200, 100 - 100));
    // Stored at (0, 0), and larger than the monitor.
    SetMode(A, cmHidden);
    SetWindowBounds(A, MakeBounds(0, 0, 2500 * 15, 500 * 15));
    frame = ShownWindowFrame();
    SetMode(A, cmInAWindow);
    EXPECT_EQ(ComponentOf(A)->geometry(), QRect(frame.Left, frame.Top, 1920 - frame.Left - frame.Right, 500));
}

// Two windows stored at one spot, or kept on the screen into one spot (both
// near the same corner), joined one tabbed window by themselves. Placing
// never docks; only the user's drag does.
TEST_F(ComponentTest, WindowsPlacedAtOneSpotStayTwoWindows) {
    const struct {
        const char* Case;
        TKBounds A, B;
    } cases[] = {
        {"equal bounds", MakeBounds(1500, 1500, 3000, 1500), MakeBounds(1500, 1500, 3000, 1500)},
        {"both past the lower right corner", MakeBounds(1910 * 15, 1070 * 15, 3000, 1500),
         MakeBounds(1915 * 15, 1075 * 15, 3000, 1500)},
    };
    for (const auto& c : cases) {
        SetMode(A, cmHidden);
        SetMode(B, cmHidden);
        SetWindowBounds(A, c.A);
        SetWindowBounds(B, c.B);
        SetMode(A, cmInAWindow);
        SetMode(B, cmInAWindow);
        ASSERT_TRUE(ComponentOf(A) && ComponentOf(B)) << c.Case;
        EXPECT_FALSE(ComponentOf(A)->IsDocked()) << c.Case;
        EXPECT_FALSE(ComponentOf(B)->IsDocked()) << c.Case;
        EXPECT_TRUE(ComponentOf(A)->isVisible() && ComponentOf(B)->isVisible()) << c.Case;
    }
}

TEST_F(ComponentTest, ABoxLiesOnTheCanvasAndPassesLeftClicksToIt) {
    KFlowCanvas canvas;
    canvas.resize(800, 600);
    canvas.show();
    TKMouseLog log;
    canvas.viewport()->installEventFilter(&log);
    auto* form = new TKComponent(nullptr, A, nullptr);
    A->Component = form;
    form->SetComponentMode(cmInABox);
    form->SetParentControl(static_cast<QWidget*>(&canvas));
    form->SetNodeBounds(MakeBounds(1500, 750, 1575, 1200));
    EXPECT_EQ(form->parentWidget(), canvas.viewport());
    EXPECT_EQ(form->geometry(), QRect(101, 55, 103, 70));
    // Scroll and zoom move the box; its size stays.
    canvas.Model().xScroll = 750;
    canvas.Model().xZoom = 200;
    form->ApplyNodeBounds();
    EXPECT_EQ(form->geometry(), QRect(101, 55, 103, 70));

    form->BoxMouseDown(form, Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier, 5, 6);
    ASSERT_EQ(log.Events.size(), 2u);
    EXPECT_EQ(log.Events[0].Type, QEvent::MouseButtonPress);
    EXPECT_EQ(log.Events[0].Point, QPoint(106, 61));
    EXPECT_EQ(log.Events[0].Modifiers, Qt::ShiftModifier);
    EXPECT_EQ(log.Events[1].Type, QEvent::MouseButtonRelease);
    EXPECT_EQ(log.Events[1].Point, QPoint(106, 61));
    EXPECT_EQ(log.Events[1].Modifiers, Qt::NoModifier);
    EXPECT_EQ(GGlobals->ActiveDockForm, form);
    // A box never starts a dock drag.
    EXPECT_FALSE(form->IsDockDragging());
    // The right button edits, it does not click the canvas.
    form->BoxMouseDown(form, Qt::RightButton, Qt::NoModifier, 5, 6);
    EXPECT_EQ(log.Events.size(), 2u);

    // Middle click, or right click with Space: the main menu.
    form->BoxMouseUp(form, Qt::RightButton, Qt::NoModifier, 5, 6);
    EXPECT_TRUE(FHost.Menus.empty());
    FHost.SpaceDown = true;
    form->BoxMouseUp(form, Qt::RightButton, Qt::NoModifier, 5, 6);
    form->BoxMouseUp(form, Qt::MiddleButton, Qt::NoModifier, 5, 6);
    EXPECT_EQ(FHost.Menus.size(), 2u);

    // The canvas goes first: the node's pointer does not outlive the box.
    canvas.viewport()->removeEventFilter(&log);
    delete form;
    EXPECT_EQ(A->Component, nullptr);
}

TEST_F(ComponentTest, OneNodeIsFullScreenPerMonitorAndTogglingReturnsToTheRememberedMode) {
    ASSERT_EQ(GComponentMode->Count(), 2);
    SetMode(A, cmInAWindow);
    SetMode(B, cmInAWindow);
    SetMode(A, cmFullScreen);
    EXPECT_EQ(A->ComponentMode, cmFullScreen);
    EXPECT_TRUE(ComponentOf(A)->FullScreen);
    EXPECT_EQ(GComponentMode->Claims[0].Node, A);

    // B is on the same monitor: refused, and no action is written.
    TKComponentMode mode = cmFullScreen;
    EXPECT_FALSE(GComponentMode->RequestMode(B, true, mode, false, false));
    Performed.clear();
    GComponentMode->SetModeByUser(B, cmFullScreen);
    EXPECT_TRUE(Performed.empty());
    SetMode(B, cmFullScreen);
    EXPECT_EQ(B->ComponentMode, cmInAWindow);

    // The user's choice of full screen for A sends it back to its window.
    Performed.clear();
    GComponentMode->SetModeByUser(A, cmFullScreen);
    ASSERT_EQ(Performed.size(), 1u);
    EXPECT_EQ(Performed[0].NodeId, A->NodeId);
    EXPECT_EQ(Performed[0].Mode, cmInAWindow);
    EXPECT_EQ(A->ComponentMode, cmInAWindow);
    EXPECT_FALSE(ComponentOf(A)->FullScreen);
    EXPECT_EQ(GComponentMode->Claims[0].Node, nullptr);
    SetMode(B, cmFullScreen);
    EXPECT_EQ(B->ComponentMode, cmFullScreen);

    // A box that goes full screen comes back to its box.
    GComponentMode->SetModeByUser(B, cmFullScreen);
    SetMode(B, cmInABox);
    mode = cmFullScreen;
    EXPECT_TRUE(GComponentMode->RequestMode(B, false, mode, true, false));
    EXPECT_EQ(GComponentMode->Claims[0].ReturnMode, cmInABox);
}

// A patch saved with a node full screen opens it full screen straight from
// hidden. The claim remembered "hidden" as the mode to return to: the user's
// toggle (Alt+Enter) made the window vanish, and the next save wrote
// componentmode="Hidden". It returns to its window, at its window bounds.
TEST_F(ComponentTest, ANodeOpenedFullScreenTogglesBackToItsWindow) {
    SetWindowBounds(A, MakeBounds(1500, 3000, 4500, 3000));
    ASSERT_EQ(A->ComponentMode, cmHidden);
    SetMode(A, cmFullScreen);
    ASSERT_EQ(A->ComponentMode, cmFullScreen);
    EXPECT_EQ(GComponentMode->Claims[0].ReturnMode, cmInAWindow);

    Performed.clear();
    GComponentMode->SetModeByUser(A, cmFullScreen);
    ASSERT_EQ(Performed.size(), 1u);
    EXPECT_EQ(Performed[0].Mode, cmInAWindow);
    EXPECT_EQ(A->ComponentMode, cmInAWindow);
    TKComponent* window = ComponentOf(A);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->FullScreen);
    EXPECT_EQ(window->geometry(), QRect(100, 200, 300, 200));
}

TEST_F(ComponentTest, ChangingTheNumberOfMonitorsAddsOrCutsClaims) {
    GComponentMode->Claims[1].ReturnMode = cmInABox;
    GComponentMode->SetMonitorCount(3);
    ASSERT_EQ(GComponentMode->Count(), 3);
    EXPECT_EQ(GComponentMode->Claims[1].ReturnMode, cmInABox);
    EXPECT_EQ(GComponentMode->Claims[2].ReturnMode, cmInAWindow);
    EXPECT_EQ(GComponentMode->IndexOfMonitor(202), 1);
    FMonitors.Count = 1;
    GComponentMode->RefreshMonitors();
    EXPECT_EQ(GComponentMode->Count(), 1);
    EXPECT_EQ(GComponentMode->IndexOfMonitor(202), -1);
    // A monitor without an entry refuses full screen.
    FMonitors.Count = 2;
    SetWindowBounds(A, MakeBounds(2500 * 15, 0, 3000, 3000));
    TKComponentMode mode = cmFullScreen;
    EXPECT_FALSE(GComponentMode->RequestMode(A, false, mode, true, false));
}

TEST_F(ComponentTest, StayOnTopIsWrittenIntoEveryParentPatch) {
    SetMode(A, cmInAWindow);
    Performed.clear();
    ComponentOf(A)->ToggleStayOnTop();
    ASSERT_EQ(Performed.size(), 1u);
    EXPECT_EQ(Performed[0].NodeId, A->NodeId);
    EXPECT_EQ(Performed[0].StayOnTop, 1);
    EXPECT_EQ(ComponentOf(A)->StayOnTop, 1);
    EXPECT_EQ(ComponentOf(A)->GetCaption().substr(0, 2), "\xB0 ");
}

TEST_F(ComponentTest, ComponentsDockOnlyWhileBothAreWindows) {
    SetMode(A, cmInAWindow);
    SetMode(B, cmInAWindow);
    TKComponent* a = ComponentOf(A);
    TKComponent* b = ComponentOf(B);
    bool accept = true;
    a->DoDockOver(b, 10, 10, accept);
    EXPECT_TRUE(accept);
    a->DockClient(b);
    ASSERT_NE(a->DockList, nullptr);
    EXPECT_EQ(a->DockList, b->DockList);
    // Leaving the window mode leaves the stack.
    SetMode(B, cmFullScreen);
    EXPECT_EQ(a->DockList, nullptr);
    b = ComponentOf(B);
    a->DoDockOver(b, 10, 10, accept);
    EXPECT_FALSE(accept);
    a->DockClient(b);
    EXPECT_EQ(a->DockList, nullptr);
}

// A file dropped on a window is opened under the name the file dialog would
// give it: the file system's UTF-8 bytes were taken for code page text, so
// "Größe.znp" or a Japanese name became a file that did not exist.
TEST_F(ComponentTest, ADroppedFileIsOpenedUnderItsOwnName) {
    SetMode(A, cmInAWindow);
    TKComponent* form = ComponentOf(A);
    ASSERT_NE(form, nullptr);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromUtf8("/tmp/Gr\u00f6\u00dfe.znp")),
                  QUrl::fromLocalFile(QString::fromUtf8("/tmp/\u65e5\u672c.znp")),
                  QUrl(QStringLiteral("https://example.invalid/remote.znp"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form, &drop);
    EXPECT_EQ(FHost.Opened, (std::vector<std::string>{"/tmp/Gr\xf6\xdf" "e.znp", "/tmp/&#26085;&#26412;.znp"}));
}

}  // namespace
}  // namespace zarn::test
