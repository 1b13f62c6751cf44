// Capture filters on fake devices: stream capabilities read from the
// device's caps, formats it cannot deliver refused, the crossbar's pins, and
// the smart tee feeding capture and preview.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "MediaTestEnvironment.h"
#include "platform/media/Capture.h"
#include "platform/media/Devices.h"
#include "../../../support/Patience.h"

namespace zarn::media {
namespace {

ComPtr<IBaseFilter> BindCaptureDevice(const std::string& Elements,
                                      std::shared_ptr<IKCaptureControls> Controls = nullptr) {
    TKFakeDeviceProvider devices;
    devices.Add({CLSID_VideoInputDeviceCategory, {{"FriendlyName", "Cam"}}, Elements, "Capture", false},
                std::move(Controls));
    std::vector<TKDeviceEntry> list;
    devices.CreateClassEnumerator(CLSID_VideoInputDeviceCategory, list);
    ComPtr<IBaseFilter> filter;
    if (!list.empty()) list[0].Moniker->BindToObject(filter.Put());
    return filter;
}

TEST(CaptureFilterTest, CapabilitiesFollowTheDeviceCaps) {
    ASSERT_TRUE(testing::StartMediaForTests());
    const struct {
        const char* Caps;
        std::vector<std::string> Formats;  // the sub-type names in order
        SIZE Min, Max;
        std::int32_t Granularity;
        REFERENCE_TIME MinInterval, MaxInterval;
    } cases[] = {
        {"video/x-raw,format=YUY2,width=640,height=480,framerate=30/1", {"YUY2"}, {640, 480}, {640, 480}, 0, 333333,
         333333},
        {"video/x-raw,format={YUY2,I420},width=[160,1280],height=[120,720],framerate=[5/1,60/1]",
         {"YUY2", "I420"},
         {160, 120},
         {1280, 720},
         1,
         166667,
         2000000},
        {"video/x-raw,format=NV12,width=320,height=240,framerate={15/1,25/1}", {"NV12"}, {320, 240}, {320, 240}, 0,
         400000, 666667},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Caps);
        ComPtr<IBaseFilter> filter =
            BindCaptureDevice(std::string("videotestsrc ! capsfilter caps=\"") + c.Caps + "\"");
        auto* capture = TKCaptureFilter::From(filter.Get());
        ASSERT_NE(capture, nullptr);
        std::int32_t count = 0, size = 0;
        ASSERT_EQ(capture->StreamConfig()->GetNumberOfCapabilities(count, size), S_OK);
        ASSERT_EQ(count, static_cast<std::int32_t>(c.Formats.size()));
        for (std::int32_t i = 0; i < count; ++i) {
            AM_MEDIA_TYPE mt;
            VIDEO_STREAM_CONFIG_CAPS caps;
            ASSERT_EQ(capture->StreamConfig()->GetStreamCaps(i, mt, caps), S_OK);
            EXPECT_EQ(mt.subtype, FourCCGuid(MakeFourCC(c.Formats[i][0], c.Formats[i][1], c.Formats[i][2],
                                                        c.Formats[i][3])));
            EXPECT_EQ(caps.MinOutputSize.cx, c.Min.cx);
            EXPECT_EQ(caps.MinOutputSize.cy, c.Min.cy);
            EXPECT_EQ(caps.MaxOutputSize.cx, c.Max.cx);
            EXPECT_EQ(caps.MaxOutputSize.cy, c.Max.cy);
            EXPECT_EQ(caps.OutputGranularityX, c.Granularity);
            EXPECT_EQ(caps.MinFrameInterval, c.MinInterval);
            EXPECT_EQ(caps.MaxFrameInterval, c.MaxInterval);
            FreeMediaType(mt);
        }
        AM_MEDIA_TYPE none;
        VIDEO_STREAM_CONFIG_CAPS caps;
        EXPECT_EQ(capture->StreamConfig()->GetStreamCaps(count, none, caps), E_INVALIDARG);
    }
}

TEST(CaptureFilterTest, AFormatTheDeviceCannotDeliverIsRefusedAndTheOldOneStays) {
    ASSERT_TRUE(testing::StartMediaForTests());
    ComPtr<IBaseFilter> filter = BindCaptureDevice(
        "videotestsrc ! capsfilter caps=\"video/x-raw,format=YUY2,width=640,height=480,framerate=30/1\"");
    auto* capture = TKCaptureFilter::From(filter.Get());
    ASSERT_NE(capture, nullptr);
    AM_MEDIA_TYPE mt;
    VIDEO_STREAM_CONFIG_CAPS caps;
    ASSERT_EQ(capture->StreamConfig()->GetStreamCaps(0, mt, caps), S_OK);
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.pbFormat, sizeof(vih));
    vih.AvgTimePerFrame = 400000;  // 25 fps: not offered
    std::memcpy(mt.pbFormat, &vih, sizeof(vih));
    EXPECT_EQ(capture->StreamConfig()->SetFormat(mt), VFW_E_INVALIDMEDIATYPE);
    vih.AvgTimePerFrame = 333333;
    vih.bmiHeader.biWidth = 320;  // a size not offered
    std::memcpy(mt.pbFormat, &vih, sizeof(vih));
    EXPECT_EQ(capture->StreamConfig()->SetFormat(mt), VFW_E_INVALIDMEDIATYPE);
    vih.bmiHeader.biWidth = 640;
    std::memcpy(mt.pbFormat, &vih, sizeof(vih));
    EXPECT_EQ(capture->StreamConfig()->SetFormat(mt), S_OK);
    FreeMediaType(mt);
    ASSERT_EQ(capture->StreamConfig()->GetFormat(mt), S_OK);
    std::memcpy(&vih, mt.pbFormat, sizeof(vih));
    EXPECT_EQ(vih.bmiHeader.biWidth, 640);
    EXPECT_EQ(vih.AvgTimePerFrame, 333333);
    FreeMediaType(mt);
    // Without a crossbar, decoder or controls the device has none of them.
    EXPECT_EQ(capture->Crossbar(), nullptr);
    EXPECT_EQ(capture->Decoder(), nullptr);
    EXPECT_EQ(capture->ProcAmp(), nullptr);
    EXPECT_NE(capture->VideoControl(), nullptr);
}

