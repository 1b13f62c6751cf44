// The register of temporary files: a quit at once removes those of writes
// under way (and only those), and a start removes what a run that was
// killed left, never what a run that still lives is writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/TestChildren.h"
#include "utils/FileUtils.h"
#include "utils/Temporaries.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

class TemporariesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        Folder = (fs::temp_directory_path() /
                  ("zarn-temporaries-" + std::to_string(::getpid()) + "-" + info->name()))
                     .string();
        fs::remove_all(Folder);
        fs::create_directories(Folder + "/files");
        Journals = Folder + "/journals";
        Files = Folder + "/files";
    }
    void TearDown() override { fs::remove_all(Folder); }

    // The temporary files in the files folder.
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(Files))
            if (e.path().filename().string().rfind(".~zarn-", 0) == 0) found.push_back(e.path().string());
        return found;
    }
    static std::string Read(const std::string& Path) {
        std::ifstream in(Path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A child that writes Bytes into a new file beside Target through the
    // register, with its journal in Journals, says so on a pipe and waits
    // to be killed. Its pid, once it said so.
    pid_t Writing(const std::string& Target, const std::string& Bytes) {
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (!test::BindChildToTest(parent)) ::_exit(127);
            ::close(ready[0]);
            SetTemporariesJournalFolder(Journals);
            std::string temp;
            const int fd = CreateFileBeside(Target, temp);
            if (fd < 0 || ::write(fd, Bytes.data(), Bytes.size()) != static_cast<ssize_t>(Bytes.size()))
                ::_exit(1);
            [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        const bool said = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        if (!said) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        return pid;
    }
    static void Kill(pid_t Pid) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
    }

    std::string Folder, Journals, Files;
};

// A second Ctrl+C during a copy ended the program at once and left the
// half-written new file beside the destination, gigabytes of it. What the
// quit removes is what the register holds: every new file beside a target
// (TKReplacingFile, CreateFileBeside), and nothing else, not even a file
// that took a registered name after it was renamed away.
TEST_F(TemporariesTest, AQuitAtOnceRemovesTheFilesOfWritesUnderWayAndNothingElse) {
    const std::string kept = Files + "/kept.txt";
    std::ofstream(kept) << "previous";
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!test::BindChildToTest(parent)) ::_exit(127);
        SetTemporariesJournalFolder(Journals);
        TKReplacingFile streamed;
        if (!streamed.Open(kept) || !streamed.Write("half", 4)) ::_exit(1);
        std::string beside, moved;
        const int fd = CreateFileBeside(Files + "/other.txt", beside);
        if (fd < 0) ::_exit(2);
        ::close(fd);
        // A registered name taken by another file: that file is not ours.
        std::string taken;
        const int takenFd = CreateFileBeside(Files + "/third.txt", taken);
        if (takenFd < 0 || ::rename(taken.c_str(), (Files + "/renamed").c_str()) != 0) ::_exit(3);
        std::ofstream(taken) << "someone else's";
        if (RegisteredTemporaryCount() != 3) ::_exit(4);
        RemoveTemporariesNow();
        if (fs::exists(streamed.TempPath()) || fs::exists(beside)) ::_exit(5);
        if (!fs::exists(taken) || Read(kept) != "previous") ::_exit(6);
        // No new one is made once the quit began.
        std::string late;
        if (CreateFileBeside(Files + "/late.txt", late) >= 0 || errno != ECANCELED) ::_exit(7);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1-4: setup, 5: a file under way stayed, 6: another file was "
                                         "removed or changed, 7: a file was made after the quit began";
}

// A run killed in the middle of a write (SIGKILL, a crash) leaves its new
// file; nothing removed it later, and nothing said it was there. A start now
// removes what the journals of ended runs list and says so, and leaves a
// running writer's file alone until that run ended too.
TEST_F(TemporariesTest, AStartRemovesWhatAKilledRunLeftAndNotWhatALiveRunWrites) {
    SetTemporariesJournalFolder(Journals);
    const pid_t killed = Writing(Files + "/a.bin", std::string(5000, 'k'));
    ASSERT_GT(killed, 0);
    const pid_t live = Writing(Files + "/b.bin", "live");
    ASSERT_GT(live, 0);
    ASSERT_EQ(Temporaries().size(), 2u);
    Kill(killed);
    ASSERT_EQ(Temporaries().size(), 2u) << "a killed run leaves its file";

    std::vector<TKLeftoverTemporary> found = RemoveLeftoverTemporaries();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Bytes, 5000u);
    EXPECT_EQ(found[0].Error, "");
    EXPECT_EQ(LeftoverTemporaryText(found[0]),
              "Removed the temporary file \"" + found[0].Path +
                  "\" (5000 bytes): a run that was ended before its write was done left it behind.");
    const std::vector<std::string> left = Temporaries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(Read(left[0]), "live") << "the running writer's file was taken";
    EXPECT_NE(found[0].Path, left[0]);

    Kill(live);
    found = RemoveLeftoverTemporaries();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Path, left[0]);
    EXPECT_TRUE(Temporaries().empty());
    // The journals of both ended runs went with their files.
    EXPECT_TRUE(fs::is_empty(Journals));
    EXPECT_TRUE(RemoveLeftoverTemporaries().empty());
    SetTemporariesJournalFolder("");
}

// A file a killed run's journal names, but that is no longer the file the
// run made (another took its name), is not touched.
TEST_F(TemporariesTest, AStartLeavesAFileThatTookALeftoverName) {
    SetTemporariesJournalFolder(Journals);
    const pid_t killed = Writing(Files + "/a.bin", "killed");
    ASSERT_GT(killed, 0);
    Kill(killed);
    const std::vector<std::string> left = Temporaries();
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(::unlink(left[0].c_str()), 0);
    std::ofstream(left[0]) << "a new file";
    EXPECT_TRUE(RemoveLeftoverTemporaries().empty());
    EXPECT_EQ(Read(left[0]), "a new file");
    SetTemporariesJournalFolder("");
}

}  // namespace
}  // namespace zarn
