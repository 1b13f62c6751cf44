// MP3Parser and M3UParser on files the test writes: silent MPEG-1 Layer III
// frames tagged through TagLib, and small playlists.
#include <gtest/gtest.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <tstring.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "FileNodesFixture.h"
#include "core/pins/SliceIndex.h"
#include "nodes/files/MP3Nodes.h"
#include "nodes/files/MP3Tags.h"
#include "utils/FileUtils.h"
#include "platform/media/MediaProbe.h"
#include "../../support/Patience.h"

namespace zarn::test {
namespace {

// 383 frames of 417 bytes: MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, mono, no
// padding; all-zero side information and data decode to silence. 1152
// samples a frame make about 10 s.
std::string MP3SilentFrames() {
    constexpr int KFrames = 383;
    constexpr int KFrameBytes = 417;
    std::string data;
    for (int i = 0; i < KFrames; ++i) {
        std::string frame(KFrameBytes, '\0');
        frame[0] = '\xFF';
        frame[1] = '\xFB';
        frame[2] = '\x90';
        frame[3] = '\xC4';
        data += frame;
    }
    return data;
}

struct MP3TagTexts {
    std::string Artist, Title, Album, Comment, Genre;  // UTF-8
    unsigned Year = 0, Track = 0;
};

void MP3ApplyTag(TagLib::Tag* Tag, const MP3TagTexts& T) {
    auto utf8 = [](const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); };
    Tag->setArtist(utf8(T.Artist));
    Tag->setTitle(utf8(T.Title));
    Tag->setAlbum(utf8(T.Album));
    Tag->setComment(utf8(T.Comment));
    Tag->setGenre(utf8(T.Genre));
    Tag->setYear(T.Year);
    Tag->setTrack(T.Track);
}

// Tags the file with the given tags (null: none of that version); each
// version keeps its own texts.
void MP3WriteTags(const std::string& Path, const MP3TagTexts* V1, const MP3TagTexts* V2) {
    TagLib::MPEG::File file(Path.c_str());
    ASSERT_TRUE(file.isValid()) << Path;
    int tags = 0;
    if (V1) {
        MP3ApplyTag(file.ID3v1Tag(true), *V1);
        tags |= TagLib::MPEG::File::ID3v1;
    }
    if (V2) {
        MP3ApplyTag(file.ID3v2Tag(true), *V2);
        tags |= TagLib::MPEG::File::ID3v2;
    }
    ASSERT_TRUE(file.save(tags, TagLib::File::StripOthers, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate));
}

struct MP3Expected {
    const char* Name;
    std::string Artist, Title, Album, Comment, Genre;
    double Track, Year, Duration, Bitrate;
};

class MP3NodesTest : public FileNodesTest {
protected:
    std::string MP3File(const std::string& Name, const MP3TagTexts* V1, const MP3TagTexts* V2) {
        const std::string path = Put(Name, MP3SilentFrames());
        MP3WriteTags(path, V1, V2);
        return path;
    }
    static double MP3Value(TKNode* Node, const char* PinName, std::int32_t Slice) {
        auto* pin = dynamic_cast<TKBasicValuePin*>(Node->GetPinByName(PinName));
        pin->Update(true);
        return pin->GetValue(Slice);
    }
    static std::string MP3Text(TKNode* Node, const char* PinName, std::int32_t Slice) {
        auto* pin = dynamic_cast<TKBasicStringPin*>(Node->GetPinByName(PinName));
        pin->Update(true);
        return pin->GetString(Slice);
    }
    // The reads Node started when its outputs were pulled end, and the next
    // frame shows their answers.
    void Settle(TKMP3ParserNode* Node) {
        Node->TitlePin->Update(true);
        for (int round = 0; round < 5 && Node->Reading(); ++round) {
            ASSERT_TRUE(media::WaitForMediaWork(double(zarn::test::KTestPatience.count())));
            Frame();
        }
    }
    static void MP3ExpectSlice(TKNode* Node, std::int32_t Slice, const MP3Expected& E) {
        SCOPED_TRACE(E.Name);
        EXPECT_EQ(MP3Text(Node, "Artist", Slice), E.Artist);
        EXPECT_EQ(MP3Text(Node, "Title", Slice), E.Title);
        EXPECT_EQ(MP3Text(Node, "Album", Slice), E.Album);
        EXPECT_EQ(MP3Text(Node, "Comment", Slice), E.Comment);
        EXPECT_EQ(MP3Text(Node, "Genre", Slice), E.Genre);
        EXPECT_EQ(MP3Value(Node, "Track", Slice), E.Track);
        EXPECT_EQ(MP3Value(Node, "Year", Slice), E.Year);
        EXPECT_NEAR(MP3Value(Node, "Duration", Slice), E.Duration, 0.1);
        EXPECT_EQ(MP3Value(Node, "Bitrate", Slice), E.Bitrate);
    }
};

const MP3TagTexts KMP3V1 = {"Artist One", "Title One", "Album One", "Comment One", "Rock", 1999, 5};

TEST_F(MP3NodesTest, ReadsVersion2TagsWithVersion1FallbackAndTheAudioProperties) {
    const MP3TagTexts v2 = {"", "Caf\xC3\xA9 Two", "Album Two", "", "Jazz", 0, 7};
    const MP3TagTexts v2Year = {"Artist Three", "Title Three", "", "Comment Three", "", 2004, 3};
    std::filesystem::create_directories(Tree + "/folder.mp3");
    const std::vector<std::string> files = {
        MP3File("v1.mp3", &KMP3V1, nullptr), MP3File("both.mp3", &KMP3V1, &v2),
        MP3File("v2.mp3", nullptr, &v2Year), MP3File("plain.mp3", nullptr, nullptr), Tree + "/missing.mp3",
        Put("text.mp3", "no audio in here\n"), Tree + "/folder.mp3",
        // On disk in UTF-8, on the pin in the code page.
        (MP3File("Caf\xC3\xA9.mp3", &KMP3V1, nullptr), Tree + "/Caf\xE9.mp3"),
        "tree/v1.mp3",  // relative to the patch's folder
    };
    const MP3Expected expected[] = {
        {"version 1 only: its texts, no track", "Artist One", "Title One", "Album One", "Comment One", "Rock",
         0, 1999, 10, 128},
        {"both: version 2 where not empty, version 1 year", "Artist One", "Caf\xE9 Two", "Album Two",
         "Comment One", "Jazz", 7, 1999, 10, 128},
        {"version 2 only", "Artist Three", "Title Three", "", "Comment Three", "", 3, 2004, 10, 128},
        {"no tags: the audio properties", "", "", "", "", "", 0, 0, 10, 128},
        {"a missing file", "", "", "", "", "", 0, 0, 0, 0},
        {"a text file", "", "", "", "", "", 0, 0, 0, 0},
        {"a folder", "", "", "", "", "", 0, 0, 0, 0},
        {"a name outside ASCII", "Artist One", "Title One", "Album One", "Comment One", "Rock", 0, 1999, 10,
         128},
        {"a relative name", "Artist One", "Title One", "Album One", "Comment One", "Rock", 0, 1999, 10, 128},
    };
    auto* node = AddNode<TKMP3ParserNode>("MP3Parser (File)");
    SetTexts(node->FilenamePin, files);
    Settle(node);
    EXPECT_FALSE(node->Reading());
    for (std::size_t i = 0; i < files.size(); ++i)
        MP3ExpectSlice(node, static_cast<std::int32_t>(i), expected[i]);
}

TEST_F(MP3NodesTest, ReadsASliceAgainOnlyWhenItsNameChangesOrOnABang) {
    const std::string first = MP3File("first.mp3", &KMP3V1, nullptr);
    const MP3TagTexts other = {"Other", "Other Title", "", "", "", 2001, 1};
    const std::string second = MP3File("second.mp3", nullptr, &other);
    auto* node = AddNode<TKMP3ParserNode>("MP3Parser (File)");
    SetTexts(node->FilenamePin, {first, second});
    Settle(node);
    EXPECT_EQ(MP3Text(node, "Title", 0), "Title One");
    EXPECT_EQ(MP3Text(node, "Title", 1), "Other Title");

    // The file changes on disk: the slice keeps what it read.
    const MP3TagTexts retagged = {"Artist One", "Retagged", "", "", "", 1999, 0};
    MP3WriteTags(first, &retagged, nullptr);
    Frame();
    Settle(node);
    EXPECT_EQ(MP3Text(node, "Title", 0), "Title One");

    // A bang on slice 0 reads it again; slice 1 keeps its values even when
    // its file has gone meanwhile.
    std::filesystem::remove(second);
    node->ReadPin->SetValuesText("1,0");
    Frame();
    Settle(node);
    EXPECT_EQ(MP3Text(node, "Title", 0), "Retagged");
    EXPECT_EQ(MP3Text(node, "Title", 1), "Other Title");
    EXPECT_EQ(MP3Value(node, "Year", 1), 2001);

    // A new name on slice 1 reads that slice alone. (The frame first ends
    // the evaluation above, as the frame that pulled it would.)
    Frame();
    node->ReadPin->SetValuesText("0,0");
    SetTexts(node->FilenamePin, {first, Tree + "/gone.mp3"});
    Frame();
    Settle(node);
    EXPECT_EQ(MP3Text(node, "Title", 1), "");
    EXPECT_EQ(MP3Value(node, "Bitrate", 1), 0);
    EXPECT_EQ(MP3Text(node, "Title", 0), "Retagged");
}

// MP3Parser read in its evaluation: a large file held the frame for as long
// as TagLib took. The frames go on while a read runs; its answer shows in the
// first frame after it came, and a node deleted meanwhile drops it.
TEST_F(MP3NodesTest, TheFramesGoOnWhileAFileIsRead) {
    const std::string file = MP3File("held.mp3", &KMP3V1, nullptr);
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    int started = 0;
    SetMP3InfoReader([&](const std::string& Path, TKMP3Info& Info, std::string* Why) {
        {
            std::unique_lock<std::mutex> held(lock);
            ++started;
            changed.notify_all();
            changed.wait(held, [&] { return release; });
        }
        return ReadMP3Info(Path, Info, Why);
    });
    auto* node = AddNode<TKMP3ParserNode>("MP3Parser (File)");
    auto* dropped = AddNode<TKMP3ParserNode>("MP3Parser (File)");
    SetTexts(node->FilenamePin, {file});
    SetTexts(dropped->FilenamePin, {file});
    node->TitlePin->Update(true);
    dropped->TitlePin->Update(true);
    {
        std::unique_lock<std::mutex> held(lock);
        ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(60), [&] { return started == 2; }));
    }
    for (int frame = 0; frame < 20; ++frame) Frame();
    EXPECT_TRUE(node->Reading());
    EXPECT_EQ(MP3Text(node, "Title", 0), "");
    TKPatchAction* remove = GPatchFactory->RootPatchClass->NewPatchAction();
    remove->AddNode(dropped->NodeId)->SetDeleteMe();
    Perform(remove);
    {
        std::lock_guard<std::mutex> held(lock);
        release = true;
    }
    changed.notify_all();
    Settle(node);
    SetMP3InfoReader(nullptr);
    EXPECT_FALSE(node->Reading());
    EXPECT_EQ(MP3Text(node, "Title", 0), "Title One");
}

