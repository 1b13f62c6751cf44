#include "nodes/ex9/Ex9Device.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/node/Globals.h"
#include "core/runtime/Log.h"
#include "nodes/ex9/AsyncResources.h"
#include "nodes/ex9/Ex9Base.h"
#include "nodes/ex9/Ex9Utils.h"

namespace zarn {

using namespace ex9;

namespace {

// Where a result code was answered; the warning texts differ per column.
enum TKDeviceCall { dcCreate, dcReset, dcSwapChain };

// The warning for a failed device call, or null when the code is not reported.
const char* FailureWarning(HRESULT Code, TKDeviceCall Call) {
    switch (Code) {
        case E_OUTOFMEMORY:
            return "Direct3D could not allocate sufficient memory to complete the call. Try different "
                   "parameters!";
        case D3DERR_OUTOFVIDEOMEMORY:
            return "Direct3D does not have enough display memory to perform the operation. Try different "
                   "parameters!";
        case D3DERR_DRIVERINTERNALERROR:
            return Call == dcSwapChain ? nullptr
                                       : "Internal driver error. Please update your graphic cards driver!";
        case D3DERR_DEVICELOST:
            return "The device has been lost but cannot be reset at this time.";
        case D3DERR_NOTAVAILABLE:
            return Call == dcSwapChain ? "This device does not support the queried multisample type."
                                       : nullptr;
        case D3DERR_INVALIDCALL:
            switch (Call) {
                case dcCreate:
                    return "Cannot create device. Try different parameters!";
                case dcReset:
                    return "Cannot reset device. Try different parameters!";
                case dcSwapChain:
                    return "Cannot create SwapChain. Try different parameters!";
            }
            return nullptr;
        default:
            return nullptr;
    }
}

void LogFailure(HRESULT Code, TKDeviceCall Call) {
    if (const char* warning = FailureWarning(Code, Call); warning && GLog) GLog->Warning(warning);
}

void BringApplicationToFront() {
    if (IKEditorHooks* hooks = GetEditorHooks()) hooks->BringApplicationToFront();
}

std::string FloatText(float Value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, Value);
    return std::string(text, result.ptr);
}

}  // namespace

TKex9Device::TKex9Device(UINT AAdapter, D3DPRESENT_PARAMETERS* APresentParameters, DWORD ABehaviorFlags,
                         D3DDEVTYPE ADeviceType)
    : Adapter(AAdapter), DeviceType(ADeviceType), BehaviorFlags(ABehaviorFlags) {
    SetDefaultPresentParameters();
    Windowed = true;
    if (APresentParameters) PresentParameters = APresentParameters;
    CreateD3DDevice();
    Gex9Base->OnDeviceCreated.Call(this);
}

TKex9Device::~TKex9Device() {
    if (Gex9Base) Gex9Base->OnDeviceDestroyed.Call(this);
    ReleaseD3DDevice();
    if (GAsyncResourceManager) GAsyncResourceManager->HoldDevice(this, false);
}

void TKex9Device::SetReady(bool AReady) {
    Ready = AReady;
    if (GAsyncResourceManager) GAsyncResourceManager->HoldDevice(this, !AReady);
}

void TKex9Device::SetDefaultPresentParameters() {
    D3DDISPLAYMODE mode{};
    if (Gex9Base && Gex9Base->Direct3D) Gex9Base->Direct3D->GetAdapterDisplayMode(0, &mode);
    OwnPresentParameters.BackBufferWidth = 1;
    OwnPresentParameters.BackBufferHeight = 1;
    OwnPresentParameters.BackBufferFormat = mode.Format;
    OwnPresentParameters.BackBufferCount = 1;
    OwnPresentParameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    OwnPresentParameters.hDeviceWindow = nullptr;
    OwnPresentParameters.Windowed = 1;
    OwnPresentParameters.Flags = 0;
    PresentParameters = &OwnPresentParameters;
}

void TKex9Device::CreateD3DDevice() {
    SetReady(false);
    SceneDepth = 0;
    StatesManager.reset();
    Device = nullptr;
    IDirect3D9* direct3D = Gex9Base ? Gex9Base->Direct3D.Get() : nullptr;
    HRESULT hr = direct3D ? direct3D->CreateDevice(Adapter, DeviceType, nullptr, BehaviorFlags,
                                                   PresentParameters, Device.ReleaseAndGetAddressOf())
                          : D3DERR_NOTAVAILABLE;
    if (SUCCEEDED(hr) && Device) {
        SetReady(true);
        ReadCaps();
        StatesManager = std::make_unique<TKex9DeviceStatesManager>(Device.Get(), &Caps);
        Windowed = PresentParameters->Windowed != 0;
        FireCreated();
        FireReset();
        RecreatePending = false;
    } else {
        Device = nullptr;
        LogFailure(hr, dcCreate);
    }
    BringApplicationToFront();
}

