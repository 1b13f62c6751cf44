// Program entry: the units initialize in their fixed order, the main loop runs
// until the program quits, then the units finalize in reverse order.
//
// There is no main window yet: the program enables the main loop itself and
// runs without a window until it is interrupted (SIGINT, SIGTERM: an orderly
// quit through the main loop; a second signal quits at once) or asked to quit.
#include <QApplication>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/Application.h"
#include "app/PlatformServices.h"
#include "app/ProgramArguments.h"
#include "app/QtIdleDriver.h"
#include "app/QuitSignals.h"
#include "app/SleepWatcher.h"
#include "app/Units.h"
#include "core/node/Globals.h"
#include "core/runtime/MainLoop.h"
#include "core/patch/PatchCommands.h"
#include "core/startup/Startup.h"
#include "nodes/ex9/window/Ex9RendererWindow.h"

namespace {

int GQuitSignals = 0;

void QuitOnSignal() {
    // The first signal quits as the Quit command does: OnQuit fires first, so
    // patches can answer with their Finally nodes, which a quit waits for. A
    // patch that never fires them (or refuses) would keep the program running
    // for good, so a second signal ends the main loop without waiting; the
    // units still finalize in order.
    if (++GQuitSignals == 1) {
        zarn::ExecuteQuit(nullptr);
        return;
    }
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zarn;
    const std::unique_ptr<QCoreApplication> application = CreateQtApplication(argc, argv);
    SetProgramArguments(argc, argv);
    TKQtIdleDriver idleDriver;
    SetIdleDriver(&idleDriver);
    TKPlatformServices platform;

    try {
        InitUnits();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarn: start-up failed: %s\n", e.what());
        SetIdleDriver(nullptr);
        return 1;
    }
    // A second start that handed its files to the running instance (or could
    // not) ends here, without a window.
    if (!GRunApplication) {
        FinalizeUnits();
        SetIdleDriver(nullptr);
        return GStartupExitCode;
    }

    // Renderer (EX9) nodes open their windows from here on (only with widgets:
    // without a display they stay hidden and draw nothing).
    const bool widgets = qobject_cast<QApplication*>(application.get()) != nullptr;
    if (widgets) RegisterEx9RendererWindow();
    int result = 0;
    {
        TKQuitSignals quitSignals(&QuitOnSignal);
        TKSleepWatcher sleepWatcher;
        // Without windows the program is never deactivated: it runs at the
        // foreground frame period.
        GApplication->AppActivate(application.get());
        // The main window's part of the command line: every "/o" file
        // becomes a node of the root patch.
        OpenCommandLineFiles();
        platform.AcceptHandOvers();
        GMainloop->SetEnabled(true);
        GMainloop->SetRunInBackground(true);
        result = application->exec();
    }
    if (widgets) UnregisterEx9RendererWindow();

    FinalizeUnits();
    SetIdleDriver(nullptr);
    return result;
}
