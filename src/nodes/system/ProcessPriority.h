// The process priority as the Boost node sets it, behind a seam so tests can
// watch the calls. The system's implementation works with nice values: the
// process's class for every thread, the calling (main) thread one step
// further.
//
// Raising a priority (a lower nice value) needs a privilege: CAP_SYS_NICE, or
// an RLIMIT_NICE that reaches the value. Most users have neither, and a user
// who lowered the priority could then never get it back. So the lowest level
// lowers the nice values only when the normal ones can be restored; otherwise
// it moves the threads to batch scheduling, a policy an ordinary user may
// leave again, and says so. The normal level is the nice value the process
// had when it first changed priority (a program started with "nice" stays at
// that value).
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
    // True when the system took the level, possibly in a milder form; false
    // when it refused and nothing was changed. Note: why it was refused, or
    // what was done in place of the level; empty when the level was applied
    // as asked.
    virtual bool SetPriority(TKPriorityLevel Level, std::string& Note) = 0;
};

// The nice values of the idle and high levels: class for every thread, main
// thread. (The normal level is the process's own starting value.)
struct TKNiceValues {
    int Process;
    int MainThread;
};
TKNiceValues NiceValuesOf(TKPriorityLevel Level);

// Whether this process may set a nice value as low as Nice again: it has
// CAP_SYS_NICE, or its RLIMIT_NICE reaches Nice (20 - limit <= Nice).
bool MayLowerNiceTo(int Nice);

// Nice values and scheduling policies on every thread of the process
// (/proc/self/task), the calling thread last.
class TKNiceProcessPriority final : public IKProcessPriority {
public:
    bool SetPriority(TKPriorityLevel Level, std::string& Note) override;

private:
    bool FHaveNormal = false;
    int FNormalNice = 0;
};

// The registered implementation; nullptr restores the system's.
void SetProcessPriority(IKProcessPriority* Priority);
IKProcessPriority& GetProcessPriority();

}  // namespace zarn
