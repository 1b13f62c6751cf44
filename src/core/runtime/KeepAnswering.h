// Keeping the program's windows answering while one frame does long work.
//
// Every frame runs on the GUI thread. A node asked for a hundred million
// slices fills them for seconds, and all that time nothing repaints, the
// window manager's pings go unanswered and the desktop offers to kill the
// program. Long loops (pin storage that grows, a node's loop over its slices
// or bins) therefore call KeepAnswering as they go: a counter of the work done
// and, every KAnswerCheckWork units, one read of a monotonic clock. When more
// than KAnswerInterval seconds passed since the window events were last
// handled, the registered hook handles them (repaints, window-manager
// messages) and the loop goes on.
//
// The hook is called only on the GUI thread, only while the main loop runs a
// frame, and never inside itself. While it runs, IsAnswering() is true: the
// main loop starts no frame and the central edit operation accepts no edit
// (user input stays queued until the frame is over). Headless runs register
// no hook; then KeepAnswering costs one test of a pointer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zarn {

class IKAnswerHook {
public:
    virtual ~IKAnswerHook() = default;
    // Handles the window events waiting now, except user input.
    virtual void AnswerEvents() = 0;
};

// Registers the hook (null: none) and takes the calling thread as the GUI
// thread. Not owned.
void SetAnswerHook(IKAnswerHook* Hook);
IKAnswerHook* GetAnswerHook();

// Seconds of a monotonic clock. Tests register a fake; null restores the
// steady clock.
using TKAnswerClock = double (*)();
void SetAnswerClock(TKAnswerClock Clock);

// Work units (about one slice each) between two reads of the clock.
inline constexpr std::int64_t KAnswerCheckWork = 1 << 16;
// Longest time the window events wait while a frame works.
inline constexpr double KAnswerInterval = 0.05;

// True while the hook handles events.
bool IsAnswering();

// The main loop marks the start of every frame: the events were handled just
// before it, so the first wait is counted from here.
void MarkEventsAnswered();

namespace detail {
extern IKAnswerHook* GAnswerHook;
extern thread_local std::int64_t GAnswerWork;
void CheckAnswerClock();
}  // namespace detail

// Counts Work units done; now and then reads the clock and, when events have
// waited long enough, lets the hook handle them.
inline void KeepAnswering(std::int64_t Work = 1) {
    if (!detail::GAnswerHook) return;
    detail::GAnswerWork += Work;
    if (detail::GAnswerWork >= KAnswerCheckWork) detail::CheckAnswerClock();
}

// Fn(Index) for Index = Begin .. End - 1, in order, keeping answering between
// stretches of KAnswerCheckWork indices.
template <typename TIndex, typename TFn>
inline void ForEachAnswering(TIndex Begin, TIndex End, TFn&& Fn) {
    while (Begin < End) {
        const TIndex stop = static_cast<TIndex>(std::min<std::int64_t>(
            static_cast<std::int64_t>(End), static_cast<std::int64_t>(Begin) + KAnswerCheckWork));
        for (TIndex i = Begin; i < stop; ++i) Fn(i);
        KeepAnswering(static_cast<std::int64_t>(stop) - static_cast<std::int64_t>(Begin));
        Begin = stop;
    }
}

// Resizes Vector to Count elements. Growth goes in stretches, keeping
// answering; the storage is reserved first, so data() does not move while it
// grows.
template <typename TVector>
inline void ResizeAnswering(TVector& Vector, std::size_t Count) {
    if (Count <= Vector.size() || !detail::GAnswerHook) {
        Vector.resize(Count);
        return;
    }
    Vector.reserve(Count);
    while (Vector.size() < Count) {
        const std::size_t before = Vector.size();
        Vector.resize(std::min<std::size_t>(Count, before + KAnswerCheckWork));
        KeepAnswering(static_cast<std::int64_t>(Vector.size() - before));
    }
}

}  // namespace zarn
