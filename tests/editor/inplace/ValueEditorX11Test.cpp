// The endless drag on a real X server (an Xvfb of the test's own): the global
// mouse hook wraps the cursor at the desktop's bottom edge while the editor
// drags, and the value keeps falling from the top without a jump.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <string>

#include "../../platform/os/gui/Processes.h"
#include "core/input/GlobalInput.h"
#include "core/input/InputObjects.h"
#include "core/node/Globals.h"
#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/types/ValueSubType.h"
#include "editor/inplace/IOValueComponent.h"
#include "platform/os/X11GlobalInput.h"
#include "../../support/Patience.h"

// Xlib after Qt: its macros collide with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zarn::test {
namespace {

TEST(ValueEditorX11Test, AnEndlessDragWrapsTheCursorAtTheBottomEdgeAndKeepsFalling) {
    TKXvfb server;
    ASSERT_FALSE(server.Display.empty()) << "Xvfb could not be started";
    // The platform and display for this case only (cases after it in the same
    // process go back to the offscreen platform).
    struct TKRestoreEnvironment {
        ~TKRestoreEnvironment() {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            if (HadDisplay) {
                ::setenv("DISPLAY", Display.c_str(), 1);
            } else {
                ::unsetenv("DISPLAY");
            }
        }
        bool HadDisplay = std::getenv("DISPLAY") != nullptr;
        std::string Display = HadDisplay ? std::getenv("DISPLAY") : "";
    } restore;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DISPLAY", server.Display.c_str(), 1);
    int argc = 1;
    char name[] = "zarn_editor_tests";
    char* argv[] = {name, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    TKSteppedCounter counter;
    DestroyCoreSingletons();
    CreateGClock(&counter);
    EnsureCoreSingletons();
    CreateInputObjects(*GGlobals);
    TKGlobalMouse* mouse = GGlobals->GlobalMouse;
    {
        TKX11GlobalInput source(server.Display);
        SetGlobalInputSource(&source);
        mouse->StartHook();
        ASSERT_FALSE(mouse->HookUnavailable);
        Display* client = XOpenDisplay(server.Display.c_str());
        ASSERT_NE(client, nullptr);
        auto movePointer = [&](int X, int Y) {
            XTestFakeMotionEvent(client, 0, X, Y, CurrentTime);
            XSync(client, False);
        };
        auto deliverUntil = [&](auto Done) {
            const auto deadline = TKTestClock::now() + test::KTestPatience;
            while (!Done() && TKTestClock::now() < deadline) QApplication::processEvents(QEventLoop::AllEvents, 20);
            return Done();
        };

        TKValueSubType real(0, 0, -100, 100, 0.01, 0, "", "Test");
        QWidget window;
        window.setGeometry(250, 1040, 200, 40);
        auto* editor = new TKIOValueComponent(false, nullptr, &window);
        editor->SetSubType(&real);
        editor->SetBoxBounds({10, 10, 60, 20});
        editor->SetSliderStyle(ssNumberBox);
        editor->SetComponentMode(cmInABox);
        window.show();
        ASSERT_TRUE(deliverUntil([&] { return editor->isVisible(); }));
        // The editor takes one mouse move per frame (the main loop's repaint
        // starts the next). Here every move gets a frame of its own: rounds of
        // events are no frames, as how many moves one round brings depends on
        // the load (a move at the edge and the move of the wrap it causes may
        // come together, and the second would be dropped with nothing after it).
        struct TKFramePerMove : QObject {
            explicit TKFramePerMove(TKIOValueComponent* AEditor) : Editor(AEditor) {}
            bool eventFilter(QObject*, QEvent* Event) override {
                if (Event->type() == QEvent::MouseMove) Editor->Redraw();
                return false;
            }
            TKIOValueComponent* Editor;
        } framePerMove(editor);
        editor->installEventFilter(&framePerMove);

        movePointer(300, 1060);  // over the editor
        ASSERT_TRUE(deliverUntil([&] { return mouse->RawY == 1060 && QCursor::pos().y() == 1060; }));
        XTestFakeButtonEvent(client, 3, True, CurrentTime);
        XSync(client, False);
        ASSERT_TRUE(deliverUntil([&] { return mouse->EditorDrag == 1; }));

        movePointer(300, 1075);  // 15 px down: three steps
        ASSERT_TRUE(deliverUntil([&] { return editor->GetSliceY(0) < -0.025; }));
        EXPECT_NEAR(editor->GetSliceY(0), -0.03, 1e-12);

        // At the bottom edge the hook counts a wrap and puts the cursor at the top.
        movePointer(300, 1079);
        ASSERT_TRUE(deliverUntil([&] { return mouse->WrapCountY == 1 && editor->WrapCountY == 1; }));
        EXPECT_EQ(QCursor::pos().y(), 1);
        EXPECT_NEAR(editor->GetSliceY(0), -0.03, 1e-12);  // no jump
        movePointer(300, 11);
        ASSERT_TRUE(deliverUntil([&] { return editor->GetSliceY(0) < -0.045; }));
        EXPECT_NEAR(editor->GetSliceY(0), -0.05, 1e-12);

        XTestFakeButtonEvent(client, 3, False, CurrentTime);
        XSync(client, False);
        ASSERT_TRUE(deliverUntil([&] { return mouse->EditorDrag == 0; }));
        // The cursor is back where the drag began.
        ASSERT_TRUE(deliverUntil([&] { return QCursor::pos() == QPoint(300, 1060); }));

        mouse->StopHook();
        SetGlobalInputSource(nullptr);
        XCloseDisplay(client);
        delete editor;
    }
    FreeInputObjects(*GGlobals);
    DestroyCoreSingletons();
    FreeAllValueSubtypes();
    app.reset();
}

}  // namespace
}  // namespace zarn::test
