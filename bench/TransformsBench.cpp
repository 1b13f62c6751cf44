// Transform chains: 10,000 slices of Translate -> Rotate -> Scale whose parameters all
// change every frame, resolved by a consumer's transform manager (a matrix per slice,
// as DrawFixed asks for its world matrices), next to the plain baseline of building the
// same three matrices from the same values and multiplying them in a loop. Reported
// per slice and frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/Register.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"

namespace zarn::bench {
namespace {

using namespace ex9;

constexpr int KSlices = 10000;

// Slice i's value of a parameter: distinct per parameter and slice.
float ParameterValue(int Parameter, int Slice) { return 0.001f * static_cast<float>(Slice % 997) + 0.1f * static_cast<float>(Parameter); }

std::string SpreadText(int Parameter) {
    std::string text;
    text.reserve(KSlices * 8);
    for (int i = 0; i < KSlices; ++i) {
        if (i) text += ',';
        text += std::to_string(ParameterValue(Parameter, i));
    }
    return text;
}

class TKTransformChain {
public:
    TKTransformChain() {
        EnsureCoreSingletons();
        InitValueTypes();
        InitBasicEnums();
        InitColorTypes();
        InitEx9Utils();
        if (!GNodeFactory->CanCreate("Renderer (EX9)")) InitEx9Nodes();
        Translate = Add<TKMTTranslate>();
        Rotate = Add<TKMTRotate>();
        Scale = Add<TKMTScale>();
        Consumer = Add<TKGetMatrixNode>();
        int parameter = 0;
        for (TKNode* node : {static_cast<TKNode*>(Translate), static_cast<TKNode*>(Rotate), static_cast<TKNode*>(Scale)})
            for (const char* name : {"X", "Y", "Z"}) {
                TKPin* pin = node->GetPinByName(name);
                pin->SetValuesText(SpreadText(parameter++));
                Parameters.push_back(pin);
            }
        Translate->TransformOutPin->SetLink(Rotate->TransformInPin, nullptr, true);
        Rotate->TransformOutPin->SetLink(Scale->TransformInPin, nullptr, true);
        Scale->TransformOutPin->SetLink(Consumer->TransformPin, nullptr, true);
        GLog->Flush();
    }
    ~TKTransformChain() {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        GLog->Flush();
    }
    // One frame: every parameter slice changed, the chain resolved into Matrices.
    float Frame() {
        GMainloop->Tick();
        for (TKPin* pin : Parameters) pin->MarkAllSlicesChanged();
        Consumer->TransformPin->Update(true);
        TKTransformManager& manager = *Consumer->Manager;
        manager.Prepare(TKTransformManager::LinkedTransform(Consumer->TransformPin), 0, 1, true);
        float sum = 0;
        D3DXMATRIX m;
        for (int i = 0; i < KSlices; ++i) {
            manager.GetMatrix(i, m);
            sum += m._41;
        }
        manager.Finish();
        return sum;
    }

    TKMTTranslate* Translate;
    TKMTRotate* Rotate;
    TKMTScale* Scale;
    TKGetMatrixNode* Consumer;
    std::vector<TKPin*> Parameters;

private:
    template <typename T>
    T* Add() {
        T* node = TKBasicNode::New<T>(nullptr, static_cast<std::int32_t>(FNodes.size()) + 1);
        FNodes.push_back(node);
        return node;
    }
    std::vector<TKBasicNode*> FNodes;
};

void Report(benchmark::State& state) {
    state.counters["per slice"] = benchmark::Counter(double(state.iterations()) * KSlices,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TransformChainSlices(benchmark::State& state) {
    TKTransformChain chain;
    chain.Frame();
    for (auto _ : state) benchmark::DoNotOptimize(chain.Frame());
    Report(state);
}
BENCHMARK(BM_TransformChainSlices)->Unit(benchmark::kMicrosecond);

// The same matrices from the same values: S * R * T per slice.
void BM_TransformChainBaseline(benchmark::State& state) {
    std::vector<float> values(9 * KSlices);
    for (int p = 0; p < 9; ++p)
        for (int i = 0; i < KSlices; ++i) values[static_cast<std::size_t>(p * KSlices + i)] = ParameterValue(p, i);
    std::vector<D3DXMATRIX> out(KSlices);
    constexpr float twoPi = 2 * std::numbers::pi_v<float>;
    for (auto _ : state) {
        for (int i = 0; i < KSlices; ++i) {
            auto v = [&](int p) { return values[static_cast<std::size_t>(p * KSlices + i)]; };
            D3DXMATRIX t, r, s, m;
            D3DXMatrixTranslation(&t, v(0), v(1), v(2));
            D3DXMatrixRotationYawPitchRoll(&r, v(4) * twoPi, v(3) * twoPi, v(5) * twoPi);
            D3DXMatrixScaling(&s, v(6), v(7), v(8));
            D3DXMatrixMultiply(&m, &s, &r);
            D3DXMatrixMultiply(&out[static_cast<std::size_t>(i)], &m, &t);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Report(state);
}
BENCHMARK(BM_TransformChainBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zarn::bench
