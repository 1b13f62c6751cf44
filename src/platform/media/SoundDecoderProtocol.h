// What WavePlayer's decode and the sound decoder helper (zarn-sounddecoder,
// beside the executable) exchange. A session decodes one file, piece by piece, so
// that a decode nobody wants any more ends between two pieces (its worker killed)
// and no piece is larger than the caller asked for:
//
//   open:  text "open", the file's descriptor (opened by the program)
//          answer u32 1, or u32 0 and the reason
//   next:  text "next", u64 the most stereo frames wanted
//          answer u32 state (KSoundMore, KSoundEnded, KSoundFailed), the reason
//          (when failed), u64 the frames in the blob (44.1 kHz interleaved stereo
//          float, little-endian); no blob for none
#pragma once

#include <cstdint>

namespace zarn::media {

inline constexpr const char* KSoundDecoderName = "zarn-sounddecoder";
inline constexpr std::uint32_t KSoundMore = 0, KSoundEnded = 1, KSoundFailed = 2;
inline constexpr std::int32_t KSoundRate = 44100;
// The most frames one piece may hold (ten seconds).
inline constexpr std::uint64_t KSoundPieceFrames = 10 * KSoundRate;

}  // namespace zarn::media
