// Helper processes: the decoders of outside files (pictures, and whatever else a
// patch names) run in a process of their own with a memory, processor-time and
// wall-time bound, so that whatever a library does with a hostile file (crash,
// spin, write past its buffers, take all memory) ends there and comes back to
// the program as a refused file with a reason ("the image decoder crashed
// (signal 11)").
//
// Shape. One server per helper executable (out/<Executable>, beside the
// program), started on the first use and started again when it has died. The
// server loads its libraries once (Warm) and then forks one worker per
// session: a new process costs a fork, not the second and the tens of
// megabytes it takes to load a library like the image decoder's. The server
// forks each worker ahead of the Open that takes it (a spare, which has read
// nothing and holds no limits yet, waits for its session), so that a session
// starts without waiting for a fork. A worker serves one session (one file);
// a caller whose file ended well may give its worker back (Release) for the
// next file of the same limits, for helpers that can forget a file (a
// Reset): a fresh process for each small picture cost ten times its
// decoding. The worker, as it gets its session and before it reads any
// request:
//   - limits its address space to the server's size plus Limits.MemoryBytes
//     (RLIMIT_AS), its processor time to Limits.CpuSeconds for the whole
//     session (RLIMIT_CPU, hard limit one second later), and core files to
//     none; a reused worker starts both again for each file, from what it
//     holds and has used then (see Release);
//   - dies with the server (parent-death signal), which dies with the program
//     (it is started from a thread that lasts as long as the program);
//   - holds no descriptor but its session socket and what requests pass it.
// The program bounds each call's wall time (Limits.CallSeconds) and kills the
// worker when it is over; dropping a session kills its worker at once, never
// waiting for it. A worker's end while a call waits is the call's failure,
// with the reason the server saw (signal, exit for lack of memory, time).
//
// Messages. A request and its answer are one TKHelperMessage each: a text of
// at most KHelperMaxText bytes (binary; TKHelperWriter / TKHelperReader
// build and read fields) and at most one descriptor: a file the program opened
// for the helper, or the memfd of a large answer (TKHelperBlob, sealed against
// any change of size or content once written), which the program maps
// (TKHelperBlobView) or reads into memory of its own (ReadHelperBlob) and
// checks against its own bounds. The program trusts nothing in an answer: every field is read
// with bounds, a malformed answer is a refused file.
//
// Building a helper: zarn_helper_executable(<name> <sources> LIBS <libs>) in
// CMake (see the top CMakeLists.txt); its main calls RunHelperServer. Helpers
// are built without the sanitizers (the address-space limit is the bound, and
// the sanitizers reserve terabytes of it), and link no library of the program.
//
// Pure POSIX, no Qt: every library may use it. Any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// The longest message text either side sends or accepts (larger answers go in a blob).
inline constexpr std::size_t KHelperMaxText = 64 * 1024;
// The exit code of a worker that ran out of its memory limit.
inline constexpr int KHelperExitOutOfMemory = 86;
// A reused worker serves at most this many files, keeps at most this much
// address space beyond what it had before its first, and the service keeps
// at most this many idle workers.
inline constexpr std::uint32_t KHelperMostFilesPerWorker = 32;
inline constexpr std::uint64_t KHelperReuseSlack = std::uint64_t(64) << 20;
inline constexpr std::size_t KHelperMostIdleWorkers = 2;

