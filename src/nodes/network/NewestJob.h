// TKNewestJob: work whose cost grows with what a peer sent (a parse of a
// fetched document), run beside the frame on a thread of its own, one job at
// a time, at idle priority. Only the newest job counts: a job handed over while another waits
// replaces it, and the result of a job that a newer one (or Cancel) overtook
// is never handed out. The frame looks in with Take and gets a finished
// result, so no frame waits for the work, however large its input.
//
// A job gets a stop flag, which it should look at now and then: it is set
// when a newer job waits or the object is destroyed, and the destructor
// waits for the job running to return. The thread starts with the first
// Submit. Every call but the job's own runs on the GUI thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/net/ThreadPriority.h"
#include "utils/ThreadGuard.h"

namespace zarn {

template <typename TResult>
class TKNewestJob {
public:
    using TKJob = std::function<TResult(const std::atomic<bool>& Stop)>;

    TKNewestJob() = default;
    ~TKNewestJob() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FEnding = true;
            FStop = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) FThread.join();
    }
    TKNewestJob(const TKNewestJob&) = delete;
    TKNewestJob& operator=(const TKNewestJob&) = delete;

    // Hands Job over; a job waiting or running is overtaken.
    void Submit(TKJob Job) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            ++FNewest;
            FWaiting = std::move(Job);
            FResult.reset();
            FStop = true;  // the job running is overtaken
        }
        FWake.notify_all();
        if (!FThread.joinable()) {
            // A parse of what a peer sent runs below the frame.
            FThread = std::thread([this] {
                RunBesideTheFrame();
                RunGuarded("parse", [this] { Run(); });
            });
        }
    }
    // No result of a job handed over so far will be handed out.
    void Cancel() {
        std::lock_guard<std::mutex> lock(FLock);
        ++FNewest;
        FWaiting = nullptr;
        FResult.reset();
        FStop = true;
    }
    // The newest job's result, once it is done: true, and Result holds it.
    bool Take(TResult& Result) {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FResult) return false;
        Result = std::move(*FResult);
        FResult.reset();
        return true;
    }
    // A job waits or runs whose result has not been taken.
    bool Busy() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FWaiting != nullptr || FRunning == FNewest;
    }
    // Called on the thread before each job starts (tests hold a job there).
    std::function<void()> BeforeJob;

private:
    void Run() {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FWake.wait(lock, [this] { return FEnding || FWaiting != nullptr; });
            if (FEnding) return;
            TKJob job = std::move(FWaiting);
            FWaiting = nullptr;
            const std::uint64_t ticket = FNewest;
            FRunning = ticket;
            FStop = false;
            lock.unlock();
            if (BeforeJob) BeforeJob();
            std::optional<TResult> result;
            // A job that fails on the way (no memory for what a peer sent) is
            // logged and gives no result, as an overtaken one.
            if (!FStop) RunGuarded("parse", [&] { result.emplace(job(FStop)); }, [&](const char*) { result.reset(); });
            job = nullptr;  // what it holds goes here, not in a frame
            lock.lock();
            FRunning = 0;
            if (ticket == FNewest && !FStop && result) FResult = std::move(result);
            if (!FResult) {
                // An overtaken result is freed beside the frame too.
                lock.unlock();
                result.reset();
                lock.lock();
            }
        }
    }

    mutable std::mutex FLock;
    std::condition_variable FWake;
    TKJob FWaiting;                  // under FLock
    std::optional<TResult> FResult;  // under FLock: the newest job's, not taken yet
    std::uint64_t FNewest = 0;       // under FLock: the ticket of the newest job
    std::uint64_t FRunning = 0;      // under FLock: the ticket of the job running, 0: none
    bool FEnding = false;            // under FLock
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

}  // namespace zarn
