// The probe of a media file (which streams, how long, seekable) and the way every
// media reader runs work on a file without holding up the frame.
//
// Reading a file's streams can take long: a damaged or slow file holds the probe
// up to its limit (30 s). A reader on the frame thread therefore hands the probe
// (and any decode) to a TKMediaTask, which runs it on a thread of its own, and asks
// each frame whether the answer is there.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/Guid.h"
#include "platform/media/MediaType.h"

namespace zarn::media {

// One stream the probe found: its media type (owned; a VIDEOINFOHEADER or a
// WAVEFORMATEX block where the stream has one) and, for video, frames per second.
struct TKProbedStream {
    TKProbedStream() = default;
    TKProbedStream(const TKProbedStream& Other) { *this = Other; }
    TKProbedStream& operator=(const TKProbedStream& Other);
    ~TKProbedStream() { FreeMediaType(Type); }
    AM_MEDIA_TYPE Type;
    double FrameRate = 0;
};

// What the probe found. Result: S_OK, or VFW_E_NOT_FOUND when the media cannot be
// read (then the other fields are empty).
struct TKMediaFacts {
    HRESULT Result = E_FAIL;
    double Duration = 0;  // seconds, 0 when unknown
    bool Seekable = false;
    std::vector<TKProbedStream> Streams;  // in file order, containers left out
    bool Has(const GUID& Major) const;
};

// Probes Uri (an address MediaFileUri gave); blocks until the answer is there or
// the probe's limit passed. Any thread.
TKMediaFacts ProbeMediaUri(const std::string& Uri);
// Replaces the probe ProbeMediaUri runs (an empty function: GStreamer's discoverer
// again). Tests hold a probe with it; set it while no probe runs.
void SetMediaProbe(std::function<TKMediaFacts(const std::string& Uri)> Probe);

// How many media worker threads run at once at most.
constexpr int kMediaWorkerLimit = 4;

// Runs Work on a media worker thread; at most kMediaWorkerLimit run at once (the
// threads are made when needed and wait for work until the program ends), further
// work waits in order. Work that waited and is no longer Wanted (an empty Wanted: always wanted) is
// dropped unrun. An exception from Work is swallowed.
void RunMediaWork(std::function<void()> Work, std::function<bool()> Wanted = {});
// Waits until no work given to RunMediaWork waits or runs any more, at most
// TimeoutSeconds; true when none does. For the end of a test or of the program.
bool WaitForMediaWork(double TimeoutSeconds);

// Work on a media file whose answer the frame thread asks for and never waits for.
// Starting again supersedes the work before: its answer is dropped when it comes, and
// it is not run at all when it still waits for a worker. Abandon (or the task's
// destruction) does the same: running work ends on its own and touches nothing of the
// task's owner, which may be gone by then.
template <typename T>
class TKMediaTask {
public:
    TKMediaTask() = default;
    TKMediaTask(const TKMediaTask&) = delete;
    TKMediaTask& operator=(const TKMediaTask&) = delete;

    void Start(std::function<T()> Work) {
        auto state = std::make_shared<TState>();
        FState = state;
        const std::weak_ptr<TState> wanted = state;
        RunMediaWork(
            [wanted, Work = std::move(Work)] {
                std::optional<T> answer;
                try {
                    answer = Work();
                } catch (...) {
                    answer = T{};
                }
                if (const std::shared_ptr<TState> state = wanted.lock()) {
                    std::lock_guard<std::mutex> lock(state->Lock);
                    state->Answer = std::move(answer);
                }
            },
            [wanted] { return !wanted.expired(); });
    }
    // Started and its answer not yet taken.
    bool Pending() const { return FState != nullptr; }
    // The answer, once, when it is there (the task is idle again); nothing before.
    std::optional<T> Take() {
        if (!FState) return std::nullopt;
        std::optional<T> answer;
        {
            std::lock_guard<std::mutex> lock(FState->Lock);
            if (!FState->Answer) return std::nullopt;
            answer = std::move(FState->Answer);
        }
        FState.reset();
        return answer;
    }
    void Abandon() { FState.reset(); }

private:
    struct TState {
        std::mutex Lock;
        std::optional<T> Answer;
    };
    std::shared_ptr<TState> FState;
};

}  // namespace zarn::media
