// The filter-graph layer: filters with pins joined into a graph that runs,
// pauses, stops and seeks, on GStreamer. A filter is a bin whose ghost pads
// are its pins; a graph is a pipeline. The objects keep the graph API's names,
// result codes and reference counting (created with one reference; Release
// frees at zero), so media node code reads as the design's calls.
//
// Threads: everything here runs on the GUI thread except the sample
// grabber's callback, which GStreamer's streaming threads call under the
// grabber's own lock. No GLib main loop runs: the graph's bus is polled
// through GetEvent.
//
// Rules: structural changes (AddFilter, RemoveFilter, Connect, Disconnect,
// clock changes) only while the graph is stopped (VFW_E_NOT_STOPPED
// otherwise). Stop keeps the position and the stop position; the next Pause
// or Run seeks back to them. Output pins left unconnected while the graph runs end in an internal
// sink that discards what arrives at the pace of the graph's clock (unless their filter delivers
// nothing there).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/Guid.h"
#include "platform/media/MediaType.h"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstClock GstClock;
typedef struct _GstBuffer GstBuffer;
typedef struct _GstPadProbeInfo GstPadProbeInfo;

namespace zarn::media {

// Starts GStreamer once (every entry point that needs it calls it); false
// when it cannot start.
bool InitializeMediaLayer();

class IUnknown {
public:
    IUnknown() = default;
    IUnknown(const IUnknown&) = delete;
    IUnknown& operator=(const IUnknown&) = delete;
    virtual std::uint32_t AddRef();
    virtual std::uint32_t Release();

protected:
    virtual ~IUnknown() = default;

private:
    std::atomic<std::uint32_t> FRefs{1};
};

// Holds one reference; Attach takes over a reference the caller got.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* P) : FP(P) {  // NOLINT: adds a reference, as a COM smart pointer does
        if (FP) FP->AddRef();
    }
    ComPtr(const ComPtr& O) : ComPtr(O.FP) {}
    ComPtr(ComPtr&& O) noexcept : FP(O.FP) { O.FP = nullptr; }
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr O) noexcept {
        std::swap(FP, O.FP);
        return *this;
    }
    void Reset() {
        if (FP) FP->Release();
        FP = nullptr;
    }
    void Attach(T* P) {
        Reset();
        FP = P;
    }
    T** Put() {
        Reset();
        return &FP;
    }
    T* Get() const { return FP; }
    T* operator->() const { return FP; }
    explicit operator bool() const { return FP != nullptr; }

private:
    T* FP = nullptr;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

class IBaseFilter;
class FilterGraph;

// A pin: a ghost pad of its filter's bin. Lives as long as its filter; its
// references are the filter's.
class IPin : public IUnknown {
public:
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    HRESULT QueryDirection(PIN_DIRECTION& Direction) const;
    // The pin's name ("Capture", "Input", "Output", "In").
    const std::string& QueryId() const { return FName; }
    IBaseFilter* QueryFilter() const { return FFilter; }
    // The pin this one is connected to in the graph, with a reference;
    // VFW_E_NOT_CONNECTED without one.
    HRESULT ConnectedTo(IPin** Pin) const;
    // The type agreed on the connection; VFW_E_NOT_CONNECTED before the
    // stream has started (or without a connection).
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE& Type) const;
    // The types the pin offers or accepts as it stands (empty when it takes
    // anything).
    HRESULT EnumMediaTypes(std::vector<AM_MEDIA_TYPE>& Types) const;
    // A direct connection from this output to Receive (no converter), in
    // the filter's graph; Type narrows it when given.
    HRESULT Connect(IPin* Receive, const AM_MEDIA_TYPE* Type);
    HRESULT Disconnect();

    GstPad* Pad() const { return FPad; }

private:
    friend class IBaseFilter;
    friend class FilterGraph;
    IPin(IBaseFilter* Filter, GstPad* Pad, std::string Name, PIN_DIRECTION Direction);
    ~IPin() override;

    IBaseFilter* FFilter;
    GstPad* FPad;  // the ghost pad (a reference of our own)
    std::string FName;
    PIN_DIRECTION FDirection;
    IPin* FPeer = nullptr;  // the graph connection (not a reference)
};

