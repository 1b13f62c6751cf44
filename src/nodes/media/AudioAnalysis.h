// Audio analysis nodes: the audio buffers passing the analysis node's grabber
// become spreads. RMS gives the loudness per channel, FFT a magnitude
// spectrum per channel, ScopeSpread a downsampled copy of the last buffer.
//
// Threads: AnalyzeBuffer runs on the streaming thread and only fills the
// node's own arrays under its Lock; the pins are written on the GUI thread
// (Process, Evaluate, CalcSliceCount) from what the lock guards, so a result
// shows in the frame after its buffer arrived.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "nodes/media/DirectShowNodes.h"

namespace zarn {

class TKDiffValuePin;

// A radix-2 FFT of Size points with its own scaling: every input is
// multiplied by (1/N - 1) and by the window before the transform, and the
// spectrum stays in bit-reversed order (Magnitude reads it in natural order).
class TKFFT {
public:
    explicit TKFFT(std::uint32_t N);
    void SetSize(std::uint32_t N);
    // True: a sine window sin(pi i / (N - 1)); false: all ones.
    void SetWindowed(bool Value);
    // The Stages-bit reversal of K.
    std::uint32_t BitReverse(std::uint32_t K) const;
    void Transform();
    // |X[K]| in natural order, K taken modulo N/2.
    double Magnitude(std::uint32_t K) const;

    std::uint32_t Size = 0;
    std::int32_t Stages = 0;
    bool Windowed = false;
    std::vector<double> Window, Re, Im;
};

// The value of sample Index (0-based, channels interleaved) of Buffer in
// Format: 8-bit (b - 128) / 128, 16-bit s / 32768.
double AudioSampleValue(const std::uint8_t* Buffer, std::int32_t Index, TKAudioSampleFormat Format);

class TKAudioRMS : public TKAudioAnalysisNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RMS"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAudioRMS(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void AnalyzeBuffer(const std::uint8_t* Buffer, std::int32_t FrameCount, double SampleTime,
                       std::int32_t SampleRate, TKAudioSampleFormat Format) override;
    void Process() override;

    TKValuePin* RMSPin;
    std::mutex RMSLock;
    double Left = 0, Right = 0;
    std::int32_t ChannelCount = 1;
};

class TKAudioFFT : public TKAudioAnalysisNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FFT"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAudioFFT(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void SetSpreadCount(std::int32_t Count);
    std::int32_t CalcSliceCount() override;
    void AnalyzeBuffer(const std::uint8_t* Buffer, std::int32_t FrameCount, double SampleTime,
                       std::int32_t SampleRate, TKAudioSampleFormat Format) override;
    void Evaluate() override;
    // The FFT's size (the frames a buffer needs at least).
    std::uint32_t FFTSize();

    TKDiffValuePin* WindowingPin;
    TKDiffValuePin* FrequencyScalingPin;
    TKDiffValuePin* SpreadCountPin;
    TKValuePin* FFTLPin;
    TKValuePin* FFTRPin;
    std::mutex FFTLock;
    std::unique_ptr<TKFFT> FFT;
    std::vector<double> SamplesL, SamplesR;
    std::atomic<std::int32_t> ChannelCount{1};
    bool NewData = false;
};

class TKAudioScopeSpread : public TKAudioAnalysisNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ScopeSpread"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAudioScopeSpread(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void SetCount(std::int32_t ACount);
    std::int32_t CalcSliceCount() override;
    void AnalyzeBuffer(const std::uint8_t* Buffer, std::int32_t FrameCount, double SampleTime,
                       std::int32_t SampleRate, TKAudioSampleFormat Format) override;
    void Evaluate() override;

    TKDiffValuePin* SpreadCountPin;
    TKValuePin* OutputLPin;
    TKValuePin* OutputRPin;
    std::mutex ScopeLock;
    std::int32_t Count = -1;
    std::vector<double> BufferL, BufferR;
    std::int32_t ChannelCount = 1;
    bool NewData = false;
};

}  // namespace zarn
