// The renderless video renderer: a filter that ends a video stream in an
// allocator-presenter of the caller's instead of a window. Its bin converts
// what arrives, deinterlaces it, applies the colour controls and hands every
// frame as BGRA (top row first) to the presenter:
//
//     videoconvert ! deinterlace ! videobalance ! videoconvert ! appsink (BGRA)
//
// The presenter is told the native size (InitializeDevice) before the first
// frame and whenever it changes, then gets every frame (PresentImage), both on
// a streaming thread under the renderer's lock: once AdviseSurfaceAllocator
// (0, nullptr) returns, no call of the old presenter runs. A presenter keeps
// what it needs and returns at once; the frames stay mapped while held.
//
// In windowed mode (the default) the renderer shows its frames in a video
// window of the registered window service (VideoWindows.h), made when the
// graph first starts with it and shown while it is in a running or paused
// graph; the window calls (IVideoWindow) and the aspect-ratio mode change it.
//
// The renderer also answers the statistics of a video renderer (frames drawn,
// average rate, jitter), the mixer's colour controls (the ranges are those of
// the balance element) and the deinterlace modes (the deinterlace element's
// methods, each with its own GUID; the null GUID passes frames through).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/FilterGraph.h"
#include "platform/media/VideoWindows.h"

typedef struct _GstSample GstSample;

namespace zarn::media {

extern const GUID CLSID_VideoMixingRenderer9;

// A decoded frame in BGRA, Stride bytes from one row to the next.
class TKVideoFrame {
public:
    // Takes over Sample (a reference); Data is null when it cannot be mapped.
    explicit TKVideoFrame(GstSample* Sample);
    ~TKVideoFrame();
    TKVideoFrame(const TKVideoFrame&) = delete;
    TKVideoFrame& operator=(const TKVideoFrame&) = delete;

