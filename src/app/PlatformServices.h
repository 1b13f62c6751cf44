// The program's connections to the system, made before the units start and
// undone after they finished: the start-up checks' platform (instance
// channel, OpenGL check, message boxes, splash, desktop caches), the window
// source, the desktop-wide input source, the device event source, the HID
// controller factory, the I/O ports of the Port nodes, the filters' property
// dialogs and the system nodes' services (bell, drive trays, gamma, monitor
// and machine power, mixer, tones). Hand-overs from later starts reach HandleHandedOverCommandLine once
// the program accepts them.
#pragma once

#include <memory>
#include <vector>

#include "app/DesktopPresence.h"
#include "core/startup/Startup.h"
#include "platform/media/dialog/PropertyDialog.h"
#include "platform/media/window/QtVideoWindow.h"
#include "platform/os/InstanceChannel.h"
#include "platform/os/LinuxPortIo.h"
#include "platform/os/LinuxSystemServices.h"
#include "platform/os/SplashScreen.h"
#include "platform/os/UdevDeviceSource.h"
#include "platform/os/X11GlobalInput.h"
#include "platform/os/X11WindowSource.h"

namespace zarn {

class TKPlatformServices final : public IKStartupPlatform {
public:
    TKPlatformServices();
    ~TKPlatformServices() override;
    TKPlatformServices(const TKPlatformServices&) = delete;
    TKPlatformServices& operator=(const TKPlatformServices&) = delete;

    bool ClaimInstance() override;
    TKHandOverResult HandOver(const TKHandOver& HandOver) override;
    // From now on hand-overs reach HandleHandedOverCommandLine, those that
    // arrived during start-up first. Called once the program has opened its
    // own command-line files: until then a hand-over would replace the
    // command line they are read from, and there is no patch layer yet.
    void AcceptHandOvers();
    // Whether the rendering core gets its OpenGL 3.3 core context.
    bool HasOpenGL33() override;
    // Message boxes with widgets, else lines on standard error.
    // A second start runs without widgets (it only hands over): its error
    // goes to standard error and waits in DeferredErrors for a box.
    void ShowError(const std::string& Text) override;
    const std::vector<std::string>& DeferredErrors() const { return FDeferredErrors; }
    void ShowWarning(const std::string& Text) override;
    void ShowInformation(const std::string& Text) override;
    // Only with widgets: headless runs have no splash.
    void CreateSplash() override;
    // Runs update-mime-database and update-desktop-database on the folders
    // below DataFolder, when they are installed.
    void NotifyFileAssociationsChanged(const std::string& DataFolder) override;

private:
    TKInstanceChannel FChannel;
    TKX11WindowSource FWindows;
#ifdef ZARN_HAS_WINDOWS_NODES
    TKDesktopPresence FPresence{FWindows};
#endif
    TKX11GlobalInput FGlobalInput;
    TKUdevDeviceSource FDevices;
    media::TKPropertyDialogService FPropertyDialogs;
    media::TKQtVideoWindowService FVideoWindows;
    // The program alone reaches the bell, trays, display, mixer and power.
    TKLinuxSystemServices FSystemServices;
    // The program alone reaches the machine's I/O ports (Port nodes).
    TKLinuxPortIo FPortIo;
    std::unique_ptr<TKSplashScreen> FSplash;
    std::vector<std::string> FDeferredErrors;
};

}  // namespace zarn
