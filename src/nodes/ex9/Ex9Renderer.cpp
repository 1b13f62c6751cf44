#include "nodes/ex9/Ex9Renderer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>

#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Base.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Layers.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/gfx/ex9/Formats.h"

namespace zarn {

using namespace ex9;

std::int32_t CurrentViewportCount = 0;
std::int32_t CurrentViewportIndex = 0;
D3DVIEWPORT9 CurrentViewport{};
D3DXMATRIX CurrentViewportMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

namespace {

constexpr std::int32_t KTransformOrder = 100000;
// A back buffer needing this much memory (a software renderer takes seconds a frame
// there) is reported once per size.
constexpr std::uint64_t KLargeBackBufferBytes = std::uint64_t(512) << 20;
// Visibility of a pin shown in the inspector only.
constexpr std::uint8_t KInspectorOnly = 1;

std::int64_t HandleValue(HWND Window) {
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(Window));
}

// Rounding half up, NaN (a viewport transform of NaN) and negative values as 0:
// a float that does not fit the integer is undefined to convert.
DWORD RoundHalfUp(float Value) { return static_cast<DWORD>(std::max(RoundSafe(Value), 0)); }

void Ordered(float A, float B, float Add, float Limit, float& Low, float& High) {
    Low = std::clamp(std::min(A, B) + Add, 0.0f, Limit);
    High = std::clamp(std::max(A, B) + Add, 0.0f, Limit);
}

}  // namespace

void TKex9RendererNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKRendererNode>(Self, Info, "DirectX9 Render Window");
}

TKex9RendererNode::TKex9RendererNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKRendererNode(Class, ParentPatch, NodeId, GEx9LayerInSubType),
      SwapChain(std::make_unique<TKex9SwapChain>()) {
    if (Gex9Base) Gex9Base->OnDeviceDestroyed.Subscribe(ZK_METHOD(this, TKex9RendererNode, DeviceDestroyed));
    CreateRendererPins();
    D3DXMatrixIdentity(&View);
    D3DXMatrixIdentity(&Projection);
    D3DXMatrixIdentity(&ViewProjection);
    D3DXMatrixIdentity(&Viewport);
    ViewManager = std::make_unique<TKTransformManager>(ViewTransformPin);
    ProjectionManager = std::make_unique<TKTransformManager>(ProjectionTransformPin);
    ViewportManager = std::make_unique<TKTransformManager>(ViewportTransformPin);
}

void TKex9RendererNode::AddEnumSetting(const char* Name, TKEnumSubType* Enum, std::int32_t Setting,
                                       TKSettingKind Kind) {
    TKPin* pin = TKEnumPin::New(this, Name, ZK_PIN_METHOD(this, TKex9RendererNode, SwapChainPinChanged),
                                cmpdConfiguration, Enum, cmpsmSingle);
    FSwapChainPins.push_back({pin, Setting, Kind});
}

