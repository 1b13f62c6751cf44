// What pops up for a window, what is typed into it and the in-place editors
// on its pins go with the window, under a real window manager (openbox on a
// server of the test's own), driven by keys and mouse and seen from outside:
// every way a window closes, hides, changes mode or the program quits ends
// them as a switch to another window does. Typing is written (the patch asks
// to be saved and its file holds it), a list goes from the screen, and the
// program runs on or ends cleanly. A list is opened again after each way that
// leaves its window to be brought back, in one program run, which ends with a
// way that closes, hides, minimises or quits (starting and quitting the
// program took most of a case's time).
//
// The faults behind it: the multi-line text window of a string box ran a
// loop of its own, and a quit from inside it returned into the freed box (a
// crash after the save question); a value typed at a pin and the window
// closed freed the view while the typing reported into it; typing closed
// with its window was lost without a question; the effect editor's
// function list, an enumeration's pull-down, the list of node names and the
// node browser stayed on the screen after their window went full screen,
// hid or closed.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "Desktop.h"
#include "Processes.h"
#include "utils/FileUtils.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;

#ifdef ZARN_PROGRAM

using TKShown = TKDesktop::TKShown;

// a.znp: a string box, a value box, an LFO and a WaveShaper in a window at
// (100, 100), and a Constant effect whose code editor is open beside it.
// Canvas pixels are the file's units by 15.
const char* const KPopupPatch =
    "      <NODE id=\"0\" nodename=\"IOBox (String)\" componentmode=\"InABox\">\n"
    "         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"/>\n"
    "         <BOUNDS type=\"Box\" left=\"1500\" top=\"1500\" width=\"2400\" height=\"600\"/>\n"
    "         <PIN pinname=\"Input String\" slicecount=\"1\" values=\"|first|\"/>\n"
    "      </NODE>\n"
    "      <NODE id=\"1\" nodename=\"IOBox (Value Advanced)\" componentmode=\"InABox\">\n"
    "         <BOUNDS type=\"Node\" left=\"4500\" top=\"1500\" width=\"100\" height=\"100\"/>\n"
    "         <BOUNDS type=\"Box\" left=\"4500\" top=\"1500\" width=\"1200\" height=\"300\"/>\n"
    "      </NODE>\n"
    "      <NODE id=\"2\" nodename=\"LFO (Animation)\">\n"
    "         <BOUNDS type=\"Node\" left=\"1500\" top=\"3750\" width=\"100\" height=\"100\"/>\n"
    "      </NODE>\n"
    "      <NODE id=\"3\" nodename=\"WaveShaper (Value)\">\n"
    "         <BOUNDS type=\"Node\" left=\"4500\" top=\"3750\" width=\"100\" height=\"100\"/>\n"
    "      </NODE>\n"
    "      <NODE id=\"4\" nodename=\":EFFECTS:\\Constant.fx\" componentmode=\"InAWindow\">\n"
    "         <BOUNDS type=\"Node\" left=\"7500\" top=\"1500\" width=\"100\" height=\"100\"/>\n";

// Where things are in a.znp's window (client pixels).
constexpr int KStringBoxX = 130, KStringBoxY = 112;
constexpr int KValueBoxX = 320, KValueBoxY = 107;
constexpr int KPeriodPinX = 101, KPeriodPinY = 251;
constexpr int KShapePinX = 369, KShapePinY = 251;
constexpr int KEmptyY = 330;
// Empty canvas on that row, one place for each opening of a run (a name
// typed at one is written as a node there when its list goes).
constexpr int KEmptyXs[] = {450, 300, 150};

