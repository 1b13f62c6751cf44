#include "app/Application.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/node/Globals.h"
#include "core/runtime/Log.h"
#include "platform/ui/DockForm.h"

namespace zarn {

namespace {

void ReportException(QObject* Receiver, const std::exception& e) {
    const char* sender = Receiver ? Receiver->metaObject()->className() : "";
    if (GApplication && GGlobals) GApplication->AppException(Receiver, sender, e);
    else if (GLog) GLog->ErrorFmt("Error caught in the act: %s : %s", sender, e.what());
    else std::fprintf(stderr, "Error caught in the act: %s : %s\n", sender, CutLogLine(e.what()).c_str());
}

bool IsSet(const char* Name) {
    const char* value = std::getenv(Name);
    return value && *value;
}

}  // namespace

bool TKQtGuiApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        // Quitting, Qt closes every window first: those closes are the
        // quit's, not a user's, and must not ask or refuse (a refusal would
        // cancel the quit).
        if (Receiver == this && Event->type() == QEvent::Quit) {
            SetClosingAllWindows(true);
            struct TKReset {
                ~TKReset() { SetClosingAllWindows(false); }
            } reset;
            return QApplication::notify(Receiver, Event);
        }
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        ReportException(Receiver, e);
    }
    return false;
}

bool DisplayAvailable() { return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM"); }

std::unique_ptr<QCoreApplication> CreateQtApplication(int& argc, char** argv) {
    if (DisplayAvailable()) {
        auto application = std::make_unique<TKQtGuiApplication>(argc, argv);
        // The program ends through its Quit command only, which asks to save.
        // Qt's own rule ended it whenever its last counted window closed: a
        // file dialog or a renderer window while the patch windows (tool
        // windows, which Qt does not count) were still open.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        return application;
    }
    return std::make_unique<TKQtApplication>(argc, argv);
}

void WatchApplicationState(QCoreApplication* Application) {
    auto* gui = qobject_cast<QGuiApplication*>(Application);
    if (!gui) return;
    QObject::connect(gui, &QGuiApplication::applicationStateChanged, gui, [gui](Qt::ApplicationState State) {
        if (!GApplication || !GGlobals) return;
        if (State == Qt::ApplicationActive)
            GApplication->AppActivate(gui);
        else if (GGlobals->AppActive)
            GApplication->AppDeactivate(gui);
    });
}

bool TKQtApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QCoreApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        ReportException(Receiver, e);
    }
    return false;
}

}  // namespace zarn
