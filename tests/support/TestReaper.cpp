// zarn-test-reaper COMMAND [ARG]...: runs one test so that nothing it starts
// outlives it.
//
// ctest reads a test's output until every holder of the pipe has closed it.
// A process the test started and left behind (an X server, a window manager,
// a server, a program under test) kept that pipe open once and held a CI run
// for 20 minutes after the test itself had ended. Every test runs under this
// reaper:
// - With the right to make namespaces (root, as in CI), the test runs in a
//   PID namespace of its own (with its own /proc), under a small init that
//   reaps orphans. When the test ends, the init ends, and the kernel kills
//   everything left in the namespace; when ctest kills the reaper (a timeout),
//   the init dies with it (parent-death signal) and takes the namespace along.
// - Without it, the reaper becomes the subreaper of the test's descendants
//   and kills every one that is left when the test ends.
// The exit status is the test's: its code, or 128 + the signal that ended it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

pid_t GChild = -1;

void Forward(int Signal) {
    if (GChild > 0) ::kill(GChild, Signal);
}

void ForwardSignals() {
    struct sigaction action {};
    action.sa_handler = Forward;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(signal, &action, nullptr);
}

int StatusCode(int Status) {
    if (WIFEXITED(Status)) return WEXITSTATUS(Status);
    if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
    return 1;
}

[[noreturn]] void Exec(char** Argv) {
    ::execvp(Argv[0], Argv);
    std::fprintf(stderr, "zarn-test-reaper: cannot run %s: %s\n", Argv[0], std::strerror(errno));
    ::_exit(127);
}

// Starts the test and waits for it, reaping every other process that ends
// meanwhile (orphans come to us); returns the test's exit code.
int RunAndReap(char** Argv) {
    GChild = ::fork();
    if (GChild < 0) return 127;
    if (GChild == 0) {
        ::signal(SIGTERM, SIG_DFL);
        Exec(Argv);
    }
    ForwardSignals();
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == GChild) return StatusCode(status);
        if (ended < 0 && errno != EINTR) return 1;
    }
}

// The direct children of this process, as /proc lists them.
std::vector<pid_t> Children() {
    std::vector<pid_t> found;
    const std::string folder = "/proc/self/task";
    DIR* tasks = ::opendir(folder.c_str());
    if (!tasks) return found;
    while (dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream list(folder + "/" + task->d_name + "/children");
        long pid = 0;
        while (list >> pid) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(tasks);
    return found;
}

// Without namespaces: everything the test left behind comes to us as a
// subreaper; kill it until none is left.
int RunAsSubreaper(char** Argv) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const int code = RunAndReap(Argv);
    for (int round = 0; round < 100; ++round) {
        const std::vector<pid_t> left = Children();
        if (left.empty()) break;
        for (const pid_t pid : left) ::kill(pid, SIGKILL);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        ::usleep(10000);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zarn-test-reaper COMMAND [ARG]...\n");
        return 2;
    }
    char** command = argv + 1;
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return RunAsSubreaper(command);
    const pid_t outer = ::getpid();
    int alive[2];
    if (::pipe2(alive, O_CLOEXEC) != 0) return RunAsSubreaper(command);
    GChild = ::fork();
    if (GChild < 0) return RunAsSubreaper(command);
    if (GChild == 0) {
        // The init of the namespace: dies with the reaper, so a test killed
        // through the reaper takes all it started along.
        // (Its parent lies outside the namespace, so getppid() tells 0 here:
        // the reaper's pipe tells whether it is still there.)
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(alive[1]);
        pollfd p{alive[0], POLLIN, 0};
        if (::poll(&p, 1, 0) != 0) ::_exit(1);
        ::close(alive[0]);
        // A /proc of the namespace's own, so that a process finds itself
        // there under the pid it is told; the mount stays in this namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
        // The test's pid in here is the reaper's own pid + 1, not 2: tests
        // name their scratch folders after their pid, and every test of a run
        // would otherwise share (and delete) the folders of the others. (The
        // file speaks of the writer's own namespace, with or without the
        // namespace's /proc.)
        const int last = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
        if (last >= 0) {
            const std::string text = std::to_string(outer);
            if (::write(last, text.data(), text.size()) < 0) {
                // The test runs as pid 2 then; nothing else changes.
            }
            ::close(last);
        }
        ::_exit(RunAndReap(command));
    }
    ::close(alive[0]);
    ForwardSignals();
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(GChild, &status, 0);
        if (ended == GChild) return StatusCode(status);
        if (ended < 0 && errno != EINTR) return 1;
    }
}
