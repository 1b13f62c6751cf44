#include "platform/net/HttpClient.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <thread>

#include "core/pins/SliceIndex.h"
#include "platform/net/HttpTransport.h"
#include "platform/net/ThreadPriority.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/ProgramModules.h"
#include "utils/SettingsFile.h"
#include "utils/ThreadGuard.h"

namespace zarn {

namespace {

bool StartsWithNoCase(const std::string& Text, const char* Prefix) {
    for (std::size_t i = 0; Prefix[i]; ++i) {
        if (i >= Text.size()) return false;
        const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(Text[i])));
        if (a != Prefix[i]) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

TKHttpCookieShare::TKHttpCookieShare() {
    std::string why;
    if (IKHttpTransport* transport = HttpTransport(why))
        FShare = transport->CreateCookieShare(&TKHttpCookieShare::Lock, &TKHttpCookieShare::Unlock, this);
}

TKHttpCookieShare::~TKHttpCookieShare() {
    std::string why;
    if (FShare) HttpTransport(why)->FreeCookieShare(FShare);
}

void TKHttpCookieShare::Lock(void*, int Data, int, void* User) {
    static_cast<TKHttpCookieShare*>(User)->FLocks[static_cast<unsigned>(Data) % 8].lock();
}

void TKHttpCookieShare::Unlock(void*, int Data, void* User) {
    static_cast<TKHttpCookieShare*>(User)->FLocks[static_cast<unsigned>(Data) % 8].unlock();
}

// ---------------------------------------------------------------------------

bool NormalizeHttpUrl(const std::string& Url, std::string& Result, std::string& Error) {
    const std::size_t scheme = Url.find("://");
    if (scheme == std::string::npos) {
        Result = "http://" + Url;
        return true;
    }
    if (StartsWithNoCase(Url, "http://") || StartsWithNoCase(Url, "https://")) {
        Result = Url;
        return true;
    }
    Error = "Unsupported protocol: " + Url.substr(0, scheme);
    return false;
}

std::string EncodeHttpParamText(const std::string& Text) {
    static const char* const KHex = "0123456789ABCDEF";
    std::string result;
    result.reserve(Text.size());
    for (const char c : Text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '#' || c == '&') {
            result += '%';
            result += KHex[byte >> 4];
            result += KHex[byte & 15];
        } else {
            result += c;
        }
    }
    return result;
}

// The most of a secret file that is read (its first line is the secret).
constexpr std::uint64_t KMaxSecretFileBytes = std::uint64_t(1) << 20;

bool ResolveSecretText(const std::string& Text, std::string& Result, std::string& Error) {
    if (Text.rfind("env:", 0) == 0) {
        const char* value = std::getenv(Text.substr(4).c_str());
        if (!value) {
            Error = "environment variable " + Text.substr(4) + " is not set";
            return false;
        }
        Result = value;
        return true;
    }
    if (Text.rfind("file:", 0) == 0) {
        namespace fs = std::filesystem;
        const std::string settings = UserSettingsFilePath();
        std::error_code ec;
        const fs::path folder = fs::weakly_canonical(fs::path(settings).parent_path(), ec);
        if (settings.empty() || ec) {
            Error = "no settings folder for " + Text;
            return false;
        }
        const fs::path file = fs::weakly_canonical(folder / Text.substr(5), ec);
        const std::string inside = folder.string() + "/";
        if (ec || file.string().rfind(inside, 0) != 0) {
            Error = "secret file outside the settings folder: " + Text.substr(5);
            return false;
        }
        // Opened once without waiting (a FIFO is refused, not waited for).
        std::string content, why;
        if (ReadWholeFile(FileSystemName(file), content, why, KMaxSecretFileBytes) != TKFileReadOutcome::froRead ||
            content.empty()) {
            Error = "cannot read secret file " + Text.substr(5);
            return false;
        }
        Result = content.substr(0, content.find('\n'));
        if (!Result.empty() && Result.back() == '\r') Result.pop_back();
        return true;
    }
    Result = Text;
    return true;
}

TKHttpClientConfig& HttpClientConfig() {
    static TKHttpClientConfig config;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        if (const std::string path = UserSettingsFilePath(); !path.empty())
            for (const auto& [key, value] : ReadSettingsGroup(path, "Network"))
                if (key == "HttpCAFile") config.CAFile = value;
    });
    return config;
}

// ---------------------------------------------------------------------------

TKHttpClientResult PerformHttpRequest(const TKHttpClientRequest& Request, const std::atomic<bool>* Cancel) {
    TKHttpClientResult result;
    std::string url;
    if (!NormalizeHttpUrl(Request.Url, url, result.Status)) return result;
    IKHttpTransport* transport = HttpTransport(result.Status);
    if (!transport) return result;
    if (!Request.BodyRoom) {
        // Every body takes its bytes from the program's account.
        TKHttpClientRequest request = Request;
        request.BodyRoom = ProgramBodyRoom();
        transport->Perform(request, url, StartsWithNoCase(url, "https://"), HttpClientConfig(), Cancel, result);
        return result;
    }
    transport->Perform(Request, url, StartsWithNoCase(url, "https://"), HttpClientConfig(), Cancel, result);
    return result;
}

