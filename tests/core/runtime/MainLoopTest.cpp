#include "core/runtime/MainLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainThreadPost.h"
#include "utils/Errors.h"

namespace zarn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records, in one list, which phase ran, what the log delivered and when the
// frame started.
struct TKFrameRecorder : IKFrameStartHook {
    std::vector<std::string> Calls;
    std::vector<std::string> Warnings;
    void* LastSender = nullptr;

    void FrameStart() override { Calls.push_back("frame start"); }
    void Record(const char* Name, void* Sender) {
        Calls.push_back(Name);
        LastSender = Sender;
    }
    void DoTimer(void* S, const TKVariant&) { Record("dotimer", S); }
    void PrepareGraph(void* S, const TKVariant&) { Record("prepare graph", S); }
    void UpdateView(void* S, const TKVariant&) { Record("update view", S); }
    void Render(void* S, const TKVariant&) { Record("render", S); }
    void Present(void* S, const TKVariant&) { Record("present", S); }
    void Debug(void* S, const TKVariant&) { Record("debug", S); }
    void ResetCache(void* S, const TKVariant&) { Record("resetcache", S); }
    void NetworkSync(void* S, const TKVariant&) { Record("NetworkSync", S); }
    void Destroyed(void* S, const TKVariant&) { Record("destroy", S); }
    void LogEntry(void* S, const TKVariant&) {
        const auto* entry = static_cast<const TKLogEntry*>(S);
        Calls.push_back("log: " + entry->Text);
        if (entry->Severity == cmlWarning) Warnings.push_back(entry->Text);
    }

    // Subscribes to every phase, last phase first, so that the order seen is
    // the loop's and not the order of subscription.
    void SubscribeAll(TKMainLoop& Loop) {
        Loop.OnNetworkSync.Subscribe(KMethod::Of<&TKFrameRecorder::NetworkSync>(this));
        Loop.OnResetCache.Subscribe(KMethod::Of<&TKFrameRecorder::ResetCache>(this));
        Loop.OnDebug.SubscribeAt(1, KMethod::Of<&TKFrameRecorder::Debug>(this));
        Loop.OnPresent.Subscribe(KMethod::Of<&TKFrameRecorder::Present>(this));
        Loop.OnRender.Subscribe(KMethod::Of<&TKFrameRecorder::Render>(this));
        Loop.OnUpdateView.Subscribe(KMethod::Of<&TKFrameRecorder::UpdateView>(this));
        Loop.OnPrepareGraph.Subscribe(KMethod::Of<&TKFrameRecorder::PrepareGraph>(this));
        Loop.OnTick.Subscribe(KMethod::Of<&TKFrameRecorder::DoTimer>(this));
        Loop.SetFrameStartHook(this);
    }
};

struct TKFakeQuitTarget : IKQuitTarget {
    bool Accept = true;
    int CloseCalls = 0;
    int FreeCalls = 0;
    bool CloseAllPatches() override {
        ++CloseCalls;
        return Accept;
    }
    void FreePatchLayer() override { ++FreeCalls; }
};

struct TKFakeQuitGlobals : IKQuitGlobals {
    int Pending = 0;
    int Quitting = 0;
    int PendingFinallyCount() override { return Pending; }
    void SetQuitting() override { Quitting = 1; }
    void ClearQuitting() override { Quitting = 0; }
};

// Subscribers that misbehave in the ways the loop must survive.
struct TKTroublemaker {
    TKSteppedCounter* Counter = nullptr;
    int Calls = 0;
    void Raise(void*, const TKVariant&) {
        ++Calls;
        throw EKError("render broke");
    }
    void CheckNowAgain(void*, const TKVariant&) {
        ++Calls;
        Counter->Advance(0.001);
        GClock->CheckNow();
    }
    void TickAgain(void*, const TKVariant&) {
        ++Calls;
        EXPECT_TRUE(GMainloop->IsTicking());
        GMainloop->Tick();
    }
    void Advance5ms(void*, const TKVariant&) { Counter->Advance(0.005); }
    void Advance3ms(void*, const TKVariant&) { Counter->Advance(0.003); }
};

