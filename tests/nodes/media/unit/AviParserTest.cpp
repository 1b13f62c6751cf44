// AviParser on AVI files the tests make: the facts of each stream, a stream number out
// of range, the poster frame at a time, one texture per file, and the lower mip levels
// filled from the picture.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../../ex9/Ex9NodeFixture.h"
#include "MediaNodeFixture.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/media/AviParser.h"
#include "platform/media/MediaDetector.h"
#include "core/pins/SliceIndex.h"
#include "platform/gfx/ex9/Formats.h"

namespace zarn::test {
namespace {

std::filesystem::path AviParserFolder() {
    return std::filesystem::temp_directory_path() / ("zarn-aviparser-" + std::to_string(::getpid()));
}

std::string AviParserFile(const char* Name) { return (AviParserFolder() / Name).string(); }

// Two seconds of one test pattern at 64 x 48 and 25 fps, with stereo 16-bit sound.
bool MakeAviParserClip(const char* Name, const char* Pattern) {
    return media::testing::RunPipelineToEnd(std::string("videotestsrc num-buffers=50 pattern=") + Pattern +
                                            " ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! "
                                            "avimux name=m ! filesink location=\"" +
                                            AviParserFile(Name) +
                                            "\" audiotestsrc num-buffers=20 samplesperbuffer=4410 ! "
                                            "audio/x-raw,format=S16LE,rate=44100,channels=2 ! m.");
}

class AviParserTest : public Ex9NodeTest {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(media::testing::StartMediaForTests());
        std::filesystem::create_directories(AviParserFolder());
        for (const auto& [name, pattern] : {std::pair{"red.avi", "red"}, std::pair{"green.avi", "green"},
                                            std::pair{"blue.avi", "blue"}, std::pair{"blink.avi", "blink"}})
            ASSERT_TRUE(MakeAviParserClip(name, pattern)) << name;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(AviParserFolder(), ec);
    }
    void SetUp() override {
        Ex9NodeTest::SetUp();
        ASSERT_TRUE(FMedia.Start());
        Device = Gex9Base->AddManualDevice();
        ASSERT_TRUE(Device && Device->Device);
        Parser = Add<TKex9AviParserNode>();
    }
    void TearDown() override {
        if (Consumed) Parser->TextureOut->RemoveDevice(Device);
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        EXPECT_TRUE(MediaWorkEnded());
        FMedia.Stop();
        Ex9NodeTest::TearDown();
    }
    void Set(TKPin* Pin, const std::string& Text) { Pin->SetValuesText(Text); }
    // What a consumer of the textures does in a frame: evaluation, then the fill.
    void ConsumeOnce() {
        if (!Consumed) Parser->TextureOut->AddDevice(Device);
        Consumed = true;
        Parser->TextureOut->Update(true);
        Parser->TextureOut->UpdateForDevice(Device);
        Frame();
    }
    // A frame that starts reading, then the frame that shows the answers.
    void Consume() {
        ConsumeOnce();
        EXPECT_TRUE(MediaWorkEnded());
        ConsumeOnce();
    }
    // red.avi asked for, its read held by Probe.
    ::testing::AssertionResult ReadHeld(TKHeldProbe& Probe) {
        Probe.Learn(AviParserFile("red.avi"));
        Set(Parser->FilenamePin, AviParserFile("red.avi"));
        ConsumeOnce();
        if (Probe.WaitStarted(1)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the read never started";
    }
    TKex9DeviceTexture* TextureOf(std::int32_t Slice) {
        return Parser->TextureOut->List.GetTexture(Slice)->GetDeviceTexture(Device);
    }
    // The texel at (X, Y) of a level, as A8R8G8B8.
    ex9::D3DCOLOR Texel(std::int32_t Slice, ex9::UINT Level, ex9::UINT X, ex9::UINT Y) {
        TKex9DeviceTexture* t = TextureOf(Slice);
        if (!t || !t->Texture) return 0;
        ex9::D3DSURFACE_DESC desc{};
        t->Texture->GetLevelDesc(Level, &desc);
        ex9::D3DLOCKED_RECT locked{};
        if (ex9::FAILED(t->Texture->LockRect(Level, &locked, nullptr, ex9::D3DLOCK_READONLY))) return 0;
        ex9::D3DCOLOR c = 0;
        ex9::UnpackColor(desc.Format,
                         static_cast<const std::uint8_t*>(locked.pBits) + Y * locked.Pitch +
                             X * ex9::FindFormat(desc.Format)->BytesPerBlock,
                         c);
        t->Texture->UnlockRect(Level);
        return c;
    }
    MediaNodeUnit FMedia;
    TKex9Device* Device = nullptr;
    TKex9AviParserNode* Parser = nullptr;
    bool Consumed = false;
};

// Each channel within 8 of the expected one (the picture went through YUV).
::testing::AssertionResult AviParserColourNear(ex9::D3DCOLOR Actual, ex9::D3DCOLOR Expected) {
    for (int k = 0; k < 24; k += 8)
        if (std::abs(int((Actual >> k) & 0xFF) - int((Expected >> k) & 0xFF)) > 8)
            return ::testing::AssertionFailure() << std::hex << Actual << " instead of " << Expected;
    return ::testing::AssertionSuccess();
}

TEST_F(AviParserTest, EachStreamReportsItsFacts) {
    struct Case {
        const char* Stream;
        double Width, Height, Depth, Channels, Rate;
        const char* Type;
    };
    const Case cases[] = {
        {"0", 64, 48, 12, 0, 25, "Video I420 - {73646976-0000-0010-8000-00AA00389B71}"},
        // Audio has no video sub-type name: two blanks.
        {"1", 0, 0, 16, 2, 0, "Audio  - {73647561-0000-0010-8000-00AA00389B71}"},
        {"5", 0, 0, 0, 0, 0, ""},  // out of range: everything cleared
    };
    Set(Parser->FilenamePin, AviParserFile("red.avi"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Stream);
        Set(Parser->CurrentStreamPin, c.Stream);
        Consume();
        const bool inRange = std::string(c.Stream) != "5";
        EXPECT_EQ(Parser->StreamCountPin->GetValue(0), inRange ? 2 : 0);
        EXPECT_NEAR(Parser->DurationPin->GetValue(0), inRange ? 2.0 : 0.0, 0.05);
        EXPECT_EQ(Parser->VideoWidthPin->GetValue(0), c.Width);
        EXPECT_EQ(Parser->VideoHeightPin->GetValue(0), c.Height);
        EXPECT_EQ(Parser->BitDepthPin->GetValue(0), c.Depth);
        EXPECT_EQ(Parser->AudioChannelsPin->GetValue(0), c.Channels);
        EXPECT_EQ(Parser->FrameratePin->GetValue(0), c.Rate);
        EXPECT_EQ(Parser->StreamTypePin->GetString(0), c.Type);
    }
    // The poster frame comes from the video stream whatever the stream asked.
    EXPECT_TRUE(AviParserColourNear(Texel(0, 0, 10, 10), 0xFFFF0000u));
}

// Sound files once reported depth and channels 0 (a WAV's stream is named by
// its container's type, which carries neither), and an MP3 with an ID3v2 tag
// counted its tag as a second stream without any facts.
TEST_F(AviParserTest, SoundFilesReportTheirDepthChannelsAndOnlyTheirStreams) {
    struct Case {
        const char* Name;
        const char* Make;  // a pipeline that ends in the file
        double Depth, Channels;  // Depth -1: not checked (a compressed stream's is the decoder's)
    };
    const Case cases[] = {
        {"u8-mono.wav", "audio/x-raw,format=U8,channels=1,rate=8000 ! wavenc", 8, 1},
        {"s16-stereo.wav", "audio/x-raw,format=S16LE,channels=2,rate=44100 ! wavenc", 16, 2},
        {"s24-six.wav", "audio/x-raw,format=S24LE,channels=6,rate=48000 ! wavenc", 24, 6},
        {"s32-stereo.wav", "audio/x-raw,format=S32LE,channels=2,rate=192000 ! wavenc", 32, 2},
        {"f32-quad.wav", "audio/x-raw,format=F32LE,channels=4,rate=96000 ! wavenc", 32, 4},
        {"tagged.mp3", "audio/x-raw,format=S16LE,channels=2,rate=44100 ! lamemp3enc ! id3v2mux", -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(media::testing::RunPipelineToEnd(
            std::string("audiotestsrc num-buffers=10 ! ") + c.Make + " ! filesink location=\"" + AviParserFile(c.Name) + "\""))
            << "cannot make the file (scripts/install-deps.sh installs the encoders)";
        Set(Parser->FilenamePin, AviParserFile(c.Name));
        Set(Parser->CurrentStreamPin, "0");
        Consume();
        EXPECT_EQ(Parser->StreamCountPin->GetValue(0), 1);
        if (c.Depth >= 0) {
            EXPECT_EQ(Parser->BitDepthPin->GetValue(0), c.Depth);
        }
        EXPECT_EQ(Parser->AudioChannelsPin->GetValue(0), c.Channels);
        EXPECT_EQ(Parser->VideoWidthPin->GetValue(0), 0);
        EXPECT_EQ(Parser->StreamTypePin->GetString(0), "Audio  - {73647561-0000-0010-8000-00AA00389B71}");
        // No second stream.
        Set(Parser->CurrentStreamPin, "1");
        Consume();
        EXPECT_EQ(Parser->StreamCountPin->GetValue(0), 0);
        EXPECT_EQ(Parser->StreamTypePin->GetString(0), "");
    }
}

TEST_F(AviParserTest, WithoutATextureConsumerTheFactsAreReadAllTheSame) {
    Set(Parser->FilenamePin, AviParserFile("red.avi"));
    Frame();
    Parser->StreamCountPin->Update(true);
    EXPECT_TRUE(MediaWorkEnded());
    Frame();
    Parser->StreamCountPin->Update(true);
    EXPECT_EQ(Parser->StreamCountPin->GetValue(0), 2);
    EXPECT_EQ(Parser->VideoWidthPin->GetValue(0), 64);
}

TEST_F(AviParserTest, AFileThatCannotBeOpenedGivesClearedFactsAndAWhiteTexture) {
    Set(Parser->FilenamePin, AviParserFile("missing \xc3\xa4.avi"));
    Consume();
    EXPECT_EQ(Parser->StreamCountPin->GetValue(0), 0);
    EXPECT_EQ(Parser->StreamTypePin->GetString(0), "");
    EXPECT_EQ(Texel(0, 0, 0, 0) | 0xFF000000u, 0xFFFFFFFFu);
}

TEST_F(AviParserTest, ANewPosterFrameRedrawsWithoutNewSettings) {
    Set(Parser->FilenamePin, AviParserFile("blink.avi"));
    Consume();
    const ex9::D3DCOLOR first = Texel(0, 0, 5, 5);
    auto* texture = Parser->TextureOut->List.GetTexture(0);
    const TKex9DeviceTexture* before = TextureOf(0);
    const void* d3d = before->Texture.Get();
    Set(Parser->PosterFramePin, "0.04");  // the next frame: the other colour
    Consume();
    EXPECT_EQ(TextureOf(0)->Texture.Get(), d3d) << "the same texture, drawn again";
    EXPECT_EQ(Parser->TextureOut->List.GetTexture(0), texture);
    const ex9::D3DCOLOR second = Texel(0, 0, 5, 5);
    EXPECT_NE(first & 0xFFFFFF, second & 0xFFFFFF);
    EXPECT_TRUE(AviParserColourNear(first, 0xFFFFFFFFu) || AviParserColourNear(second, 0xFFFFFFFFu));
}

// Each slice reads a file, and its count is held to the storage rule as a file
// node's is, 64 KB a slice: sixteen million slices of one name were each read,
// and took minutes a frame. Refused, the node keeps the slices of its last frame.
TEST_F(AviParserTest, EachSliceCountsAsAFileReadAgainstTheStorageLimit) {
    const std::string name = "|" + AviParserFile("missing.avi") + "|";
    std::int32_t last = 0;
    for (const auto& [slices, fits] : {std::pair{10, true}, std::pair{20, false}}) {
        SCOPED_TRACE(slices);
        std::string names = name;
        for (int i = 1; i < slices; ++i) names += "," + name;
        Set(Parser->FilenamePin, names);
        SetStorageLimit(std::uint64_t{1} << 20);
        FLog->Entries.clear();
        Frame();
        Parser->StreamCountPin->Update(true);
        SetStorageLimit(0);
        EXPECT_EQ(Parser->GetSliceCount(), fits ? slices : last);
        last = Parser->GetSliceCount();
        bool refused = false;
        for (const auto& [severity, text] : FLog->Entries)
            refused = refused || text.rfind(std::to_string(slices) + " slices need ", 0) == 0;
        EXPECT_EQ(refused, !fits);
        EXPECT_TRUE(MediaWorkEnded());
    }
}

TEST_F(AviParserTest, ThreeFilesGiveThreeTexturesAndThreeSlicesOfFacts) {
    Set(Parser->FilenamePin, "|" + AviParserFile("red.avi") + "|,|" + AviParserFile("green.avi") + "|,|" +
                                 AviParserFile("blue.avi") + "|");
    Consume();
    ASSERT_EQ(Parser->GetSliceCount(), 3);
    EXPECT_EQ(Parser->StreamCountPin->SliceCount, 3);
    const ex9::D3DCOLOR expected[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    for (std::int32_t s = 0; s < 3; ++s) {
        EXPECT_TRUE(AviParserColourNear(Texel(s, 0, 32, 32), expected[s])) << "slice " << s;
        EXPECT_EQ(Parser->StreamCountPin->GetValue(s), 2);
    }
}

// Before, only level 0 was written: a texture seen from a distance showed whatever the
// lower levels held. They are made from the picture now.
TEST_F(AviParserTest, AllMipLevelsShowThePicture) {
    Set(Parser->FilenamePin, AviParserFile("red.avi"));
    Set(Parser->MipMapCountPin, "All");
    Consume();
    TKex9DeviceTexture* t = TextureOf(0);
    ASSERT_TRUE(t && t->Texture);
    ASSERT_GE(t->Texture->GetLevelCount(), 3u);
    EXPECT_TRUE(AviParserColourNear(Texel(0, 2, 3, 3), 0xFFFF0000u));
    EXPECT_TRUE(AviParserColourNear(Texel(0, t->Texture->GetLevelCount() - 1, 0, 0), 0xFFFF0000u));
}

// The facts and the picture used to be read within the frame (in the fill): a damaged
// file held that frame up to the probe's limit, and then up to a decode step's limit
// for the picture. They are read beside the frames now.
TEST_F(AviParserTest, FramesGoOnWhileTheReadIsHeldAndItsAnswerIsShownAfterIt) {
    TKHeldProbe probe;
    ASSERT_TRUE(ReadHeld(probe));
    for (int i = 0; i < 5; ++i) {
        ConsumeOnce();
        EXPECT_TRUE(Parser->Reading());
        EXPECT_EQ(Parser->StreamCountPin->GetValue(0), 0);
    }
    probe.Release();
    ASSERT_TRUE(MediaWorkEnded());
    ConsumeOnce();
    EXPECT_FALSE(probe.CalledOnFrameThread());
    EXPECT_FALSE(Parser->Reading());
    EXPECT_EQ(Parser->StreamCountPin->GetValue(0), 2);
    EXPECT_EQ(Parser->VideoWidthPin->GetValue(0), 64);
    EXPECT_TRUE(AviParserColourNear(Texel(0, 0, 10, 10), 0xFFFF0000u));
}

TEST_F(AviParserTest, ANodeFreedWhileItReadsLeavesTheReadToEndAlone) {
    TKHeldProbe probe;
    ASSERT_TRUE(ReadHeld(probe));
    Parser->TextureOut->RemoveDevice(Device);
    Consumed = false;
    Remove(Parser);
    Frame();
    probe.Release();
    EXPECT_TRUE(MediaWorkEnded());
}

// A time that moves while a read runs: the read's picture is shown when it ends (an
// answer to an older time used to be dropped, so a time moving every frame never
// showed a picture), and the newest time is read next.
TEST_F(AviParserTest, APictureOfAnOlderTimeIsShownWhileTheNewestIsRead) {
    TKHeldProbe probe;
    probe.Learn(AviParserFile("blink.avi"));
    Set(Parser->FilenamePin, AviParserFile("blink.avi"));
    ConsumeOnce();
    ASSERT_TRUE(probe.WaitStarted(1));
    Set(Parser->PosterFramePin, "0.04");  // the next frame: the other colour
    ConsumeOnce();
    probe.Release();
    ASSERT_TRUE(MediaWorkEnded());
    ConsumeOnce();  // the picture at 0 arrives; 0.04 is asked for
    EXPECT_EQ(Parser->StreamCountPin->GetValue(0), 2);
    const ex9::D3DCOLOR first = Texel(0, 0, 5, 5);
    EXPECT_TRUE(Parser->Reading());
    ASSERT_TRUE(MediaWorkEnded());
    ConsumeOnce();
    EXPECT_FALSE(Parser->Reading());
    EXPECT_NE(first & 0xFFFFFF, Texel(0, 0, 5, 5) & 0xFFFFFF);
}

// A size asked again after the pictures of two other sizes were dropped (each came
// when the next size was asked already): its picture was gone, yet it counted as
// shown, so it was never read again and the texture stayed empty.
TEST_F(AviParserTest, AnEarlierPosterSizeAskedAgainIsDrawnAgain) {
    Set(Parser->FilenamePin, AviParserFile("red.avi"));
    Consume();
    ASSERT_TRUE(AviParserColourNear(Texel(0, 0, 10, 10), 0xFFFF0000u));
    for (const char* width : {"32", "16"}) {
        Set(Parser->WidthPin, width);
        ConsumeOnce();
        ASSERT_TRUE(MediaWorkEnded());
    }
    Set(Parser->WidthPin, "64");
    Consume();
    EXPECT_FALSE(Parser->Reading());
    EXPECT_TRUE(AviParserColourNear(Texel(0, 0, 10, 10), 0xFFFF0000u));
}

// A poster size past what is drawn keeps every fact of the file: a side above 16384
// is clamped with a warning, and a poster the memory cannot hold is refused with one
// (the texture is white) instead of failing the read and its facts with it.
TEST_F(AviParserTest, APosterSizeBeyondItsLimitsKeepsTheFacts) {
    struct Case {
        const char *Width, *Height;
        std::uint64_t StorageLimit;  // 0: the machine's
        const char* Warning;
        ex9::D3DCOLOR Colour;
    };
    const Case cases[] = {
        {"20000", "2", 0, "Width 20000 is more than the 16384 pixels a poster frame may have; 16384 is used.",
         0xFFFF0000u},
        {"2", "1e9", 0, "Height 1000000000 is more than the 16384 pixels a poster frame may have; 16384 is used.",
         0xFFFF0000u},
        {"1024", "1024", 1 << 20, "a poster frame of 1024 x 1024 needs 6 MB, more memory", 0xFFFFFFFFu},
    };
    Set(Parser->FilenamePin, AviParserFile("red.avi"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Warning);
        FLog->Entries.clear();
        Set(Parser->WidthPin, c.Width);
        Set(Parser->HeightPin, c.Height);
        SetStorageLimit(c.StorageLimit);
        Consume();
        SetStorageLimit(0);
        EXPECT_EQ(Parser->StreamCountPin->GetValue(0), 2);
        EXPECT_NEAR(Parser->DurationPin->GetValue(0), 2.0, 0.05);
        EXPECT_EQ(Parser->VideoWidthPin->GetValue(0), 64);
        EXPECT_NE(Parser->StreamTypePin->GetString(0), "");
        int warned = 0;
        for (const auto& e : FLog->Entries) warned += e.second.find(c.Warning) != std::string::npos;
        EXPECT_EQ(warned, 1);
        EXPECT_TRUE(AviParserColourNear(Texel(0, 0, 1, 0), c.Colour));
    }
}

// An MP4 cut right after its header: the probe reads it, but its decoded video stream
// came without caps, was never linked, and the picture waited for a preroll that could
// not come, up to the decode step's limit (30 s). It fails at once now: the texture is
// white, the facts are the probe's.
TEST_F(AviParserTest, AFileCutAfterItsHeaderGivesItsFactsAndAWhitePicture) {
    const std::string whole = AviParserFile("h264.mp4"), cut = AviParserFile("h264-cut.mp4");
    ASSERT_TRUE(media::testing::RunPipelineToEnd(
        "videotestsrc num-buffers=25 ! video/x-raw,width=64,height=48,framerate=25/1 ! openh264enc ! "
        "h264parse ! "
        "mp4mux faststart=true ! filesink location=\"" +
        whole + "\""));
    std::string bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t data = bytes.find("mdat");
    ASSERT_NE(data, std::string::npos);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, data + 4 + 8);
    // Without the decode step's limit, the read that waited for a picture no
    // pad could give would wait for ever: it must end by itself.
    media::SetDecodeStepLimit(0);
    Set(Parser->FilenamePin, cut);
    ConsumeOnce();
    const bool ended = MediaWorkEnded();
    media::SetDecodeStepLimit(30'000'000'000);
    ASSERT_TRUE(ended);
    ConsumeOnce();
    EXPECT_EQ(Parser->StreamCountPin->GetValue(0), 1);
    EXPECT_EQ(Parser->VideoWidthPin->GetValue(0), 64);
    EXPECT_EQ(Texel(0, 0, 5, 5) | 0xFF000000u, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace zarn::test
