#include "app/QtIdleDriver.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

namespace zarn {

TKQtIdleDriver::TKQtIdleDriver() {
    // Interval 0: the timer fires each time the event loop has processed
    // what was waiting, which is Qt's form of "the message loop is idle".
    FTimer.setInterval(0);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
        if (FHandler) FHandler->HandleIdle();
    });
}

TKQtIdleDriver::~TKQtIdleDriver() { FTimer.stop(); }

void TKQtIdleDriver::InstallIdleHandler(TKIdleTimer* Timer) {
    FHandler = Timer;
    FTimer.start();
}

void TKQtIdleDriver::RemoveIdleHandler(TKIdleTimer* Timer) {
    if (FHandler != Timer) return;
    FHandler = nullptr;
    FTimer.stop();
}

void TKQtIdleDriver::IdleSleep() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void TKQtIdleDriver::RequestTerminate() { QCoreApplication::quit(); }

}  // namespace zarn
