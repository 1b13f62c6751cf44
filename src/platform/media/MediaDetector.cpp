#include "platform/media/MediaDetector.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/media/FileSource.h"
#include "platform/media/FilterGraph.h"
#include "platform/media/MediaProbe.h"

namespace zarn::media {

namespace {

// How long a step of decoding a picture may take before it counts as failed.
std::atomic<GstClockTime> GMediaStepTimeout{30 * GST_SECOND};

// Waits until Pipeline has prerolled after a state change or a flushing seek: true
// once it is paused with a picture waiting, false at an error on its bus or after the
// limit. An error in a streaming thread leaves the state change pending (the sink
// never gets its picture), so the bus is watched as well: a damaged file fails at
// once instead of at the limit.
bool WaitForPreroll(GstElement* Pipeline) {
    const GstStateChangeReturn now = gst_element_get_state(Pipeline, nullptr, nullptr, 0);
    if (now == GST_STATE_CHANGE_SUCCESS) return true;
    if (now == GST_STATE_CHANGE_FAILURE) return false;
    GstBus* bus = gst_element_get_bus(Pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, GMediaStepTimeout.load(), static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    const bool done = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE;
    if (message) gst_message_unref(message);
    return done && gst_element_get_state(Pipeline, nullptr, nullptr, 0) == GST_STATE_CHANGE_SUCCESS;
}

// Posts a stream error from Element: the wait for a preroll ends with it.
void PostStreamError(GstElement* Element, const char* Text) {
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, Text);
    gst_element_post_message(Element, gst_message_new_error(GST_OBJECT(Element), error, nullptr));
    g_error_free(error);
}

// A pipeline that decodes the file's first video stream to Width x Height BGR.
struct TKPosterPipeline {
    GstElement* Pipeline = nullptr;
    GstElement* Sink = nullptr;
    ~TKPosterPipeline() {
        if (!Pipeline) return;
        gst_element_set_state(Pipeline, GST_STATE_NULL);
        gst_object_unref(Pipeline);
    }
    bool Build(const std::string& Uri, std::int32_t Width, std::int32_t Height) {
        GstElement* decode = gst_element_factory_make("uridecodebin", nullptr);
        GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
        GstElement* scale = gst_element_factory_make("videoscale", nullptr);
        Sink = gst_element_factory_make("appsink", nullptr);
        Pipeline = gst_pipeline_new("poster frame");
        if (!decode || !convert || !scale || !Sink || !Pipeline) {
            for (GstElement* e : {decode, convert, scale, Sink})
                if (e) gst_object_unref(e);
            Sink = nullptr;
            return false;
        }
        g_object_set(decode, "uri", Uri.c_str(), nullptr);
        g_object_set(scale, "add-borders", FALSE, nullptr);
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT, Width,
                                            "height", G_TYPE_INT, Height, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1,
                                            1, nullptr);
        g_object_set(Sink, "caps", caps, "sync", FALSE, nullptr);
        gst_caps_unref(caps);
        gst_bin_add_many(GST_BIN(Pipeline), decode, convert, scale, Sink, nullptr);
        if (!gst_element_link_many(convert, scale, Sink, nullptr)) return false;
        // Only the first video pad is linked; audio and further video pads stay open.
        // A pad of a stream whose data is missing (a file cut short after its
        // header) comes without caps yet: the caps it can give decide then.
        g_signal_connect(
            decode, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* Pad, gpointer Convert) {
                GstCaps* c = gst_pad_get_current_caps(Pad);
                if (!c) c = gst_pad_query_caps(Pad, nullptr);
                const bool video =
                    c && !gst_caps_is_empty(c) && !gst_caps_is_any(c) &&
                    g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(c, 0)), "video/");
                if (c) gst_caps_unref(c);
                GstPad* target = gst_element_get_static_pad(static_cast<GstElement*>(Convert), "sink");
                if (video && !gst_pad_is_linked(target)) gst_pad_link(Pad, target);
                gst_object_unref(target);
            }),
            convert);
        // No pad feeds the picture: nothing would ever preroll, so that is an error.
        g_signal_connect(decode, "no-more-pads", G_CALLBACK(+[](GstElement* Decode, gpointer Convert) {
                             GstPad* target =
                                 gst_element_get_static_pad(static_cast<GstElement*>(Convert), "sink");
                             if (!gst_pad_is_linked(target)) PostStreamError(Decode, "no video stream");
                             gst_object_unref(target);
                         }),
                         convert);
        return true;
    }
    // Paused with a picture waiting in the sink.
    bool Preroll() {
        if (gst_element_set_state(Pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) return false;
        return WaitForPreroll(Pipeline);
    }
    GstSample* Take() { return gst_app_sink_try_pull_preroll(GST_APP_SINK(Sink), GMediaStepTimeout.load()); }
};

}  // namespace

void SetDecodeStepLimit(std::uint64_t Nanoseconds) {
    GMediaStepTimeout = Nanoseconds == 0 ? GST_CLOCK_TIME_NONE : GstClockTime(Nanoseconds);
}

TKMediaDetector::~TKMediaDetector() { Clear(); }

void TKMediaDetector::Clear() {
    FStreams.clear();
    FUri.clear();
    FFile.reset();
    FLength = 0;
    FCurrent = 0;
}

