#include "platform/media/VideoRenderer.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zarn::media {

namespace {
IKVideoWindowService* GVideoWindowService = nullptr;
}  // namespace

IKVideoWindowService* GetVideoWindowService() { return GVideoWindowService; }
void SetVideoWindowService(IKVideoWindowService* Service) { GVideoWindowService = Service; }

const GUID CLSID_VideoMixingRenderer9{0x51B4ABF3, 0x748F, 0x4E3B, {0xA2, 0x76, 0xC8, 0x28, 0x33, 0x0E, 0x92, 0x6A}};

namespace {

// The deinterlace modes: a technology bit, the deinterlace element's method
// that does it, and the mode's GUID (our own).
struct TKDeinterlaceRow {
    std::uint32_t Technology;
    const char* Method;
    GUID Mode;
};
constexpr GUID ModeGuid(std::uint32_t N) {
    return GUID{0x5A1D0E00u + N, 0x3C4B, 0x4D8E, {0x9F, 0x21, 0x6B, 0x0C, 0x7E, 0x55, 0xD1, 0x42}};
}
const TKDeinterlaceRow KDeinterlaceRows[] = {
    {0x1, "scalerbob", ModeGuid(1)},  {0x2, "linear", ModeGuid(2)},   {0x4, "vfir", ModeGuid(3)},
    {0x10, "yadif", ModeGuid(4)},     {0x20, "greedyl", ModeGuid(5)}, {0x40, "greedyh", ModeGuid(6)},
    {0x80, "tomsmocomp", ModeGuid(7)},
};

// The value of an enumeration property's entry by its nick; -1 when the
// element has no such entry.
gint EnumValueOf(GstElement* Element, const char* Property, const char* Nick) {
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(Element), Property);
    if (!spec || !G_IS_PARAM_SPEC_ENUM(spec)) return -1;
    GEnumValue* v = g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(spec)->enum_class, Nick);
    return v ? v->value : -1;
}

// The balance element's range of one control.
struct TKBalanceRange {
    std::uint32_t Flag;
    const char* Property;
    float Min, Max, Default;
};
constexpr TKBalanceRange KBalanceRanges[] = {
    {ProcAmpControl9_Brightness, "brightness", -1, 1, 0},
    {ProcAmpControl9_Contrast, "contrast", 0, 2, 1},
    {ProcAmpControl9_Hue, "hue", -1, 1, 0},
    {ProcAmpControl9_Saturation, "saturation", 0, 2, 1},
};

const TKBalanceRange* BalanceRangeOf(std::uint32_t Flag) {
    for (const auto& r : KBalanceRanges)
        if (r.Flag == Flag) return &r;
    return nullptr;
}

GstElement* Make(const char* Factory, const char* Name = nullptr) { return gst_element_factory_make(Factory, Name); }

GstElement* MakeRendererBin() {
    InitializeMediaLayer();
    GstElement* bin = gst_bin_new("Video Mixing Renderer 9");
    GstElement* sink = Make("appsink", "sink");
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRA");
    g_object_set(sink, "caps", caps, "sync", TRUE, "max-buffers", 1u, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    GstElement* chain[] = {Make("videoconvert"), Make("deinterlace", "deinterlace"), Make("videobalance", "balance"),
                           Make("videoconvert"), sink};
    GstElement* prev = nullptr;
    for (GstElement* e : chain) {
        if (!e) continue;  // a missing plug-in: the stream passes without it
        gst_bin_add(GST_BIN(bin), e);
        if (prev) gst_element_link(prev, e);
        prev = e;
    }
    return bin;
}

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool TKVideoMixingRenderer9::StreamEnded() const {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(Bin()), "sink");
    const bool ended = !sink || gst_app_sink_is_eos(GST_APP_SINK(sink));
    if (sink) gst_object_unref(sink);
    return ended;
}

// ---------------------------------------------------------------- frames

struct TKVideoFrame::TKMapping {
    GstSample* Sample = nullptr;
    GstVideoFrame Frame{};
    bool Mapped = false;
};

TKVideoFrame::TKVideoFrame(GstSample* Sample) : FMapping(std::make_unique<TKMapping>()) {
    FMapping->Sample = Sample;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(Sample);
    GstCaps* caps = gst_sample_get_caps(Sample);
    if (!buffer || !caps || !gst_video_info_from_caps(&info, caps)) return;
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRA) return;
    if (!gst_video_frame_map(&FMapping->Frame, &info, buffer, GST_MAP_READ)) return;
    FMapping->Mapped = true;
    Width = GST_VIDEO_FRAME_WIDTH(&FMapping->Frame);
    Height = GST_VIDEO_FRAME_HEIGHT(&FMapping->Frame);
    Stride = GST_VIDEO_FRAME_PLANE_STRIDE(&FMapping->Frame, 0);
    Data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&FMapping->Frame, 0));
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    Start = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<REFERENCE_TIME>(pts / 100) : 0;
}

