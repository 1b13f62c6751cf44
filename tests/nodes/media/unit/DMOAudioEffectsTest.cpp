// The audio effect nodes: their pins reach the effect converted and clamped
// (through a fake effect that keeps what it is given), chains of effects join
// and leave the graph as a whole, parameters apply at the next evaluation and
// again after a rebuild, and the equalizer audibly lifts its band.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "MediaNodeFixture.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/media/AudioAnalysis.h"
#include "nodes/media/DMOAudioEffects.h"
#include "platform/media/AudioEffects.h"
#include "../../../support/Patience.h"

namespace zarn::test {
namespace {

// Keeps the last record and calls of every effect interface.
class TKFakeDSFXEffect : public media::IUnknown,
                         public media::IDirectSoundFXDistortion,
                         public media::IDirectSoundFXWavesReverb,
                         public media::IDirectSoundFXI3DL2Reverb,
                         public media::IDirectSoundFXParamEq {
public:
    ~TKFakeDSFXEffect() override = default;
    media::HRESULT SetAllParameters(const media::DSFXDistortion& P) override { return Keep(Distortion, P); }
    media::HRESULT GetAllParameters(media::DSFXDistortion& P) override { return Give(P, Distortion); }
    media::HRESULT SetAllParameters(const media::DSFXWavesReverb& P) override { return Keep(Waves, P); }
    media::HRESULT GetAllParameters(media::DSFXWavesReverb& P) override { return Give(P, Waves); }
    media::HRESULT SetAllParameters(const media::DSFXI3DL2Reverb& P) override { return Keep(I3DL2, P); }
    media::HRESULT GetAllParameters(media::DSFXI3DL2Reverb& P) override { return Give(P, I3DL2); }
    media::HRESULT SetAllParameters(const media::DSFXParamEq& P) override { return Keep(Eq, P); }
    media::HRESULT GetAllParameters(media::DSFXParamEq& P) override { return Give(P, Eq); }
    media::HRESULT SetPreset(std::uint32_t P) override { return Keep(Preset, P); }
    media::HRESULT GetPreset(std::uint32_t& P) override { return Give(P, Preset); }
    media::HRESULT SetQuality(std::int32_t Q) override { return Keep(Quality, Q); }
    media::HRESULT GetQuality(std::int32_t& Q) override { return Give(Q, Quality); }

    media::DSFXDistortion Distortion;
    media::DSFXWavesReverb Waves;
    media::DSFXI3DL2Reverb I3DL2;
    media::DSFXParamEq Eq;
    std::uint32_t Preset = ~0u;
    std::int32_t Quality = -1;
    int Calls = 0;

private:
    template <typename T>
    media::HRESULT Keep(T& Field, const T& Value) {
        Field = Value;
        ++Calls;
        return media::S_OK;
    }
    template <typename T>
    media::HRESULT Give(T& Out, const T& Field) {
        Out = Field;
        return media::S_OK;
    }
};

// A test tone as a media source: mono 16-bit at 44.1 kHz.
struct EffectTestToneSpec {
    static constexpr const char* Name = "EffectTestTone";
    static constexpr bool Audio = true;
    static constexpr const char* Elements =
        "audiotestsrc num-buffers=30 samplesperbuffer=1024 freq=1000 volume=0.1 ! capsfilter "
        "caps=audio/x-raw,format=S16LE,layout=interleaved,channels=1,rate=44100";
};
using TKEffectTestTone = TKElementSourceNode<EffectTestToneSpec>;

class DMOAudioEffectsTest : public MediaNodeTest {
protected:
    static bool EffectInGraph(FilterGraph* Graph, IBaseFilter* Filter) {
        for (IBaseFilter* f : Graph->Filters())
            if (f == Filter) return true;
        return false;
    }
    // Prerolls (so that Analysis knows the format), then runs until the stream ends.
    static bool EffectRunToEnd(FilterGraph* Graph, TKAudioAnalysisNode* Analysis) {
        if (media::FAILED(Graph->Pause())) return false;
        media::FILTER_STATE state;
        Graph->GetState(60000, state);
        Analysis->ReadFormat();
        if (media::FAILED(Graph->Run())) return false;
        const auto start = std::chrono::steady_clock::now();
        std::int32_t code = 0;
        std::intptr_t p1 = 0, p2 = 0;
        while (code != media::EC_COMPLETE && std::chrono::steady_clock::now() - start < KTestPatience)
            Graph->GetEvent(code, p1, p2, 100);
        return code == media::EC_COMPLETE;
    }
    TKPin* PinOf(TKNode* Node, const char* Name) {
        TKPin* pin = Node->GetPinByName(Name);
        EXPECT_NE(pin, nullptr) << Name;
        return pin;
    }
};

TEST_F(DMOAudioEffectsTest, PinsReachTheEffectConvertedAndClamped) {
    auto* distortion = Add<TKAudioDistortionNode9>();
    auto* waves = Add<TKAudioReverbNode9>();
    auto* i3dl2 = Add<TKAudioI3DL2ReverbNode9>();
    auto* preset = Add<TKAudioI3DL2PresetReverbNode9>();
    auto* eq = Add<TKAudioParamEQNode9>();
    using F = TKFakeDSFXEffect;
    const double nan = std::nan("");
    // Value pins take Value (as from a link), enumerations Entry.
    struct Case {
        TKDMOAudioEffect9* Node;
        const char* Pin;
        double Value;
        std::function<double(const F&)> Sent;
        double Expected;
        const char* Entry = nullptr;
    } cases[] = {
        {distortion, "Edge", 0.5, [](const F& f) { return f.Distortion.fEdge; }, 50},
        {distortion, "Edge", 2, [](const F& f) { return f.Distortion.fEdge; }, 100},
        {distortion, "Gain", -80, [](const F& f) { return f.Distortion.fGain; }, -60},
        {distortion, "PreLowpassCutoff", 20000, [](const F& f) { return f.Distortion.fPreLowpassCutoff; }, 8000},
        {distortion, "PostEQBandwidth", nan, [](const F& f) { return f.Distortion.fPostEQBandwidth; }, 100},
        {waves, "ReverbTime", 0.5, [](const F& f) { return f.Waves.fReverbTime; }, 500},
        {waves, "ReverbTime", 10, [](const F& f) { return f.Waves.fReverbTime; }, 3000},
        {waves, "HighFreqRTRatio", 1, [](const F& f) { return f.Waves.fHighFreqRTRatio; }, 0.999f},
        {waves, "ReverbMix", -200, [](const F& f) { return f.Waves.fReverbMix; }, -96},
        {i3dl2, "Room Level", -10.5, [](const F& f) { return f.I3DL2.lRoom; }, -1050},
        {i3dl2, "Room Level", -0.005, [](const F& f) { return f.I3DL2.lRoom; }, 0},  // -0.5 mB rounds half up
        {i3dl2, "Reflections Level", 12, [](const F& f) { return f.I3DL2.lReflections; }, 1000},
        {i3dl2, "Reverb Level", 25, [](const F& f) { return f.I3DL2.lReverb; }, 2000},
        {i3dl2, "Room Rolloff", 0.25, [](const F& f) { return f.I3DL2.flRoomRolloffFactor; }, 2.5},
        {i3dl2, "Density", 0.5, [](const F& f) { return f.I3DL2.flDensity; }, 50},
        {i3dl2, "Decay Time", 30, [](const F& f) { return f.I3DL2.flDecayTime; }, 20},
        {i3dl2, "Quality", 0, [](const F& f) { return f.Quality; }, 0, "Good"},
        {preset, "Preset", 0, [](const F& f) { return f.Preset; }, media::DSFX_I3DL2_ENVIRONMENT_PRESET_PLATE,
         "Plate"},
        {preset, "Preset", 0, [](const F& f) { return f.Preset; }, media::DSFX_I3DL2_ENVIRONMENT_PRESET_MEDIUMHALL,
         "MediumHall"},
        {preset, "Preset", 0, [](const F& f) { return f.Preset; }, media::DSFX_I3DL2_ENVIRONMENT_PRESET_MEDIUMROOM,
         "MediumRoom"},
        {preset, "Quality", 0, [](const F& f) { return f.Quality; }, 3, "VeryVeryVeryGood"},
        {eq, "Gain", 20, [](const F& f) { return f.Eq.fGain; }, 15},
        {eq, "Center Frequency", 50, [](const F& f) { return f.Eq.fCenter; }, 80},
        {eq, "Bandwidth", 40, [](const F& f) { return f.Eq.fBandwidth; }, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Node->GetClassFullName()) + " " + c.Pin + " " +
                     (c.Entry ? c.Entry : std::to_string(c.Value)));
        TKPin* pin = PinOf(c.Node, c.Pin);
        if (c.Entry) {
            pin->SetSliceFromText(0, c.Entry);
        } else {
            static_cast<TKBasicValuePin*>(pin)->SetValue(0, c.Value);
            pin->MarkSliceChanged(0);
        }
        EXPECT_TRUE(c.Node->Group->Changed(0));
        F fake;
        c.Node->Group->Apply(&fake, 0);
        EXPECT_FLOAT_EQ(c.Sent(fake), c.Expected);
    }
    // The I3DL2 group sends its quality after the record; the preset group
    // sends no record at all.
    F fake;
    preset->Group->Apply(&fake, 0);
    EXPECT_EQ(fake.Calls, 2);
    EXPECT_EQ(fake.I3DL2.lRoom, media::DSFXI3DL2Reverb{}.lRoom);
}

TEST_F(DMOAudioEffectsTest, NodesCarryTheirEffectAndWrapperPins) {
    struct Case {
        TKDMOAudioEffect9* Node;
        const char* FullName;
        GUID Dmo;
    } cases[] = {
        {Add<TKAudioDistortionNode9>(), "Distortion (DShow9)", media::GUID_DSFX_STANDARD_DISTORTION},
        {Add<TKAudioReverbNode9>(), "Reverb (DShow9 Waves)", media::GUID_DSFX_WAVES_REVERB},
        {Add<TKAudioI3DL2ReverbNode9>(), "Reverb (DShow9 I3DL2)", media::GUID_DSFX_STANDARD_I3DL2REVERB},
        {Add<TKAudioI3DL2PresetReverbNode9>(), "Reverb (DShow9 Preset)", media::GUID_DSFX_STANDARD_I3DL2REVERB},
        {Add<TKAudioParamEQNode9>(), "ParametricEQ (DShow9)", media::GUID_DSFX_STANDARD_PARAMEQ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.FullName);
        EXPECT_EQ(c.Node->GetClassFullName(), c.FullName);
        EXPECT_EQ(c.Node->DMOClsid, c.Dmo);
        ASSERT_TRUE(c.Node->Filter);
        media::ComPtr<IPin> in, out;
        EXPECT_EQ(c.Node->Filter->FindPin("in0", in.Put()), media::S_OK);
        EXPECT_EQ(c.Node->Filter->FindPin("out0", out.Put()), media::S_OK);
        EXPECT_EQ(c.Node->GetFilterName(), std::string(c.FullName).substr(0, std::string(c.FullName).find(' ')));
    }
    // A wrapper asked for an effect it does not know offers no pins.
    media::TKDMOWrapperFilter* wrapper = nullptr;
    ASSERT_EQ(media::CreateInstance(media::CLSID_DMOWrapperFilter, &wrapper), media::S_OK);
    EXPECT_EQ(wrapper->Init(media::CLSID_SampleGrabber, media::DMOCATEGORY_AUDIO_EFFECT), media::REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(wrapper->Pins().empty());
    wrapper->Release();
}

TEST_F(DMOAudioEffectsTest, UnlinkingTheMiddleOfAChainTakesEverythingBelowOut) {
    auto* tone = Add<TKEffectTestTone>();
    auto* reverb = Add<TKAudioReverbNode9>();
    auto* distortion = Add<TKAudioDistortionNode9>();
    auto* rms = Add<TKAudioRMS>();
    ASSERT_TRUE(tone->Output->SetLink(reverb->Input, nullptr, true));
    ASSERT_TRUE(reverb->Output->SetLink(distortion->Input, nullptr, true));
    ASSERT_TRUE(distortion->Output->SetLink(rms->Input, nullptr, true));
    FilterGraph* graph = tone->Graph.Get();
    auto chainInGraph = [&] {
        return EffectInGraph(graph, reverb->Filter.Get()) && EffectInGraph(graph, distortion->Filter.Get()) &&
               EffectInGraph(graph, rms->Filter.Get());
    };
    ASSERT_TRUE(chainInGraph());
    EXPECT_TRUE(distortion->Input->ConnectedInGraph);
    EXPECT_TRUE(rms->Input->ConnectedInGraph);

    ASSERT_TRUE(tone->Output->Unlink(reverb->Input));
    EXPECT_FALSE(reverb->InGraph);
    EXPECT_FALSE(distortion->InGraph);
    EXPECT_FALSE(rms->InGraph);
    EXPECT_EQ(graph->Filters().size(), 1u);
    Frame();

    ASSERT_TRUE(tone->Output->SetLink(reverb->Input, nullptr, true));
    ASSERT_TRUE(chainInGraph());
    media::ComPtr<IPin> peer;
    EXPECT_EQ(rms->Input->GetFilterPin()->ConnectedTo(peer.Put()), media::S_OK);
    Frame();
    ASSERT_TRUE(EffectRunToEnd(graph, rms));
    EXPECT_GT(rms->Callback->GetCount(), 0);
    rms->Process();
    EXPECT_GT(rms->RMSPin->GetValue(0), 0.001);  // the tone came through both effects (silence: 0)
}

TEST_F(DMOAudioEffectsTest, ChangesApplyAtTheNextEvaluationAndRebuildsSendAll) {
    auto* tone = Add<TKEffectTestTone>();
    auto* distortion = Add<TKAudioDistortionNode9>();
    auto* rms = Add<TKAudioRMS>();
    ASSERT_TRUE(tone->Output->SetLink(distortion->Input, nullptr, true));
    ASSERT_TRUE(distortion->Output->SetLink(rms->Input, nullptr, true));
    auto* fx = media::QueryEffect<media::IDirectSoundFXDistortion>(distortion->Filter.Get());
    ASSERT_NE(fx, nullptr);
    auto sent = [&] {
        media::DSFXDistortion p;
        fx->GetAllParameters(p);
        return p;
    };
    Frame();
    EXPECT_FLOAT_EQ(sent().fGain, -6);  // the pins' defaults went with the first evaluation
    EXPECT_FLOAT_EQ(sent().fPreLowpassCutoff, 440);

    PinOf(distortion, "Edge")->SetSliceFromText(0, "0.25");
    EXPECT_FLOAT_EQ(sent().fEdge, 0);
    Frame();
    EXPECT_FLOAT_EQ(sent().fEdge, 25);

    // Something else set the effect; a rebuild sends every pin again.
    media::DSFXDistortion other;
    ASSERT_EQ(fx->SetAllParameters(other), media::S_OK);
    Frame();
    EXPECT_FLOAT_EQ(sent().fEdge, other.fEdge);  // nothing changed: nothing sent
    tone->Rebuild();
    Frame();
    EXPECT_FLOAT_EQ(sent().fEdge, 25);
    EXPECT_FLOAT_EQ(sent().fGain, -6);
}

// A 1 kHz tone through the equalizer: its band's gain at its centre, and
// nothing from a band far away (a band at 8 kHz, one semitone wide, once
// lifted the 1 kHz tone by 27.7 dB: every band was a low shelf).
TEST_F(DMOAudioEffectsTest, EqualizerLiftsAToneInItsBandByMoreThanTenDecibels) {
    auto levelWith = [&](const char* Centre, const char* Bandwidth, const char* Gain) {
        auto* tone = Add<TKEffectTestTone>();
        auto* eq = Add<TKAudioParamEQNode9>();
        auto* rms = Add<TKAudioRMS>();
        EXPECT_TRUE(tone->Output->SetLink(eq->Input, nullptr, true));
        EXPECT_TRUE(eq->Output->SetLink(rms->Input, nullptr, true));
        PinOf(eq, "Center Frequency")->SetSliceFromText(0, Centre);
        PinOf(eq, "Bandwidth")->SetSliceFromText(0, Bandwidth);
        PinOf(eq, "Gain")->SetSliceFromText(0, Gain);
        Frame();
        EXPECT_TRUE(EffectRunToEnd(tone->Graph.Get(), rms));
        rms->Process();
        return rms->RMSPin->GetValue(0);
    };
    const double flat = levelWith("1000", "12", "0");
    EXPECT_NEAR(flat, 0.1 / std::sqrt(2.0), 0.01);
    const struct {
        const char *Centre, *Bandwidth, *Gain;
        double Decibels, Tolerance;  // the change of the tone's level
    } cases[] = {{"1000", "12", "15", 15.0, 1.5},
                 {"1000", "12", "-15", -15.0, 1.5},
                 {"8000", "1", "15", 0.0, 1.0},
                 {"8000", "1", "-15", 0.0, 1.0},
                 {"200", "1", "15", 0.0, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Centre) + " Hz, " + c.Bandwidth + " semitones, " + c.Gain + " dB");
        EXPECT_NEAR(20 * std::log10(levelWith(c.Centre, c.Bandwidth, c.Gain) / flat), c.Decibels, c.Tolerance);
    }
}

}  // namespace
}  // namespace zarn::test
