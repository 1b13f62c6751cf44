// MP3Parser (File): the ID3 tags and the MPEG audio properties of MP3 files,
// one slice per file. The version 2 tag wins field by field where it is not
// empty, the version 1 tag fills the rest. M3UParser (File): the entries of
// M3U playlists with their #EXTINF texts, the entries of all playlists in one
// spread. Both read on the GUI thread when their outputs are evaluated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nodes/files/FileNodes.h"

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

// Tags and frames are looked for at the two ends of a file only: its first
// KMP3EndBytes (after an ID3v2 tag, of which at most KMaxMP3TagBytes are read)
// and its last KMP3EndBytes. A tag or first frame elsewhere is not found, and
// a file is never read whole, however large.
inline constexpr std::uint64_t KMP3EndBytes = 256 * 1024;
inline constexpr std::uint64_t KMaxMP3TagBytes = 16 * 1024 * 1024;

// Reads the tags and audio properties of the file Path (a name in memory).
// False, with Info emptied, when it is no readable MPEG audio file.
bool ReadMP3Info(const std::string& Path, TKMP3Info& Info);

class TKMP3ParserNode : public TKFileNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MP3Parser"; }
    static std::string GetCategory(const TKNodeClass&) { return "File"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMP3ParserNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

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
    void Show(std::int32_t Slice, const TKMP3Info& Info);
    bool FAll = true;  // every slice is read in the first evaluation
};

// One entry of a playlist.
struct TKM3UEntry {
    std::string Playlist;  // the playlist's file name
    std::string File;      // the entry, absolute
    std::string ExtInf;    // the #EXTINF text before it, from its ":" on
};

// Appends the entries of the playlist File (a name in memory) to Entries.
// Only files with the extension "m3u" (any case) are read; a file that cannot
// be read adds nothing; one larger than KMaxWholeFileBytes is not read, and
// TooLarge (when given) receives the limit it exceeded.
void ParsePlaylist(const std::string& File, std::vector<TKM3UEntry>& Entries, std::uint64_t* TooLarge = nullptr);

class TKM3UParserNode : public TKFileNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "M3UParser"; }
    static std::string GetCategory(const TKNodeClass&) { return "File"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKM3UParserNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* FilenamePin;
    TKValuePin* ReadPin;
    TKStringPin* M3UFilePin;
    TKStringPin* MP3FilePin;
    TKStringPin* ExtInfPin;

    std::vector<TKM3UEntry> Entries;

private:
    bool FScanned = false;  // the first count reads the playlists
};

}  // namespace zarn