// TagLib looked for a tag and the first frame through the whole file when
// none was where it belongs: a 100 MB file without MPEG data held the frame for
// 10 s, 2 GB for minutes. Only the two ends of a file are read now: what lies
// between them is never found, and a file of any size is refused at once.
TEST_F(MP3NodesTest, OnlyTheTwoEndsOfAFileAreRead) {
    const auto sparse = [&](const std::string& Name, std::uint64_t Size, std::uint64_t At,
                            const std::string& Data) {
        const std::string path = Put(Name, "");
        std::filesystem::resize_file(path, Size);
        if (!Data.empty()) {
            std::FILE* f = std::fopen(path.c_str(), "r+b");
            std::fseek(f, static_cast<long>(At), SEEK_SET);
            std::fwrite(Data.data(), 1, Data.size(), f);
            std::fclose(f);
        }
        return path;
    };
    const std::string frames = MP3SilentFrames();
    struct Case {
        const char* Name;
        std::string Path;
    } refused[] = {
        {"100 MB of nothing", sparse("empty-100.mp3", 100u << 20, 0, "")},
        {"2 GB of nothing", sparse("empty-2g.mp3", 2ull << 30, 0, "")},
        {"frames in the middle of 100 MB", sparse("middle.mp3", 100u << 20, 50u << 20, frames)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.Name);
        TKMP3Info info;
        info.Bitrate = 1;
        ReadMP3Info(c.Path, info);
        EXPECT_EQ(info.Bitrate, 0);
        EXPECT_EQ(info.Duration, 0);
    }

    // Files whose tags and frames lie at their ends read as before: a tag of
    // 1 MB before 16 MB of frames, whose length comes from the last frame.
    std::string long_frames;
    for (int i = 0; i < 100; ++i) long_frames += frames;
    const std::string path = Put("long.mp3", long_frames);
    MP3TagTexts big = {"Artist", "Long", "", std::string(1 << 20, 'c'), "", 2020, 2};
    MP3WriteTags(path, &KMP3V1, &big);
    TKMP3Info info;
    ASSERT_TRUE(ReadMP3Info(path, info));
    EXPECT_EQ(info.Title, "Long");
    EXPECT_EQ(info.Comment, std::string(KMostFieldBytes, 'c'));  // the most a text shows
    EXPECT_EQ(info.Album, "Album One");                          // from the version 1 tag at the end
    EXPECT_EQ(info.Bitrate, 128);
    // As TagLib reads the whole file.
    TagLib::MPEG::File whole(path.c_str());
    ASSERT_NE(whole.audioProperties(), nullptr);
    EXPECT_EQ(info.Duration, whole.audioProperties()->lengthInMilliseconds() / 1000.0);
    EXPECT_NEAR(info.Duration, 1000, 3);
}