// Owns one file descriptor.
class TKHelperFd {
public:
    TKHelperFd() = default;
    explicit TKHelperFd(int AFd) : FFd(AFd) {}
    TKHelperFd(TKHelperFd&& Other) noexcept : FFd(Other.Release()) {}
    TKHelperFd& operator=(TKHelperFd&& Other) noexcept;
    TKHelperFd(const TKHelperFd&) = delete;
    TKHelperFd& operator=(const TKHelperFd&) = delete;
    ~TKHelperFd() { Reset(); }
    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Release() {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    void Reset(int AFd = -1);

private:
    int FFd = -1;
};

struct TKHelperMessage {
    std::string Text;
    TKHelperFd Fd;
};

// What one session may cost.
struct TKHelperLimits {
    std::uint64_t MemoryBytes = std::uint64_t(1) << 30;  // address space beyond the server's own
    std::uint32_t CpuSeconds = 10;                       // processor time of the whole session
    std::uint32_t CallSeconds = 30;                      // wall time of one call (the program's bound)
};

// Fields of a message text, little-endian.
class TKHelperWriter {
public:
    TKHelperWriter& U32(std::uint32_t V);
    TKHelperWriter& U64(std::uint64_t V);
    TKHelperWriter& I32(std::int32_t V) { return U32(std::uint32_t(V)); }
    TKHelperWriter& Str(std::string_view V);  // length (u32) and bytes
    std::string Text;
};

// Reads fields; a read past the end (or a string longer than what is left)
// fails, and every later read fails too: check Ok() once at the end.
class TKHelperReader {
public:
    explicit TKHelperReader(std::string_view AText) : FText(AText) {}
    std::uint32_t U32();
    std::uint64_t U64();
    std::int32_t I32() { return std::int32_t(U32()); }
    std::string Str();
    bool Ok() const { return FOk; }
    bool AtEnd() const { return FOk && FAt == FText.size(); }

private:
    std::string_view FText;
    std::size_t FAt = 0;
    bool FOk = true;
};

// ---------------------------------------------------------------------------
// The program's side

class TKHelperService;

// One worker, serving the calls of one piece of work (one file) in order.
// Dropping the session kills the worker without waiting. Not shared between
// threads without a lock of the caller's.
class TKHelperSession {
public:
    ~TKHelperSession();
    TKHelperSession(const TKHelperSession&) = delete;
    TKHelperSession& operator=(const TKHelperSession&) = delete;
    // Sends Request and waits for its answer (at most Limits.CallSeconds).
    // False with Why when the worker ended, overran its limits or time, or
    // answered something unreadable: the session is then dead, and every later
    // call fails at once with the same Why.
    bool Call(TKHelperMessage& Request, TKHelperMessage& Reply, std::string& Why);
    // No call waits past Until either: for a caller whose calls, in this
    // session and the next, share one bound on the clock.
    void LimitCalls(std::chrono::steady_clock::time_point Until) { FUntil = Until; }
    // The worker's process id (for tests).
    pid_t Pid() const { return FPid; }
    // How a failed session's worker ended: its wait status as the server saw
    // it (-1 when the session failed otherwise), and whether the program
    // stopped it for taking longer than its call's wall time. For helpers
    // whose callers word the reasons themselves.
    int EndStatus() const { return FEndStatus; }
    bool TimedOut() const { return FTimedOut; }
    // Whether the worker served earlier files (its failure may be theirs:
    // a caller gives the file a fresh worker before it refuses it).
    bool Reused() const { return FFiles > 0; }

private:
    friend class TKHelperService;
    TKHelperSession(std::string AWhat, const TKHelperLimits& ALimits, TKHelperFd ASocket, pid_t APid);
    bool Fail(std::string Why, std::string& Out);
    void Kill();
    bool Renew(const TKHelperLimits& Limits);
    std::string FWhat;
    TKHelperLimits FLimits;
    TKHelperFd FSocket;
    TKHelperFd FPidFd;
    pid_t FPid = -1;
    std::string FDead;  // why the session is dead (empty while it lives)
    int FEndStatus = -1;
    bool FTimedOut = false;
    std::uint32_t FFiles = 0;  // the files the worker served before this one
    std::chrono::steady_clock::time_point FUntil = std::chrono::steady_clock::time_point::max();
};

// The server of one helper executable. Thread-safe: any thread may open
// sessions. The server is started from a thread of the mechanism's own that
// lasts as long as the program (the parent-death signal follows the thread
// that started a process); a server that died anyway is started again by the
// next Open.
class TKHelperService {
public:
    // Executable: the file name beside the program (or a path with a '/');
    // What: the helper in a user's words, the subject of every reason ("the
    // image decoder"). BindAtStart: the server binds every symbol of its
    // libraries as it starts (LD_BIND_NOW), so that no worker binds them
    // again; for helpers that load no plug-ins of their own later (a plug-in
    // with a symbol nothing provides would then not load at all).
    TKHelperService(std::string Executable, std::string What, bool BindAtStart = false);
    ~TKHelperService();  // kills the server and every worker
    TKHelperService(const TKHelperService&) = delete;
    TKHelperService& operator=(const TKHelperService&) = delete;
    // A worker for one file with Limits; null with Why when no server could
    // be started, or when the calling thread's work was called off (its token,
    // HelperAbandon.h, which the worker is attached to otherwise). An idle
    // worker of the same limits a caller released is taken first, unless Fresh.
    std::unique_ptr<TKHelperSession> Open(const TKHelperLimits& Limits, std::string& Why, bool Fresh = false);
    // Starts the server unless it runs, without waiting for it: a helper whose
    // libraries take long to load (the image decoder's, most of a second) is
    // ready by the time the first file comes, where a first Open would wait
    // for it. A server that cannot be started is left for the next Open to say why.
    void Prestart();
    // Gives back the worker of a file whose every call ended well (answers
    // the caller read and took), for another file. Only a helper with a
    // Reset is reused; a session that failed, a worker that served
    // KHelperMostFilesPerWorker files, and one beyond KHelperMostIdleWorkers
    // idle ones are dropped. Reuse keeps every bound a file's own: the next
    // file starts with nothing of the last one kept by the helper, with
    // Limits.MemoryBytes of address space beyond what the worker holds then
    // (a worker that kept more than KHelperReuseSlack is not reused) and
    // Limits.CpuSeconds beyond what it used; a worker whose file failed in
    // any way is never reused.
    void Release(std::unique_ptr<TKHelperSession> Session);
    const std::string& What() const { return FWhat; }
    // The server's process id, or -1 (for tests).
    pid_t ServerPid();

private:
    std::unique_ptr<TKHelperSession> OpenWorker(const TKHelperLimits& Limits, std::string& Why, bool Fresh);
    bool StartLocked(std::string& Why);
    void StopLocked();
    std::string FExecutable, FWhat;
    bool FBindAtStart = false;
    std::mutex FLock;
    TKHelperFd FControl;
    pid_t FServer = -1;
    std::vector<std::unique_ptr<TKHelperSession>> FIdle;  // under FLock, oldest first
};

// Texts of any length in a message, both sides: a text that fits goes in the
// message's own text, a longer one in a sealed memfd that becomes the
// message's descriptor (so a message carrying one has no other descriptor).
// PutHelperText appends the text (or its length) to W and sets Fd when it
// took one; false when no memfd could be had. TakeHelperText reads one such
// text from R (and Fd), at most Limit bytes: false for a malformed one, one
// longer than Limit, or a descriptor that does not hold it.
bool PutHelperText(TKHelperWriter& W, TKHelperFd& Fd, std::string_view Text);
bool TakeHelperText(TKHelperReader& R, const TKHelperFd& Fd, std::size_t Limit, std::string& Out);

// The path of a helper executable beside the running program.
std::string HelperExecutablePath(const std::string& Executable);

// Reads Size bytes from the start of the descriptor of an answer into Out.
// False with Why when it is not a plain file of at least Size bytes (an
// answer is never trusted to be what it says).
bool ReadHelperBlob(const TKHelperFd& Fd, void* Out, std::size_t Size, std::string& Why);

// The blob of an answer mapped for reading, without a copy. Only a memfd
// sealed against shrinking is mapped: the helper may keep a descriptor of its
// blob, and a mapping it could cut short would end the program with SIGBUS
// while it reads.
class TKHelperBlobView {
public:
    TKHelperBlobView() = default;
    ~TKHelperBlobView() { Reset(); }
    TKHelperBlobView(const TKHelperBlobView&) = delete;
    TKHelperBlobView& operator=(const TKHelperBlobView&) = delete;
    // Maps the first Size bytes of Fd. False with Why when it is no sealed
    // memfd of at least Size bytes, or cannot be mapped.
    bool Map(const TKHelperFd& Fd, std::size_t Size, std::string& Why);
    const void* Data() const { return FData; }
    std::size_t Size() const { return FSize; }
    void Reset();

private:
    void* FData = nullptr;
    std::size_t FSize = 0;
};

// The reason for a worker's wait status, with What as its subject: "the image
// decoder crashed (signal 11)", "... ran out of its memory limit", ...
std::string HelperEndReason(const std::string& What, int Status, const TKHelperLimits& Limits);

// ---------------------------------------------------------------------------
// The helper's side (in the helper executable)

// Memory for a large answer: a memfd of Size bytes, mapped for writing.
class TKHelperBlob {
public:
    TKHelperBlob() = default;
    ~TKHelperBlob();
    TKHelperBlob(const TKHelperBlob&) = delete;
    TKHelperBlob& operator=(const TKHelperBlob&) = delete;
    // False when the memory cannot be had (within the worker's limit).
    bool Create(std::size_t Size);
    void* Data() const { return FData; }
    std::size_t Size() const { return FSize; }
    // Ends the writing: the descriptor to send with the answer, sealed
    // against any change (the program maps it).
    TKHelperFd Finish();

private:
    TKHelperFd FFd;
    void* FData = nullptr;
    std::size_t FSize = 0;
};

// Answers one request of a session (in the worker; state kept between the
// calls of a session lives as long as the worker).
using TKHelperHandler = std::function<void(TKHelperMessage& Request, TKHelperMessage& Reply)>;

// The helper executable's main: Warm runs once in the server (load the
// libraries, build their tables), Handle in the workers. A helper that gives
// Reset lets a worker serve further files after one ended well (see
// TKHelperService::Release): Reset drops everything Handle kept of the file.
// Returns the exit code.
int RunHelperServer(int Argc, char** Argv, const std::function<void()>& Warm, const TKHelperHandler& Handle,
                    const std::function<void()>& Reset = nullptr);

// Both sides: one message on a SOCK_SEQPACKET socket.
namespace helper {
// Kind of a datagram: an answer or request, the server's note that the
// worker ended, or the program's start of a reused worker's next file
// (answered U32 1, or 0 when the worker is not to be reused).
inline constexpr char KMessage = 'M', KEnded = 'E', KRenew = 'R';
bool Send(int Socket, char Kind, const std::string& Text, int Fd);
// 1: a message; 0: the peer closed; -1: an error or an unreadable datagram.
int Receive(int Socket, char& Kind, TKHelperMessage& Out);
}  // namespace helper

}  // namespace zarn
