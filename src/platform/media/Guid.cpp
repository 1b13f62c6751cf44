#include "platform/media/Guid.h"

#include <cstdio>
#include <cstring>

namespace zarn::media {

bool operator==(const GUID& A, const GUID& B) {
    return A.Data1 == B.Data1 && A.Data2 == B.Data2 && A.Data3 == B.Data3 &&
           std::memcmp(A.Data4, B.Data4, sizeof(A.Data4)) == 0;
}

bool GUID::IsNull() const { return *this == GUID{}; }

std::string GuidToString(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

namespace {

int HexDigit(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// Reads Digits hex digits at Text[Pos]; false on any other character.
bool ReadHex(std::string_view Text, std::size_t Pos, int Digits, std::uint32_t& Value) {
    Value = 0;
    for (int i = 0; i < Digits; ++i) {
        const int d = HexDigit(Text[Pos + static_cast<std::size_t>(i)]);
        if (d < 0) return false;
        Value = (Value << 4) | static_cast<std::uint32_t>(d);
    }
    return true;
}

}  // namespace

HRESULT StringToGuid(std::string_view t, GUID& Guid) {
    Guid = GUID{};
    if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' ||
        t[24] != '-')
        return CO_E_CLASSSTRING;
    GUID g;
    std::uint32_t v = 0;
    if (!ReadHex(t, 1, 8, v)) return CO_E_CLASSSTRING;
    g.Data1 = v;
    if (!ReadHex(t, 10, 4, v)) return CO_E_CLASSSTRING;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!ReadHex(t, 15, 4, v)) return CO_E_CLASSSTRING;
    g.Data3 = static_cast<std::uint16_t>(v);
    static constexpr std::size_t KBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(t, KBytePos[i], 2, v)) return CO_E_CLASSSTRING;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    Guid = g;
    return S_OK;
}

