// Abandoning a helper call from another thread: the work that decodes a file in
// a helper process (utils/HelperProcess.h) runs beside the frame, and whoever
// wanted its result (a texture, a mesh) may go while it runs. Waiting for the
// call would hold the one who goes; letting it run on holds the thread that
// made it (the resource loader, for every other file) for as long as the
// helper's limits allow. An abandon token ends it instead: the working thread
// attaches its session to the token around the call, and Abandon, from any
// thread, kills the attached worker (the call then fails at once, as for any
// worker that ended) and makes every later Attach fail, so work abandoned
// before it reached its helper never starts one.
//
// The token keeps a process descriptor of its own on the worker, taken while
// the worker waits for its first request (its id still names it), so a signal
// never reaches another process that took the id since. Any thread.
//
// A thread doing work that someone may call off (the resource loader's work:
// a quit, or the resource that asked for it going) names its token for the
// work with TKHelperAbandonScope: every helper session opened on that thread
// meanwhile attaches to it by itself (TKHelperService::Open), so no decoder
// of any kind holds a called-off load, and the work's own steps between calls
// ask ThreadWorkAbandoned.
#pragma once

#include <mutex>

#include "utils/HelperProcess.h"

namespace zarn {

class TKHelperAbandon {
public:
    TKHelperAbandon() = default;
    TKHelperAbandon(const TKHelperAbandon&) = delete;
    TKHelperAbandon& operator=(const TKHelperAbandon&) = delete;

    // Before the first call of a new session: false when the work was abandoned
    // (the caller then drops the session and gives up).
    bool Attach(const TKHelperSession& Session);
    // After the last call, before the session goes.
    void Detach();
    // Kills the attached worker, if any; every later Attach fails.
    void Abandon();
    bool Abandoned() const;

private:
    mutable std::mutex FLock;
    TKHelperFd FWorker;  // a process descriptor on the attached worker
    bool FAbandoned = false;
};

// Names Token as the calling thread's work token while it lives (scopes nest:
// the inner one rules until it ends).
class TKHelperAbandonScope {
public:
    explicit TKHelperAbandonScope(TKHelperAbandon* Token);
    ~TKHelperAbandonScope();
    TKHelperAbandonScope(const TKHelperAbandonScope&) = delete;
    TKHelperAbandonScope& operator=(const TKHelperAbandonScope&) = delete;

private:
    TKHelperAbandon* FOuter;
};

// The calling thread's work token (null outside any scope).
TKHelperAbandon* ThreadHelperAbandon();
// Whether the calling thread's work was called off (false outside any scope).
bool ThreadWorkAbandoned();

}  // namespace zarn
