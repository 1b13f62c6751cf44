// The desktop's top-level windows on X11, for the window functions of
// utils/WinUtils.h (FindWindowByTitle, TKWindowList).
//
// With a window manager that publishes its client list, those windows, top
// first; without one, the root window's children, top first. Titles from
// _NET_WM_NAME, else WM_NAME; the class from WM_CLASS; visible means mapped
// and viewable; minimized means iconic or hidden by the window manager. The
// cursor handle is the XFixes cursor serial.
#pragma once

#include <string>

#include "utils/WinUtils.h"

namespace zarn {

class TKX11WindowSource final : public IKWindowSource {
public:
    // DisplayName: empty for $DISPLAY. The connection opens on first use;
    // without a display every answer is empty.
    explicit TKX11WindowSource(std::string DisplayName = std::string());
    ~TKX11WindowSource() override;
    TKX11WindowSource(const TKX11WindowSource&) = delete;
    TKX11WindowSource& operator=(const TKX11WindowSource&) = delete;

    std::vector<TKWindowInfo> TopLevelWindows() override;
    TKCursorHandle CursorUnderMouse() override;
    // The application's name (QCoreApplication), unless set.
    std::string ApplicationTitle() override;
    void SetApplicationTitle(std::string Title) { FTitle = std::move(Title); }

    // The primary RandR monitor, else the whole screen.
    TKWindowRect PrimaryScreen() override;
    // The window's rectangle on the root window (without the frame a window
    // manager adds).
    bool GetWindowRect(TKWindowHandle Handle, TKWindowRect& Rect) override;
    // XMoveResizeWindow (sizes of at least 1 pixel); Repaint clears the window
    // with exposure so it draws itself anew.
    bool MoveWindow(TKWindowHandle Handle, const TKWindowRect& Rect, bool Repaint) override;
    // _NET_WM_WINDOW_OPACITY, which a compositing window manager shows.
    bool SetWindowOpacity(TKWindowHandle Handle, double Alpha) override;
    bool RepaintWindow(TKWindowHandle Handle) override;
    // Maps, unmaps, iconifies, or maximises and normalises through the
    // window manager's _NET_WM_STATE; showing also raises.
    bool ShowWindow(TKWindowHandle Handle, TKShowCommand Command) override;
    // A WM_DELETE_WINDOW message, as a window manager's close button sends.
    bool CloseWindow(TKWindowHandle Handle) override;
    // Keeps the window off the task bar (_NET_WM_STATE_SKIP_TASKBAR) or puts
    // it back: through the window manager while mapped, else in the window's
    // own state for its next mapping.
    bool SetSkipTaskbar(TKWindowHandle Handle, bool Skip);
    // _NET_ACTIVE_WINDOW, else the input focus.
    TKWindowHandle ForegroundWindow() override;

    // Pictures come from the root window (XGetImage), so they show what the screen
    // shows; the print kinds ask this program's own Qt windows to draw themselves
    // (QWidget::grab) and take other windows as the screen shows them.
    bool CanCapture() override { return Connect(); }
    // The window's own geometry on the root window (what GetWindowRect gives).
    bool GetClientRect(TKWindowHandle Handle, TKWindowRect& Rect) override;
    // Widened by the window manager's _NET_FRAME_EXTENTS.
    bool GetFrameRect(TKWindowHandle Handle, TKWindowRect& Rect) override;
    bool CaptureScreen(const TKWindowRect& Area, TKScreenPicture& Picture) override;
    bool CaptureWindow(TKWindowHandle Handle, TKCaptureKind Kind, TKScreenPicture& Picture) override;
    // XFixesGetCursorImage.
    bool GetCursorPicture(TKCursorPicture& Cursor) override;

private:
    bool Connect();

    std::string FDisplayName;
    std::string FTitle;
    void* FDisplay = nullptr;  // Display*
    bool FTried = false;
};

}  // namespace zarn
