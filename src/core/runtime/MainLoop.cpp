#include "core/runtime/MainLoop.h"

#include "core/runtime/Clock.h"
#include "core/runtime/Events.h"
#include "core/runtime/FrameDebugLog.h"
#include "core/runtime/KeepAnswering.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainThreadPost.h"
#include "core/startup/StartupLog.h"
#include "utils/Errors.h"

namespace zarn {

TKMainLoop::TKMainLoop() : TKIdleTimer() {
    QuitCountdown = -1;
    UpdateViews = 1;
}

// OnDestroy fires while the phase events still exist, so its subscribers may
// still unsubscribe from them.
TKMainLoop::~TKMainLoop() { OnDestroy.Call(this); }

void TKMainLoop::TakeTime(double& Seconds) {
    double now = GClock->CurrentTime();
    Seconds = now - TimeMark;
    TimeMark = now;
}

void TKMainLoop::RequestQuit() {
    // A request made while the close asks its questions (a second Ctrl+C
    // while the save question is on screen) is the same quit: the question
    // answers it, and a Cancel there is not followed by a round of questions
    // nobody asked for.
    if (FClosingForQuit) return;
    QuitCountdown = 2;
}

namespace {

}  // namespace

// A failed phase keeps its previous timing; its time is then counted in the
// next phase that completes, because TimeMark did not move.
void TKMainLoop::RunPhase(TKEvent& Event, bool Fire, double& Timing, const char* Warning,
                          const std::source_location& Caller) {
    try {
        if (Fire) Event.Call(this, TKVariant(), Caller);
        TakeTime(Timing);
    } catch (const EKError& e) {
        ProgramLog().Warning(std::string(Warning) + e.what());
    }
}

void TKResetCacheEvent::DoCall(void* Sender, const TKVariant& Value, const std::source_location& Caller) {
    try {
        TKEvent::DoCall(Sender, Value, Caller);
    } catch (...) {
        if (Hook) Hook();
        throw;
    }
    if (Hook) Hook();
}

void TKMainLoop::Tick() {
    // A nested message loop (a dialog opened by a subscriber) would otherwise
    // run a frame inside a frame.
    if (FInTick) return;
    FInTick = true;
    struct TKTickScope {
        bool& Flag;
        ~TKTickScope() { Flag = false; }
    } scope{FInTick};
    ++FrameNumber;
    // The window events were handled just before this frame: long work in it
    // lets them through again from here on (see KeepAnswering).
    MarkEventsAnswered();

    GClock->CheckNow();
    FrameTime = GClock->Time;
    TakeTime(Timings.WindowsTime);
    // What other threads handed over (socket reports, device data) reaches
    // the frame before any phase runs.
    DrainPosted();
    if (FFrameStartHook) FFrameStartHook->FrameStart();

    // dotimer: the log is delivered first (entries queued during start-up reach
    // the sinks at the first frame), then the timer subscribers run.
    try {
        if (GLog) GLog->Flush();
        FlushFrameDebugLog();
        OnTick.Call(this);
        TakeTime(Timings.TimerTime);
    } catch (const EKError& e) {
        ProgramLog().Warning(std::string("[mainloop, dotimer] unexpected error: ") + e.what());
    }
    RunPhase(OnPrepareGraph, true, Timings.PrepareGraphTime, "[mainloop, prepare graph] unexpected error: ");
    RunPhase(OnUpdateView, UpdateViews == 1, Timings.UpdateViewTime, "[mainloop, update view] unexpected error: ");
    RunPhase(OnRender, true, Timings.RenderTime, "[mainloop, render] unexpected error: ");
    RunPhase(OnPresent, true, Timings.PresentTime, "[mainloop, present] unexpected error: ");
    RunPhase(OnDebug, true, Timings.DebugOutputTime, "[mainloop, debug] unexpected error: ");
    RunPhase(OnResetCache, true, Timings.ResetCacheTime, "[mainloop, resetcache] unexpected error: ");
    RunPhase(OnNetworkSync, true, Timings.NetworkSyncTime, "[mainloop, NetworkSync] unexpected error: ");

    Timings.TotalTime = Timings.WindowsTime + Timings.TimerTime + Timings.PrepareGraphTime + Timings.RenderTime +
                        Timings.PresentTime + Timings.UpdateViewTime + Timings.NetworkSyncTime +
                        Timings.DebugOutputTime + Timings.ResetCacheTime;
    LastTimings = Timings;

    if (GClock->Time != FrameTime) ProgramLog().Warning("somebody calls GClock.checkNow twice a loop");

    if (QuitCountdown >= 0) {
        --QuitCountdown;
        if (QuitCountdown == 0) CarryOutQuit();
    }
}

// Two frames after RequestQuit: close every top-level patch unless a Finally
// node still waits. A refusal ends this quit request and clears Quitting; the
// user quits again to retry.
void TKMainLoop::CarryOutQuit() {
    if (FQuitGlobals && FQuitGlobals->PendingFinallyCount() != 0) return;
    // Closing every patch from inside another close's question freed what that
    // close went on to use once answered: the quit tries again each frame
    // until the question is answered.
    if (FQuitTarget && FQuitTarget->CloseQuestionOpen()) {
        QuitCountdown = 1;
        return;
    }
    if (FQuitGlobals) FQuitGlobals->SetQuitting();
    bool closed = true;
    if (FQuitTarget) {
        FClosingForQuit = true;
        struct TKClosing {
            bool& Flag;
            ~TKClosing() { Flag = false; }
        } closing{FClosingForQuit};
        closed = FQuitTarget->CloseAllPatches();
    }
    if (!closed) {
        // Left set, Quitting would keep the root patch from coming back when
        // the user closes the last window, leaving no window to quit from.
        if (FQuitGlobals) FQuitGlobals->ClearQuitting();
        return;
    }
    SetEnabled(false);
    if (FQuitTarget) FQuitTarget->FreePatchLayer();
    if (IKIdleDriver* driver = GetIdleDriver()) driver->RequestTerminate();
}

// ---------------------------------------------------------------------------

TKMainLoop* GMainloop = nullptr;

void EnsureMainLoop() {
    if (GMainloop) return;
    EnsureGClock();
    StartupLogAdd("creating GMainloop");
    GMainloop = new TKMainLoop();
}

void DestroyMainLoop() {
    delete GMainloop;
    GMainloop = nullptr;
}

}  // namespace zarn
