#include "nodes/ex9/window/Ex9RendererWindow.h"

#include <algorithm>

#include "platform/ui/FlowCoords.h"

namespace zarn {

TKex9Renderer::TKex9Renderer(TKex9RendererNode* ANode, QWidget* Parent) : TKRenderer(ANode, Parent, "DirectX") {
    setCursor(Qt::BlankCursor);
}

void TKex9Renderer::SetComponentMode(TKComponentMode Mode) {
    const bool wasFullScreen = GetComponentMode() == cmFullScreen;
    TKRenderer::SetComponentMode(Mode);
    const bool fullScreen = Mode == cmFullScreen;
    if (fullScreen != wasFullScreen && OnFullScreen.Assigned())
        OnFullScreen.Code(OnFullScreen.Data, this, TKVariant(fullScreen));
    if (OnModeChanged.Assigned()) OnModeChanged.Code(OnModeChanged.Data, this, TKVariant());
}

TKMonitorHandle TKex9Renderer::GetMonitor() const {
    const QRect r = geometry();
    const std::int32_t index = MonitorIndexOfHandle(MonitorFromPixelRect({r.left(), r.top(), r.width(), r.height()}));
    return std::max(index, 0);
}

namespace {

IKNodeComponent* NewEx9RendererWindow(TKBigNode* Node, TKControlParent Parent) {
    auto* node = dynamic_cast<TKex9RendererNode*>(Node);
    if (!node) return nullptr;
    return new TKex9Renderer(node, static_cast<QWidget*>(Parent));
}

}  // namespace

void RegisterEx9RendererWindow() {
    RegisterComponentFactory(NodeClassOf<TKex9RendererNode>(), &NewEx9RendererWindow);
}

void UnregisterEx9RendererWindow() { RegisterComponentFactory(NodeClassOf<TKex9RendererNode>(), nullptr); }

}  // namespace zarn
