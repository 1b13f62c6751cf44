#include "nodes/media/VideoOut.h"

#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/media/VideoRenderer.h"

namespace zarn {

// ---------------------------------------------------------------------------
// VideoOut

void TKVideoRendererNode9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Sends the video part of a direct show stream to a video window");
}

TKVideoRendererNode9::TKVideoRendererNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKAbstractVMR9Node(AClass, ParentPatch, ANodeId) {
    ShowCursorPin = TKDiffValuePin::New(this, "Show Cursor", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    KeepAspectPin =
        TKDiffValuePin::New(this, "Keep AspectRatio", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    FullscreenPin = TKDiffValuePin::New(this, "Fullscreen", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    CreateFilter();
    if (auto* renderer = media::TKVideoMixingRenderer9::From(Filter.Get()))
        renderer->get_WindowStyleEx(SavedExStyle);
    SavedStyle = media::WS_CAPTION | media::WS_THICKFRAME;
}

void TKVideoRendererNode9::Process() {
    TKAbstractVMR9Node::Process();
    auto* window = media::TKVideoMixingRenderer9::From(Filter.Get());
    if (!window) return;
    if (ShowCursorPin->IsSliceChanged(0))
        LogHResult(window->HideCursor(ShowCursorPin->GetBoolean(0) ? media::OAFALSE : media::OATRUE), cmlError);
    if (KeepAspectPin->IsSliceChanged(0))
        window->SetAspectRatioMode(KeepAspectPin->GetBoolean(0) ? media::VMR9ARMode_LetterBox : media::VMR9ARMode_None);
    if (FullscreenPin->IsSliceChanged(0)) {
        if (FullscreenPin->GetBoolean(0)) {
            LogHResult(window->put_WindowStyleEx(SavedExStyle | media::WS_EX_TOPMOST), cmlError);
            LogHResult(window->put_WindowStyle(SavedStyle & ~media::WS_BORDER), cmlError);
            LogHResult(window->put_WindowState(media::SW_SHOWMAXIMIZED), cmlError);
        } else {
            LogHResult(window->put_WindowState(media::SW_RESTORE), cmlError);
            LogHResult(window->put_WindowStyle(SavedStyle), cmlError);
            LogHResult(window->put_WindowStyleEx(SavedExStyle), cmlError);
        }
    }
}

// ---------------------------------------------------------------------------
// VideoOut (Device)

void TKVideoDeviceRendererNode9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Renders a video stream to the specified device", "Device");
}

TKVideoDeviceRendererNode9::TKVideoDeviceRendererNode9(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                       std::int32_t ANodeId)
    : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId) {
    Input = TKDirectShowNodePin::New(this, "Video", TKPinMethod(), media::MEDIATYPE_Video, cmpdInput, cmpsmSingle);
    DriverPin = TKEnumPin::New(this, "Driver", TKPinMethod(), cmpdInput, GEnumVideoOutputs, cmpsmSingle);
}

void TKVideoDeviceRendererNode9::SelectDevice() {
    if (Filter) ReleaseFilter();
    DeviceName = DriverPin->GetSliceAsText(0);
    IBaseFilter* filter = nullptr;
    FindDeviceFilter(media::CLSID_TransmitCategory,
                     GVideoOutputs ? GVideoOutputs->GetDevicePath(DriverPin->GetOrd(0)) : std::string(), DeviceName,
                     &filter);
    Filter.Attach(filter);
}

void TKVideoDeviceRendererNode9::Process() {
    if (!DriverPin->IsSliceChanged(0)) return;
    // The graph goes on doing what it did, on the new device.
    const std::int32_t state = GetGraphState();
    SelectDevice();
    if (TKDirectShowNode9* source = GetSourceNode()) source->Rebuild();
    SetGraphState(state);
}

void TKVideoDeviceRendererNode9::AddToGraph() {
    ForgetLostGraph();
    if (InGraph || !Filter) return;
    LogWarning("Adding node to filtergraph: " + GetClassFullName());
    FilterGraph* builder = GetCachedGraphBuilder();
    if (!builder) return;
    InGraph = builder->AddFilter(Filter.Get(), DeviceName) == media::S_OK;
    UpdatePins();
}

void TKVideoDeviceRendererNode9::UpdatePins() {
    TKDirectShowDownstreamNode9::UpdatePins();
    IPin* pin = GetFilterPin(Filter.Get(), 0, 0);
    Input->SetFilterPin(pin);
    if (!pin) LogWarning("No input found in renderer");
}

}  // namespace zarn
