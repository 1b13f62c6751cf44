// Program entry: the units initialize in their fixed order, the main loop runs
// until the program quits, then the units finalize in reverse order.
//
// With a display (or Qt's offscreen platform) the last unit makes the main
// window; once the renderer windows are registered it opens the command
// line's patches, shows the root patch and enables the main loop. Without one the program runs headless: it opens
// the "/o" files itself and runs without a window. Either way it runs until
// it is asked to quit or interrupted (SIGINT, SIGTERM: an orderly quit
// through the main loop that asks about modified patches each time; a second
// signal quits at once where nobody can be asked, or when the first one was
// not taken yet, whatever the main thread is doing).
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>

#include "app/Application.h"
#include "app/PlatformServices.h"
#include "app/ProgramArguments.h"
#include "app/QtIdleDriver.h"
#include "app/QuitSignals.h"
#include "app/SleepWatcher.h"
#include "app/StandardErrorLog.h"
#include "app/Units.h"
#include "cluster/ClusterSystem.h"
#include "core/node/Globals.h"
#include "core/runtime/MainLoop.h"
#include "core/patch/PatchCommands.h"
#include "core/startup/CommandLine.h"
#include "core/startup/Startup.h"
#include "editor/FrameAnswering.h"
#include "editor/MainForm.h"
#include "editor/QtText.h"
#include "platform/net/ThreadPriority.h"
#include "platform/os/InstanceChannel.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/window/EffectEditor.h"
#include "nodes/ex9/window/Ex9RendererWindow.h"
#include "nodes/ex9/window/ScreenAdapters.h"
#include "nodes/gdi/window/GDIRendererWindow.h"
#include "nodes/tty/window/FlashRendererWindow.h"
#ifdef ZARN_HAS_HTML_WINDOW
#include "nodes/html/window/HTMLRendererWindow.h"
#endif
#include "nodes/tty/window/TTYConsoleWindow.h"
#include "utils/Temporaries.h"