IKHttpTransport* HttpTransport(std::string& Why) {
    static const TKProgramModule module(KHttpTransportModuleName, KHttpTransportEntryName);
    return static_cast<IKHttpTransport*>(module.Interface(Why));
}

// ---------------------------------------------------------------------------

bool TKHttpBodyRoom::Take(std::size_t Bytes) {
    std::lock_guard<std::mutex> lock(FLock);
    // The node's own bound on all it holds; the account is asked for the
    // bodies alone (the slices are in it already).
    if (!StorageWithinLimits(FBase + FHeld + Bytes) || !FGrant.Grow(Bytes)) return false;
    FHeld += Bytes;
    return true;
}

void TKHttpBodyRoom::Give(std::size_t Bytes) {
    std::lock_guard<std::mutex> lock(FLock);
    Bytes = std::min(Bytes, FHeld);
    FHeld -= Bytes;
    FGrant.Shrink(Bytes);
}

namespace {
class TKProgramBodyRoom final : public IKHttpBodyRoom {
public:
    bool Take(std::size_t Bytes) override { return TKMemoryAccount::Program().Take(Bytes); }
    void Give(std::size_t Bytes) override { TKMemoryAccount::Program().Give(Bytes); }
};
}  // namespace

std::shared_ptr<IKHttpBodyRoom> ProgramBodyRoom() {
    static const auto* room = new std::shared_ptr<IKHttpBodyRoom>(std::make_shared<TKProgramBodyRoom>());
    return *room;
}

void TKHttpBodyRoom::SetBase(std::size_t Bytes) {
    std::lock_guard<std::mutex> lock(FLock);
    FBase = Bytes;
}

std::size_t TKHttpBodyRoom::Held() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FHeld;
}

struct TKHttpClientJob::TKShared {
    std::mutex Lock;
    std::atomic<bool> Cancelled{false};
    std::atomic<bool> Finished{false};
    TKHttpClientResult Result;
};

namespace {

// A request handed over and not yet on a thread of its own: the launcher
// keeps it until a thread takes it (a thread made with a copy of this, so
// that a thread that cannot be made leaves the request whole).
struct TKQueuedHttpJob {
    std::shared_ptr<TKHttpClientJob::TKShared> Shared;
    TKHttpClientRequest Request;
};

// Every request thread, counted from its hand-over to the launcher to its
// last instruction that touches anything of ours (leaked, so that a thread
// ending during the process's exit still finds them). The frame makes no
// thread itself: the launcher does, at normal priority. A frame that made a
// hundred threads (each a mapping of its stack) waited for the process's
// memory map while threads of idle priority that held it, to map or free
// their bodies' memory, took turns with a hundred others: seconds.
struct TKJobThreads {
    std::mutex Lock;
    std::condition_variable Ended;
    std::condition_variable Waiting;
    std::int32_t Live = 0;     // handed over and not ended
    std::int32_t Running = 0;  // on a thread of their own
    std::uint64_t Ends = 0;    // request threads ended so far
    bool Launching = false;
    std::deque<std::shared_ptr<TKQueuedHttpJob>> ToLaunch;
    void (*EndHook)() = nullptr;
};
TKJobThreads& JobThreads() {
    static auto* threads = new TKJobThreads;
    return *threads;
}

// The request ends without a thread, with Status (its node says so).
void FailHttpJob(TKHttpClientJob::TKShared& Shared, const char* Status) noexcept {
    std::lock_guard<std::mutex> lock(Shared.Lock);
    try {
        Shared.Result = TKHttpClientResult();
        Shared.Result.Status = Status;
    } catch (const std::bad_alloc&) {
        // The status stays as it was; the request still ends.
    }
    Shared.Result.NoMemory = true;
    Shared.Finished = true;
}

void RunHttpJob(std::shared_ptr<TKQueuedHttpJob> Job) {
    std::shared_ptr<TKHttpClientJob::TKShared> Shared = std::move(Job->Shared);
    TKHttpClientRequest Request = std::move(Job->Request);
    Job.reset();
    // Below every thread of the frame: a transfer's work waits while the
    // frame runs, never the other way round.
    RunBesideTheFrame();
    RunGuarded(
        "HTTP request",
        [&] {
            TKHttpClientResult result = PerformHttpRequest(Request, &Shared->Cancelled);
            std::lock_guard<std::mutex> lock(Shared->Lock);
            if (!Shared->Cancelled) Shared->Result = std::move(result);
            Shared->Finished = true;
        },
        [&](const char* What) {
            // The request fails with the reason; its node says so.
            std::lock_guard<std::mutex> lock(Shared->Lock);
            Shared->Result = TKHttpClientResult();
            Shared->Result.Status = std::string("request failed: ") + What;
            Shared->Result.NoMemory = true;
            Shared->Finished = true;
        });
    // What the thread held goes here, not with a job that a frame drops.
    Request = TKHttpClientRequest();
    Shared.reset();
    TKJobThreads& threads = JobThreads();
    void (*hook)() = nullptr;
    {
        std::lock_guard<std::mutex> lock(threads.Lock);
        hook = threads.EndHook;
    }
    if (hook) hook();
    std::lock_guard<std::mutex> lock(threads.Lock);
    --threads.Live;
    --threads.Running;
    ++threads.Ends;
    threads.Ended.notify_all();
}

// The launcher: makes a thread for each request handed over, for as long as
// the process runs. A thread that cannot be made (the process's address space
// or thread limit reached, often by the other requests' threads and bodies)
// while other requests run waits for one of them to end and is tried again:
// under an address-space limit, a third of a hundred requests failed so at
// once though each would have had its turn. Only a request that finds no
// other running fails, with the reason.
void LaunchHttpJobs() {
    TKJobThreads& threads = JobThreads();
    std::unique_lock<std::mutex> lock(threads.Lock);
    for (;;) {
        threads.Waiting.wait(lock, [&] { return !threads.ToLaunch.empty(); });
        std::shared_ptr<TKQueuedHttpJob> job = threads.ToLaunch.front();
        threads.ToLaunch.pop_front();
        if (job->Shared->Cancelled) {
            // Its node went while it waited: nobody reads its result.
            FailHttpJob(*job->Shared, "cancelled");
            --threads.Live;
            threads.Ended.notify_all();
            continue;
        }
        ++threads.Running;
        lock.unlock();
        std::string failure;
        try {
            std::thread([job]() mutable { RunHttpJob(std::move(job)); }).detach();
        } catch (const std::exception& E) {
            try {
                failure = std::string("no thread for the request: ") + E.what();
            } catch (const std::bad_alloc&) {
                failure.clear();
            }
            if (failure.empty()) failure = "no thread for the request";
        }
        lock.lock();
        if (failure.empty()) continue;
        --threads.Running;
        if (threads.Running > 0) {
            threads.ToLaunch.push_front(std::move(job));
            const std::uint64_t ends = threads.Ends;
            threads.Ended.wait(lock, [&] { return threads.Ends != ends || threads.Running == 0; });
            continue;
        }
        FailHttpJob(*job->Shared, failure.c_str());
        --threads.Live;
        threads.Ended.notify_all();
    }
}

}  // namespace