void TKex9RendererNode::CreateRendererPins() {
    // The automatic device of the first monitor until a window says otherwise.
    if (Gex9Base && Gex9Base->Direct3D)
        SetDevice(Gex9Base->GetDeviceForMonitor(Gex9Base->Direct3D->GetAdapterMonitor(0)));

    const TKPinMethod setting = ZK_PIN_METHOD(this, TKex9RendererNode, SwapChainPinChanged);
    TKex9SwapChain& chain = *SwapChain;
    DevicePin = TKValuePin::New(this, "Device", ZK_PIN_METHOD(this, TKex9RendererNode, DevicePinChanged),
                                cmpdConfiguration, GValueIntegerMinMinus1, cmpsmSingle);
    AddEnumSetting("Fullscreen Format", chain.FullscreenFormats.get(), 0, skEntryObject);
    AddEnumSetting("Fullscreen Depthbuffer Format", chain.FullscreenDepthFormats.get(), 1, skEntryObject);
    AddEnumSetting("Fullscreen Dimensions", chain.FullscreenDimensions.get(), 2, skEntryIndex);
    AddEnumSetting("Fullscreen Refresh Rate", chain.FullscreenRefreshRates.get(), 3, skEntryNumber);
    AddEnumSetting("Fullscreen Antialiasing Quality Level", chain.FullscreenMultiSampleQualities.get(), 4,
                   skEntryIndex);
    FSwapChainPins.push_back({TKValuePin::New(this, "Fullscreen Backbuffer Count", setting, cmpdConfiguration,
                                              GValueBackBufferCount, cmpsmSingle),
                              6, skCount});
    AddEnumSetting("Fullscreen Swap Effect", chain.FullscreenSwapEffects.get(), 5, skEntryIndex);
    AddEnumSetting("Windowed Backbuffer Format", chain.WindowedFormats.get(), 7, skEntryObject);
    AddEnumSetting("Windowed Depthbuffer Format", chain.WindowedDepthFormats.get(), 10, skEntryObject);
    AddEnumSetting("Windowed Antialiasing Quality Level", chain.WindowedMultiSampleQualities.get(), 11,
                   skEntryIndex);
    FSwapChainPins.push_back({TKValuePin::New(this, "Windowed Backbuffer Count", setting, cmpdConfiguration,
                                              GValueBackBufferCount, cmpsmSingle),
                              12, skCount});
    AddEnumSetting("Windowed Swap Effect", chain.WindowedSwapEffects.get(), 13, skEntryIndex);
    FSwapChainPins.push_back(
        {TKDiffValuePin::New(this, "Clip Device", setting, cmpdConfiguration, GValueBooleanTrue, cmpsmSingle),
         14, skBoolean});
    AddEnumSetting("Presentation Interval", chain.PresentationIntervals.get(), 16, skEntryIndex);
    ClearDepthBufferPin = TKDiffValuePin::New(this, "Clear Depth Buffer", setting, cmpdConfiguration,
                                              GValueBooleanTrue, cmpsmSingle);
    FSwapChainPins.push_back({ClearDepthBufferPin, 15, skBoolean});

    ViewTransformPin = TKNodePin::New(this, "View Transform", TKPinMethod(), KMethod(), KMethod(), cmpdInput,
                                      GMatrixTransformInSubType, cmpsmOwn, KTransformOrder);
    ProjectionTransformPin = TKNodePin::New(this, "Projection Transform", TKPinMethod(), KMethod(), KMethod(),
                                            cmpdInput, GMatrixTransformInSubType, cmpsmOwn, KTransformOrder);
    ViewportTransformPin = TKNodePin::New(this, "Viewport Transform", TKPinMethod(), KMethod(), KMethod(),
                                          cmpdInput, GMatrixTransformInSubType, cmpsmOwn, KTransformOrder);
    ViewportTransformPin->SetEntryVisibility(0, KInspectorOnly);
    Ex9OutPin = TKNodePin::New(this, "EX9 Out", ZK_PIN_METHOD(this, TKex9RendererNode, EvaluateEx9Out),
                               KMethod(), KMethod(), cmpdOutput, GEx9RendererOutSubType, cmpsmSingle);
    // The swap chain starts from what the new pins show: a pin whose default entry is
    // not the chain's own default (no 1024 x 768 mode on a smaller screen) would
    // otherwise leave a setting the device refuses until the pin is changed.
    for (const TKSwapChainPin& entry : FSwapChainPins) SwapChainPinChanged(entry.Pin, 0, 0, 1);
}

void TKex9RendererNode::Destroy() {
    if (Gex9Base)
        Gex9Base->OnDeviceDestroyed.Unsubscribe(ZK_METHOD(this, TKex9RendererNode, DeviceDestroyed));
    SetDevice(nullptr);
    ViewManager.reset();
    ProjectionManager.reset();
    ViewportManager.reset();
    TKRendererNode::Destroy();
    Devices.Clear();
    SwapChain.reset();
}

bool TKex9RendererNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9ViewTransforms) {
        Obj = static_cast<IKex9ViewTransforms*>(this);
        return true;
    }
    if (Id == &IID_IKex9Renderer) {
        Obj = this;
        return true;
    }
    return TKRendererNode::Supports(Id, Obj);
}

void TKex9RendererNode::EvaluateEx9Out(TKPin* Pin, std::int32_t, std::int32_t, std::int32_t) {
    Pin->SetEvaluated(false);
}

// ---------------------------------------------------------------------------
// Pins

