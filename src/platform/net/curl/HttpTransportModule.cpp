// The module bin/libzarn_httptransport.so: the HTTP client's transfers on
// libcurl (see HttpTransport.h). Only HttpTransport() loads it.
#include <curl/curl.h>

#include <algorithm>
#include <new>
#include <string>

#include "platform/net/HttpTransport.h"

namespace zarn {

namespace {

struct TKTransfer {
    const std::atomic<bool>* Cancel = nullptr;
    std::size_t MaxBodyBytes = 0;
    bool TooLarge = false;
    TKHttpBodyHold BodyHold;  // the room Body's capacity takes
    bool NoRoom = false;
    bool OutOfMemory = false;  // the heap had no room for what came
    std::size_t HeaderBytes = 0;  // every header line of the chain so far
    bool HeadersTooLarge = false;
    bool HeadersEnded = false;    // the blank line after the last one came
    std::string StatusLine;
    std::string Header;
    std::string Body;
};

constexpr std::size_t KFirstBodyRoom = 64u << 10;

// A body above the cap ends the transfer (returning less than given makes
// libcurl stop with a write error).
std::size_t OnBody(char* Data, std::size_t Size, std::size_t Count, void* User) try {
    auto* transfer = static_cast<TKTransfer*>(User);
    const std::size_t bytes = Size * Count;
    std::string& body = transfer->Body;
    if (bytes > transfer->MaxBodyBytes - body.size()) {
        transfer->TooLarge = true;
        return 0;
    }
    // Room is taken as the body grows, in doublings, never for a length the
    // server declared: a body that stops early held only what came.
    if (body.size() + bytes > body.capacity()) {
        const std::size_t wanted = std::min(
            std::max({body.capacity() * 2, body.size() + bytes, KFirstBodyRoom}), transfer->MaxBodyBytes);
        // The old block and the new one are both there while the body moves.
        const std::size_t held = transfer->BodyHold.Bytes();
        if (!transfer->BodyHold.Grow(wanted)) {
            transfer->NoRoom = true;
            return 0;
        }
        body.reserve(wanted);
        transfer->BodyHold.Shrink(held);
    }
    body.append(Data, bytes);
    return Size * Count;
} catch (const std::bad_alloc&) {
    // Nothing may leave a callback through libcurl: the transfer ends.
    static_cast<TKTransfer*>(User)->OutOfMemory = true;
    return 0;
}

// Every response of a redirect chain starts with its status line: only the
// last response's header lines are kept (without the status line and the
// blank line that ends them).
std::size_t OnHeader(char* Data, std::size_t Size, std::size_t Count, void* User) try {
    auto* transfer = static_cast<TKTransfer*>(User);
    transfer->HeaderBytes += Size * Count;
    if (transfer->HeaderBytes > TKHttpClientConfig::KMaxHeaderBytes) {
        transfer->HeadersTooLarge = true;
        return 0;
    }
    std::string line(Data, Size * Count);
    transfer->HeadersEnded = line == "\r\n" || line == "\n";
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->Header.clear();
        std::string status = line;
        while (!status.empty() && (status.back() == '\n' || status.back() == '\r')) status.pop_back();
        transfer->StatusLine = status;
        return Size * Count;
    }
    if (line != "\r\n" && line != "\n") transfer->Header += line;
    return Size * Count;
} catch (const std::bad_alloc&) {
    static_cast<TKTransfer*>(User)->OutOfMemory = true;
    return 0;
}

int OnProgress(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<TKTransfer*>(User);
    return transfer->Cancel && transfer->Cancel->load() ? 1 : 0;
}

// The bytes of the request sent, 0 when none was.
long RequestBytes(CURL* Curl) {
    long bytes = 0;
    return curl_easy_getinfo(Curl, CURLINFO_REQUEST_SIZE, &bytes) == CURLE_OK ? bytes : 0;
}

class TKCurlTransport final : public IKHttpTransport {
public:
    // The one transport is made by the first call to the module's entry, before any
    // request thread could use libcurl.
    TKCurlTransport() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    void* CreateCookieShare(TKCookieShareLock Lock, TKCookieShareUnlock Unlock, void* User) override {
        CURLSH* share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, Lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, Unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, User);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        return share;
    }
    void FreeCookieShare(void* Share) override { curl_share_cleanup(static_cast<CURLSH*>(Share)); }

