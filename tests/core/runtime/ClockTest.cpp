#include "core/runtime/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/runtime/CoreSingletons.h"

namespace zarn {
namespace {

constexpr std::int64_t KNs = 1000000000;

// GClock on a counter that only moves when the test says so. The counter
// starts at 5 s so that frame time stamps are positive.
class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyCoreSingletons();  // whatever an earlier test in this process left
        CreateGClock(&Counter);
    }
    void TearDown() override { DestroyGClock(); }

    // Moves the counter by Seconds and runs one frame.
    void Frame(double Seconds) {
        Counter.Advance(Seconds);
        GClock->CheckNow();
    }

    TKSteppedCounter Counter{KNs, 5 * KNs};
};

TEST_F(ClockTest, ConstructionRunsTheFirstFrame) {
    EXPECT_EQ(GClock->FrameCount, 1);
    EXPECT_EQ(GClock->Frequency, KNs);
    EXPECT_DOUBLE_EQ(GClock->Time, 5.0);
    EXPECT_DOUBLE_EQ(GClock->StartTime, 5.0);
    EXPECT_DOUBLE_EQ(GClock->SmoothedTime, 5.0);
    EXPECT_EQ(GClock->FramesPerSecond, 0);
    EXPECT_DOUBLE_EQ(GClock->TenthMillisecondsPerTick, 1e-5);
    EXPECT_DOUBLE_EQ(GClock->HundredNanosecondsPerTick, 1e-2);
    EXPECT_EQ(GClock->FixedStepTicks, 8333333);  // 1/120 s
    EXPECT_FALSE(GClock->FixedStepMode);
    EXPECT_FALSE(GClock->SmoothingMode);
}

