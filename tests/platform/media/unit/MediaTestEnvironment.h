// GStreamer for tests: its plugin registry beside the test binary (not in the
// user's cache), started once.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/media/FilterGraph.h"

namespace zarn::media::testing {

inline bool StartMediaForTests() {
    char exe[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<std::size_t>(n));
        dir.resize(dir.rfind('/'));
        setenv("GST_REGISTRY_1_0", (dir + "/gst-registry.bin").c_str(), 0);
    }
    return InitializeMediaLayer();
}

}  // namespace zarn::media::testing