    void Perform(const TKHttpClientRequest& Request, const std::string& Url, bool Secure,
                 const TKHttpClientConfig& Config, const std::atomic<bool>* Cancel,
                 TKHttpClientResult& Result) override {
        const std::string& url = Url;
        const bool secure = Secure;
        TKHttpClientResult& result = Result;
        CURL* curl = curl_easy_init();
        if (!curl) {
            result.Status = "out of memory";
            result.NoMemory = true;
            return;
        }
        TKTransfer transfer;
        transfer.Cancel = Cancel;
        transfer.MaxBodyBytes = Config.MaxBodyBytes;
        transfer.BodyHold = TKHttpBodyHold(Request.BodyRoom);
        char error[CURL_ERROR_SIZE] = {};
        curl_slist* headers = curl_slist_append(nullptr, "Accept: text/html, */*");
        curl_mime* mime = nullptr;
        // Freed on every way out, a failed allocation's too: a handle left
        // behind kept its connection open.
        struct TKHandles {
            CURL*& Curl;
            curl_slist*& Headers;
            curl_mime*& Mime;
            ~TKHandles() {
                curl_mime_free(Mime);
                curl_slist_free_all(Headers);
                curl_easy_cleanup(Curl);
            }
        } handles{curl, headers, mime};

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
        if (!Config.CAFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, Config.CAFile.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(Config.TimeoutMs));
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
        if (transfer.OutOfMemory) {
            result.NoMemory = true;
            result.Status = "response stopped at " + std::to_string(transfer.Body.size()) +
                            " bytes of body: out of memory";
        } else if (transfer.NoRoom) {
            result.NoMemory = true;
            result.Status = "response body stopped at " + std::to_string(transfer.Body.size()) +
                            " bytes: with the other bodies of its node it would need more memory than this "
                            "machine can give one node, or than the program's memory account has left";
        } else if (transfer.TooLarge) {
            result.Status = "response body larger than " + std::to_string(Config.MaxBodyBytes) +
                            " bytes, the most a request receives: stopped";
        } else if (transfer.HeadersTooLarge) {
            result.Status = "response headers larger than " + std::to_string(TKHttpClientConfig::KMaxHeaderBytes) +
                            " bytes, the most a request receives: stopped";
        } else if (code == CURLE_OUT_OF_MEMORY && RequestBytes(curl) == 0) {
            // Nothing was sent: the heap had no room for the transfer itself.
            result.NoMemory = true;
            result.Status = "out of memory before the request was sent";
        } else if (code == CURLE_OUT_OF_MEMORY && !transfer.HeadersEnded) {
            // libcurl's answer to a header line longer than its line buffer.
            result.Status = "response header line larger than " +
                            std::to_string(TKHttpClientConfig::KMaxHeaderLineBytes) +
                            " bytes, the most a request receives: stopped";
        } else if (code == CURLE_OPERATION_TIMEDOUT) {
            result.Status = "no whole answer within " + std::to_string(Config.TimeoutMs) +
                            " ms, the longest a request may take: stopped";
        } else if (code != CURLE_OK) {
            result.Status = error[0] ? error : curl_easy_strerror(code);
        } else if (status >= 400) {
            result.Status = transfer.StatusLine;
        } else {
            result.Succeeded = true;
            result.Status = transfer.StatusLine;
            result.Header = std::move(transfer.Header);
            result.Body = std::move(transfer.Body);
            result.BodyHold = std::move(transfer.BodyHold);
        }
    }
};

}  // namespace

}  // namespace zarn

extern "C" __attribute__((visibility("default"))) void* zarn_http_transport() {
    static zarn::TKCurlTransport transport;
    return static_cast<zarn::IKHttpTransport*>(&transport);
}
