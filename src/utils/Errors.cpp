#include "utils/Errors.h"

namespace zarn {

namespace {
std::string BaseName(const char* path) {
    std::string s = path ? path : "";
    auto pos = s.find_last_of('/');
    return pos == std::string::npos ? s : s.substr(pos + 1);
}
}  // namespace

// The text reads like the assertion reports users have always seen:
// "<message> (<file>, line <n>)".
EKAssertionFailed::EKAssertionFailed(const std::string& message, const char* source, int line)
    : EKError(message + " (" + BaseName(source) + ", line " + std::to_string(line) + ")"),
      FMessage(message),
      FSource(BaseName(source)),
      FLine(line) {}

void RaiseAssertion(const std::string& message, const char* source, int line) {
    throw EKAssertionFailed(message, source, line);
}

}  // namespace zarn
