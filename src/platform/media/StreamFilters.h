// Filters of our own for recording, compressing, deinterlacing and inspecting
// video streams, and the texture source that turns BMP images into a live
// video stream. Each keeps the class identifier the media nodes create it by
// and offers the operations those nodes call, under the same names:
//
//     AVI multiplexer     avimux          "Input 01" -> "AVI Out"
//     file writer         filesink        "in"
//     video compressors   any encoder     "Input" -> "Output"
//     DV multiplexer      pass-through    "Stream 0" -> "Output"
//     deinterlacers       deinterlace     "In" -> "Out"
//     dump                identity, sink  "Input"
//     cheaters            identity        "In" -> "Out"
//     texture source      appsrc (live)   "Output"
//
// A running AVI multiplexer finishes its file (index and header) whenever its
// graph stops, with every frame that entered its branch (a compressor's
// included), so a stopped graph always leaves a whole AVI behind. A recording
// goes on through the seeks and loops of its source: one file, every frame in
// the order it came, on one timeline that keeps rising. A recording takes its
// stream at the pace a clocked sink would play it (a file source's as fast as
// it decodes no more), so that it holds as much time as it ran.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/Devices.h"
#include "platform/media/FilterGraph.h"

typedef struct _GstPadProbeInfo GstPadProbeInfo;

namespace zarn::media {

extern const GUID CLSID_AviDest;
extern const GUID CLSID_FileWriter;
extern const GUID CLSID_DVVidEnc;
extern const GUID CLSID_DVMux;
extern const GUID CLSID_DScaler;
extern const GUID CLSID_LeadToolsDeinterlace;
extern const GUID CLSID_DumpFilter;
extern const GUID CLSID_CheaterInPlace;
extern const GUID CLSID_Cheater;
extern const GUID CLSID_TextureSource;

// The element factory the DV encoder class stands for.
extern const char* const KDVEncoderFactory;

// Creates one of the classes above or a listed video compressor (by the
// class EnumerateVideoCompressors gives it); REGDB_E_CLASSNOTREG otherwise.
HRESULT CreateStreamFilter(const CLSID& Clsid, IUnknown** Object);

// The installed video encoders (element factories of the class
// "Codec/Encoder/Video"), sorted by name, as devices of the video compressor
// category: "FriendlyName" the factory's name, "CLSID" a class made from that
// name (the DV encoder: CLSID_DVVidEnc), a moniker that makes the filter.
void EnumerateVideoCompressors(std::vector<TKDeviceEntry>& Devices);
// The devices of Category: the video compressors as above whatever provider
// is in use, every other category from the provider.
HRESULT EnumerateCategory(const GUID& Category, std::vector<TKDeviceEntry>& Devices);
// The class of the encoder factory Name (as the list gives it).
GUID VideoCompressorClass(const std::string& FactoryName);

// How long a stopping recording waits for the frames in its branch to reach
// the file before it closes the file without them (5 s). Tests lift it where a
// busy machine must not cost a frame, and shorten it where a frame is held on
// purpose.
void SetRecordingDrainLimit(std::chrono::milliseconds Limit);

// What a stop did with the frames on their way to the file.
struct TKDrainReport {
    // The end went into the file behind every frame that entered the branch.
    bool Drained = true;
    // Frames that entered the branch since the start, and those that reached
    // the multiplexer.
    std::uint64_t Entered = 0, Muxed = 0;
};

// The frame count the main header of the AVI file File gives (-1 when File
// has no such header).
std::int64_t AviFrameCount(const std::string& File);

class TKFileWriterFilter;
struct TKBranchTimeline;

class TKAviMuxFilter : public IBaseFilter {
public:
    TKAviMuxFilter();
    // The last stop's (only while stopped).
    TKDrainReport LastDrain() const;

protected:
    ~TKAviMuxFilter() override;
    void Starting() override;
    void Stopping() override;
    void Mute(bool Muted) override;
    void UnmuteAt(std::uint32_t SeekSeqnum) override;
    void FollowSeek(std::uint32_t SeekSeqnum) override;

private:
    static unsigned OnBranchStart(GstPad* Pad, GstPadProbeInfo* Info, void* Self);
    // Holds a frame entering the branch at Pad, of the stream's running time
    // At, until its time on the graph's clock (see the definition).
    void Pace(GstPad* Pad, std::uint64_t At);
    void RemoveCounters();
    GstElement* FMux;
    // The branch's first input (where the recording's stream is kept whole
    // across flushes and counted) and the multiplexer's input (counted), from
    // the start to the stop (streaming threads).
    GstPad* FStartPad = nullptr;
    GstPad* FMuxPad = nullptr;
    unsigned long FStartProbe = 0, FMuxProbe = 0;
    std::atomic<std::uint64_t> FEntered{0}, FMuxed{0};
    std::unique_ptr<TKBranchTimeline> FTimeline;
    TKDrainReport FLast;
};

// The file writer's IFileSinkFilter2 operations. It also follows what it was
// given since the graph last started, so that its user can tell a whole file
// from one the stream or the disk left unfinished.
class TKFileWriterFilter : public IBaseFilter {
public:
    TKFileWriterFilter();
    // The file the stream goes to (no media type is taken); only outside a
    // running graph: VFW_E_WRONG_STATE.
    HRESULT SetFileName(const std::string& FileName, const AM_MEDIA_TYPE* Type);
    HRESULT GetCurFile(std::string& FileName) const;
    // 1: overwrite (the only mode the writer knows); others E_INVALIDARG.
    HRESULT SetMode(std::uint32_t Flags);
    HRESULT GetMode(std::uint32_t& Flags) const;
    // Whether the stream since the last start ended (its end reached the
    // writer) and the file holds every byte it was given; Reason says what
    // is missing. Only while the graph is stopped.
    bool IsComplete(std::string& Reason) const;
    // Whether the graph ran since the file was named (a file named anew
    // starts with nothing seen).
    bool Started() const;
    // Waits until the stream's end reached the writer (true) or Limit passed.
    bool WaitForEnd(std::chrono::milliseconds Limit);

