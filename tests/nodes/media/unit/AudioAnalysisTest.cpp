// RMS, FFT and ScopeSpread on buffers the tests make, handed to the analysis
// the way the grabber's streaming thread does; the results show in the next
// evaluation. The FFT keeps its own scaling and bin order.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "MediaNodeFixture.h"
#include "core/pins/ValuePin.h"
#include "nodes/media/AudioAnalysis.h"

namespace zarn::test {
namespace {

// Interleaved 16-bit little-endian samples.
std::vector<std::uint8_t> AnalysisPcm16(const std::vector<double>& Samples) {
    std::vector<std::uint8_t> bytes;
    for (double s : Samples) {
        const auto v = static_cast<std::int16_t>(std::clamp(std::lround(s * 32768.0), -32768L, 32767L));
        bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    return bytes;
}

// Frames of a sine that completes Cycles periods in Period frames, mono.
std::vector<double> AnalysisSine(std::int32_t Frames, double Cycles, std::int32_t Period, double Amplitude = 0.5) {
    std::vector<double> s(static_cast<std::size_t>(Frames));
    for (std::int32_t i = 0; i < Frames; ++i) s[i] = Amplitude * std::sin(2 * std::numbers::pi * Cycles * i / Period);
    return s;
}

class AudioAnalysisTest : public MediaNodeTest {};

// Every bin and channel reaches a linked node, frame after frame. Once the
// frame's preparation cut the counts the nodes set back to one slice before
// the next node read them: FFT with Spread Count 16, ScopeSpread with 10 and
// a stereo RMS all reached it as one slice.
TEST_F(AudioAnalysisTest, EveryBinAndChannelReachesALinkedNode) {
    std::vector<double> stereo;
    for (double s : AnalysisSine(512, 4, 512)) stereo.insert(stereo.end(), {s, -s});
    const std::vector<std::uint8_t> bytes = AnalysisPcm16(stereo);
    auto* fft = Add<TKAudioFFT>();
    fft->SpreadCountPin->SetSliceFromText(0, "16");
    auto* scope = Add<TKAudioScopeSpread>();
    scope->SpreadCountPin->SetSliceFromText(0, "10");
    auto* rms = Add<TKAudioRMS>();
    struct Case {
        const char* Name;
        TKPin* Output;
        std::int32_t Expected;
        TKLinkedValueReader* Reader;
    };
    Case cases[] = {
        {"FFT L", fft->FFTLPin, 16, nullptr},          {"FFT R", fft->FFTRPin, 16, nullptr},
        {"Output L", scope->OutputLPin, 10, nullptr},  {"Output R", scope->OutputRPin, 10, nullptr},
        {"RMS", rms->RMSPin, 2, nullptr},
    };
    for (Case& c : cases) {
        c.Reader = Add<TKLinkedValueReader>();
        ASSERT_TRUE(c.Output->SetLink(c.Reader->Input, nullptr, true)) << c.Name;
    }
    for (int frame = 0; frame < 4; ++frame) {
        fft->AnalyzeBuffer(bytes.data(), 512, 0, 44100, asf16BitStereo);
        scope->AnalyzeBuffer(bytes.data(), 512, 0, 44100, asf16BitStereo);
        rms->AnalyzeBuffer(bytes.data(), 512, 0, 44100, asf16BitStereo);
        rms->Process();  // its frame's work while an audio source is linked
        Frame();
        if (frame == 0) continue;  // a count the first frame sets arrives in the next
        for (const Case& c : cases) EXPECT_EQ(c.Reader->Count, c.Expected) << c.Name << ", frame " << frame;
    }
}

// A square wave at half scale as a media source: mono 16-bit at 44.1 kHz.
struct AnalysisSquareSpec {
    static constexpr const char* Name = "AnalysisSquare";
    static constexpr bool Audio = true;
    static constexpr const char* Elements =
        "audiotestsrc wave=square volume=0.5 num-buffers=40 samplesperbuffer=1024 ! capsfilter "
        "caps=audio/x-raw,format=S16LE,layout=interleaved,channels=1,rate=44100";
};
using TKAnalysisSquare = TKElementSourceNode<AnalysisSquareSpec>;

// RMS fed by a stream, with nothing but "RMS" ever read: it once stayed 0,
// the stream's format being read only when a buffer figure was pulled.
TEST_F(AudioAnalysisTest, RmsOfAStreamShowsWithOnlyItsRmsOutputRead) {
    auto* source = Add<TKAnalysisSquare>();
    auto* rms = Add<TKAudioRMS>();
    ASSERT_TRUE(source->Output->SetLink(rms->Input, nullptr, true));
    Frame();
    ASSERT_TRUE(media::SUCCEEDED(source->Graph->Run()));
    bool ended = false;
    for (int i = 0; i < 6000 && !ended; ++i) {
        Frame();
        std::int32_t code = 0;
        std::intptr_t p1 = 0, p2 = 0;
        ended = media::SUCCEEDED(source->Graph->GetEvent(code, p1, p2, 10)) && code == media::EC_COMPLETE;
    }
    ASSERT_TRUE(ended);
    Frame();
    ASSERT_GE(rms->RMSPin->SliceCount, 1);
    EXPECT_NEAR(rms->RMSPin->GetValue(0), 0.5, 0.01);
}

TEST_F(AudioAnalysisTest, RmsOfTypicalBuffers) {
    auto* rms = Add<TKAudioRMS>();
    std::vector<double> square;
    for (int i = 0; i < 400; ++i) square.push_back((i / 50) % 2 ? -1.0 : 32767.0 / 32768.0);
    std::vector<double> stereo;  // left full-scale square, right silent
    for (double s : square) stereo.insert(stereo.end(), {s, 0.0});
    const std::vector<std::uint8_t> eightBit(300, 128);

    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        std::int32_t Frames;
        TKAudioSampleFormat Format;
        std::vector<double> Expected;
    } cases[] = {
        {"16-bit square", AnalysisPcm16(square), 400, asf16BitMono, {1.0}},
        {"silence", AnalysisPcm16(std::vector<double>(400, 0.0)), 400, asf16BitMono, {0.0}},
        {"8-bit 128s", eightBit, 300, asf8BitMono, {0.0}},
        {"stereo", AnalysisPcm16(stereo), 400, asf16BitStereo, {1.0, 0.0}},
        {"8-bit stereo", std::vector<std::uint8_t>{0, 128, 0, 128}, 2, asf8BitStereo, {1.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        rms->AnalyzeBuffer(c.Bytes.data(), c.Frames, 0, 44100, c.Format);
        rms->Process();
        ASSERT_EQ(rms->RMSPin->SliceCount, static_cast<std::int32_t>(c.Expected.size()));
        for (std::size_t i = 0; i < c.Expected.size(); ++i)
            EXPECT_NEAR(rms->RMSPin->GetValue(static_cast<std::int32_t>(i)), c.Expected[i], 1e-4);
    }
    // An unknown format reads as silence and keeps the channel count.
    rms->AnalyzeBuffer(nullptr, 10, 0, 44100, asfUnsupported);
    rms->Process();
    EXPECT_EQ(rms->RMSPin->SliceCount, 2);
    EXPECT_EQ(rms->RMSPin->GetValue(0), 0.0);
}

TEST_F(AudioAnalysisTest, SpreadCountPicksTheNearestPowerOfTwoOfAtLeastEight) {
    auto* fft = Add<TKAudioFFT>();
    EXPECT_EQ(fft->FFTSize(), 512u);
    EXPECT_EQ(fft->FFTLPin->SliceCount, 256);
    struct Case {
        const char* Text;
        std::int32_t Bins;
    } cases[] = {{"3", 8}, {"1000", 1024}, {"256", 256}, {"1", 8}, {"100000", 65536}, {"NaN", 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        fft->SpreadCountPin->SetSliceFromText(0, c.Text);
        fft->UpdateSliceCount();
        EXPECT_EQ(fft->FFTLPin->SliceCount, c.Bins);
        EXPECT_EQ(fft->FFTRPin->SliceCount, c.Bins);
        EXPECT_EQ(fft->FFTSize(), 2u * c.Bins);
        Frame();
    }
}

TEST_F(AudioAnalysisTest, FftTakesTheFirstFramesOfLongEnoughBuffersOnly) {
    auto* fft = Add<TKAudioFFT>();
    fft->FrequencyScalingPin->SetSliceFromText(0, "0");
    // 512 frames at bin 10, then 512 at bin 40 that must be left out.
    std::vector<double> samples = AnalysisSine(512, 10, 512);
    const std::vector<double> tail = AnalysisSine(512, 40, 512);
    samples.insert(samples.end(), tail.begin(), tail.end());
    const std::vector<std::uint8_t> bytes = AnalysisPcm16(samples);

    fft->AnalyzeBuffer(bytes.data(), 441, 0, 44100, asf16BitMono);
    fft->Evaluate();
    EXPECT_EQ(fft->FFTLPin->GetValue(10), 0.0);  // too short: ignored

    fft->AnalyzeBuffer(bytes.data(), 1024, 0, 44100, asf16BitMono);
    fft->Evaluate();
    std::int32_t peak = 0;
    for (std::int32_t i = 0; i < 256; ++i)
        if (fft->FFTLPin->GetValue(i) > fft->FFTLPin->GetValue(peak)) peak = i;
    EXPECT_EQ(peak, 10);
    EXPECT_LT(fft->FFTLPin->GetValue(40), fft->FFTLPin->GetValue(10) * 1e-3);
    // Mono: the right spectrum is the left one.
    for (std::int32_t i = 0; i < 256; ++i) ASSERT_EQ(fft->FFTRPin->GetValue(i), fft->FFTLPin->GetValue(i)) << i;

    // The transform's own scaling: |1/N - 1| x the windowed sine's peak.
    TKFFT reference(512);
    const std::vector<double> first(samples.begin(), samples.begin() + 512);
    for (std::size_t i = 0; i < 512; ++i) reference.Re[i] = std::round(first[i] * 32768.0) / 32768.0;
    reference.Transform();
    EXPECT_DOUBLE_EQ(fft->FFTLPin->GetValue(10), reference.Magnitude(10));
}

TEST_F(AudioAnalysisTest, FrequencyScalingWeightsEachBinAndWindowingCanBeSwitchedOff) {
    auto* fft = Add<TKAudioFFT>();
    std::vector<double> noise;
    for (int i = 0; i < 512; ++i) noise.push_back(std::sin(i * 0.37) * 0.3 + std::sin(i * 1.9) * 0.2);
    const std::vector<std::uint8_t> bytes = AnalysisPcm16(noise);
    auto spectrum = [&] {
        fft->AnalyzeBuffer(bytes.data(), 512, 0, 44100, asf16BitMono);
        fft->Evaluate();
        std::vector<double> out(256);
        for (std::int32_t i = 0; i < 256; ++i) out[i] = fft->FFTLPin->GetValue(i);
        Frame();
        return out;
    };
    const std::vector<double> scaled = spectrum();
    fft->FrequencyScalingPin->SetSliceFromText(0, "0");
    const std::vector<double> plain = spectrum();
    for (std::int32_t i = 0; i < 256; ++i) ASSERT_NEAR(scaled[i], plain[i] * (i + 1) / 256.0, 1e-12) << i;

    // Without the window the same buffer gives another spectrum; switched on
    // again, the first one.
    fft->WindowingPin->SetSliceFromText(0, "0");
    const std::vector<double> rectangular = spectrum();
    EXPECT_FALSE(fft->FFT->Windowed);
    EXPECT_NE(rectangular, plain);
    fft->WindowingPin->SetSliceFromText(0, "1");
    EXPECT_EQ(spectrum(), plain);
}

TEST_F(AudioAnalysisTest, FftMatchesADirectTransformInNaturalOrder) {
    // The transform's twiddles and bit-reversed output order against a plain DFT.
    TKFFT fft(64);
    fft.SetWindowed(false);
    std::vector<double> x(64);
    for (int i = 0; i < 64; ++i) x[i] = std::cos(i * 0.3) + 0.25 * std::sin(i * 2.1) + (i % 7) * 0.01;
    std::copy(x.begin(), x.end(), fft.Re.begin());
    fft.Transform();
    for (int k = 0; k < 32; ++k) {
        double re = 0, im = 0;
        for (int n = 0; n < 64; ++n) {
            re += x[n] * std::cos(2 * std::numbers::pi * k * n / 64);
            im -= x[n] * std::sin(2 * std::numbers::pi * k * n / 64);
        }
        EXPECT_NEAR(fft.Magnitude(k), std::hypot(re, im) * (1 - 1.0 / 64), 1e-9) << k;
    }
    EXPECT_EQ(fft.BitReverse(1), 32u);
    EXPECT_EQ(fft.BitReverse(6), 24u);
}

TEST_F(AudioAnalysisTest, ScopeSpreadDownsamplesTheLastBuffer) {
    auto* scope = Add<TKAudioScopeSpread>();
    ASSERT_EQ(scope->OutputLPin->SliceCount, 120);
    // Frame f of the stereo buffer holds f on the left and -f on the right.
    std::vector<double> stereo;
    for (int f = 0; f < 441; ++f) stereo.insert(stereo.end(), {f / 32768.0, -f / 32768.0});
    const std::vector<std::uint8_t> bytes = AnalysisPcm16(stereo);
    scope->AnalyzeBuffer(bytes.data(), 441, 0, 44100, asf16BitStereo);
    scope->Evaluate();
    const std::int32_t frames[] = {0, 4, 7, 11, 15, 18};  // round(3.675 i), ties to even
    for (std::int32_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(scope->OutputLPin->GetValue(i) * 32768.0, frames[i], 1e-9) << i;
        EXPECT_NEAR(scope->OutputRPin->GetValue(i) * 32768.0, -frames[i], 1e-9) << i;
    }

    // Mono: both outputs the same.
    const std::vector<std::uint8_t> mono = AnalysisPcm16(AnalysisSine(441, 3, 441));
    scope->AnalyzeBuffer(mono.data(), 441, 0, 44100, asf16BitMono);
    scope->Evaluate();
    for (std::int32_t i = 0; i < 120; ++i) ASSERT_EQ(scope->OutputRPin->GetValue(i), scope->OutputLPin->GetValue(i));

    // More points than frames never read past the buffer; none reads nothing.
    scope->SpreadCountPin->SetSliceFromText(0, "10");
    scope->UpdateSliceCount();
    EXPECT_EQ(scope->OutputLPin->SliceCount, 10);
    const std::vector<std::uint8_t> tiny = AnalysisPcm16({0.1, 0.2, 0.3});
    scope->AnalyzeBuffer(tiny.data(), 3, 0, 44100, asf16BitMono);
    scope->Evaluate();
    EXPECT_NEAR(scope->OutputLPin->GetValue(9), 0.3, 1e-4);
    Frame();
    scope->SpreadCountPin->SetSliceFromText(0, "0");
    scope->UpdateSliceCount();
    scope->AnalyzeBuffer(tiny.data(), 3, 0, 44100, asf16BitMono);
    scope->Evaluate();
    EXPECT_EQ(scope->OutputLPin->SliceCount, 0);
}

}  // namespace
}  // namespace zarn::test
