#include "nodes/media/AudioAnalysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"

namespace zarn {

// ---------------------------------------------------------------------------
// TKFFT

TKFFT::TKFFT(std::uint32_t N) {
    SetSize(N);
    Window.assign(N, 1.0);
    Re.assign(N, 0.0);
    Im.assign(N, 0.0);
    SetWindowed(true);
}

void TKFFT::SetSize(std::uint32_t N) {
    Size = N;
    Stages = N > 0 ? static_cast<std::int32_t>(std::trunc(std::log(static_cast<double>(N)) / std::log(2.0))) : 0;
}

void TKFFT::SetWindowed(bool Value) {
    Windowed = Value;
    const double last = Size > 1 ? Size - 1.0 : 1.0;
    for (std::uint32_t i = 0; i < Size && i < Window.size(); ++i)
        Window[i] = Value ? std::sin(std::numbers::pi * i / last) : 1.0;
}

std::uint32_t TKFFT::BitReverse(std::uint32_t K) const {
    std::uint32_t result = 0, weight = 1;
    for (std::uint32_t b = Size / 2; b >= 1; b /= 2, weight *= 2)
        if (K >= b) {
            result += weight;
            K -= b;
        }
    return result;
}

void TKFFT::Transform() {
    const std::uint32_t n = Size;
    if (n < 2) return;
    const double scale = 1.0 / n - 1.0;
    for (std::uint32_t i = 0; i < n; ++i) {
        Re[i] *= scale * Window[i];
        Im[i] *= scale * Window[i];
    }
    std::uint32_t half = n / 2, groups = 1;
    for (std::int32_t stage = 0; stage < Stages; ++stage) {
        for (std::uint32_t g = 0; g < groups; ++g) {
            const std::uint32_t s = 2 * half * g;
            const double angle = BitReverse(s / half) * 2.0 * std::numbers::pi / n;
            const double wr = std::cos(angle), wi = -std::sin(angle);
            for (std::uint32_t j = s; j < s + half; ++j) {
                const std::uint32_t k = j + half;
                const double tr = wr * Re[k] - wi * Im[k];
                const double ti = wr * Im[k] + wi * Re[k];
                Re[k] = Re[j] - tr;
                Im[k] = Im[j] - ti;
                Re[j] += tr;
                Im[j] += ti;
            }
        }
        half /= 2;
        groups *= 2;
    }
}

double TKFFT::Magnitude(std::uint32_t K) const {
    if (Size < 2) return 0;
    const std::uint32_t i = BitReverse(K % (Size / 2));
    return std::hypot(Re[i], Im[i]);
}

double AudioSampleValue(const std::uint8_t* Buffer, std::int32_t Index, TKAudioSampleFormat Format) {
    switch (Format) {
        case asf8BitMono:
        case asf8BitStereo: return (Buffer[Index] - 128) / 128.0;
        case asf16BitMono:
        case asf16BitStereo: {
            const std::int16_t s = static_cast<std::int16_t>(Buffer[2 * Index] | (Buffer[2 * Index + 1] << 8));
            return s / 32768.0;
        }
        default: return 0;
    }
}

namespace {

bool IsStereo(TKAudioSampleFormat Format) { return Format == asf8BitStereo || Format == asf16BitStereo; }
bool IsKnown(TKAudioSampleFormat Format) { return Format != asfUnsupported; }

}  // namespace

// ---------------------------------------------------------------------------
// TKAudioRMS

void TKAudioRMS::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "gets the RMS value from the sound");
    Info.Bugs = "will only work on direct AudioInput connection";
}

