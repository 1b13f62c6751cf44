// Recordings made by the program as users run it: headless, at its own pace,
// a first start (an empty media registry cache, built as the program starts)
// and two instances of one user started together, interrupted with Ctrl+C;
// and a patch's own frames through AsVideo. Each recording is judged by the
// numbered frames in the file it wrote.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../../platform/media/unit/MediaTestEnvironment.h"
#include "../../../platform/os/gui/Processes.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int KClipFrames = 50;

std::string FileText(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t Le32(const std::string& Data, std::size_t At) {
    const auto* p = reinterpret_cast<const unsigned char*>(Data.data() + At);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The video frames of an AVI file in the order stored ("..dc"/"..db" chunks of
// its "movi" list); a file still being written gives the frames it holds so far.
std::vector<std::string> AviFrames(const fs::path& Path) {
    const std::string data = FileText(Path);
    std::vector<std::string> frames;
    std::size_t movi = data.find("LIST");
    while (movi != std::string::npos && data.compare(movi + 8, 4, "movi") != 0) movi = data.find("LIST", movi + 4);
    if (movi == std::string::npos) return frames;
    std::size_t at = movi + 12;
    while (at + 8 <= data.size()) {
        const std::string id = data.substr(at, 4);
        const std::uint32_t size = Le32(data, at + 4);
        if (id == "LIST") {  // a list inside the movi list (rec ) is walked into
            at += 12;
            continue;
        }
        if (at + 8 + size > data.size()) break;
        if (id.size() == 4 && id[2] == 'd' && (id[3] == 'c' || id[3] == 'b'))
            frames.push_back(data.substr(at + 8, size));
        else if (id == "idx1")
            break;
        at += 8 + size + (size & 1);
    }
    return frames;
}

std::string AllFrames() {
    std::string all;
    for (int i = 0; i < KClipFrames; ++i) all += (i ? " " : "") + std::to_string(i);
    return all;
}

// The patch the users ran: FileStream plays the clip into Writer, whose
// "Record" is on for the first half of a slow LFO's cycle (a user's "record the
// first seconds"), and a log file of everything the nodes say.
void WriteRecordingPatch(const fs::path& Folder) {
    std::ofstream(Folder / "record.znp")
        << "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >\n"
           "   <PATCH nodename=\"record.znp\">\n"
           "      <NODE id=\"1\" nodename=\"FileStream (DShow9)\">\n"
           "         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|clip.avi|\"/>\n"
           "         <PIN pinname=\"Play\" slicecount=\"1\" values=\"1\"/>\n"
           "      </NODE>\n"
           "      <NODE id=\"2\" nodename=\"Writer (DShow9)\">\n"
           "         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|recording.avi|\"/>\n"
           "      </NODE>\n"
           "      <NODE id=\"3\" nodename=\"LFO (Animation)\">\n"
           "         <PIN pinname=\"Period\" slicecount=\"1\" values=\"600\"/>\n"
           "      </NODE>\n"
           "      <NODE id=\"4\" nodename=\"LT (Value)\">\n"
           "         <PIN pinname=\"Input 2\" slicecount=\"1\" values=\"0.5\"/>\n"
           "      </NODE>\n"
           "      <NODE id=\"5\" nodename=\"LogFile (ZARN)\">\n"
           "         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|"
        << (Folder / "log.txt").string()
        << "|\"/>\n"
           "         <PIN pinname=\"Threshold\" slicecount=\"1\" values=\"Warning\"/>\n"
           "      </NODE>\n"
           "      <LINK srcnodeid=\"1\" srcpinname=\"Video\" dstnodeid=\"2\" dstpinname=\"Video Input\"/>\n"
           "      <LINK srcnodeid=\"3\" srcpinname=\"Output\" dstnodeid=\"4\" dstpinname=\"Input 1\"/>\n"
           "      <LINK srcnodeid=\"4\" srcpinname=\"Output\" dstnodeid=\"2\" dstpinname=\"Record\"/>\n"
           "   </PATCH>\n";
}

// The file the recording goes into until it ends: the hidden new file beside
// the target (the only one a run's work folder holds).
fs::path RecordingUnderWay(const fs::path& Folder) {
    for (const auto& entry : fs::directory_iterator(Folder))
        if (entry.path().filename().string().rfind(".~zarn-", 0) == 0) return entry.path();
    return {};
}

class RecordingProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(media::testing::StartMediaForTests());
        const std::string clip = Folder.Path + "clip.avi";
        ASSERT_TRUE(media::testing::RunPipelineToEnd(
            "videotestsrc pattern=ball num-buffers=50 ! video/x-raw,format=I420,width=320,height=240,framerate=25/1"
            " ! avimux ! filesink location=\"" + clip + "\""));
        Clip = AviFrames(clip);
        ASSERT_EQ(Clip.size(), std::size_t(KClipFrames));
    }

    // One user's run: a work folder with the clip and the patch, and a home
    // (HOME and the cache the media framework keeps its registry in).
    struct TRun {
        fs::path Work, Home;
    };
    TRun NewRun(const std::string& Name, const fs::path& Home) {
        TRun run{fs::path(Folder.Path) / Name, Home};
        fs::create_directories(run.Work);
        fs::create_directories(run.Home / "run");
        fs::permissions(run.Home / "run", fs::perms::owner_all);
        fs::copy_file(fs::path(Folder.Path) / "clip.avi", run.Work / "clip.avi");
        WriteRecordingPatch(run.Work);
        return run;
    }
    std::map<std::string, std::string> Environment(const TRun& Run) {
        return {{"HOME", Run.Home.string()},
                {"XDG_CACHE_HOME", (Run.Home / "cache").string()},
                {"XDG_DATA_HOME", (Run.Home / "data").string()},
                {"XDG_RUNTIME_DIR", (Run.Home / "run").string()},
                {"GST_REGISTRY_1_0", ""},
                {"QT_QPA_PLATFORM", ""},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}};
    }

    // The programs of Runs started together, each interrupted with Ctrl+C once
    // its recording holds every frame of the clip (or the patience ran out);
    // each recording then holds every frame in order. (A frame is larger than
    // the file writer's buffer, so the file under way shows every frame that
    // reached it.)
    void RecordTogether(const std::vector<TRun>& Runs) {
#ifndef ZARN_RECORDING_PROGRAM
        GTEST_SKIP() << "the build has no program to run";
#else
        std::vector<std::unique_ptr<TKChild>> programs;
        for (const TRun& run : Runs) {
            // ZARN_TEST_PROGRAM names another program to run (one of another build).
            const char* other = std::getenv("ZARN_TEST_PROGRAM");
            programs.push_back(std::make_unique<TKChild>(
                other && *other ? other : ZARN_RECORDING_PROGRAM, std::vector<std::string>{"/allowmultiple", "/o", "record.znp"},
                Environment(run), run.Work.string(), true));
            ASSERT_TRUE(programs.back()->Started());
        }
        const auto deadline = TKTestClock::now() + KTestPatience;
        for (std::size_t i = 0; i < Runs.size(); ++i) {
            while (TKTestClock::now() < deadline) {
                const fs::path underWay = RecordingUnderWay(Runs[i].Work);
                if (!underWay.empty() && AviFrames(underWay).size() >= Clip.size()) break;
                std::this_thread::sleep_for(50ms);
            }
        }
        for (std::size_t i = 0; i < Runs.size(); ++i) {
            programs[i]->Signal(SIGINT);
            const std::optional<int> status = programs[i]->Wait(KTestPatience);
            ASSERT_TRUE(status.has_value()) << Runs[i].Work << ": Ctrl+C did not end the program";
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
            const fs::path file = Runs[i].Work / "recording.avi";
            EXPECT_EQ(media::testing::FrameNumbers(Clip, AviFrames(file)), AllFrames())
                << Runs[i].Work << "\nlog:\n" << FileText(Runs[i].Work / "log.txt") << "\noutput:\n"
                << programs[i]->ReadAll(1s);
        }
#endif
    }

    TKTestFolder Folder;
    std::vector<std::string> Clip;
};

