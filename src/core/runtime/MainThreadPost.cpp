#include "core/runtime/MainThreadPost.h"

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "core/runtime/Log.h"

namespace zarn {

namespace {

std::mutex GPostLock;
std::deque<std::function<void()>> GPosted;  // under GPostLock
std::atomic<TKPostWaker> GPostWaker{nullptr};

}  // namespace

void MainThreadPost(std::function<void()> Fn) {
    if (!Fn) return;
    {
        std::lock_guard<std::mutex> lock(GPostLock);
        GPosted.push_back(std::move(Fn));
    }
    if (TKPostWaker waker = GPostWaker.load()) waker();
}

// Only what was posted when the drain began: a thread that posts as fast as
// the functions run (a device flooding its reports) cannot keep the GUI
// thread in here, and the frame gets its turn in between.
std::size_t DrainPosted() {
    std::size_t left = PostedCount();
    std::size_t count = 0;
    for (; left > 0; --left) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(GPostLock);
            if (GPosted.empty()) return count;
            fn = std::move(GPosted.front());
            GPosted.pop_front();
        }
        ++count;
        try {
            fn();
        } catch (const std::exception& e) {
            EnsureLog();
            GLog->Warning(std::string("posted call: unexpected error: ") + e.what());
        }
    }
    return count;
}

std::size_t PostedCount() {
    std::lock_guard<std::mutex> lock(GPostLock);
    return GPosted.size();
}

void SetPostWaker(TKPostWaker Waker) { GPostWaker.store(Waker); }

}  // namespace zarn
