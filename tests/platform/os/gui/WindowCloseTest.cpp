// Every way a user closes a window of the running program, under a real
// window manager (openbox on a server of the test's own), seen from outside:
// the program runs on with a window on screen unless the user chose to quit,
// and no modified patch goes without the save question.
//
// The faults behind it: a file dialog (Cancel, Escape, even Save) and a
// renderer window ended the program, since Qt quit when its last counted
// window closed and the patch windows are tool windows it does not count; the
// window manager's close button and Alt+F4 only hid a modified patch window,
// leaving the program running with no window and no question; Ctrl+W with
// "Don't Save" on the last window never asked "You closed the last window".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "Desktop.h"
#include "Processes.h"
#include "utils/FileUtils.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef ZARN_PROGRAM

// What the user does, and what must hold afterwards.
struct TKCloseCase {
    const char* Name;
    // With a renderer in the patch.
    bool Renderer;
    // Given the desktop and the modified patch window; returns when done.
    std::function<void(TKDesktop&, const TKDesktop::TKShown&, const std::string& Folder)> Act;
    // The user chose to quit: the program ends (exit code 0).
    bool Quits;
    // The file the patch was saved to ("": nothing written, a.znp as before).
    const char* Written;
};

// Keys in the patch window open a file dialog; 0 when none came.
Window FileDialog(TKDesktop& D, const TKDesktop::TKShown& Patch, const char* Keys) {
    D.Keys(Patch.Id, Keys);
    const auto dialog = D.WaitFor([&](const TKDesktop::TKShown& W) { return W.Id != Patch.Id; });
    EXPECT_TRUE(dialog) << "no file dialog";
    return dialog ? dialog->Id : 0;
}

// Keys in the patch window close it; the save question gets Answer, the
// question after the last window (when Then is given) Then.
void CloseWith(TKDesktop& D, const TKDesktop::TKShown& Patch, const char* Keys, const char* Answer,
               const char* Then = nullptr) {
    if (*Keys)
        D.Keys(Patch.Id, Keys);
    else
        D.CloseByWindowManager(Patch.Id);
    AnswerSaveQuestion(D, Answer);
    if (!Then) return;
    const auto last = D.WaitForRole("quit-options");
    ASSERT_TRUE(last) << "no question after the last window";
    D.Keys(last->Id, Then);
}

using TKShown = TKDesktop::TKShown;

const TKCloseCase KCloseCases[] = {
    {"SaveAsDialogEscape", false,
     [](TKDesktop& D, const TKShown& Patch, const std::string&) {
         if (const Window dialog = FileDialog(D, Patch, "ctrl+shift+s")) D.Keys(dialog, "Escape");
     },
     false, ""},
    {"SaveAsDialogClosedByWindowManager", false,
     [](TKDesktop& D, const TKShown& Patch, const std::string&) {
         if (const Window dialog = FileDialog(D, Patch, "ctrl+shift+s")) D.CloseByWindowManager(dialog);
     },
     false, ""},
    {"SaveAsDialogSaves", false,
     [](TKDesktop& D, const TKShown& Patch, const std::string& Folder) {
         const Window dialog = FileDialog(D, Patch, "ctrl+shift+s");
         if (!dialog) return;
         D.Keys(dialog, "ctrl+a");
         D.Type(dialog, Folder + "work/b.znp");
         D.Keys(dialog, "Return");
     },
     false, "b.znp"},
    {"OpenDialogEscape", false,
     [](TKDesktop& D, const TKShown& Patch, const std::string&) {
         if (const Window dialog = FileDialog(D, Patch, "ctrl+o")) D.Keys(dialog, "Escape");
     },
     false, ""},
    {"RendererClosedByWindowManager", true,
     [](TKDesktop& D, const TKShown&, const std::string&) {
         const auto renderer = D.WaitForTitle("DirectX");
         ASSERT_TRUE(renderer) << "no renderer window";
         D.CloseByWindowManager(renderer->Id);
     },
     false, ""},
    {"PatchClosedByWindowManagerThenCancel", false,
     [](TKDesktop& D, const TKShown& Patch, const std::string&) { CloseWith(D, Patch, "", "Escape"); }, false, ""},
    {"PatchAltF4UnderTheWindowManagerThenCancel", true,
     [](TKDesktop& D, const TKShown& Patch, const std::string&) { CloseWith(D, Patch, "alt+F4", "Escape"); }, false,
     ""},
    {"CtrlWThenCancel", false,
     [](TKDesktop& D, const TKShown& Patch, const std::string&) { CloseWith(D, Patch, "ctrl+w", "Escape"); }, false,
     ""},
    {"CtrlWThenDontSaveThenShowRoot", false,
     [](TKDesktop& D, const TKShown& Patch, const std::string&) { CloseWith(D, Patch, "ctrl+w", "Return", "alt+s"); },
     false, ""},
    {"CtrlWThenSaveThenQuit", false,
     [](TKDesktop& D, const TKShown& Patch, const std::string&) { CloseWith(D, Patch, "ctrl+w", "alt+s", "alt+q"); },
     true, "a.znp"},
};

class WindowClose : public ::testing::TestWithParam<TKCloseCase> {};