void TKex9RendererNode::SwapChainPinChanged(TKPin* Pin, std::int32_t, std::int32_t, std::int32_t) {
    if (!SwapChain) return;  // during construction
    for (TKSwapChainPin& entry : FSwapChainPins) {
        if (entry.Pin != Pin || Pin->SliceCount == 0) continue;
        std::int64_t value = 0;
        if (auto* pin = dynamic_cast<TKEnumPin*>(Pin)) {
            std::int32_t index = pin->GetValidOrd(0);
            TKEnumSubType* e = pin->GetEnumSubType();
            if (!e) return;
            if (entry.Kind != skEntryNumber && !SwapChain->Offers(e, index)) {
                // Nothing offered yet (no ready device): the setting waits for one.
                if (SwapChain->OfferedCount(e) == 0) return;
                // The pin keeps its value; the device gets its default entry meanwhile.
                const std::string name = e->GetEntryName(index);
                if (name != entry.Unavailable)
                    LogWarningFmt("%s: \"%s\" is not available on this device, \"%s\" is used",
                                  Pin->GetName(), name, e->DefaultName);
                entry.Unavailable = name;
                index = e->DefaultIndex;
            } else {
                entry.Unavailable.clear();
            }
            switch (entry.Kind) {
                case skEntryObject:
                    value = reinterpret_cast<std::intptr_t>(e->GetEntryObject(index));
                    break;
                case skEntryNumber: {
                    const std::string text = index >= 0 ? e->GetEntryName(index) : std::string();
                    std::from_chars(text.data(), text.data() + text.size(), value);
                    break;
                }
                default:
                    value = std::max(index, 0);
                    break;
            }
        } else if (auto* pin = dynamic_cast<TKValuePin*>(Pin)) {
            value = entry.Kind == skBoolean ? (pin->GetBoolean(0) ? 1 : 0) : IntegerInRange(*pin);
        }
        SwapChain->SetParameter(entry.Setting, value);
        return;
    }
}

void TKex9RendererNode::DevicePinChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    if (!DevicePin || DevicePin->SliceCount == 0) return;
    DeviceIndex = IntegerInRange(*DevicePin);
    SelectDevice(false);
}

void TKex9RendererNode::SetBackgroundColor(std::uint32_t Color) {
    TKRendererNode::SetBackgroundColor(Color);
    ClearColor = ((Color & 0xFF) << 16) | (Color & 0xFF00) | ((Color >> 16) & 0xFF);
}

void TKex9RendererNode::SetBackbufferSize(std::int32_t Width, std::int32_t Height) {
    SwapChain->SetParameter(8, Width);
    SwapChain->SetParameter(9, Height);
}

// ---------------------------------------------------------------------------
// Layers and devices

void TKex9RendererNode::AttachDeviceToLayers(void* Target, TKex9Device* Device) {
    auto* self = static_cast<TKex9RendererNode*>(Target);
    for (void* layer : self->Layers) static_cast<IKex9Layer*>(layer)->AttachDevice(Device);
}

void TKex9RendererNode::DetachDeviceFromLayers(void* Target, TKex9Device* Device, std::int32_t) {
    auto* self = static_cast<TKex9RendererNode*>(Target);
    for (void* layer : self->Layers) static_cast<IKex9Layer*>(layer)->DetachDevice(Device);
}

void TKex9RendererNode::ConnectLayer(TKPin* Pin, TKPin* Other) {
    const std::size_t before = Layers.size();
    TKRendererNode::ConnectLayer(Pin, Other);
    if (Layers.size() > before) Devices.AttachAllToLayer(static_cast<IKex9Layer*>(Layers.back()));
}

void TKex9RendererNode::DisconnectLayer(TKPin* Pin, TKPin* Other) {
    void* layer = nullptr;
    if (Other && Other->Supports(&IID_IKex9Layer, layer) && layer &&
        std::find(Layers.begin(), Layers.end(), layer) != Layers.end())
        Devices.DetachAllFromLayer(static_cast<IKex9Layer*>(layer));
    TKRendererNode::DisconnectLayer(Pin, Other);
}

void TKex9RendererNode::AddDevice(TKex9Device* Device) {
    Devices.AddDeviceNotify(Device, &AttachDeviceToLayers, this);
}

