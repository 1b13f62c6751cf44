// MP3Parser (File): the ID3 tags and the MPEG audio properties of MP3 files,
// one slice per file. The version 2 tag wins field by field where it is not
// empty, the version 1 tag fills the rest. M3UParser (File): the entries of
// M3U playlists with their #EXTINF texts, the entries of all playlists in one
// spread. Both read beside the frame on media workers: MP3Parser asks the
// tag reader helper, and a slice shows its file's tags in the first frame
// after the answer came, keeping what it showed meanwhile; M3UParser reads
// and splits its playlists there and hands the finished entries over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/pins/StringPin.h"
#include "nodes/files/FileNodes.h"
#include "platform/media/MediaProbe.h"

namespace zarn {

// What MP3Parser shows of one file: texts in Windows-1252, numbers as the
// pins carry them. All empty and zero for a file that cannot be read.
struct TKMP3Info {
    std::string Artist, Title, Album, Comment, Genre;
    std::int32_t Track = 0;
    std::int32_t Year = 0;
    double Duration = 0;  // seconds
    double Bitrate = 0;   // kbit/s
};

// What reading one file may cost the tag reader helper: address space beyond
// its own, processor seconds, and the seconds the caller waits.
inline constexpr std::uint64_t KTagReaderMemoryBytes = std::uint64_t(256) << 20;
inline constexpr std::uint32_t KTagReaderCpuSeconds = 10;
inline constexpr std::uint32_t KTagReaderCallSeconds = 20;

// Reads the tags and audio properties of the file Path (a name in memory) in
// the tag reader helper (zarn-tagreader, MP3Tags.h), at the two ends of the
// file only. False, with Info emptied, when it is no readable MPEG audio file
// or the helper failed on it (the log says why). Blocks: never on the frame.
bool ReadMP3Info(const std::string& Path, TKMP3Info& Info, std::string* Why = nullptr);
// Replaces what MP3Parser nodes read files with (an empty function: ReadMP3Info
// again). Tests hold a read with it; set it while no read runs.
void SetMP3InfoReader(std::function<bool(const std::string& Path, TKMP3Info& Info, std::string* Why)> Reader);

class TKMP3ParserNode : public TKFileNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MP3Parser"; }
    static std::string GetCategory(const TKNodeClass&) { return "File"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMP3ParserNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // A file read for each slice.
    std::size_t OwnBytesPerSlice() const override { return KSliceFileBytes; }
    // Whether a slice waits for its file's answer.
    bool Reading() const;

    TKStringPin* FilenamePin;
    TKDiffValuePin* ReadPin;
    TKStringPin* ArtistPin;
    TKStringPin* TitlePin;
    TKStringPin* AlbumPin;
    TKStringPin* CommentPin;
    TKStringPin* GenrePin;
    TKValuePin* TrackPin;
    TKValuePin* YearPin;
    TKValuePin* DurationPin;
    TKValuePin* BitratePin;

private:
    struct TAnswer {
        TKMP3Info Info;
        std::string Why;  // why the file could not be read, when the reader failed
    };
    void Show(std::int32_t Slice, const TKMP3Info& Info);
    // Each frame while a read runs: the outputs are evaluated, so an answer
    // shows in the first frame after it came.
    void PrepareGraph(void* Sender, const TKVariant& Value);
    bool FAll = true;  // every slice is read in the first evaluation
    // One read per slice, on a media worker; a new one for the slice supersedes it.
    std::vector<std::unique_ptr<media::TKMediaTask<TAnswer>>> FReads;
};

// One entry of a playlist. The entries of one playlist share its name's
// buffer, and the output pins share the entries' buffers: an entry costs its
// absolute name (and its #EXTINF text) once.
struct TKM3UEntry {
    TKSharedString Playlist;  // the playlist's file name
    TKSharedString File;      // the entry, absolute
    TKSharedString ExtInf;    // the #EXTINF text before it, from its ":" on
};

// The most entries an M3UParser takes from all its playlists together; the
// entries after it are left out (a warning says so). A real playlist is far
// shorter; a file of empty lines would otherwise cost a spread slice for
// every two bytes.
inline constexpr std::int64_t KMaxPlaylistEntries = std::int64_t{1} << 18;
// What one entry costs the node: the entry and a slice of each of the three
// outputs as a text slice is charged (its text's block included). Counted
// at the slices alone, a playlist the read allowed was then refused by the
// outputs' own charge.
inline constexpr std::size_t KM3UEntryBytes = sizeof(TKM3UEntry) + 3 * (TKSharedString::KHeldBytes + 1);

// What reading the playlists of an M3UParser gives.
struct TKM3URead {
    std::vector<TKM3UEntry> Entries;
    // Playlists larger than what they may take (KMaxWholeFileBytes, or for
    // one whose size reads 0 what the storage rule leaves), not read, each
    // with that bound.
    std::vector<std::pair<std::string, std::uint64_t>> TooLarge;
    // Names refused unread, for the log: "not reading "<name>". <why>" (a
    // FIFO, a socket, a device, a folder, a file of the kernel's that tells
    // no size).
    std::vector<std::string> Refused;
    // Why entries were left out (the entry limit, the memory), empty when none were.
    std::string LeftOut;
};

// The playlists of an M3UParser's slices: each distinct name once, and the
// slices in order as runs of one name.
struct TKM3UFiles {
    struct TKRun {
        std::int32_t Name;    // in Names
        std::int32_t Slices;  // how many slices in a row name it
    };
    std::vector<std::string> Names;
    std::vector<TKRun> Runs;
};

// Groups the texts Text(0..Count-1) into runs of one text; First gets the
// first slice of each distinct text, and Names is left for the caller to fill
// with one name for each (once what they cost is allowed).
TKM3UFiles GroupPlaylistNames(std::int32_t Count, const std::function<const std::string&(std::int32_t)>& Text,
                              std::vector<std::int32_t>& First);

// Reads the playlists Files (names in memory) in order. Only regular files
// are opened: a name that stands for anything else is refused, whatever its
// extension, and listed in Refused. Only files with the extension "m3u" (any
// case) are read; a file that is missing or cannot be read adds nothing. Each playlist's entries are counted
// before any is made: those beyond MaxEntries (all playlists together), or all of a playlist whose entries
// would not fit the storage limit, are left out. Reads whole files: never on the frame.
TKM3URead ReadPlaylists(const std::vector<std::string>& Files, std::int64_t MaxEntries = KMaxPlaylistEntries);
// The same for slices grouped by name: each distinct playlist is read once,
// and the slices that name it again share its entries.
TKM3URead ReadPlaylists(const TKM3UFiles& Files, std::int64_t MaxEntries = KMaxPlaylistEntries);

// M3UParser reads its playlists beside the frame (a media worker): a new name
// or a bang starts a read, and the entries show in the first frame after it
// ended; the entries read before stay meanwhile.
class TKM3UParserNode : public TKFileNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "M3UParser"; }
    static std::string GetCategory(const TKNodeClass&) { return "File"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKM3UParserNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // Whether a read runs.
    bool Reading() const { return FRead.Pending(); }

    TKStringPin* FilenamePin;
    TKValuePin* ReadPin;
    TKStringPin* M3UFilePin;
    TKStringPin* MP3FilePin;
    TKStringPin* ExtInfPin;

    std::vector<TKM3UEntry> Entries;

private:
    // Each frame while a read runs: the outputs are updated, so its entries
    // show in the first frame after it ended.
    void PrepareGraph(void* Sender, const TKVariant& Value);
    bool FScanned = false;     // the first count reads the playlists
    bool FNewEntries = false;  // the outputs have not taken Entries yet
    media::TKMediaTask<TKM3URead> FRead;
};

}  // namespace zarn
