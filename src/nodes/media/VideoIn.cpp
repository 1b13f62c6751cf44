#include "nodes/media/VideoIn.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "core/types/ValueSubType.h"
#include "nodes/ex9/Ex9Utils.h"
#include "utils/Errors.h"
#include "utils/MathUtils.h"

namespace zarn {

namespace {

constexpr std::int64_t KUnitsPerSecond = 10000000;

const char* const KCameraPinNames[] = {"Pan", "Tilt", "Roll", "Zoom", "Exposure", "Iris", "Focus"};
const char* const KImagePinNames[] = {"Brightness", "Contrast",     "Hue",   "Saturation",
                                      "Sharpness",  "Gamma",        "ColorEnable", "WhiteBalance",
                                      "Backlight Compensation", "Gain"};

// A pin value as an integer between Lo and Hi (NaN: Lo).
std::int32_t ClampedInt(double Value, std::int32_t Lo, std::int32_t Hi) {
    if (!(Value >= Lo)) return Lo;
    if (Value >= Hi) return Hi;
    return static_cast<std::int32_t>(Value);
}

// The bitmap header of a video-info format block, or null for other formats.
media::BITMAPINFOHEADER* HeaderOf(AM_MEDIA_TYPE& Type, media::REFERENCE_TIME** AvgTimePerFrame) {
    if (!Type.pbFormat) return nullptr;
    if (Type.formattype == media::FORMAT_VideoInfo && Type.cbFormat >= sizeof(media::VIDEOINFOHEADER)) {
        auto* vih = reinterpret_cast<media::VIDEOINFOHEADER*>(Type.pbFormat);
        *AvgTimePerFrame = &vih->AvgTimePerFrame;
        return &vih->bmiHeader;
    }
    if (Type.formattype == media::FORMAT_VideoInfo2 && Type.cbFormat >= sizeof(media::VIDEOINFOHEADER2)) {
        auto* vih = reinterpret_cast<media::VIDEOINFOHEADER2*>(Type.pbFormat);
        *AvgTimePerFrame = &vih->AvgTimePerFrame;
        return &vih->bmiHeader;
    }
    return nullptr;
}

std::string FpsText(media::REFERENCE_TIME Interval) {
    if (Interval <= 0) return "? fps";
    return std::to_string(RoundHalfUp(static_cast<double>(KUnitsPerSecond) / static_cast<double>(Interval))) + " fps";
}

}  // namespace

std::string ActualStreamFormatText(const AM_MEDIA_TYPE& Type, const media::REFERENCE_TIME* ActualInterval) {
    std::string name;
    VideoSubTypeName(Type, name);
    AM_MEDIA_TYPE copy;
    media::CopyMediaType(copy, Type);
    media::REFERENCE_TIME* interval = nullptr;
    std::int32_t w = 0, h = 0;
    std::string fps = "? fps";
    if (media::BITMAPINFOHEADER* bmi = HeaderOf(copy, &interval)) {
        w = bmi->biWidth;
        h = bmi->biHeight;
        fps = FpsText(*interval);
    }
    if (ActualInterval) fps = FpsText(*ActualInterval);
    media::FreeMediaType(copy);
    return name + " " + std::to_string(w) + "x" + std::to_string(h) + " @ " + fps;
}

void TKVideoInputNode9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Gets a video signal from a directshow compatible device");
}

