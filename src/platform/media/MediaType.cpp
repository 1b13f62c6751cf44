#include "platform/media/MediaType.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/media/FilterGraph.h"

namespace zarn::media {

void* CoTaskMemAlloc(std::size_t Size) { return std::malloc(Size ? Size : 1); }
void CoTaskMemFree(void* Block) { std::free(Block); }

void FreeMediaType(AM_MEDIA_TYPE& Type) {
    if (Type.cbFormat != 0) CoTaskMemFree(Type.pbFormat);
    Type.cbFormat = 0;
    Type.pbFormat = nullptr;
    if (Type.pUnk) {
        Type.pUnk->Release();
        Type.pUnk = nullptr;
    }
}

void SetMediaTypeFormat(AM_MEDIA_TYPE& Type, const GUID& FormatType, const void* Data, std::uint32_t Size) {
    FreeMediaType(Type);
    Type.formattype = FormatType;
    if (Size == 0) return;
    Type.pbFormat = static_cast<std::uint8_t*>(CoTaskMemAlloc(Size));
    std::memcpy(Type.pbFormat, Data, Size);
    Type.cbFormat = Size;
}

HRESULT CopyMediaType(AM_MEDIA_TYPE& Target, const AM_MEDIA_TYPE& Source) {
    Target = Source;
    Target.cbFormat = 0;
    Target.pbFormat = nullptr;
    if (Source.cbFormat != 0 && Source.pbFormat) {
        Target.pbFormat = static_cast<std::uint8_t*>(CoTaskMemAlloc(Source.cbFormat));
        std::memcpy(Target.pbFormat, Source.pbFormat, Source.cbFormat);
        Target.cbFormat = Source.cbFormat;
    }
    if (Target.pUnk) Target.pUnk->AddRef();
    return S_OK;
}

namespace {

struct TKVideoFormatRow {
    const GUID* SubType;
    GstVideoFormat Format;
    std::uint16_t BitCount;
    std::uint32_t Compression;  // 0: BI_RGB, 3: BI_BITFIELDS, else the four-character code
};

const TKVideoFormatRow KVideoRows[] = {
    {&MEDIASUBTYPE_RGB32, GST_VIDEO_FORMAT_BGRx, 32, 0},
    {&MEDIASUBTYPE_ARGB32, GST_VIDEO_FORMAT_BGRA, 32, 0},
    {&MEDIASUBTYPE_RGB24, GST_VIDEO_FORMAT_BGR, 24, 0},
    {&MEDIASUBTYPE_RGB565, GST_VIDEO_FORMAT_RGB16, 16, 3},
    {&MEDIASUBTYPE_RGB555, GST_VIDEO_FORMAT_RGB15, 16, 0},
    {&MEDIASUBTYPE_YUY2, GST_VIDEO_FORMAT_YUY2, 16, MakeFourCC('Y', 'U', 'Y', '2')},
    {&MEDIASUBTYPE_UYVY, GST_VIDEO_FORMAT_UYVY, 16, MakeFourCC('U', 'Y', 'V', 'Y')},
    {&MEDIASUBTYPE_YVYU, GST_VIDEO_FORMAT_YVYU, 16, MakeFourCC('Y', 'V', 'Y', 'U')},
    {&MEDIASUBTYPE_I420, GST_VIDEO_FORMAT_I420, 12, MakeFourCC('I', '4', '2', '0')},
    {&MEDIASUBTYPE_YV12, GST_VIDEO_FORMAT_YV12, 12, MakeFourCC('Y', 'V', '1', '2')},
    {&MEDIASUBTYPE_NV12, GST_VIDEO_FORMAT_NV12, 12, MakeFourCC('N', 'V', '1', '2')},
    {&MEDIASUBTYPE_Y800, GST_VIDEO_FORMAT_GRAY8, 8, MakeFourCC('Y', '8', '0', '0')},
};

const TKVideoFormatRow* FindVideoRow(GstVideoFormat Format) {
    for (const TKVideoFormatRow& r : KVideoRows)
        if (r.Format == Format) return &r;
    return nullptr;
}

const TKVideoFormatRow* FindVideoRow(const GUID& SubType) {
    for (const TKVideoFormatRow& r : KVideoRows)
        if (*r.SubType == SubType) return &r;
    return nullptr;
}

// The four-character code of an encoded video stream's kind (0 when unknown).
std::uint32_t EncodedVideoFourCC(const GstStructure* S) {
    static const struct {
        const char* Name;
        std::uint32_t FourCC;
    } rows[] = {{"video/x-h264", MakeFourCC('H', '2', '6', '4')}, {"video/x-h265", MakeFourCC('H', 'E', 'V', 'C')},
                {"video/x-vp8", MakeFourCC('V', 'P', '8', '0')},  {"video/x-vp9", MakeFourCC('V', 'P', '9', '0')},
                {"video/x-av1", MakeFourCC('A', 'V', '0', '1')},  {"video/x-theora", MakeFourCC('T', 'H', 'E', 'O')},
                {"video/x-dv", MakeFourCC('d', 'v', 's', 'd')},   {"video/x-divx", MakeFourCC('D', 'I', 'V', 'X')},
                {"video/x-xvid", MakeFourCC('X', 'V', 'I', 'D')}, {"video/x-huffyuv", MakeFourCC('H', 'F', 'Y', 'U')}};
    for (const auto& r : rows)
        if (gst_structure_has_name(S, r.Name)) return r.FourCC;
    gint version = 0;
    if (gst_structure_has_name(S, "video/mpeg") && gst_structure_get_int(S, "mpegversion", &version))
        return version == 4 ? MakeFourCC('M', 'P', '4', 'V') : version == 2 ? MakeFourCC('M', 'P', 'G', '2')
                                                                            : MakeFourCC('M', 'P', 'G', '1');
    return 0;
}

bool VideoCapsToMediaType(const GstCaps* Caps, AM_MEDIA_TYPE& Type) {
    Type.majortype = MEDIATYPE_Video;
    const GstStructure* s = gst_caps_get_structure(Caps, 0);
    VIDEOINFOHEADER vih;
    if (gst_structure_has_name(s, "image/jpeg")) {
        Type.subtype = MEDIASUBTYPE_MJPG;
        Type.bTemporalCompression = false;
        gint w = 0, h = 0;
        gst_structure_get_int(s, "width", &w);
        gst_structure_get_int(s, "height", &h);
        vih.bmiHeader.biWidth = w;
        vih.bmiHeader.biHeight = h;
        vih.bmiHeader.biBitCount = 24;
        vih.bmiHeader.biCompression = MakeFourCC('M', 'J', 'P', 'G');
        vih.rcSource = vih.rcTarget = RECT{0, 0, w, h};
        SetMediaTypeFormat(Type, FORMAT_VideoInfo, &vih, sizeof(vih));
        return true;
    }
    // An encoded stream: the sub-type of its four-character code, where the
    // kind is known (an H.264 stream once showed a null sub-type).
    if (const std::uint32_t fourCC = EncodedVideoFourCC(s)) {
        Type.subtype = FourCCGuid(fourCC);
        gint w = 0, h = 0;
        gst_structure_get_int(s, "width", &w);
        gst_structure_get_int(s, "height", &h);
        vih.bmiHeader.biWidth = w;
        vih.bmiHeader.biHeight = h;
        vih.bmiHeader.biCompression = fourCC;
        vih.rcSource = vih.rcTarget = RECT{0, 0, w, h};
        SetMediaTypeFormat(Type, FORMAT_VideoInfo, &vih, sizeof(vih));
        return true;
    }
    // Only raw video has a pixel format (a container's caps, "video/x-msvideo",
    // once read as raw video of no size).
    GstVideoInfo info;
    if (!gst_structure_has_name(s, "video/x-raw") || !gst_video_info_from_caps(&info, Caps)) {
        Type.subtype = GUID_NULL;
        return true;
    }
    const TKVideoFormatRow* row = FindVideoRow(GST_VIDEO_INFO_FORMAT(&info));
    Type.subtype = row ? *row->SubType : GUID_NULL;
    Type.bFixedSizeSamples = true;
    Type.lSampleSize = static_cast<std::uint32_t>(GST_VIDEO_INFO_SIZE(&info));
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    vih.rcSource = vih.rcTarget = RECT{0, 0, w, h};
    const int fpsN = GST_VIDEO_INFO_FPS_N(&info), fpsD = GST_VIDEO_INFO_FPS_D(&info);
    if (fpsN > 0) vih.AvgTimePerFrame = static_cast<REFERENCE_TIME>(10000000LL * fpsD / fpsN);
    vih.bmiHeader.biWidth = w;
    vih.bmiHeader.biHeight = h;
    vih.bmiHeader.biBitCount = row ? row->BitCount : 0;
    vih.bmiHeader.biCompression = row ? row->Compression : 0;
    vih.bmiHeader.biSizeImage = Type.lSampleSize;
    if (fpsN > 0)
        vih.dwBitRate = static_cast<std::uint32_t>(static_cast<std::uint64_t>(Type.lSampleSize) * 8u *
                                                   static_cast<unsigned>(fpsN) / static_cast<unsigned>(fpsD));
    SetMediaTypeFormat(Type, FORMAT_VideoInfo, &vih, sizeof(vih));
    return true;
}

bool AudioCapsToMediaType(const GstCaps* Caps, AM_MEDIA_TYPE& Type) {
    Type.majortype = MEDIATYPE_Audio;
    // Only raw audio has a sample format: a container's or a codec's caps
    // ("audio/x-wav", "audio/mpeg") once read as raw audio of no channels and
    // no depth.
    GstAudioInfo info;
    if (!gst_structure_has_name(gst_caps_get_structure(Caps, 0), "audio/x-raw") ||
        !gst_audio_info_from_caps(&info, Caps) || GST_AUDIO_INFO_CHANNELS(&info) <= 0) {
        Type.subtype = GUID_NULL;
        return true;
    }
    const GstAudioFormatInfo* f = info.finfo;
    const bool isFloat = GST_AUDIO_FORMAT_INFO_IS_FLOAT(f);
    WAVEFORMATEX wf;
    wf.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    wf.nChannels = static_cast<std::uint16_t>(GST_AUDIO_INFO_CHANNELS(&info));
    wf.nSamplesPerSec = static_cast<std::uint32_t>(GST_AUDIO_INFO_RATE(&info));
    wf.wBitsPerSample = static_cast<std::uint16_t>(GST_AUDIO_FORMAT_INFO_WIDTH(f));
    wf.nBlockAlign = static_cast<std::uint16_t>(GST_AUDIO_INFO_BPF(&info));
    wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
    Type.subtype = isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    Type.bFixedSizeSamples = true;
    Type.lSampleSize = wf.nBlockAlign;
    SetMediaTypeFormat(Type, FORMAT_WaveFormatEx, &wf, sizeof(wf));
    return true;
}

const char* PcmFormatName(std::uint16_t Bits) {
    switch (Bits) {
        case 8:
            return "U8";
        case 16:
            return "S16LE";
        case 24:
            return "S24LE";
        case 32:
            return "S32LE";
        default:
            return nullptr;
    }
}

// Frame durations in 100 ns units are rounded (30 fps is 333333): whole
// rates and the NTSC family (n * 1000 / 1001) are recognised as such.
void FrameRateOf(REFERENCE_TIME AvgTimePerFrame, gint& N, gint& D) {
    const double fps = 1e7 / static_cast<double>(AvgTimePerFrame);
    const double whole = std::round(fps);
    const double ntsc = std::round(fps * 1.001);
    if (std::fabs(fps - whole) < 1e-5 * fps) {
        N = static_cast<gint>(whole), D = 1;
    } else if (std::fabs(fps * 1.001 - ntsc) < 1e-5 * fps) {
        N = static_cast<gint>(ntsc) * 1000, D = 1001;
    } else {
        gst_util_double_to_fraction(fps, &N, &D);
    }
}

// The frame size and rate of a video format record, where it states them.
void SetVideoFrame(GstCaps* Caps, const BITMAPINFOHEADER& Header, REFERENCE_TIME AvgTimePerFrame) {
    if (Header.biWidth > 0 && Header.biHeight != 0)
        gst_caps_set_simple(Caps, "width", G_TYPE_INT, Header.biWidth, "height", G_TYPE_INT,
                            std::abs(Header.biHeight), nullptr);
    if (AvgTimePerFrame > 0) {
        gint n = 0, d = 0;
        FrameRateOf(AvgTimePerFrame, n, d);
        gst_caps_set_simple(Caps, "framerate", GST_TYPE_FRACTION, n, d, nullptr);
    }
}

}  // namespace

bool CapsToMediaType(const GstCaps* Caps, AM_MEDIA_TYPE& Type) {
    Type = AM_MEDIA_TYPE{};
    if (!Caps || gst_caps_is_empty(Caps) || gst_caps_is_any(Caps)) return false;
    const GstStructure* s = gst_caps_get_structure(Caps, 0);
    const std::string name = gst_structure_get_name(s);
    if (name == "image/jpeg" || name.rfind("video/", 0) == 0) return VideoCapsToMediaType(Caps, Type);
    if (name.rfind("audio/", 0) == 0) return AudioCapsToMediaType(Caps, Type);
    return false;
}

GstCaps* MediaTypeToCaps(const AM_MEDIA_TYPE& Type) {
    InitializeMediaLayer();
    if (Type.majortype == MEDIATYPE_Video) {
        if (Type.subtype == MEDIASUBTYPE_MJPG) return gst_caps_new_empty_simple("image/jpeg");
        const TKVideoFormatRow* row = FindVideoRow(Type.subtype);
        GstCaps* caps = gst_caps_new_empty_simple("video/x-raw");
        if (!row) return caps;
        gst_caps_set_simple(caps, "format", G_TYPE_STRING, gst_video_format_to_string(row->Format), nullptr);
        if (Type.formattype == FORMAT_VideoInfo && Type.cbFormat >= sizeof(VIDEOINFOHEADER) &&
            Type.pbFormat) {
            VIDEOINFOHEADER vih;
            std::memcpy(&vih, Type.pbFormat, sizeof(vih));
            SetVideoFrame(caps, vih.bmiHeader, vih.AvgTimePerFrame);
        } else if (Type.formattype == FORMAT_VideoInfo2 && Type.cbFormat >= sizeof(VIDEOINFOHEADER2) &&
                   Type.pbFormat) {
            VIDEOINFOHEADER2 vih;
            std::memcpy(&vih, Type.pbFormat, sizeof(vih));
            SetVideoFrame(caps, vih.bmiHeader, vih.AvgTimePerFrame);
        }
        return caps;
    }
    if (Type.majortype == MEDIATYPE_Audio) {
        const bool isFloat = Type.subtype == MEDIASUBTYPE_IEEE_FLOAT;
        const bool isPcm = Type.subtype == MEDIASUBTYPE_PCM;
        if (!isFloat && !isPcm) return gst_caps_new_empty_simple("audio/x-raw");
        if (Type.formattype == FORMAT_WaveFormatEx && Type.cbFormat >= sizeof(WAVEFORMATEX) &&
            Type.pbFormat) {
            WAVEFORMATEX wf;
            std::memcpy(&wf, Type.pbFormat, sizeof(wf));
            const char* format =
                isFloat ? (wf.wBitsPerSample == 64 ? "F64LE" : "F32LE") : PcmFormatName(wf.wBitsPerSample);
            if (format && wf.nChannels > 0 && wf.nSamplesPerSec > 0)
                return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, format, "layout",
                                           G_TYPE_STRING, "interleaved", "channels", G_TYPE_INT,
                                           static_cast<int>(wf.nChannels), "rate", G_TYPE_INT,
                                           static_cast<int>(wf.nSamplesPerSec), nullptr);
            // The sample format alone: any channels and rate.
            if (format && wf.nChannels == 0 && wf.nSamplesPerSec == 0)
                return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, format, "layout",
                                           G_TYPE_STRING, "interleaved", nullptr);
        }
        return gst_caps_from_string(isFloat ? "audio/x-raw,format={F32LE,F64LE},layout=interleaved"
                                            : "audio/x-raw,format={U8,S16LE,S24LE,S32LE},layout=interleaved");
    }
    return nullptr;
}

}  // namespace zarn::media
