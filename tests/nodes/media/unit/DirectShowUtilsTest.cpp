#include <gtest/gtest.h>

#include <memory>

#include "../../../core/TypesFixture.h"
#include "../../../platform/media/unit/MediaTestEnvironment.h"
#include "core/input/DeviceListener.h"
#include "core/node/Globals.h"
#include "core/pins/EnumPin.h"
#include "core/runtime/MainLoop.h"
#include "nodes/media/DirectShowUtils.h"
#include "nodes/media/Register.h"
#include "platform/media/Devices.h"
#include "platform/media/PropertyPages.h"
#include "utils/Errors.h"

namespace zarn::test {
namespace {

using media::TKFakeDeviceProvider;

const std::string KCameraClsid = media::GuidToString(media::CLSID_VideoCaptureSource);

// A fresh core with the media unit started on a fake provider that holds
// what each test puts in it, and a device listener to fire.
class MediaUnitTest : public TypesTest {
protected:
    void SetUp() override {
        TypesTest::SetUp();
        ASSERT_TRUE(media::testing::StartMediaForTests());
        Devices = std::make_unique<TKFakeDeviceProvider>();
        media::SetDeviceProvider(Devices.get());
        Listener = std::make_unique<TKDeviceListener>();
        GGlobals->DeviceListener = Listener.get();
    }
    void TearDown() override {
        FinalizeDirectShowNodes();
        GGlobals->DeviceListener = nullptr;
        media::SetDeviceProvider(nullptr);
        media::SetPropertyPageService(nullptr);
        TypesTest::TearDown();
    }
    void AddCamera(const std::string& Name, const std::string& Path) {
        std::map<std::string, std::string> props{{"FriendlyName", Name}, {"CLSID", KCameraClsid}};
        if (!Path.empty()) props["DevicePath"] = Path;
        Devices->Add({media::CLSID_VideoInputDeviceCategory, props, TKFakeDeviceProvider::KTestCameraElements,
                      "Capture", false});
    }
    void Plug(TKDeviceAction Action) {
        Listener->HandleDeviceChange({Action, dcCapture, "/sys/devices/test"});
    }

