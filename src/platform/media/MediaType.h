// Media types as the graph API describes a stream: major type, sub-type and a
// format block (a video, video-2 or wave format record), and their mapping to
// and from GStreamer caps.
#pragma once

#include <cstdint>

#include "platform/media/Guid.h"

typedef struct _GstCaps GstCaps;

namespace zarn::media {

struct RECT {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

#pragma pack(push, 2)
struct BITMAPINFOHEADER {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    std::uint32_t dwBitRate = 0;
    std::uint32_t dwBitErrorRate = 0;
    REFERENCE_TIME AvgTimePerFrame = 0;
    BITMAPINFOHEADER bmiHeader;
};

struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    std::uint32_t dwBitRate = 0;
    std::uint32_t dwBitErrorRate = 0;
    REFERENCE_TIME AvgTimePerFrame = 0;
    std::uint32_t dwInterlaceFlags = 0;
    std::uint32_t dwCopyProtectFlags = 0;
    std::uint32_t dwPictAspectRatioX = 0;
    std::uint32_t dwPictAspectRatioY = 0;
    std::uint32_t dwControlFlags = 0;
    std::uint32_t dwReserved2 = 0;
    BITMAPINFOHEADER bmiHeader;
};

// 18 bytes, as the audio nodes check.
struct WAVEFORMATEX {
    std::uint16_t wFormatTag = 0;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
    std::uint16_t cbSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

class IUnknown;

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    bool bFixedSizeSamples = false;
    bool bTemporalCompression = false;
    std::uint32_t lSampleSize = 0;
    GUID formattype;
    IUnknown* pUnk = nullptr;
    std::uint32_t cbFormat = 0;
    std::uint8_t* pbFormat = nullptr;  // allocated with CoTaskMemAlloc
};

void* CoTaskMemAlloc(std::size_t Size);
void CoTaskMemFree(void* Block);

// Frees the format block (when cbFormat is not 0) and releases pUnk; the
// record stays with the caller, its format fields zeroed.
void FreeMediaType(AM_MEDIA_TYPE& Type);
// Target := a deep copy of Source (Target's old contents are not freed).
HRESULT CopyMediaType(AM_MEDIA_TYPE& Target, const AM_MEDIA_TYPE& Source);
// Sets a format block of Size bytes copied from Data.
void SetMediaTypeFormat(AM_MEDIA_TYPE& Type, const GUID& FormatType, const void* Data, std::uint32_t Size);

// The media type of fixed caps (their first structure): raw video as the
// matching sub-type with a VIDEOINFOHEADER, raw audio as PCM or IEEE float
// with a WAVEFORMATEX; other video and audio caps keep the major type with a
// null sub-type. False for caps that are neither.
bool CapsToMediaType(const GstCaps* Caps, AM_MEDIA_TYPE& Type);
// The caps a media type accepts: a major type alone gives every raw format of
// that kind; a known sub-type narrows to its format, and a format block to its
// size and rate. Null for a major type other than video and audio. The caller
// owns the result.
GstCaps* MediaTypeToCaps(const AM_MEDIA_TYPE& Type);

}  // namespace zarn::media
