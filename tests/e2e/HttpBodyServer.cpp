// A loopback HTTP server for the end-to-end memory tests.
//
//   http-body-server PORT BYTES COUNT
// Listens on 127.0.0.1:PORT and answers every request with "200 OK" and a
// body of BYTES bytes, each connection on a thread of its own, so that many
// clients receive at once. Once COUNT responses have ended (sent whole, or
// broken off by the client) it prints "served S, broken B" and exits. Each
// response that ends prints "ended N" (N so far) before, so that a waiting
// script can tell a server that still makes progress from one that does not.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex GLock;
std::condition_variable GEnded;
int GServed = 0, GBroken = 0;

bool SendAll(int Fd, const char* Data, std::size_t Size) {
    while (Size > 0) {
        const ssize_t sent = ::send(Fd, Data, Size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        Data += sent;
        Size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void Serve(int Fd, std::size_t Bytes) {
    // The request head, up to its blank line.
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t got = ::recv(Fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        head.append(chunk, static_cast<std::size_t>(got));
    }
    const std::string status = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(Bytes) + "\r\nConnection: close\r\n\r\n";
    bool whole = SendAll(Fd, status.data(), status.size());
    const std::vector<char> body(1 << 16, 'b');
    for (std::size_t left = Bytes; whole && left > 0;) {
        const std::size_t part = left < body.size() ? left : body.size();
        whole = SendAll(Fd, body.data(), part);
        left -= part;
    }
    ::close(Fd);
    std::lock_guard<std::mutex> lock(GLock);
    (whole ? GServed : GBroken)++;
    std::printf("ended %d\n", GServed + GBroken);
    std::fflush(stdout);
    GEnded.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: http-body-server PORT BYTES COUNT\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
    const int count = std::atoi(argv[3]);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 256) != 0) {
        std::perror("http-body-server");
        return 1;
    }
    std::thread([listener, bytes] {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) std::thread(&Serve, fd, bytes).detach();
        }
    }).detach();
    std::unique_lock<std::mutex> lock(GLock);
    GEnded.wait(lock, [&] { return GServed + GBroken >= count; });
    std::printf("served %d, broken %d\n", GServed, GBroken);
    std::fflush(stdout);
    std::_Exit(0);
}
