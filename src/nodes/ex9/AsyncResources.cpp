#include "nodes/ex9/AsyncResources.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <utility>
#include <string>

#include "core/runtime/Log.h"
#include "core/startup/StartupLog.h"
#include "utils/Errors.h"
#include "utils/HelperAbandon.h"
#include "utils/ThreadGuard.h"

namespace zarn {

TKAsyncResourceManager* GAsyncResourceManager = nullptr;

namespace {

// Nice steps per priority step of the thread (the normal priority is the nice value
// the thread started with).
constexpr int KNicePerStep = 5;

void LogJobFailure(const char* Part, const char* What) {
    if (GLog) GLog->Warning(std::string("[async resource loader] error in ") + Part + ": " + What);
}

// Calls Method, keeping its exceptions in this thread (logged); false when it raised.
bool CallGuarded(const KMethod& Method, void* Sender, const char* Part) {
    try {
        Method.Code(Method.Data, Sender, TKVariant());
        return true;
    } catch (const std::exception& E) {
        LogJobFailure(Part, E.what());
    } catch (...) {
        LogJobFailure(Part, "unknown exception");
    }
    return false;
}

// The work the running job's callback handed over (DeferLoaderWork), and
// whether a job's callback runs on this thread now.
thread_local std::function<void()> tDeferred;
thread_local bool tInCallback = false;
// Inside a Finish on this thread: what is left of the frame's budget, and
// whether the Finish asked to go on next frame.
thread_local bool tInFinish = false;
thread_local std::size_t tFinishBudget = 0;
thread_local bool tFinishAgain = false;

}  // namespace

std::size_t TakeFinishBudget(std::size_t Wanted) {
    if (!tInFinish) return Wanted;
    const std::size_t granted = std::min(Wanted, tFinishBudget);
    tFinishBudget -= granted;
    return granted;
}

std::size_t FinishBudgetLeft() { return tInFinish ? tFinishBudget : SIZE_MAX; }

bool FinishAgainNextFrame() {
    if (!tInFinish) return false;
    tFinishAgain = true;
    return true;
}

bool DeferLoaderWork(std::function<void()> Work) {
    if (!tInCallback || tDeferred) return false;
    tDeferred = std::move(Work);
    return true;
}

// ---------------------------------------------------------------------------
// The thread

TKAsyncResourceThread::TKAsyncResourceThread(void* Owner) : FOwner(Owner) {
    FThread = std::thread([this] { RunGuarded("resource loader", [this] { Execute(); }); });
}

TKAsyncResourceThread::~TKAsyncResourceThread() {
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        FTerminated = true;
        // The work under way is called off: a quit never waits for a decode.
        if (FWork) FWork->Abandon();
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
}

bool TKAsyncResourceThread::Enqueue(const TKResourceSectionRef& Section, const KMethod& Callback,
                                    const KMethod& Finish, const void* Device) {
    {
        std::lock_guard<std::recursive_mutex> list(FListLock);
        TKCB job;
        job.Id = FNextId++;
        job.Callback = Callback;
        job.Finish = Finish;
        job.Section = Section;
        job.Device = Device;
        FJobs.push_back(std::move(job));
        UpdateQueued();
    }
    FWake.notify_all();
    return true;
}

bool TKAsyncResourceThread::Dequeue(const KMethod& Callback) {
    if (!Callback.Assigned()) return false;
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> list(FListLock);
        auto matches = [&](const TKCB& Job) { return Job.Callback == Callback; };
        found = std::erase_if(FJobs, matches) > 0;
        found = std::erase_if(FFinishing, matches) > 0 || found;
        UpdateQueued();
        // Work of a job nobody waits for any more ends at once: its result
        // would be dropped, and every job behind it waited for it.
        std::lock_guard<std::mutex> state(FStateLock);
        if (FWork && FWorkCallback == Callback) FWork->Abandon();
    }
    FWake.notify_all();
    return found;
}

