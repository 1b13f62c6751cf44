#include "platform/net/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "core/runtime/Log.h"
#include "platform/net/HostLookup.h"
#include "utils/MemoryAccount.h"
#include "utils/SettingsFile.h"
#include "utils/StringUtils.h"

namespace zarn {

TKSocket& TKSocket::operator=(TKSocket&& Other) noexcept {
    if (this != &Other) {
        Close();
        FFd = Other.Release();
    }
    return *this;
}

void TKSocket::Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

void TKSocket::Shutdown() const {
    if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
}

int TKSocket::Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
}

TKWakeEvent::TKWakeEvent() : FSocket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void TKWakeEvent::Signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(Fd(), &one, sizeof one);
}

void TKWakeEvent::Reset() const {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t read = ::read(Fd(), &value, sizeof value);
}

TKWaitResult WaitSocket(int Fd, int Wake, int TimeoutMs, bool Write) {
    pollfd fds[2] = {{Fd, static_cast<short>(Write ? POLLOUT : POLLIN), 0}, {Wake, POLLIN, 0}};
    const nfds_t count = Wake >= 0 ? 2 : 1;
    for (;;) {
        const int result = ::poll(fds, count, TimeoutMs);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0) return TKWaitResult::wrError;
        if (result == 0) return TKWaitResult::wrTimeout;
        if (count == 2 && (fds[1].revents & POLLIN)) return TKWaitResult::wrWoken;
        return TKWaitResult::wrReady;
    }
}

bool SleepUnlessWoken(int Wake, int Milliseconds) {
    if (Milliseconds <= 0) return true;
    pollfd fd{Wake, POLLIN, 0};
    for (;;) {
        const int result = ::poll(&fd, 1, Milliseconds);
        if (result < 0 && errno == EINTR) continue;
        return result <= 0;
    }
}

