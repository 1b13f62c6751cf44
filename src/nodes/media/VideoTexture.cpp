#include "nodes/media/VideoTexture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Utils.h"

namespace zarn {

TKEnumSubType* GEnumTextureSizeMode = nullptr;

namespace {

constexpr const char* KInitFailure =
    "Failed to initialize VideoTexture! Check for latest version of driver for your graphic card";

std::uint32_t NextPow2(std::uint32_t N) {
    std::uint32_t p = 1;
    while (p < N && p < 0x80000000u) p <<= 1;
    return p;
}

// The driver builds the stretch of a video frame onto a power-of-two texture (a
// filtered blit of a plain surface onto a render target; Mesa's llvmpipe compiles
// it) the first time it is asked for one: asked for here once, with surfaces of a
// texel or two, when a video texture takes up its device, so that the frame the
// video starts in does not build it (a sixth of a second of that frame).
void PrepareStretch(TKex9Device* Device) {
    ex9::IDirect3DDevice9* device = Device && Device->Device ? Device->Device.Get() : nullptr;
    if (!device) return;
    const ex9::DWORD linear = 0x200 | 0x2000000;
    const ex9::D3DTEXTUREFILTERTYPE filter =
        (Device->Caps.StretchRectFilterCaps & linear) == linear ? ex9::D3DTEXF_LINEAR : ex9::D3DTEXF_NONE;
    // The driver keeps one for sources of power-of-two sizes and one for the others,
    // each for a stretch and for a copy of the same size.
    const struct { ex9::UINT Source, Target; } stretches[] = {{1, 4}, {3, 4}, {4, 4}, {3, 3}};
    for (const auto& stretch : stretches) {
        ex9::ComPtr<ex9::IDirect3DTexture9> target;
        ex9::ComPtr<ex9::IDirect3DSurface9> level, source;
        if (ex9::SUCCEEDED(device->CreateTexture(
                stretch.Target, stretch.Target, 1, ex9::D3DUSAGE_RENDERTARGET, ex9::D3DFMT_A8R8G8B8,
                ex9::D3DPOOL_DEFAULT, target.ReleaseAndGetAddressOf(), nullptr)) &&
            ex9::SUCCEEDED(target->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf())) &&
            ex9::SUCCEEDED(device->CreateOffscreenPlainSurface(stretch.Source, stretch.Source,
                                                               ex9::D3DFMT_A8R8G8B8, ex9::D3DPOOL_DEFAULT,
                                                               source.ReleaseAndGetAddressOf(), nullptr)))
            device->StretchRect(source.Get(), nullptr, level.Get(), nullptr, filter);
    }
}

TKex9DynamicTexture* NewVideoTexture() {
    TKex9TextureSettings settings;
    settings.Width = settings.Height = 1;
    settings.Usage = ex9::D3DUSAGE_RENDERTARGET;
    settings.Format = ex9::D3DFMT_A8R8G8B8;
    settings.Pool = ex9::D3DPOOL_DEFAULT;
    auto* texture = new TKex9DynamicTexture(true, &settings);
    // Every new copy (a new size, a reset device) starts opaque black.
    texture->FillHandler = [](void*, TKex9Texture*, TKex9DynamicDeviceTexture* Copy, std::int32_t) {
        Copy->ClearBlack(true);
    };
    texture->SetName("VideoTexture");
    return texture;
}

}  // namespace

std::string DeinterlaceTechnologyName(std::uint32_t Technology) {
    static const struct {
        std::uint32_t Bit;
        const char* Name;
    } names[] = {{0x1, "BOB LineReplicate"}, {0x2, "BOB VerticalStretch"}, {0x4, "Median Filtering"},
                 {0x10, "Edge Filtering"},   {0x20, "Field Adaptive"},      {0x40, "Pixel Adaptive"},
                 {0x80, "MotionVectorSteered"}};
    for (const auto& n : names)
        if (Technology & n.Bit) return n.Name;
    char text[48];
    std::snprintf(text, sizeof text, "Deinterlace Technology 0x%X", Technology);
    return text;
}

// ---------------------------------------------------------------------------
// TKex9AllocatorPresenter

TKex9AllocatorPresenter::TKex9AllocatorPresenter(TKex9Device* ADevice, std::int32_t ASizeMode)
    : FDevice(ADevice), FSizeMode(ASizeMode) {}

