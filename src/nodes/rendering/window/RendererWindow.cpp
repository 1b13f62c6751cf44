#include "nodes/rendering/window/RendererWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/input/RenderWindowInput.h"
#include "core/node/Globals.h"
#include "platform/os/QtInput.h"
#include "platform/ui/FlowCoords.h"
#include "platform/ui/NodeWindowBounds.h"
#include "platform/ui/QtText.h"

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
TKRenderWindowKeyBoard* GlobalKeyboard() { return GGlobals ? GGlobals->RenderWindowKeyboard : nullptr; }

}  // namespace

TKRenderer::TKRenderer(TKRendererNode* ANode, QWidget* Parent, std::string KindCaption)
    : QWidget(Parent),
      Node(ANode),
      FKindCaption(std::move(KindCaption)),
      FHandle(ex9::WindowRegistry::Register(this)),
      FQuietTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("Renderer%1").arg(GWindowCount++));
    FQuietTimer->setSingleShot(true);
    FQuietTimer->setInterval(300);
    QObject::connect(FQuietTimer, &QTimer::timeout, this, [this] { GeometrySettled(); });
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(400, 300);
}

TKRenderer::~TKRenderer() { ex9::WindowRegistry::Unregister(FHandle); }

std::int32_t TKRenderer::WindowCount() { return GWindowCount.load(); }

void TKRenderer::SetParentControl(TKControlParent Parent) {
    const bool visible = isVisible();
    setParent(static_cast<QWidget*>(Parent), Parent ? Qt::Widget : Qt::Window);
    if (visible) show();
}

void TKRenderer::SetComponentMode(TKComponentMode Mode) {
    // A window that was not on screen as one is placed anew (kept on the screen).
    if (Mode == cmInAWindow && (!isWindow() || !isVisible() || FMode != cmInAWindow)) FOpening = true;
    FMode = Mode;
    switch (Mode) {
        case cmHidden:
            hide();
            break;
        case cmInABox:
        case cmInAWindow:
            showNormal();
            break;
        case cmFullScreen:
            showFullScreen();
            break;
    }
}

void TKRenderer::SetNodeBounds(const TKBounds& Rect) {
    FBounds = Rect;
    if (FMode == cmFullScreen) return;
    TKPixelRect r{Rect.Left / KWindowTwips, Rect.Top / KWindowTwips, std::max(Rect.Width / KWindowTwips, 1),
                  std::max(Rect.Height / KWindowTwips, 1)};
    // A renderer stored near a screen's edge (or on a screen gone since)
    // opened with its title bar and close button out of reach. Once shown,
    // the user may put it anywhere.
    if (FMode == cmInAWindow && isWindow() && FOpening) r = KeepWindowOnMonitor(r, ShownWindowFrame());
    FOpening = false;
    FPlacing = true;
    setGeometry(r.Left, r.Top, r.Width, r.Height);
    FPlacing = false;
    FPlaced = geometry();
}

TKMonitorHandle TKRenderer::GetMonitor() const {
    // Every renderer kind claims its screen here: without it only Renderer
    // (EX9) named one, and "Fullscreen" did nothing on the others.
    const QPoint topLeft = isWindow() ? geometry().topLeft() : mapToGlobal(QPoint(0, 0));
    return MonitorFromPixelRect({topLeft.x(), topLeft.y(), width(), height()});
}

void TKRenderer::GeometryChanged() {
    if (FPlacing || !isWindow() || !isVisible() || FMode != cmInAWindow || isFullScreen()) return;
    // Where the window manager puts it before it first shows is where it opens.
    if (!UserCanPlace(this)) {
        if (!FQuietTimer->isActive()) FPlaced = geometry();
        return;
    }
    if (geometry() == FPlaced) return;
    FQuietTimer->start();
}

void TKRenderer::GeometrySettled() {
    FQuietTimer->stop();
    if (!isWindow() || FMode != cmInAWindow || isFullScreen()) return;
    const QRect r = geometry();
    if (r == FPlaced) return;
    FPlaced = r;
    // Performing the action places the window at these same bounds again.
    StoreNodeWindowBounds(Node, r.left(), r.top(), r.width(), r.height());
}

