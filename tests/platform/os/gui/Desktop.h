// The desktop the window-manager tests run the program on: an X server of
// the test's own with openbox, a look from outside at the program's windows,
// the user's keys and clicks through xdotool, and the program started there
// with patch files of the test's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "Processes.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zarn::test {

#ifdef ZARN_PROGRAM

using namespace std::chrono_literals;

// The program under test: this build's, or the one ZARN_TEST_PROGRAM names
// (the release build's, which the test command runs some of these against:
// a freed window the sanitizer build happened not to touch crashed it).
inline std::string ProgramUnderTest() {
    const char* other = std::getenv("ZARN_TEST_PROGRAM");
    return other && *other ? other : ZARN_PROGRAM;
}

inline bool Eventually(const std::function<bool()>& Holds);

// The desktop a user has: the server, openbox on it, and a look from outside
// at the program's windows.
class TKDesktop {
public:
    // Config: openbox's configuration file ("": its own defaults).
    explicit TKDesktop(const std::string& Config = "") {
        if (FServer.Display.empty()) return;
        FDisplay = XOpenDisplay(FServer.Display.c_str());
        if (!FDisplay) return;
        // The program's windows come and go while they are looked at: a window
        // gone between listing it and asking its attributes made Xlib's default
        // handler end the whole test ("BadWindow" on X_GetWindowAttributes).
        // A failed request answers false, which every look here handles.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        std::vector<std::string> args{"--sm-disable"};
        if (!Config.empty()) args.insert(args.end(), {"--config-file", Config});
        FWindowManager.emplace("openbox", args, std::map<std::string, std::string>{{"DISPLAY", FServer.Display}});
        const auto deadline = TKTestClock::now() + KTestPatience;
        while (!Property(DefaultRootWindow(FDisplay), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).size() &&
               TKTestClock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        Ready = !Property(DefaultRootWindow(FDisplay), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
    }
    ~TKDesktop() {
        if (FDisplay) XCloseDisplay(FDisplay);
    }

    const std::string& Name() const { return FServer.Display; }
    bool Ready = false;

    struct TKShown {
        Window Id;
        std::string Title;
        std::string Role;
    };

    // The windows the window manager shows (its client list), with title and role.
    std::vector<TKShown> Shown() {
        std::vector<TKShown> shown;
        const std::vector<unsigned long> ids =
            Property(DefaultRootWindow(FDisplay), "_NET_CLIENT_LIST", XA_WINDOW);
        for (unsigned long id : ids) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(FDisplay, id, &attributes) || attributes.map_state != IsViewable) continue;
            shown.push_back({id, Text(id, "_NET_WM_NAME"), Text(id, "WM_WINDOW_ROLE")});
        }
        return shown;
    }

    // The first shown window that Match accepts, waiting up to Timeout.
    std::optional<TKShown> WaitFor(const std::function<bool(const TKShown&)>& Match,
                                   std::chrono::milliseconds Timeout = KTestPatience) {
        const auto deadline = TKTestClock::now() + Timeout;
        do {
            for (const TKShown& window : Shown())
                if (Match(window)) return window;
            std::this_thread::sleep_for(100ms);
        } while (TKTestClock::now() < deadline);
        return std::nullopt;
    }
    std::optional<TKShown> WaitForTitle(const std::string& Part, std::chrono::milliseconds Timeout = KTestPatience) {
        return WaitFor([&](const TKShown& W) { return W.Title.find(Part) != std::string::npos; }, Timeout);
    }
    std::optional<TKShown> WaitForRole(const std::string& Role, std::chrono::milliseconds Timeout = KTestPatience) {
        return WaitFor([&](const TKShown& W) { return W.Role == Role; }, Timeout);
    }

