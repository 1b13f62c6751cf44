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

private:
    bool Connect();

    std::string FDisplayName;
    std::string FTitle;
    void* FDisplay = nullptr;  // Display*
    bool FTried = false;
};

}  // namespace zarn