// The core singletons on a stepped counter and a stepped message loop.
class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyCoreSingletons();  // whatever an earlier test in this process left
        CreateGClock(&Counter);
        SetIdleDriver(&Driver);
        EnsureCoreSingletons();
        GLog->OnEntry.Subscribe(KMethod::Of<&TKFrameRecorder::LogEntry>(&Recorder));
        Trouble.Counter = &Counter;
    }
    void TearDown() override {
        DestroyCoreSingletons();
        SetIdleDriver(nullptr);
    }

    // Runs N frames 10 ms apart.
    void Frames(int N) {
        for (int i = 0; i < N; ++i) {
            Counter.Advance(0.010);
            GMainloop->Tick();
        }
    }
    void EnableWithQuitSeams() {
        GMainloop->SetQuitTarget(&Target);
        GMainloop->SetQuitGlobals(&Globals);
        GMainloop->SetEnabled(true);
    }

    TKSteppedCounter Counter{1000000000, 1000000000};
    TKSteppedIdleDriver Driver{&Counter};
    TKFrameRecorder Recorder;
    TKTroublemaker Trouble;
    TKFakeQuitTarget Target;
    TKFakeQuitGlobals Globals;
};

TEST_F(MainLoopTest, CreatedStoppedWithNoQuitPending) {
    EXPECT_FALSE(GMainloop->Enabled);
    EXPECT_EQ(GMainloop->QuitCountdown, -1);
    EXPECT_EQ(GMainloop->UpdateViews, 1);
    EXPECT_DOUBLE_EQ(GMainloop->Period, 1.0 / 120.0);
}

TEST_F(MainLoopTest, PhasesRunInTheirFixedOrder) {
    GLog->Warning("logged during start-up");
    Recorder.SubscribeAll(*GMainloop);
    const std::int64_t frame = GClock->FrameCount;
    Frames(1);
    EXPECT_EQ(GClock->FrameCount, frame + 1);
    EXPECT_EQ(GMainloop->FrameTime, GClock->Time);
    EXPECT_EQ(Recorder.LastSender, GMainloop);
    // The start-up queue of the log is delivered in "dotimer", before the
    // timer's subscribers.
    EXPECT_THAT(Recorder.Calls, ::testing::Contains("log: logged during start-up"));
    std::vector<std::string> phases;
    for (const std::string& call : Recorder.Calls)
        if (call.rfind("log: ", 0) != 0 || call == "log: logged during start-up") phases.push_back(call);
    EXPECT_THAT(phases, ElementsAre("frame start", "log: logged during start-up", "dotimer", "prepare graph",
                                    "update view", "render", "present", "debug", "resetcache", "NetworkSync"));

    Recorder.Calls.clear();
    GMainloop->UpdateViews = 0;
    Frames(1);
    EXPECT_THAT(Recorder.Calls, ElementsAre("frame start", "dotimer", "prepare graph", "render", "present", "debug",
                                            "resetcache", "NetworkSync"));
    EXPECT_TRUE(Recorder.Warnings.size() == 1) << "only the start-up warning";
}

// What other threads hand over reaches the frame before any phase.
TEST_F(MainLoopTest, PostedCallsRunAtTheStartOfTheFrame) {
    Recorder.SubscribeAll(*GMainloop);
    std::thread worker([&] { MainThreadPost([&] { Recorder.Calls.push_back("posted"); }); });
    worker.join();
    Frames(1);
    ASSERT_GE(Recorder.Calls.size(), 2u);
    EXPECT_EQ(Recorder.Calls[0], "posted");
    EXPECT_EQ(Recorder.Calls[1], "frame start");
    EXPECT_EQ(PostedCount(), 0u);
}

TEST_F(MainLoopTest, EachPhaseIsTimed) {
    GMainloop->OnRender.Subscribe(KMethod::Of<&TKTroublemaker::Advance5ms>(&Trouble));
    GMainloop->OnNetworkSync.Subscribe(KMethod::Of<&TKTroublemaker::Advance3ms>(&Trouble));
    Frames(1);
    Counter.Advance(0.020);  // time spent outside the loop
    GMainloop->Tick();
    const TKMainLoopTimings& t = GMainloop->LastTimings;
    EXPECT_NEAR(t.WindowsTime, 0.020, 1e-12);
    EXPECT_NEAR(t.RenderTime, 0.005, 1e-12);
    EXPECT_NEAR(t.NetworkSyncTime, 0.003, 1e-12);
    EXPECT_EQ(t.PresentTime, 0);
    EXPECT_EQ(t.UpdateViewTime, 0);
    EXPECT_NEAR(t.TotalTime, 0.028, 1e-12);
    EXPECT_EQ(t.TotalTime, t.WindowsTime + t.TimerTime + t.PrepareGraphTime + t.RenderTime + t.PresentTime +
                               t.UpdateViewTime + t.NetworkSyncTime + t.DebugOutputTime + t.ResetCacheTime);
}

