// Saving patches as a user does it under a real window manager (openbox on a
// server of the test's own), driven by keys and mouse and seen from outside:
// what a typing field holds is saved by every way of saving, a failed save
// says why and keeps the patch where it was, a file is written as it was
// read, and a save asks only what a save needs.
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

// A value box at (Left, Top) in pixels, 80 x 20.
std::string ValueBox(int Id, int Left, int Top) {
    const std::string left = std::to_string(Left * 15), top = std::to_string(Top * 15);
    return "      <NODE id=\"" + std::to_string(Id) +
           "\" nodename=\"IOBox (Value Advanced)\" componentmode=\"InABox\">\n"
           "         <BOUNDS type=\"Node\" left=\"" + left + "\" top=\"" + top +
           "\" width=\"100\" height=\"100\"/>\n"
           "         <BOUNDS type=\"Box\" left=\"" + left + "\" top=\"" + top +
           "\" width=\"1200\" height=\"300\"/>\n"
           "      </NODE>\n";
}

// --- what an open field holds -------------------------------------------------------------------

// A field typed into and left open, then the patch saved: Ctrl+S wrote the
// file (and its backup) without the typed text and took the title's "*"
// away while the field still showed it; the "*" came back only when a click
// closed the field. Every way of saving takes what the field holds first, as
// closing it would.
struct TKOpenField {
    const char* Name;
    // Opens the field in a.znp's window and types into it.
    std::function<void(TKDesktop&, const TKShown&)> Type;
    // What the saved file holds then.
    const char* Written;
};

const TKOpenField KStringBoxField{"StringBox",
                                  [](TKDesktop& D, const TKShown& W) {
                                      D.DoubleClick(W.Id, 150, 110);
                                      ASSERT_TRUE(D.RoundTrip(W.Id));
                                      D.KeysToFocus("ctrl+a");
                                      D.TypeToFocus(W.Id, "NEW");
                                  },
                                  "values=\"NEW\""};
const TKOpenField KValueBoxField{"ValueBox",
                                 [](TKDesktop& D, const TKShown& W) {
                                     D.DoubleClick(W.Id, 330, 107);
                                     ASSERT_TRUE(D.RoundTrip(W.Id));
                                     D.TypeToFocus(W.Id, "777");
                                 },
                                 "values=\"777\""};
const TKOpenField KNodeNameField{"NewNodesName",
                                 [](TKDesktop& D, const TKShown& W) {
                                     D.DoubleClick(W.Id, 300, 250);
                                     ASSERT_TRUE(D.RoundTrip(W.Id));
                                     D.TypeToFocus(W.Id, "hello world");
                                 },
                                 "values=\"|hello world|\""};

struct TKSaveWay {
    const char* Name;
    // Saves a.znp with the field open; the file the patch is saved to
    // (in the work folder), "" when the way failed.
    std::function<std::string(TKDesktop&, TKChild&)> Save;
};

const TKSaveWay KCtrlS{"CtrlS", [](TKDesktop& D, TKChild&) {
                           D.KeysToFocus("ctrl+s");
                           return std::string("a.znp");
                       }};
const TKSaveWay KSaveAsWay{"SaveAs", [](TKDesktop& D, TKChild&) {
                               D.KeysToFocus("ctrl+shift+s");
                               const auto dialog = D.WaitForTitle("SaveAs..");
                               if (!dialog) return std::string();
                               D.Keys(dialog->Id, "ctrl+a");
                               D.Type(dialog->Id, "b.znp");
                               D.Keys(dialog->Id, "Return");
                               return std::string("b.znp");
                           }};
// Save All asks for the unnamed root's file first (Escape: not saved).
const TKSaveWay KSaveAllWay{"SaveAll", [](TKDesktop& D, TKChild&) {
                                D.KeysToFocus("alt+s");
                                const auto root = D.WaitForTitle("SaveAs..");
                                if (!root) return std::string();
                                D.Keys(root->Id, "Escape");
                                return std::string("a.znp");
                            }};
const TKSaveWay KQuitAnsweredSave{"QuitAnsweredSave", [](TKDesktop& D, TKChild& Program) {
                                      Program.Signal(SIGINT);
                                      const auto question = D.WaitForRole("save-question");
                                      if (!question) return std::string();
                                      D.Keys(question->Id, "alt+s");
                                      return std::string("a.znp");
                                  }};

struct TKFieldSave {
    const TKOpenField* Field;
    const TKSaveWay* Way;
};

std::string FieldSaveName(const TKFieldSave& Case) { return std::string(Case.Field->Name) + "_" + Case.Way->Name; }
void PrintTo(const TKFieldSave& Case, std::ostream* Out) { *Out << FieldSaveName(Case); }

class OpenField : public ::testing::TestWithParam<TKFieldSave> {};

