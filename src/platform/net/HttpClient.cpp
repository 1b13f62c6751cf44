#include "platform/net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "utils/SettingsFile.h"

namespace zarn {

namespace {

void EnsureCurlGlobal() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(const std::string& Text, const char* Prefix) {
    for (std::size_t i = 0; Prefix[i]; ++i) {
        if (i >= Text.size()) return false;
        const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(Text[i])));
        if (a != Prefix[i]) return false;
    }
    return true;
}

struct TKTransfer {
    const std::atomic<bool>* Cancel = nullptr;
    std::string StatusLine;
    std::string Header;
    std::string Body;
};

std::size_t OnBody(char* Data, std::size_t Size, std::size_t Count, void* User) {
    static_cast<TKTransfer*>(User)->Body.append(Data, Size * Count);
    return Size * Count;
}

// Every response of a redirect chain starts with its status line: only the
// last response's header lines are kept (without the status line and the
// blank line that ends them).
std::size_t OnHeader(char* Data, std::size_t Size, std::size_t Count, void* User) {
    auto* transfer = static_cast<TKTransfer*>(User);
    std::string line(Data, Size * Count);
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->Header.clear();
        std::string status = line;
        while (!status.empty() && (status.back() == '\n' || status.back() == '\r')) status.pop_back();
        transfer->StatusLine = status;
        return Size * Count;
    }
    if (line != "\r\n" && line != "\n") transfer->Header += line;
    return Size * Count;
}

int OnProgress(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<TKTransfer*>(User);
    return transfer->Cancel && transfer->Cancel->load() ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------

TKHttpCookieShare::TKHttpCookieShare() {
    EnsureCurlGlobal();
    CURLSH* share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &TKHttpCookieShare::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &TKHttpCookieShare::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    FShare = share;
}

TKHttpCookieShare::~TKHttpCookieShare() { curl_share_cleanup(static_cast<CURLSH*>(FShare)); }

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
        std::ifstream in(file);
        if (!in || !std::getline(in, Result)) {
            Error = "cannot read secret file " + Text.substr(5);
            return false;
        }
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
    EnsureCurlGlobal();
    TKHttpClientResult result;
    std::string url;
    if (!NormalizeHttpUrl(Request.Url, url, result.Status)) return result;
    const bool secure = StartsWithNoCase(url, "https://");

    CURL* curl = curl_easy_init();
    if (!curl) {
        result.Status = "out of memory";
        return result;
    }
    TKTransfer transfer;
    transfer.Cancel = Cancel;
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* headers = curl_slist_append(nullptr, "Accept: text/html, */*");
    curl_mime* mime = nullptr;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that started on https never continues in plain text.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 99L);
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (compatible; ZARN)");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const std::string& ca = HttpClientConfig().CAFile; !ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    // An empty proxy also keeps proxies of the environment out.
    curl_easy_setopt(curl, CURLOPT_PROXY, Request.ProxyHost.c_str());
    if (!Request.ProxyHost.empty()) curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(Request.ProxyPort));
    if (Request.Cookies) {
        curl_easy_setopt(curl, CURLOPT_SHARE, static_cast<CURLSH*>(Request.Cookies->Handle()));
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    }
    if (!Request.UserName.empty() || !Request.Password.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, Request.UserName.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, Request.Password.c_str());
        // A password in Basic authentication is plain text: only over TLS.
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, secure ? CURLAUTH_ANY : (CURLAUTH_ANY & ~CURLAUTH_BASIC));
    }
    if (Request.Post) {
        if (Request.Multipart) {
            mime = curl_mime_init(curl);
            for (const TKHttpFormPart& part : Request.Parts) {
                curl_mimepart* field = curl_mime_addpart(mime);
                curl_mime_name(field, part.Name.c_str());
                curl_mime_data(field, part.Value.data(), part.Value.size());
                if (part.ContentType != "none") curl_mime_type(field, part.ContentType.c_str());
            }
            curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        } else {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(Request.Body.size()));
            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, Request.Body.c_str());
        }
    }

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        result.Status = error[0] ? error : curl_easy_strerror(code);
    } else if (status >= 400) {
        result.Status = transfer.StatusLine;
    } else {
        result.Succeeded = true;
        result.Status = transfer.StatusLine;
        result.Header = std::move(transfer.Header);
        result.Body = std::move(transfer.Body);
    }
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

// ---------------------------------------------------------------------------

struct TKHttpClientJob::TKShared {
    std::mutex Lock;
    std::atomic<bool> Cancelled{false};
    std::atomic<bool> Finished{false};
    TKHttpClientResult Result;
};

TKHttpClientJob::TKHttpClientJob(TKHttpClientRequest Request)
    : FShared(std::make_shared<TKShared>()), FCancelled(FShared->Cancelled), FFinished(FShared->Finished) {
    FThread = std::thread([shared = FShared, request = std::move(Request)] {
        TKHttpClientResult result = PerformHttpRequest(request, &shared->Cancelled);
        std::lock_guard<std::mutex> lock(shared->Lock);
        if (!shared->Cancelled) shared->Result = std::move(result);
        shared->Finished = true;
    });
}

TKHttpClientJob::~TKHttpClientJob() {
    Cancel();
    if (FThread.joinable()) FThread.join();
}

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

namespace {

std::mutex GRetiredLock;
std::vector<std::unique_ptr<TKHttpClientJob>> GRetired;

}  // namespace

void RetireHttpJob(std::unique_ptr<TKHttpClientJob> Job) {
    if (!Job) return;
    Job->Cancel();
    std::vector<std::unique_ptr<TKHttpClientJob>> finished;
    {
        std::lock_guard<std::mutex> lock(GRetiredLock);
        GRetired.push_back(std::move(Job));
        for (auto& job : GRetired)
            if (job->Finished()) finished.push_back(std::move(job));
        std::erase(GRetired, nullptr);
    }
}

void JoinRetiredHttpJobs() {
    std::vector<std::unique_ptr<TKHttpClientJob>> all;
    {
        std::lock_guard<std::mutex> lock(GRetiredLock);
        all.swap(GRetired);
    }
    all.clear();
}

std::int32_t RetiredHttpJobCount() {
    std::lock_guard<std::mutex> lock(GRetiredLock);
    return static_cast<std::int32_t>(GRetired.size());
}

}  // namespace zarn
