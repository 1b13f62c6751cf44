// The ex9 adapter table of the program: one adapter per screen of the monitor list
// (GetMonitorList), each answering that screen's monitor handle, size and the standard
// display modes up to it. The full-screen manager and the renderer windows name
// monitors by the same handles, so a renderer's monitor finds its adapter's device and
// its full-screen claim at once.
//
// Installed before the ex9 root is made (the root keeps the table it was made with);
// the windows refresh it from the GUI thread when the screens change. Entries are
// updated in place and never removed, so an answer stays valid while it is read.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/gfx/ex9/Adapters.h"

namespace zarn {

class TKScreenAdapters final : public ex9::AdapterProvider {
public:
    TKScreenAdapters() { Refresh(); }
    ex9::UINT Count() const override;
    const ex9::AdapterInfo& Get(ex9::UINT Adapter) const override;
    // Re-reads the screens; a change of handles or sizes rebuilds the table (GUI thread).
    void Refresh();

private:
    mutable std::mutex FLock;
    std::deque<ex9::AdapterInfo> FAdapters;
    std::size_t FCount = 0;
    // Handle, width and height of every screen at the last refresh, one after another.
    std::vector<ex9::HMONITOR> FSeen;
};

// The program's table: installed for the ex9 roots made after this call (with widgets
// only; headless runs keep the backend's single adapter); removed by the uninstall.
void InstallScreenAdapters();
void UninstallScreenAdapters();
// Refreshes the installed table (nothing when none is installed).
void RefreshScreenAdapters();

}  // namespace zarn
