#include "platform/gfx/ex9/detail/Core.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/gfx/ex9/Errors.h"
#include "platform/gfx/ex9/Formats.h"
#include "platform/gfx/ex9x/D3DX9Math.h"
#include "utils/Errors.h"

namespace zarn::ex9 {

const IID IID_IUnknown = {0x5A9E0000, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x00}};
const IID IID_IDirect3D9 = {0x5A9E0001, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x01}};
const IID IID_IDirect3DDevice9 = {0x5A9E0002, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x02}};
const IID IID_IDirect3DResource9 = {0x5A9E0003, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x03}};
const IID IID_IDirect3DSurface9 = {0x5A9E0004, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x04}};
const IID IID_IDirect3DSwapChain9 = {0x5A9E0005, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x05}};
const IID IID_IDirect3DBaseTexture9 = {0x5A9E0006, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x06}};
const IID IID_IDirect3DTexture9 = {0x5A9E000C, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x0C}};
const IID IID_IDirect3DCubeTexture9 = {0x5A9E0020, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x20}};
const IID IID_IDirect3DVolumeTexture9 = {0x5A9E0021, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x21}};
const IID IID_IDirect3DVertexBuffer9 = {0x5A9E0007, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x07}};
const IID IID_IDirect3DIndexBuffer9 = {0x5A9E0008, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x08}};
const IID IID_IDirect3DVertexDeclaration9 = {0x5A9E0009, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x09}};
const IID IID_IDirect3DVertexShader9 = {0x5A9E000A, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x0A}};
const IID IID_IDirect3DPixelShader9 = {0x5A9E000B, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0, 0x0B}};

const char* const kVertexEpilogueGlsl =
    "uniform vec2 ex9_HalfPixel;\n"
    "void ex9_Epilogue() {\n"
    "    gl_Position.y = -gl_Position.y;\n"
    "    gl_Position.xy += ex9_HalfPixel * gl_Position.w;\n"
    "}\n";

namespace {
std::atomic<DebugSink> GDebugSink{nullptr};
}  // namespace

void SetDebugSink(DebugSink sink) { GDebugSink = sink; }

namespace detail {

const IID IID_Ex9Tracked = {0x5A9E0100, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 1, 0x00}};
const IID IID_Ex9Surface = {0x5A9E0101, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 1, 0x01}};
const IID IID_Ex9Device = {0x5A9E0102, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 1, 0x02}};
const IID IID_Ex9Root = {0x5A9E0103, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 1, 0x03}};

void DebugLine(const std::string& line) {
    if (DebugSink sink = GDebugSink.load()) sink(line.c_str());
}

Tracked* AsTracked(IUnknown* object) {
    void* p = nullptr;
    if (object && SUCCEEDED(object->QueryInterface(IID_Ex9Tracked, &p))) return static_cast<Tracked*>(p);
    return nullptr;
}

SurfaceCore* AsSurface(IUnknown* object) {
    void* p = nullptr;
    if (object && SUCCEEDED(object->QueryInterface(IID_Ex9Surface, &p))) return static_cast<SurfaceCore*>(p);
    return nullptr;
}

DeviceCore* AsDevice(IUnknown* object) {
    void* p = nullptr;
    if (object && SUCCEEDED(object->QueryInterface(IID_Ex9Device, &p))) return static_cast<DeviceCore*>(p);
    return nullptr;
}

RootCore* AsRoot(IUnknown* object) {
    void* p = nullptr;
    if (object && SUCCEEDED(object->QueryInterface(IID_Ex9Root, &p))) return static_cast<RootCore*>(p);
    return nullptr;
}

HRESULT TestHooks::Enter(const char* method, std::string arguments) {
    if (Recording) Log.Add({method, std::move(arguments)});
    for (ScriptedFailure& f : Failures) {
        if (f.Times > 0 && f.Call == method) {
            --f.Times;
            return f.Result;
        }
    }
    return S_OK;
}

namespace {

bool IsVertexProcessingFlagSetValid(DWORD flags) {
    int count = 0;
    for (DWORD bit : {D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                      D3DCREATE_MIXED_VERTEXPROCESSING})
        if (flags & bit) ++count;
    return count == 1;
}

RECT Intersect(const RECT& a, const RECT& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

bool Overlap(const RECT& a, const RECT& b) { return !IsEmpty(Intersect(a, b)); }

bool Inside(const RECT& r, UINT width, UINT height) {
    return r.left >= 0 && r.top >= 0 && r.right <= LONG(width) && r.bottom <= LONG(height) && !IsEmpty(r);
}

D3DFORMAT DisplayFormatOf(D3DFORMAT backBuffer) {
    switch (backBuffer) {
        case D3DFMT_A8R8G8B8: return D3DFMT_X8R8G8B8;
        case D3DFMT_A1R5G5B5: return D3DFMT_X1R5G5B5;
        default: return backBuffer;
    }
}

}  // namespace

// ================================================================ root

RootCore::RootCore(std::shared_ptr<AdapterProvider> adapters) : FAdapters(std::move(adapters)) {}

RootCore::~RootCore() = default;

HRESULT RootCore::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    if (riid == IID_Ex9Root) {
        *ppvObject = this;
        return S_OK;
    }
    if (riid == IID_IUnknown || riid == IID_IDirect3D9) {
        *ppvObject = static_cast<IDirect3D9*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG RootCore::AddRef() { return ++FRefs; }

ULONG RootCore::Release() {
    ULONG r = --FRefs;
    if (r == 0) delete this;
    return r;
}

TestHooks& RootCore::Hooks() {
    if (!FHooks) FHooks = std::make_unique<TestHooks>();
    return *FHooks;
}

HRESULT RootCore::Start() {
    EX9_ENTER(FHooks, "Start");
    return BackendStart();
}

const AdapterInfo* RootCore::Adapter(UINT adapter) const {
    return adapter < FAdapters->Count() ? &FAdapters->Get(adapter) : nullptr;
}

D3DCAPS9 RootCore::AdapterCaps(UINT adapter, D3DDEVTYPE deviceType) {
    const AdapterInfo* a = Adapter(adapter);
    D3DCAPS9 caps;
    if (a->CapsFromBackend) {
        if (!FLimitsRead) {
            FLimits = BackendLimits();
            FLimitsRead = true;
        }
        caps = BuildCaps(FLimits, adapter, deviceType);
    } else {
        caps = a->Caps;
        caps.AdapterOrdinal = adapter;
        caps.MasterAdapterOrdinal = adapter;
    }
    caps.DeviceType = deviceType;
    return caps;
}

DWORD RootCore::QualityLevels(UINT adapter) {
    const AdapterInfo* a = Adapter(adapter);
    if (!a->CapsFromBackend) return a->MultiSampleQualityLevels;
    if (!FLimitsRead) {
        FLimits = BackendLimits();
        FLimitsRead = true;
    }
    return QualityLevelsForSamples(FLimits.MaxSamples);
}

bool RootCore::FormatAllowed(UINT adapter, D3DFORMAT format) const {
    const AdapterInfo* a = Adapter(adapter);
    return a && std::find(a->UnsupportedFormats.begin(), a->UnsupportedFormats.end(), format) ==
                    a->UnsupportedFormats.end();
}

UINT RootCore::GetAdapterCount() {
    EX9_RECORD(FHooks, "GetAdapterCount");
    return FAdapters->Count();
}

UINT RootCore::GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) {
    EX9_RECORD(FHooks, "GetAdapterModeCount", Adapter, Format);
    const AdapterInfo* a = this->Adapter(Adapter);
    if (!a) return 0;
    return UINT(std::count_if(a->Modes.begin(), a->Modes.end(),
                              [&](const D3DDISPLAYMODE& m) { return m.Format == Format; }));
}

HRESULT RootCore::EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) {
    EX9_ENTER(FHooks, "EnumAdapterModes", Adapter, Format, Mode);
    const AdapterInfo* a = this->Adapter(Adapter);
    if (!a || !pMode) return D3DERR_INVALIDCALL;
    UINT index = 0;
    for (const D3DDISPLAYMODE& m : a->Modes) {
        if (m.Format != Format) continue;
        if (index++ == Mode) {
            *pMode = m;
            return D3D_OK;
        }
    }
    return D3DERR_INVALIDCALL;
}

HRESULT RootCore::GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) {
    EX9_ENTER(FHooks, "GetAdapterDisplayMode", Adapter);
    const AdapterInfo* a = this->Adapter(Adapter);
    if (!a || !pMode) return D3DERR_INVALIDCALL;
    *pMode = a->CurrentMode;
    return D3D_OK;
}

