// GUIDs, result codes and the identifiers of the filter-graph layer: media
// types, format types, filter classes and device categories keep the values
// the media nodes know them by, so node code reads as the graph API it uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::media {

using HRESULT = std::int32_t;
using REFERENCE_TIME = std::int64_t;  // 100 ns units

constexpr HRESULT MakeHResult(std::uint32_t Code) { return static_cast<HRESULT>(Code); }
constexpr bool SUCCEEDED(HRESULT Code) { return Code >= 0; }
constexpr bool FAILED(HRESULT Code) { return Code < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeHResult(0x80040200u);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHResult(0x80040204u);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHResult(0x80040207u);
constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHResult(0x80040208u);
constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHResult(0x80040209u);
constexpr HRESULT VFW_E_NOT_FOUND = MakeHResult(0x80040216u);
constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeHResult(0x80040217u);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHResult(0x8004025Fu);
constexpr HRESULT VFW_E_NOT_STOPPED = MakeHResult(0x80040224u);
constexpr HRESULT VFW_E_WRONG_STATE = MakeHResult(0x80040227u);
constexpr HRESULT VFW_E_TIMEOUT = MakeHResult(0x8004022Eu);
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeHResult(0x8004022Fu);
constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MakeHResult(0x80040240u);
constexpr HRESULT VFW_S_DUPLICATE_NAME = MakeHResult(0x0004022Du);
constexpr HRESULT VFW_S_STATE_INTERMEDIATE = MakeHResult(0x00040237u);
constexpr HRESULT VFW_S_CANT_CUE = MakeHResult(0x00040268u);

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend bool operator==(const GUID& A, const GUID& B);
    bool IsNull() const;
};
using CLSID = GUID;
using IID = GUID;

// A GUID from its registry parts {A-B-C-D0D1-D2..D7}.
constexpr GUID MakeGuid(std::uint32_t A, std::uint16_t B, std::uint16_t C, std::uint8_t D0, std::uint8_t D1,
                        std::uint8_t D2, std::uint8_t D3, std::uint8_t D4, std::uint8_t D5, std::uint8_t D6,
                        std::uint8_t D7) {
    return GUID{A, B, C, {D0, D1, D2, D3, D4, D5, D6, D7}};
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case (registry form).
std::string GuidToString(const GUID& Guid);
// The reverse, braces required, either case. Any other text (the empty one
// too) gives CO_E_CLASSSTRING with Guid zeroed.
HRESULT StringToGuid(std::string_view Text, GUID& Guid);
// The media sub-type of a four-character code: {CCCC-0000-0010-8000-00AA00389B71}.
GUID FourCCGuid(std::uint32_t FourCC);
constexpr std::uint32_t MakeFourCC(char A, char B, char C, char D) {
    return static_cast<std::uint8_t>(A) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(B)) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(C)) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(D)) << 24);
}

// ---- major types
extern const GUID MEDIATYPE_AnalogAudio;
extern const GUID MEDIATYPE_AnalogVideo;
extern const GUID MEDIATYPE_Audio;
extern const GUID MEDIATYPE_AUXLine21Data;
extern const GUID MEDIATYPE_File;
extern const GUID MEDIATYPE_Interleaved;
extern const GUID MEDIATYPE_Midi;
extern const GUID MEDIATYPE_MPEG2_PES;
extern const GUID MEDIATYPE_ScriptCommand;
extern const GUID MEDIATYPE_Stream;
extern const GUID MEDIATYPE_Text;
extern const GUID MEDIATYPE_Timecode;
extern const GUID MEDIATYPE_Video;
extern const GUID GUID_NULL;

// ---- sub-types
extern const GUID MEDIASUBTYPE_RGB565;
extern const GUID MEDIASUBTYPE_RGB555;
extern const GUID MEDIASUBTYPE_RGB24;
extern const GUID MEDIASUBTYPE_RGB32;
extern const GUID MEDIASUBTYPE_ARGB32;
extern const GUID MEDIASUBTYPE_YUY2;
extern const GUID MEDIASUBTYPE_UYVY;
extern const GUID MEDIASUBTYPE_YVYU;
extern const GUID MEDIASUBTYPE_I420;
extern const GUID MEDIASUBTYPE_YV12;
extern const GUID MEDIASUBTYPE_NV12;
extern const GUID MEDIASUBTYPE_Y800;
extern const GUID MEDIASUBTYPE_MJPG;
extern const GUID MEDIASUBTYPE_PCM;
extern const GUID MEDIASUBTYPE_IEEE_FLOAT;

// ---- format types
extern const GUID FORMAT_None;
extern const GUID FORMAT_VideoInfo;
extern const GUID FORMAT_VideoInfo2;
extern const GUID FORMAT_WaveFormatEx;

// ---- filter classes (CoCreateInstance) and clocks
extern const GUID CLSID_FilterGraph;
extern const GUID CLSID_SystemClock;
extern const GUID CLSID_SampleGrabber;
extern const GUID CLSID_NullRenderer;
extern const GUID CLSID_Colour;               // the video converter intelligent connect inserts
extern const GUID CLSID_AudioConverter;       // its audio counterpart
extern const GUID CLSID_VideoCaptureSource;   // the class of every listed video capture device
extern const GUID CLSID_AudioCaptureSource;   // ... audio capture device
extern const GUID CLSID_AudioRendererDevice;  // ... audio renderer device
extern const GUID CLSID_VideoRendererDevice;  // ... external video renderer

// ---- device categories
extern const GUID CLSID_AudioInputDeviceCategory;
extern const GUID CLSID_VideoInputDeviceCategory;
extern const GUID CLSID_MidiRendererCategory;
extern const GUID CLSID_AudioRendererCategory;
extern const GUID CLSID_TransmitCategory;  // external renderers (video output devices)
extern const GUID CLSID_VideoCompressorCategory;

// ---- wave format tags
constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;

}  // namespace zarn::media
