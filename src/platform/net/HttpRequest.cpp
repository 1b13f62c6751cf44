#include "platform/net/HttpRequest.h"

#include <algorithm>
#include <charconv>

namespace zarn {

namespace {

bool SameTextAscii(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        char a = A[i], b = B[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

std::string_view TrimView(std::string_view Text) {
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) Text.remove_suffix(1);
    return Text;
}

int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

bool IsToken(std::string_view Text) {
    if (Text.empty()) return false;
    for (const char c : Text)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

}  // namespace

std::string PercentDecode(std::string_view Text, bool PlusIsSpace) {
    std::string result;
    result.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '%' && i + 2 < Text.size()) {
            const int high = HexDigit(Text[i + 1]), low = HexDigit(Text[i + 2]);
            if (high >= 0 && low >= 0) {
                result += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        result += PlusIsSpace && c == '+' ? ' ' : c;
    }
    return result;
}

bool DecodeHttpParams(std::string_view Text, std::vector<std::string>& Params, std::size_t Max) {
    while (!Text.empty()) {
        const std::size_t amp = Text.find('&');
        const std::string_view piece = Text.substr(0, amp);
        if (!piece.empty()) {
            if (Params.size() >= Max) return false;
            const std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos)
                Params.push_back(PercentDecode(piece, true));
            else
                Params.push_back(PercentDecode(piece.substr(0, eq), true) + "=" +
                                 PercentDecode(piece.substr(eq + 1), true));
        }
        if (amp == std::string_view::npos) break;
        Text.remove_prefix(amp + 1);
    }
    return true;
}

std::string HttpHeaderValue(const TKHttpRequest& Request, std::string_view Name) {
    for (const std::string& line : Request.RawHeaders) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && SameTextAscii(TrimView(std::string_view(line).substr(0, colon)), Name))
            return std::string(TrimView(std::string_view(line).substr(colon + 1)));
    }
    return {};
}

TKHttpParse ParseHttpRequestHead(std::string_view Buffer, TKHttpRequest& Request, std::size_t& HeadSize,
                                 std::size_t& ContentLength) {
    // Blank lines before the request line are allowed (RFC 9112, 2.2).
    std::size_t start = 0;
    while (start + 1 < Buffer.size() && Buffer[start] == '\r' && Buffer[start + 1] == '\n') start += 2;
    // The request line is judged on its own first: a line above the cap is
    // 414 however far above it, whether or not the rest of the head came in
    // the same read (it was 413 when the line ended within the bytes read).
    const std::size_t requestLineEnd = std::min(Buffer.find("\r\n", start), Buffer.size());
    if (requestLineEnd - start > KHttpMaxHeadBytes) return TKHttpParse::hpUriTooLong;
    const std::size_t end = Buffer.find("\r\n\r\n", start);
    if (end == std::string_view::npos)
        return Buffer.size() <= KHttpMaxHeadBytes ? TKHttpParse::hpIncomplete : TKHttpParse::hpTooLarge;
    if (end + 4 > KHttpMaxHeadBytes) return TKHttpParse::hpTooLarge;
    HeadSize = end + 4;
    ContentLength = 0;

    const std::string_view head = Buffer.substr(start, end - start);
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const std::size_t sp1 = requestLine.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos)
        return TKHttpParse::hpBadRequest;
    const std::string_view method = requestLine.substr(0, sp1);
    const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = requestLine.substr(sp2 + 1);
    if (!IsToken(method) || target.empty() || target[0] != '/' || version.substr(0, 5) != "HTTP/")
        return TKHttpParse::hpBadRequest;
    for (const char c : target)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return TKHttpParse::hpBadRequest;
    Request.Command = std::string(method);
    Request.Version = std::string(version);
    const std::size_t question = target.find('?');
    Request.Document = PercentDecode(target.substr(0, question), false);
    Request.QueryParams = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));

    Request.RawHeaders.clear();
    bool haveLength = false;
    while (lineEnd != std::string_view::npos) {
        const std::size_t next = head.find("\r\n", lineEnd + 2);
        const std::string_view line = head.substr(lineEnd + 2, next == std::string_view::npos ? next : next - lineEnd - 2);
        lineEnd = next;
        for (const char c : line)
            if (c == '\0' || c == '\r' || c == '\n') return TKHttpParse::hpBadRequest;
        if (Request.RawHeaders.size() >= KHttpMaxEntries) return TKHttpParse::hpTooManyFields;
        Request.RawHeaders.emplace_back(line);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = TrimView(line.substr(0, colon));
        const std::string_view value = TrimView(line.substr(colon + 1));
        if (SameTextAscii(name, "Content-Length")) {
            std::size_t length = 0;
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (value.empty() || ec == std::errc::result_out_of_range) {
                if (!value.empty()) return TKHttpParse::hpBodyTooLarge;
                return TKHttpParse::hpBadRequest;
            }
            if (ec != std::errc() || ptr != value.data() + value.size()) return TKHttpParse::hpBadRequest;
            if (haveLength && length != ContentLength) return TKHttpParse::hpBadRequest;
            haveLength = true;
            ContentLength = length;
        } else if (SameTextAscii(name, "Transfer-Encoding")) {
            return TKHttpParse::hpNotImplemented;
        }
    }
    if (ContentLength > KHttpMaxBodyBytes) return TKHttpParse::hpBodyTooLarge;
    if (Request.Command != "GET" && Request.Command != "POST" && Request.Command != "HEAD")
        return TKHttpParse::hpNotImplemented;
    return TKHttpParse::hpComplete;
}

