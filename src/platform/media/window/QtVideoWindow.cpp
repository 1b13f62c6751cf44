#include "platform/media/window/QtVideoWindow.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QPainter>

#include "platform/media/VideoRenderer.h"
#include "platform/ui/WindowFlags.h"

namespace zarn::media {

TKQtVideoWidget::TKQtVideoWidget() {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    resize(640, 480);
}

void TKQtVideoWidget::Present(const TKVideoFramePtr& Frame) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FFrame = Frame;
    }
    ++FPresented;
    if (FRepaintAsked.exchange(true)) return;
    // Queued to the widget: dropped with it when it is gone.
    QMetaObject::invokeMethod(
        this,
        [this] {
            FRepaintAsked = false;
            update();
        },
        Qt::QueuedConnection);
}

QRect TKQtVideoWidget::TargetRect(const QSize& Client, int Width, int Height, bool LetterBox) {
    if (!LetterBox || Width <= 0 || Height <= 0) return QRect(QPoint(0, 0), Client);
    const QSize fitted = QSize(Width, Height).scaled(Client, Qt::KeepAspectRatio);
    return QRect(QPoint((Client.width() - fitted.width()) / 2, (Client.height() - fitted.height()) / 2), fitted);
}

void TKQtVideoWidget::paintEvent(QPaintEvent*) {
    TKVideoFramePtr frame;
    {
        std::lock_guard<std::mutex> lock(FLock);
        frame = FFrame;
    }
    QPainter p(this);
    if (!frame || !frame->Data) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    // The frame's memory as it is: BGRA rows, top first.
    const QImage image(frame->Data, frame->Width, frame->Height, frame->Stride, QImage::Format_RGB32);
    const QRect target = TargetRect(size(), frame->Width, frame->Height, FLetterBox);
    if (target != rect()) {
        p.fillRect(QRect(0, 0, width(), target.top()), Qt::black);
        p.fillRect(QRect(0, target.bottom() + 1, width(), height() - target.bottom() - 1), Qt::black);
        p.fillRect(QRect(0, target.top(), target.left(), target.height()), Qt::black);
        p.fillRect(QRect(target.right() + 1, target.top(), width() - target.right() - 1, target.height()), Qt::black);
    }
    p.drawImage(target, image);
    ++FPainted;
}

void TKQtVideoWidget::closeEvent(QCloseEvent* Event) {
    // The window belongs to its renderer: closing hides it.
    Event->ignore();
    hide();
}

void TKQtVideoWidget::Apply(const TKVideoWindowSettings& Settings) {
    setWindowTitle(QString::fromStdString(Settings.Caption));
    setCursor(Settings.CursorHidden ? Qt::BlankCursor : Qt::ArrowCursor);
    if (FLetterBox != Settings.LetterBox) {
        FLetterBox = Settings.LetterBox;
        update();
    }
    // Changing the flags hides a window: only when they change.
    if (!FStyled || FStyle != Settings.Style || FExStyle != Settings.ExStyle) {
        Qt::WindowFlags flags = Qt::Window;
        if (Settings.Frameless()) flags |= Qt::FramelessWindowHint;
        if (Settings.TopMost()) flags |= Qt::WindowStaysOnTopHint;
        if (!SameChosenWindowFlags(windowFlags(), flags)) setWindowFlags(flags);
        FStyle = Settings.Style;
        FExStyle = Settings.ExStyle;
        FStyled = true;
    }
    if (!Settings.Visible) {
        hide();
        return;
    }
    switch (Settings.WindowState) {
        case SW_SHOWMAXIMIZED:
            // Maximized without a frame is the full screen.
            if (Settings.Frameless())
                showFullScreen();
            else
                showMaximized();
            break;
        case SW_SHOWMINIMIZED: showMinimized(); break;
        default: showNormal(); break;
    }
}

TKQtVideoWindow::TKQtVideoWindow() : FWidget(new TKQtVideoWidget()) {}
TKQtVideoWindow::~TKQtVideoWindow() { delete FWidget; }

std::unique_ptr<IKVideoWindow> TKQtVideoWindowService::CreateVideoWindow() {
    return std::make_unique<TKQtVideoWindow>();
}

}  // namespace zarn::media
