// The asynchronous resource loader: order, removal of jobs of destroyed resources,
// the pause between jobs and the GUI-thread part of loading.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../../../core/LogCapture.h"
#include "../../../support/Patience.h"
#include "core/runtime/CoreSingletons.h"
#include "nodes/ex9/AsyncResources.h"

namespace zarn::test {
namespace {

constexpr double KPatience = double(zarn::test::KTestPatience.count());  // a hang, not a slow loader

// Stands in for a device resource: a section shared with its jobs, a load that runs
// on the loader thread and a finish that runs on the GUI thread.
class TKFakeResource {
public:
    TKFakeResource(TKAsyncResourceManager& AManager, int AId, std::vector<int>* AOrder = nullptr)
        : Manager(AManager), Id(AId), Order(AOrder) {}
    // As a device resource does: inside its section, its jobs leave the queue.
    ~TKFakeResource() {
        std::lock_guard<TKResourceSection> lock(*Section);
        Manager.Dequeue(LoadMethod());
    }
    KMethod LoadMethod() { return KMethod::Of<&TKFakeResource::Load>(this); }
    KMethod FinishMethod() { return KMethod::Of<&TKFakeResource::Finish>(this); }
    void Queue(bool WithFinish = false) {
        Manager.Enqueue(Section, LoadMethod(), WithFinish ? FinishMethod() : KMethod());
    }

    void Load(void*, const TKVariant&) {
        LoaderThread = std::this_thread::get_id();
        if (Order) Order->push_back(Id);  // only the loader thread writes it
        ++Loads;
        if (Blocker) Blocker->get();
        if (Throws) throw EKError("file not found");
        if (DeferredBlocker)
            DeferLoaderWork([blocker = *DeferredBlocker, this] {
                blocker.get();
                DeferredDone = true;
            });
    }
    void Finish(void*, const TKVariant&) {
        FinishThread = std::this_thread::get_id();
        ++Finishes;
        // Work to take in: a part within the frame's budget, the rest next frame.
        if (Work == 0) return;
        const std::size_t taken = TakeFinishBudget(Work);
        Work -= taken;
        if (Order) Order->push_back(Id);
        if (Work > 0) {
            EXPECT_TRUE(FinishAgainNextFrame());
        }
    }

    TKAsyncResourceManager& Manager;
    int Id;
    std::vector<int>* Order;
    TKResourceSectionRef Section = std::make_shared<TKResourceSection>();
    std::atomic<int> Loads{0};
    std::atomic<int> Finishes{0};
    std::thread::id LoaderThread;
    std::thread::id FinishThread;
    std::shared_future<void>* Blocker = nullptr;
    // Work handed to DeferLoaderWork by the load, held until the future is set.
    std::shared_future<void>* DeferredBlocker = nullptr;
    std::atomic<bool> DeferredDone{false};
    bool Throws = false;
    std::size_t Work = 0;  // bytes the finish takes in
};

class AsyncResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyCoreSingletons();
        EnsureCoreSingletons();
        Log = std::make_unique<TKLogCapture>();
        Manager = std::make_unique<TKAsyncResourceManager>();
    }
    void TearDown() override {
        Manager.reset();
        Log.reset();
        DestroyCoreSingletons();
    }
    bool WaitIdle() { return Manager->Thread->WaitIdle(KPatience); }
    // Spins (yielding) until Condition holds or the patience runs out.
    template <typename F>
    static bool WaitFor(F Condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(KPatience);
        while (!Condition())
            if (std::chrono::steady_clock::now() > end)
                return false;
            else
                std::this_thread::yield();
        return true;
    }

    std::unique_ptr<TKLogCapture> Log;
    std::unique_ptr<TKAsyncResourceManager> Manager;
};

TEST_F(AsyncResourcesTest, JobsRunInQueueOrderOnTheLoaderThreadOnceFramesStart) {
    std::vector<int> order;
    TKFakeResource a(*Manager, 1, &order), b(*Manager, 2, &order), c(*Manager, 3, &order);
    a.Queue();
    b.Queue();
    c.Queue();
    EXPECT_EQ(Manager->Thread->JobCount(), 3);
    EXPECT_EQ(Manager->Thread->IndexOfJob(b.LoadMethod()), 1);
    // The thread waits for the first frame.
    EXPECT_FALSE(Manager->Thread->WaitIdle(0.05));
    EXPECT_EQ(a.Loads, 0);

    Manager->FrameStart();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(a.LoaderThread, std::this_thread::get_id());
    EXPECT_EQ(Manager->Thread->JobCount(), 0);
}

