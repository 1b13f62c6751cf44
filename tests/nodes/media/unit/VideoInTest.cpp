// VideoIn on fake cameras: the formats, sizes and rates a device offers, the
// stream format applied, the smart tee's preview, pausing, analog inputs
// routed by their crossbar pin, standards and picture controls.
#include <gtest/gtest.h>

#include "MediaNodeFixture.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "core/types/ValueSubType.h"
#include "nodes/media/VideoIn.h"
#include "platform/media/Capture.h"

namespace zarn::test {
namespace {

class VideoInTest : public MediaNodeTest {
protected:
    void AddDevices(media::TKFakeDeviceProvider& Devices) override {
        const auto add = [&](const char* Name, const char* Caps, std::shared_ptr<media::IKCaptureControls> C) {
            Devices.Add({media::CLSID_VideoInputDeviceCategory,
                         {{"FriendlyName", Name}, {"CLSID", media::GuidToString(media::CLSID_VideoCaptureSource)}},
                         std::string("videotestsrc ! capsfilter caps=\"") + Caps + "\"",
                         "Capture",
                         false},
                        std::move(C));
        };
        Controls = std::make_shared<media::TKFakeCaptureControls>();
        // A card whose crossbar lists its audio inputs first.
        Controls->Inputs = {media::PhysConn_Audio_Line, media::PhysConn_Audio_Tuner, media::PhysConn_Video_Composite,
                            media::PhysConn_Video_SVideo};
        Controls->Standards = media::AnalogVideo_NTSC_M | media::AnalogVideo_PAL_B;
        Controls->Controls = {{false, media::VideoProcAmp_Brightness, 0, 255, 1, 128, 100},
                              {true, media::CameraControl_Zoom, 100, 400, 10, 100, 100}};
        add("Fake Cam", "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1", Controls);
        add("Range Cam", "video/x-raw,format=I420,width=[16,1280],height=[16,720],framerate=[1/1,30/1]", nullptr);
    }
    void SetUp() override {
        MediaNodeTest::SetUp();
        In = Add<TKVideoInputNode9>();
        In->ReferenceClockPin->SetSliceFromText(0, "None");
    }
    // A frame in which Change sets the node's inputs, then its outputs are read.
    template <typename F>
    void Pull(F&& Change) {
        Frame();
        Change();
        In->ActualFormatPin->Update(true);
    }
    void Choose(const char* Device, int W, int H, int Fps) {
        Pull([&] {
            In->DriverPin->SetSliceFromText(0, Device);
            In->WidthPin->SetSliceFromText(0, std::to_string(W));
            In->HeightPin->SetSliceFromText(0, std::to_string(H));
            In->FrameratePin->SetSliceFromText(0, std::to_string(Fps));
        });
    }
    static const TKValueSubType* Range(TKPin* Pin) { return static_cast<const TKValueSubType*>(Pin->GetSubType()); }

