#include "nodes/rendering/RendererNode.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/network/NetworkSystem.h"
#include "core/runtime/MainLoop.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/SubType.h"

namespace zarn {

namespace {

constexpr std::int32_t KRendererEnabledOrder = 100000;
constexpr std::int32_t KMouseOrder = -10;
constexpr std::int32_t KNoWindowSize = 256;

}  // namespace

std::int32_t IntegerInRange(const TKBasicValuePin& Pin) {
    double value = Pin.GetValue(0);
    double low = INT32_MIN, high = INT32_MAX;
    if (const TKValueSubType* type = Pin.GetValueSubType()) {
        low = std::max(low, type->Minimum);
        high = std::min(high, type->Maximum);
    }
    if (std::isnan(value)) value = low;
    return RoundSafe(std::clamp(value, low, high));
}

TKRendererNode::TKRendererNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                               TKNodeSubType* LayersSubType)
    : TKBigNode(Class, ParentPatch, NodeId), FLayersSubType(LayersSubType ? LayersSubType : GLayerInSubType) {
    RenderEntry = new TKNodeEventEntry(this, ZK_METHOD(this, TKRendererNode, OnRenderEvent), &GMainloop->OnRender);
    PresentEntry =
        new TKNodeEventEntry(this, ZK_METHOD(this, TKRendererNode, OnPresentEvent), &GMainloop->OnPresent);
    TKRendererNode::CreatePins();
    SetPrepareGraphHandler(ZK_METHOD(this, TKRendererNode, PrepareFrame));
}

void TKRendererNode::CreatePins() {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKRendererNode, EvaluateOutputs);
    LayersPin = TKNodePin::New(this, "Layers", TKPinMethod(), ZK_METHOD(this, TKRendererNode, LayerConnected),
                               ZK_METHOD(this, TKRendererNode, LayerDisconnected), cmpdInput, FLayersSubType,
                               cmpsmSingle);
    ClearPin = TKValuePin::New(this, "Clear", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    BackgroundColorPin =
        TKColorPin::New(this, "Background Color", TKPinMethod(), cmpdInput, GColorBlackAlpha, cmpsmSingle);
    BackbufferWidthPin =
        TKDiffValuePin::New(this, "Backbuffer Width", TKPinMethod(), cmpdInput, GValueWindowWidth, cmpsmSingle);
    BackbufferHeightPin =
        TKDiffValuePin::New(this, "Backbuffer Height", TKPinMethod(), cmpdInput, GValueWindowHeight, cmpsmSingle);
    FullscreenPin = TKDiffValuePin::New(this, "Fullscreen", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    EnabledPin = TKDiffValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueBooleanTrue,
                                     cmpsmSingle, KRendererEnabledOrder);
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdOutput, GValueReal, cmpsmSingle, KMouseOrder);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdOutput, GValueReal, cmpsmSingle, KMouseOrder);
    LeftButtonPin = TKValuePin::New(this, "Left Button", TKPinMethod(), cmpdOutput, GValueBoolean, cmpsmSingle);
    MiddleButtonPin = TKValuePin::New(this, "Middle Button", TKPinMethod(), cmpdOutput, GValueBoolean, cmpsmSingle);
    RightButtonPin = TKValuePin::New(this, "Right Button", TKPinMethod(), cmpdOutput, GValueBoolean, cmpsmSingle);
    IsFullscreenPin = TKValuePin::New(this, "Is Fullscreen", evaluate, cmpdOutput, GValueBoolean, cmpsmSingle);
    ActualBackbufferWidthPin =
        TKValuePin::New(this, "Actual Backbuffer Width", evaluate, cmpdOutput, GValueInteger, cmpsmSingle);
    ActualBackbufferHeightPin =
        TKValuePin::New(this, "Actual Backbuffer Height", evaluate, cmpdOutput, GValueInteger, cmpsmSingle);
}

