#include "app/Application.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/node/Globals.h"
#include "core/runtime/Log.h"

namespace zarn {

namespace {

void ReportException(QObject* Receiver, const std::exception& e) {
    const char* sender = Receiver ? Receiver->metaObject()->className() : "";
    if (GApplication && GGlobals) GApplication->AppException(Receiver, sender, e);
    else if (GLog) GLog->ErrorFmt("Error caught in the act: %s : %s", sender, e.what());
    else std::fprintf(stderr, "Error caught in the act: %s : %s\n", sender, e.what());
}

bool IsSet(const char* Name) {
    const char* value = std::getenv(Name);
    return value && *value;
}

}  // namespace

bool TKQtGuiApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        ReportException(Receiver, e);
    }
    return false;
}

bool DisplayAvailable() { return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM"); }

std::unique_ptr<QCoreApplication> CreateQtApplication(int& argc, char** argv) {
    if (DisplayAvailable()) return std::make_unique<TKQtGuiApplication>(argc, argv);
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
