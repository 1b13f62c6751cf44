#include "core/runtime/IdleTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"

namespace zarn {
namespace {

// Records the timer's events in order.
struct TKTimerRecorder {
    std::vector<std::string> Calls;
    void Start(void*, const TKVariant&) { Calls.push_back("start"); }
    void Stop(void*, const TKVariant&) { Calls.push_back("stop"); }
    void Tick(void*, const TKVariant&) { Calls.push_back("tick"); }
    int Ticks() const { return static_cast<int>(std::count(Calls.begin(), Calls.end(), "tick")); }
};

// An idle timer on a stepped counter and a stepped message loop: every idle
// call that finds no tick due "sleeps" 1 ms of the counter.
class IdleTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyCoreSingletons();  // whatever an earlier test in this process left
        CreateGClock(&Counter);
        SetIdleDriver(&Driver);
        Timer = std::make_unique<TKIdleTimer>();
        Timer->OnStart.Subscribe(KMethod::Of<&TKTimerRecorder::Start>(&Recorder));
        Timer->OnStop.Subscribe(KMethod::Of<&TKTimerRecorder::Stop>(&Recorder));
        Timer->OnTick.Subscribe(KMethod::Of<&TKTimerRecorder::Tick>(&Recorder));
    }
    void TearDown() override {
        Timer.reset();
        SetIdleDriver(nullptr);
        DestroyGClock();
    }

    TKSteppedCounter Counter{1000000000, 1000000000};
    TKSteppedIdleDriver Driver{&Counter};
    std::unique_ptr<TKIdleTimer> Timer;
    TKTimerRecorder Recorder;
};

TEST_F(IdleTimerTest, CreatedStoppedWithDefaultPeriod) {
    EXPECT_FALSE(Timer->Enabled);
    EXPECT_FALSE(Timer->Running);
    EXPECT_TRUE(Timer->RunInBackground);
    EXPECT_FALSE(Timer->AppActive);
    EXPECT_DOUBLE_EQ(Timer->Period, 1.0 / 120.0);
    EXPECT_EQ(Driver.Handler(), nullptr);
    EXPECT_TRUE(Recorder.Calls.empty());
}

TEST_F(IdleTimerTest, TicksOncePerPeriodAndSleepsInBetween) {
    Timer->SetEnabled(true);
    EXPECT_TRUE(Timer->Running);
    EXPECT_EQ(Driver.Handler(), Timer.get());
    ASSERT_EQ(Recorder.Calls, std::vector<std::string>{"start"});

    // 1/120 s = 8.33 ms: nine idle calls sleep 1 ms each, the tenth ticks.
    for (int i = 0; i < 9; ++i) Driver.Step();
    EXPECT_EQ(Recorder.Ticks(), 0);
    EXPECT_EQ(Driver.Sleeps, 9);
    Driver.Step();
    EXPECT_EQ(Recorder.Ticks(), 1);
    EXPECT_EQ(Driver.Sleeps, 9);
    EXPECT_DOUBLE_EQ(Timer->LastTickTime, GClock->CurrentTime());

    // A late tick does not make the next one come earlier.
    Counter.Advance(0.050);
    Driver.Step();
    EXPECT_EQ(Recorder.Ticks(), 2);
    Driver.Step();
    EXPECT_EQ(Recorder.Ticks(), 2);
}

TEST_F(IdleTimerTest, NonPositivePeriodTicksOnEveryIdleCall) {
    Timer->SetPeriod(-1);
    EXPECT_EQ(Timer->Period, 0);
    EXPECT_EQ(GClock->FixedStepTicks, 0);  // the fixed step follows the period
    Timer->SetEnabled(true);
    for (int i = 0; i < 5; ++i) Driver.Step();
    EXPECT_EQ(Recorder.Ticks(), 5);
    EXPECT_EQ(Driver.Sleeps, 0);

    Timer->SetPeriod(1.0 / 60.0);
    EXPECT_EQ(GClock->FixedStepTicks, 16666667);
}

TEST_F(IdleTimerTest, WithoutRunInBackgroundActivationStartsAndStops) {
    Timer->SetRunInBackground(false);
    Timer->SetEnabled(true);
    EXPECT_FALSE(Timer->Running);  // not active yet
    EXPECT_FALSE(Driver.Step());

    Timer->HandleAppActivation(true);
    EXPECT_TRUE(Timer->Running);
    EXPECT_TRUE(Driver.Step());
    Timer->HandleAppActivation(false);
    EXPECT_FALSE(Timer->Running);
    EXPECT_EQ(Driver.Handler(), nullptr);
    Timer->HandleAppActivation(true);
    EXPECT_EQ(Recorder.Calls, (std::vector<std::string>{"start", "stop", "start"}));

    // While running in the background, deactivation changes nothing.
    Timer->SetRunInBackground(true);
    Timer->HandleAppActivation(false);
    EXPECT_TRUE(Timer->Running);
    EXPECT_EQ(Recorder.Calls.size(), 3u);
}

TEST_F(IdleTimerTest, DisablingOrDestroyingARunningTimerStopsIt) {
    Timer->SetEnabled(true);
    Timer->SetEnabled(true);  // no second start
    Timer->SetEnabled(false);
    EXPECT_EQ(Recorder.Calls, (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(Driver.Handler(), nullptr);

    Timer->SetEnabled(true);
    Timer.reset();
    EXPECT_EQ(Recorder.Calls, (std::vector<std::string>{"start", "stop", "start", "stop"}));
    EXPECT_EQ(Driver.Handler(), nullptr);
}

}  // namespace
}  // namespace zarn