void TKex9RendererNode::RemoveDevice(TKex9Device* Device) {
    Devices.RemoveDeviceNotify(Device, &DetachDeviceFromLayers, this);
}

void TKex9RendererNode::SetDevice(TKex9Device* Device) {
    if (Device == CurrentDevice) return;
    if (TKex9Device* old = CurrentDevice) {
        Devices.RemoveDeviceRefresh(old, &AttachDeviceToLayers, this, &DetachDeviceFromLayers, this);
        if (SwapChain && old->AdoptedSwapChain == SwapChain.get()) {
            old->SetSwapChain(nullptr, nullptr);
            old->Update();
        }
    }
    CurrentDevice = Device;
    if (SwapChain) SwapChain->SetDevice(Device);
    if (Device) AddDevice(Device);
}

void TKex9RendererNode::DeviceDestroyed(void* Sender, const TKVariant&) {
    if (Sender && Sender == CurrentDevice) SetDevice(nullptr);
}

void TKex9RendererNode::SelectDevice(bool Force) {
    TKex9Device* device = nullptr;
    // Where renderers get no window at all (a run without a display, and
    // patch-run), a renderer keeps the automatic device it starts with: it
    // draws nothing, but what its layers use loads as in the program, and
    // what a file refuses is logged. Dropped, it took every texture whose
    // background load had started along with it, and a refused file was never
    // reported.
    const bool windowless = FindComponentFactory(GetClass()) == nullptr;
    if (Gex9Base && (GetWindow() || Force || windowless))
        device = DeviceIndex < 0 ? Gex9Base->GetDeviceForMonitor(Monitor)
                                 : Gex9Base->GetManualDeviceWrapped(DeviceIndex);
    SetDevice(device);
}

TKMonitorHandle TKex9RendererNode::UpdateMonitor() {
    if (DeviceIndex < 0) return TKRendererNode::UpdateMonitor();
    // Without a manual device the previous monitor stays.
    if (CurrentDevice && Gex9Base && Gex9Base->Direct3D)
        Monitor = static_cast<TKMonitorHandle>(Gex9Base->Direct3D->GetAdapterMonitor(CurrentDevice->Adapter));
    return Monitor;
}

// ---------------------------------------------------------------------------
// The window

IKex9RendererWindow* TKex9RendererNode::Ex9Window() const {
    return dynamic_cast<IKex9RendererWindow*>(Component);
}

void TKex9RendererNode::CreateComponent(TKControlParent Parent) {
    TKRendererNode::CreateComponent(Parent);
    if (IKex9RendererWindow* window = Ex9Window()) {
        window->SetFullScreenHandler(ZK_METHOD(this, TKex9RendererNode, FullScreenChanged));
        window->SetModeChangedHandler(ZK_METHOD(this, TKex9RendererNode, ModeChanged));
        UpdateWindowHandle();
    }
}

void TKex9RendererNode::FullScreenChanged(void*, const TKVariant& Value) {
    AdoptWindow(Value.AsInteger() != 0);
}

void TKex9RendererNode::ModeChanged(void*, const TKVariant&) { UpdateWindowHandle(); }

void TKex9RendererNode::UpdateWindowHandle() {
    if (IKex9RendererWindow* window = Ex9Window())
        SwapChain->SetParameter(17, HandleValue(window->GetWindowHandle()));
}

void TKex9RendererNode::AdoptWindow(bool FullScreen) {
    UpdateWindowHandle();
    if (!FullScreen) {
        if (CurrentDevice) CurrentDevice->SetSwapChain(nullptr, nullptr);
        SelectDevice(false);
        return;
    }
    SelectDevice(true);
    if (CurrentDevice) CurrentDevice->SetSwapChain(SwapChain.get(), &SwapChain->FullscreenParameters);
}

// ---------------------------------------------------------------------------
// The frame

void TKex9RendererNode::EvaluateRenderer(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    if (ComponentMode != cmFullScreen) UpdateMonitor();
    SelectDevice(false);
    if (GetWindow()) {
        SwapChain->Update();
        ReportLargeBackBuffer();
    }
    if (!RenderEnabled) return;
    TKTransformManager* managers[3] = {ViewManager.get(), ProjectionManager.get(), ViewportManager.get()};
    for (TKTransformManager* manager : managers) {
        manager->Prepare(TKTransformManager::LinkedTransform(manager->Pin), 0, 1, true);
        manager->Finish();
    }
}

