// What every fuzz target asserts with: a failed check names itself and aborts,
// which the fuzzer and the replay both report as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace zarn::fuzz {

inline void Check(bool Condition, const char* What) {
    if (Condition) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", What);
    std::abort();
}

}  // namespace zarn::fuzz
