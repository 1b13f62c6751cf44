#include "utils/ThreadGuard.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <new>

namespace zarn {

namespace {
std::atomic<TKThreadFailureLog> GThreadFailureLog{nullptr};
}  // namespace

const char* CurrentFailureText() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& E) {
        return E.what();
    } catch (...) {
        return "unknown failure";
    }
}

void SetThreadFailureLog(TKThreadFailureLog Log) noexcept { GThreadFailureLog.store(Log); }

void LogThreadFailure(const char* Where, const char* What) noexcept {
    if (TKThreadFailureLog log = GThreadFailureLog.load()) {
        // Without memory for the line, the line is lost rather than the program.
        try {
            log(Where, What);
            return;
        } catch (...) {
        }
    }
    std::fprintf(stderr, "[%s]: %s\n", Where, What);
}

}  // namespace zarn