void TKex9Device::Reset() {
    {
        TKAsyncResourcePause pause;
        FireLost();
        SetReady(false);
        SceneDepth = 0;
        HRESULT hr = Device->Reset(PresentParameters);
        PresentParameters->Flags &= ~D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        Windowed = PresentParameters->Windowed != 0;
        if (SUCCEEDED(hr)) {
            SetReady(true);
            ResetPending = false;
            FireReset();
        } else {
            LogFailure(hr, dcReset);
            if (hr == D3DERR_INVALIDCALL) SetDefaultPresentParameters();
        }
    }
    BringApplicationToFront();
}

void TKex9Device::ReleaseD3DDevice() {
    TKAsyncResourcePause pause;
    FireLost();
    FireDestroyed();
    StatesManager.reset();
    ResetPending = false;
    SetReady(false);
    SceneDepth = 0;
    Device = nullptr;
}

void TKex9Device::ReadCaps() {
    if (Gex9Base && Gex9Base->Direct3D) Gex9Base->Direct3D->GetDeviceCaps(Adapter, DeviceType, &Caps);
    BuildCapsText();
}

void TKex9Device::BuildCapsText() {
    const D3DCAPS9& c = Caps;
    std::string text;
    auto line = [&text](const char* Name, const std::string& Value) {
        text += Name;
        text += Value;
        text += "\n\r";
    };
    auto number = [](DWORD Value) { return std::to_string(Value); };
    line("MaxTextureWidth: ", number(c.MaxTextureWidth));
    line("MaxTextureHeight: ", number(c.MaxTextureHeight));
    line("MaxVolumeExtent: ", number(c.MaxVolumeExtent));
    line("MaxTextureRepeat: ", number(c.MaxTextureRepeat));
    line("MaxTextureAspectRatio: ", number(c.MaxTextureAspectRatio));
    line("MaxAnisotropy: ", number(c.MaxAnisotropy));
    line("MaxVertexW: ", FloatText(c.MaxVertexW));
    line("GuardBandLeft: ", FloatText(c.GuardBandLeft));
    line("GuardBandTop: ", FloatText(c.GuardBandTop));
    line("GuardBandRight: ", FloatText(c.GuardBandRight));
    line("GuardBandBottom: ", FloatText(c.GuardBandBottom));
    line("ExtentsAdjust: ", FloatText(c.ExtentsAdjust));
    line("MaxTextureBlendStages: ", number(c.MaxTextureBlendStages));
    line("MaxSimultaneousTextures: ", number(c.MaxSimultaneousTextures));
    line("MaxActiveLights: ", number(c.MaxActiveLights));
    line("MaxUserClipPlanes: ", number(c.MaxUserClipPlanes));
    line("MaxVertexBlendMatrices: ", number(c.MaxVertexBlendMatrices));
    line("MaxVertexBlendMatrixIndex: ", number(c.MaxVertexBlendMatrixIndex));
    line("MaxPointSize: ", FloatText(c.MaxPointSize));
    line("MaxPrimitiveCount: ", number(c.MaxPrimitiveCount));
    line("MaxVertexIndex: ", number(c.MaxVertexIndex));
    line("MaxStreams: ", number(c.MaxStreams));
    line("MaxStreamStride: ", number(c.MaxStreamStride));
    line("VertexShaderVersion: ", number(c.VertexShaderVersion));
    line("MaxVertexShaderConst: ", number(c.MaxVertexShaderConst));
    line("PixelShaderVersion: ", number(c.PixelShaderVersion));
    line("PixelShader1xMaxValue: ", FloatText(c.PixelShader1xMaxValue));
    line("MaxNpatchTessellationLevel: ", FloatText(c.MaxNpatchTessellationLevel));
    line("MasterAdapterOrdinal: ", number(c.MasterAdapterOrdinal));
    line("AdapterOrdinalInGroup: ", number(c.AdapterOrdinalInGroup));
    line("NumberOfAdaptersInGroup: ", number(c.NumberOfAdaptersInGroup));
    line("NumSimultaneousRTs: ", number(c.NumSimultaneousRTs));
    line("MaxVShaderInstructionsExecuted: ", number(c.MaxVShaderInstructionsExecuted));
    line("MaxPShaderInstructionsExecuted: ", number(c.MaxPShaderInstructionsExecuted));
    line("MaxVertexShader30InstructionSlots: ", number(c.MaxVertexShader30InstructionSlots));
    line("MaxPixelShader30InstructionSlots: ", number(c.MaxPixelShader30InstructionSlots));
    text += TextureCapsToText(c.TextureCaps);
    CapsText = std::move(text);
}

