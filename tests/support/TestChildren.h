// Processes a test starts (X servers, window managers, the program, database
// servers, peers in a forked child): each one dies with the test.
//
// A child started here runs in a process group of its own, which the test
// ends on every exit path (EndTestChild), and it gets SIGKILL from the kernel
// as soon as the test process dies (PR_SET_PDEATHSIG): a crash, an abort or
// ctest's timeout can no longer orphan it. Its standard output and error go
// where the caller says, or to /dev/null, never to the test's own: ctest
// waits for every holder of the test's output pipe, and a left-over X server
// holding it once kept a CI run waiting until it was killed by hand.
//
// The parent-death signal follows the thread that started the child: start
// children from the test's main thread (or a thread that outlives them).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace zarn::test {

// In a child just forked from a test: dies with the test (SIGKILL when the
// forking thread's process ends) and leads a process group of its own.
// Returns false when the test already ended before the signal was armed.
inline bool BindChildToTest(pid_t Parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    return ::getppid() == Parent;
}

// Standard output and error of a started child: a descriptor of the
// caller's, or -1 for /dev/null.
struct TKChildOutput {
    int Out = -1;
    int Err = -1;
};

// Starts Args[0] (looked up in PATH when it holds no "/") with Args as its
// argument vector. Env: variables to set, an empty value removes one.
// KeepFds stay open in the child (for example a readiness pipe); every other
// descriptor of the test is closed on exec as long as it carries O_CLOEXEC.
// Returns the child's pid (also its process group), or -1.
inline pid_t StartTestChild(const std::vector<std::string>& Args, TKChildOutput Output = {},
                            const std::map<std::string, std::string>& Env = {}, const std::string& Folder = "",
                            const std::vector<int>& KeepFds = {}) {
    if (Args.empty()) return -1;
    // Everything the child needs is made before the fork: between fork and
    // exec only system calls run.
    std::string program = Args[0];
    if (program.find('/') == std::string::npos) {
        const char* path = ::getenv("PATH");
        std::string paths = path ? path : "/usr/bin:/bin";
        std::size_t start = 0;
        std::string found;
        while (start <= paths.size()) {
            const std::size_t end = paths.find(':', start);
            const std::string dir = paths.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0) {
                found = candidate;
                break;
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (found.empty()) return -1;
        program = found;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!Env.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : Env)
        if (!value.empty()) env.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return -1;
    const int out = Output.Out >= 0 ? Output.Out : null;
    const int err = Output.Err >= 0 ? Output.Err : null;

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!BindChildToTest(parent)) ::_exit(127);
        // dup2 onto the standard descriptors clears their close-on-exec flag.
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const int fd : KeepFds) ::fcntl(fd, F_SETFD, 0);
        if (!Folder.empty() && ::chdir(Folder.c_str()) != 0) ::_exit(127);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(null);
    if (pid > 0) ::setpgid(pid, pid);  // also here: the group exists before the caller may signal it
    return pid;
}

// Ends a started child and everything in its process group: Signal first,
// SIGKILL to the group after that; reaps the child. Safe to call twice.
inline void EndTestChild(pid_t& Pid, int Signal = SIGKILL) {
    if (Pid <= 0) return;
    ::kill(-Pid, Signal);
    ::kill(Pid, Signal);
    if (Signal != SIGKILL) {
        // A polite end gets a while to finish (a server writes its files);
        // what is left of the group after that is killed.
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(Pid, nullptr, WNOHANG) == Pid) {
                ::kill(-Pid, SIGKILL);
                Pid = -1;
                return;
            }
            ::usleep(10000);
        }
    }
    ::kill(-Pid, SIGKILL);
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, nullptr, 0);
    Pid = -1;
}

}  // namespace zarn::test