// The renderer calls the presenter under its own lock: the presenter calls the
// renderer outside its lock, so the two locks are never taken the other way round.
HRESULT TKex9AllocatorPresenter::AdviseNotify(media::IVMRSurfaceAllocatorNotify9* ANotify) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FNotify = ANotify;
        FDeviceSet = false;
    }
    return SetDevice();
}

HRESULT TKex9AllocatorPresenter::SetDevice() {
    media::IVMRSurfaceAllocatorNotify9* notify = nullptr;
    TKex9Device* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FDeviceSet) return media::S_OK;
        notify = FNotify;
        device = FDevice;
    }
    if (!notify || !device || !device->Device) return media::E_FAIL;
    const bool set = media::SUCCEEDED(notify->SetD3DDevice(device->Device.Get(), device->Adapter));
    std::lock_guard<std::mutex> lock(FLock);
    FDeviceSet = set;
    return set ? media::S_OK : media::E_FAIL;
}

HRESULT TKex9AllocatorPresenter::ChangeDevice(TKex9Device* ADevice) {
    DeleteSurfaces();
    media::IVMRSurfaceAllocatorNotify9* notify = nullptr;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FDevice = ADevice;
        FDeviceSet = false;
        notify = FNotify;
        // The texture is fitted to the new device with the next frame.
        if (FNativeWidth > 0) FAllocationPending = true;
    }
    const bool set = notify && ADevice && ADevice->Device &&
                     media::SUCCEEDED(notify->ChangeD3DDevice(ADevice->Device.Get(), ADevice->Adapter));
    std::lock_guard<std::mutex> lock(FLock);
    FDeviceSet = set;
    return set ? media::S_OK : media::E_FAIL;
}

HRESULT TKex9AllocatorPresenter::StartPresenting(std::uintptr_t) {
    std::lock_guard<std::mutex> lock(FLock);
    return FDevice && FDevice->Device ? media::S_OK : media::E_FAIL;
}

HRESULT TKex9AllocatorPresenter::InitializeDevice(std::uintptr_t, media::VMR9AllocationInfo& AllocInfo,
                                                  std::uint32_t& NumBuffers) {
    if (NumBuffers == 0) return media::E_POINTER;
    std::lock_guard<std::mutex> lock(FLock);
    if (!FNotify || !FDeviceSet) return media::E_FAIL;
    if (AllocInfo.NativeWidth == 0 || AllocInfo.NativeHeight == 0) return media::E_INVALIDARG;
    // Only recorded here: the texture is fitted on the GUI thread.
    FNativeWidth = AllocInfo.NativeWidth;
    FNativeHeight = AllocInfo.NativeHeight;
    FAllocationPending = true;
    return media::S_OK;
}

HRESULT TKex9AllocatorPresenter::PresentImage(std::uintptr_t, const media::VMR9PresentationInfo* PresInfo) {
    if (!PresInfo || !PresInfo->Frame) return media::E_POINTER;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FNewest = PresInfo->Frame;
        FSignalled = true;
    }
    FFrameSignal.notify_all();
    return media::S_OK;
}

void TKex9AllocatorPresenter::SetTexture(TKex9DynamicTexture* ATexture) {
    std::lock_guard<std::mutex> lock(FLock);
    FTexture = ATexture;
    if (FNativeWidth > 0) FAllocationPending = true;
}

TKex9DynamicTexture* TKex9AllocatorPresenter::FetchTexture() {
    std::lock_guard<std::mutex> lock(FLock);
    return FTexture;
}

void TKex9AllocatorPresenter::SetSizeMode(std::int32_t Mode) {
    std::lock_guard<std::mutex> lock(FLock);
    FSizeMode = Mode;
    if (FNativeWidth > 0) FAllocationPending = true;
}

void TKex9AllocatorPresenter::DeleteSurfaces() {
    FStaging.Reset();
    FStagingWidth = FStagingHeight = 0;
}

bool TKex9AllocatorPresenter::WaitForFrame(std::int32_t Milliseconds) {
    std::unique_lock<std::mutex> lock(FLock);
    return FFrameSignal.wait_for(lock, std::chrono::milliseconds(std::max(Milliseconds, 0)),
                                 [this] { return FSignalled; });
}

