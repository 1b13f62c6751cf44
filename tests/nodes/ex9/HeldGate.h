// A gate for the hooks of work beside the frame (an effect's compile, a program's link):
// while it is closed, each call of Hook waits in it, and the test learns by Arrived
// that the work is under way; Open lets them all go. Events only, no clock.
#pragma once

#include <condition_variable>
#include <mutex>

namespace zarn::test {

class TKHeldGate {
public:
    static void Hook() {
        std::unique_lock lock(FLock);
        ++FArrived;
        FChanged.notify_all();
        FChanged.wait(lock, [] { return FOpen; });
    }
    static void Close() {
        std::lock_guard lock(FLock);
        FOpen = false;
        FArrived = 0;
    }
    static void Open() {
        {
            std::lock_guard lock(FLock);
            FOpen = true;
        }
        FChanged.notify_all();
    }
    // Blocks until Count calls came since Close.
    static void WaitArrived(int Count) {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [&] { return FArrived >= Count; });
    }
    static int Arrived() {
        std::lock_guard lock(FLock);
        return FArrived;
    }

private:
    static inline std::mutex FLock;
    static inline std::condition_variable FChanged;
    static inline bool FOpen = true;
    static inline int FArrived = 0;
};

}  // namespace zarn::test
