// Capture devices in the filter graph: a capture filter around a device's
// elements (v4l2src, pulsesrc, or a fake's test source) with its stream
// capabilities and chosen format, the device's picture and camera controls,
// analog inputs and TV standards, the smart tee that splits a capture stream
// into capture and preview, and the capture graph builder that finds these
// on a filter.
//
// A capture filter has one output pin, "Capture". Its stream capabilities
// are the device's caps list: one capability per format of each caps
// structure, with the structure's size and frame-rate ranges. SetFormat
// narrows the stream to one of them (a caps filter after the device).
//
// Controls, inputs and standards come from an IKCaptureControls: the V4L2
// backend reads and sets them on the device node, fakes keep them in memory
// for tests. A device without such a backend has none of these interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/FilterGraph.h"

namespace zarn::media {

extern const GUID CLSID_SmartTee;
extern const GUID CLSID_CaptureGraphBuilder2;
extern const GUID PIN_CATEGORY_CAPTURE;
extern const GUID PIN_CATEGORY_PREVIEW;
extern const GUID PIN_CATEGORY_VIDEOPORT;
extern const GUID LOOK_UPSTREAM_ONLY;

constexpr HRESULT E_PROP_ID_UNSUPPORTED = MakeHResult(0x80070490u);

struct SIZE {
    std::int32_t cx = 0, cy = 0;
};

// One stream capability of a video capture pin (the fields the graph API's
// record has that a caps structure can answer).
struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;  // FORMAT_VideoInfo
    SIZE MinOutputSize, MaxOutputSize;
    std::int32_t OutputGranularityX = 0, OutputGranularityY = 0;
    REFERENCE_TIME MinFrameInterval = 0, MaxFrameInterval = 0;
};

struct ALLOCATOR_PROPERTIES {
    std::int32_t cBuffers = 0, cbBuffer = 0, cbAlign = 0, cbPrefix = 0;
};

// Picture properties (IAMVideoProcAmp) and camera properties (IAMCameraControl).
enum VideoProcAmpProperty : std::int32_t {
    VideoProcAmp_Brightness, VideoProcAmp_Contrast, VideoProcAmp_Hue, VideoProcAmp_Saturation,
    VideoProcAmp_Sharpness, VideoProcAmp_Gamma, VideoProcAmp_ColorEnable, VideoProcAmp_WhiteBalance,
    VideoProcAmp_BacklightCompensation, VideoProcAmp_Gain,
};
enum CameraControlProperty : std::int32_t {
    CameraControl_Pan, CameraControl_Tilt, CameraControl_Roll, CameraControl_Zoom, CameraControl_Exposure,
    CameraControl_Iris, CameraControl_Focus,
};

// Physical connector types of crossbar pins: below 4096 video, from 4096 audio.
constexpr std::int32_t PhysConn_Video_Tuner = 1, PhysConn_Video_Composite = 2, PhysConn_Video_SVideo = 3,
                       PhysConn_Audio_Tuner = 4096, PhysConn_Audio_Line = 4097;
// TV standard flags (AnalogVideo_*).
constexpr std::uint32_t AnalogVideo_NTSC_M = 0x1, AnalogVideo_PAL_B = 0x10, AnalogVideo_PAL_D = 0x20,
                        AnalogVideo_SECAM_B = 0x1000;

// A device's controls, analog inputs and standards.
class IKCaptureControls {
public:
    virtual ~IKCaptureControls() = default;
    // Whether the device has picture (Camera false) or camera controls at all.
    virtual bool HasControls(bool Camera) = 0;
    // E_PROP_ID_UNSUPPORTED for a property the device does not have.
    virtual HRESULT GetRange(bool Camera, std::int32_t Property, std::int32_t& Min, std::int32_t& Max,
                             std::int32_t& Step, std::int32_t& Default) = 0;
    virtual HRESULT Get(bool Camera, std::int32_t Property, std::int32_t& Value) = 0;
    virtual HRESULT Set(bool Camera, std::int32_t Property, std::int32_t Value) = 0;
    // The crossbar's input pins as physical connector types, in pin order
    // (empty: the device has no crossbar).
    virtual std::vector<std::int32_t> CrossbarInputs() = 0;
    // Routes crossbar input pin Input to the decoder.
    virtual HRESULT Route(std::int32_t Input) = 0;
    // The TV standards the decoder knows (0: no decoder), and choosing one.
    virtual std::uint32_t TVFormats() = 0;
    virtual HRESULT SetTVFormat(std::uint32_t Format) = 0;
};

