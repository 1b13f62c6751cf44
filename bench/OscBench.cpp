// OSCDecoder's decode of one datagram of 64 concatenated OSC messages, looking
// for the address of the first (so every message is searched and matched),
// next to liblo deserialising the same 64 messages; the target is within 1.5x
// of the reference.
#include <benchmark/benchmark.h>
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "nodes/network/OscCodec.h"

namespace {

constexpr int KMessages = 64;

// The messages, serialised by liblo, with their offsets in the datagram.
struct TKOscBenchData {
    std::string Datagram;
    std::vector<std::pair<std::size_t, std::size_t>> Messages;  // offset, size
};

const TKOscBenchData& OscBenchData() {
    static const TKOscBenchData data = [] {
        TKOscBenchData d;
        for (int i = 0; i < KMessages; ++i) {
            lo_message m = lo_message_new();
            lo_message_add_float(m, 0.5f + static_cast<float>(i));
            lo_message_add_int32(m, i);
            lo_message_add_string(m, "value");
            std::size_t size = 0;
            const std::string path = "/mixer/track/" + std::to_string(i) + "/fader";
            void* bytes = lo_message_serialise(m, path.c_str(), nullptr, &size);
            d.Messages.emplace_back(d.Datagram.size(), size);
            d.Datagram.append(static_cast<const char*>(bytes), size);
            std::free(bytes);
            lo_message_free(m);
        }
        return d;
    }();
    return data;
}

void BM_OscDecoderConcatenated(benchmark::State& State) {
    const TKOscBenchData& data = OscBenchData();
    zarn::osc::TKOscDecoded decoded;
    for (auto _ : State) {
        zarn::osc::DecodePacket(data.Datagram, "/mixer/track/0/fader", decoded);
        benchmark::DoNotOptimize(decoded.Arguments.data());
    }
    if (!decoded.Matched) State.SkipWithError("the first message did not match");
}
BENCHMARK(BM_OscDecoderConcatenated);

void BM_OscReferenceDeserialise(benchmark::State& State) {
    TKOscBenchData data = OscBenchData();
    for (auto _ : State) {
        for (const auto& [offset, size] : data.Messages) {
            int result = 0;
            lo_message m = lo_message_deserialise(data.Datagram.data() + offset, size, &result);
            if (!m || result != 0) {
                State.SkipWithError("the reference refused a message");
                return;
            }
            benchmark::DoNotOptimize(m);
            lo_message_free(m);
        }
    }
}
BENCHMARK(BM_OscReferenceDeserialise);

}  // namespace
