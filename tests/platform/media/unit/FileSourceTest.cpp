// The file and URL source filter on media the test makes: the pins its probe
// finds, playing them to the end, the accepted schemes and credential-free names.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../../support/FifoSwap.h"
#include "MediaTestEnvironment.h"
#include "platform/media/FileSource.h"
#include "platform/media/MediaDetector.h"

namespace zarn::media {
namespace {

class FileSourceCounter : public ISampleGrabberCB {
public:
    HRESULT BufferCB(double, std::uint8_t*, std::int32_t) override {
        ++Count;
        return S_OK;
    }
    std::atomic<int> Count{0};
};

class FileSourceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::StartMediaForTests());
        Dir = std::filesystem::temp_directory_path() / ("zarn-filesource-" + std::to_string(getpid()));
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override {
        StopPlaying();
        std::filesystem::remove_all(Dir);
    }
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
    // Plays File with only the source's pin PinName connected, through a
    // sample grabber of MajorType into a null renderer, unclocked, until the
    // stream ends or fails; the graph's last event.
    std::int32_t PlayToEnd(const std::string& File, const std::string& PinName, const GUID& MajorType);
    void StopPlaying() {
        if (Graph) Graph->Stop();
        if (Grabber) Grabber->SetCallback(nullptr, 1);
    }

    std::filesystem::path Dir;
    ComPtr<FilterGraph> Graph;
    ComPtr<TKFileSourceFilter> Source;
    ComPtr<ISampleGrabber> Grabber;
    ComPtr<FileSourceCounter> Counter;
};

std::int32_t FileSourceFixture::PlayToEnd(const std::string& File, const std::string& PinName,
                                          const GUID& MajorType) {
    StopPlaying();
    ComPtr<IBaseFilter> renderer;
    EXPECT_EQ(CreateInstance(CLSID_FilterGraph, Graph.Put()), S_OK);
    EXPECT_EQ(CreateInstance(CLSID_AsyncReader, Source.Put()), S_OK);
    EXPECT_EQ(CreateInstance(CLSID_SampleGrabber, Grabber.Put()), S_OK);
    EXPECT_EQ(CreateInstance(CLSID_NullRenderer, renderer.Put()), S_OK);
    if (!Graph || !Source || !Grabber || !renderer) return 0;
    EXPECT_EQ(Graph->AddFilter(Source.Get(), "Source"), S_OK);
    EXPECT_EQ(Source->Load(File), S_OK);
    EXPECT_EQ(Graph->AddFilter(Grabber.Get(), "SampleGrabber"), S_OK);
    EXPECT_EQ(Graph->AddFilter(renderer.Get(), "NullRenderer"), S_OK);
    AM_MEDIA_TYPE mt;
    mt.majortype = MajorType;
    EXPECT_EQ(Grabber->SetMediaType(mt), S_OK);
    Counter.Attach(new FileSourceCounter());
    EXPECT_EQ(Grabber->SetCallback(Counter.Get(), 1), S_OK);
    ComPtr<IPin> out;
    EXPECT_EQ(Source->FindPin(PinName, out.Put()), S_OK);
    if (!out) return 0;
    EXPECT_TRUE(SUCCEEDED(Graph->Connect(out.Get(), Grabber->Pins()[0])));
    EXPECT_TRUE(SUCCEEDED(Graph->Connect(Grabber->Pins()[1], renderer->Pins()[0])));
    EXPECT_EQ(Graph->SetSyncSource(nullptr), S_OK);
    EXPECT_TRUE(SUCCEEDED(Graph->Run()));
    std::int32_t code = 0;
    std::intptr_t p1 = 0, p2 = 0;
    for (int i = 0; i < 600 && code != EC_COMPLETE && code != EC_ERRORABORT; ++i) Graph->GetEvent(code, p1, p2, 100);
    return code;
}