// Controls kept in memory, for tests and reviewer runs: ranges and values
// set up by the test, every Route and SetTVFormat recorded.
class TKFakeCaptureControls : public IKCaptureControls {
public:
    struct TKControl {
        bool Camera = false;
        std::int32_t Property = 0;
        std::int32_t Min = 0, Max = 0, Step = 1, Default = 0, Value = 0;
    };
    bool HasControls(bool Camera) override;
    HRESULT GetRange(bool Camera, std::int32_t Property, std::int32_t& Min, std::int32_t& Max, std::int32_t& Step,
                     std::int32_t& Default) override;
    HRESULT Get(bool Camera, std::int32_t Property, std::int32_t& Value) override;
    HRESULT Set(bool Camera, std::int32_t Property, std::int32_t Value) override;
    std::vector<std::int32_t> CrossbarInputs() override;
    HRESULT Route(std::int32_t Input) override;
    std::uint32_t TVFormats() override;
    HRESULT SetTVFormat(std::uint32_t Format) override;

    std::mutex Lock;  // guards everything below
    std::vector<TKControl> Controls;
    std::vector<std::int32_t> Inputs;
    std::uint32_t Standards = 0;
    std::int32_t RoutedInput = -1;
    std::uint32_t TVFormat = 0;

private:
    TKControl* Find(bool Camera, std::int32_t Property);
};

// The V4L2 controls, inputs and standards of the device node Path (opened
// for each call; a node that cannot be opened has none of them).
std::shared_ptr<IKCaptureControls> CreateV4l2CaptureControls(const std::string& Path);

class TKCaptureFilter;

// The stream configuration of a capture pin.
class IAMStreamConfig {
public:
    explicit IAMStreamConfig(TKCaptureFilter* Filter) : FFilter(Filter) {}
    HRESULT GetNumberOfCapabilities(std::int32_t& Count, std::int32_t& Size);
    // Type gets a media type of the capability (to be freed by the caller).
    // Video only; E_INVALIDARG out of range.
    HRESULT GetStreamCaps(std::int32_t Index, AM_MEDIA_TYPE& Type, VIDEO_STREAM_CONFIG_CAPS& Caps);
    // VFW_E_INVALIDMEDIATYPE when the device cannot deliver Type (the format
    // in use stays).
    HRESULT SetFormat(const AM_MEDIA_TYPE& Type);
    // The format set last, else the device's first capability.
    HRESULT GetFormat(AM_MEDIA_TYPE& Type);

private:
    TKCaptureFilter* FFilter;
};

class IAMBufferNegotiation {
public:
    explicit IAMBufferNegotiation(TKCaptureFilter* Filter) : FFilter(Filter) {}
    HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES& Properties);
    HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES& Properties) const;

private:
    TKCaptureFilter* FFilter;
};

// Picture (IAMVideoProcAmp) or camera (IAMCameraControl) controls. Flags are
// accepted and ignored (manual control only).
class TKCaptureControlInterface {
public:
    TKCaptureControlInterface(IKCaptureControls* Controls, bool Camera) : FControls(Controls), FCamera(Camera) {}
    HRESULT GetRange(std::int32_t Property, std::int32_t& Min, std::int32_t& Max, std::int32_t& Step,
                     std::int32_t& Default, std::int32_t& Flags);
    HRESULT Set(std::int32_t Property, std::int32_t Value, std::int32_t Flags);
    HRESULT Get(std::int32_t Property, std::int32_t& Value, std::int32_t& Flags);

private:
    IKCaptureControls* FControls;
    bool FCamera;
};
using IAMVideoProcAmp = TKCaptureControlInterface;
using IAMCameraControl = TKCaptureControlInterface;

class IAMVideoControl {
public:
    explicit IAMVideoControl(TKCaptureFilter* Filter) : FFilter(Filter) {}
    // The frame interval the pin delivers at; E_FAIL before it streams.
    HRESULT GetCurrentActualFrameRate(IPin* Pin, REFERENCE_TIME& Interval);

private:
    TKCaptureFilter* FFilter;
};

