// The embedded HTTP server answering GETs of a published 10 KB resource (no
// web-server node holding requests), next to cpp-httplib serving the same
// bytes. Each iteration is 1,000 requests, one connection each, from the same
// raw client. Everything stays on 127.0.0.1.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "platform/net/HttpServer.h"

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

}  // namespace
