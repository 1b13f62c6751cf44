// VideoTexture on the fake device: a red video played by FileStream arrives in
// the node's texture at the size its mode and the device ask for; the waits
// for frames; a lost and reset device; the colour controls and deinterlace
// modes of the YUV version.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "../../../support/Patience.h"
#include "../../ex9/Ex9NodeFixture.h"
#include "MediaNodeFixture.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/media/FileStream.h"
#include "nodes/media/VideoTexture.h"

namespace zarn::test {
namespace {

// The folder of the suite's media (made once).
std::filesystem::path VideoTexFolder() {
    return std::filesystem::temp_directory_path() / ("zarn-videotex-" + std::to_string(::getpid()));
}

// An adapter whose textures must have power-of-two, square sizes.
std::shared_ptr<ex9::FixedAdapterProvider> VideoTexSquareOnlyAdapter() {
    ex9::AdapterInfo info = ex9::StandardAdapter(0);
    info.CapsFromBackend = false;
    info.Caps = ex9::BuildCaps(ex9::CapsLimits{}, 0);
    info.Caps.TextureCaps |= ex9::D3DPTEXTURECAPS_POW2 | ex9::D3DPTEXTURECAPS_SQUAREONLY;
    return std::make_shared<ex9::FixedAdapterProvider>(std::vector<ex9::AdapterInfo>{info});
}

class VideoTextureTest : public Ex9NodeTest {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(media::testing::StartMediaForTests());
        std::filesystem::create_directories(VideoTexFolder());
        // 2 s of red, 720 x 576 at 25 fps (MJPEG keeps the file small).
        ASSERT_TRUE(media::testing::RunPipelineToEnd(
            "videotestsrc num-buffers=50 pattern=red ! video/x-raw,width=720,height=576,framerate=25/1 ! "
            "jpegenc ! avimux ! filesink location=\"" + (VideoTexFolder() / "red.avi").string() + "\""));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(VideoTexFolder(), ec);
    }
    void SetUp() override {
        Ex9NodeTest::SetUp();
        ASSERT_TRUE(FMedia.Start());
        Device = Gex9Base->AddManualDevice();
        ASSERT_TRUE(Device && Device->Device);
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FMedia.Stop();
        Ex9NodeTest::TearDown();
    }

    // FileStream on red.avi (unclocked: as fast as it decodes) into a video
    // texture of class T that Device uses.
    template <typename T>
    T* Chain(bool Clocked = false) {
        Stream = Add<TKFileSourceNode9>();
        auto* video = Add<T>();
        EXPECT_TRUE(Stream->VideoPin->SetLink(video->Input, nullptr, true));
        if (!Clocked) Stream->ReferenceClockPin->SetSliceFromText(0, "None");
        Stream->FilenamePin->SetSliceFromText(0, (VideoTexFolder() / "red.avi").string());
        video->AddDevice(Device);
        Video = video;
        return video;
    }
    void Set(TKPin* Pin, const std::string& Text) { Pin->SetSliceFromText(0, Text); }
    // One frame with the texture pulled, as a consumer does.
    void Pull() {
        Frame();
        Video->TextureOut->Update(true);
        Video->UpdateForDevice(Device);
    }
    ex9::IDirect3DTexture9* D3DTexture() {
        TKex9DeviceTexture* copy = Video->Texture->GetDeviceTexture(Device);
        return copy ? copy->Texture.Get() : nullptr;
    }
    et::Image ReadTexture() {
        ex9::IDirect3DTexture9* texture = D3DTexture();
        if (!texture) return {};
        ex9::ComPtr<ex9::IDirect3DSurface9> level;
        texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
        return et::ReadBack(Device->Device.Get(), level.Get());
    }
    ex9::DWORD CentreTexel() {
        const et::Image image = ReadTexture();
        return image.Width ? image.Pixel(image.Width / 2, image.Height / 2) : 0xDEADBEEF;
    }
    // Frames until Done holds (a generous limit only guards a hang).
    template <typename F>
    bool PullUntil(F Done) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < KTestPatience) {
            Pull();
            if (Done()) return true;
            g_usleep(1000);
        }
        return false;
    }
    bool PullUntilCentre(ex9::DWORD Colour) {
        return PullUntil([&] { return Near(CentreTexel(), Colour); });
    }
    static bool Near(ex9::DWORD A, ex9::DWORD B) {
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(int((A >> shift) & 0xFF) - int((B >> shift) & 0xFF)) > 24) return false;
        return true;
    }

    TKex9Device* Device = nullptr;
    TKFileSourceNode9* Stream = nullptr;
    TKex9VMR9TextureNodeBase* Video = nullptr;
    MediaNodeUnit FMedia;
};