TKVideoInputNode9::TKVideoInputNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKDirectShowSourceNode9(AClass, ParentPatch, ANodeId),
      FFormats(new TKEnumSubType("VideoFormats")),
      FAnalogInputs(new TKEnumSubType("AnalogVideoInputs")),
      FAnalogFormats(new TKEnumSubType("AnalogVideoFormats")),
      FFramerateType(new TKValueSubType(0x0002, 25, 1, 50, 1, 0.0001, "", "Integer")),
      FWidthType(new TKValueSubType(0x0002, 320, 1, 768, 1, 0.0001, "", "Integer")),
      FHeightType(new TKValueSubType(0x0002, 240, 1, 576, 1, 0.0001, "", "Integer")) {
    const TKPinMethod evaluate = EvaluateMethod();
    EnabledPin = TKDiffValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    PropertyPagePin = TKDiffValuePin::New(this, "Property Page", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    FrameratePin = TKDiffValuePin::New(this, "Framerate", TKPinMethod(), cmpdInput, FFramerateType, cmpsmSingle);
    WidthPin = TKDiffValuePin::New(this, "Width", TKPinMethod(), cmpdInput, FWidthType, cmpsmSingle);
    HeightPin = TKDiffValuePin::New(this, "Height", TKPinMethod(), cmpdInput, FHeightType, cmpsmSingle);
    VideoFormatPin = TKEnumPin::New(this, "Video Format", TKPinMethod(), cmpdInput, FFormats, cmpsmSingle);
    AnalogStandardPin =
        TKEnumPin::New(this, "Analog Video Standard", TKPinMethod(), cmpdInput, FAnalogFormats, cmpsmSingle);
    AnalogInputPin = TKEnumPin::New(this, "Analog Video Input", TKPinMethod(), cmpdInput, FAnalogInputs, cmpsmSingle);
    DriverPin = TKEnumPin::New(this, "Driver", TKPinMethod(), cmpdInput, GEnumVideoInputs, cmpsmSingle);
    for (const char* name : KCameraPinNames)
        CameraPins.push_back(TKDiffValuePin::New(this, name, TKPinMethod(), cmpdInput, GValueInteger, cmpsmSingle));
    for (const char* name : KImagePinNames)
        ImagePins.push_back(TKDiffValuePin::New(this, name, TKPinMethod(), cmpdInput, GValueInteger, cmpsmSingle));
    // Shown in the inspector, not on the node.
    for (auto* pins : {&CameraPins, &ImagePins})
        for (TKDiffValuePin* p : *pins) p->SetEntryVisibility(0, 1);
    VideoPin = TKDirectShowNodePin::New(this, "Video", evaluate, media::MEDIATYPE_Video, cmpdOutput, cmpsmSingle);
    PreviewPin = TKDirectShowNodePin::New(this, "Preview", evaluate, media::MEDIATYPE_Video, cmpdOutput, cmpsmSingle);
    CapabilitiesPin = TKStringPin::New(this, "Stream Capabilities", evaluate, cmpdOutput, StringTypeLib()->Multiline,
                                       cmpsmSingle);
    ActualFormatPin = TKStringPin::New(this, "Actual StreamFormat", evaluate, cmpdOutput, StringTypeLib()->Multiline,
                                       cmpsmSingle);
    // The streams and facts of the device: an empty setting only changes nothing.
    KeepOutputCountsOfEmptyNode(*this);
    media::ICaptureGraphBuilder2* builder = nullptr;
    if (media::SUCCEEDED(
            LogHResult(media::CreateInstance(media::CLSID_CaptureGraphBuilder2, &builder), cmlError))) {
        CaptureBuilder.Attach(builder);
        if (Graph) LogHResult(builder->SetFiltergraph(Graph.Get()), cmlError);
    }
}

void TKVideoInputNode9::Destroy() {
    Destroying = true;
    FPageThread.reset();
    if (Filter) ReleaseDevice();
    TKDirectShowSourceNode9::Destroy();
    CaptureBuilder.Reset();
    // The pins that used them are gone.
    for (TKSubType* t : std::initializer_list<TKSubType*>{FFormats, FAnalogInputs, FAnalogFormats, FFramerateType,
                                                          FWidthType, FHeightType})
        delete t;
    FControlTypes.clear();
}

void TKVideoInputNode9::SetUpControls(media::TKCaptureControlInterface* Controls,
                                      const std::vector<TKDiffValuePin*>& Pins) {
    for (std::size_t p = 0; p < Pins.size(); ++p) {
        std::int32_t lo = 0, hi = 0, step = 0, def = 0, flags = 0, value = 0;
        const auto property = static_cast<std::int32_t>(p);
        if (media::FAILED(Controls->GetRange(property, lo, hi, step, def, flags))) continue;
        FControlTypes.push_back(std::make_unique<TKValueSubType>(0x0002, def, lo, hi, step > 0 ? step : 1, 0.0001, "", ""));
        Pins[p]->SetSubType(FControlTypes.back().get());
        if (media::SUCCEEDED(Controls->Get(property, value, flags))) Pins[p]->SetValue(0, value);
    }
}

void TKVideoInputNode9::SelectDevice() {
    if (Filter) ReleaseDevice();
    DeviceName = DriverPin->GetSliceAsText(0);
    if (DeviceName == GEnumVideoInputs->NilName) return;
    IBaseFilter* filter = nullptr;
    FindDeviceFilter(media::CLSID_VideoInputDeviceCategory,
                     GVideoInputs ? GVideoInputs->GetDevicePath(DriverPin->GetOrd(0)) : std::string(), DeviceName,
                     &filter);
    Filter.Attach(filter);
    auto* capture = media::TKCaptureFilter::From(Filter.Get());
    if (!capture || !CaptureBuilder) return;
    LogHResult(CaptureBuilder->FindStreamConfig(media::PIN_CATEGORY_CAPTURE, &media::MEDIATYPE_Video, Filter.Get(),
                                                &StreamConfig),
               cmlError);
    ProcAmp = capture->ProcAmp();
    if (ProcAmp) SetUpControls(ProcAmp, ImagePins);
    VideoControl = capture->VideoControl();
    CameraControl = capture->CameraControl();
    if (CameraControl) SetUpControls(CameraControl, CameraPins);
    Decoder = capture->Decoder();
    CaptureBuilder->FindPin(media::PIN_CATEGORY_CAPTURE, &media::MEDIATYPE_Video, Filter.Get(), CapturePin.Put());
    // Video port pins do not exist here: the capture pin delivers on its own.
    CaptureBuilder->FindPin(media::PIN_CATEGORY_PREVIEW, &media::MEDIATYPE_Video, Filter.Get(),
                            DevicePreviewPin.Put());
    if (!DevicePreviewPin) {
        IBaseFilter* tee = nullptr;
        if (media::SUCCEEDED(LogHResult(media::CreateInstance(media::CLSID_SmartTee, &tee), cmlError)))
            SmartTee.Attach(tee);
    }
    if (DriverPin->IsSliceChanged(0)) {
        FillFormats();
        FillAnalogInputs();
    }
    AddToGraph();
}

void TKVideoInputNode9::ReleaseDevice() {
    SetGraphState(0);
    if (Filter)
        for (IPin* pin : Filter->Pins()) {
            media::ComPtr<IPin> peer;
            if (media::SUCCEEDED(pin->ConnectedTo(peer.Put()))) RemoveDownstreamFilters(pin);
        }
    CapturePin.Reset();
    DevicePreviewPin.Reset();
    RemoveFromGraph();
    if (Graph && Filter) Graph->RemoveFilter(Filter.Get());
    LogDebug("Removing node: " + DeviceName + " from filtergraph");
    InGraph = false;
    Filter.Reset();
    if (SmartTee) {
        if (Graph) Graph->RemoveFilter(SmartTee.Get());
        LogDebug("Removing node: SmartTee from filtergraph");
        SmartTee.Reset();
    }
    StreamConfig = nullptr;
    ProcAmp = nullptr;
    VideoControl = nullptr;
    CameraControl = nullptr;
    Decoder = nullptr;
    Crossbar = nullptr;
    UpdatePins();
}

void TKVideoInputNode9::FillFormats() {
    std::set<std::string> names;
    if (StreamConfig) {
        std::int32_t count = 0, size = 0;
        StreamConfig->GetNumberOfCapabilities(count, size);
        FWidthType->SetMinimum(2147483647);
        FWidthType->SetMaximum(0);
        FHeightType->SetMinimum(2147483647);
        FHeightType->SetMaximum(0);
        std::string lines;
        for (std::int32_t i = 0; i < count; ++i) {
            AM_MEDIA_TYPE mt;
            media::VIDEO_STREAM_CONFIG_CAPS caps;
            if (media::FAILED(StreamConfig->GetStreamCaps(i, mt, caps)))
                throw EKError("Cannot read stream capability " + std::to_string(i) + " of " + DeviceName);
            std::string name;
            VideoSubTypeName(mt, name);
            media::FreeMediaType(mt);
            names.insert(name);
            FWidthType->SetMinimum(std::min(FWidthType->Minimum, static_cast<double>(caps.MinOutputSize.cx)));
            FWidthType->SetMaximum(std::max(FWidthType->Maximum, static_cast<double>(caps.MaxOutputSize.cx)));
            FHeightType->SetMinimum(std::min(FHeightType->Minimum, static_cast<double>(caps.MinOutputSize.cy)));
            FHeightType->SetMaximum(std::max(FHeightType->Maximum, static_cast<double>(caps.MaxOutputSize.cy)));
            // A zero interval (rate unknown) counts as 0 fps.
            const std::int64_t minFps = caps.MaxFrameInterval > 0 ? KUnitsPerSecond / caps.MaxFrameInterval : 0;
            const std::int64_t maxFps = caps.MinFrameInterval > 0 ? KUnitsPerSecond / caps.MinFrameInterval : 0;
            FFramerateType->SetMinimum(std::max(1.0, std::min(FFramerateType->Minimum, static_cast<double>(minFps))));
            FFramerateType->SetMaximum(std::max(FFramerateType->Maximum, static_cast<double>(maxFps)));
            lines += name + " " + std::to_string(caps.MinOutputSize.cx) + "x" + std::to_string(caps.MinOutputSize.cy) +
                     " - " + std::to_string(caps.MaxOutputSize.cx) + "x" + std::to_string(caps.MaxOutputSize.cy) +
                     " Granularity in X:" + std::to_string(caps.OutputGranularityX) +
                     " Granularity in Y:" + std::to_string(caps.OutputGranularityY) + " @" + std::to_string(minFps) +
                     " to " + std::to_string(maxFps) + "fps\n";
        }
        CapabilitiesPin->SetString(0, lines);
    }
    FFormats->SetLocked(false);
    FFormats->SetStrings(std::vector<std::string>(names.begin(), names.end()));
    FFormats->SetLocked(true);
}

void TKVideoInputNode9::ApplyFormat() {
    if (!StreamConfig) return;
    const std::string wanted = VideoFormatPin->GetSliceAsText(0);
    std::int32_t count = 0, size = 0;
    StreamConfig->GetNumberOfCapabilities(count, size);
    for (std::int32_t i = 0; i < count; ++i) {
        AM_MEDIA_TYPE mt;
        media::VIDEO_STREAM_CONFIG_CAPS caps;
        if (media::FAILED(StreamConfig->GetStreamCaps(i, mt, caps)))
            throw EKError("Cannot read stream capability " + std::to_string(i) + " of " + DeviceName);
        std::string name;
        VideoSubTypeName(mt, name);
        if (name != wanted) {
            media::FreeMediaType(mt);
            continue;
        }
        FormatIndex = i;
        media::REFERENCE_TIME* interval = nullptr;
        if (media::BITMAPINFOHEADER* bmi = HeaderOf(mt, &interval)) {
            bmi->biWidth = ClampedInt(WidthPin->GetValue(0), 1, 65535);
            bmi->biHeight = ClampedInt(HeightPin->GetValue(0), 1, 65535);
            const std::int64_t stride = ((static_cast<std::int64_t>(bmi->biWidth) * bmi->biBitCount + 31) / 32) * 4;
            bmi->biSizeImage = static_cast<std::uint32_t>(std::min<std::int64_t>(stride * bmi->biHeight, 0xFFFFFFFF));
            // A rate of 0 (through a link) is applied as 1 frame per second.
            *interval = KUnitsPerSecond / ClampedInt(FrameratePin->GetValue(0), 1, 1000000);
        }
        SetGraphState(0);
        LogHResult(StreamConfig->SetFormat(mt), cmlError);
        media::FreeMediaType(mt);
        if (SmartTee && CapturePin && Graph) {
            media::ComPtr<IPin> peer;
            IPin* teeIn = GetFilterPin(SmartTee.Get(), 0, 0);
            if (teeIn && media::FAILED(CapturePin->ConnectedTo(peer.Put())))
                LogHResult(Graph->Connect(CapturePin.Get(), teeIn), cmlError);
        }
        Dirty = true;
        break;
    }
    AM_MEDIA_TYPE mt;
    if (media::FAILED(LogHResult(StreamConfig->GetFormat(mt), cmlError))) return;
    media::REFERENCE_TIME actual = 0;
    const bool measured = VideoControl && CapturePin &&
                          media::SUCCEEDED(VideoControl->GetCurrentActualFrameRate(CapturePin.Get(), actual));
    ActualFormatPin->SetString(0, ActualStreamFormatText(mt, measured ? &actual : nullptr));
    media::FreeMediaType(mt);
}

void TKVideoInputNode9::FillAnalogInputs() {
    if (Crossbar) {
        std::int32_t outs = 0, ins = 0;
        Crossbar->get_PinCounts(outs, ins);
        std::vector<std::string> names;
        AnalogInputPins.clear();
        for (std::int32_t i = 0; i < ins; ++i) {
            std::int32_t related = 0, type = 0;
            Crossbar->get_CrossbarPinInfo(true, i, related, type);
            if (type >= 4096) continue;  // audio connectors
            std::string name;
            PhysicalConnectorName(type, name);
            names.push_back(name);
            AnalogInputPins.push_back(i);
        }
        FAnalogInputs->SetLocked(false);
        FAnalogInputs->SetStrings(names);
        FAnalogInputs->SetLocked(true);
    }
    if (Decoder) {
        std::int32_t formats = 0;
        Decoder->get_AvailableTVFormats(formats);
        std::vector<std::string> names;
        AddTVStandardNames(static_cast<std::uint32_t>(formats), names);
        FAnalogFormats->SetLocked(false);
        FAnalogFormats->SetStrings(names);
        FAnalogFormats->SetLocked(true);
    }
}

void TKVideoInputNode9::AddToGraph() {
    ForgetLostGraph();
    if (InGraph || !Filter || !Graph) return;
    LogWarning("Adding node to filtergraph: " + GetClassFullName());
    if (DevicePreviewPin || !SmartTee) {
        InGraph = Graph->AddFilter(Filter.Get(), DeviceName) == media::S_OK;
    } else {
        const HRESULT first = Graph->AddFilter(Filter.Get(), DeviceName);
        const HRESULT second = media::FAILED(first) ? first : Graph->AddFilter(SmartTee.Get(), "SmartTee");
        InGraph = !media::FAILED(first) && !media::FAILED(second);
    }
    UpdatePins();
}

void TKVideoInputNode9::BindOutput(TKDirectShowNodePin* Output, IPin* Source) {
    if (Output->IsConnected()) {
        auto* down = dynamic_cast<TKDirectShowNodePin*>(Output->GetConnection(0));
        media::ComPtr<IPin> peer;
        if (down && down->GetFilterPin() && media::SUCCEEDED(down->GetFilterPin()->ConnectedTo(peer.Put()))) {
            Output->SetFilterPin(peer.Get());
            return;
        }
    } else if (Source) {
        RemoveDownstreamFilters(Source);
    }
    Output->SetFilterPin(Source);
}

void TKVideoInputNode9::UpdatePins() {
    TKDirectShowSourceNode9::UpdatePins();
    IPin* capture = CapturePin.Get();
    IPin* preview = DevicePreviewPin.Get();
    if (SmartTee) {
        capture = GetFilterPin(SmartTee.Get(), 1, 0);
        preview = GetFilterPin(SmartTee.Get(), 1, 1);
    }
    if (!Filter) capture = preview = nullptr;
    BindOutput(VideoPin, capture);
    BindOutput(PreviewPin, preview);
}

void TKVideoInputNode9::Rebuild() {
    if (!InGraph) return;
    VideoPin->RebuildDownstream();
    PreviewPin->RebuildDownstream();
    UpdatePins();
    Dirty = true;
    Crossbar = nullptr;
    if (CaptureBuilder) CaptureBuilder->FindCrossbar(media::LOOK_UPSTREAM_ONLY, Filter.Get(), &Crossbar);
    FillAnalogInputs();
    RefreshGraphDump();
}

void TKVideoInputNode9::RemoveFromGraph() {
    VideoPin->RemoveDownstreamNode();
    PreviewPin->RemoveDownstreamNode();
    UpdatePins();
}

void TKVideoInputNode9::Evaluate() {
    if (DriverPin->IsSliceChanged(0) || VideoFormatPin->IsSliceChanged(0) || WidthPin->IsSliceChanged(0) ||
        HeightPin->IsSliceChanged(0) || Dirty) {
        SelectDevice();
        ApplyFormat();
        Rebuild();
    }
    if (FrameratePin->IsSliceChanged(0)) ApplyFormat();
    if (Decoder && AnalogStandardPin->IsSliceChanged(0))
        LogHResult(Decoder->put_TVFormat(static_cast<std::int32_t>(
                       TVStandardFromName(AnalogStandardPin->GetSliceAsText(0)))),
                   cmlError);
    if (Crossbar && AnalogInputPin->IsSliceChanged(0)) {
        // Routed by the crossbar's own pin index of the entry (audio pins
        // before the video ones shift the two apart).
        const std::int32_t entry = AnalogInputPin->GetOrd(0);
        const std::int32_t pin =
            entry >= 0 && entry < static_cast<std::int32_t>(AnalogInputPins.size()) ? AnalogInputPins[entry] : -1;
        LogHResult(Crossbar->Route(0, pin), cmlError);
    }
    if (EnabledPin->IsSliceChanged(0) || Dirty) SetGraphState(EnabledPin->GetBoolean(0) ? 2 : 1);
    if (PropertyPagePin->GetBoolean(0) && PropertyPagePin->IsSliceChanged(0)) {
        FPageThread.reset();
        FPageThread = std::make_unique<TKPPageThread>(Filter.Get());
    }
    if (CameraControl)
        for (std::size_t p = 0; p < CameraPins.size(); ++p)
            if (CameraPins[p]->IsSliceChanged(0))
                CameraControl->Set(static_cast<std::int32_t>(p), RoundHalfUp(CameraPins[p]->GetValue(0)), 0);
    if (ProcAmp)
        for (std::size_t p = 0; p < ImagePins.size(); ++p)
            if (ImagePins[p]->IsSliceChanged(0))
                ProcAmp->Set(static_cast<std::int32_t>(p), RoundHalfUp(ImagePins[p]->GetValue(0)), 0);
}

}  // namespace zarn