void TKex9AllocatorPresenter::ResetFrameEvent() {
    std::lock_guard<std::mutex> lock(FLock);
    FSignalled = false;
}

// The texture's settings for a video of Width x Height on the device: power-of-two
// sizes when the device needs them or the size mode asks for them (square when the
// device wants square textures), a render target in the default pool.
void TKex9AllocatorPresenter::Allocate(std::uint32_t Width, std::uint32_t Height) {
    const ex9::D3DCAPS9& caps = FDevice->Caps;
    const ex9::DWORD linear = 0x200 | 0x2000000;
    StretchFilter = (caps.StretchRectFilterCaps & linear) == linear ? ex9::D3DTEXF_LINEAR : ex9::D3DTEXF_NONE;
    const bool needsPow2 = (caps.TextureCaps & ex9::D3DPTEXTURECAPS_POW2) &&
                           !(caps.TextureCaps & ex9::D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
    UsePow2 = needsPow2 || FSizeMode == tsmPow2Stretched;
    std::uint32_t w = Width, h = Height;
    if (UsePow2) {
        w = NextPow2(w);
        h = NextPow2(h);
    }
    if (caps.TextureCaps & ex9::D3DPTEXTURECAPS_SQUAREONLY) h = w;
    DeleteSurfaces();
    TKex9TextureSettings settings;
    settings.Repair = false;
    settings.Width = static_cast<std::int32_t>(w);
    settings.Height = static_cast<std::int32_t>(h);
    settings.Usage = ex9::D3DUSAGE_RENDERTARGET;
    settings.Format = ex9::D3DFMT_A8R8G8B8;
    settings.Pool = ex9::D3DPOOL_DEFAULT;
    FTexture->NewSettings->Assign(settings);
    FTexture->CommitSettings();
    FTexture->ReloadAll();
    FTexture->Invalidate();
}

bool TKex9AllocatorPresenter::Upload() {
    media::TKVideoFramePtr frame;
    bool allocate = false;
    std::uint32_t width = 0, height = 0;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The frame signal goes down in the same step as the newest frame is
        // taken: put down in a step before, a frame presented in between was
        // taken here with its signal left up, and the next wait for a new
        // frame ended at once with none.
        FSignalled = false;
        if (!FTexture || !FDevice || !FDevice->Device || !FDeviceSet) return false;
        allocate = FAllocationPending;
        FAllocationPending = false;
        width = FNativeWidth;
        height = FNativeHeight;
        frame = std::move(FNewest);
        FNewest.reset();
    }
    if (allocate) Allocate(width, height);
    FTexture->UpdateDevice(FDevice, 0);
    if (!frame) return false;
    TKex9DeviceTexture* copy = FTexture->GetDeviceTexture(FDevice);
    if (!copy || !copy->IsReady() || !copy->Texture) return false;
    ex9::IDirect3DDevice9* device = FDevice->Device.Get();
    const auto fw = static_cast<std::uint32_t>(frame->Width), fh = static_cast<std::uint32_t>(frame->Height);
    if (!FStaging || FStagingWidth != fw || FStagingHeight != fh) {
        FStaging.Reset();
        if (ex9::FAILED(device->CreateOffscreenPlainSurface(fw, fh, ex9::D3DFMT_A8R8G8B8, ex9::D3DPOOL_DEFAULT,
                                                       FStaging.ReleaseAndGetAddressOf(), nullptr)))
            return false;
        FStagingWidth = fw;
        FStagingHeight = fh;
    }
    ex9::D3DLOCKED_RECT locked{};
    if (ex9::FAILED(FStaging->LockRect(&locked, nullptr, ex9::D3DLOCK_DISCARD))) return false;
    const std::size_t row = static_cast<std::size_t>(fw) * 4;
    for (std::uint32_t y = 0; y < fh; ++y)
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch,
                    frame->Data + static_cast<std::size_t>(y) * frame->Stride, row);
    FStaging->UnlockRect();
    ex9::ComPtr<ex9::IDirect3DSurface9> level;
    if (ex9::FAILED(copy->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()))) return false;
    // The whole video onto the whole texture (a power-of-two texture is filled by it).
    const ex9::RECT videoRect{0, 0, static_cast<ex9::LONG>(fw), static_cast<ex9::LONG>(fh)};
    return ex9::SUCCEEDED(device->StretchRect(FStaging.Get(), &videoRect, level.Get(), nullptr, StretchFilter));
}

