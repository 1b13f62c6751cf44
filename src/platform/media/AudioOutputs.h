// Filters that end or start sound in the graph: the audio renderer (a
// device's sink behind volume and panorama), the MIDI renderer (MIDI events
// sent to a port of the MIDI layer as their time comes) and the wave player
// (one voice per wave file, mixed by the filter itself).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/FilterGraph.h"

typedef struct _GstAppSrc GstAppSrc;

namespace zarn::midi {
class IKMidiOutput;
}

namespace zarn::media {

extern const GUID CLSID_WavePlayer;
extern const GUID CLSID_MidiRendererDevice;  // the class of every listed MIDI renderer

// Volume in hundredths of a decibel (-10000 silent to 0 full) and balance
// from -10000 (left) to 10000 (right); values outside: E_INVALIDARG.
class IBasicAudio {
public:
    virtual HRESULT put_Volume(std::int32_t Volume) = 0;
    virtual HRESULT get_Volume(std::int32_t& Volume) const = 0;
    virtual HRESULT put_Balance(std::int32_t Balance) = 0;
    virtual HRESULT get_Balance(std::int32_t& Balance) const = 0;

protected:
    ~IBasicAudio() = default;
};

// The IBasicAudio of a filter, or null.
IBasicAudio* BasicAudioOf(IBaseFilter* Filter);

// A sound device's sink behind volume and panorama, input pin "Audio Input
// pin (rendered)".
class TKAudioRendererFilter : public IBaseFilter, public IBasicAudio {
public:
    // Sink: the device's element (sunk when floating).
    TKAudioRendererFilter(const CLSID& Clsid, GstElement* Sink);
    HRESULT put_Volume(std::int32_t Volume) override;
    HRESULT get_Volume(std::int32_t& Volume) const override;
    HRESULT put_Balance(std::int32_t Balance) override;
    HRESULT get_Balance(std::int32_t& Balance) const override;

protected:
    ~TKAudioRendererFilter() override;

private:
    GstElement* FVolume;
    GstElement* FPanorama;
    std::int32_t FVolumeValue = 0, FBalanceValue = 0;
};

// MIDI events (a standard MIDI file on its input pin "Input") sent to a MIDI
// output port at their time. Volume and balance go out as channel volume and
// pan controllers on all 16 channels.
class TKMidiRendererFilter : public IBaseFilter, public IBasicAudio {
public:
    explicit TKMidiRendererFilter(std::unique_ptr<midi::IKMidiOutput> Port);
    HRESULT put_Volume(std::int32_t Volume) override;
    HRESULT get_Volume(std::int32_t& Volume) const override;
    HRESULT put_Balance(std::int32_t Balance) override;
    HRESULT get_Balance(std::int32_t& Balance) const override;

protected:
    ~TKMidiRendererFilter() override;

private:
    struct TKCallbacks;
    // Sends one message (opens the port first); errors of the port are dropped.
    void Send(const std::uint8_t* Bytes, std::size_t Length);
    void SendControllers(std::uint8_t Controller, std::uint8_t Value);
    std::mutex FLock;  // the port: streaming thread and GUI thread both send
    std::unique_ptr<midi::IKMidiOutput> FPort;
    std::int32_t FVolumeValue = 0, FBalanceValue = 0;
};

// The wave player's interface: one voice per slot, each with its file.
class IWavePlayer {
public:
    virtual HRESULT SetCount(std::int32_t Count) = 0;                                    // entry 3
    virtual HRESULT GetPosition(std::int32_t Voice, double& Position) = 0;               // 4
    virtual HRESULT SetFileName(std::int32_t Voice, const std::string& FileName) = 0;    // 5
    virtual HRESULT SetPlay(std::int32_t Voice, std::int32_t Play) = 0;                  // 6
    virtual HRESULT SetVolume(std::int32_t Voice, double Volume) = 0;                    // 7
    virtual HRESULT SetPan(std::int32_t Voice, double Pan) = 0;                          // 8
    virtual HRESULT SetStart(std::int32_t Voice, double Position) = 0;                   // 9
    virtual HRESULT SetLength(std::int32_t Voice, double Length) = 0;                    // 10
    virtual HRESULT SetPhase(std::int32_t Voice, double Phase) = 0;                      // 11
    virtual HRESULT SetPitch(std::int32_t Voice, double Pitch) = 0;                      // 12
    virtual HRESULT SetSync(std::int32_t Voice, std::int32_t Sync) = 0;                  // 13

protected:
    ~IWavePlayer() = default;
};

// The wave player: decodes each voice's file whole when it is set (any
// format GStreamer reads, resampled to 44.1 kHz stereo float) and mixes the
// playing voices into its output pin "Output". The decode runs on a thread of
// its own: SetFileName refuses at once what cannot be read without reading
// (a missing file, a FIFO or a device), the voice is silent until its file is
// decoded, and a file that fails to decode is reported through TakeFailures.
//
// A voice plays the region of its file that starts at Start seconds and
// lasts Length seconds (0 or less: to the end), from Phase (0 to 1) of the
// way in; Pitch shifts it in semitones (the speed changes with it). Play on
// starts it, off stops it where it is. With Sync on it loops its region,
// else it stops at the region's end. Volume 0 to 1 scales it; Pan 0 (left)
// to 1 (right). A file that cannot be read leaves the voice silent.
//
// A voice keeps at most KMaxSoundSeconds of its file: every second is kept
// as 44.1 kHz stereo floats (353 KB a second, 212 MB for ten minutes) however
// small the file, so a long sound would take memory without bound. The rest
// of a longer file is not decoded, and TakeCuts names the file.
class TKWavePlayerFilter : public IBaseFilter, public IWavePlayer {
public:
    static constexpr std::int32_t KRate = 44100;
    static constexpr std::int32_t KMaxSoundSeconds = 600;
    TKWavePlayerFilter();
    static TKWavePlayerFilter* From(IBaseFilter* Filter) { return dynamic_cast<TKWavePlayerFilter*>(Filter); }