class IAMAnalogVideoDecoder {
public:
    explicit IAMAnalogVideoDecoder(IKCaptureControls* Controls) : FControls(Controls) {}
    HRESULT get_AvailableTVFormats(std::int32_t& Formats);
    HRESULT put_TVFormat(std::int32_t Format);

private:
    IKCaptureControls* FControls;
};

// One output pin (to the decoder) and the device's analog inputs.
class IAMCrossbar {
public:
    explicit IAMCrossbar(IKCaptureControls* Controls) : FControls(Controls) {}
    HRESULT get_PinCounts(std::int32_t& OutputCount, std::int32_t& InputCount);
    HRESULT get_CrossbarPinInfo(bool IsInputPin, std::int32_t Index, std::int32_t& RelatedIndex,
                                std::int32_t& PhysicalType);
    HRESULT Route(std::int32_t OutputIndex, std::int32_t InputIndex);

private:
    IKCaptureControls* FControls;
};

// The capture filter: the device's elements, then a caps filter that holds
// the chosen format (audio devices convert to it first), pin "Capture".
class TKCaptureFilter : public IBaseFilter {
public:
    // Elements: the device's source (sunk when floating); Controls may be null.
    TKCaptureFilter(const CLSID& Clsid, GstElement* Elements, bool Audio,
                    std::shared_ptr<IKCaptureControls> Controls);
    static TKCaptureFilter* From(IBaseFilter* Filter) { return dynamic_cast<TKCaptureFilter*>(Filter); }

    bool IsAudio() const { return FAudio; }
    IAMStreamConfig* StreamConfig() { return &FStreamConfig; }
    IAMBufferNegotiation* BufferNegotiation() { return &FBuffers; }
    IAMVideoControl* VideoControl() { return FAudio ? nullptr : &FVideoControl; }
    IAMVideoProcAmp* ProcAmp();
    IAMCameraControl* CameraControl();
    IAMAnalogVideoDecoder* Decoder();
    IAMCrossbar* Crossbar();

    // The device's caps (asked once; the device is opened for it).
    GstCaps* DeviceCaps();
    // The capabilities: one fixed caps each, in the device's order.
    const std::vector<GstCaps*>& Capabilities();

protected:
    ~TKCaptureFilter() override;
    void Starting() override;

private:
    friend class IAMStreamConfig;
    friend class IAMBufferNegotiation;
    friend class IAMVideoControl;
    GstElement* FSource;  // the device's element whose pad feeds the caps filter
    GstElement* FFormat;  // the caps filter
    bool FAudio;
    std::shared_ptr<IKCaptureControls> FControls;
    IAMStreamConfig FStreamConfig{this};
    IAMBufferNegotiation FBuffers{this};
    IAMVideoControl FVideoControl{this};
    std::unique_ptr<TKCaptureControlInterface> FProcAmp, FCamera;
    std::unique_ptr<IAMAnalogVideoDecoder> FDecoder;
    std::unique_ptr<IAMCrossbar> FCrossbar;
    GstCaps* FDeviceCaps = nullptr;
    std::vector<GstCaps*> FCapabilities;
    AM_MEDIA_TYPE FFormatType;  // set last (majortype null: none)
    ALLOCATOR_PROPERTIES FAllocator;
};

// The smart tee: one input, its stream on "Capture" and "Preview" (the
// preview drops frames rather than hold up the capture).
class TKSmartTee : public IBaseFilter {
public:
    TKSmartTee();
};

// Finds the capture pins and interfaces of a capture filter.
class ICaptureGraphBuilder2 : public IUnknown {
public:
    HRESULT SetFiltergraph(FilterGraph* Graph);
    // The pin of Category (capture, preview or video port) carrying MediaType
    // (null: any) on Filter; E_FAIL when there is none.
    HRESULT FindPin(const GUID& Category, const GUID* MediaType, IBaseFilter* Filter, IPin** Pin);
    HRESULT FindStreamConfig(const GUID& Category, const GUID* MediaType, IBaseFilter* Filter,
                             IAMStreamConfig** Config);
    // The crossbar upstream of Filter (LOOK_UPSTREAM_ONLY): the device's own.
    HRESULT FindCrossbar(const GUID& Direction, IBaseFilter* Filter, IAMCrossbar** Crossbar);

private:
    FilterGraph* FGraph = nullptr;
};

}  // namespace zarn::media
