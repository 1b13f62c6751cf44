// The media node framework. A source node owns one filter graph; every node
// linked below it through media pins adds its own filter to that graph and
// connects it there. Media pins (TKDirectShowNodePin) are node pins of the
// sub-types "-> DirectShow" and "DirectShow ->"; an output feeds one input.
//
//     source (graph, clock)  --Video-->  downstream (filter)  --...-->
//
// Linking an input rebuilds the chain from its source down; unlinking takes
// the input's node out of the graph. Structural changes stop the graph; the
// source's Evaluate (pulled by the downstream nodes' per-frame work) decides
// when it runs again. All of it runs on the GUI thread except the sample
// grabber's callback (TKSampleGrabberCallback), which streaming threads call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/node/Node.h"
#include "core/pins/NodePin.h"
#include "nodes/media/DirectShowUtils.h"
#include "nodes/media/Register.h"
#include "platform/media/FilterGraph.h"

namespace zarn {

class TKDirectShowNode9;
class TKEnumPin;
class TKStringPin;
class TKValuePin;

using media::FilterGraph;
using media::HRESULT;

class TKDirectShowNodePin : public TKNodePin {
public:
    TKDirectShowNodePin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                        const GUID& AMajorType, TKPinDirection ADirection, TKPinSliceMode ASliceMode,
                        std::int32_t Order);
    // Inputs take "-> DirectShow", outputs "DirectShow ->" and at most one link.
    // An output stands for one stream of the graph: it has one slice, also
    // while its node has none (a setting linked to an empty spread). Before,
    // it followed such a node to none, and so did every node below it: an
    // effect's empty "Gain" left the renderer at the end of the chain no
    // slices, and it never opened its device.
    static TKDirectShowNodePin* New(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                    const GUID& MajorType, TKPinDirection ADirection,
                                    TKPinSliceMode ASliceMode = cmpsmNode, std::int32_t Order = 0);
    void Create() override;
    void Destroy() override;
    TKBasicNodePin* CreateNew(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                              const KMethod&, const KMethod&, TKPinDirection ADirection, TKNodeSubType*,
                              TKPinSliceMode ASliceMode, std::int32_t Order) override {
        return New(Owner, Name, Method, MajorType, ADirection, ASliceMode, Order);
    }

    // The inherited answer; two media pins of different major types:
    // cmcrMediaMismatch.
    TKConnectResult CanConnect(TKPin* Other, bool Replacing) override;

    // Keeps Pin (with a reference) in place of the one held.
    void SetFilterPin(IPin* Pin);
    IPin* GetFilterPin() const { return FFilterPin.Get(); }
    // Inputs: connects Upstream's filter pin to this one's in the graph
    // through intelligent connect.
    void ConnectFrom(TKDirectShowNodePin* Upstream);
    // A linked input whose filter pin is not connected in the graph connects
    // from its link; an unlinked one is left alone.
    void EnsureConnected();
    // Outputs: rebuilds the node of the input linked to it.
    void RebuildDownstream();
    // Outputs: the node of the input linked to it leaves the graph.
    void RemoveDownstreamNode();

    GUID MajorType;
    bool ConnectedInGraph = false;
    TKDirectShowNode9* Node = nullptr;

private:
    void HandleConnect(void* Sender, const TKVariant& Value);
    void HandleDisconnect(void* Sender, const TKVariant& Value);
    media::ComPtr<IPin> FFilterPin;
};

class TKDirectShowNode9 : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "DShow9"; }
    TKDirectShowNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    // Takes the filter out of the graph before the pins go.
    void Destroy() override;

    virtual TKDirectShowNode9* GetSourceNode() { return nullptr; }
    virtual bool HasSource() { return false; }
    // Whether the node is still to learn what its filter will offer (a file to
    // be read): its pins get their filter pins, and its links are made, later.
    virtual bool IsOpening() const { return false; }
    // Why Pin (one of the node's) has no filter pin to connect, where the node
    // knows better than that it has none ("" when it does not).
    virtual std::string NoFilterReason(const TKDirectShowNodePin* /*Pin*/) const { return {}; }
    // Rebinds the pins' filter pins after a graph change; marks the node pins changed.
    virtual void UpdatePins();
    // The node's outputs, at most once per frame (EvaluateOutputs).
    virtual void Evaluate() {}
    virtual void AddToGraph();
    virtual std::string GetFilterName();
    virtual void ReleaseFilter();
    virtual void Rebuild() {}
    virtual void RemoveFromGraph();
    virtual FilterGraph* GetGraphBuilder();

    // 0 stop, 1 pause, 2 run. A stop is done on return; a pause or a run goes
    // on beside the frames (the stream's preroll: opening, typefinding, the
    // decoder's first picture), which never wait for it.
    void SetGraphState(std::int32_t State);
    // The state the graph is in or on its way to; never waits.
    std::int32_t GetGraphState();
    FilterGraph* GetCachedGraphBuilder();
    // InGraph cleared when the filter is no longer in a graph.
    void ForgetLostGraph();
    // Removes every filter below Pin in the graph, depth first.
    void RemoveDownstreamFilters(IPin* Pin);
    // The evaluate callback of every output.
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKPinMethod EvaluateMethod() { return ZK_PIN_METHOD(this, TKDirectShowNode9, EvaluateOutputs); }

    media::ComPtr<FilterGraph> GraphBuilder;
    bool InGraph = false;
    media::ComPtr<IBaseFilter> Filter;
    bool Dirty = false;
    // Set while the node is being freed: link changes then rebuild nothing.
    bool Destroying = false;
};