// ---------------------------------------------------------------------------
// TKex9VMR9TextureNodeBase

TKex9VMR9TextureNodeBase::TKex9VMR9TextureNodeBase(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                   std::int32_t ANodeId)
    : TKAbstractVMR9Node(AClass, ParentPatch, ANodeId), Texture(NewVideoTexture()) {
    SizeModePin = TKEnumPin::New(this, "Texture Size Mode", TKPinMethod(), cmpdInput, GEnumTextureSizeMode,
                                 cmpsmSingle, 100000);
    WaitPin = TKValuePin::New(this, "Wait for every Nth frame", TKPinMethod(), cmpdInput, GValueIntegerMin0Def1,
                              cmpsmSingle, 100000);
    TextureOut = TKNodePin::New(this, "Texture Out", EvaluateMethod(), KMethod(), KMethod(), cmpdOutput,
                                GTextureOutSubType, cmpsmSingle, -100000);
}

void TKex9VMR9TextureNodeBase::Destroy() {
    Destroying = true;
    // The consumers of the texture let go of their devices first, each through
    // RemoveDevice while the node is whole: they hold this node until they are
    // told the link is gone.
    TextureOut->UnlinkAll();
    LeaveDevice();
    ReleaseFilter();
    Texture->RemoveAllDevices();
    CurrentDevice = nullptr;
    TKAbstractVMR9Node::Destroy();
}

bool TKex9VMR9TextureNodeBase::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9Texture) {
        Obj = static_cast<IKex9Texture*>(this);
        return true;
    }
    return TKAbstractVMR9Node::Supports(Id, Obj);
}

void TKex9VMR9TextureNodeBase::JoinDevice() {
    if (!CurrentDevice) return;
    CurrentDevice->OnResetDevice.SubscribeAt(1.0, ZK_METHOD(this, TKex9VMR9TextureNodeBase, DeviceReset));
    CurrentDevice->OnLostDevice.SubscribeAt(-1.0, ZK_METHOD(this, TKex9VMR9TextureNodeBase, DeviceLost));
    PrepareStretch(CurrentDevice);
}

void TKex9VMR9TextureNodeBase::LeaveDevice() {
    if (!CurrentDevice) return;
    CurrentDevice->OnResetDevice.Unsubscribe(ZK_METHOD(this, TKex9VMR9TextureNodeBase, DeviceReset));
    CurrentDevice->OnLostDevice.Unsubscribe(ZK_METHOD(this, TKex9VMR9TextureNodeBase, DeviceLost));
}

void TKex9VMR9TextureNodeBase::DeviceReset(void*, const TKVariant&) { InitPresenter(); }
void TKex9VMR9TextureNodeBase::DeviceLost(void*, const TKVariant&) { ReleaseFilter(); }

void TKex9VMR9TextureNodeBase::AddDevice(TKex9Device* Device) {
    if (!Device) return;
    Texture->AddDevice(Device);
    if (Presenter) {
        if (Device == CurrentDevice) return;
        LeaveDevice();
        CurrentDevice = Device;
        JoinDevice();
        Presenter->ChangeDevice(Device);
    } else {
        CurrentDevice = Device;
        InitPresenter();
        JoinDevice();
    }
}

void TKex9VMR9TextureNodeBase::RemoveDevice(TKex9Device* Device) {
    // A device the texture no longer holds (its devices went with the node's
    // destruction) has nothing left to release.
    if (Texture->Devices.IndexOf(Device) < 0) return;
    const bool last = Texture->RemoveDevice(Device);
    if (last && Device == CurrentDevice) LeaveDevice();
    if (Texture->DeviceCount() == 0) {
        CurrentDevice = nullptr;
        ReleaseFilter();
    } else if (last && Device == CurrentDevice) {
        // The frames go on to a device that still uses the texture.
        CurrentDevice = Texture->Devices.GetDevice(0);
        JoinDevice();
        if (Presenter) Presenter->ChangeDevice(CurrentDevice);
    }
}