TEST_P(WindowClose, TheProgramRunsOnWithAWindowUnlessTheUserQuits) {
    const TKCloseCase& c = GetParam();
    TKDesktop desktop;
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    TKTestFolder folder;
    const std::string file = folder.Path + "work/a.znp";
    WritePatch(file, c.Renderer ? "      <NODE id=\"0\" nodename=\"Renderer (EX9)\" componentmode=\"InAWindow\">\n"
                                  "         <BOUNDS type=\"Window\" left=\"6000\" top=\"3000\" width=\"4800\" "
                                  "height=\"3600\"/>\n"
                                  "      </NODE>\n"
                                : "");
    const std::string before = LoadFileToString(file);
    TKChild program(ProgramUnderTest(), {"/o", "a.znp"},
                    {{"DISPLAY", desktop.Name()},
                     {"XDG_RUNTIME_DIR", folder.Path + "run"},
                     {"XDG_DATA_HOME", folder.Path + "data"},
                     {"QT_QPA_PLATFORM", ""},
                     {"WAYLAND_DISPLAY", ""}},
                    folder.Path + "work", true);
    ASSERT_TRUE(program.Started());
    auto patch = desktop.WaitForTitle("a.znp", KTestPatience);
    ASSERT_TRUE(patch) << "no patch window";
    // A change the patch keeps: Lock (Ctrl+E).
    desktop.Keys(patch->Id, "ctrl+e");
    patch = desktop.WaitForTitle("*");
    ASSERT_TRUE(patch) << "the patch did not show as modified";

    c.Act(desktop, *patch, folder.Path);

    if (c.Quits) {
        const std::optional<int> status = program.Wait(KTestPatience);
        ASSERT_TRUE(status.has_value()) << "the program did not quit";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << program.ReadAll(1s);
    } else {
        // Given time to go wrong: a quit takes the main loop a few frames.
        std::this_thread::sleep_for(2s);
        EXPECT_FALSE(program.Wait(0ms).has_value()) << "the program ended" << program.ReadAll(1s);
        EXPECT_TRUE(desktop.WaitFor([](const TKDesktop::TKShown& W) { return W.Role.empty(); }, KTestPatience))
            << "no window on screen";
        if (!*c.Written) {
            EXPECT_TRUE(desktop.WaitForTitle("*", KTestPatience)) << "the patch is no longer shown modified";
        }
    }
    if (std::string(c.Written) != "a.znp") {
        EXPECT_EQ(LoadFileToString(file), before) << "a.znp was written";
    }
    if (*c.Written) {
        const std::string written = folder.Path + "work/" + c.Written;
        // The save ends with the file's name in the window's title.
        if (!c.Quits && !desktop.WaitForTitle(c.Written, KTestPatience)) {
            std::string shown;
            for (const TKDesktop::TKShown& W : desktop.Shown()) shown += "\n  \"" + W.Title + "\" (" + W.Role + ")";
            ADD_FAILURE() << "no window shows " << c.Written << "; the windows shown:" << shown;
        }
        ASSERT_TRUE(fs::exists(written)) << c.Written << " was not written";
        EXPECT_NE(LoadFileToString(written), before) << c.Written << " holds no change";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, WindowClose, ::testing::ValuesIn(KCloseCases),
                         [](const ::testing::TestParamInfo<TKCloseCase>& Info) { return Info.param.Name; });

// Windows stored near the screen's lower right corner opened with their
// close buttons out of reach; two patches stored at one spot became one
// tabbed window; patch windows kept on the screen hung below its bottom
// edge; a renderer window forgot where the user sized it.
TEST(WindowPlacement, WindowsOpenApartAndOnScreenAndARenderersSizeIsSaved) {
    TKDesktop desktop;
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    const auto [screenWidth, screenHeight] = desktop.ScreenSize();
    TKTestFolder folder;
    for (const char* name : {"a.znp", "b.znp"})
        WritePatch(folder.Path + "work/" + name,
                   "      " + WindowBounds(screenWidth - 50, screenHeight - 60, 400, 300) +
                       "      <NODE id=\"0\" nodename=\"Renderer (GDI)\" componentmode=\"InAWindow\">\n"
                       "         " + WindowBounds(screenWidth - 100, screenHeight - 90, 400, 300) +
                       "      </NODE>\n");
    TKRunningProgram run(desktop, folder, {"a.znp", "b.znp"});
    ASSERT_TRUE(run.Program.Started());
    const auto a = desktop.WaitForTitle("a.znp", KTestPatience);
    const auto b = desktop.WaitForTitle("b.znp", KTestPatience);
    ASSERT_TRUE(a && b) << "the two patches are not two windows";
    EXPECT_NE(a->Id, b->Id);
    std::vector<TKDesktop::TKShown> renderers;
    for (int tries = 0; tries < 300 && renderers.size() < 2; ++tries) {
        renderers.clear();
        for (const TKDesktop::TKShown& w : desktop.Shown())
            if (w.Title.find("GDI Renderer") != std::string::npos) renderers.push_back(w);
        if (renderers.size() < 2) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(renderers.size(), 2u) << "renderer windows";
    std::this_thread::sleep_for(1s);  // the window manager's placements settle
    std::vector<TKDesktop::TKShown> windows{*a, *b};
    windows.insert(windows.end(), renderers.begin(), renderers.end());
    for (const TKDesktop::TKShown& w : windows) {
        const auto frame = desktop.FrameOf(w.Id);
        ASSERT_TRUE(frame) << w.Title;
        EXPECT_GE(frame->Left, 0) << w.Title;
        EXPECT_GE(frame->Top, 0) << w.Title;
        EXPECT_LE(frame->Right, screenWidth) << w.Title;
        EXPECT_LE(frame->Bottom, screenHeight) << w.Title;
    }

    // Placing windows is no change of their patches.
    for (const TKDesktop::TKShown& w : desktop.Shown()) {
        if (w.Id == a->Id || w.Id == b->Id) {
            EXPECT_EQ(w.Title.find('*'), std::string::npos) << w.Title;
        }
    }

    // Sized by the user, saved, the renderers' files hold the new size.
    for (const TKDesktop::TKShown& r : renderers) desktop.Resize(r.Id, 640, 480);
    std::this_thread::sleep_for(1s);  // the window keeps still: its place is stored
    for (const auto& patch : {*a, *b}) desktop.Keys(patch.Id, "ctrl+s");
    const std::string file = folder.Path + "work/a.znp";
    bool saved = false;
    for (int tries = 0; tries < 100 && !saved; ++tries) {
        saved = LoadFileToString(file).find("width=\"9600\" height=\"7200\"") != std::string::npos;
        if (!saved) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(saved) << LoadFileToString(file);
    EXPECT_FALSE(run.Program.Wait(0ms).has_value()) << "the program ended" << run.Program.ReadAll(1s);
}

// The window manager put a node's window elsewhere than the patch stored it
// as it first showed it (here by a rule of its own; a frame put around the
// window moves it as well): the program took that for a user's move, wrote
// the place into the patch, and the untouched patch then asked to be saved,
// so an interrupted program waited on a question nobody expected. A user's
// move of a window on the screen is a change of its patch.
TEST(WindowPlacement, WhereTheWindowManagerPutsAWindowIsNoChangeButAUsersMoveIs) {
    TKTestFolder folder;
    const std::string config = folder.Path + "openbox.xml";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n"
                             "<openbox_config xmlns=\"http://openbox.org/3.4/rc\"><applications>\n"
                             "  <application title=\"Constant.fx*\">\n"
                             "    <position force=\"yes\"><x>300</x><y>500</y></position>\n"
                             "  </application>\n"

                             "</applications></openbox_config>\n";
    TKDesktop desktop(config);
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    // a.znp's effect editor is placed by the window manager, b.znp's moved by the user.
    const auto effectPatch = [&](const char* Name, const char* Effect, int Top) {
        const std::string file = folder.Path + "work/" + Name;
        WritePatch(file, "      " + WindowBounds(100, Top, 500, 200) + "      <NODE id=\"0\" nodename=\":EFFECTS:\\" +
                             Effect + "\" componentmode=\"InAWindow\">\n"
                             "         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"/>\n"
                             "         " + WindowBounds(700, Top, 400, 300) + "      </NODE>\n");
        return std::make_pair(file, LoadFileToString(file));
    };
    const auto a = effectPatch("a.znp", "Constant.fx", 50);
    const auto b = effectPatch("b.znp", "Texture.fx", 600);
    TKRunningProgram run(desktop, folder, {"a.znp", "b.znp"});
    ASSERT_TRUE(run.Program.Started());
    const auto patchA = desktop.WaitForTitle("a.znp", KTestPatience);
    const auto patchB = desktop.WaitForTitle("b.znp", KTestPatience);
    const auto editorB = desktop.WaitForTitle("Texture.fx", KTestPatience);
    // Shown at the rule's place: the window manager has placed and mapped it.
    const auto placed = [&](const char* Title, int Left, int Top) {
        return desktop.WaitFor([&](const TKDesktop::TKShown& W) {
            const auto frame = desktop.FrameOf(W.Id);
            return W.Title.find(Title) != std::string::npos && frame && frame->Left == Left && frame->Top == Top;
        });
    };
    ASSERT_TRUE(patchA && patchB && editorB && placed("Constant.fx", 300, 500))
        << "a window is missing or not where the rule puts it";

    // The user's move comes after the placement, and so does the program's
    // handling of it: once b.znp shows it modified, a.znp has had its chance.
    // The program asks the window manager where it put a window right after
    // showing it; a move the window manager took before that request was
    // reported as its answer, as the placement. A user's move follows the
    // window onto the screen by far more than the program takes between the
    // two (unless it stalls there, as it did on a loaded machine, with the
    // test's move right behind the map): the move waits for the program to
    // come round its loop.
    ASSERT_TRUE(desktop.RoundTrip(editorB->Id)) << "the program answered no ping";
    desktop.Move(editorB->Id, 200, 700);
    EXPECT_TRUE(desktop.WaitFor([&](const TKDesktop::TKShown& W) {
        return W.Id == patchB->Id && W.Title.find('*') != std::string::npos;
    })) << "the user's move is no change of b.znp";
    for (const TKDesktop::TKShown& w : desktop.Shown()) {
        if (w.Id == patchA->Id) {
            EXPECT_EQ(w.Title.find('*'), std::string::npos) << w.Title;
        }
    }

    // A quit asks about b.znp alone.
    run.Program.Signal(SIGINT);
    AnswerSaveQuestion(desktop, "Return");
    const std::optional<int> status = run.Program.Wait(KTestPatience);
    if (!status) FAIL() << "the program did not quit; the windows shown:" << ShownWindows(desktop);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << run.Program.ReadAll(1s);
    EXPECT_EQ(LoadFileToString(a.first), a.second);
    EXPECT_EQ(LoadFileToString(b.first), b.second);
}

// "Fullscreen" did nothing on every renderer kind but one: each kind now
// covers the screen when its pin asks, and comes back to its window when the
// user puts the node in a window again (Alt+1 on the selected node).
class RendererFullScreen : public ::testing::TestWithParam<const char*> {};

TEST_P(RendererFullScreen, CoversTheScreenAndComesBack) {
    TKDesktop desktop;
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    TKTestFolder folder;
    WritePatch(folder.Path + "work/a.znp",
               "      " + WindowBounds(100, 100, 600, 400) + "      <NODE id=\"0\" nodename=\"" + GetParam() +
                   "\" componentmode=\"InAWindow\">\n"
                   "         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"/>\n"
                   "         " + WindowBounds(300, 300, 400, 300) +
                   "         <PIN pinname=\"Fullscreen\" slicecount=\"1\" values=\"1\"/>\n      </NODE>\n");
    TKRunningProgram run(desktop, folder, {"a.znp"});
    ASSERT_TRUE(run.Program.Started());
    const auto patch = desktop.WaitForTitle("a.znp", KTestPatience);
    ASSERT_TRUE(patch) << "no patch window";
    const auto covers = [&](const TKDesktop::TKShown& W) { return desktop.CoversScreen(W.Id); };
    ASSERT_TRUE(desktop.WaitFor(covers, KTestPatience)) << "no window covers the screen";
    // Back in a window once no window covers the screen any more. The keys go
    // again while the renderer still covers it: on a loaded machine the first
    // ones could reach the patch window before it took the keyboard, and the
    // renderer was once checked only for an instant after them.
    const auto coveringNow = [&] {
        for (const TKDesktop::TKShown& W : desktop.Shown())
            if (covers(W)) return true;
        return false;
    };
    bool back = false;
    const auto deadline = TKTestClock::now() + KTestPatience;
    while (!back && TKTestClock::now() < deadline) {
        desktop.Keys(patch->Id, "ctrl+a");
        desktop.Keys(patch->Id, "alt+1");
        for (int poll = 0; poll < 30 && !back; ++poll) {
            back = !coveringNow();
            if (!back) std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_TRUE(back) << "the renderer stayed full screen";
    EXPECT_FALSE(run.Program.Wait(0ms).has_value()) << "the program ended" << run.Program.ReadAll(1s);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RendererFullScreen,
                         ::testing::Values("Renderer (GDI)", "Renderer (TTY)", "Renderer (EX9)",
                                           "Renderer (HTML String)"),
                         [](const ::testing::TestParamInfo<const char*>& Info) {
                             std::string name = Info.param;
                             name = name.substr(name.find('(') + 1);
                             name = name.substr(0, name.find(')'));
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// Leaving full screen was lost when the window manager came late: the form
// asked to leave, then unmapped and mapped its window again (for a change of
// window flags that was none), the window manager dropped the request for a
// window being unmapped, and the window came back over the whole screen. The
// toolkit, which had reported full screen before and saw nothing else in
// between, reported nothing, so it took the window for one in a window, and
// every later request to leave was no request. Here the window manager is
// stopped while the program leaves full screen, and the program while the
// window manager answers, its answer a full screen again (as it came back
// under load): the toolkit never sees the window out of full screen. A form
// that was in a box leaves for a window with a frame (a real change of flags).
struct TKLateCase {
    const char* Kind;
    const char* Mode;
};

class RendererLeavesFullScreen : public ::testing::TestWithParam<TKLateCase> {};

TEST_P(RendererLeavesFullScreen, WhenTheWindowManagerAnswersLate) {
    TKDesktop desktop;
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    TKTestFolder folder;
    WritePatch(folder.Path + "work/a.znp",
               "      " + WindowBounds(100, 100, 600, 400) + "      <NODE id=\"0\" nodename=\"" + GetParam().Kind +
                   "\" componentmode=\"" + GetParam().Mode + "\">\n"
                   "         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"/>\n"
                   "         <BOUNDS type=\"Box\" left=\"1500\" top=\"3000\" width=\"2400\" height=\"1800\"/>\n"
                   "         " + WindowBounds(300, 300, 400, 300) +
                   "         <PIN pinname=\"Fullscreen\" slicecount=\"1\" values=\"1\"/>\n      </NODE>\n");
    TKRunningProgram run(desktop, folder, {"a.znp"});
    ASSERT_TRUE(run.Program.Started());
    const auto patch = desktop.WaitForTitle("a.znp", KTestPatience);
    ASSERT_TRUE(patch) << "no patch window";
    const auto covers = [&](const TKDesktop::TKShown& W) { return desktop.CoversScreen(W.Id); };
    const auto renderer = desktop.WaitFor(covers, KTestPatience);
    ASSERT_TRUE(renderer) << "no window covers the screen";
    // The patch shows itself modified once the program has put the node in a window.
    const auto modified = [&] {
        for (const TKDesktop::TKShown& W : desktop.Shown())
            if (W.Id == patch->Id) return W.Title.find('*') != std::string::npos;
        return false;
    };
    ASSERT_FALSE(modified());
    {
        // Alt+1 goes again when it reached no window: under load the first
        // keys can come before the patch window has the keyboard.
        std::optional<TKDesktop::TKPause> windowManager;
        for (int tries = 0; tries < 20 && !modified(); ++tries) {
            windowManager.reset();
            desktop.Keys(patch->Id, "ctrl+a");
            windowManager.emplace(desktop.WindowManagerPid());
            desktop.KeysToFocus("alt+1");
            for (int poll = 0; poll < 30 && !modified(); ++poll) std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(modified()) << "Alt+1 did not put the node in a window";
        const TKDesktop::TKPause program(run.Program.Pid());
        windowManager.reset();
        desktop.AskFullScreenMarked(renderer->Id);
        ASSERT_TRUE(Eventually([&] {
            return desktop.HasState(renderer->Id, "SKIP_PAGER") && desktop.HasState(renderer->Id, "FULLSCREEN") &&
                   covers(*renderer);
        })) << "the window manager gave no full screen";
    }
    const bool back = Eventually([&] {
        for (const TKDesktop::TKShown& W : desktop.Shown())
            if (covers(W)) return false;
        return true;
    });
    EXPECT_TRUE(back) << "the renderer stayed full screen";
    EXPECT_FALSE(run.Program.Wait(0ms).has_value()) << "the program ended" << run.Program.ReadAll(1s);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RendererLeavesFullScreen,
                         ::testing::Values(TKLateCase{"Renderer (GDI)", "InAWindow"},
                                           TKLateCase{"Renderer (EX9)", "InAWindow"},
                                           TKLateCase{"Renderer (GDI)", "InABox"},
                                           TKLateCase{"Renderer (EX9)", "InABox"}),
                         [](const ::testing::TestParamInfo<TKLateCase>& Info) {
                             std::string name = Info.param.Kind;
                             name = name.substr(name.find('(') + 1);
                             return name.substr(0, name.find(')')) + "From" + Info.param.Mode;
                         });

// A renderer window was no editor window: with it active, Alt+Enter, Alt+1,
// Alt+3 and Ctrl+S did nothing, and in full screen neither Escape, Alt+1 nor
// Ctrl+Tab did anything, so only the window manager's Alt+Tab led out. Its
// keys now act on it, and every one of them leads out of its full screen.
TEST(RendererWindowDesktop, ItsShortcutsActOnItAndItsFullScreenIsLeftFromTheKeyboard) {
    TKDesktop desktop;
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    TKTestFolder folder;
    const std::string file = folder.Path + "work/a.znp";
    WritePatch(file, "      " + WindowBounds(100, 100, 600, 400) +
                         "      <NODE id=\"0\" nodename=\"Renderer (GDI)\" componentmode=\"InAWindow\">\n"
                         "         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"/>\n"
                         "         " + WindowBounds(800, 300, 400, 300) + "      </NODE>\n");
    TKRunningProgram run(desktop, folder, {"a.znp"});
    ASSERT_TRUE(run.Program.Started());
    const auto patch = desktop.WaitForTitle("a.znp", KTestPatience);
    const auto renderer = desktop.WaitForTitle("GDI Renderer", KTestPatience);
    ASSERT_TRUE(patch && renderer) << "the windows shown:" << ShownWindows(desktop);
    const auto covering = [&] { return desktop.CoversScreen(renderer->Id); };
    // Keys that only lead one way go again while the window is not there
    // yet: under load xdotool's keys can reach the window before it has the
    // keyboard. Alt+Enter toggles, so it goes once.
    const auto until = [&](const char* Keys, const std::function<bool()>& There) {
        for (int tries = 0; tries < 20; ++tries) {
            desktop.Keys(renderer->Id, Keys);
            for (int poll = 0; poll < 30; ++poll) {
                if (There()) return true;
                std::this_thread::sleep_for(100ms);
            }
        }
        return false;
    };
    const auto enter = [&] {
        desktop.Keys(renderer->Id, "alt+Return");
        return Eventually(covering);
    };
    const auto left = [&] { return !covering(); };
    ASSERT_TRUE(enter()) << "Alt+Enter did not cover the screen";
    EXPECT_TRUE(until("Escape", left)) << "Escape left it full screen";
    ASSERT_TRUE(enter()) << "Alt+Enter did not cover the screen again";
    EXPECT_TRUE(until("alt+1", left)) << "Alt+1 left it full screen";
    ASSERT_TRUE(enter()) << "Alt+Enter did not cover the screen a third time";
    // Ctrl+Tab in full screen: the first row of the list, the patch, comes over it.
    EXPECT_TRUE(until("ctrl+Tab", [&] {
        return desktop.ActiveWindow() == patch->Id && desktop.IsAbove(patch->Id, renderer->Id);
    })) << "Ctrl+Tab did not bring the patch window over the full-screen renderer";
    EXPECT_TRUE(until("Escape", left)) << "Escape left it full screen";

    // Stay on top marks its caption, and Ctrl+S in it saves its patch.
    desktop.Keys(renderer->Id, "ctrl+t");
    EXPECT_TRUE(desktop.WaitForTitle("\xC2\xB0 GDI Renderer")) << "no stay-on-top mark:" << ShownWindows(desktop);
    desktop.Keys(renderer->Id, "ctrl+s");
    EXPECT_TRUE(Eventually([&] { return LoadFileToString(file).find("stayontop=\"1\"") != std::string::npos; }))
        << LoadFileToString(file);

    // Closed as a window manager closes it: the window goes, its node and the program stay.
    desktop.CloseByWindowManager(renderer->Id);
    EXPECT_TRUE(Eventually([&] {
        for (const TKShown& w : desktop.Shown())
            if (w.Id == renderer->Id) return false;
        return true;
    })) << "the renderer window stayed";
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(run.Program.Wait(0ms).has_value()) << "the program ended" << run.Program.ReadAll(1s);
    EXPECT_TRUE(desktop.WaitForTitle("a.znp", KTestPatience)) << "the patch window went";
}

// Patch windows were transients of the program's hidden main window, which
// the window manager kept above every renderer window: every help patch
// opened with its renderer wholly under the patch window, and a click on a
// visible part of a renderer did not bring it up. A patch opens with its
// renderer over it, and the window the user raises stays in front.
TEST(WindowStacking, ARendererOpensOverItsPatchAndTheRaisedWindowStaysInFront) {
    TKDesktop desktop;
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    TKTestFolder folder;
    // A help patch as shipped, and a patch whose renderer reaches out beside it.
    const std::string help = (fs::path(ProgramUnderTest()).parent_path() / "effects" / "Constant help.znp").string();
    ASSERT_TRUE(fs::exists(help)) << help;
    WritePatch(folder.Path + "work/b.znp",
               "      " + WindowBounds(1000, 100, 600, 400) +
                   "      <NODE id=\"0\" nodename=\"Renderer (GDI)\" componentmode=\"InAWindow\">\n"
                   "         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"/>\n"
                   "         " + WindowBounds(1400, 300, 400, 300) + "      </NODE>\n");
    TKRunningProgram run(desktop, folder, {help, "b.znp"});
    ASSERT_TRUE(run.Program.Started());
    const auto helpPatch = desktop.WaitForTitle("Constant help.znp", KTestPatience);
    const auto helpRenderer = desktop.WaitForTitle("DirectX Renderer", KTestPatience);
    const auto patch = desktop.WaitForTitle("b.znp", KTestPatience);
    const auto renderer = desktop.WaitForTitle("GDI Renderer", KTestPatience);
    ASSERT_TRUE(helpPatch && helpRenderer && patch && renderer) << "the windows shown:" << ShownWindows(desktop);
    EXPECT_TRUE(Eventually([&] { return desktop.IsAbove(helpRenderer->Id, helpPatch->Id); }))
        << "the help patch's renderer lies under the help patch";
    EXPECT_TRUE(Eventually([&] { return desktop.IsAbove(renderer->Id, patch->Id); }))
        << "b.znp's renderer lies under b.znp";

    // A click into the patch brings it up; a click on the renderer's part
    // beside the patch brings the renderer up again, and it stays there.
    desktop.Click(patch->Id, 100, 350);
    EXPECT_TRUE(Eventually([&] { return desktop.IsAbove(patch->Id, renderer->Id); })) << "the clicked patch stayed under";
    desktop.Click(renderer->Id, 300, 250);
    EXPECT_TRUE(Eventually([&] { return desktop.IsAbove(renderer->Id, patch->Id); }))
        << "the clicked renderer stayed under its patch";
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(desktop.IsAbove(renderer->Id, patch->Id)) << "the renderer went under its patch again";
    EXPECT_FALSE(run.Program.Wait(0ms).has_value()) << "the program ended" << run.Program.ReadAll(1s);
}

// A patch with an open effect code editor, a tip shown in it, then a quit
// (Ctrl+C or the Quit command): the hidden tip still named the patch view's
// canvas, freed by then, and the effect editor's close read it (a crash of
// the release build).
// a.znp in the work folder: a patch with an effect node whose code editor
// is open in a window beside it.
TKTestFolder& WithEffectEditorPatch(TKTestFolder& Folder) {
    WritePatch(Folder.Path + "work/a.znp",
               "      " + WindowBounds(100, 100, 600, 400) +
                   "      <NODE id=\"0\" nodename=\":EFFECTS:\\Constant.fx\" componentmode=\"InAWindow\">\n"
                   "         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"/>\n"
                   "         " + WindowBounds(760, 100, 500, 400) + "      </NODE>\n");
    return Folder;
}

// The program on a desktop of its own with that patch open.
struct TKEffectEditorProgram {
    TKDesktop Desktop;
    TKTestFolder Folder;
    TKRunningProgram Run{Desktop, WithEffectEditorPatch(Folder), {"a.znp"}};

    // Ctrl+C; its wait status once it ended, else nothing and a failure
    // naming the windows shown (they tell a question from a hang).
    std::optional<int> Interrupt() {
        Run.Program.Signal(SIGINT);
        const std::optional<int> status = Run.Program.Wait(KTestPatience);
        if (!status) {
            ADD_FAILURE() << "the program did not quit; the windows shown:" << ShownWindows(Desktop) << "\n"
                          << Run.Program.ReadAll(1s);
        }
        return status;
    }
};

// The mouse rests on that patch's effect node until its tip shows.
void ShowTheEffectNodesTip(TKDesktop& Desktop, const TKDesktop::TKShown& Patch) {
    Desktop.Keys(Patch.Id, "shift");
    bool tip = false;
    for (int tries = 0; tries < 50 && !tip; ++tries) {
        Desktop.PointAt(Patch.Id, 108 + tries % 3, 106);
        std::this_thread::sleep_for(200ms);
        tip = Desktop.MappedWithName("zarn: InfoTip");
    }
    EXPECT_TRUE(tip) << "no tip shown";
}

TEST(EffectEditorClose, AQuitAfterATipInItsPatchEndsCleanly) {
    TKEffectEditorProgram p;
    ASSERT_TRUE(p.Desktop.Ready) << "no X server with openbox";
    ASSERT_TRUE(p.Run.Program.Started());
    const auto patch = p.Desktop.WaitForTitle("a.znp", KTestPatience);
    ASSERT_TRUE(patch) << "no patch window";
    ShowTheEffectNodesTip(p.Desktop, *patch);
    p.Desktop.PointAt(patch->Id, 400, 300);
    std::this_thread::sleep_for(500ms);
    const std::optional<int> status = p.Interrupt();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << p.Run.Program.ReadAll(1s);
}

// Ctrl+C at any moment ends the program: the moments the test can name
// from outside, from its start (before it can have a handler: the signal's
// own ending is enough there) to a tip shown in a patch beside an effect
// code editor, the quit of a CI run that once did not end.
TEST(EffectEditorClose, AnInterruptAtAnyMomentEndsTheProgram) {
    struct TKMoment {
        const char* Name;
        // Returns once the moment has come.
        std::function<void(TKDesktop&)> Await;
        // Before the program could install its handler.
        bool Early;
    };
    const TKMoment moments[] = {
        {"its start", [](TKDesktop&) {}, true},
        {"the effect editor shows",
         [](TKDesktop& D) { EXPECT_TRUE(D.WaitForTitle("Constant.fx")) << "no effect editor"; }, false},
        {"the patch window shows", [](TKDesktop& D) { EXPECT_TRUE(D.WaitForTitle("a.znp")) << "no patch window"; },
         false},
        {"a tip shows",
         [](TKDesktop& D) {
             const auto patch = D.WaitForTitle("a.znp");
             ASSERT_TRUE(patch) << "no patch window";
             ShowTheEffectNodesTip(D, *patch);
         },
         false},
    };
    for (const TKMoment& moment : moments) {
        SCOPED_TRACE(moment.Name);
        TKEffectEditorProgram p;
        ASSERT_TRUE(p.Desktop.Ready) << "no X server with openbox";
        ASSERT_TRUE(p.Run.Program.Started());
        moment.Await(p.Desktop);
        const std::optional<int> status = p.Interrupt();
        if (!status) continue;
        const bool clean = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
        const bool interrupted = WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT;
        EXPECT_TRUE(clean || (moment.Early && interrupted)) << *status << p.Run.Program.ReadAll(1s);
    }
}

// Quit, Cancel, quit, Cancel, quit, Save, by each way a user quits: every
// quit asks about the modified patch, a Cancel keeps the program and the
// file as they were, and the Save at the end writes the file and quits. A
// second Ctrl+C after a Cancel once ended the program at once, without a
// question, and the change was lost.
struct TKQuitForm {
    const char* Name;
    // openbox's configuration ("": its own defaults).
    const char* Config;
    // One quit request of the user's.
    std::function<void(TKDesktop&, const TKDesktop::TKShown& Patch, TKChild& Program)> Quit;
};

// openbox with no key bindings of its own: Alt+F4 reaches the program, whose
// Quit command it is.
const char* const KNoWindowManagerKeys =
    "<?xml version=\"1.0\"?>\n"
    "<openbox_config xmlns=\"http://openbox.org/3.4/rc\"><keyboard></keyboard></openbox_config>\n";

const TKQuitForm KQuitForms[] = {
    {"Interrupt", "", [](TKDesktop&, const TKDesktop::TKShown&, TKChild& Program) { Program.Signal(SIGINT); }},
    {"QuitCommand", KNoWindowManagerKeys,
     [](TKDesktop& D, const TKDesktop::TKShown& Patch, TKChild&) { D.Keys(Patch.Id, "alt+F4"); }},
};

void PrintTo(const TKQuitForm& Form, std::ostream* Out) { *Out << Form.Name; }

class QuitQuestion : public ::testing::TestWithParam<TKQuitForm> {};

TEST_P(QuitQuestion, AsksAgainAfterEveryCancelUntilTheUserSaves) {
    const TKQuitForm& form = GetParam();
    TKTestFolder folder;
    std::string config;
    if (*form.Config) {
        config = folder.Path + "openbox.xml";
        std::ofstream(config) << form.Config;
    }
    TKDesktop desktop(config);
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    const std::string file = folder.Path + "work/a.znp";
    WritePatch(file, "");
    const std::string before = LoadFileToString(file);
    TKRunningProgram run(desktop, folder, {"a.znp"});
    ASSERT_TRUE(run.Program.Started());
    auto patch = desktop.WaitForTitle("a.znp", KTestPatience);
    ASSERT_TRUE(patch) << "no patch window";
    desktop.Keys(patch->Id, "ctrl+e");  // Lock: a change the patch keeps
    patch = desktop.WaitForTitle("*");
    ASSERT_TRUE(patch) << "the patch did not show as modified";

    for (int cancel = 0; cancel < 2; ++cancel) {
        SCOPED_TRACE("quit " + std::to_string(cancel + 1));
        form.Quit(desktop, *patch, run.Program);
        // The question, or the program's end (then no question will come).
        std::optional<TKDesktop::TKShown> question;
        for (const auto deadline = TKTestClock::now() + KTestPatience;
             !question && !run.Program.Wait(0ms) && TKTestClock::now() < deadline;)
            question = desktop.WaitForRole("save-question", 500ms);
        ASSERT_FALSE(run.Program.Wait(0ms).has_value()) << "the program ended without a question";
        ASSERT_TRUE(question) << "no save question; the windows shown:" << ShownWindows(desktop);
        desktop.Keys(question->Id, "Escape");
        const auto questionShown = [&] {
            for (const TKDesktop::TKShown& W : desktop.Shown())
                if (W.Role == "save-question") return true;
            return false;
        };
        for (const auto deadline = TKTestClock::now() + KTestPatience;
             questionShown() && TKTestClock::now() < deadline;)
            std::this_thread::sleep_for(100ms);
        ASSERT_FALSE(questionShown()) << "the question stayed";
        // Given time to go wrong: a quit takes the main loop a few frames.
        std::this_thread::sleep_for(2s);
        ASSERT_FALSE(run.Program.Wait(0ms).has_value()) << "the program ended" << run.Program.ReadAll(1s);
        EXPECT_EQ(LoadFileToString(file), before) << "a.znp was written";
        patch = desktop.WaitForTitle("*");
        ASSERT_TRUE(patch) << "the patch is no longer shown modified";
    }

    form.Quit(desktop, *patch, run.Program);
    AnswerSaveQuestion(desktop, "alt+s");
    const std::optional<int> status = run.Program.Wait(KTestPatience);
    if (!status) FAIL() << "the program did not quit; the windows shown:" << ShownWindows(desktop);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << run.Program.ReadAll(1s);
    EXPECT_NE(LoadFileToString(file), before) << "a.znp holds no change";
}

INSTANTIATE_TEST_SUITE_P(Forms, QuitQuestion, ::testing::ValuesIn(KQuitForms),
                         [](const ::testing::TestParamInfo<TKQuitForm>& Info) { return Info.param.Name; });

// Ctrl+C while the save question of a Ctrl+W was on screen closed every patch
// inside that question; once answered, the Ctrl+W's close went on with the
// patch the quit had freed (a use after free in the sanitizer build). The quit
// waits for the answer: the patch is saved and closed, then the program ends.
TEST(QuitUnderACloseQuestion, WaitsForTheAnswerAndEndsCleanly) {
    TKTestFolder folder;
    TKDesktop desktop("");
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    const std::string file = folder.Path + "work/a.znp";
    WritePatch(file, "");
    WritePatch(folder.Path + "work/b.znp", "");  // a window stays: no question after the last one
    const std::string before = LoadFileToString(file);
    TKRunningProgram run(desktop, folder, {"a.znp", "b.znp"});
    ASSERT_TRUE(run.Program.Started());
    ASSERT_TRUE(desktop.WaitForTitle("b.znp", KTestPatience)) << "no window of b.znp";
    auto patch = desktop.WaitForTitle("a.znp", KTestPatience);
    ASSERT_TRUE(patch) << "no patch window";
    desktop.Keys(patch->Id, "ctrl+e");  // Lock: a change the patch keeps
    patch = desktop.WaitForTitle("a.znp *");
    ASSERT_TRUE(patch) << "the patch did not show as modified";
    desktop.Keys(patch->Id, "ctrl+w");
    const auto question = desktop.WaitForRole("save-question");
    ASSERT_TRUE(question) << "no save question; the windows shown:" << ShownWindows(desktop);
    run.Program.Signal(SIGINT);
    // Given time to go wrong: a quit takes the main loop a few frames.
    std::this_thread::sleep_for(2s);
    ASSERT_FALSE(run.Program.Wait(0ms).has_value()) << "the program ended under the question"
                                                    << run.Program.ReadAll(1s);
    desktop.Keys(question->Id, "alt+s");
    const std::optional<int> status = run.Program.Wait(KTestPatience);
    if (!status) FAIL() << "the program did not quit; the windows shown:" << ShownWindows(desktop);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << run.Program.ReadAll(1s);
    EXPECT_NE(LoadFileToString(file), before) << "a.znp holds no change";
}

#endif

}  // namespace
}  // namespace zarn::test
