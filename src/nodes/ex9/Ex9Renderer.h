// Renderer (EX9): draws Direct3D 9 layers into a window. It chooses a device (the
// automatic device of its window's monitor, or manual device "Device" mod their
// count), presents through its own swap chain while windowed or through the device's
// implicit swap chain in full screen, asks every layer once per frame to update, and
// renders all layers once per view slice with that slice's viewport, view and
// projection. A lost device is handled when presenting.
//
// The frame of one renderer:
//   prepare graph  the common pins (TKRendererNode), monitor, device, swap chain, the
//                  three transform inputs resolved into matrices;
//   render         every layer's Update, BeginScene, clear, per view slice viewport,
//                  view, projection and every layer's Render, EndScene;
//   present        the swap chain's picture into the window; D3DERR_DEVICELOST asks
//                  the device's cooperative level: still lost -> recreated at once,
//                  not reset -> reset by the next frame's device update.
//
// The view slice count is the largest slice count of the three transform inputs; each
// input is read at the view slice mod its own count. When one of them has no slices
// while another has some, no view slice can be drawn (there is nothing to wrap into):
// the frame is cleared and nothing else is drawn.
//
// The window (TKex9Renderer, a Qt window in nodes/ex9/window) comes from the component
// factory registered for this class; it implements IKex9RendererWindow besides the
// renderer window interface. Without a window the node selects no device and draws
// nothing.
//
// Render-to-texture consumers link to "EX9 Out" and use AddDevice, RemoveDevice,
// UpdateLayers and RenderLayers to draw the same layers on their own device.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pins/EnumPin.h"
#include "nodes/ex9/DeviceLists.h"
#include "nodes/ex9/Ex9Layers.h"
#include "nodes/ex9/SwapChain.h"
#include "nodes/ex9/transformations/Transforms.h"
#include "nodes/rendering/RendererNode.h"
#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9x/D3DX9Math.h"

namespace zarn {

class TKex9Device;

inline constexpr KIID IID_IKex9ViewTransforms{"IKex9ViewTransforms", "{DD609655-E2F4-42DC-805A-6B5C2DFA11EF}"};

// The matrices of the view slice drawn last (the projection after the depth-range
// correction). Not reference counted.
class IKex9ViewTransforms {
public:
    virtual void GetView(ex9::D3DXMATRIX& Matrix) = 0;
    virtual void GetProjection(ex9::D3DXMATRIX& Matrix) = 0;
    virtual void GetViewProjection(ex9::D3DXMATRIX& Matrix) = 0;

protected:
    ~IKex9ViewTransforms() = default;
};

// What the Direct3D 9 renderer needs of its window besides IKRendererWindow.
class IKex9RendererWindow {
public:
    // The handle swap chains present into (a registered present target).
    virtual ex9::HWND GetWindowHandle() const = 0;
    // Called after the window went into or out of full screen (Value: a Boolean).
    virtual void SetFullScreenHandler(const KMethod& Handler) = 0;
    // Called after every change of the component mode.
    virtual void SetModeChangedHandler(const KMethod& Handler) = 0;

protected:
    ~IKex9RendererWindow() = default;
};

// What the renderer publishes while it draws a view slice (effects read them).
extern std::int32_t CurrentViewportCount;
extern std::int32_t CurrentViewportIndex;
extern ex9::D3DVIEWPORT9 CurrentViewport;
extern ex9::D3DXMATRIX CurrentViewportMatrix;

class TKex9RendererNode : public TKRendererNode, public IKex9ViewTransforms {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Renderer"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);

    // The common pins, the automatic device of the first monitor, this renderer's pins,
    // identity view and projection, the three transform managers.
    TKex9RendererNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Off the device (layers detached), the managers, then the node's destruction.
    void Destroy() override;