TEST_F(VideoTextureTest, ARedVideoFillsAPowerOfTwoTextureOrKeepsItsOwnSize) {
    const struct {
        const char* Mode;
        ex9::UINT Width, Height;
    } cases[] = {{"Pow2Stretched", 1024, 1024}, {"NonPow2", 720, 576}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        auto* video = Chain<TKex9VideoTextureNode>();
        Set(video->SizeModePin, c.Mode);
        Set(Stream->PlayPin, "1");
        ASSERT_TRUE(PullUntilCentre(0xFFFF0000u)) << std::hex << CentreTexel();
        EXPECT_NEAR(Stream->DurationPin->GetValue(0), 2.0, 0.01);
        const et::Image image = ReadTexture();
        EXPECT_EQ(image.Width, c.Width);
        EXPECT_EQ(image.Height, c.Height);
        // The video covers the whole texture.
        EXPECT_TRUE(Near(image.Pixel(1, 1), 0xFFFF0000u)) << std::hex << image.Pixel(1, 1);
        EXPECT_TRUE(Near(image.Pixel(image.Width - 2, image.Height - 2), 0xFFFF0000u));
        EXPECT_EQ(video->GetTexture(0, Device).Get(), D3DTexture());
        // The stream's sub-type once the frames flow (it stayed empty).
        Pull();
        EXPECT_FALSE(video->MediaSubType->GetString(0).empty());
        Remove(video);
        Remove(Stream);
    }
}