TKVideoFrame::~TKVideoFrame() {
    if (FMapping->Mapped) gst_video_frame_unmap(&FMapping->Frame);
    if (FMapping->Sample) gst_sample_unref(FMapping->Sample);
}

// ---------------------------------------------------------------- the renderer

struct TKVideoMixingRenderer9::TKCallbacks {
    static GstFlowReturn NewSample(GstAppSink* Sink, gpointer Self) {
        if (GstSample* s = gst_app_sink_pull_sample(Sink)) static_cast<TKVideoMixingRenderer9*>(Self)->Deliver(s);
        return GST_FLOW_OK;
    }
    static GstFlowReturn NewPreroll(GstAppSink* Sink, gpointer Self) {
        if (GstSample* s = gst_app_sink_pull_preroll(Sink)) static_cast<TKVideoMixingRenderer9*>(Self)->Deliver(s);
        return GST_FLOW_OK;
    }
};

TKVideoMixingRenderer9::TKVideoMixingRenderer9()
    : IBaseFilter(CLSID_VideoMixingRenderer9, MakeRendererBin(), "VMR Input0", ""),
      FDeinterlace(gst_bin_get_by_name(GST_BIN(Bin()), "deinterlace")),
      FBalance(gst_bin_get_by_name(GST_BIN(Bin()), "balance")) {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(Bin()), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &TKCallbacks::NewSample;
    callbacks.new_preroll = &TKCallbacks::NewPreroll;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_object_unref(sink);
}

TKVideoMixingRenderer9::~TKVideoMixingRenderer9() {
    // The bin stops before the allocator and the window go, so no frame arrives after them.
    gst_element_set_state(Bin(), GST_STATE_NULL);
    AdviseSurfaceAllocator(0, nullptr);
    {
        std::lock_guard<std::mutex> lock(FLock);
        FWindow.reset();
    }
    if (FDeinterlace) gst_object_unref(FDeinterlace);
    if (FBalance) gst_object_unref(FBalance);
}

void TKVideoMixingRenderer9::GraphChanged() {
    FilterGraph* graph = nullptr;
    std::string name;
    QueryFilterInfo(name, &graph);
    {
        // A new stream starts: its size is told anew.
        std::lock_guard<std::mutex> lock(FLock);
        FNativeWidth = FNativeHeight = 0;
    }
    // Out of its graph the window goes out of sight.
    if (!graph && FWindowSettings.Visible) {
        FWindowSettings.Visible = false;
        ApplyWindow();
    }
}

void TKVideoMixingRenderer9::Starting() {
    if (FMode != VMR9Mode_Windowed) return;
    if (!FWindow)
        if (IKVideoWindowService* service = GetVideoWindowService()) {
            std::unique_ptr<IKVideoWindow> window = service->CreateVideoWindow();
            std::lock_guard<std::mutex> lock(FLock);
            FWindow = std::move(window);
        }
    if (FAutoShow) FWindowSettings.Visible = FWindowSettings.WindowState != SW_HIDE;
    ApplyWindow();
}

void TKVideoMixingRenderer9::ApplyWindow() {
    if (FWindow) FWindow->Apply(FWindowSettings);
}

