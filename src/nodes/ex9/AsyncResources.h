// The asynchronous resource loader, GAsyncResourceManager: the rendering core's
// only thread besides the GUI thread. A device resource whose loading would stall
// the frame loop (a big texture or mesh file) queues a job here; one background
// thread of lower priority runs the jobs one at a time, in queue order, each inside
// its resource's section (a recursive lock the resource shares with the job).
//
// Loading is split in two parts, because OpenGL objects belong to the GUI thread's
// contexts:
//  - Callback runs on the loader thread, inside the section: reading and decoding,
//    nothing that touches an ex9 device;
//  - Finish (optional) runs on the GUI thread at the start of the next frame after
//    Callback returned, inside the same section: creating the device objects from
//    what Callback prepared.
// A resource is ready only after its Finish ran. A job without Finish is done when
// Callback returns. A Callback that raises is logged as a warning and its Finish does
// not run; the next job follows.
//
// Rules the device and the resources rely on:
//  - Dequeue removes every job of a callback, queued or waiting for its Finish, so a
//    resource that dequeues in its destructor (inside its section) never has a job
//    run afterwards, even one it queued twice.
//  - The section travels with the job (shared ownership), so the loader may wait on
//    it while the resource is being destroyed; after entering it the loader checks
//    that the job is still queued and skips it otherwise.
//  - Suspend pauses the loader between jobs: it waits for a running job to end and
//    then holds the job list until Resume. Devices suspend around every reset and
//    every release, so no job runs between a device's lost and reset events. Pairs
//    nest. GUI thread only, never while holding a resource's section (the running
//    job may be waiting for that section).
//  - A job may name the device it loads for. While that device is held (it is lost, or
//    has no Direct3D device, see TKex9Device), neither the job nor its Finish runs:
//    they wait, in order, until the device is ready again; jobs of other devices and
//    jobs without a device go on meanwhile.
//  - Lock order everywhere: a resource's section, then the job list.
//  - A Callback may hand long work that needs neither the resource nor a device
//    (decoding a file into memory of its own) to DeferLoaderWork: the loader runs
//    it right after the Callback, outside the section and not counted as a job
//    by Pause, so that neither a resource's destructor nor a device reset waits
//    for it. The work owns (shares) everything it touches; when its resource
//    removed the job meanwhile, no Finish runs and the work's result is dropped.
//    Such work is called off when its job is removed and when the loader ends
//    (a quit): the helper processes it decodes in are killed at once (their
//    sessions attach to the work's token, utils/HelperAbandon.h), and its own
//    steps between them ask ThreadWorkAbandoned, so neither the next job nor
//    the program's end waits for a load nobody wants.
//  - The Finish parts of one frame take in at most KFinishBytesPerFrame between
//    them (TakeFinishBudget): a Finish whose work grows with the file (a big
//    texture's upload) does a part, asks to go on (FinishAgainNextFrame) and runs
//    again at the next frame start, after the other jobs' Finish parts, until it is
//    done. The Finish parts that find the budget spent wait for the next frame.
//
// The thread starts waiting; the main loop's frame-start hook lets it run from the
// first frame on (and runs the Finish parts). After every job it rests 10 ms, so it
// runs at most about 100 jobs a second and stays behind the GUI thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime/Events.h"
#include "core/node/Globals.h"
#include "core/runtime/MainLoop.h"

namespace zarn {

class TKHelperAbandon;

// A device resource's critical section.
using TKResourceSection = std::recursive_mutex;
using TKResourceSectionRef = std::shared_ptr<TKResourceSection>;

// One queued job. Callbacks are called with the manager as Sender and an empty value.
struct TKCB {
    std::uint64_t Id = 0;  // unique for the life of the process
    KMethod Callback;      // loader thread
    KMethod Finish;        // GUI thread, next frame start; may be unassigned
    TKResourceSectionRef Section;
    const void* Device = nullptr;  // the device the job loads for, or null
};

// On the loader thread inside a job's Callback: Work runs once the Callback
// returned, outside the section (see the header). False elsewhere, or when the
// Callback already handed over work: the caller then does the work itself.
bool DeferLoaderWork(std::function<void()> Work);

// The bytes the Finish parts of one frame take in at most, between them.
inline constexpr std::size_t KFinishBytesPerFrame = std::size_t(4) << 20;
// Inside a Finish: takes up to Wanted bytes of what is left of this frame's budget
// and gives how many it may take in (0 once the budget is spent; then the Finish
// goes on next frame). Outside a Finish, Wanted: nothing bounds that work.
std::size_t TakeFinishBudget(std::size_t Wanted);
// Inside a Finish: what is left of this frame's budget, taking none of it (for work
// that learns its size only once done: it takes what it did afterwards). Outside a
// Finish, the most there is.
std::size_t FinishBudgetLeft();
// Inside a Finish: the job's Finish runs again at the next frame start (the rest
// of its work carried over); the resource is not ready until a Finish returns
// without asking. False outside a Finish.
bool FinishAgainNextFrame();

// The loader thread with its job list. Reached through the manager.
class TKAsyncResourceThread {
public:
    // Starts the thread, waiting until Start. Owner is the Sender of the callbacks.
    explicit TKAsyncResourceThread(void* Owner);
    // Calls off the work under way, lets the running job end, stops the thread
    // and frees the jobs left.
    ~TKAsyncResourceThread();
    TKAsyncResourceThread(const TKAsyncResourceThread&) = delete;
    TKAsyncResourceThread& operator=(const TKAsyncResourceThread&) = delete;