HRESULT RootCore::CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                  D3DFORMAT BackBufferFormat, BOOL bWindowed) {
    EX9_ENTER(FHooks, "CheckDeviceType", Adapter, DevType, AdapterFormat, BackBufferFormat, bWindowed);
    const AdapterInfo* a = this->Adapter(Adapter);
    if (!a) return D3DERR_INVALIDCALL;
    if (DevType != D3DDEVTYPE_HAL && DevType != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
    if (!IsDisplayFormat(AdapterFormat)) return D3DERR_NOTAVAILABLE;
    if (BackBufferFormat == D3DFMT_UNKNOWN && bWindowed) BackBufferFormat = AdapterFormat;
    if (!HasFormatFlag(BackBufferFormat, fmfBackBuffer) || !FormatAllowed(Adapter, BackBufferFormat))
        return D3DERR_NOTAVAILABLE;
    if (bWindowed) return D3D_OK;  // the picture is converted when it is presented
    if (GetAdapterModeCount(Adapter, AdapterFormat) == 0) return D3DERR_NOTAVAILABLE;
    return BackBufferMatchesDisplay(AdapterFormat, BackBufferFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT RootCore::CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                    D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) {
    EX9_ENTER(FHooks, "CheckDeviceFormat", Adapter, DeviceType, AdapterFormat, Usage, RType, CheckFormat);
    if (!this->Adapter(Adapter) || !IsDisplayFormat(AdapterFormat)) return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL && DeviceType != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
    const FormatInfo* f = FindFormat(CheckFormat);
    if (!f || !FormatAllowed(Adapter, CheckFormat)) return D3DERR_NOTAVAILABLE;
    const DWORD flags = f->Flags;
    switch (RType) {
        case D3DRTYPE_SURFACE:
            if (Usage & D3DUSAGE_DEPTHSTENCIL) {
                if (!(flags & fmfDepth)) return D3DERR_NOTAVAILABLE;
            } else if (Usage & D3DUSAGE_RENDERTARGET) {
                if (!(flags & fmfRenderTarget)) return D3DERR_NOTAVAILABLE;
            } else if (!(flags & fmfColor)) {
                return D3DERR_NOTAVAILABLE;
            }
            break;
        case D3DRTYPE_TEXTURE:
        case D3DRTYPE_CUBETEXTURE:
        case D3DRTYPE_VOLUMETEXTURE:
            if (!(flags & (RType == D3DRTYPE_VOLUMETEXTURE ? fmfVolume : fmfTexture))) return D3DERR_NOTAVAILABLE;
            if ((Usage & D3DUSAGE_DEPTHSTENCIL) ||
                ((Usage & D3DUSAGE_RENDERTARGET) && !(flags & fmfRenderTarget)))
                return D3DERR_NOTAVAILABLE;
            break;
        case D3DRTYPE_VERTEXBUFFER:
            if (CheckFormat != D3DFMT_VERTEXDATA) return D3DERR_NOTAVAILABLE;
            break;
        case D3DRTYPE_INDEXBUFFER:
            if (CheckFormat != D3DFMT_INDEX16 && CheckFormat != D3DFMT_INDEX32) return D3DERR_NOTAVAILABLE;
            break;
        default: return D3DERR_NOTAVAILABLE;
    }
    if ((Usage & D3DUSAGE_QUERY_SRGBREAD) && !(flags & fmfSrgb)) return D3DERR_NOTAVAILABLE;
    if ((Usage & D3DUSAGE_QUERY_SRGBWRITE) && !((flags & fmfSrgb) && (flags & fmfRenderTarget)))
        return D3DERR_NOTAVAILABLE;
    if ((Usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && !(flags & fmfRenderTarget)) return D3DERR_NOTAVAILABLE;
    if ((Usage & D3DUSAGE_AUTOGENMIPMAP) && !(flags & fmfAutoGen)) return D3DOK_NOAUTOGEN;
    return D3D_OK;
}

HRESULT RootCore::CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                             BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType,
                                             DWORD* pQualityLevels) {
    EX9_ENTER(FHooks, "CheckDeviceMultiSampleType", Adapter, DeviceType, SurfaceFormat, Windowed, MultiSampleType);
    if (pQualityLevels) *pQualityLevels = 0;
    if (!this->Adapter(Adapter) || MultiSampleType > 16) return D3DERR_INVALIDCALL;
    if (!HasFormatFlag(SurfaceFormat, fmfRenderTarget) && !HasFormatFlag(SurfaceFormat, fmfDepth))
        return D3DERR_NOTAVAILABLE;
    if (MultiSampleType == D3DMULTISAMPLE_NONE) {
        if (pQualityLevels) *pQualityLevels = 1;
        return D3D_OK;
    }
    if (MultiSampleType != D3DMULTISAMPLE_NONMASKABLE) return D3DERR_NOTAVAILABLE;
    DWORD levels = QualityLevels(Adapter);
    if (levels == 0) return D3DERR_NOTAVAILABLE;
    if (pQualityLevels) *pQualityLevels = levels;
    return D3D_OK;
}

HRESULT RootCore::CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                         D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) {
    EX9_ENTER(FHooks, "CheckDepthStencilMatch", Adapter, DeviceType, AdapterFormat, RenderTargetFormat,
              DepthStencilFormat);
    if (!this->Adapter(Adapter) || !IsDisplayFormat(AdapterFormat)) return D3DERR_INVALIDCALL;
    if (!HasFormatFlag(RenderTargetFormat, fmfRenderTarget) || !HasFormatFlag(DepthStencilFormat, fmfDepth) ||
        !FormatAllowed(Adapter, DepthStencilFormat) || !FormatAllowed(Adapter, RenderTargetFormat))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT RootCore::CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                              D3DFORMAT TargetFormat) {
    EX9_ENTER(FHooks, "CheckDeviceFormatConversion", Adapter, DeviceType, SourceFormat, TargetFormat);
    if (!this->Adapter(Adapter)) return D3DERR_INVALIDCALL;
    const bool sourceOk = SourceFormat == D3DFMT_YUY2 || SourceFormat == D3DFMT_UYVY ||
                          HasFormatFlag(SourceFormat, fmfRenderTarget);
    return sourceOk && HasFormatFlag(TargetFormat, fmfRenderTarget) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT RootCore::GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) {
    EX9_ENTER(FHooks, "GetDeviceCaps", Adapter, DeviceType);
    if (!pCaps || !this->Adapter(Adapter)) return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL && DeviceType != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
    *pCaps = AdapterCaps(Adapter, DeviceType);
    return D3D_OK;
}

HMONITOR RootCore::GetAdapterMonitor(UINT Adapter) {
    EX9_RECORD(FHooks, "GetAdapterMonitor", Adapter);
    const AdapterInfo* a = this->Adapter(Adapter);
    return a ? a->Monitor : HMONITOR(-1);
}

HRESULT RootCore::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                               D3DPRESENT_PARAMETERS* pPresentationParameters,
                               IDirect3DDevice9** ppReturnedDeviceInterface) {
    EX9_ENTER(FHooks, "CreateDevice", Adapter, DeviceType, hFocusWindow, BehaviorFlags);
    if (!ppReturnedDeviceInterface || !pPresentationParameters) return D3DERR_INVALIDCALL;
    *ppReturnedDeviceInterface = nullptr;
    if (!this->Adapter(Adapter)) return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL && DeviceType != D3DDEVTYPE_REF) return D3DERR_INVALIDCALL;
    if (!IsVertexProcessingFlagSetValid(BehaviorFlags)) return D3DERR_INVALIDCALL;
    if ((BehaviorFlags & D3DCREATE_PUREDEVICE) && !(BehaviorFlags & D3DCREATE_HARDWARE_VERTEXPROCESSING))
        return D3DERR_INVALIDCALL;
    D3DPRESENT_PARAMETERS pp = *pPresentationParameters;
    HRESULT hr = ValidatePresentParameters(*this, Adapter, pp, hFocusWindow, false);
    *pPresentationParameters = pp;
    if (FAILED(hr)) return hr;
    DeviceCore* device = NewDevice(Adapter, DeviceType, hFocusWindow, BehaviorFlags);
    hr = device->Initialize(pp);
    if (FAILED(hr)) {
        device->Release();
        return hr;
    }
    *ppReturnedDeviceInterface = device;
    return D3D_OK;
}

