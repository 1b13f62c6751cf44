// VertexBuffer (Join) of 100,000 vertices (position, normal, one 2D texture coordinate;
// 32 bytes each) with "Apply" on, so every frame writes the whole buffer, next to the
// plain baseline of a loop filling the same 3.2 MB from the same spreads of doubles.
// Reported per vertex and frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ex9BenchSupport.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "nodes/ex9/geometry/VertexBufferNodes.h"

namespace zarn::bench {
namespace {

constexpr int KVertices = 100000;

// Component c of vertex v of spread Spread (0 position, 1 normal, 2 texture).
double JoinBenchValue(int Spread, int Vertex, int Component) {
    return 0.001 * double((Vertex * 7 + Component) % 1009) + Spread;
}

std::string JoinBenchSpreadText(int Spread, int Dimension) {
    std::string text;
    text.reserve(std::size_t(KVertices) * Dimension * 8);
    for (int v = 0; v < KVertices; ++v)
        for (int c = 0; c < Dimension; ++c) {
            if (v || c) text += ',';
            text += std::to_string(JoinBenchValue(Spread, v, c));
        }
    return text;
}

void JoinBenchReport(benchmark::State& state) {
    state.counters["per vertex"] = benchmark::Counter(double(state.iterations()) * KVertices,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VertexBufferJoin100kVertices(benchmark::State& state) {
    EnsureEx9Units();
    auto* join = TKBasicNode::New<TKex9VBJoinNode>(nullptr, 1);
    join->GetPinByName("Position XYZ")->SetValuesText(JoinBenchSpreadText(0, 3));
    join->GetPinByName("Normal XYZ")->SetValuesText(JoinBenchSpreadText(1, 3));
    join->GetPinByName("Texture Coordinate 0 XY")->SetValuesText(JoinBenchSpreadText(2, 2));
    GLog->Flush();
    for (auto _ : state) {
        GMainloop->Tick();
        join->Output()->Update(true);
        benchmark::DoNotOptimize(join->Output()->Buffer.Content.Bytes().data());
    }
    if (join->Output()->Buffer.Content.Bytes().size() != std::size_t(KVertices) * 32)
        state.SkipWithError("the buffer was not written");
    JoinBenchReport(state);
    join->Free();
    GLog->Flush();
}
BENCHMARK(BM_VertexBufferJoin100kVertices)->Unit(benchmark::kMicrosecond);

// The same bytes from the same doubles, interleaved by a plain loop.
void BM_VertexBufferJoinBaseline(benchmark::State& state) {
    std::vector<double> spreads[3];
    const int dimensions[3] = {3, 3, 2};
    for (int s = 0; s < 3; ++s)
        for (int v = 0; v < KVertices; ++v)
            for (int c = 0; c < dimensions[s]; ++c) spreads[s].push_back(JoinBenchValue(s, v, c));
    std::vector<unsigned char> buffer;
    for (auto _ : state) {
        buffer.resize(std::size_t(KVertices) * 32);
        unsigned char* at = buffer.data();
        for (int v = 0; v < KVertices; ++v, at += 32) {
            float f[8];
            for (int c = 0; c < 3; ++c) f[c] = float(spreads[0][std::size_t(v) * 3 + c]);
            for (int c = 0; c < 3; ++c) f[3 + c] = float(spreads[1][std::size_t(v) * 3 + c]);
            for (int c = 0; c < 2; ++c) f[6 + c] = float(spreads[2][std::size_t(v) * 2 + c]);
            std::memcpy(at, f, sizeof f);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    JoinBenchReport(state);
}
BENCHMARK(BM_VertexBufferJoinBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zarn::bench
