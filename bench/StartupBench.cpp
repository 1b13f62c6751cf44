// Start-up: the time from starting a fresh patch-run process to the end of its
// first frame, for a chain of 1, 100 and 10,000 Add (Value) nodes, next to the
// same measure for /bin/true (a process that loads next to nothing) and for
// startup-baseline (a program that links the libraries patch-run links and
// does nothing: the share of the dynamic loader and the libraries' own set-up).
//
// The time is the system's monotonic clock read here just before the process
// is spawned, against the clock patch-run prints after its first frame
// (--first-frame); the baselines are timed to their exit. Each benchmark runs
// the process many times; the counters give the minimum and the median (the
// machine may be shared: the minimum is the figure to compare) and the peak
// memory (patch-run's own at the first frame, the baselines' at exit).
//
// The first window: the time from starting the program (an empty new patch,
// Qt's offscreen platform, a home folder of its own) to its first window
// shown, next to empty-window (a Qt program that shows one empty window).
// Both print "first window: clock S s" once their window is up (the program
// when ZARN_FIRST_WINDOW_CLOCK is set, then quits); their peak memory is
// taken at exit.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

std::filesystem::path OutFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// What ends a measure: the process's exit, or the clock it prints.
enum class TKMark { Exit, FirstFrame, FirstWindow };

struct TKStartupRun {
    bool Ok = false;
    double Seconds = 0;  // to the first frame, or to the exit of a baseline
    double PeakKB = 0;
};

// Runs Args with its standard output read here and its standard error
// dropped; Env is added to this process's environment.
TKStartupRun RunProcess(const std::vector<std::string>& Args, TKMark Mark,
                        const std::vector<std::string>& Env = {}) {
    TKStartupRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (const std::string& e : Env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    const double start = MonotonicSeconds();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(out[0]);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double end = MonotonicSeconds();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    if (Mark == TKMark::Exit) {
        run.Seconds = end - start;
        run.PeakKB = double(usage.ru_maxrss);
        run.Ok = true;
        return run;
    }
    if (Mark == TKMark::FirstWindow) {
        const std::size_t at = text.find("first window: clock ");
        double clock = 0;
        if (at == std::string::npos || std::sscanf(text.c_str() + at, "first window: clock %lf s", &clock) != 1)
            return run;
        run.Seconds = clock - start;
        run.PeakKB = double(usage.ru_maxrss);
        run.Ok = true;
        return run;
    }
    const std::size_t at = text.find("first frame: clock ");
    double clock = 0;
    long long peak = 0;
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "first frame: clock %lf s, peak memory %lld KB", &clock, &peak) != 2)
        return run;
    run.Seconds = clock - start;
    run.PeakKB = double(peak);
    run.Ok = true;
    return run;
}

// A chain of Count Add (Value) nodes, each adding 1 to the one before.
std::string ChainPatch(int Count) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("zarn-startup-" + std::to_string(getpid()) + "-" +
                                                  std::to_string(Count) + ".znp");
    std::ofstream out(file);
    out << "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >\n"
        << "   <PATCH nodename=\"" << file.filename().string() << "\">\n";
    for (int i = 1; i <= Count; ++i)
        out << "      <NODE id=\"" << i << "\" nodename=\"Add (Value)\">\n"
            << "         <PIN pinname=\"Input 2\" slicecount=\"1\" values=\"1\"/>\n"
            << "      </NODE>\n";
    for (int i = 2; i <= Count; ++i)
        out << "      <LINK srcnodeid=\"" << i - 1 << "\" srcpinname=\"Output\" dstnodeid=\"" << i
            << "\" dstpinname=\"Input 1\"/>\n";
    out << "   </PATCH>\n";
    return file.string();
}

void Measure(benchmark::State& State, const std::vector<std::string>& Args, TKMark Mark,
             const std::vector<std::string>& Env = {}) {
    std::vector<double> seconds, peaks;
    for (auto _ : State) {
        const TKStartupRun run = RunProcess(Args, Mark, Env);
        if (!run.Ok) {
            State.SkipWithError(("cannot run " + Args.front()).c_str());
            return;
        }
        State.SetIterationTime(run.Seconds);
        seconds.push_back(run.Seconds);
        peaks.push_back(run.PeakKB);
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(peaks.begin(), peaks.end());
    State.counters["min_ms"] = seconds.front() * 1e3;
    State.counters["median_ms"] = seconds[seconds.size() / 2] * 1e3;
    State.counters["peak_MB"] = peaks[peaks.size() / 2] / 1024.0;
}

void BM_StartupTrue(benchmark::State& State) { Measure(State, {"/bin/true"}, TKMark::Exit); }
BENCHMARK(BM_StartupTrue)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_StartupSameLibraries(benchmark::State& State) {
    Measure(State, {(OutFolder() / "startup-baseline").string()}, TKMark::Exit);
}
BENCHMARK(BM_StartupSameLibraries)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_StartupFirstFrame(benchmark::State& State) {
    const std::string patch = ChainPatch(int(State.range(0)));
    Measure(State, {(OutFolder() / "patch-run").string(), "--frames", "1", "--first-frame", patch}, TKMark::FirstFrame);
    std::filesystem::remove(patch);
}
BENCHMARK(BM_StartupFirstFrame)->Arg(1)->Arg(100)->Arg(10000)->UseManualTime()->Iterations(30)->Unit(
    benchmark::kMillisecond);

// A home folder of the run's own: the program's settings and recent files
// stay out of the user's.
std::vector<std::string> WindowEnvironment() {
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("zarn-first-window-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    return {"QT_QPA_PLATFORM=offscreen", "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + home.string(),
            "ZARN_FIRST_WINDOW_CLOCK=1"};
}

void BM_FirstWindowEmptyQt(benchmark::State& State) {
    Measure(State, {(OutFolder() / "empty-window").string()}, TKMark::FirstWindow, WindowEnvironment());
}
BENCHMARK(BM_FirstWindowEmptyQt)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_FirstWindowProgram(benchmark::State& State) {
    Measure(State, {(OutFolder() / "zarn").string(), "/allowmultiple"}, TKMark::FirstWindow, WindowEnvironment());
}
BENCHMARK(BM_FirstWindowProgram)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
