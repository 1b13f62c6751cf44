// The process priority as the Boost node sets it, behind a seam so tests can
// watch the calls. The system's implementation sets nice values: the
// process's class for every thread, the calling (main) thread one step
// further. Lowering a nice value needs a privilege (CAP_SYS_NICE or a
// matching RLIMIT_NICE); without it the system refuses and the caller logs.
#pragma once

#include <string>

namespace zarn {

// The levels the Boost node knows.
enum TKPriorityLevel : int {
    plIdle = -1,   // idle class, idle main thread
    plNormal = 0,  // normal class, normal main thread
    plHigh = 1,    // high class, main thread above normal
};

class IKProcessPriority {
public:
    virtual ~IKProcessPriority() = default;
    // True when the system took the level; otherwise false with the reason.
    virtual bool SetPriority(TKPriorityLevel Level, std::string& Error) = 0;
};

// The nice values of the levels: class for every thread, main thread.
struct TKNiceValues {
    int Process;
    int MainThread;
};
TKNiceValues NiceValuesOf(TKPriorityLevel Level);

// setpriority on every thread of the process (/proc/self/task), then on the
// calling thread.
class TKNiceProcessPriority final : public IKProcessPriority {
public:
    bool SetPriority(TKPriorityLevel Level, std::string& Error) override;
};

// The registered implementation; nullptr restores the system's.
void SetProcessPriority(IKProcessPriority* Priority);
IKProcessPriority& GetProcessPriority();

}  // namespace zarn
