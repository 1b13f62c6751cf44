#include "nodes/media/DirectShowUtils.h"

#include <array>
#include <span>

#include "core/runtime/Log.h"
#include "core/startup/StartupLog.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/media/Devices.h"
#include "platform/media/PropertyPages.h"
#include "platform/media/StreamFilters.h"
#include "utils/CommaText.h"
#include "utils/Errors.h"

namespace zarn {

using media::CLSID_AudioInputDeviceCategory;
using media::CLSID_AudioRendererCategory;
using media::CLSID_MidiRendererCategory;
using media::CLSID_TransmitCategory;
using media::CLSID_VideoInputDeviceCategory;
using media::E_NOINTERFACE;
using media::FourCCGuid;
using media::GetDeviceProvider;
using media::GetPropertyPageService;
using media::GuidToString;
using media::IKPropertyPageService;
using media::MakeFourCC;
using media::PIN_DIRECTION;
using media::S_FALSE;
using media::StringToGuid;
using media::TKDeviceEntry;

// ---------------------------------------------------------------- TKGuidList

void TKGuidList::Add(const std::string& Name, const std::string& Clsid, const std::string& DevicePath) {
    Names.push_back(Name);
    Clsids.push_back(Clsid);
    DevicePaths.push_back(DevicePath);
}

std::string TKGuidList::GetClsid(std::int32_t Index) const {
    return Index >= 0 && Index < Count() ? Clsids[static_cast<std::size_t>(Index)] : std::string();
}

std::string TKGuidList::GetDevicePath(std::int32_t Index) const {
    return Index >= 0 && Index < Count() ? DevicePaths[static_cast<std::size_t>(Index)] : std::string();
}

void TKGuidList::GetGuid(const std::string& Name, GUID& Guid) const {
    std::string text;
    for (std::size_t i = 0; i < Names.size(); ++i)
        if (Names[i] == Name) {
            text = Clsids[i];
            break;
        }
    if (media::FAILED(StringToGuid(text, Guid))) throw EKError("'" + text + "' is not a valid GUID value");
}

// ---------------------------------------------------------------- devices

std::unique_ptr<TKGuidList> EnumerateDevices(const GUID& Category) {
    auto list = std::make_unique<TKGuidList>();
    std::string category;
    DeviceCategoryName(Category, category);
    StartupLogAdd("enumeratig " + category + "...");
    std::vector<TKDeviceEntry> devices;
    const HRESULT hr = media::EnumerateCategory(Category, devices);
    if (media::FAILED(hr)) LogHResult(hr, cmlError);
    for (const TKDeviceEntry& d : devices) {
        std::string clsid, name, path;
        if (media::FAILED(d.Read("CLSID", clsid))) continue;
        if (media::FAILED(d.Read("FriendlyName", name))) name = clsid;
        d.Read("DevicePath", path);
        list->Add(name, clsid, path);
    }
    StartupLogAdd("found " + category + ": " + JoinCommaText(list->Names));
    return list;
}

void FindDeviceFilter(const GUID& Category, const std::string& DevicePath, const std::string& FriendlyName,
                      IBaseFilter** Filter) {
    *Filter = nullptr;
    std::vector<TKDeviceEntry> devices;
    if (media::FAILED(media::EnumerateCategory(Category, devices))) return;
    const bool byPath = !DevicePath.empty();
    for (const TKDeviceEntry& d : devices) {
        std::string value;
        if (media::FAILED(d.Read(byPath ? "DevicePath" : "FriendlyName", value))) continue;
        if (value != (byPath ? DevicePath : FriendlyName)) continue;
        if (d.Moniker && media::FAILED(LogHResult(d.Moniker->BindToObject(Filter), cmlError)))
            *Filter = nullptr;
        return;
    }
}

IPin* GetFilterPin(IBaseFilter* Filter, std::int32_t Direction, std::int32_t Index) {
    if (!Filter) return nullptr;
    for (IPin* p : Filter->Pins()) {
        PIN_DIRECTION d;
        p->QueryDirection(d);
        if (static_cast<std::int32_t>(d) != Direction) continue;
        if (Index-- == 0) return p;
    }
    return nullptr;
}

// ---------------------------------------------------------------- names

namespace {

GUID GuidOf(const char* Text) {
    GUID g;
    StringToGuid(Text, g);
    return g;
}

std::uint32_t CodeOf(const char* Four) { return MakeFourCC(Four[0], Four[1], Four[2], Four[3]); }

struct TKNamedGuid {
    const char* Name;
    GUID Guid;
};

const std::vector<TKNamedGuid>& CategoryRows() {
    static const std::vector<TKNamedGuid> rows = {
        {"Audio Input Devices", CLSID_AudioInputDeviceCategory},
        {"Video Input Devices", CLSID_VideoInputDeviceCategory},
        {"Midi Renderer Devices", CLSID_MidiRendererCategory},
        {"Audio Renderer Devices", CLSID_AudioRendererCategory},
        {"External Renderer Devices", CLSID_TransmitCategory},
    };
    return rows;
}

const std::vector<TKNamedGuid>& MajorTypeRows() {
    static const std::vector<TKNamedGuid> rows = {
        {"AnalogAudio", media::MEDIATYPE_AnalogAudio},
        {"AnalogVideo", media::MEDIATYPE_AnalogVideo},
        {"Audio", media::MEDIATYPE_Audio},
        {"AUXLine21Data", media::MEDIATYPE_AUXLine21Data},
        {"File", media::MEDIATYPE_File},
        {"Interleaved", media::MEDIATYPE_Interleaved},
        {"Midi", media::MEDIATYPE_Midi},
        {"MPEG2_PES", media::MEDIATYPE_MPEG2_PES},
        {"ScriptCommand", media::MEDIATYPE_ScriptCommand},
        {"Stream", media::MEDIATYPE_Stream},
        {"Text", media::MEDIATYPE_Text},
        {"Timecode", media::MEDIATYPE_Timecode},
        {"Video", media::MEDIATYPE_Video},
    };
    return rows;
}

// The sub-type names in the order they are tested (the first match wins, so
// the later duplicates never match). Most are four-character codes.
const std::vector<TKNamedGuid>& SubTypeRows() {
    static const std::vector<TKNamedGuid> rows = [] {
        auto code = [](const char* Name, const char* Four = nullptr) {
            return TKNamedGuid{Name, FourCCGuid(CodeOf(Four ? Four : Name))};
        };
        auto tag = [](const char* Name, std::uint16_t Tag) { return TKNamedGuid{Name, FourCCGuid(Tag)}; };
        auto text = [](const char* Name, const char* Guid) { return TKNamedGuid{Name, GuidOf(Guid)}; };
        auto family = [](const char* Name, const char* First) {  // {xxxxxxxx-524F-11CE-9F53-0020AF0BA770}
            return TKNamedGuid{Name,
                               GuidOf((std::string("{") + First + "-524F-11CE-9F53-0020AF0BA770}").c_str())};
        };
        return std::vector<TKNamedGuid>{
            code("YVU9"),
            code("Y411"),
            code("Y41P"),
            code("YUY2"),
            code("YVYU"),
            code("UYVY"),
            code("Y211"),
            code("CLJR"),
            code("IF09"),
            code("CPLA"),
            code("MJPG"),
            code("TVMJ"),
            code("WAKE"),
            code("CFCC"),
            code("IJPG"),
            code("Plum"),
            family("RGB1", "E436EB78"),
            family("RGB4", "E436EB79"),
            family("RGB8", "E436EB7A"),
            family("RGB565", "E436EB7B"),
            family("RGB555", "E436EB7C"),
            family("RGB24", "E436EB7D"),
            family("RGB32", "E436EB7E"),
            text("ARGB32", "{773C9AC0-3274-11D0-B724-00AA006C1A01}"),
            family("Overlay", "E436EB7F"),
            family("QTMovie", "E436EB89"),
            code("QTRpza", "rpza"),
            code("QTSmc", "smc "),
            code("QTRle", "rle "),
            code("QTJpeg", "jpeg"),
            code("dvsd"),
            code("dvhd"),
            code("dvsl"),
            family("MPEG1Packet", "E436EB80"),
            family("MPEG1Payload", "E436EB81"),
            text("VPVideo", "{5A9B6A40-1A22-11D1-BAD9-00609744111A}"),
            text("VPVBI", "{5A9B6A41-1A22-11D1-BAD9-00609744111A}"),
            code("I420"),
            code("IYUV"),
            code("YV12"),
            code("YUY2"),
            code("UYVY"),
            code("YVYU"),
            code("YVU9"),
            code("V210", "v210"),
            code("HDYC"),
            code("R210", "r210"),
            code("Y800"),
            code("dv25"),
            code("dv50"),
            code("dvh1"),
            code("DVCS"),
            code("DVSD"),
            text("WindowsMedia VideoImage", "{1D4A45F2-E5F6-4B44-8388-F0AE5C0E0C37}"),
            tag("WindowsMedia ACELPnet", 0x0130),
            tag("WindowsMedia MP3", 0x0055),
            code("WindowsMedia M4S2", "M4S2"),
            code("WindowsMedia P422", "P422"),
            text("WindowsMedia MPEG2 Video", "{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}"),
            code("WindowsMedia MSS2", "MSS2"),
            text("WindowsMedia WebStream", "{776257D4-C627-41CB-8F81-7AC7FF1C40CC}"),
            tag("WindowsMedia WMAudio Lossless", 0x0163),
            tag("WindowsMedia WMAudioV2", 0x0161),
            tag("WindowsMedia WMAudioV7", 0x0161),
            tag("WindowsMedia WMAudio V8", 0x0161),
            tag("WindowsMedia WMAudioV9", 0x0162),
            tag("WindowsMedia WMSP1", 0x000A),
            code("WindowsMedia WMV3", "WMV3"),
            code("WindowsMedia WMVA", "WMVA"),
            code("WindowsMedia WMVP", "WMVP"),
            code("WindowsMedia WVP2", "WVP2"),
            text("WindowsMedia Image", "{34A50FD8-8AA5-4386-81FE-A0EFE0488E31}"),
            code("WindowsMedia Script", "dmcs"),
            text("WindowsMedia Text", "{9BBA1EA7-5AB2-4829-BA57-0940209BCF3E}"),
            text("WindowsMedia TwoStrings", "{82F38A70-C29F-11D1-97AD-00A0C95EA850}"),
        };
    }();
    return rows;
}

const char* FindName(const std::vector<TKNamedGuid>& Rows, const GUID& Guid) {
    for (const TKNamedGuid& r : Rows)
        if (r.Guid == Guid) return r.Name;
    return nullptr;
}

struct TKTVStandard {
    const char* Name;
    std::uint32_t Flag;
};
constexpr std::array<TKTVStandard, 18> KTVStandards = {{
    {"NTSC_M", 0x1},
    {"NTSC_M_J", 0x2},
    {"NTSC_433", 0x4},
    {"PAL_B", 0x10},
    {"PAL_D", 0x20},
    {"PAL_H", 0x80},
    {"PAL_I", 0x100},
    {"PAL_M", 0x200},
    {"PAL_N", 0x400},
    {"PAL_60", 0x800},
    {"SECAM_B", 0x1000},
    {"SECAM_D", 0x2000},
    {"SECAM_G", 0x4000},
    {"SECAM_H", 0x8000},
    {"SECAM_K", 0x10000},
    {"SECAM_K1", 0x20000},
    {"SECAM_L", 0x40000},
    {"SECAM_L1", 0x80000},
}};

}  // namespace

void DeviceCategoryName(const GUID& Category, std::string& Name) {
    const char* n = FindName(CategoryRows(), Category);
    Name = n ? n : GuidToString(Category);
}

void MajorTypeName(const GUID& MajorType, std::string& Name) {
    if (const char* n = FindName(MajorTypeRows(), MajorType)) Name = n;
}

void VideoSubTypeName(const AM_MEDIA_TYPE& MediaType, std::string& Name) {
    if (!(MediaType.majortype == media::MEDIATYPE_Video)) return;
    const char* n = FindName(SubTypeRows(), MediaType.subtype);
    Name = n ? n : GuidToString(MediaType.subtype);
}

bool IsDXVASubType(const AM_MEDIA_TYPE& MediaType) {
    static const GUID family = GuidOf("{00000000-A0C7-11D3-B984-00C04F2E73C5}");
    GUID g = MediaType.subtype;
    g.Data1 = 0;
    return g == family;
}

void FreeMediaTypeContents(AM_MEDIA_TYPE& MediaType) { media::FreeMediaType(MediaType); }

std::uint32_t TVStandardFromName(const std::string& Name) {
    for (const TKTVStandard& s : KTVStandards)
        if (Name == s.Name) return s.Flag;
    return 0;
}

void AddTVStandardNames(std::uint32_t Flags, std::vector<std::string>& Strings) {
    for (const TKTVStandard& s : KTVStandards)
        if (Flags & s.Flag) Strings.emplace_back(s.Name);
}

void PhysicalConnectorName(std::int32_t ConnectorType, std::string& Name) {
    static constexpr const char* KVideo[] = {"Video Tuner",
                                             "Video Composite",
                                             "S-Video",
                                             "Video RGB",
                                             "Video YRYBY",
                                             "Video Serial Digital",
                                             "Video Parallel Digital",
                                             "Video SCSI",
                                             "Video AUX",
                                             "Video 1394",
                                             "Video USB",
                                             "Video Decoder",
                                             "Video Encoder",
                                             "Video Scart",
                                             "Video Black"};
    static constexpr const char* KAudio[] = {
        "Audio Tuner",  "Audio Line",   "Audio Microphone", "Audio AES/EBU Digital",
        "Audio S/PDIF", "Audio SCSI",   "Audio AUX",        "Audio 1394",
        "Audio USB",    "Audio Decoder"};
    if (ConnectorType >= 1 && ConnectorType <= 15)
        Name = KVideo[ConnectorType - 1];
    else if (ConnectorType >= 4096 && ConnectorType <= 4105)
        Name = KAudio[ConnectorType - 4096];
}

// ---------------------------------------------------------------- property pages

HRESULT ShowFilterPropertyPages(IBaseFilter* Filter) {
    if (!Filter) return S_FALSE;
    IKPropertyPageService* service = GetPropertyPageService();
    if (!service) {
        static bool told = false;
        if (!told && GLog) GLog->Message("property pages: no dialog service in this run, nothing shown");
        told = true;
        return E_NOINTERFACE;
    }
    std::string name;
    Filter->QueryFilterInfo(name, nullptr);
    return service->ShowPropertyPages(Filter, name);
}

TKPPageThread::TKPPageThread(IBaseFilter* Filter)
    : FFilter(Filter), FResult(ShowFilterPropertyPages(Filter)) {}

TKPPageThread::~TKPPageThread() = default;

}  // namespace zarn
