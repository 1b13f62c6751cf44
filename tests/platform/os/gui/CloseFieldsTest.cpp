// A patch window closed under a real window manager (openbox on a server of
// the test's own), driven by keys and mouse and seen from outside, with
// typing left open in a window it closes along with its own: every window
// that closes takes what its fields hold, and the patch that then differs
// from its file is asked about as its own close would ask.
//
// The faults behind it: a subpatch shown in a window of its own, its string
// box's field open with a typed text, went with its patch's window without a
// question, and the text was in no file; the inspector's field typing a
// name for a node of the closing patch was lost without a question, and
// wrote itself into the patch as the patch went, which made the patch's
// view anew after its nodes were freed: the sanitizer build reported a
// freed node read during the close, and the next Return in the inspector
// ended the program.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Desktop.h"
#include "EditorPatch.h"
#include "Processes.h"
#include "utils/FileUtils.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;

#ifdef ZARN_PROGRAM

// In Folder: s.znp, a string box showing "old" in a window at (800, 100);
// p.znp, holding s.znp in a window of its own and an LFO, in a window at
// (100, 100).
void WriteSubpatchWithAField(const std::string& Folder) {
    WritePatch(Folder + "s.znp", "      " + WindowBounds(800, 100, 500, 400) + StringBox(0, 100, 100, "|old|"));
    WriteWindowPatch(Folder + "p.znp",
                     "      <NODE id=\"0\" nodename=\"s.znp\" componentmode=\"InAWindow\">\n"
                     "         <BOUNDS type=\"Node\" left=\"1500\" top=\"3750\" width=\"1200\" height=\"270\"/>\n"
                     "         " +
                         WindowBounds(800, 100, 500, 400) +
                         "      </NODE>\n"
                         "      <NODE id=\"1\" nodename=\"LFO (Animation)\">\n"
                         "         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"/>\n"
                         "      </NODE>\n");
}

// Where the inspector's first row (the Descriptive Name) takes a double
// click, in its window's pixels.
constexpr int KInspectorNameX = 75, KInspectorNameY = 61;

// A way of closing the patch's window.
struct TKCloseRoute {
    const char* Name;
    std::function<void(TKDesktop&, const TKShown& Patch)> Close;
};

const TKCloseRoute KRoutes[] = {
    {"WindowManager", [](TKDesktop& D, const TKShown& Patch) { D.CloseByWindowManager(Patch.Id); }},
    {"CtrlW", [](TKDesktop& D, const TKShown& Patch) { D.Keys(Patch.Id, "ctrl+w"); }},
};

// Where the typing is left open when the patch's window closes.
struct TKOpenTyping {
    const char* Name;
    // Opens the field and types into it (the windows of p and s are shown);
    // false when the field could not be reached.
    std::function<bool(TKDesktop&, const TKShown& Parent, const TKShown& Sub)> Type;
    const char* File;     // the file that then holds the typing
    const char* Written;  // what it holds
    bool LastWindow;      // whether no node window is left then (an inspector is one)
};

const TKOpenTyping KTypings[] = {
    {"SubpatchWindowsStringBox",
     [](TKDesktop& D, const TKShown&, const TKShown& Sub) {
         D.DoubleClick(Sub.Id, 150, 110);
         if (!D.RoundTrip(Sub.Id)) return false;
         D.KeysToFocus("ctrl+a");
         D.TypeToFocus(Sub.Id, "NEW");
         return D.RoundTrip(Sub.Id);
     },
     "s.znp", "values=\"NEW\"", true},
    {"InspectorsNameOfANode",
     [](TKDesktop& D, const TKShown& Parent, const TKShown&) {
         // The LFO selected, an inspector (Ctrl+I) shows it (and its name).
         D.Click(Parent.Id, 105, 105);
         if (!D.RoundTrip(Parent.Id)) return false;
         D.Keys(Parent.Id, "ctrl+i");
         const auto inspector = D.WaitForTitle("LFO (Animation)");
         if (!inspector) return false;
         // Its first row: the Descriptive Name.
         D.DoubleClick(inspector->Id, KInspectorNameX, KInspectorNameY);
         if (!D.RoundTrip(inspector->Id)) return false;
         D.KeysToFocus("ctrl+a");
         D.TypeToFocus(inspector->Id, "NEWNAME");
         return D.RoundTrip(inspector->Id);
     },
     "p.znp", "NEWNAME", false},
};

