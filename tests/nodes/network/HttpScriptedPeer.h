// A scripted HTTP peer for the client tests: listens on a loopback address,
// records every request it reads (head and body) and answers what the
// script returns for it. Each connection has a thread of its own, so a slow
// answer does not hold the others up.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/net/NetTestSupport.h"

namespace zarn::nettest {

class HttpScriptedPeer {
public:
    // The answer bytes for one request; Wake is signalled when the test ends.
    using TScript = std::function<std::string(const std::string& Request, int Fd, int Wake)>;

    HttpScriptedPeer(const std::string& Host, std::uint16_t Port, TScript Script) : FScript(std::move(Script)) {
        FListener = ListenOn(Host, Port);
        EXPECT_TRUE(FListener.Valid()) << Host << ":" << Port;
        FAccept = std::thread([this] { AcceptLoop(); });
    }
    ~HttpScriptedPeer() {
        FStop.Signal();
        FAccept.join();
        for (std::thread& thread : FThreads) thread.join();
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(FLock);
        return FRequests;
    }
    int Open() const { return FOpen; }

    // A simple answer: status line text after "HTTP/1.1 ", extra header lines, body.
    static std::string Response(const std::string& Status, const std::string& Headers, const std::string& Body) {
        return "HTTP/1.1 " + Status + "\r\n" + Headers + "Content-Length: " + std::to_string(Body.size()) +
               "\r\nConnection: close\r\n\r\n" + Body;
    }

private:
    void AcceptLoop() {
        for (;;) {
            if (WaitSocket(FListener.Fd(), FStop.Fd(), -1) != TKWaitResult::wrReady) return;
            const int fd = ::accept4(FListener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++FOpen;
            FThreads.emplace_back([this, fd] {
                TKSocket socket(fd);
                const std::string request = ReadRequest(fd);
                {
                    std::lock_guard<std::mutex> lock(FLock);
                    FRequests.push_back(request);
                }
                if (!request.empty()) {
                    const std::string answer = FScript(request, fd, FStop.Fd());
                    SendAll(fd, answer.data(), answer.size());
                }
                --FOpen;
            });
        }
    }
    std::string ReadRequest(int Fd) {
        std::string data;
        char buffer[4096];
        for (;;) {
            const std::size_t end = data.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::size_t length = 0;
                const std::size_t at = data.find("Content-Length: ");
                if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 16));
                if (data.size() >= end + 4 + length) return data;
            }
            if (WaitSocket(Fd, FStop.Fd(), -1) != TKWaitResult::wrReady) return {};
            const ssize_t got = ::recv(Fd, buffer, sizeof buffer, 0);
            if (got <= 0) return {};
            data.append(buffer, static_cast<std::size_t>(got));
            // A TLS handshake record: answered as it stands, it is no HTTP request.
            if (data[0] == '\x16') return data;
        }
    }

    TScript FScript;
    TKSocket FListener;
    TKWakeEvent FStop;
    std::thread FAccept;
    std::list<std::thread> FThreads;
    std::mutex FLock;
    std::vector<std::string> FRequests;
    std::atomic<int> FOpen{0};
};

}  // namespace zarn::nettest