HRESULT ValidatePresentParameters(RootCore& root, UINT adapter, D3DPRESENT_PARAMETERS& pp, HWND focus,
                                  bool additionalChain) {
    const AdapterInfo* a = root.Adapter(adapter);
    if (!a) return D3DERR_INVALIDCALL;
    const D3DCAPS9 caps = root.AdapterCaps(adapter, D3DDEVTYPE_HAL);

    if (pp.BackBufferCount == 0) pp.BackBufferCount = 1;
    if (pp.BackBufferCount > D3DPRESENT_BACK_BUFFERS_MAX) {
        pp.BackBufferCount = D3DPRESENT_BACK_BUFFERS_MAX;
        return D3DERR_INVALIDCALL;
    }
    if (pp.SwapEffect < D3DSWAPEFFECT_DISCARD || pp.SwapEffect > D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
    if (pp.SwapEffect == D3DSWAPEFFECT_COPY && pp.BackBufferCount > 1) return D3DERR_INVALIDCALL;

    if (pp.Windowed) {
        if (pp.FullScreen_RefreshRateInHz != 0) return D3DERR_INVALIDCALL;
        if (pp.BackBufferFormat == D3DFMT_UNKNOWN) pp.BackBufferFormat = a->CurrentMode.Format;
        if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0) {
            PresentTarget* target = WindowRegistry::Find(pp.hDeviceWindow ? pp.hDeviceWindow : focus);
            if (!target) return D3DERR_INVALIDCALL;
            UINT w = 0, h = 0;
            target->GetClientSize(w, h);
            if (pp.BackBufferWidth == 0) pp.BackBufferWidth = std::max<UINT>(w, 1);
            if (pp.BackBufferHeight == 0) pp.BackBufferHeight = std::max<UINT>(h, 1);
        }
        const UINT interval = pp.PresentationInterval;
        if (interval != D3DPRESENT_INTERVAL_DEFAULT && interval != D3DPRESENT_INTERVAL_ONE &&
            interval != D3DPRESENT_INTERVAL_IMMEDIATE)
            return D3DERR_INVALIDCALL;
    } else {
        if (additionalChain) return D3DERR_INVALIDCALL;
        const D3DFORMAT display = DisplayFormatOf(pp.BackBufferFormat);
        bool found = false;
        for (const D3DDISPLAYMODE& m : a->Modes)
            if (m.Format == display && m.Width == pp.BackBufferWidth && m.Height == pp.BackBufferHeight &&
                (pp.FullScreen_RefreshRateInHz == 0 || m.RefreshRate == pp.FullScreen_RefreshRateInHz))
                found = true;
        if (!found) return D3DERR_INVALIDCALL;
        const UINT interval = pp.PresentationInterval;
        if (interval != D3DPRESENT_INTERVAL_DEFAULT && interval != D3DPRESENT_INTERVAL_IMMEDIATE &&
            !(interval & caps.PresentationIntervals && (interval & (interval - 1)) == 0))
            return D3DERR_INVALIDCALL;
    }
    if (!HasFormatFlag(pp.BackBufferFormat, fmfBackBuffer) || !root.FormatAllowed(adapter, pp.BackBufferFormat))
        return D3DERR_INVALIDCALL;
    if (pp.BackBufferWidth > caps.MaxTextureWidth || pp.BackBufferHeight > caps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;

    if (pp.MultiSampleType == D3DMULTISAMPLE_NONE) {
        if (pp.MultiSampleQuality != 0) return D3DERR_INVALIDCALL;
    } else {
        if (pp.MultiSampleType > 16) return D3DERR_INVALIDCALL;
        if (pp.SwapEffect != D3DSWAPEFFECT_DISCARD || (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER))
            return D3DERR_INVALIDCALL;
        if (pp.MultiSampleType != D3DMULTISAMPLE_NONMASKABLE ||
            pp.MultiSampleQuality >= root.QualityLevels(adapter))
            return D3DERR_NOTAVAILABLE;
    }
    if (pp.EnableAutoDepthStencil && !additionalChain) {
        if (!HasFormatFlag(pp.AutoDepthStencilFormat, fmfDepth) ||
            !root.FormatAllowed(adapter, pp.AutoDepthStencilFormat))
            return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

// ================================================================ surfaces

SurfaceCore::SurfaceCore(DeviceCore* device, const D3DSURFACE_DESC& desc, const SurfaceSpec& spec)
    : FDevice(device), FDesc(desc), FSpec(spec) {
    FDevice->ChildAdded();
    Pitch = FormatPitch(desc.Format, desc.Width);
    // Level surfaces are counted with their texture.
    if (FSpec.Container) return;
    if (FDesc.Pool == D3DPOOL_DEFAULT && !FSpec.Chain) FDevice->RegisterDefaultPool(this);
    if (FDesc.Pool == D3DPOOL_DEFAULT || FDesc.Pool == D3DPOOL_MANAGED)
        FDevice->AddVideoBytes(int64_t(ByteSize()), FSpec.Chain || FSpec.Implicit);
}

SurfaceCore::~SurfaceCore() {
    if (FSpec.Container) {
        FDevice->ChildRemoved();
        return;
    }
    if (FDesc.Pool == D3DPOOL_DEFAULT || FDesc.Pool == D3DPOOL_MANAGED)
        FDevice->AddVideoBytes(-int64_t(ByteSize()), FSpec.Chain || FSpec.Implicit);
    if (FDesc.Pool == D3DPOOL_DEFAULT && !FSpec.Chain) FDevice->UnregisterDefaultPool(this);
    FDevice->ChildRemoved();
}

uint64_t SurfaceCore::ByteSize() const {
    uint64_t samples = FDesc.MultiSampleType == D3DMULTISAMPLE_NONE ? 1 : (2u << FDesc.MultiSampleQuality);
    return FormatBytes(FDesc.Format, FDesc.Width, FDesc.Height) * samples;
}

HRESULT SurfaceCore::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    if (riid == IID_Ex9Tracked) {
        *ppvObject = FSpec.Chain       ? static_cast<Tracked*>(FSpec.Chain)
                     : FSpec.Container ? static_cast<Tracked*>(FSpec.Container)
                                       : static_cast<Tracked*>(this);
        return S_OK;
    }
    if (riid == IID_Ex9Surface) {
        *ppvObject = this;
        return S_OK;
    }
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DSurface9) {
        *ppvObject = static_cast<IDirect3DSurface9*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG SurfaceCore::AddRef() {
    if (FSpec.Chain) return FSpec.Chain->AddRef();
    if (FSpec.Container) return FSpec.Container->AddRefTexture();
    return ++FRefs;
}

ULONG SurfaceCore::Release() {
    if (FSpec.Chain) return FSpec.Chain->Release();
    if (FSpec.Container) return FSpec.Container->ReleaseTexture();
    ULONG r = --FRefs;
    if (r == 0) delete this;
    return r;
}

ULONG SurfaceCore::CurrentRefs() const {
    if (FSpec.Container) return FSpec.Container->CurrentRefs();
    return FSpec.Chain ? FSpec.Chain->CurrentRefs() : FRefs.load();
}

bool SurfaceCore::IsLocked() const {
    return FLocked || (FSpec.Container && FSpec.Container->Levels[FSpec.LevelIndex].Locked);
}

std::string SurfaceCore::Describe() const {
    const FormatInfo* f = FindFormat(FDesc.Format);
    std::string kind = IsDepth() ? "depth-stencil surface" : IsRenderTarget() ? "render target" : "surface";
    if (FSpec.Implicit) kind = "automatic " + kind;
    return kind + " " + std::to_string(FDesc.Width) + "x" + std::to_string(FDesc.Height) + " " +
           (f ? f->Name : "UNKNOWN");
}

HRESULT SurfaceCore::GetDevice(IDirect3DDevice9** ppDevice) {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    FDevice->AddRef();
    *ppDevice = FDevice;
    return D3D_OK;
}

HRESULT SurfaceCore::GetContainer(REFIID riid, void** ppContainer) {
    if (!ppContainer) return D3DERR_INVALIDCALL;
    if (FSpec.Container) return FSpec.Container->Interface()->QueryInterface(riid, ppContainer);
    IUnknown* container = FSpec.Chain ? static_cast<IUnknown*>(FSpec.Chain) : static_cast<IUnknown*>(FDevice);
    return container->QueryInterface(riid, ppContainer);
}

HRESULT SurfaceCore::GetDesc(D3DSURFACE_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    *pDesc = FDesc;
    return D3D_OK;
}

HRESULT SurfaceCore::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    FDevice->CheckThread();
    if (FSpec.Container) return FSpec.Container->LockLevel(FSpec.LevelIndex, pLockedRect, pRect, Flags, false);
    if (!pLockedRect || FLocked) return D3DERR_INVALIDCALL;
    const bool lockable = FDesc.Pool != D3DPOOL_DEFAULT || FSpec.Lockable ||
                          (!IsRenderTarget() && !IsDepth());  // default-pool offscreen plain surfaces
    if (!lockable || IsDepth() || FDesc.MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
    RECT r = pRect ? *pRect : RECT{0, 0, LONG(FDesc.Width), LONG(FDesc.Height)};
    if (!Inside(r, FDesc.Width, FDesc.Height)) return D3DERR_INVALIDCALL;
    if (HasFormatFlag(FDesc.Format, fmfCompressed) && ((r.left | r.top) & 3)) return D3DERR_INVALIDCALL;
    if (!CpuStorage()) {
        if (Memory.empty()) Memory.resize(size_t(FormatBytes(FDesc.Format, FDesc.Width, FDesc.Height)));
        if (!(Flags & D3DLOCK_DISCARD)) {
            HRESULT hr = FillStaging();
            if (FAILED(hr)) return hr;
        }
    }
    const FormatInfo* f = FindFormat(FDesc.Format);
    const UINT blockRows = HasFormatFlag(FDesc.Format, fmfCompressed) ? 4 : 1;
    const UINT blockColumns = blockRows;
    size_t offset = size_t(r.top / blockRows) * Pitch + size_t(r.left / blockColumns) * f->BytesPerBlock;
    pLockedRect->Pitch = INT(Pitch);
    pLockedRect->pBits = Memory.data() + offset;
    FLocked = true;
    FLockReadOnly = (Flags & D3DLOCK_READONLY) != 0;
    FLockRect = r;
    return D3D_OK;
}

HRESULT SurfaceCore::UnlockRect() {
    FDevice->CheckThread();
    if (FSpec.Container) return FSpec.Container->UnlockLevel(FSpec.LevelIndex);
    if (!FLocked) return D3DERR_INVALIDCALL;
    FLocked = false;
    if (!CpuStorage() && !FLockReadOnly) FlushStaging(FLockRect);
    return D3D_OK;
}

HRESULT SurfaceCore::GetDC(HDC* phdc) {
    FDevice->CheckThread();
    if (!phdc) return D3DERR_INVALIDCALL;
    *phdc = nullptr;
    const D3DFORMAT f = FDesc.Format;
    if (f != D3DFMT_R5G6B5 && f != D3DFMT_X1R5G5B5 && f != D3DFMT_R8G8B8 && f != D3DFMT_X8R8G8B8)
        return D3DERR_INVALIDCALL;
    if (FDC.Bits || IsDepth() || FDesc.MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
    D3DLOCKED_RECT locked{};
    if (FSpec.Container) {
        // The level's CPU copy, whatever the texture's pool (staging lock).
        HRESULT hr = FSpec.Container->LockLevel(FSpec.LevelIndex, &locked, nullptr, 0, true);
        if (FAILED(hr)) return hr;
    } else {
        if (FLocked) return D3DERR_INVALIDCALL;
        if (!CpuStorage()) {
            if (Memory.empty()) Memory.resize(size_t(FormatBytes(f, FDesc.Width, FDesc.Height)));
            HRESULT hr = FillStaging();
            if (FAILED(hr)) return hr;
        }
        FLocked = true;
        FLockReadOnly = false;
        FLockRect = RECT{0, 0, LONG(FDesc.Width), LONG(FDesc.Height)};
        locked.pBits = Memory.data();
        locked.Pitch = INT(Pitch);
    }
    FDC = {locked.pBits, locked.Pitch, FDesc.Width, FDesc.Height, f};
    *phdc = reinterpret_cast<HDC>(&FDC);
    return D3D_OK;
}

HRESULT SurfaceCore::ReleaseDC(HDC hdc) {
    FDevice->CheckThread();
    if (!FDC.Bits || hdc != reinterpret_cast<HDC>(&FDC)) return D3DERR_INVALIDCALL;
    FDC = SurfaceDC();
    if (FSpec.Container) return FSpec.Container->UnlockLevel(FSpec.LevelIndex);
    FLocked = false;
    if (!CpuStorage()) FlushStaging(FLockRect);
    return D3D_OK;
}

// ================================================================ swap chains

SwapChainCore::SwapChainCore(DeviceCore* device, const D3DPRESENT_PARAMETERS& pp, bool implicit)
    : FDevice(device), FParams(pp), FImplicit(implicit) {
    FDevice->ChildAdded();
    FDevice->RegisterDefaultPool(this);
}

SwapChainCore::~SwapChainCore() {
    if (FBackBuffer) FBackBuffer->DestroyWithChain();
    FDevice->UnregisterDefaultPool(this);
    FDevice->ChildRemoved();
}

HRESULT SwapChainCore::Create() {
    D3DSURFACE_DESC desc{};
    desc.Format = FParams.BackBufferFormat;
    desc.Type = D3DRTYPE_SURFACE;
    desc.Usage = D3DUSAGE_RENDERTARGET;
    desc.Pool = D3DPOOL_DEFAULT;
    desc.MultiSampleType = FParams.MultiSampleType;
    desc.MultiSampleQuality = FParams.MultiSampleQuality;
    desc.Width = FParams.BackBufferWidth;
    desc.Height = FParams.BackBufferHeight;
    SurfaceSpec spec;
    spec.Lockable = (FParams.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
    spec.Chain = this;
    return FDevice->NewSurface(desc, spec, &FBackBuffer);
}

HRESULT SwapChainCore::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    if (riid == IID_Ex9Tracked) {
        *ppvObject = static_cast<Tracked*>(this);
        return S_OK;
    }
    if (riid == IID_IUnknown || riid == IID_IDirect3DSwapChain9) {
        *ppvObject = static_cast<IDirect3DSwapChain9*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG SwapChainCore::AddRef() { return ++FRefs; }

ULONG SwapChainCore::Release() {
    ULONG r = --FRefs;
    if (r == 0) delete this;
    return r;
}

std::string SwapChainCore::Describe() const {
    return std::string(FImplicit ? "implicit" : "additional") + " swap chain " +
           std::to_string(FParams.BackBufferWidth) + "x" + std::to_string(FParams.BackBufferHeight);
}

HRESULT SwapChainCore::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                               const RGNDATA* pDirtyRegion, DWORD) {
    return FDevice->PresentChain(this, "SwapChain.Present", pSourceRect, pDestRect, hDestWindowOverride,
                                 pDirtyRegion);
}

HRESULT SwapChainCore::GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) {
    if (!ppBackBuffer) return D3DERR_INVALIDCALL;
    *ppBackBuffer = nullptr;
    if (iBackBuffer >= FParams.BackBufferCount || Type != D3DBACKBUFFER_TYPE_MONO || !FBackBuffer)
        return D3DERR_INVALIDCALL;
    FBackBuffer->AddRef();
    *ppBackBuffer = FBackBuffer;
    return D3D_OK;
}

HRESULT SwapChainCore::GetDisplayMode(D3DDISPLAYMODE* pMode) {
    if (!pMode) return D3DERR_INVALIDCALL;
    FDevice->ChainDisplayMode(FParams, *pMode);
    return D3D_OK;
}

HRESULT SwapChainCore::GetDevice(IDirect3DDevice9** ppDevice) {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    FDevice->AddRef();
    *ppDevice = FDevice;
    return D3D_OK;
}

HRESULT SwapChainCore::GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) {
    if (!pPresentationParameters) return D3DERR_INVALIDCALL;
    *pPresentationParameters = FParams;
    return D3D_OK;
}

// ================================================================ device

DeviceCore::DeviceCore(RootCore* root, UINT adapter, D3DDEVTYPE deviceType, HWND focus, DWORD flags)
    : FRoot(root), FAdapter(adapter), FDeviceType(deviceType), FFocus(focus), FFlags(flags),
      FOwnerThread(std::this_thread::get_id()) {
    FRoot->AddRef();
    FCaps = FRoot->AdapterCaps(adapter, deviceType);
    FState.SetDefaults(false, FCaps.MaxPointSize);
}

DeviceCore::~DeviceCore() { FRoot->Release(); }

HRESULT DeviceCore::Initialize(const D3DPRESENT_PARAMETERS& pp) {
    HRESULT hr = BackendInitialize();
    if (FAILED(hr)) return hr;
    return BuildImplicitObjects(pp);
}

void DeviceCore::CheckThread() const {
    ZK_ASSERT(std::this_thread::get_id() == FOwnerThread,
              "An ex9 device was used from a thread that does not own it.");
}

HRESULT DeviceCore::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    if (riid == IID_Ex9Device) {
        *ppvObject = this;
        return S_OK;
    }
    if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9) {
        *ppvObject = static_cast<IDirect3DDevice9*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG DeviceCore::AddRef() { return ++FRefs; }

ULONG DeviceCore::Release() {
    ULONG r = --FRefs;
    if (r == 0) ShutDownObjects();
    return r;
}

void DeviceCore::ShutDownObjects() {
    // The application let go of the device: drop what the device itself holds. Objects
    // the application still holds keep the device object (and its renderer context)
    // until they are released too.
    // A device reached again through one of those objects (GetDevice) stays lost for good.
    ++FChildren;
    FShutDown = true;
    FLost = LostState::Lost;
    FLostSteps = std::numeric_limits<int>::max();
    ReleaseBindings();
    if (SwapChainCore* chain = std::exchange(FImplicitChain, nullptr)) chain->Release();
    if (SurfaceCore* depth = std::exchange(FAutoDepth, nullptr)) depth->Release();
    ChildRemoved();
}

void DeviceCore::ChildRemoved() {
    if (--FChildren == 0 && FShutDown && FRefs.load() == 0) {
        BackendShutdown();
        delete this;
    }
}

void DeviceCore::RegisterDefaultPool(Tracked* object) { FDefaultPool.insert(object); }
void DeviceCore::UnregisterDefaultPool(Tracked* object) { FDefaultPool.erase(object); }

TestHooks& DeviceCore::Hooks() {
    if (!FHooks) FHooks = std::make_unique<TestHooks>();
    return *FHooks;
}

void DeviceCore::SimulateLost(int lostSteps) {
    FLost = lostSteps > 0 ? LostState::Lost : LostState::NotReset;
    FLostSteps = lostSteps;
}

void DeviceCore::AdvanceLost() {
    if (FLost == LostState::Lost && !FShutDown && --FLostSteps <= 0) FLost = LostState::NotReset;
}

bool DeviceCore::DepthMatchesTargets() const {
    if (!FDepth) return true;
    const D3DSURFACE_DESC& d = FDepth->Desc();
    for (const SurfaceCore* target : FTargets) {
        if (!target) continue;
        const D3DSURFACE_DESC& t = target->Desc();
        if (d.Width < t.Width || d.Height < t.Height || d.MultiSampleType != t.MultiSampleType ||
            (t.MultiSampleType != D3DMULTISAMPLE_NONE && d.MultiSampleQuality != t.MultiSampleQuality))
            return false;
    }
    return true;
}

void DeviceCore::FlushState() {
    if (!FState.Dirty) return;
    ++FCounters.StateFlushes;
    BackendFlushState();
    FState.Dirty = 0;
}

HRESULT DeviceCore::NewSurface(const D3DSURFACE_DESC& desc, const SurfaceSpec& spec, SurfaceCore** surface) {
    *surface = nullptr;
    return BackendNewSurface(desc, spec, surface);
}

HRESULT DeviceCore::NewSurfaceInRoom(const D3DSURFACE_DESC& desc, const SurfaceSpec& spec, SurfaceCore** surface) {
    *surface = nullptr;
    const uint64_t samples = desc.MultiSampleType == D3DMULTISAMPLE_NONE ? 1 : (2u << desc.MultiSampleQuality);
    const HRESULT room = CheckRoom(FormatBytes(desc.Format, desc.Width, desc.Height) * samples, desc.Pool, false);
    return FAILED(room) ? room : NewSurface(desc, spec, surface);
}

template <class T>
bool DeviceCore::Bind(T*& slot, T* object) {
    if (slot == object) return true;
    if (object) {
        Tracked* tracked = AsTracked(object);
        if (!tracked || tracked->OwnerDevice() != this) return false;
        object->AddRef();
        if (Tracked* t = AsTracked(object)) ++t->BindRefs;
    }
    T* old = slot;
    slot = object;
    if (old) {
        if (Tracked* t = AsTracked(old)) --t->BindRefs;
        old->Release();
    }
    return true;
}

void DeviceCore::UnbindAfterUserDraw(bool indexed) {
    // Direct3D 9 leaves stream 0 (and the indices of an indexed draw) unset afterwards.
    StreamSlot& s = FState.Streams[0];
    Bind(s.Buffer, static_cast<IDirect3DVertexBuffer9*>(nullptr));
    s.Offset = s.Stride = 0;
    if (indexed) Bind(FState.Indices, static_cast<IDirect3DIndexBuffer9*>(nullptr));
    FState.Dirty |= dgVertexInput;
}

void DeviceCore::BindSurface(SurfaceCore*& slot, SurfaceCore* surface) {
    IDirect3DSurface9* s = slot;
    Bind(s, static_cast<IDirect3DSurface9*>(surface));
    slot = surface;
}

void DeviceCore::ReleaseBindings() {
    for (SurfaceCore*& t : FTargets) BindSurface(t, nullptr);
    BindSurface(FDepth, nullptr);
    for (auto& t : FState.Textures) Bind(t, static_cast<IDirect3DBaseTexture9*>(nullptr));
    for (auto& s : FState.Streams) Bind(s.Buffer, static_cast<IDirect3DVertexBuffer9*>(nullptr));
    Bind(FState.Indices, static_cast<IDirect3DIndexBuffer9*>(nullptr));
    Bind(FState.Declaration, static_cast<IDirect3DVertexDeclaration9*>(nullptr));
    FLayoutValid = false;
    Bind(FState.VertexShader, static_cast<IDirect3DVertexShader9*>(nullptr));
    Bind(FState.PixelShader, static_cast<IDirect3DPixelShader9*>(nullptr));
    BindProgram(nullptr);
}

HRESULT DeviceCore::BuildImplicitObjects(const D3DPRESENT_PARAMETERS& pp) {
    FParams = pp;
    auto* chain = new SwapChainCore(this, pp, true);
    HRESULT hr = chain->Create();
    if (FAILED(hr)) {
        chain->Release();
        return hr;
    }
    FImplicitChain = chain;
    if (pp.EnableAutoDepthStencil) {
        D3DSURFACE_DESC desc{};
        desc.Format = pp.AutoDepthStencilFormat;
        desc.Type = D3DRTYPE_SURFACE;
        desc.Usage = D3DUSAGE_DEPTHSTENCIL;
        desc.Pool = D3DPOOL_DEFAULT;
        desc.MultiSampleType = pp.MultiSampleType;
        desc.MultiSampleQuality = pp.MultiSampleQuality;
        desc.Width = pp.BackBufferWidth;
        desc.Height = pp.BackBufferHeight;
        SurfaceSpec spec;
        spec.Implicit = true;
        spec.Discard = (pp.Flags & D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL) != 0;
        hr = NewSurface(desc, spec, &FAutoDepth);
        if (FAILED(hr)) {
            std::exchange(FImplicitChain, nullptr)->Release();
            return hr;
        }
    }
    FState.SetDefaults(pp.EnableAutoDepthStencil != 0, FCaps.MaxPointSize);
    BindSurface(FTargets[0], FImplicitChain->BackBuffer());
    BindSurface(FDepth, FAutoDepth);
    ResetViewportToTarget();
    FInScene = false;
    return D3D_OK;
}

void DeviceCore::ResetViewportToTarget() {
    const D3DSURFACE_DESC& d = FTargets[0]->Desc();
    FState.Viewport = {0, 0, d.Width, d.Height, 0.0f, 1.0f};
    FState.ScissorRect = {0, 0, LONG(d.Width), LONG(d.Height)};
    FState.Dirty |= dgViewport | dgScissor | dgTargets;
}

bool DeviceCore::ExternalDefaultPoolObjects() {
    bool any = false;
    for (Tracked* t : FDefaultPool) {
        long external = long(t->CurrentRefs()) - t->BindRefs.load() - (t->IsImplicit() ? 1 : 0);
        if (external > 0) {
            any = true;
            DebugLine("Reset refused: a default-pool object is still referenced: " + t->Describe());
        }
    }
    return any;
}

HRESULT DeviceCore::TestCooperativeLevel() {
    EX9_DEVICE_ENTER("TestCooperativeLevel");
    switch (FLost) {
        case LostState::Operational: return D3D_OK;
        case LostState::Lost: return D3DERR_DEVICELOST;
        case LostState::NotReset: return D3DERR_DEVICENOTRESET;
    }
    return D3D_OK;
}

UINT DeviceCore::GetAvailableTextureMem() {
    EX9_DEVICE_RECORD("GetAvailableTextureMem");
    const uint64_t budget = FRoot->Adapter(FAdapter)->VideoMemoryBudget;
    const int64_t used = std::max<int64_t>(FVideoBytes.load(), 0);
    uint64_t free = budget > uint64_t(used) ? budget - uint64_t(used) : 0;
    free &= ~uint64_t(0xFFFFF);
    return UINT(std::min<uint64_t>(free, 0xFFF00000u));
}

HRESULT DeviceCore::GetDirect3D(IDirect3D9** ppD3D9) {
    EX9_DEVICE_ENTER("GetDirect3D");
    if (!ppD3D9) return D3DERR_INVALIDCALL;
    FRoot->AddRef();
    *ppD3D9 = FRoot;
    return D3D_OK;
}

HRESULT DeviceCore::GetDeviceCaps(D3DCAPS9* pCaps) {
    EX9_DEVICE_ENTER("GetDeviceCaps");
    if (!pCaps) return D3DERR_INVALIDCALL;
    *pCaps = FCaps;
    return D3D_OK;
}

void DeviceCore::ChainDisplayMode(const D3DPRESENT_PARAMETERS& pp, D3DDISPLAYMODE& mode) {
    const AdapterInfo* a = FRoot->Adapter(FAdapter);
    if (pp.Windowed) {
        mode = a->CurrentMode;
    } else {
        mode = {pp.BackBufferWidth, pp.BackBufferHeight, pp.FullScreen_RefreshRateInHz,
                DisplayFormatOf(pp.BackBufferFormat)};
        if (mode.RefreshRate == 0) mode.RefreshRate = a->CurrentMode.RefreshRate;
    }
}

HRESULT DeviceCore::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) {
    EX9_DEVICE_ENTER("GetDisplayMode", iSwapChain);
    if (!pMode || iSwapChain != 0) return D3DERR_INVALIDCALL;
    ChainDisplayMode(FParams, *pMode);
    return D3D_OK;
}

HRESULT DeviceCore::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) {
    EX9_DEVICE_ENTER("GetCreationParameters");
    if (!pParameters) return D3DERR_INVALIDCALL;
    *pParameters = {FAdapter, FDeviceType, FFocus, FFlags};
    return D3D_OK;
}

HRESULT DeviceCore::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                              IDirect3DSwapChain9** ppSwapChain) {
    EX9_DEVICE_ENTER("CreateAdditionalSwapChain");
    if (!pPresentationParameters || !ppSwapChain) return D3DERR_INVALIDCALL;
    *ppSwapChain = nullptr;
    if (!FParams.Windowed) return D3DERR_INVALIDCALL;
    D3DPRESENT_PARAMETERS pp = *pPresentationParameters;
    HRESULT hr = ValidatePresentParameters(*FRoot, FAdapter, pp, FFocus, true);
    *pPresentationParameters = pp;
    if (FAILED(hr)) return hr;
    auto* chain = new SwapChainCore(this, pp, false);
    hr = chain->Create();
    if (FAILED(hr)) {
        chain->Release();
        return hr;
    }
    *ppSwapChain = chain;
    return D3D_OK;
}

