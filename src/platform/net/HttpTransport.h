// The HTTP client's transfers on libcurl, in a module of their own
// (bin/libzarn_httptransport.so, see utils/ProgramModules.h), loaded with the
// first cookie share or request. libcurl brings some two dozen libraries (TLS,
// Kerberos, LDAP, SSH, ...) that a run without Get or Post nodes never needs.
#pragma once

#include <atomic>
#include <string>

#include "platform/net/HttpClient.h"

namespace zarn {

using TKCookieShareLock = void (*)(void* Handle, int Data, int Access, void* User);
using TKCookieShareUnlock = void (*)(void* Handle, int Data, void* User);

class IKHttpTransport {
public:
    // A libcurl share handle of cookies that locks through Lock and Unlock.
    virtual void* CreateCookieShare(TKCookieShareLock Lock, TKCookieShareUnlock Unlock, void* User) = 0;
    virtual void FreeCookieShare(void* Share) = 0;
    // Runs Request to Url (normalized; Secure: https) into Result, within the
    // limits of Config and trusting the certificates of its CAFile when that
    // is not empty.
    virtual void Perform(const TKHttpClientRequest& Request, const std::string& Url, bool Secure,
                         const TKHttpClientConfig& Config, const std::atomic<bool>* Cancel,
                         TKHttpClientResult& Result) = 0;

protected:
    ~IKHttpTransport() = default;
};

// The transport, loaded on the first call (from any thread); null when the
// module cannot be loaded, with the reason in Why.
IKHttpTransport* HttpTransport(std::string& Why);

inline constexpr const char* KHttpTransportModuleName = "libzarn_httptransport.so";
inline constexpr const char* KHttpTransportEntryName = "zarn_http_transport";

}  // namespace zarn