struct TKCloseCase {
    const TKOpenTyping* Typing;
    const TKCloseRoute* Route;
};

std::string CloseCaseName(const TKCloseCase& Case) { return std::string(Case.Typing->Name) + "_" + Case.Route->Name; }
void PrintTo(const TKCloseCase& Case, std::ostream* Out) { *Out << CloseCaseName(Case); }

class ClosingWindow : public ::testing::TestWithParam<TKCloseCase> {};

TEST_P(ClosingWindow, TakesTheTypingOfEveryWindowItClosesAndAsksAboutIt) {
    const TKOpenTyping& typing = *GetParam().Typing;
    TKDesktop desktop;
    ASSERT_TRUE(desktop.Ready) << "no X server with openbox";
    TKTestFolder folder;
    const std::string work = folder.Path + "work/";
    WriteSubpatchWithAField(work);
    TKRunningProgram run(desktop, folder, {"p.znp"});
    ASSERT_TRUE(run.Program.Started());
    auto parent = WaitForPatch(desktop, "p.znp", false, false);
    auto sub = WaitForPatch(desktop, "s.znp", false, false);
    ASSERT_TRUE(parent && sub) << "the windows shown:" << ShownWindows(desktop);
    const std::string before = LoadFileToString(work + typing.File);

    ASSERT_TRUE(typing.Type(desktop, *parent, *sub)) << "the field was not reached:" << ShownWindows(desktop);
    // Nothing was written yet: the field is open.
    EXPECT_EQ(LoadFileToString(work + typing.File), before);

    GetParam().Route->Close(desktop, *parent);
    // The patch that now differs from its file is asked about; Save.
    const auto question = desktop.WaitForRole("save-question");
    ASSERT_TRUE(question) << "nothing was asked; the windows shown:" << ShownWindows(desktop)
                          << run.Program.ReadAll(1s);
    desktop.Keys(question->Id, "alt+s");
    EXPECT_TRUE(Eventually([&] { return LoadFileToString(work + typing.File).find(typing.Written) != std::string::npos; }))
        << LoadFileToString(work + typing.File);
    // The last node window closed: the program asks what now; it runs on.
    if (typing.LastWindow) {
        const auto last = desktop.WaitForRole("quit-options");
        ASSERT_TRUE(last) << "no question after the last window:" << ShownWindows(desktop) << run.Program.ReadAll(1s);
        desktop.Keys(last->Id, "alt+s");
    }
    // Return in the inspector ends nothing.
    if (const auto inspector = desktop.WaitForTitle("Inspektor", 0ms)) desktop.Keys(inspector->Id, "Return");
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(run.Program.Wait(0ms).has_value()) << "the program ended:" << run.Program.ReadAll(1s);
    const std::optional<int> status = QuitAnswering(desktop, run.Program, {});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << run.Program.ReadAll(1s);
}

std::vector<TKCloseCase> CloseCases() {
    std::vector<TKCloseCase> cases;
    for (const TKOpenTyping& typing : KTypings)
        for (const TKCloseRoute& route : KRoutes) cases.push_back({&typing, &route});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(TypingsAndRoutes, ClosingWindow, ::testing::ValuesIn(CloseCases()),
                         [](const ::testing::TestParamInfo<TKCloseCase>& Info) { return CloseCaseName(Info.param); });

#endif

}  // namespace
}  // namespace zarn::test