HRESULT TKVideoMixingRenderer9::HideCursor(std::int32_t Hide) {
    FWindowSettings.CursorHidden = Hide != OAFALSE;
    ApplyWindow();
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::IsCursorHidden(std::int32_t& Hidden) const {
    Hidden = FWindowSettings.CursorHidden ? OATRUE : OAFALSE;
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::put_WindowStyle(std::uint32_t Style) {
    FWindowSettings.Style = Style;
    ApplyWindow();
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::get_WindowStyle(std::uint32_t& Style) const {
    Style = FWindowSettings.Style;
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::put_WindowStyleEx(std::uint32_t Style) {
    FWindowSettings.ExStyle = Style;
    ApplyWindow();
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::get_WindowStyleEx(std::uint32_t& Style) const {
    Style = FWindowSettings.ExStyle;
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::put_WindowState(std::int32_t State) {
    if (State < SW_HIDE || State > 11) return E_INVALIDARG;
    // Restoring leaves the maximized or minimized state for the normal one.
    FWindowSettings.WindowState = State == SW_RESTORE ? SW_SHOWNORMAL : State;
    FWindowSettings.Visible = State != SW_HIDE;
    ApplyWindow();
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::get_WindowState(std::int32_t& State) const {
    State = FWindowSettings.Visible ? FWindowSettings.WindowState : SW_HIDE;
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::put_AutoShow(std::int32_t AutoShow) {
    FAutoShow = AutoShow != OAFALSE;
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::put_Caption(const std::string& Caption) {
    FWindowSettings.Caption = Caption;
    ApplyWindow();
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::SetAspectRatioMode(std::uint32_t Mode) {
    if (Mode != VMR9ARMode_None && Mode != VMR9ARMode_LetterBox) return E_INVALIDARG;
    FWindowSettings.LetterBox = Mode == VMR9ARMode_LetterBox;
    ApplyWindow();
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::GetAspectRatioMode(std::uint32_t& Mode) const {
    Mode = FWindowSettings.LetterBox ? VMR9ARMode_LetterBox : VMR9ARMode_None;
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::SetRenderingMode(std::uint32_t Mode) {
    if (Mode != VMR9Mode_Windowed && Mode != VMR9Mode_Windowless && Mode != VMR9Mode_Renderless)
        return E_INVALIDARG;
    FMode = Mode;
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::SetNumberOfStreams(std::uint32_t Count) {
    if (Count < 1 || Count > 16) return E_INVALIDARG;
    FStreams = Count;
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::AdviseSurfaceAllocator(std::uintptr_t UserID, IVMRSurfaceAllocator9* Allocator) {
    IVMRImagePresenter9* presenter = Allocator ? dynamic_cast<IVMRImagePresenter9*>(Allocator) : nullptr;
    if (Allocator && !presenter) return E_NOINTERFACE;
    if (Allocator) Allocator->AddRef();
    IVMRSurfaceAllocator9* old = nullptr;
    std::uint32_t width = 0, height = 0;
    {
        std::lock_guard<std::mutex> lock(FLock);
        old = FAllocator;
        FAllocator = Allocator;
        FPresenter = presenter;
        FUserID = UserID;
        FAllocatorSized = false;
        width = FNativeWidth;
        height = FNativeHeight;
    }
    if (old) old->Release();
    // A stream that already runs: the new presenter learns its size now.
    if (Allocator && width > 0) {
        std::lock_guard<std::mutex> lock(FLock);
        if (FAllocator == Allocator) {
            VMR9AllocationInfo info;
            info.dwWidth = info.NativeWidth = width;
            info.dwHeight = info.NativeHeight = height;
            std::uint32_t buffers = 1;
            FAllocatorSized = SUCCEEDED(FAllocator->InitializeDevice(FUserID, info, buffers));
        }
    }
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::SetD3DDevice(void* Device, std::uintptr_t) {
    if (!Device) return E_POINTER;
    std::lock_guard<std::mutex> lock(FLock);
    FDevice = Device;
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::ChangeD3DDevice(void* Device, std::uintptr_t Monitor) {
    return SetD3DDevice(Device, Monitor);
}

void TKVideoMixingRenderer9::Deliver(GstSample* Sample) {
    auto frame = std::make_shared<TKVideoFrame>(Sample);
    if (!frame->Data) return;
    std::lock_guard<std::mutex> lock(FLock);
    const std::int64_t now = SteadyNs();
    if (FLastArrival != 0) {
        const double interval = static_cast<double>(now - FLastArrival) / 1e9;
        if (FMeanInterval <= 0) {
            FMeanInterval = interval;
        } else {
            const double d = interval - FMeanInterval;
            FMeanInterval += 0.1 * d;
            FIntervalVariance = 0.9 * (FIntervalVariance + 0.1 * d * d);
        }
    }
    FLastArrival = now;
    ++FFramesDrawn;
    const auto width = static_cast<std::uint32_t>(frame->Width);
    const auto height = static_cast<std::uint32_t>(frame->Height);
    const bool resized = width != FNativeWidth || height != FNativeHeight;
    FNativeWidth = width;
    FNativeHeight = height;
    if (FMode == VMR9Mode_Windowed && FWindow) {
        FWindow->Present(frame);
        return;
    }
    if (!FAllocator || FMode != VMR9Mode_Renderless) return;
    // A presenter that could not take the size yet is asked again with the next frame.
    if (resized || !FAllocatorSized) {
        VMR9AllocationInfo info;
        info.dwWidth = info.NativeWidth = width;
        info.dwHeight = info.NativeHeight = height;
        std::uint32_t buffers = 1;
        FAllocatorSized = SUCCEEDED(FAllocator->InitializeDevice(FUserID, info, buffers));
        if (!FAllocatorSized) return;
    }
    VMR9PresentationInfo pres;
    pres.rtStart = frame->Start;
    pres.Frame = std::move(frame);
    FPresenter->PresentImage(FUserID, &pres);
}

HRESULT TKVideoMixingRenderer9::GetMixingPrefs(std::uint32_t& Prefs) const {
    Prefs = FMixingPrefs;
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::SetMixingPrefs(std::uint32_t Prefs) {
    FMixingPrefs = Prefs;
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::GetProcAmpControl(std::uint32_t Stream, VMR9ProcAmpControl& Control) const {
    if (Stream >= FStreams || !FBalance) return E_INVALIDARG;
    gdouble b = 0, c = 1, h = 0, s = 1;
    g_object_get(FBalance, "brightness", &b, "contrast", &c, "hue", &h, "saturation", &s, nullptr);
    Control.dwFlags = ProcAmpControl9_Brightness | ProcAmpControl9_Contrast | ProcAmpControl9_Hue |
                      ProcAmpControl9_Saturation;
    Control.Brightness = static_cast<float>(b);
    Control.Contrast = static_cast<float>(c);
    Control.Hue = static_cast<float>(h);
    Control.Saturation = static_cast<float>(s);
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::SetProcAmpControl(std::uint32_t Stream, const VMR9ProcAmpControl& Control) {
    if (Stream >= FStreams || !FBalance) return E_INVALIDARG;
    const float values[] = {Control.Brightness, Control.Contrast, Control.Hue, Control.Saturation};
    for (std::size_t i = 0; i < std::size(KBalanceRanges); ++i) {
        const TKBalanceRange& r = KBalanceRanges[i];
        if (!(Control.dwFlags & r.Flag)) continue;
        const float v = std::isfinite(values[i]) ? std::clamp(values[i], r.Min, r.Max) : r.Default;
        g_object_set(FBalance, r.Property, static_cast<gdouble>(v), nullptr);
    }
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::GetProcAmpControlRange(std::uint32_t Stream, VMR9ProcAmpControlRange& Range) const {
    if (Stream >= FStreams) return E_INVALIDARG;
    const TKBalanceRange* r = BalanceRangeOf(Range.dwProperty);
    if (!r) return E_INVALIDARG;
    Range.MinValue = r->Min;
    Range.MaxValue = r->Max;
    Range.DefaultValue = r->Default;
    Range.StepSize = 0.01f;
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::GetNumberOfDeinterlaceModes(const VMR9VideoDesc&, std::uint32_t& Count,
                                                           GUID* Modes) const {
    std::uint32_t n = 0;
    if (FDeinterlace)
        for (const auto& row : KDeinterlaceRows) {
            if (EnumValueOf(FDeinterlace, "method", row.Method) < 0) continue;
            if (Modes) {
                if (n >= Count) break;
                Modes[n] = row.Mode;
            }
            ++n;
        }
    Count = n;
    return S_OK;
}

HRESULT TKVideoMixingRenderer9::GetDeinterlaceModeCaps(const GUID& Mode, const VMR9VideoDesc&,
                                                      VMR9DeinterlaceCaps& Caps) const {
    for (const auto& row : KDeinterlaceRows)
        if (row.Mode == Mode) {
            Caps.DeinterlaceTechnology = row.Technology;
            return S_OK;
        }
    return E_INVALIDARG;
}

HRESULT TKVideoMixingRenderer9::SetDeinterlaceMode(std::uint32_t Stream, const GUID& Mode) {
    if (Stream >= FStreams || !FDeinterlace) return E_INVALIDARG;
    if (Mode.IsNull()) {
        gst_util_set_object_arg(G_OBJECT(FDeinterlace), "mode", "disabled");
        FDeinterlaceMode = Mode;
        return S_OK;
    }
    for (const auto& row : KDeinterlaceRows)
        if (row.Mode == Mode) {
            const gint method = EnumValueOf(FDeinterlace, "method", row.Method);
            if (method < 0) return E_INVALIDARG;
            g_object_set(FDeinterlace, "method", method, nullptr);
            gst_util_set_object_arg(G_OBJECT(FDeinterlace), "mode", "auto");
            FDeinterlaceMode = Mode;
            return S_OK;
        }
    return E_INVALIDARG;
}

HRESULT TKVideoMixingRenderer9::GetDeinterlaceMode(std::uint32_t Stream, GUID& Mode) const {
    if (Stream >= FStreams) return E_INVALIDARG;
    Mode = FDeinterlaceMode;
    return S_OK;
}

TKRendererStatistics TKVideoMixingRenderer9::GetStatistics() const {
    std::lock_guard<std::mutex> lock(FLock);
    TKRendererStatistics s;
    s.FramesDrawn = FFramesDrawn;
    if (FMeanInterval > 0) s.AvgFrameRate = static_cast<std::int32_t>(std::lround(100.0 / FMeanInterval));
    s.Jitter = static_cast<std::int32_t>(std::lround(std::sqrt(FIntervalVariance) * 1000.0));
    return s;
}

}  // namespace zarn::media
