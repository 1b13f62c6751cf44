// The program's video windows: a top-level widget per windowed renderer that
// paints the newest frame (stretched, or letter-boxed on black), hides the
// cursor over itself on request and goes frameless, top-most and full
// screen with the renderer's full-screen styles. Closing it by the window
// manager only hides it; the renderer shows it again when its graph starts.
#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/media/VideoWindows.h"

namespace zarn::media {

class TKQtVideoWidget : public QWidget {
public:
    TKQtVideoWidget();
    // Any thread: keeps Frame and asks the GUI thread for a repaint (one
    // request at a time; a newer frame replaces one not yet painted).
    void Present(const TKVideoFramePtr& Frame);
    void Apply(const TKVideoWindowSettings& Settings);
    // Frames painted and frames handed in so far (the window's own statistics).
    std::uint64_t FramesPainted() const { return FPainted; }
    std::uint64_t FramesPresented() const { return FPresented.load(); }
    // Where a frame of Width x Height goes in a client area of Client (letter
    // box: the largest centred rectangle of the frame's aspect).
    static QRect TargetRect(const QSize& Client, int Width, int Height, bool LetterBox);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    std::mutex FLock;
    TKVideoFramePtr FFrame;
    std::atomic<bool> FRepaintAsked{false};
    std::atomic<std::uint64_t> FPresented{0};
    std::uint64_t FPainted = 0;
    bool FLetterBox = true;
    std::uint32_t FStyle = 0, FExStyle = 0;
    bool FStyled = false;
};

// Owns its widget; the widget may be closed and shown again, never deleted
// behind the renderer's back.
class TKQtVideoWindow final : public IKVideoWindow {
public:
    TKQtVideoWindow();
    ~TKQtVideoWindow() override;
    void Present(const TKVideoFramePtr& Frame) override { FWidget->Present(Frame); }
    void Apply(const TKVideoWindowSettings& Settings) override { FWidget->Apply(Settings); }
    TKQtVideoWidget* Widget() const { return FWidget; }

private:
    TKQtVideoWidget* FWidget;
};

class TKQtVideoWindowService final : public IKVideoWindowService {
public:
    std::unique_ptr<IKVideoWindow> CreateVideoWindow() override;
};

}  // namespace zarn::media
