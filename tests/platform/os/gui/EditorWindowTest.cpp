// The patch editor's windows as a user drives them by keyboard and mouse
// under a real window manager (openbox on a server of the test's own), seen
// from outside: the pop-ups of a window go with it, the title's " *" and "#"
// show the patch's state through saves, undo, redo and revert, Save All asks
// about the user's patches only, and undo takes a setting off the screen.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "Desktop.h"
#include "EditorPatch.h"
#include "Processes.h"
#include "utils/FileUtils.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef ZARN_PROGRAM

// --- the list of names while typing ---------------------------------------------------------------

// Typing a node name into a patch window shows the list of names; the window
// was closed (Ctrl+W, or the window manager's close button) and the list
// stayed on the screen, over the other window; a click on a name then ended
// the program (a freed window was called), and the other patch's unsaved
// change went with it.
struct TKClosing {
    const char* Name;
    std::function<void(TKDesktop&, const TKShown&)> Close;
};

class TypingList : public ::testing::TestWithParam<TKClosing> {};

TEST_P(TypingList, GoesWithItsWindowAndAClickThereEndsNothing) {
    TKDesktop desktop;
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    TKTestFolder folder;
    WriteWindowPatch(folder.Path + "work/a.znp", KOneNode, 100);
    WriteWindowPatch(folder.Path + "work/b.znp", KOneNode, 900);
    const std::string bBefore = LoadFileToString(folder.Path + "work/b.znp");
    TKRunningProgram run(desktop, folder, {"a.znp", "b.znp"});
    ASSERT_TRUE(run.Program.Started());
    const auto a = desktop.WaitForTitle("a.znp", KTestPatience);
    auto b = desktop.WaitForTitle("b.znp", KTestPatience);
    ASSERT_TRUE(a && b) << "the windows shown:" << ShownWindows(desktop);
    // b.znp holds a change that is not saved.
    desktop.Keys(b->Id, "ctrl+e");
    b = WaitForPatch(desktop, "b.znp", true, true);
    ASSERT_TRUE(b) << "b.znp did not show its change";

    // In a.znp: a double click on an empty spot, and "lf".
    std::optional<Window> list;
    for (int tries = 0; tries < 20 && !list; ++tries) {
        desktop.Keys(a->Id, "Escape");
        desktop.DoubleClick(a->Id, 350, 250);
        desktop.Type(a->Id, "lf");
        for (int poll = 0; poll < 30 && !list; ++poll) {
            list = desktop.MappedWindowNamed("zarn: FloatingListBox");
            if (!list) std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(list) << "no list of names; the windows shown:" << ShownWindows(desktop);
    const auto listFrame = desktop.FrameOf(*list);
    ASSERT_TRUE(listFrame);

    GetParam().Close(desktop, *a);
    EXPECT_TRUE(Eventually([&] {
        for (const TKShown& w : desktop.Shown())
            if (w.Id == a->Id) return false;
        return true;
    })) << "a.znp's window stayed";
    // b.znp's window, active now, answers a key: everything the close did
    // is done.
    desktop.Keys(b->Id, "ctrl+e");
    b = WaitForPatch(desktop, "b.znp", true, false);
    ASSERT_TRUE(b) << "b.znp did not answer; the windows shown:" << ShownWindows(desktop);
    EXPECT_FALSE(desktop.MappedWithName("zarn: FloatingListBox")) << "the list stayed on the screen";

    // A click where the list was, on its first name.
    desktop.Click(*list, 10, 5);
    // b.znp answers a key after the click, or the program has ended.
    desktop.Keys(b->Id, "ctrl+e");
    bool answered = false;
    Eventually([&] {
        answered = WaitForPatch(desktop, "b.znp", true, true, 0ms).has_value();
        return answered || run.Program.Wait(0ms).has_value();
    });
    ASSERT_FALSE(run.Program.Wait(0ms).has_value()) << "the program ended" << run.Program.ReadAll(1s);
    ASSERT_TRUE(answered) << "b.znp did not answer; the windows shown:" << ShownWindows(desktop);
    const std::optional<int> status = QuitAnswering(desktop, run.Program, {"alt+s"});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << run.Program.ReadAll(1s);
    EXPECT_NE(LoadFileToString(folder.Path + "work/b.znp"), bBefore) << "b.znp's change was lost";
}

const TKClosing KClosings[] = {
    {"CtrlW", [](TKDesktop& D, const TKShown& Window) { D.Keys(Window.Id, "ctrl+w"); }},
    {"WindowManagersCloseButton", [](TKDesktop& D, const TKShown& Window) { D.CloseByWindowManager(Window.Id); }},
};

INSTANTIATE_TEST_SUITE_P(Closings, TypingList, ::testing::ValuesIn(KClosings),
                         [](const ::testing::TestParamInfo<TKClosing>& Info) { return Info.param.Name; });

// --- a window chosen from another program ---------------------------------------------------------

// The user works in another program and clicks a patch window of this one
// (or picks it in a pager): the window chosen is the one that gets the
// keys. The program, made active again, brought the window that had been
// active before to the front and gave it the keyboard, so keys typed into
// the chosen window went to the other one (a test's Ctrl+E sent as the
// windows came up went to a.znp on a loaded machine, where the program had
// been inactive for a moment between its windows, and b.znp never showed
// its change).
TEST(ActivationFromOutside, TheWindowChosenKeepsTheKeys) {
    TKDesktop desktop;
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    TKTestFolder folder;
    WriteWindowPatch(folder.Path + "work/a.znp", KOneNode, 100);
    WriteWindowPatch(folder.Path + "work/b.znp", KOneNode, 900);
    TKRunningProgram run(desktop, folder, {"a.znp", "b.znp"});
    ASSERT_TRUE(run.Program.Started());
    const auto a = WaitForPatch(desktop, "a.znp", false, false);
    const auto b = WaitForPatch(desktop, "b.znp", false, false);
    ASSERT_TRUE(a && b) << "the windows shown:" << ShownWindows(desktop);
    const Window other = desktop.ShowOtherProgramsWindow("another program");
    ASSERT_NE(other, 0u) << "the other program's window did not come";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(desktop.Activate(a->Id));
        ASSERT_TRUE(desktop.ActivateOtherProgramsWindow(other));
        // The toolkit calls the program inactive a moment after its last
        // window lost the keyboard (it waits whether another of its windows
        // takes it); the pause lets that moment pass before the program comes
        // round its loop. No verdict hangs on it: on a machine too loaded for
        // the pause the program stays active and the fault goes untried.
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(desktop.RoundTrip(a->Id));
        ASSERT_TRUE(desktop.Activate(b->Id));
        // Whatever the program asked of the window manager as it became
        // active again, the window manager has done.
        ASSERT_TRUE(desktop.RoundTrip(b->Id));
        ASSERT_TRUE(desktop.WindowManagerRoundTrip(other));
        ASSERT_EQ(desktop.ActiveWindow(), b->Id) << "a: " << a->Id << ", b: " << b->Id << "; the windows shown:"
                                                 << ShownWindows(desktop);
    }
    desktop.Keys(b->Id, "ctrl+e");
    EXPECT_TRUE(WaitForPatch(desktop, "b.znp", true, true)) << "the windows shown:" << ShownWindows(desktop);
    EXPECT_TRUE(WaitForPatch(desktop, "a.znp", false, false, 0ms)) << "the windows shown:" << ShownWindows(desktop);
    const std::optional<int> status = QuitAnswering(desktop, run.Program, {"alt+s"});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << run.Program.ReadAll(1s);
}

// --- the title's marks ----------------------------------------------------------------------------

// The title's " *" shows exactly while the patch differs from its file, and
// its "#" while the patch is locked, after every key. Around a save every
// undo and redo showed the mark of the step before; a revert kept it; undo of
// a Lock the file did not hold kept the window locked.
struct TKMarkStep {
    const char* Keys;
    bool Modified;
    bool Locked;
};
struct TKMarkSequence {
    const char* Name;
    std::vector<TKMarkStep> Steps;
    // What the saved file must not hold at the end ("": not looked at).
    const char* NotInFile;
};

class TitleMarks : public ::testing::TestWithParam<TKMarkSequence> {};

TEST_P(TitleMarks, FollowThePatchThroughEveryKey) {
    TKOnePatch p(KOneNode);
    auto patch = p.Window();
    ASSERT_TRUE(patch);
    TKDesktop& desktop = p.Desktop;
    TKChild& program = p.Run->Program;
    const std::string& file = p.File;
    int n = 0;
    for (const TKMarkStep& step : GetParam().Steps) {
        SCOPED_TRACE(std::to_string(++n) + ": " + step.Keys);
        desktop.Keys(patch->Id, step.Keys);
        patch = WaitForPatch(desktop, "a.znp", step.Modified, step.Locked);
        ASSERT_TRUE(patch) << "the windows shown:" << ShownWindows(desktop);
    }
    if (*GetParam().NotInFile) {
        EXPECT_EQ(LoadFileToString(file).find(GetParam().NotInFile), std::string::npos) << LoadFileToString(file);
    }
    // The quit asks exactly when the title says so.
    const bool modified = GetParam().Steps.back().Modified;
    const std::optional<int> status =
        QuitAnswering(desktop, program, modified ? std::vector<const char*>{"Return"} : std::vector<const char*>{});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << program.ReadAll(1s);
}

const TKMarkSequence KMarkSequences[] = {
    // A save is no step: undo and redo go from edit to edit across it, and
    // the mark follows the saved position.
    {"LockSaveUnlockUndoTwiceRedoTwice",
     {{"ctrl+e", true, true},
      {"ctrl+s", false, true},
      {"ctrl+e", true, false},
      {"ctrl+z", false, true},
      {"ctrl+z", true, false},
      {"ctrl+shift+z", false, true},
      {"ctrl+shift+z", true, false}},
     ""},
    {"PasteSavePasteUndoTwiceRedoTwice",
     {{"ctrl+a", false, false},
      {"ctrl+c", false, false},
      {"ctrl+v", true, false},
      {"ctrl+s", false, false},
      {"ctrl+v", true, false},
      {"ctrl+z", false, false},
      {"ctrl+z", true, false},
      {"ctrl+shift+z", false, false},
      {"ctrl+shift+z", true, false}},
     ""},
    // A save keeps the steps undone before it: redo brings them back, the
    // next save writes them, and the first undo after it takes back an edit.
    // (The save dropped them: redo did nothing, and the file kept the undone
    // state.)
    {"UndoSaveRedoSaveUndo",
     {{"ctrl+e", true, true},
      {"ctrl+e", true, false},
      {"ctrl+z", true, true},
      {"ctrl+s", false, true},
      {"ctrl+shift+z", true, false},
      {"ctrl+s", false, false},
      {"ctrl+z", true, true}},
     "locked=\"1\""},
    {"UndoOfALockTheFileDidNotHold", {{"ctrl+e", true, true}, {"ctrl+z", false, false}, {"ctrl+s", false, false}},
     "locked"},
    {"RevertAfterALock", {{"ctrl+e", true, true}, {"ctrl+r", false, false}, {"ctrl+s", false, false}}, "locked"},
};

INSTANTIATE_TEST_SUITE_P(Sequences, TitleMarks, ::testing::ValuesIn(KMarkSequences),
                         [](const ::testing::TestParamInfo<TKMarkSequence>& Info) { return Info.param.Name; });

// Undo right after a renderer's setting that the file did not hold: the
// saved patch dropped it, but the window kept it (the stay-on-top mark, the
// window of a node that would reopen hidden).
TEST(RendererSettingUndo, TakesTheSettingOffTheScreen) {
    TKOnePatch p("      <NODE id=\"0\" nodename=\"Renderer (GDI)\">\n"
                 "         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"/>\n"
                 "         " + WindowBounds(800, 300, 400, 300) + "      </NODE>\n");
    const auto patch = p.Window();
    ASSERT_TRUE(patch);
    TKDesktop& desktop = p.Desktop;
    const auto rendererShown = [&] { return desktop.WaitForTitle("GDI Renderer", 0ms).has_value(); };
    ASSERT_FALSE(rendererShown()) << "the renderer opened in a window";

    // Windowed (Alt+1) on the selected renderer, then Ctrl+Z.
    desktop.Keys(patch->Id, "ctrl+a");
    desktop.Keys(patch->Id, "alt+1");
    const auto renderer = desktop.WaitForTitle("GDI Renderer", KTestPatience);
    ASSERT_TRUE(renderer) << "Alt+1 opened no renderer window";
    desktop.Keys(patch->Id, "ctrl+z");
    ASSERT_TRUE(WaitForPatch(desktop, "a.znp", false, false));
    EXPECT_TRUE(Eventually([&] { return !rendererShown(); })) << "the renderer's window stayed";

    // Again in a window; AlwaysOnTop (Ctrl+T) in it, then Ctrl+Z in the patch.
    desktop.Keys(patch->Id, "ctrl+a");
    desktop.Keys(patch->Id, "alt+1");
    const auto again = desktop.WaitForTitle("GDI Renderer", KTestPatience);
    ASSERT_TRUE(again) << "Alt+1 opened no renderer window";
    desktop.Keys(again->Id, "ctrl+t");
    ASSERT_TRUE(desktop.WaitForTitle("\xC2\xB0 GDI Renderer")) << "no stay-on-top mark:" << ShownWindows(desktop);
    desktop.Keys(patch->Id, "ctrl+z");
    EXPECT_TRUE(desktop.WaitFor([](const TKShown& W) {
        return W.Title.find("GDI Renderer") != std::string::npos && W.Title.find("\xC2\xB0") == std::string::npos;
    })) << "the stay-on-top mark stayed:" << ShownWindows(desktop);
    EXPECT_FALSE(p.Run->Program.Wait(0ms).has_value()) << "the program ended" << p.Run->Program.ReadAll(1s);
}

// --- Save All ------------------------------------------------------------------------------------

// Save All (Alt+S) after a change of a patch "/o" opened: the root's Save As
// came (the right one), then a second one, "SaveAs.. SUPERROOT", for a patch
// of the program's own. After the first is cancelled, the changed patch is
// saved and no other question comes.
TEST(SaveAll, AsksForTheRootsFileOnly) {
    TKOnePatch p(KOneNode);
    auto patch = p.Window();
    ASSERT_TRUE(patch);
    TKDesktop& desktop = p.Desktop;
    const std::string& file = p.File;
    desktop.Keys(patch->Id, "ctrl+e");
    patch = WaitForPatch(desktop, "a.znp", true, true);
    ASSERT_TRUE(patch);
    desktop.Keys(patch->Id, "alt+s");
    const auto first = desktop.WaitForTitle("SaveAs..", KTestPatience);
    ASSERT_TRUE(first) << "no Save As; the windows shown:" << ShownWindows(desktop);
    EXPECT_NE(first->Title.find("root.znp"), std::string::npos) << first->Title;
    desktop.Keys(first->Id, "Escape");
    // The patch window answers a key (Lock off), unless another question
    // came and holds the program.
    desktop.Keys(patch->Id, "ctrl+e");
    const auto next = desktop.WaitFor([&](const TKShown& W) {
        return (W.Id != first->Id && W.Title.find("SaveAs..") != std::string::npos) ||
               (W.Id == patch->Id && W.Title.find("#   ") == std::string::npos);
    });
    ASSERT_TRUE(next) << "the windows shown:" << ShownWindows(desktop);
    EXPECT_EQ(next->Id, patch->Id) << "another Save As came: " << next->Title;
    EXPECT_NE(LoadFileToString(file).find("locked=\"1\""), std::string::npos) << "a.znp was not saved";
    const std::vector<std::string> written{"a.znp", "a~.xml"};
    for (const auto& entry : fs::directory_iterator(p.Folder.Path + "work")) {
        EXPECT_NE(std::find(written.begin(), written.end(), entry.path().filename().string()), written.end())
            << entry.path() << " was written";
    }
    const std::optional<int> status = QuitAnswering(desktop, p.Run->Program, {"Return"});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << p.Run->Program.ReadAll(1s);
}

// --- revert of a subpatch used twice --------------------------------------------------------------

// A subpatch used twice, its two windows placed by the parent at 800,100 and
// 800,600: Lock (Ctrl+E) and Revert (Ctrl+R) in one moved both to the
// subpatch file's own place, on top of each other and of the parent's window.
TEST(SubpatchRevert, KeepsEachWindowWhereItsParentPlacedIt) {
    TKDesktop desktop;
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    TKTestFolder folder;
    WritePatch(folder.Path + "work/twice.znp", "      " + WindowBounds(100, 100, 600, 500) + KOneNode);
    std::string nodes;
    for (int i = 0; i < 2; ++i)
        nodes += "      <NODE id=\"" + std::to_string(i) +
                 "\" nodename=\"twice.znp\" componentmode=\"InAWindow\">\n"
                 "         <BOUNDS type=\"Node\" left=\"" + std::to_string(300 + 1500 * i) +
                 "\" top=\"300\" width=\"1200\" height=\"270\"/>\n         " +
                 WindowBounds(800, 100 + 500 * i, 500, 400) + "      </NODE>\n";
    WriteWindowPatch(folder.Path + "work/p.znp", nodes);
    TKRunningProgram run(desktop, folder, {"p.znp"});
    ASSERT_TRUE(run.Program.Started());
    ASSERT_TRUE(desktop.WaitForTitle("p.znp")) << "the windows shown:" << ShownWindows(desktop);
    // Both windows of twice.znp, the upper one first.
    std::vector<TKShown> windows;
    std::vector<TKDesktop::TKFrame> frames;
    ASSERT_TRUE(Eventually([&] {
        windows.clear();
        for (const TKShown& w : desktop.Shown())
            if (w.Title.find("twice.znp") != std::string::npos) windows.push_back(w);
        return windows.size() == 2;
    })) << "the windows shown:" << ShownWindows(desktop);
    for (const TKShown& w : windows) frames.push_back(*desktop.FrameOf(w.Id));
    if (frames[0].Top > frames[1].Top) {
        std::swap(windows[0], windows[1]);
        std::swap(frames[0], frames[1]);
    }
    ASSERT_GE(frames[1].Top, frames[0].Bottom) << "the parent did not place the windows apart";

    desktop.Keys(windows[0].Id, "ctrl+e");
    ASSERT_TRUE(WaitForPatch(desktop, "twice.znp", true, true)) << ShownWindows(desktop);
    desktop.Keys(windows[0].Id, "ctrl+r");
    ASSERT_TRUE(desktop.WaitFor([&](const TKShown& W) {
        return W.Id == windows[0].Id && W.Title.find(" *") == std::string::npos &&
               W.Title.find("#   ") == std::string::npos;
    })) << "the revert did not show; the windows shown:" << ShownWindows(desktop);
    // A key in the other window answered: whatever the revert did is done.
    desktop.Keys(windows[1].Id, "ctrl+e");
    ASSERT_TRUE(WaitForPatch(desktop, "twice.znp", true, true)) << ShownWindows(desktop);
    for (int i = 0; i < 2; ++i) {
        const std::optional<TKDesktop::TKFrame> now = desktop.FrameOf(windows[i].Id);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->Left, frames[i].Left) << "window " << i;
        EXPECT_EQ(now->Top, frames[i].Top) << "window " << i;
        EXPECT_EQ(now->Right, frames[i].Right) << "window " << i;
        EXPECT_EQ(now->Bottom, frames[i].Bottom) << "window " << i;
    }
    const std::optional<int> status = QuitAnswering(desktop, run.Program, {"Return"});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << run.Program.ReadAll(1s);
}

