// The program headless while Copier (File) copies a large file (sparse: it
// costs the disk nothing to make, and the copy takes long enough to be
// caught under way whatever the machine): a quit at once (a second SIGINT)
// removes the half-written new file, and a start after a run that was
// killed removes what that run left and says so, never touching the files
// of a run that still lives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../../platform/os/gui/Processes.h"
#include "../../../support/Patience.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef ZARN_PROGRAM

// Larger than any copy could finish while the test looks on: a test that
// caught a finished copy would prove nothing.
constexpr off_t KSourceBytes = off_t(32) << 30;

void WritePatch(const fs::path& File, const std::string& Nodes) {
    std::ofstream(File) << "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >\n"
                        << "   <PATCH>\n"
                        << Nodes << "   </PATCH>\n";
}

std::string CopierNode(const fs::path& From, const fs::path& To) {
    return "      <NODE id=\"0\" nodename=\"Copier (File)\">\n"
           "         <PIN pinname=\"FromFilename\" slicecount=\"1\" values=\"|" +
           From.string() + "|\"/>\n         <PIN pinname=\"ToFilename\" slicecount=\"1\" values=\"|" +
           To.string() +
           "|\"/>\n         <PIN pinname=\"doCopy\" slicecount=\"1\" values=\"1\"/>\n      </NODE>\n";
}

std::string WriterNode(const fs::path& File) {
    return "      <NODE id=\"1\" nodename=\"Writer (File)\">\n"
           "         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|" +
           File.string() +
           "|\"/>\n         <PIN pinname=\"Content\" slicecount=\"1\" values=\"|ran|\"/>\n"
           "         <PIN pinname=\"doWrite\" slicecount=\"1\" values=\"1\"/>\n      </NODE>\n";
}

class WritesProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        Folder = "/tmp/zk-" + std::to_string(::getpid()) + "-" + name;
        fs::remove_all(Folder);
        for (const char* sub : {"run", "work", "state", "data", "out"}) fs::create_directories(Folder / sub);
        fs::permissions(Folder / "run", fs::perms::owner_all);
        Source = Folder / "work/big.bin";
        const int fd = ::open(Source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, KSourceBytes), 0);
        ::close(fd);
    }
    void TearDown() override { fs::remove_all(Folder); }

    std::map<std::string, std::string> Environment() const {
        return {{"HOME", Folder.string()},
                {"XDG_RUNTIME_DIR", (Folder / "run").string()},
                {"XDG_DATA_HOME", (Folder / "data").string()},
                {"XDG_STATE_HOME", (Folder / "state").string()},
                {"QT_QPA_PLATFORM", ""},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}};
    }
    // The program headless, as another instance, on the patch File.
    std::unique_ptr<TKChild> Start(const std::string& File) {
        return std::make_unique<TKChild>(ZARN_PROGRAM, std::vector<std::string>{"/allowmultiple", "/o", File},
                                         Environment(), (Folder / "work").string(), true);
    }
    // The new files beside the destinations in Dir.
    static std::vector<fs::path> Temporaries(const fs::path& Dir) {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(Dir))
            if (e.path().filename().string().rfind(".~zarn-", 0) == 0) found.push_back(e.path());
        return found;
    }
    // The copy's new file in Dir once it holds a megabyte (the copy is under way); empty when it never did.
    static fs::path CopyUnderWay(const fs::path& Dir, TKChild& Program) {
        const auto deadline = TKTestClock::now() + KTestPatience;
        while (TKTestClock::now() < deadline && !Program.Wait(0ms)) {
            for (const fs::path& p : Temporaries(Dir)) {
                std::error_code ec;
                if (fs::file_size(p, ec) >= (1u << 20) && !ec) return p;
            }
            std::this_thread::sleep_for(20ms);
        }
        return {};
    }
    // Waits for Name to exist, while Program runs.
    static bool Appears(const fs::path& Name, TKChild& Program) {
        const auto deadline = TKTestClock::now() + KTestPatience;
        while (TKTestClock::now() < deadline && !Program.Wait(0ms)) {
            if (fs::exists(Name)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    fs::path Folder, Source;
};

// Two SIGINTs during a copy of gigabytes ended the program at once and left
// the half-written new file beside the destination; nothing removed it.
TEST_F(WritesProgramTest, AQuitAtOnceDuringACopyLeavesNoHalfWrittenFile) {
    const fs::path destination = Folder / "out/copy.bin";
    WritePatch(Folder / "work/copy.znp", CopierNode(Source, destination));
    std::unique_ptr<TKChild> program = Start("copy.znp");
    ASSERT_TRUE(program->Started());
    ASSERT_FALSE(CopyUnderWay(Folder / "out", *program).empty()) << "the copy did not start";

    // The frame is held by the copy, so the first signal is not taken and
    // the next one quits at once (another follows if two arrived as one).
    program->Signal(SIGINT);
    std::optional<int> status;
    for (int more = 0; more < 50 && !(status = program->Wait(200ms)); ++more) program->Signal(SIGINT);
    ASSERT_TRUE(status.has_value()) << "the signals did not end the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(Temporaries(Folder / "out"), std::vector<fs::path>{}) << "the half-written file stayed";
    EXPECT_FALSE(fs::exists(destination)) << "the copy had ended: the quit did not come during it";
}

// A run killed during a copy leaves its new file. A later start removes it
// and says so in its log; a start while that run still copies leaves it.
TEST_F(WritesProgramTest, AStartRemovesWhatAKilledRunLeftAndSaysSo) {
    const fs::path destination = Folder / "out/copy.bin";
    WritePatch(Folder / "work/copy.znp", CopierNode(Source, destination));
    WritePatch(Folder / "work/mark.znp", WriterNode(Folder / "work/marker.txt"));
    std::unique_ptr<TKChild> copying = Start("copy.znp");
    ASSERT_TRUE(copying->Started());
    const fs::path underWay = CopyUnderWay(Folder / "out", *copying);
    ASSERT_FALSE(underWay.empty()) << "the copy did not start";

    // A start while the copy runs: once it runs its patch, its start is
    // over, and the running copy's file is still there.
    std::unique_ptr<TKChild> beside = Start("mark.znp");
    ASSERT_TRUE(Appears(Folder / "work/marker.txt", *beside)) << "the second run did not run its patch";
    EXPECT_TRUE(fs::exists(underWay)) << "a start removed the file of a run that still copies";

    copying->Signal(SIGKILL);
    ASSERT_TRUE(copying->Wait(KTestPatience).has_value());
    ASSERT_TRUE(fs::exists(underWay)) << "a killed run leaves its file";
    beside->Signal(SIGKILL);
    beside->Wait(KTestPatience);

    fs::remove(Folder / "work/marker.txt");
    std::unique_ptr<TKChild> next = Start("mark.znp");
    ASSERT_TRUE(Appears(Folder / "work/marker.txt", *next)) << "the third run did not run its patch";
    // Its start is over: what the killed run left is gone, and the log says so.
    ASSERT_FALSE(fs::exists(underWay)) << "the start left what the killed run left";
    const std::string said = "zarn: warning: Removed the temporary file \"" + underWay.string() + "\"";
    bool told = false;
    while (auto line = next->ReadLine(KTestPatience))
        if (line->rfind(said, 0) == 0) {
            told = true;
            break;
        }
    EXPECT_TRUE(told) << "the start did not say what it removed";
    EXPECT_EQ(Temporaries(Folder / "out"), std::vector<fs::path>{});
}

// Story: the program headless, a Writer (File) into a folder that does not
// exist wrote "Cannot create file ..." at every frame (100 lines in 100
// frames), and a file of a 20,000-byte name that was not opened made a line
// of 20,067 characters on standard error. The failure is said once, naming
// its node; every line is cut at 8 KB.
TEST_F(WritesProgramTest, AFailureOfEveryFrameIsSaidOnceAndEveryLineIsCut) {
    const fs::path frames = Folder / "work/frames.txt";
    const fs::path missing = Folder / "out/no-such-folder/w.txt";
    WritePatch(Folder / "work/fail.znp",
               "      <NODE id=\"0\" nodename=\"Writer (File)\">\n"
               "         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|" + missing.string() + "|\"/>\n"
               "         <PIN pinname=\"Content\" slicecount=\"1\" values=\"|x|\"/>\n"
               "         <PIN pinname=\"doWrite\" slicecount=\"1\" values=\"1\"/>\n      </NODE>\n"
               "      <NODE id=\"1\" nodename=\"Writer (File)\">\n"
               "         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|" + frames.string() + "|\"/>\n"
               "         <PIN pinname=\"Content\" slicecount=\"1\" values=\"|x|\"/>\n"
               "         <PIN pinname=\"Append\" slicecount=\"1\" values=\"1\"/>\n"
               "         <PIN pinname=\"doWrite\" slicecount=\"1\" values=\"1\"/>\n      </NODE>\n");
    const std::string longName = (Folder / "work").string() + "/" + std::string(20000, 'n');
    TKChild program(ZARN_PROGRAM, {"/allowmultiple", "/o", "fail.znp", "/o", longName}, Environment(),
                    (Folder / "work").string(), true);
    ASSERT_TRUE(program.Started());
    // 200 frames ran: the second writer appended a byte in each.
    const auto deadline = TKTestClock::now() + KTestPatience;
    std::vector<std::string> lines;
    while (TKTestClock::now() < deadline) {
        std::error_code ec;
        if (fs::file_size(frames, ec) >= 200 && !ec) break;
        if (auto line = program.ReadLine(20ms)) lines.push_back(*line);
        if (program.Wait(0ms)) break;
    }
    ASSERT_TRUE(fs::exists(frames) && fs::file_size(frames) >= 200u) << "the patch did not run 200 frames";
    program.Signal(SIGINT);
    ASSERT_TRUE(program.Wait(KTestPatience).has_value());
    while (auto line = program.ReadLine(1s)) lines.push_back(*line);
    std::size_t failures = 0;
    bool unopened = false;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 8300u) << line.substr(0, 200);
        if (line.find("Cannot create file") != std::string::npos && line.find("no more since") == std::string::npos)
            ++failures;
        if (line.find(" was not opened") != std::string::npos || line.find(" more bytes)") != std::string::npos)
            unopened = true;
    }
    EXPECT_EQ(failures, 1u) << "said once while it comes again";
    EXPECT_TRUE(unopened) << "the file not opened was not said";
}

#endif

}  // namespace
}  // namespace zarn::test