    HRESULT SetCount(std::int32_t Count) override;
    HRESULT GetPosition(std::int32_t Voice, double& Position) override;
    HRESULT SetFileName(std::int32_t Voice, const std::string& FileName) override;
    HRESULT SetPlay(std::int32_t Voice, std::int32_t Play) override;
    HRESULT SetVolume(std::int32_t Voice, double Volume) override;
    HRESULT SetPan(std::int32_t Voice, double Pan) override;
    HRESULT SetStart(std::int32_t Voice, double Position) override;
    HRESULT SetLength(std::int32_t Voice, double Length) override;
    HRESULT SetPhase(std::int32_t Voice, double Phase) override;
    HRESULT SetPitch(std::int32_t Voice, double Pitch) override;
    HRESULT SetSync(std::int32_t Voice, std::int32_t Sync) override;

    // ---- for tests and the mixer
    std::int32_t Count();
    // How many voices are playing.
    std::int32_t PlayingCount();
    // Mixes Frames stereo frames into Out (2 x Frames floats) and advances the voices.
    void Mix(float* Out, std::int32_t Frames);
    // Blocks until every file set so far is decoded or failed (for tests and
    // tools; a frame never calls it).
    void WaitForFiles();
    // The files that failed to decode since the last call, each as "file: reason".
    std::vector<std::string> TakeFailures();
    // The files cut to MaxFrames since the last call.
    std::vector<std::string> TakeCuts();
    // The most stereo frames a voice keeps of a file set from now on:
    // KMaxSoundSeconds; tests set fewer.
    std::atomic<std::uint64_t> MaxFrames{std::uint64_t{KRate} * KMaxSoundSeconds};

protected:
    ~TKWavePlayerFilter() override;
    void Starting() override;

private:
    struct TKVoice;
    struct TKCallbacks;
    struct TKDecoder {
        std::thread Thread;
        std::int32_t Voice = 0;
        bool Done = false;                   // under FLock
        std::atomic<bool> CalledOff{false};  // its voice got another file, or went
    };
    // Under FLock: calls off the decodes of voice Only, or (Only -1) of every voice from From on.
    void CallOffDecoders(std::int32_t Only, std::int32_t From);
    TKVoice* VoiceAt(std::int32_t Voice);
    void Restart(TKVoice& V);
    void ReapDecoders();
    std::mutex FLock;  // the voices, the decoders: GUI, streaming and decoding threads
    std::vector<std::unique_ptr<TKVoice>> FVoices;
    std::vector<std::unique_ptr<TKDecoder>> FDecoders;
    std::int32_t FDecoding = 0;
    std::uint64_t FFilesSet = 0;  // numbers each file set, for the voices' Generation
    std::condition_variable FDecoded;
    std::vector<std::string> FFailures;
    std::vector<std::string> FCuts;
    std::atomic<bool> FClosing{false};
    GstAppSrc* FSource;
    std::uint64_t FFramesOut = 0;  // streaming thread only
};

// The system's default device for a major type: an audio renderer on the
// sound server's default output (Audio), the MIDI layer's first output port
// (Midi). Filter is null when there is none.
HRESULT CreateDefaultRenderer(const GUID& MajorType, IBaseFilter** Filter);

// What one file may cost the sound decoder helper (zarn-sounddecoder): address
// space beyond its own, processor seconds for the whole file, and the seconds
// the caller waits for one piece.
inline constexpr std::uint64_t KSoundDecoderMemoryBytes = std::uint64_t(1) << 30;
inline constexpr std::uint32_t KSoundDecoderCpuSeconds = 120;
inline constexpr std::uint32_t KSoundDecoderCallSeconds = 30;

// Decodes a sound file in the sound decoder helper (a GStreamer decoder's fault
// on it ends there, as a failure with the reason) into 44.1 kHz interleaved
// stereo floats, at most
// MaxFrames stereo frames of it (its start): Cut (when given) tells whether
// the file held more. False when it cannot be read, with the reason in Why
// ("the file holds no sound" for a picture-only file). Ends as soon as the
// pipeline's bus tells the stream ended or failed, the samples reach
// MaxFrames, or Cancel (when given) becomes true. The file is opened once and
// read through that descriptor only; one that changed during its decode (saved
// over in place, cut short) is refused with KFileChangedText: the samples are
// of one file, whole.
bool DecodeSoundFile(const std::string& FileName, std::vector<float>& Samples, std::string& Why,
                     const std::atomic<bool>* Cancel = nullptr,
                     std::uint64_t MaxFrames = std::uint64_t{TKWavePlayerFilter::KRate} *
                                               TKWavePlayerFilter::KMaxSoundSeconds,
                     bool* Cut = nullptr);
// For tests: Step runs on the decoding thread of every DecodeSoundFile after
// the decoder opened the file (Frames 0) and after each piece it answered but
// the last (Frames: the frames so far), so that a test can change the file
// between the steps. Empty: none.
void SetSoundDecodeStep(std::function<void(std::uint64_t Frames)> Step);

}  // namespace zarn::media