    std::int32_t Width = 0, Height = 0, Stride = 0;
    const std::uint8_t* Data = nullptr;
    REFERENCE_TIME Start = 0;

private:
    struct TKMapping;
    std::unique_ptr<TKMapping> FMapping;
};
using TKVideoFramePtr = std::shared_ptr<const TKVideoFrame>;

// What a presenter is asked to allocate. Format is the texture format of the
// frames (21: A8R8G8B8, as every frame is BGRA).
struct VMR9AllocationInfo {
    std::uint32_t dwFlags = 0;
    std::uint32_t dwWidth = 0, dwHeight = 0;
    std::uint32_t Format = 21;
    std::uint32_t MinBuffers = 1;
    std::uint32_t NativeWidth = 0, NativeHeight = 0;
};

struct VMR9PresentationInfo {
    std::uint32_t dwFlags = 0;
    TKVideoFramePtr Frame;  // the presented picture
    REFERENCE_TIME rtStart = 0, rtEnd = 0;
};

class IVMRSurfaceAllocatorNotify9;

// The allocator side of a presenter (the object the renderer is advised of).
class IVMRSurfaceAllocator9 : public IUnknown {
public:
    virtual HRESULT InitializeDevice(std::uintptr_t UserID, VMR9AllocationInfo& AllocInfo,
                                     std::uint32_t& NumBuffers) = 0;
    virtual HRESULT TerminateDevice(std::uintptr_t UserID) = 0;
    virtual HRESULT AdviseNotify(IVMRSurfaceAllocatorNotify9* Notify) = 0;
};

// The presenting side; the advised allocator must implement it too.
class IVMRImagePresenter9 {
public:
    virtual HRESULT StartPresenting(std::uintptr_t UserID) = 0;
    virtual HRESULT StopPresenting(std::uintptr_t UserID) = 0;
    virtual HRESULT PresentImage(std::uintptr_t UserID, const VMR9PresentationInfo* PresInfo) = 0;

protected:
    ~IVMRImagePresenter9() = default;
};

// Notify's view of the presenter's device: an opaque handle and its monitor.
class IVMRSurfaceAllocatorNotify9 {
public:
    virtual HRESULT AdviseSurfaceAllocator(std::uintptr_t UserID, IVMRSurfaceAllocator9* Allocator) = 0;
    virtual HRESULT SetD3DDevice(void* Device, std::uintptr_t Monitor) = 0;
    virtual HRESULT ChangeD3DDevice(void* Device, std::uintptr_t Monitor) = 0;

protected:
    ~IVMRSurfaceAllocatorNotify9() = default;
};

constexpr std::uint32_t VMR9Mode_Windowed = 1, VMR9Mode_Windowless = 2, VMR9Mode_Renderless = 4;
constexpr std::uint32_t MixerPref9_RenderTargetMask = 0xFF00, MixerPref9_RenderTargetYUV = 0x1000;
constexpr std::uint32_t ProcAmpControl9_Brightness = 1, ProcAmpControl9_Contrast = 2, ProcAmpControl9_Hue = 4,
                        ProcAmpControl9_Saturation = 8;

struct VMR9ProcAmpControl {
    std::uint32_t dwSize = 24;
    std::uint32_t dwFlags = 0;
    float Brightness = 0, Contrast = 1, Hue = 0, Saturation = 1;
};

struct VMR9ProcAmpControlRange {
    std::uint32_t dwSize = 24;
    std::uint32_t dwProperty = 0;  // one ProcAmpControl9_ flag
    float MinValue = 0, MaxValue = 0, DefaultValue = 0, StepSize = 0;
};

struct VMR9Frequency {
    std::uint32_t dwNumerator = 0, dwDenominator = 0;
};

struct VMR9VideoDesc {
    std::uint32_t dwSize = 36;
    std::uint32_t dwSampleWidth = 0, dwSampleHeight = 0;
    std::uint32_t SampleFormat = 2;  // 2 progressive, 3/4 interleaved, 5/6 single fields
    std::uint32_t dwFourCC = 0;
    VMR9Frequency InputSampleFreq, OutputFrameFreq;
};

struct VMR9DeinterlaceCaps {
    std::uint32_t dwSize = 20;
    std::uint32_t dwNumPreviousOutputFrames = 0, dwNumForwardRefSamples = 0, dwNumBackwardRefSamples = 0;
    std::uint32_t DeinterlaceTechnology = 0;
};

// The renderer's statistics (a renderer's quality properties).
struct TKRendererStatistics {
    std::int32_t AvgFrameRate = 0;  // frames per second x 100
    std::int32_t AvgSyncOffset = 0, DevSyncOffset = 0;  // ms
    std::int32_t FramesDrawn = 0, FramesDroppedInRenderer = 0;
    std::int32_t Jitter = 0;  // ms
};

class TKVideoMixingRenderer9 : public IBaseFilter, public IVMRSurfaceAllocatorNotify9 {
public:
    TKVideoMixingRenderer9();
    // The renderer behind a filter, or null.
    static TKVideoMixingRenderer9* From(IBaseFilter* Filter) { return dynamic_cast<TKVideoMixingRenderer9*>(Filter); }

    // ---- filter configuration
    HRESULT SetRenderingMode(std::uint32_t Mode);
    std::uint32_t GetRenderingMode() const { return FMode; }
    HRESULT SetNumberOfStreams(std::uint32_t Count);
    std::uint32_t GetNumberOfStreams() const { return FStreams; }

    // ---- allocator notify (renderless mode)
    HRESULT AdviseSurfaceAllocator(std::uintptr_t UserID, IVMRSurfaceAllocator9* Allocator) override;
    HRESULT SetD3DDevice(void* Device, std::uintptr_t Monitor) override;
    HRESULT ChangeD3DDevice(void* Device, std::uintptr_t Monitor) override;