TEST_P(OpenField, IsSavedByEveryWayOfSaving) {
    const TKOpenField& field = *GetParam().Field;
    const TKSaveWay& way = *GetParam().Way;
    TKOnePatch p(StringBox(0, 100, 100, "|old|") + ValueBox(1, 320, 100));
    auto patch = p.Window();
    ASSERT_TRUE(patch);
    TKDesktop& desktop = p.Desktop;
    TKChild& program = p.Run->Program;
    field.Type(desktop, *patch);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(desktop.RoundTrip(patch->Id));
    const std::string name = way.Save(desktop, program);
    ASSERT_FALSE(name.empty()) << way.Name << " asked nothing; the windows shown:" << ShownWindows(desktop);
    const std::string file = p.Folder.Path + "work/" + name;
    const bool quits = &way == &KQuitAnsweredSave;
    if (quits) {
        const std::optional<int> status = program.Wait(KTestPatience);
        ASSERT_TRUE(status) << "the program did not quit; the windows shown:" << ShownWindows(desktop);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }
    // The field's text is in the file (the save of the patch without it
    // leaves the title unmarked too: the file is what tells).
    EXPECT_TRUE(Eventually([&] { return LoadFileToString(file).find(field.Written) != std::string::npos; }))
        << LoadFileToString(file);
    if (quits) return;
    // Saved, with nothing left to save: the field is closed and the patch is
    // as saved, and the quit asks nothing.
    ASSERT_TRUE(patch = WaitForPatch(desktop, name, false, false)) << ShownWindows(desktop);
    const std::optional<int> status = QuitAnswering(desktop, program, {});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

const TKFieldSave KFieldSaves[] = {
    {&KStringBoxField, &KCtrlS},       {&KStringBoxField, &KSaveAsWay}, {&KStringBoxField, &KSaveAllWay},
    {&KStringBoxField, &KQuitAnsweredSave}, {&KValueBoxField, &KCtrlS},   {&KNodeNameField, &KCtrlS},
    {&KNodeNameField, &KQuitAnsweredSave},
};

INSTANTIATE_TEST_SUITE_P(FieldsAndWays, OpenField, ::testing::ValuesIn(KFieldSaves),
                         [](const ::testing::TestParamInfo<TKFieldSave>& Info) { return FieldSaveName(Info.param); });

// --- a save that fails ------------------------------------------------------------------------

// A line of the program's output (its standard error comes with it) that
// holds Text, within the test's patience; what it said meanwhile otherwise.
std::string LineSaying(TKChild& Program, const std::string& Text) {
    std::string said;
    const auto deadline = TKTestClock::now() + KTestPatience;
    while (TKTestClock::now() < deadline) {
        const std::optional<std::string> line = Program.ReadLine(500ms);
        if (!line) continue;
        if (line->find(Text) != std::string::npos) return *line;
        said += *line + "\n";
    }
    ADD_FAILURE() << "nothing said \"" << Text << "\"; it said:\n" << said;
    return std::string();
}

// A patch saved where it cannot be written (its file replaced by a folder,
// or Save As into a folder that is not there): the message said "The log
// tells why", and nothing on the terminal did; a failed Save As first asked
// about the patch's new folder and then left the window named after a file
// never written, which the next Ctrl+S tried again. The reason reaches the
// standard error, nothing asks about another folder, and the patch keeps
// its name, its place and its changes.
struct TKFailingSave {
    const char* Name;
    // Spoils the patch's file (a.znp in Work) and saves it the case's way;
    // the file the save tried.
    std::function<std::string(TKDesktop&, TKChild&, const std::string& Work)> Save;
    const char* Reason;
};

const TKFailingSave KFailingSaves[] = {
    {"CtrlSOverAFolder",
     [](TKDesktop& D, TKChild&, const std::string& Work) {
         fs::remove(Work + "a.znp");
         fs::create_directory(Work + "a.znp");
         D.KeysToFocus("ctrl+s");
         return Work + "a.znp";
     },
     "Is a directory"},
    {"QuitAnsweredSaveOverAFolder",
     [](TKDesktop& D, TKChild& Program, const std::string& Work) {
         fs::remove(Work + "a.znp");
         fs::create_directory(Work + "a.znp");
         Program.Signal(SIGINT);
         AnswerSaveQuestion(D, "alt+s");
         return Work + "a.znp";
     },
     "Is a directory"},
    {"SaveAsIntoAMissingFolder",
     [](TKDesktop& D, TKChild&, const std::string& Work) {
         D.KeysToFocus("ctrl+shift+s");
         const auto dialog = D.WaitForTitle("SaveAs..");
         if (!dialog) return std::string();
         D.Keys(dialog->Id, "ctrl+a");
         D.Type(dialog->Id, "missing/c.znp");
         D.Keys(dialog->Id, "Return");
         return Work + "missing/c.znp";
     },
     "No such file or directory"},
};

void PrintTo(const TKFailingSave& Way, std::ostream* Out) { *Out << Way.Name; }

class FailedSave : public ::testing::TestWithParam<TKFailingSave> {};

TEST_P(FailedSave, SaysWhyAndKeepsThePatchWhereItWas) {
    TKOnePatch p(KOneNode);
    auto patch = p.Window();
    ASSERT_TRUE(patch);
    TKDesktop& desktop = p.Desktop;
    TKChild& program = p.Run->Program;
    const std::string work = p.Folder.Path + "work/";
    desktop.Keys(patch->Id, "ctrl+e");
    ASSERT_TRUE(patch = WaitForPatch(desktop, "a.znp", true, true)) << ShownWindows(desktop);
    const std::string tried = GetParam().Save(desktop, program, work);
    ASSERT_FALSE(tried.empty()) << "no Save As dialog; the windows shown:" << ShownWindows(desktop);
    // The message comes, and nothing asked about another folder before it.
    const auto shown = desktop.WaitFor([](const TKShown& W) {
        return W.Title.find("Saving failed") != std::string::npos || W.Role == "save-as-reload";
    });
    ASSERT_TRUE(shown) << "nothing said the save failed; the windows shown:" << ShownWindows(desktop);
    EXPECT_NE(shown->Role, "save-as-reload") << "asked about the new folder of a file not written";
    if (shown->Role == "save-as-reload") {
        desktop.Keys(shown->Id, "Escape");
        ASSERT_TRUE(desktop.WaitForTitle("Saving failed")) << ShownWindows(desktop);
    }
    // The reason on the standard error, as the log's other errors.
    const std::string line = LineSaying(program, "error writing file: " + tried + ": ");
    EXPECT_NE(line.find(GetParam().Reason), std::string::npos) << line;
    EXPECT_GT(line.size(), line.find(tried + ": ") + tried.size() + 2) << "no reason: " << line;
    const auto message = desktop.WaitForTitle("Saving failed");
    ASSERT_TRUE(message) << ShownWindows(desktop);
    desktop.Keys(message->Id, "Return");
    EXPECT_TRUE(Eventually([&] { return !desktop.WaitForTitle("Saving failed", 0ms); })) << ShownWindows(desktop);
    // The patch is where it was, with its change; the program runs on.
    ASSERT_TRUE(patch = WaitForPatch(desktop, "a.znp", true, true)) << ShownWindows(desktop);
    EXPECT_FALSE(desktop.WaitForTitle("c.znp", 0ms)) << ShownWindows(desktop);
    ASSERT_FALSE(program.Wait(0ms).has_value()) << "the program ended";
    // Once the file can be written, Ctrl+S writes it there.
    if (fs::is_directory(work + "a.znp")) fs::remove(work + "a.znp");
    desktop.Keys(patch->Id, "ctrl+s");
    ASSERT_TRUE(patch = WaitForPatch(desktop, "a.znp", false, true)) << ShownWindows(desktop);
    EXPECT_NE(LoadFileToString(work + "a.znp").find("locked=\"1\""), std::string::npos);
    const std::optional<int> status = QuitAnswering(desktop, program, {});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

INSTANTIATE_TEST_SUITE_P(Ways, FailedSave, ::testing::ValuesIn(KFailingSaves),
                         [](const ::testing::TestParamInfo<TKFailingSave>& Info) { return Info.param.Name; });

// --- a file written as it was read --------------------------------------------------------------

// A comment whose lines break with CR LF, a word added in its field and the
// patch saved: every break was written as LF alone. The breaks stay as the
// text had them.
TEST(CommentLineBreaks, StayCrLfThroughAnEditAndASave) {
    TKOnePatch p(StringBox(0, 100, 100, "|line one&cr;&lf;line two|"));
    auto patch = p.Window();
    ASSERT_TRUE(patch);
    TKDesktop& desktop = p.Desktop;
    desktop.DoubleClick(patch->Id, 150, 110);
    ASSERT_TRUE(desktop.RoundTrip(patch->Id));
    desktop.KeysToFocus("ctrl+End");
    desktop.TypeToFocus(patch->Id, " more");
    ASSERT_TRUE(desktop.RoundTrip(patch->Id));
    desktop.Click(patch->Id, 450, 320);
    ASSERT_TRUE(patch = WaitForPatch(desktop, "a.znp", true, false)) << ShownWindows(desktop);
    desktop.Keys(patch->Id, "ctrl+s");
    ASSERT_TRUE(patch = WaitForPatch(desktop, "a.znp", false, false)) << ShownWindows(desktop);
    EXPECT_EQ(PinValues(LoadFileToString(p.File), "Input String"),
              std::vector<std::string>{"|line one&cr;&lf;line two more|"})
        << LoadFileToString(p.File);
    const std::optional<int> status = QuitAnswering(desktop, p.Run->Program, {});
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// --- a save of a patch with a modified subpatch -------------------------------------------------

// Ctrl+S in a patch whose subpatch was modified (the user's edit, or a
// subpatch that edits itself) showed the close question, naming the
// subpatch, with "Save & Close", "Don't Save & Close" and Cancel; nothing
// closed, and the patch was written only once it was answered. A save asks
// only whether the subpatch is saved too, after writing the patch.
struct TKSubpatchAnswer {
    const char* Name;
    const char* Keys;
    bool SubpatchSaved;
};

const TKSubpatchAnswer KSubpatchAnswers[] = {
    {"Yes", "alt+y", true},
    {"No", "alt+n", false},
    {"Escape", "Escape", false},
};

class SubpatchAtASave : public ::testing::TestWithParam<TKSubpatchAnswer> {};

TEST_P(SubpatchAtASave, IsOfferedToBeSavedTooAfterThePatchIsWritten) {
    TKSubpatchWindows p;
    ASSERT_TRUE(p.Windows());
    TKDesktop& desktop = p.Desktop;
    const std::string& work = p.Work;
    TKRunningProgram& run = *p.Run;
    auto parent = p.Parent, sub = p.Sub;
    desktop.Keys(sub->Id, "ctrl+e");
    ASSERT_TRUE(sub = WaitForPatch(desktop, "s.znp", true, true)) << ShownWindows(desktop);
    desktop.Keys(parent->Id, "ctrl+e");
    ASSERT_TRUE(parent = WaitForPatch(desktop, "p.znp", true, true)) << ShownWindows(desktop);

    desktop.Keys(parent->Id, "ctrl+s");
    const auto question = desktop.WaitFor([](const TKShown& W) {
        return W.Title == "Save the subpatch too?" || W.Role == "save-question";
    });
    ASSERT_TRUE(question) << "nothing asked; the windows shown:" << ShownWindows(desktop);
    EXPECT_EQ(question->Title, "Save the subpatch too?") << "a close question came";
    // The patch asked for is written while the question waits.
    EXPECT_TRUE(WaitForPatch(desktop, "p.znp", false, true)) << ShownWindows(desktop);
    EXPECT_NE(LoadFileToString(work + "p.znp").find("locked=\"1\""), std::string::npos);
    if (question->Role == "save-question") {
        desktop.Keys(question->Id, "Escape");
        return;
    }
    desktop.Keys(question->Id, GetParam().Keys);
    ASSERT_TRUE(sub = WaitForPatch(desktop, "s.znp", !GetParam().SubpatchSaved, true)) << ShownWindows(desktop);
    EXPECT_EQ(LoadFileToString(work + "s.znp").find("locked=\"1\"") != std::string::npos, GetParam().SubpatchSaved);
    // Both windows are still there, and the quit asks about what is left.
    EXPECT_TRUE(WaitForPatch(desktop, "p.znp", false, true)) << ShownWindows(desktop);
    std::vector<const char*> answers;
    if (!GetParam().SubpatchSaved) answers.push_back("Return");
    const std::optional<int> status = QuitAnswering(desktop, run.Program, answers);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

INSTANTIATE_TEST_SUITE_P(Answers, SubpatchAtASave, ::testing::ValuesIn(KSubpatchAnswers),
                         [](const ::testing::TestParamInfo<TKSubpatchAnswer>& Info) { return Info.param.Name; });

// --- a new patch's name -----------------------------------------------------------------------

// A new patch's window reads "0.znp", but its Save As dialog read
// "SaveAs.. 0.znp ////": the mark of a patch without a file is no part of
// the name the user sees.
TEST(NewPatchSaveAs, NamesThePatchAsItsWindowDoes) {
    TKOnePatch p(KOneNode);
    auto patch = p.Window();
    ASSERT_TRUE(patch);
    TKDesktop& desktop = p.Desktop;
    desktop.Keys(patch->Id, "ctrl+p");
    const auto created = desktop.WaitForTitle("0.znp");
    ASSERT_TRUE(created) << "no new patch; the windows shown:" << ShownWindows(desktop);
    EXPECT_EQ(created->Title.find("////"), std::string::npos) << created->Title;
    desktop.Keys(created->Id, "ctrl+shift+s");
    const auto dialog = desktop.WaitForTitle("SaveAs..");
    ASSERT_TRUE(dialog) << "no Save As dialog; the windows shown:" << ShownWindows(desktop);
    EXPECT_EQ(dialog->Title, "SaveAs.. 0.znp");
    desktop.Keys(dialog->Id, "Escape");
    EXPECT_TRUE(Eventually([&] { return !desktop.WaitForTitle("SaveAs..", 0ms); })) << ShownWindows(desktop);
}

#endif

}  // namespace
}  // namespace zarn::test