    // For a recording kept whole across the flushes and ends of its source
    // (any thread that carries a flush or the stream): the stream above the
    // file ended, and the graph learns it as from any other sink that reached
    // its end, while the file stays open for what follows.
    void UpstreamEnded(std::uint32_t Seqnum);
    // A flush that stops short of the file: a paused writer waits on the
    // frame it holds until the graph plays or flushes, and would hold up the
    // flush's seek for good. It writes that frame and plays until
    // FlushOver, which takes it back to the state of its graph.
    void LetGoForFlush();
    void FlushOver();

protected:
    ~TKFileWriterFilter() override;
    void Starting() override;

private:
    static unsigned OnData(GstPad* Pad, GstPadProbeInfo* Info, void* Self);
    GstElement* FSink;
    GstPad* FProbePad = nullptr;
    unsigned long FProbe = 0;
    std::string FFileName;
    std::uint32_t FMode = 1;
    // Streaming thread while the graph runs; read while it is stopped.
    std::mutex FLock;
    std::condition_variable FEnd;
    std::uint64_t FOffset = 0, FExtent = 0;
    bool FEnded = false, FStarted = false;
    std::atomic<bool> FLetGo{false};
};

// A video compressor: one encoder element behind a colour converter, so that
// it takes raw video of any pixel format (a source of BGRA frames could not
// be linked to an encoder that knows none with alpha); the DV encoder's also
// scales and retimes to its format's frame size and rate. The DV encoder's IDVEnc format
// operations are offered by every compressor; only the DV encoder keeps them.
class TKVideoCompressorFilter : public IBaseFilter {
public:
    TKVideoCompressorFilter(const CLSID& Clsid, const std::string& Factory);
    const std::string& Factory() const { return FFactory; }
    // Resolution 2001 (full) is the one the encoder can make.
    HRESULT get_IFormatResolution(std::int32_t& VideoFormat, std::int32_t& DVFormat, std::int32_t& Resolution,
                                  std::uint8_t fDVInfo, void* sDVInfo);
    HRESULT put_IFormatResolution(std::int32_t VideoFormat, std::int32_t DVFormat, std::int32_t Resolution,
                                  std::uint8_t fDVInfo, void* sDVInfo);

private:
    std::string FFactory;
    std::int32_t FVideoFormat = 1;  // PAL
    std::int32_t FDVFormat = 0;     // DVSD
    std::int32_t FResolution = 2001;
};

// Both deinterlacer classes: the IDeinterlace entries of the one and the
// property page of the other work on GStreamer's deinterlace element.
class TKDeinterlaceFilter : public IBaseFilter {
public:
    explicit TKDeinterlaceFilter(const CLSID& Clsid);
    // 1020 "Weave" ... 1025 "Use DScaler Plugin"; others E_INVALIDARG.
    HRESULT put_Mode(std::int32_t Mode);
    HRESULT get_Mode(std::int32_t& Mode) const;
    // True is sent as -1 (any non-zero value counts as true).
    HRESULT put_OddFieldFirst(std::int32_t OddFieldFirst);
    // Kept and never loaded: there are no plug-ins to load here.
    HRESULT put_PluginFile(const std::string& FileName);
    const std::string& PluginFile() const { return FPluginFile; }
    // The element's settings as they stand ("weave", "tff").
    std::string MethodName() const;
    std::string FieldLayoutName() const;
    // The element's method for a mode (null for none).
    static const char* MethodOfMode(std::int32_t Mode);

private:
    GstElement* FElement;
    std::int32_t FMode = 1020;
    std::string FPluginFile;
};

// The dump filter: keeps the newest sample as text.
class TKDumpFilter : public IBaseFilter {
public:
    TKDumpFilter();
    // Entry 3: the current sample as text ("" before the first).
    HRESULT get_Text(std::string& Text) const;
    // Entry 4: its data length in bytes.
    HRESULT get_Length(std::uint32_t& Length) const;
    // Samples seen so far.
    std::uint64_t SampleCount() const { return FCount.load(); }

protected:
    ~TKDumpFilter() override;

private:
    static void OnHandoff(GstElement* Identity, GstBuffer* Buffer, void* Self);
    mutable std::mutex FLock;
    std::string FText;
    std::uint32_t FLength = 0;
    std::atomic<std::uint64_t> FCount{0};
};

// The two cheater classes: the in-place one takes raw video only, the copying
// one ("Cheater") any video and hands on copies.
class TKCheaterFilter : public IBaseFilter {
public:
    explicit TKCheaterFilter(const CLSID& Clsid);
    // ICheaterParameters entries 3 to 6; times in 100 ns units (0 unknown).
    HRESULT put_FirstFieldFirst(bool Value);
    HRESULT put_ClearTimeStamps(bool Value);
    HRESULT put_DropSample(bool Value);
    HRESULT get_Times(std::int64_t& StreamTime, std::int64_t& SampleStartTime) const;
    bool InPlace() const { return FInPlace; }

protected:
    ~TKCheaterFilter() override;

private:
    static unsigned OnBuffer(GstPad* Pad, GstPadProbeInfo* Info, void* Self);
    bool FInPlace;
    GstPad* FProbePad = nullptr;
    unsigned long FProbe = 0;
    std::atomic<bool> FFirstFieldFirst{true}, FClearTimeStamps{false}, FDropSample{false};
    std::atomic<std::int64_t> FSampleStart{0};
};

// The texture source: every frame a BMP file image (24 or 32 bits per pixel,
// uncompressed, either row order) becomes BGRA video of its size on a live
// stream, timed by the patch's clock: every frame given goes into the stream
// once, in order, stamped with the patch's time since the stream's first
// frame, so that a recording below keeps each frame the patch gave it as the
// next frame of its file, none dropped or repeated however unevenly the
// patch's frames came. The stream declares a rate (the caps' frame rate,
// which a recording's header takes): the patch's own as its frames ran when
// the stream started (decided each time the graph starts, and at a new size).
// A frame given again at the same patch time is the same frame and is not
// sent twice; a clock that goes back, or a stall of more than 10 s, puts the
// next frame one stream frame after the one before. The stream's times start
// at the running time at which the first frame leaves the source, never at a
// time from before the graph ran (a clocked sink would wait for such a frame
// for as long as the clock had run before), and the source reports one
// stream frame of latency.
//
// The source holds at most a few frames (8, or 64 MB) for the stream to take:
// while the graph plays, a frame given to a full source waits for room, at
// most 2 s, so that a run faster than real time (a headless one on a fixed
// step) keeps every frame; only a stream that takes nothing for that long, or
// a source that is not playing, loses its oldest frames (Dropped counts them).
// A stop lets the frames it holds go into the stream first.
class TKTextureSourceFilter : public IBaseFilter {
public:
    TKTextureSourceFilter();
    // Entry 3: a frame one stream frame after the last one. E_POINTER for no
    // data, E_INVALIDARG for a text that is no such BMP image (nothing is sent then).
    HRESULT put_Data(const void* Data, std::int32_t Size);
    // A frame that stands from the patch's time Time (seconds) on; FrameDuration
    // is how long the patch's frame before it took (0 when unknown), from which
    // the stream's rate is taken. Results as put_Data.
    HRESULT PutFrame(const void* Data, std::int32_t Size, double Time, double FrameDuration);
    // Frames given (put_Data, PutFrame).
    std::uint64_t FrameCount() const { return FFrames; }
    // Stream frames sent since the stream last started.
    std::uint64_t StreamFrames() const { return FSent; }
    // Stream frames that the source let go of unsent since it was made.
    std::uint64_t Dropped() const { return FDropped.load(); }
    // The stream's frames per second as numerator and denominator (0/1 before the first frame).
    std::int32_t RateNumerator() const { return FRateN; }
    std::int32_t RateDenominator() const { return FRateD; }
    std::int32_t Width() const { return FWidth; }
    std::int32_t Height() const { return FHeight; }

