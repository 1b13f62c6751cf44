// The one way a thread beside the frame runs its work: an exception that
// leaves the work (a std::bad_alloc when the machine or the program's memory
// account has no room, any other) becomes a log line and the failure of the
// work's owner, never the end of the program. Without a guard, an exception
// that leaves a thread's function calls std::terminate: a hundred HTTP
// requests whose bodies took what an address-space limit allowed aborted the
// program with "terminate called after throwing an instance of
// 'std::bad_alloc'".
//
// Every std::thread of the program runs its function through RunGuarded.
#pragma once

#include <utility>

namespace zarn {

// The text of the exception being handled: "out of memory" for a
// std::bad_alloc, what() for another std::exception. Call it only inside a
// catch block; the text lives as long as the exception.
const char* CurrentFailureText() noexcept;

// Where RunGuarded logs: the program's log puts its own (core/runtime/Log);
// until then, and in programs without it, standard error. Where names the
// thread's work ("HTTP request", "UDP receive").
using TKThreadFailureLog = void (*)(const char* Where, const char* What);
void SetThreadFailureLog(TKThreadFailureLog Log) noexcept;
void LogThreadFailure(const char* Where, const char* What) noexcept;

// Runs Body(); an exception that leaves it is logged as "[Where]: text" and
// handed to Failed(text) (make it the owner's failure: the node's status, a
// failed result), whose own exceptions are dropped.
template <typename TBody, typename TFailed>
void RunGuarded(const char* Where, TBody&& Body, TFailed&& Failed) noexcept {
    try {
        std::forward<TBody>(Body)();
    } catch (...) {
        const char* what = CurrentFailureText();
        LogThreadFailure(Where, what);
        try {
            Failed(what);
        } catch (...) {
        }
    }
}

template <typename TBody>
void RunGuarded(const char* Where, TBody&& Body) noexcept {
    RunGuarded(Where, std::forward<TBody>(Body), [](const char*) {});
}

}  // namespace zarn