    // A shown window with the window manager's frame, in screen pixels:
    // left, top, right and bottom edges (right and bottom just outside).
    struct TKFrame {
        int Left = 0, Top = 0, Right = 0, Bottom = 0;
    };
    std::optional<TKFrame> FrameOf(Window Id) {
        Window root = 0, child = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(FDisplay, Id, &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
        if (!XTranslateCoordinates(FDisplay, Id, root, 0, 0, &x, &y, &child)) return std::nullopt;
        std::vector<unsigned long> extents = Property(Id, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        extents.resize(4, 0);
        return TKFrame{x - int(extents[0]), y - int(extents[2]), x + int(width) + int(extents[1]),
                       y + int(height) + int(extents[3])};
    }
    std::pair<int, int> ScreenSize() {
        return {DisplayWidth(FDisplay, DefaultScreen(FDisplay)), DisplayHeight(FDisplay, DefaultScreen(FDisplay))};
    }
    // Whether the window's frame covers the whole screen.
    bool CoversScreen(Window Id) {
        const auto [width, height] = ScreenSize();
        const std::optional<TKFrame> frame = FrameOf(Id);
        return frame && frame->Left <= 0 && frame->Top <= 0 && frame->Right >= width && frame->Bottom >= height;
    }
    // Whether a window named Name (WM_NAME) is mapped anywhere on the screen,
    // also one the window manager does not list (tips, pop-ups).
    bool MappedWithName(const std::string& Name) { return MappedWindowNamed(Name).has_value(); }
    // The first such window.
    std::optional<Window> MappedWindowNamed(const std::string& Name) {
        std::vector<Window> pending{DefaultRootWindow(FDisplay)};
        while (!pending.empty()) {
            const Window w = pending.back();
            pending.pop_back();
            XWindowAttributes attributes{};
            char* name = nullptr;
            if (XGetWindowAttributes(FDisplay, w, &attributes) && attributes.map_state == IsViewable &&
                XFetchName(FDisplay, w, &name) && name) {
                const bool match = Name == name;
                XFree(name);
                if (match) return w;
            }
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(FDisplay, w, &root, &parent, &children, &count)) {
                pending.insert(pending.end(), children, children + count);
                if (children) XFree(children);
            }
        }
        return std::nullopt;
    }
    // Moves the window as a user's drag of its title bar does: through the
    // window manager, while the window is on the screen.
    void Move(Window Id, int X, int Y) {
        Run({"windowmove", "--sync", std::to_string(Id), std::to_string(X), std::to_string(Y)});
    }

    // Moves the pointer to (X, Y) inside the window.
    void PointAt(Window Id, int X, int Y) {
        Run({"mousemove", "--window", std::to_string(Id), std::to_string(X), std::to_string(Y)});
    }
    void Resize(Window Id, int Width, int Height) {
        Run({"windowsize", "--sync", std::to_string(Id), std::to_string(Width), std::to_string(Height)});
    }

    // What a pager or the title bar's close button asks the window manager
    // for; openbox sends the window its WM_DELETE_WINDOW.
    void CloseByWindowManager(Window Id) { SendClientMessage(Id, "_NET_CLOSE_WINDOW", {CurrentTime, 2}); }

    // The client windows from the bottom of the stack to its top.
    std::vector<unsigned long> Stacking() {
        return Property(DefaultRootWindow(FDisplay), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    }
    // Whether Upper lies above Lower in the window manager's stack.
    bool IsAbove(Window Upper, Window Lower) {
        const std::vector<unsigned long> stack = Stacking();
        const auto upper = std::find(stack.begin(), stack.end(), Upper);
        const auto lower = std::find(stack.begin(), stack.end(), Lower);
        return upper != stack.end() && lower != stack.end() && upper > lower;
    }
    Window ActiveWindow() {
        const std::vector<unsigned long> active =
            Property(DefaultRootWindow(FDisplay), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return active.empty() ? 0 : active[0];
    }
    // Activates the window as a click on its title does; true once the
    // window manager has it active and its program has come round its
    // event loop since (what the test sends next goes to that window).
    // False at once for a window that is no more (a renderer's window is
    // made anew when it leaves full screen): what is sent next goes to
    // whichever window has the keyboard.
    bool Activate(Window Id) {
        // xdotool's wait for the activation never ends for a window that is
        // active already.
        if (ActiveWindow() != Id && Exists(Id)) Run({"windowactivate", "--sync", std::to_string(Id)});
        const auto deadline = TKTestClock::now() + KTestPatience;
        while (ActiveWindow() != Id) {
            if (TKTestClock::now() >= deadline || !Exists(Id)) return false;
            std::this_thread::sleep_for(50ms);
        }
        return RoundTrip(Id);
    }
    bool Exists(Window Id) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(FDisplay, Id, &attributes) != 0;
    }

    // A left click at (X, Y) inside the window, as a user's.
    void Click(Window Id, int X, int Y) {
        Run({"mousemove", "--window", std::to_string(Id), std::to_string(X), std::to_string(Y)});
        Run({"click", "1"});
    }

    // A double click with the left button at (X, Y) inside the window. The
    // pointer's move and both clicks reach the server in one request, so
    // the server stamps them a moment apart however busy the machine: two
    // clicks sent 80 ms apart by a tool the machine held between them came
    // further apart than the toolkit's double-click time, and the field they
    // were to open stayed shut.
    void DoubleClick(Window Id, int X, int Y) {
        Window child = 0;
        int rootX = 0, rootY = 0;
        if (!XTranslateCoordinates(FDisplay, Id, DefaultRootWindow(FDisplay), X, Y, &rootX, &rootY, &child)) return;
        XTestFakeMotionEvent(FDisplay, DefaultScreen(FDisplay), rootX, rootY, CurrentTime);
        for (int click = 0; click < 2; ++click) {
            XTestFakeButtonEvent(FDisplay, 1, True, CurrentTime);
            XTestFakeButtonEvent(FDisplay, 1, False, CurrentTime);
        }
        XSync(FDisplay, False);
    }

    // A click of Button (1 left, 3 right) where the pointer is.
    void Button(int Button) { Run({"click", std::to_string(Button)}); }
    // A click of Button with Keys held (xdotool's names).
    void ButtonWith(const std::string& Keys, int Button) {
        Run({"keydown", Keys});
        Run({"click", std::to_string(Button)});
        Run({"keyup", Keys});
    }
    // Text typed to whichever window has the keyboard; returns once the
    // program that owns Window has come round its loop after the keys (or
    // Window went). What follows may not reach the program through the
    // server: a signal to quit overtook keys still in its queue, and the
    // typing never reached the field the quit saved.
    void TypeToFocus(Window Id, const std::string& Text) {
        Run({"type", "--delay", "30", Text});
        Taken(Id);
    }
    // What the window manager's minimise button asks for; returns once the
    // window is off the screen.
    void Minimise(Window Id) { Run({"windowminimize", "--sync", std::to_string(Id)}); }

    // Activates the window (as a click on it would) and types Keys there
    // (xdotool's names); returns once the program has come round its loop
    // after them. The keys go out once the window is active and its program
    // has come round its loop since (Activate), not after a pause: a pause
    // that an idle machine always outlasted was no promise on a loaded one.
    // The user's steps come apart, though: the program takes steps made
    // within half a second of each other as one group to undo (a drag's many
    // moves), and a test's keys are steps of their own. A loaded machine
    // only spaces them further.
    static constexpr std::chrono::milliseconds KStepApart{600};
    void Keys(Window Id, const std::string& Keys) {
        Activate(Id);
        Run({"key", "--clearmodifiers", Keys});
        Taken(Id);
        std::this_thread::sleep_for(KStepApart);
    }
    // The window that has the keyboard (the server's input focus).
    Window FocusWindow() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(FDisplay, &focus, &revert);
        return focus;
    }

    // A window of another program's (the test's own), titled Title, shown
    // and listed by the window manager; it lives as long as the desktop. 0
    // when none came.
    Window ShowOtherProgramsWindow(const std::string& Title) {
        const Window id = XCreateSimpleWindow(FDisplay, DefaultRootWindow(FDisplay), 300, 300, 200, 100, 0, 0, 0);
        XStoreName(FDisplay, id, Title.c_str());
        XChangeProperty(FDisplay, id, XInternAtom(FDisplay, "_NET_WM_NAME", False),
                        XInternAtom(FDisplay, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(Title.data()), static_cast<int>(Title.size()));
        XMapWindow(FDisplay, id);
        XFlush(FDisplay);
        return WaitFor([&](const TKShown& W) { return W.Id == id; }) ? id : 0;
    }
    // Activates a window that answers no ping (ShowOtherProgramsWindow's):
    // true once the window manager has it active.
    bool ActivateOtherProgramsWindow(Window Id) {
        if (ActiveWindow() != Id) Run({"windowactivate", "--sync", std::to_string(Id)});
        return Eventually([&] { return ActiveWindow() == Id; });
    }
    // Whether the window manager has come to a request of the test's, and
    // so to every one that reached it before (a program's request to
    // activate one of its windows among them): it marks Own (a window of
    // ShowOtherProgramsWindow's) skipped by the pager, or no longer, and the
    // mark shows.
    bool WindowManagerRoundTrip(Window Own) {
        const bool before = HasState(Own, "SKIP_PAGER");
        SendClientMessage(Own, "_NET_WM_STATE",
                          {2, static_cast<long>(XInternAtom(FDisplay, "_NET_WM_STATE_SKIP_PAGER", False)), 0, 2});
        return Eventually([&] { return HasState(Own, "SKIP_PAGER") != before; });
    }
    // Keys to whichever window has the keyboard, without asking the window
    // manager for anything (it may be stopped).
    void KeysToFocus(const std::string& Keys) { Run({"key", "--clearmodifiers", Keys}); }
    // Text typed into the window, as Keys types keys.
    void Type(Window Id, const std::string& Text) {
        Activate(Id);
        Run({"type", "--delay", "30", Text});
        Taken(Id);
        std::this_thread::sleep_for(KStepApart);
    }
    // Whether the program that owns the window has come round its loop since
    // this call, or the window went meanwhile (what was typed into it closed
    // it, and no ping reaches it any more).
    bool Taken(Window Id) { return RoundTrip(Id, true); }

    // Stops a process group of the test's (the window manager, the program)
    // until the guard ends: what is asked of it meanwhile waits in its queue,
    // as on a loaded machine, and reaches it all at once.
    struct TKPause {
        explicit TKPause(pid_t Group) : Group(Group) {
            if (Group > 0) ::kill(-Group, SIGSTOP);
        }
        ~TKPause() {
            if (Group > 0) ::kill(-Group, SIGCONT);
        }
        TKPause(const TKPause&) = delete;
        TKPause& operator=(const TKPause&) = delete;
        pid_t Group;
    };
    pid_t WindowManagerPid() const { return FWindowManager ? FWindowManager->Pid() : 0; }
    // What a pager or the window manager's own key asks for: the window in
    // full screen, here also out of the pager's list, a mark that tells when
    // the window manager has come to this request (and so to every one
    // before it).
    void AskFullScreenMarked(Window Id) {
        SendClientMessage(Id, "_NET_WM_STATE",
                          {1, static_cast<long>(XInternAtom(FDisplay, "_NET_WM_STATE_FULLSCREEN", False)),
                           static_cast<long>(XInternAtom(FDisplay, "_NET_WM_STATE_SKIP_PAGER", False)), 2});
    }
    // Whether the window manager has the window in the state (_NET_WM_STATE_ and Name).
    bool HasState(Window Id, const std::string& Name) {
        const Atom state = XInternAtom(FDisplay, ("_NET_WM_STATE_" + Name).c_str(), False);
        const std::vector<unsigned long> states = Property(Id, "_NET_WM_STATE", XA_ATOM);
        return std::find(states.begin(), states.end(), state) != states.end();
    }

    // Whether the program that owns the window has come round its event loop
    // since this call: the window manager's ping (_NET_WM_PING), which the
    // toolkit answers from the loop, answered within the test's patience.
    // What the program asked of the server before that answer, the server
    // took before anything the test asks afterwards.
    // With Gone, a window that is unmapped or destroyed before the answer
    // counts as an answer.
    bool RoundTrip(Window Id, bool Gone = false) {
        // A connection of its own, which listens on the root window for the
        // answer, so that the desktop's own connection gets no events.
        Display* display = XOpenDisplay(FServer.Display.c_str());
        if (!display) return false;
        const Window root = DefaultRootWindow(display);
        // The toolkit sends its answer to the root window for StructureNotify.
        XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
        if (Gone) {
            // Listening first, then looking: a window that goes after the look
            // says so by an event.
            XSelectInput(display, Id, StructureNotifyMask);
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, Id, &attributes) || attributes.map_state == IsUnmapped) {
                XCloseDisplay(display);
                return true;
            }
        }
        const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
        static long serial = 0;
        const long mark = ++serial;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Id;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = mark;
        event.xclient.data.l[2] = static_cast<long>(Id);
        XSendEvent(display, Id, False, NoEventMask, &event);
        XFlush(display);
        bool answered = false;
        const auto deadline = TKTestClock::now() + KTestPatience;
        while (!answered && TKTestClock::now() < deadline) {
            if (XPending(display) == 0) {
                pollfd p{ConnectionNumber(display), POLLIN, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            XEvent next{};
            XNextEvent(display, &next);
            answered = next.type == ClientMessage && next.xclient.message_type == protocols &&
                       static_cast<Atom>(next.xclient.data.l[0]) == ping && next.xclient.data.l[1] == mark;
            answered = answered || (Gone && (next.type == DestroyNotify || next.type == UnmapNotify) &&
                                    next.xany.window == Id);
        }
        XCloseDisplay(display);
        return answered;
    }

private:
    void Run(const std::vector<std::string>& Args) {
        TKChild tool("xdotool", Args, {{"DISPLAY", FServer.Display}});
        tool.Wait(KTestPatience);
    }

    std::vector<unsigned long> Property(Window Id, const char* Name, Atom Type) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(FDisplay, Id, XInternAtom(FDisplay, Name, False), 0, 4096, False, Type, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32)
            values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
        if (data) XFree(data);
        return values;
    }

    std::string Text(Window Id, const char* Name) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(FDisplay, Id, XInternAtom(FDisplay, Name, False), 0, 4096, False, AnyPropertyType,
                               &type, &format, &count, &after, &data) == Success &&
            data && format == 8)
            text.assign(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
        return text;
    }

