// Desktop-wide input and the window list on an X server of each test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "Processes.h"
#include "core/input/GlobalInput.h"
#include "platform/os/X11GlobalInput.h"
#include "platform/os/X11WindowSource.h"
#include "../../../support/Patience.h"

// Xlib after Qt: Xlib's macros collide with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace zarn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class X11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Server.Display.empty()) << "Xvfb could not be started";
        static int argc = 1;
        static char name[] = "zarn_os_gui_tests";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QCoreApplication>(argc, argv);
        Client = XOpenDisplay(Server.Display.c_str());
        ASSERT_NE(Client, nullptr);
    }
    void TearDown() override {
        SetGlobalInputSource(nullptr);
        RegisterWindowSource(nullptr);
        if (Client) XCloseDisplay(Client);
        App.reset();
    }

    // Runs the GUI thread's events until Done answers true (a hang guard only).
    template <typename F>
    bool DeliverUntil(F Done) {
        const auto deadline = TKTestClock::now() + test::KTestPatience;
        while (!Done() && TKTestClock::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return Done();
    }

    void Key(KeySym Sym, bool Down) {
        XTestFakeKeyEvent(Client, XKeysymToKeycode(Client, Sym), Down ? True : False, CurrentTime);
        XSync(Client, False);
    }

    TKXvfb Server;
    std::unique_ptr<QCoreApplication> App;
    Display* Client = nullptr;
};

TEST_F(X11Test, ShiftThenAThenShiftUpGivesThePressedKeysTexts) {
    TKX11GlobalInput source(Server.Display);
    SetGlobalInputSource(&source);
    TKGlobalKeyboard keyboard;
    keyboard.StartHook();
    ASSERT_EQ(keyboard.HookCount, 1);
    ASSERT_FALSE(keyboard.HookUnavailable);

    std::vector<std::string> texts;
    auto step = [&](KeySym Sym, bool Down, const std::string& Expected) {
        Key(Sym, Down);
        DeliverUntil([&] { return keyboard.GetPressedKeys() == Expected; });
        texts.push_back(keyboard.GetPressedKeys());
    };
    step(XK_Shift_L, true, "<SHIFT>");
    step(XK_a, true, "<SHIFT>A");
    EXPECT_EQ(keyboard.LastKey, 65);
    step(XK_Shift_L, false, "A");
    EXPECT_EQ(keyboard.LastKey, 0);
    step(XK_a, false, "");
    EXPECT_THAT(texts, ElementsAre("<SHIFT>", "<SHIFT>A", "A", ""));

    // Unhooked: keys no longer arrive.
    keyboard.StopHook();
    Key(XK_b, true);
    Key(XK_b, false);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(keyboard.GetPressedKeys(), "");
}

TEST_F(X11Test, KeysTypedForTheDesktopArriveAsRecordedKeys) {
    TKX11GlobalInput source(Server.Display);
    SetGlobalInputSource(&source);
    // The test's server repeats no held key (a repeat would be recorded as a
    // release and a press).
    TKGlobalKeyboard keyboard;
    keyboard.StartHook();
    ASSERT_EQ(keyboard.HookCount, 1);
    struct TKSendCase {
        std::uint16_t Key;
        bool Down;
        const char* Pressed;
    };
    const TKSendCase cases[] = {
        {16, true, "<SHIFT>"}, {65, true, "<SHIFT>A"}, {16, false, "A"}, {112, true, "A<F1>"},
        {65, false, "<F1>"},   {112, false, ""},
    };
    for (const TKSendCase& c : cases) {
        EXPECT_TRUE(source.SendKey(c.Key, c.Down)) << c.Key;
        EXPECT_TRUE(DeliverUntil([&] { return keyboard.GetPressedKeys() == c.Pressed; }))
            << c.Key << " gives " << keyboard.GetPressedKeys();
    }
    EXPECT_FALSE(source.SendKey(0, true));
    EXPECT_FALSE(source.SendKey(252, true)) << "<NONAME> is on no key";
    keyboard.StopHook();
}

