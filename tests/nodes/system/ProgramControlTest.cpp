#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../core/NodeFixture.h"
#include "core/startup/CommandLine.h"
#include "core/node/Credits.h"
#include "core/runtime/IdleTimer.h"
#include "nodes/system/ProcessPriority.h"
#include "nodes/system/ProgramControl.h"
#include "nodes/system/Register.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"
#include "utils/WritePath.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Patches as a quit sees them: they accept or refuse to close.
struct TKFakePatches : IKQuitTarget {
    bool Accept = true;
    int Closes = 0;
    bool CloseAllPatches() override {
        ++Closes;
        return Accept;
    }
    void FreePatchLayer() override {}
};

// A headless program: the core, the system nodes registered, a stepped
// message loop driving an enabled main loop.
class ProgramControlTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        EnsureCommandLine();
        InitCredits();
        InitSystemNodes();
        SetIdleDriver(&Driver);
        GMainloop->SetQuitTarget(&Patches);
        GMainloop->SetEnabled(true);
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        DestroyNodeFactory();
        FinalizeSystemNodes();
        FinalizeCredits();
        GMainloop->SetQuitTarget(nullptr);
        NodeTest::TearDown();
        SetIdleDriver(nullptr);
        DestroyCommandLine();
    }
    // N frames through the message loop (each step ticks once the period passed).
    void Frames(int N) {
        for (int i = 0; i < N; ++i) Frame();
    }
    static void Set(TKBasicValuePin* Pin, double Value) { Pin->SetValueNotify(0, Value); }

    TKSteppedIdleDriver Driver{&FCounter};
    TKFakePatches Patches;
};

// ---------------------------------------------------------------------------
// Quitting

TEST_F(ProgramControlTest, NoQuitWhileAFinallyNodeWaits) {
    auto* finally = Add<TKFinallyNode>();
    EXPECT_EQ(GGlobals->PendingFinallyCount, 1);
    ExecuteQuit(nullptr);
    Frames(3);
    EXPECT_EQ(Patches.Closes, 0);
    EXPECT_EQ(GMainloop->QuitCountdown, -1) << "the request lapsed";
    EXPECT_TRUE(GMainloop->Enabled);
    EXPECT_EQ(GGlobals->Quitting, 0);

    // Once it fired, the next quit goes through two frames after the request.
    Set(finally->FinallyPin, 1);
    Frame();
    EXPECT_EQ(GGlobals->PendingFinallyCount, 0);
    ExecuteQuit(nullptr);
    Frame();
    EXPECT_EQ(Patches.Closes, 0);
    Frame();
    EXPECT_EQ(Patches.Closes, 1);
    EXPECT_FALSE(GMainloop->Enabled);
    EXPECT_EQ(Driver.TerminateRequests, 1);
}

TEST_F(ProgramControlTest, PatchAnswersOnQuitWithFinallyAndQuitsTwoFramesLater) {
    auto* onQuit = Add<TKOnQuitNode>();
    auto* finally = Add<TKFinallyNode>(nullptr, 2);
    ASSERT_TRUE(onQuit->BangPin->SetLink(finally->FinallyPin, nullptr, true));
    Frame();
    EXPECT_EQ(GGlobals->PendingFinallyCount, 1) << "no bang before the quit";

    ExecuteQuit(nullptr);  // OnQuit fires, then the loop's countdown starts
    Frame();
    EXPECT_EQ(GGlobals->PendingFinallyCount, 0) << "OnQuit banged Finally in the next frame";
    EXPECT_EQ(Patches.Closes, 0);
    Frame();
    EXPECT_EQ(Patches.Closes, 1);
    EXPECT_FALSE(GMainloop->Enabled);
}

