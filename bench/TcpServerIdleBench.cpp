// What idle connections cost the TCP server: the process's CPU time per
// second of wall time while the listener holds 0 or 1,000 connections that
// send nothing, and the threads it runs for them. The socket thread waits on
// all sockets at once, so the two should read alike; a server that looked at
// its connections on a timer cost several cores here. Everything stays on
// 127.0.0.1.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "platform/net/TcpServer.h"

namespace {

using namespace zarn;

double TcpIdleCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double TcpIdleThreads() {
    double count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

void BM_TcpServerIdleConnections(benchmark::State& State) {
    const auto connections = static_cast<std::size_t>(State.range(0));
    // Both ends of every connection live in this process.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    NetConfig().BindAddress = "127.0.0.1";
    TKTCPServer server;
    std::int32_t port = 19444;
    for (; port < 19544 && !server.GetActive(); ++port) server.SetPort(port, true);
    if (!server.GetActive()) {
        State.SkipWithError("no free port");
        return;
    }
    const sockaddr_in address = MakeSocketAddress(in_addr{htonl(INADDR_LOOPBACK)},
                                                  static_cast<std::uint16_t>(server.GetListeningPort()));
    std::vector<TKSocket> peers;
    for (std::size_t i = 0; i < connections; ++i) {
        TKSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            State.SkipWithError("connect failed (descriptor limit?)");
            return;
        }
        peers.push_back(std::move(socket));
    }
    while (static_cast<std::size_t>(server.GetConnectionCount()) < connections)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    double cpu = 0, wall = 0;
    for (auto _ : State) {
        const double cpuBefore = TcpIdleCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        cpu += TcpIdleCpuSeconds() - cpuBefore;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    }
    State.counters["cpu_s_per_s"] = cpu / wall;
    State.counters["threads"] = TcpIdleThreads();
}
BENCHMARK(BM_TcpServerIdleConnections)->Arg(0)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
