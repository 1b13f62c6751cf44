#include "core/runtime/IdleTimer.h"

#include "core/runtime/Clock.h"
#include "core/runtime/Events.h"

namespace zarn {

namespace {
IKIdleDriver* GIdleDriver = nullptr;
}  // namespace

void SetIdleDriver(IKIdleDriver* Driver) { GIdleDriver = Driver; }
IKIdleDriver* GetIdleDriver() { return GIdleDriver; }

// ---------------------------------------------------------------------------
// TKSteppedIdleDriver

void TKSteppedIdleDriver::RemoveIdleHandler(TKIdleTimer* Timer) {
    if (FHandler == Timer) FHandler = nullptr;
}

void TKSteppedIdleDriver::IdleSleep() {
    ++Sleeps;
    if (FCounter) FCounter->Advance(0.001);
}

bool TKSteppedIdleDriver::Step() {
    if (!FHandler) return false;
    FHandler->HandleIdle();
    return true;
}

// ---------------------------------------------------------------------------
// TKIdleTimer

TKIdleTimer::TKIdleTimer() {
    RunInBackground = true;
    Enabled = false;
    SetPeriod(1.0 / 120.0);
    UpdateRunning();
}

TKIdleTimer::~TKIdleTimer() {
    Enabled = false;
    UpdateRunning();
}

void TKIdleTimer::SetEnabled(bool Value) {
    Enabled = Value;
    UpdateRunning();
}

void TKIdleTimer::SetRunInBackground(bool Value) {
    RunInBackground = Value;
    UpdateRunning();
}

void TKIdleTimer::SetPeriod(double Seconds) {
    if (Seconds == Period) return;
    Period = Seconds > 0 ? Seconds : 0;
    // The fixed time step of the clock always equals the loop period.
    GClock->SetFixedStep(Period);
}

void TKIdleTimer::HandleIdle() {
    double now = GClock->CurrentTime();
    if (now - LastTickTime >= Period) {
        LastTickTime = now;
        Tick();
    } else if (FDriver) {
        FDriver->IdleSleep();
    }
}

void TKIdleTimer::HandleAppActivation(bool Active) {
    AppActive = Active;
    UpdateRunning();
}

void TKIdleTimer::Tick() { OnTick.Call(this); }

void TKIdleTimer::UpdateRunning() {
    bool shouldRun = Enabled && (RunInBackground || AppActive);
    if (shouldRun != Running) {
        if (shouldRun) Start();
        else Stop();
    }
    Running = shouldRun;
}

void TKIdleTimer::Start() {
    OnStart.Call(this);
    LastTickTime = GClock->CurrentTime();
    FDriver = GetIdleDriver();
    if (FDriver) FDriver->InstallIdleHandler(this);
}

void TKIdleTimer::Stop() {
    if (FDriver) FDriver->RemoveIdleHandler(this);
    FDriver = nullptr;
    OnStop.Call(this);
}

}  // namespace zarn