// The program with a.znp and a modified b.znp (Lock) open.
struct TKPopupProgram {
    TKPopupProgram() {
        WritePatch(File, "      " + WindowBounds(100, 100, 600, 400) + KPopupPatch + "         " +
                             WindowBounds(760, 100, 500, 400) + "      </NODE>\n");
        WritePatch(Folder.Path + "work/b.znp", "      " + WindowBounds(100, 620, 600, 300));
        Run.emplace(Desktop, Folder, std::vector<std::string>{"a.znp", "b.znp"});
    }
    // Up with its three windows, b.znp modified; a failure when not.
    bool Start() {
        if (!Desktop.Ready || !Run->Program.Started()) return false;
        Patch = Desktop.WaitForTitle("a.znp");
        Other = Desktop.WaitForTitle("b.znp");
        Editor = Desktop.WaitForTitle("Constant.fx");
        if (!Patch || !Other || !Editor) {
            ADD_FAILURE() << "the windows shown:" << ShownWindows(Desktop);
            return false;
        }
        const TKShown other = *Other;
        Desktop.Keys(Other->Id, "ctrl+e");
        Other = Desktop.WaitFor([](const TKShown& W) {
            return W.Title.find("b.znp") != std::string::npos && W.Title.find(" *") != std::string::npos;
        });
        EXPECT_TRUE(Other) << "b.znp did not show its change; the windows shown:" << ShownWindows(Desktop)
                           << "\nactive: " << Desktop.ActiveWindow() << ", keyboard: " << Desktop.FocusWindow()
                           << "; a.znp: " << Patch->Id << ", b.znp: " << other.Id << ", editor: " << Editor->Id;
        return Other.has_value();
    }
    bool Running() { return !Run->Program.Wait(0ms).has_value(); }
    // The windows found again, by their titles, after a way that brought
    // them back; false when one is missing.
    bool Refind() {
        Patch = Desktop.WaitForTitle("a.znp");
        Editor = Desktop.WaitForTitle("Constant.fx");
        return Patch && Editor;
    }
    // The empty place for the next opening of a list of names.
    int EmptyX() { return KEmptyXs[std::size_t(Openings++) % std::size(KEmptyXs)]; }
    // Ctrl+C, every save question answered Save; the wait status.
    std::optional<int> QuitSaving() {
        Run->Program.Signal(SIGINT);
        const auto deadline = TKTestClock::now() + KTestPatience;
        while (TKTestClock::now() < deadline) {
            if (const std::optional<int> status = Run->Program.Wait(0ms)) return status;
            if (const auto question = Desktop.WaitForRole("save-question", 300ms)) {
                Desktop.Keys(question->Id, "alt+s");
                // The answered question goes before the next one is looked for.
                Eventually([&] {
                    for (const TKShown& W : Desktop.Shown())
                        if (W.Id == question->Id) return false;
                    return true;
                });
            }
        }
        ADD_FAILURE() << "the program did not quit; the windows shown:" << ShownWindows(Desktop);
        return std::nullopt;
    }

    TKDesktop Desktop;
    TKTestFolder Folder;
    const std::string File = Folder.Path + "work/a.znp";
    std::optional<TKRunningProgram> Run;
    std::optional<TKShown> Patch, Other, Editor;
    int Openings = 0;
};

// --- what pops up -------------------------------------------------------------------------------

// A kind of pop-up or edit: how the user opens it (true when it came), and
// whether it still shows.
struct TKPopupKind {
    const char* Name;
    std::function<bool(TKPopupProgram&)> Open;
    std::function<bool(TKPopupProgram&)> Shown;
    // Typing: what a.znp holds once the patch was saved after the route.
    const char* Written;
    // The window the routes act on: the effect editor's, else the patch's.
    bool InEditor;
};

// Tries an opening a few times: under load a key or click can reach the
// window before it takes it.
bool Retried(const std::function<void()>& Act, const std::function<bool()>& Came) {
    for (int tries = 0; tries < 5; ++tries) {
        Act();
        for (int poll = 0; poll < 30; ++poll) {
            if (Came()) return true;
            std::this_thread::sleep_for(100ms);
        }
    }
    return false;
}

bool Named(TKPopupProgram& P, const char* Name) { return P.Desktop.MappedWithName(Name); }

void RightClick(TKDesktop& D, Window Id, int X, int Y) {
    D.PointAt(Id, X, Y);
    D.Button(3);
}

const TKPopupKind KMultilineWindow{
    "MultilineWindow",
    [](TKPopupProgram& P) {
        return Retried([&] { RightClick(P.Desktop, P.Patch->Id, KStringBoxX, KStringBoxY); },
                       [&] { return P.Desktop.WaitForRole("multiline-text", 0ms).has_value(); });
    },
    [](TKPopupProgram& P) { return P.Desktop.WaitForRole("multiline-text", 0ms).has_value(); }, nullptr,
    false};

