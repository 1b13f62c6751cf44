#include "nodes/media/VideoWriter.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/media/StreamFilters.h"
#include "utils/Errors.h"
#include "utils/Paths.h"
#include "utils/WritePath.h"

namespace zarn {

namespace {

constexpr std::size_t KMaxWriterNameLength = 16;
constexpr std::size_t KMaxWriterPathLength = 2048;

TKPatch* ParentPatchOf(TKNode* Node) {
    return Node->ParentPatches.Count() > 0 ? dynamic_cast<TKPatch*>(Node->GetParentPatch(0)) : nullptr;
}

// The folder of the patch's file ("" for a patch never saved).
std::string PatchFolderOf(TKNode* Node) {
    TKPatch* patch = ParentPatchOf(Node);
    const std::string file = patch && patch->PatchClass ? patch->PatchClass->FileName : std::string();
    return IsAbsolutePath(file) ? ExtractFilePath(file) : std::string();
}

// A node's state in the graph changes only while it is stopped: the state
// the graph had before, so that it can go back to it.
std::int32_t StateBefore(TKDirectShowNode9* Node) {
    TKDirectShowNode9* source = Node->GetSourceNode();
    return source && source->GetGraphBuilder() ? Node->GetGraphState() : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TKFileWrite9

void TKFileWrite9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Writes a DirectShow video stream to an AVI file");
}

TKFileWrite9::TKFileWrite9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId) {
    Input = TKDirectShowNodePin::New(this, "Video Input", TKPinMethod(), media::MEDIATYPE_Video, cmpdInput);
    RecordPin = TKDiffValuePin::New(this, "Record", TKPinMethod(), cmpdInput, GValueBoolean);
    FilenamePin = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, StringTypeLib()->MediaFile);
    IBaseFilter* mux = nullptr;
    IBaseFilter* null = nullptr;
    if (media::SUCCEEDED(LogHResult(media::CreateInstance(media::CLSID_AviDest, &mux), cmlError))) Mux.Attach(mux);
    if (media::SUCCEEDED(LogHResult(media::CreateInstance(media::CLSID_NullRenderer, &null), cmlError)))
        NullSink.Attach(null);
    NewFileWriter();
}

void TKFileWrite9::Destroy() {
    Destroying = true;
    TKDirectShowDownstreamNode9::Destroy();
    ReportNoFrames();
    Mux.Reset();
    NullSink.Reset();
}

void TKFileWrite9::NewFileWriter() {
    IBaseFilter* writer = nullptr;
    if (media::SUCCEEDED(LogHResult(media::CreateInstance(media::CLSID_FileWriter, &writer), cmlError)))
        Filter.Attach(writer);
}

std::string TKFileWrite9::GetFilterName() { return RecordPin->GetBoolean(0) ? "AVI Mux" : "Null Renderer"; }

std::string TKFileWrite9::TargetPath() {
    TKPatch* patch = ParentPatchOf(this);
    const std::string text = FilenamePin->GetString(0);
    return patch ? FilenamePin->GetPath(0, patch) : text;
}

void TKFileWrite9::ForgetLostFilters() {
    IBaseFilter* joined = Mode == 1 ? NullSink.Get() : Mux.Get();
    FilterGraph* graph = nullptr;
    std::string name;
    if (!InGraph || (joined && (joined->QueryFilterInfo(name, &graph), graph))) return;
    // Taken out with what hung below an upstream pin; that stopped the graph.
    EndRecording();
    InGraph = false;
    GraphBuilder.Reset();
}

