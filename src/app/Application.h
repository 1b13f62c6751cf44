// The Qt application object of the program. Exceptions never cross Qt's event
// dispatch: one that escapes an event handler (a frame's failure outside the
// program's own error classes, for instance) is logged as an error and the
// event loop goes on.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <memory>

namespace zarn {

class TKQtApplication final : public QCoreApplication {
public:
    TKQtApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {}

    bool notify(QObject* Receiver, QEvent* Event) override;
};

// The same with widgets (the splash, message boxes), for runs with a display.
class TKQtGuiApplication final : public QApplication {
public:
    TKQtGuiApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* Receiver, QEvent* Event) override;
};

// Widgets need a display: an X11 or Wayland display, or a Qt platform named
// in QT_QPA_PLATFORM (such as offscreen).
bool DisplayAvailable();
// TKQtGuiApplication when a display is available, else TKQtApplication:
// headless runs never touch the widget layer.
std::unique_ptr<QCoreApplication> CreateQtApplication(int& argc, char** argv);
// With widgets: the application's activation and deactivation reach
// GApplication (frame period, tips). Nothing headless.
void WatchApplicationState(QCoreApplication* Application);

}  // namespace zarn