GUID FourCCGuid(std::uint32_t FourCC) {
    return GUID{FourCC, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

namespace {
constexpr GUID KStd(std::uint32_t A) {  // the {xxxxxxxx-524F-11CE-9F53-0020AF0BA770} family
    return MakeGuid(A, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
}
}  // namespace

const GUID GUID_NULL{};

const GUID MEDIATYPE_AnalogAudio =
    MakeGuid(0x0482DEE1, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65);
const GUID MEDIATYPE_AnalogVideo =
    MakeGuid(0x0482DDE1, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65);
const GUID MEDIATYPE_Audio = FourCCGuid(MakeFourCC('a', 'u', 'd', 's'));
const GUID MEDIATYPE_AUXLine21Data =
    MakeGuid(0x670AEA80, 0x3A82, 0x11D0, 0xB7, 0x9B, 0x00, 0xAA, 0x00, 0x37, 0x67, 0xA7);
const GUID MEDIATYPE_File = FourCCGuid(MakeFourCC('f', 'i', 'l', 'e'));
const GUID MEDIATYPE_Interleaved = FourCCGuid(MakeFourCC('i', 'a', 'v', 's'));
const GUID MEDIATYPE_Midi = FourCCGuid(MakeFourCC('m', 'i', 'd', 's'));
const GUID MEDIATYPE_MPEG2_PES =
    MakeGuid(0xE06D8020, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);
const GUID MEDIATYPE_ScriptCommand =
    MakeGuid(0x73636D64, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
const GUID MEDIATYPE_Stream =
    MakeGuid(0xE436EB83, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
const GUID MEDIATYPE_Text = FourCCGuid(MakeFourCC('t', 'x', 't', 's'));
const GUID MEDIATYPE_Timecode =
    MakeGuid(0x0482DEE3, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65);
const GUID MEDIATYPE_Video = FourCCGuid(MakeFourCC('v', 'i', 'd', 's'));

const GUID MEDIASUBTYPE_RGB565 = KStd(0xE436EB7B);
const GUID MEDIASUBTYPE_RGB555 = KStd(0xE436EB7C);
const GUID MEDIASUBTYPE_RGB24 = KStd(0xE436EB7D);
const GUID MEDIASUBTYPE_RGB32 = KStd(0xE436EB7E);
const GUID MEDIASUBTYPE_ARGB32 =
    MakeGuid(0x773C9AC0, 0x3274, 0x11D0, 0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01);
const GUID MEDIASUBTYPE_YUY2 = FourCCGuid(MakeFourCC('Y', 'U', 'Y', '2'));
const GUID MEDIASUBTYPE_UYVY = FourCCGuid(MakeFourCC('U', 'Y', 'V', 'Y'));
const GUID MEDIASUBTYPE_YVYU = FourCCGuid(MakeFourCC('Y', 'V', 'Y', 'U'));
const GUID MEDIASUBTYPE_I420 = FourCCGuid(MakeFourCC('I', '4', '2', '0'));
const GUID MEDIASUBTYPE_YV12 = FourCCGuid(MakeFourCC('Y', 'V', '1', '2'));
const GUID MEDIASUBTYPE_NV12 = FourCCGuid(MakeFourCC('N', 'V', '1', '2'));
const GUID MEDIASUBTYPE_Y800 = FourCCGuid(MakeFourCC('Y', '8', '0', '0'));
const GUID MEDIASUBTYPE_MJPG = FourCCGuid(MakeFourCC('M', 'J', 'P', 'G'));
const GUID MEDIASUBTYPE_PCM = FourCCGuid(WAVE_FORMAT_PCM);
const GUID MEDIASUBTYPE_IEEE_FLOAT = FourCCGuid(WAVE_FORMAT_IEEE_FLOAT);

const GUID FORMAT_None = MakeGuid(0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
const GUID FORMAT_VideoInfo =
    MakeGuid(0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
const GUID FORMAT_VideoInfo2 =
    MakeGuid(0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
const GUID FORMAT_WaveFormatEx =
    MakeGuid(0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);

const GUID CLSID_FilterGraph = KStd(0xE436EBB3);
const GUID CLSID_SystemClock = KStd(0xE436EBB1);
const GUID CLSID_SampleGrabber =
    MakeGuid(0xC1F400A0, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37);
const GUID CLSID_NullRenderer =
    MakeGuid(0xC1F400A4, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37);
const GUID CLSID_Colour =
    MakeGuid(0x1643E180, 0x90F5, 0x11CE, 0x97, 0xD5, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
// Our own classes (the device filters of each category and the audio converter).
const GUID CLSID_AudioConverter =
    MakeGuid(0x5A0D6A31, 0x8E2C, 0x4B1F, 0x9D, 0x61, 0x3C, 0x52, 0x7E, 0x10, 0xA4, 0x01);
const GUID CLSID_VideoCaptureSource =
    MakeGuid(0x5A0D6A31, 0x8E2C, 0x4B1F, 0x9D, 0x61, 0x3C, 0x52, 0x7E, 0x10, 0xA4, 0x02);
const GUID CLSID_AudioCaptureSource =
    MakeGuid(0x5A0D6A31, 0x8E2C, 0x4B1F, 0x9D, 0x61, 0x3C, 0x52, 0x7E, 0x10, 0xA4, 0x03);
const GUID CLSID_AudioRendererDevice =
    MakeGuid(0x5A0D6A31, 0x8E2C, 0x4B1F, 0x9D, 0x61, 0x3C, 0x52, 0x7E, 0x10, 0xA4, 0x04);
const GUID CLSID_VideoRendererDevice =
    MakeGuid(0x5A0D6A31, 0x8E2C, 0x4B1F, 0x9D, 0x61, 0x3C, 0x52, 0x7E, 0x10, 0xA4, 0x05);

const GUID CLSID_AudioInputDeviceCategory =
    MakeGuid(0x33D9A762, 0x90C8, 0x11D0, 0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
const GUID CLSID_VideoInputDeviceCategory =
    MakeGuid(0x860BB310, 0x5D01, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
const GUID CLSID_MidiRendererCategory =
    MakeGuid(0x4EFE2452, 0x168A, 0x11D1, 0xBC, 0x76, 0x00, 0xC0, 0x4F, 0xB9, 0x45, 0x3B);
const GUID CLSID_AudioRendererCategory =
    MakeGuid(0xE0F158E1, 0xCB04, 0x11D0, 0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);
const GUID CLSID_TransmitCategory =
    MakeGuid(0xCC7BFB41, 0xF175, 0x11D1, 0xA3, 0x92, 0x00, 0xE0, 0x29, 0x1F, 0x39, 0x59);
const GUID CLSID_VideoCompressorCategory =
    MakeGuid(0x33D9A760, 0x90C8, 0x11D0, 0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);

}  // namespace zarn::media