void TKFileWrite9::AddToGraph() {
    ForgetLostFilters();
    if (InGraph) return;
    FilterGraph* builder = GetCachedGraphBuilder();
    if (!builder) return;
    SetGraphState(0);
    std::string name = GetFilterName();
    if (name.size() > KMaxWriterNameLength) name.resize(KMaxWriterNameLength);
    const bool record = RecordPin->GetBoolean(0);
    if (!record) {
        // Only what was added counts as in the graph: nothing is removed later
        // that never joined it.
        InGraph = NullSink && media::SUCCEEDED(LogHResult(builder->AddFilter(NullSink.Get(), name), cmlError));
        Mode = 1;
        UpdatePins();
        return;
    }
    Mode = 0;
    auto* writer = dynamic_cast<media::TKFileWriterFilter*>(Filter.Get());
    const std::string typed = FilenamePin->GetString(0);
    std::string path = TargetPath();
    if (path.size() > KMaxWriterPathLength) path.resize(KMaxWriterPathLength);
    std::string reason;
    if (!Mux || !writer) {
        LogError("No AVI multiplexer or file writer to record with");
    } else if (typed.empty()) {
        LogError("Cannot record: no file name");
    } else if (!IsWritePathAllowed(path, PatchFolderOf(this), &reason)) {
        LogError("Not writing " + typed + ": " + reason);
    } else {
        auto file = std::make_unique<TKReplacingFile>();
        if (!file->Open(path)) {
            LogError("Cannot record to " + typed + ": " + file->Error());
        } else if (media::SUCCEEDED(LogHResult(writer->SetFileName(file->TempPath(), nullptr), cmlError)) &&
                   media::SUCCEEDED(LogHResult(writer->SetMode(1), cmlError))) {
            const bool muxAdded = media::SUCCEEDED(LogHResult(builder->AddFilter(Mux.Get(), name), cmlError));
            const bool writerAdded =
                muxAdded && media::SUCCEEDED(LogHResult(builder->AddFilter(Filter.Get(), path), cmlError));
            if (writerAdded) {
                LogHResult(builder->Connect(GetFilterPin(Mux.Get(), 1, 0), GetFilterPin(Filter.Get(), 0, 0)),
                           cmlError);
                FRecording = std::move(file);
                // A recording a rebuild cut off before its first frame goes on in this one.
                FNoFrames.clear();
                InGraph = true;
            } else if (muxAdded) {
                LogHResult(builder->RemoveFilter(Mux.Get()), cmlError);
            }
        }
    }
    UpdatePins();
}

void TKFileWrite9::RemoveFromGraph() {
    ForgetLostFilters();
    if (!InGraph) return;
    // Stopping the graph finishes the multiplexer's file.
    SetGraphState(0);
    LogDebug("Removing node: " + GetFilterName() + " from filtergraph");
    FilterGraph* builder = GetCachedGraphBuilder();
    if (!builder) return;
    if (Mode == 1) {
        LogHResult(builder->RemoveFilter(NullSink.Get()), cmlError);
    } else {
        LogHResult(builder->RemoveFilter(Filter.Get()), cmlError);
        LogHResult(builder->RemoveFilter(Mux.Get()), cmlError);
        EndRecording();
    }
    InGraph = false;
    GraphBuilder.Reset();
    UpdatePins();
}

void TKFileWrite9::EndRecording() {
    if (!FRecording) return;
    std::unique_ptr<TKReplacingFile> file = std::move(FRecording);
    auto* writer = dynamic_cast<media::TKFileWriterFilter*>(Filter.Get());
    std::string reason = "no file writer";
    // A graph that never ran with this recording wrote nothing into it: a
    // rebuild that takes the writer out and puts it back (a link made, a codec
    // chosen) ends it without a word, and the next recording begins.
    if (writer && !writer->Started()) {
        file->Abort();
        LogDebug("The recording to " + file->Target() + " never started");
        return;
    }
    // A branch that held on to its frames past the stop's patience: the file
    // was closed without them.
    if (auto* mux = dynamic_cast<media::TKAviMuxFilter*>(Mux.Get())) {
        const media::TKDrainReport drain = mux->LastDrain();
        if (!drain.Drained)
            LogError("The recording to " + file->Target() + " was closed without the frames still on their way: " +
                     std::to_string(drain.Entered > drain.Muxed ? drain.Entered - drain.Muxed : 0) + " of " +
                     std::to_string(drain.Entered) + " frames dropped");
    }
    if (writer && writer->IsComplete(reason)) {
        // A whole AVI without a single frame (a recording started on a clip
        // played to its end) once took the place of the user's file.
        if (media::AviFrameCount(file->TempPath()) == 0) {
            std::error_code ec;
            const bool previous = std::filesystem::exists(file->Target(), ec);
            file->Abort();
            FNoFrames = "The recording to " + file->Target() + " got no frames; " +
                        (previous ? "the previous file is kept" : "no file was written");
            return;
        }
        if (!file->Commit()) LogError("Cannot finish " + file->Target() + ": " + file->Error());
        return;
    }
    file->Abort();
    LogError("The recording to " + file->Target() + " was not finished (" + reason + "); the previous file is kept");
}