void TKex9RendererNode::ReportLargeBackBuffer() {
    if (!SwapChain->SwapChain) return;
    D3DPRESENT_PARAMETERS pp{};
    if (FAILED(SwapChain->SwapChain->GetPresentParameters(&pp))) return;
    if (pp.BackBufferWidth == FReportedWidth && pp.BackBufferHeight == FReportedHeight) return;
    FReportedWidth = pp.BackBufferWidth;
    FReportedHeight = pp.BackBufferHeight;
    // Every back buffer and the picture read back for the window, times the samples,
    // plus the depth surface.
    const std::uint64_t samples =
        pp.MultiSampleType == D3DMULTISAMPLE_NONMASKABLE ? std::uint64_t(2) << pp.MultiSampleQuality : 1;
    std::uint64_t bytes = FormatBytes(pp.BackBufferFormat, pp.BackBufferWidth, pp.BackBufferHeight) *
                              (std::max<std::uint64_t>(pp.BackBufferCount, 1) * samples) +
                          std::uint64_t(pp.BackBufferWidth) * pp.BackBufferHeight * 4;
    if (SwapChain->DepthSurface)
        bytes += FormatBytes(SwapChain->WindowedParameters.AutoDepthStencilFormat, pp.BackBufferWidth,
                             pp.BackBufferHeight) *
                 samples;
    if (bytes < KLargeBackBufferBytes) return;
    LogWarningFmt("back buffer %d x %d needs about %d MB of memory", std::int64_t(pp.BackBufferWidth),
                  std::int64_t(pp.BackBufferHeight), std::int64_t(bytes >> 20));
}

void TKex9RendererNode::LayerFailed(IKex9Layer* Layer) {
    std::string name;
    Layer->GetName(name);
    LogErrorFmt("error in layer %s", name);
}

void TKex9RendererNode::UpdateLayers(TKex9Device* Device) {
    if (!Device || !Device->Device) return;
    for (std::size_t i = 0; i < Layers.size(); ++i) {
        auto* layer = static_cast<IKex9Layer*>(Layers[i]);
        try {
            layer->Update(Device);
        } catch (const std::exception&) {
            LayerFailed(layer);
        }
    }
}

void TKex9RendererNode::Render() {
    TKex9Device* device = CurrentDevice;
    if (!device) return;
    UpdateLayers(device);
    if (!device->BeginScene()) return;
    struct TKSceneEnd {
        TKex9Device* Device;
        ~TKSceneEnd() { Device->EndScene(); }
    } sceneEnd{device};
    if (IsFullscreen()) {
        std::int32_t width = 0, height = 0;
        GetWindow()->GetClientSize(width, height);
        RenderLayers(device, width, true, nullptr, height);
    } else if (SwapChain->IsAdditionalSwapChain() && SwapChain->SwapChain) {
        ComPtr<IDirect3DSurface9> backBuffer;
        if (FAILED(SwapChain->SwapChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO,
                                                       backBuffer.ReleaseAndGetAddressOf())))
            return;
        device->SetRenderTargetAndDepth(backBuffer.Get(), false, SwapChain->DepthSurface.Get());
        RenderLayers(device, ActualBackbufferWidthPin->GetInteger(0), false, SwapChain->DepthSurface.Get(),
                     ActualBackbufferHeightPin->GetInteger(0));
    }
}

void TKex9RendererNode::RenderLayers(TKex9Device* Device, std::int32_t Width, bool ClearAllChains,
                                     IDirect3DSurface9* DepthSurface, std::int32_t Height) {
    if (!Device || !Device->Device) return;
    const bool clearDepth = ClearDepthBufferPin->SliceCount > 0 && ClearDepthBufferPin->GetBoolean(0);
    if (ClearAllChains)
        Device->ClearAllSwapChains(ClearEnabled, clearDepth, ClearColor);
    else
        Device->ClearTarget(ClearEnabled, clearDepth && DepthSurface, ClearColor);
    RenderSlices(Device, Width, Height);
}