    void SendClientMessage(Window Id, const char* Name, std::vector<long> Values) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Id;
        event.xclient.message_type = XInternAtom(FDisplay, Name, False);
        event.xclient.format = 32;
        for (std::size_t i = 0; i < Values.size() && i < 5; ++i) event.xclient.data.l[i] = Values[i];
        XSendEvent(FDisplay, DefaultRootWindow(FDisplay), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(FDisplay);
    }

    TKXvfb FServer;
    Display* FDisplay = nullptr;
    std::optional<TKChild> FWindowManager;
};

inline void WritePatch(const std::string& FileName, const std::string& Nodes) {
    std::ofstream(FileName) << "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >\n"
                            << "   <PATCH>\n"
                            << Nodes << "   </PATCH>\n";
}

// The save question: Escape is Cancel, Return "Don't Save".
inline void AnswerSaveQuestion(TKDesktop& D, const char* Keys) {
    const auto question = D.WaitForRole("save-question");
    ASSERT_TRUE(question) << "no save question";
    D.Keys(question->Id, Keys);
}

// What was on the screen tells a question from a hang.
inline std::string ShownWindows(TKDesktop& Desktop) {
    std::string shown;
    for (const TKDesktop::TKShown& W : Desktop.Shown()) shown += "\n  \"" + W.Title + "\" (" + W.Role + ")";
    return shown;
}

