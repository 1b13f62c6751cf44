// TKex9Device: one Direct3D 9 device of the program. It keeps its creation parameters,
// its present parameters (its own, or the full-screen set of a swap chain it adopted),
// its capabilities and their text, its render-state cache, and the four device events
// through which every device resource creates, restores and releases its Direct3D
// objects. It carries the lost-device logic: the presenter marks the device for a
// reset or a recreation, and every frame Gex9Base lets it try again until it works.
// Devices are created and owned by Gex9Base only (Ex9Base.h).
//
// Event order seen by subscribers (Sender: the TKex9Device*):
//   creation  OnCreateDevice, then OnResetDevice;
//   reset     OnLostDevice, then OnResetDevice once it succeeded;
//   release   OnLostDevice, then OnDestroyDevice.
// Within an event higher priorities run first; resources subscribe with their priority
// for create and reset and its negation for lost and destroy, so what is made first
// goes last.
//
// The resource loader (AsyncResources.h) is suspended around every reset and every
// release, and the device holds its own jobs (and their finishing parts) for as long
// as it is not Ready: after a failed reset, or without a Direct3D device. So no loader
// job for the device runs between its lost and reset events, however many frames lie
// between them.
//
// Lost-device handling by the presenter (the renderer): when presenting answers
// D3DERR_DEVICELOST it asks TestCooperativeLevel (taken as D3DERR_DEVICELOST without a
// Direct3D device): still lost -> MarkForRecreate, then RecreateIfNeeded at once;
// D3DERR_DEVICENOTRESET -> ResetPending := true, and the next Update resets.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/runtime/Events.h"
#include "nodes/ex9/DeviceStatesManager.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn {

class TKex9SwapChain;

class TKex9Device {
public:
    // Stores the parameters, sets the default present parameters (or points at
    // APresentParameters when given), creates the Direct3D device and finally fires
    // Gex9Base->OnDeviceCreated whether or not creation succeeded. Gex9Base must exist.
    TKex9Device(ex9::UINT AAdapter, ex9::D3DPRESENT_PARAMETERS* APresentParameters, ex9::DWORD ABehaviorFlags,
                ex9::D3DDEVTYPE ADeviceType);
    // Fires Gex9Base->OnDeviceDestroyed while the device is still usable, then
    // ReleaseD3DDevice.
    ~TKex9Device();
    TKex9Device(const TKex9Device&) = delete;
    TKex9Device& operator=(const TKex9Device&) = delete;

    // Own record := 1 x 1 back buffer in the format of adapter 0's display mode, one
    // back buffer, discard, no window, windowed, flags 0 (other fields unchanged);
    // PresentParameters := the own record.
    void SetDefaultPresentParameters();
    // Creates the Direct3D device: on success Ready, caps, a new state cache, Windowed,
    // OnCreateDevice, OnResetDevice, RecreatePending cleared; on failure a warning by
    // result code and nothing else. Then the application window comes to the front.
    void CreateD3DDevice();
    // Resets the device with PresentParameters (the loader suspended): OnLostDevice,
    // the reset, then OnResetDevice on success. A failure logs a warning and keeps
    // ResetPending, so Update tries again next frame; D3DERR_INVALIDCALL also returns
    // to the 1 x 1 default parameters.
    void Reset();
    // OnLostDevice, OnDestroyDevice, the state cache freed, ResetPending and Ready
    // cleared, the Direct3D device released (the loader suspended meanwhile).
    void ReleaseD3DDevice();
    void ReadCaps();
    void BuildCapsText();
    // Sets RecreatePending when any of the three differs from the stored value.
    void SetCreationParameters(ex9::UINT AAdapter, ex9::D3DDEVTYPE ADeviceType, ex9::DWORD ABehaviorFlags);
    // Release, then create, when RecreatePending.
    void RecreateIfNeeded();
    // Release now; create again in RecreateIfNeeded or Update.
    void MarkForRecreate();
    // The per-frame step: when a reset or recreation is pending, Reset (with a Direct3D
    // device) or CreateD3DDevice (without).
    void Update();

    // Ready := AReady; the loader holds the device's jobs while it is not ready.
    void SetReady(bool AReady);
    void FireCreated();
    // DefaultDepthSurface := the device's depth surface; the default states; OnResetDevice.
    void FireReset();
    // OnLostDevice; the cache's textures released; the kept surfaces released.
    void FireLost();
    void FireDestroyed();