// Two tagged files, A and B: ArtistX and TitleX in the version 2 tag at the
// start, AlbumX in the version 1 tag at the end, and B a quarter shorter.
struct TMP3Pair {
    std::string A, B;
};
TMP3Pair MP3PairBytes(const std::string& Folder) {
    const std::string frames = MP3SilentFrames();
    TMP3Pair pair;
    const MP3TagTexts a2 = {"Artist A", "Title A", "", "", "", 0, 0};
    const MP3TagTexts a1 = {"", "", "Album A", "", "", 0, 0};
    const MP3TagTexts b2 = {"Artist B", "Title B", "", "", "", 0, 0};
    const MP3TagTexts b1 = {"", "", "Album B", "", "", 0, 0};
    for (const bool b : {false, true}) {
        const std::string path = Folder + (b ? "/pair-b.mp3" : "/pair-a.mp3");
        const std::string sound = b ? frames.substr(0, frames.size() / 417 * 3 / 4 * 417) : frames;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(sound.data(), 1, sound.size(), f);
        std::fclose(f);
        MP3WriteTags(path, b ? &b1 : &a1, b ? &b2 : &a2);
        std::FILE* in = std::fopen(path.c_str(), "rb");
        std::string bytes;
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
        std::fclose(in);
        (b ? pair.B : pair.A) = bytes;
    }
    return pair;
}