TEST_F(ProgramControlTest, RefusedCloseKeepsTickingAndClearsQuitting) {
    Patches.Accept = false;
    auto* quit = Add<TKQuitNode>();
    Set(quit->QuitPin, 1);
    Frame();
    EXPECT_TRUE(Logged(cmlWarning, "QuitNode is quitting the program"));
    Frames(2);
    EXPECT_EQ(Patches.Closes, 1);
    EXPECT_EQ(GGlobals->Quitting, 0);
    EXPECT_TRUE(GMainloop->Running);
    const std::int64_t frame = GClock->FrameCount;
    for (int i = 0; i < 50; ++i) Driver.Step();
    EXPECT_GT(GClock->FrameCount, frame) << "the message loop still drives frames";

    // Banged again, a DoQuit node that fired once does not try again.
    Set(quit->QuitPin, 0);
    Frame();
    Set(quit->QuitPin, 1);
    Frames(4);
    EXPECT_EQ(Patches.Closes, 1);
}

TEST_F(ProgramControlTest, FinallyReleasesItsHoldOnlyOnce) {
    auto* banged = Add<TKFinallyNode>(nullptr, 1);
    auto* waiting = Add<TKFinallyNode>(nullptr, 2);
    EXPECT_EQ(GGlobals->PendingFinallyCount, 2);
    Set(banged->FinallyPin, 1);
    Frames(2);
    EXPECT_EQ(GGlobals->PendingFinallyCount, 1);
    Remove(banged);
    EXPECT_EQ(GGlobals->PendingFinallyCount, 1);
    Remove(waiting);
    EXPECT_EQ(GGlobals->PendingFinallyCount, 0);
}

// ---------------------------------------------------------------------------
// MainLoop

