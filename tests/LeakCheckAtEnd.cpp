// Leak checking of a sanitizer build runs when the last test is done, while
// every thread of the process still waits in its normal state. Left to the
// end of the process, it ran after the graphics drivers' exit handlers had
// begun taking their worker threads down, and its tracer could crash on a
// thread in the middle of that.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZARN_LEAK_CHECK_AT_END 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZARN_LEAK_CHECK_AT_END 1
#endif
#endif

#ifdef ZARN_LEAK_CHECK_AT_END
#include <sanitizer/lsan_interface.h>

namespace {

class LeakCheckAtEndEnvironment : public ::testing::Environment {
public:
    // Reports leaks and ends the process the way the check at exit would; it
    // then does not run a second time at exit.
    void TearDown() override { __lsan_do_leak_check(); }
};

const auto* const GLeakCheckAtEnd [[maybe_unused]] =
    ::testing::AddGlobalTestEnvironment(new LeakCheckAtEndEnvironment);

}  // namespace
#endif
