#include "nodes/files/MP3Tags.h"

#include <id3v1tag.h>
#include <id3v2framefactory.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <sys/stat.h>
#include <tiostream.h>
#include <tstring.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "utils/FileUtils.h"
#include "utils/HelperProcess.h"

namespace zarn {

namespace {

// A plain file as TagLib sees it, of which only the two ends can be read: the
// start (an ID3v2 tag, up to KMaxMP3TagBytes of it, and KMP3EndBytes after it,
// where the first frames lie) and the last KMP3EndBytes (ID3v1, APE, the last
// frames). Reading between them finds the end of the file. TagLib searches the
// whole file for a tag or a first frame when none is where it belongs (a large
// file without MPEG data held the frame for seconds, minutes for gigabytes);
// so its searches stop at the end of the start. Both ends are read at once,
// as one look at the file (TKFileParts), the descriptor is not used after
// that; Changed says whether the file changed while they were read (the two
// ends of two files gave the old artist with the new title, a duration of
// neither file).
class TKFileEnds final : public TagLib::IOStream {
public:
    explicit TKFileEnds(int fd) : FParts(fd) {
        if (!FParts.Begin()) {
            FWhy = std::strerror(errno);
            return;
        }
        FSize = FParts.Size();
        if (FSize == 0) {
            FWhy = "the file is empty";
            return;
        }
        std::uint64_t head = std::min<std::uint64_t>(FSize, KMP3EndBytes);
        // "ID3", version, flags, then the tag's size in four 7-bit bytes.
        unsigned char header[10] = {};
        if (FParts.Read(0, header, sizeof header) == static_cast<std::int64_t>(sizeof header) &&
            std::equal(header, header + 3, "ID3") && (header[6] | header[7] | header[8] | header[9]) < 0x80) {
            const std::uint64_t tag = (std::uint64_t{header[6]} << 21) | (std::uint64_t{header[7]} << 14) |
                                      (std::uint64_t{header[8]} << 7) | header[9];
            head = std::min<std::uint64_t>(FSize, 20 + std::min<std::uint64_t>(tag, KMaxMP3TagBytes) + KMP3EndBytes);
        }
        FTailStart = std::max<std::uint64_t>(head, FSize > KMP3EndBytes ? FSize - KMP3EndBytes : 0);
        FOpen = Read(0, head, FHead) && Read(FTailStart, FSize - FTailStart, FTail);
    }

    // Why the ends could not be read (empty while isOpen).
    const std::string& Why() const { return FWhy; }
    // Whether the file is no longer what the reads began with.
    bool Changed() const { return FParts.Changed(); }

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
    // Count bytes at From: a file that ends before them (it shrank since
    // the look that gave its size) is changed, which Changed tells.
    bool Read(std::uint64_t From, std::uint64_t Count, TagLib::ByteVector& Out) {
        Out = TagLib::ByteVector(static_cast<unsigned int>(Count), '\0');
        const std::int64_t got = FParts.Read(From, Out.data(), Count);
        if (got < 0) {
            FWhy = std::strerror(errno);
            return false;
        }
        if (static_cast<std::uint64_t>(got) < Count) Out.resize(static_cast<unsigned int>(got));
        return true;
    }