void TKex9VMR9TextureNodeBase::UpdateForDevice(TKex9Device* Device) {
    if (Presenter && Device == CurrentDevice)
        Presenter->Upload();
    else if (Device)
        Texture->UpdateDevice(Device, 0);
}

ex9::ComPtr<ex9::IDirect3DBaseTexture9> TKex9VMR9TextureNodeBase::GetTexture(std::int32_t, TKex9Device* Device) {
    if (!Presenter || !Device) return {};
    TKex9DynamicTexture* texture = Presenter->FetchTexture();
    TKex9DeviceTexture* copy = texture ? texture->GetDeviceTexture(Device) : nullptr;
    if (!copy || !copy->IsReady()) return {};
    return copy->BaseTexture;
}

TKex9Texture* TKex9VMR9TextureNodeBase::GetTextureResource(std::int32_t) {
    return Presenter ? Presenter->FetchTexture() : nullptr;
}

bool TKex9VMR9TextureNodeBase::AdvisePresenter() {
    auto* renderer = media::TKVideoMixingRenderer9::From(Filter.Get());
    if (!renderer) return false;
    Presenter.Attach(new TKex9AllocatorPresenter(CurrentDevice, SizeModePin->GetOrd(0)));
    bool ok = media::SUCCEEDED(LogHResult(renderer->SetRenderingMode(media::VMR9Mode_Renderless), cmlError));
    if (ok) {
        Notify = renderer;
        ok = media::SUCCEEDED(LogHResult(Notify->AdviseSurfaceAllocator(0, Presenter.Get()), cmlError)) &&
             media::SUCCEEDED(LogHResult(Presenter->AdviseNotify(Notify), cmlError));
    }
    if (!ok) LogError(KInitFailure);
    return ok;
}

void TKex9VMR9TextureNodeBase::CreateFilter() {
    TKAbstractVMR9Node::CreateFilter();
    if (!Filter) {
        LogError(KInitFailure);
        return;
    }
    AdvisePresenter();
}

void TKex9VMR9TextureNodeBase::MarkSourceDirty() {
    if (TKDirectShowNode9* source = GetSourceNode()) source->Dirty = true;
    Dirty = true;
}

void TKex9VMR9TextureNodeBase::InitPresenter() {
    if (Destroying || !CurrentDevice) return;
    if (Filter) ReleaseFilter();
    CreateFilter();
    if (Presenter) Presenter->SetTexture(Texture.get());
    Rebuild();
    MarkSourceDirty();
}

void TKex9VMR9TextureNodeBase::ReleaseFilter() {
    if (Notify) {
        Notify->AdviseSurfaceAllocator(0, nullptr);
        Notify = nullptr;
    }
    if (Presenter) Presenter->DeleteSurfaces();
    Presenter.Reset();
    TKAbstractVMR9Node::ReleaseFilter();
    if (Input) Input->SetFilterPin(nullptr);
}

void TKex9VMR9TextureNodeBase::Process() {
    TKAbstractVMR9Node::Process();
    if (SizeModePin->IsSliceChanged(0) && Input->GetFilterPin() && Presenter) {
        Presenter->SetSizeMode(SizeModePin->GetOrd(0));
        MarkSourceDirty();
    }
}

void TKex9VMR9TextureNodeBase::Evaluate() {
    TKAbstractVMR9Node::Evaluate();
    if (!Filter || !Presenter) return;
    if (GetSourceNode() && GetGraphState() == media::State_Running) {
        const double wanted = WaitPin->GetValue(0);
        const auto n = static_cast<std::int32_t>(std::isfinite(wanted) ? std::clamp(wanted, 0.0, 65535.0) : 0.0);
        // After the clip's end no frame is to come: waiting for one would
        // only hold every frame up (two frames' worth at any speed).
        auto* renderer = media::TKVideoMixingRenderer9::From(Filter.Get());
        if (n > 0 && !(renderer && renderer->StreamEnded())) {
            if (FrameCounter % n == 0) {
                ++Waits;
                const double fps = AverageFramerate->GetValue(0);
                const auto rounded = static_cast<std::int32_t>(
                    std::isfinite(fps) ? std::clamp(std::round(fps), 1.0, 1000.0) : 1.0);
                Presenter->WaitForFrame(2 * rounded);
            }
            FrameCounter = FrameCounter > n ? 0 : static_cast<std::uint16_t>(FrameCounter + 1);
        }
        TextureOut->MarkSliceChanged(0);
    }
    if (CurrentDevice)
        Presenter->Upload();
    else
        Presenter->ResetFrameEvent();
}

