// Resample (Spreads): turns a spread of N values into one of another length,
// bin by bin. Longer outputs interpolate (point, linear, cosine, cubic,
// Hermite, smoothing B-spline) or repeat, mirror or border the input; shorter
// ones pick, average boxes or crop. Equal lengths copy. "BinSize" resamples
// windows of the input instead of the whole; "Cyclic Spread" wraps the
// neighbours, "Cyclic Values" treats the values as phases of period 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "nodes/spreads/SimpleSpreadNode.h"

namespace zarn {

enum TKMagnificationMode : std::uint8_t {
    cmmgmPoint,
    cmmgmLinear,
    cmmgmCosine,
    cmmgmCubic,
    cmmgmSpline,
    cmmgmSplineBorder,
    cmmgmHermite,
    cmmgmRepeat,
    cmmgmMirror,
    cmmgBorderLeft,
    cmmgBorderCenter,
    cmmgBorderRight
};

// "MagnificationMode", default "Repeat"; registered locked in "All Enums" by the spread nodes' unit.
extern TKEnumSubType* GEnumMagnificationMode;

class TKResamplingSpreadNode : public TKSimpleSpreadNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Resample"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKResamplingSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // The generator's count; with bins, their samples are held to the storage rule too.
    std::int32_t CalcSliceCount() override;
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) override;

    TKValuePin* InputPin;
    TKValuePin* BinSizePin;
    TKEnumPin* ModePin;
    TKValuePin* CyclicSpreadPin;
    TKValuePin* CyclicValuesPin;
    TKValuePin* TensionPin;
    TKValuePin* BiasPin;
    TKValuePin* OutputPin;

    // x[-1 .. N + 1]: the N values being resampled, x[N - 1] before them, x[0], x[1] after.
    std::vector<double> Samples;
    std::int32_t SampleCount = 0;
    bool UseBins = false;
    std::int32_t InputOffset = 0;

private:
    // Samples from the N input values at InputOffset (wrapping), unwrapped when Cyclic.
    void FillSamples(std::int32_t N, bool Cyclic);
    void Magnify(std::int32_t Bin, std::int32_t N, std::int32_t Count, double* Out);
    void Minify(std::int32_t Bin, std::int32_t N, std::int32_t Count, double* Out);
    double X(std::int64_t J) const { return Samples[static_cast<std::size_t>(J + 1)]; }
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKMagnificationMode, "cmmgmPoint", "cmmgmLinear", "cmmgmCosine", "cmmgmCubic",
              "cmmgmSpline", "cmmgmSplineBorder", "cmmgmHermite", "cmmgmRepeat", "cmmgmMirror",
              "cmmgBorderLeft", "cmmgBorderCenter", "cmmgBorderRight");
