// The helper's side of utils/HelperProcess.h (the server, its workers, blobs)
// and the message framing both sides use. Compiled into zarn_utils and into
// every helper executable: it depends on nothing of the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>

#include "utils/HelperProcess.h"

namespace zarn {

TKHelperFd& TKHelperFd::operator=(TKHelperFd&& Other) noexcept {
    if (this != &Other) Reset(Other.Release());
    return *this;
}

void TKHelperFd::Reset(int AFd) {
    if (FFd >= 0) ::close(FFd);
    FFd = AFd;
}

TKHelperWriter& TKHelperWriter::U32(std::uint32_t V) {
    for (int i = 0; i < 4; ++i) Text.push_back(char((V >> (8 * i)) & 0xFF));
    return *this;
}

TKHelperWriter& TKHelperWriter::U64(std::uint64_t V) {
    U32(std::uint32_t(V));
    return U32(std::uint32_t(V >> 32));
}

TKHelperWriter& TKHelperWriter::Str(std::string_view V) {
    U32(std::uint32_t(V.size()));
    Text.append(V);
    return *this;
}

std::uint32_t TKHelperReader::U32() {
    if (!FOk || FText.size() - FAt < 4) {
        FOk = false;
        return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(FText[FAt + i])) << (8 * i);
    FAt += 4;
    return v;
}

std::uint64_t TKHelperReader::U64() {
    const std::uint64_t low = U32();
    return low | (std::uint64_t(U32()) << 32);
}

std::string TKHelperReader::Str() {
    const std::uint32_t size = U32();
    if (!FOk || FText.size() - FAt < size) {
        FOk = false;
        return {};
    }
    std::string s(FText.substr(FAt, size));
    FAt += size;
    return s;
}

namespace helper {

bool Send(int Socket, char Kind, const std::string& Text, int Fd) {
    if (Text.size() > KHelperMaxText) return false;
    iovec parts[2] = {{&Kind, 1}, {const_cast<char*>(Text.data()), Text.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (Fd >= 0) {
        std::memset(control, 0, sizeof control);
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &Fd, sizeof(int));
    }
    for (;;) {
        const ssize_t n = ::sendmsg(Socket, &message, MSG_NOSIGNAL);
        if (n >= 0) return std::size_t(n) == Text.size() + 1;
        if (errno != EINTR) return false;
    }
}

int Receive(int Socket, char& Kind, TKHelperMessage& Out) {
    std::string buffer(KHelperMaxText + 1, '\0');
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do n = ::recvmsg(Socket, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    // Every descriptor that came is closed, but the first one of the message.
    TKHelperFd first;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (!first.Valid()) first.Reset(fd);
            else ::close(fd);
        }
    }
    if (n == 0) return 0;
    if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return -1;
    Kind = buffer[0];
    Out.Text.assign(buffer, 1, std::size_t(n) - 1);
    Out.Fd = std::move(first);
    return 1;
}

}  // namespace helper

// ---------------------------------------------------------------------------
// Blobs

TKHelperBlob::~TKHelperBlob() {
    if (FData) ::munmap(FData, FSize);
}

bool TKHelperBlob::Create(std::size_t Size) {
    FFd.Reset(::memfd_create("zarn-helper-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!FFd.Valid() || ::ftruncate(FFd.Get(), off_t(Size)) != 0) return false;
    FSize = Size;
    if (Size == 0) return true;
    // Populated at once: page by page, the faults of a large answer cost more than its decoding.
    void* data = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, FFd.Get(), 0);
    if (data == MAP_FAILED) return false;
    FData = data;
    return true;
}

TKHelperFd TKHelperBlob::Finish() {
    if (FData) ::munmap(FData, FSize);
    FData = nullptr;
    // The program maps only a blob that can no longer shrink (and reads what
    // no one can change any more).
    if (FFd.Valid()) ::fcntl(FFd.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return std::move(FFd);
}

// ---------------------------------------------------------------------------
// Texts of any length

bool PutHelperText(TKHelperWriter& W, TKHelperFd& Fd, std::string_view Text) {
    // The fields around it stay within the message: 64 bytes are left for them.
    if (W.Text.size() + 4 + 4 + Text.size() + 64 <= KHelperMaxText) {
        W.U32(0).Str(Text);
        return true;
    }
    TKHelperBlob blob;
    if (!blob.Create(Text.size())) return false;
    std::memcpy(blob.Data(), Text.data(), Text.size());
    W.U32(1).U64(Text.size());
    Fd = blob.Finish();
    return true;
}

bool TakeHelperText(TKHelperReader& R, const TKHelperFd& Fd, std::size_t Limit, std::string& Out) {
    const std::uint32_t where = R.U32();
    if (!R.Ok()) return false;
    if (where == 0) {
        Out = R.Str();
        return R.Ok() && Out.size() <= Limit;
    }
    const std::uint64_t size = R.U64();
    struct stat info {};
    if (where != 1 || !R.Ok() || size > Limit || !Fd.Valid() || ::fstat(Fd.Get(), &info) != 0 ||
        !S_ISREG(info.st_mode) || std::uint64_t(info.st_size) < size)
        return false;
    Out.resize(std::size_t(size));
    std::size_t done = 0;
    while (done < Out.size()) {
        const ssize_t n = ::pread(Fd.Get(), Out.data() + done, Out.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The server and its workers

namespace {

constexpr int KHelperControlFd = 3;

std::uint64_t HelperAddressSpaceNow() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (statm) {
        if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return std::uint64_t(pages) * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

// Processor seconds this process has used, rounded up.
rlim_t HelperCpuSecondsUsed() {
    rusage used {};
    ::getrusage(RUSAGE_SELF, &used);
    const long long micros = (long long)(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000000 +
                             used.ru_utime.tv_usec + used.ru_stime.tv_usec;
    return rlim_t((micros + 999999) / 1000000);
}

// What a worker may cost, and what it held before its first file.
struct TKWorkerLimits {
    std::uint64_t Base = 0;  // its address space before its first file
    std::uint64_t Memory = 0;
    std::uint32_t Cpu = 1;
    bool Reusable = false;  // the helper can forget a file (a Reset)
    rlim_t CpuHard = 0;
};

// Soft and Hard, lowered to the hard limit the worker was started under: a
// program run with a processor-time or memory limit of its own (a test's, a
// shell's ulimit) passes it on, and a process cannot raise it, so asking for
// more failed and the worker ended without serving anything.
rlimit WithinHardLimit(int Resource, rlim_t Soft, rlim_t Hard) {
    rlimit current{};
    if (::getrlimit(Resource, &current) == 0 && current.rlim_max != RLIM_INFINITY) {
        Hard = std::min(Hard, current.rlim_max);
        Soft = std::min(Soft, Hard);
    }
    return {Soft, Hard};
}

// The limits of the worker's next file: Memory of address space beyond what
// it holds now and Cpu seconds beyond what it used, within hard limits set
// once for its whole life. False when what earlier files left behind is more
// than a worker may keep (it is then not reused).
bool ApplyFileLimits(const TKWorkerLimits& L, bool First) {
    const std::uint64_t now = First ? L.Base : HelperAddressSpaceNow();
    const rlim_t used = First ? 0 : HelperCpuSecondsUsed();
    if (!First && (now > L.Base + KHelperReuseSlack || used + L.Cpu + 1 > L.CpuHard)) return false;
    const rlim_t spaceHard = rlim_t(L.Base + L.Memory + (L.Reusable ? KHelperReuseSlack : 0));
    const rlimit space = WithinHardLimit(RLIMIT_AS, rlim_t(now + L.Memory), spaceHard);
    const rlimit cpu = WithinHardLimit(RLIMIT_CPU, used + L.Cpu, L.CpuHard);
    return ::setrlimit(RLIMIT_CPU, &cpu) == 0 && ::setrlimit(RLIMIT_AS, &space) == 0;
}

[[noreturn]] void HelperServe(int Socket, const TKHelperHandler& Handle, const std::function<void()>& Reset,
                              const TKWorkerLimits& Limits) {
    for (;;) {
        char kind = 0;
        TKHelperMessage request;
        const int got = helper::Receive(Socket, kind, request);
        if (got == 0) ::_exit(0);
        if (got < 0 || (kind != helper::KMessage && kind != helper::KRenew)) ::_exit(3);
        TKHelperMessage reply;
        try {
            if (kind == helper::KRenew) {
                // The next file: nothing of the last one is kept, and the
                // limits start again from here.
                bool renewed = false;
                if (Reset) {
                    Reset();
                    renewed = ApplyFileLimits(Limits, false);
                }
                TKHelperWriter w;
                w.U32(renewed ? 1 : 0);
                reply.Text = std::move(w.Text);
            } else {
                Handle(request, reply);
            }
        } catch (const std::bad_alloc&) {
            ::_exit(KHelperExitOutOfMemory);
        } catch (...) {
            ::_exit(4);
        }
        request.Fd.Reset();
        if (!helper::Send(Socket, helper::KMessage, reply.Text, reply.Fd.Get())) ::_exit(5);
    }
}

// In the new worker: the limits, then the session's requests.
[[noreturn]] void RunHelperWorker(int Socket, pid_t Server, std::uint64_t Memory, std::uint32_t Cpu,
                                  const TKHelperHandler& Handle, const std::function<void()>& Reset) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != Server) ::_exit(1);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    TKWorkerLimits limits;
    limits.Base = HelperAddressSpaceNow();
    limits.Memory = Memory;
    limits.Cpu = Cpu == 0 ? 1 : Cpu;
    limits.Reusable = bool(Reset);
    // One second past the soft limit kills a process that ignores SIGXCPU;
    // a reusable worker's hard limit bounds its whole life.
    limits.CpuHard = rlim_t(limits.Cpu) * (limits.Reusable ? KHelperMostFilesPerWorker : 1) + 1;
    if (!ApplyFileLimits(limits, true)) ::_exit(2);
    std::set_new_handler([] { ::_exit(KHelperExitOutOfMemory); });
    HelperServe(Socket, Handle, Reset, limits);
}

// The server's state a forked process drops at once.
struct TKServerState {
    TKHelperFd* Ended = nullptr;
    std::map<pid_t, TKHelperFd>* Sessions = nullptr;
    TKHelperFd* SpareControl = nullptr;
    sigset_t Children;
    void DropInChild() const {
        ::close(KHelperControlFd);
        Ended->Reset();
        for (auto& [other, socket] : *Sessions) socket.Reset();
        SpareControl->Reset();
        ::sigprocmask(SIG_UNBLOCK, &Children, nullptr);
    }
};

// A worker forked ahead of its session: it has read nothing and has no
// limits yet, and waits on Control for the limits and the session socket
// of the Open that takes it (or for the server's end).
pid_t ForkSpare(const TKServerState& State, pid_t Server, TKHelperFd& Control, const TKHelperHandler& Handle,
                const std::function<void()>& Reset) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    TKHelperFd mine(pair[0]), theirs(pair[1]);
    const pid_t pid = ::fork();
    if (pid != 0) {
        if (pid > 0) Control = std::move(mine);
        return pid;
    }
    State.DropInChild();
    mine.Reset();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != Server) ::_exit(1);
    char kind = 0;
    TKHelperMessage start;
    if (helper::Receive(theirs.Get(), kind, start) != 1 || kind != helper::KMessage || !start.Fd.Valid()) ::_exit(0);
    theirs.Reset();
    TKHelperReader limits(start.Text);
    const std::uint64_t memory = limits.U64();
    const std::uint32_t cpu = limits.U32();
    if (!limits.AtEnd()) ::_exit(3);
    RunHelperWorker(start.Fd.Release(), Server, memory, cpu, Handle, Reset);
}

}  // namespace

int RunHelperServer(int Argc, char** Argv, const std::function<void()>& Warm, const TKHelperHandler& Handle,
                    const std::function<void()>& Reset) {
    // Started by the program with its process id: dies with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (Argc < 2 || ::getppid() != pid_t(std::atoll(Argv[1]))) return 1;
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    if (Warm) Warm();
    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &children, nullptr);
    TKHelperFd ended(::signalfd(-1, &children, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!ended.Valid()) return 2;
    std::map<pid_t, TKHelperFd> sessions;  // the session socket of each running worker
    TKHelperFd spareControl;               // the spare's end of its hand-over socket
    pid_t spare = -1;
    TKServerState state{&ended, &sessions, &spareControl, children};
    const pid_t self = ::getpid();
    spare = ForkSpare(state, self, spareControl, Handle, Reset);
    for (;;) {
        pollfd fds[2] = {{KHelperControlFd, POLLIN, 0}, {ended.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return 3;
        if (fds[1].revents) {
            signalfd_siginfo info;
            while (::read(ended.Get(), &info, sizeof info) > 0) {
            }
            int status = 0;
            pid_t pid;
            while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
                if (pid == spare) {
                    // A spare that died before its session: the next Open forks.
                    spare = -1;
                    spareControl.Reset();
                }
                auto it = sessions.find(pid);
                if (it == sessions.end()) continue;
                // The note follows whatever the worker sent; a program that no
                // longer reads never holds the server up.
                TKHelperWriter note;
                note.U32(std::uint32_t(status));
                const char kind = helper::KEnded;
                iovec parts[2] = {{const_cast<char*>(&kind), 1}, {note.Text.data(), note.Text.size()}};
                msghdr message{};
                message.msg_iov = parts;
                message.msg_iovlen = 2;
                (void)::sendmsg(it->second.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
                sessions.erase(it);
            }
        }
        if (!fds[0].revents) continue;
        char kind = 0;
        TKHelperMessage open;
        const int got = helper::Receive(KHelperControlFd, kind, open);
        if (got <= 0) return 0;  // the program is gone (its workers follow: parent-death signal)
        TKHelperReader limits(open.Text);
        const std::uint64_t memory = limits.U64();
        const std::uint32_t cpu = limits.U32();
        TKHelperWriter answer;
        bool took = false;
        if (!limits.AtEnd() || !open.Fd.Valid()) {
            answer.U32(0).Str("the request to start a worker was malformed");
        } else {
            pid_t pid = -1;
            // The spare takes the session; a spare that is gone (its hand-over
            // fails) leaves it to a worker forked now.
            if (spare > 0 && helper::Send(spareControl.Get(), helper::KMessage, open.Text, open.Fd.Get())) {
                pid = spare;
                took = true;
            } else {
                pid = ::fork();
                if (pid == 0) {
                    state.DropInChild();
                    RunHelperWorker(open.Fd.Get(), self, memory, cpu, Handle, Reset);
                }
            }
            if (spare > 0) {
                spare = -1;
                spareControl.Reset();
            }
            if (pid < 0) {
                answer.U32(0).Str(std::string("no process for the worker (") + std::strerror(errno) + ")");
            } else {
                answer.U32(std::uint32_t(pid));
                sessions[pid] = std::move(open.Fd);
                took = true;
            }
        }
        if (!helper::Send(KHelperControlFd, helper::KMessage, answer.Text, -1)) return 0;
        // The next session's worker, forked while this one works.
        if (took && spare < 0) spare = ForkSpare(state, self, spareControl, Handle, Reset);
    }
}

}  // namespace zarn