void TKAsyncResourceThread::HoldDevice(const void* Device, bool Hold) {
    if (!Device) return;
    {
        std::lock_guard<std::recursive_mutex> list(FListLock);
        auto it = std::find(FHeldDevices.begin(), FHeldDevices.end(), Device);
        if (Hold && it == FHeldDevices.end()) FHeldDevices.push_back(Device);
        if (!Hold && it != FHeldDevices.end()) FHeldDevices.erase(it);
        UpdateQueued();
    }
    FWake.notify_all();
}

bool TKAsyncResourceThread::IsDeviceHeld(const void* Device) const {
    std::lock_guard<std::recursive_mutex> list(FListLock);
    return Device && std::find(FHeldDevices.begin(), FHeldDevices.end(), Device) != FHeldDevices.end();
}

bool TKAsyncResourceThread::Runnable(const TKCB& Job) const {
    return !Job.Device || std::find(FHeldDevices.begin(), FHeldDevices.end(), Job.Device) == FHeldDevices.end();
}

void TKAsyncResourceThread::UpdateQueued() {
    const auto runnable = std::count_if(FJobs.begin(), FJobs.end(), [this](const TKCB& Job) { return Runnable(Job); });
    std::lock_guard<std::mutex> state(FStateLock);
    FQueued = static_cast<std::int32_t>(runnable);
}

std::int32_t TKAsyncResourceThread::JobCount() const {
    std::lock_guard<std::recursive_mutex> list(FListLock);
    return static_cast<std::int32_t>(FJobs.size());
}

std::int32_t TKAsyncResourceThread::IndexOfJob(const KMethod& Callback) const {
    std::lock_guard<std::recursive_mutex> list(FListLock);
    for (std::size_t i = 0; i < FJobs.size(); ++i)
        if (FJobs[i].Callback == Callback) return static_cast<std::int32_t>(i);
    return -1;
}

bool TKAsyncResourceThread::GetJob(std::int32_t Index, KMethod& Callback) const {
    std::lock_guard<std::recursive_mutex> list(FListLock);
    if (Index < 0 || Index >= static_cast<std::int32_t>(FJobs.size())) {
        Callback = KMethod();
        return false;
    }
    Callback = FJobs[static_cast<std::size_t>(Index)].Callback;
    return true;
}

TKResourceSectionRef TKAsyncResourceThread::GetJobSection(std::int32_t Index) const {
    std::lock_guard<std::recursive_mutex> list(FListLock);
    if (Index < 0 || Index >= static_cast<std::int32_t>(FJobs.size())) return nullptr;
    return FJobs[static_cast<std::size_t>(Index)].Section;
}

void TKAsyncResourceThread::Start() {
    {
        std::lock_guard<std::mutex> state(FStateLock);
        if (FStarted) return;
        FStarted = true;
    }
    FWake.notify_all();
}

void TKAsyncResourceThread::Pause() {
    ZK_ASSERT(!InLoaderThread(), "The resource loader cannot pause itself from inside a job.");
    {
        std::unique_lock<std::mutex> state(FStateLock);
        ++FPauseCount;
        FWake.wait(state, [this] { return !FInJob; });
    }
    FListLock.lock();
}

void TKAsyncResourceThread::Unpause() {
    FListLock.unlock();
    {
        std::lock_guard<std::mutex> state(FStateLock);
        ZK_ASSERT(FPauseCount.load() > 0, "The resource loader was resumed without being suspended.");
        --FPauseCount;
    }
    FWake.notify_all();
}

void TKAsyncResourceThread::SetInJob(bool InJob) {
    {
        std::lock_guard<std::mutex> state(FStateLock);
        FInJob = InJob;
    }
    FWake.notify_all();
}

// Back into the job after its deferred work, which ran outside it: the pause is
// looked at in the same step as the job is entered, as when a job starts. A
// Suspend that came meanwhile holds the job list, so the loader would stop at
// it inside the job, and a Suspend nested in that one would wait for the job to
// end for ever.
void TKAsyncResourceThread::ReenterJob() {
    {
        std::unique_lock<std::mutex> state(FStateLock);
        FWake.wait(state, [this] { return FTerminated || FPauseCount.load() == 0; });
        FInJob = true;
    }
    FWake.notify_all();
}

bool TKAsyncResourceThread::IsInJob() const {
    std::lock_guard<std::mutex> state(FStateLock);
    return FInJob;
}