// How many elements in Bin (nested bins included) have a class naming both
// Role and Kind ("Decoder", "Audio").
int FileSourceElementsOfClass(GstElement* Bin, const std::string& Role, const std::string& Kind) {
    int count = 0;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(Bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        const std::string klass = factory ? gst_element_factory_get_klass(factory) : "";
        if (klass.find(Role) != std::string::npos && klass.find(Kind) != std::string::npos) ++count;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return count;
}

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

// A FIFO once blocked the frame for ever in the probe of the source and of
// the detector: neither reads a name that is no regular file (the user-info
// of a file URL and a link to a regular file change nothing).
TEST_F(FileSourceFixture, EveryMediaReaderRefusesWhatIsNoRegularFile) {
    const std::string fifo = (Dir / "fifo.avi").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string real = MakeAvi("real.avi", false), link = (Dir / "link.avi").string();
    std::filesystem::create_symlink(real, link);
    const struct Case {
        std::string Name;
        HRESULT Answer;
    } cases[] = {{fifo, VFW_E_INVALID_FILE_FORMAT},
                 {"file://" + fifo, VFW_E_INVALID_FILE_FORMAT},
                 {Dir.string(), VFW_E_INVALID_FILE_FORMAT},
                 {"/dev/zero", VFW_E_INVALID_FILE_FORMAT},
                 {link, S_OK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ComPtr<TKFileSourceFilter> f;
        ASSERT_EQ(CreateInstance(CLSID_AsyncReader, f.Put()), S_OK);
        EXPECT_EQ(f->Load(c.Name), c.Answer);
        EXPECT_EQ(f->Pins().empty(), FAILED(c.Answer));
        TKMediaDetector detector;
        EXPECT_EQ(detector.put_Filename(c.Name), c.Answer);
        EXPECT_EQ(MediaFileRefusal(c.Answer).empty(), SUCCEEDED(c.Answer));
    }
}

// The name was looked at, then the media library opened it itself: a FIFO
// that took the name in between held the probe in open() for good. The
// library now reads the descriptor opened at the look: the file's streams,
// or the refusal of a FIFO, never what a FIFO gave.
TEST_F(FileSourceFixture, AFileSwappedWithAFifoIsProbedOnceOrRefused) {
    const std::string file = MakeAvi("swapped.avi", true);
    zarn::test::TKFifoSwap swap(file, (Dir / "spare.avi").string(), "BAIT, no media");
    ASSERT_TRUE(swap.Made());
    int probed = 0;
    std::vector<std::string> wrong;
    for (int i = 0; i < 30; ++i) {
        TKMediaDetector detector;
        const HRESULT detected = detector.put_Filename(file);
        std::int32_t streams = 0;
        if (detected == S_OK && detector.get_OutputStreams(&streams) == S_OK && streams == 2)
            ++probed;
        else if (detected != VFW_E_INVALID_FILE_FORMAT)
            wrong.push_back("detector: " + std::to_string(detected) + ", " + std::to_string(streams) + " streams");
        ComPtr<TKFileSourceFilter> source;
        ASSERT_EQ(CreateInstance(CLSID_AsyncReader, source.Put()), S_OK);
        const HRESULT loaded = source->Load(file);
        if (loaded == S_OK && source->Pins().size() == 2)
            ++probed;
        else if (loaded != VFW_E_INVALID_FILE_FORMAT)
            wrong.push_back("source: " + std::to_string(loaded));
    }
    swap.Stop();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers of 60, the first " << wrong.front();
    RecordProperty("probed", probed);
}

TEST_F(FileSourceFixture, PlaysEveryFrameToTheEndWithTheAudioPinLeftOpen) {
    ASSERT_EQ(PlayToEnd(MakeAvi("play.avi", true), "Video", MEDIATYPE_Video), EC_COMPLETE) << Graph->LastErrorText();
    EXPECT_EQ(Counter->Count, 10);
    REFERENCE_TIME duration = 0;
    EXPECT_EQ(Graph->GetDuration(duration), S_OK);
    EXPECT_NEAR(duration / 1e7, 0.4, 0.05);
}

TEST_F(FileSourceFixture, OnlyTheStreamOfTheConnectedPinIsDecodedAndBothKindsPlayToTheEnd) {
    // JPEG pictures with raw sound in AVI, and with Vorbis sound in Matroska.
    const std::string pictures = "videotestsrc num-buffers=10 pattern=red ! video/x-raw,width=64,height=48,"
                                 "framerate=25/1 ! jpegenc ! m. audiotestsrc num-buffers=5 samplesperbuffer=1764 ! "
                                 "audio/x-raw,format=S16LE,rate=44100,channels=2 ! ";
    const std::string avi = (Dir / "pictures.avi").string(), mkv = (Dir / "pictures.mkv").string();
    ASSERT_TRUE(testing::RunPipelineToEnd(pictures + "m. avimux name=m ! filesink location=\"" + avi + "\""));
    ASSERT_TRUE(testing::RunPipelineToEnd(pictures + "audioconvert ! vorbisenc ! m. matroskamux name=m ! "
                                          "filesink location=\"" + mkv + "\""));
    struct Case {
        std::string File;
        const char* Pin;
        GUID MajorType;
        const char* Left;  // the kind whose stream nobody takes ("Image": the JPEG pictures)
    } cases[] = {{avi, "Video", MEDIATYPE_Video, "Audio"},
                 {avi, "Audio", MEDIATYPE_Audio, "Image"},
                 {mkv, "Video", MEDIATYPE_Video, "Audio"},
                 {mkv, "Audio", MEDIATYPE_Audio, "Image"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File + " " + c.Pin);
        ASSERT_EQ(PlayToEnd(c.File, c.Pin, c.MajorType), EC_COMPLETE) << Graph->LastErrorText();
        if (c.MajorType == MEDIATYPE_Video)
            EXPECT_EQ(Counter->Count, 10);
        else
            EXPECT_GT(Counter->Count, 0);
        EXPECT_EQ(FileSourceElementsOfClass(Graph->Pipeline(), "Decoder", c.Left), 0);
        EXPECT_EQ(FileSourceElementsOfClass(Graph->Pipeline(), "Parser", c.Left), 0);
    }
}

}  // namespace
}  // namespace zarn::media