// Starting a video held the frame that started it (0.15 to 0.5 s) while the
// graph's state change waited for the stream's first picture, and every frame
// after it waited up to 10 ms more while asking the graph's state. The start
// goes on beside the frames: with the first picture held back, the frames
// that start the video and the ones after it never wait for the graph.
TEST_F(VideoTextureTest, StartingAVideoHoldsNoFrame) {
    auto* video = Chain<TKex9VideoTextureNode>(true);
    ASSERT_TRUE(PullUntil([&] { return !Stream->IsOpening() && video->Input->GetFilterPin(); }));
    Pull();
    GstPad* in = video->Input->GetFilterPin()->Pad();
    const gulong hold = gst_pad_add_probe(
        in, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
        [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
    const std::uint64_t waits = media::FilterGraph::StateWaits();
    Set(Stream->PlayPin, "1");
    for (int i = 0; i < 5; ++i) Pull();
    EXPECT_EQ(media::FilterGraph::StateWaits(), waits);
    gst_pad_remove_probe(in, hold);
    EXPECT_TRUE(PullUntilCentre(0xFFFF0000u)) << std::hex << CentreTexel();
}

// The frame a video started in was held a sixth of a second while the driver built
// the stretch of a frame onto the texture (Mesa's llvmpipe compiles it at its first
// use), which a missing file never asked for. The stretches are asked for when the
// texture takes up its device, before any video: sources of a power-of-two side and
// of another, stretched and copied at their size.
TEST_F(VideoTextureTest, TheStretchesAreAskedForWhenTheTextureTakesUpItsDeviceBeforeAnyVideo) {
    et::CallLog& calls = et::GetCallLog(Device->Device.Get());
    calls.Clear();
    Chain<TKex9VideoTextureNode>();
    EXPECT_EQ(calls.Count("StretchRect"), 4u);
    EXPECT_EQ(calls.Count("CreateOffscreenPlainSurface"), 4u);
}

TEST_F(VideoTextureTest, ChangingTheSizeModeFitsTheTextureAgain) {
    auto* video = Chain<TKex9VideoTextureNode>();
    Set(Stream->PlayPin, "1");
    ASSERT_TRUE(PullUntilCentre(0xFFFF0000u));
    EXPECT_EQ(ReadTexture().Width, 1024u);
    Set(video->SizeModePin, "NonPow2");
    EXPECT_TRUE(PullUntil([&] { return ReadTexture().Width == 720; }));
    EXPECT_TRUE(PullUntilCentre(0xFFFF0000u));
}

TEST_F(VideoTextureTest, WithoutADeviceThereIsNoRendererAndNoTexture) {
    Stream = Add<TKFileSourceNode9>();
    auto* video = Add<TKex9VideoTextureNode>();
    ASSERT_TRUE(Stream->VideoPin->SetLink(video->Input, nullptr, true));
    Frame();
    EXPECT_FALSE(video->Filter);
    EXPECT_EQ(video->GetTextureResource(0), nullptr);
    video->AddDevice(Device);
    EXPECT_TRUE(video->Filter);
    EXPECT_NE(video->GetTextureResource(0), nullptr);
    video->RemoveDevice(Device);
    EXPECT_FALSE(video->Filter);
    EXPECT_FALSE(video->Presenter);
    EXPECT_EQ(video->GetTexture(0, Device).Get(), nullptr);
}

// Waits per evaluation over five frames, for "Wait for every Nth frame" n and
// a running or paused graph, and once a clip has played to its end: every
// frame after the end once waited two frames' worth for a frame that never
// came (two seconds a frame with a high speed).
TEST_F(VideoTextureTest, WaitsFallOnEveryNthFrameWhileTheGraphRuns) {
    const struct {
        const char* N;
        bool Play;
        bool Ended;  // played to its end, unclocked, before the frames counted
        std::vector<std::uint32_t> Expected;  // the wait count after each frame
    } cases[] = {
        {"0", true, false, {0, 0, 0, 0, 0}},
        {"1", true, false, {1, 2, 3, 4, 5}},
        {"3", true, false, {1, 1, 1, 2, 2}},  // counter values 0 and 3 of a five-frame cycle
        {"1", false, false, {0, 0, 0, 0, 0}},
        {"1", true, true, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.N) + (c.Play ? " playing" : " paused") + (c.Ended ? " ended" : ""));
        auto* video = Chain<TKex9VideoTextureNode>(!c.Ended);
        Set(video->WaitPin, c.N);
        Set(Stream->PlayPin, c.Play ? "1" : "0");
        Pull();  // opens the file, builds the graph and starts it
        while (c.Play && video->GetGraphState() != media::State_Running) Pull();
        if (c.Ended) {
            auto* renderer = media::TKVideoMixingRenderer9::From(video->Filter.Get());
            ASSERT_NE(renderer, nullptr);
            ASSERT_TRUE(PullUntil([&] { return renderer->StreamEnded(); }));
            EXPECT_EQ(video->GetGraphState(), media::State_Running);
        }
        video->Waits = 0;
        video->FrameCounter = 0;
        std::vector<std::uint32_t> waits;
        for (int i = 0; i < 5; ++i) {
            Pull();
            waits.push_back(video->Waits);
        }
        EXPECT_EQ(waits, c.Expected);
        Remove(video);
        Remove(Stream);
    }
}

// A frame the renderer presents while the node evaluates, after the frame
// signal was put down and before the upload, is taken by that upload. Its
// signal stayed up, and the next wait for a new frame ended at once with none:
// the signal now goes down in the step that takes the frame.
TEST_F(VideoTextureTest, TheFrameSignalGoesDownWithTheFrameTheUploadTakes) {
    auto* video = Chain<TKex9VideoTextureNode>();
    Set(Stream->PlayPin, "1");
    ASSERT_TRUE(PullUntil([&] { return video->GetGraphState() == media::State_Running; }));
    auto* renderer = media::TKVideoMixingRenderer9::From(video->Filter.Get());
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(PullUntil([&] { return renderer->StreamEnded(); }));  // no frame comes any more
    Pull();
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRA,width=4,height=4");
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 4 * 4 * 4, nullptr);
    gst_buffer_memset(buffer, 0, 0x80, 4 * 4 * 4);
    media::VMR9PresentationInfo info;
    info.Frame = std::make_shared<media::TKVideoFrame>(gst_sample_new(buffer, caps, nullptr, nullptr));
    gst_buffer_unref(buffer);
    gst_caps_unref(caps);
    ASSERT_NE(info.Frame->Data, nullptr);
    TKex9AllocatorPresenter* presenter = video->Presenter.Get();
    // The node's evaluation, with the streaming thread's frame between its steps.
    presenter->ResetFrameEvent();
    ASSERT_EQ(presenter->PresentImage(0, &info), media::S_OK);
    presenter->Upload();
    EXPECT_FALSE(presenter->WaitForFrame(0));
    // A frame that comes after the upload is waited for as before.
    ASSERT_EQ(presenter->PresentImage(0, &info), media::S_OK);
    EXPECT_TRUE(presenter->WaitForFrame(0));
}

TEST_F(VideoTextureTest, ALostAndResetDeviceRebuildsTheRendererByItself) {
    auto* video = Chain<TKex9VideoTextureNode>();
    Set(Stream->PlayPin, "1");
    ASSERT_TRUE(PullUntilCentre(0xFFFF0000u));
    const TKex9AllocatorPresenter* before = video->Presenter.Get();
    et::SimulateDeviceLost(Device->Device.Get(), 0);
    Device->Reset();
    ASSERT_TRUE(video->Presenter);
    EXPECT_NE(video->Presenter.Get(), before);
    EXPECT_TRUE(video->Filter);
    EXPECT_TRUE(PullUntilCentre(0xFFFF0000u)) << std::hex << CentreTexel();
}

