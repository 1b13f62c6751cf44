#include "nodes/files/MP3Nodes.h"

#include <fcntl.h>
#include <id3v1tag.h>
#include <id3v2framefactory.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <sys/stat.h>
#include <tiostream.h>
#include <tstring.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/MathUtils.h"
#include "utils/Paths.h"
#include "utils/StringLists.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

// Tag texts arrive as Unicode; the pins carry Windows-1252.
std::string TagText(const TagLib::String& Text) { return Utf8ToAnsi(Text.to8Bit(true)); }

// The version 2 text where it is not empty, else the version 1 text.
std::string FirstNonEmpty(const TagLib::Tag* V2, const TagLib::Tag* V1,
                          TagLib::String (TagLib::Tag::*Field)() const) {
    if (V2) {
        std::string text = TagText((V2->*Field)());
        if (!text.empty()) return text;
    }
    return V1 ? TagText((V1->*Field)()) : std::string();
}

// A plain file as TagLib sees it, of which only the two ends can be read: the
// start (an ID3v2 tag, up to KMaxMP3TagBytes of it, and KMP3EndBytes after it,
// where the first frames lie) and the last KMP3EndBytes (ID3v1, APE, the last
// frames). Reading between them finds the end of the file. TagLib searches the
// whole file for a tag or a first frame when none is where it belongs (a large
// file without MPEG data held the frame for seconds, minutes for gigabytes);
// so its searches stop at the end of the start. Both ends are read at once,
// the file closed again.
class TKFileEnds final : public TagLib::IOStream {
public:
    explicit TKFileEnds(const std::string& Path) : FName(Path) {
        const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            FSize = static_cast<std::uint64_t>(info.st_size);
            std::uint64_t head = std::min<std::uint64_t>(FSize, KMP3EndBytes);
            // "ID3", version, flags, then the tag's size in four 7-bit bytes.
            unsigned char header[10] = {};
            if (::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                std::equal(header, header + 3, "ID3") && (header[6] | header[7] | header[8] | header[9]) < 0x80) {
                const std::uint64_t tag = (std::uint64_t{header[6]} << 21) | (std::uint64_t{header[7]} << 14) |
                                          (std::uint64_t{header[8]} << 7) | header[9];
                head = std::min<std::uint64_t>(FSize, 20 + std::min<std::uint64_t>(tag, KMaxMP3TagBytes) + KMP3EndBytes);
            }
            FOpen = Read(fd, 0, head, FHead);
            FTailStart = std::max<std::uint64_t>(head, FSize > KMP3EndBytes ? FSize - KMP3EndBytes : 0);
            FOpen = FOpen && Read(fd, FTailStart, FSize - FTailStart, FTail);
        }
        ::close(fd);
    }

    TagLib::FileName name() const override { return FName.c_str(); }
    TagLib::ByteVector readBlock(unsigned long Length) override {
        const std::uint64_t at = FPosition;
        const TagLib::ByteVector* part = nullptr;
        std::uint64_t from = 0, end = 0;
        if (at < FHead.size()) {
            part = &FHead;
            end = FHead.size();
        } else if (at >= FTailStart && at < FSize) {
            part = &FTail;
            from = FTailStart;
            end = FSize;
        }
        if (!part) return TagLib::ByteVector();
        const auto count = static_cast<unsigned int>(std::min<std::uint64_t>(Length, end - at));
        FPosition += count;
        return part->mid(static_cast<unsigned int>(at - from), count);
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return FOpen; }
    void seek(long Offset, Position From) override {
        const std::int64_t base = From == Beginning ? 0
                                  : From == Current ? static_cast<std::int64_t>(FPosition)
                                                    : static_cast<std::int64_t>(FSize);
        FPosition = static_cast<std::uint64_t>(std::max<std::int64_t>(0, base + Offset));
    }
    long tell() const override { return static_cast<long>(FPosition); }
    long length() override { return static_cast<long>(FSize); }
    void truncate(long) override {}

