// What a datagram costs through the program's socket loop (a UDP listener
// served by the loop, the GUI side popping its queue) against a baseline of
// the same datagrams read by a plain recvfrom loop on the calling thread.
// Batches of 100 small datagrams to 127.0.0.1, few enough for the socket's
// buffer to hold them all. A peer's round trip through a running program,
// beside floods into other nodes: bench/socket-loop-round-trip.sh.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <thread>

#include "platform/net/ThreadQueue.h"
#include "platform/net/Udp.h"

namespace {

using namespace zarn;

constexpr int KBatch = 100;
constexpr std::uint16_t KPort = 19644;

sockaddr_in Loopback(std::uint16_t Port) {
    return MakeSocketAddress(in_addr{htonl(INADDR_LOOPBACK)}, Port);
}

void SendBatch(const TKSocket& Sender, std::uint16_t Port) {
    const sockaddr_in target = Loopback(Port);
    const char payload[64] = {};
    for (int i = 0; i < KBatch; ++i)
        ::sendto(Sender.Fd(), payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
}

void BM_DatagramThroughTheSocketLoop(benchmark::State& State) {
    NetConfig().BindAddress = "127.0.0.1";
    TKUDPServer listener(KPort);
    if (!listener.GetActive()) {
        State.SkipWithError("port taken");
        return;
    }
    const TKSocket sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    for (auto _ : State) {
        SendBatch(sender, KPort);
        std::int32_t taken = 0;
        while (taken < KBatch) {
            void* block = nullptr;
            std::int32_t length = 0;
            if (listener.Queue.Pop(block, length) == 0) {
                FreeQueueBlock(block);
                ++taken;
            } else {
                std::this_thread::yield();
            }
        }
    }
    State.SetItemsProcessed(State.iterations() * KBatch);
}
BENCHMARK(BM_DatagramThroughTheSocketLoop)->UseRealTime();

void BM_DatagramThroughAPlainReceive(benchmark::State& State) {
    const TKSocket receiver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in local = Loopback(KPort + 1);
    if (::bind(receiver.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        State.SkipWithError("port taken");
        return;
    }
    const TKSocket sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    char buffer[65536];
    for (auto _ : State) {
        SendBatch(sender, KPort + 1);
        for (int i = 0; i < KBatch; ++i) {
            const ssize_t got = ::recvfrom(receiver.Fd(), buffer, sizeof buffer, 0, nullptr, nullptr);
            void* block = AllocQueueBlock(static_cast<std::size_t>(got));
            benchmark::DoNotOptimize(block);
            FreeQueueBlock(block);
        }
    }
    State.SetItemsProcessed(State.iterations() * KBatch);
}
BENCHMARK(BM_DatagramThroughAPlainReceive)->UseRealTime();

}  // namespace
