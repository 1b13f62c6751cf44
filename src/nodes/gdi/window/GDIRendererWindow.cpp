#include "nodes/gdi/window/GDIRendererWindow.h"

namespace zarn {

TKGDIRenderer::TKGDIRenderer(TKGDIRendererNode* ANode, QWidget* Parent) : TKRenderer(ANode, Parent, "GDI") {
    setCursor(Qt::BlankCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TKGDIRenderer::PaintBitmap() {
    if (!Bitmap || Bitmap->Image().isNull()) return;
    const QImage& image = Bitmap->Image();
    ex9::ImageView view;
    view.Width = ex9::UINT(image.width());
    view.Height = ex9::UINT(image.height());
    view.Pitch = ex9::INT(image.bytesPerLine());
    view.Bits = image.constBits();
    PresentImage(view, nullptr);
}

namespace {

IKNodeComponent* NewGDIRendererWindow(TKBigNode* Node, TKControlParent Parent) {
    auto* node = dynamic_cast<TKGDIRendererNode*>(Node);
    if (!node) return nullptr;
    return new TKGDIRenderer(node, static_cast<QWidget*>(Parent));
}

}  // namespace

void RegisterGDIRendererWindow() {
    RegisterComponentFactory(NodeClassOf<TKGDIRendererNode>(), &NewGDIRendererWindow);
}

void UnregisterGDIRendererWindow() { RegisterComponentFactory(NodeClassOf<TKGDIRendererNode>(), nullptr); }

}  // namespace zarn