TEST_F(ProgramControlTest, MainLoopPeriodsFollowTheRates) {
    auto* node = Add<TKMainLoopNode>();
    struct TKCase {
        double Foreground, Background;
        double ForegroundPeriod, BackgroundPeriod;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const TKCase cases[] = {
        {120, 30, 1.0 / 120, 1.0 / 30},
        {0.25, 0, 2.0, inf},    // at most 2 s; a background rate 0 stops frames
        {60, -5, 1.0 / 60, 0},  // a negative period is 0
        {1, 1, 1, 1},
    };
    for (const TKCase& c : cases) {
        Set(node->ForegroundPin, c.Foreground);
        Set(node->BackgroundPin, c.Background);
        Frame();
        EXPECT_DOUBLE_EQ(GGlobals->ForegroundFramePeriod, c.ForegroundPeriod) << c.Foreground;
        EXPECT_DOUBLE_EQ(GGlobals->BackgroundFramePeriod, c.BackgroundPeriod) << c.Background;
        EXPECT_DOUBLE_EQ(GMainloop->Period, c.BackgroundPeriod) << "the application is not active";
    }
    GApplication->AppActivate(nullptr);
    EXPECT_DOUBLE_EQ(GMainloop->Period, 1.0);
    EXPECT_EQ(node->CurrentFramePin->GetValue(0), static_cast<double>(GClock->FrameCount));
}

TEST_F(ProgramControlTest, BackgroundRateZeroStopsFramesUntilActivated) {
    auto* node = Add<TKMainLoopNode>();
    node->TimeModePin->SetOrdNotify(0, 2);  // Increment
    Set(node->BackgroundPin, 0);
    Frame();
    EXPECT_TRUE(GClock->FixedStepMode);
    EXPECT_EQ(GClock->FixedStepTicks, 0) << "the step stays finite";
    const std::int64_t frame = GClock->FrameCount;
    for (int i = 0; i < 100; ++i) Driver.Step();
    EXPECT_EQ(GClock->FrameCount, frame);
    GApplication->AppActivate(nullptr);
    for (int i = 0; i < 100; ++i) Driver.Step();
    EXPECT_GT(GClock->FrameCount, frame);
}

TEST_F(ProgramControlTest, TimeModesAndThreadPriorities) {
    struct TKThread : IKAsyncThreadControl {
        std::vector<int> Priorities;
        void SetThreadPriority(TKThreadPriority P) override { Priorities.push_back(P); }
    } thread;
    SetAsyncThreadControl(&thread);
    auto* node = Add<TKMainLoopNode>();
    Frame();
    EXPECT_THAT(thread.Priorities, ElementsAre(tpLower)) << "the default -1";
    EXPECT_FALSE(GClock->FixedStepMode);
    EXPECT_FALSE(GClock->SmoothingMode);

    node->TimeModePin->SetOrdNotify(0, 2);
    Frame();
    EXPECT_TRUE(GClock->FixedStepMode);
    EXPECT_FALSE(GClock->SmoothingMode);
    node->TimeModePin->SetOrdNotify(0, 1);
    Frame();
    EXPECT_FALSE(GClock->FixedStepMode);
    EXPECT_TRUE(GClock->SmoothingMode);
    node->TimeModePin->SetOrdNotify(0, 0);
    Frame();
    EXPECT_FALSE(GClock->FixedStepMode);
    EXPECT_FALSE(GClock->SmoothingMode);

    thread.Priorities.clear();
    for (double p : {-2, 1, 2, 0, 7, -1}) {
        Set(node->ThreadPriorityPin, p);
        Frame();
    }
    EXPECT_THAT(thread.Priorities, ElementsAre(tpLowest, tpHigher, tpHighest, tpNormal, tpNormal, tpLower));
    SetAsyncThreadControl(nullptr);
}

TEST_F(ProgramControlTest, DeletedMainLoopRestoresThePeriods) {
    auto* node = Add<TKMainLoopNode>();
    Set(node->ForegroundPin, 10);
    Set(node->BackgroundPin, 5);
    node->TimeModePin->SetOrdNotify(0, 2);
    Frame();
    Remove(node);
    EXPECT_DOUBLE_EQ(GGlobals->ForegroundFramePeriod, 1.0 / 120);
    EXPECT_DOUBLE_EQ(GGlobals->BackgroundFramePeriod, 1.0 / 30);
    EXPECT_DOUBLE_EQ(GMainloop->Period, 1.0 / 120);
    EXPECT_TRUE(GClock->FixedStepMode) << "the time mode stays";
}

// ---------------------------------------------------------------------------
// Boost

TEST_F(ProgramControlTest, BoostCallsTheSystemOnlyOnAChangeOfLevel) {
    struct TKPriority : IKProcessPriority {
        std::vector<int> Levels;
        bool Refuse = false;
        bool SetPriority(TKPriorityLevel Level, std::string& Error) override {
            Levels.push_back(Level);
            Error = "Permission denied";
            return !Refuse;
        }
    } priority;
    SetProcessPriority(&priority);
    auto* node = Add<TKPriorityBoostNode>();
    Frame();
    EXPECT_TRUE(priority.Levels.empty()) << "level 0 is where the program starts";
    for (double level : {1.0, 2.0, 2.0, 0.0, -1.0, -0.6}) {
        Set(node->EnabledPin, level);
        Frame();
    }
    // 2 behaves as 0 (normal); a repeated level calls nothing; -0.6 rounds to -1.
    EXPECT_THAT(priority.Levels, ElementsAre(plHigh, plNormal, plNormal, plIdle));
    priority.Refuse = true;
    Set(node->EnabledPin, 1);
    Frame();
    EXPECT_TRUE(Logged(cmlWarning, "Boost: the system refused priority level 1: Permission denied"));
    // Taken in a milder form: said so too.
    priority.Refuse = false;
    Set(node->EnabledPin, -1);
    Frame();
    EXPECT_TRUE(Logged(cmlWarning, "Boost: priority level -1: Permission denied"));
    Remove(node);
    EXPECT_EQ(priority.Levels.back(), plNormal) << "deleting the node applies level 0";
    SetProcessPriority(nullptr);
}

// The system's implementation on this very process: lowering the priority is
// always allowed, and every thread takes the idle class.
TEST(ProcessPriorityTest, IdleLevelLowersEveryThread) {
    std::thread worker([] {
        TKNiceProcessPriority priority;
        std::string error;
        EXPECT_TRUE(priority.SetPriority(plIdle, error)) << error;
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), NiceValuesOf(plIdle).MainThread);
    });
    worker.join();
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), NiceValuesOf(plIdle).Process)
        << "the other threads follow the class";
}