// One editable setting of a filter as a property dialog shows it.
struct TKFilterProperty {
    enum TKKind : std::uint8_t { fpBool, fpInt, fpReal, fpText, fpChoice };
    std::string Name;   // "element.property"
    std::string Blurb;  // the setting's description
    TKKind Kind = fpText;
    std::string Value;  // as text ("." decimal separator; choice: the entry's nick)
    bool Writable = false;
    double Min = 0, Max = 0;
    std::vector<std::string> Choices;
};

// A filter: a bin of GStreamer elements with its unlinked pads as pins.
// A filter's wait for the first segment of seek At (0: none) passes to the
// seek Seqnum sent after it; a wait that has ended stays ended.
inline void FollowSeekWait(std::atomic<std::uint32_t>& At, std::uint32_t Seqnum) {
    std::uint32_t waited = At.load();
    while (waited != 0 && !At.compare_exchange_weak(waited, Seqnum)) {
    }
}

class IBaseFilter : public IUnknown {
public:
    // Builds a filter of class Clsid around Bin (a floating reference is
    // sunk): its unlinked sink pad becomes the input pin named InputName,
    // its unlinked source pad the output pin named OutputName (when the name
    // is not empty and the pad exists).
    IBaseFilter(const CLSID& Clsid, GstElement* Bin, const std::string& InputName,
                const std::string& OutputName);

    HRESULT GetClassID(CLSID& Clsid) const;
    // The name it was added to a graph under (the class's own name before),
    // and the graph (no reference; null outside a graph).
    HRESULT QueryFilterInfo(std::string& Name, FilterGraph** Graph) const;
    // Pins in order (inputs first); no references added.
    const std::vector<IPin*>& Pins() const { return FPins; }
    HRESULT FindPin(const std::string& Id, IPin** Pin) const;
    HRESULT GetState(FILTER_STATE& State) const;

    // The settings of the filter's elements, for property dialogs.
    std::vector<TKFilterProperty> GetProperties() const;
    // Sets one of them from text; E_INVALIDARG for an unknown or read-only
    // setting or a text that does not fit it.
    HRESULT SetProperty(const std::string& Name, const std::string& Value);

    GstElement* Bin() const { return FBin; }

protected:
    ~IBaseFilter() override;
    // Called once the filter joined a graph or left it.
    virtual void GraphChanged() {}
    // Called as the graph leaves the stopped state: its connections stay as
    // they are until it stops again.
    virtual void Starting() {}
    // Called as the graph is about to stop, while its stream still flows.
    virtual void Stopping() {}
    // Whether an output pin left unconnected still delivers a stream, which
    // then ends in the graph's discarding sink while the graph runs.
    virtual bool DeliversUnconnected(const IPin*) const { return true; }
    // The graph prerolls a position it leaves at once (the start of a graph
    // that goes back to the position its stop kept): a filter that takes the
    // stream in lets none of that stream through while muted. UnmuteAt names
    // the seek whose first segment ends the mute; FollowSeek hands a wait for
    // that segment on to a seek sent after it, whose flush takes the earlier
    // segment out of the stream before it arrives.
    virtual void Mute(bool) {}
    virtual void UnmuteAt(std::uint32_t /*SeekSeqnum*/) {}
    virtual void FollowSeek(std::uint32_t /*SeekSeqnum*/) {}
    // Makes Target (a pad of an element inside the bin) a pin named Name.
    IPin* AddPin(GstPad* Target, const std::string& Name, PIN_DIRECTION Direction);

private:
    friend class FilterGraph;
    friend class IPin;
    CLSID FClsid;
    GstElement* FBin;
    std::string FName;
    FilterGraph* FGraph = nullptr;
    std::vector<IPin*> FPins;
};

// The sample grabber's callback (the buffer form is the one supported).
class ISampleGrabberCB : public IUnknown {
public:
    virtual HRESULT SampleCB(double /*SampleTime*/, void* /*Sample*/) { return E_NOTIMPL; }
    // Streaming thread: one buffer of Length bytes; SampleTime in seconds.
    virtual HRESULT BufferCB(double SampleTime, std::uint8_t* Buffer, std::int32_t Length) = 0;
};