void TKex9VideoTextureNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Renders video onto a texture.", "VMR9");
}

// ---------------------------------------------------------------------------
// TKex9VideoTextureSP2Node

void TKex9VideoTextureSP2Node::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Requires Windows XP SP2. Renders video on a texture. Depending on graphics card optionally "
                      "allows deinterlacing and color transformations.",
                      "VMR9 YUVMixingMode");
}

TKex9VideoTextureSP2Node::TKex9VideoTextureSP2Node(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                   std::int32_t ANodeId)
    : TKex9VMR9TextureNodeBase(AClass, ParentPatch, ANodeId) {
    // Each node lists the modes of its own renderer.
    ModeEnum = new TKEnumSubType(AllEnums()->MakeUniqueName("DeinterlaceModes"));
    ModeEnum->AddStrings({"No Deinterlacing"});
    ModeEnum->SetDefaultIndex(0);
    AllEnums()->RegisterEnum(ModeEnum, true);
    DeinterlaceModes = {media::GUID_NULL};
    BrightnessPin = TKDiffValuePin::New(this, "Brightness", TKPinMethod(), cmpdInput, GValueNormalizedDef05, cmpsmSingle);
    ContrastPin = TKDiffValuePin::New(this, "Contrast", TKPinMethod(), cmpdInput, GValueNormalizedDef05, cmpsmSingle);
    HuePin = TKDiffValuePin::New(this, "Hue", TKPinMethod(), cmpdInput, GValueNormalizedDef05, cmpsmSingle);
    SaturationPin = TKDiffValuePin::New(this, "Saturation", TKPinMethod(), cmpdInput, GValueNormalizedDef05, cmpsmSingle);
    DeinterlaceModePin = TKEnumPin::New(this, "Deinterlace Mode", TKPinMethod(), cmpdInput, ModeEnum, cmpsmSingle);
}

void TKex9VideoTextureSP2Node::Destroy() {
    TKex9VMR9TextureNodeBase::Destroy();
    if (ModeEnum) {
        if (GAllEnums) GAllEnums->UnregisterEnum(ModeEnum);
        delete ModeEnum;
        ModeEnum = nullptr;
    }
}

void TKex9VideoTextureSP2Node::CreateFilter() {
    TKAbstractVMR9Node::CreateFilter();
    auto* renderer = media::TKVideoMixingRenderer9::From(Filter.Get());
    if (!renderer) {
        LogError(KInitFailure);
        return;
    }
    if (!AdvisePresenter()) return;
    LogHResult(renderer->SetNumberOfStreams(1), cmlError);
    std::uint32_t prefs = 0;
    renderer->GetMixingPrefs(prefs);
    LogHResult(renderer->SetMixingPrefs((prefs & ~media::MixerPref9_RenderTargetMask) |
                                        media::MixerPref9_RenderTargetYUV),
               cmlError);
    DeinterlaceControl = renderer;
    // A new renderer starts from its defaults: every setting is applied anew.
    FAppliedMode = -1;
}

void TKex9VideoTextureSP2Node::ReleaseFilter() {
    DeinterlaceControl = nullptr;
    TKex9VMR9TextureNodeBase::ReleaseFilter();
}

void TKex9VideoTextureSP2Node::Rebuild() {
    TKex9VMR9TextureNodeBase::Rebuild();
    if (Input && Input->IsConnected()) FillDeinterlaceModes();
}

