// 10,000 controller messages spread over the 128 slices of one MidiController
// node (8 channels x 16 controllers), delivered from the fake MIDI layer's own
// thread in ten bursts of 1,000 (the input buffer holds 4,096) and handed to
// the GUI thread with one posted call per message (as a driver's window
// message per message), each queued on its slice; next to the same bursts
// pushed from a thread into a plain locked queue and popped on the calling
// thread. The target is within 2x of the plain queue.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "core/runtime/MainLoop.h"
#include "core/runtime/MainThreadPost.h"
#include "nodes/devices/MidiInputNodes.h"
#include "nodes/devices/MidiPorts.h"
#include "platform/os/FakeMidiBackend.h"

namespace {

using namespace zarn;
using TKBytes = midi::TKFakeMidiBackend::TKBytes;

constexpr int KMessages = 10000;
constexpr int KBurst = 1000;

// Counts what reaches the node's device event.
struct TKMidiBenchCounter {
    void Count(void*, const TKVariant&) { ++Events; }
    std::int64_t Events = 0;
};

std::vector<TKBytes> ControllerMessages() {
    std::vector<TKBytes> messages;
    for (int i = 0; i < KMessages; ++i)
        messages.push_back({static_cast<std::uint8_t>(0xB0 | (i % 8)), static_cast<std::uint8_t>(i / 8 % 16),
                            static_cast<std::uint8_t>(i % 128)});
    return messages;
}

void BM_MidiControllerHandOver(benchmark::State& State) {
    bench::EnsurePatchLayer();
    static midi::TKFakeMidiBackend backend({"Bench In"}, {});
    midi::SetMidiBackend(&backend);
    FinalizeMidiPorts();
    InitMidiPorts();
    auto* node = TKBasicNode::New<TKMidiControllerInputNode>(nullptr, 1);
    node->ChannelPin->ForceSliceCount(8);
    for (int i = 0; i < 8; ++i) node->ChannelPin->SetValueNotify(i, i);
    node->NumberPin->ForceSliceCount(16);
    for (int i = 0; i < 16; ++i) node->NumberPin->SetValueNotify(i, i);
    node->BufferLengthPin->SetValueNotify(0, 127);
    node->Subscription.EnabledPin->SetValueNotify(0, 1);
    node->Subscription.PortPin->SetOrdNotify(0, 0);
    GMainloop->Tick();
    node->OutputPin->Update(true);  // the queues are in place
    const std::vector<TKBytes> messages = ControllerMessages();
    std::vector<std::vector<TKBytes>> bursts;
    for (int i = 0; i < KMessages; i += KBurst) bursts.emplace_back(messages.begin() + i, messages.begin() + i + KBurst);
    TKMidiBenchCounter counter;
    GMidiInputPorts->GetEvent(0)->Subscribe(ZK_METHOD(&counter, TKMidiBenchCounter, Count));
    for (auto _ : State) {
        for (const std::vector<TKBytes>& burst : bursts) {
            backend.InjectFromThread(0, burst);
            DrainPosted();
        }
        State.PauseTiming();
        for (auto& queue : node->Queues) queue.clear();
        State.ResumeTiming();
    }
    if (counter.Events != State.iterations() * KMessages) State.SkipWithError("messages were lost");
    GMidiInputPorts->GetEvent(0)->Unsubscribe(ZK_METHOD(&counter, TKMidiBenchCounter, Count));
    State.counters["slices"] = static_cast<double>(node->Queues.size());
    State.SetItemsProcessed(State.iterations() * KMessages);
    node->Free();
    FinalizeMidiPorts();
    midi::SetMidiBackend(nullptr);
}
BENCHMARK(BM_MidiControllerHandOver)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainLockedQueue(benchmark::State& State) {
    const std::vector<TKBytes> messages = ControllerMessages();
    std::mutex lock;
    std::deque<TKBytes> queue;
    std::vector<double> values(128);
    for (auto _ : State) {
        for (int from = 0; from < KMessages; from += KBurst) {
            std::thread producer([&] {
                for (int i = from; i < from + KBurst; ++i) {
                    std::lock_guard<std::mutex> guard(lock);
                    queue.push_back(messages[static_cast<std::size_t>(i)]);
                }
            });
            producer.join();
            for (;;) {
                TKBytes m;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (queue.empty()) break;
                    m = std::move(queue.front());
                    queue.pop_front();
                }
                values[static_cast<std::size_t>((m[0] & 7) * 16 + m[1])] = m[2] / 127.0;
            }
        }
        benchmark::DoNotOptimize(values.data());
    }
    State.SetItemsProcessed(State.iterations() * KMessages);
}
BENCHMARK(BM_PlainLockedQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
