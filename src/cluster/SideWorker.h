// TKSideWorker: one thread beside the frame for the cluster's long jobs (a
// graph dump built and sent for a client, a large value text read for a
// pin). Jobs run one after the other in the order posted; the frame never
// waits for them. The owner looks at what a job left behind through state of
// its own (under a lock or atomic). The destructor drops jobs not yet
// begun, waits for the running one and joins the thread (Stop does it
// earlier), so whatever the jobs use must outlive the worker or its Stop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace zarn {

class TKSideWorker {
public:
    // Name: the thread's name as the system shows it (at most 15 bytes), so
    // that its processor time can be told from the frame's and the others'.
    explicit TKSideWorker(const char* Name = "zarn-side") : FName(Name) {}
    ~TKSideWorker();
    TKSideWorker(const TKSideWorker&) = delete;
    TKSideWorker& operator=(const TKSideWorker&) = delete;

    // Queues Job; the thread starts with the first one.
    void Post(std::function<void()> Job);
    // Lets the thread free what Value holds (its last owner): a buffer of
    // tens of megabytes freed in the frame costs the frame the return of
    // every page it touched.
    template <typename T>
    void Free(T&& Value) {
        auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(Value));
        // Moved all the way in: a copy left with the caller could be the
        // last one, dropped after the job's.
        Post([held = std::move(held)]() mutable { held.reset(); });
    }
    // Drops the jobs not yet begun, waits for the running one; Post starts
    // the thread again.
    void Stop();

private:
    void Run();
    const char* FName;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;  // under FLock
    bool FStop = false;                        // under FLock
    std::thread FThread;
};

}  // namespace zarn
