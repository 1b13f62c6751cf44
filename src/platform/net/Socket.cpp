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
#include <mutex>

#include "platform/net/HostLookup.h"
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

TKSendQueue::TKSendResult TKSendQueue::Send(int Fd, const void* Data, std::size_t Size, std::size_t* Written,
                                            bool PastPool) {
    const auto* bytes = static_cast<const char*>(Data);
    std::lock_guard<std::mutex> lock(FLock);
    std::size_t done = 0;
    if (Written) *Written = 0;
    // Bytes already waiting go first: nothing may overtake them.
    if (FOffset == FBytes.size()) {
        const ssize_t sent = SendSome(Fd, bytes, Size);
        if (sent < 0) return TKSendResult::srFailed;
        done = static_cast<std::size_t>(sent);
        if (Written) *Written = done;
        if (done == Size) return TKSendResult::srSent;
    }
    const std::size_t rest = Size - done;
    if (FBytes.size() - FOffset + rest > FLimit) return TKSendResult::srOverflow;
    if (FPool && !PastPool && FPool->Bytes.load() + rest > FPool->Limit) return TKSendResult::srOverflow;
    if (FOffset > 0 && FOffset == FBytes.size()) {
        FBytes.clear();
        FOffset = 0;
    }
    FBytes.append(bytes + done, rest);
    if (FPool) FPool->Bytes += rest;
    return TKSendResult::srQueued;
}

bool TKSendQueue::Flush(int Fd) {
    std::lock_guard<std::mutex> lock(FLock);
    const ssize_t sent = SendSome(Fd, FBytes.data() + FOffset, FBytes.size() - FOffset);
    if (sent < 0) return false;
    FOffset += static_cast<std::size_t>(sent);
    if (FPool) FPool->Bytes -= static_cast<std::size_t>(sent);
    // Written bytes are dropped from the front only now and then, so that a
    // slow peer costs no copy per write.
    if (FOffset == FBytes.size()) {
        FBytes.clear();
        FOffset = 0;
    } else if (FOffset > (1u << 20) && FOffset * 2 > FBytes.size()) {
        FBytes.erase(0, FOffset);
        FOffset = 0;
    }
    return true;
}

bool TKSendQueue::Pending() const { return PendingBytes() > 0; }

std::size_t TKSendQueue::PendingBytes() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FBytes.size() - FOffset;
}

void TKSendQueue::Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FPool) FPool->Bytes -= FBytes.size() - FOffset;
    std::string().swap(FBytes);
    FOffset = 0;
}

void TKSendQueue::SetPool(std::shared_ptr<TKSendPool> Pool) {
    std::lock_guard<std::mutex> lock(FLock);
    FPool = std::move(Pool);
}

void TKSendQueue::SetLimit(std::size_t Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FLimit = Value;
}

bool AcceptStarved(int Errno) { return Errno == EMFILE || Errno == ENFILE || Errno == ENOBUFS || Errno == ENOMEM; }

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