namespace {

// The program's units after the table: the editor (node windows, the
// inspector node), then the main window. Both do nothing without widgets.
constexpr zarn::TKUnit KEditorUnits[] = {
    {"Editor", &zarn::InitEditorUnit, &zarn::FinalizeEditorUnit, false},
    {"MainForm", &zarn::InitMainFormUnit, &zarn::FinalizeMainFormUnit, false},
};

// Whether a quit can ask the user about modified patches: the main window
// exists on a platform a user sees (the offscreen platform shows no question).
bool QuitCanAsk() {
    return zarn::GMainForm != nullptr && QGuiApplication::platformName() != QLatin1String("offscreen") &&
           QGuiApplication::platformName() != QLatin1String("minimal");
}

void QuitOnSignal() {
    // Every signal the event loop takes is a quit request as the Quit command
    // makes it: OnQuit fires first, so patches can answer with their Finally
    // nodes, which a quit waits for, and every modified patch is asked about.
    // Where a question can be asked, each signal asks again, however often the
    // user answered Cancel before: a signal that quit at once turned that
    // Cancel into "Don't Save". A second signal where nobody can be asked, or
    // one that comes before the first was taken (a held frame), ends the
    // program in the signal handler (QuitSignals.h).
    zarn::ExecuteQuit(nullptr);
}

// With ZARN_FIRST_WINDOW_CLOCK set (the start-up benchmark), once the first
// window is up the line "first window: clock S s" (the monotonic clock) goes
// to the standard output and the program quits as the Quit command does.
void ReportFirstWindow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("first window: clock %lld.%09ld s\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
    std::fflush(stdout);
    zarn::ExecuteQuit(nullptr);
}

// A second start while zarn runs only hands its arguments over and makes no
// window: it skips the toolkit's start on the display (the connection, fonts,
// input methods), which took most of the time a user waited for the file to
// open in the running program.
bool OnlyHandsOver(int argc, char** argv) {
    using namespace zarn;
    if (!DisplayAvailable() || !TKInstanceChannel::HeldElsewhere()) return false;
    TKCommandLine probe;
    probe.Parse(TKCommandLine::MakeCommandLine(argc, argv), true);
    return !probe.HasSwitch("/allowmultiple");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zarn;
    // Before any thread and any large block.
    SetUpAllocatorForThreads();
    const bool onlyHandsOver = OnlyHandsOver(argc, argv);
    std::unique_ptr<QCoreApplication> application =
        onlyHandsOver ? std::make_unique<TKQtApplication>(argc, argv) : CreateQtApplication(argc, argv);
    SetProgramArguments(argc, argv);
    TKQtIdleDriver idleDriver;
    SetIdleDriver(&idleDriver);
    TKPlatformServices platform;
    // One adapter per screen, made before the ex9 root that keeps it (with widgets).
    const bool widgets = qobject_cast<QApplication*>(application.get()) != nullptr;
    if (widgets) InstallScreenAdapters();

    // The program's frames never wait for an effect's compile.
    SetEffectCompilesBesideTheFrame(true);
    try {
        InitUnits(usProgram, KEditorUnits);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarn: start-up failed: %s\n", CutLogLine(e.what()).c_str());
        SetIdleDriver(nullptr);
        return 1;
    }
    // A second start that handed its files to the running instance (or could
    // not) ends here, without a window.
    if (!GRunApplication) {
        FinalizeUnits();
        SetIdleDriver(nullptr);
        // The running instance did not take the files: the user reads why
        // in a box, as a start with widgets shows it.
        if (!platform.DeferredErrors().empty()) {
            application.reset();
            TKQtGuiApplication gui(argc, argv);
            for (const std::string& text : platform.DeferredErrors())
                QMessageBox::critical(nullptr, "zarn", AnsiToQString(text).replace("\r\n", "\n"));
        }
        return GStartupExitCode;
    }
    if (onlyHandsOver) {
        // The running instance ended meanwhile and this start became the
        // program: it starts again, with its windows.
        FinalizeUnits();
        SetIdleDriver(nullptr);
        application.reset();
        ::execv("/proc/self/exe", argv);
        std::perror("zarn: cannot start again");
        return 1;
    }

    // Renderer (EX9) nodes open their windows from here on (only with widgets:
    // without a display they stay hidden and draw nothing).
    if (widgets) RegisterEx9RendererWindow();
    if (widgets) RegisterEx9EffectEditor();
    if (widgets) RegisterGDIRendererWindow();
    if (widgets) RegisterTTYRendererWindow();
    if (widgets) RegisterFlashRendererWindow();
#ifdef ZARN_HAS_HTML_WINDOW
    if (widgets) RegisterHTMLRendererWindows();
#endif
    int result = 0;
    {
        // The log's warnings and errors are read on the standard error, also
        // beside the windows (a failed save's reason reached only a log window
        // the user may never have opened).
        std::unique_ptr<TKStandardErrorLog> errorLog;
        if (GLog) errorLog = std::make_unique<TKStandardErrorLog>(GLog);
        TKQuitSignals quitSignals(&QuitOnSignal);
        // What runs that were killed in the middle of a write left behind.
        for (const TKLeftoverTemporary& leftover : RemoveLeftoverTemporaries())
            ProgramLog().Warning(LeftoverTemporaryText(leftover));
        TKSleepWatcher sleepWatcher;
        // The program runs at the foreground frame period until a window
        // system says it was deactivated.
        GApplication->AppActivate(application.get());
        if (GMainForm) {
            StartMainForm();
            TKQuitSignals::SetEachSignalAsks(QuitCanAsk());
            if (std::getenv("ZARN_FIRST_WINDOW_CLOCK")) QTimer::singleShot(0, &ReportFirstWindow);
        } else {
            // Headless, the main window's part of the command line: the
            // cluster mode, then every "/o" file becomes a node of the root
            // patch, then a client's patch.
            const TKClusterCommandLine cluster = ApplyClusterCommandLine();
            OpenCommandLineFilesReporting();
            FinishClusterCommandLine(cluster);
            GMainloop->SetEnabled(true);
            GMainloop->SetRunInBackground(true);
        }
        WatchApplicationState(application.get());
        platform.AcceptHandOvers();
        // With windows, a long frame lets their events through as it works;
        // headless, nobody waits for an answer.
        TKEditorAnswerHook answerHook;
        if (widgets) SetAnswerHook(&answerHook);
        result = application->exec();
        SetAnswerHook(nullptr);
    }
#ifdef ZARN_HAS_HTML_WINDOW
    if (widgets) UnregisterHTMLRendererWindows();
#endif
    if (widgets) UnregisterFlashRendererWindow();
    if (widgets) UnregisterTTYRendererWindow();
    if (widgets) UnregisterGDIRendererWindow();
    if (widgets) UnregisterEx9RendererWindow();

    FinalizeUnits();
    UninstallScreenAdapters();
    SetIdleDriver(nullptr);
    return result;
}
