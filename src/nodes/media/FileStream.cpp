#include "nodes/media/FileStream.h"

#include <cmath>
#include <optional>

#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/media/FileSource.h"

namespace zarn {

namespace {

constexpr std::uint32_t KCanSeekAbsolute = 0x1, KCanSeekForwards = 0x2, KCanSeekBackwards = 0x4,
                        KCanGetCurrentPos = 0x8, KCanGetStopPos = 0x10, KCanGetDuration = 0x20,
                        KCanPlayBackwards = 0x40;

bool EndsWith(const std::string& Text, const char* Suffix) {
    const std::string s(Suffix);
    return Text.size() >= s.size() && Text.compare(Text.size() - s.size(), s.size(), s) == 0;
}

// Seconds to 100 ns units (sign dropped, rounded).
media::REFERENCE_TIME ToReferenceTime(double Seconds) {
    const double t = std::fabs(Seconds) * 1e7;
    return std::isfinite(t) && t < 9.2e18 ? static_cast<media::REFERENCE_TIME>(std::llround(t)) : 0;
}

}  // namespace

std::string SeekingCapabilitiesText(std::uint32_t Capabilities) {
    static const struct {
        std::uint32_t Bit;
        const char* Text;
    } names[] = {{0x1, "CanSeekAbsolute  "}, {0x2, "CanSeekForwards  "}, {0x4, "CanSeekBackwards  "},
                 {0x40, "CanPlayBackwards  "}, {0x8, "CanGetCurrentPos  "}, {0x10, "CanGetStopPos  "},
                 {0x20, "CanGetDuration  "}, {0x80, "CanDoSegments  "}};
    std::string text;
    for (const auto& n : names)
        if (Capabilities & n.Bit) text += n.Text;
    return text;
}

GUID FileSourceClassFor(const std::string& Text, bool IsUrl) {
    auto any = [&](std::initializer_list<const char*> Exts) {
        for (const char* e : Exts)
            if (EndsWith(Text, e)) return true;
        return false;
    };
    if (IsUrl) {
        if (any({".wmv", ".wma", ".asf"})) return media::CLSID_WMAsfReader;
        if (any({".asx"})) return media::CLSID_AsxFilter;
        return media::CLSID_URLReader;
    }
    if (any({".wmv", ".wma"})) return media::CLSID_WMAsfReader;
    if (any({".mov", ".qt"})) return media::CLSID_QuickTimeSource;
    if (any({".mkv", ".mka"})) return media::CLSID_MatroskaSource;
    if (any({".rm", ".ram", ".rmvb", ".rpx", ".smi", ".smil", ".rt", ".rp"})) return media::CLSID_RealMediaSource;
    return media::CLSID_AsyncReader;
}

void TKFileSourceNode9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Reads a DirectShow steam from disk");
}