TEST_F(MainLoopTest, FailingRenderSubscriberDoesNotStopPresent) {
    Recorder.SubscribeAll(*GMainloop);
    GMainloop->OnRender.Subscribe(KMethod::Of<&TKTroublemaker::Raise>(&Trouble));
    GMainloop->OnRender.Subscribe(KMethod::Of<&TKFrameRecorder::Render>(&Recorder));
    Frames(1);
    EXPECT_EQ(Trouble.Calls, 1);
    EXPECT_EQ(std::count(Recorder.Calls.begin(), Recorder.Calls.end(), "render"), 2);
    EXPECT_THAT(Recorder.Calls, ::testing::Contains("present"));
    EXPECT_THAT(Recorder.Calls, ::testing::Contains("NetworkSync"));
    ASSERT_EQ(Recorder.Warnings.size(), 1u);
    EXPECT_THAT(Recorder.Warnings[0], HasSubstr("error occured in"));
    EXPECT_THAT(Recorder.Warnings[0], HasSubstr("render broke"));
}

TEST_F(MainLoopTest, SecondCheckNowInAFrameIsReported) {
    Frames(2);
    EXPECT_TRUE(Recorder.Warnings.empty());
    GMainloop->OnPrepareGraph.Subscribe(KMethod::Of<&TKTroublemaker::CheckNowAgain>(&Trouble));
    Frames(1);
    EXPECT_THAT(Recorder.Warnings, ElementsAre("somebody calls GClock.checkNow twice a loop"));
}

TEST_F(MainLoopTest, NestedTickIsSkipped) {
    Recorder.SubscribeAll(*GMainloop);
    GMainloop->OnPrepareGraph.Subscribe(KMethod::Of<&TKTroublemaker::TickAgain>(&Trouble));
    const std::int64_t frame = GClock->FrameCount;
    Frames(1);
    EXPECT_EQ(Trouble.Calls, 1);
    EXPECT_EQ(GClock->FrameCount, frame + 1);
    EXPECT_EQ(std::count(Recorder.Calls.begin(), Recorder.Calls.end(), "frame start"), 1);
    EXPECT_FALSE(GMainloop->IsTicking());
    Frames(1);  // and the next frame runs normally
    EXPECT_EQ(GClock->FrameCount, frame + 2);
}

TEST_F(MainLoopTest, QuitIsAttemptedAtTheEndOfTheSecondFrame) {
    EnableWithQuitSeams();
    Frames(1);
    GMainloop->RequestQuit();
    GMainloop->RequestQuit();  // twice behaves like once
    EXPECT_EQ(GMainloop->QuitCountdown, 2);
    Frames(1);
    EXPECT_EQ(GMainloop->QuitCountdown, 1);
    EXPECT_EQ(Target.CloseCalls, 0);
    Frames(1);
    EXPECT_EQ(GMainloop->QuitCountdown, 0);
    EXPECT_EQ(Target.CloseCalls, 1);
    EXPECT_EQ(Globals.Quitting, 1);
    EXPECT_EQ(Target.FreeCalls, 1);
    EXPECT_FALSE(GMainloop->Enabled);
    EXPECT_FALSE(GMainloop->Running);
    EXPECT_EQ(Driver.Handler(), nullptr);  // no further ticks
    EXPECT_EQ(Driver.TerminateRequests, 1);
}

TEST_F(MainLoopTest, RequestDuringTheCountdownRestartsIt) {
    EnableWithQuitSeams();
    GMainloop->RequestQuit();
    Frames(1);
    GMainloop->RequestQuit();
    Frames(1);
    EXPECT_EQ(Target.CloseCalls, 0);
    Frames(1);
    EXPECT_EQ(Target.CloseCalls, 1);
}

