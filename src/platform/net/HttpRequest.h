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
    hpTooLarge,        // 413: the head is above its cap
    hpBodyTooLarge,    // 413: the announced body is above its cap
    hpTooManyEntries,  // 413: more parameters or form parts than KHttpMaxEntries allows
    hpUriTooLong,      // 414: the request line alone is above the head's cap
    hpTooManyFields,   // 431: more header lines than KHttpMaxEntries
    hpNotImplemented,  // 501: a method or a transfer coding we do not serve
};

// The caps of one request.
constexpr std::size_t KHttpMaxHeadBytes = 1 << 20;
constexpr std::size_t KHttpMaxBodyBytes = 1 << 20;
// The most entries one request may bring: its header lines, and its
// parameters or the parts of its multipart form, together. What the server
// and the receiver keep of a request grows with its entries as well as with
// its bytes (a megabyte of "a=&a=&..." is 349,525 parameters), so a request
// above the cap is refused as soon as the count passes it.
constexpr std::size_t KHttpMaxEntries = 1000;

// Parses the request head at the start of Buffer. On hpComplete, HeadSize is
// the number of bytes up to and including the blank line, ContentLength the
// announced body size, and Request holds everything but the body and Params.
TKHttpParse ParseHttpRequestHead(std::string_view Buffer, TKHttpRequest& Request, std::size_t& HeadSize,
                                 std::size_t& ContentLength);
// After the body was stored in FormParams: fills Params from the query, or for
// a POST with a URL-encoded body from the body. hpTooManyEntries (Params left
// empty) when the header lines and the parameters, or the parts of a multipart
// form, pass KHttpMaxEntries; the count stops there.
TKHttpParse FillHttpParams(TKHttpRequest& Request);
// The HTTP status that refuses a parse result (400 for hpBadRequest ...).
int HttpStatusOf(TKHttpParse Result);
// For a POST with a multipart form: "--" and its boundary, the text after the
// first "=" of the first header line naming multipart/form-data. False for
// other requests.
bool HttpMultipartDelimiter(const TKHttpRequest& Request, std::string& Delimiter);
// Calls Piece(piece) for every piece of Text cut at Delimiter (n delimiters
// give n + 1 pieces, empty ones included; an empty Delimiter gives Text whole),
// until Piece answers false.
template <typename F>
void ForEachHttpPiece(std::string_view Text, std::string_view Delimiter, F&& Piece) {
    for (;;) {
        const std::size_t at = Delimiter.empty() ? std::string_view::npos : Text.find(Delimiter);
        if (!Piece(Text.substr(0, at)) || at == std::string_view::npos) return;
        Text.remove_prefix(at + Delimiter.size());
    }
}
// The value of the first header Name (case-insensitive), trimmed; empty when none.
std::string HttpHeaderValue(const TKHttpRequest& Request, std::string_view Name);
// Percent escapes decoded (invalid ones kept as they stand); with PlusIsSpace
// "+" becomes a blank, as in forms.
std::string PercentDecode(std::string_view Text, bool PlusIsSpace);
// "a=1&b" as decoded lines "a=1", "b", appended to Params (empty pieces
// skipped); false, as soon as Params would hold more than Max lines.
bool DecodeHttpParams(std::string_view Text, std::vector<std::string>& Params, std::size_t Max);
// The reason phrase of a status code ("Not Found"); "Unknown" for others.
const char* HttpReasonPhrase(int Code);

}  // namespace zarn