// The sample grabber filter: passes its stream through unchanged and hands
// every buffer to its callback (pins "Input" and "Output").
class ISampleGrabber : public IBaseFilter {
public:
    ISampleGrabber();
    // The type the input accepts (a major type alone: every raw format of it).
    HRESULT SetMediaType(const AM_MEDIA_TYPE& Type);
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE& Type) const;
    // WhichMethod 1: BufferCB. 0 (SampleCB) is not supported: E_NOTIMPL.
    // After SetCallback(nullptr, 1) returns no call of the old callback runs.
    HRESULT SetCallback(ISampleGrabberCB* Callback, std::int32_t WhichMethod);
    // Buffers handed to a callback so far.
    std::uint64_t BufferCount() const { return FCount.load(); }

protected:
    ~ISampleGrabber() override;
    void Mute(bool Muted) override;
    void UnmuteAt(std::uint32_t SeekSeqnum) override;
    void FollowSeek(std::uint32_t SeekSeqnum) override;

private:
    static void OnHandoff(GstElement* Identity, GstBuffer* Buffer, void* Self);
    static unsigned OnEvent(GstPad* Pad, GstPadProbeInfo* Info, void* Self);  // a pad probe
    GstElement* FCapsFilter;
    mutable std::mutex FLock;
    ISampleGrabberCB* FCallback = nullptr;
    std::atomic<std::uint64_t> FCount{0};
    std::atomic<bool> FMuted{false};  // the graph prerolls a position it leaves at once
    std::atomic<std::uint32_t> FUnmuteAt{0};  // the seek whose first segment ends the mute (0: none)
    friend class FilterGraph;
};

class IReferenceClock : public IUnknown {
public:
    explicit IReferenceClock(GstClock* Clock);  // takes a reference
    HRESULT GetTime(REFERENCE_TIME& Time) const;
    GstClock* Clock() const { return FClock; }

protected:
    ~IReferenceClock() override;

private:
    GstClock* FClock;
};

// Creates an object by class: CLSID_FilterGraph, CLSID_SystemClock, the
// sample grabber, the null renderer, the converters, the smart tee, the capture
// graph builder, the wave player and the filters of StreamFilters.h. Any other
// class: REGDB_E_CLASSNOTREG.
HRESULT CoCreateInstance(const CLSID& Clsid, IUnknown** Object);
// A typed answer (E_NOINTERFACE when the object is not a T).
template <typename T>
HRESULT CreateInstance(const CLSID& Clsid, T** Object) {
    *Object = nullptr;
    IUnknown* o = nullptr;
    const HRESULT hr = CoCreateInstance(Clsid, &o);
    if (FAILED(hr)) return hr;
    *Object = dynamic_cast<T*>(o);
    if (!*Object) {
        o->Release();
        return E_NOINTERFACE;
    }
    return hr;
}
// A filter around a GStreamer bin description ("videotestsrc ! capsfilter
// caps=..."), for sources and devices of our own; E_FAIL when it does not parse.
HRESULT CreateElementFilter(const CLSID& Clsid, const std::string& Description, const std::string& InputName,
                            const std::string& OutputName, IBaseFilter** Filter);

// Graph events (GetEvent).
constexpr std::int32_t EC_COMPLETE = 0x01;
constexpr std::int32_t EC_ERRORABORT = 0x03;

// The graph (builder, control, seeking, events and clock in one object).
class FilterGraph : public IUnknown {
public:
    FilterGraph();

    // ---- building
    // VFW_S_DUPLICATE_NAME when Name was taken and a number was appended.
    HRESULT AddFilter(IBaseFilter* Filter, const std::string& Name);
    HRESULT RemoveFilter(IBaseFilter* Filter);
    const std::vector<IBaseFilter*>& Filters() const { return FFilters; }
    HRESULT FindFilterByName(const std::string& Name, IBaseFilter** Filter) const;
    // Connects Out to In, directly when their types meet, else through a
    // converter of the same kind added to the graph; video to audio and the
    // like: VFW_E_CANNOT_CONNECT.
    HRESULT Connect(IPin* Out, IPin* In);
    HRESULT ConnectDirect(IPin* Out, IPin* In, const AM_MEDIA_TYPE* Type);
    // Breaks Pin's connection (both ends).
    HRESULT Disconnect(IPin* Pin);

