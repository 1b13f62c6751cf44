// The frame clock (GClock), the per-frame cache stamp every sub-type and pin
// builds on (TKCache), and the counter source the clock reads.
//
// Node code reads GClock->Time: every node sees the same time within a frame.
// The main loop advances the clock exactly once per frame (CheckNow).
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/runtime/Events.h"

namespace zarn {

// Where the clock gets its ticks from. The program reads CLOCK_MONOTONIC in
// nanoseconds; tests use TKSteppedCounter and move time by hand.
// Both calls may come from any thread.
class ICounterSource {
public:
    virtual ~ICounterSource() = default;
    // Ticks per second; false when the platform cannot say.
    virtual bool QueryFrequency(std::int64_t& Frequency) = 0;
    // The counter now; false when it cannot be read.
    virtual bool QueryCounter(std::int64_t& Counter) = 0;
};

// clock_gettime(CLOCK_MONOTONIC), 1,000,000,000 ticks per second.
class TKMonotonicCounter final : public ICounterSource {
public:
    bool QueryFrequency(std::int64_t& Frequency) override;
    bool QueryCounter(std::int64_t& Counter) override;
    // The one instance a clock uses when it is given no source.
    static TKMonotonicCounter& Instance();
};

// A counter that only moves when told to: frames in tests are stepped, no test
// waits on wall time. Can be told to fail, as a machine without a counter would.
class TKSteppedCounter final : public ICounterSource {
public:
    explicit TKSteppedCounter(std::int64_t Frequency = 1000000000, std::int64_t Start = 0)
        : FFrequency(Frequency), FCounter(Start) {}

    bool QueryFrequency(std::int64_t& Frequency) override;
    bool QueryCounter(std::int64_t& Counter) override;

    void SetCounter(std::int64_t Ticks) { FCounter.store(Ticks); }
    void AdvanceTicks(std::int64_t Ticks) { FCounter.fetch_add(Ticks); }
    // Moves the counter by Seconds, rounded to the nearest tick.
    void Advance(double Seconds);
    std::int64_t GetCounter() const { return FCounter.load(); }

    bool FailFrequency = false;
    bool FailCounter = false;

private:
    std::int64_t FFrequency;
    std::atomic<std::int64_t> FCounter;
};

// The value a cache stamp holds when it was never validated (or was reset):
// it never equals a frame count.
inline constexpr std::int64_t KNeverStamp = std::numeric_limits<std::int64_t>::min();

// The three time modes of the clock, as the main-loop settings offer them.
enum TKClockTimeMode : std::uint8_t {
    ctmRaw,        // the counter as it is
    ctmFiltered,   // a filtered time stamp (SmoothingMode)
    ctmIncrement,  // a fixed step per frame, whatever the real time (FixedStepMode)
};

// A time that is never reached.
constexpr double NeverTime() { return 1.7e308; }

class TKClock {
public:
    // Reads the counter source (the monotonic clock when Source is null; a
    // given source must outlive the clock) and runs the first frame, so
    // FrameCount is 1 afterwards. A source that cannot give its frequency or
    // its counter fails the assertions "Clock: Hardware-Performancecounter
    // (frequency) not available" and "... (time) not available".
    explicit TKClock(ICounterSource* Source = nullptr);
    ~TKClock();
    TKClock(const TKClock&) = delete;
    TKClock& operator=(const TKClock&) = delete;

    // Advances the clock by one frame. Called exactly once per frame, by the
    // main loop (which warns when it was called more often).
    void CheckNow();

    // The counter read now, in seconds (not the frame stamp). Any thread.
    double CurrentTime() const;
    // CurrentTime minus StartTime. Any thread.
    double TimeSinceStart() const;
    double GetTime() const { return Time; }
    // Accepts a time stamp (a cluster client passes the server's) and ignores it.
    void SetTime(double Value);
    // FixedStepTicks := Frequency * Seconds, rounded to the nearest tick (ties to even).
    void SetFixedStep(double Seconds);
    // Raw clears both mode flags; Filtered sets SmoothingMode and restarts the
    // filter; Increment sets FixedStepMode.
    void SetTimeMode(TKClockTimeMode Mode);

    // The addresses of the stamps ResetStamps invalidates. A stamp registered
    // twice is still one stamp.
    void RegisterStamp(std::int64_t* Stamp);
    void UnregisterStamp(std::int64_t* Stamp);
    std::size_t StampCount() const { return FStamps.size(); }
    // Every registered stamp becomes "never", then OnStampsReset fires (sender:
    // the clock, empty value).
    void ResetStamps();

    // One step of the time filter (filtered mode): Duration is this frame's
    // FrameDuration, Time holds the raw counter time of this frame.
    double SmoothTime(double Duration);
    // SmoothedTime minus StartTime, 0 when that is not positive.
    double SmoothedTimeSinceStart() const;

    std::int64_t PreviousCounter = 0;
    std::int64_t Frequency = 0;
    std::int64_t Counter = 0;
    double Time = 0;  // this frame's time stamp, seconds
    std::int64_t DeltaCounter = 0;  // ticks between the last two frames (the step in fixed-step mode)
    // Seconds between the last two frames' time stamps before filtering (the
    // step in fixed-step mode), clamped to [0, 360].
    double FrameDuration = 0;
    double FramesPerSecond = 0;
    double StartTime = 0;
    double SecondsPerTick = 0;
    std::int32_t CounterLow31 = 0;  // random generators start from it
    // Frames counted so far; cache stamps compare with it. 64 bits: at 120
    // frames a second a 32-bit count runs out after 207 days.
    std::int64_t FrameCount = 0;
    double HundredNanosecondsPerTick = 0;
    double TenthMillisecondsPerTick = 0;
    bool FixedStepMode = false;  // "Increment"
    std::int64_t FixedStepTicks = 0;
    double TimeOffset = 0;  // added to the time stamp every frame; nothing changes it
    double RawTime = 0;     // the time stamp before TimeOffset
    TKEvent OnStampsReset;  // sender: the TKClock
    double PreviousFrameDuration = 0;
    bool SmoothingMode = false;  // "Filtered"
    double SmoothBaseTime = 0;
    double SmoothedDuration = 0;
    std::int32_t SmoothingFrames = 0;
    double SmoothError = 0;
    double SmoothedTime = 0;

private:
    ICounterSource* FSource;
    // Registered stamps, kept contiguous for ResetStamps; FStampIndex finds a
    // stamp's slot so unregistering is constant time with many pins.
    std::vector<std::int64_t*> FStamps;
    std::unordered_map<std::int64_t*, std::size_t> FStampIndex;
};

// The one frame clock. Created by EnsureGClock ("creating GClock" in the
// start-up log); freed only by DestroyGClock at unit finalization.
extern TKClock* GClock;
void EnsureGClock();
// Creates GClock on the given counter source (tests); GClock must not exist.
void CreateGClock(ICounterSource* Source);
void DestroyGClock();

// Something computed at most once per frame: valid only during the frame in
// which it was validated. GClock must exist while any cache exists.
class TKCache {
public:
    TKCache();
    virtual ~TKCache();
    TKCache(const TKCache&) = delete;
    TKCache& operator=(const TKCache&) = delete;

    bool IsValid() const { return Stamp >= 0 && Stamp == GClock->FrameCount; }
    void Invalidate() { Stamp = KNeverStamp; }
    void Validate() { Stamp = GClock->FrameCount; }

    std::int64_t Stamp = KNeverStamp;
};

}  // namespace zarn
