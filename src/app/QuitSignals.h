// SIGINT and SIGTERM become an orderly quit: the signal handler writes a byte
// into a socket pair; Qt's event loop reads it and asks the main loop to quit,
// so patches close and units finalize as after the Quit command.
//
// A second signal ends the program in the handler itself, whatever the main
// thread is doing (a frame held by a long compile or load never reads the
// socket): at once when the first one is still unread, and when a quit can
// not ask anybody (headless) after any first one. Where a quit asks about
// modified patches, a signal after the first was taken asks again. The
// helper processes die with the program (their parent-death signal); the
// temporary files of writes under way (a copy, a replaced file, a recording)
// are removed before it ends (utils/Temporaries.h).
#pragma once

#include <QSocketNotifier>
#include <memory>

namespace zarn {

class TKQuitSignals {
public:
    // Installs the handlers for SIGINT and SIGTERM; OnSignal runs on the
    // thread of the event loop once for each signal that reached it.
    explicit TKQuitSignals(void (*OnSignal)());
    // Restores the default handlers.
    ~TKQuitSignals();
    TKQuitSignals(const TKQuitSignals&) = delete;
    TKQuitSignals& operator=(const TKQuitSignals&) = delete;

    // Whether a quit asks the user (a signal after the first taken asks
    // again); false, the default: a second signal ends the program at once.
    static void SetEachSignalAsks(bool Asks);
    // The exit code of a program that a second signal ended.
    static constexpr int KSecondSignalExitCode = 0;

private:
    void (*FOnSignal)();
    std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace zarn
