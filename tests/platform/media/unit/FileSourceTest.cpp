// The file and URL source filter on media the test makes: the pins its probe
// finds, playing them to the end, the accepted schemes and credential-free names.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "MediaTestEnvironment.h"
#include "platform/media/FileSource.h"

namespace zarn::media {
namespace {

class FileSourceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::StartMediaForTests());
        Dir = std::filesystem::temp_directory_path() / ("zarn-filesource-" + std::to_string(getpid()));
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    // 10 red frames (0.4 s) and, with Audio, 0.2 s of stereo sound in an AVI file.
    std::string MakeAvi(const std::string& Name, bool Audio) {
        const std::string file = (Dir / Name).string();
        std::string d = "videotestsrc num-buffers=10 pattern=red ! video/x-raw,format=I420,width=64,height=48,"
                        "framerate=25/1 ! avimux name=m ! filesink location=\"" + file + "\"";
        if (Audio)
            d += " audiotestsrc num-buffers=5 samplesperbuffer=1764 ! "
                 "audio/x-raw,format=S16LE,rate=44100,channels=2 ! m.";
        EXPECT_TRUE(testing::RunPipelineToEnd(d));
        return file;
    }
    std::filesystem::path Dir;
};

class FileSourceCounter : public ISampleGrabberCB {
public:
    HRESULT BufferCB(double, std::uint8_t*, std::int32_t) override {
        ++Count;
        return S_OK;
    }
    std::atomic<int> Count{0};
};

TEST(FileSourceNamesTest, SchemesAndUserInfo) {
    struct Case {
        const char* Text;
        bool Url, Accepted;
        const char* Stripped;
    } cases[] = {
        {"http://user:secret@127.0.0.1:8080/x.avi", true, true, "http://127.0.0.1:8080/x.avi"},
        {"HTTPS://a@b/c?d=e@f", true, true, "HTTPS://b/c?d=e@f"},
        {"file:///tmp/a.avi", true, true, "file:///tmp/a.avi"},
        {"ftp://u:p@host/a.avi", true, false, "ftp://host/a.avi"},
        {"fd://0", true, false, "fd://0"},
        {"/tmp/über@home/a.avi", false, false, "/tmp/über@home/a.avi"},
        {"relative/a.avi", false, false, "relative/a.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(IsUrl(c.Text), c.Url);
        EXPECT_EQ(IsAcceptedScheme(c.Text), c.Accepted);
        EXPECT_EQ(StripUserInfo(c.Text), c.Stripped);
    }
}

TEST_F(FileSourceFixture, EverySourceClassOpensAFileWithThePinsItsStreamsNeed) {
    const std::string both = MakeAvi("both ä.avi", true);
    const std::string video = MakeAvi("video.avi", false);
    for (const CLSID* clsid : {&CLSID_AsyncReader, &CLSID_URLReader, &CLSID_MatroskaSource}) {
        ComPtr<TKFileSourceFilter> f;
        ASSERT_EQ(CreateInstance(*clsid, f.Put()), S_OK);
        ASSERT_EQ(f->Load(both), S_OK);
        ASSERT_EQ(f->Pins().size(), 2u);
        EXPECT_EQ(f->Pins()[0]->QueryId(), "Video");
        EXPECT_EQ(f->Pins()[1]->QueryId(), "Audio");
        EXPECT_NEAR(f->ProbedDuration(), 0.4, 0.05);
        EXPECT_EQ(f->Load(both), E_UNEXPECTED);
    }
    ComPtr<TKFileSourceFilter> f;
    ASSERT_EQ(CreateInstance(CLSID_AsyncReader, f.Put()), S_OK);
    ASSERT_EQ(f->Load(video), S_OK);
    ASSERT_EQ(f->Pins().size(), 1u);
    EXPECT_EQ(f->Pins()[0]->QueryId(), "Video");
}

TEST_F(FileSourceFixture, RefusesOtherSchemesAndMissingFiles) {
    struct Case {
        std::string Name;
        HRESULT Answer;
    } cases[] = {{"ftp://127.0.0.1/a.avi", E_INVALIDARG},
                 {"fd://0", E_INVALIDARG},
                 {(Dir / "missing.avi").string(), VFW_E_NOT_FOUND}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ComPtr<TKFileSourceFilter> f;
        ASSERT_EQ(CreateInstance(CLSID_AsyncReader, f.Put()), S_OK);
        EXPECT_EQ(f->Load(c.Name), c.Answer);
        EXPECT_TRUE(f->Pins().empty());
    }
}

TEST_F(FileSourceFixture, PlaysEveryFrameToTheEndWithTheAudioPinLeftOpen) {
    const std::string both = MakeAvi("play.avi", true);
    ComPtr<FilterGraph> graph;
    ComPtr<TKFileSourceFilter> source;
    ComPtr<ISampleGrabber> grabber;
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CreateInstance(CLSID_FilterGraph, graph.Put()), S_OK);
    ASSERT_EQ(CreateInstance(CLSID_AsyncReader, source.Put()), S_OK);
    ASSERT_EQ(CreateInstance(CLSID_SampleGrabber, grabber.Put()), S_OK);
    ASSERT_EQ(CreateInstance(CLSID_NullRenderer, renderer.Put()), S_OK);
    ASSERT_EQ(graph->AddFilter(source.Get(), "Source"), S_OK);
    ASSERT_EQ(source->Load(both), S_OK);
    ASSERT_EQ(graph->AddFilter(grabber.Get(), "SampleGrabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Get(), "NullRenderer"), S_OK);
    AM_MEDIA_TYPE mt;
    mt.majortype = MEDIATYPE_Video;
    ASSERT_EQ(grabber->SetMediaType(mt), S_OK);
    ComPtr<FileSourceCounter> counter;
    counter.Attach(new FileSourceCounter());
    ASSERT_EQ(grabber->SetCallback(counter.Get(), 1), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph->Connect(source->Pins()[0], grabber->Pins()[0])));
    ASSERT_TRUE(SUCCEEDED(graph->Connect(grabber->Pins()[1], renderer->Pins()[0])));
    ASSERT_EQ(graph->SetSyncSource(nullptr), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    std::int32_t code = 0;
    std::intptr_t p1 = 0, p2 = 0;
    for (int i = 0; i < 600 && code != EC_COMPLETE && code != EC_ERRORABORT; ++i) graph->GetEvent(code, p1, p2, 100);
    EXPECT_EQ(code, EC_COMPLETE) << graph->LastErrorText();
    EXPECT_EQ(counter->Count, 10);
    REFERENCE_TIME duration = 0;
    EXPECT_EQ(graph->GetDuration(duration), S_OK);
    EXPECT_NEAR(duration / 1e7, 0.4, 0.05);
    graph->Stop();
    grabber->SetCallback(nullptr, 1);
}

}  // namespace
}  // namespace zarn::media