    std::shared_ptr<media::TKFakeCaptureControls> Controls;
    TKVideoInputNode9* In = nullptr;
};

TEST_F(VideoInTest, ACameraWithOneCapabilityListsItAndStreamsIt) {
    Choose("Fake Cam", 640, 480, 30);
    ASSERT_TRUE(In->Filter);
    EXPECT_EQ(In->VideoFormatPin->GetEnumSubType()->CopyEntries().Strings(), (std::vector<std::string>{"YUY2"}));
    EXPECT_EQ(Range(In->WidthPin)->Minimum, 640);
    EXPECT_EQ(Range(In->WidthPin)->Maximum, 640);
    EXPECT_EQ(Range(In->HeightPin)->Minimum, 480);
    EXPECT_EQ(Range(In->HeightPin)->Maximum, 480);
    EXPECT_EQ(In->CapabilitiesPin->GetString(0),
              "YUY2 640x480 - 640x480 Granularity in X:0 Granularity in Y:0 @30 to 30fps\n");
    EXPECT_EQ(In->ActualFormatPin->GetString(0), "YUY2 640x480 @ 30 fps");
    // No preview pin of its own: a smart tee gives both outputs.
    ASSERT_TRUE(In->SmartTee);
    ASSERT_NE(In->PreviewPin->GetFilterPin(), nullptr);
    EXPECT_EQ(In->PreviewPin->GetFilterPin()->QueryFilter(), In->SmartTee.Get());
    EXPECT_EQ(In->PreviewPin->GetFilterPin()->QueryId(), "Preview");
    EXPECT_EQ(In->VideoPin->GetFilterPin()->QueryId(), "Capture");
    EXPECT_EQ(In->GetGraphState(), 2);
}

TEST_F(VideoInTest, EnabledOffPausesTheGraphWithEverythingBelow) {
    auto* sink = Add<TKFileStreamTestSink>();
    ASSERT_TRUE(In->VideoPin->SetLink(sink->Input, nullptr, true));
    Choose("Fake Cam", 640, 480, 30);
    ASSERT_TRUE(FramesUntil(sink, 2));
    EXPECT_TRUE(sink->InGraph);
    Pull([&] { In->EnabledPin->SetSliceFromText(0, "0"); });
    EXPECT_EQ(In->GetGraphState(), 1);
    media::FILTER_STATE state = media::State_Running;
    sink->Filter->GetState(state);
    EXPECT_EQ(state, media::State_Paused);
}

TEST_F(VideoInTest, AFramerateOfZeroThroughALinkIsAppliedAsOneFramePerSecond) {
    Choose("Range Cam", 320, 240, 25);
    EXPECT_EQ(In->ActualFormatPin->GetString(0), "I420 320x240 @ 25 fps");
    EXPECT_EQ(Range(In->WidthPin)->Minimum, 16);
    EXPECT_EQ(Range(In->WidthPin)->Maximum, 1280);
    Pull([&] {
        In->FrameratePin->SetValue(0, 0);  // below the pin's range, as a link delivers it
        In->FrameratePin->MarkSliceChanged(0);
    });
    EXPECT_EQ(In->ActualFormatPin->GetString(0), "I420 320x240 @ 1 fps");
}

TEST_F(VideoInTest, AnalogInputsAreRoutedByTheirCrossbarPin) {
    Choose("Fake Cam", 640, 480, 30);
    ASSERT_NE(In->Crossbar, nullptr);
    EXPECT_EQ(In->AnalogInputPin->GetEnumSubType()->CopyEntries().Strings(),
              (std::vector<std::string>{"Video Composite", "S-Video"}));
    Pull([&] { In->AnalogInputPin->SetSliceFromText(0, "S-Video"); });
    EXPECT_EQ(Controls->RoutedInput, 3);  // not 1, the second audio pin
    Pull([&] { In->AnalogInputPin->SetSliceFromText(0, "Video Composite"); });
    EXPECT_EQ(Controls->RoutedInput, 2);

    const std::vector<std::string> standards = In->AnalogStandardPin->GetEnumSubType()->CopyEntries().Strings();
    ASSERT_EQ(standards.size(), 2u);
    Pull([&] { In->AnalogStandardPin->SetSliceFromText(0, standards[1]); });
    EXPECT_EQ(Controls->TVFormat, TVStandardFromName(standards[1]));
}

TEST_F(VideoInTest, ControlsTakeTheDevicesRangesAndValues) {
    Choose("Fake Cam", 640, 480, 30);
    TKDiffValuePin* brightness = In->ImagePins[media::VideoProcAmp_Brightness];
    TKDiffValuePin* zoom = In->CameraPins[media::CameraControl_Zoom];
    EXPECT_EQ(brightness->GetValue(0), 100);
    EXPECT_EQ(Range(brightness)->Maximum, 255);
    EXPECT_EQ(Range(zoom)->Minimum, 100);
    EXPECT_EQ(Range(zoom)->StepSize, 10);
    Pull([&] {
        brightness->SetSliceFromText(0, "200");
        zoom->SetSliceFromText(0, "300");
    });
    std::int32_t value = 0;
    Controls->Get(false, media::VideoProcAmp_Brightness, value);
    EXPECT_EQ(value, 200);
    Controls->Get(true, media::CameraControl_Zoom, value);
    EXPECT_EQ(value, 300);
    // A control the device lacks keeps the plain integer range.
    EXPECT_EQ(Range(In->ImagePins[media::VideoProcAmp_Gain]), Range(In->CameraPins[media::CameraControl_Pan]));
}

}  // namespace
}  // namespace zarn::test
