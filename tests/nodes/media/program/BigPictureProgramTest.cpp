// The program, headless, loading a big picture: interrupted with Ctrl+C during
// a background load, and with two Ctrl+C while a load holds the frame; and a
// picture beyond the loader's limits refused in the background, on standard error.
//
// The decoding is held for as long as the test wishes: the image decoder's
// worker that decodes the picture is stopped (SIGSTOP) once it works. The
// program waits for a call to the decoder at most 30 s on the clock; a
// program that waited for the held decode ends only then, one that called
// the load off ends at once. The bound below is far above what a quit takes
// and below that wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../platform/os/gui/Processes.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far beyond what an interrupted program takes to end, short of the 30 s a
// call to the decoder may take before the program gives up on it.
constexpr auto KQuitBound = 20s;

// A process as /proc tells it.
struct TKProcess {
    pid_t Pid = 0, Parent = 0;
    std::string Name;
    unsigned long long Ticks = 0;  // processor time used (user and system)
};

std::vector<TKProcess> Processes() {
    std::vector<TKProcess> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        TKProcess p;
        p.Pid = std::atoi(name.c_str());
        p.Name = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        std::vector<std::string> fields;
        for (std::string f; rest >> f;) fields.push_back(f);
        // Fields from the state on: state(3) ppid(4) ... utime(14) stime(15).
        if (fields.size() < 13) continue;
        p.Parent = std::atoi(fields[1].c_str());
        p.Ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
        all.push_back(p);
    }
    return all;
}

// The image decoder's workers among the descendants of Root (each a child of
// the decoder's server).
std::vector<TKProcess> DecoderWorkers(pid_t Root) {
    const std::vector<TKProcess> all = Processes();
    std::map<pid_t, const TKProcess*> byPid;
    for (const TKProcess& p : all) byPid[p.Pid] = &p;
    std::vector<TKProcess> workers;
    for (const TKProcess& p : all) {
        if (p.Name.rfind("zarn-imagedec", 0) != 0) continue;
        const auto parent = byPid.find(p.Parent);
        if (parent == byPid.end() || parent->second->Name.rfind("zarn-imagedec", 0) != 0) continue;
        bool below = false;
        for (pid_t up = p.Parent; up > 1 && !below;) {
            below = up == Root;
            const auto it = byPid.find(up);
            up = it == byPid.end() ? 0 : it->second->Parent;
        }
        if (below) workers.push_back(p);
    }
    return workers;
}

