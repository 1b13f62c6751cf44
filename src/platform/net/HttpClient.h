// The HTTP client of the Get and Post nodes, on libcurl: one request per
// job, run on a thread of its own, so the frame loop never waits.
//
// Safe by default: only http and https (also after redirects), certificates
// and host names verified (a TLS failure fails the request), credentials never
// sent to another host after a redirect, Basic authentication only over https.
// A job that is cancelled stops within about a second (libcurl's progress
// callback) and reports nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "utils/MemoryAccount.h"

namespace zarn {

// Cookies shared by the requests of one node: a libcurl share handle with
// locks. Requests hold it by shared_ptr, so it outlives a deleted node until
// its last request has ended.
class TKHttpCookieShare {
public:
    TKHttpCookieShare();
    ~TKHttpCookieShare();
    TKHttpCookieShare(const TKHttpCookieShare&) = delete;
    TKHttpCookieShare& operator=(const TKHttpCookieShare&) = delete;
    void* Handle() const { return FShare; }

private:
    static void Lock(void* Handle, int Data, int Access, void* User);
    static void Unlock(void* Handle, int Data, void* User);
    void* FShare = nullptr;
    std::mutex FLocks[8];
};

// What the response bodies of one node's requests may hold together: room is
// taken as a body grows (never for what a server declares), and given back
// when the body goes. A body that finds no room ends its request.
class IKHttpBodyRoom {
public:
    virtual ~IKHttpBodyRoom() = default;
    // False when Bytes more do not fit (nothing taken then).
    virtual bool Take(std::size_t Bytes) = 0;
    virtual void Give(std::size_t Bytes) = 0;
};

// The program's memory account as a room: where the body of a request
// without a room of its own takes its bytes (PerformHttpRequest gives it).
std::shared_ptr<IKHttpBodyRoom> ProgramBodyRoom();

// Room taken from an IKHttpBodyRoom, given back when the hold goes. (Inline
// calls to virtual functions only: the transfer module, which holds them,
// links nothing of the program.)
class TKHttpBodyHold {
public:
    TKHttpBodyHold() = default;
    explicit TKHttpBodyHold(std::shared_ptr<IKHttpBodyRoom> Room) : FRoom(std::move(Room)) {}
    TKHttpBodyHold(TKHttpBodyHold&& Other) noexcept
        : FRoom(std::move(Other.FRoom)), FBytes(std::exchange(Other.FBytes, 0)) {}
    TKHttpBodyHold& operator=(TKHttpBodyHold&& Other) noexcept {
        if (this != &Other) {
            Release();
            FRoom = std::move(Other.FRoom);
            FBytes = std::exchange(Other.FBytes, 0);
        }
        return *this;
    }
    ~TKHttpBodyHold() { Release(); }
    // Takes Bytes more; true without a room.
    bool Grow(std::size_t Bytes) {
        if (!FRoom) return true;
        if (!FRoom->Take(Bytes)) return false;
        FBytes += Bytes;
        return true;
    }
    // Gives Bytes back (at most what is held).
    void Shrink(std::size_t Bytes) {
        Bytes = std::min(Bytes, FBytes);
        if (FRoom && Bytes) FRoom->Give(Bytes);
        FBytes -= Bytes;
    }
    std::size_t Bytes() const { return FBytes; }

private:
    void Release() {
        if (FRoom && FBytes) FRoom->Give(FBytes);
        FBytes = 0;
    }
    std::shared_ptr<IKHttpBodyRoom> FRoom;
    std::size_t FBytes = 0;
};

// The room of one node's bodies, held to the storage rule: the bodies
// together with what the node's slices take (Base) never pass what one node
// may hold (StorageFits), nor the memory the machine has free, and the bodies
// take their bytes from the program's memory account (so that a hundred
// nodes, each under its own bound, never hold more than the program may).
class TKHttpBodyRoom final : public IKHttpBodyRoom {
public:
    bool Take(std::size_t Bytes) override;
    void Give(std::size_t Bytes) override;
    // What the node holds beside the bodies (its slices), set by its frame.
    void SetBase(std::size_t Bytes);
    // The bytes the bodies hold now.
    std::size_t Held() const;

private:
    mutable std::mutex FLock;
    std::size_t FBase = 0;
    std::size_t FHeld = 0;
    TKMemoryGrant FGrant;  // FHeld's bytes
};

// One part of a multipart form; ContentType "none" sends a plain field.
struct TKHttpFormPart {
    std::string Name, Value, ContentType;
};

struct TKHttpClientRequest {
    std::string Url;
    bool Post = false;
    bool Multipart = false;
    std::string Body;  // URL-encoded form body (Post without Multipart)
    std::vector<TKHttpFormPart> Parts;
    std::string UserName, Password;  // resolved already (ResolveSecretText)
    std::string ProxyHost;
    std::int32_t ProxyPort = 8080;
    std::shared_ptr<TKHttpCookieShare> Cookies;
    // Where the response body takes its room; none: the program's memory
    // account (ProgramBodyRoom), beside MaxBodyBytes.
    std::shared_ptr<IKHttpBodyRoom> BodyRoom;
};

struct TKHttpClientResult {
    bool Succeeded = false;
    std::string Status;  // the status line, or the failure message
    std::string Header;  // the response's header lines, CR LF after each
    std::string Body;
    // The room Body holds (its capacity), given back when the result goes.
    TKHttpBodyHold BodyHold;
    // The request lacked memory: its body found no room in the request's
    // BodyRoom, or the heap or the threads had none (Status says so; the
    // node logs it).
    bool NoMemory = false;
};

// One request on a thread of its own, at idle priority, so that what the
// thread works through (thousands of header lines, a body of megabytes) never
// takes the frame's processor. Nothing waits for the thread: the job and its
// thread share their state, and the destructor only cancels (the thread
// winds down on its own; JoinRetiredHttpJobs waits for every one).
class TKHttpClientJob {
public:
    // Takes Request over only once it is handed to the launcher: a job that
    // could not be made (std::bad_alloc) leaves Request whole for another try.
    // Once made, the job ends, whatever happens: on a thread of its own, or
    // failed with the reason when no thread can be made and none runs.
    explicit TKHttpClientJob(TKHttpClientRequest&& Request);
    ~TKHttpClientJob();
    TKHttpClientJob(const TKHttpClientJob&) = delete;
    TKHttpClientJob& operator=(const TKHttpClientJob&) = delete;