// Writes Bytes over the file Path in place: the same file, as an editor that
// saves without a rename does.
void MP3SaveOver(const std::string& Path, const std::string& Bytes) {
    const int fd = ::open(Path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
    ::close(fd);
}

// Whether Tags are those of one of the pair's files, whole: "A", "B", or
// "a mixture" (an artist of one, a title or an album of the other).
std::string MP3Which(const std::string& Artist, const std::string& Title, const std::string& Album) {
    for (const char* x : {"A", "B"})
        if (Artist == std::string("Artist ") + x && Title == std::string("Title ") + x &&
            Album == std::string("Album ") + x)
            return x;
    return "a mixture: " + Artist + " / " + Title + " / " + Album;
}

// The two ends of a file were read in two reads, and a file saved over in
// between gave the old artist with the new album. What the reader answers
// now is one file whole (the one it read anew when the file changed under
// its reads) or the refusal, in the reader itself, step by step.
TEST_F(MP3NodesTest, TheTwoEndsComeFromOneFileOrTheFileIsRefused) {
    const TMP3Pair pair = MP3PairBytes(Tree);
    const std::string path = Put("changing.mp3", pair.A);
    static std::function<void(std::uint64_t)> change;
    detail::GWholeReadStep.store([](int, std::uint64_t Offset) {
        if (change) change(Offset);
    });
    struct Case {
        const char* Name;
        int Changes;        // how many reads see a change after their first piece
        std::string After;  // what the change writes
        std::string Expected;  // "A", "B", or the reason of the refusal
    } cases[] = {
        {"no change", 0, pair.B, "A"},
        {"saved over once", 1, pair.B, "B"},
        {"saved over on every read", 9, pair.B, KFileChangedText},
        {"cut to nothing", 1, std::string(), "the file is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MP3SaveOver(path, pair.A);
        int left = c.Changes;
        bool toB = true;
        change = [&](std::uint64_t) {
            if (left <= 0) return;
            --left;
            MP3SaveOver(path, c.After.empty() ? c.After : (toB ? pair.B : pair.A));
            toB = !toB;
        };
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        TKMP3Tags tags;
        std::string why;
        const bool ok = ReadMP3Tags(fd, tags, &why);
        ::close(fd);
        change = nullptr;
        if (c.Expected.size() == 1) {
            EXPECT_TRUE(ok) << why;
            EXPECT_EQ(MP3Which(tags.Artist, tags.Title, tags.Album), c.Expected);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(why, c.Expected);
            EXPECT_EQ(tags.Artist + tags.Title + tags.Album, "");
            EXPECT_EQ(tags.DurationMs, 0u);
        }
    }
    detail::GWholeReadStep.store(nullptr);
}

// --- M3UParser --------------------------------------------------------------------------

struct M3UExpected {
    std::string Playlist, File, ExtInf;
    bool operator==(const M3UExpected&) const = default;
};

void PrintTo(const M3UExpected& E, std::ostream* Out) {
    *Out << "{" << E.Playlist << " | " << E.File << " | " << E.ExtInf << "}";
}

class M3UNodesTest : public FileNodesTest {
protected:
    // The read the pulled outputs started ends, and the next frame shows its entries.
    void Settle(TKM3UParserNode* Node) {
        Node->MP3FilePin->Update(true);
        for (int round = 0; round < 5 && Node->Reading(); ++round) {
            ASSERT_TRUE(media::WaitForMediaWork(double(zarn::test::KTestPatience.count())));
            Frame();
        }
    }
    std::vector<M3UExpected> M3UEntries(TKM3UParserNode* Node) {
        Settle(Node);
        const std::vector<std::string> lists = Texts(Node->M3UFilePin);
        const std::vector<std::string> files = Texts(Node->MP3FilePin);
        const std::vector<std::string> infos = Texts(Node->ExtInfPin);
        std::vector<M3UExpected> entries;
        for (std::size_t i = 0; i < lists.size(); ++i) entries.push_back({lists[i], files[i], infos[i]});
        return entries;
    }
};

TEST_F(M3UNodesTest, TurnsPlaylistsIntoOneSpreadOfEntries) {
    const std::string dir = Tree + "/";
    const std::string a = Put("a.m3u", "#EXTINF:123,Artist - Title\nsong.mp3\n");
    const std::string b = Put("sub/b.M3U",
                              "\xEF\xBB\xBF#EXTM3U\r\n#extinf:5,Lower\r\n#a comment\r\nmusic\\x.mp3\r\n\r\n"
                              "/abs/y.mp3\r\n#EXTINF:7,Last\r\nCaf\xC3\xA9.mp3");
    const std::string c = Put("c.m3u", "#EXTINF:1,Old\n#\nold\xE9.mp3\n");
    struct M3UCase {
        const char* Name;
        std::vector<std::string> Playlists;
        std::vector<M3UExpected> Entries;
    };
    const M3UCase cases[] = {
        {"an #EXTINF line and its entry", {a}, {{a, dir + "song.mp3", ":123,Artist - Title"}}},
        {"CR LF lines, a mark, comments, blank lines, absolute names, UTF-8 names",
         {b},
         {{b, dir + "sub/music/x.mp3", ""},
          {b, dir + "sub/", ""},
          {b, "/abs/y.mp3", ""},
          {b, dir + "sub/Caf\xE9.mp3", ":7,Last"}}},
        {"a one-character line is an entry; code-page names stay",
         {c},
         {{c, dir + "#", ":1,Old"}, {c, dir + "old\xE9.mp3", ""}}},
        {"two playlists, one spread",
         {a, c},
         {{a, dir + "song.mp3", ":123,Artist - Title"},
          {c, dir + "#", ":1,Old"},
          {c, dir + "old\xE9.mp3", ""}}},
        {"other extensions and missing files give nothing",
         {Put("list.txt", "song.mp3\n"), dir + "missing.m3u", a},
         {{a, dir + "song.mp3", ":123,Artist - Title"}}},
        {"only a text file", {Put("list2.txt", "song.mp3\n")}, {}},
    };
    for (const M3UCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* node = AddNode<TKM3UParserNode>("M3UParser (File)");
        SetTexts(node->FilenamePin, c.Playlists);
        EXPECT_EQ(M3UEntries(node), c.Entries);
    }
}

TEST_F(M3UNodesTest, ReadsAgainWhenANameChangesOrOnABang) {
    const std::string list = Put("list.m3u", "one.mp3\n");
    auto* node = AddNode<TKM3UParserNode>("M3UParser (File)");
    SetTexts(node->FilenamePin, {"tree/list.m3u"});  // relative to the patch's folder
    Settle(node);
    ASSERT_EQ(Texts(node->MP3FilePin), std::vector<std::string>{Tree + "/one.mp3"});

    Put("list.m3u", "one.mp3\ntwo.mp3\n");
    Frame();
    Settle(node);
    EXPECT_EQ(Texts(node->MP3FilePin).size(), 1u);
    node->ReadPin->SetValuesText("1");
    Frame();
    Settle(node);
    EXPECT_EQ(Texts(node->MP3FilePin), (std::vector<std::string>{Tree + "/one.mp3", Tree + "/two.mp3"}));

    node->ReadPin->SetValuesText("0");
    SetTexts(node->FilenamePin, {});
    Frame();
    EXPECT_TRUE(Texts(node->MP3FilePin).empty());
}

// A playlist is read and split on a media worker: a frame never waits for
// it (every worker is held here, yet frames go on with the entries shown
// before), and its entries arrive whole in the first frame after the read.
// (A 2 MB playlist of a million empty lines held the first frame for
// seconds.) The entries share their texts with the outputs: one buffer for
// the playlist's name, one for each entry's file.
TEST_F(M3UNodesTest, PlaylistsAreReadBesideTheFrame) {
    Put("first.m3u", "one.mp3\n");
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "#EXTINF:1,Song " + std::to_string(i) + "\nsong" + std::to_string(i) + ".mp3\n";
    Put("second.m3u", many);
    auto* node = AddNode<TKM3UParserNode>("M3UParser (File)");
    SetTexts(node->FilenamePin, {"tree/first.m3u"});
    Settle(node);
    ASSERT_EQ(Texts(node->MP3FilePin), std::vector<std::string>{Tree + "/one.mp3"});

    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    int holding = 0;
    for (int i = 0; i < media::kMediaWorkerLimit; ++i)
        media::RunMediaWork([&] {
            std::unique_lock<std::mutex> held(lock);
            ++holding;
            changed.notify_all();
            changed.wait(held, [&] { return release; });
        });
    {
        std::unique_lock<std::mutex> held(lock);
        ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(60),
                                     [&] { return holding == media::kMediaWorkerLimit; }));
    }
    Frame();
    SetTexts(node->FilenamePin, {"tree/second.m3u"});
    for (int frame = 0; frame < 10; ++frame) {
        if (frame > 0) Frame();
        EXPECT_EQ(Texts(node->MP3FilePin), std::vector<std::string>{Tree + "/one.mp3"})
            << "the entries before stay";
    }
    EXPECT_TRUE(node->Reading());
    {
        std::lock_guard<std::mutex> held(lock);
        release = true;
    }
    changed.notify_all();
    Settle(node);
    EXPECT_FALSE(node->Reading());
    const std::vector<std::string> files = Texts(node->MP3FilePin);
    ASSERT_EQ(files.size(), 1000u);
    EXPECT_EQ(files[999], Tree + "/song999.mp3");
    EXPECT_EQ(node->ExtInfPin->GetString(999), ":1,Song 999");
    EXPECT_TRUE(
        node->M3UFilePin->GetSharedString(0).SharesBufferWith(node->M3UFilePin->GetSharedString(999)));
    EXPECT_TRUE(node->MP3FilePin->GetSharedString(5).SharesBufferWith(node->Entries[5].File));
}