// The Finish parts of a frame take in at most the frame's budget between them: a
// big one goes on over several frames, behind the others (a small one waits at
// most one frame for it), and one dropped while it goes on never runs again.
TEST_F(AsyncResourcesTest, FinishPartsShareEachFramesBudgetAndGoOnNextFrame) {
    EXPECT_EQ(TakeFinishBudget(123), 123u);  // outside a Finish nothing bounds it
    EXPECT_FALSE(FinishAgainNextFrame());
    std::vector<int> order;  // the finishes of each frame, by resource
    TKFakeResource big(*Manager, 1), small(*Manager, 2);
    auto doomed = std::make_unique<TKFakeResource>(*Manager, 4);
    big.Work = KFinishBytesPerFrame * 5 / 2;
    small.Work = 100;
    doomed->Work = KFinishBytesPerFrame * 3;
    Manager->FrameStart();  // the loader runs from here on
    for (TKFakeResource* r : {&big, &small, doomed.get()}) r->Queue(true);
    ASSERT_TRUE(WaitIdle());
    for (TKFakeResource* r : {&big, &small, doomed.get()}) r->Order = &order;
    std::vector<std::vector<int>> frames;
    for (int frame = 0; frame < 6; ++frame) {
        order.clear();
        Manager->FrameStart();
        frames.push_back(order);
        if (frame == 1) doomed.reset();
    }
    // 1: the big one takes the whole budget; 2: the small one, then the doomed one
    // takes what is left; the doomed one goes, and the big one ends in two more.
    EXPECT_EQ(frames, (std::vector<std::vector<int>>{{1}, {2, 4}, {1}, {1}, {}, {}}));
    EXPECT_EQ(big.Work, 0u);
    EXPECT_EQ(small.Work, 0u);
    EXPECT_FALSE(Manager->Thread->IsFinishing(big.LoadMethod()));
}

TEST_F(AsyncResourcesTest, AResourceDestroyedWhileQueuedNeverRunsItsJobsEvenWhenQueuedTwice) {
    // Before the fix a resource asked to load twice left its second job behind when it
    // was destroyed, and the loader then called into freed memory.
    std::vector<int> order;
    auto doomed = std::make_unique<TKFakeResource>(*Manager, 1, &order);
    TKFakeResource survivor(*Manager, 2, &order);
    doomed->Queue();
    survivor.Queue();
    doomed->Queue();
    doomed.reset();
    EXPECT_EQ(Manager->Thread->JobCount(), 1);
    Manager->FrameStart();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(order, (std::vector<int>{2}));
}

TEST_F(AsyncResourcesTest, TheLoaderWaitingOnASectionSkipsAJobRemovedMeanwhile) {
    // The loader has picked the first job and waits for its section, which the GUI
    // thread holds while it destroys the resource: the section must outlive the
    // resource and the removed job must not run.
    auto doomed = std::make_unique<TKFakeResource>(*Manager, 1);
    TKResourceSectionRef section = doomed->Section;
    std::unique_lock<TKResourceSection> held(*section);
    doomed->Queue();
    Manager->FrameStart();
    ASSERT_TRUE(WaitFor([&] { return Manager->Thread->IsInJob(); }));
    Manager->Dequeue(doomed->LoadMethod());
    held.unlock();
    section.reset();
    std::atomic<int>* loads = &doomed->Loads;
    EXPECT_EQ(*loads, 0);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(*loads, 0);
    doomed.reset();
}

TEST_F(AsyncResourcesTest, SuspendWaitsForTheRunningJobAndHoldsTheQueueUntilResume) {
    std::promise<void> release;
    std::shared_future<void> blocker = release.get_future().share();
    TKFakeResource running(*Manager, 1), waiting(*Manager, 2);
    running.Blocker = &blocker;
    running.Queue();
    waiting.Queue();
    Manager->FrameStart();
    ASSERT_TRUE(WaitFor([&] { return running.Loads.load() == 1; }));

    // Another thread pauses the loader while the first job runs.
    std::atomic<bool> suspended{false};
    std::atomic<int> loadsWhenSuspended{-1};
    std::promise<void> resume;
    std::thread pauser([&] {
        Manager->Suspend();
        loadsWhenSuspended = running.Loads + waiting.Loads;
        suspended = true;
        resume.get_future().wait();
        Manager->Resume();
    });
    ASSERT_TRUE(WaitFor([&] { return Manager->IsSuspended(); }));
    EXPECT_FALSE(suspended);  // still waiting for the running job
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return suspended.load(); }));
    EXPECT_FALSE(Manager->Thread->IsInJob());
    EXPECT_EQ(loadsWhenSuspended, 1);
    EXPECT_EQ(waiting.Loads, 0);  // nothing starts while paused
    resume.set_value();
    pauser.join();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(waiting.Loads, 1);
}