HRESULT TKMediaDetector::put_Filename(const std::string& FileName) {
    Clear();
    if (!InitializeMediaLayer()) return E_FAIL;
    if (const HRESULT hr = MediaFileUri(FileName, FUri, nullptr, &FFile); FAILED(hr)) {
        FUri.clear();
        return hr;
    }
    TKMediaFacts facts = ProbeMediaUri(FUri);
    if (FAILED(facts.Result)) {
        FUri.clear();
        return VFW_E_NOT_FOUND;
    }
    FLength = facts.Duration;
    FStreams = std::move(facts.Streams);
    return S_OK;
}

HRESULT TKMediaDetector::get_OutputStreams(std::int32_t* Count) const {
    if (!Count) return E_POINTER;
    *Count = static_cast<std::int32_t>(FStreams.size());
    return FUri.empty() ? E_FAIL : S_OK;
}

HRESULT TKMediaDetector::put_CurrentStream(std::int32_t Stream) {
    if (Stream < 0 || Stream >= static_cast<std::int32_t>(FStreams.size())) return E_INVALIDARG;
    FCurrent = Stream;
    return S_OK;
}

HRESULT TKMediaDetector::get_CurrentStream(std::int32_t* Stream) const {
    if (!Stream) return E_POINTER;
    *Stream = FCurrent;
    return S_OK;
}

HRESULT TKMediaDetector::get_StreamLength(double* Length) const {
    if (!Length) return E_POINTER;
    *Length = FLength;
    return FUri.empty() ? E_FAIL : S_OK;
}

HRESULT TKMediaDetector::get_FrameRate(double* Rate) const {
    if (!Rate) return E_POINTER;
    if (FStreams.empty()) return E_FAIL;
    *Rate = FStreams[static_cast<std::size_t>(FCurrent)].FrameRate;
    return S_OK;
}

HRESULT TKMediaDetector::get_StreamMediaType(AM_MEDIA_TYPE* Type) const {
    if (!Type) return E_POINTER;
    if (FStreams.empty()) return E_FAIL;
    return CopyMediaType(*Type, FStreams[static_cast<std::size_t>(FCurrent)].Type);
}

HRESULT TKMediaDetector::get_StreamType(GUID* Type) const {
    if (!Type) return E_POINTER;
    if (FStreams.empty()) return E_FAIL;
    *Type = FStreams[static_cast<std::size_t>(FCurrent)].Type.majortype;
    return S_OK;
}

HRESULT TKMediaDetector::GetBitmapBits(double StreamTime, std::int32_t* BufferSize, std::uint8_t* Buffer,
                                       std::int32_t Width, std::int32_t Height) {
    if (!BufferSize) return E_POINTER;
    if (Width < 1 || Height < 1 || Width > 16384 || Height > 16384) return E_INVALIDARG;
    const std::int32_t stride = (Width * 3 + 3) & ~3;
    const std::int32_t size = static_cast<std::int32_t>(sizeof(BITMAPINFOHEADER)) + stride * Height;
    const bool hasVideo = std::any_of(FStreams.begin(), FStreams.end(), [](const TKProbedStream& S) {
        return S.Type.majortype == MEDIATYPE_Video;
    });
    if (FUri.empty() || !hasVideo) return E_FAIL;
    if (!Buffer) {
        *BufferSize = size;
        return S_OK;
    }
    if (*BufferSize < size) return E_INVALIDARG;

    TKPosterPipeline poster;
    if (!poster.Build(FUri, Width, Height)) return E_FAIL;
    // A picture nobody wants any more ends its wait at once (gone before the pipeline).
    const TKMediaStopHook stop([&poster] { PostStreamError(poster.Pipeline, "called off"); });
    if (stop.CalledOff() || !poster.Preroll()) return E_FAIL;
    GstSample* sample = nullptr;
    if (std::isfinite(StreamTime) && StreamTime > 0 && StreamTime < FLength) {
        const auto at = static_cast<gint64>(StreamTime * GST_SECOND);
        if (gst_element_seek_simple(poster.Pipeline, GST_FORMAT_TIME,
                                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                    at) &&
            WaitForPreroll(poster.Pipeline))
            sample = poster.Take();
    }
    if (!sample && !MediaWorkCalledOff()) sample = poster.Take();
    if (!sample) return E_FAIL;

    HRESULT result = E_FAIL;
    GstVideoInfo info;
    GstVideoFrame frame;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (caps && buffer && gst_video_info_from_caps(&info, caps) && GST_VIDEO_INFO_WIDTH(&info) == Width &&
        GST_VIDEO_INFO_HEIGHT(&info) == Height && gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        BITMAPINFOHEADER header;
        header.biWidth = Width;
        header.biHeight = Height;
        header.biBitCount = 24;
        header.biSizeImage = static_cast<std::uint32_t>(stride * Height);
        std::memcpy(Buffer, &header, sizeof header);
        const auto* pixels = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        const int pitch = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        for (std::int32_t y = 0; y < Height; ++y) {
            std::uint8_t* row = Buffer + sizeof header + static_cast<std::size_t>(Height - 1 - y) * stride;
            std::memcpy(row, pixels + static_cast<std::size_t>(y) * pitch, static_cast<std::size_t>(Width) * 3);
            std::memset(row + Width * 3, 0, static_cast<std::size_t>(stride - Width * 3));
        }
        gst_video_frame_unmap(&frame);
        *BufferSize = size;
        result = S_OK;
    }
    gst_sample_unref(sample);
    return result;
}

}  // namespace zarn::media
