// The frame loop of the whole program (GMainloop). Each tick runs one frame on
// the GUI thread: it advances GClock, then fires one event per phase in a fixed
// order, times each phase and keeps the failure of one phase from stopping the
// others. Nodes, pins, renderers, views and the cluster layer do all their
// per-frame work as subscribers of these phase events. The loop also carries
// out quitting.
//
// Phases, in order: dotimer (OnTick), prepare graph, update view (only while
// UpdateViews is 1), render, present, debug, resetcache, NetworkSync.
#pragma once

#include <cstdint>
#include <source_location>

#include "core/runtime/Events.h"
#include "core/runtime/IdleTimer.h"

namespace zarn {

// Seconds spent in each step of the last frame.
struct TKMainLoopTimings {
    double WindowsTime = 0;  // outside the loop since the previous tick ended
    double TimerTime = 0;
    double PrepareGraphTime = 0;
    double RenderTime = 0;
    double PresentTime = 0;
    double UpdateViewTime = 0;
    double NetworkSyncTime = 0;
    double DebugOutputTime = 0;
    double ResetCacheTime = 0;
    double TotalTime = 0;  // the sum of the nine above
};

// Called at the start of every frame, before any phase. The rendering core
// resumes its resource-loading thread here (resuming a running thread does
// nothing).
class IKFrameStartHook {
public:
    virtual ~IKFrameStartHook() = default;
    virtual void FrameStart() = 0;
};

// What a quit needs of the patch layer.
class IKQuitTarget {
public:
    virtual ~IKQuitTarget() = default;
    // Deletes every top-level patch through one edit action. Any patch may
    // refuse; then false, and the program keeps running.
    virtual bool CloseAllPatches() = 0;
    // After a successful close: frees the patch layer (GPatchFactory).
    virtual void FreePatchLayer() = 0;
    // A question of an edit's close is on screen (a save question after
    // Ctrl+W): its loop runs the frames, and the patches it asks about are in
    // use below it. A quit waits for the answer.
    virtual bool CloseQuestionOpen() { return false; }
};

// What a quit needs of the application globals.
class IKQuitGlobals {
public:
    virtual ~IKQuitGlobals() = default;
    // Finally nodes that have not fired yet; a quit goes ahead only at 0.
    virtual int PendingFinallyCount() = 0;
    // Marks the program as quitting (set when closing starts).
    virtual void SetQuitting() = 0;
    // A patch refused to close: the program is no longer quitting, so closing
    // the last window brings the root patch back.
    virtual void ClearQuitting() = 0;
};

// The event of the reset phase: its subscribers, then the reset hook.
class TKResetCacheEvent : public TKCustomEvent {
public:
    void (*Hook)() = nullptr;

protected:
    void DoCall(void* Sender, const TKVariant& Value, const std::source_location& Caller) override;
};

class TKMainLoop : public TKIdleTimer {
public:
    // Period 1/120 s, not enabled, no quit pending, views updating.
    TKMainLoop();
    // Fires OnDestroy (sender: the loop); then the events go.
    ~TKMainLoop() override;

    // One frame. Not re-entrant: a call made while a frame runs (a nested
    // message loop in a dialog opened by a subscriber, the window events a
    // long frame lets through) is skipped.
    void Tick() override;

    // Starts (or restarts) the quit countdown: the attempt comes at the end of
    // the second frame after this one. While an attempt closes the patches
    // (and asks about the modified ones) a request joins it and does nothing.
    void RequestQuit();
    // Seconds := CurrentTime - TimeMark; TimeMark := that current time.
    void TakeTime(double& Seconds);
    bool IsTicking() const { return FInTick; }

    // Seams that later layers register; none registered means: no frame-start
    // work, no patches to close, no Finally node waiting.
    void SetFrameStartHook(IKFrameStartHook* Hook) { FFrameStartHook = Hook; }
    void SetQuitTarget(IKQuitTarget* Target) { FQuitTarget = Target; }
    IKQuitTarget* GetQuitTarget() const { return FQuitTarget; }
    void SetQuitGlobals(IKQuitGlobals* Globals) { FQuitGlobals = Globals; }
    // Runs whenever OnResetCache fires, right after its subscribers (also when
    // one of them failed): the nodes reset the per-frame state of what the
    // frame touched (see TKBasicNode::ResetCache).
    void SetResetHook(void (*Hook)()) { OnResetCache.Hook = Hook; }

    std::uint8_t UpdateViews = 1;  // whether "update view" fires
    // The phase events. Each fires with the loop (a TKMainLoop*) as sender and
    // an empty value; OnTick (inherited) is "dotimer", which delivers the log
    // (GLog->Flush) before its subscribers run. Subscribe/Unsubscribe on the
    // plain events, SubscribeAt with a priority on OnNetworkSync and OnDebug.
    TKEvent OnPrepareGraph;
    TKEvent OnRender;
    TKEvent OnUpdateView;
    double TimeMark = 0;   // GClock->CurrentTime() at the end of the last timed step
    double FrameTime = 0;  // GClock->Time right after this frame's CheckNow
    // The frames begun so far: what a node refused in a frame holds until the next one.
    std::uint64_t FrameNumber = 0;
    TKEvent OnDestroy;
    TKEvent OnPresent;
    TKResetCacheEvent OnResetCache;
    std::int32_t QuitCountdown = -1;  // -1: no quit pending
    TKSortedEvent OnNetworkSync;
    TKSortedEvent OnDebug;
    TKMainLoopTimings LastTimings;  // copy of Timings made at the end of every frame
    TKMainLoopTimings Timings;      // the running frame's timings

private:
    // Fires one phase inside its guard and times it. Caller names Tick in the
    // failure texts of the event.
    void RunPhase(TKEvent& Event, bool Fire, double& Timing, const char* Warning,
                  const std::source_location& Caller = std::source_location::current());
    void CarryOutQuit();

    bool FInTick = false;
    bool FClosingForQuit = false;
    IKFrameStartHook* FFrameStartHook = nullptr;
    IKQuitTarget* FQuitTarget = nullptr;
    IKQuitGlobals* FQuitGlobals = nullptr;
};

// The one main loop. Created by EnsureMainLoop ("creating GMainloop" in the
// start-up log; makes sure GClock exists); freed only by DestroyMainLoop at
// unit finalization.
extern TKMainLoop* GMainloop;
void EnsureMainLoop();
void DestroyMainLoop();

}  // namespace zarn
