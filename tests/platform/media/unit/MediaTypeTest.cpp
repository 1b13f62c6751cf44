#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstring>

#include "MediaTestEnvironment.h"
#include "platform/media/Devices.h"
#include "platform/media/MediaType.h"

namespace zarn::media {
namespace {

TEST(MediaGuidTest, TextFormRoundTripsAndBadTextFails) {
    EXPECT_EQ(GuidToString(MEDIATYPE_Video), "{73646976-0000-0010-8000-00AA00389B71}");
    GUID g;
    ASSERT_EQ(StringToGuid("{e436eb7d-524f-11ce-9f53-0020af0ba770}", g), S_OK);
    EXPECT_EQ(g, MEDIASUBTYPE_RGB24);
    for (const char* bad :
         {"", "{E436EB7D-524F-11CE-9F53-0020AF0BA770", "E436EB7D-524F-11CE-9F53-0020AF0BA770",
          "{E436EB7D-524F-11CE-9F53-0020AF0BA77G}", "{E436EB7D+524F-11CE-9F53-0020AF0BA770}"}) {
        GUID out = MEDIATYPE_Video;
        EXPECT_EQ(StringToGuid(bad, out), CO_E_CLASSSTRING) << bad;
        EXPECT_TRUE(out.IsNull()) << bad;
    }
}

TEST(MediaTypeCapsTest, RawVideoAndAudioMapBothWays) {
    ASSERT_TRUE(testing::StartMediaForTests());
    struct Case {
        const char* Caps;
        const GUID* Major;
        const GUID* Sub;
    };
    const Case cases[] = {
        {"video/x-raw,format=YUY2,width=640,height=480,framerate=25/1", &MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
        {"video/x-raw,format=BGR,width=8,height=2,framerate=30/1", &MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
        {"video/x-raw,format=BGRA,width=8,height=2,framerate=30/1", &MEDIATYPE_Video, &MEDIASUBTYPE_ARGB32},
        {"video/x-raw,format=I420,width=8,height=2,framerate=30000/1001", &MEDIATYPE_Video,
         &MEDIASUBTYPE_I420},
        {"audio/x-raw,format=S16LE,layout=interleaved,channels=2,rate=44100", &MEDIATYPE_Audio,
         &MEDIASUBTYPE_PCM},
        {"audio/x-raw,format=U8,layout=interleaved,channels=1,rate=8000", &MEDIATYPE_Audio,
         &MEDIASUBTYPE_PCM},
        {"audio/x-raw,format=F32LE,layout=interleaved,channels=1,rate=48000", &MEDIATYPE_Audio,
         &MEDIASUBTYPE_IEEE_FLOAT},
    };
    for (const Case& c : cases) {
        GstCaps* caps = gst_caps_from_string(c.Caps);
        AM_MEDIA_TYPE mt;
        ASSERT_TRUE(CapsToMediaType(caps, mt)) << c.Caps;
        EXPECT_EQ(mt.majortype, *c.Major) << c.Caps;
        EXPECT_EQ(mt.subtype, *c.Sub) << c.Caps;
        GstCaps* back = MediaTypeToCaps(mt);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(gst_caps_is_equal(caps, back)) << c.Caps << " came back as " << gst_caps_to_string(back);
        gst_caps_unref(back);
        gst_caps_unref(caps);
        FreeMediaType(mt);
    }
}

// Encoded video takes the sub-type of its four-character code with its size
// (an H.264 stream once showed a null sub-type); an unknown kind stays null.
TEST(MediaTypeCapsTest, EncodedVideoTakesTheSubTypeOfItsCode) {
    ASSERT_TRUE(testing::StartMediaForTests());
    const struct {
        const char* Caps;
        std::uint32_t FourCC;  // 0: none
    } cases[] = {{"video/x-h264,stream-format=avc,width=320,height=240", MakeFourCC('H', '2', '6', '4')},
                 {"video/x-h265,width=320,height=240", MakeFourCC('H', 'E', 'V', 'C')},
                 {"video/mpeg,mpegversion=4,width=320,height=240", MakeFourCC('M', 'P', '4', 'V')},
                 {"video/x-vp9,width=320,height=240", MakeFourCC('V', 'P', '9', '0')},
                 {"video/x-unheard-of,width=320,height=240", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Caps);
        GstCaps* caps = gst_caps_from_string(c.Caps);
        AM_MEDIA_TYPE mt;
        ASSERT_TRUE(CapsToMediaType(caps, mt));
        EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
        EXPECT_EQ(mt.subtype, c.FourCC ? FourCCGuid(c.FourCC) : GUID_NULL);
        if (c.FourCC) {
            ASSERT_EQ(mt.formattype, FORMAT_VideoInfo);
            VIDEOINFOHEADER vih;
            std::memcpy(&vih, mt.pbFormat, sizeof vih);
            EXPECT_EQ(vih.bmiHeader.biWidth, 320);
            EXPECT_EQ(vih.bmiHeader.biHeight, 240);
        }
        gst_caps_unref(caps);
        FreeMediaType(mt);
    }
}

TEST(MediaTypeCapsTest, FormatRecordsCarryTheStreamFigures) {
    ASSERT_TRUE(testing::StartMediaForTests());
    GstCaps* caps = gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,channels=2,rate=44100");
    AM_MEDIA_TYPE mt;
    ASSERT_TRUE(CapsToMediaType(caps, mt));
    gst_caps_unref(caps);
    ASSERT_EQ(mt.formattype, FORMAT_WaveFormatEx);
    ASSERT_EQ(mt.cbFormat, 18u);
    WAVEFORMATEX wf;
    std::memcpy(&wf, mt.pbFormat, sizeof(wf));
    EXPECT_EQ(wf.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wf.nChannels, 2);
    EXPECT_EQ(wf.nSamplesPerSec, 44100u);
    EXPECT_EQ(wf.wBitsPerSample, 16);
    EXPECT_EQ(wf.nBlockAlign, 4);
    EXPECT_EQ(wf.nAvgBytesPerSec, 176400u);

    AM_MEDIA_TYPE copy;
    CopyMediaType(copy, mt);
    FreeMediaType(mt);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_EQ(mt.pbFormat, nullptr);
    ASSERT_EQ(copy.cbFormat, 18u);
    EXPECT_EQ(copy.pbFormat[4], 44100 & 0xFF);  // nSamplesPerSec
    FreeMediaType(copy);

    // A major type alone accepts every raw format of its kind; neither kind
    // has no caps; non-media caps give no type.
    AM_MEDIA_TYPE video;
    video.majortype = MEDIATYPE_Video;
    GstCaps* any = MediaTypeToCaps(video);
    GstCaps* yuy2 = gst_caps_from_string("video/x-raw,format=YUY2,width=4,height=4");
    EXPECT_TRUE(gst_caps_can_intersect(any, yuy2));
    gst_caps_unref(any);
    gst_caps_unref(yuy2);
    // The video-2 record states size and rate as the first one does.
    VIDEOINFOHEADER2 vih2;
    vih2.bmiHeader.biWidth = 720;
    vih2.bmiHeader.biHeight = -576;  // top-down
    vih2.AvgTimePerFrame = 400000;   // 25 per second
    AM_MEDIA_TYPE uyvy;
    uyvy.majortype = MEDIATYPE_Video;
    uyvy.subtype = MEDIASUBTYPE_UYVY;
    SetMediaTypeFormat(uyvy, FORMAT_VideoInfo2, &vih2, sizeof(vih2));
    GstCaps* pal = MediaTypeToCaps(uyvy);
    GstCaps* want = gst_caps_from_string("video/x-raw,format=UYVY,width=720,height=576,framerate=25/1");
    EXPECT_TRUE(gst_caps_is_equal(pal, want));
    gst_caps_unref(pal);
    gst_caps_unref(want);
    FreeMediaType(uyvy);

    AM_MEDIA_TYPE midi;
    midi.majortype = MEDIATYPE_Midi;
    EXPECT_EQ(MediaTypeToCaps(midi), nullptr);
    GstCaps* text = gst_caps_from_string("text/x-raw");
    AM_MEDIA_TYPE none;
    EXPECT_FALSE(CapsToMediaType(text, none));
    gst_caps_unref(text);
}

TEST(MediaDeviceProviderTest, FakeDevicesListBindAndLeave) {
    ASSERT_TRUE(testing::StartMediaForTests());
    std::unique_ptr<TKFakeDeviceProvider> fake(TKFakeDeviceProvider::WithTestDevices());
    std::vector<TKDeviceEntry> devices;
    ASSERT_EQ(fake->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, devices), S_OK);
    ASSERT_EQ(devices.size(), 1u);
    std::string name, path, clsid;
    EXPECT_EQ(devices[0].Read("FriendlyName", name), S_OK);
    EXPECT_EQ(name, "Test Camera");
    EXPECT_EQ(devices[0].Read("CLSID", clsid), S_OK);
    EXPECT_EQ(clsid, GuidToString(CLSID_VideoCaptureSource));
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(devices[0].Moniker->BindToObject(filter.Put()), S_OK);
    ASSERT_EQ(filter->Pins().size(), 1u);
    EXPECT_EQ(filter->Pins()[0]->QueryId(), "Capture");

    ASSERT_EQ(fake->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, devices), S_OK);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].Read("DevicePath", path), E_INVALIDARG);
    EXPECT_EQ(fake->CreateClassEnumerator(CLSID_MidiRendererCategory, devices), S_FALSE);
    EXPECT_TRUE(devices.empty());

    EXPECT_TRUE(fake->Remove("Test Camera"));
    EXPECT_FALSE(fake->Remove("Test Camera"));
    EXPECT_EQ(fake->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, devices), S_FALSE);
}

}  // namespace
}  // namespace zarn::media
