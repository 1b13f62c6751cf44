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

// What the probe found. Result: S_OK; VFW_E_UNKNOWN_FILE_TYPE when the file was
// read but is no media the installed decoders can read (a text file named .avi, a
// stream without a decoder), VFW_E_TIMEOUT when its streams did not show within the
// probe's limit, VFW_E_NOT_FOUND when it cannot be read (missing, unreadable, an
// address that does not answer) or nobody waits for the answer. Reason: the media
// framework's own words for a failure, where it gave some. The other fields are
// empty on a failure.
// A local media file opened once (MediaFileUri: a regular file only, never
// waiting on a FIFO), held open for as long as the media library reads
// it. The library is given Uri, the address of the descriptor's own file
// (file:///proc/self/fd/N): the name is never opened again, so no change of
// the name after the open (a FIFO swapped in, which held the probe in open()
// for good, another file renamed over it) reaches the reader.
class TKMediaFile {
public:
    explicit TKMediaFile(int AFd);
    ~TKMediaFile();
    TKMediaFile(const TKMediaFile&) = delete;
    TKMediaFile& operator=(const TKMediaFile&) = delete;
    int Fd() const { return FFd; }
    const std::string& Uri() const { return FUri; }

private:
    int FFd;
    std::string FUri;
};

struct TKMediaFacts {
    // The file the probe read, held open for the reader that follows it
    // (null for an address of the network).
    std::shared_ptr<const TKMediaFile> File;
    HRESULT Result = E_FAIL;
    std::string Reason;
    double Duration = 0;  // seconds, 0 when unknown
    bool Seekable = false;
    std::vector<TKProbedStream> Streams;  // in file order, containers and tags left out
    bool Has(const GUID& Major) const;
};

// Probes Uri (an address MediaFileUri gave); blocks until the answer is there, the
// probe's limit passed or the media work it runs in is called off before the file's
// streams showed (then the answer is VFW_E_NOT_FOUND; called off later, the probe
// runs to its end, since the discoverer cannot be stopped safely then). Any thread.
TKMediaFacts ProbeMediaUri(const std::string& Uri);
// Replaces the probe ProbeMediaUri runs (an empty function: GStreamer's discoverer
// again). Tests hold a probe with it; set it while no probe runs.
void SetMediaProbe(std::function<TKMediaFacts(const std::string& Uri)> Probe);

// The way media work is called off when nobody wants its answer any more (its
// TKMediaTask was superseded, abandoned or destroyed). Work that waits on something
// long (a probe, a decode) hangs a TKMediaStopHook on it, so calling it off ends the
// wait at once and frees the worker for other files, instead of leaving it to the
// wait's own limit. Any thread.
class TKMediaCallOff {
public:
    TKMediaCallOff() = default;
    TKMediaCallOff(const TKMediaCallOff&) = delete;
    TKMediaCallOff& operator=(const TKMediaCallOff&) = delete;
    // Calls the work off; the stops hung on it run here, once. Later calls do nothing.
    void CallOff();
    bool CalledOff() const;

private:
    friend class TKMediaStopHook;
    mutable std::mutex FLock;
    bool FOff = false;
    std::vector<std::function<void()>*> FStops;
};

// Hangs Stop on the media work running on this thread for as long as the hook lives:
// Stop runs, on the thread that calls the work off, when that happens meanwhile.
// Stop runs under a lock and must only nudge the wait (wake a loop, post a message);
// once the hook is gone it never runs. When the work was called off already, or no
// media work runs on this thread, Stop never runs; CalledOff tells the first case, so
// the wait is not entered at all.
class TKMediaStopHook {
public:
    explicit TKMediaStopHook(std::function<void()> Stop);
    ~TKMediaStopHook();
    TKMediaStopHook(const TKMediaStopHook&) = delete;
    TKMediaStopHook& operator=(const TKMediaStopHook&) = delete;
    bool CalledOff() const { return FCalledOff; }

private:
    std::shared_ptr<TKMediaCallOff> FWork;
    std::function<void()> FStop;
    bool FCalledOff = false;
};

// Whether the media work running on this thread was called off (false outside media work).
bool MediaWorkCalledOff();

// How many media worker threads run at once at most.
constexpr int kMediaWorkerLimit = 4;

// Runs Work on a media worker thread; at most kMediaWorkerLimit run at once (the
// threads are made when needed and wait for work until the program ends), further
// work waits in order. Work called off (CallOff; none: never) while it waited is
// dropped unrun; called off while it runs, its stop hooks end its waits. An exception
// from Work is swallowed.
void RunMediaWork(std::function<void()> Work, std::shared_ptr<TKMediaCallOff> CallOff = {});
// Waits until no work given to RunMediaWork waits or runs any more, at most
// TimeoutSeconds; true when none does. For the end of a test or of the program.
bool WaitForMediaWork(double TimeoutSeconds);

// Work on a media file whose answer the frame thread asks for and never waits for.
// Starting again supersedes the work before: its answer is dropped when it comes, and
// it is not run at all when it still waits for a worker. Abandon (or the task's
// destruction) does the same. Superseded or abandoned work still running is called off
// (TKMediaCallOff): a probe or decode waiting on a damaged file ends at once instead of
// holding one of the few workers up to its limit; it touches nothing of the task's
// owner, which may be gone by then.
template <typename T>
class TKMediaTask {
public:
    TKMediaTask() = default;
    TKMediaTask(const TKMediaTask&) = delete;
    TKMediaTask& operator=(const TKMediaTask&) = delete;

    void Start(std::function<T()> Work) {
        auto state = std::make_shared<TState>();
        FState = state;  // the state before is gone: its work is called off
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
            state->CallOff);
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
    // Gone once the answer is taken or nobody wants it: then the work is called off.
    struct TState {
        TState() = default;
        TState(const TState&) = delete;
        TState& operator=(const TState&) = delete;
        ~TState() { CallOff->CallOff(); }
        std::mutex Lock;
        std::optional<T> Answer;
        const std::shared_ptr<TKMediaCallOff> CallOff = std::make_shared<TKMediaCallOff>();
    };
    std::shared_ptr<TState> FState;
};

}  // namespace zarn::media
