// Program entry: the units initialize in their fixed order, the main loop runs
// until the program quits, then the units finalize in reverse order.
//
// With a display (or Qt's offscreen platform) the last unit makes the main
// window; once the renderer windows are registered it opens the command
// line's patches, shows the root patch and enables the main loop. Without one the program runs headless: it opens
// the "/o" files itself and runs without a window. Either way it runs until
// it is asked to quit or interrupted (SIGINT, SIGTERM: an orderly quit
// through the main loop; a second signal quits at once).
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
#include "editor/MainForm.h"
#include "nodes/ex9/window/Ex9RendererWindow.h"
#include "nodes/ex9/window/ScreenAdapters.h"

namespace {

int GQuitSignals = 0;

// The program's units after the table: the editor (node windows, the
// inspector node), then the main window. Both do nothing without widgets.
constexpr zarn::TKUnit KEditorUnits[] = {
    {"Editor", &zarn::InitEditorUnit, &zarn::FinalizeEditorUnit, false},
    {"MainForm", &zarn::InitMainFormUnit, &zarn::FinalizeMainFormUnit, false},
};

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
    // One adapter per screen, made before the ex9 root that keeps it (with widgets).
    const bool widgets = qobject_cast<QApplication*>(application.get()) != nullptr;
    if (widgets) InstallScreenAdapters();

    try {
        InitUnits(usProgram, KEditorUnits);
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
    if (widgets) RegisterEx9RendererWindow();
    int result = 0;
    {
        TKQuitSignals quitSignals(&QuitOnSignal);
        TKSleepWatcher sleepWatcher;
        // The program runs at the foreground frame period until a window
        // system says it was deactivated.
        GApplication->AppActivate(application.get());
        if (GMainForm) {
            StartMainForm();
        } else {
            // Headless, the main window's part of the command line: every
            // "/o" file becomes a node of the root patch.
            OpenCommandLineFiles();
            GMainloop->SetEnabled(true);
            GMainloop->SetRunInBackground(true);
        }
        WatchApplicationState(application.get());
        platform.AcceptHandOvers();
        result = application->exec();
    }
    if (widgets) UnregisterEx9RendererWindow();

    FinalizeUnits();
    UninstallScreenAdapters();
    SetIdleDriver(nullptr);
    return result;
}
