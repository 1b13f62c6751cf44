// VideoOut and VideoOut (Device) below a test pattern: the window styles
// around full screen, the cursor setting waiting for a source, and a device
// changed while the graph runs.
#include <gtest/gtest.h>

#include "MediaNodeFixture.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/media/VideoOut.h"
#include "platform/media/VideoRenderer.h"

namespace zarn::test {
namespace {

// A source node with a test pattern on its "Video" output, running once linked.
class TKVideoOutTestSource : public TKDirectShowSourceNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "VideoOutTestSource"; }
    TKVideoOutTestSource(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKDirectShowSourceNode9(AClass, ParentPatch, ANodeId) {
        VideoPin = TKDirectShowNodePin::New(this, "Video", EvaluateMethod(), media::MEDIATYPE_Video, cmpdOutput,
                                            cmpsmSingle);
        IBaseFilter* f = nullptr;
        media::CreateElementFilter(media::GUID_NULL,
                                   "videotestsrc pattern=smpte ! capsfilter "
                                   "caps=video/x-raw,format=BGRx,width=64,height=48,framerate=30/1",
                                   "", "Video", &f);
        Filter.Attach(f);
        AddToGraph();
    }
    void UpdatePins() override {
        TKDirectShowSourceNode9::UpdatePins();
        VideoPin->SetFilterPin(GetFilterPin(Filter.Get(), 1, 0));
    }
    void Rebuild() override {
        VideoPin->RebuildDownstream();
        UpdatePins();
        Dirty = true;
    }
    void Evaluate() override {
        if (Dirty) SetGraphState(2);
    }
    TKDirectShowNodePin* VideoPin;
};

class VideoOutTest : public MediaNodeTest {
protected:
    void AddDevices(media::TKFakeDeviceProvider& Devices) override {
        for (const char* name : {"Output A", "Output B"})
            Devices.Add({media::CLSID_TransmitCategory,
                         {{"FriendlyName", name}, {"CLSID", media::GuidToString(media::CLSID_VideoRendererDevice)}},
                         "fakesink sync=true",
                         "Input",
                         true});
    }
    void SetUp() override {
        MediaNodeTest::SetUp();
        Source = Add<TKVideoOutTestSource>();
        Source->ReferenceClockPin->SetSliceFromText(0, "None");
    }
    // A frame in which Change sets inputs first.
    template <typename F>
    void FrameWith(F&& Change) {
        Change();
        Frame();
    }
    TKVideoOutTestSource* Source = nullptr;
};

TEST_F(VideoOutTest, FullScreenOffRestoresTheStylesTheNodeStartedWith) {
    auto* out = Add<TKVideoRendererNode9>();
    auto* window = media::TKVideoMixingRenderer9::From(out->Filter.Get());
    ASSERT_NE(window, nullptr);
    const media::TKVideoWindowSettings initial = window->WindowSettings();
    ASSERT_TRUE(Source->VideoPin->SetLink(out->Input, nullptr, true));
    Frame();
    // Somebody changes the styles in between.
    window->put_WindowStyle(media::WS_OVERLAPPEDWINDOW);
    window->put_WindowStyleEx(0x200);
    FrameWith([&] { out->FullscreenPin->SetSliceFromText(0, "1"); });
    EXPECT_EQ(window->WindowSettings().Style, media::WS_DLGFRAME | media::WS_THICKFRAME);
    EXPECT_EQ(window->WindowSettings().ExStyle, initial.ExStyle | media::WS_EX_TOPMOST);
    EXPECT_EQ(window->WindowSettings().WindowState, media::SW_SHOWMAXIMIZED);
    EXPECT_TRUE(window->WindowSettings().Frameless());
    FrameWith([&] { out->FullscreenPin->SetSliceFromText(0, "0"); });
    EXPECT_EQ(window->WindowSettings().Style, media::WS_CAPTION | media::WS_THICKFRAME);
    EXPECT_EQ(window->WindowSettings().ExStyle, initial.ExStyle);
    EXPECT_EQ(window->WindowSettings().WindowState, media::SW_SHOWNORMAL);
    EXPECT_FALSE(window->WindowSettings().Frameless());
    // Keep AspectRatio off: stretched.
    FrameWith([&] { out->KeepAspectPin->SetSliceFromText(0, "0"); });
    EXPECT_FALSE(window->WindowSettings().LetterBox);
}

TEST_F(VideoOutTest, ShowCursorWaitsForASource) {
    auto* out = Add<TKVideoRendererNode9>();
    auto* window = media::TKVideoMixingRenderer9::From(out->Filter.Get());
    ASSERT_TRUE(Source->VideoPin->SetLink(out->Input, nullptr, true));
    Frame();
    EXPECT_TRUE(window->WindowSettings().CursorHidden);  // "Show Cursor" starts off
    ASSERT_TRUE(Source->VideoPin->SetLink(out->Input, nullptr, false));
    FrameWith([&] { out->ShowCursorPin->SetSliceFromText(0, "1"); });
    Frame();
    EXPECT_TRUE(window->WindowSettings().CursorHidden);
    ASSERT_TRUE(Source->VideoPin->SetLink(out->Input, nullptr, true));
    Frame();
    EXPECT_FALSE(window->WindowSettings().CursorHidden);
}

TEST_F(VideoOutTest, ChangingTheDeviceWhileRunningKeepsTheGraphRunning) {
    auto* out = Add<TKVideoDeviceRendererNode9>();
    ASSERT_TRUE(Source->VideoPin->SetLink(out->Input, nullptr, true));
    FrameWith([&] { out->DriverPin->SetSliceFromText(0, "Output A"); });
    Frame();
    ASSERT_TRUE(out->InGraph);
    EXPECT_EQ(out->GetFilterName(), "Output A");
    ASSERT_EQ(Source->GetGraphState(), 2);
    FrameWith([&] { out->DriverPin->SetSliceFromText(0, "Output B"); });
    EXPECT_EQ(out->GetFilterName(), "Output B");
    EXPECT_TRUE(out->InGraph);
    EXPECT_TRUE(out->Input->ConnectedInGraph);
    EXPECT_EQ(Source->GetGraphState(), 2);
}

}  // namespace
}  // namespace zarn::test