TEST(CaptureFilterTest, TheCrossbarRoutesVideoInputsOnlyByTheirPinIndex) {
    ASSERT_TRUE(testing::StartMediaForTests());
    auto controls = std::make_shared<TKFakeCaptureControls>();
    controls->Inputs = {PhysConn_Audio_Line, PhysConn_Audio_Tuner, PhysConn_Video_Composite, PhysConn_Video_SVideo};
    ComPtr<IBaseFilter> filter = BindCaptureDevice("videotestsrc", controls);
    auto* capture = TKCaptureFilter::From(filter.Get());
    ASSERT_NE(capture, nullptr);
    ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(CreateInstance(CLSID_CaptureGraphBuilder2, builder.Put()), S_OK);
    IAMCrossbar* crossbar = nullptr;
    ASSERT_EQ(builder->FindCrossbar(LOOK_UPSTREAM_ONLY, filter.Get(), &crossbar), S_OK);
    std::int32_t outs = 0, ins = 0, related = 0, type = 0;
    crossbar->get_PinCounts(outs, ins);
    EXPECT_EQ(outs, 1);
    EXPECT_EQ(ins, 4);
    ASSERT_EQ(crossbar->get_CrossbarPinInfo(true, 2, related, type), S_OK);
    EXPECT_EQ(type, PhysConn_Video_Composite);
    EXPECT_EQ(crossbar->Route(0, 0), VFW_E_NO_ACCEPTABLE_TYPES);  // audio into the video decoder
    EXPECT_EQ(crossbar->Route(0, 9), E_INVALIDARG);
    EXPECT_EQ(crossbar->Route(0, 3), S_OK);
    EXPECT_EQ(controls->RoutedInput, 3);
}

// Counts the buffers that pass.
class CaptureTestCounter : public ISampleGrabberCB {
public:
    HRESULT BufferCB(double, std::uint8_t*, std::int32_t) override {
        ++Count;
        return S_OK;
    }
    std::atomic<int> Count{0};
};

TEST(CaptureFilterTest, TheSmartTeeFeedsCaptureAndPreview) {
    ASSERT_TRUE(testing::StartMediaForTests());
    ComPtr<IBaseFilter> camera = BindCaptureDevice(
        "videotestsrc ! capsfilter caps=\"video/x-raw,format=YUY2,width=64,height=48,framerate=30/1\"");
    ComPtr<FilterGraph> graph;
    ComPtr<IBaseFilter> tee;
    ASSERT_EQ(CreateInstance(CLSID_FilterGraph, graph.Put()), S_OK);
    ASSERT_EQ(CreateInstance(CLSID_SmartTee, tee.Put()), S_OK);
    ASSERT_EQ(tee->Pins().size(), 3u);
    ASSERT_EQ(graph->AddFilter(camera.Get(), "Cam"), S_OK);
    ASSERT_EQ(graph->AddFilter(tee.Get(), "SmartTee"), S_OK);
    IPin *in = nullptr, *cap = nullptr, *prev = nullptr;
    ASSERT_EQ(tee->FindPin("Input", &in), S_OK);
    ASSERT_EQ(tee->FindPin("Capture", &cap), S_OK);
    ASSERT_EQ(tee->FindPin("Preview", &prev), S_OK);
    ASSERT_EQ(graph->Connect(camera->Pins()[0], in), S_OK);
    ComPtr<CaptureTestCounter> counts[2];
    ComPtr<ISampleGrabber> grabbers[2];
    IPin* outs[2] = {cap, prev};
    for (int i = 0; i < 2; ++i) {
        counts[i].Attach(new CaptureTestCounter());
        ASSERT_EQ(CreateInstance(CLSID_SampleGrabber, grabbers[i].Put()), S_OK);
        ASSERT_EQ(graph->AddFilter(grabbers[i].Get(), "Grabber"), i == 0 ? S_OK : VFW_S_DUPLICATE_NAME);
        grabbers[i]->SetCallback(counts[i].Get(), 1);
        ASSERT_EQ(graph->Connect(outs[i], grabbers[i]->Pins()[0]), S_OK);
    }
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    const auto start = std::chrono::steady_clock::now();
    while ((counts[0]->Count < 3 || counts[1]->Count < 3) &&
           std::chrono::steady_clock::now() - start < test::KTestPatience)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(counts[0]->Count, 3);
    EXPECT_GE(counts[1]->Count, 3);
    graph->Stop();
    for (auto& g : grabbers) g->SetCallback(nullptr, 1);
    in->Release();
    cap->Release();
    prev->Release();
}

}  // namespace
}  // namespace zarn::media
