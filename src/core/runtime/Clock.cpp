#include "core/runtime/Clock.h"

#include <time.h>

#include <cmath>

#include "core/runtime/Events.h"
#include "core/startup/StartupLog.h"
#include "utils/Errors.h"

namespace zarn {

// ---------------------------------------------------------------------------
// Counter sources

bool TKMonotonicCounter::QueryFrequency(std::int64_t& Frequency) {
    Frequency = 1000000000;
    return true;
}

bool TKMonotonicCounter::QueryCounter(std::int64_t& Counter) {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    Counter = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return true;
}

TKMonotonicCounter& TKMonotonicCounter::Instance() {
    static TKMonotonicCounter instance;
    return instance;
}

bool TKSteppedCounter::QueryFrequency(std::int64_t& Frequency) {
    if (FailFrequency) return false;
    Frequency = FFrequency;
    return true;
}

bool TKSteppedCounter::QueryCounter(std::int64_t& Counter) {
    if (FailCounter) return false;
    Counter = FCounter.load();
    return true;
}

void TKSteppedCounter::Advance(double Seconds) {
    FCounter.fetch_add(std::llround(Seconds * static_cast<double>(FFrequency)));
}

// ---------------------------------------------------------------------------
// TKClock

namespace {

// Ticks to seconds as the frame stamps are computed everywhere in the clock.
inline double TicksToSeconds(std::int64_t Ticks, std::int64_t Frequency) {
    return static_cast<double>(Ticks) / static_cast<double>(Frequency);
}

// A frame duration as nodes may rely on it: a counter that went backwards (or
// a negative step) gives 0, a long stall at most 360 s.
inline double ClampedDuration(double Seconds) {
    if (!(Seconds > 0)) return 0;
    return Seconds >= 360 ? 360 : Seconds;
}

}  // namespace

TKClock::TKClock(ICounterSource* Source)
    : FSource(Source ? Source : &TKMonotonicCounter::Instance()) {
    std::int64_t frequency = 0;
    ZK_ASSERT(FSource->QueryFrequency(frequency) && frequency > 0,
              "Clock: Hardware-Performancecounter (frequency) not available");
    Frequency = frequency;
    SecondsPerTick = 1.0 / static_cast<double>(Frequency);
    TenthMillisecondsPerTick = 10000.0 * SecondsPerTick;
    HundredNanosecondsPerTick = 10000000.0 * SecondsPerTick;

    std::int64_t counter = 0;
    ZK_ASSERT(FSource->QueryCounter(counter), "Clock: Hardware-Performancecounter (time) not available");
    Counter = counter;

    SmoothingMode = false;
    FixedStepMode = false;
    SmoothError = 0;
    SmoothingFrames = 0;
    FrameCount = 0;

    CheckNow();
    SmoothedTime = Time;
    FramesPerSecond = 0;
    TimeOffset = 0;
    StartTime = Time;

    SetFixedStep(1.0 / 120.0);
    FixedStepMode = false;
}

TKClock::~TKClock() = default;

void TKClock::CheckNow() {
    PreviousCounter = Counter;
    PreviousFrameDuration = FrameDuration;
    if (FixedStepMode) {
        Counter += FixedStepTicks;
        DeltaCounter = FixedStepTicks;
        // The frame lasts exactly one step, whatever the real time: nodes that
        // integrate over the frame duration advance with the time stamp.
        FrameDuration = ClampedDuration(TicksToSeconds(FixedStepTicks, Frequency));
        Time = TicksToSeconds(Counter, Frequency);
        // A zero step (period 0) gives an infinite rate; floating-point
        // exceptions are masked.
        FramesPerSecond = 1.0 / TicksToSeconds(FixedStepTicks, Frequency);
    } else {
        std::int64_t now = Counter;
        FSource->QueryCounter(now);  // a failed read repeats the last value
        Counter = now;
        DeltaCounter = Counter - PreviousCounter;
        FrameDuration = ClampedDuration(TicksToSeconds(DeltaCounter, Frequency));
        double t = TicksToSeconds(Counter, Frequency);
        Time = t > 0 ? t : 0;
        if (SmoothingMode) {
            double s = SmoothTime(FrameDuration);
            Time = s > 0 ? s : 0;
            FramesPerSecond = 1.0 / SmoothedDuration;
        } else {
            FramesPerSecond = 1.0 / FrameDuration;
        }
    }
    RawTime = Time;
    Time = RawTime + TimeOffset;
    CounterLow31 = static_cast<std::int32_t>(static_cast<std::uint32_t>(Counter) & 0x7FFFFFFFu);
    if (FrameCount % 100000 == 0) ResetStamps();
    ++FrameCount;
}

double TKClock::CurrentTime() const {
    std::int64_t now = 0;
    FSource->QueryCounter(now);
    return TicksToSeconds(now, Frequency);
}

double TKClock::TimeSinceStart() const { return CurrentTime() - StartTime; }

void TKClock::SetTime(double /*Value*/) {
    // A cluster client receives the server's time stamp here. The clock keeps
    // its own: adopting a remote stamp would make local frame durations jump.
}

void TKClock::SetFixedStep(double Seconds) {
    // nearbyint rounds ties to even in the default rounding mode. Values that
    // do not fit a tick count (NaN, absurd periods) give no step at all rather
    // than an undefined conversion.
    double ticks = std::nearbyint(static_cast<double>(Frequency) * Seconds);
    if (!(ticks >= -9.2e18 && ticks <= 9.2e18)) ticks = 0;
    FixedStepTicks = static_cast<std::int64_t>(ticks);
}

void TKClock::SetTimeMode(TKClockTimeMode Mode) {
    switch (Mode) {
        case ctmRaw:
            SmoothingMode = false;
            FixedStepMode = false;
            break;
        case ctmFiltered:
            SmoothingMode = true;
            FixedStepMode = false;
            SmoothingFrames = 0;
            break;
        case ctmIncrement:
            FixedStepMode = true;
            SmoothingMode = false;
            break;
    }
}

void TKClock::RegisterStamp(std::int64_t* Stamp) {
    if (FStampIndex.contains(Stamp)) return;
    FStampIndex.emplace(Stamp, FStamps.size());
    FStamps.push_back(Stamp);
}

void TKClock::UnregisterStamp(std::int64_t* Stamp) {
    auto it = FStampIndex.find(Stamp);
    if (it == FStampIndex.end()) return;
    std::size_t slot = it->second;
    FStampIndex.erase(it);
    std::int64_t* last = FStamps.back();
    FStamps.pop_back();
    if (slot < FStamps.size()) {
        FStamps[slot] = last;
        FStampIndex[last] = slot;
    }
}

void TKClock::ResetStamps() {
    for (std::int64_t* stamp : FStamps) *stamp = KNeverStamp;
    OnStampsReset.Call(this);
}

double TKClock::SmoothTime(double Duration) {
    // A jump of the frame rate restarts the filter (NaN compares as a jump).
    if (!(std::fabs(FrameDuration - PreviousFrameDuration) <= 0.05)) SmoothingFrames = 0;
    if (SmoothingFrames < 5) {
        SmoothedDuration = Duration;
        SmoothBaseTime = TicksToSeconds(Counter, Frequency);
        SmoothedTime = SmoothBaseTime;
        SmoothError = 0;
        ++SmoothingFrames;
        return SmoothedTime;
    }
    double d = 0.01 * Duration + 0.99 * SmoothedDuration;
    SmoothedTime = SmoothBaseTime + d;
    SmoothError = 0.01 * (SmoothedTime - Time) + 0.99 * SmoothError;
    // Pull the filtered time slowly towards the real time ...
    SmoothedTime = SmoothedTime - 0.005 * SmoothError;
    // ... but never let it stand still or run backwards.
    if (!(SmoothedTime - SmoothBaseTime > 0)) SmoothedTime = SmoothBaseTime + 0.00001;
    SmoothBaseTime = SmoothedTime;
    SmoothedDuration = d;
    return SmoothedTime;
}

double TKClock::SmoothedTimeSinceStart() const {
    double t = SmoothedTime - StartTime;
    return t > 0 ? t : 0;
}

// ---------------------------------------------------------------------------
// GClock

TKClock* GClock = nullptr;

void EnsureGClock() {
    if (GClock) return;
    StartupLogAdd("creating GClock");
    GClock = new TKClock();
}

void CreateGClock(ICounterSource* Source) {
    ZK_ASSERT(GClock == nullptr, "GClock exists already");
    GClock = new TKClock(Source);
}

void DestroyGClock() {
    delete GClock;
    GClock = nullptr;
}

// ---------------------------------------------------------------------------
// TKCache

TKCache::TKCache() {
    Invalidate();
    GClock->RegisterStamp(&Stamp);
}

TKCache::~TKCache() {
    if (GClock) GClock->UnregisterStamp(&Stamp);
}

}  // namespace zarn