// Ctrl and a right click on a string box: the file dialog, a loop of its own.
const TKPopupKind KFileDialog{
    "FileDialog",
    [](TKPopupProgram& P) {
        return Retried(
            [&] {
                P.Desktop.PointAt(P.Patch->Id, KStringBoxX, KStringBoxY);
                P.Desktop.ButtonWith("ctrl", 3);
            },
            [&] { return P.Desktop.WaitForTitle("Open", 0ms).has_value(); });
    },
    [](TKPopupProgram& P) { return P.Desktop.WaitForTitle("Open", 0ms).has_value(); }, nullptr, false};

const TKPopupKind KPinValueTyping{"PinValueTyping",
                                  [](TKPopupProgram& P) {
                                      // A short right click opens the typing; the program has taken it
                                      // once it answers a ping.
                                      RightClick(P.Desktop, P.Patch->Id, KPeriodPinX, KPeriodPinY);
                                      if (!P.Desktop.RoundTrip(P.Patch->Id)) return false;
                                      P.Desktop.TypeToFocus(P.Patch->Id, "12");
                                      return true;
                                  },
                                  nullptr, "pinname=\"Period\" slicecount=\"1\" values=\"12\"", false};

const TKPopupKind KStringBoxTyping{"StringBoxTyping",
                                   [](TKPopupProgram& P) {
                                       P.Desktop.DoubleClick(P.Patch->Id, KStringBoxX, KStringBoxY);
                                       if (!P.Desktop.RoundTrip(P.Patch->Id)) return false;
                                       P.Desktop.TypeToFocus(P.Patch->Id, "typed");
                                       return true;
                                   },
                                   nullptr, "values=\"typed\"", false};

const TKPopupKind KValueBoxTyping{"ValueBoxTyping",
                                  [](TKPopupProgram& P) {
                                      P.Desktop.DoubleClick(P.Patch->Id, KValueBoxX, KValueBoxY);
                                      if (!P.Desktop.RoundTrip(P.Patch->Id)) return false;
                                      P.Desktop.TypeToFocus(P.Patch->Id, "7");
                                      return true;
                                  },
                                  nullptr, "values=\"7\"", false};

const TKPopupKind KEnumPullDown{
    "EnumPullDown",
    [](TKPopupProgram& P) {
        return Retried([&] { RightClick(P.Desktop, P.Patch->Id, KShapePinX, KShapePinY); },
                       [&] { return Named(P, "zarn: FloatingListBox"); });
    },
    [](TKPopupProgram& P) { return Named(P, "zarn: FloatingListBox"); }, nullptr, false};

const TKPopupKind KNodeNameList{"NodeNameList",
                                [](TKPopupProgram& P) {
                                    return Retried(
                                        [&] {
                                            P.Desktop.Keys(P.Patch->Id, "Escape");
                                            P.Desktop.DoubleClick(P.Patch->Id, P.EmptyX(), KEmptyY);
                                            P.Desktop.Type(P.Patch->Id, "lf");
                                        },
                                        [&] { return Named(P, "zarn: FloatingListBox"); });
                                },
                                [](TKPopupProgram& P) { return Named(P, "zarn: FloatingListBox"); }, nullptr,
                                false};

const TKPopupKind KNodeBrowser{"NodeBrowser",
                               [](TKPopupProgram& P) {
                                   return Retried(
                                       [&] {
                                           P.Desktop.Keys(P.Patch->Id, "Escape");
                                           const int x = P.EmptyX();
                                           P.Desktop.DoubleClick(P.Patch->Id, x, KEmptyY);
                                           std::this_thread::sleep_for(300ms);
                                           RightClick(P.Desktop, P.Patch->Id, x + 2, KEmptyY - 4);
                                       },
                                       [&] { return Named(P, "zarn: ScrollingMenu"); });
                               },
                               [](TKPopupProgram& P) { return Named(P, "zarn: ScrollingMenu"); }, nullptr,
                               false};

const TKPopupKind KFunctionList{"FunctionList",
                                [](TKPopupProgram& P) {
                                    return Retried([&] { RightClick(P.Desktop, P.Editor->Id, 200, 120); },
                                                   [&] { return Named(P, "zarn: ScrollingMenu"); });
                                },
                                [](TKPopupProgram& P) { return Named(P, "zarn: ScrollingMenu"); }, nullptr,
                                true};

