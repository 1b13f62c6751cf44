// How long a test waits for what is bound to happen (a server to listen, a
// window to map, a thread to finish, a frame to arrive) before it calls the
// wait a hang and fails. It is no timing: nothing a test checks may depend on
// how fast the machine is, and a loaded two-core machine runs the sanitizer
// build many times slower than an idle one. ctest's own time-out ends a test
// that hangs for good.
#pragma once

#include <chrono>

namespace zarn::test {

inline constexpr std::chrono::seconds KTestPatience{300};
inline constexpr int KTestPatienceMs = 300 * 1000;

}  // namespace zarn::test