TEST_F(MainLoopTest, RefusedCloseKeepsTheLoopTicking) {
    EnableWithQuitSeams();
    Target.Accept = false;
    GMainloop->RequestQuit();
    Frames(2);
    EXPECT_EQ(Target.CloseCalls, 1);
    EXPECT_EQ(Globals.Quitting, 0) << "a refused quit is no longer quitting";
    EXPECT_EQ(Target.FreeCalls, 0);
    EXPECT_EQ(Driver.TerminateRequests, 0);
    EXPECT_TRUE(GMainloop->Running);
    // The message loop still drives frames; the request has ended.
    const std::int64_t frame = GClock->FrameCount;
    for (int i = 0; i < 20; ++i) Driver.Step();
    EXPECT_GT(GClock->FrameCount, frame);
    EXPECT_EQ(GMainloop->QuitCountdown, -1);
    EXPECT_EQ(Target.CloseCalls, 1);

    // Quitting again retries.
    Target.Accept = true;
    GMainloop->RequestQuit();
    Frames(2);
    EXPECT_EQ(Target.CloseCalls, 2);
    EXPECT_EQ(Driver.TerminateRequests, 1);
}

// A second Ctrl+C while the save question of the first was on screen
// arrived inside the close: the question's Cancel was followed, two frames
// later, by the same question again, as if the user had asked twice. The
// request joins the quit that is asking; a request after the Cancel asks
// again.
TEST_F(MainLoopTest, ARequestWhileTheCloseAsksJoinsThatQuit) {
    EnableWithQuitSeams();
    struct TKAskingTarget : TKFakeQuitTarget {
        bool CloseAllPatches() override {
            GMainloop->RequestQuit();  // the request comes while the question is open
            return TKFakeQuitTarget::CloseAllPatches();
        }
    } asking;
    asking.Accept = false;  // Cancel
    GMainloop->SetQuitTarget(&asking);
    GMainloop->RequestQuit();
    Frames(6);
    EXPECT_EQ(asking.CloseCalls, 1);
    EXPECT_EQ(GMainloop->QuitCountdown, -1);
    GMainloop->RequestQuit();
    Frames(2);
    EXPECT_EQ(asking.CloseCalls, 2) << "a request after the Cancel asks again";
    GMainloop->SetQuitTarget(&Target);
}

// Ctrl+C while the save question of a Ctrl+W was on screen closed every patch
// inside that question's loop; once answered, the Ctrl+W's close went on with
// the patch the quit had freed. The quit waits for the answer, then goes on.
TEST_F(MainLoopTest, AQuitWaitsForAnOpenCloseQuestionsAnswer) {
    EnableWithQuitSeams();
    struct TKQuestionTarget : TKFakeQuitTarget {
        bool Open = true;
        bool CloseQuestionOpen() override { return Open; }
    } asking;
    GMainloop->SetQuitTarget(&asking);
    GMainloop->RequestQuit();
    Frames(10);
    EXPECT_EQ(asking.CloseCalls, 0) << "the patches were closed under the open question";
    EXPECT_TRUE(GMainloop->Enabled);
    asking.Open = false;  // answered
    Frames(1);
    EXPECT_EQ(asking.CloseCalls, 1);
    EXPECT_FALSE(GMainloop->Enabled);
    GMainloop->SetQuitTarget(&Target);
}

TEST_F(MainLoopTest, WaitingFinallyNodeHoldsTheQuit) {
    EnableWithQuitSeams();
    Globals.Pending = 1;
    GMainloop->RequestQuit();
    Frames(3);
    EXPECT_EQ(Target.CloseCalls, 0);
    EXPECT_EQ(Globals.Quitting, 0);
    EXPECT_EQ(GMainloop->QuitCountdown, -1);
    EXPECT_TRUE(GMainloop->Enabled);

    Globals.Pending = 0;  // the Finally node fired
    GMainloop->RequestQuit();
    Frames(2);
    EXPECT_EQ(Target.CloseCalls, 1);
    EXPECT_FALSE(GMainloop->Enabled);
}

TEST_F(MainLoopTest, HeadlessQuitNeedsNoPatchLayer) {
    GMainloop->SetEnabled(true);
    GMainloop->RequestQuit();
    Frames(2);
    EXPECT_FALSE(GMainloop->Enabled);
    EXPECT_EQ(Driver.TerminateRequests, 1);
}

TEST_F(MainLoopTest, DestroyFiresOnDestroy) {
    GMainloop->OnDestroy.Subscribe(KMethod::Of<&TKFrameRecorder::Destroyed>(&Recorder));
    TKMainLoop* loop = GMainloop;
    DestroyCoreSingletons();
    EXPECT_THAT(Recorder.Calls, ElementsAre("destroy"));
    EXPECT_EQ(Recorder.LastSender, loop);
    CreateGClock(&Counter);  // for TearDown
}

}  // namespace
}  // namespace zarn