void TKRendererNode::AfterConstruction() {
    TKBigNode::AfterConstruction();
    if (GNetworkSystem && GNetworkSystem->IsClient()) RequestComponentMode(cmInAWindow);
}

void TKRendererNode::Destroy() {
    delete RenderEntry;
    RenderEntry = nullptr;
    delete PresentEntry;
    PresentEntry = nullptr;
    TKBigNode::Destroy();
    Layers.clear();
}

void TKRendererNode::PrepareFrame(void*, const TKVariant&) { UpdateAllOutputs(); }

void TKRendererNode::RequestFullscreen(bool On) {
    if (On) {
        if (ComponentMode == cmFullScreen) return;
        if (ComponentMode != cmHidden) FModeBeforeFullscreen = static_cast<TKComponentMode>(ComponentMode);
        RequestComponentMode(cmFullScreen);
    } else if (ComponentMode == cmFullScreen) {
        RequestComponentMode(FModeBeforeFullscreen);
    }
}

void TKRendererNode::EvaluateOutputs(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) {
    FullscreenPin->Update(true);
    if (FullscreenPin->IsSliceChanged(0) && !(IsFresh && ComponentMode == cmFullScreen))
        RequestFullscreen(FullscreenPin->GetBoolean(0));

    EnabledPin->Update(true);
    const bool wasEnabled = RenderEnabled;
    RenderEnabled = EnabledPin->GetBoolean(0);
    ReapplyPending = (ReapplyPending || EnabledPin->IsSliceChanged(0)) && RenderEnabled;
    if (RenderEnabled != wasEnabled) UpdateWindowCaption();

    // Read before the inputs are updated: the value of the last update.
    ClearEnabled = !ClearPin || ClearPin->GetBoolean(0);
    UpdateAllInputs();

    if (BackgroundColorPin->IsSliceChanged(0) || ReapplyPending)
        SetBackgroundColor(BackgroundColorPin->GetColorRef(0));

    if (BackbufferWidthPin->IsSliceChanged(0) || BackbufferHeightPin->IsSliceChanged(0) || ReapplyPending) {
        IKRendererWindow* window = GetWindow();
        std::int32_t clientWidth = 0, clientHeight = 0;
        if (window) window->GetClientSize(clientWidth, clientHeight);
        // NaN, infinities and sizes beyond the pins' range (linked values are not
        // clamped by the sub-type) end inside 0..10000; 0 follows the window.
        const std::int32_t w = IntegerInRange(*BackbufferWidthPin), h = IntegerInRange(*BackbufferHeightPin);
        SetBackbufferSize(w != 0 || !window ? w : clientWidth, h != 0 || !window ? h : clientHeight);
    }

    EvaluateRenderer(Pin, From, To, Count);
    ReapplyPending = false;

    IsFullscreenPin->SetBoolean(0, IsFullscreen());
    ActualBackbufferWidthPin->SetValue(0, GetBackbufferWidth());
    ActualBackbufferHeightPin->SetValue(0, GetBackbufferHeight());
    IsFullscreenPin->CallRangeUpdated(0, 0, true);
    ActualBackbufferWidthPin->CallRangeUpdated(0, 0, true);
    ActualBackbufferHeightPin->CallRangeUpdated(0, 0, true);
}

void TKRendererNode::OnRenderEvent(void*, const TKVariant&) {
    if (GetWindow() && RenderEnabled) Render();
}

void TKRendererNode::OnPresentEvent(void*, const TKVariant&) {
    if (GetWindow() && RenderEnabled) Present();
}

bool TKRendererNode::IsFullscreen() { return GetWindow() && ComponentMode == cmFullScreen; }

void TKRendererNode::SetMousePosition(double X, double Y) {
    // A renderer that removed its mouse outputs reports no mouse.
    if (!XPin || !YPin) return;
    XPin->SetValue(0, X);
    YPin->SetValue(0, Y);
    XPin->CallRangeUpdated(0, 0, true);
    YPin->CallRangeUpdated(0, 0, true);
}