    // Adopts SwapChain's full-screen present parameters (FullScreenParameters, owned
    // by the swap chain) while the device is windowed and SwapChain is given;
    // otherwise returns to the default parameters. The reset follows in the next
    // Update.
    void SetSwapChain(TKex9SwapChain* SwapChain, ex9::D3DPRESENT_PARAMETERS* FullScreenParameters);
    void SetPresentParametersRef(ex9::D3DPRESENT_PARAMETERS* Record) { PresentParameters = Record; }
    // An additional swap chain on a copy of APresentParameters; null without a Direct3D
    // device or on failure (logged as a warning; D3DERR_INVALIDCALL also returns the
    // device to its default parameters).
    void CreateSwapChain(const ex9::D3DPRESENT_PARAMETERS& APresentParameters,
                         ex9::ComPtr<ex9::IDirect3DSwapChain9>& SwapChain);
    // A depth-stencil surface, or null (the result code is not reported).
    void CreateDepthStencilSurface(ex9::UINT Width, ex9::UINT Height,
                                   ex9::ComPtr<ex9::IDirect3DSurface9>& Surface, bool Discard,
                                   ex9::DWORD MultisampleQuality, ex9::D3DMULTISAMPLE_TYPE MultisampleType,
                                   ex9::D3DFORMAT Format);

    // Clears the whole target (z 1.0, stencil 0); no call when neither is asked for.
    void ClearTarget(bool AClearTarget, bool ClearZ, ex9::D3DCOLOR Color);
    // Every implicit swap chain's back buffer in turn becomes the target (with the
    // default depth surface) and is cleared; z only when the device has auto depth.
    void ClearAllSwapChains(bool AClearTarget, bool ClearZ, ex9::D3DCOLOR Color);
    // Presents every implicit swap chain into PresentParameters->hDeviceWindow; the
    // result of the last one, or 0 when the device is not Ready.
    ex9::HRESULT PresentAllSwapChains();
    // Keeps a reference in CurrentRenderTarget and sets it as render target 0.
    void SetRenderTarget(ex9::IDirect3DSurface9* Surface);
    // The target, then the depth surface (the default one, or DepthSurface, which may
    // be null); z test and z writes on when a depth surface is bound, else off.
    void SetRenderTargetAndDepth(ex9::IDirect3DSurface9* Surface, bool UseDefaultDepth,
                                 ex9::IDirect3DSurface9* DepthSurface);

    // Nested scenes: only the outermost pair reaches the device. BeginScene answers
    // false (depth unchanged) when the device refused; every true needs one EndScene.
    bool BeginScene();
    bool EndScene();
    // Called by drawing nodes before every draw call.
    void BeforeDraw() {}

    void AddReference() { ++ReferenceCount; }
    void RemoveReference() { --ReferenceCount; }
    void AddParasite() { ++ParasiteCount; }
    void RemoveParasite() { --ParasiteCount; }

    // The device's state for the Device nodes: a failure text, or the counters and
    // the active present parameters, one per line, lines separated by LF CR.
    void GetStatusText(std::string& Text);
    std::string GetStatusText() {
        std::string text;
        GetStatusText(text);
        return text;
    }

    // --- fields ---------------------------------------------------------------------
    ex9::UINT Adapter = 0;
    ex9::D3DDEVTYPE DeviceType = 1;
    ex9::DWORD BehaviorFlags = 0;
    bool RecreatePending = false;
    ex9::ComPtr<ex9::IDirect3DDevice9> Device;
    ex9::D3DPRESENT_PARAMETERS OwnPresentParameters{};
    // The active present parameters: OwnPresentParameters or an adopted swap chain's
    // full-screen record.
    ex9::D3DPRESENT_PARAMETERS* PresentParameters = &OwnPresentParameters;
    ex9::D3DCAPS9 Caps{};
    bool Windowed = true;
    TKSortedEvent OnDestroyDevice;
    TKSortedEvent OnCreateDevice;
    TKSortedEvent OnLostDevice;
    TKSortedEvent OnResetDevice;
    // Present while a Direct3D device exists.
    std::unique_ptr<TKex9DeviceStatesManager> StatesManager;
    bool ResetPending = false;
    bool Ready = false;
    std::int32_t ReferenceCount = 0;  // renderers and swap chains using the device
    std::string CapsText;
    std::int32_t SceneDepth = 0;
    TKex9SwapChain* AdoptedSwapChain = nullptr;
    std::int32_t ParasiteCount = 0;  // nodes reading from the device without drawing to it
    ex9::ComPtr<ex9::IDirect3DSurface9> DefaultDepthSurface;
    ex9::ComPtr<ex9::IDirect3DSurface9> CurrentRenderTarget;
};

}  // namespace zarn