TEST_F(X11Test, CycleModeWrapsTheCursorAtTheScreenEdge) {
    TKX11GlobalInput source(Server.Display);
    SetGlobalInputSource(&source);
    const TKVirtualDesktop desktop = [&] {
        std::string reason;
        EXPECT_TRUE(source.Open(reason)) << reason;
        return source.VirtualDesktop();
    }();
    EXPECT_EQ(desktop.Width, 1920);
    EXPECT_EQ(desktop.Height, 1080);

    TKGlobalMouse mouse;
    mouse.StartHook();
    ASSERT_EQ(mouse.HookCount, 1);
    mouse.SetCycleMode(true);
    GJustWarped = false;

    XTestFakeMotionEvent(Client, -1, 1919, 500, CurrentTime);
    XSync(Client, False);
    ASSERT_TRUE(DeliverUntil([&] { return mouse.WrapCountX == 1; }));
    EXPECT_EQ(mouse.RawX, 1);
    EXPECT_EQ(mouse.RawY, 500);
    EXPECT_NEAR(mouse.CycleX, 2.0 * 1 / 1919 - 1 + 2, 1e-9);
    // The move the jump causes arrives next and is taken as it is.
    EXPECT_TRUE(DeliverUntil([&] { return !GJustWarped; }));
    EXPECT_EQ(mouse.WrapCountX, 1);
    EXPECT_EQ(mouse.RawX, 1);

    // The cursor itself went over to the other side.
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    ASSERT_TRUE(XQueryPointer(Client, DefaultRootWindow(Client), &root, &child, &rootX, &rootY, &x, &y, &mask));
    EXPECT_EQ(rootX, 1);
    EXPECT_EQ(rootY, 500);

    // Across the middle and past the right edge again: a second wrap, CycleX
    // two further on.
    XTestFakeMotionEvent(Client, -1, 960, 500, CurrentTime);
    XTestFakeMotionEvent(Client, -1, 1919, 500, CurrentTime);
    XSync(Client, False);
    ASSERT_TRUE(DeliverUntil([&] { return mouse.WrapCountX == 2; }));
    EXPECT_NEAR(mouse.CycleX, 2.0 * 1 / 1919 - 1 + 4, 1e-9);

    // Buttons arrive too.
    XTestFakeButtonEvent(Client, 3, True, CurrentTime);
    XSync(Client, False);
    EXPECT_TRUE(DeliverUntil([&] { return mouse.RightButton == 1; }));
    XTestFakeButtonEvent(Client, 3, False, CurrentTime);
    XSync(Client, False);
    EXPECT_TRUE(DeliverUntil([&] { return mouse.RightButton == 0; }));
    mouse.StopHook();
}

TEST_F(X11Test, WithoutADisplayTheHooksReportOnceAndStayOff) {
    TKX11GlobalInput source(":999");  // no such server
    SetGlobalInputSource(&source);
    TKGlobalKeyboard keyboard;
    keyboard.StartHook();
    keyboard.StartHook();
    EXPECT_TRUE(keyboard.HookUnavailable);
    EXPECT_EQ(keyboard.HookCount, 0);
}

Window MakeWindow(Display* D, const char* Title, const char* Class, bool Mapped) {
    const Window w = XCreateSimpleWindow(D, DefaultRootWindow(D), 10, 10, 100, 100, 0, 0, 0);
    XStoreName(D, w, Title);
    XChangeProperty(D, w, XInternAtom(D, "_NET_WM_NAME", False), XInternAtom(D, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(Title), static_cast<int>(std::strlen(Title)));
    XClassHint hint{const_cast<char*>("zarn"), const_cast<char*>(Class)};
    XSetClassHint(D, w, &hint);
    if (Mapped) XMapWindow(D, w);
    return w;
}

std::vector<std::string> Titles(const TKWindowList& List) {
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < List.Count(); ++i) titles.push_back(List.GetTitle(i));
    return titles;
}