bool SendAll(int Fd, const void* Data, std::size_t Size) {
    const auto* bytes = static_cast<const char*>(Data);
    while (Size > 0) {
        const ssize_t sent = ::send(Fd, bytes, Size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        Size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool SendAllWithin(int Fd, const void* Data, std::size_t Size, int Wake, int TimeoutMs) {
    const auto* bytes = static_cast<const char*>(Data);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (Size > 0) {
        const ssize_t sent = ::send(Fd, bytes, Size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes += sent;
            Size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        if (WaitSocket(Fd, Wake, static_cast<int>(left), true) != TKWaitResult::wrReady) return false;
    }
    return true;
}

namespace {

// Writes what the socket takes without waiting: the bytes written, or -1 when
// the connection failed.
ssize_t SendSome(int Fd, const char* Data, std::size_t Size) {
    std::size_t done = 0;
    while (done < Size) {
        const ssize_t sent = ::send(Fd, Data + done, Size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (sent <= 0) return -1;
        done += static_cast<std::size_t>(sent);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

TKSendQueue::~TKSendQueue() { Clear(); }

std::int64_t TKSendQueue::NowMs() const {
    if (FClock) return FClock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool TKSendQueue::Fits(std::size_t Size, bool PastPool) const {
    const bool pool = PastPool || !FPool || FPool->Bytes.load() + Size <= FPool->Limit;
    // Nothing waits: the message becomes the one being sent, whatever its size.
    if (FPending.load() == 0) return pool;
    return FBehind.load() + Size <= FLimit.load() && pool;
}

void TKSendQueue::AppendLocked(std::string&& Message) {
    if (FPending.load() == 0) FLastTaken.store(NowMs());
    FPending += Message.size();
    if (!FMessages.empty()) FBehind += Message.size();
    if (FPool) FPool->Bytes += Message.size();
    FMessages.push_back(std::move(Message));
}

void TKSendQueue::TakeStagedLocked() {
    TKStaged* staged = FStaged.exchange(nullptr);
    // Newest first: turned round, oldest first.
    TKStaged* ordered = nullptr;
    while (staged) {
        TKStaged* next = staged->Next;
        staged->Next = ordered;
        ordered = staged;
        staged = next;
    }
    while (ordered) {
        std::unique_ptr<TKStaged> message(std::exchange(ordered, ordered->Next));
        // Counted when it was handed over; now it waits as the others do.
        FPending -= message->Bytes.size();
        FBehind -= message->Bytes.size();
        if (FPool) FPool->Bytes -= message->Bytes.size();
        AppendLocked(std::move(message->Bytes));
    }
}

TKSendQueue::TKSendResult TKSendQueue::Send(int Fd, const void* Data, std::size_t Size, bool PastPool) {
    // The queue's own bounds first: a message they refuse is not one the
    // account had no room for.
    if (!Fits(Size, PastPool)) return TKSendResult::srOverflow;
    // Taken whole before a byte is written: a message is never cut.
    if (!TKMemoryAccount::Program().Take(Size)) return TKSendResult::srNoRoom;
    try {
        const TKSendResult result = SendTaken(Fd, Data, Size, PastPool);
        if (result == TKSendResult::srOverflow || result == TKSendResult::srFailed)
            TKMemoryAccount::Program().Give(Size);
        return result;
    } catch (const std::bad_alloc&) {
        // The heap had no room where the account had: refused as well.
        TKMemoryAccount::Program().Give(Size);
        return TKSendResult::srNoRoom;
    }
}

// Size bytes are taken from the account: what the socket takes at once goes
// back, the rest is held until Flush writes it or Clear drops it.
TKSendQueue::TKSendResult TKSendQueue::SendTaken(int Fd, const void* Data, std::size_t Size, bool PastPool) {
    const auto* bytes = static_cast<const char*>(Data);
    std::unique_lock<std::mutex> lock(FLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        // The loop writes now: handed over without waiting for it.
        if (!Fits(Size, PastPool)) return TKSendResult::srOverflow;
        auto* staged = new TKStaged{nullptr, std::string(bytes, Size)};
        if (FPending.load() == 0) FLastTaken.store(NowMs());
        FPending += Size;
        FBehind += Size;
        if (FPool) FPool->Bytes += Size;
        staged->Next = FStaged.load();
        while (!FStaged.compare_exchange_weak(staged->Next, staged)) {
        }
        return TKSendResult::srQueued;
    }
    TakeStagedLocked();
    if (!Fits(Size, PastPool)) return TKSendResult::srOverflow;
    std::size_t done = 0;
    // Bytes already waiting go first: nothing may overtake them.
    if (FPending.load() == 0) {
        const ssize_t sent = SendSome(Fd, bytes, Size);
        if (sent < 0) return TKSendResult::srFailed;
        done = static_cast<std::size_t>(sent);
        if (done == Size) {
            TKMemoryAccount::Program().Give(Size);
            return TKSendResult::srSent;
        }
    }
    // The part the socket did not take becomes (or joins) what waits, whole.
    std::string rest;
    try {
        rest.assign(bytes + done, Size - done);
    } catch (const std::bad_alloc&) {
        // Part of it went: the stream would miss the rest, the connection fails.
        if (done > 0) return TKSendResult::srFailed;
        throw;
    }
    TKMemoryAccount::Program().Give(done);
    AppendLocked(std::move(rest));
    return TKSendResult::srQueued;
}

bool TKSendQueue::Flush(int Fd) {
    std::lock_guard<std::mutex> lock(FLock);
    TakeStagedLocked();
    while (!FMessages.empty()) {
        std::string& first = FMessages.front();
        const ssize_t sent = SendSome(Fd, first.data() + FFirstSent, first.size() - FFirstSent);
        if (sent < 0) return false;
        if (sent == 0) break;
        FLastTaken.store(NowMs());
        FFirstSent += static_cast<std::size_t>(sent);
        FPending -= static_cast<std::size_t>(sent);
        TKMemoryAccount::Program().Give(static_cast<std::uint64_t>(sent));
        if (FPool) FPool->Bytes -= static_cast<std::size_t>(sent);
        if (FFirstSent < first.size()) break;
        FMessages.pop_front();
        FFirstSent = 0;
        // The next message is the one being sent now: it waits behind none.
        if (!FMessages.empty()) FBehind -= FMessages.front().size();
    }
    return true;
}

bool TKSendQueue::TakesNothingFor(std::int64_t Milliseconds) const {
    return FPending.load() > 0 && NowMs() - FLastTaken.load() >= Milliseconds;
}

std::deque<std::string> TKSendQueue::Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    TakeStagedLocked();
    if (FPool) FPool->Bytes -= FPending.load();
    TKMemoryAccount::Program().Give(FPending.load());
    FFirstSent = 0;
    FPending = 0;
    FBehind = 0;
    return std::exchange(FMessages, {});
}

void TKSendQueue::SetPool(std::shared_ptr<TKSendPool> Pool) {
    std::lock_guard<std::mutex> lock(FLock);
    FPool = std::move(Pool);
}

bool MeetSendOverflow(TKSendOverflow& Overflow, const TKSendQueue& Queue, std::size_t Size, const std::string& What,
                      const char* Dropped) {
    const auto waiting = static_cast<std::int64_t>(Queue.PendingBytes());
    if (Overflow.DropPeer || Queue.TakesNothingFor(Overflow.StallMs)) {
        if (Overflow.DropPeer)
            ProgramLog().WarningFmt("%s does not read what is sent to it, %s with %d bytes waiting (a message of "
                                    "%d bytes would pass the bound of %d waiting behind the one being sent)",
                                    What, Dropped, waiting, static_cast<std::int64_t>(Size),
                                    static_cast<std::int64_t>(Queue.GetLimit()));
        else
            // What this side sees: its socket took no byte, the peer
            // acknowledged nothing; it may have read a little meanwhile.
            ProgramLog().WarningFmt("%s does not read what is sent to it: nothing was acknowledged for %d ms, %s "
                                    "with %d bytes waiting",
                                    What, Overflow.StallMs, Dropped, waiting);
        Overflow.Refusing = false;
        return true;
    }
    ++Overflow.Refused;
    if (!Overflow.Refusing)
        ProgramLog().WarningFmt("%s does not keep up: a message of %d bytes is not sent, %d bytes wait for the peer "
                                "(%d behind the message being sent, at most %d)",
                                What, static_cast<std::int64_t>(Size), waiting,
                                static_cast<std::int64_t>(Queue.WaitingBytes()),
                                static_cast<std::int64_t>(Queue.GetLimit()));
    Overflow.Refusing = true;
    return false;
}

void MeetSendNoRoom(TKSendOverflow& Overflow, std::size_t Size, const std::string& What) {
    ++Overflow.Refused;
    if (Overflow.Share) ++Overflow.Share->Refused;
    if (Overflow.NoRoom) return;
    Overflow.NoRoom = true;
    if (Overflow.Share && Overflow.Share->Refusing++ > 0) return;
    const TKMemoryAccount& account = TKMemoryAccount::Program();
    ProgramLog().WarningFmt("%s: a message of %d bytes is not sent: the program's memory account has no room for "
                            "it (%d MB held of %d MB%s)",
                            What, static_cast<std::int64_t>(Size), static_cast<std::int64_t>(account.Held() >> 20),
                            static_cast<std::int64_t>(account.Budget() >> 20), HoldersText());
}

bool AcceptStarved(int Errno) { return Errno == EMFILE || Errno == ENFILE || Errno == ENOBUFS || Errno == ENOMEM; }

void SayPortTaken(const std::string& Name, std::int32_t Port, int Errno, std::int32_t& Said) {
    if (Errno != EADDRINUSE || Said == Port) return;
    Said = Port;
    ProgramLog().WarningFmt("%s cannot listen on port %d: another program holds it", Name, Port);
}

bool ParseIPv4(const std::string& Text, in_addr& Address) { return ::inet_pton(AF_INET, Text.c_str(), &Address) == 1; }

bool ResolveIPv4(const std::string& Host, in_addr& Address) {
    if (ParseIPv4(Host, Address)) return true;
    if (Host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(Host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    Address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

std::string IPv4Text(in_addr Address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &Address, text, sizeof text);
    return text;
}

sockaddr_in MakeSocketAddress(in_addr Address, std::uint16_t Port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(Port);
    result.sin_addr = Address;
    return result;
}

bool MakeSocketAddress(const std::string& Host, std::uint16_t Port, sockaddr_in& Result) {
    in_addr address{};
    address.s_addr = htonl(INADDR_ANY);
    if (!Host.empty() && !ResolveNumericIPv4(Host, address)) return false;
    Result = MakeSocketAddress(address, Port);
    return true;
}

void ReadNetConfig(const std::string& Path, TKNetConfig& Config) {
    for (const auto& [key, value] : ReadSettingsGroup(Path, "Network")) {
        if (key == "BindAddress") Config.BindAddress = value;
        if (key == "BroadcastAddress") Config.BroadcastAddress = value;
        if (key == "ClientBindAddress") Config.ClientBindAddress = value;
        if (key == "ClusterPort") {
            const long port = std::strtol(value.c_str(), nullptr, 10);
            if (port >= 1 && port <= 65535) Config.ClusterPort = static_cast<std::uint16_t>(port);
        }
    }
}

TKNetConfig& NetConfig() {
    static TKNetConfig config;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        if (const std::string path = UserSettingsFilePath(); !path.empty()) ReadNetConfig(path, config);
    });
    return config;
}

}  // namespace zarn