    std::unique_ptr<TKFakeDeviceProvider> Devices;
    std::unique_ptr<TKDeviceListener> Listener;
};

TEST(MediaNamesTest, NamesOfTypesStandardsAndConnectors) {
    auto videoOf = [](const GUID& Sub) {
        AM_MEDIA_TYPE mt;
        mt.majortype = media::MEDIATYPE_Video;
        mt.subtype = Sub;
        return mt;
    };
    auto code = [](const char* Four) {
        return media::FourCCGuid(media::MakeFourCC(Four[0], Four[1], Four[2], Four[3]));
    };
    const GUID unknown{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        GUID Sub;
        std::string Name;
    } cases[] = {
        {media::MEDIASUBTYPE_YUY2, "YUY2"},
        {media::MEDIASUBTYPE_RGB24, "RGB24"},
        {media::MEDIASUBTYPE_RGB32, "RGB32"},
        {media::MEDIASUBTYPE_ARGB32, "ARGB32"},
        {code("smc "), "QTSmc"},
        {code("v210"), "V210"},
        {code("dmcs"), "WindowsMedia Script"},
        {media::FourCCGuid(0x0161), "WindowsMedia WMAudioV2"},  // the later rows of that tag never match
        {media::FourCCGuid(0x000A), "WindowsMedia WMSP1"},
        {unknown, "{12345678-9ABC-DEF0-0102-030405060708}"},
    };
    for (const Case& c : cases) {
        std::string name = "unchanged";
        VideoSubTypeName(videoOf(c.Sub), name);
        EXPECT_EQ(name, c.Name);
    }
    AM_MEDIA_TYPE audio;
    audio.majortype = media::MEDIATYPE_Audio;
    audio.subtype = media::MEDIASUBTYPE_YUY2;
    std::string name = "kept";
    VideoSubTypeName(audio, name);
    EXPECT_EQ(name, "kept");

    MajorTypeName(media::MEDIATYPE_Midi, name);
    EXPECT_EQ(name, "Midi");
    MajorTypeName(unknown, name);
    EXPECT_EQ(name, "Midi");
    DeviceCategoryName(media::CLSID_TransmitCategory, name);
    EXPECT_EQ(name, "External Renderer Devices");
    DeviceCategoryName(media::CLSID_VideoCompressorCategory, name);
    EXPECT_EQ(name, "{33D9A760-90C8-11D0-BD43-00A0C911CE86}");

    EXPECT_EQ(TVStandardFromName("PAL_B"), 0x10u);
    EXPECT_EQ(TVStandardFromName("SECAM_L1"), 0x80000u);
    EXPECT_EQ(TVStandardFromName("pal_b"), 0u);
    EXPECT_EQ(TVStandardFromName(""), 0u);
    std::vector<std::string> standards{"before"};
    AddTVStandardNames(0x11, standards);
    EXPECT_EQ(standards, (std::vector<std::string>{"before", "NTSC_M", "PAL_B"}));
    standards.clear();
    AddTVStandardNames(0x8 | 0x40 | 0x100000, standards);  // no standard has these flags
    EXPECT_TRUE(standards.empty());

    for (const auto& [type, text] : std::vector<std::pair<int, std::string>>{{1, "Video Tuner"},
                                                                             {3, "S-Video"},
                                                                             {15, "Video Black"},
                                                                             {4096, "Audio Tuner"},
                                                                             {4099, "Audio AES/EBU Digital"},
                                                                             {4105, "Audio Decoder"},
                                                                             {0, "same"},
                                                                             {16, "same"},
                                                                             {4106, "same"}}) {
        std::string n = "same";
        PhysicalConnectorName(type, n);
        EXPECT_EQ(n, text) << type;
    }

    AM_MEDIA_TYPE dxva =
        videoOf(GUID{0x1B81BE68, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}});
    EXPECT_TRUE(IsDXVASubType(dxva));
    dxva.subtype.Data4[7] = 0xC6;
    EXPECT_FALSE(IsDXVASubType(dxva));
}

TEST_F(MediaUnitTest, EnumerationListsDevicesByTheirProperties) {
    AddCamera("First", "/dev/video0");
    Devices->Add({media::CLSID_VideoInputDeviceCategory,
                  {{"FriendlyName", "No Class"}},
                  "videotestsrc",
                  "Capture",
                  false});
    Devices->Add(
        {media::CLSID_VideoInputDeviceCategory, {{"CLSID", KCameraClsid}}, "videotestsrc", "Capture", false});
    AddCamera("Kamera \xE4", "");
    std::unique_ptr<TKGuidList> list = EnumerateDevices(media::CLSID_VideoInputDeviceCategory);
    EXPECT_EQ(list->Names, (std::vector<std::string>{"First", KCameraClsid, "Kamera \xE4"}));
    EXPECT_EQ(list->DevicePaths, (std::vector<std::string>{"/dev/video0", "", ""}));
    EXPECT_EQ(list->GetClsid(2), KCameraClsid);
    EXPECT_EQ(list->GetClsid(3), "");
    EXPECT_EQ(list->GetDevicePath(-1), "");
    GUID g;
    list->GetGuid("First", g);
    EXPECT_EQ(g, media::CLSID_VideoCaptureSource);
    g = media::MEDIATYPE_Video;
    EXPECT_THROW(list->GetGuid("Nobody", g), EKError);
    EXPECT_TRUE(g.IsNull());
    EXPECT_EQ(EnumerateDevices(media::CLSID_MidiRendererCategory)->Count(), 0);
}

TEST_F(MediaUnitTest, FindDeviceFilterBindsByPathThenByNameAndGivesNilForAGoneDevice) {
    AddCamera("Cam", "/dev/video0");
    AddCamera("Cam", "/dev/video1");
    media::ComPtr<IBaseFilter> filter;
    FindDeviceFilter(media::CLSID_VideoInputDeviceCategory, "/dev/video1", "Other name", filter.Put());
    ASSERT_TRUE(filter);
    EXPECT_EQ(GetFilterPin(filter.Get(), 1, 0), filter->Pins()[0]);
    EXPECT_EQ(GetFilterPin(filter.Get(), 1, 1), nullptr);
    EXPECT_EQ(GetFilterPin(filter.Get(), 0, 0), nullptr);
    EXPECT_EQ(GetFilterPin(nullptr, 1, 0), nullptr);
    FindDeviceFilter(media::CLSID_VideoInputDeviceCategory, "", "Cam", filter.Put());
    EXPECT_TRUE(filter);
    FindDeviceFilter(media::CLSID_VideoInputDeviceCategory, "/dev/video7", "Cam", filter.Put());
    EXPECT_FALSE(filter);  // a path that is gone does not fall back to the name
    Devices->Remove("Cam");
    FindDeviceFilter(media::CLSID_VideoInputDeviceCategory, "", "Cam", filter.Put());
    EXPECT_FALSE(filter);
}

TEST_F(MediaUnitTest, StartUpFillsTheEnumerationsAndRescansFollowDevices) {
    AddCamera("Test Camera", "/dev/video0");
    InitDirectShowNodes();
    EXPECT_EQ(GEnumVideoInputs->CopyEntries().Strings(), (std::vector<std::string>{"Test Camera"}));
    EXPECT_EQ(AllEnums()->FindEnum("Video Inputs"), GEnumVideoInputs);
    EXPECT_EQ(AllEnums()->FindEnum("Reference Clocks")->CopyEntries().Strings(),
              (std::vector<std::string>{"Default", "System", "None"}));
    EXPECT_EQ(GEnumBitsPerSample->GetEntryName(GEnumBitsPerSample->DefaultIndex), "16Bit");
    EXPECT_EQ(GEnumChannelMode->GetEntryName(GEnumChannelMode->DefaultIndex), "Stereophonic");
    // No renderer devices: the defaults are still offered.
    EXPECT_TRUE(GEnumAudioRenderers->Contains("Default DirectSound Device"));
    EXPECT_TRUE(GEnumMidiRenderer->Contains("Default MidiOut Device"));
    EXPECT_EQ(GEnumDScalerModes->GetEntryName(GEnumDScalerModes->DefaultIndex), "Weave");

    TKEnumPin* pin =
        TKEnumPin::New(Add(), "Driver", TKPinMethod(), cmpdConfiguration, GEnumVideoInputs, cmpsmManual);
    pin->SetSliceFromText(0, "Test Camera");
    ASSERT_EQ(pin->GetSliceAsText(0), "Test Camera");

    // A camera plugged in while running: the listener's event rescans.
    Devices->Remove("Test Camera");
    AddCamera("Another Camera", "/dev/video1");
    AddCamera("Test Camera", "/dev/video0");
    Plug(daArrival);
    EXPECT_EQ(GEnumVideoInputs->CopyEntries().Strings(),
              (std::vector<std::string>{"Another Camera", "Test Camera"}));
    EXPECT_EQ(GVideoInputs->DevicePaths, (std::vector<std::string>{"/dev/video1", "/dev/video0"}));
    EXPECT_EQ(pin->GetSliceAsText(0), "Test Camera");

    // Pulled: the list shrinks, the chosen device binds to nothing.
    Devices->Remove("Test Camera");
    Plug(daRemoval);
    EXPECT_FALSE(GEnumVideoInputs->Contains("Test Camera"));
    media::ComPtr<IBaseFilter> filter;
    FindDeviceFilter(media::CLSID_VideoInputDeviceCategory, "/dev/video0", "Test Camera", filter.Put());
    EXPECT_FALSE(filter);

    // The enumeration is locked again after each rescan.
    std::string name = "Typed By Hand";
    EXPECT_LT(GEnumVideoInputs->AddName(name), 0);
    FinalizeDirectShowNodes();
    EXPECT_EQ(GEnumVideoInputs, nullptr);
    EXPECT_EQ(AllEnums()->FindEnum("Video Inputs"), nullptr);
    Plug(daArrival);  // nobody listens any more
}

// Remembers every request; shows nothing.
class MediaTestPageService : public media::IKPropertyPageService {
public:
    media::HRESULT ShowPropertyPages(IBaseFilter* Filter, const std::string& Caption) override {
        Requests.emplace_back(Filter, Caption);
        return media::S_OK;
    }
    std::vector<std::pair<IBaseFilter*, std::string>> Requests;
};

// Asks for the page in every frame, as a node's "Property Page" bang does:
// the previous page is freed and a new one requested.
struct MediaTestPageBanger {
    void HandleFrame(void*, const TKVariant&) {
        Page = std::make_unique<TKPPageThread>(Filter);
        ++Frames;
    }
    IBaseFilter* Filter = nullptr;
    std::unique_ptr<TKPPageThread> Page;
    int Frames = 0;
};

TEST_F(MediaUnitTest, PropertyPagesAreRequestedWithoutWaitingForTheUser) {
    EXPECT_EQ(ShowFilterPropertyPages(nullptr), media::S_FALSE);
    media::ComPtr<IBaseFilter> filter;
    ASSERT_EQ(media::CreateInstance(media::CLSID_NullRenderer, filter.Put()), media::S_OK);
    EXPECT_EQ(ShowFilterPropertyPages(filter.Get()), media::E_NOINTERFACE);

    MediaTestPageService service;
    media::SetPropertyPageService(&service);
    // The node's bang frees the previous page and asks again: neither waits.
    auto page = std::make_unique<TKPPageThread>(filter.Get());
    EXPECT_EQ(page->Result(), media::S_OK);
    page = std::make_unique<TKPPageThread>(filter.Get());
    page.reset();
    ASSERT_EQ(service.Requests.size(), 2u);
    EXPECT_EQ(service.Requests[1].first, filter.Get());
    EXPECT_EQ(service.Requests[1].second, "NullRenderer");

    // The freeze fault: freeing a page used to wait until the user closed its
    // frame, stopping the main loop. Requests made inside frames let every
    // frame finish.
    MediaTestPageBanger banger;
    banger.Filter = filter.Get();
    const KMethod handler = KMethod::Of<&MediaTestPageBanger::HandleFrame>(&banger);
    GMainloop->OnPrepareGraph.Subscribe(handler);
    for (int i = 0; i < 3; ++i) Frame();
    GMainloop->OnPrepareGraph.Unsubscribe(handler);
    EXPECT_EQ(banger.Frames, 3);
    EXPECT_EQ(service.Requests.size(), 5u);
}

}  // namespace
}  // namespace zarn::test