TEST_F(AsyncResourcesTest, SuspendNestsAndTheGuiThreadStillQueuesWhilePaused) {
    TKFakeResource resource(*Manager, 1);
    Manager->FrameStart();
    Manager->Suspend();
    Manager->Suspend();
    resource.Queue();  // the GUI thread holds the queue and may still change it
    Manager->Resume();
    EXPECT_TRUE(Manager->IsSuspended());
    EXPECT_FALSE(Manager->Thread->WaitIdle(0.05));
    EXPECT_EQ(resource.Loads, 0);
    Manager->Resume();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(resource.Loads, 1);
}

// Work a load defers runs outside the job, so a Suspend may come while it runs.
// The loader then goes back into the job only after the Resume: back in it, it
// stopped at the job list the Suspend holds, and a Suspend nested in the first
// waited for that job to end for ever. Several rounds: the loader's way back is
// short, and the GUI side may look before it is taken.
TEST_F(AsyncResourcesTest, ALoaderBackFromDeferredWorkWaitsOutASuspendAndANestedOne) {
    Manager->FrameStart();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::promise<void> release;
        std::shared_future<void> blocker = release.get_future().share();
        TKFakeResource resource(*Manager, round);
        resource.DeferredBlocker = &blocker;
        resource.Queue(true);
        ASSERT_TRUE(WaitFor([&] { return resource.Loads.load() == 1 && !Manager->Thread->IsInJob(); }));
        // The GUI thread's part, on a thread of its own: a hang shows as a failure.
        std::atomic<bool> done{false};
        std::thread gui([&] {
            Manager->Suspend();  // the loader is outside the job: at once
            release.set_value();
            while (!resource.DeferredDone) std::this_thread::yield();
            // Time for the loader to take its way back, were it open to it.
            for (int i = 0; i < 1000 && !Manager->Thread->IsInJob(); ++i) std::this_thread::yield();
            EXPECT_FALSE(Manager->Thread->IsInJob());
            Manager->Suspend();
            Manager->Resume();
            Manager->Resume();
            done = true;
        });
        if (!WaitFor([&] { return done.load(); })) {
            ADD_FAILURE() << "a nested Suspend waited for a job stopped at the job list";
            std::fflush(nullptr);
            std::_Exit(1);  // the loader and the GUI side wait for each other: no way back
        }
        gui.join();
        ASSERT_TRUE(WaitIdle());
        Manager->FrameStart();
        EXPECT_EQ(resource.Finishes, 1);
    }
}

TEST_F(AsyncResourcesTest, TheFinishPartRunsOnTheGuiThreadAtTheNextFrameStart) {
    TKFakeResource resource(*Manager, 1), dropped(*Manager, 2);
    resource.Queue(true);
    dropped.Queue(true);
    Manager->ResumeThread();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(resource.Loads, 1);
    EXPECT_EQ(resource.Finishes, 0);
    // A resource that goes after its load but before its finish never finishes.
    Manager->Dequeue(dropped.LoadMethod());
    Manager->FrameStart();
    EXPECT_EQ(resource.Finishes, 1);
    EXPECT_EQ(resource.FinishThread, std::this_thread::get_id());
    EXPECT_EQ(dropped.Finishes, 0);
    Manager->FrameStart();
    EXPECT_EQ(resource.Finishes, 1);
}

TEST_F(AsyncResourcesTest, AFailingJobIsLoggedAndTheNextOneRuns) {
    TKFakeResource failing(*Manager, 1), next(*Manager, 2);
    failing.Throws = true;
    failing.Queue(true);
    next.Queue();
    Manager->FrameStart();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(next.Loads, 1);
    GLog->Flush();  // entries of other threads arrive with the next flush
    EXPECT_TRUE(Log->Has(cmlWarning, "[async resource loader] error in loading: file not found"));
    Manager->FrameStart();
    EXPECT_EQ(failing.Finishes, 0);  // a failed load is not finished
    EXPECT_FALSE(Manager->Dequeue(KMethod()));
}

TEST_F(AsyncResourcesTest, TheGlobalLoaderIsTheFrameStartHookAndTheThreadControl) {
    EnsureGAsyncResourceManager();
    EXPECT_EQ(GetAsyncThreadControl(), GAsyncResourceManager);
    {
        TKFakeResource resource(*GAsyncResourceManager, 1);
        resource.Queue();
        GMainloop->Tick();
        ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(KPatience));
        EXPECT_EQ(resource.Loads, 1);
    }
    GAsyncResourceManager->SetThreadPriority(tpLowest);
    DestroyGAsyncResourceManager();
    EXPECT_EQ(GetAsyncThreadControl(), nullptr);
    GMainloop->Tick();  // no hook left behind
}

}  // namespace
}  // namespace zarn::test
