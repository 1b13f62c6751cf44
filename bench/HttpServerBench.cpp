// The embedded HTTP server answering GETs of a published 10 KB resource (no
// web-server node holding requests), next to cpp-httplib serving the same
// bytes. Each iteration is 1,000 requests, one connection each, from the same
// raw client. Everything stays on 127.0.0.1.
//
// BM_FrameBesideRefusedFlood: what a flood of refused requests costs a frame.
// Each iteration is one frame's fixed work (sums over 4 MB) on the calling
// thread while 0, 16 or 64 clients post megabytes of empty parameters that
// the server refuses with 413, as fast as it answers (the clients and the
// server's threads busy every core). The 0 run is the baseline of the same
// work; "longest_ms" is the longest frame, "refused" the requests refused.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/HttpServer.h"
#include "platform/net/ThreadPriority.h"

namespace {

using namespace zarn;

const std::string& Resource() {
    static const std::string bytes(10 * 1024, 'r');
    return bytes;
}

// One GET with its own connection; the bytes of the answer.
std::size_t FetchOnce(std::uint16_t Port) {
    TKSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = MakeSocketAddress(in_addr{htonl(INADDR_LOOPBACK)}, Port);
    if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 0;
    static const std::string request = "GET /r HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    SendAll(socket.Fd(), request.data(), request.size());
    std::size_t total = 0;
    char buffer[16384];
    for (ssize_t got; (got = ::recv(socket.Fd(), buffer, sizeof buffer, 0)) > 0;) total += static_cast<std::size_t>(got);
    return total;
}

void FetchThousand(benchmark::State& State, std::uint16_t Port) {
    for (auto _ : State) {
        std::size_t bytes = 0;
        for (int i = 0; i < 1000; ++i) bytes += FetchOnce(Port);
        if (bytes < 1000 * Resource().size()) State.SkipWithError("short answers");
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_HttpServerOwn(benchmark::State& State) {
    NetConfig().BindAddress = "127.0.0.1";
    std::unique_ptr<TKHTTPServer> server;
    std::uint16_t port = 18080;
    for (; port < 18180; ++port) {
        server = std::make_unique<TKHTTPServer>(port);
        if (server->Activate()) break;
    }
    {
        std::lock_guard<std::mutex> lock(server->ContentLock);
        server->Publish("r", Resource(), "text/plain");
    }
    FetchThousand(State, port);
}
BENCHMARK(BM_HttpServerOwn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpServerCppHttplib(benchmark::State& State) {
    httplib::Server server;
    server.Get("/r", [](const httplib::Request&, httplib::Response& Response) {
        Response.set_content(Resource(), "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    FetchThousand(State, static_cast<std::uint16_t>(port));
    server.stop();
    listener.join();
}
BENCHMARK(BM_HttpServerCppHttplib)->Unit(benchmark::kMillisecond)->UseRealTime();

// One refused post: a megabyte of "a=&" entries, the 413 read.
void PostRefused(std::uint16_t Port, const std::string& Request) {
    TKSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = MakeSocketAddress(in_addr{htonl(INADDR_LOOPBACK)}, Port);
    if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    SendAll(socket.Fd(), Request.data(), Request.size());
    char buffer[4096];
    while (::recv(socket.Fd(), buffer, sizeof buffer, 0) > 0) {
    }
}

void BM_FrameBesideRefusedFlood(benchmark::State& State) {
    // As the program's start does.
    SetUpAllocatorForThreads();
    NetConfig().BindAddress = "127.0.0.1";
    std::unique_ptr<TKHTTPServer> server;
    std::uint16_t port = 18180;
    for (; port < 18280; ++port) {
        server = std::make_unique<TKHTTPServer>(port);
        if (server->Activate()) break;
    }
    std::string body;
    while (body.size() + 3 <= (1u << 20)) body += "a=&";
    const std::string request =
        "POST /r HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (std::int64_t i = 0; i < State.range(0); ++i)
        threads.emplace_back([&] {
            while (!stop) PostRefused(port, request);
        });
    std::vector<std::uint64_t> work(1u << 19, 3);
    double longest = 0;
    for (auto _ : State) {
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t sum = 0;
        for (int round = 0; round < 4; ++round)
            for (const std::uint64_t value : work) sum += value * static_cast<std::uint64_t>(round + 1);
        benchmark::DoNotOptimize(sum);
        longest = std::max(
            longest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();
    State.counters["longest_ms"] = longest;
    State.counters["refused"] = static_cast<double>(server->Refused(hlEntries));
}
BENCHMARK(BM_FrameBesideRefusedFlood)->Arg(0)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