    // Decodes a BMP image as above into top-down BGRA rows (alpha 255 for 24
    // bits); false when it is none.
    static bool DecodeBmp(const std::uint8_t* Data, std::size_t Size, std::vector<std::uint8_t>& Bgra,
                          std::int32_t& Width, std::int32_t& Height);
    // The stream rate for frames that took Seconds each: whole frames per
    // second where the rate is within 1 % of one, within 1 to 1000.
    static void RateOf(double Seconds, std::int32_t& Numerator, std::int32_t& Denominator);

protected:
    ~TKTextureSourceFilter() override;
    void Starting() override;
    void Stopping() override;

private:
    static unsigned Stamp(GstPad* Pad, GstPadProbeInfo* Info, void* Self);
    static unsigned Idle(GstPad* Pad, GstPadProbeInfo* Info, void* Self);
    bool Playing() const;
    bool Paused() const;
    // A decoded frame and the patch's time it stands from.
    struct TKPendingFrame {
        std::vector<std::uint8_t> Pixels;
        std::int32_t Width = 0, Height = 0;
        double Time = 0;
    };
    // Takes the stream's rate from the recent durations and sends the frames
    // that waited for it.
    void Settle();
    // Sends Frame into the stream at its time.
    void Send(TKPendingFrame Frame);
    // Hands Buffer to the stream, waiting for room as above.
    void Push(GstBuffer* Buffer);
    GstElement* FSource;
    std::int32_t FWidth = 0, FHeight = 0;
    std::int32_t FRateN = 0, FRateD = 1;
    std::uint64_t FFrames = 0;
    // The frame thread's: the patch's time of the stream's time 0, the time
    // of the last frame given, the stream frames sent and the stream time of
    // the last one, the patch's recent frame durations, and whether the
    // stream starts anew.
    double FOrigin = 0, FLastTime = 0;
    std::uint64_t FSent = 0;
    std::uint64_t FLastPts = 0;
    std::vector<double> FDurations;
    bool FRestart = true;
    // The frames a stream that starts holds until it takes its rate.
    std::vector<TKPendingFrame> FPending;
    std::size_t FPendingBytes = 0;
    // Shared with the streaming thread: the running time of stream frame 0
    // (GST_CLOCK_TIME_NONE until the first leaves), and room in the source.
    std::mutex FLock;
    std::condition_variable FRoom;
    std::uint64_t FBase;
    std::atomic<std::uint64_t> FDropped{0};
    // Since the graph last started: the frames the source took into its
    // queue, those on their way out of its pad and those whose push out of it
    // is over; and the frames dropped before the start (under FLock).
    std::uint64_t FQueued = 0, FStamped = 0, FLeft = 0, FDroppedBefore = 0;
};

}  // namespace zarn::media