TKFileSourceNode9::TKFileSourceNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKDirectShowSourceNode9(AClass, ParentPatch, ANodeId) {
    const TKPinMethod evaluate = EvaluateMethod();
    PlayPin = TKDiffValuePin::New(this, "Play", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    LoopPin = TKDiffValuePin::New(this, "Loop", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    StartTimePin = TKValuePin::New(this, "Start Time", TKPinMethod(), cmpdInput, GValueTime, cmpsmSingle);
    EndTimePin = TKValuePin::New(this, "End Time", TKPinMethod(), cmpdInput, GValueTime, cmpsmSingle);
    DoSeekPin = TKDiffValuePin::New(this, "Do Seek", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    SeekPositionPin = TKDiffValuePin::New(this, "Seek Position", TKPinMethod(), cmpdInput, GValueTime, cmpsmSingle);
    SpeedPin = TKDiffValuePin::New(this, "Speed", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmSingle);
    FilenamePin =
        TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, StringTypeLib()->MediaFile, cmpsmSingle);
    AudioPin = TKDirectShowNodePin::New(this, "Audio", evaluate, media::MEDIATYPE_Audio, cmpdOutput, cmpsmSingle);
    MidiPin = TKDirectShowNodePin::New(this, "Midi", evaluate, media::MEDIATYPE_Midi, cmpdOutput, cmpsmSingle);
    VideoPin = TKDirectShowNodePin::New(this, "Video", evaluate, media::MEDIATYPE_Video, cmpdOutput, cmpsmSingle);
    DurationPin = TKValuePin::New(this, "Duration", evaluate, cmpdOutput, GValueTime, cmpsmSingle);
    PositionPin = TKValuePin::New(this, "Position", evaluate, cmpdOutput, GValueTime, cmpsmSingle);
    CapabilitiesPin = TKStringPin::New(this, "Seeking Capabilities", evaluate, cmpdOutput,
                                       StringTypeLib()->Multiline, cmpsmSingle);
    BytesToReadPin = TKValuePin::New(this, "Bytes to Read", evaluate, cmpdOutput, GValueMemoryBytes, cmpsmSingle);
    // The streams and facts of the file: an empty setting only changes nothing.
    KeepOutputCountsOfEmptyNode(*this);
}

std::string TKFileSourceNode9::GetFilterName() { return media::StripUserInfo(FileName); }

void TKFileSourceNode9::SetPositions(std::uint32_t CurrentFlags, std::uint32_t StopFlags, double Current,
                                     double Stop, bool CheckCurrent) {
    if (!Graph) return;
    const media::REFERENCE_TIME current = ToReferenceTime(Current);
    const media::REFERENCE_TIME stop = ToReferenceTime(Stop);
    if (CheckCurrent) {
        media::REFERENCE_TIME now = 0;
        Graph->GetCurrentPosition(now);
        if (stop > 0 && now > stop) CurrentFlags = 1;
    }
    Graph->SetPositions(current, CurrentFlags, stop, StopFlags);
}

void TKFileSourceNode9::TakeOutFilter() {
    if (!Filter) return;
    SetGraphState(0);
    for (IPin* pin : Filter->Pins()) {
        media::PIN_DIRECTION dir = media::PINDIR_INPUT;
        pin->QueryDirection(dir);
        if (dir == media::PINDIR_OUTPUT) RemoveDownstreamFilters(pin);
    }
    RemoveFromGraph();
    if (Graph) LogHResult(Graph->RemoveFilter(Filter.Get()), cmlError);
    InGraph = false;
    Filter.Reset();
    FProbe.Abandon();  // a probe of the old file no longer counts
    Capabilities = 0;
    UpdatePins();
}

void TKFileSourceNode9::OpenMediaFile() {
    ProgressAvailable = false;
    TakeOutFilter();
    const std::string text = FilenamePin->GetString(0);
    if (text.empty()) return;
    GUID clsid;
    if (media::IsUrl(text)) {
        if (!media::IsAcceptedScheme(text)) {
            FileName.clear();
            LogWarning("Only file, http and https addresses can be opened: " + media::StripUserInfo(text));
            return;
        }
        clsid = FileSourceClassFor(text, true);
        ProgressAvailable = clsid == media::CLSID_URLReader;
        FileName = text;
    } else {
        TKNode* patch = ParentPatches.Count() > 0 ? GetParentPatch(0) : nullptr;
        FileName = patch ? FilenamePin->GetPath(0, patch) : text;
        clsid = FileSourceClassFor(FileName, false);
    }
    IBaseFilter* filter = nullptr;
    if (media::FAILED(LogHResult(media::CreateInstance(clsid, &filter), cmlError))) return;
    Filter.Attach(filter);
    AddToGraph();
    Rebuild();
}

void TKFileSourceNode9::AddToGraph() {
    if (InGraph || !Filter || !Graph) return;
    LogDebug("Adding node to filtergraph: " + GetClassFullName());
    std::string name = GetFilterName();
    if (name.size() > 2048) name.resize(2048);
    if (media::FAILED(LogHResult(Graph->AddFilter(Filter.Get(), name), cmlError))) return;
    InGraph = true;
    // The probe runs on a thread of its own: the filter gets its pins in the frame
    // its answer is there (FinishOpening).
    if (auto* source = dynamic_cast<media::TKFileSourceFilter*>(Filter.Get()); source && !source->Loaded()) {
        // The probe and the source read the one file opened here.
        std::string uri;
        std::shared_ptr<const media::TKMediaFile> file;
        if (const media::HRESULT hr = media::MediaFileUri(FileName, uri, nullptr, &file); media::FAILED(hr))
            RefuseFile(hr);
        else
            FProbe.Start([uri, file] {
                media::TKMediaFacts facts = media::ProbeMediaUri(uri);
                facts.File = file;
                return facts;
            });
    }
    UpdatePins();
}

void TKFileSourceNode9::RefuseFile(media::HRESULT Answer, const std::string& Reason) {
    const std::string why = media::MediaFileRefusal(Answer, Reason);
    if (why.empty()) LogHResult(Answer, cmlError);
    LogWarning("Cannot open " + media::StripUserInfo(FileName) + (why.empty() ? "" : ": " + why));
}

void TKFileSourceNode9::FinishOpening(const media::TKMediaFacts& Facts) {
    auto* source = dynamic_cast<media::TKFileSourceFilter*>(Filter.Get());
    if (!source || !Graph) return;
    // The source gets its elements while the graph stands still; the settings are
    // applied again below (Rebuild marks the node dirty).
    SetGraphState(0);
    if (const media::HRESULT hr = source->Load(FileName, Facts); media::FAILED(hr)) RefuseFile(hr, Facts.Reason);
    UpdatePins();
    Rebuild();
}

void TKFileSourceNode9::RemoveFromGraph() {
    for (TKDirectShowNodePin* out : {AudioPin, MidiPin, VideoPin})
        if (out->IsConnected())
            if (auto* down = dynamic_cast<TKDirectShowNodePin*>(out->GetConnection(0)); down && down->Node)
                down->Node->RemoveFromGraph();
    UpdatePins();
}

void TKFileSourceNode9::BindOutput(TKDirectShowNodePin* Output) {
    if (Output->IsConnected())
        if (auto* down = dynamic_cast<TKDirectShowNodePin*>(Output->GetConnection(0)); down && down->GetFilterPin()) {
            media::ComPtr<IPin> peer;
            if (media::SUCCEEDED(down->GetFilterPin()->ConnectedTo(peer.Put()))) {
                Output->SetFilterPin(peer.Get());
                return;
            }
        }
    // The stream pin of the output's kind on the source filter.
    IPin* candidate = nullptr;
    const char* name = Output == VideoPin ? "Video" : Output == AudioPin ? "Audio" : "Midi";
    for (IPin* pin : Filter->Pins())
        if (pin->QueryId() == name) candidate = pin;
    if (candidate && !Output->IsConnected()) RemoveDownstreamFilters(candidate);
    Output->SetFilterPin(candidate);
}

void TKFileSourceNode9::UpdatePins() {
    TKDirectShowSourceNode9::UpdatePins();
    for (TKDirectShowNodePin* out : {AudioPin, MidiPin, VideoPin}) {
        if (Filter)
            BindOutput(out);
        else
            out->SetFilterPin(nullptr);
    }
}

void TKFileSourceNode9::Rebuild() {
    for (TKDirectShowNodePin* out : {AudioPin, MidiPin, VideoPin}) {
        out->RebuildDownstream();
        UpdatePins();
    }
    Dirty = true;
    RefreshGraphDump();
}

bool TKFileSourceNode9::IsOpening() const {
    return Opening() || (!Filter && FilenamePin->SliceCount > 0 && !FilenamePin->GetString(0).empty());
}

std::string TKFileSourceNode9::NoFilterReason(const TKDirectShowNodePin* Pin) const {
    const std::string name = media::StripUserInfo(FileName);
    if (name.empty()) return {};
    auto* source = dynamic_cast<media::TKFileSourceFilter*>(Filter.Get());
    if (!source || !source->Loaded()) return name + " could not be opened";
    const char* kind = Pin == VideoPin ? "video" : Pin == AudioPin ? "audio" : "MIDI";
    return name + " has no " + kind + " stream";
}

void TKFileSourceNode9::Evaluate() {
    if (FilenamePin->IsSliceChanged(0) || Dirty) OpenMediaFile();
    if (std::optional<media::TKMediaFacts> facts = FProbe.Take()) FinishOpening(*facts);
    // Opening rebuilt the graph: every setting below is applied again.
    const bool dirty = Dirty;
    if (!Graph) return;
    const bool loop = LoopPin->GetBoolean(0);
    const bool play = PlayPin->GetBoolean(0);
    const bool doSeek = DoSeekPin->GetBoolean(0);
    if (LoopPin->IsSliceChanged(0)) {
        if (loop)
            SetPositions(0, 1, StartTimePin->GetValue(0), EndTimePin->GetValue(0), true);
        else
            SetPositions(0, 1, 0, 0, false);  // the end (see below)
    }
    if (doSeek) SetPositions(1, 0, SeekPositionPin->GetValue(0), 0, false);
    if (loop && play) {
        std::int32_t code = 0;
        std::intptr_t p1 = 0, p2 = 0;
        // A bounded number a frame: a stream ending again and again must not hold it.
        for (int taken = 0; taken < 64 && media::SUCCEEDED(Graph->GetEvent(code, p1, p2, 1)); ++taken) {
            if (code == media::EC_COMPLETE) LoopDone = true;
            Graph->FreeEventParams(code, p1, p2);
        }
        if ((LoopDone || dirty) && !doSeek)
            SetPositions(1, 1, StartTimePin->GetValue(0), EndTimePin->GetValue(0), false);
        LoopDone = false;
    }
    if (PlayPin->IsSliceChanged(0) || dirty) {
        if (play) {
            // From where it stands to the end (the current position is kept:
            // moving it to itself would show its frame again). The end is
            // named as such, not as the duration: a graph still on its way to
            // its first frame knows no duration, took the stop for one before
            // the end, and flushed the stream once it knew better, cutting
            // into a recording started in the same frame.
            if (!loop) SetPositions(0, 1, 0, 0, false);
            SetGraphState(2);
        } else {
            SetGraphState(1);
        }
    }
    if (SpeedPin->IsSliceChanged(0) || dirty) {
        const double speed = SpeedPin->GetValue(0);
        Graph->SetRate((Capabilities & KCanPlayBackwards) ? speed : std::fabs(speed));
    }
    media::REFERENCE_TIME duration = 0, position = 0;
    if (media::FAILED(Graph->GetDuration(duration)))
        if (auto* source = dynamic_cast<media::TKFileSourceFilter*>(Filter.Get()))
            duration = ToReferenceTime(source->ProbedDuration());
    Graph->GetCurrentPosition(position);
    DurationPin->SetValue(0, duration / 1e7);
    PositionSeconds = position / 1e7;
    PositionPin->SetValue(0, PositionSeconds);
    if (Capabilities == 0)
        if (auto* source = dynamic_cast<media::TKFileSourceFilter*>(Filter.Get()); source && source->Pins().size())
            Capabilities = source->ProbedSeekable() ? KCanSeekAbsolute | KCanSeekForwards | KCanSeekBackwards |
                                                          KCanGetCurrentPos | KCanGetStopPos | KCanGetDuration
                                                    : KCanGetCurrentPos | KCanGetDuration;
    CapabilitiesPin->SetString(0, SeekingCapabilitiesText(Capabilities));
    BytesToReadPin->SetValue(0, 0);
}

}  // namespace zarn
