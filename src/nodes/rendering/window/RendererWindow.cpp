#include "nodes/rendering/window/RendererWindow.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/input/RenderWindowInput.h"
#include "core/node/Globals.h"
#include "platform/os/QtInput.h"
#include "platform/ui/FlowCoords.h"

namespace zarn {

namespace {

std::atomic<std::int32_t> GWindowCount{0};

// 0 left, 1 right, 2 middle; 255 for other buttons.
std::uint8_t ButtonNumber(Qt::MouseButton Button) {
    switch (Button) {
        case Qt::LeftButton:
            return 0;
        case Qt::RightButton:
            return 1;
        case Qt::MiddleButton:
            return 2;
        default:
            return 255;
    }
}

TKRenderWindowMouse* GlobalMouse() { return GGlobals ? GGlobals->RenderWindowMouse : nullptr; }

}  // namespace

TKRenderer::TKRenderer(TKRendererNode* ANode, QWidget* Parent, std::string KindCaption)
    : TKComponent(nullptr, ANode, Parent),
      Renderer(ANode),
      FKindCaption(std::move(KindCaption)),
      FHandle(ex9::WindowRegistry::Register(this)) {
    setObjectName(QStringLiteral("Renderer%1").arg(GWindowCount++));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(400, 300);
}

TKRenderer::~TKRenderer() { ex9::WindowRegistry::Unregister(FHandle); }

std::int32_t TKRenderer::WindowCount() { return GWindowCount.load(); }

TKMonitorHandle TKRenderer::GetMonitor() const {
    // Every renderer kind claims its screen here: without it only Renderer
    // (EX9) named one, and "Fullscreen" did nothing on the others.
    const QPoint topLeft = isWindow() ? geometry().topLeft() : mapToGlobal(QPoint(0, 0));
    return MonitorFromPixelRect({topLeft.x(), topLeft.y(), width(), height()});
}

void TKRenderer::GetClientSize(std::int32_t& Width, std::int32_t& Height) const {
    const QRect client = ClientRect();
    Width = client.width();
    Height = client.height();
}

void TKRenderer::GetClientSize(ex9::UINT& Width, ex9::UINT& Height) const {
    std::int32_t w = 0, h = 0;
    GetClientSize(w, h);
    Width = static_cast<ex9::UINT>(std::max(w, 1));
    Height = static_cast<ex9::UINT>(std::max(h, 1));
}

void TKRenderer::SetCaption(const std::string& Caption) {
    BaseCaption = Caption;
    UpdateCaption();
}

void TKRenderer::PresentImage(const ex9::ImageView& Image, const ex9::RECT* DestRect) {
    // The one copy of the picture: out of the read-back buffer into the window's own.
    const QImage view(static_cast<const uchar*>(Image.Bits), static_cast<int>(Image.Width),
                      static_cast<int>(Image.Height), Image.Pitch, QImage::Format_RGB32);
    if (FPicture.size() == view.size() && FPicture.format() == QImage::Format_RGB32) {
        for (int y = 0; y < view.height(); ++y)
            std::memcpy(FPicture.scanLine(y), view.constScanLine(y),
                        static_cast<std::size_t>(view.width()) * 4);
    } else {
        FPicture = view.copy();
    }
    FDestRect = DestRect ? QRect(QPoint(DestRect->left, DestRect->top),
                                 QPoint(DestRect->right - 1, DestRect->bottom - 1))
                         : QRect();
    update();
}

void TKRenderer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect client = ClientRect();
    if (FPicture.isNull()) {
        painter.fillRect(client, Qt::black);
        return;
    }
    painter.drawImage(FDestRect.isEmpty() ? client : FDestRect.translated(client.topLeft()), FPicture);
}

void TKRenderer::resizeEvent(QResizeEvent* Event) {
    TKComponent::resizeEvent(Event);
    if (FOnResized.Assigned()) FOnResized.Code(FOnResized.Data, this, TKVariant());
}

