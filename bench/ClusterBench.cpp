// The cluster transport's throughput: a server sends 10,000 data frames of 64
// bytes to one client in one frame and flushes; the client polls until the
// flush has delivered them all. Beside it, the same bytes (one write per
// frame) written to a plain loopback TCP socket pair and read on a thread.
//
// Everything stays on loopback: the listeners bind 127.0.0.1 on a port the
// system hands out.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "cluster/TCPIPNetwork.h"
#include "core/network/NetworkSystem.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainThreadPost.h"
#include "platform/net/Socket.h"

namespace {

using namespace zarn;

constexpr int KFrames = 10000;
constexpr int KPayload = 64;

void BM_ClusterFramesToOneClient(benchmark::State& State) {
    EnsureCoreSingletons();
    EnsureNetworkSystem();
    GNetworkSystem->LogLevel = cmnllNone;
    EnsureLog();
    GLog->Flush();
    const TKNetConfig saved = NetConfig();
    NetConfig().BindAddress = "127.0.0.1";
    NetConfig().BroadcastAddress = "127.255.255.255";
    NetConfig().ClientBindAddress = "127.0.0.1";
    NetConfig().ClusterPort = bench::FreeLoopbackPort();
    {
        TKTCPIPNetwork server(true, "", "");
        const std::vector<std::string> machines = {"127.0.0.1"};
        server.SetMachineList(&machines);
        TKTCPIPNetwork client(false, "127.0.0.1", "");
        std::int64_t received = 0;
        client.OnReceive = [&](std::int32_t, const void*, std::int32_t) { ++received; };
        while (!(client.LocalMachine->Connected && server.MachineAt(0)->Connected)) {
            DrainPosted();
            server.Poll();
            client.Poll();
            std::this_thread::yield();
        }
        const std::string payload(KPayload, 'p');
        for (auto _ : State) {
            const std::int64_t target = received + KFrames;
            server.Poll();
            for (int i = 0; i < KFrames; ++i) server.SendTo(1, payload.data(), KPayload);
            server.Flush();
            while (received < target) client.Poll();
        }
        State.SetBytesProcessed(State.iterations() * KFrames * (KPayload + KFrameOverhead));
        State.SetItemsProcessed(State.iterations() * KFrames);
    }
    DrainPosted();
    NetConfig() = saved;
}
BENCHMARK(BM_ClusterFramesToOneClient)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainLoopbackSocketPair(benchmark::State& State) {
    TKSocket listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    MakeSocketAddress("127.0.0.1", 0, address);
    ::bind(listener.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listener.Fd(), 1);
    socklen_t size = sizeof address;
    ::getsockname(listener.Fd(), reinterpret_cast<sockaddr*>(&address), &size);
    TKSocket writer(::socket(AF_INET, SOCK_STREAM, 0));
    ::connect(writer.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    TKSocket reader(::accept(listener.Fd(), nullptr, nullptr));
    std::atomic<std::int64_t> bytesRead{0};
    std::thread readerThread([&] {
        std::vector<char> buffer(65536);
        for (;;) {
            const ssize_t got = ::recv(reader.Fd(), buffer.data(), buffer.size(), 0);
            if (got <= 0) return;
            bytesRead += got;
        }
    });
    const std::string frame(KPayload + KFrameOverhead, 'f');
    std::int64_t written = 0;
    for (auto _ : State) {
        for (int i = 0; i < KFrames; ++i) SendAll(writer.Fd(), frame.data(), frame.size());
        written += static_cast<std::int64_t>(KFrames) * static_cast<std::int64_t>(frame.size());
        while (bytesRead.load() < written) std::this_thread::yield();
    }
    writer.Shutdown();
    readerThread.join();
    State.SetBytesProcessed(written);
    State.SetItemsProcessed(State.iterations() * KFrames);
}
BENCHMARK(BM_PlainLoopbackSocketPair)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