void TKex9RendererNode::RenderSlices(TKex9Device* Device, std::int32_t Width, std::int32_t Height) {
    const std::int32_t views = ViewTransformPin->SliceCount;
    const std::int32_t projections = ProjectionTransformPin->SliceCount;
    const std::int32_t viewports = ViewportTransformPin->SliceCount;
    const std::int32_t count = std::max({views, projections, viewports});
    CurrentViewportCount = count;
    // A transform input without slices guards every view slice: there is no slice of
    // it to wrap into, so nothing is drawn after the clear.
    if (count == 0 || views == 0 || projections == 0 || viewports == 0) return;
    for (std::int32_t s = 0; s < count; ++s) {
        ViewManager->GetMatrix(s % views, View);
        ProjectionManager->GetMatrix(s % projections, Projection);
        CurrentViewportIndex = s;
        SetViewport(Device, Width, s, Height);
        TKex9DeviceStatesManager* states = Device->StatesManager.get();
        if (states) states->SetTransform(D3DTS_VIEW, &View);
        D3DXMatrixMultiply(&Projection, &Projection, &DefaultOrthoProjection);
        if (states) states->SetTransform(D3DTS_PROJECTION, &Projection);
        D3DXMatrixMultiply(&ViewProjection, &View, &Projection);
        for (std::size_t i = 0; i < Layers.size(); ++i) {
            auto* layer = static_cast<IKex9Layer*>(Layers[i]);
            try {
                layer->Render(Device);
            } catch (const std::exception&) {
                LayerFailed(layer);
            }
        }
    }
}

void TKex9RendererNode::SetViewport(TKex9Device* Device, std::int32_t Width, std::int32_t Slice,
                                    std::int32_t Height) {
    const std::int32_t viewports = ViewportTransformPin->SliceCount;
    ViewportManager->GetMatrix(viewports > 0 ? Slice % viewports : 0, Viewport);
    CurrentViewportMatrix = Viewport;
    const float w = static_cast<float>(Width), h = static_cast<float>(Height);
    D3DXMATRIX scaling, combined;
    D3DXMatrixScaling(&scaling, w, h, 1);
    D3DXMatrixMultiply(&combined, &Viewport, &scaling);
    const D3DXVECTOR3 corners[6] = {{-0.5f, 0, 0}, {0.5f, 0, 0},  {0, -0.5f, 0},
                                    {0, 0.5f, 0},  {0, 0, -0.5f}, {0, 0, 0.5f}};
    D3DXVECTOR3 p[6];
    for (int i = 0; i < 6; ++i) D3DXVec3TransformCoord(&p[i], &corners[i], &combined);
    float lowX, highX, lowY, highY, lowZ, highZ;
    Ordered(p[0].x, p[1].x, w / 2, w, lowX, highX);
    Ordered(p[2].y, p[3].y, h / 2, h, lowY, highY);
    Ordered(p[4].z, p[5].z, 0.5f, 1.0f, lowZ, highZ);
    CurrentViewport.X = RoundHalfUp(lowX);
    CurrentViewport.Y = RoundHalfUp(lowY);
    CurrentViewport.Width = RoundHalfUp(highX - lowX);
    CurrentViewport.Height = RoundHalfUp(highY - lowY);
    CurrentViewport.MinZ = lowZ;
    CurrentViewport.MaxZ = highZ;
    if (Device && Device->Device) Device->Device->SetViewport(&CurrentViewport);
}

void TKex9RendererNode::Present() {
    TKex9Device* device = CurrentDevice;
    if (!device) return;
    HRESULT result = 0;
    if (device->Windowed)
        result = SwapChain->Present();
    else if (device->AdoptedSwapChain == SwapChain.get())
        result = device->PresentAllSwapChains();
    if (result != D3DERR_DEVICELOST) return;
    const HRESULT level = device->Device ? device->Device->TestCooperativeLevel() : D3DERR_DEVICELOST;
    if (level == D3DERR_DEVICELOST) {
        device->MarkForRecreate();
        device->RecreateIfNeeded();
    } else if (level == D3DERR_DEVICENOTRESET) {
        device->ResetPending = true;
    }
}

}  // namespace zarn
