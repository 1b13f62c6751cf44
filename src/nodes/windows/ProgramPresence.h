// How the program shows itself on the desktop: its task-bar button, its tray
// icon and its title. The program registers the desktop's own at start-up;
// until then (and headless) a presence that only keeps the title stands in.
#pragma once

#include <string>

namespace zarn {

class IKProgramPresence {
public:
    virtual ~IKProgramPresence() = default;
    // Shows or hides the program's task-bar button (the main window stays).
    virtual void SetShowInTaskbar(bool Show) = 0;
    // Adds the tray icon with Tip as its tool tip, or removes it.
    virtual void SetTrayIcon(bool Show, const std::string& Tip) = 0;
    virtual void SetTitle(const std::string& Title) = 0;
    virtual std::string Title() = 0;
};

// The registered presence, or the stand-in; never null.
IKProgramPresence& GetProgramPresence();
// Null restores the stand-in.
void SetProgramPresence(IKProgramPresence* Presence);

}  // namespace zarn