void TKAsyncResourceThread::Execute() {
    const int tid = static_cast<int>(gettid());
    FBaseNice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    FTid = tid;
    ApplyPriority();
    std::unique_lock<std::mutex> state(FStateLock);
    for (;;) {
        FWake.wait(state,
                   [this] { return FTerminated || (FStarted && FPauseCount.load() == 0 && FQueued > 0); });
        if (FTerminated) return;
        FInJob = true;
        state.unlock();
        RunFirstJob();
        state.lock();
        FInJob = false;
        FWake.notify_all();
        // The rest after every job: at most about 100 jobs a second.
        FWake.wait_for(state, std::chrono::milliseconds(10), [this] { return FTerminated; });
    }
}

void TKAsyncResourceThread::RunFirstJob() {
    TKResourceSectionRef section;
    std::uint64_t id = 0;
    {
        std::lock_guard<std::recursive_mutex> list(FListLock);
        auto first = std::find_if(FJobs.begin(), FJobs.end(), [this](const TKCB& Job) { return Runnable(Job); });
        if (first == FJobs.end()) return;
        section = first->Section;
        id = first->Id;
    }
    // The resource may be destroyed while the loader waits here: the section stays
    // valid (shared), and its destructor removed the job, which the check below sees.
    std::unique_lock<TKResourceSection> entered;
    if (section) entered = std::unique_lock<TKResourceSection>(*section);
    KMethod callback;
    {
        std::lock_guard<std::recursive_mutex> list(FListLock);
        auto it = std::find_if(FJobs.begin(), FJobs.end(), [id](const TKCB& Job) { return Job.Id == id; });
        if (it == FJobs.end()) return;
        callback = it->Callback;
    }
    tInCallback = true;
    bool loaded = !callback.Assigned() || CallGuarded(callback, FOwner, "loading");
    tInCallback = false;
    if (std::function<void()> deferred = std::exchange(tDeferred, nullptr)) {
        // Outside the section and outside the job as Pause sees it: the
        // resource may go and the device may reset meanwhile, without waiting
        // for the work; a job its resource removed in between gets no Finish.
        // The work is made known while still in the job, where no Suspend holds
        // the job list: once out of the job the loader goes straight to the
        // work, which a Suspend may wait on, and never stops at the list first.
        // The list before the state, in the order Dequeue takes them, so that a
        // job removed before this step is called off here and one removed after
        // it finds the work to call off.
        auto token = std::make_shared<TKHelperAbandon>();
        {
            std::lock_guard<std::recursive_mutex> list(FListLock);
            std::lock_guard<std::mutex> state(FStateLock);
            FWork = token;
            FWorkCallback = callback;
            if (FTerminated ||
                std::none_of(FJobs.begin(), FJobs.end(), [id](const TKCB& Job) { return Job.Id == id; }))
                token->Abandon();
        }
        if (entered.owns_lock()) entered.unlock();
        SetInJob(false);
        TKHelperAbandonScope scope(token.get());
        try {
            deferred();
        } catch (const std::exception& E) {
            LogJobFailure("loading", E.what());
            loaded = false;
        } catch (...) {
            LogJobFailure("loading", "unknown exception");
            loaded = false;
        }
        deferred = nullptr;
        {
            std::lock_guard<std::mutex> state(FStateLock);
            FWork.reset();
            FWorkCallback = KMethod();
        }
        ReenterJob();
    }
    std::lock_guard<std::recursive_mutex> list(FListLock);
    auto it = std::find_if(FJobs.begin(), FJobs.end(), [id](const TKCB& Job) { return Job.Id == id; });
    if (it == FJobs.end()) return;
    if (loaded && it->Finish.Assigned()) FFinishing.push_back(*it);
    FJobs.erase(it);
    UpdateQueued();
}

