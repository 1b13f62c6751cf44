#include "nodes/system/ProcessPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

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

bool SetNice(pid_t Tid, int Value, std::string& Error) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(Tid), Value) == 0) return true;
    if (errno == ESRCH) return true;  // the thread ended meanwhile
    Error = std::strerror(errno);
    return false;
}

}  // namespace

bool TKNiceProcessPriority::SetPriority(TKPriorityLevel Level, std::string& Error) {
    const TKNiceValues values = NiceValuesOf(Level);
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    bool ok = true;
    // Nice values are per thread on Linux: the class goes to every thread.
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const pid_t tid = static_cast<pid_t>(std::strtol(task.path().filename().c_str(), nullptr, 10));
        if (tid > 0 && tid != self) ok = SetNice(tid, values.Process, Error) && ok;
    }
    return SetNice(self, values.MainThread, Error) && ok;
}

namespace {
TKNiceProcessPriority GSystemPriority;
IKProcessPriority* GPriority = nullptr;
}  // namespace

void SetProcessPriority(IKProcessPriority* Priority) { GPriority = Priority; }

IKProcessPriority& GetProcessPriority() { return GPriority ? *GPriority : GSystemPriority; }

}  // namespace zarn