// The lowest level used to set nice 19, which an ordinary user (RLIMIT_NICE 0,
// no CAP_SYS_NICE) can never leave: back to normal failed with "Permission
// denied", and the program stayed at the lowest priority until restarted.
// Here a child process becomes such a user (as root: nobody) and goes idle,
// normal, high and normal again.
TEST(ProcessPriorityTest, AnOrdinaryUserCanAlwaysReturnToNormal) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NICE, &none) != 0) ::_exit(10);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(11);
        const int start = getpriority(PRIO_PROCESS, 0);
        if (MayLowerNiceTo(start)) ::_exit(12);
        TKNiceProcessPriority priority;
        std::string note;
        if (!priority.SetPriority(plIdle, note) || note.find("batch scheduling") == std::string::npos) ::_exit(20);
        if (sched_getscheduler(0) != SCHED_BATCH || getpriority(PRIO_PROCESS, 0) != start) ::_exit(21);
        if (!priority.SetPriority(plNormal, note) || !note.empty()) ::_exit(22);
        if (sched_getscheduler(0) != SCHED_OTHER || getpriority(PRIO_PROCESS, 0) != start) ::_exit(23);
        // Raising is refused before anything changes.
        if (priority.SetPriority(plHigh, note) || note.find("CAP_SYS_NICE") == std::string::npos) ::_exit(24);
        if (getpriority(PRIO_PROCESS, 0) != start) ::_exit(25);
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the exit codes in the child";
}

// A user whose limit allows it gets the real lowest level, and back.
TEST(ProcessPriorityTest, WithAHighEnoughLimitTheNiceValueGoesDownAndBack) {
    constexpr int KNoLimit = 77;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit enough{20, 20};
        if (::setrlimit(RLIMIT_NICE, &enough) != 0) ::_exit(KNoLimit);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(11);
        if (setpriority(PRIO_PROCESS, 0, 0) != 0) ::_exit(12);
        TKNiceProcessPriority priority;
        std::string note;
        if (!priority.SetPriority(plIdle, note) || !note.empty()) ::_exit(20);
        if (getpriority(PRIO_PROCESS, 0) != NiceValuesOf(plIdle).MainThread) ::_exit(21);
        if (!priority.SetPriority(plNormal, note) || getpriority(PRIO_PROCESS, 0) != 0) ::_exit(22);
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == KNoLimit) GTEST_SKIP() << "RLIMIT_NICE cannot be raised to 20 here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the exit codes in the child";
}

// ---------------------------------------------------------------------------
// Bangs

TEST_F(ProgramControlTest, LifeEventsBangForOneFrame) {
    auto* open = Add<TKOnOpenNode>(nullptr, 1);
    auto* activate = Add<TKOnActivateNode>(nullptr, 2);
    auto* quit = Add<TKOnQuitNode>(nullptr, 3);
    auto* resume = Add<TKOnResumeNode>(nullptr, 4);
    auto bangs = [&] {
        return std::vector<double>{open->BangPin->GetValue(0), activate->BangPin->GetValue(0),
                                   quit->BangPin->GetValue(0), resume->BangPin->GetValue(0)};
    };
    Frame();
    EXPECT_THAT(bangs(), ElementsAre(1, 0, 0, 0)) << "OnOpen bangs in the first frame";
    GApplication->AppActivate(nullptr);
    GApplication->OnResume.Call(nullptr, TKVariant(7));
    GApplication->OnResume.Call(nullptr, TKVariant(7));
    Frame();
    EXPECT_THAT(bangs(), ElementsAre(0, 1, 0, 1));
    GApplication->OnQuit.Call(nullptr);
    Frame();
    EXPECT_THAT(bangs(), ElementsAre(0, 0, 1, 0)) << "one bang however many notifications came";
    Frame();
    EXPECT_THAT(bangs(), ElementsAre(0, 0, 0, 0));
    EXPECT_EQ(GMainloop->QuitCountdown, -1) << "OnQuit itself asks nothing of the loop";
}

