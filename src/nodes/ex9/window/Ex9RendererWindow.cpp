#include "nodes/ex9/window/Ex9RendererWindow.h"

#include "nodes/ex9/window/ScreenAdapters.h"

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
    // The screens may have changed since the table was read (GUI thread, every frame).
    RefreshScreenAdapters();
    return TKRenderer::GetMonitor();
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