// The program on the desktop with Files (in the work folder) opened by "/o".
struct TKRunningProgram {
    TKRunningProgram(TKDesktop& Desktop, TKTestFolder& Folder, const std::vector<std::string>& Files)
        : Program(ProgramUnderTest(), Args(Files),
                  {{"DISPLAY", Desktop.Name()},
                   {"XDG_RUNTIME_DIR", Folder.Path + "run"},
                   {"XDG_DATA_HOME", Folder.Path + "data"},
                   {"QT_QPA_PLATFORM", ""},
                   {"WAYLAND_DISPLAY", ""},
                   // The HTML renderers' browser engine refuses to start as
                   // root without this (it shows no window at all).
                   {"QTWEBENGINE_DISABLE_SANDBOX", ::geteuid() == 0 ? "1" : ""}},
                  Folder.Path + "work", true) {}
    static std::vector<std::string> Args(const std::vector<std::string>& Files) {
        std::vector<std::string> args{"/o"};
        args.insert(args.end(), Files.begin(), Files.end());
        return args;
    }
    TKChild Program;
};

// Window bounds in the file's units (15 per pixel).
inline std::string WindowBounds(int Left, int Top, int Width, int Height) {
    return "<BOUNDS type=\"Window\" left=\"" + std::to_string(Left * 15) + "\" top=\"" + std::to_string(Top * 15) +
           "\" width=\"" + std::to_string(Width * 15) + "\" height=\"" + std::to_string(Height * 15) + "\"/>\n";
}

// Until Holds, or the test's patience is up; whether it held.
inline bool Eventually(const std::function<bool()>& Holds) {
    const auto deadline = TKTestClock::now() + KTestPatience;
    while (!Holds()) {
        if (TKTestClock::now() >= deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

#endif

}  // namespace zarn::test
