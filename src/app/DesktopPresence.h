// The program's presence on the X11 desktop: the main window kept off the
// task bar or put back, a tray icon (reported once where the desktop has no
// tray) and the application's display name as its title.
#pragma once

#ifdef ZARN_HAS_WINDOWS_NODES

#include <memory>
#include <string>

#include "nodes/windows/ProgramPresence.h"

class QSystemTrayIcon;

namespace zarn {

class TKX11WindowSource;

class TKDesktopPresence final : public IKProgramPresence {
public:
    // Windows: where the window lists learn the title.
    explicit TKDesktopPresence(TKX11WindowSource& Windows);
    ~TKDesktopPresence() override;
    TKDesktopPresence(const TKDesktopPresence&) = delete;
    TKDesktopPresence& operator=(const TKDesktopPresence&) = delete;

    void SetShowInTaskbar(bool Show) override;
    void SetTrayIcon(bool Show, const std::string& Tip) override;
    void SetTitle(const std::string& Title) override;
    std::string Title() override;

private:
    TKX11WindowSource& FWindows;
    std::unique_ptr<QSystemTrayIcon> FTray;
    bool FNoTrayReported = false;
};

}  // namespace zarn

#endif