TEST(ClockCreation, MissingCounterFailsItsAssertion) {
    struct TCase {
        bool FailFrequency, FailCounter;
        const char* Message;
    };
    const TCase cases[] = {
        {true, false, "Clock: Hardware-Performancecounter (frequency) not available"},
        {false, true, "Clock: Hardware-Performancecounter (time) not available"},
    };
    for (const TCase& c : cases) {
        TKSteppedCounter counter;
        counter.FailFrequency = c.FailFrequency;
        counter.FailCounter = c.FailCounter;
        try {
            TKClock clock(&counter);
            ADD_FAILURE() << "no assertion for " << c.Message;
        } catch (const EKAssertionFailed& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

TEST_F(ClockTest, RawModeDurationIsClampedToZeroAnd360Seconds) {
    struct TCase {
        double Step, Duration, Fps;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const TCase cases[] = {
        {0.01, 0.01, 100},     // two frames 10 ms apart
        {0.5, 0.5, 2},
        {600, 360, 1 / 360.0},  // a stall of 10 minutes
        {360, 360, 1 / 360.0},
        {0, 0, inf},            // no time passed
        {-1, 0, inf},           // a counter that went backwards
    };
    for (const TCase& c : cases) {
        const std::int64_t before = Counter.GetCounter();
        const double previous = GClock->FrameDuration;
        Frame(c.Step);
        EXPECT_DOUBLE_EQ(GClock->FrameDuration, c.Duration) << c.Step;
        EXPECT_DOUBLE_EQ(GClock->FramesPerSecond, c.Fps) << c.Step;
        EXPECT_EQ(GClock->DeltaCounter, Counter.GetCounter() - before) << c.Step;
        EXPECT_DOUBLE_EQ(GClock->PreviousFrameDuration, previous) << c.Step;
        EXPECT_DOUBLE_EQ(GClock->Time, static_cast<double>(Counter.GetCounter()) / KNs) << c.Step;
        EXPECT_EQ(GClock->RawTime, GClock->Time);
    }
    EXPECT_EQ(GClock->FrameCount, 7);
}

TEST_F(ClockTest, CounterLow31KeepsTheLow31Bits) {
    Counter.SetCounter(0x1FFFFFFFFLL);
    GClock->CheckNow();
    EXPECT_EQ(GClock->CounterLow31, 0x7FFFFFFF);
    Counter.SetCounter(0x280000005LL);
    GClock->CheckNow();
    EXPECT_EQ(GClock->CounterLow31, 5);
}

TEST_F(ClockTest, IncrementModeAdvancesByTheRoundedStepWhateverTheRealTime) {
    Frame(0.25);  // a raw frame first, so a stale duration would show
    GClock->SetFixedStep(1.0 / 60.0);
    ASSERT_EQ(GClock->FixedStepTicks, 16666667);
    GClock->SetTimeMode(ctmIncrement);
    std::int64_t counter = GClock->Counter;
    double previous = GClock->FrameDuration;
    for (double realStep : {0.0, 0.5, 0.001, -2.0, 10.0}) {
        Counter.Advance(realStep);
        GClock->CheckNow();
        counter += 16666667;
        EXPECT_EQ(GClock->Counter, counter);
        EXPECT_DOUBLE_EQ(GClock->Time, static_cast<double>(counter) / KNs);
        EXPECT_NEAR(GClock->FramesPerSecond, 60.0, 1e-5);
        // The frame lasted one step: what the time stamp moved by.
        EXPECT_EQ(GClock->DeltaCounter, 16666667);
        EXPECT_DOUBLE_EQ(GClock->FrameDuration, 0.016666667);
        EXPECT_EQ(GClock->PreviousFrameDuration, previous);
        previous = GClock->FrameDuration;
    }
    // Steps outside [0, 360] s give durations clamped as in raw mode.
    const std::pair<double, double> clamped[] = {{0, 0}, {-0.5, 0}, {600, 360}};
    for (auto [step, duration] : clamped) {
        GClock->SetFixedStep(step);
        GClock->CheckNow();
        EXPECT_EQ(GClock->FrameDuration, duration) << step;
    }
    // Back to raw: the counter is read again.
    GClock->SetTimeMode(ctmRaw);
    GClock->CheckNow();
    EXPECT_EQ(GClock->Counter, Counter.GetCounter());
}

TEST(ClockFixedStep, RoundsTiesToEven) {
    TKSteppedCounter counter(4, 4);
    TKClock clock(&counter);
    const std::pair<double, std::int64_t> cases[] = {{0.625, 2}, {0.875, 4}, {0.25, 1}, {0, 0}, {-1, -4}};
    for (auto [seconds, ticks] : cases) {
        clock.SetFixedStep(seconds);
        EXPECT_EQ(clock.FixedStepTicks, ticks) << seconds;
    }
    clock.SetFixedStep(std::nan(""));
    EXPECT_EQ(clock.FixedStepTicks, 0);
}

TEST_F(ClockTest, FilteredModeReturnsTheRawTimeForFiveFramesAfterARestart) {
    GClock->SetTimeMode(ctmFiltered);
    for (int i = 0; i < 5; ++i) {
        Frame(0.010);
        EXPECT_DOUBLE_EQ(GClock->Time, static_cast<double>(Counter.GetCounter()) / KNs) << i;
    }
    // From the sixth frame on the time is filtered: a late frame moves it less
    // than the raw counter did.
    Frame(0.030);
    const double raw = static_cast<double>(Counter.GetCounter()) / KNs;
    EXPECT_LT(GClock->Time, raw - 0.015);
    EXPECT_NEAR(GClock->FramesPerSecond, 1 / (0.01 * 0.030 + 0.99 * 0.010), 1e-9);
    // A jump of more than 0.05 s in the frame duration restarts the filter.
    Frame(0.100);
    EXPECT_DOUBLE_EQ(GClock->Time, static_cast<double>(Counter.GetCounter()) / KNs);
    EXPECT_EQ(GClock->SmoothingFrames, 1);
}

TEST_F(ClockTest, FilteredTimeIsStrictlyIncreasing) {
    GClock->SetTimeMode(ctmFiltered);
    // Steady 40 ms frames, then the counter stands still: the filter runs
    // ahead of the real time and its correction would pull it backwards.
    for (int i = 0; i < 20; ++i) Frame(0.040);
    double previous = GClock->Time;
    bool sawFloor = false;
    for (int i = 0; i < 2000; ++i) {
        Frame(0);
        const double step = GClock->Time - previous;
        ASSERT_GT(step, 0.99e-5) << "frame " << i;
        if (step < 1.01e-5) sawFloor = true;
        previous = GClock->Time;
    }
    EXPECT_TRUE(sawFloor) << "the 0.00001 s floor was never needed";
    EXPECT_DOUBLE_EQ(GClock->SmoothedTimeSinceStart(), GClock->SmoothedTime - GClock->StartTime);
}

TEST_F(ClockTest, TimeModesSetTheirFlags) {
    GClock->SmoothingFrames = 3;
    GClock->SetTimeMode(ctmFiltered);
    EXPECT_TRUE(GClock->SmoothingMode);
    EXPECT_FALSE(GClock->FixedStepMode);
    EXPECT_EQ(GClock->SmoothingFrames, 0);
    GClock->SetTimeMode(ctmIncrement);
    EXPECT_FALSE(GClock->SmoothingMode);
    EXPECT_TRUE(GClock->FixedStepMode);
    GClock->SetTimeMode(ctmRaw);
    EXPECT_FALSE(GClock->SmoothingMode);
    EXPECT_FALSE(GClock->FixedStepMode);
}

TEST_F(ClockTest, SetTimeIsIgnoredAndCurrentTimeReadsTheCounter) {
    GClock->SetTime(1000);
    EXPECT_DOUBLE_EQ(GClock->GetTime(), 5.0);
    Counter.Advance(2.5);
    EXPECT_DOUBLE_EQ(GClock->CurrentTime(), 7.5);
    EXPECT_DOUBLE_EQ(GClock->TimeSinceStart(), 2.5);
    EXPECT_DOUBLE_EQ(GClock->GetTime(), 5.0);  // the frame stamp waits for CheckNow
    EXPECT_GT(NeverTime(), 1e308);
}

struct TKStampsResetCounter {
    int Count = 0;
    void* Sender = nullptr;
    void Handle(void* ASender, const TKVariant&) {
        ++Count;
        Sender = ASender;
    }
};

TEST_F(ClockTest, CacheIsValidOnlyInTheFrameItWasValidatedIn) {
    TKCache cache;
    EXPECT_FALSE(cache.IsValid());  // a new cache
    cache.Validate();
    EXPECT_TRUE(cache.IsValid());
    Frame(0.01);
    EXPECT_FALSE(cache.IsValid());
    cache.Validate();
    EXPECT_TRUE(cache.IsValid());
    cache.Invalidate();
    EXPECT_FALSE(cache.IsValid());
}

TEST_F(ClockTest, ResetStampsInvalidatesEveryRegisteredCache) {
    const std::size_t before = GClock->StampCount();
    std::vector<std::unique_ptr<TKCache>> caches;
    for (int i = 0; i < 5; ++i) caches.push_back(std::make_unique<TKCache>());
    EXPECT_EQ(GClock->StampCount(), before + 5);
    for (auto& c : caches) c->Validate();
    TKStampsResetCounter listener;
    GClock->OnStampsReset.Subscribe(KMethod::Of<&TKStampsResetCounter::Handle>(&listener));

    GClock->ResetStamps();
    for (auto& c : caches) EXPECT_FALSE(c->IsValid());
    EXPECT_EQ(listener.Count, 1);
    EXPECT_EQ(listener.Sender, GClock);

    // Freed caches leave the list; the others are still reset.
    caches.erase(caches.begin() + 1);
    caches.erase(caches.begin());
    EXPECT_EQ(GClock->StampCount(), before + 3);
    for (auto& c : caches) c->Validate();
    GClock->ResetStamps();
    for (auto& c : caches) EXPECT_FALSE(c->IsValid());
    caches.clear();
    EXPECT_EQ(GClock->StampCount(), before);
}

TEST_F(ClockTest, StampsAreResetEvery100000Frames) {
    TKStampsResetCounter listener;
    GClock->OnStampsReset.Subscribe(KMethod::Of<&TKStampsResetCounter::Handle>(&listener));
    while (GClock->FrameCount < 100000) GClock->CheckNow();
    EXPECT_EQ(listener.Count, 0);
    GClock->CheckNow();  // FrameCount 100000 -> 100001
    EXPECT_EQ(listener.Count, 1);
}

// With a 32-bit frame counter caches stopped working after 2^31 frames (207
// days at 120 frames a second): the count went negative and no stamp was ever
// valid again.
TEST_F(ClockTest, CachesKeepWorkingBeyond32BitFrameCounts) {
    TKCache cache;
    GClock->FrameCount = (std::int64_t{1} << 31) + 7;
    cache.Validate();
    EXPECT_TRUE(cache.IsValid());
    GClock->CheckNow();
    EXPECT_FALSE(cache.IsValid());
    EXPECT_EQ(GClock->FrameCount, (std::int64_t{1} << 31) + 8);
}

}  // namespace
}  // namespace zarn