void TKex9Device::SetCreationParameters(UINT AAdapter, D3DDEVTYPE ADeviceType, DWORD ABehaviorFlags) {
    if (AAdapter != Adapter || ADeviceType != DeviceType || ABehaviorFlags != BehaviorFlags)
        RecreatePending = true;
    Adapter = AAdapter;
    DeviceType = ADeviceType;
    BehaviorFlags = ABehaviorFlags;
}

void TKex9Device::RecreateIfNeeded() {
    if (!RecreatePending) return;
    ReleaseD3DDevice();
    CreateD3DDevice();
}

void TKex9Device::MarkForRecreate() {
    ReleaseD3DDevice();
    RecreatePending = true;
}

void TKex9Device::Update() {
    if (!ResetPending && !RecreatePending) return;
    if (Device)
        Reset();
    else
        CreateD3DDevice();
}

void TKex9Device::FireCreated() { OnCreateDevice.Call(this); }

void TKex9Device::FireReset() {
    DefaultDepthSurface = nullptr;
    if (Device) Device->GetDepthStencilSurface(DefaultDepthSurface.ReleaseAndGetAddressOf());
    if (StatesManager) StatesManager->SetDefaultStates((BehaviorFlags & D3DCREATE_PUREDEVICE) != 0);
    OnResetDevice.Call(this);
}

void TKex9Device::FireLost() {
    OnLostDevice.Call(this);
    if (StatesManager) StatesManager->ReleaseTextures();
    DefaultDepthSurface = nullptr;
    CurrentRenderTarget = nullptr;
}

void TKex9Device::FireDestroyed() { OnDestroyDevice.Call(this); }

void TKex9Device::SetSwapChain(TKex9SwapChain* SwapChain, D3DPRESENT_PARAMETERS* FullScreenParameters) {
    ResetPending = true;
    if (Windowed && SwapChain && FullScreenParameters) {
        AdoptedSwapChain = SwapChain;
        PresentParameters = FullScreenParameters;
    } else {
        SetDefaultPresentParameters();
        AdoptedSwapChain = nullptr;
    }
}

void TKex9Device::CreateSwapChain(const D3DPRESENT_PARAMETERS& APresentParameters,
                                  ComPtr<IDirect3DSwapChain9>& SwapChain) {
    SwapChain = nullptr;
    if (!Device) return;
    D3DPRESENT_PARAMETERS copy = APresentParameters;
    HRESULT hr = Device->CreateAdditionalSwapChain(&copy, SwapChain.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        SwapChain = nullptr;
        LogFailure(hr, dcSwapChain);
        if (hr == D3DERR_INVALIDCALL) SetDefaultPresentParameters();
    }
}

void TKex9Device::CreateDepthStencilSurface(UINT Width, UINT Height, ComPtr<IDirect3DSurface9>& Surface,
                                            bool Discard, DWORD MultisampleQuality,
                                            D3DMULTISAMPLE_TYPE MultisampleType, D3DFORMAT Format) {
    Surface = nullptr;
    if (!Device) return;
    Device->CreateDepthStencilSurface(Width, Height, Format, MultisampleType, MultisampleQuality,
                                      Discard ? 1 : 0, Surface.ReleaseAndGetAddressOf(), nullptr);
}

void TKex9Device::ClearTarget(bool AClearTarget, bool ClearZ, D3DCOLOR Color) {
    DWORD flags = 0;
    if (AClearTarget) flags |= D3DCLEAR_TARGET;
    if (ClearZ) flags |= D3DCLEAR_ZBUFFER;
    if (flags == 0 || !Device) return;
    Device->Clear(0, nullptr, flags, Color, 1.0f, 0);
}

void TKex9Device::ClearAllSwapChains(bool AClearTarget, bool ClearZ, D3DCOLOR Color) {
    if (!Device) return;
    const UINT count = Device->GetNumberOfSwapChains();
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IDirect3DSwapChain9> chain;
        if (FAILED(Device->GetSwapChain(i, chain.ReleaseAndGetAddressOf())) || !chain) continue;
        ComPtr<IDirect3DSurface9> backBuffer;
        if (FAILED(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf())))
            continue;
        SetRenderTargetAndDepth(backBuffer.Get(), true, nullptr);
        ClearTarget(AClearTarget, ClearZ && PresentParameters->EnableAutoDepthStencil != 0, Color);
    }
}