    TKFileParts FParts;
    std::string FWhy;
    std::string FName = "file";
    std::uint64_t FSize = 0, FTailStart = 0, FPosition = 0;
    TagLib::ByteVector FHead, FTail;
    bool FOpen = false;
};

// The version 2 text where it is not empty, else the version 1 text.
std::string FirstNonEmpty(const TagLib::Tag* V2, const TagLib::Tag* V1,
                          TagLib::String (TagLib::Tag::*Field)() const) {
    if (V2) {
        std::string text = (V2->*Field)().to8Bit(true);
        if (!text.empty()) return text;
    }
    return V1 ? (V1->*Field)().to8Bit(true) : std::string();
}


// The tags of the file whose ends were read.
bool ReadTagsOf(TKFileEnds& Ends, TKMP3Tags& Tags, std::string* Why) {
    TagLib::MPEG::File file(&Ends, TagLib::ID3v2::FrameFactory::instance(), true, TagLib::AudioProperties::Average);
    // No reason: the node says nothing of a file that holds no MPEG audio.
    if (!file.isOpen() || !file.isValid()) {
        if (Why) Why->clear();
        return false;
    }
    const TagLib::Tag* v2 = file.hasID3v2Tag() ? file.ID3v2Tag(false) : nullptr;
    const TagLib::Tag* v1 = file.hasID3v1Tag() ? file.ID3v1Tag(false) : nullptr;
    Tags.Artist = FirstNonEmpty(v2, v1, &TagLib::Tag::artist);
    Tags.Title = FirstNonEmpty(v2, v1, &TagLib::Tag::title);
    Tags.Album = FirstNonEmpty(v2, v1, &TagLib::Tag::album);
    Tags.Comment = FirstNonEmpty(v2, v1, &TagLib::Tag::comment);
    Tags.Genre = FirstNonEmpty(v2, v1, &TagLib::Tag::genre);
    // The track comes from version 2 alone; the year from version 1 only when
    // version 2 holds no number.
    Tags.Track = v2 ? v2->track() : 0;
    Tags.Year = v2 ? v2->year() : 0;
    if (Tags.Year == 0 && v1) Tags.Year = v1->year();
    if (const TagLib::MPEG::Properties* audio = file.audioProperties()) {
        Tags.DurationMs = static_cast<std::uint64_t>(std::max(audio->lengthInMilliseconds(), 0));
        Tags.Bitrate = static_cast<std::uint32_t>(std::max(audio->bitrate(), 0));
    }
    return true;
}

}  // namespace

bool ReadMP3Tags(int Fd, TKMP3Tags& Tags, std::string* Why) {
    // Read anew once when the file changed while its ends were read; a file
    // that changed again is refused.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Tags = TKMP3Tags();
        TKFileEnds ends(Fd);
        if (!ends.isOpen()) {
            if (Why) *Why = ends.Why();
            return false;
        }
        if (ends.Changed()) continue;
        return ReadTagsOf(ends, Tags, Why);
    }
    Tags = TKMP3Tags();
    if (Why) *Why = KFileChangedText;
    return false;
}

std::string EncodeMP3Tags(bool Ok, const TKMP3Tags& Tags, const std::string& Why) {
    TKHelperWriter w;
    w.U32(Ok ? 1 : 0);
    if (!Ok) {
        w.Str(std::string_view(Why).substr(0, KMostFieldBytes));
        return w.Text;
    }
    for (const std::string* text : {&Tags.Artist, &Tags.Title, &Tags.Album, &Tags.Comment, &Tags.Genre}) {
        std::size_t size = std::min(text->size(), KMostFieldBytes);
        // Never inside a character.
        while (size < text->size() && size > 0 && (static_cast<unsigned char>((*text)[size]) & 0xC0) == 0x80) --size;
        w.Str(std::string_view(*text).substr(0, size));
    }
    w.U32(Tags.Track).U32(Tags.Year).U64(Tags.DurationMs).U32(Tags.Bitrate);
    return w.Text;
}

bool DecodeMP3Tags(const std::string& Text, bool& Ok, TKMP3Tags& Tags, std::string* Why) {
    Tags = TKMP3Tags();
    TKHelperReader r(Text);
    const std::uint32_t ok = r.U32();
    Ok = ok == 1;
    if (ok > 1) return false;
    if (!Ok) {
        const std::string why = r.Str();
        if (!r.AtEnd() || why.size() > KMostFieldBytes) return false;
        if (Why) *Why = why;
        return true;
    }
    for (std::string* text : {&Tags.Artist, &Tags.Title, &Tags.Album, &Tags.Comment, &Tags.Genre}) {
        *text = r.Str();
        if (text->size() > KMostFieldBytes) return false;
    }
    Tags.Track = r.U32();
    Tags.Year = r.U32();
    Tags.DurationMs = r.U64();
    Tags.Bitrate = r.U32();
    if (!r.AtEnd()) {
        Tags = TKMP3Tags();
        return false;
    }
    return true;
}

}  // namespace zarn