// The entries are counted before any is made: those beyond the limit (all
// playlists together) are left out, and a playlist whose entries would not
// fit the memory is not read at all; either is said, and what came before
// stays.
TEST_F(M3UNodesTest, EntriesBeyondTheLimitsAreLeftOutWithAReason) {
    const std::string a = Put("a.m3u", "a1\n#EXTINF:2,x\na2\n");
    const std::string b = Put("b.m3u", "b1\n\nb3\n");
    const std::string dir = Tree + "/";
    struct Case {
        const char* Name;
        std::int64_t MaxEntries;
        std::uint64_t StorageBytes;  // 0: the machine's
        std::vector<std::string> Files;
        std::string LeftOut;  // the start of the reason, empty for none
    };
    const Case cases[] = {
        {"within the limits", 6, 0, {dir + "a1", dir + "a2", dir + "b1", dir, dir + "b3"}, ""},
        {"the limit falls inside the second playlist",
         3,
         0,
         {dir + "a1", dir + "a2", dir + "b1"},
         "the playlists hold more than 3 entries"},
        {"the limit is met by the first playlist",
         2,
         0,
         {dir + "a1", dir + "a2"},
         "the playlists hold more than 2 entries"},
        {"the second playlist does not fit the memory",
         100,
         4 * KM3UEntryBytes,
         {dir + "a1", dir + "a2"},
         "\"" + b + "\" is not read: 5 slices need"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SetStorageLimit(c.StorageBytes);
        const TKM3URead read = ReadPlaylists({a, b}, c.MaxEntries);
        SetStorageLimit(0);
        std::vector<std::string> files;
        for (const TKM3UEntry& e : read.Entries) files.push_back(e.File.Str());
        EXPECT_EQ(files, c.Files);
        EXPECT_EQ(read.LeftOut.substr(0, c.LeftOut.size()), c.LeftOut) << read.LeftOut;
        EXPECT_EQ(read.LeftOut.empty(), c.LeftOut.empty());
    }

    // The node says why, naming itself. Its two reads take 64 KB each of
    // the limit; the first playlist's entries with their texts nearly fill
    // it, and the second playlist's text (larger than the limit) is refused
    // before it is read.
    const std::uint64_t limit = 2 * KSliceFileBytes;
    const std::int64_t fill = static_cast<std::int64_t>(limit / (KM3UEntryBytes + 2 * (dir.size() + 8)));
    std::string lines;
    for (std::int64_t i = 0; i < fill; ++i) lines += "f" + std::to_string(i) + "\n";
    const std::string full = Put("full.m3u", lines);
    const std::string huge = Put("huge.m3u", std::string(limit, '\n'));
    SetStorageLimit(limit);
    auto* node = AddNode<TKM3UParserNode>("M3UParser (File)");
    SetTexts(node->FilenamePin, {full, huge});
    Settle(node);
    // The entries read take their slices under the same limit.
    Frame();
    node->MP3FilePin->Update(true);
    EXPECT_EQ(node->MP3FilePin->SliceCount, fill);
    SetStorageLimit(0);
    const std::vector<std::string> files = Texts(node->MP3FilePin);
    ASSERT_EQ(static_cast<std::int64_t>(files.size()), fill);
    EXPECT_EQ(files.back(), dir + "f" + std::to_string(fill - 1));
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "M3UParser (File): \"" + huge + "\" is not read"))
        << "no warning naming the node";

    // Read again and again at its bound (its "doRead" held on): said once,
    // then counted, where every read said it.
    SetStorageLimit(limit);
    node->ReadPin->SetValuesText("1");
    for (int read = 0; read < 4; ++read) {
        Frame();
        Settle(node);
    }
    node->ReadPin->SetValuesText("0");
    Frame();
    SetStorageLimit(0);
    EXPECT_EQ(std::count_if(FLog->Entries.begin(), FLog->Entries.end(),
                            [&](const auto& Entry) {
                                return Entry.second.starts_with("M3UParser (File): \"" + huge + "\" is not read") &&
                                       Entry.second.find("no more since") == std::string::npos;
                            }),
              1);
}

