// zarn-sounddecoder: WavePlayer's sound files decoded by GStreamer in a process of
// their own (see media/SoundDecoderProtocol.h and utils/HelperProcess.h). The
// server loads GStreamer and its plug-in registry once; each file is decoded by a
// worker forked from it, with its memory and processor time limited, so that a
// file that crashes, stalls or floods a decoder ends there.
//
// GStreamer reads the file through the descriptor the program opened, never
// by a name; the program looks at the file before the decode and after each
// piece (DecodeSoundFile), so the frames it keeps are of one file. A stream
// ends well only when no error was told beside its end.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media/SoundDecoderProtocol.h"
#include "utils/HelperProcess.h"

namespace {

using namespace zarn;
using namespace zarn::media;

// The session's decode (one per worker).
TKHelperFd GFile;
GstElement* GPipeline = nullptr;
GstElement* GConvert = nullptr;
GstElement* GSink = nullptr;
bool GSound = false;  // a sound stream reached the converter
std::vector<float> GLeft;  // taken from the stream, not yet answered

void LinkSoundPad(GstElement*, GstPad* Pad, gpointer) {
    GstCaps* caps = gst_pad_get_current_caps(Pad);
    if (!caps) caps = gst_pad_query_caps(Pad, nullptr);
    const bool sound = caps && !gst_caps_is_empty(caps) && !gst_caps_is_any(caps) &&
                       g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/");
    if (caps) gst_caps_unref(caps);
    if (!sound) return;  // pictures and text stay unlinked
    GstPad* in = gst_element_get_static_pad(GConvert, "sink");
    if (!gst_pad_is_linked(in) && gst_pad_link(Pad, in) == GST_PAD_LINK_OK) GSound = true;
    gst_object_unref(in);
}

// Every stream of the file is known: without a sound stream the decode ends
// here, told through the bus like any other end.
void NoMoreSoundPads(GstElement*, gpointer) {
    if (!GSound)
        gst_element_post_message(GPipeline, gst_message_new_application(GST_OBJECT(GPipeline),
                                                                        gst_structure_new_empty("zarn-no-sound")));
}

void Answer(TKHelperMessage& Reply, std::uint32_t State, const std::string& Why, std::uint64_t Frames) {
    TKHelperWriter w;
    w.U32(State).Str(Why.substr(0, 4096)).U64(Frames);
    Reply.Text = std::move(w.Text);
}

std::string Open(TKHelperMessage& Request) {
    if (!Request.Fd.Valid() || GPipeline) return "malformed request";
    GFile = std::move(Request.Fd);
    GPipeline = gst_pipeline_new(nullptr);
    GstElement* src = gst_element_factory_make("fdsrc", nullptr);
    GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
    GConvert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GSink = gst_element_factory_make("appsink", nullptr);
    if (!GPipeline || !src || !decoder || !GConvert || !resample || !GSink) return "a GStreamer element is missing";
    // The descriptor itself: a name (even /proc/self/fd's) is opened anew,
    // with the permissions the file has by then.
    g_object_set(src, "fd", GFile.Get(), nullptr);
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                        "interleaved", "channels", G_TYPE_INT, 2, "rate", G_TYPE_INT, KSoundRate,
                                        nullptr);
    // A few buffers ahead at most: the decode goes as fast as the pieces are asked for.
    g_object_set(GSink, "caps", caps, "sync", FALSE, "max-buffers", 8u, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(GPipeline), src, decoder, GConvert, resample, GSink, nullptr);
    gst_element_link(src, decoder);
    gst_element_link_many(GConvert, resample, GSink, nullptr);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(&LinkSoundPad), nullptr);
    g_signal_connect(decoder, "no-more-pads", G_CALLBACK(&NoMoreSoundPads), nullptr);
    if (gst_element_set_state(GPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return "the file cannot be read";
    return {};
}

// The end the bus told, if any: empty while the stream goes on. Every end
// told so far is read: a failure told beside the stream's end (a decoder's
// error, then the end its demuxer pushes after it) is the failure, never an
// end.
std::string BusEnd(bool& Ended) {
    Ended = false;
    GstBus* bus = gst_element_get_bus(GPipeline);
    const auto ends = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION);
    std::string why;
    while (GstMessage* end = gst_bus_pop_filtered(bus, ends)) {
        if (GST_MESSAGE_TYPE(end) == GST_MESSAGE_ERROR && why.empty()) {
            GError* error = nullptr;
            gst_message_parse_error(end, &error, nullptr);
            // A file GStreamer reads but without a sound stream fails at a stream
            // nobody takes: the reason a user can act on is the missing sound.
            why = !GSound ? "the file holds no sound" : error && error->message ? error->message : "stream error";
            if (error) g_error_free(error);
        } else if (GST_MESSAGE_TYPE(end) == GST_MESSAGE_APPLICATION && why.empty()) {
            why = "the file holds no sound";
        } else if (GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS) {
            Ended = true;
        }
        gst_message_unref(end);
    }
    gst_object_unref(bus);
    if (!why.empty()) Ended = false;
    return why;
}

