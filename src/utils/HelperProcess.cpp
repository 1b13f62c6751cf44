// The program's side of utils/HelperProcess.h (the helper's side and the
// framing are in HelperServer.cpp).
#include "utils/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "utils/HelperAbandon.h"
#include "utils/WinUtils.h"
#include "utils/ThreadGuard.h"

extern char** environ;

namespace zarn {

namespace {

using HelperClock = std::chrono::steady_clock;

// How long the server may take to start and load its libraries, and to fork
// a worker: a bound against a server that hangs, far above what either takes.
constexpr std::chrono::seconds KHelperServerStartBound{60};

// Waits until Socket is readable or Deadline passed; false on the deadline.
bool HelperWaitReadable(int Socket, HelperClock::time_point Deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - HelperClock::now()).count();
        if (left <= 0) return false;
        pollfd fd{Socket, POLLIN, 0};
        const int n = ::poll(&fd, 1, int(std::min<long long>(left, 1000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the read that follows tells
    }
}

std::string HelperErrnoText(int Error) { return std::generic_category().message(Error); }

// Runs Work on a thread that lives as long as the program: the parent-death
// signal of a server follows the thread that started it, and a server started
// by a loader or a decoding thread that then ended died with it, taking the
// workers of every other thread along. Its state is never freed: the thread
// may still wait on it while the program's statics go.
void RunOnLastingThread(const std::function<void()>& Work) {
    struct TKState {
        std::mutex Lock;
        std::condition_variable Changed;
        const std::function<void()>* Pending = nullptr;
        std::uint64_t Done = 0;
    };
    static TKState* const state = [] {
        auto* s = new TKState();
        std::thread([s] {
            std::unique_lock<std::mutex> lock(s->Lock);
            for (;;) {
                s->Changed.wait(lock, [s] { return s->Pending != nullptr; });
                RunGuarded("helper process start", *s->Pending);
                s->Pending = nullptr;
                ++s->Done;
                s->Changed.notify_all();
            }
        }).detach();
        return s;
    }();
    static std::mutex one;  // one piece of work at a time
    std::lock_guard<std::mutex> serial(one);
    std::unique_lock<std::mutex> lock(state->Lock);
    const std::uint64_t ticket = state->Done + 1;
    state->Pending = &Work;
    state->Changed.notify_all();
    state->Changed.wait(lock, [&] { return state->Done >= ticket; });
}

}  // namespace

std::string HelperExecutablePath(const std::string& Executable) {
    if (Executable.find('/') != std::string::npos) return Executable;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? Executable : (exe.parent_path() / Executable).string();
}

bool ReadHelperBlob(const TKHelperFd& Fd, void* Out, std::size_t Size, std::string& Why) {
    struct stat info {};
    if (!Fd.Valid() || ::fstat(Fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        std::uint64_t(info.st_size) < Size) {
        Why = "the answer's data is missing or shorter than it says";
        return false;
    }
    auto* to = static_cast<char*>(Out);
    std::size_t done = 0;
    while (done < Size) {
        const ssize_t n = ::pread(Fd.Get(), to + done, Size - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Why = "the answer's data cannot be read";
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

void TKHelperBlobView::Reset() {
    if (FData) ::munmap(FData, FSize);
    FData = nullptr;
    FSize = 0;
}

bool TKHelperBlobView::Map(const TKHelperFd& Fd, std::size_t Size, std::string& Why) {
    Reset();
    struct stat info {};
    const int seals = Fd.Valid() ? ::fcntl(Fd.Get(), F_GET_SEALS) : -1;
    if (!Fd.Valid() || ::fstat(Fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        std::uint64_t(info.st_size) < Size) {
        Why = "the answer's data is missing or shorter than it says";
        return false;
    }
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) {
        Why = "the answer's data is not sealed";
        return false;
    }
    if (Size == 0) return true;
    // Populated at once: one call for what page by page would be thousands of faults.
    void* data = ::mmap(nullptr, Size, PROT_READ, MAP_SHARED | MAP_POPULATE, Fd.Get(), 0);
    if (data == MAP_FAILED) {
        Why = "the answer's data cannot be mapped (" + HelperErrnoText(errno) + ")";
        return false;
    }
    FData = data;
    FSize = Size;
    return true;
}

std::string HelperEndReason(const std::string& What, int Status, const TKHelperLimits& Limits) {
    if (WIFEXITED(Status)) {
        if (WEXITSTATUS(Status) == KHelperExitOutOfMemory)
            return What + " ran out of its memory limit (" + std::to_string(Limits.MemoryBytes >> 20) + " MB)";
        return What + " ended (exit code " + std::to_string(WEXITSTATUS(Status)) + ")";
    }
    if (WIFSIGNALED(Status)) {
        const int signal = WTERMSIG(Status);
        if (signal == SIGXCPU)
            return What + " took more than its " + std::to_string(Limits.CpuSeconds) + " s of processor time";
        if (signal == SIGKILL) return What + " was stopped (killed)";
        return What + " crashed (signal " + std::to_string(signal) + ")";
    }
    return What + " ended";
}

// ---------------------------------------------------------------------------
// Sessions

TKHelperSession::TKHelperSession(std::string AWhat, const TKHelperLimits& ALimits, TKHelperFd ASocket, pid_t APid)
    : FWhat(std::move(AWhat)), FLimits(ALimits), FSocket(std::move(ASocket)), FPid(APid) {
    // The worker waits for the first request, so the id still names it.
    FPidFd.Reset(int(::syscall(SYS_pidfd_open, APid, 0)));
}

TKHelperSession::~TKHelperSession() { Kill(); }

void TKHelperSession::Kill() {
    if (FPidFd.Valid()) ::syscall(SYS_pidfd_send_signal, FPidFd.Get(), SIGKILL, nullptr, 0);
    // Without a pid descriptor (an old kernel) only a worker not yet known to
    // have ended is signalled: an ended one's id may already be another's.
    else if (FPid > 0 && FDead.empty()) ::kill(FPid, SIGKILL);
    FPidFd.Reset();
    FSocket.Reset();
}

bool TKHelperSession::Fail(std::string Why, std::string& Out) {
    FDead = std::move(Why);
    Out = FDead;
    Kill();
    return false;
}

bool TKHelperSession::Call(TKHelperMessage& Request, TKHelperMessage& Reply, std::string& Why) {
    if (!FDead.empty()) {
        Why = FDead;
        return false;
    }
    Reply = TKHelperMessage();
    const auto deadline = std::min(HelperClock::now() + std::chrono::seconds(FLimits.CallSeconds), FUntil);
    const bool sent = helper::Send(FSocket.Get(), helper::KMessage, Request.Text, Request.Fd.Get());
    Request.Fd.Reset();
    for (;;) {
        // A failed send means the worker is gone: its end note may be waiting.
        if (!HelperWaitReadable(FSocket.Get(), sent ? deadline : HelperClock::now() + std::chrono::seconds(1))) {
            FTimedOut = sent;
            return Fail(sent ? FWhat + " took longer than " + std::to_string(FLimits.CallSeconds) + " s"
                             : FWhat + " could not be reached",
                        Why);
        }
        char kind = 0;
        TKHelperMessage message;
        const int got = helper::Receive(FSocket.Get(), kind, message);
        if (got == 0) return Fail(FWhat + " ended", Why);
        if (got < 0) return Fail(FWhat + " answered something unreadable", Why);
        if (kind == helper::KEnded) {
            TKHelperReader note(message.Text);
            const std::uint32_t status = note.U32();
            FPid = -1;  // reaped by the server: its id is no longer the worker's
            if (note.AtEnd()) FEndStatus = int(status);
            return Fail(note.AtEnd() ? HelperEndReason(FWhat, int(status), FLimits) : FWhat + " ended", Why);
        }
        if (kind != helper::KMessage) return Fail(FWhat + " answered something unreadable", Why);
        if (!sent) return Fail(FWhat + " answered a request it was not sent", Why);
        Reply = std::move(message);
        return true;
    }
}

bool TKHelperSession::Renew(const TKHelperLimits& Limits) {
    if (!FDead.empty() || FPid <= 0) return false;
    FLimits = Limits;
    FUntil = HelperClock::time_point::max();
    if (!helper::Send(FSocket.Get(), helper::KRenew, std::string(), -1) ||
        !HelperWaitReadable(FSocket.Get(), HelperClock::now() + std::chrono::seconds(FLimits.CallSeconds)))
        return false;
    char kind = 0;
    TKHelperMessage answer;
    if (helper::Receive(FSocket.Get(), kind, answer) != 1 || kind != helper::KMessage) return false;
    TKHelperReader r(answer.Text);
    return r.U32() == 1 && r.AtEnd();
}

// ---------------------------------------------------------------------------
// The service

TKHelperService::TKHelperService(std::string Executable, std::string What, bool BindAtStart)
    : FExecutable(std::move(Executable)), FWhat(std::move(What)), FBindAtStart(BindAtStart) {}

TKHelperService::~TKHelperService() {
    std::lock_guard<std::mutex> lock(FLock);
    StopLocked();
}


pid_t TKHelperService::ServerPid() {
    std::lock_guard<std::mutex> lock(FLock);
    return FServer;
}

void TKHelperService::StopLocked() {
    FIdle.clear();
    FControl.Reset();
    if (FServer > 0) {
        // The server and its workers are one process group.
        ::kill(-FServer, SIGKILL);
        int status = 0;
        WaitChildUntil(FServer, status, HelperClock::now());
    }
    FServer = -1;
}

bool TKHelperService::StartLocked(std::string& Why) {
    StopLocked();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        Why = FWhat + " could not be started (no socket: " + HelperErrnoText(errno) + ")";
        return false;
    }
    TKHelperFd mine(pair[0]), theirs(pair[1]);
    // dup2 onto the descriptor it already is would keep its close-on-exec flag.
    if (theirs.Get() == 3) theirs.Reset(::fcntl(3, F_DUPFD_CLOEXEC, 4));
    const std::string path = HelperExecutablePath(FExecutable);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The helper never writes into the program's (or a test's) output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, theirs.Get(), 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = path, parent = std::to_string(::getpid());
    char* argv[] = {program.data(), parent.data(), nullptr};
    // Bound lazily, each worker (a fresh fork) bound the symbols of the
    // image library again, a quarter of the time a small picture took.
    std::vector<char*> environment;
    std::string bindNow = "LD_BIND_NOW=1";
    for (char** e = environ; e && *e; ++e)
        if (!FBindAtStart || std::strncmp(*e, "LD_BIND_NOW=", 12) != 0) environment.push_back(*e);
    if (FBindAtStart) environment.push_back(bindNow.data());
    environment.push_back(nullptr);
    pid_t pid = -1;
    int spawned = 0;
    RunOnLastingThread(
        [&] { spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environment.data()); });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        Why = FWhat + " is not available: \"" + path + "\" could not be started (" + HelperErrnoText(spawned) + ")";
        return false;
    }
    FServer = pid;
    FControl = std::move(mine);
    return true;
}

void TKHelperService::Release(std::unique_ptr<TKHelperSession> Session) {
    if (!Session || !Session->FDead.empty() || Session->FPid <= 0 ||
        Session->FFiles + 1 >= KHelperMostFilesPerWorker)
        return;
    ++Session->FFiles;
    std::unique_ptr<TKHelperSession> dropped;  // killed outside the lock
    std::lock_guard<std::mutex> lock(FLock);
    if (!FControl.Valid()) return;
    if (FIdle.size() >= KHelperMostIdleWorkers) {
        dropped = std::move(FIdle.front());
        FIdle.erase(FIdle.begin());
    }
    FIdle.push_back(std::move(Session));
}

void TKHelperService::Prestart() {
    std::lock_guard<std::mutex> lock(FLock);
    std::string why;
    if (!FControl.Valid()) StartLocked(why);
}

std::unique_ptr<TKHelperSession> TKHelperService::Open(const TKHelperLimits& Limits, std::string& Why,
                                                       bool Fresh) {
    std::unique_ptr<TKHelperSession> session = OpenWorker(Limits, Why, Fresh);
    // Work that may be called off (see HelperAbandon.h) reaches its worker
    // through the thread's token; work called off already starts none.
    if (TKHelperAbandon* token = ThreadHelperAbandon(); session && token && !token->Attach(*session)) {
        Why = FWhat + " was called off";
        return nullptr;
    }
    return session;
}

std::unique_ptr<TKHelperSession> TKHelperService::OpenWorker(const TKHelperLimits& Limits, std::string& Why,
                                                             bool Fresh) {
    // An idle worker of the same limits first: it starts the next file, or
    // says it is not to be reused (a helper without a Reset, or one that
    // kept too much of its files) and goes.
    while (!Fresh) {
        std::unique_ptr<TKHelperSession> idle;
        {
            std::lock_guard<std::mutex> lock(FLock);
            for (auto it = FIdle.end(); it != FIdle.begin();) {
                --it;
                if ((*it)->FLimits.MemoryBytes == Limits.MemoryBytes && (*it)->FLimits.CpuSeconds == Limits.CpuSeconds) {
                    idle = std::move(*it);
                    FIdle.erase(it);
                    break;
                }
            }
        }
        if (!idle) break;
        if (idle->Renew(Limits)) return idle;
    }
    std::lock_guard<std::mutex> lock(FLock);
    // A server that died (or whose starting thread ended) is started again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!FControl.Valid() && !StartLocked(Why)) return nullptr;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            Why = FWhat + " could not be reached (no socket: " + HelperErrnoText(errno) + ")";
            return nullptr;
        }
        TKHelperFd mine(pair[0]), theirs(pair[1]);
        TKHelperWriter request;
        request.U64(Limits.MemoryBytes).U32(Limits.CpuSeconds);
        TKHelperMessage answer;
        char kind = 0;
        if (!helper::Send(FControl.Get(), helper::KMessage, request.Text, theirs.Get()) ||
            !HelperWaitReadable(FControl.Get(), HelperClock::now() + KHelperServerStartBound) ||
            helper::Receive(FControl.Get(), kind, answer) != 1 || kind != helper::KMessage) {
            StopLocked();
            Why = FWhat + " could not be started (\"" + HelperExecutablePath(FExecutable) + "\" ended or did not answer)";
            continue;
        }
        theirs.Reset();
        TKHelperReader reader(answer.Text);
        const std::uint32_t pid = reader.U32();
        if (!reader.Ok() || pid == 0) {
            const std::string reason = reader.Ok() ? reader.Str() : std::string("an unreadable answer");
            Why = FWhat + " could not be started (" + reason + ")";
            return nullptr;
        }
        return std::unique_ptr<TKHelperSession>(new TKHelperSession(FWhat, Limits, std::move(mine), pid_t(pid)));
    }
    return nullptr;
}

}  // namespace zarn