// Slices that name one playlist share one read of it: its entries come
// again for each slice, in the slices' order, sharing their texts. Only the
// distinct names are held to the storage rule, 64 KB a read, before any is
// read: a hundred slices of one name fit where five names do not, which
// are refused with the warning and give no entries.
TEST_F(M3UNodesTest, SlicesOfOneNameShareOneReadHeldToTheStorageRule) {
    const std::string dir = Tree + "/";
    const std::string a = Put("a.m3u", "#EXTINF:1,A\na1\na2\n");
    const std::string c = Put("c.m3u", "c1\n");
    const TKM3URead read = ReadPlaylists({a, c, a, a, dir + "missing.m3u", a});
    std::vector<std::string> files;
    for (const TKM3UEntry& e : read.Entries) files.push_back(e.File.Str());
    EXPECT_EQ(files, (std::vector<std::string>{dir + "a1", dir + "a2", dir + "c1", dir + "a1", dir + "a2",
                                               dir + "a1", dir + "a2", dir + "a1", dir + "a2"}));
    ASSERT_EQ(read.Entries.size(), 9u);
    for (const std::size_t k : {3u, 5u, 7u}) {
        EXPECT_TRUE(read.Entries[k].File.SharesBufferWith(read.Entries[0].File)) << k;
        EXPECT_TRUE(read.Entries[k].ExtInf.SharesBufferWith(read.Entries[0].ExtInf)) << k;
    }
    // The entry limit falls inside a run of one name.
    const TKM3URead cut = ReadPlaylists({a, a, a}, 3);
    EXPECT_EQ(cut.Entries.size(), 3u);
    EXPECT_EQ(cut.Entries[2].File.Str(), dir + "a1");
    EXPECT_FALSE(cut.LeftOut.empty());

    SetStorageLimit(4 * KSliceFileBytes);
    auto* node = AddNode<TKM3UParserNode>("M3UParser (File)");
    SetTexts(node->FilenamePin, std::vector<std::string>(100, "tree/c.m3u"));
    Settle(node);
    EXPECT_EQ(Texts(node->MP3FilePin), std::vector<std::string>(100, dir + "c1"));
    EXPECT_FALSE(FLog->HasPrefix(cmlWarning, "")) << "a hundred slices of one name are one read";

    std::vector<std::string> five;
    for (int i = 0; i < 5; ++i) five.push_back(Put("d" + std::to_string(i) + ".m3u", "d\n"));
    Frame();
    SetTexts(node->FilenamePin, five);
    Settle(node);
    EXPECT_TRUE(Texts(node->MP3FilePin).empty());
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "5 slices need ")) << "five names are refused with the warning";
    SetStorageLimit(0);
}

