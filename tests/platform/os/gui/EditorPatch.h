// The patch files and windows the editor's window-manager tests share: a
// patch window written with its nodes, the program on a desktop of its own
// with one patch, its window found by its title's marks, the quit answered,
// Save As typed into the save dialog, and a look at what a saved file holds.
#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "Desktop.h"
#include "Processes.h"
#include "utils/FileUtils.h"

namespace zarn::test {

#ifdef ZARN_PROGRAM

using TKShown = TKDesktop::TKShown;

// A patch window of its own size and place; Nodes inside.
inline void WriteWindowPatch(const std::string& File, const std::string& Nodes, int Left = 100) {
    WritePatch(File, "      " + WindowBounds(Left, 100, 600, 400) + Nodes);
}

inline const char* const KOneNode =
    "      <NODE id=\"0\" nodename=\"Add (Value)\">\n"
    "         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"/>\n"
    "      </NODE>\n";

// In Folder (a test folder's work/): s.znp, a patch of one node, and p.znp
// holding it as a subpatch in a window of its own.
inline void WriteSubpatchInAWindow(const std::string& Folder) {
    WritePatch(Folder + "s.znp", "      " + WindowBounds(800, 100, 500, 400) + KOneNode);
    WriteWindowPatch(Folder + "p.znp",
                     "      <NODE id=\"0\" nodename=\"s.znp\" componentmode=\"InAWindow\">\n"
                     "         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"1200\" height=\"270\"/>\n"
                     "         " +
                         WindowBounds(800, 100, 500, 400) + "      </NODE>\n");
}

// The window of File's patch, showing (or not) the marks.
inline std::optional<TKShown> WaitForPatch(TKDesktop& D, const std::string& File, bool Modified, bool Locked,
                                    std::chrono::milliseconds Timeout = KTestPatience) {
    return D.WaitFor([&](const TKShown& W) {
        return W.Title.find(File) != std::string::npos && (W.Title.find(" *") != std::string::npos) == Modified &&
               (W.Title.find("#   ") != std::string::npos) == Locked;
    }, Timeout);
}

// The program on a desktop of its own, with a.znp (Nodes in it) opened by "/o".
struct TKOnePatch {
    explicit TKOnePatch(const std::string& Nodes) {
        WriteWindowPatch(File, Nodes);
        Run.emplace(Desktop, Folder, std::vector<std::string>{"a.znp"});
    }
    // a.znp's window once it shows, unmodified and unlocked; a failure when none came.
    std::optional<TKShown> Window() {
        EXPECT_TRUE(Desktop.Ready) << "no X server with openbox";
        EXPECT_TRUE(Run->Program.Started());
        std::optional<TKShown> window = WaitForPatch(Desktop, "a.znp", false, false);
        EXPECT_TRUE(window) << "no patch window; the windows shown:" << ShownWindows(Desktop);
        return window;
    }
    TKDesktop Desktop;
    TKTestFolder Folder;
    const std::string File = Folder.Path + "work/a.znp";
    std::optional<TKRunningProgram> Run;
};

// The program on a desktop of its own with p.znp, which holds s.znp in a
// window of its own (WriteSubpatchInAWindow), opened by "/o".
struct TKSubpatchWindows {
    TKSubpatchWindows() {
        WriteSubpatchInAWindow(Work);
        Run.emplace(Desktop, Folder, std::vector<std::string>{"p.znp"});
    }
    // Both windows once they show, unmodified and unlocked (in Parent and
    // Sub); false, with a failure naming what was shown, when not.
    bool Windows() {
        EXPECT_TRUE(Desktop.Ready) << "no X server with openbox";
        EXPECT_TRUE(Run->Program.Started());
        if (!Desktop.Ready || !Run->Program.Started()) return false;
        Parent = WaitForPatch(Desktop, "p.znp", false, false);
        Sub = WaitForPatch(Desktop, "s.znp", false, false);
        EXPECT_TRUE(Parent && Sub) << "the windows shown:" << ShownWindows(Desktop);
        return Parent && Sub;
    }
    TKDesktop Desktop;
    TKTestFolder Folder;
    const std::string Work = Folder.Path + "work/";
    std::optional<TKRunningProgram> Run;
    std::optional<TKShown> Parent, Sub;
};

// Ctrl+C; the program asks about each modified patch (answered with
// Answers, in turn) and ends; its wait status, or a failure naming what
// was on the screen.
inline std::optional<int> QuitAnswering(TKDesktop& D, TKChild& Program, const std::vector<const char*>& Answers) {
    Program.Signal(SIGINT);
    for (const char* answer : Answers) AnswerSaveQuestion(D, answer);
    const std::optional<int> status = Program.Wait(KTestPatience);
    if (!status) ADD_FAILURE() << "the program did not quit; the windows shown:" << ShownWindows(D);
    return status;
}

// Save As (Ctrl+Shift+S) into the patch's folder under Name, through the
// save dialog as a user types it; the window once it shows the new name.
inline std::optional<TKShown> SaveAs(TKDesktop& D, const TKShown& Window, const std::string& Name, bool Locked) {
    D.Keys(Window.Id, "ctrl+shift+s");
    const auto dialog = D.WaitForTitle("SaveAs..");
    if (!dialog) {
        ADD_FAILURE() << "no Save As dialog; the windows shown:" << ShownWindows(D);
        return std::nullopt;
    }
    D.Keys(dialog->Id, "ctrl+a");
    D.Type(dialog->Id, Name);
    D.Keys(dialog->Id, "Return");
    return WaitForPatch(D, Name, false, Locked);
}

inline std::size_t NodesIn(const std::string& File) {
    const std::string text = LoadFileToString(File);
    std::size_t n = 0;
    for (std::size_t at = text.find("<NODE "); at != std::string::npos; at = text.find("<NODE ", at + 1)) ++n;
    return n;
}

// The values attribute of every PIN element named Pin in Text, in file order.
inline std::vector<std::string> PinValues(const std::string& Text, const std::string& Pin) {
    std::vector<std::string> values;
    const std::string head = "pinname=\"" + Pin + "\"";
    for (std::size_t at = Text.find(head); at != std::string::npos; at = Text.find(head, at + 1)) {
        const std::size_t end = Text.find("/>", at);
        const std::size_t from = Text.find("values=\"", at);
        if (from == std::string::npos || from > end) {
            values.emplace_back();
            continue;
        }
        const std::size_t start = from + 8;
        values.push_back(Text.substr(start, Text.find('"', start) - start));
    }
    return values;
}

// A string box at (Left, Top) in pixels, 200 x 40, holding Values (the file's
// attribute text) and Extra further elements.
inline std::string StringBox(int Id, int Left, int Top, const std::string& Values, const std::string& Extra = "") {
    const std::string left = std::to_string(Left * 15), top = std::to_string(Top * 15);
    return "      <NODE id=\"" + std::to_string(Id) +
           "\" nodename=\"IOBox (String)\" componentmode=\"InABox\">\n"
           "         <BOUNDS type=\"Node\" left=\"" + left + "\" top=\"" + top +
           "\" width=\"100\" height=\"100\"/>\n"
           "         <BOUNDS type=\"Box\" left=\"" + left + "\" top=\"" + top +
           "\" width=\"3000\" height=\"600\"/>\n"
           "         <PIN pinname=\"Input String\" slicecount=\"1\" values=\"" + Values + "\"/>\n" + Extra +
           "      </NODE>\n";
}

#endif

}  // namespace zarn::test
