#include "nodes/tty/window/FlashRendererWindow.h"

namespace zarn {

namespace {

IKNodeComponent* NewFlashRendererWindow(TKBigNode* Node, TKControlParent Parent) {
    auto* node = dynamic_cast<TKFlashRendererNode*>(Node);
    if (!node) return nullptr;
    return new TKRenderer(node, static_cast<QWidget*>(Parent), "Flash");
}

}  // namespace

void RegisterFlashRendererWindow() {
    RegisterComponentFactory(NodeClassOf<TKFlashRendererNode>(), &NewFlashRendererWindow);
}

void UnregisterFlashRendererWindow() { RegisterComponentFactory(NodeClassOf<TKFlashRendererNode>(), nullptr); }

}  // namespace zarn