TKAudioRMS::TKAudioRMS(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKAudioAnalysisNode(AClass, ParentPatch, ANodeId) {
    RMSPin = TKValuePin::New(this, "RMS", TKPinMethod(), cmpdOutput, GValueReal, cmpsmManual);
}

void TKAudioRMS::AnalyzeBuffer(const std::uint8_t* Buffer, std::int32_t FrameCount, double, std::int32_t,
                               TKAudioSampleFormat Format) {
    double left = 0, right = 0;
    std::int32_t channels = -1;
    if (IsKnown(Format) && FrameCount > 0) {
        const std::int32_t stride = IsStereo(Format) ? 2 : 1;
        double sumL = 0, sumR = 0;
        for (std::int32_t f = 0; f < FrameCount; ++f) {
            const double l = AudioSampleValue(Buffer, f * stride, Format);
            sumL += l * l;
            if (stride == 2) {
                const double r = AudioSampleValue(Buffer, f * stride + 1, Format);
                sumR += r * r;
            }
        }
        left = std::sqrt(sumL / FrameCount);
        right = stride == 2 ? std::sqrt(sumR / FrameCount) : 0;
        channels = stride;
    }
    std::lock_guard<std::mutex> lock(RMSLock);
    Left = left;
    Right = right;
    if (channels > 0) ChannelCount = channels;
}

void TKAudioRMS::Process() {
    double left, right;
    std::int32_t channels;
    {
        std::lock_guard<std::mutex> lock(RMSLock);
        left = Left;
        right = Right;
        channels = ChannelCount;
    }
    RMSPin->ForceSliceCount(channels);
    RMSPin->SetValue(0, left);
    if (channels == 2) RMSPin->SetValue(1, right);
    RMSPin->CallRangeUpdated(0, channels - 1, true);
}

// ---------------------------------------------------------------------------
// TKAudioFFT

void TKAudioFFT::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "gets a spread with a FFT analysis");
    Info.Bugs = "will only work on direct AudioInput connection";
}