void TKex9VideoTextureSP2Node::FillDeinterlaceModes() {
    std::vector<GUID> modes;
    std::vector<std::string> names;
    if (DeinterlaceControl && Input->GetFilterPin()) {
        // The stream's description where its format is known (the renderer
        // offers the same modes for every stream).
        media::VMR9VideoDesc desc;
        AM_MEDIA_TYPE mt;
        if (media::SUCCEEDED(Input->GetFilterPin()->ConnectionMediaType(mt)) && mt.pbFormat &&
            mt.formattype == media::FORMAT_VideoInfo && mt.cbFormat >= sizeof(media::VIDEOINFOHEADER)) {
            media::VIDEOINFOHEADER vih;
            std::memcpy(&vih, mt.pbFormat, sizeof vih);
            desc.dwSampleWidth = static_cast<std::uint32_t>(vih.bmiHeader.biWidth);
            desc.dwSampleHeight = static_cast<std::uint32_t>(std::abs(vih.bmiHeader.biHeight));
            desc.dwFourCC = vih.bmiHeader.biCompression;
            if (vih.AvgTimePerFrame > 0) {
                desc.InputSampleFreq = {10000000u, static_cast<std::uint32_t>(vih.AvgTimePerFrame)};
                desc.OutputFrameFreq = desc.InputSampleFreq;
            }
        }
        media::FreeMediaType(mt);
        std::uint32_t count = 0;
        if (media::SUCCEEDED(LogHResult(DeinterlaceControl->GetNumberOfDeinterlaceModes(desc, count, nullptr),
                                        cmlError)) &&
            count > 0) {
            modes.resize(count);
            DeinterlaceControl->GetNumberOfDeinterlaceModes(desc, count, modes.data());
            modes.resize(count);
            for (const GUID& mode : modes) {
                media::VMR9DeinterlaceCaps caps;
                LogHResult(DeinterlaceControl->GetDeinterlaceModeCaps(mode, desc, caps), cmlError);
                names.push_back(DeinterlaceTechnologyName(caps.DeinterlaceTechnology));
            }
        }
    }
    modes.push_back(media::GUID_NULL);
    names.emplace_back("No Deinterlacing");
    DeinterlaceModes = std::move(modes);
    ModeEnum->SetLocked(false);
    ModeEnum->SetStrings(names);
    ModeEnum->SetLocked(true);
}

void TKex9VideoTextureSP2Node::ApplyMixerSettings() {
    auto* mixer = media::TKVideoMixingRenderer9::From(Filter.Get());
    if (!mixer) return;
    media::VMR9ProcAmpControl control;
    if (media::FAILED(LogHResult(mixer->GetProcAmpControl(0, control), cmlError))) {
        LogError("Error setting video properties in " + GetFullName());
        return;
    }
    control.dwFlags = 0;
    const struct {
        TKDiffValuePin* Pin;
        std::uint32_t Flag;
        float* Value;
    } controls[] = {{BrightnessPin, media::ProcAmpControl9_Brightness, &control.Brightness},
                    {ContrastPin, media::ProcAmpControl9_Contrast, &control.Contrast},
                    {HuePin, media::ProcAmpControl9_Hue, &control.Hue},
                    {SaturationPin, media::ProcAmpControl9_Saturation, &control.Saturation}};
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        const auto& c = controls[i];
        // The pins are read by the frame's first update (the node's per-frame
        // work): a value is applied when it differs from the one last applied.
        const double v = c.Pin->GetValue(0);
        if (v == FAppliedMixer[i] && !Dirty) continue;
        FAppliedMixer[i] = v;
        media::VMR9ProcAmpControlRange range;
        range.dwProperty = c.Flag;
        if (media::FAILED(LogHResult(mixer->GetProcAmpControlRange(0, range), cmlError))) continue;
        const double t = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.5;
        *c.Value = static_cast<float>(range.MinValue + t * (range.MaxValue - range.MinValue));
        control.dwFlags |= c.Flag;
    }
    if (control.dwFlags) LogHResult(mixer->SetProcAmpControl(0, control), cmlError);
}

void TKex9VideoTextureSP2Node::Evaluate() {
    TKex9VMR9TextureNodeBase::Evaluate();
    if (!Filter) return;
    const std::int32_t ord = DeinterlaceModePin->GetOrd(0);
    if (ord != FAppliedMode && Input->GetFilterPin() && DeinterlaceControl) {
        FAppliedMode = ord;
        if (ord >= 0 && ord < static_cast<std::int32_t>(DeinterlaceModes.size())) {
            LogHResult(DeinterlaceControl->SetDeinterlaceMode(0, DeinterlaceModes[static_cast<std::size_t>(ord)]),
                       cmlError);
            if (TKDirectShowNode9* source = GetSourceNode()) source->Dirty = true;
            Dirty = true;
        }
    }
    ApplyMixerSettings();
}

}  // namespace zarn