TEST_F(X11Test, TheWindowListShowsTheDesktopsWindows) {
    const Window a = MakeWindow(Client, "zarn window A", "ZarnA", true);
    const Window b = MakeWindow(Client, "zarn window B", "ZarnB", false);
    const Window c = MakeWindow(Client, "zarn window \xc3\xa4", "ZarnC", true);
    XSync(Client, False);

    TKX11WindowSource source(Server.Display);
    source.SetApplicationTitle("zarn");
    RegisterWindowSource(&source);
    EXPECT_EQ(FindWindowByTitle("zarn window A"), a);
    EXPECT_EQ(FindWindowByTitle("zarn window B"), b);
    EXPECT_EQ(FindWindowByTitle("zarn window \xc3\xa4"), c);
    EXPECT_EQ(FindWindowByTitle("zarn window"), 0u);

    TKWindowList list;
    list.Refresh({}, false);
    EXPECT_THAT(Titles(list), UnorderedElementsAre("zarn window A", "zarn window B", "zarn window \xc3\xa4"));
    list.Refresh({}, true);
    EXPECT_THAT(Titles(list), UnorderedElementsAre("zarn window A", "zarn window \xc3\xa4"));
    list.Refresh({"zarn window A"}, true);
    EXPECT_THAT(Titles(list), ElementsAre("zarn window \xc3\xa4"));
    EXPECT_EQ(list.Get(0)->ClassName, "ZarnC");
    EXPECT_EQ(list.GetHandle(0), c);

    // The window stacked on top comes first.
    XRaiseWindow(Client, a);
    XSync(Client, False);
    list.Refresh({}, true);
    EXPECT_THAT(Titles(list), ElementsAre("zarn window A", "zarn window \xc3\xa4"));

    // A window that is gone by the time it is looked at is simply missing.
    XDestroyWindow(Client, b);
    XSync(Client, False);
    list.Refresh({}, false);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_NE(GetCursorUnderMouse(), 0u);
}

// The window's opacity property; -1 without one.
long OpacityOf(Display* D, Window W) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(D, W, XInternAtom(D, "_NET_WM_WINDOW_OPACITY", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        if (count == 1) value = static_cast<long>(*reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul);
        XFree(data);
    }
    return value;
}

TEST_F(X11Test, WindowsAreMovedFadedHiddenAndAskedToClose) {
    const Window w = MakeWindow(Client, "zarn moved window", "ZarnM", true);
    const Atom deleteWindow = XInternAtom(Client, "WM_DELETE_WINDOW", False);
    Atom protocols[] = {deleteWindow};
    XSetWMProtocols(Client, w, protocols, 1);
    XSelectInput(Client, w, StructureNotifyMask);
    XSync(Client, False);
    TKX11WindowSource source(Server.Display);
    RegisterWindowSource(&source);

    const TKWindowRect screen = source.PrimaryScreen();
    EXPECT_EQ(screen.Width, 1920);
    EXPECT_EQ(screen.Height, 1080);
    EXPECT_TRUE(source.MoveWindow(w, {480, 270, 960, 540}, true));
    XSync(Client, False);
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    ASSERT_TRUE(XGetGeometry(Client, w, &root, &x, &y, &width, &height, &border, &depth));
    EXPECT_EQ((std::vector<int>{x, y, int(width), int(height)}), (std::vector<int>{480, 270, 960, 540}));
    TKWindowRect back;
    EXPECT_TRUE(source.GetWindowRect(w, back));
    EXPECT_EQ(back.Left, 480);
    EXPECT_EQ(back.Height, 540);
    EXPECT_TRUE(source.MoveWindow(w, {0, 0, 0, 0}, false)) << "a size of 0 becomes 1 pixel";
    XSync(Client, False);
    ASSERT_TRUE(XGetGeometry(Client, w, &root, &x, &y, &width, &height, &border, &depth));
    EXPECT_EQ(width, 1u);

    EXPECT_TRUE(source.SetWindowOpacity(w, 0.5));
    XSync(Client, False);
    EXPECT_EQ(OpacityOf(Client, w), 0x7FFFFFFF);

    EXPECT_TRUE(source.ShowWindow(w, TKShowCommand::Hide));
    XSync(Client, False);
    XWindowAttributes attributes{};
    XGetWindowAttributes(Client, w, &attributes);
    EXPECT_EQ(attributes.map_state, IsUnmapped);
    EXPECT_TRUE(source.ShowWindow(w, TKShowCommand::Show));
    XSync(Client, False);
    XGetWindowAttributes(Client, w, &attributes);
    EXPECT_EQ(attributes.map_state, IsViewable);

    // Bad handles fail quietly, without ending the process.
    EXPECT_TRUE(source.ShowWindow(0x1FFFFFFF, TKShowCommand::Hide));
    EXPECT_FALSE(source.GetWindowRect(0x1FFFFFFF, back));

    EXPECT_TRUE(source.CloseWindow(w));
    bool asked = false;
    DeliverUntil([&] {
        while (XPending(Client)) {
            XEvent e{};
            XNextEvent(Client, &e);
            asked = asked || (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow);
        }
        return asked;
    });
    EXPECT_TRUE(asked) << "the window got WM_DELETE_WINDOW";
}