TKAudioFFT::TKAudioFFT(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKAudioAnalysisNode(AClass, ParentPatch, ANodeId) {
    const TKPinMethod evaluate = EvaluateMethod();
    WindowingPin = TKDiffValuePin::New(this, "Windowing", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    FrequencyScalingPin =
        TKDiffValuePin::New(this, "Frequency Scaling", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    SpreadCountPin =
        TKDiffValuePin::New(this, "Spread Count", TKPinMethod(), cmpdInput, GValuePowerOfTwo, cmpsmSingle);
    FFTLPin = TKValuePin::New(this, "FFT L", evaluate, cmpdOutput, GValueReal, cmpsmManual);
    FFTRPin = TKValuePin::New(this, "FFT R", evaluate, cmpdOutput, GValueReal, cmpsmManual);
    SetSpreadCount(256);
}

std::uint32_t TKAudioFFT::FFTSize() {
    std::lock_guard<std::mutex> lock(FFTLock);
    return FFT ? FFT->Size : 0;
}

void TKAudioFFT::SetSpreadCount(std::int32_t Count) {
    if (FFT && FFTLPin->SliceCount == Count) return;
    FFTLPin->ForceSliceCount(Count);
    FFTRPin->ForceSliceCount(Count);
    std::lock_guard<std::mutex> lock(FFTLock);
    FFT = std::make_unique<TKFFT>(2 * static_cast<std::uint32_t>(Count));
    SamplesL.assign(2 * static_cast<std::size_t>(Count), 0.0);
    SamplesR.assign(2 * static_cast<std::size_t>(Count), 0.0);
    NewData = false;
}

std::int32_t TKAudioFFT::CalcSliceCount() {
    const std::int32_t count = TKAudioAnalysisNode::CalcSliceCount();
    SpreadCountPin->Update(false);
    if (SpreadCountPin->IsSliceChanged(0)) {
        // The power of two nearest in log2, at least 8 bins; the sub-type's
        // 65536 is the most.
        const double wanted = std::clamp(SpreadCountPin->GetValue(0), 1.0, 65536.0);
        SetSpreadCount(std::max(8, NearestPowerOfTwo(std::isnan(wanted) ? 256.0 : wanted)));
    }
    return count;
}

void TKAudioFFT::AnalyzeBuffer(const std::uint8_t* Buffer, std::int32_t FrameCount, double, std::int32_t,
                               TKAudioSampleFormat Format) {
    {
        std::lock_guard<std::mutex> lock(FFTLock);
        if (!FFT || !IsKnown(Format) || FrameCount < static_cast<std::int64_t>(FFT->Size)) return;
        NewData = true;
        const std::int32_t stride = IsStereo(Format) ? 2 : 1;
        for (std::uint32_t f = 0; f < FFT->Size; ++f) {
            SamplesL[f] = AudioSampleValue(Buffer, f * stride, Format);
            if (stride == 2) SamplesR[f] = AudioSampleValue(Buffer, f * stride + 1, Format);
        }
    }
    ChannelCount = IsStereo(Format) ? 2 : 1;
}

void TKAudioFFT::Evaluate() {
    TKAudioAnalysisNode::Evaluate();
    WindowingPin->Update(false);
    FrequencyScalingPin->Update(false);
    std::lock_guard<std::mutex> lock(FFTLock);
    if (!FFT) return;
    if (WindowingPin->IsSliceChanged(0)) FFT->SetWindowed(WindowingPin->GetBoolean(0));
    if (!NewData) return;
    const std::int32_t count = FFTLPin->SliceCount;
    const bool scaling = FrequencyScalingPin->GetBoolean(0);
    auto spectrum = [&](const std::vector<double>& Samples, TKValuePin* Out) {
        std::copy(Samples.begin(), Samples.end(), FFT->Re.begin());
        std::fill(FFT->Im.begin(), FFT->Im.end(), 0.0);
        FFT->Transform();
        double* out = Out->WriteData();
        for (std::int32_t i = 0; i < count; ++i)
            out[i] = FFT->Magnitude(i) * (scaling ? (i + 1.0) / count : 1.0);
    };
    spectrum(SamplesL, FFTLPin);
    if (ChannelCount == 2)
        spectrum(SamplesR, FFTRPin);
    else
        std::copy(FFTLPin->WriteData(), FFTLPin->WriteData() + count, FFTRPin->WriteData());
    NewData = false;
}

// ---------------------------------------------------------------------------
// TKAudioScopeSpread

void TKAudioScopeSpread::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "gets a spread with the content of the last block, downsampled to the spread count");
}

TKAudioScopeSpread::TKAudioScopeSpread(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKAudioAnalysisNode(AClass, ParentPatch, ANodeId) {
    const TKPinMethod evaluate = EvaluateMethod();
    SpreadCountPin =
        TKDiffValuePin::New(this, "Spread Count", TKPinMethod(), cmpdInput, GValueIntegerMin1Def120, cmpsmSingle);
    OutputLPin = TKValuePin::New(this, "Output L", evaluate, cmpdOutput, GValueReal, cmpsmManual);
    OutputRPin = TKValuePin::New(this, "Output R", evaluate, cmpdOutput, GValueReal, cmpsmManual);
    SetCount(120);
}

void TKAudioScopeSpread::SetCount(std::int32_t ACount) {
    if (ACount == Count) return;
    OutputLPin->ForceSliceCount(ACount);
    OutputRPin->ForceSliceCount(ACount);
    std::lock_guard<std::mutex> lock(ScopeLock);
    Count = ACount;
    BufferL.assign(static_cast<std::size_t>(ACount), 0.0);
    BufferR.assign(static_cast<std::size_t>(ACount), 0.0);
    NewData = false;
}

std::int32_t TKAudioScopeSpread::CalcSliceCount() {
    const std::int32_t count = TKAudioAnalysisNode::CalcSliceCount();
    SpreadCountPin->Update(false);
    if (SpreadCountPin->IsSliceChanged(0)) {
        // A spread of a million points is already more than any buffer holds.
        const double wanted = SpreadCountPin->GetValue(0);
        SetCount(std::isnan(wanted) ? 0 : static_cast<std::int32_t>(std::clamp(std::round(wanted), 0.0, 1e6)));
    }
    return count;
}

void TKAudioScopeSpread::AnalyzeBuffer(const std::uint8_t* Buffer, std::int32_t FrameCount, double,
                                       std::int32_t, TKAudioSampleFormat Format) {
    std::lock_guard<std::mutex> lock(ScopeLock);
    if (Count <= 0 || !IsKnown(Format) || FrameCount <= 0) return;
    NewData = true;
    const double step = static_cast<double>(FrameCount) / Count;
    const std::int32_t stride = IsStereo(Format) ? 2 : 1;
    for (std::int32_t i = 0; i < Count; ++i) {
        // Ties to even; positions past the buffer (more points than frames)
        // show its last frame.
        const std::int32_t f = std::min(static_cast<std::int32_t>(std::nearbyint(step * i)), FrameCount - 1);
        BufferL[i] = AudioSampleValue(Buffer, f * stride, Format);
        if (stride == 2) BufferR[i] = AudioSampleValue(Buffer, f * stride + 1, Format);
    }
    ChannelCount = stride;
}

void TKAudioScopeSpread::Evaluate() {
    TKAudioAnalysisNode::Evaluate();
    std::lock_guard<std::mutex> lock(ScopeLock);
    if (!NewData) return;
    const std::int32_t n = std::min<std::int32_t>(Count, OutputLPin->SliceCount);
    std::copy(BufferL.begin(), BufferL.begin() + n, OutputLPin->WriteData());
    std::copy(ChannelCount == 2 ? BufferR.begin() : BufferL.begin(),
              (ChannelCount == 2 ? BufferR.begin() : BufferL.begin()) + n, OutputRPin->WriteData());
    NewData = false;
}

}  // namespace zarn
