// HTTP/1.1 requests as the HTTP server reads them: the request line, every
// header line exactly as received and in arrival order, and the raw body.
// Pure functions on bytes, so the parser can be fuzzed on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

struct TKHttpRequest {
    std::string Command;      // the method: "GET", "POST", "HEAD"
    std::string Document;     // the percent-decoded path, without the query
    std::string QueryParams;  // the raw text after "?"
    std::string Version;      // "HTTP/1.1"
    // Decoded parameters, one "name=value" line each: from the query, or for
    // a URL-encoded POST from the body.
    std::vector<std::string> Params;
    // The header lines as received ("Name: value"), without their line ends.
    std::vector<std::string> RawHeaders;
    std::string FormParams;  // the raw body
    std::string PeerIP;
};

enum class TKHttpParse {
    hpIncomplete,      // the head has not ended yet
    hpComplete,        // head parsed; ContentLength bytes of body follow it
    hpBadRequest,      // 400
    hpTooLarge,        // 413: the head or the announced body is above the caps
    hpUriTooLong,      // 414: the request line alone is above the head's cap
    hpNotImplemented,  // 501: a method or a transfer coding we do not serve
};

// The caps of one request.
constexpr std::size_t KHttpMaxHeadBytes = 1 << 20;
constexpr std::size_t KHttpMaxBodyBytes = 1 << 20;

// Parses the request head at the start of Buffer. On hpComplete, HeadSize is
// the number of bytes up to and including the blank line, ContentLength the
// announced body size, and Request holds everything but the body and Params.
TKHttpParse ParseHttpRequestHead(std::string_view Buffer, TKHttpRequest& Request, std::size_t& HeadSize,
                                 std::size_t& ContentLength);
// After the body was stored in FormParams: fills Params from the query, or for
// a POST with a URL-encoded body from the body.
void FillHttpParams(TKHttpRequest& Request);
// The value of the first header Name (case-insensitive), trimmed; empty when none.
std::string HttpHeaderValue(const TKHttpRequest& Request, std::string_view Name);
// Percent escapes decoded (invalid ones kept as they stand); with PlusIsSpace
// "+" becomes a blank, as in forms.
std::string PercentDecode(std::string_view Text, bool PlusIsSpace);
// "a=1&b" as decoded lines "a=1", "b", appended to Params (empty pieces skipped).
void DecodeHttpParams(std::string_view Text, std::vector<std::string>& Params);
// The reason phrase of a status code ("Not Found"); "Unknown" for others.
const char* HttpReasonPhrase(int Code);

}  // namespace zarn