    bool Enqueue(const TKResourceSectionRef& Section, const KMethod& Callback, const KMethod& Finish,
                 const void* Device = nullptr);
    bool Dequeue(const KMethod& Callback);
    // Holds or lets go the jobs of Device (see the header); holds do not nest.
    void HoldDevice(const void* Device, bool Hold);
    bool IsDeviceHeld(const void* Device) const;
    // Whether a job of that callback waits for its Finish (or to go on with it).
    bool IsFinishing(const KMethod& Callback) const;
    // Queued jobs (those waiting for their Finish are not counted).
    std::int32_t JobCount() const;
    // The first queued job with that callback, or -1.
    std::int32_t IndexOfJob(const KMethod& Callback) const;
    // Job Index's callback (unassigned when Index is out of range) and section (null then).
    bool GetJob(std::int32_t Index, KMethod& Callback) const;
    TKResourceSectionRef GetJobSection(std::int32_t Index) const;

    void Start();
    void Pause();
    void Unpause();
    bool IsPaused() const { return FPauseCount.load() > 0; }
    // Whether the loader is inside a job right now.
    bool IsInJob() const;
    // Runs the Finish parts whose Callback ran, within this frame's budget (GUI thread).
    void RunFinishers(void* Sender);
    // Blocks until nothing is queued and no job runs, or the timeout passes; true when idle.
    bool WaitIdle(double TimeoutSeconds);
    void SetPriority(TKThreadPriority Priority);
    bool InLoaderThread() const { return std::this_thread::get_id() == FThread.get_id(); }

private:
    void Execute();
    void RunFirstJob();
    void SetInJob(bool InJob);
    void ReenterJob();
    void ApplyPriority();
    // With the list lock: whether the job may run now, and the count the thread waits on.
    bool Runnable(const TKCB& Job) const;
    void UpdateQueued();

    void* FOwner;
    mutable std::recursive_mutex FListLock;  // the job lists
    std::vector<TKCB> FJobs;                 // queued, in order
    std::vector<TKCB> FFinishing;            // Callback ran, Finish waits for the GUI thread
    std::vector<const void*> FHeldDevices;
    std::uint64_t FNextId = 1;

    mutable std::mutex FStateLock;  // the fields below and the condition
    std::condition_variable FWake;
    bool FStarted = false;
    bool FTerminated = false;
    bool FInJob = false;
    std::int32_t FQueued = 0;  // the jobs that may run now, readable under FStateLock
    std::atomic<std::int32_t> FPauseCount{0};
    std::atomic<int> FTid{0};
    std::atomic<int> FBaseNice{0};  // the thread's nice value at start: "normal"
    std::atomic<int> FPriority{tpLower};
    // The token of the deferred work under way and its job's callback (under FStateLock).
    std::shared_ptr<TKHelperAbandon> FWork;
    KMethod FWorkCallback;
    std::thread FThread;
};

class TKAsyncResourceManager : public IKFrameStartHook, public IKAsyncThreadControl {
public:
    // The thread, created waiting, one step below normal priority.
    TKAsyncResourceManager();
    ~TKAsyncResourceManager() override;
    TKAsyncResourceManager(const TKAsyncResourceManager&) = delete;
    TKAsyncResourceManager& operator=(const TKAsyncResourceManager&) = delete;

    // Appends a job; true. A job may be queued twice.
    bool Enqueue(const TKResourceSectionRef& Section, const KMethod& Callback,
                 const KMethod& Finish = KMethod(), const void* Device = nullptr);
    void HoldDevice(const void* Device, bool Hold) { Thread->HoldDevice(Device, Hold); }
    // Removes every job whose callback equals Callback (code and data); true when one
    // was found. An unassigned callback finds nothing.
    bool Dequeue(const KMethod& Callback);
    // The pause between jobs around a device reset or release (see the header).
    void Suspend();
    void Resume();
    bool IsSuspended() const { return Thread->IsPaused(); }

    // Lets the thread run (the first frame starts it; later calls change nothing).
    void ResumeThread() { Thread->Start(); }
    // The main loop's frame start: ResumeThread, then the waiting Finish parts.
    void FrameStart() override;
    // The MainLoop node's "AsyncThreadPriority".
    void SetThreadPriority(TKThreadPriority Priority) override { Thread->SetPriority(Priority); }

    std::unique_ptr<TKAsyncResourceThread> Thread;
};

// The scoped form of Suspend/Resume; does nothing while GAsyncResourceManager is absent.
class TKAsyncResourcePause {
public:
    TKAsyncResourcePause();
    ~TKAsyncResourcePause();
    TKAsyncResourcePause(const TKAsyncResourcePause&) = delete;
    TKAsyncResourcePause& operator=(const TKAsyncResourcePause&) = delete;

private:
    TKAsyncResourceManager* FManager;
};

// Created by EnsureGAsyncResourceManager ("creating GAsyncResourceManager" in the
// start-up log), which also installs it as the main loop's frame-start hook and as
// the resource-thread control of the globals; DestroyGAsyncResourceManager undoes both.
extern TKAsyncResourceManager* GAsyncResourceManager;
void EnsureGAsyncResourceManager();
void DestroyGAsyncResourceManager();

}  // namespace zarn