// --- a link left unfinished in the other window of a patch -----------------------------------------

// A patch open twice: a link begun in one window (its output pin clicked, a
// bend point on the way) and left there held every shortcut of the program
// off; a move in the other window could not be undone, nor the patch saved.
// Clicking the other window ends the link as a right click does.
TEST(TwoWindowsOfAPatch, ALinkLeftInOneKeepsNoKeyFromTheOther) {
    TKDesktop desktop;
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    TKTestFolder folder;
    WriteWindowPatch(folder.Path + "work/a.znp",
                     "      <NODE id=\"0\" nodename=\"LFO (Animation)\">\n"
                     "         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"/>\n"
                     "      </NODE>\n");
    TKRunningProgram run(desktop, folder, {"a.znp", "a.znp"});
    ASSERT_TRUE(run.Program.Started());
    std::vector<TKShown> windows;
    ASSERT_TRUE(Eventually([&] {
        windows.clear();
        for (const TKShown& w : desktop.Shown())
            if (w.Title.find("a.znp") != std::string::npos) windows.push_back(w);
        return windows.size() == 2;
    })) << "the windows shown:" << ShownWindows(desktop);
    desktop.Move(windows[1].Id, 750, 100);
    // The second window: LFO's output pin (the node's lower left corner), then empty space.
    desktop.Click(windows[1].Id, 102, 115);
    desktop.Click(windows[1].Id, 400, 250);
    // The first window: LFO selected and moved by a key.
    desktop.Click(windows[0].Id, 120, 108);
    desktop.Keys(windows[0].Id, "Right");
    ASSERT_TRUE(WaitForPatch(desktop, "a.znp", true, false)) << "no move; the windows shown:" << ShownWindows(desktop);
    desktop.KeysToFocus("ctrl+z");
    ASSERT_TRUE(desktop.WaitFor([&](const TKShown& W) {
        return W.Id == windows[0].Id && W.Title.find(" *") == std::string::npos;
    })) << "the undo did not come; the windows shown:" << ShownWindows(desktop);
    // Nothing is modified: the program quits without a question.
    const std::optional<int> status = QuitAnswering(desktop, run.Program, {});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << run.Program.ReadAll(1s);
}