HRESULT DeviceCore::GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** ppSwapChain) {
    EX9_DEVICE_ENTER("GetSwapChain", iSwapChain);
    if (!ppSwapChain) return D3DERR_INVALIDCALL;
    *ppSwapChain = nullptr;
    if (iSwapChain != 0 || !FImplicitChain) return D3DERR_INVALIDCALL;
    FImplicitChain->AddRef();
    *ppSwapChain = FImplicitChain;
    return D3D_OK;
}

UINT DeviceCore::GetNumberOfSwapChains() {
    EX9_DEVICE_RECORD("GetNumberOfSwapChains");
    return 1;
}

HRESULT DeviceCore::Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) {
    EX9_DEVICE_ENTER("Reset");
    if (!pPresentationParameters) return D3DERR_INVALIDCALL;
    if (FLost == LostState::Lost) return D3DERR_DEVICELOST;
    if (ExternalDefaultPoolObjects()) {
        FLost = LostState::NotReset;
        return D3DERR_INVALIDCALL;
    }
    D3DPRESENT_PARAMETERS pp = *pPresentationParameters;
    HRESULT hr = ValidatePresentParameters(*FRoot, FAdapter, pp, FFocus, false);
    *pPresentationParameters = pp;
    if (FAILED(hr)) {
        FLost = LostState::NotReset;
        return hr;
    }
    ReleaseBindings();
    if (SwapChainCore* chain = std::exchange(FImplicitChain, nullptr)) chain->Release();
    if (SurfaceCore* depth = std::exchange(FAutoDepth, nullptr)) depth->Release();
    hr = BuildImplicitObjects(pp);
    if (FAILED(hr)) {
        FLost = LostState::NotReset;
        return hr;
    }
    FLost = LostState::Operational;
    return D3D_OK;
}

