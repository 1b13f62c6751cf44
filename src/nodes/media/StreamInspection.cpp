#include "nodes/media/StreamInspection.h"

#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/media/StreamFilters.h"

namespace zarn {

// ---------------------------------------------------------------------------
// TKDumpSampleNode9

void TKDumpSampleNode9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns the current mediasample as a String");
}

TKDumpSampleNode9::TKDumpSampleNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId) {
    const TKPinMethod evaluate = EvaluateMethod();
    Input = TKDirectShowNodePin::New(this, "Video", TKPinMethod(), media::MEDIATYPE_Video, cmpdInput);
    DumpPin = TKStringPin::New(this, "Dump", evaluate, cmpdOutput, StringTypeLib()->LongText);
    LengthPin = TKValuePin::New(this, "Actual Data Length", evaluate, cmpdOutput, GValueInteger);
    IBaseFilter* filter = nullptr;
    if (media::SUCCEEDED(LogHResult(media::CreateInstance(media::CLSID_DumpFilter, &filter), cmlError)))
        Filter.Attach(filter);
}

void TKDumpSampleNode9::Evaluate() {
    auto* dump = dynamic_cast<media::TKDumpFilter*>(Filter.Get());
    if (!dump || !GetSourceNode()) return;
    std::uint32_t length = 0;
    dump->get_Length(length);
    LengthPin->SetValue(0, length);
    LengthPin->RangeUpdated(0, 0, true);
    std::string text;
    dump->get_Text(text);
    DumpPin->SetString(0, text);
    DumpPin->RangeUpdated(0, 0, true);
}

void TKDumpSampleNode9::UpdatePins() {
    TKDirectShowDownstreamNode9::UpdatePins();
    Input->SetFilterPin(GetFilterPin(Filter.Get(), 0, 0));
}

// ---------------------------------------------------------------------------
// TKCheater9

void TKCheater9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Converts the directshowstream to the given MediaType");
}

TKCheater9::TKCheater9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId), Clsid(media::CLSID_CheaterInPlace) {
    Input = TKDirectShowNodePin::New(this, "Video Input", TKPinMethod(), media::MEDIATYPE_Video, cmpdInput);
    FirstFieldFirstPin = TKDiffValuePin::New(this, "FirstFieldFirst", TKPinMethod(), cmpdInput, GValueBooleanTrue);
    ClearTimeStampsPin = TKDiffValuePin::New(this, "Clear TimeStamps", TKPinMethod(), cmpdInput, GValueBoolean);
    DropSamplePin = TKDiffValuePin::New(this, "Drop Sample", TKPinMethod(), cmpdInput, GValueBoolean);
    Output = TKDirectShowNodePin::New(this, "Video Output", EvaluateMethod(), media::MEDIATYPE_Video, cmpdOutput);
    const TKPinMethod evaluate = EvaluateMethod();
    // The times of the stream: an empty setting only changes nothing.
    StreamTimePin = TKValuePin::New(this, "Stream Time", evaluate, cmpdOutput, GValueReal, cmpsmSingle);
    SampleStartTimePin = TKValuePin::New(this, "Sample Start Time", evaluate, cmpdOutput, GValueReal, cmpsmSingle);
    KeepOutputCountsOfEmptyNode(*this);
    CreateFilter();
}

void TKCheater9::CreateFilter() {
    IBaseFilter* filter = nullptr;
    if (media::SUCCEEDED(LogHResult(media::CreateInstance(Clsid, &filter), cmlError))) Filter.Attach(filter);
}

std::string TKCheater9::GetFilterName() { return Clsid == media::CLSID_Cheater ? "Cheater" : "CheaterInPlace"; }

void TKCheater9::Evaluate() {
    auto* cheater = dynamic_cast<media::TKCheaterFilter*>(Filter.Get());
    if (!cheater) return;
    cheater->put_FirstFieldFirst(FirstFieldFirstPin->GetBoolean(0));
    cheater->put_ClearTimeStamps(ClearTimeStampsPin->GetBoolean(0));
    cheater->put_DropSample(DropSamplePin->GetBoolean(0));
    std::int64_t streamTime = 0, sampleStart = 0;
    cheater->get_Times(streamTime, sampleStart);
    StreamTimePin->SetValue(0, static_cast<double>(streamTime));
    SampleStartTimePin->SetValue(0, static_cast<double>(sampleStart));
}

bool TKCheater9::InputConnected() const {
    IPin* pin = Input->GetFilterPin();
    media::ComPtr<IPin> peer;
    return pin && media::SUCCEEDED(pin->ConnectedTo(peer.Put()));
}

void TKCheater9::Rebuild() {
    if (!GetSourceNode() || !Filter) return;
    RebuildHere();
    if (Input->IsConnected() && !InputConnected()) {
        // The in-place filter refused the stream: the copying one takes it.
        Clsid = media::CLSID_Cheater;
        RemoveFromGraph();
        Filter.Reset();
        CreateFilter();
        AddToGraph();
        Input->EnsureConnected();
        if (!InputConnected()) {
            Clsid = media::CLSID_CheaterInPlace;
            RemoveFromGraph();
            Filter.Reset();
            CreateFilter();
        }
    }
    Output->RebuildDownstream();
    UpdatePins();
}

void TKCheater9::UpdatePins() {
    TKDirectShowDownstreamNode9::UpdatePins();
    BindInOutPins(Output);
}

void TKCheater9::RemoveFromGraph() {
    ForgetLostGraph();
    if (InGraph) {
        SetGraphState(0);
        if (Output->IsConnected())
            if (auto* down = dynamic_cast<TKDirectShowNodePin*>(Output->GetConnection(0)); down && down->Node)
                down->Node->RemoveFromGraph();
        RemoveDownstreamFilters(Output->GetFilterPin());
    }
    TKDirectShowDownstreamNode9::RemoveFromGraph();
}

}  // namespace zarn