// ---------------------------------------------------------------------------
// LogFile

TEST_F(ProgramControlTest, LogFileWritesEntriesFromTheThreshold) {
    const std::string file = (std::filesystem::temp_directory_path() / "h9 log node" / "patch.log").string();
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
    const std::int32_t id = GNodeFactory->GetSingletonId("LogFile (ZARN)");
    auto* first = Add<TKTestPatch>(nullptr, 0);
    auto* second = Add<TKTestPatch>(nullptr, 0);
    TKNode* a = GNodeFactory->CreateNode("LogFile (ZARN)", first, id, "");
    TKNode* b = GNodeFactory->CreateNode("LogFile (ZARN)", second, id, "");
    ASSERT_EQ(a, b) << "one log file node serves every patch";
    auto* node = static_cast<TKLogNode*>(a);
    EXPECT_EQ(node->Sink->GetFileName(), "") << "nothing is written before the first frame";
    EXPECT_EQ(node->ThresholdPin->GetSliceAsText(0), "Message");

    node->FileNamePin->SetStringNotify(0, file);
    node->ThresholdPin->SetSliceFromText(0, "warning");
    Frame();
    GLog->Message("a message below the threshold");
    GLog->Warning("a warning to keep");
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_THAT(text.str(), HasSubstr("a warning to keep"));
    EXPECT_THAT(text.str(), ::testing::Not(HasSubstr("below the threshold")));

    a->RemoveParentPatch(first);
    GNodeFactory->ReleaseNode(a);
    GNodeFactory->ReleaseNode(b);
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}

// With writes confined, a patch still named any log file it liked: LogFile
// now asks the write-path check as every node that writes files does.
TEST_F(ProgramControlTest, LogFileStaysInsideTheConfinedFolder) {
    const std::filesystem::path base = std::filesystem::temp_directory_path() / "h9 log confined";
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "out");
    SetWriteConfinement({true, (base / "out").string()});
    auto* node = static_cast<TKLogNode*>(Add<TKLogNode>());
    struct Case {
        std::filesystem::path File;
        bool Allowed;
    };
    const Case cases[] = {
        {base / "out" / "inside.log", true},
        {base / "outside.log", false},
        {base / "out" / ".." / "climbed.log", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File.string());
        node->FileNamePin->SetStringNotify(0, c.File.string());
        Frame();
        GLog->Warning("an entry");
        EXPECT_EQ(std::filesystem::exists(c.File), c.Allowed);
        EXPECT_EQ(node->Sink->GetFileName().empty(), !c.Allowed);
    }
    SetWriteConfinement({});
    node->FileNamePin->SetStringNotify(0, "");
    Frame();
    std::filesystem::remove_all(base);
}

// ---------------------------------------------------------------------------
// Args