HRESULT DeviceCore::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                            const RGNDATA* pDirtyRegion) {
    CheckThread();
    if (!FImplicitChain) return IsLost() ? D3DERR_DEVICELOST : D3DERR_INVALIDCALL;
    return PresentChain(FImplicitChain, "Present", pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion);
}

HRESULT DeviceCore::PresentChain(SwapChainCore* chain, const char* call, const RECT* pSourceRect,
                                 const RECT* pDestRect, HWND hDestWindowOverride, const RGNDATA* pDirtyRegion) {
    EX9_DEVICE_ENTER(call, pSourceRect, pDestRect, hDestWindowOverride);
    if (IsLost()) return D3DERR_DEVICELOST;
    const D3DPRESENT_PARAMETERS& pp = chain->Params();
    if (pDirtyRegion || FInScene) return D3DERR_INVALIDCALL;
    if ((pSourceRect || pDestRect) && pp.SwapEffect != D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
    RECT source = {0, 0, LONG(pp.BackBufferWidth), LONG(pp.BackBufferHeight)};
    if (pSourceRect) {
        if (!Inside(*pSourceRect, pp.BackBufferWidth, pp.BackBufferHeight)) return D3DERR_INVALIDCALL;
        source = *pSourceRect;
    }
    ++FCounters.Presents;
    HWND window = hDestWindowOverride ? hDestWindowOverride : pp.hDeviceWindow ? pp.hDeviceWindow : FFocus;
    PresentTarget* target = WindowRegistry::Find(window);
    if (!target) return D3D_OK;
    BackendPresent(chain->BackBuffer(), source, *target, pDestRect);
    return D3D_OK;
}

HRESULT DeviceCore::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                  IDirect3DSurface9** ppBackBuffer) {
    EX9_DEVICE_ENTER("GetBackBuffer", iSwapChain, iBackBuffer, Type);
    if (!ppBackBuffer) return D3DERR_INVALIDCALL;
    *ppBackBuffer = nullptr;
    if (iSwapChain != 0 || !FImplicitChain) return D3DERR_INVALIDCALL;
    return FImplicitChain->GetBackBuffer(iBackBuffer, Type, ppBackBuffer);
}