    // ---- control
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    // Waits up to Milliseconds for the state to settle: S_OK with the state,
    // VFW_S_STATE_INTERMEDIATE with the state it is going to, VFW_S_CANT_CUE
    // for a paused live source.
    HRESULT GetState(std::int32_t Milliseconds, FILTER_STATE& State);
    // How often GetState has waited (Milliseconds > 0) on a graph whose state
    // change was still under way, in every graph of the process: the frames
    // never do.
    static std::uint64_t StateWaits();

    // ---- seeking, in 100 ns units. A graph that has not prerolled yet keeps
    // the positions (GetCurrentPosition answers them) and a thread of its own
    // seeks as the preroll ends; nothing here waits for a preroll, so a graph
    // that can never preroll costs the caller no time.
    HRESULT SetPositions(REFERENCE_TIME Current);
    // With a stop position: each flag 0 leaves that end, 1 sets it
    // (absolute). A stop of 0 or less plays to the end; the stream ends
    // (EC_COMPLETE) at the stop.
    HRESULT SetPositions(REFERENCE_TIME Current, std::uint32_t CurrentFlags, REFERENCE_TIME Stop,
                         std::uint32_t StopFlags);
    REFERENCE_TIME GetStopPosition() const { return FStop; }
    HRESULT GetCurrentPosition(REFERENCE_TIME& Current);
    HRESULT GetDuration(REFERENCE_TIME& Duration);
    HRESULT SetRate(double Rate);
    HRESULT GetRate(double& Rate) const;

    // ---- events: E_ABORT when none arrives within Milliseconds
    HRESULT GetEvent(std::int32_t& Code, std::intptr_t& Param1, std::intptr_t& Param2,
                     std::int32_t Milliseconds);
    HRESULT FreeEventParams(std::int32_t, std::intptr_t, std::intptr_t) { return S_OK; }
    // The text of the last error the stream reported ("" when none).
    const std::string& LastErrorText() const { return FLastError; }

    // ---- clock: null runs unclocked (as fast as the filters deliver)
    HRESULT SetSyncSource(IReferenceClock* Clock);
    HRESULT GetSyncSource(IReferenceClock** Clock) const;
    HRESULT SetDefaultSyncSource();

    GstElement* Pipeline() const { return FPipeline; }

protected:
    ~FilterGraph() override;

private:
    friend class IBaseFilter;

    struct TKEvent {
        std::int32_t Code;
        std::intptr_t Param1;
    };
    bool Stopped() const { return FState == State_Stopped; }
    // Whether the graph is still on its way to the paused state (asked, not waited for).
    bool Prerolling() const;
    void SeekWhenPrerolled();
    // The seeker thread's work: waits for the preroll, then seeks.
    void SeekAfterPreroll();
    void CancelSeek();
    REFERENCE_TIME QueryPosition() const;
    HRESULT LeaveStopped();
    void MuteReceivers(bool Muted);
    void AttachDanglingSinks();
    void DetachDanglingSinks();
    void PollBus(std::int64_t TimeoutNs);
    // UnmuteAtSeek: muted grabbers speak again from the seek's first segment.
    bool SeekTo(REFERENCE_TIME Position, bool UnmuteAtSeek);
    std::string UniqueName(const std::string& Name) const;

    GstElement* FPipeline;
    std::vector<IBaseFilter*> FFilters;
    std::vector<std::pair<IPin*, GstElement*>> FDangling;
    FILTER_STATE FState = State_Stopped;
    REFERENCE_TIME FKeptPosition = 0;
    bool FRanSinceStart = false;  // Run was called since the graph left the stopped state
    REFERENCE_TIME FStop = 0;  // 0: the end of the stream
    // A seek to FKeptPosition (and FStop, at FRate) waits on the seeker
    // thread for the preroll to end; the grabbers and recordings are muted until it is done.
    // FSeekLock guards the positions, the stop and the rate against it.
    std::mutex FSeekLock;
    std::thread FSeeker;
    std::atomic<bool> FSeekPending{false}, FSeekCancel{false};
    double FRate = 1.0;
    IReferenceClock* FClock = nullptr;
    bool FDefaultClock = true;
    std::deque<TKEvent> FEvents;
    std::string FLastError;
};

using IGraphBuilder = FilterGraph;
using IMediaControl = FilterGraph;

}  // namespace zarn::media
