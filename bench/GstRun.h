// GStreamer pipelines in the media benchmarks' plain baselines.
#pragma once

#include <gst/gst.h>

namespace zarn::bench {

// Plays Pipeline until its end of stream or an error, then stops it.
inline void PlayToEnd(GstElement* Pipeline) {
    gst_element_set_state(Pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(Pipeline);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(Pipeline, GST_STATE_NULL);
}

}  // namespace zarn::bench