TKHttpClientJob::TKHttpClientJob(TKHttpClientRequest Request)
    : FShared(std::make_shared<TKShared>()), FCancelled(FShared->Cancelled), FFinished(FShared->Finished) {
    TKJobThreads& threads = JobThreads();
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(threads.Lock);
        ++threads.Live;
        threads.ToLaunch.push_back(std::make_shared<TKQueuedHttpJob>(TKQueuedHttpJob{FShared, std::move(Request)}));
        start = !std::exchange(threads.Launching, true);
    }
    threads.Waiting.notify_one();
    if (!start) return;
    try {
        std::thread([] {
            RunGuarded("HTTP request launcher", &LaunchHttpJobs, [](const char*) {
                // The next request starts another launcher.
                std::lock_guard<std::mutex> lock(JobThreads().Lock);
                JobThreads().Launching = false;
            });
        }).detach();
    } catch (...) {
        // The next request tries again; this one waits for it.
        std::lock_guard<std::mutex> lock(threads.Lock);
        threads.Launching = false;
        throw;
    }
}

TKHttpClientJob::~TKHttpClientJob() { Cancel(); }

void TKHttpClientJob::Cancel() {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    FShared->Cancelled = true;
}

bool TKHttpClientJob::TakeResult(TKHttpClientResult& Result) {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    if (FTaken || !FShared->Finished || FShared->Cancelled) return false;
    FTaken = true;
    Result = std::move(FShared->Result);
    return true;
}

void RetireHttpJob(std::unique_ptr<TKHttpClientJob> Job) {
    if (Job) Job->Cancel();
}

void JoinRetiredHttpJobs() {
    TKJobThreads& threads = JobThreads();
    std::unique_lock<std::mutex> lock(threads.Lock);
    threads.Ended.wait(lock, [&] { return threads.Live == 0; });
}

std::int32_t RetiredHttpJobCount() {
    TKJobThreads& threads = JobThreads();
    std::lock_guard<std::mutex> lock(threads.Lock);
    return threads.Live;
}

void SetHttpJobEndHook(void (*Hook)()) {
    TKJobThreads& threads = JobThreads();
    std::lock_guard<std::mutex> lock(threads.Lock);
    threads.EndHook = Hook;
}

}  // namespace zarn