    // --- TKRendererNode -------------------------------------------------------------
    void EvaluateRenderer(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void Render() override;
    void Present() override;
    // COLORREF 0x00BBGGRR to D3DCOLOR 0x00RRGGBB (alpha 0).
    void SetBackgroundColor(std::uint32_t Color) override;
    // Swap-chain settings 8 and 9.
    void SetBackbufferSize(std::int32_t Width, std::int32_t Height) override;
    TKInterfaceId LayerInterface() const override { return &IID_IKex9Layer; }
    // The layer joins and gets every device of Devices; leaving, it loses them.
    void ConnectLayer(TKPin* Pin, TKPin* Other) override;
    void DisconnectLayer(TKPin* Pin, TKPin* Other) override;
    // The window from the factory, then its handlers and swap-chain setting 17.
    void CreateComponent(TKControlParent Parent) override;
    // Automatic device: the monitor of the window (or of the stored bounds); manual
    // device: the monitor of its adapter (kept while there is no device).
    TKMonitorHandle UpdateMonitor() override;
    // "EX9 Out" depends on no input, so a render-to-texture node fed from it may feed
    // its texture back into this renderer's layers.
    bool DependsOn(TKPin*, TKPin*) override { return false; }
    bool Supports(TKInterfaceId Id, void*& Obj) override;

    // --- devices --------------------------------------------------------------------
    // With a window or Force: the automatic device of the node's monitor, or manual
    // device DeviceIndex; otherwise none. Then SetDevice.
    void SelectDevice(bool Force);
    void SetDevice(TKex9Device* Device);
    // Counted per consumer: the first reference attaches the device to every layer,
    // the last detaches it.
    void AddDevice(TKex9Device* Device);
    void RemoveDevice(TKex9Device* Device);
    // The window went into (true) or out of full screen.
    void AdoptWindow(bool FullScreen);
    void UpdateWindowHandle();

    // --- drawing --------------------------------------------------------------------
    // IKex9Layer::Update on every layer; a failing layer is logged and skipped.
    void UpdateLayers(TKex9Device* Device);
    // Clear, then every view slice: viewport, view, projection, every layer's Render.
    void RenderLayers(TKex9Device* Device, std::int32_t Width, bool ClearAllChains,
                      ex9::IDirect3DSurface9* DepthSurface, std::int32_t Height);
    // The viewport of view slice Slice in a Width x Height target.
    void SetViewport(TKex9Device* Device, std::int32_t Width, std::int32_t Slice, std::int32_t Height);

    // IKex9ViewTransforms
    void GetView(ex9::D3DXMATRIX& Matrix) override { Matrix = View; }
    void GetProjection(ex9::D3DXMATRIX& Matrix) override { Matrix = Projection; }
    void GetViewProjection(ex9::D3DXMATRIX& Matrix) override { Matrix = ViewProjection; }

    // --- fields ---------------------------------------------------------------------
    std::unique_ptr<TKex9SwapChain> SwapChain;
    TKex9DeviceList Devices;
    TKex9Device* CurrentDevice = nullptr;
    std::int32_t DeviceIndex = -1;
    ex9::D3DCOLOR ClearColor = 0;
    ex9::D3DXMATRIX View, Projection, ViewProjection, Viewport;
    std::unique_ptr<TKTransformManager> ViewManager, ProjectionManager, ViewportManager;

    TKValuePin* DevicePin = nullptr;
    TKDiffValuePin* ClearDepthBufferPin = nullptr;
    TKNodePin* ViewTransformPin = nullptr;
    TKNodePin* ProjectionTransformPin = nullptr;
    TKNodePin* ViewportTransformPin = nullptr;
    TKNodePin* Ex9OutPin = nullptr;

private:
    // How a presentation pin's value becomes its swap-chain setting.
    enum TKSettingKind : std::uint8_t { skEntryObject, skEntryIndex, skEntryNumber, skCount, skBoolean };
    struct TKSwapChainPin {
        TKPin* Pin;
        std::int32_t Setting;
        TKSettingKind Kind;
        // The name last reported as not offered by the device (reported once).
        std::string Unavailable = {};
    };
    void CreateRendererPins();
    void AddEnumSetting(const char* Name, TKEnumSubType* Enum, std::int32_t Setting, TKSettingKind Kind);
    void SwapChainPinChanged(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    void DevicePinChanged(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    void EvaluateEx9Out(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    void DeviceDestroyed(void* Sender, const TKVariant& Value);
    void FullScreenChanged(void* Sender, const TKVariant& Value);
    void ModeChanged(void* Sender, const TKVariant& Value);
    static void AttachDeviceToLayers(void* Target, TKex9Device* Device);
    static void DetachDeviceFromLayers(void* Target, TKex9Device* Device, std::int32_t Index);
    IKex9RendererWindow* Ex9Window() const;
    void RenderSlices(TKex9Device* Device, std::int32_t Width, std::int32_t Height);
    // "error in layer %s" with the layer's name.
    void LayerFailed(IKex9Layer* Layer);
    // The memory a huge back buffer needs, logged once per size it is made with (the
    // pins allow 10000 x 10000).
    void ReportLargeBackBuffer();

    std::vector<TKSwapChainPin> FSwapChainPins;
    ex9::UINT FReportedWidth = 0, FReportedHeight = 0;
};

}  // namespace zarn