bool HttpMultipartDelimiter(const TKHttpRequest& Request, std::string& Delimiter) {
    if (Request.Command != "POST") return false;
    for (const std::string& line : Request.RawHeaders)
        if (line.find("multipart/form-data") != std::string::npos) {
            const std::size_t eq = line.find('=');
            Delimiter = "--" + (eq == std::string::npos ? std::string() : line.substr(eq + 1));
            return true;
        }
    return false;
}

TKHttpParse FillHttpParams(TKHttpRequest& Request) {
    Request.Params.clear();
    const std::size_t room = KHttpMaxEntries - std::min(Request.RawHeaders.size(), KHttpMaxEntries);
    // The parts of a multipart form are the receiver's entries: only counted
    // here, before anyone cuts the body into them.
    std::string delimiter;
    std::size_t parts = 0;
    if (HttpMultipartDelimiter(Request, delimiter)) {
        ForEachHttpPiece(Request.FormParams, delimiter, [&](std::string_view Piece) {
            parts += Piece.empty() ? 0 : 1;
            return parts <= room;
        });
        if (parts > room) return TKHttpParse::hpTooManyEntries;
    }
    const std::string type = HttpHeaderValue(Request, "Content-Type");
    const bool form = Request.Command == "POST" &&
                      SameTextAscii(TrimView(std::string_view(type).substr(0, type.find(';'))),
                                    "application/x-www-form-urlencoded");
    if (!DecodeHttpParams(form ? std::string_view(Request.FormParams) : std::string_view(Request.QueryParams),
                          Request.Params, room - parts)) {
        Request.Params = {};
        return TKHttpParse::hpTooManyEntries;
    }
    return TKHttpParse::hpComplete;
}

int HttpStatusOf(TKHttpParse Result) {
    switch (Result) {
    case TKHttpParse::hpIncomplete:
    case TKHttpParse::hpComplete: return 200;
    case TKHttpParse::hpBadRequest: return 400;
    case TKHttpParse::hpTooLarge:
    case TKHttpParse::hpBodyTooLarge:
    case TKHttpParse::hpTooManyEntries: return 413;
    case TKHttpParse::hpUriTooLong: return 414;
    case TKHttpParse::hpTooManyFields: return 431;
    case TKHttpParse::hpNotImplemented: return 501;
    }
    return 400;
}

const char* HttpReasonPhrase(int Code) {
    switch (Code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

}  // namespace zarn
