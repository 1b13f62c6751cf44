// The Qt application object of the program. Exceptions never cross Qt's event
// dispatch: one that escapes an event handler (a frame's failure outside the
// program's own error classes, for instance) is logged as an error and the
// event loop goes on.
#pragma once

#include <QCoreApplication>

namespace zarn {

class TKQtApplication final : public QCoreApplication {
public:
    TKQtApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {}

    bool notify(QObject* Receiver, QEvent* Event) override;
};

}  // namespace zarn
