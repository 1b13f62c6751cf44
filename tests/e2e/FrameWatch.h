// A program's frame thread judged by its own time, for the tools that stand
// for a program's peers (cluster-frame-sender, net-flood): over each stretch
// of ten frames, the processor time the thread used and the time it neither
// ran nor waited for a processor, read from /proc when the tool sees that
// ten more frames came. The tools' lines feed zarn_judge_frames
// (tests/e2e/cluster_common.sh).
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace zarn::e2e {

// What the thread Pid of process Pid (a program's main thread, its frame
// thread) has spent of its life so far, in milliseconds: on a processor, and
// runnable but waiting for one. The rest of its life it slept or was blocked.
// Negative when unknown.
struct TKThreadTimes {
    double Running = -1;
    double Runnable = -1;
};

inline TKThreadTimes FrameThreadTimes(long Pid) {
    TKThreadTimes times;
    if (Pid <= 0) return times;
    const std::string path = "/proc/" + std::to_string(Pid) + "/task/" + std::to_string(Pid) + "/schedstat";
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return times;
    unsigned long long running = 0;
    unsigned long long runnable = 0;
    if (std::fscanf(file, "%llu %llu", &running, &runnable) == 2) {
        times.Running = static_cast<double>(running) / 1e6;
        times.Runnable = static_cast<double>(runnable) / 1e6;
    }
    std::fclose(file);
    return times;
}

// The stretches of ten frames of the frame thread of the process whose id
// is in PidPath (written once it started).
class TKFrameStretches {
public:
    // The first WarmTens stretches count in the mean, not in the most: the
    // frames in which a patch makes its connections and takes its peers'
    // first bytes, which its steady frames are judged apart from.
    explicit TKFrameStretches(std::string PidPath, long WarmTens = 0)
        : FPidPath(std::move(PidPath)), FWarmTens(WarmTens) {}
    // At (milliseconds, monotonic) the tool saw that Pings marks of ten
    // frames came, Late milliseconds after they did (the tool waited for a
    // processor): the stretch is taken as shorter by that much. Not Whole:
    // the fewer frames that end a run count as ten more in the most, not in
    // the mean (a frame held until the end shows there).
    void Take(double At, long Pings, bool Whole, double Late) {
        if (Pings <= 0 || FPidPath.empty()) return;
        if (FPid <= 0) {
            if (FILE* file = std::fopen(FPidPath.c_str(), "r")) {
                if (std::fscanf(file, "%ld", &FPid) != 1) FPid = 0;
                std::fclose(file);
            }
        }
        const TKThreadTimes times = FrameThreadTimes(FPid);
        if (times.Running < 0) return;
        if (FLast.Running >= 0) {
            const double running = times.Running - FLast.Running;
            const double still = At - FLastAt - running - (times.Runnable - FLast.Runnable);
            if (Whole) {
                FTens += Pings;
                FWall += At - FLastAt;
                FRunning += running;
                FStill += still;
            }
            const bool warm = FTens >= FWarmTens;
            if (warm && running / static_cast<double>(Pings) > FMostRunning) {
                FMostRunning = running / static_cast<double>(Pings);
                FMostRunningAt = FTens;
            }
            if (warm && (still - Late) / static_cast<double>(Pings) > FMostStill) {
                FMostStill = (still - Late) / static_cast<double>(Pings);
                FMostStillAt = FTens;
            }
        }
        FLast = times;
        FLastAt = At;
    }
    // "cpu C, cpumost M, still S, stillmost L, cycle W": per ten frames, in
    // microseconds, the processor time in the mean and at most, the time
    // asleep or blocked in the mean and at most, and the wall time in the
    // mean (at least ten frame periods); -1 each when unknown.
    std::string Line() const {
        const auto us = [](double Ms) { return std::to_string(static_cast<long>(Ms * 1000)); };
        if (FTens == 0) return "cpu -1, cpumost -1, still -1, stillmost -1, cycle -1";
        const double tens = static_cast<double>(FTens);
        return "cpu " + us(FRunning / tens) + ", cpumost " + us(FMostRunning) + ", still " +
               us(FStill / tens) + ", stillmost " + us(FMostStill) + ", cycle " + us(FWall / tens) +
               ", most at the tens " + std::to_string(FMostRunningAt) + " and " + std::to_string(FMostStillAt);
    }

private:
    std::string FPidPath;
    long FWarmTens = 0;
    long FPid = 0;
    TKThreadTimes FLast;
    double FLastAt = 0;
    long FTens = 0;
    double FWall = 0;
    double FRunning = 0;
    double FStill = 0;
    double FMostRunning = 0;
    double FMostStill = 0;
    long FMostRunningAt = 0, FMostStillAt = 0;  // the tens counted before each most
};

}  // namespace zarn::e2e