namespace {

std::int32_t BackbufferSize(TKDiffValuePin* Pin, IKRendererWindow* Window, bool Width) {
    if (const std::int32_t size = IntegerInRange(*Pin); size != 0) return size;
    if (!Window) return KNoWindowSize;
    std::int32_t w = 0, h = 0;
    Window->GetClientSize(w, h);
    return Width ? w : h;
}

}  // namespace

std::int32_t TKRendererNode::GetBackbufferWidth() { return BackbufferSize(BackbufferWidthPin, GetWindow(), true); }

std::int32_t TKRendererNode::GetBackbufferHeight() {
    return BackbufferSize(BackbufferHeightPin, GetWindow(), false);
}

TKInterfaceId TKRendererNode::LayerInterface() const { return &IID_IKLayer; }

void TKRendererNode::ConnectLayer(TKPin*, TKPin* Other) {
    void* layer = nullptr;
    if (Other && Other->Supports(LayerInterface(), layer) && layer) Layers.push_back(layer);
}

void TKRendererNode::DisconnectLayer(TKPin*, TKPin* Other) {
    void* layer = nullptr;
    if (!Other || !Other->Supports(LayerInterface(), layer) || !layer) return;
    auto it = std::find(Layers.begin(), Layers.end(), layer);
    if (it != Layers.end()) Layers.erase(it);
}

void TKRendererNode::LayerConnected(void* Sender, const TKVariant& Value) {
    ConnectLayer(static_cast<TKPin*>(Sender), VariantObject<TKPin>(Value));
}

void TKRendererNode::LayerDisconnected(void* Sender, const TKVariant& Value) {
    DisconnectLayer(static_cast<TKPin*>(Sender), VariantObject<TKPin>(Value));
}

void TKRendererNode::SetDebug(bool Value) {
    TKBigNode::SetDebug(Value);
    if (RenderEntry) RenderEntry->UseAlternative(Value);
    if (PresentEntry) PresentEntry->UseAlternative(Value);
}

void TKRendererNode::SetDescriptiveName(const std::string& Text) {
    TKBigNode::SetDescriptiveName(Text);
    UpdateWindowCaption();
}

void TKRendererNode::CreateComponent(TKControlParent Parent) {
    TKBigNode::CreateComponent(Parent);
    AttachWindow();
}

IKRendererWindow* TKRendererNode::GetWindow() const { return dynamic_cast<IKRendererWindow*>(Component); }

void TKRendererNode::AttachWindow() {
    IKRendererWindow* window = GetWindow();
    if (!window) return;
    window->SetResizeHandler(ZK_METHOD(this, TKRendererNode, WindowResized));
    UpdateWindowCaption();
}

void TKRendererNode::WindowResized(void*, const TKVariant&) { ReapplyPending = true; }

void TKRendererNode::UpdateWindowCaption() {
    IKRendererWindow* window = GetWindow();
    if (!window) return;
    std::string caption = DescriptiveName.empty() ? std::string() : DescriptiveName + "   ";
    caption += window->GetKindCaption();
    caption += RenderEnabled ? " Renderer" : " Renderer - DISABLED";
    window->SetCaption(caption);
}

void TKRendererNode::SetButton(std::uint8_t Button, bool Down, double X, double Y) {
    SetMousePosition(X, Y);
    TKValuePin* pins[3] = {LeftButtonPin, RightButtonPin, MiddleButtonPin};
    if (Button < 3 && pins[Button]) pins[Button]->SetBoolean(0, Down);
    for (TKValuePin* pin : pins)
        if (pin) pin->CallRangeUpdated(0, 0, true);
}

void TKRendererNode::MouseDown(std::uint8_t Button, double X, double Y) { SetButton(Button, true, X, Y); }

void TKRendererNode::MouseMove(double X, double Y) { SetMousePosition(X, Y); }

void TKRendererNode::MouseUp(std::uint8_t Button, double X, double Y) { SetButton(Button, false, X, Y); }

}  // namespace zarn