private:
    static bool Read(int Fd, std::uint64_t From, std::uint64_t Count, TagLib::ByteVector& Out) {
        Out = TagLib::ByteVector(static_cast<unsigned int>(Count), '\0');
        std::uint64_t done = 0;
        while (done < Count) {
            const ssize_t n = ::pread(Fd, Out.data() + done, Count - done, static_cast<off_t>(From + done));
            if (n <= 0) break;
            done += static_cast<std::uint64_t>(n);
        }
        // A file that shrank meanwhile is read as far as it goes.
        if (done < Count) Out.resize(static_cast<unsigned int>(done));
        return true;
    }

    std::string FName;
    std::uint64_t FSize = 0, FTailStart = 0, FPosition = 0;
    TagLib::ByteVector FHead, FTail;
    bool FOpen = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// MP3Parser

bool ReadMP3Info(const std::string& Path, TKMP3Info& Info) {
    Info = TKMP3Info();
    // Only plain files: a folder or a pipe under an .mp3 name is no file to
    // read (a pipe would hold the frame until someone writes into it).
    if (!IsRegularFile(Path)) return false;
    TKFileEnds ends(FileSystemPath(Path));
    if (!ends.isOpen()) return false;
    TagLib::MPEG::File file(&ends, TagLib::ID3v2::FrameFactory::instance(), true, TagLib::AudioProperties::Average);
    if (!file.isOpen() || !file.isValid()) return false;
    const TagLib::Tag* v2 = file.hasID3v2Tag() ? file.ID3v2Tag(false) : nullptr;
    const TagLib::Tag* v1 = file.hasID3v1Tag() ? file.ID3v1Tag(false) : nullptr;
    Info.Artist = FirstNonEmpty(v2, v1, &TagLib::Tag::artist);
    Info.Title = FirstNonEmpty(v2, v1, &TagLib::Tag::title);
    Info.Album = FirstNonEmpty(v2, v1, &TagLib::Tag::album);
    Info.Comment = FirstNonEmpty(v2, v1, &TagLib::Tag::comment);
    Info.Genre = FirstNonEmpty(v2, v1, &TagLib::Tag::genre);
    // The track comes from version 2 alone; the year from version 1 only when
    // version 2 holds no number.
    constexpr unsigned KMaxNumber = 0x7FFFFFFF;
    Info.Track = v2 ? static_cast<std::int32_t>(std::min(v2->track(), KMaxNumber)) : 0;
    unsigned year = v2 ? v2->year() : 0;
    if (year == 0 && v1) year = v1->year();
    Info.Year = static_cast<std::int32_t>(std::min(year, KMaxNumber));
    if (const TagLib::MPEG::Properties* audio = file.audioProperties()) {
        Info.Duration = audio->lengthInMilliseconds() / 1000.0;
        Info.Bitrate = audio->bitrate();
    }
    return true;
}

void TKMP3ParserNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "reads out the ID3-tags from an mp3 file. Uses the v2 tags by default, but falling back to v1 "
        "tags");
    Info.Warnings = "read files";
    Info.Credits = "TagLib, audio meta-data library";
}

TKMP3ParserNode::TKMP3ParserNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKFileNodeBase(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    FilenamePin = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, types->MP3File);
    ReadPin = TKDiffValuePin::New(this, "doRead", TKPinMethod(), cmpdInput, GValueBang);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKMP3ParserNode, Evaluate);
    ArtistPin = TKStringPin::New(this, "Artist", evaluate, cmpdOutput, types->Multiline);
    TitlePin = TKStringPin::New(this, "Title", evaluate, cmpdOutput, types->Multiline);
    AlbumPin = TKStringPin::New(this, "Album", evaluate, cmpdOutput, types->Multiline);
    CommentPin = TKStringPin::New(this, "Comment", evaluate, cmpdOutput, types->Multiline);
    GenrePin = TKStringPin::New(this, "Genre", evaluate, cmpdOutput, types->Multiline);
    TrackPin = TKValuePin::New(this, "Track", evaluate, cmpdOutput, GValueIntegerMin1);
    YearPin = TKValuePin::New(this, "Year", evaluate, cmpdOutput, GValueInteger);
    DurationPin = TKValuePin::New(this, "Duration", evaluate, cmpdOutput, GValueTime);
    BitratePin = TKValuePin::New(this, "Bitrate", evaluate, cmpdOutput, GValueBaudRateKbits);
}