// --- how its window goes ------------------------------------------------------------------------

struct TKRoute {
    const char* Name;
    // Acts on the window the pop-up serves.
    std::function<void(TKPopupProgram&, const TKShown& Window)> Act;
    // The window closes: typing in it brings the save question first.
    bool Closes;
    bool Quits;
    // Brings the window back as it was, active (true when it came); none
    // for the ways that close, hide, minimise or quit.
    std::function<bool(TKPopupProgram&, const TKShown& Window)> Restore = nullptr;
};

// The window active again, and the windows found again by their titles.
bool Reactivated(TKPopupProgram& P, const TKShown& Window) { return P.Desktop.Activate(Window.Id) && P.Refind(); }

const TKRoute KCtrlW{"CtrlW", [](TKPopupProgram& P, const TKShown&) { P.Desktop.KeysToFocus("ctrl+w"); },
                     true, false};
const TKRoute KWindowManagersClose{
    "WindowManagersClose", [](TKPopupProgram& P, const TKShown& W) { P.Desktop.CloseByWindowManager(W.Id); },
    true, false};
const TKRoute KQuit{"Quit", [](TKPopupProgram&, const TKShown&) {}, false, true};
// Ctrl+Tab again until another window is active: under load the program
// can take the key's release before it shows the list of windows.
const TKRoute KCtrlTab{"CtrlTab",
                       [](TKPopupProgram& P, const TKShown& W) {
                           for (int tries = 0; tries < 10 && P.Desktop.ActiveWindow() == W.Id; ++tries) {
                               P.Desktop.KeysToFocus("ctrl+Tab");
                               for (int poll = 0; poll < 30 && P.Desktop.ActiveWindow() == W.Id; ++poll)
                                   std::this_thread::sleep_for(100ms);
                           }
                       },
                       false, false, Reactivated};
// Back from full screen by Alt+1 (what Alt+Enter made full screen becomes a
// window again), once no window covers the screen.
const TKRoute KAltEnter{"AltEnter",
                        [](TKPopupProgram& P, const TKShown&) { P.Desktop.KeysToFocus("alt+Return"); },
                        false, false, [](TKPopupProgram& P, const TKShown& W) {
                            P.Desktop.KeysToFocus("alt+1");
                            const bool windowed = Eventually([&] {
                                for (const TKShown& shown : P.Desktop.Shown())
                                    if (P.Desktop.CoversScreen(shown.Id)) return false;
                                return true;
                            });
                            return windowed && Reactivated(P, W);
                        }};
const TKRoute KAlt1{"Alt1", [](TKPopupProgram& P, const TKShown&) { P.Desktop.KeysToFocus("alt+1"); }, false,
                    false, Reactivated};
const TKRoute KAlt3{"Alt3", [](TKPopupProgram& P, const TKShown&) { P.Desktop.KeysToFocus("alt+3"); }, false,
                    false};
const TKRoute KMinimise{"Minimise", [](TKPopupProgram& P, const TKShown& W) { P.Desktop.Minimise(W.Id); },
                        false, false};
const TKRoute KEscape{"Escape", [](TKPopupProgram& P, const TKShown&) { P.Desktop.KeysToFocus("Escape"); },
                      false, false, Reactivated};
const TKRoute KClickOtherWindow{
    "ClickOtherWindow", [](TKPopupProgram& P, const TKShown&) { P.Desktop.Click(P.Other->Id, 300, 150); },
    false, false, Reactivated};

// A kind and the ways its window goes, in turn: each but the last brings
// the window back, and the list is opened again for the next.
struct TKPopupCase {
    const TKPopupKind* Kind;
    std::vector<const TKRoute*> Routes;
};

std::string CaseName(const TKPopupCase& Case) {
    std::string name = Case.Kind->Name;
    for (const TKRoute* route : Case.Routes) name += std::string("_") + route->Name;
    return name;
}

void PrintTo(const TKPopupCase& Case, std::ostream* Out) { *Out << CaseName(Case); }