void TKRenderer::MapToNode(QPointF At, double& NodeX, double& NodeY) const {
    const QRect client = ClientRect();
    NodeX = 2.0 * (At.x() - client.left()) / (client.width() - 1) - 1.0;
    NodeY = 1.0 - 2.0 * (At.y() - client.top()) / (client.height() - 1);
}

void TKRenderer::mousePressEvent(QMouseEvent* Event) {
    const std::uint8_t button = ButtonNumber(Event->button());
    if (button <= 2) {
        const QPointF p = Event->position();
        if (TKRenderWindowMouse* mouse = GlobalMouse()) mouse->MouseDown(button, p.x(), p.y(), width(), height());
        double x, y;
        MapToNode(p, x, y);
        Renderer->MouseDown(button, x, y);
    }
    // The editor window's own: a box passes the click to its canvas, Alt
    // drags the window onto another.
    TKComponent::mousePressEvent(Event);
}

void TKRenderer::mouseMoveEvent(QMouseEvent* Event) {
    const QPointF p = Event->position();
    if (TKRenderWindowMouse* mouse = GlobalMouse()) mouse->MouseMove(p.x(), p.y(), width(), height());
    double x, y;
    MapToNode(p, x, y);
    Renderer->MouseMove(x, y);
    BoxMouseMove(this, Event->modifiers(), static_cast<std::int32_t>(p.x()), static_cast<std::int32_t>(p.y()));
    TKComponent::mouseMoveEvent(Event);
}

void TKRenderer::mouseReleaseEvent(QMouseEvent* Event) {
    const std::uint8_t button = ButtonNumber(Event->button());
    const QPointF p = Event->position();
    if (button <= 2) {
        if (TKRenderWindowMouse* mouse = GlobalMouse()) mouse->MouseUp(button, p.x(), p.y(), width(), height());
        double x, y;
        MapToNode(p, x, y);
        Renderer->MouseUp(button, x, y);
    }
    TKComponent::mouseReleaseEvent(Event);
    // The middle button opens the main menu, as in every editor window.
    BoxMouseUp(this, Event->button(), Event->modifiers(), static_cast<std::int32_t>(p.x()),
               static_cast<std::int32_t>(p.y()));
}

void TKRenderer::wheelEvent(QWheelEvent* Event) {
    ForwardWheel(static_cast<std::int32_t>(std::lround(Event->angleDelta().y() / 120.0)));
    Event->accept();
}

void TKRenderer::ForwardWheel(std::int32_t Delta) {
    if (TKRenderWindowMouse* mouse = GlobalMouse()) mouse->MouseWheel(Delta);
}

bool TKRenderer::event(QEvent* Event) {
    // Delete and Backspace are the main menu's shortcuts for deleting the
    // patch's selection: typed into a renderer they deleted nodes of the
    // patch behind it. Here they are keys of the renderer.
    if (Event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(Event);
        if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            Event->accept();
            return true;
        }
    }
    return TKComponent::event(Event);
}

void TKRenderer::keyPressEvent(QKeyEvent* Event) {
    std::uint16_t key = QtKeyToVirtualKey(Event->key(), Event->nativeVirtualKey());
    BoxKeyDown(this, key, QtShiftState(Event->modifiers(), Qt::NoButton, false));
    // Escape leaves full screen (the way back needs no menu and no mouse).
    if (Event->key() == Qt::Key_Escape && FullScreen && GComponentMode && !Event->isAutoRepeat())
        GComponentMode->SetModeByUser(Node, cmFullScreen);
}

void TKRenderer::keyReleaseEvent(QKeyEvent* Event) {
    if (Event->isAutoRepeat()) return;
    std::uint16_t key = QtKeyToVirtualKey(Event->key(), Event->nativeVirtualKey());
    BoxKeyUp(this, key, QtShiftState(Event->modifiers(), Qt::NoButton, false));
}

}  // namespace zarn
