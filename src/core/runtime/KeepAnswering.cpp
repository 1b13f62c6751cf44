#include "core/runtime/KeepAnswering.h"

#include <chrono>
#include <thread>

#include "core/runtime/MainLoop.h"

namespace zarn {

namespace detail {
IKAnswerHook* GAnswerHook = nullptr;
thread_local std::int64_t GAnswerWork = 0;
}  // namespace detail

namespace {

std::thread::id GGuiThread;
TKAnswerClock GClockFn = nullptr;
bool GAnswering = false;
double GLastAnswered = 0;

double Now() {
    if (GClockFn) return GClockFn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void SetAnswerHook(IKAnswerHook* Hook) {
    detail::GAnswerHook = Hook;
    GGuiThread = std::this_thread::get_id();
    GLastAnswered = Now();
}

IKAnswerHook* GetAnswerHook() { return detail::GAnswerHook; }

void SetAnswerClock(TKAnswerClock Clock) {
    GClockFn = Clock;
    GLastAnswered = Now();
}

bool IsAnswering() { return GAnswering; }

void MarkEventsAnswered() {
    if (detail::GAnswerHook) GLastAnswered = Now();
}

void detail::CheckAnswerClock() {
    GAnswerWork = 0;
    // Outside a frame the caller is an event handler itself (an edit typed
    // in the inspector): the events it would let through could reach the
    // very objects it is changing. Inside the hook, the events are being
    // handled already.
    if (!GAnswerHook || GAnswering || std::this_thread::get_id() != GGuiThread) return;
    if (!GMainloop || !GMainloop->IsTicking()) return;
    if (Now() - GLastAnswered < KAnswerInterval) return;
    struct TKAnsweringScope {
        TKAnsweringScope() { GAnswering = true; }
        ~TKAnsweringScope() {
            GAnswering = false;
            GLastAnswered = Now();
        }
    } scope;
    GAnswerHook->AnswerEvents();
}

}  // namespace zarn
