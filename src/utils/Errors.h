// The program's own exception classes and the assertion that carries a sentence.
#pragma once

#include <stdexcept>
#include <string>

namespace zarn {

// Base of every exception the program raises on purpose. Caught where work
// crosses a boundary (main-loop phase, event subscriber, pin evaluation, edit
// action) and turned into a log entry.
class EKError : public std::runtime_error {
public:
    explicit EKError(const std::string& message) : std::runtime_error(message) {}
};

// A broken precondition: a programmer error. Carries the message, the source
// file name and the line, so the main loop's guards can log where it happened.
class EKAssertionFailed : public EKError {
public:
    EKAssertionFailed(const std::string& message, const char* source, int line);

    const std::string& Message() const { return FMessage; }
    const std::string& SourceName() const { return FSource; }
    int Line() const { return FLine; }

private:
    std::string FMessage;
    std::string FSource;
    int FLine;
};

[[noreturn]] void RaiseAssertion(const std::string& message, const char* source, int line);

}  // namespace zarn

// ZK_ASSERT(condition, "sentence that says what went wrong")
#define ZK_ASSERT(cond, msg)                                              \
    do {                                                                  \
        if (!(cond)) ::zarn::RaiseAssertion((msg), __FILE__, __LINE__);   \
    } while (0)
