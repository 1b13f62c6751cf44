#include "app/SleepWatcher.h"

#include <QDBusConnection>

#include "core/runtime/Events.h"
#include "core/node/Globals.h"
#include "core/startup/StartupLog.h"

namespace zarn {

namespace {
// The value OnResume carries: the resume-from-suspend notification code of the
// power broadcast the event has always passed on.
constexpr int KResumeSuspend = 7;
}  // namespace

TKSleepWatcher::TKSleepWatcher() {
    QDBusConnection bus = QDBusConnection::systemBus();
    FWatching = bus.isConnected() && bus.connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                                 "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                                                 SLOT(PrepareForSleep(bool)));
    StartupLogAdd(FWatching ? "watching for resume from standby"
                            : "no system sleep signal - OnResume will not fire");
}

void TKSleepWatcher::PrepareForSleep(bool Sleeping) {
    if (Sleeping || !GApplication) return;
    GApplication->OnResume.Call(this, TKVariant(KResumeSuspend));
}

}  // namespace zarn