// One playlist under twelve names (spellings, a link, a hard link) was read
// and split twelve times, each copy of its entries' texts uncounted: a
// playlist of one long line cost hundreds of megabytes a name. Names of one
// file in one folder share one read and one set of entry texts now, each
// with its own name as the playlist's; the playlist's text and its entries'
// texts are held to the storage rule before they are made, and a playlist
// in another folder (its entries made against that folder) counts again.
TEST_F(M3UNodesTest, NamesOfOnePlaylistShareItsEntriesHeldToTheStorageRule) {
    const std::string dir = Tree + "/";
    const std::size_t line = std::size_t{300} << 10;
    const std::string list = Put("long.m3u", "#EXTINF:1,L\n" + std::string(line, 's') + "\nshort\n");
    std::filesystem::create_directories(dir + "x");
    std::filesystem::create_directories(dir + "other");
    std::filesystem::create_symlink("long.m3u", dir + "link.m3u");
    ASSERT_EQ(::link(list.c_str(), (dir + "hard.m3u").c_str()), 0);
    ASSERT_EQ(::link(list.c_str(), (dir + "other/far.m3u").c_str()), 0);
    const std::vector<std::string> names = {"tree/long.m3u",       "tree/./long.m3u", "tree/x/../long.m3u",
                                            dir + "long.m3u",      dir + "/long.m3u", dir + "./long.m3u",
                                            dir + "x/../long.m3u", "tree/link.m3u",   dir + "link.m3u",
                                            "tree/hard.m3u",       dir + "hard.m3u",  "tree/x/../hard.m3u"};
    // Room for the distinct names' 64 KB each, the text and one set of
    // entries, far from twelve sets.
    SetStorageLimit(names.size() * KSliceFileBytes + 4 * line);
    auto* node = AddNode<TKM3UParserNode>("M3UParser (File)");
    SetTexts(node->FilenamePin, names);
    const std::vector<M3UExpected> entries = M3UEntries(node);
    ASSERT_EQ(entries.size(), 2 * names.size());
    EXPECT_FALSE(LoggedAny(cmlWarning));
    for (std::size_t k = 0; k < entries.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(entries[k].File.size(), k % 2 == 0 ? dir.size() + line : (dir + "short").size());
        EXPECT_TRUE(node->Entries[k].File.SharesBufferWith(node->Entries[k % 2].File));
        EXPECT_TRUE(node->Entries[k].ExtInf.SharesBufferWith(node->Entries[k % 2].ExtInf));
    }
    EXPECT_EQ(entries[2].Playlist, dir + "long.m3u");  // "tree/./long.m3u" as resolved
    EXPECT_EQ(entries[14].Playlist, dir + "link.m3u");

    // Its name in another folder makes its entries there anew, and they
    // count: with room for one set and the text read for the next (some
    // 900 KB), not for two sets, the second name is refused.
    Frame();
    SetTexts(node->FilenamePin, {list, dir + "other/far.m3u"});
    EXPECT_EQ(M3UEntries(node).size(), 4u);
    EXPECT_EQ(node->Entries[2].File.Str().rfind(dir + "other/sss", 0), 0u);
    EXPECT_EQ(node->Entries[2].File.Str().size(), dir.size() + 6 + line);
    SetStorageLimit(std::size_t{800} << 10);
    Frame();
    SetTexts(node->FilenamePin, {dir + "other/far.m3u", list});
    EXPECT_EQ(M3UEntries(node).size(), 2u);
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "M3UParser (File): \"" + list + "\" is not read"));
    SetStorageLimit(0);
}

}  // namespace
}  // namespace zarn::test
