#include "platform/media/Capture.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "platform/media/MediaType.h"

namespace zarn::media {

const GUID CLSID_SmartTee = MakeGuid(0xCC58E280, 0x8AA1, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
const GUID CLSID_CaptureGraphBuilder2 =
    MakeGuid(0xBF87B6E1, 0x8C27, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
const GUID PIN_CATEGORY_CAPTURE = MakeGuid(0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
const GUID PIN_CATEGORY_PREVIEW = MakeGuid(0xFB6C4282, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
const GUID PIN_CATEGORY_VIDEOPORT =
    MakeGuid(0xFB6C4285, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
const GUID LOOK_UPSTREAM_ONLY = MakeGuid(0xAC798BE0, 0x98E3, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);

// ---------------------------------------------------------------- fake controls

TKFakeCaptureControls::TKControl* TKFakeCaptureControls::Find(bool Camera, std::int32_t Property) {
    for (TKControl& c : Controls)
        if (c.Camera == Camera && c.Property == Property) return &c;
    return nullptr;
}

bool TKFakeCaptureControls::HasControls(bool Camera) {
    std::lock_guard<std::mutex> lock(Lock);
    return std::any_of(Controls.begin(), Controls.end(), [&](const TKControl& c) { return c.Camera == Camera; });
}

HRESULT TKFakeCaptureControls::GetRange(bool Camera, std::int32_t Property, std::int32_t& Min, std::int32_t& Max,
                                        std::int32_t& Step, std::int32_t& Default) {
    std::lock_guard<std::mutex> lock(Lock);
    const TKControl* c = Find(Camera, Property);
    if (!c) return E_PROP_ID_UNSUPPORTED;
    Min = c->Min;
    Max = c->Max;
    Step = c->Step;
    Default = c->Default;
    return S_OK;
}

HRESULT TKFakeCaptureControls::Get(bool Camera, std::int32_t Property, std::int32_t& Value) {
    std::lock_guard<std::mutex> lock(Lock);
    const TKControl* c = Find(Camera, Property);
    if (!c) return E_PROP_ID_UNSUPPORTED;
    Value = c->Value;
    return S_OK;
}

HRESULT TKFakeCaptureControls::Set(bool Camera, std::int32_t Property, std::int32_t Value) {
    std::lock_guard<std::mutex> lock(Lock);
    TKControl* c = Find(Camera, Property);
    if (!c) return E_PROP_ID_UNSUPPORTED;
    if (Value < c->Min || Value > c->Max) return E_INVALIDARG;
    c->Value = Value;
    return S_OK;
}

std::vector<std::int32_t> TKFakeCaptureControls::CrossbarInputs() {
    std::lock_guard<std::mutex> lock(Lock);
    return Inputs;
}

HRESULT TKFakeCaptureControls::Route(std::int32_t Input) {
    std::lock_guard<std::mutex> lock(Lock);
    if (Input < 0 || Input >= static_cast<std::int32_t>(Inputs.size())) return E_INVALIDARG;
    RoutedInput = Input;
    return S_OK;
}

std::uint32_t TKFakeCaptureControls::TVFormats() {
    std::lock_guard<std::mutex> lock(Lock);
    return Standards;
}

HRESULT TKFakeCaptureControls::SetTVFormat(std::uint32_t Format) {
    std::lock_guard<std::mutex> lock(Lock);
    if (Format == 0 || (Format & Standards) != Format) return E_INVALIDARG;
    TVFormat = Format;
    return S_OK;
}

// ---------------------------------------------------------------- V4L2 controls

namespace {

// The V4L2 control of each picture and camera property (0: none).
constexpr std::uint32_t KProcAmpCids[] = {
    V4L2_CID_BRIGHTNESS, V4L2_CID_CONTRAST,  V4L2_CID_HUE, V4L2_CID_SATURATION,
    V4L2_CID_SHARPNESS,  V4L2_CID_GAMMA,     0,            V4L2_CID_WHITE_BALANCE_TEMPERATURE,
    V4L2_CID_BACKLIGHT_COMPENSATION,         V4L2_CID_GAIN,
};
constexpr std::uint32_t KCameraCids[] = {
    V4L2_CID_PAN_ABSOLUTE, V4L2_CID_TILT_ABSOLUTE, 0, V4L2_CID_ZOOM_ABSOLUTE, V4L2_CID_EXPOSURE_ABSOLUTE,
    V4L2_CID_IRIS_ABSOLUTE, V4L2_CID_FOCUS_ABSOLUTE,
};

// TV standard flags and the V4L2 standards they stand for.
struct TKStandardRow {
    std::uint32_t Flag;
    v4l2_std_id Std;
};
constexpr TKStandardRow KStandardRows[] = {
    {AnalogVideo_NTSC_M, V4L2_STD_NTSC_M}, {0x2, V4L2_STD_NTSC_M_JP}, {0x4, V4L2_STD_NTSC_443},
    {AnalogVideo_PAL_B, V4L2_STD_PAL_B},   {AnalogVideo_PAL_D, V4L2_STD_PAL_D}, {0x80, V4L2_STD_PAL_G},
    {0x100, V4L2_STD_PAL_H},               {0x200, V4L2_STD_PAL_I}, {0x400, V4L2_STD_PAL_M},
    {0x800, V4L2_STD_PAL_N},               {AnalogVideo_SECAM_B, V4L2_STD_SECAM_B}, {0x2000, V4L2_STD_SECAM_D},
    {0x4000, V4L2_STD_SECAM_G},            {0x8000, V4L2_STD_SECAM_H}, {0x10000, V4L2_STD_SECAM_K},
    {0x20000, V4L2_STD_SECAM_K1},          {0x40000, V4L2_STD_SECAM_L}, {0x100000, V4L2_STD_PAL_60},
};

int Ioctl(int Fd, unsigned long Request, void* Arg) {
    int r;
    do r = ioctl(Fd, Request, Arg);
    while (r == -1 && errno == EINTR);
    return r;
}

class TKV4l2CaptureControls : public IKCaptureControls {
public:
    explicit TKV4l2CaptureControls(std::string Path) : FPath(std::move(Path)) {}

    bool HasControls(bool Camera) override {
        for (std::int32_t p = 0; p < (Camera ? 7 : 10); ++p) {
            std::int32_t a, b, c, d;
            if (SUCCEEDED(GetRange(Camera, p, a, b, c, d))) return true;
        }
        return false;
    }
    HRESULT GetRange(bool Camera, std::int32_t Property, std::int32_t& Min, std::int32_t& Max, std::int32_t& Step,
                     std::int32_t& Default) override {
        v4l2_queryctrl q{};
        q.id = Cid(Camera, Property);
        const Fd fd(FPath);
        if (!q.id || fd.Handle < 0 || Ioctl(fd.Handle, VIDIOC_QUERYCTRL, &q) < 0 ||
            (q.flags & V4L2_CTRL_FLAG_DISABLED))
            return E_PROP_ID_UNSUPPORTED;
        Min = q.minimum;
        Max = q.maximum;
        Step = q.step;
        Default = q.default_value;
        return S_OK;
    }
    HRESULT Get(bool Camera, std::int32_t Property, std::int32_t& Value) override {
        v4l2_control c{};
        c.id = Cid(Camera, Property);
        const Fd fd(FPath);
        if (!c.id || fd.Handle < 0 || Ioctl(fd.Handle, VIDIOC_G_CTRL, &c) < 0) return E_PROP_ID_UNSUPPORTED;
        Value = c.value;
        return S_OK;
    }
    HRESULT Set(bool Camera, std::int32_t Property, std::int32_t Value) override {
        v4l2_control c{};
        c.id = Cid(Camera, Property);
        c.value = Value;
        const Fd fd(FPath);
        if (!c.id || fd.Handle < 0) return E_PROP_ID_UNSUPPORTED;
        return Ioctl(fd.Handle, VIDIOC_S_CTRL, &c) < 0 ? E_FAIL : S_OK;
    }
    std::vector<std::int32_t> CrossbarInputs() override {
        std::vector<std::int32_t> types;
        const Fd fd(FPath);
        if (fd.Handle < 0) return types;
        for (std::uint32_t i = 0;; ++i) {
            v4l2_input in{};
            in.index = i;
            if (Ioctl(fd.Handle, VIDIOC_ENUMINPUT, &in) < 0) break;
            types.push_back(in.type == V4L2_INPUT_TYPE_TUNER ? PhysConn_Video_Tuner : PhysConn_Video_Composite);
        }
        // A single camera input is no crossbar.
        if (types.size() < 2) types.clear();
        return types;
    }
    HRESULT Route(std::int32_t Input) override {
        const Fd fd(FPath);
        int index = Input;
        if (fd.Handle < 0 || Input < 0) return E_INVALIDARG;
        return Ioctl(fd.Handle, VIDIOC_S_INPUT, &index) < 0 ? E_FAIL : S_OK;
    }
    std::uint32_t TVFormats() override {
        const Fd fd(FPath);
        std::uint32_t flags = 0;
        if (fd.Handle < 0) return 0;
        for (std::uint32_t i = 0;; ++i) {
            v4l2_standard s{};
            s.index = i;
            if (Ioctl(fd.Handle, VIDIOC_ENUMSTD, &s) < 0) break;
            for (const TKStandardRow& r : KStandardRows)
                if (s.id & r.Std) flags |= r.Flag;
        }
        return flags;
    }
    HRESULT SetTVFormat(std::uint32_t Format) override {
        for (const TKStandardRow& r : KStandardRows)
            if (r.Flag == Format) {
                const Fd fd(FPath);
                v4l2_std_id id = r.Std;
                if (fd.Handle < 0) return E_FAIL;
                return Ioctl(fd.Handle, VIDIOC_S_STD, &id) < 0 ? E_FAIL : S_OK;
            }
        return E_INVALIDARG;
    }

private:
    struct Fd {
        explicit Fd(const std::string& Path) : Handle(open(Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
        ~Fd() {
            if (Handle >= 0) close(Handle);
        }
        int Handle;
    };
    static std::uint32_t Cid(bool Camera, std::int32_t Property) {
        if (Property < 0) return 0;
        if (Camera) return Property < 7 ? KCameraCids[Property] : 0;
        return Property < 10 ? KProcAmpCids[Property] : 0;
    }
    std::string FPath;
};

}  // namespace

std::shared_ptr<IKCaptureControls> CreateV4l2CaptureControls(const std::string& Path) {
    if (Path.empty() || access(Path.c_str(), R_OK) != 0) return nullptr;
    return std::make_unique<TKV4l2CaptureControls>(Path);
}

// ---------------------------------------------------------------- interfaces

HRESULT TKCaptureControlInterface::GetRange(std::int32_t Property, std::int32_t& Min, std::int32_t& Max,
                                            std::int32_t& Step, std::int32_t& Default, std::int32_t& Flags) {
    Flags = 2;  // manual
    return FControls->GetRange(FCamera, Property, Min, Max, Step, Default);
}

HRESULT TKCaptureControlInterface::Set(std::int32_t Property, std::int32_t Value, std::int32_t) {
    return FControls->Set(FCamera, Property, Value);
}

HRESULT TKCaptureControlInterface::Get(std::int32_t Property, std::int32_t& Value, std::int32_t& Flags) {
    Flags = 2;
    return FControls->Get(FCamera, Property, Value);
}

HRESULT IAMAnalogVideoDecoder::get_AvailableTVFormats(std::int32_t& Formats) {
    Formats = static_cast<std::int32_t>(FControls->TVFormats());
    return S_OK;
}

HRESULT IAMAnalogVideoDecoder::put_TVFormat(std::int32_t Format) {
    return FControls->SetTVFormat(static_cast<std::uint32_t>(Format));
}

HRESULT IAMCrossbar::get_PinCounts(std::int32_t& OutputCount, std::int32_t& InputCount) {
    OutputCount = 1;
    InputCount = static_cast<std::int32_t>(FControls->CrossbarInputs().size());
    return S_OK;
}

HRESULT IAMCrossbar::get_CrossbarPinInfo(bool IsInputPin, std::int32_t Index, std::int32_t& RelatedIndex,
                                         std::int32_t& PhysicalType) {
    RelatedIndex = -1;
    PhysicalType = 0;
    if (!IsInputPin) {
        if (Index != 0) return E_INVALIDARG;
        PhysicalType = 12;  // the video decoder
        return S_OK;
    }
    const std::vector<std::int32_t> inputs = FControls->CrossbarInputs();
    if (Index < 0 || Index >= static_cast<std::int32_t>(inputs.size())) return E_INVALIDARG;
    PhysicalType = inputs[static_cast<std::size_t>(Index)];
    return S_OK;
}

HRESULT IAMCrossbar::Route(std::int32_t OutputIndex, std::int32_t InputIndex) {
    if (OutputIndex != 0) return E_INVALIDARG;
    const std::vector<std::int32_t> inputs = FControls->CrossbarInputs();
    if (InputIndex < 0 || InputIndex >= static_cast<std::int32_t>(inputs.size())) return E_INVALIDARG;
    // The decoder takes video only.
    if (inputs[static_cast<std::size_t>(InputIndex)] >= 4096) return VFW_E_NO_ACCEPTABLE_TYPES;
    return FControls->Route(InputIndex);
}

// ---------------------------------------------------------------- stream config

namespace {

// Minimum and maximum of an int field that is a value or a range.
bool IntBounds(const GstStructure* S, const char* Field, std::int32_t& Min, std::int32_t& Max, std::int32_t& Step) {
    const GValue* v = gst_structure_get_value(S, Field);
    if (!v) return false;
    if (G_VALUE_HOLDS_INT(v)) {
        Min = Max = g_value_get_int(v);
        Step = 0;
        return true;
    }
    if (GST_VALUE_HOLDS_INT_RANGE(v)) {
        Min = gst_value_get_int_range_min(v);
        Max = gst_value_get_int_range_max(v);
        Step = gst_value_get_int_range_step(v);
        return true;
    }
    return false;
}

double FractionOf(const GValue* V) {
    const int d = gst_value_get_fraction_denominator(V);
    return d ? static_cast<double>(gst_value_get_fraction_numerator(V)) / d : 0.0;
}

// The lowest and highest frame rate of a field that is a fraction, a range or a list.
bool RateBounds(const GstStructure* S, double& Min, double& Max) {
    const GValue* v = gst_structure_get_value(S, "framerate");
    if (!v) return false;
    if (GST_VALUE_HOLDS_FRACTION(v)) {
        Min = Max = FractionOf(v);
        return true;
    }
    if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) {
        Min = FractionOf(gst_value_get_fraction_range_min(v));
        Max = FractionOf(gst_value_get_fraction_range_max(v));
        return true;
    }
    if (GST_VALUE_HOLDS_LIST(v) && gst_value_list_get_size(v) > 0) {
        Min = 1e300;
        Max = 0;
        for (guint i = 0; i < gst_value_list_get_size(v); ++i) {
            const GValue* f = gst_value_list_get_value(v, i);
            if (!GST_VALUE_HOLDS_FRACTION(f)) continue;
            Min = std::min(Min, FractionOf(f));
            Max = std::max(Max, FractionOf(f));
        }
        return Max > 0;
    }
    return false;
}

REFERENCE_TIME IntervalOf(double Fps) { return Fps > 0 ? static_cast<REFERENCE_TIME>(1e7 / Fps + 0.5) : 0; }

}  // namespace

HRESULT IAMStreamConfig::GetNumberOfCapabilities(std::int32_t& Count, std::int32_t& Size) {
    Count = static_cast<std::int32_t>(FFilter->Capabilities().size());
    Size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT IAMStreamConfig::GetStreamCaps(std::int32_t Index, AM_MEDIA_TYPE& Type, VIDEO_STREAM_CONFIG_CAPS& Caps) {
    Type = AM_MEDIA_TYPE{};
    Caps = VIDEO_STREAM_CONFIG_CAPS{};
    const std::vector<GstCaps*>& all = FFilter->Capabilities();
    if (Index < 0 || Index >= static_cast<std::int32_t>(all.size())) return E_INVALIDARG;
    GstCaps* one = all[static_cast<std::size_t>(Index)];
    const GstStructure* s = gst_caps_get_structure(one, 0);
    std::int32_t step = 0;
    IntBounds(s, "width", Caps.MinOutputSize.cx, Caps.MaxOutputSize.cx, Caps.OutputGranularityX);
    IntBounds(s, "height", Caps.MinOutputSize.cy, Caps.MaxOutputSize.cy, step);
    Caps.OutputGranularityY = step;
    if (Caps.MinOutputSize.cx != Caps.MaxOutputSize.cx && Caps.OutputGranularityX == 0) Caps.OutputGranularityX = 1;
    if (Caps.MinOutputSize.cy != Caps.MaxOutputSize.cy && Caps.OutputGranularityY == 0) Caps.OutputGranularityY = 1;
    double lo = 0, hi = 0;
    if (RateBounds(s, lo, hi)) {
        Caps.MinFrameInterval = IntervalOf(hi);
        Caps.MaxFrameInterval = IntervalOf(lo);
    }
    Caps.guid = FORMAT_VideoInfo;
    GstCaps* fixed = gst_caps_fixate(gst_caps_copy(one));
    const bool ok = CapsToMediaType(fixed, Type);
    gst_caps_unref(fixed);
    return ok ? S_OK : E_FAIL;
}

HRESULT IAMStreamConfig::SetFormat(const AM_MEDIA_TYPE& Type) {
    GstCaps* want = MediaTypeToCaps(Type);
    if (!want) return VFW_E_INVALIDMEDIATYPE;
    // Audio is converted to what is asked; video must be something the device delivers.
    if (!FFilter->FAudio) {
        GstCaps* device = FFilter->DeviceCaps();
        if (!device || !gst_caps_can_intersect(want, device)) {
            gst_caps_unref(want);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    g_object_set(FFilter->FFormat, "caps", want, nullptr);
    gst_caps_unref(want);
    FreeMediaType(FFilter->FFormatType);
    CopyMediaType(FFilter->FFormatType, Type);
    return S_OK;
}

HRESULT IAMStreamConfig::GetFormat(AM_MEDIA_TYPE& Type) {
    Type = AM_MEDIA_TYPE{};
    if (!FFilter->FFormatType.majortype.IsNull()) return CopyMediaType(Type, FFilter->FFormatType);
    if (FFilter->FAudio) return VFW_E_NOT_CONNECTED;
    VIDEO_STREAM_CONFIG_CAPS caps;
    return GetStreamCaps(0, Type, caps);
}

HRESULT IAMBufferNegotiation::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES& Properties) {
    if (Properties.cBuffers == 0 || Properties.cbBuffer == 0) return E_INVALIDARG;
    FFilter->FAllocator = Properties;
    return S_OK;
}

HRESULT IAMBufferNegotiation::GetAllocatorProperties(ALLOCATOR_PROPERTIES& Properties) const {
    Properties = FFilter->FAllocator;
    return S_OK;
}

HRESULT IAMVideoControl::GetCurrentActualFrameRate(IPin* Pin, REFERENCE_TIME& Interval) {
    Interval = 0;
    if (!Pin) return E_POINTER;
    GstCaps* caps = gst_pad_get_current_caps(Pin->Pad());
    if (!caps) return E_FAIL;
    double lo = 0, hi = 0;
    const bool ok = RateBounds(gst_caps_get_structure(caps, 0), lo, hi) && lo > 0;
    gst_caps_unref(caps);
    if (!ok) return E_FAIL;
    Interval = IntervalOf(lo);
    return S_OK;
}

// ---------------------------------------------------------------- the capture filter

namespace {

GstElement* MakeCaptureBin(GstElement* Elements, bool Audio) {
    InitializeMediaLayer();
    GstElement* bin = gst_bin_new("Capture");
    gst_bin_add(GST_BIN(bin), Elements);
    GstElement* last = Elements;
    if (Audio)
        for (const char* factory : {"audioconvert", "audioresample"})
            if (GstElement* e = gst_element_factory_make(factory, nullptr)) {
                gst_bin_add(GST_BIN(bin), e);
                gst_element_link(last, e);
                last = e;
            }
    GstElement* format = gst_element_factory_make("capsfilter", "zarn-format");
    gst_bin_add(GST_BIN(bin), format);
    gst_element_link(last, format);
    return bin;
}

}  // namespace

TKCaptureFilter::TKCaptureFilter(const CLSID& Clsid, GstElement* Elements, bool Audio,
                                 std::shared_ptr<IKCaptureControls> Controls)
    : IBaseFilter(Clsid, MakeCaptureBin(Elements, Audio), "", "Capture"),
      FSource(GST_ELEMENT(gst_object_ref(Elements))),
      FFormat(gst_bin_get_by_name(GST_BIN(Bin()), "zarn-format")),
      FAudio(Audio),
      FControls(std::move(Controls)) {
    if (FControls) {
        if (FControls->HasControls(false)) FProcAmp = std::make_unique<TKCaptureControlInterface>(FControls.get(), false);
        if (FControls->HasControls(true)) FCamera = std::make_unique<TKCaptureControlInterface>(FControls.get(), true);
        if (FControls->TVFormats() != 0) FDecoder = std::make_unique<IAMAnalogVideoDecoder>(FControls.get());
        if (!FControls->CrossbarInputs().empty()) FCrossbar = std::make_unique<IAMCrossbar>(FControls.get());
    }
}

TKCaptureFilter::~TKCaptureFilter() {
    FreeMediaType(FFormatType);
    for (GstCaps* c : FCapabilities) gst_caps_unref(c);
    if (FDeviceCaps) gst_caps_unref(FDeviceCaps);
    gst_object_unref(FFormat);
    gst_object_unref(FSource);
}

IAMVideoProcAmp* TKCaptureFilter::ProcAmp() { return FAudio ? nullptr : FProcAmp.get(); }
IAMCameraControl* TKCaptureFilter::CameraControl() { return FAudio ? nullptr : FCamera.get(); }
IAMAnalogVideoDecoder* TKCaptureFilter::Decoder() { return FAudio ? nullptr : FDecoder.get(); }
IAMCrossbar* TKCaptureFilter::Crossbar() { return FAudio ? nullptr : FCrossbar.get(); }

GstCaps* TKCaptureFilter::DeviceCaps() {
    if (FDeviceCaps) return FDeviceCaps;
    // The pad that feeds the format: the device's own (or its converter's).
    GstPad* sink = gst_element_get_static_pad(FFormat, "sink");
    GstPad* peer = gst_pad_get_peer(sink);
    gst_object_unref(sink);
    if (!peer) return nullptr;
    // A device tells its formats once it is open.
    GstState state = GST_STATE_NULL;
    gst_element_get_state(Bin(), &state, nullptr, 0);
    const bool open = state == GST_STATE_NULL;
    if (open) gst_element_set_state(FSource, GST_STATE_READY);
    FDeviceCaps = gst_pad_query_caps(peer, nullptr);
    if (open) gst_element_set_state(FSource, GST_STATE_NULL);
    gst_object_unref(peer);
    return FDeviceCaps;
}

const std::vector<GstCaps*>& TKCaptureFilter::Capabilities() {
    if (!FCapabilities.empty() || FAudio) return FCapabilities;
    GstCaps* caps = DeviceCaps();
    if (!caps || gst_caps_is_any(caps)) return FCapabilities;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        const GValue* format = gst_structure_get_value(s, "format");
        // A list of formats is one capability per format.
        const guint n = format && GST_VALUE_HOLDS_LIST(format) ? gst_value_list_get_size(format) : 1;
        for (guint k = 0; k < n; ++k) {
            GstStructure* one = gst_structure_copy(s);
            if (format && GST_VALUE_HOLDS_LIST(format))
                gst_structure_set_value(one, "format", gst_value_list_get_value(format, k));
            GstCaps* c = gst_caps_new_full(one, nullptr);
            AM_MEDIA_TYPE probe;
            GstCaps* fixed = gst_caps_fixate(gst_caps_copy(c));
            const bool known = CapsToMediaType(fixed, probe);
            gst_caps_unref(fixed);
            FreeMediaType(probe);
            if (known)
                FCapabilities.push_back(c);
            else
                gst_caps_unref(c);
        }
    }
    return FCapabilities;
}

// Audio: the buffers suggested become the device's block and buffer sizes,
// in the format asked for.
void TKCaptureFilter::Starting() {
    if (!FAudio || FAllocator.cbBuffer <= 0) return;
    std::uint32_t bytesPerSecond = 0, blockAlign = 0;
    if (FFormatType.formattype == FORMAT_WaveFormatEx && FFormatType.pbFormat &&
        FFormatType.cbFormat >= sizeof(WAVEFORMATEX)) {
        WAVEFORMATEX wf;
        std::memcpy(&wf, FFormatType.pbFormat, sizeof(wf));
        bytesPerSecond = wf.nAvgBytesPerSec;
        blockAlign = wf.nBlockAlign;
    }
    GObjectClass* klass = G_OBJECT_GET_CLASS(FSource);
    if (blockAlign > 0 && g_object_class_find_property(klass, "samplesperbuffer"))
        g_object_set(FSource, "samplesperbuffer",
                     static_cast<gint>(std::max<std::uint32_t>(1, FAllocator.cbBuffer / blockAlign)), nullptr);
    if (bytesPerSecond > 0 && g_object_class_find_property(klass, "latency-time")) {
        const gint64 latency = static_cast<gint64>(FAllocator.cbBuffer) * 1000000 / bytesPerSecond;
        g_object_set(FSource, "latency-time", std::max<gint64>(latency, 1000), "buffer-time",
                     std::max<gint64>(latency, 1000) * std::max(FAllocator.cBuffers, 2), nullptr);
    }
}

// ---------------------------------------------------------------- smart tee

namespace {

GstElement* MakeTeeBin() {
    InitializeMediaLayer();
    GstElement* bin = gst_bin_new("SmartTee");
    GstElement* tee = gst_element_factory_make("tee", "tee");
    GstElement* capture = gst_element_factory_make("queue", "capture");
    GstElement* preview = gst_element_factory_make("queue", "preview");
    g_object_set(preview, "leaky", 2, "max-size-buffers", 2u, nullptr);
    gst_bin_add_many(GST_BIN(bin), tee, capture, preview, nullptr);
    gst_element_link(tee, capture);
    gst_element_link(tee, preview);
    return bin;
}

GstPad* StaticPad(GstElement* Bin, const char* Element, const char* Pad) {
    GstElement* e = gst_bin_get_by_name(GST_BIN(Bin), Element);
    GstPad* p = gst_element_get_static_pad(e, Pad);
    gst_object_unref(e);
    return p;
}

}  // namespace

TKSmartTee::TKSmartTee() : IBaseFilter(CLSID_SmartTee, MakeTeeBin(), "", "") {
    for (const auto& [element, pad, name, dir] :
         {std::tuple{"tee", "sink", "Input", PINDIR_INPUT}, std::tuple{"capture", "src", "Capture", PINDIR_OUTPUT},
          std::tuple{"preview", "src", "Preview", PINDIR_OUTPUT}}) {
        GstPad* target = StaticPad(Bin(), element, pad);
        AddPin(target, name, dir);
        gst_object_unref(target);
    }
}

// ---------------------------------------------------------------- capture graph builder

HRESULT ICaptureGraphBuilder2::SetFiltergraph(FilterGraph* Graph) {
    if (!Graph) return E_POINTER;
    FGraph = Graph;
    return S_OK;
}

HRESULT ICaptureGraphBuilder2::FindPin(const GUID& Category, const GUID* MediaType, IBaseFilter* Filter,
                                       IPin** Pin) {
    *Pin = nullptr;
    auto* capture = TKCaptureFilter::From(Filter);
    if (!capture) return E_FAIL;
    if (MediaType && !(*MediaType == (capture->IsAudio() ? MEDIATYPE_Audio : MEDIATYPE_Video))) return E_FAIL;
    const char* name = Category == PIN_CATEGORY_CAPTURE   ? "Capture"
                       : Category == PIN_CATEGORY_PREVIEW ? "Preview"
                                                          : nullptr;  // no video ports here
    if (!name) return E_FAIL;
    return SUCCEEDED(Filter->FindPin(name, Pin)) ? S_OK : E_FAIL;
}

HRESULT ICaptureGraphBuilder2::FindStreamConfig(const GUID& Category, const GUID* MediaType, IBaseFilter* Filter,
                                                IAMStreamConfig** Config) {
    *Config = nullptr;
    ComPtr<IPin> pin;
    if (FAILED(FindPin(Category, MediaType, Filter, pin.Put()))) return E_NOINTERFACE;
    *Config = TKCaptureFilter::From(Filter)->StreamConfig();
    return S_OK;
}

HRESULT ICaptureGraphBuilder2::FindCrossbar(const GUID& Direction, IBaseFilter* Filter, IAMCrossbar** Crossbar) {
    *Crossbar = nullptr;
    auto* capture = TKCaptureFilter::From(Filter);
    if (!(Direction == LOOK_UPSTREAM_ONLY) || !capture || !capture->Crossbar()) return E_NOINTERFACE;
    *Crossbar = capture->Crossbar();
    return S_OK;
}

}  // namespace zarn::media