TEST_F(VideoTextureTest, SaturationZeroTurnsRedGreyAndTheControlsSpanTheMixerRanges) {
    auto* video = Chain<TKex9VideoTextureSP2Node>();
    Set(video->SaturationPin, "0");
    Set(Stream->PlayPin, "1");
    Pull();
    auto* renderer = media::TKVideoMixingRenderer9::From(video->Filter.Get());
    ASSERT_NE(renderer, nullptr);
    media::VMR9ProcAmpControl control;
    ASSERT_EQ(renderer->GetProcAmpControl(0, control), media::S_OK);
    EXPECT_FLOAT_EQ(control.Saturation, 0.0f);
    EXPECT_FLOAT_EQ(control.Brightness, 0.0f);  // 0.5: the middle of -1..1
    EXPECT_FLOAT_EQ(control.Contrast, 1.0f);    // the middle of 0..2
    // Red without saturation: its luma as grey.
    ex9::DWORD c = 0;
    PullUntil([&] {
        c = CentreTexel();
        return c != 0xFF000000u && c != 0xDEADBEEF && ((c >> 16) & 0xFF) == ((c >> 8) & 0xFF);
    });
    EXPECT_NEAR(int((c >> 16) & 0xFF), int(c & 0xFF), 2) << std::hex << c;
    EXPECT_GT(int((c >> 8) & 0xFF), 0x30) << std::hex << c;
    Set(video->BrightnessPin, "1");
    Pull();
    renderer->GetProcAmpControl(0, control);
    EXPECT_FLOAT_EQ(control.Brightness, 1.0f);
}

TEST_F(VideoTextureTest, DeinterlaceModesCarryTheirTechnologyNamesAndEndWithNoDeinterlacing) {
    auto* video = Chain<TKex9VideoTextureSP2Node>();
    EXPECT_EQ(video->ModeEnum->GetEntryName(video->ModeEnum->Count() - 1), "No Deinterlacing");
    Pull();
    ASSERT_GT(video->ModeEnum->Count(), 1);
    EXPECT_TRUE(video->ModeEnum->Contains("BOB VerticalStretch"));
    EXPECT_TRUE(video->ModeEnum->Contains("Pixel Adaptive"));
    EXPECT_EQ(video->ModeEnum->GetEntryName(video->ModeEnum->Count() - 1), "No Deinterlacing");
    EXPECT_EQ(video->DeinterlaceModes.size(), static_cast<std::size_t>(video->ModeEnum->Count()));
    auto* renderer = media::TKVideoMixingRenderer9::From(video->Filter.Get());
    ASSERT_NE(renderer, nullptr);
    for (const char* name : {"BOB VerticalStretch", "No Deinterlacing"}) {
        SCOPED_TRACE(name);
        Set(video->DeinterlaceModePin, name);
        Pull();
        GUID mode;
        renderer = media::TKVideoMixingRenderer9::From(video->Filter.Get());
        ASSERT_EQ(renderer->GetDeinterlaceMode(0, mode), media::S_OK);
        EXPECT_EQ(mode, video->DeinterlaceModes[static_cast<std::size_t>(video->ModeEnum->IndexOf(name))]);
    }
    // Two nodes keep two lists.
    auto* other = Add<TKex9VideoTextureSP2Node>();
    EXPECT_NE(other->ModeEnum, video->ModeEnum);
    EXPECT_NE(other->ModeEnum->Name, video->ModeEnum->Name);
}

TEST(VideoTextureNames, DeinterlaceTechnologiesTakeTheFirstKnownBit) {
    EXPECT_EQ(DeinterlaceTechnologyName(0x1), "BOB LineReplicate");
    EXPECT_EQ(DeinterlaceTechnologyName(0x6), "BOB VerticalStretch");
    EXPECT_EQ(DeinterlaceTechnologyName(0x80), "MotionVectorSteered");
    EXPECT_EQ(DeinterlaceTechnologyName(0x100), "Deinterlace Technology 0x100");
}

class VideoTextureSquareOnlyTest : public VideoTextureTest {
protected:
    VideoTextureSquareOnlyTest() { Adapters = VideoTexSquareOnlyAdapter(); }
};

TEST_F(VideoTextureSquareOnlyTest, ASquareOnlyDeviceGetsASquarePowerOfTwoTextureInEitherMode) {
    for (const char* mode : {"Pow2Stretched", "NonPow2"}) {
        SCOPED_TRACE(mode);
        auto* video = Chain<TKex9VideoTextureNode>();
        Set(video->SizeModePin, mode);
        Set(Stream->PlayPin, "1");
        ASSERT_TRUE(PullUntilCentre(0xFFFF0000u));
        const et::Image image = ReadTexture();
        EXPECT_EQ(image.Width, 1024u);
        EXPECT_EQ(image.Height, 1024u);
        Remove(video);
        Remove(Stream);
    }
}

}  // namespace
}  // namespace zarn::test