void TKMP3ParserNode::Show(std::int32_t Slice, const TKMP3Info& Info) {
    ArtistPin->SetString(Slice, Info.Artist);
    TitlePin->SetString(Slice, Info.Title);
    AlbumPin->SetString(Slice, Info.Album);
    CommentPin->SetString(Slice, Info.Comment);
    GenrePin->SetString(Slice, Info.Genre);
    TrackPin->SetValue(Slice, Info.Track);
    YearPin->SetValue(Slice, Info.Year);
    DurationPin->SetValue(Slice, Info.Duration);
    BitratePin->SetValue(Slice, Info.Bitrate);
}

void TKMP3ParserNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    MaskFPUExceptions();
    UpdateInputs(From, To);
    const bool all = FAll || FilenamePin->SliceCountChanged;
    FAll = false;
    for (std::int32_t q = From; q <= To; ++q) {
        const bool read = ReadPin->SliceCount > 0 && ReadPin->GetBoolean(q);
        if (!all && !read && !FilenamePin->IsSliceChanged(q)) continue;
        TKMP3Info info;
        try {
            ReadMP3Info(ResolvedPath(FilenamePin, q), info);
        } catch (const std::exception&) {
            info = TKMP3Info();
        }
        Show(q, info);
    }
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// M3UParser

void ParsePlaylist(const std::string& File, std::vector<TKM3UEntry>& Entries, std::uint64_t* TooLarge) {
    if (AnsiUpperCase(ExtractExtension(File)) != "M3U") return;
    if (!IsRegularFile(File)) return;
    std::string text;
    try {
        text = LoadFileToString(File);
    } catch (const EKFileTooLarge& e) {
        if (TooLarge) *TooLarge = e.Limit;
        return;
    } catch (const std::exception&) {
        return;
    }
    // Playlists written here are UTF-8 (perhaps with a byte-order mark), older
    // ones are in the code page already: only a text that is UTF-8 throughout
    // is converted.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (IsValidUtf8(text)) text = Utf8ToAnsi(text);
    const std::string base = ExtractFilePath(File);
    std::string pending;
    TKStringList lines;
    lines.SetText(text);
    for (const std::string& line : lines.Strings()) {
        if (line.size() >= 2 && line[0] == '#') {
            pending.clear();
            if (AnsiUpperCase(line.substr(0, 7)) == "#EXTINF") pending = line.substr(7);
            continue;
        }
        Entries.push_back({File, MakeAbsolutePath(line, base), pending});
        pending.clear();
    }
}

void TKM3UParserNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "parses a m3u playlist files and returns the individual playlist items");
    Info.Warnings = "read files";
}

TKM3UParserNode::TKM3UParserNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKFileNodeBase(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    FilenamePin = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, types->PlaylistFile, cmpsmOwn);
    ReadPin = TKValuePin::New(this, "doRead", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKM3UParserNode, Evaluate);
    M3UFilePin = TKStringPin::New(this, "M3UFile", evaluate, cmpdOutput, types->PlaylistFile);
    MP3FilePin = TKStringPin::New(this, "MP3File", evaluate, cmpdOutput, types->MP3File);
    ExtInfPin = TKStringPin::New(this, "ExtInf", evaluate, cmpdOutput, types->Multiline);
}

std::int32_t TKM3UParserNode::CalcSliceCount() {
    FilenamePin->Update(true);
    if (FilenamePin->SliceCount == 0) return 0;
    ReadPin->Update(true);
    const bool read = ReadPin->SliceCount > 0 && ReadPin->GetBoolean(0);
    if (read || FilenamePin->Changed || !FScanned) {
        FScanned = true;
        Entries.clear();
        for (std::int32_t i = 0; i < FilenamePin->SliceCount; ++i) {
            std::uint64_t limit = 0;
            const std::string file = ResolvedPath(FilenamePin, i);
            ParsePlaylist(file, Entries, &limit);
            if (limit > 0) LogTooLarge(FilenamePin, file, limit);
        }
    }
    return ClampedSliceCount(this, static_cast<std::int64_t>(Entries.size()));
}

void TKM3UParserNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(Entries.size(), 0x7FFFFFFF));
    for (std::int32_t k = From; k <= To && k < count; ++k) {
        const TKM3UEntry& entry = Entries[static_cast<std::size_t>(k)];
        M3UFilePin->SetString(k, entry.Playlist);
        MP3FilePin->SetString(k, entry.File);
        ExtInfPin->SetString(k, entry.ExtInf);
    }
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
