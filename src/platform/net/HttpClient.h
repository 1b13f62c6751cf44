// The HTTP client of the Get and Post nodes, on libcurl: one request per
// job, run on a thread of its own, so the frame loop never waits.
//
// Safe by default: only http and https (also after redirects), certificates
// and host names verified (a TLS failure fails the request), credentials never
// sent to another host after a redirect, Basic authentication only over https.
// A job that is cancelled stops within about a second (libcurl's progress
// callback) and reports nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
};

struct TKHttpClientResult {
    bool Succeeded = false;
    std::string Status;  // the status line, or the failure message
    std::string Header;  // the response's header lines, CR LF after each
    std::string Body;
};

// One request on its own thread. The destructor cancels and joins.
class TKHttpClientJob {
public:
    explicit TKHttpClientJob(TKHttpClientRequest Request);
    ~TKHttpClientJob();
    TKHttpClientJob(const TKHttpClientJob&) = delete;
    TKHttpClientJob& operator=(const TKHttpClientJob&) = delete;

    // From now on the job reports nothing; its transfer stops soon.
    void Cancel();
    bool Cancelled() const { return FCancelled; }
    // The thread has ended (its result, unless cancelled, is ready).
    bool Finished() const { return FFinished; }
    // The result once, when finished and not cancelled.
    bool TakeResult(TKHttpClientResult& Result);
    // Finished with nothing left to hand out: cancelled, or its result taken.
    // A job that finished after TakeResult last looked is not done: its
    // result waits for the next look.
    bool Done() const { return FFinished && (FCancelled || FTaken); }

private:
    struct TKShared;
    std::shared_ptr<TKShared> FShared;
    std::atomic<bool>& FCancelled;
    std::atomic<bool>& FFinished;
    std::thread FThread;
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

// Cancelled jobs still winding down are kept here and joined once finished;
// JoinRetiredHttpJobs waits for all of them (unit finalization).
void RetireHttpJob(std::unique_ptr<TKHttpClientJob> Job);
void JoinRetiredHttpJobs();
std::int32_t RetiredHttpJobCount();

}  // namespace zarn