    // ---- mixer
    HRESULT GetMixingPrefs(std::uint32_t& Prefs) const;
    HRESULT SetMixingPrefs(std::uint32_t Prefs);
    HRESULT GetProcAmpControl(std::uint32_t Stream, VMR9ProcAmpControl& Control) const;
    // Sets the values whose flags are in Control.dwFlags (clamped to their ranges).
    HRESULT SetProcAmpControl(std::uint32_t Stream, const VMR9ProcAmpControl& Control);
    HRESULT GetProcAmpControlRange(std::uint32_t Stream, VMR9ProcAmpControlRange& Range) const;

    // ---- deinterlacing
    // The modes for a stream described by Desc; Modes may be null to ask the count.
    HRESULT GetNumberOfDeinterlaceModes(const VMR9VideoDesc& Desc, std::uint32_t& Count, GUID* Modes) const;
    HRESULT GetDeinterlaceModeCaps(const GUID& Mode, const VMR9VideoDesc& Desc, VMR9DeinterlaceCaps& Caps) const;
    // GUID_NULL: no deinterlacing; an unknown GUID: E_INVALIDARG.
    HRESULT SetDeinterlaceMode(std::uint32_t Stream, const GUID& Mode);
    HRESULT GetDeinterlaceMode(std::uint32_t Stream, GUID& Mode) const;

    // ---- statistics
    TKRendererStatistics GetStatistics() const;
    // Whether the stream has ended (or is not flowing): no frame is to come
    // until a seek or a new start.
    bool StreamEnded() const;

    // ---- the video window (IVideoWindow; GUI thread)
    // Hide: OATRUE hides the cursor over the window, OAFALSE shows it.
    HRESULT HideCursor(std::int32_t Hide);
    HRESULT IsCursorHidden(std::int32_t& Hidden) const;
    HRESULT put_WindowStyle(std::uint32_t Style);
    HRESULT get_WindowStyle(std::uint32_t& Style) const;
    HRESULT put_WindowStyleEx(std::uint32_t Style);
    HRESULT get_WindowStyleEx(std::uint32_t& Style) const;
    // SW_SHOWNORMAL, SW_SHOWMAXIMIZED, SW_RESTORE, SW_HIDE...
    HRESULT put_WindowState(std::int32_t State);
    HRESULT get_WindowState(std::int32_t& State) const;
    HRESULT put_AutoShow(std::int32_t AutoShow);
    HRESULT put_Caption(const std::string& Caption);
    // ---- aspect ratio (IVMRAspectRatioControl9)
    HRESULT SetAspectRatioMode(std::uint32_t Mode);
    HRESULT GetAspectRatioMode(std::uint32_t& Mode) const;
    // The window's settings as they stand, and the window (null before it is made).
    const TKVideoWindowSettings& WindowSettings() const { return FWindowSettings; }
    IKVideoWindow* Window() const { return FWindow.get(); }

protected:
    ~TKVideoMixingRenderer9() override;
    void GraphChanged() override;
    void Starting() override;

private:
    struct TKCallbacks;
    void Deliver(GstSample* Sample);
    void ApplyWindow();

    GstElement* FDeinterlace;
    GstElement* FBalance;
    mutable std::mutex FLock;  // the advised allocator and the delivery to it
    IVMRSurfaceAllocator9* FAllocator = nullptr;
    IVMRImagePresenter9* FPresenter = nullptr;
    std::uintptr_t FUserID = 0;
    bool FAllocatorSized = false;  // the allocator took the current size
    std::uint32_t FNativeWidth = 0, FNativeHeight = 0;
    void* FDevice = nullptr;
    std::uint32_t FMode = VMR9Mode_Windowed;
    std::uint32_t FStreams = 1;
    std::uint32_t FMixingPrefs = 0;
    GUID FDeinterlaceMode;
    // Statistics, under FLock.
    std::int32_t FFramesDrawn = 0;
    std::int64_t FLastArrival = 0;  // steady clock, ns
    double FMeanInterval = 0, FIntervalVariance = 0;
    // The video window (windowed mode), under FLock for the streaming thread.
    TKVideoWindowSettings FWindowSettings;
    bool FAutoShow = true;
    std::unique_ptr<IKVideoWindow> FWindow;
};

}  // namespace zarn::media