void TKAsyncResourceThread::RunFinishers(void* Sender) {
    // A job that goes on next frame is back in the list at once (Dequeue finds it
    // there), behind this frame's others, and is not run again in this frame.
    std::vector<std::uint64_t> goOnNextFrame;
    tFinishBudget = KFinishBytesPerFrame;
    while (tFinishBudget > 0) {
        TKCB job;
        {
            std::lock_guard<std::recursive_mutex> list(FListLock);
            auto next = std::find_if(FFinishing.begin(), FFinishing.end(), [&](const TKCB& Job) {
                return Runnable(Job) && std::find(goOnNextFrame.begin(), goOnNextFrame.end(), Job.Id) ==
                                            goOnNextFrame.end();
            });
            if (next == FFinishing.end()) break;
            job = std::move(*next);
            FFinishing.erase(next);
        }
        std::unique_lock<TKResourceSection> entered;
        if (job.Section) entered = std::unique_lock<TKResourceSection>(*job.Section);
        tInFinish = true;
        tFinishAgain = false;
        CallGuarded(job.Finish, Sender, "finishing");
        tInFinish = false;
        if (tFinishAgain) {
            std::lock_guard<std::recursive_mutex> list(FListLock);
            goOnNextFrame.push_back(job.Id);
            FFinishing.push_back(std::move(job));
        }
    }
}

bool TKAsyncResourceThread::IsFinishing(const KMethod& Callback) const {
    std::lock_guard<std::recursive_mutex> list(FListLock);
    return Callback.Assigned() &&
           std::any_of(FFinishing.begin(), FFinishing.end(), [&](const TKCB& Job) { return Job.Callback == Callback; });
}

bool TKAsyncResourceThread::WaitIdle(double TimeoutSeconds) {
    std::unique_lock<std::mutex> state(FStateLock);
    return FWake.wait_for(state, std::chrono::duration<double>(TimeoutSeconds),
                          [this] { return FQueued == 0 && !FInJob; });
}

void TKAsyncResourceThread::SetPriority(TKThreadPriority Priority) {
    FPriority = Priority;
    ApplyPriority();
}

void TKAsyncResourceThread::ApplyPriority() {
    const int tid = FTid.load();
    if (tid == 0) return;  // the thread applies it when it starts
    const int nice = std::clamp(FBaseNice.load() - FPriority.load() * KNicePerStep, -20, 19);
    // Raising a thread above the process's priority needs a privilege; without it the
    // thread keeps its priority.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

// ---------------------------------------------------------------------------
// The manager

TKAsyncResourceManager::TKAsyncResourceManager() : Thread(std::make_unique<TKAsyncResourceThread>(this)) {}

TKAsyncResourceManager::~TKAsyncResourceManager() = default;

bool TKAsyncResourceManager::Enqueue(const TKResourceSectionRef& Section, const KMethod& Callback,
                                     const KMethod& Finish, const void* Device) {
    return Thread->Enqueue(Section, Callback, Finish, Device);
}

bool TKAsyncResourceManager::Dequeue(const KMethod& Callback) { return Thread->Dequeue(Callback); }

void TKAsyncResourceManager::Suspend() { Thread->Pause(); }

void TKAsyncResourceManager::Resume() { Thread->Unpause(); }

void TKAsyncResourceManager::FrameStart() {
    ResumeThread();
    Thread->RunFinishers(this);
}

TKAsyncResourcePause::TKAsyncResourcePause() : FManager(GAsyncResourceManager) {
    if (FManager) FManager->Suspend();
}

TKAsyncResourcePause::~TKAsyncResourcePause() {
    if (FManager) FManager->Resume();
}

void EnsureGAsyncResourceManager() {
    if (GAsyncResourceManager) return;
    StartupLogAdd("creating GAsyncResourceManager");
    GAsyncResourceManager = new TKAsyncResourceManager();
    if (GMainloop) GMainloop->SetFrameStartHook(GAsyncResourceManager);
    SetAsyncThreadControl(GAsyncResourceManager);
}

void DestroyGAsyncResourceManager() {
    if (!GAsyncResourceManager) return;
    if (GetAsyncThreadControl() == GAsyncResourceManager) SetAsyncThreadControl(nullptr);
    if (GMainloop) GMainloop->SetFrameStartHook(nullptr);
    delete GAsyncResourceManager;
    GAsyncResourceManager = nullptr;
}

}  // namespace zarn
