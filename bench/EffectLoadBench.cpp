// Loading effect nodes on Mesa's software renderer, headless: one node of an effect
// with 1,000 float parameters (each a pin with a value type of its own in the
// program-wide catalogue), next to the same effect with none; and 800 nodes of one
// effect with three float parameters, next to 800 nodes of it with none. An iteration
// makes the nodes, loads the file into each and frees them again; the effect compiles
// once (its stages come from the compile cache after the first iteration), so what
// grows with the count is the nodes' pins and their value types.
//
// The frame's part of a new effect node, with the compile beside the frame as the
// program runs it (manual time: the longest of what the GUI thread does in one frame,
// the node made and its file loaded, the compile taken in and the parameter pins made
// over the frame starts, the node freed; the compile itself is waited for outside the
// time): a node of an effect followed by 1 to 4 MB of comment lines next to the
// trivial effect alone, and a node of an effect of 256 to 4,096 float parameters next
// to one of none, with the cost per parameter pin over all frames.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// A trivial effect followed by Megabytes MB of comment lines.
std::string EffectBigFile(std::int64_t Megabytes) {
    const std::string file =
        (std::filesystem::temp_directory_path() /
         ("zarn-effect-big-" + std::to_string(::getpid()) + "-" + std::to_string(Megabytes) + ".fx"))
            .string();
    std::string text =
        "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
        "float4 PS() : COLOR { return 1; }\n"
        "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    const std::string line = "// " + std::string(76, 'x') + "\n";
    while (text.size() < std::uint64_t(Megabytes) << 20) text += line;
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// The GUI thread's part of one effect node of File, the compile beside the frame: the
// iteration's time is the longest of its frame's parts (the node made and its file
// loaded, each frame start that takes the compile in or makes parameter pins, the node
// freed); "all frames" counts their sum.
void FrameShareOfEffectNode(benchmark::State& state, const std::string& File) {
    bench::EnsureEx9Units();
    InitEffects();
    if (!Gex9Base || !Gex9Base->GetAutoDevice(0)) Gex9Base->AddManualDevice();
    SetEffectCompilesBesideTheFrame(true);
    using Clock = std::chrono::steady_clock;
    bool compiled = true;
    double all = 0, frames = 0, freeing = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        auto* node = TKBasicNode::New<TKex9EffectNode>(nullptr, 1);
        node->LoadFile(File, "");
        Clock::duration longest = Clock::now() - start, sum = longest;
        auto part = [&](Clock::time_point From) {
            const Clock::duration spent = Clock::now() - From;
            longest = std::max(longest, spent);
            sum += spent;
            ++frames;
        };
        // The compile runs beside; then the frame starts that take it in and make the pins.
        WaitForEffectCompiles();
        while (EffectCompilesPending()) {
            start = Clock::now();
            TakeEndedCompiles(false);
            part(start);
        }
        compiled = compiled && node->Effect && node->Effect->IsCompiled();
        start = Clock::now();
        node->Free();
        part(start);
        freeing += std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(std::chrono::duration<double>(longest).count());
        all += std::chrono::duration<double>(sum).count();
        GLog->Flush();
    }
    SetEffectCompilesBesideTheFrame(false);
    if (!compiled) state.SkipWithError("the effect did not compile");
    state.counters["all frames ms"] = benchmark::Counter(all * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.counters["free ms"] = benchmark::Counter(freeing * 1e3, benchmark::Counter::kAvgIterations);
}

void BM_EffectNodeOfBigFileFrameShare(benchmark::State& state) {
    const std::string file = EffectBigFile(state.range(0));
    FrameShareOfEffectNode(state, file);
    std::filesystem::remove(file);
    state.counters["MB"] = double(state.range(0));
}
BENCHMARK(BM_EffectNodeOfBigFileFrameShare)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// An effect of Parameters float parameters, only the first read by its shader (a
// pixel shader may not read thousands).
std::string EffectManyParametersFile(std::int64_t Parameters) {
    const std::string file =
        (std::filesystem::temp_directory_path() /
         ("zarn-effect-pins-" + std::to_string(::getpid()) + "-" + std::to_string(Parameters) + ".fx"))
            .string();
    std::string text;
    for (std::int64_t i = 0; i < Parameters; ++i) text += "float P" + std::to_string(i) + " = 1;\n";
    text +=
        "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
        "float4 PS() : COLOR { return " +
        std::string(Parameters > 0 ? "P0" : "1") +
        "; }\n"
        "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

void BM_EffectParameterPinsFrameShare(benchmark::State& state) {
    const std::string file = EffectManyParametersFile(state.range(0));
    FrameShareOfEffectNode(state, file);
    std::filesystem::remove(file);
    state.counters["parameters"] = double(state.range(0));
    // What each pin costs over all frames.
    state.counters["per pin us"] = benchmark::Counter(
        state.counters["all frames ms"].value * 1e3 / double(std::max<std::int64_t>(state.range(0), 1)),
        benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EffectParameterPinsFrameShare)
    ->Arg(0)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
}  // namespace zarn
