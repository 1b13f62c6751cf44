#include "nodes/media/Deinterlacers.h"

#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/media/StreamFilters.h"

namespace zarn {

namespace {

constexpr std::int32_t KFirstDScalerMode = 1020;

}  // namespace

// ---------------------------------------------------------------------------
// TKDeinterlaceNodeBase

TKDeinterlaceNodeBase::TKDeinterlaceNodeBase(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId) {
    Input = TKDirectShowNodePin::New(this, "Video Input", TKPinMethod(), media::MEDIATYPE_Video, cmpdInput);
}

void TKDeinterlaceNodeBase::CreateFilterAndOutput(const GUID& Clsid) {
    Output = TKDirectShowNodePin::New(this, "Video Output", EvaluateMethod(), media::MEDIATYPE_Video, cmpdOutput);
    IBaseFilter* filter = nullptr;
    if (media::SUCCEEDED(LogHResult(media::CreateInstance(Clsid, &filter), cmlError))) Filter.Attach(filter);
}

void TKDeinterlaceNodeBase::UpdatePins() {
    TKDirectShowDownstreamNode9::UpdatePins();
    if (!Filter) return;
    IPin* in = nullptr;
    IPin* out = nullptr;
    if (media::FAILED(Filter->FindPin("In", &in))) LogWarning("no input pin in filter");
    if (media::FAILED(Filter->FindPin("Out", &out))) LogWarning("no output pin in filter");
    Input->SetFilterPin(in);
    Output->SetFilterPin(out);
    if (in) in->Release();
    if (out) out->Release();
}

void TKDeinterlaceNodeBase::Rebuild() {
    TKDirectShowDownstreamNode9::Rebuild();
    if (Output) Output->RebuildDownstream();
}

void TKDeinterlaceNodeBase::RemoveFromGraph() {
    if (Output) {
        if (Output->IsConnected())
            if (auto* down = dynamic_cast<TKDirectShowNodePin*>(Output->GetConnection(0)); down && down->Node)
                down->Node->RemoveFromGraph();
        if (InGraph) RemoveDownstreamFilters(Output->GetFilterPin());
    }
    TKDirectShowDownstreamNode9::RemoveFromGraph();
}

// ---------------------------------------------------------------------------
// TKDScalerNode9

void TKDScalerNode9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Encapsulates the DirectShow Filter of the DScaler Project: "
                      "https://deinterlace.sourceforge.net/");
}

TKDScalerNode9::TKDScalerNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKDeinterlaceNodeBase(AClass, ParentPatch, ANodeId) {
    OddFieldFirstPin = TKValuePin::New(this, "Is Odd Field First", TKPinMethod(), cmpdInput, GValueBooleanTrue);
    ModePin = TKEnumPin::New(this, "Deinterlace Mode", TKPinMethod(), cmpdInput, GEnumDScalerModes);
    PluginFilePin =
        TKStringPin::New(this, "DSCaler Plugin Filename", TKPinMethod(), cmpdInput, StringTypeLib()->DLLFile);
    CreateFilterAndOutput(media::CLSID_DScaler);
}

void TKDScalerNode9::Evaluate() {
    auto* filter = dynamic_cast<media::TKDeinterlaceFilter*>(Filter.Get());
    if (!filter) return;
    filter->put_OddFieldFirst(OddFieldFirstPin->GetBoolean(0) ? -1 : 0);
    if (ModePin->IsSliceChanged(0)) {
        const std::int32_t ord = ModePin->GetValidOrd(0);
        if (ord >= 0) LogHResult(filter->put_Mode(ord + KFirstDScalerMode), cmlError);
    }
    if (PluginFilePin->IsSliceChanged(0)) {
        const std::string file = PluginFilePin->GetString(0);
        filter->put_PluginFile(file);
        if (!file.empty() && !FPluginNoted) {
            FPluginNoted = true;
            LogMessage("DScaler plug-ins are not loaded here; \"" + file + "\" is ignored");
        }
    }
}

// ---------------------------------------------------------------------------
// TKLeadToolsDeinterlaceNode

void TKLeadToolsDeinterlaceNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Encapsulates the LeadTools Deinterlace DirectShow Filter", "LeadTools");
}

TKLeadToolsDeinterlaceNode::TKLeadToolsDeinterlaceNode(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                       std::int32_t ANodeId)
    : TKDeinterlaceNodeBase(AClass, ParentPatch, ANodeId) {
    PropertyPagePin = TKDiffValuePin::New(this, "Property Page", TKPinMethod(), cmpdInput, GValueBang);
    CreateFilterAndOutput(media::CLSID_LeadToolsDeinterlace);
}

void TKLeadToolsDeinterlaceNode::Destroy() {
    TKDeinterlaceNodeBase::Destroy();
    PageThread.reset();
}

void TKLeadToolsDeinterlaceNode::Evaluate() {
    if (PropertyPagePin->IsSliceChanged(0) && PropertyPagePin->GetBoolean(0) && Filter)
        PageThread = std::make_unique<TKPPageThread>(Filter.Get());
}

}  // namespace zarn
