#include "cluster/SideWorker.h"

#include <pthread.h>

#include <exception>

#include "core/runtime/Log.h"

namespace zarn {

TKSideWorker::~TKSideWorker() { Stop(); }

void TKSideWorker::Stop() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
        FJobs.clear();
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
    std::lock_guard<std::mutex> lock(FLock);
    FStop = false;
}

void TKSideWorker::Post(std::function<void()> Job) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FJobs.push_back(std::move(Job));
        if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    }
    FWake.notify_one();
}

void TKSideWorker::Run() {
    pthread_setname_np(pthread_self(), FName);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(FLock);
            FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
            if (FStop) return;
            job = std::move(FJobs.front());
            FJobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            ProgramLog().Error(std::string("cluster worker: ") + e.what());
        }
    }
}

}  // namespace zarn
