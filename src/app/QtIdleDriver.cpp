#include "app/QtIdleDriver.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/runtime/KeepAnswering.h"
#include "core/runtime/MainThreadPost.h"

namespace zarn {

namespace {

// One drain waits on Qt's queue at a time, however many posts arrive.
std::atomic<bool> GDrainQueued{false};

void QueueDrain() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || GDrainQueued.exchange(true)) return;
    QMetaObject::invokeMethod(
        application,
        [] {
            GDrainQueued = false;
            // Among the events a long frame lets through, reports would run
            // in the middle of that frame: the next frame's start drains them.
            if (IsAnswering()) return;
            DrainPosted();
            // Posted meanwhile: after the events and frames now waiting.
            if (PostedCount() > 0) QueueDrain();
        },
        Qt::QueuedConnection);
}

}  // namespace

TKQtIdleDriver::TKQtIdleDriver() {
    // Reports of other threads are run from Qt's queue as well as at the
    // start of every frame, so they arrive while the main loop idles.
    SetPostWaker(&QueueDrain);
    // Interval 0: the timer fires each time the event loop has processed
    // what was waiting, which is Qt's form of "the message loop is idle".
    FTimer.setInterval(0);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
        // No frame starts inside the one that is answering events.
        if (FHandler && !IsAnswering()) FHandler->HandleIdle();
    });
}

TKQtIdleDriver::~TKQtIdleDriver() {
    SetPostWaker(nullptr);
    FTimer.stop();
}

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
