// The tags and MPEG audio properties MP3Parser shows, read by TagLib from the two
// ends of a file (see KMP3EndBytes), and how they travel from the tag reader helper
// (zarn-tagreader, beside the executable) to the program. TagLib and nothing of the
// program: the helper is built from this file too.
//
//   request: the file's descriptor (opened by the program), an empty text
//   answer:  u32 1, the five texts (UTF-8), track, year, duration (ms), bitrate;
//            or u32 0 and the reason when the file is refused (no readable
//            MPEG audio file, empty, changed while it was read)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn {

// Tags and frames are looked for at the two ends of a file only: its first
// KMP3EndBytes (after an ID3v2 tag, of which at most KMaxMP3TagBytes are read)
// and its last KMP3EndBytes. A tag or first frame elsewhere is not found, and
// a file is never read whole, however large.
inline constexpr std::uint64_t KMP3EndBytes = 256 * 1024;
inline constexpr std::uint64_t KMaxMP3TagBytes = 16 * 1024 * 1024;

// The name of the helper executable.
inline constexpr const char* KTagReaderName = "zarn-tagreader";
// The longest tag text that travels (UTF-8 bytes, cut at a character's start):
// the five fit one answer of the helper.
inline constexpr std::size_t KMostFieldBytes = 12 * 1024;

// What the tags say, texts in UTF-8 (the version 2 text where not empty, else
// the version 1 text), as MP3Parser shows it.
struct TKMP3Tags {
    std::string Artist, Title, Album, Comment, Genre;
    std::uint32_t Track = 0, Year = 0;
    std::uint64_t DurationMs = 0;
    std::uint32_t Bitrate = 0;  // kbit/s
};

// Reads the file open at Fd, its two ends as one look at the file: a file
// that changed while they were read is read anew once, and refused with
// "the file changed while it was read" when it changed again. False, with
// the reason in Why, when it is no readable MPEG audio file, is empty, or
// changed.
bool ReadMP3Tags(int Fd, TKMP3Tags& Tags, std::string* Why = nullptr);
// The answer's text for Tags (Ok false: the refusal, with Why), and back;
// DecodeMP3Tags is false for a text that is neither (every field read with
// bounds).
std::string EncodeMP3Tags(bool Ok, const TKMP3Tags& Tags, const std::string& Why = {});
bool DecodeMP3Tags(const std::string& Text, bool& Ok, TKMP3Tags& Tags, std::string* Why = nullptr);

}  // namespace zarn
