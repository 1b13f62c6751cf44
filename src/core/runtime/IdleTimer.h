// A periodic ticker driven by the message loop's idle notification. The main
// loop (TKMainLoop) is one and turns each tick into a frame.
//
// The message loop itself is behind IKIdleDriver: the program drives the timer
// from Qt's event loop (src/app), tests step it by hand (TKSteppedIdleDriver).
#pragma once

#include <cstdint>

#include "core/runtime/Events.h"

namespace zarn {

class TKIdleTimer;

// The message loop as the idle timer sees it. One idle handler at a time, as
// the message loop has one idle notification.
class IKIdleDriver {
public:
    virtual ~IKIdleDriver() = default;
    // From now on call Timer->HandleIdle() again and again while the message
    // loop has nothing else to do. Replaces any handler installed before.
    virtual void InstallIdleHandler(TKIdleTimer* Timer) = 0;
    // Stop calling Timer (nothing when another handler is installed).
    virtual void RemoveIdleHandler(TKIdleTimer* Timer) = 0;
    // The short pause of an idle call that found no tick due (1 ms).
    virtual void IdleSleep() = 0;
    // Ends the message loop: the program then finalizes and exits.
    virtual void RequestTerminate() = 0;
};

// The driver idle timers install their handler with. Registered by the
// program (or a test) before a timer starts; with none, a running timer is
// simply never called.
void SetIdleDriver(IKIdleDriver* Driver);
IKIdleDriver* GetIdleDriver();

// A driver that runs only when stepped. IdleSleep advances the optional
// counter (see TKSteppedCounter) by one millisecond instead of sleeping.
class TKSteppedCounter;
class TKSteppedIdleDriver final : public IKIdleDriver {
public:
    explicit TKSteppedIdleDriver(TKSteppedCounter* Counter = nullptr) : FCounter(Counter) {}

    void InstallIdleHandler(TKIdleTimer* Timer) override { FHandler = Timer; }
    void RemoveIdleHandler(TKIdleTimer* Timer) override;
    void IdleSleep() override;
    void RequestTerminate() override { ++TerminateRequests; }

    // One idle call of the installed handler; false when none is installed.
    bool Step();
    TKIdleTimer* Handler() const { return FHandler; }

    int Sleeps = 0;
    int TerminateRequests = 0;

private:
    TKSteppedCounter* FCounter;
    TKIdleTimer* FHandler = nullptr;
};

class TKIdleTimer {
public:
    // Stopped (not enabled), keeps ticking in the background once enabled,
    // period 1/120 s. GClock must exist.
    TKIdleTimer();
    // Stops a running timer (OnStop fires) before the events go.
    virtual ~TKIdleTimer();
    TKIdleTimer(const TKIdleTimer&) = delete;
    TKIdleTimer& operator=(const TKIdleTimer&) = delete;

    void SetEnabled(bool Value);
    void SetRunInBackground(bool Value);
    // Period := Seconds, or 0 when Seconds is not positive (then every idle
    // call ticks); the clock's fixed step follows the period.
    void SetPeriod(double Seconds);

    // The idle handler, called by the driver while Running: ticks when at
    // least Period has passed since the start of the last tick, else sleeps
    // 1 ms through the driver. A late tick does not make the next come earlier.
    void HandleIdle();
    // The application was activated (true) or deactivated (false).
    void HandleAppActivation(bool Active);

    // One tick: fires OnTick (sender: the timer, empty value).
    virtual void Tick();

    bool RunInBackground = true;
    bool Enabled = false;
    bool AppActive = false;
    bool Running = false;
    double Period = 0;
    double LastTickTime = 0;
    // Sender of the three: the timer (a TKMainLoop fires OnTick with itself).
    TKEvent OnStart;
    TKEvent OnStop;
    TKEvent OnTick;

private:
    void UpdateRunning();
    void Start();
    void Stop();

    IKIdleDriver* FDriver = nullptr;  // where the handler is installed while Running
};

}  // namespace zarn