HRESULT TKex9Device::PresentAllSwapChains() {
    if (!Ready || !Device) return D3D_OK;
    HRESULT result = D3D_OK;
    const UINT count = Device->GetNumberOfSwapChains();
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IDirect3DSwapChain9> chain;
        result = Device->GetSwapChain(i, chain.ReleaseAndGetAddressOf());
        if (FAILED(result) || !chain) continue;
        result = chain->Present(nullptr, nullptr, PresentParameters->hDeviceWindow, nullptr, 0);
    }
    return result;
}

void TKex9Device::SetRenderTarget(IDirect3DSurface9* Surface) {
    CurrentRenderTarget = ComPtr<IDirect3DSurface9>(Surface);
    if (Device) Device->SetRenderTarget(0, Surface);
}

void TKex9Device::SetRenderTargetAndDepth(IDirect3DSurface9* Surface, bool UseDefaultDepth,
                                          IDirect3DSurface9* DepthSurface) {
    SetRenderTarget(Surface);
    if (!Device) return;
    IDirect3DSurface9* depth = UseDefaultDepth ? DefaultDepthSurface.Get() : DepthSurface;
    const HRESULT hr = Device->SetDepthStencilSurface(depth);
    const bool depthOn = (UseDefaultDepth && PresentParameters->EnableAutoDepthStencil != 0) ||
                         (!UseDefaultDepth && DepthSurface && SUCCEEDED(hr));
    if (StatesManager) {
        StatesManager->SetRenderState(D3DRS_ZENABLE, depthOn ? 1 : 0);
        StatesManager->SetRenderState(D3DRS_ZWRITEENABLE, depthOn ? 1 : 0);
    }
}

bool TKex9Device::BeginScene() {
    if (SceneDepth == 0) {
        if (!Device || FAILED(Device->BeginScene())) return false;
    }
    ++SceneDepth;
    return true;
}

bool TKex9Device::EndScene() {
    if (SceneDepth <= 0) return false;  // no scene to end
    --SceneDepth;
    if (SceneDepth != 0) return true;
    return Device && SUCCEEDED(Device->EndScene());
}

void TKex9Device::GetStatusText(std::string& Text) {
    Text.clear();
    if (!Device) {
        Text = "Unable to create Device. Try different parameters.";
        return;
    }
    switch (Device->TestCooperativeLevel()) {
        case D3D_OK:
            break;
        case D3DERR_DRIVERINTERNALERROR:
            Text = "Internal graphics driver error. Go update!";
            return;
        case D3DERR_DEVICELOST:
            Text = "The device has been lost but cannot be reset at this time.";
            return;
        case D3DERR_DEVICENOTRESET:
            Text = "The device has been lost but can be reset at this time.";
            return;
        default:
            return;
    }
    const D3DPRESENT_PARAMETERS& pp = *PresentParameters;
    const std::string lines[] = {
        "ReferenceCount " + std::to_string(ReferenceCount),
        "ParasiteCount " + std::to_string(ParasiteCount),
        "Adapter " + std::to_string(Adapter),
        "DeviceType: " + DeviceTypeToText(DeviceType),
        "BehaviorFlags: " + BehaviorFlagsToText(BehaviorFlags),
        "FocusWindow: 0",
        std::string(38, '-'),
        std::to_string(pp.BackBufferWidth) + "x" + std::to_string(pp.BackBufferHeight) + "@" +
            std::to_string(pp.FullScreen_RefreshRateInHz) + "Hz",
        "BackBufferCount: " + std::to_string(pp.BackBufferCount),
        "BackbufferFormat: " + D3DFormatToName(pp.BackBufferFormat),
        "MultiSampleType: " + MultiSampleTypeToText(pp.MultiSampleType) +
            " with Quality: " + std::to_string(pp.MultiSampleQuality),
        "SwapEffect: " + SwapEffectToText(pp.SwapEffect),
        "DeviceWindow: " + std::to_string(reinterpret_cast<std::uintptr_t>(pp.hDeviceWindow)),
        "Windowed: " + std::to_string(std::abs(pp.Windowed)),
        "DepthbufferFormat: " + D3DFormatToName(pp.AutoDepthStencilFormat),
        "Flags: " + PresentFlagsToText(pp.Flags),
        "PresentationInterval: " + std::to_string(pp.PresentationInterval),
        "RefreshRate: " + std::to_string(pp.FullScreen_RefreshRateInHz),
    };
    for (const std::string& line : lines) {
        if (!Text.empty()) Text += "\n\r";
        Text += line;
    }
}

}  // namespace zarn
