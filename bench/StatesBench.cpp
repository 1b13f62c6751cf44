// Render-state chains per layer on the ex9 device (OpenGL, Mesa's software renderer,
// headless): 1,000 layers, each with a chain of three state nodes (Blend -> Cull ->
// Fill), saving the states its chain touches, applying the chain and restoring them,
// next to the plain baseline of setting the same states and setting them back straight
// through the render-state cache. Reported per layer and frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "Ex9BenchSupport.h"
#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Base.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/Register.h"
#include "nodes/ex9/RenderNodes.h"
#include "nodes/ex9/StateNodes.h"

namespace zarn::bench {
namespace {

using namespace ex9;

constexpr int KLayers = 1000;

// What a drawing layer does around its drawing, without drawing.
class TKBenchLayer : public ex9AbstractRenderNodes::TKex9RenderStateNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "BenchLayer"; }
    using TKBase = ex9AbstractRenderNodes::TKex9RenderStateNode;
    using TKBase::TKBase;
    void RenderLayer() override {
        Mask->CaptureValues();
        ApplySpace();
        ApplyRenderState(0);
        Mask->Apply();
    }
};

// The units this needs, set up once for the run (whatever an earlier benchmark set up
// stays as it is), a manual device, and the layers with their chains, freed with it.
class TKStateChains {
public:
    explicit TKStateChains(int Count = KLayers) {
        EnsureEx9Units();
        Device = Gex9Base->AddManualDevice();
        if (!Device || !Device->StatesManager) return;
        for (int i = 0; i < Count; ++i) {
            auto* blend = Add<TKex9BlendNode>();
            auto* cull = Add<TKex9CullNode>();
            auto* fill = Add<TKex9FillNode>();
            auto* layer = Add<TKBenchLayer>();
            blend->DrawModePin->SetValuesText("Add");
            cull->CullingPin->SetValuesText("Clockwise");
            fill->FillModePin->SetValuesText("WireFrame");
            blend->OutPin->SetLink(cull->InPin, nullptr, true);
            cull->OutPin->SetLink(fill->InPin, nullptr, true);
            fill->OutPin->SetLink(layer->RenderStatePin, nullptr, true);
            layer->AttachDevice(Device);
            layer->LayerPin->Update(true);  // evaluates the chain and records the mask
            Layers.push_back(layer);
        }
        GLog->Flush();
    }
    ~TKStateChains() {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        if (Device) Gex9Base->RemoveLastManualDevice();
        GLog->Flush();
    }
    bool Ready() const { return !Layers.empty(); }

    TKex9Device* Device = nullptr;
    std::vector<TKBenchLayer*> Layers;

private:
    template <typename T>
    T* Add() {
        T* node = TKBasicNode::New<T>(nullptr, static_cast<std::int32_t>(FNodes.size()) + 1);
        FNodes.push_back(node);
        return node;
    }
    std::vector<TKBasicNode*> FNodes;
};

void Report(benchmark::State& state, int Layers = KLayers) {
    state.counters["per layer"] = benchmark::Counter(double(state.iterations()) * Layers,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every layer: capture, its chain, restore (view and projection included). With 100
// layers instead of 1,000 their nodes stay in the processor's caches between frames.
void BM_StateChainLayers(benchmark::State& state) {
    TKStateChains chains(static_cast<int>(state.range(0)));
    if (!chains.Ready()) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    for (auto _ : state)
        for (TKBenchLayer* layer : chains.Layers) layer->Render(chains.Device);
    Report(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_StateChainLayers)->Arg(KLayers)->Arg(100)->Unit(benchmark::kMicrosecond);

// The same four states set and set back by hand through the cache; with argument 1
// view and projection are set back too, as the mask does whatever the space.
void BM_StateChainBaseline(benchmark::State& state) {
    TKStateChains chains;
    if (!chains.Ready()) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const bool transforms = state.range(0) != 0;
    TKex9DeviceStatesManager* cache = chains.Device->StatesManager.get();
    D3DMATRIX view, projection;
    cache->GetTransform(D3DTS_VIEW, view);
    cache->GetTransform(D3DTS_PROJECTION, projection);
    for (auto _ : state)
        for (int i = 0; i < KLayers; ++i) {
            DWORD fill, cull, source, destination;
            cache->GetRenderState(D3DRS_FILLMODE, fill);
            cache->GetRenderState(D3DRS_CULLMODE, cull);
            cache->GetRenderState(D3DRS_SRCBLEND, source);
            cache->GetRenderState(D3DRS_DESTBLEND, destination);
            cache->SetRenderState(D3DRS_FILLMODE, 2);
            cache->SetRenderState(D3DRS_CULLMODE, 2);
            cache->SetRenderState(D3DRS_SRCBLEND, 5);
            cache->SetRenderState(D3DRS_DESTBLEND, 2);
            cache->SetRenderState(D3DRS_FILLMODE, fill);
            cache->SetRenderState(D3DRS_CULLMODE, cull);
            cache->SetRenderState(D3DRS_SRCBLEND, source);
            cache->SetRenderState(D3DRS_DESTBLEND, destination);
            if (transforms) {
                cache->SetTransform(D3DTS_VIEW, &view);
                cache->SetTransform(D3DTS_PROJECTION, &projection);
            }
        }
    Report(state);
}
BENCHMARK(BM_StateChainBaseline)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zarn::bench