// Each program builds its media registry on its first start, and both build
// theirs at once.
TEST_F(RecordingProgramTest, TwoFirstStartsAtOnceKeepEveryFrame) {
    RecordTogether({NewRun("a", fs::path(Folder.Path) / "home-a"), NewRun("b", fs::path(Folder.Path) / "home-b")});
}

// Two instances of one user share a home whose registry a first start built.
// (A test of its own: with the first starts, three rounds of the program took
// a minute and a half on a loaded machine.)
TEST_F(RecordingProgramTest, TwoInstancesOfOneUserKeepEveryFrame) {
    const fs::path shared = fs::path(Folder.Path) / "home";
    {
        SCOPED_TRACE("the first start");
        RecordTogether({NewRun("first", shared)});
    }
    SCOPED_TRACE("one user's home");
    RecordTogether({NewRun("c", shared), NewRun("d", shared)});
}

// A patch drawing its frame count as bars (bit k in column k) through AsVideo
// into Writer (DShow9), recording from its first frame, in the program at its
// own pace, ended with Ctrl+C: 0.5 to 4.5 % of the frames were missing from
// the file and others were there twice (the texture source put each frame
// into a slot of its rate by the patch's clock), and the patch's second frame
// was missing from every file. The file holds every frame count from the
// first frame with a picture on, each once, in order, up to where the
// recording ended.
TEST_F(RecordingProgramTest, AsVideoKeepsEveryFrameOfThePatchOnce) {
#ifndef ZARN_RECORDING_PROGRAM
    GTEST_SKIP() << "the build has no program to run";
#else
    constexpr int KBits = 16;
    const TRun run = NewRun("bars", fs::path(Folder.Path) / "home");
    std::string columns;
    for (int x = 0; x < 32; ++x) columns += (x ? "," : "") + std::to_string(x % KBits);
    std::ofstream(run.Work / "record.znp")
        << "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >\n"
           "   <PATCH nodename=\"record.znp\">\n"
           "      <NODE id=\"0\" nodename=\"Renderer (EX9)\"/>\n"
           "      <NODE id=\"1\" nodename=\"FrameCounter (Animation)\">\n"
           "         <PIN pinname=\"Enable\" slicecount=\"1\" values=\"1\"/>\n"
           "      </NODE>\n"
           "      <NODE id=\"2\" nodename=\"Expr (Value)\">\n"
           "         <PIN pinname=\"Term\" slicecount=\"1\" values=\"|trunc(a / 2 ^ x) mod 2|\"/>\n"
           "         <PIN pinname=\"X\" slicecount=\"32\" values=\""
        << columns
        << "\"/>\n"
           "      </NODE>\n"
           "      <NODE id=\"3\" nodename=\"DynamicTexture (EX9.Texture Value)\">\n"
           "         <PIN pinname=\"Width\" slicecount=\"1\" values=\"32\"/>\n"
           "         <PIN pinname=\"Height\" slicecount=\"1\" values=\"16\"/>\n"
           "         <PIN pinname=\"Green\" slicecount=\"1\" values=\"0\"/>\n"
           "         <PIN pinname=\"Blue\" slicecount=\"1\" values=\"0\"/>\n"
           "         <PIN pinname=\"Apply\" slicecount=\"1\" values=\"1\"/>\n"
           "      </NODE>\n"
           "      <NODE id=\"4\" nodename=\"AsVideo (EX9.Texture)\"/>\n"
           "      <NODE id=\"5\" nodename=\"Writer (DShow9)\">\n"
           "         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|recording.avi|\"/>\n"
           "         <PIN pinname=\"Record\" slicecount=\"1\" values=\"1\"/>\n"
           "      </NODE>\n"
           "      <LINK srcnodeid=\"1\" srcpinname=\"Frame Count\" dstnodeid=\"2\" dstpinname=\"A\"/>\n"
           "      <LINK srcnodeid=\"2\" srcpinname=\"Output\" dstnodeid=\"3\" dstpinname=\"Red\"/>\n"
           "      <LINK srcnodeid=\"3\" srcpinname=\"Texture Out\" dstnodeid=\"4\" dstpinname=\"Texture\"/>\n"
           "      <LINK srcnodeid=\"4\" srcpinname=\"Video\" dstnodeid=\"5\" dstpinname=\"Video Input\"/>\n"
           "   </PATCH>\n";
    const char* other = std::getenv("ZARN_TEST_PROGRAM");
    TKChild program(other && *other ? other : ZARN_RECORDING_PROGRAM,
                    std::vector<std::string>{"/allowmultiple", "/o", "record.znp"}, Environment(run),
                    run.Work.string(), true);
    ASSERT_TRUE(program.Started());
    const auto deadline = TKTestClock::now() + KTestPatience;
    while (TKTestClock::now() < deadline) {
        const fs::path underWay = RecordingUnderWay(run.Work);
        if (!underWay.empty() && AviFrames(underWay).size() >= 300) break;
        std::this_thread::sleep_for(50ms);
    }
    program.Signal(SIGINT);
    const std::optional<int> status = program.Wait(KTestPatience);
    ASSERT_TRUE(status.has_value()) << "Ctrl+C did not end the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    std::vector<std::uint32_t> shown;
    for (const std::string& frame : AviFrames(run.Work / "recording.avi")) {
        ASSERT_GE(frame.size(), 4u * KBits);
        std::uint32_t number = 0;
        for (int b = 0; b < KBits; ++b)
            if (static_cast<unsigned char>(frame[4 * b + 2]) > 127) number |= 1u << b;
        shown.push_back(number);
    }
    ASSERT_GE(shown.size(), 300u);
    std::string all;
    for (std::uint32_t n : shown) all += std::to_string(n) + " ";
    EXPECT_TRUE(shown.front() == 1 || shown.front() == 2) << all;
    for (std::size_t i = 1; i < shown.size(); ++i)
        ASSERT_EQ(shown[i], shown[i - 1] + 1) << "frame " << shown[i - 1] + 1 << " is not where it belongs: " << all;
#endif
}

}  // namespace
}  // namespace zarn::test
