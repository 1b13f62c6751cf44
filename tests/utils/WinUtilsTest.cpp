#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "utils/FileUtils.h"
#include "utils/Paths.h"
#include "utils/WinUtils.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

class TKFakeWindowSource : public IKWindowSource {
public:
    std::vector<TKWindowInfo> TopLevelWindows() override { return Windows; }
    TKCursorHandle CursorUnderMouse() override { return Cursor; }
    std::string ApplicationTitle() override { return AppTitle; }

    std::vector<TKWindowInfo> Windows;
    TKCursorHandle Cursor = 0;
    std::string AppTitle;
};

// Registers a fake source for one test and goes back to the null source after it.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterWindowSource(&Source); }
    void TearDown() override { RegisterWindowSource(nullptr); }
    TKFakeWindowSource Source;
};

TEST(NullWindowSource, NoWindowsNoCursor) {
    EXPECT_EQ(FindWindowByTitle("anything"), 0u);
    EXPECT_EQ(GetCursorUnderMouse(), 0u);
    TKWindowList list;
    list.Refresh({}, false);
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(WindowsTest, FindWindowByTitleTakesTheLastExactMatch) {
    const std::string longTitle(300, 'w');
    Source.Windows = {{1, "Patch", "TKMainForm", true, false},
                      {2, "patch", "Other", true, false},
                      {3, "Patch", "Other", false, false},
                      {4, longTitle, "Other", true, false}};
    EXPECT_EQ(FindWindowByTitle("Patch"), 3u);
    EXPECT_EQ(FindWindowByTitle("PATCH"), 0u);
    EXPECT_EQ(FindWindowByTitle(""), 0u);
    // Titles are read up to 255 characters.
    EXPECT_EQ(FindWindowByTitle(longTitle.substr(0, 255)), 4u);
    EXPECT_EQ(FindWindowByTitle(longTitle), 0u);
    Source.Cursor = 77;
    EXPECT_EQ(GetCursorUnderMouse(), 77u);
}

TEST_F(WindowsTest, WindowListRefresh) {
    Source.AppTitle = "zarn";
    Source.Windows = {{1, "Renderer", "TKex9Renderer", true, false},
                      {2, "hidden", "A", false, false},
                      {3, "minimized", "B", true, true},
                      {4, "zarn", "TKApplication", true, false},
                      {5, "excluded", "C", true, false},
                      {6, "Editor", std::string(300, 'c'), true, false}};
    TKWindowList list;
    list.AddWindow(99, "Stale", "stale");
    list.Refresh({"excluded"}, true);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetTitle(0), "Renderer");
    EXPECT_EQ(list.GetHandle(0), 1u);
    EXPECT_EQ(list.GetTitle(1), "Editor");
    EXPECT_EQ(list.Get(1)->ClassName.size(), 255u);

    list.Refresh({"excluded"}, false);
    EXPECT_EQ(list.Count(), 6);
    list.Delete(0);
    EXPECT_EQ(list.GetHandle(0), 2u);
}

TEST(Processes, RunningProcessNamesIncludeThisOne) {
    const std::vector<std::string> names = GetRunningProcessNames();
    EXPECT_NE(std::find(names.begin(), names.end(), ExtractFileName(ExecutablePath())), names.end());
    EXPECT_TRUE(detail::RunningProcessNamesIn("/no/such/proc").empty());
}

TEST(Processes, RunAndWaitPassesArgumentsWithoutAShell) {
    EXPECT_EQ(RunAndWait("/bin/sh", {"-c", "exit 3"}, false), 3);
    EXPECT_EQ(RunAndWait("sh", {"-c", "exit 0"}, true), 0);  // found through PATH
    // An argument is one argument, blanks, quotes and semicolons included.
    EXPECT_EQ(RunAndWait("/bin/sh", {"-c", "test \"$1\" = 'a b; exit 9'", "sh", "a b; exit 9"}, false), 0);
    EXPECT_EQ(RunAndWait("/bin/sh", {"-c", "kill -9 $$"}, false), 128 + 9);
    EXPECT_EQ(RunAndWait("/no/such/program", {}, false), 0);
    EXPECT_EQ(RunAndWait("/bin/sh -c 'exit 3'", {}, false), 0);  // never split into words
}

// A helper whose output has ended is waited for with a limit: a Tidy helper
// or a plug-in probe that closed its output and went on once held its caller
// without end. At the deadline the child is killed and reaped on the side.
TEST(Processes, WaitChildUntilEndsAtTheDeadline) {
    // Children that die with the test.
    auto child = [](bool Hang) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            while (Hang) ::pause();
            ::_exit(3);
        }
        return pid;
    };
    const pid_t ending = child(false);
    ASSERT_GT(ending, 0);
    int status = 0;
    ASSERT_TRUE(WaitChildUntil(ending, status, std::chrono::steady_clock::now() + std::chrono::minutes(1)));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);

    const pid_t hanging = child(true);
    ASSERT_GT(hanging, 0);
    EXPECT_FALSE(WaitChildUntil(hanging, status, std::chrono::steady_clock::now()));
    // Killed and reaped: the process is gone.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::kill(hanging, 0) == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(::kill(hanging, 0), 0);
}

TEST(Processes, ShellExecuteFileHandsTheDocumentToTheHandler) {
    std::string folder = (fs::temp_directory_path() / "zarn-open-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string document = folder + "/my doc.txt";
    const std::string seen = folder + "/seen.txt";
    SaveStringToFile("text", document);
    // A handler script that records its working folder and argument.
    const std::string handler = folder + "/handler.sh";
    SaveStringToFile("#!/bin/sh\nprintf '%s|%s' \"$(pwd)\" \"$1\" > \"" + seen + ".tmp\"\nmv \"" + seen +
                         ".tmp\" \"" + seen + "\"\n",
                     handler);
    fs::permissions(handler, fs::perms::owner_all);

    detail::SetDocumentHandler(handler);
    EXPECT_GT(ShellExecuteFile(document, false), 32);
    for (int i = 0; i < 20000 && !fs::exists(seen); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(LoadFileToString(seen), fs::canonical(folder).string() + "|" + document);

    EXPECT_EQ(ShellExecuteFile(folder + "/missing.txt", false), 2);
    EXPECT_EQ(ShellExecuteFile(folder + "/missing/x.txt", false), 3);
    detail::SetDocumentHandler(folder + "/no-such-handler");
    EXPECT_EQ(ShellExecuteFile(document, false), 31);
    detail::SetDocumentHandler("xdg-open");
    fs::remove_all(folder);
}

}  // namespace
}  // namespace zarn