HRESULT DeviceCore::CheckSurfaceMultisample(D3DMULTISAMPLE_TYPE type, DWORD quality) {
    if (type == D3DMULTISAMPLE_NONE) return quality == 0 ? D3D_OK : D3DERR_INVALIDCALL;
    if (type != D3DMULTISAMPLE_NONMASKABLE || quality >= FRoot->QualityLevels(FAdapter)) return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT DeviceCore::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                       DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                                       HANDLE* pSharedHandle) {
    EX9_DEVICE_ENTER("CreateRenderTarget", Width, Height, Format, MultiSample, MultisampleQuality, Lockable);
    if (!ppSurface || pSharedHandle) return D3DERR_INVALIDCALL;
    *ppSurface = nullptr;
    if (Width == 0 || Height == 0 || Width > FCaps.MaxTextureWidth || Height > FCaps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    if (!HasFormatFlag(Format, fmfRenderTarget) || !FRoot->FormatAllowed(FAdapter, Format))
        return D3DERR_INVALIDCALL;
    if (FAILED(CheckSurfaceMultisample(MultiSample, MultisampleQuality))) return D3DERR_INVALIDCALL;
    if (Lockable && MultiSample != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc{Format, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, MultiSample,
                         MultisampleQuality, Width, Height};
    SurfaceSpec spec;
    spec.Lockable = Lockable != 0;
    SurfaceCore* s = nullptr;
    HRESULT hr = NewSurfaceInRoom(desc, spec, &s);
    *ppSurface = s;
    return hr;
}

HRESULT DeviceCore::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                              D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                              BOOL Discard, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) {
    EX9_DEVICE_ENTER("CreateDepthStencilSurface", Width, Height, Format, MultiSample, MultisampleQuality, Discard);
    if (!ppSurface || pSharedHandle) return D3DERR_INVALIDCALL;
    *ppSurface = nullptr;
    if (Width == 0 || Height == 0 || Width > FCaps.MaxTextureWidth || Height > FCaps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    if (!HasFormatFlag(Format, fmfDepth) || !FRoot->FormatAllowed(FAdapter, Format)) return D3DERR_INVALIDCALL;
    if (FAILED(CheckSurfaceMultisample(MultiSample, MultisampleQuality))) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc{Format, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, MultiSample,
                         MultisampleQuality, Width, Height};
    SurfaceSpec spec;
    spec.Discard = Discard != 0;
    SurfaceCore* s = nullptr;
    HRESULT hr = NewSurfaceInRoom(desc, spec, &s);
    *ppSurface = s;
    return hr;
}

HRESULT DeviceCore::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                                IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) {
    EX9_DEVICE_ENTER("CreateOffscreenPlainSurface", Width, Height, Format, Pool);
    if (!ppSurface || pSharedHandle) return D3DERR_INVALIDCALL;
    *ppSurface = nullptr;
    if (Width == 0 || Height == 0 || Width > FCaps.MaxTextureWidth || Height > FCaps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    if (Pool != D3DPOOL_DEFAULT && Pool != D3DPOOL_SYSTEMMEM && Pool != D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    if (!HasFormatFlag(Format, fmfColor) || !FRoot->FormatAllowed(FAdapter, Format)) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc{Format, D3DRTYPE_SURFACE, 0, Pool, D3DMULTISAMPLE_NONE, 0, Width, Height};
    SurfaceCore* s = nullptr;
    HRESULT hr = NewSurfaceInRoom(desc, SurfaceSpec{}, &s);
    *ppSurface = s;
    return hr;
}

HRESULT DeviceCore::GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) {
    EX9_DEVICE_ENTER("GetRenderTargetData", pRenderTarget, pDestSurface);
    SurfaceCore* source = AsSurface(pRenderTarget);
    SurfaceCore* dest = AsSurface(pDestSurface);
    if (!source || !dest || source->Device() != this || dest->Device() != this) return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& s = source->Desc();
    const D3DSURFACE_DESC& d = dest->Desc();
    if (!source->IsRenderTarget() || s.Pool != D3DPOOL_DEFAULT || s.MultiSampleType != D3DMULTISAMPLE_NONE)
        return D3DERR_INVALIDCALL;
    if (d.Pool != D3DPOOL_SYSTEMMEM || s.Width != d.Width || s.Height != d.Height || s.Format != d.Format)
        return D3DERR_INVALIDCALL;
    if (source->IsLocked() || dest->IsLocked()) return D3DERR_INVALIDCALL;
    if (IsLost()) return D3DERR_DEVICELOST;
    // A level of a system-memory texture receives the pixels in the level's own copy.
    TextureCore* container = dest->Spec().Container;
    std::vector<BYTE>* level = container ? &container->Levels[dest->Spec().LevelIndex].Memory : nullptr;
    if (level) std::swap(dest->Memory, *level);
    HRESULT hr = BackendReadSurface(source, dest);
    if (SUCCEEDED(hr)) FillPaddingBits(d.Format, dest->Memory.data(), INT(dest->Pitch), d.Width, d.Height);
    if (level) {
        std::swap(dest->Memory, *level);
        UploadTexture(*container, dest->Spec().LevelIndex, D3DBOX{0, 0, d.Width, d.Height, 0, 1});
    }
    return hr;
}

HRESULT DeviceCore::StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                IDirect3DSurface9* pDestSurface, const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) {
    EX9_DEVICE_ENTER("StretchRect", pSourceSurface, pSourceRect, pDestSurface, pDestRect, Filter);
    SurfaceCore* source = AsSurface(pSourceSurface);
    SurfaceCore* dest = AsSurface(pDestSurface);
    if (!source || !dest || source->Device() != this || dest->Device() != this) return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& s = source->Desc();
    const D3DSURFACE_DESC& d = dest->Desc();
    if (s.Pool != D3DPOOL_DEFAULT || d.Pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    // Texture levels receive copies only as render targets (their CPU copy would not see them).
    if (dest->Spec().Container && !dest->IsRenderTarget()) return D3DERR_INVALIDCALL;
    if (Filter != D3DTEXF_NONE && Filter != D3DTEXF_POINT && Filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
    if (source->IsLocked() || dest->IsLocked()) return D3DERR_INVALIDCALL;
    RECT sr = pSourceRect ? *pSourceRect : RECT{0, 0, LONG(s.Width), LONG(s.Height)};
    RECT dr = pDestRect ? *pDestRect : RECT{0, 0, LONG(d.Width), LONG(d.Height)};
    if (!Inside(sr, s.Width, s.Height) || !Inside(dr, d.Width, d.Height)) return D3DERR_INVALIDCALL;
    if (source->IsDepth() || dest->IsDepth()) {
        // Depth copies: whole surfaces of one size and format, outside a scene.
        if (!source->IsDepth() || !dest->IsDepth() || pSourceRect || pDestRect || s.Width != d.Width ||
            s.Height != d.Height || s.Format != d.Format || FInScene)
            return D3DERR_INVALIDCALL;
    } else {
        const bool sourcePlain = !source->IsRenderTarget();
        const bool destPlain = !dest->IsRenderTarget();
        if (destPlain && !sourcePlain) return D3DERR_INVALIDCALL;
        if (destPlain && (sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top))
            return D3DERR_INVALIDCALL;
        if (s.MultiSampleType != D3DMULTISAMPLE_NONE && d.MultiSampleType != D3DMULTISAMPLE_NONE)
            return D3DERR_INVALIDCALL;
    }
    if (source == dest && Overlap(sr, dr)) return D3DERR_INVALIDCALL;
    if (IsLost()) return D3D_OK;
    return BackendStretch(source, sr, dest, dr, Filter);
}

HRESULT DeviceCore::SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) {
    EX9_DEVICE_ENTER("SetRenderTarget", RenderTargetIndex, pRenderTarget);
    if (RenderTargetIndex >= FCaps.NumSimultaneousRTs || RenderTargetIndex >= 4) return D3DERR_INVALIDCALL;
    if (RenderTargetIndex == 0 && !pRenderTarget) return D3DERR_INVALIDCALL;
    SurfaceCore* surface = AsSurface(pRenderTarget);
    if (pRenderTarget && (!surface || surface->Device() != this || !surface->IsRenderTarget()))
        return D3DERR_INVALIDCALL;
    BindSurface(FTargets[RenderTargetIndex], surface);
    FState.Dirty |= dgTargets;
    if (RenderTargetIndex == 0) ResetViewportToTarget();
    return D3D_OK;
}

HRESULT DeviceCore::GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) {
    EX9_DEVICE_ENTER("GetRenderTarget", RenderTargetIndex);
    if (!ppRenderTarget) return D3DERR_INVALIDCALL;
    *ppRenderTarget = nullptr;
    if (RenderTargetIndex >= FCaps.NumSimultaneousRTs || RenderTargetIndex >= 4) return D3DERR_INVALIDCALL;
    SurfaceCore* s = FTargets[RenderTargetIndex];
    if (!s) return D3DERR_NOTFOUND;
    s->AddRef();
    *ppRenderTarget = s;
    return D3D_OK;
}

HRESULT DeviceCore::SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) {
    EX9_DEVICE_ENTER("SetDepthStencilSurface", pNewZStencil);
    SurfaceCore* surface = AsSurface(pNewZStencil);
    if (pNewZStencil && (!surface || surface->Device() != this || !surface->IsDepth())) return D3DERR_INVALIDCALL;
    BindSurface(FDepth, surface);
    FState.Dirty |= dgTargets | dgDepth | dgStencil;
    return D3D_OK;
}

HRESULT DeviceCore::GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) {
    EX9_DEVICE_ENTER("GetDepthStencilSurface");
    if (!ppZStencilSurface) return D3DERR_INVALIDCALL;
    *ppZStencilSurface = nullptr;
    if (!FDepth) return D3DERR_NOTFOUND;
    FDepth->AddRef();
    *ppZStencilSurface = FDepth;
    return D3D_OK;
}

HRESULT DeviceCore::BeginScene() {
    EX9_DEVICE_ENTER("BeginScene");
    if (FInScene) return D3DERR_INVALIDCALL;
    FInScene = true;
    return D3D_OK;
}

HRESULT DeviceCore::EndScene() {
    EX9_DEVICE_ENTER("EndScene");
    if (!FInScene) return D3DERR_INVALIDCALL;
    FInScene = false;
    return D3D_OK;
}

