// SIGINT and SIGTERM become an orderly quit: the signal handler only writes a
// byte into a socket pair; Qt's event loop reads it and asks the main loop to
// quit, so patches close and units finalize as after the Quit command.
#pragma once

#include <QSocketNotifier>
#include <memory>

namespace zarn {

class TKQuitSignals {
public:
    // Installs the handlers for SIGINT and SIGTERM; OnSignal runs on the
    // thread of the event loop after one or more signals arrived.
    explicit TKQuitSignals(void (*OnSignal)());
    // Restores the default handlers.
    ~TKQuitSignals();
    TKQuitSignals(const TKQuitSignals&) = delete;
    TKQuitSignals& operator=(const TKQuitSignals&) = delete;

private:
    void (*FOnSignal)();
    std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace zarn