void Next(TKHelperReader& R, TKHelperMessage& Reply) {
    const std::uint64_t most = std::min(R.U64(), KSoundPieceFrames);
    if (!R.AtEnd() || !GPipeline) return Answer(Reply, KSoundFailed, "malformed request", 0);
    std::vector<float> piece;
    piece.swap(GLeft);
    std::uint32_t state = KSoundMore;
    std::string why;
    // A stream that stops moving with nothing said (a demuxer waiting for data
    // a cut-off file never holds) ends after KStallSlices quiet slices.
    constexpr int KStallSlices = 100;
    int quiet = 0;
    while (piece.size() < 2 * most) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(GSink), 100 * GST_MSECOND);
        if (sample) {
            quiet = 0;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const auto* f = reinterpret_cast<const float*>(map.data);
                piece.insert(piece.end(), f, f + map.size / sizeof(float) / 2 * 2);
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
            continue;
        }
        // The sink's end first, then the bus: an error is posted before the
        // end that follows it reaches the sink, so it is on the bus by then.
        const bool sinkEnded = gst_app_sink_is_eos(GST_APP_SINK(GSink));
        bool ended = false;
        why = BusEnd(ended);
        if (!why.empty()) {
            state = KSoundFailed;
            break;
        }
        if (ended || sinkEnded) {
            state = KSoundEnded;
            break;
        }
        if (++quiet >= KStallSlices) {
            state = KSoundFailed;
            why = "the stream stalled";
            break;
        }
    }
    if (piece.size() > 2 * most) {
        GLeft.assign(piece.begin() + std::ptrdiff_t(2 * most), piece.end());
        piece.resize(2 * most);
        if (state == KSoundEnded) state = KSoundMore;  // what is left comes next
    }
    if (state == KSoundFailed) piece.clear();
    const std::uint64_t frames = piece.size() / 2;
    if (frames > 0) {
        TKHelperBlob blob;
        if (!blob.Create(piece.size() * sizeof(float))) return Answer(Reply, KSoundFailed, "out of memory", 0);
        std::memcpy(blob.Data(), piece.data(), piece.size() * sizeof(float));
        Reply.Fd = blob.Finish();
    }
    Answer(Reply, state, why, frames);
}

void Handle(TKHelperMessage& Request, TKHelperMessage& Reply) {
    TKHelperReader r(Request.Text);
    const std::string what = r.Str();
    if (what == "open") {
        const std::string why = r.AtEnd() ? Open(Request) : std::string("malformed request");
        TKHelperWriter w;
        w.U32(why.empty() ? 1 : 0).Str(why);
        Reply.Text = std::move(w.Text);
    } else if (what == "next") {
        Next(r, Reply);
    } else {
        Answer(Reply, KSoundFailed, "malformed request", 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return RunHelperServer(
        argc, argv,
        [] {
            gst_init(nullptr, nullptr);
            // The plug-ins a decode needs, loaded once in the server.
            for (const char* name : {"fdsrc", "decodebin", "audioconvert", "audioresample", "appsink"})
                if (GstElement* e = gst_element_factory_make(name, nullptr)) gst_object_unref(e);
        },
        Handle);
}
