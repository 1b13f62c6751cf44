// A second start handing its arguments to the running program: from the
// second process's exec to its exit, the time a user waits after opening a
// file while zarn runs. The first instance runs on Qt's offscreen platform in
// a private runtime folder; each iteration starts the program once more.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/InstanceChannel.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

#ifdef ZARN_PROGRAM

// The program with Args, this process's environment plus Env; its output is dropped.
pid_t Start(const std::vector<std::string>& Args, const std::vector<std::string>& Env) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& own : Env) replaced = replaced || own.rfind(name + "=", 0) == 0;
        if (!replaced && name != "DISPLAY" && name != "WAYLAND_DISPLAY") env.push_back(entry);
    }
    env.insert(env.end(), Env.begin(), Env.end());
    std::vector<std::string> argv{ZARN_PROGRAM};
    argv.insert(argv.end(), Args.begin(), Args.end());
    std::vector<char*> argp, envp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitFor(pid_t Pid) {
    int status = 0;
    ::waitpid(Pid, &status, 0);
    return status;
}

void BM_SecondStartHandsOver(benchmark::State& State) {
    const std::string folder = "/tmp/zarn-handover-bench-" + std::to_string(::getpid()) + "/";
    fs::remove_all(folder);
    fs::create_directories(folder + "run");
    fs::create_directories(folder + "work");
    ::chmod((folder + "run").c_str(), 0700);
    const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + folder + "run", "XDG_DATA_HOME=" + folder + "data",
                                       "QT_QPA_PLATFORM=offscreen"};
    fs::current_path(folder + "work");
    const pid_t first = Start({}, env);
    // The first instance answers on its socket once it has claimed the channel.
    bool ready = false;
    for (int attempt = 0; attempt < 1200 && !ready; ++attempt) {
        ready = zarn::TKInstanceChannel::HeldElsewhere(folder + "run/zarn/");
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // It has claimed the channel early in its start-up; the hand-overs are
    // timed once it acknowledges one from its event loop, so that the rest of
    // its start-up is not counted against the second starts.
    zarn::TKInstanceChannel channel(folder + "run/zarn/");
    bool answered = false;
    for (int attempt = 0; attempt < 6 && ready && !answered; ++attempt)
        answered = channel.HandOver({folder + "work", {"zarn"}}) == zarn::TKHandOverResult::horAcknowledged;
    if (!ready || !answered) State.SkipWithError("the first instance did not answer");
    for (auto _ : State) {
        const auto start = std::chrono::steady_clock::now();
        const int status = WaitFor(Start({}, env));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        State.SetIterationTime(took.count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) State.SkipWithError("a second start failed");
    }
    ::kill(first, SIGTERM);
    WaitFor(first);
    fs::current_path("/");
    fs::remove_all(folder);
}
BENCHMARK(BM_SecondStartHandsOver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

#endif

}  // namespace
