// The program's message loop as the idle timer sees it: a zero-interval QTimer
// fires whenever Qt's event queue is empty and calls the installed idle
// handler; terminating quits the QCoreApplication event loop.
#pragma once

#include <QTimer>

#include "core/runtime/IdleTimer.h"

namespace zarn {

class TKQtIdleDriver final : public IKIdleDriver {
public:
    TKQtIdleDriver();
    ~TKQtIdleDriver() override;

    void InstallIdleHandler(TKIdleTimer* Timer) override;
    void RemoveIdleHandler(TKIdleTimer* Timer) override;
    void IdleSleep() override;
    void RequestTerminate() override;

private:
    QTimer FTimer;
    TKIdleTimer* FHandler = nullptr;
};

}  // namespace zarn