    // From now on the job reports nothing; its transfer stops soon.
    void Cancel();
    bool Cancelled() const { return FCancelled; }
    // The request has ended (its result, unless cancelled, is ready); its
    // thread may still be winding down.
    bool Finished() const { return FFinished; }
    // The result once, when finished and not cancelled.
    bool TakeResult(TKHttpClientResult& Result);
    // Finished with nothing left to hand out: cancelled, or its result taken.
    // A job that finished after TakeResult last looked is not done: its
    // result waits for the next look.
    bool Done() const { return FFinished && (FCancelled || FTaken); }

    // What the job and its thread share.
    struct TKShared;

private:
    std::shared_ptr<TKShared> FShared;
    std::atomic<bool>& FCancelled;
    std::atomic<bool>& FFinished;
    bool FTaken = false;
};

// Runs one request on the calling thread; Cancel (may be null) stops it.
TKHttpClientResult PerformHttpRequest(const TKHttpClientRequest& Request, const std::atomic<bool>* Cancel);

// The URL as it is fetched: "http://" in front when it has no "://"; false
// (and Error set) for any scheme but http and https.
bool NormalizeHttpUrl(const std::string& Url, std::string& Result, std::string& Error);
// Percent-encodes only what cannot stand in a URL at all (blanks, control
// characters, bytes above 127, "#"), and "&", so that a text stays one
// parameter. Anything the patch encoded itself passes unchanged.
std::string EncodeHttpParamText(const std::string& Text);
// A login or password pin text: "env:NAME" gives the environment variable,
// "file:PATH" the first line of a file inside the user's zarn settings folder
// (no escape from it); anything else stands as it is. False and Error set when
// the variable or file is missing or the path leaves the folder.
bool ResolveSecretText(const std::string& Text, std::string& Result, std::string& Error);

// Settings of the client, read from the [Network] group of the settings file
// (key HttpCAFile: a file of certificates to trust in place of the system's).
// The two limits hold for every request: a server that sends without end, or
// never answers, cannot grow the process or keep a slice waiting for ever.
// The request fails with a status text that names the limit.
struct TKHttpClientConfig {
    static constexpr std::size_t KMaxBodyBytes = 64u << 20;
    // The header lines of a response (and of the redirects before it)
    // together, and one header line: libcurl itself refuses a line above
    // 100 KiB and all lines above 300 KiB, with messages that hide why
    // ("Out of memory"), so the client stops a little below and names the
    // limit.
    static constexpr std::size_t KMaxHeaderBytes = 256u << 10;
    static constexpr std::size_t KMaxHeaderLineBytes = 100u << 10;
    static constexpr std::int32_t KTimeoutMs = 120000;
    std::string CAFile;
    std::size_t MaxBodyBytes = KMaxBodyBytes;  // of one response body
    std::int32_t TimeoutMs = KTimeoutMs;       // of the whole transfer, connect included
};
TKHttpClientConfig& HttpClientConfig();

// Cancels Job and lets its thread wind down beside the frame.
void RetireHttpJob(std::unique_ptr<TKHttpClientJob> Job);
// Waits until every request thread has ended (unit finalization).
void JoinRetiredHttpJobs();
// The request threads still running (finished ones included until they end).
std::int32_t RetiredHttpJobCount();
// Called by every request thread after it reported, just before it ends
// (tests: a thread held there must hold no frame). Null: none.
void SetHttpJobEndHook(void (*Hook)());

// Tests: how the launcher makes a thread (the launcher's own, and each
// request's): runs Run on a new thread, or raises what std::thread raises
// when none can be made. Null: std::thread. Called with nothing locked.
using TKHttpThreadMaker = void (*)(std::function<void()> Run);
void SetHttpThreadMaker(TKHttpThreadMaker Maker);
// Tests: called by the launcher, with nothing locked, each time it goes to
// sleep until a running request ends (a thread could not be made). Null: none.
void SetHttpLaunchWaitHook(void (*Hook)());
// The request threads running now (tests).
std::int32_t RunningHttpJobCount();

}  // namespace zarn