TEST_F(ProgramControlTest, ArgsHasOnePinPerSwitchWithItsArguments) {
    GCommandLine->Parse("zarn /a first second /b third #/x /a fourth", false);
    auto* node = Add<TKCommandLineNode>();
    EXPECT_EQ(node->ExeNamePin->GetString(0), ExecutablePath());
    EXPECT_EQ(node->ArgumentsPin->GetEntryVisibility(0), 0) << "the template is listed nowhere";

    node->ParametersPin->SetStringNotify(0, " x/a/b");
    ASSERT_EQ(node->ParameterPins.size(), 2u);
    EXPECT_EQ(node->ParameterPins[0]->GetName(), "/a");
    EXPECT_EQ(node->ParameterPins[1]->GetName(), "/b");
    EXPECT_THAT(node->ParameterPins[0]->GetStringArray(), ElementsAre("first", "second", "fourth"));
    EXPECT_THAT(node->ParameterPins[1]->GetStringArray(), ElementsAre("third"));
    EXPECT_EQ(node->FindPin("/b", cmpdOutput), node->ParameterPins[1]);

    // A new command line (a second instance handed its arguments over).
    GCommandLine->Parse("zarn /b one", false);
    EXPECT_TRUE(node->ParameterPins[0]->GetStringArray().empty());
    EXPECT_THAT(node->ParameterPins[1]->GetStringArray(), ElementsAre("one"));

    // Not accepting new arguments keeps what the pins hold.
    Set(node->AcceptPin, 0);
    GCommandLine->Parse("zarn /b two", false);
    EXPECT_THAT(node->ParameterPins[1]->GetStringArray(), ElementsAre("one"));

    node->ParametersPin->SetStringNotify(0, "no switches");
    EXPECT_TRUE(node->ParameterPins.empty());
    EXPECT_EQ(node->FindPin("/a", cmpdOutput), nullptr);
}

TEST_F(ProgramControlTest, ArgsParameterNames) {
    EXPECT_THAT(TKCommandLineNode::ParseParameterNames("/a/b"), ElementsAre("/a", "/b"));
    EXPECT_THAT(TKCommandLineNode::ParseParameterNames("  /port /host  "), ElementsAre("/port ", "/host"));
    EXPECT_THAT(TKCommandLineNode::ParseParameterNames("/a//b"), ElementsAre("/a", "/", "/b"));
    EXPECT_TRUE(TKCommandLineNode::ParseParameterNames("none").empty());
}

// ---------------------------------------------------------------------------
// About and registration

TEST_F(ProgramControlTest, AboutShowsTheCreditsAndVersion) {
    auto* node = Add<TKAboutNode>();
    EXPECT_THAT(node->AuthorsPin->GetStringArray(), ElementsAre(GAuthors->Get(0)));
    const std::vector<std::string> credits = node->CreditsPin->GetStringArray();
    EXPECT_EQ(static_cast<int>(credits.size()), GCredits->Count());
    EXPECT_TRUE(
        std::is_sorted(credits.begin(), credits.end(),
                       [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; }));
    EXPECT_EQ(node->VersionPin->GetString(0), "33beta13");
    EXPECT_EQ(node->WebsitePin->GetString(0), GProgramWebsite);
    EXPECT_GT(node->CompileDatePin->GetValue(0), 40000) << "a day count of this century";
}

TEST_F(ProgramControlTest, UnitRegistersEveryClassAndItsEnumerations) {
    for (const char* name : {"LogFile (ZARN)", "About (ZARN)", "MainLoop (ZARN)", "Boost (ZARN)",
                             "DoQuit (ZARN)", "OnOpen (ZARN)", "OnActivate (ZARN)", "OnQuit (ZARN)",
                             "Finally (ZARN)", "Args (ZARN)", "OnResume (Windows)"})
        EXPECT_TRUE(GNodeFactory->CanCreate(name)) << name;
    for (const char* singleton : {"LogFile (ZARN)", "MainLoop (ZARN)", "Boost (ZARN)"})
        EXPECT_LT(GNodeFactory->GetSingletonId(singleton), -1) << singleton;
    EXPECT_EQ(GNodeFactory->GetSingletonId("Finally (ZARN)"), -1);
    EXPECT_EQ(AllEnums()->FindEnum("Log Severity"), GEnumLogSeverity);
    EXPECT_EQ(GEnumLogSeverity->DefaultName, "Message");
    EXPECT_EQ(GEnumTimeMode->GetEntryName(2), "Increment");
    EXPECT_EQ(GEnumTimeMode->LockLevel, 2) << "locked";
}

}  // namespace
}  // namespace zarn::test
