#include "nodes/math/DFTNode.h"

#include <fftw3.h>

#include <cmath>
#include <map>

#include "core/types/PredefinedValueTypes.h"

namespace zarn {

TKDFTArray ComputeDFT(const double* X, std::int32_t N, std::int32_t M) {
    const std::int32_t h = std::max(N / 2, 1);
    const float step = static_cast<float>(3.14159265358979323846 / h);
    std::vector<double> re(static_cast<std::size_t>(M), 0), im(static_cast<std::size_t>(M), 0);
    for (std::int32_t k = 0; k < N; ++k) {
        const float t = static_cast<float>(k - h);
        const float v = static_cast<float>(X[k]);
        for (std::int32_t j = 0; j < M; ++j) {
            const float a = static_cast<float>(j + 1) * step * t;
            re[static_cast<std::size_t>(j)] += v * std::cos(a);
            im[static_cast<std::size_t>(j)] += v * std::sin(a);
        }
    }
    TKDFTArray result(static_cast<std::size_t>(M));
    for (std::int32_t j = 0; j < M; ++j)
        result[static_cast<std::size_t>(j)] =
            std::sqrt(re[static_cast<std::size_t>(j)] * re[static_cast<std::size_t>(j)] +
                      im[static_cast<std::size_t>(j)] * im[static_cast<std::size_t>(j)]) /
            M;
    return result;
}

namespace {

// One plan per size, made on first need and kept (GUI thread only).
struct TKFFTPlan {
    double* In = nullptr;
    fftw_complex* Out = nullptr;
    fftw_plan Plan = nullptr;
    ~TKFFTPlan() {
        if (Plan) fftw_destroy_plan(Plan);
        fftw_free(In);
        fftw_free(Out);
    }
};

TKFFTPlan& PlanFor(std::int32_t N) {
    static std::map<std::int32_t, TKFFTPlan> plans;
    TKFFTPlan& p = plans[N];
    if (!p.Plan) {
        p.In = fftw_alloc_real(static_cast<std::size_t>(N));
        p.Out = fftw_alloc_complex(static_cast<std::size_t>(N / 2 + 1));
        p.Plan = fftw_plan_dft_r2c_1d(N, p.In, p.Out, FFTW_ESTIMATE);
    }
    return p;
}

}  // namespace

TKDFTArray ComputeDFTFast(const double* X, std::int32_t N, std::int32_t M) {
    TKFFTPlan& p = PlanFor(N);
    // The samples in single precision, as the direct sum takes them.
    for (std::int32_t k = 0; k < N; ++k) p.In[k] = static_cast<float>(X[k]);
    fftw_execute(p.Plan);
    TKDFTArray result(static_cast<std::size_t>(M));
    for (std::int32_t j = 0; j < M && j + 1 <= N / 2; ++j)
        result[static_cast<std::size_t>(j)] = std::hypot(p.Out[j + 1][0], p.Out[j + 1][1]) / M;
    return result;
}

void TKDFTNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = "Compute the Discrete Fourier Transform of a Spread";
    Info.Warnings.clear();
}

TKDFTNode::TKDFTNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKDFTNode, EvaluateOutput), cmpdOutput,
                                GValueReal, cmpsmManual);
}

std::int32_t TKDFTNode::CalcSliceCount() {
    const std::int32_t n = InputPin->RequestedSliceCount;
    OutputPin->SetManualSliceCount(n >= 4 ? n / 2 : (n >= 1 ? 1 : 0));
    return 1;
}

void TKDFTNode::EvaluateOutput(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    InputPin->Update(true);
    const std::int32_t n = InputPin->ReadCount();
    const std::int32_t m = OutputPin->SliceCount;
    if (n > 0 && m > 0) {
        const TKDFTArray r = n % 2 == 0 && n >= FastDFTThreshold ? ComputeDFTFast(InputPin->ReadData(), n, m)
                                                                 : ComputeDFT(InputPin->ReadData(), n, m);
        double* out = OutputPin->WriteData();
        for (std::int32_t j = 0; j < m; ++j) out[j] = r[static_cast<std::size_t>(j)];
    }
    OutputPin->SetEvaluated(true);
}

}  // namespace zarn