HRESULT DeviceCore::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) {
    EX9_DEVICE_ENTER("Clear", Count, pRects, Flags, Color, Z, Stencil);
    if ((Count > 0) != (pRects != nullptr)) return D3DERR_INVALIDCALL;
    if (Flags == 0 || (Flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3DERR_INVALIDCALL;
    if ((Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !FDepth) return D3DERR_INVALIDCALL;
    if ((Flags & D3DCLEAR_STENCIL) && FindFormat(FDepth->Desc().Format)->StencilBits == 0)
        return D3DERR_INVALIDCALL;
    if (!(Z >= 0.0f && Z <= 1.0f)) return D3DERR_INVALIDCALL;
    if (!DepthMatchesTargets()) return D3DERR_INVALIDCALL;
    if (IsLost()) return D3D_OK;
    const D3DVIEWPORT9& vp = FState.Viewport;
    RECT area = {LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
    if (FState.RenderStates[D3DRS_SCISSORTESTENABLE]) area = Intersect(area, FState.ScissorRect);
    FClearRects.clear();
    if (Count == 0) {
        if (!IsEmpty(area)) FClearRects.push_back(area);
    } else {
        for (DWORD i = 0; i < Count; ++i) {
            RECT r = Intersect(area, RECT{pRects[i].x1, pRects[i].y1, pRects[i].x2, pRects[i].y2});
            if (!IsEmpty(r)) FClearRects.push_back(r);
        }
    }
    ++FCounters.Clears;
    if (!FClearRects.empty())
        BackendClear(FClearRects.data(), UINT(FClearRects.size()), Flags, Color, Z, Stencil);
    return D3D_OK;
}

// ---------------------------------------------------------------- state

#define EX9_NOT_ON_PURE_DEVICE() \
    do {                         \
        if (FFlags & D3DCREATE_PUREDEVICE) return D3DERR_INVALIDCALL; \
    } while (0)

HRESULT DeviceCore::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
    EX9_DEVICE_ENTER("SetTransform", State, pMatrix);
    if (!pMatrix || State >= kTransformCount) return D3DERR_INVALIDCALL;
    FState.Transforms[State] = *pMatrix;
    FState.Dirty |= dgTransforms;
    return D3D_OK;
}

HRESULT DeviceCore::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) {
    EX9_DEVICE_ENTER("GetTransform", State);
    EX9_NOT_ON_PURE_DEVICE();
    if (!pMatrix || State >= kTransformCount) return D3DERR_INVALIDCALL;
    *pMatrix = FState.Transforms[State];
    return D3D_OK;
}

HRESULT DeviceCore::MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
    EX9_DEVICE_ENTER("MultiplyTransform", State, pMatrix);
    if (!pMatrix || State >= kTransformCount) return D3DERR_INVALIDCALL;
    D3DXMATRIX product;
    D3DXMatrixMultiply(&product, pMatrix, &FState.Transforms[State]);
    FState.Transforms[State] = product;
    FState.Dirty |= dgTransforms;
    return D3D_OK;
}

HRESULT DeviceCore::SetViewport(const D3DVIEWPORT9* pViewport) {
    CheckThread();
    if (!pViewport) return D3DERR_INVALIDCALL;
    EX9_DEVICE_ENTER("SetViewport", pViewport->X, pViewport->Y, pViewport->Width, pViewport->Height,
              pViewport->MinZ, pViewport->MaxZ);
    if (!FTargets[0]) return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& d = FTargets[0]->Desc();
    const D3DVIEWPORT9& v = *pViewport;
    if (v.Width == 0 || v.Height == 0 || uint64_t(v.X) + v.Width > d.Width || uint64_t(v.Y) + v.Height > d.Height)
        return D3DERR_INVALIDCALL;
    if (!(v.MinZ >= 0.0f && v.MinZ <= 1.0f && v.MaxZ >= 0.0f && v.MaxZ <= 1.0f)) return D3DERR_INVALIDCALL;
    FState.Viewport = v;
    FState.Dirty |= dgViewport;
    return D3D_OK;
}

HRESULT DeviceCore::GetViewport(D3DVIEWPORT9* pViewport) {
    EX9_DEVICE_ENTER("GetViewport");
    if (!pViewport) return D3DERR_INVALIDCALL;
    *pViewport = FState.Viewport;
    return D3D_OK;
}

HRESULT DeviceCore::SetMaterial(const D3DMATERIAL9* pMaterial) {
    EX9_DEVICE_ENTER("SetMaterial", pMaterial);
    if (!pMaterial) return D3DERR_INVALIDCALL;
    FState.Material = *pMaterial;
    FState.Dirty |= dgMaterialLights;
    return D3D_OK;
}

HRESULT DeviceCore::GetMaterial(D3DMATERIAL9* pMaterial) {
    EX9_DEVICE_ENTER("GetMaterial");
    EX9_NOT_ON_PURE_DEVICE();
    if (!pMaterial) return D3DERR_INVALIDCALL;
    *pMaterial = FState.Material;
    return D3D_OK;
}

HRESULT DeviceCore::SetLight(DWORD Index, const D3DLIGHT9* pLight) {
    EX9_DEVICE_ENTER("SetLight", Index, pLight);
    if (!pLight || Index >= kMaxLights) return D3DERR_INVALIDCALL;
    if (pLight->Type < D3DLIGHT_POINT || pLight->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
    if (Index >= FState.Lights.size()) {
        FState.Lights.resize(Index + 1);
        FState.LightSet.resize(Index + 1, false);
    }
    FState.Lights[Index].Light = *pLight;
    FState.LightSet[Index] = true;
    FState.Dirty |= dgMaterialLights;
    return D3D_OK;
}

HRESULT DeviceCore::GetLight(DWORD Index, D3DLIGHT9* pLight) {
    EX9_DEVICE_ENTER("GetLight", Index);
    EX9_NOT_ON_PURE_DEVICE();
    if (!pLight || Index >= FState.Lights.size() || !FState.LightSet[Index]) return D3DERR_INVALIDCALL;
    *pLight = FState.Lights[Index].Light;
    return D3D_OK;
}

HRESULT DeviceCore::LightEnable(DWORD Index, BOOL Enable) {
    EX9_DEVICE_ENTER("LightEnable", Index, Enable);
    if (Index >= kMaxLights) return D3DERR_INVALIDCALL;
    if (Index >= FState.Lights.size() || !FState.LightSet[Index]) {
        // Enabling a light that was never set gives it Direct3D's default light: a white
        // directional light shining along +z.
        D3DLIGHT9 light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 0};
        light.Direction = {0, 0, 1};
        SetLight(Index, &light);
    }
    FState.Lights[Index].Enabled = Enable != 0;
    FState.Dirty |= dgMaterialLights;
    return D3D_OK;
}

HRESULT DeviceCore::GetLightEnable(DWORD Index, BOOL* pEnable) {
    EX9_DEVICE_ENTER("GetLightEnable", Index);
    EX9_NOT_ON_PURE_DEVICE();
    if (!pEnable || Index >= FState.Lights.size() || !FState.LightSet[Index]) return D3DERR_INVALIDCALL;
    *pEnable = FState.Lights[Index].Enabled ? 1 : 0;
    return D3D_OK;
}

HRESULT DeviceCore::SetClipPlane(DWORD Index, const float* pPlane) {
    EX9_DEVICE_ENTER("SetClipPlane", Index, pPlane);
    if (!pPlane || Index >= kClipPlaneCount) return D3DERR_INVALIDCALL;
    std::memcpy(FState.ClipPlanes[Index], pPlane, sizeof FState.ClipPlanes[Index]);
    FState.Dirty |= dgClipPlanes;
    return D3D_OK;
}

HRESULT DeviceCore::GetClipPlane(DWORD Index, float* pPlane) {
    EX9_DEVICE_ENTER("GetClipPlane", Index);
    EX9_NOT_ON_PURE_DEVICE();
    if (!pPlane || Index >= kClipPlaneCount) return D3DERR_INVALIDCALL;
    std::memcpy(pPlane, FState.ClipPlanes[Index], sizeof FState.ClipPlanes[Index]);
    return D3D_OK;
}

HRESULT DeviceCore::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
    EX9_DEVICE_ENTER("SetRenderState", State, Value);
    if (State >= kRenderStateCount) return D3DERR_INVALIDCALL;
    if (FState.RenderStates[State] != Value) {
        FState.RenderStates[State] = Value;
        FState.Dirty |= RenderStateGroup(State);
    }
    return D3D_OK;
}

HRESULT DeviceCore::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) {
    EX9_DEVICE_ENTER("GetRenderState", State);
    EX9_NOT_ON_PURE_DEVICE();
    if (!pValue || State >= kRenderStateCount) return D3DERR_INVALIDCALL;
    *pValue = FState.RenderStates[State];
    return D3D_OK;
}

HRESULT DeviceCore::GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) {
    EX9_DEVICE_ENTER("GetTexture", Stage);
    int slot = SamplerSlot(Stage);
    if (!ppTexture || slot < 0) return D3DERR_INVALIDCALL;
    *ppTexture = FState.Textures[slot];
    if (*ppTexture) (*ppTexture)->AddRef();
    return D3D_OK;
}

HRESULT DeviceCore::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
    EX9_DEVICE_ENTER("SetTexture", Stage, pTexture);
    int slot = SamplerSlot(Stage);
    if (slot < 0) return D3DERR_INVALIDCALL;
    if (!Bind(FState.Textures[slot], pTexture)) return D3DERR_INVALIDCALL;
    FState.Dirty |= dgTextures;
    return D3D_OK;
}

HRESULT DeviceCore::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) {
    EX9_DEVICE_ENTER("GetTextureStageState", Stage, Type);
    EX9_NOT_ON_PURE_DEVICE();
    if (!pValue || Stage >= kTextureStageCount || Type == 0 || Type >= kTextureStageStateCount)
        return D3DERR_INVALIDCALL;
    *pValue = FState.StageStates[Stage][Type];
    return D3D_OK;
}

HRESULT DeviceCore::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
    EX9_DEVICE_ENTER("SetTextureStageState", Stage, Type, Value);
    if (Stage >= kTextureStageCount || Type == 0 || Type >= kTextureStageStateCount) return D3DERR_INVALIDCALL;
    if (FState.StageStates[Stage][Type] != Value) {
        FState.StageStates[Stage][Type] = Value;
        FState.Dirty |= dgStages;
    }
    return D3D_OK;
}

HRESULT DeviceCore::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) {
    EX9_DEVICE_ENTER("GetSamplerState", Sampler, Type);
    EX9_NOT_ON_PURE_DEVICE();
    int slot = SamplerSlot(Sampler);
    if (!pValue || slot < 0 || Type == 0 || Type >= kSamplerStateCount) return D3DERR_INVALIDCALL;
    *pValue = FState.SamplerStates[slot][Type];
    return D3D_OK;
}

