#include "core/runtime/MainThreadPost.h"

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "core/runtime/Log.h"

namespace zarn {

namespace {

struct TKPosts {
    std::mutex Lock;
    std::deque<std::function<void()>> Posted;  // under Lock
};

// Never destroyed: threads beside the main one (the socket loop reporting a
// connection it closed for a client already gone) post while the process
// exits, after the static destructors ran; a queue destroyed there was
// written after it was freed.
TKPosts& Posts() {
    static auto* posts = new TKPosts;
    return *posts;
}

std::atomic<TKPostWaker> GPostWaker{nullptr};

}  // namespace

void MainThreadPost(std::function<void()> Fn) {
    if (!Fn) return;
    {
        TKPosts& posts = Posts();
        std::lock_guard<std::mutex> lock(posts.Lock);
        posts.Posted.push_back(std::move(Fn));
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
            TKPosts& posts = Posts();
            std::lock_guard<std::mutex> lock(posts.Lock);
            if (posts.Posted.empty()) return count;
            fn = std::move(posts.Posted.front());
            posts.Posted.pop_front();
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
    TKPosts& posts = Posts();
    std::lock_guard<std::mutex> lock(posts.Lock);
    return posts.Posted.size();
}

void SetPostWaker(TKPostWaker Waker) { GPostWaker.store(Waker); }

}  // namespace zarn
