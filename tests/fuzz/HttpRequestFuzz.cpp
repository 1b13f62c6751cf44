// Fuzz target: the HTTP server's request parser and the receiver's entries of
// the parsed request (multipart bodies included), on bytes as a peer sends
// them. Nothing is read past the input; a complete head stays inside it and
// within the caps; an accepted request brings no more entries than their cap;
// every entry names its own request.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "nodes/network/HttpServerNodes.h"
#include "platform/net/HttpRequest.h"

namespace {

using zarn::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace zarn;
    const std::string bytes(reinterpret_cast<const char*>(Data), Size);
    TKHttpRequest request;
    std::size_t head = 0, length = 0;
    if (ParseHttpRequestHead(bytes, request, head, length) != TKHttpParse::hpComplete) return 0;
    Check(head <= bytes.size() && head <= KHttpMaxHeadBytes, "the head ends inside the input");
    Check(length <= KHttpMaxBodyBytes, "the announced body is within the cap");
    request.FormParams = bytes.substr(head, length);
    Check(request.RawHeaders.size() <= KHttpMaxEntries, "header lines stop at the entry cap");
    if (FillHttpParams(request) != TKHttpParse::hpComplete) return 0;
    std::vector<TKOutputInstance> entries;
    ParseRequest(request, 7, entries);
    Check(entries.size() <= KHttpMaxEntries, "an accepted request brings at most the entry cap");
    for (const TKOutputInstance& entry : entries) {
        Check(entry.Ancestor == 7, "every entry names its request");
        Check(entry.ValueType >= 0 && entry.ValueType <= 2, "value types are 0, 1 or 2");
    }
    // Any body against any delimiter.
    entries.clear();
    const std::size_t cut = Size / 3;
    ParseMultipart(bytes.substr(0, cut % 16), bytes.substr(cut), 0, entries);
    return 0;
}