HRESULT DeviceCore::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
    EX9_DEVICE_ENTER("SetSamplerState", Sampler, Type, Value);
    int slot = SamplerSlot(Sampler);
    if (slot < 0 || Type == 0 || Type >= kSamplerStateCount) return D3DERR_INVALIDCALL;
    if (FState.SamplerStates[slot][Type] != Value) {
        FState.SamplerStates[slot][Type] = Value;
        FState.Dirty |= dgSamplers;
    }
    return D3D_OK;
}

HRESULT DeviceCore::SetScissorRect(const RECT* pRect) {
    CheckThread();
    if (!pRect) return D3DERR_INVALIDCALL;
    EX9_DEVICE_ENTER("SetScissorRect", pRect->left, pRect->top, pRect->right, pRect->bottom);
    FState.ScissorRect = *pRect;
    FState.Dirty |= dgScissor;
    return D3D_OK;
}

HRESULT DeviceCore::GetScissorRect(RECT* pRect) {
    EX9_DEVICE_ENTER("GetScissorRect");
    if (!pRect) return D3DERR_INVALIDCALL;
    *pRect = FState.ScissorRect;
    return D3D_OK;
}

HRESULT DeviceCore::SetSoftwareVertexProcessing(BOOL bSoftware) {
    EX9_DEVICE_ENTER("SetSoftwareVertexProcessing", bSoftware);
    FState.SoftwareVertexProcessing = bSoftware;
    return D3D_OK;
}

BOOL DeviceCore::GetSoftwareVertexProcessing() {
    EX9_DEVICE_RECORD("GetSoftwareVertexProcessing");
    return FState.SoftwareVertexProcessing;
}

HRESULT DeviceCore::SetNPatchMode(float nSegments) {
    EX9_DEVICE_ENTER("SetNPatchMode", nSegments);
    FState.NPatchMode = nSegments;
    return D3D_OK;
}

float DeviceCore::GetNPatchMode() {
    EX9_DEVICE_RECORD("GetNPatchMode");
    return FState.NPatchMode;
}

HRESULT DeviceCore::SetFVF(DWORD FVF) {
    EX9_DEVICE_ENTER("SetFVF", FVF);
    Bind(FState.Declaration, static_cast<IDirect3DVertexDeclaration9*>(nullptr));
    FState.FVF = FVF;
    FLayoutValid = false;
    FState.Dirty |= dgVertexInput;
    return D3D_OK;
}

HRESULT DeviceCore::GetFVF(DWORD* pFVF) {
    EX9_DEVICE_ENTER("GetFVF");
    if (!pFVF) return D3DERR_INVALIDCALL;
    *pFVF = FState.FVF;
    return D3D_OK;
}

HRESULT DeviceCore::SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) {
    EX9_DEVICE_ENTER("SetVertexDeclaration", pDecl);
    if (!Bind(FState.Declaration, pDecl)) return D3DERR_INVALIDCALL;
    FState.FVF = 0;
    FLayoutValid = false;
    FState.Dirty |= dgVertexInput;
    return D3D_OK;
}

HRESULT DeviceCore::GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) {
    EX9_DEVICE_ENTER("GetVertexDeclaration");
    if (!ppDecl) return D3DERR_INVALIDCALL;
    *ppDecl = FState.Declaration;
    if (*ppDecl) (*ppDecl)->AddRef();
    return D3D_OK;
}

HRESULT DeviceCore::SetVertexShader(IDirect3DVertexShader9* pShader) {
    EX9_DEVICE_ENTER("SetVertexShader", pShader);
    if (!Bind(FState.VertexShader, pShader)) return D3DERR_INVALIDCALL;
    FState.Dirty |= dgShaders;
    return D3D_OK;
}

HRESULT DeviceCore::GetVertexShader(IDirect3DVertexShader9** ppShader) {
    EX9_DEVICE_ENTER("GetVertexShader");
    if (!ppShader) return D3DERR_INVALIDCALL;
    *ppShader = FState.VertexShader;
    if (*ppShader) (*ppShader)->AddRef();
    return D3D_OK;
}

HRESULT DeviceCore::SetPixelShader(IDirect3DPixelShader9* pShader) {
    EX9_DEVICE_ENTER("SetPixelShader", pShader);
    if (!Bind(FState.PixelShader, pShader)) return D3DERR_INVALIDCALL;
    FState.Dirty |= dgShaders;
    return D3D_OK;
}

HRESULT DeviceCore::GetPixelShader(IDirect3DPixelShader9** ppShader) {
    EX9_DEVICE_ENTER("GetPixelShader");
    if (!ppShader) return D3DERR_INVALIDCALL;
    *ppShader = FState.PixelShader;
    if (*ppShader) (*ppShader)->AddRef();
    return D3D_OK;
}

namespace {

template <class T, size_t N, size_t W>
HRESULT WriteRegisters(T (&file)[N][W], UINT start, const T* data, UINT count) {
    if (!data || uint64_t(start) + count > N) return D3DERR_INVALIDCALL;
    std::memcpy(file[start], data, sizeof(T) * W * count);
    return D3D_OK;
}

template <class T, size_t N, size_t W>
HRESULT ReadRegisters(const T (&file)[N][W], UINT start, T* data, UINT count) {
    if (!data || uint64_t(start) + count > N) return D3DERR_INVALIDCALL;
    std::memcpy(data, file[start], sizeof(T) * W * count);
    return D3D_OK;
}

template <size_t N>
HRESULT WriteBools(BOOL (&file)[N], UINT start, const BOOL* data, UINT count) {
    if (!data || uint64_t(start) + count > N) return D3DERR_INVALIDCALL;
    std::memcpy(file + start, data, sizeof(BOOL) * count);
    return D3D_OK;
}

template <size_t N>
HRESULT ReadBools(const BOOL (&file)[N], UINT start, BOOL* data, UINT count) {
    if (!data || uint64_t(start) + count > N) return D3DERR_INVALIDCALL;
    std::memcpy(data, file + start, sizeof(BOOL) * count);
    return D3D_OK;
}

}  // namespace

#define EX9_CONSTANT_SETTER(Name, Type, Op, File)                                         \
    HRESULT DeviceCore::Name(UINT StartRegister, const Type* pConstantData, UINT Count) { \
        EX9_DEVICE_ENTER(#Name, StartRegister, Count);                                   \
        HRESULT hr = Op(FState.File, StartRegister, pConstantData, Count);                \
        if (SUCCEEDED(hr)) FState.Dirty |= dgShaders;                                     \
        return hr;                                                                        \
    }
#define EX9_CONSTANT_GETTER(Name, Type, Op, File)                                   \
    HRESULT DeviceCore::Name(UINT StartRegister, Type* pConstantData, UINT Count) { \
        EX9_DEVICE_ENTER(#Name, StartRegister, Count);                             \
        EX9_NOT_ON_PURE_DEVICE();                                                   \
        return Op(FState.File, StartRegister, pConstantData, Count);                \
    }

EX9_CONSTANT_SETTER(SetVertexShaderConstantF, float, WriteRegisters, VertexConstantsF)
EX9_CONSTANT_GETTER(GetVertexShaderConstantF, float, ReadRegisters, VertexConstantsF)
EX9_CONSTANT_SETTER(SetVertexShaderConstantI, int, WriteRegisters, VertexConstantsI)
EX9_CONSTANT_GETTER(GetVertexShaderConstantI, int, ReadRegisters, VertexConstantsI)
EX9_CONSTANT_SETTER(SetVertexShaderConstantB, BOOL, WriteBools, VertexConstantsB)
EX9_CONSTANT_GETTER(GetVertexShaderConstantB, BOOL, ReadBools, VertexConstantsB)
EX9_CONSTANT_SETTER(SetPixelShaderConstantF, float, WriteRegisters, PixelConstantsF)
EX9_CONSTANT_GETTER(GetPixelShaderConstantF, float, ReadRegisters, PixelConstantsF)
EX9_CONSTANT_SETTER(SetPixelShaderConstantI, int, WriteRegisters, PixelConstantsI)
EX9_CONSTANT_GETTER(GetPixelShaderConstantI, int, ReadRegisters, PixelConstantsI)
EX9_CONSTANT_SETTER(SetPixelShaderConstantB, BOOL, WriteBools, PixelConstantsB)
EX9_CONSTANT_GETTER(GetPixelShaderConstantB, BOOL, ReadBools, PixelConstantsB)

HRESULT DeviceCore::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                    UINT Stride) {
    EX9_DEVICE_ENTER("SetStreamSource", StreamNumber, pStreamData, OffsetInBytes, Stride);
    if (StreamNumber >= kStreamCount) return D3DERR_INVALIDCALL;
    StreamSlot& s = FState.Streams[StreamNumber];
    if (!Bind(s.Buffer, pStreamData)) return D3DERR_INVALIDCALL;
    s.Offset = OffsetInBytes;
    s.Stride = Stride;
    FState.Dirty |= dgVertexInput;
    return D3D_OK;
}

HRESULT DeviceCore::GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                                    UINT* pStride) {
    EX9_DEVICE_ENTER("GetStreamSource", StreamNumber);
    if (!ppStreamData || !pOffsetInBytes || !pStride || StreamNumber >= kStreamCount) return D3DERR_INVALIDCALL;
    const StreamSlot& s = FState.Streams[StreamNumber];
    *ppStreamData = s.Buffer;
    if (s.Buffer) s.Buffer->AddRef();
    *pOffsetInBytes = s.Offset;
    *pStride = s.Stride;
    return D3D_OK;
}

HRESULT DeviceCore::SetIndices(IDirect3DIndexBuffer9* pIndexData) {
    EX9_DEVICE_ENTER("SetIndices", pIndexData);
    if (!Bind(FState.Indices, pIndexData)) return D3DERR_INVALIDCALL;
    FState.Dirty |= dgVertexInput;
    return D3D_OK;
}

HRESULT DeviceCore::GetIndices(IDirect3DIndexBuffer9** ppIndexData) {
    EX9_DEVICE_ENTER("GetIndices");
    if (!ppIndexData) return D3DERR_INVALIDCALL;
    *ppIndexData = FState.Indices;
    if (*ppIndexData) (*ppIndexData)->AddRef();
    return D3D_OK;
}

}  // namespace detail
}  // namespace zarn::ex9