// A link made again by clicks on its pins (the patch holds it once) left a
// second line on the canvas that no undo took away: undone to the file,
// which has no link, the window still drew it, and after a redo of all its
// end stayed where the input had been. The window's vector snapshot, taken
// at the file's state, has no line.
TEST(LinkMadeAgain, LeavesNoLineWhenUndoneToAPatchWithoutLinks) {
    TKOnePatch one("      <NODE id=\"0\" nodename=\"LFO (Animation)\">\n"
                   "         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"/>\n"
                   "      </NODE>\n"
                   "      <NODE id=\"1\" nodename=\"Add (Value)\">\n"
                   "         <BOUNDS type=\"Node\" left=\"1500\" top=\"4500\" width=\"100\" height=\"100\"/>\n"
                   "      </NODE>\n");
    std::optional<TKShown> window = one.Window();
    ASSERT_TRUE(window);
    TKDesktop& desktop = one.Desktop;
    // LFO's output (its lower left corner), Add's first input (its upper left corner).
    const auto link = [&](bool Bend) {
        desktop.Click(window->Id, 102, 116);
        if (Bend) desktop.Click(window->Id, 300, 200);
        desktop.Click(window->Id, 102, 301);
        ASSERT_TRUE(desktop.RoundTrip(window->Id));
    };
    link(false);
    ASSERT_TRUE(WaitForPatch(desktop, "a.znp", true, false)) << "no link; the windows shown:" << ShownWindows(desktop);
    link(true);
    link(false);
    for (int i = 0; i < 4; ++i) desktop.KeysToFocus("ctrl+z");
    ASSERT_TRUE(WaitForPatch(desktop, "a.znp", false, false)) << "no undo; the windows shown:" << ShownWindows(desktop);
    desktop.KeysToFocus("ctrl+alt+2");
    std::string picture;
    ASSERT_TRUE(Eventually([&] {
        for (const auto& entry : fs::directory_iterator(one.Folder.Path + "work"))
            if (entry.path().extension() == ".svg") picture = LoadFileToString(entry.path().string());
        return picture.find("</svg>") != std::string::npos;
    })) << "no snapshot";
    EXPECT_EQ(picture.find("<polyline"), std::string::npos) << picture;
    const std::optional<int> status = QuitAnswering(desktop, one.Run->Program, {});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// --- what several nodes share ---------------------------------------------------------------------

// Two nodes of one effect, each with its code editor open beside the patch,
// the code edited in one editor; then both nodes go at once. (Each node,
// asked whether it may go, saw the other still there: a quit, or a Delete of
// both, went without a question and the edited code was lost.) The question
// comes for the last of them, and Save writes the code.
struct TKBothGo {
    const char* Name;
    std::function<void(TKDesktop&, const TKShown& Patch, const std::vector<TKShown>& Editors, TKChild&)> Go;
    bool Quits;
};

const TKBothGo KBothGo[] = {
    {"Interrupt", [](TKDesktop&, const TKShown&, const std::vector<TKShown>&, TKChild& P) { P.Signal(SIGINT); },
     true},
    {"DeleteBoth",
     [](TKDesktop& D, const TKShown& Patch, const std::vector<TKShown>&, TKChild&) {
         D.Keys(Patch.Id, "ctrl+a");
         D.KeysToFocus("Delete");
     },
     false},
    // One editor closed by the window manager leaves the other node and asks
    // nothing; the second one's close asks.
    {"CloseBothEditors",
     [](TKDesktop& D, const TKShown&, const std::vector<TKShown>& Editors, TKChild&) {
         D.CloseByWindowManager(Editors[0].Id);
         EXPECT_TRUE(Eventually([&] {
             for (const TKShown& W : D.Shown())
                 if (W.Id == Editors[0].Id) return false;
             return true;
         })) << "the first editor stayed";
         EXPECT_FALSE(D.WaitForRole("save-question", 1s)) << "a question while the other node still uses the code";
         D.CloseByWindowManager(Editors[1].Id);
     },
     false},
};

void PrintTo(const TKBothGo& Way, std::ostream* Out) { *Out << Way.Name; }

// A copy of the program's Constant effect as Folder's work/my.fx: its path.
std::string CopyEffect(const TKTestFolder& Folder) {
    const std::string effect = Folder.Path + "work/my.fx";
    fs::copy_file(fs::path(ProgramUnderTest()).parent_path() / "effects" / "Constant.fx", effect);
    return effect;
}

// A node of Effect with its code editor in a window at Top.
std::string EffectNode(const std::string& Effect, int Id, int Top) {
    const std::string at = std::to_string(1500 + 1500 * Id);
    return "      <NODE id=\"" + std::to_string(Id) + "\" nodename=\"" + Effect +
           "\" componentmode=\"InAWindow\">\n         <BOUNDS type=\"Node\" left=\"" + at +
           "\" top=\"1500\" width=\"100\" height=\"100\"/>\n         " + WindowBounds(720, Top, 450, 300) +
           "      </NODE>\n";
}

class SharedEffectCode : public ::testing::TestWithParam<TKBothGo> {};

TEST_P(SharedEffectCode, IsAskedAboutWhenItsLastNodeGoes) {
    TKTestFolder folder;
    TKDesktop desktop("");
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    const std::string effect = CopyEffect(folder);
    WriteWindowPatch(folder.Path + "work/a.znp", EffectNode(effect, 0, 60) + EffectNode(effect, 1, 420));
    TKRunningProgram run(desktop, folder, {"a.znp"});
    ASSERT_TRUE(run.Program.Started());
    const auto patch = WaitForPatch(desktop, "a.znp", false, false);
    ASSERT_TRUE(patch) << "no patch window; the windows shown:" << ShownWindows(desktop);
    std::vector<TKShown> editors;
    ASSERT_TRUE(Eventually([&] {
        editors.clear();
        for (const TKShown& W : desktop.Shown())
            if (W.Title.find("my.fx") != std::string::npos) editors.push_back(W);
        return editors.size() == 2;
    })) << "not both code editors; the windows shown:" << ShownWindows(desktop);
    // Into the code, below the gutter and the search bar.
    desktop.Activate(editors[0].Id);
    desktop.Click(editors[0].Id, 250, 150);
    desktop.KeysToFocus("ctrl+End");
    desktop.KeysToFocus("Return");
    desktop.TypeToFocus(editors[0].Id, "// edited in one editor");
    ASSERT_TRUE(desktop.WaitForTitle("my.fx *")) << "the code shows no change; the windows shown:"
                                                 << ShownWindows(desktop);
    GetParam().Go(desktop, *patch, editors, run.Program);
    AnswerSaveQuestion(desktop, "alt+s");
    EXPECT_TRUE(Eventually([&] {
        return LoadFileToString(effect).find("// edited in one editor") != std::string::npos;
    })) << "my.fx was not written";
    if (GetParam().Quits) {
        const std::optional<int> status = run.Program.Wait(KTestPatience);
        ASSERT_TRUE(status.has_value()) << "the program did not quit; the windows shown:" << ShownWindows(desktop);
    } else {
        EXPECT_TRUE(Eventually([&] {
            for (const TKShown& W : desktop.Shown())
                if (W.Title.find("my.fx") != std::string::npos) return false;
            return true;
        })) << "an editor stayed; the windows shown:" << ShownWindows(desktop);
        EXPECT_FALSE(run.Program.Wait(0ms).has_value()) << "the program ended" << run.Program.ReadAll(1s);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, SharedEffectCode, ::testing::ValuesIn(KBothGo),
                         [](const ::testing::TestParamInfo<TKBothGo>& Info) { return Info.param.Name; });

// --- long lines -----------------------------------------------------------------------------------

// A string box holding a megabyte as one line (the size users paste),
// opened for typing twice. The first open answered in seconds; the second
// held the program for one to two minutes: the typing memo kept the line it
// last held, and setting its place and font and then the new text laid it
// out again, once at word boundaries (Qt measured the rest of the word for
// every line it made). Each open takes about the processor time the first
// took (judged by the main thread's own time, which a busy machine does not
// stretch), the typed characters are saved with the line, and undo takes them back.
// (Before, the second open answered, and its first key then took minutes.)
// (With four megabytes, the first open alone outlasted the test's patience
// on a busy machine.)
TEST(LongLineInAStringBox, OpensTypesSavesAndUndoesWhileTheProgramAnswers) {
    const std::string line(1 << 20, 'a');
    TKOnePatch p("      <NODE id=\"0\" nodename=\"IOBox (String)\" componentmode=\"InABox\">\n"
                 "         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"/>\n"
                 "         <BOUNDS type=\"Box\" left=\"1500\" top=\"1500\" width=\"3000\" height=\"600\"/>\n"
                 "         <PIN pinname=\"Input String\" slicecount=\"1\" values=\"|" +
                 line + "|\"/>\n      </NODE>\n");
    auto patch = p.Window();
    ASSERT_TRUE(patch);
    TKDesktop& desktop = p.Desktop;
    // Opens the memo, types Typed at the end of the line and ends the typing
    // by a click on the empty canvas; the processor time the program's main
    // thread took until the open and the key were answered.
    const auto openAndType = [&](const char* Typed) {
        const auto start = p.Run->Program.MainThreadTime();
        desktop.DoubleClick(patch->Id, 150, 110);
        EXPECT_TRUE(desktop.RoundTrip(patch->Id)) << "the program stopped answering with the line open";
        desktop.KeysToFocus("ctrl+End");
        desktop.TypeToFocus(patch->Id, Typed);
        EXPECT_TRUE(desktop.RoundTrip(patch->Id)) << "the program stopped answering after a key";
        const auto took = p.Run->Program.MainThreadTime() - start;
        desktop.Click(patch->Id, 450, 320);
        return took;
    };
    const std::chrono::milliseconds first = openAndType("b");
    patch = WaitForPatch(desktop, "a.znp", true, false);
    ASSERT_TRUE(patch) << "the edit did not reach the patch; the windows shown:" << ShownWindows(desktop);
    const std::chrono::milliseconds second = openAndType("c");
    EXPECT_LE(second, 8 * first + 5s)
        << "the second open and key took " << second.count() << " ms of the main thread's processor time, the first "
        << first.count() << " ms";
    ASSERT_TRUE(desktop.RoundTrip(patch->Id));
    desktop.Keys(patch->Id, "ctrl+s");
    patch = WaitForPatch(desktop, "a.znp", false, false);
    ASSERT_TRUE(patch) << "not saved; the windows shown:" << ShownWindows(desktop);
    const std::string saved = LoadFileToString(p.File);
    EXPECT_NE(saved.find("\"" + line + "bc\""), std::string::npos)
        << "the file lacks the edits: " << saved.size() << " bytes ending in "
        << saved.substr(saved.size() - std::min<std::size_t>(saved.size(), 200));
    desktop.Keys(patch->Id, "ctrl+z");
    patch = WaitForPatch(desktop, "a.znp", true, false);
    ASSERT_TRUE(patch) << "no undo; the windows shown:" << ShownWindows(desktop);
    EXPECT_TRUE(desktop.RoundTrip(patch->Id)) << "the program stopped answering after the undo";
    const std::optional<int> status = QuitAnswering(desktop, p.Run->Program, {"Return"});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// --- Save As -------------------------------------------------------------------------------------

// Save As took a step of the undo history (the rename it makes): after edit,
// save, edit and Save As, the first undo took back nothing and only the
// second the edit; undos before a Save As were lost to redo, so the steps
// undone before it never came back. A save is no step: undo and redo go from
// edit to edit across a Save As, the new file holds the state the window
// showed, and the marks follow it.
TEST(SaveAsHistory, UndoAndRedoGoOnAcrossIt) {
    TKOnePatch p(KOneNode);
    auto patch = p.Window();
    ASSERT_TRUE(patch);
    TKDesktop& desktop = p.Desktop;
    const std::string work = p.Folder.Path + "work/";
    // e1: a copy of the node pasted; a save; e2: the patch locked.
    desktop.Keys(patch->Id, "ctrl+a");
    desktop.Keys(patch->Id, "ctrl+c");
    desktop.Keys(patch->Id, "ctrl+v");
    ASSERT_TRUE(patch = WaitForPatch(desktop, "a.znp", true, false)) << ShownWindows(desktop);
    desktop.Keys(patch->Id, "ctrl+s");
    ASSERT_TRUE(patch = WaitForPatch(desktop, "a.znp", false, false)) << ShownWindows(desktop);
    desktop.Keys(patch->Id, "ctrl+e");
    ASSERT_TRUE(patch = WaitForPatch(desktop, "a.znp", true, true)) << ShownWindows(desktop);

    patch = SaveAs(desktop, *patch, "c.znp", true);
    ASSERT_TRUE(patch) << "c.znp not saved; the windows shown:" << ShownWindows(desktop);
    EXPECT_EQ(NodesIn(work + "c.znp"), 2u);
    EXPECT_NE(LoadFileToString(work + "c.znp").find("locked=\"1\""), std::string::npos);
    // The first undo takes e2 back, the second e1.
    desktop.Keys(patch->Id, "ctrl+z");
    patch = WaitForPatch(desktop, "c.znp", true, false);
    ASSERT_TRUE(patch) << "the first undo after Save As did not take the lock back:" << ShownWindows(desktop);
    desktop.Keys(patch->Id, "ctrl+z");
    ASSERT_TRUE(desktop.RoundTrip(patch->Id));

    patch = SaveAs(desktop, *patch, "d.znp", false);
    ASSERT_TRUE(patch) << "d.znp not saved; the windows shown:" << ShownWindows(desktop);
    EXPECT_EQ(NodesIn(work + "d.znp"), 1u) << "d.znp does not hold the state before e1";
    // Redo brings e1 and e2 back.
    desktop.Keys(patch->Id, "ctrl+shift+z");
    ASSERT_TRUE(patch = WaitForPatch(desktop, "d.znp", true, false))
        << "no redo of e1:" << ShownWindows(desktop);
    desktop.Keys(patch->Id, "ctrl+shift+z");
    ASSERT_TRUE(patch = WaitForPatch(desktop, "d.znp", true, true))
        << "no redo of e2:" << ShownWindows(desktop);
    desktop.Keys(patch->Id, "ctrl+s");
    ASSERT_TRUE(patch = WaitForPatch(desktop, "d.znp", false, true)) << ShownWindows(desktop);
    EXPECT_EQ(NodesIn(work + "d.znp"), 2u);
    EXPECT_EQ(NodesIn(work + "c.znp"), 2u) << "c.znp changed after its save";
    const std::optional<int> status = QuitAnswering(desktop, p.Run->Program, {});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << p.Run->Program.ReadAll(1s);
}

// Save As of a subpatch renamed the parent's node in a step of the parent's
// history: the parent's next undo took that back (the lock made before stayed)
// and named the old file again. The parent changes (its file names the old
// subpatch until it is saved) without a step.
TEST(SaveAsHistory, OfASubpatchIsNoStepOfItsParent) {
    TKSubpatchWindows p;
    ASSERT_TRUE(p.Windows());
    TKDesktop& desktop = p.Desktop;
    const std::string& work = p.Work;
    TKRunningProgram& run = *p.Run;
    auto parent = p.Parent, sub = p.Sub;
    desktop.Keys(parent->Id, "ctrl+e");
    ASSERT_TRUE(parent = WaitForPatch(desktop, "p.znp", true, true)) << ShownWindows(desktop);

    sub = SaveAs(desktop, *sub, "t.znp", false);
    ASSERT_TRUE(sub) << "t.znp not saved; the windows shown:" << ShownWindows(desktop);
    ASSERT_TRUE(parent = WaitForPatch(desktop, "p.znp", true, true)) << ShownWindows(desktop);
    // The parent's undo takes its lock back; it stays changed.
    desktop.Keys(parent->Id, "ctrl+z");
    parent = WaitForPatch(desktop, "p.znp", true, false);
    ASSERT_TRUE(parent) << "the parent's undo did not take its lock back:" << ShownWindows(desktop);
    desktop.Keys(parent->Id, "ctrl+s");
    ASSERT_TRUE(parent = WaitForPatch(desktop, "p.znp", false, false)) << ShownWindows(desktop);
    const std::string saved = LoadFileToString(work + "p.znp");
    EXPECT_NE(saved.find("t.znp\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("s.znp\""), std::string::npos) << saved;
    const std::optional<int> status = QuitAnswering(desktop, run.Program, {});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << run.Program.ReadAll(1s);
}

// --- an effect file another program writes --------------------------------------------------------

// The effect's file was written by another program while its code editor held
// other, unsaved code: nothing said so, and Save (at the quit's question, or
// Ctrl+S) wrote over the other program's change. The save asks first; No
// writes nothing (the quit does not go on), Yes writes the editor's code.
struct TKOverwrite {
    const char* Name;
    // Saves the effect the way the case does.
    std::function<void(TKDesktop&, const TKShown& Editor, TKChild&)> Save;
    // The answer to the question ("alt+y" Yes, "Escape" No).
    const char* Answer;
};

const TKOverwrite KOverwrites[] = {
    {"SaveAtTheQuitAnsweredNo",
     [](TKDesktop& D, const TKShown&, TKChild& P) {
         P.Signal(SIGINT);
         AnswerSaveQuestion(D, "alt+s");
     },
     "Escape"},
    {"CtrlSAnsweredYes", [](TKDesktop& D, const TKShown& Editor, TKChild&) { D.Keys(Editor.Id, "ctrl+s"); },
     "alt+y"},
};

void PrintTo(const TKOverwrite& Way, std::ostream* Out) { *Out << Way.Name; }

class EffectChangedOnDisk : public ::testing::TestWithParam<TKOverwrite> {};

TEST_P(EffectChangedOnDisk, IsAskedAboutBeforeItIsWrittenOver) {
    TKTestFolder folder;
    TKDesktop desktop("");
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    const std::string effect = CopyEffect(folder);
    WriteWindowPatch(folder.Path + "work/a.znp", EffectNode(effect, 0, 60));
    TKRunningProgram run(desktop, folder, {"a.znp"});
    ASSERT_TRUE(run.Program.Started());
    ASSERT_TRUE(WaitForPatch(desktop, "a.znp", false, false))
        << "the windows shown:" << ShownWindows(desktop);
    auto editor = desktop.WaitForTitle("my.fx");
    ASSERT_TRUE(editor) << "no code editor; the windows shown:" << ShownWindows(desktop);
    desktop.Activate(editor->Id);
    desktop.Click(editor->Id, 250, 150);
    desktop.KeysToFocus("ctrl+End");
    desktop.KeysToFocus("Return");
    desktop.TypeToFocus(editor->Id, "// typed in the editor");
    ASSERT_TRUE(editor = desktop.WaitForTitle("my.fx *"))
        << "the code shows no change:" << ShownWindows(desktop);
    const std::string other = LoadFileToString(effect) + "// written by another program\n";
    SaveStringToFile(other, effect);

    GetParam().Save(desktop, *editor, run.Program);
    const auto question = desktop.WaitForTitle("File changed");
    ASSERT_TRUE(question) << "nothing said the file changed; the windows shown:" << ShownWindows(desktop);
    desktop.Keys(question->Id, GetParam().Answer);
    if (std::string(GetParam().Answer) == "alt+y") {
        EXPECT_TRUE(Eventually([&] {
            return LoadFileToString(effect).find("// typed in the editor") != std::string::npos;
        })) << "Yes did not write the editor's code";
        ASSERT_TRUE(desktop.WaitFor([](const TKShown& W) {
            return W.Title.find("my.fx") != std::string::npos && W.Title.find("my.fx *") == std::string::npos;
        })) << "the editor still shows a change:"
            << ShownWindows(desktop);
        const std::optional<int> status = QuitAnswering(desktop, run.Program, {});
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        return;
    }
    // No: nothing written, the quit does not go on, the code stays in the editor.
    ASSERT_TRUE(desktop.RoundTrip(editor->Id));
    EXPECT_EQ(LoadFileToString(effect), other);
    EXPECT_FALSE(run.Program.Wait(0ms).has_value()) << "the program ended" << run.Program.ReadAll(1s);
    EXPECT_TRUE(desktop.WaitForTitle("my.fx *")) << ShownWindows(desktop);
    // A quit answered Don't Save leaves the other program's file.
    const std::optional<int> status = QuitAnswering(desktop, run.Program, {"Return"});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(LoadFileToString(effect), other);
}

INSTANTIATE_TEST_SUITE_P(Ways, EffectChangedOnDisk, ::testing::ValuesIn(KOverwrites),
                         [](const ::testing::TestParamInfo<TKOverwrite>& Info) { return Info.param.Name; });

// --- typing fields, font names, typed texts, failed effect saves ---------------------------------

// A string box's field opened by a double click and left by Escape, then
// opened again by a double click: the field looked wholly selected, but only
// the "word" under the pointer was (for a text without blanks, its first
// 1,000 characters), and "X" typed then replaced only that: the box held "X"
// and the rest of the old text. Escape had left the field open over the box,
// so that the next key went into the text as well. Escape closes the field
// and leaves the text as it was; the double click that opens it selects all
// of it, and "X" replaces all.
struct TKReopened {
    const char* Name;
    std::string Text;
};

class ReopenedField : public ::testing::TestWithParam<TKReopened> {};

TEST_P(ReopenedField, SelectsAllOfItsTextAfterAnEscape) {
    const std::string& text = GetParam().Text;
    TKOnePatch p(StringBox(0, 100, 100, "|" + text + "|"));
    auto patch = p.Window();
    ASSERT_TRUE(patch);
    TKDesktop& desktop = p.Desktop;
    desktop.DoubleClick(patch->Id, 150, 110);
    ASSERT_TRUE(desktop.RoundTrip(patch->Id));
    desktop.KeysToFocus("Escape");
    ASSERT_TRUE(desktop.RoundTrip(patch->Id));
    // The field is left: a key and a click now change nothing.
    desktop.TypeToFocus(patch->Id, "y");
    desktop.Click(patch->Id, 450, 320);
    ASSERT_TRUE(desktop.RoundTrip(patch->Id));
    EXPECT_TRUE(WaitForPatch(desktop, "a.znp", false, false, 0ms))
        << "a key after Escape changed the text; the windows shown:" << ShownWindows(desktop);
    desktop.DoubleClick(patch->Id, 150, 110);
    ASSERT_TRUE(desktop.RoundTrip(patch->Id));
    desktop.TypeToFocus(patch->Id, "X");
    ASSERT_TRUE(desktop.RoundTrip(patch->Id));
    desktop.Click(patch->Id, 450, 320);
    patch = WaitForPatch(desktop, "a.znp", true, false);
    ASSERT_TRUE(patch) << "the typing did not reach the patch; the windows shown:" << ShownWindows(desktop);
    desktop.Keys(patch->Id, "ctrl+s");
    patch = WaitForPatch(desktop, "a.znp", false, false);
    ASSERT_TRUE(patch) << "not saved; the windows shown:" << ShownWindows(desktop);
    const std::vector<std::string> saved = PinValues(LoadFileToString(p.File), "Input String");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], "X") << saved[0].size() << " characters";
    const std::optional<int> status = QuitAnswering(desktop, p.Run->Program, {});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

std::string Letters(std::size_t Count) {
    std::string text;
    for (std::size_t i = 0; i < Count; ++i) text += char('a' + (i / 2) % 26);
    return text;
}

const TKReopened KReopened[] = {
    {"FiveThousandWithoutBlanks", Letters(5000)},
    {"Words", "hello world foo"},
};

INSTANTIATE_TEST_SUITE_P(Texts, ReopenedField, ::testing::ValuesIn(KReopened),
                         [](const ::testing::TestParamInfo<TKReopened>& Info) { return Info.param.Name; });

// String boxes naming fonts this machine lacks: after one key and a save,
// every Font pin of the file read "Arial", the list's default, and sizes
// outside the pin's range (1 to 4096) were drawn as they came (the box of
// 5000 drew nothing); then, drawn in the range, they were saved in it too (0
// and -5 as 1, 4097 and 1e9 as 4096) though the user changed none of them. A
// patch's font names and sizes are kept as the file gave them (an installed
// name as well); only the drawing keeps sizes in the range.
TEST(FontPins, KeepThePatchsNamesAndSizes) {
    // The values attributes as the file holds them: comma text inside XML.
    const std::vector<std::string> fonts = {
        "|Lucida Sans Unicode|", "|Comic Sans MS|", "Verdana", "|DejaVu Sans|",
        "|A Family Whose Name Runs To Forty-Five Letter|",
        "|Pipe|| &quot;quoted&quot; &amp; &lt;tag&gt;|", "\xE3\x83\xA1\xE3\x82\xA4\xE3\x83\xAA\xE3\x82\xAA", "||",
    };
    const std::vector<std::string> sizes = {"0", "5000", "-5", "4097", "7", "9", "1", "4096"};
    ASSERT_EQ(std::string("A Family Whose Name Runs To Forty-Five Letter").size(), 45u);
    std::string nodes = "      " + WindowBounds(100, 100, 700, 600);
    for (std::size_t i = 0; i < fonts.size(); ++i)
        nodes += StringBox(int(i), 100 + 220 * int(i % 2), 60 + 60 * int(i / 2), "|font " + std::to_string(i) + "|",
                           "         <PIN pinname=\"Font\" slicecount=\"1\" values=\"" + fonts[i] +
                               "\"/>\n         <PIN pinname=\"Size\" slicecount=\"1\" values=\"" + sizes[i] +
                               "\"/>\n");
    TKDesktop desktop;
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    TKTestFolder folder;
    const std::string file = folder.Path + "work/a.znp";
    WritePatch(file, nodes);
    TKRunningProgram run(desktop, folder, {"a.znp"});
    ASSERT_TRUE(run.Program.Started());
    auto patch = WaitForPatch(desktop, "a.znp", false, false);
    ASSERT_TRUE(patch) << "no patch window; the windows shown:" << ShownWindows(desktop);
    desktop.Keys(patch->Id, "ctrl+e");
    ASSERT_TRUE(patch = WaitForPatch(desktop, "a.znp", true, true)) << ShownWindows(desktop);
    desktop.Keys(patch->Id, "ctrl+s");
    ASSERT_TRUE(patch = WaitForPatch(desktop, "a.znp", false, true)) << ShownWindows(desktop);
    const std::string saved = LoadFileToString(file);
    EXPECT_EQ(PinValues(saved, "Font"), fonts) << saved;
    EXPECT_EQ(PinValues(saved, "Size"), sizes) << saved;
    const std::optional<int> status = QuitAnswering(desktop, run.Program, {});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << run.Program.ReadAll(1s);
}

// A double click on empty space, a text typed or pasted there, Return: a text
// that names no node made the node the list sorted it next to (a Stopwatch, a
// ZWriteEnable) and the text was gone. A node is made only when the text
// picks one (a name as typed, or an entry the user moved to in the list);
// any other text becomes a comment holding the whole of it.
struct TKTypedText {
    const char* Name;
    std::string Text;
    // Pasted through the clipboard (copied from a string box's field), or typed.
    bool Pasted;
    // Keys after the text, before Return.
    const char* Keys;
    // What the patch gets: a comment holding the text (""), a node of this
    // name, or ("*") a node that is no comment.
    const char* Node;
};

class TypedText : public ::testing::TestWithParam<TKTypedText> {};

TEST_P(TypedText, BecomesACommentUnlessItPicksANode) {
    const TKTypedText& c = GetParam();
    TKOnePatch p(c.Pasted ? StringBox(0, 100, 100, c.Text) : std::string());
    auto patch = p.Window();
    ASSERT_TRUE(patch);
    TKDesktop& desktop = p.Desktop;
    if (c.Pasted) {
        // Copied from the box's field, which opens wholly selected; a click
        // on the canvas leaves it unchanged.
        desktop.DoubleClick(patch->Id, 150, 110);
        ASSERT_TRUE(desktop.RoundTrip(patch->Id));
        desktop.KeysToFocus("ctrl+c");
        desktop.Click(patch->Id, 450, 320);
        ASSERT_TRUE(desktop.RoundTrip(patch->Id));
    }
    desktop.DoubleClick(patch->Id, 300, 250);
    ASSERT_TRUE(desktop.RoundTrip(patch->Id));
    if (c.Pasted)
        desktop.KeysToFocus("ctrl+v");
    else
        desktop.TypeToFocus(patch->Id, c.Text);
    ASSERT_TRUE(desktop.RoundTrip(patch->Id));
    if (*c.Keys) desktop.KeysToFocus(c.Keys);
    desktop.KeysToFocus("Return");
    patch = WaitForPatch(desktop, "a.znp", true, false);
    ASSERT_TRUE(patch) << "nothing was made; the windows shown:" << ShownWindows(desktop);
    desktop.Keys(patch->Id, "ctrl+s");
    patch = WaitForPatch(desktop, "a.znp", false, false);
    ASSERT_TRUE(patch) << "not saved; the windows shown:" << ShownWindows(desktop);
    const std::string saved = LoadFileToString(p.File);
    const std::size_t before = c.Pasted ? 1 : 0;
    ASSERT_EQ(NodesIn(p.File), before + 1) << saved;
    // The new node is the last in the file.
    const std::string made = saved.substr(saved.rfind("<NODE "));
    if (std::string(c.Node) == "*") {
        EXPECT_EQ(made.find("nodename=\"IOBox (String)\""), std::string::npos) << made;
    } else if (*c.Node) {
        EXPECT_NE(made.find(std::string("nodename=\"") + c.Node + "\""), std::string::npos) << made;
    } else {
        EXPECT_NE(made.find("nodename=\"IOBox (String)\""), std::string::npos) << made;
        const std::vector<std::string> values = PinValues(made, "Input String");
        ASSERT_EQ(values.size(), 1u) << made;
        EXPECT_EQ(values[0], c.Text) << values[0].size() << " characters";
    }
    const std::optional<int> status = QuitAnswering(desktop, p.Run->Program, {});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

std::string StartText(std::size_t Count) { return ("START" + Letters(Count)).substr(0, Count); }

const TKTypedText KTypedTexts[] = {
    {"PastedFiveThousand", StartText(5000), true, "", ""},
    {"TypedTwoHundred", StartText(200), false, "", ""},
    {"TypedTwenty", StartText(20), false, "", ""},
    {"TypedZq", "zq", false, "", ""},
    // A name as typed, and an entry the user moved to, make nodes.
    {"TypedName", "lfo", false, "", "LFO (Animation)"},
    {"MovedTo", "zq", false, "Up", "*"},
};

INSTANTIATE_TEST_SUITE_P(Texts, TypedText, ::testing::ValuesIn(KTypedTexts),
                         [](const ::testing::TestParamInfo<TKTypedText>& Info) { return Info.param.Name; });

// An effect's code edited, then its file replaced by a folder or made
// read-only, and the code saved (Ctrl+S in its editor, or Save at a quit's
// question): nothing said it failed, the quit silently stayed. A message
// names the file and the reason, the log has the line, the code stays
// modified in its editor, and the quit stays with the program.
struct TKFailedSave {
    const char* Name;
    std::function<void(const std::string& Effect)> Spoil;
    // The reason the log line gives.
    const char* Reason;
    bool AtTheQuit;
};

const TKFailedSave KFailedSaves[] = {
    {"FolderByCtrlS", [](const std::string& E) { fs::remove(E), fs::create_directory(E); }, "Is a directory", false},
    {"FolderAtTheQuit", [](const std::string& E) { fs::remove(E), fs::create_directory(E); }, "Is a directory",
     true},
    {"ReadOnlyByCtrlS", [](const std::string& E) { fs::permissions(E, fs::perms::owner_read | fs::perms::group_read); },
     "write protected", false},
    {"ReadOnlyAtTheQuit",
     [](const std::string& E) { fs::permissions(E, fs::perms::owner_read | fs::perms::group_read); },
     "write protected", true},
};

void PrintTo(const TKFailedSave& Way, std::ostream* Out) { *Out << Way.Name; }

class EffectSaveFailure : public ::testing::TestWithParam<TKFailedSave> {};

TEST_P(EffectSaveFailure, IsShownAndLoggedAndKeepsTheCode) {
    TKTestFolder folder;
    TKDesktop desktop("");
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    const std::string effect = CopyEffect(folder);
    const std::string log = folder.Path + "work/log.txt";
    WriteWindowPatch(
        folder.Path + "work/a.znp",
        EffectNode(effect, 0, 60) +
            "      <NODE id=\"1\" nodename=\"LogFile (ZARN)\">\n"
            "         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|" + log + "|\"/>\n"
            "      </NODE>\n");
    TKRunningProgram run(desktop, folder, {"a.znp"});
    ASSERT_TRUE(run.Program.Started());
    ASSERT_TRUE(WaitForPatch(desktop, "a.znp", false, false)) << "the windows shown:" << ShownWindows(desktop);
    auto editor = desktop.WaitForTitle("my.fx");
    ASSERT_TRUE(editor) << "no code editor; the windows shown:" << ShownWindows(desktop);
    desktop.Activate(editor->Id);
    desktop.Click(editor->Id, 250, 150);
    desktop.KeysToFocus("ctrl+End");
    desktop.KeysToFocus("Return");
    desktop.TypeToFocus(editor->Id, "// typed in the editor");
    ASSERT_TRUE(editor = desktop.WaitForTitle("my.fx *")) << "the code shows no change:" << ShownWindows(desktop);
    GetParam().Spoil(effect);

    if (GetParam().AtTheQuit) {
        run.Program.Signal(SIGINT);
        AnswerSaveQuestion(desktop, "alt+s");
    } else {
        desktop.Keys(editor->Id, "ctrl+s");
    }
    const auto message = desktop.WaitForTitle("Saving failed");
    ASSERT_TRUE(message) << "nothing said the save failed; the windows shown:" << ShownWindows(desktop);
    desktop.Keys(message->Id, "Return");
    EXPECT_TRUE(Eventually([&] { return !desktop.WaitForTitle("Saving failed", 0ms); })) << ShownWindows(desktop);
    // The code stays, modified, and the program with it.
    ASSERT_TRUE(editor = desktop.WaitForTitle("my.fx *")) << ShownWindows(desktop);
    ASSERT_TRUE(desktop.RoundTrip(editor->Id));
    EXPECT_FALSE(run.Program.Wait(0ms).has_value()) << "the program ended" << run.Program.ReadAll(1s);
    // The log has said why the save failed.
    const std::string said = "Cannot save to \"" + effect + "\".";
    EXPECT_TRUE(Eventually([&] { return LoadFileToString(log).find(said) != std::string::npos; }))
        << LoadFileToString(log);
    const std::string text = LoadFileToString(log);
    if (const std::size_t line = text.find(said); line != std::string::npos)
        EXPECT_NE(text.substr(line, text.find('\n', line) - line).find(GetParam().Reason), std::string::npos) << text;
    // A quit answered Don't Save ends it.
    const std::optional<int> status = QuitAnswering(desktop, run.Program, {"Return"});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

INSTANTIATE_TEST_SUITE_P(Ways, EffectSaveFailure, ::testing::ValuesIn(KFailedSaves),
                         [](const ::testing::TestParamInfo<TKFailedSave>& Info) { return Info.param.Name; });


#endif

}  // namespace
}  // namespace zarn::test