// The window's _NET_WM_STATE atoms.
std::vector<Atom> NetStateOf(Display* D, Window W) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(D, W, XInternAtom(D, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        const auto* items = reinterpret_cast<const Atom*>(data);
        atoms.assign(items, items + count);
        XFree(data);
    }
    return atoms;
}

TEST_F(X11Test, TaskbarSkipGoesToTheWindowManagerOrIntoAnUnmappedWindow) {
    const Atom skip = XInternAtom(Client, "_NET_WM_STATE_SKIP_TASKBAR", False);
    const Atom above = XInternAtom(Client, "_NET_WM_STATE_ABOVE", False);
    TKX11WindowSource source(Server.Display);

    // Unmapped: the window's own state gains and loses the atom, keeping the rest.
    const Window hidden = MakeWindow(Client, "zarn unmapped window", "ZarnU", false);
    XChangeProperty(Client, hidden, XInternAtom(Client, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&above), 1);
    XSync(Client, False);
    EXPECT_TRUE(source.SetSkipTaskbar(hidden, true));
    EXPECT_THAT(NetStateOf(Client, hidden), ElementsAre(above, skip));
    EXPECT_TRUE(source.SetSkipTaskbar(hidden, true));
    EXPECT_THAT(NetStateOf(Client, hidden), ElementsAre(above, skip)) << "not added twice";
    EXPECT_TRUE(source.SetSkipTaskbar(hidden, false));
    EXPECT_THAT(NetStateOf(Client, hidden), ElementsAre(above));

    // Mapped: a request to the window manager (the test stands in for one).
    const Window shown = MakeWindow(Client, "zarn mapped window", "ZarnS", true);
    XSelectInput(Client, DefaultRootWindow(Client), SubstructureRedirectMask);
    XSync(Client, False);
    EXPECT_TRUE(source.SetSkipTaskbar(shown, true));
    std::vector<long> request;
    DeliverUntil([&] {
        XSync(Client, False);
        while (XPending(Client)) {
            XEvent e{};
            XNextEvent(Client, &e);
            if (e.type == ClientMessage && e.xclient.window == shown)
                request = {e.xclient.data.l[0], e.xclient.data.l[1]};
        }
        return !request.empty();
    });
    EXPECT_EQ(request, (std::vector<long>{1, static_cast<long>(skip)}));
    EXPECT_TRUE(NetStateOf(Client, shown).empty()) << "a mapped window's state is the window manager's";
    XSelectInput(Client, DefaultRootWindow(Client), NoEventMask);

    EXPECT_FALSE(source.SetSkipTaskbar(0x1FFFFFFF, true)) << "no such window";
}

TEST_F(X11Test, TheCursorIsPlacedOnItsMonitorAndItsHidesCounted) {
    // Two monitors side by side on the one screen.
    const Window rootWindow = DefaultRootWindow(Client);
    for (int i = 0; i < 2; ++i) {
        XRRMonitorInfo m{};
        m.name = XInternAtom(Client, i ? "ZARN-B" : "ZARN-A", False);
        m.primary = i == 0;
        m.x = i * 960, m.y = 0, m.width = 960, m.height = 1080;
        m.mwidth = 300, m.mheight = 300;
        m.noutput = 0;
        XRRSetMonitor(Client, rootWindow, &m);
    }
    XSync(Client, False);
    TKX11GlobalInput source(Server.Display);
    std::string reason;
    ASSERT_TRUE(source.Open(reason)) << reason;
    const auto monitor = source.MonitorAt(1500, 10);
    EXPECT_EQ((std::vector<int>{monitor.Left, monitor.Width}), (std::vector<int>{960, 960}));
    const auto first = source.MonitorAt(-5, -5);
    EXPECT_EQ(first.Left, 0) << "off every monitor: the first";

    source.SetCursorPos(1500, 10);
    std::int32_t x = 0, y = 0;
    ASSERT_TRUE(source.GetCursorPos(x, y));
    EXPECT_EQ(x, 1500);
    EXPECT_EQ(y, 10);

    EXPECT_EQ(source.ShowCursor(false), -1);
    EXPECT_EQ(source.ShowCursor(false), -2);
    EXPECT_EQ(source.ShowCursor(true), -1);
    EXPECT_EQ(source.ShowCursor(true), 0);
    EXPECT_EQ(source.CursorCount(), 0);
}

}  // namespace
}  // namespace zarn::test
