// The media detector: the streams of a media file and a still picture of it, with the
// names of the graph API's media detector. A file is opened by a probe (GStreamer's
// discoverer) for the stream facts; a picture is a one-shot decode of the first video
// stream (decode, convert and scale into an application sink), paused, sought to the
// time asked and taken from the preroll.
//
// The calls block while the file is read (up to the probe's limit, and a decode step's
// limit for a picture): the frame thread runs them in a TKMediaTask, and work called
// off while they wait ends them at once (failed). Use from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/Guid.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/MediaType.h"

namespace zarn::media {

// How long one step of decoding a picture (the preroll, taking the picture) may
// take before it counts as failed; 30 s. Zero waits without a limit (tests that
// must tell a step that ends by itself from one the limit ends).
void SetDecodeStepLimit(std::uint64_t Nanoseconds);

class TKMediaDetector {
public:
    TKMediaDetector() = default;
    ~TKMediaDetector();
    TKMediaDetector(const TKMediaDetector&) = delete;
    TKMediaDetector& operator=(const TKMediaDetector&) = delete;

    // Opens FileName (a path or a file, http or https address) and reads its
    // streams; VFW_E_NOT_FOUND when it cannot be read. The current stream becomes 0.
    HRESULT put_Filename(const std::string& FileName);
    // The audio and video streams (and others the probe names) in file order.
    HRESULT get_OutputStreams(std::int32_t* Count) const;
    // E_INVALIDARG out of range (the current stream stays).
    HRESULT put_CurrentStream(std::int32_t Stream);
    HRESULT get_CurrentStream(std::int32_t* Stream) const;
    // The file's length in seconds.
    HRESULT get_StreamLength(double* Length) const;
    // The video stream's frames per second; 0 for other streams.
    HRESULT get_FrameRate(double* Rate) const;
    // A copy the caller frees (FreeMediaType): major type, sub-type, and a
    // VIDEOINFOHEADER (size and bits per pixel) or WAVEFORMATEX (channels, bits per
    // sample, rate) as the stream has it.
    HRESULT get_StreamMediaType(AM_MEDIA_TYPE* Type) const;
    // The stream's major type.
    HRESULT get_StreamType(GUID* Type) const;
    // The picture at StreamTime seconds of the file's first video stream, scaled to
    // Width x Height, as a BITMAPINFOHEADER followed by 24-bit bottom-up rows padded
    // to 4 bytes. Buffer null: BufferSize receives the size needed. A time past the
    // end gives the first picture. E_FAIL without a video stream or a decoder for it.
    HRESULT GetBitmapBits(double StreamTime, std::int32_t* BufferSize, std::uint8_t* Buffer, std::int32_t Width,
                          std::int32_t Height);

private:
    void Clear();
    std::string FUri;
    std::shared_ptr<const TKMediaFile> FFile;  // the file FUri reads, open while the detector reads it
    double FLength = 0;
    std::vector<TKProbedStream> FStreams;
    std::int32_t FCurrent = 0;
};

}  // namespace zarn::media
