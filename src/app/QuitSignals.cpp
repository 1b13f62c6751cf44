#include "app/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zarn {

namespace {

// [0] is written by the handler, [1] read by the event loop.
int GSignalSockets[2] = {-1, -1};

void HandleQuitSignal(int) {
    const int savedErrno = errno;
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

TKQuitSignals::TKQuitSignals(void (*OnSignal)()) : FOnSignal(OnSignal) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, GSignalSockets) != 0) return;
    FNotifier = std::make_unique<QSocketNotifier>(GSignalSockets[1], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
        char buffer[16];
        while (read(GSignalSockets[1], buffer, sizeof buffer) > 0) {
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
