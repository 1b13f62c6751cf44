// Loading effect nodes on Mesa's software renderer, headless: one node of an effect
// with 1,000 float parameters (each a pin with a value type of its own in the
// program-wide catalogue), next to the same effect with none; and 800 nodes of one
// effect with three float parameters, next to 800 nodes of it with none. An iteration
// makes the nodes, loads the file into each and frees them again; the effect compiles
// once (its stages come from the compile cache after the first iteration), so what
// grows with the count is the nodes' pins and their value types.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Ex9BenchSupport.h"
#include "core/runtime/Log.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/Ex9Device.h"

namespace zarn {
namespace {

// An effect of Parameters float parameters, all used by its one technique.
std::string EffectLoadBenchFile(std::int64_t Parameters) {
    const std::string file =
        (std::filesystem::temp_directory_path() /
         ("zarn-effect-load-" + std::to_string(::getpid()) + "-" + std::to_string(Parameters) + ".fx"))
            .string();
    std::string text, sum = "0";
    for (std::int64_t i = 0; i < Parameters; ++i) {
        text += "float P" + std::to_string(i) + " = 1;\n";
        sum += " + P" + std::to_string(i);
    }
    text +=
        "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
        "float4 PS() : COLOR { return " +
        sum +
        "; }\n"
        "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// Nodes nodes of one effect of Parameters parameters, made and freed per iteration.
void LoadEffectNodes(benchmark::State& state, std::int64_t Nodes, std::int64_t Parameters) {
    bench::EnsureEx9Units();
    InitEffects();
    if (!Gex9Base || !Gex9Base->GetAutoDevice(0)) Gex9Base->AddManualDevice();
    const std::string file = EffectLoadBenchFile(Parameters);
    std::vector<TKex9EffectNode*> nodes;
    bool compiled = true;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < Nodes; ++i) {
            nodes.push_back(TKBasicNode::New<TKex9EffectNode>(nullptr, std::int32_t(i + 1)));
            nodes.back()->LoadFile(file, "");
        }
        compiled = compiled && nodes.front()->Effect && nodes.front()->Effect->IsCompiled();
        state.PauseTiming();
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) (*it)->Free();
        nodes.clear();
        GLog->Flush();
        state.ResumeTiming();
    }
    std::filesystem::remove(file);
    if (!compiled) state.SkipWithError("the effect did not compile");
    state.counters["parameters"] = double(Parameters);
    state.counters["nodes"] = double(Nodes);
}

void BM_EffectNodeWith1000Parameters(benchmark::State& state) { LoadEffectNodes(state, 1, 1000); }
BENCHMARK(BM_EffectNodeWith1000Parameters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EffectNodeWithoutParameters(benchmark::State& state) { LoadEffectNodes(state, 1, 0); }
BENCHMARK(BM_EffectNodeWithoutParameters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Effect800NodesWith3Parameters(benchmark::State& state) { LoadEffectNodes(state, 800, 3); }
BENCHMARK(BM_Effect800NodesWith3Parameters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Effect800NodesWithoutParameters(benchmark::State& state) { LoadEffectNodes(state, 800, 0); }
BENCHMARK(BM_Effect800NodesWithoutParameters)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zarn