// Stops the decoder worker of Program's that works (its processor time grows),
// once it does; false when none did within the patience.
bool StopWorkingDecoder(pid_t Program) {
    std::map<pid_t, unsigned long long> seen;
    const auto deadline = TKTestClock::now() + KTestPatience;
    while (TKTestClock::now() < deadline) {
        for (const TKProcess& w : DecoderWorkers(Program)) {
            const auto before = seen.find(w.Pid);
            if (before != seen.end() && w.Ticks > before->second) {
                ::kill(w.Pid, SIGSTOP);
                return true;
            }
            seen[w.Pid] = w.Ticks;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Sends Signal to Pid and waits until it is no longer pending there (a
// handler took it): a signal sent while the same one is pending is lost.
void SignalTaken(pid_t Pid, int Signal) {
    ::kill(Pid, Signal);
    const unsigned long long bit = 1ull << (Signal - 1);
    const auto deadline = TKTestClock::now() + KTestPatience;
    while (TKTestClock::now() < deadline) {
        std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
        bool pending = false;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
                pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
        if (!pending) return;
        std::this_thread::sleep_for(5ms);
    }
}

class BigPictureProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef ZARN_RECORDING_PROGRAM
        GTEST_SKIP() << "the build has no program to run";
#else
        const char* other = std::getenv("ZARN_TEST_PROGRAM");
        Program = other && *other ? other : ZARN_RECORDING_PROGRAM;
        Work = fs::path(Folder.Path) / "work";
        Home = fs::path(Folder.Path) / "home";
        fs::create_directories(Home / "run");
        fs::permissions(Home / "run", fs::perms::owner_all);
#endif
    }

    // big.png of Width x Height texels of Bits bits a channel.
    void MakePicture(int Width, int Height, int Bits) const {
#ifdef ZARN_BIG_PICTURE
        const std::string command = std::string(ZARN_BIG_PICTURE) + " '" + (Work / "big.png").string() +
                                    "' " + std::to_string(Width) + " " + std::to_string(Height) + " " +
                                    std::to_string(Bits) + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
#endif
    }

    std::map<std::string, std::string> Environment() const {
        return {{"HOME", Home.string()},
                {"XDG_CACHE_HOME", (Home / "cache").string()},
                {"XDG_DATA_HOME", (Home / "data").string()},
                {"XDG_RUNTIME_DIR", (Home / "run").string()},
                {"QT_QPA_PLATFORM", ""},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}};
    }

    // A renderer drawing big.png through an effect, loaded in the background or not.
    void WritePatch(bool Background) const {
        std::ofstream(Work / "load.znp")
            << "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >\n"
               "   <PATCH nodename=\"load.znp\">\n"
               "      <NODE id=\"0\" nodename=\"Renderer (EX9)\"/>\n"
               "      <NODE id=\"1\" nodename=\":EFFECTS:\\Texture.fx\"/>\n"
               "      <NODE id=\"2\" nodename=\"Grid (EX9.Geometry)\"/>\n"
               "      <NODE id=\"3\" nodename=\"FileTexture (EX9.Texture)\">\n"
               "         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|big.png|\"/>\n"
               "         <PIN pinname=\"Load In Background\" slicecount=\"1\" values=\""
            << (Background ? 1 : 0)
            << "\"/>\n"
               "      </NODE>\n"
               "      <LINK srcnodeid=\"2\" srcpinname=\"Mesh\" dstnodeid=\"1\" dstpinname=\"Mesh\"/>\n"
               "      <LINK srcnodeid=\"3\" srcpinname=\"Texture Out\" dstnodeid=\"1\" "
               "dstpinname=\"Texture\"/>\n"
               "      <LINK srcnodeid=\"1\" srcpinname=\"Layer\" dstnodeid=\"0\" dstpinname=\"Layers\"/>\n"
               "   </PATCH>\n";
    }

    TKTestFolder Folder;
    std::string Program;
    fs::path Work, Home;
};

// Ctrl+C while a FileTexture loaded an 8,192 x 4,096 picture of 16 bits in the
// background: the program ended 19 to 28 s later, as it waited at its end for
// the loader, which waited for the decoding of its job. The quit calls the
// decoding off.
TEST_F(BigPictureProgramTest, CtrlCCallsABackgroundLoadOff) {
    MakePicture(8192, 4096, 16);  // seconds of decoding
    WritePatch(true);
    TKChild program(Program, {"/allowmultiple", "/o", "load.znp"}, Environment(), Work.string(), true);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(StopWorkingDecoder(program.Pid())) << "the picture was never decoded";
    program.Signal(SIGINT);
    const std::optional<int> status = program.Wait(KQuitBound);
    ASSERT_TRUE(status.has_value()) << "Ctrl+C waited for the held decoding";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// Two Ctrl+C a second apart while an effect's compile held the frame: the
// program still ran half a minute later, as the main loop that was to take
// the second signal was the one held. The second signal ends the program in
// its handler; here a load without "Load In Background" holds the frame.
TEST_F(BigPictureProgramTest, ASecondCtrlCEndsTheProgramWhileTheFrameIsHeld) {
    MakePicture(8192, 4096, 16);
    WritePatch(false);
    TKChild program(Program, {"/allowmultiple", "/o", "load.znp"}, Environment(), Work.string(), true);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(StopWorkingDecoder(program.Pid())) << "the picture was never decoded";
    SignalTaken(program.Pid(), SIGINT);
    program.Signal(SIGINT);
    const std::optional<int> status = program.Wait(KQuitBound);
    ASSERT_TRUE(status.has_value()) << "the second Ctrl+C did not end the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// A picture the loader refuses, loaded in the background: the refusal reached
// a LogFile node but not the headless program's standard error, where the
// program's other warnings go. It names the limits it met (the README's).
TEST_F(BigPictureProgramTest, ABackgroundRefusalIsOnTheStandardError) {
    MakePicture(8192, 8192, 8);
    WritePatch(true);
    TKChild program(Program, {"/allowmultiple", "/o", "load.znp"}, Environment(), Work.string(), true);
    ASSERT_TRUE(program.Started());
    std::string seen;
    while (auto line = program.ReadLine(KTestPatience)) {
        seen += *line + "\n";
        if (line->find("big.png") != std::string::npos) break;
    }
    const std::size_t line =
        seen.find("zarn: warning: Texture " + (Work / "big.png").string() + " couldn't be created");
    ASSERT_NE(line, std::string::npos) << seen;
    EXPECT_NE(
        seen.find("the picture's size (8192 x 8192) is beyond what can be loaded (at most 16384 texels on a "
                  "side and 33554432 in all)",
                  line),
        std::string::npos)
        << seen;
    program.Signal(SIGINT);
    const std::optional<int> status = program.Wait(KTestPatience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace
}  // namespace zarn::test