void TKFileWrite9::UpdatePins() {
    TKDirectShowDownstreamNode9::UpdatePins();
    IPin* pin = nullptr;
    if (InGraph) pin = GetFilterPin(Mode == 1 ? NullSink.Get() : Mux.Get(), 0, 0);
    Input->SetFilterPin(pin);
}

// Before the source is pulled: a source whose "Play" is switched on in the
// same frame as "Record" starts into the recording. Done after the pull, its
// first frames went to the null renderer and the recording began without them.
// A source about to rebuild its graph in this frame takes the writer out and
// in again; the change then waits for the pull, as the graph it joins is only
// settled after it.
void TKFileWrite9::ProcessBeforeSource() {
    TKDirectShowNode9* source = GetSourceNode();
    if (!source || source->Dirty) return;
    RecordPin->Update(true);
    FilenamePin->Update(true);
    ApplyRecordChange();
    FChangeApplied = true;
}

void TKFileWrite9::Process() {
    if (!std::exchange(FChangeApplied, false)) ApplyRecordChange();
    ReportNoFrames();
}

// A recording without a frame is told once the frame's rebuilds are over: the
// graph's rebuilds (a link made, a file opened) take the writer out and put
// it back with a new recording, which goes on where the cut-off one began.
void TKFileWrite9::ReportNoFrames() {
    if (!FNoFrames.empty()) LogError(std::exchange(FNoFrames, std::string()));
}

void TKFileWrite9::ApplyRecordChange() {
    if (!RecordPin->IsSliceChanged(0) && !FilenamePin->IsSliceChanged(0)) return;
    const std::int32_t state = StateBefore(this);
    ReleaseFilter();
    NewFileWriter();
    Rebuild();
    SetGraphState(RecordPin->GetBoolean(0) ? 2 : state);
}

// ---------------------------------------------------------------------------
// TKCompress9

void TKCompress9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Compresses a DirectShow video stream");
}

TKCompress9::TKCompress9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId) {
    CodecEnum = new TKEnumSubType("VideoCodecs");
    Codecs = EnumerateDevices(media::CLSID_VideoCompressorCategory);
    CodecEnum->AddStrings(Codecs->Names);
    CodecEnum->SetDefaultIndex(0);
    Input = TKDirectShowNodePin::New(this, "Video Input", TKPinMethod(), media::MEDIATYPE_Video, cmpdInput);
    PropertyPagePin = TKDiffValuePin::New(this, "Property Page", TKPinMethod(), cmpdInput, GValueBang);
    VideoCodecPin = TKEnumPin::New(this, "Video Codec", TKPinMethod(), cmpdInput, CodecEnum);
    Output = TKDirectShowNodePin::New(this, "Video Output", EvaluateMethod(), media::MEDIATYPE_Video, cmpdOutput);
    SelectCodec();
}

void TKCompress9::Destroy() {
    TKDirectShowDownstreamNode9::Destroy();
    PageThread.reset();
    delete CodecEnum;
    CodecEnum = nullptr;
}

void TKCompress9::SelectCodec() {
    if (Filter) ReleaseFilter();
    const std::int32_t entry = VideoCodecPin->GetValidOrd(0);
    CodecName = ChosenCodec();
    if (CodecName.empty()) return;
    IBaseFilter* filter = nullptr;
    FindDeviceFilter(media::CLSID_VideoCompressorCategory, Codecs->GetDevicePath(entry), CodecName, &filter);
    if (!filter) {
        LogError("Cannot create the video codec " + CodecName);
        return;
    }
    Filter.Attach(filter);
    try {
        GUID clsid;
        Codecs->GetGuid(CodecName, clsid);
        if (!(clsid == media::CLSID_DVVidEnc)) return;
        IBaseFilter* mux = nullptr;
        if (media::SUCCEEDED(LogHResult(media::CreateInstance(media::CLSID_DVMux, &mux), cmlError)))
            DVMux.Attach(mux);
        if (auto* encoder = dynamic_cast<media::TKVideoCompressorFilter*>(filter)) {
            std::int32_t video = 0, dv = 0, resolution = 0;
            if (media::SUCCEEDED(encoder->get_IFormatResolution(video, dv, resolution, 0, nullptr)))
                encoder->put_IFormatResolution(video, dv, 2001, 0, nullptr);
        }
    } catch (const std::exception&) {  // NOLINT: a codec without a class simply has no DV muxer
    }
}