void TKRenderer::GetClientSize(std::int32_t& Width, std::int32_t& Height) const {
    Width = width();
    Height = height();
}

void TKRenderer::GetClientSize(ex9::UINT& Width, ex9::UINT& Height) const {
    Width = static_cast<ex9::UINT>(std::max(width(), 1));
    Height = static_cast<ex9::UINT>(std::max(height(), 1));
}

void TKRenderer::SetCaption(const std::string& Caption) { setWindowTitle(AnsiToQString(Caption)); }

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

void TKRenderer::closeEvent(QCloseEvent* Event) {
    // Closing the renderer window used to end the program (it was the last
    // window Qt counted) with no save question. The editor closes it as it
    // closes its other windows.
    IKEditorHooks* hooks = GetEditorHooks();
    if (isWindow() && hooks && hooks->CloseNodeWindow(Node, this)) {
        Event->ignore();
        return;
    }
    QWidget::closeEvent(Event);
}

void TKRenderer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (FPicture.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.drawImage(FDestRect.isEmpty() ? rect() : FDestRect, FPicture);
}

void TKRenderer::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    if (FOnResized.Assigned()) FOnResized.Code(FOnResized.Data, this, TKVariant());
    GeometryChanged();
}

void TKRenderer::moveEvent(QMoveEvent* Event) {
    QWidget::moveEvent(Event);
    GeometryChanged();
}

void TKRenderer::MapToNode(double X, double Y, double& NodeX, double& NodeY) const {
    NodeX = 2.0 * X / (width() - 1) - 1.0;
    NodeY = 1.0 - 2.0 * Y / (height() - 1);
}

void TKRenderer::mousePressEvent(QMouseEvent* Event) {
    const std::uint8_t button = ButtonNumber(Event->button());
    if (button > 2) return;
    const QPointF p = Event->position();
    if (TKRenderWindowMouse* mouse = GlobalMouse()) mouse->MouseDown(button, p.x(), p.y(), width(), height());
    double x, y;
    MapToNode(p.x(), p.y(), x, y);
    Node->MouseDown(button, x, y);
}

void TKRenderer::mouseMoveEvent(QMouseEvent* Event) {
    const QPointF p = Event->position();
    if (TKRenderWindowMouse* mouse = GlobalMouse()) mouse->MouseMove(p.x(), p.y(), width(), height());
    double x, y;
    MapToNode(p.x(), p.y(), x, y);
    Node->MouseMove(x, y);
}

void TKRenderer::mouseReleaseEvent(QMouseEvent* Event) {
    const std::uint8_t button = ButtonNumber(Event->button());
    if (button > 2) return;
    const QPointF p = Event->position();
    if (TKRenderWindowMouse* mouse = GlobalMouse()) mouse->MouseUp(button, p.x(), p.y(), width(), height());
    double x, y;
    MapToNode(p.x(), p.y(), x, y);
    Node->MouseUp(button, x, y);
}

void TKRenderer::wheelEvent(QWheelEvent* Event) {
    ForwardWheel(static_cast<std::int32_t>(std::lround(Event->angleDelta().y() / 120.0)));
    Event->accept();
}

void TKRenderer::ForwardWheel(std::int32_t Delta) {
    if (TKRenderWindowMouse* mouse = GlobalMouse()) mouse->MouseWheel(Delta);
}

void TKRenderer::keyPressEvent(QKeyEvent* Event) {
    if (TKRenderWindowKeyBoard* keyboard = GlobalKeyboard())
        keyboard->KeyDown(QtKeyToVirtualKey(Event->key(), Event->nativeVirtualKey()),
                          QtShiftState(Event->modifiers(), Qt::NoButton, false));
}

void TKRenderer::keyReleaseEvent(QKeyEvent* Event) {
    if (Event->isAutoRepeat()) return;
    if (TKRenderWindowKeyBoard* keyboard = GlobalKeyboard())
        keyboard->KeyUp(QtKeyToVirtualKey(Event->key(), Event->nativeVirtualKey()),
                        QtShiftState(Event->modifiers(), Qt::NoButton, false));
}

}  // namespace zarn