class TKDirectShowSourceNode9 : public TKDirectShowNode9 {
public:
    TKDirectShowSourceNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Destroy() override;

    TKDirectShowNode9* GetSourceNode() override { return this; }
    bool HasSource() override { return true; }
    FilterGraph* GetGraphBuilder() override { return Graph.Get(); }

    // Where the graph is written while "Expose Graph to ROT" is on ("" when off).
    const std::string& GraphDumpFile() const { return FDumpFile; }
    // Writes the graph again (after a rebuild) while the dump is on.
    void RefreshGraphDump();

    media::ComPtr<FilterGraph> Graph;
    media::ComPtr<media::IReferenceClock> Clock;
    TKValuePin* ExposeGraphPin;
    TKEnumPin* ReferenceClockPin;

private:
    void ConfigChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void ApplyClock(std::int32_t Entry);
    void SetGraphDump(bool On);
    std::string FDumpFile;
};

class TKDirectShowDownstreamNode9 : public TKDirectShowNode9 {
public:
    TKDirectShowDownstreamNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    TKDirectShowNode9* GetSourceNode() override;
    bool HasSource() override { return GetSourceNode() != nullptr; }
    void Rebuild() override;
    // The node's per-frame work, after the chain above was pulled.
    virtual void Process() {}
    // Work that must be done before the chain above is pulled in this frame:
    // a change of the graph made after the pull comes too late for what the
    // source started delivering in the same frame.
    virtual void ProcessBeforeSource() {}

    TKDirectShowNodePin* Input = nullptr;

protected:
    // Add or remove by Input's link, stop, connect, rebind.
    void RebuildHere();
    // For a filter between Input and Output: as RebuildHere, with the node
    // below Output rebuilt before the final rebind; Joined runs right after
    // the node joined the graph.
    void RebuildPassThrough(TKDirectShowNodePin* Output, void (*Joined)(TKDirectShowDownstreamNode9*) = nullptr);
    // Out of the graph with everything below Output: the node linked there
    // leaves first, then the filters below, then this node's filter.
    void RemovePassThrough(TKDirectShowNodePin* Output);
    // Input and Out on the filter's pins "In" and "Out" (none without a
    // filter; a missing one is logged).
    void BindInOutPins(TKDirectShowNodePin* Out);

private:
    void Frame(void* Sender, const TKVariant& Value);
};

// A video renderer on the renderless video renderer; subclasses create its
// filter (CreateFilter) and read its pictures.
class TKAbstractVMR9Node : public TKDirectShowDownstreamNode9 {
public:
    TKAbstractVMR9Node(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    std::string GetFilterName() override { return "Video Mixing Renderer 9"; }
    void Evaluate() override;
    void UpdatePins() override;
    void Process() override;
    // Filter := a new renderer from the media layer; warns when there is none.
    virtual void CreateFilter();

    TKValuePin* AverageFramerate;
    TKValuePin* AverageSyncOffset;
    TKValuePin* DevSyncOffset;
    TKValuePin* FramesDrawn;
    TKValuePin* FramesDropped;
    TKValuePin* Jitter;
    TKStringPin* MediaSubType;

private:
    void ReadMediaSubType();
};

enum TKAudioSampleFormat : std::uint8_t {
    asf8BitMono,
    asf8BitStereo,
    asf16BitMono,
    asf16BitStereo,
    asfUnsupported,
};

// The sample grabber's callback: counts buffers and hands them on while enabled.
class TKSampleGrabberCallback : public media::ISampleGrabberCB {
public:
    using THandler = std::function<HRESULT(std::uint8_t* Buffer, std::int32_t Length, double SampleTime)>;
    explicit TKSampleGrabberCallback(THandler AHandler) : FHandler(std::move(AHandler)) {}
    HRESULT BufferCB(double SampleTime, std::uint8_t* Buffer, std::int32_t Length) override;
    std::int32_t GetCount() const;
    void SetEnabled(bool Value);

private:
    mutable std::mutex FLock;
    std::int32_t FCount = 0;
    bool FEnabled = false;
    THandler FHandler;
};

class TKAudioAnalysisNode : public TKDirectShowDownstreamNode9 {
public:
    TKAudioAnalysisNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Destroy() override;
    void AddToGraph() override;
    void RemoveFromGraph() override;
    void UpdatePins() override;
    void Rebuild() override;
    void Evaluate() override;
    // Streaming thread: one buffer of FrameCount frames; no lock held.
    virtual void AnalyzeBuffer(const std::uint8_t* /*Buffer*/, std::int32_t /*FrameCount*/, double /*SampleTime*/,
                               std::int32_t /*SampleRate*/, TKAudioSampleFormat /*Format*/) {}
    // The grabber's buffer handler (streaming thread).
    HRESULT HandleBuffer(std::uint8_t* Buffer, std::int32_t Length, double SampleTime);
    // Reads the grabber's connected format (0 / 8 / 0 when it is no PCM audio).
    void ReadFormat();
    void SetFormat(std::int32_t Rate, std::int32_t Bits, std::int32_t ChannelCount);

    media::ComPtr<IBaseFilter> NullRenderer;
    media::ComPtr<TKSampleGrabberCallback> Callback;
    media::ISampleGrabber* Grabber = nullptr;  // Filter as the grabber
    std::mutex Lock;
    std::int32_t SampleRate = 0;
    std::int32_t BitsPerSample = 8;
    std::int32_t Channels = 0;
    std::atomic<std::int32_t> LastFrameCount{0};
    double BuffersPerFrame = 0;
    std::int32_t LastBufferCount = 0;
    TKValuePin* BuffersPerFramePin;
    TKValuePin* BufferSizePin;
};

}  // namespace zarn
