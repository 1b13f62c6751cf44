#include "nodes/system/ProcessPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace zarn {

TKNiceValues NiceValuesOf(TKPriorityLevel Level) {
    switch (Level) {
        case plIdle:
            return {19, 19};
        case plHigh:
            return {-10, -11};
        default:
            return {0, 0};
    }
}

namespace {

constexpr int KCapSysNice = 23;

bool HasCapSysNice() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        const std::uint64_t caps = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (caps >> KCapSysNice) & 1;
    }
    return false;
}

std::string NiceLimitText() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0) return "unknown";
    return limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur);
}

pid_t ThisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Every thread of the process, the calling one first: when the system refuses
// a change, it refuses it there, before anything else was changed.
std::vector<pid_t> Threads() {
    const pid_t self = ThisThread();
    std::vector<pid_t> result{self};
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const auto tid = static_cast<pid_t>(std::strtol(task.path().filename().c_str(), nullptr, 10));
        if (tid > 0 && tid != self) result.push_back(tid);
    }
    return result;
}

// Policy, then nice value, of one thread. A thread that ended meanwhile counts as done.
bool SetThread(pid_t Tid, int Policy, int Nice, std::string& Error) {
    sched_param param{};
    if (::sched_getscheduler(Tid) != Policy && ::sched_setscheduler(Tid, Policy, &param) != 0 && errno != ESRCH) {
        Error = std::strerror(errno);
        return false;
    }
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(Tid));
    if (errno == 0 && current == Nice) return true;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(Tid), Nice) == 0 || errno == ESRCH) return true;
    Error = std::strerror(errno);
    return false;
}

// Every thread: Policy, Nice; the calling thread MainNice.
bool SetAllThreads(int Policy, int Nice, int MainNice, std::string& Error) {
    const std::vector<pid_t> threads = Threads();
    bool ok = true;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        const bool done = SetThread(threads[i], Policy, i == 0 ? MainNice : Nice, Error);
        if (!done && i == 0) return false;
        ok = done && ok;
    }
    return ok;
}

}  // namespace

bool MayLowerNiceTo(int Nice) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) == 0 &&
        (limit.rlim_cur == RLIM_INFINITY || 20 - Nice <= static_cast<long long>(limit.rlim_cur)))
        return true;
    return HasCapSysNice();
}

bool TKNiceProcessPriority::SetPriority(TKPriorityLevel Level, std::string& Note) {
    Note.clear();
    if (!FHaveNormal) {
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(ThisThread()));
        FNormalNice = errno == 0 ? nice : 0;
        FHaveNormal = true;
    }
    const TKNiceValues values = NiceValuesOf(Level);
    switch (Level) {
        case plIdle:
            if (MayLowerNiceTo(FNormalNice)) return SetAllThreads(SCHED_OTHER, values.Process, values.MainThread, Note);
            // Nice 19 (or the idle policy) could not be left again by this
            // user: batch scheduling lowers less, but can be undone.
            if (!SetAllThreads(SCHED_BATCH, FNormalNice, FNormalNice, Note)) return false;
            Note = "the lowest priority could not be undone without CAP_SYS_NICE (RLIMIT_NICE " + NiceLimitText() +
                   "): batch scheduling in its place";
            return true;
        case plHigh:
            if (!MayLowerNiceTo(values.MainThread)) {
                Note = "raising the priority needs CAP_SYS_NICE or an RLIMIT_NICE of at least " +
                       std::to_string(20 - values.MainThread) + " (it is " + NiceLimitText() + ")";
                return false;
            }
            return SetAllThreads(SCHED_OTHER, values.Process, values.MainThread, Note);
        default:
            return SetAllThreads(SCHED_OTHER, FNormalNice, FNormalNice, Note);
    }
}

namespace {
TKNiceProcessPriority GSystemPriority;
IKProcessPriority* GPriority = nullptr;
}  // namespace

void SetProcessPriority(IKProcessPriority* Priority) { GPriority = Priority; }

IKProcessPriority& GetProcessPriority() { return GPriority ? *GPriority : GSystemPriority; }

}  // namespace zarn
