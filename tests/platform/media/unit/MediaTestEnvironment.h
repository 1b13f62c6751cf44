// GStreamer for tests: its plugin registry beside the test binary (not in the
// user's cache), started once.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "../../../support/Patience.h"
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

// Runs a gst-launch description (a test's own media file, say) to its end;
// false on an error.
inline bool RunPipelineToEnd(const std::string& Description) {
    GError* error = nullptr;
    GstElement* p = gst_parse_launch(Description.c_str(), &error);
    if (error) {
        g_error_free(error);
        if (p) gst_object_unref(p);
        return false;
    }
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, GstClockTime(zarn::test::KTestPatienceMs) * GST_MSECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (m) gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    return ok;
}

// Which of Expected's frames Got holds, as the indices in order ("-1" for a
// frame that is none of them).
inline std::string FrameNumbers(const std::vector<std::string>& Expected, const std::vector<std::string>& Got) {
    std::string numbers;
    for (const std::string& frame : Got) {
        const auto at = std::find(Expected.begin(), Expected.end(), frame);
        numbers += (numbers.empty() ? "" : " ") + std::to_string(at == Expected.end() ? -1 : at - Expected.begin());
    }
    return numbers;
}

}  // namespace zarn::media::testing
