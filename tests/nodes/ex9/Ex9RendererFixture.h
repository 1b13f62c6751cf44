// Renderer (EX9) without Qt: a window of the tests' own (a present target that keeps
// the last picture, on monitor 0 unless moved) made by the component factory of the renderer
// class, and a probe layer that records what the renderer asks of it (and may paint
// its viewport).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Ex9NodeFixture.h"
#include "TestTransforms.h"
#include "core/types/ColorSubType.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Layers.h"
#include "nodes/ex9/Ex9Renderer.h"
#include "nodes/rendering/LayerNode.h"

namespace zarn::test {

class TKTestEx9Window : public IKNodeComponent, public IKRendererWindow, public IKex9RendererWindow {
public:
    TKTestEx9Window(ex9::UINT Width, ex9::UINT Height) : Target(Width, Height) {}

    bool IsForm() const override { return true; }
    void SetParentControl(TKControlParent) override {}
    void SetComponentMode(TKComponentMode Mode) override {
        const bool was = FMode == cmFullScreen;
        FMode = Mode;
        if (was != (Mode == cmFullScreen) && FOnFullScreen.Assigned())
            FOnFullScreen.Code(FOnFullScreen.Data, this, TKVariant(Mode == cmFullScreen));
        if (FOnModeChanged.Assigned()) FOnModeChanged.Code(FOnModeChanged.Data, this, TKVariant());
    }
    TKComponentMode GetComponentMode() const override { return FMode; }
    void SetNodeBounds(const TKBounds&) override {}
    TKMonitorHandle GetMonitor() const override { return MonitorHandle; }

    void GetClientSize(std::int32_t& Width, std::int32_t& Height) const override {
        ex9::UINT w = 0, h = 0;
        Target.GetClientSize(w, h);
        Width = static_cast<std::int32_t>(w);
        Height = static_cast<std::int32_t>(h);
    }
    std::string GetKindCaption() const override { return "DirectX"; }
    void SetCaption(const std::string& Text) override { Caption = Text; }
    void SetResizeHandler(const KMethod&) override {}

    ex9::HWND GetWindowHandle() const override { return Target.Window(); }
    void SetFullScreenHandler(const KMethod& Handler) override { FOnFullScreen = Handler; }
    void SetModeChangedHandler(const KMethod& Handler) override { FOnModeChanged = Handler; }

    ex9::testing::ImagePresentTarget Target;
    std::string Caption;
    TKMonitorHandle MonitorHandle = 0;

private:
    TKComponentMode FMode = cmHidden;
    KMethod FOnFullScreen;
    KMethod FOnModeChanged;
};

// Records, per render call, the view and projection translations (_41) the renderer
// shows through IKex9ViewTransforms and the viewport it published; counts updates,
// attached devices and the resets of the devices it is attached to.
class TKProbeLayer : public TKLayerNode, public IKex9Layer {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Probe"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKProbeLayer(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKLayerNode(Class, ParentPatch, NodeId, GEx9LayerOutSubType) {}
    bool Supports(TKInterfaceId Id, void*& Obj) override {
        if (Id == &IID_IKex9Layer) {
            Obj = static_cast<IKex9Layer*>(this);
            return true;
        }
        return TKLayerNode::Supports(Id, Obj);
    }
    void GetName(std::string& Name) override { Name = "probe"; }
    void AttachDevice(TKex9Device* Device) override {
        Attached.push_back(Device);
        Device->OnResetDevice.SubscribeAt(0, ZK_METHOD(this, TKProbeLayer, DeviceReset));
    }
    void DetachDevice(TKex9Device* Device) override {
        std::erase(Attached, Device);
        Device->OnResetDevice.Unsubscribe(ZK_METHOD(this, TKProbeLayer, DeviceReset));
    }
    void Update(TKex9Device*) override { ++Updates; }
    void Render(TKex9Device* Device) override {
        if (Fail) throw std::runtime_error("probe fails");
        if (Paint && Device->Device) Device->Device->Clear(0, nullptr, ex9::D3DCLEAR_TARGET, *Paint, 1, 0);
        D3DXMATRIX m;
        if (ViewTransforms) {
            ViewTransforms->GetView(m);
            Views.push_back(m._41);
            ViewTransforms->GetProjection(m);
            Projections.push_back(m._41);
        }
        Viewports.push_back(CurrentViewport);
        Indices.push_back(CurrentViewportIndex);
    }
    void DeviceReset(void*, const TKVariant&) { ++Resets; }
    void ClearRecords() {
        Views.clear();
        Projections.clear();
        Viewports.clear();
        Indices.clear();
        Updates = 0;
    }

    IKex9ViewTransforms* ViewTransforms = nullptr;
    bool Fail = false;
    // Set: every render clears the current viewport in this colour.
    std::optional<ex9::D3DCOLOR> Paint;
    std::vector<TKex9Device*> Attached;
    std::vector<float> Views, Projections;
    std::vector<ex9::D3DVIEWPORT9> Viewports;
    std::vector<std::int32_t> Indices;
    int Updates = 0;
    int Resets = 0;
};

class Ex9RendererTest : public Ex9NodeTest {
protected:
    static IKNodeComponent* MakeWindow(TKBigNode*, TKControlParent) { return new TKTestEx9Window(320, 240); }
    void SetUp() override {
        Ex9NodeTest::SetUp();
        InitColorTypes();
        RegisterComponentFactory(NodeClassOf<TKex9RendererNode>(), &MakeWindow);
    }
    void TearDown() override {
        RegisterComponentFactory(NodeClassOf<TKex9RendererNode>(), nullptr);
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FinalizeColorTypes();
        Ex9NodeTest::TearDown();
    }
    // A renderer in a 320 x 240 window with a probe layer linked.
    TKex9RendererNode* OpenRenderer(TKProbeLayer*& Probe) {
        auto* renderer = Add<TKex9RendererNode>();
        Probe = Add<TKProbeLayer>();
        Probe->ViewTransforms = renderer;
        EXPECT_TRUE(Probe->LayerPin->SetLink(renderer->LayersPin, nullptr, true));
        renderer->RequestComponentMode(cmInAWindow);
        return renderer;
    }
    static TKTestEx9Window* WindowOf(TKex9RendererNode* Renderer) {
        return dynamic_cast<TKTestEx9Window*>(Renderer->Component);
    }
    static void SetColor(TKex9RendererNode* Renderer, const std::string& Text) {
        Renderer->BackgroundColorPin->SetSliceText(0, Text);
        Renderer->BackgroundColorPin->MarkAllSlicesChanged();
    }
};

}  // namespace zarn::test
