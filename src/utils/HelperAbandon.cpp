#include "utils/HelperAbandon.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zarn {

namespace {

thread_local TKHelperAbandon* tWorkToken = nullptr;

}  // namespace

TKHelperAbandonScope::TKHelperAbandonScope(TKHelperAbandon* Token) : FOuter(tWorkToken) {
    tWorkToken = Token;
}

TKHelperAbandonScope::~TKHelperAbandonScope() { tWorkToken = FOuter; }

TKHelperAbandon* ThreadHelperAbandon() { return tWorkToken; }

bool ThreadWorkAbandoned() { return tWorkToken && tWorkToken->Abandoned(); }

bool TKHelperAbandon::Attach(const TKHelperSession& Session) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FAbandoned) return false;
    FWorker.Reset(Session.Pid() > 0 ? int(::syscall(SYS_pidfd_open, Session.Pid(), 0)) : -1);
    return true;
}

void TKHelperAbandon::Detach() {
    std::lock_guard<std::mutex> lock(FLock);
    FWorker.Reset();
}

void TKHelperAbandon::Abandon() {
    std::lock_guard<std::mutex> lock(FLock);
    FAbandoned = true;
    // Without a process descriptor (an old kernel) the worker runs on to its
    // limits; its result is dropped all the same.
    if (FWorker.Valid()) ::syscall(SYS_pidfd_send_signal, FWorker.Get(), SIGKILL, nullptr, 0);
    FWorker.Reset();
}

bool TKHelperAbandon::Abandoned() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FAbandoned;
}

}  // namespace zarn