void TKCompress9::AddToGraph() {
    ForgetLostGraph();
    if (InGraph || !Filter) return;
    LogDebug("Adding node to filtergraph: " + GetClassFullName());
    FilterGraph* builder = GetCachedGraphBuilder();
    if (!builder) return;
    HRESULT hr = LogHResult(builder->AddFilter(Filter.Get(), CodecName), cmlError);
    if (DVMux && media::SUCCEEDED(hr)) {
        hr = LogHResult(builder->AddFilter(DVMux.Get(), "DV Muxer"), cmlError);
        if (media::FAILED(hr)) builder->RemoveFilter(Filter.Get());
    }
    InGraph = media::SUCCEEDED(hr);
    UpdatePins();
}

void TKCompress9::UpdatePins() {
    TKDirectShowDownstreamNode9::UpdatePins();
    Input->SetFilterPin(GetFilterPin(Filter.Get(), 0, 0));
    IPin* out = DVMux ? GetFilterPin(DVMux.Get(), 1, 0) : GetFilterPin(Filter.Get(), 1, 0);
    Output->SetFilterPin(out);
    if (!Output->IsConnected() && out && InGraph) RemoveDownstreamFilters(out);
}

std::string TKCompress9::ChosenCodec() {
    const std::int32_t entry = VideoCodecPin->GetValidOrd(0);
    return entry >= 0 ? CodecEnum->GetEntryName(entry) : std::string();
}

void TKCompress9::Rebuild() {
    // A patch makes its links before the node's first frame: the codec the
    // patch chose joins the graph, not the list's first, which the links once
    // connected (a codec the multiplexer cannot take, logged as a failure)
    // before the frame replaced it.
    if (const std::string chosen = ChosenCodec(); !chosen.empty() && chosen != CodecName) SelectCodec();
    if (!GetSourceNode() || !Filter) return;
    if (Input->GetConnectionCount() == 1)
        AddToGraph();
    else
        RemoveFromGraph();
    SetGraphState(0);
    Input->EnsureConnected();
    if (DVMux && InGraph) {
        IPin* encoded = GetFilterPin(Filter.Get(), 1, 0);
        media::ComPtr<IPin> peer;
        if (encoded && media::FAILED(encoded->ConnectedTo(peer.Put()))) {
            if (FilterGraph* builder = GetCachedGraphBuilder())
                LogHResult(builder->Connect(encoded, GetFilterPin(DVMux.Get(), 0, 0)), cmlError);
        } else {
            RemoveDownstreamFilters(GetFilterPin(DVMux.Get(), 1, 0));
        }
    }
    Output->RebuildDownstream();
    UpdatePins();
}

void TKCompress9::RemoveFromGraph() {
    ForgetLostGraph();
    if (!InGraph) return;
    SetGraphState(0);
    if (Output->IsConnected())
        if (auto* down = dynamic_cast<TKDirectShowNodePin*>(Output->GetConnection(0)); down && down->Node)
            down->Node->RemoveFromGraph();
    RemoveDownstreamFilters(Output->GetFilterPin());
    LogDebug("Removing node: " + GetFilterName() + " from filtergraph");
    FilterGraph* builder = GetCachedGraphBuilder();
    if (!builder) return;
    HRESULT hr = LogHResult(builder->RemoveFilter(Filter.Get()), cmlError);
    if (DVMux && media::SUCCEEDED(hr)) hr = LogHResult(builder->RemoveFilter(DVMux.Get()), cmlError);
    if (hr == media::S_OK) {
        InGraph = false;
        GraphBuilder.Reset();
    }
    UpdatePins();
}

void TKCompress9::ReleaseFilter() {
    TKDirectShowDownstreamNode9::ReleaseFilter();
    DVMux.Reset();
}

void TKCompress9::Process() {
    if (const std::string chosen = ChosenCodec();
        VideoCodecPin->IsSliceChanged(0) && !chosen.empty() && chosen != CodecName) {
        const std::int32_t state = StateBefore(this);
        SelectCodec();
        if (TKDirectShowNode9* source = GetSourceNode()) source->Rebuild();
        SetGraphState(state);
    }
    if (PropertyPagePin->IsSliceChanged(0) && PropertyPagePin->GetBoolean(0) && Filter)
        PageThread = std::make_unique<TKPPageThread>(Filter.Get());
}

}  // namespace zarn