class PopupLifetime : public ::testing::TestWithParam<TKPopupCase> {};

TEST_P(PopupLifetime, EndsWithItsWindowAsASwitchDoes) {
    const TKPopupKind& kind = *GetParam().Kind;
    TKPopupProgram p;
    ASSERT_TRUE(p.Start());
    for (std::size_t i = 0; i < GetParam().Routes.size(); ++i) {
        const TKRoute& route = *GetParam().Routes[i];
        SCOPED_TRACE(route.Name);
        ASSERT_TRUE(kind.Open(p)) << kind.Name << " did not open; the windows shown:" << ShownWindows(p.Desktop);
        const TKShown window = kind.InEditor ? *p.Editor : *p.Patch;

        route.Act(p, window);
        if (route.Closes && kind.Written) {
            // The typing made the patch one to save: the close asks.
            const auto question = p.Desktop.WaitForRole("save-question");
            ASSERT_TRUE(question) << "the close asked nothing; the windows shown:" << ShownWindows(p.Desktop);
            p.Desktop.Keys(question->Id, "alt+s");
        }
        if (!route.Quits) {
            // The program has come round its loop after the route.
            ASSERT_TRUE(p.Desktop.RoundTrip(p.Other->Id)) << "the program answered no ping";
            ASSERT_TRUE(p.Running()) << "the program ended" << p.Run->Program.ReadAll(1s);
            if (kind.Shown) {
                EXPECT_TRUE(Eventually([&] { return !kind.Shown(p); })) << kind.Name << " stayed on the screen";
            }
        }
        // A failed way ends the run: the quit still tells how the program ends.
        if (HasFailure() || i + 1 == GetParam().Routes.size()) break;
        ASSERT_TRUE(route.Restore) << route.Name << " leaves no window to go on with";
        ASSERT_TRUE(route.Restore(p, window)) << "the window did not come back; the windows shown:"
                                              << ShownWindows(p.Desktop);
    }
    const std::optional<int> status = p.QuitSaving();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << p.Run->Program.ReadAll(1s);
    if (kind.Written) {
        EXPECT_NE(LoadFileToString(p.File).find(kind.Written), std::string::npos) << "the typing was lost:\n"
                                                                                  << LoadFileToString(p.File);
    }
}

// Typing has a run for each way (each writes the same text, which the file
// must hold at the end); a list goes through the ways that bring its window
// back (full screen left by Alt+1, the window activated again) before one
// that ends it or a minimise.
const TKPopupCase KPopupCases[] = {
    {&KMultilineWindow, {&KQuit}},
    {&KFileDialog, {&KQuit}},
    {&KPinValueTyping, {&KCtrlW}},
    {&KPinValueTyping, {&KWindowManagersClose}},
    {&KPinValueTyping, {&KQuit}},
    {&KPinValueTyping, {&KAlt1}},
    {&KStringBoxTyping, {&KCtrlW}},
    {&KStringBoxTyping, {&KWindowManagersClose}},
    {&KStringBoxTyping, {&KQuit}},
    {&KStringBoxTyping, {&KMinimise}},
    {&KValueBoxTyping, {&KCtrlW}},
    {&KValueBoxTyping, {&KQuit}},
    {&KValueBoxTyping, {&KAltEnter}},
    {&KEnumPullDown, {&KAltEnter, &KCtrlTab, &KMinimise}},
    {&KEnumPullDown, {&KCtrlW}},
    {&KNodeNameList, {&KAltEnter, &KClickOtherWindow, &KMinimise}},
    {&KNodeBrowser, {&KAltEnter, &KCtrlW}},
    {&KNodeBrowser, {&KAlt3}},
    {&KFunctionList, {&KClickOtherWindow, &KEscape, &KAltEnter, &KQuit}},
    {&KFunctionList, {&KMinimise}},
    {&KFunctionList, {&KWindowManagersClose}},
    {&KFunctionList, {&KAlt3}},
};

INSTANTIATE_TEST_SUITE_P(KindsAndRoutes, PopupLifetime, ::testing::ValuesIn(KPopupCases),
                         [](const ::testing::TestParamInfo<TKPopupCase>& Info) { return CaseName(Info.param); });

#endif

}  // namespace
}  // namespace zarn::test
