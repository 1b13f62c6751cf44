#include "app/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "utils/Temporaries.h"

namespace zarn {

namespace {

// [0] is written by the handler, [1] read by the event loop.
int GSignalSockets[2] = {-1, -1};
// What the handler reads (lock-free atomics are safe in a handler): the
// signals received, those the event loop has not taken yet, and whether a
// quit asks the user.
std::atomic<int> GReceived{0};
std::atomic<int> GUntaken{0};
std::atomic<bool> GEachSignalAsks{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads these atomics");

void HandleQuitSignal(int) {
    const int savedErrno = errno;
    const int received = GReceived.fetch_add(1) + 1;
    const int untaken = GUntaken.fetch_add(1) + 1;
    // A second signal: the first one's quit did not end the program, or the
    // main thread never got to it (a frame it is held in). Nothing the
    // program holds outlives it: its helpers die with it, and the temporary
    // files of the writes under way are removed first.
    if (untaken >= 2 || (received >= 2 && !GEachSignalAsks.load())) {
        RemoveTemporariesNow();
        _exit(TKQuitSignals::KSecondSignalExitCode);
    }
    const char byte = 1;
    // A full socket buffer means a quit is already on its way.
    [[maybe_unused]] ssize_t n = write(GSignalSockets[0], &byte, 1);
    errno = savedErrno;
}

void InstallHandler(int Signal, void (*Handler)(int)) {
    struct sigaction action {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(Signal, &action, nullptr);
}

}  // namespace

void TKQuitSignals::SetEachSignalAsks(bool Asks) { GEachSignalAsks = Asks; }

TKQuitSignals::TKQuitSignals(void (*OnSignal)()) : FOnSignal(OnSignal) {
    GReceived = 0;
    GUntaken = 0;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, GSignalSockets) != 0) return;
    FNotifier = std::make_unique<QSocketNotifier>(GSignalSockets[1], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
        char buffer[16];
        ssize_t n = 0;
        while ((n = read(GSignalSockets[1], buffer, sizeof buffer)) > 0) {
            // Taken: a signal after these is a new request (asked again where a quit asks).
            GUntaken.fetch_sub(static_cast<int>(n));
            for (ssize_t i = 0; i < n; ++i)
                if (FOnSignal) FOnSignal();
        }
    });
    InstallHandler(SIGINT, HandleQuitSignal);
    InstallHandler(SIGTERM, HandleQuitSignal);
}

TKQuitSignals::~TKQuitSignals() {
    InstallHandler(SIGINT, SIG_DFL);
    InstallHandler(SIGTERM, SIG_DFL);
    FNotifier.reset();
    for (int& fd : GSignalSockets) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace zarn
