// The messages between the image layer and its decoder process, zarn-imagedecoder
// (see utils/HelperProcess.h for the process, ImageCodec.h for the codec).
//
// A session decodes one picture:
//   Open: U32 KOpen, Str reader format ("png"), Str name, with the file's
//         descriptor (a regular file, or a memfd of bytes held in memory).
//     answer: U32 1, U32 levels (1..KMostLevels), then per level its layout
//             (WriteLayout); or U32 0, Str error.
//   Read: U32 KRead, I32 level, I32 channels.
//     answer: U32 1, U32 pixel type (TKPixelType: UInt8, UInt16 or Float, the
//             narrowest that holds the file's values exactly), U64 bytes, with
//             a sealed memfd of the level's slices in that type; or U32 0,
//             Str error. The program maps the memfd and converts the values
//             to floats as it reads them: a picture of bytes travels as a
//             quarter of its floats, and is copied once.
// The program reads every answer with bounds (ReadLayout and its callers) and
// checks sizes against its own limits: the decoder process is not trusted.
#pragma once

#include <cstdint>

#include "platform/gfx/ex9x/detail/ImageCodec.h"
#include "utils/HelperProcess.h"

namespace zarn::ex9::codec {

inline constexpr const char* KImageDecoderName = "zarn-imagedecoder";
inline constexpr std::uint32_t KOpen = 1, KRead = 2;
// The bytes of one value of an answer's pixel type (0: not a type an answer has).
inline std::uint32_t AnswerTypeBytes(TKPixelType Type) {
    return Type == TKPixelType::UInt8 ? 1 : Type == TKPixelType::UInt16 ? 2 : Type == TKPixelType::Float ? 4 : 0;
}

// No picture of 32-bit sides has more mip levels.
inline constexpr std::uint32_t KMostLevels = 32;

inline void WriteLayout(TKHelperWriter& W, const TKImageLayout& L) {
    W.I32(L.Width).I32(L.Height).I32(L.Depth).I32(L.Channels).I32(L.FullWidth).I32(L.FullHeight);
    W.U32(std::uint32_t(L.Type)).Str(L.TextureFormat).Str(L.Compression);
}

// False when the fields are missing or out of their ranges.
inline bool ReadLayout(TKHelperReader& R, TKImageLayout& L) {
    L.Width = R.I32();
    L.Height = R.I32();
    L.Depth = R.I32();
    L.Channels = R.I32();
    L.FullWidth = R.I32();
    L.FullHeight = R.I32();
    const std::uint32_t type = R.U32();
    L.TextureFormat = R.Str();
    L.Compression = R.Str();
    if (!R.Ok() || type > std::uint32_t(TKPixelType::Float)) return false;
    L.Type = TKPixelType(type);
    return L.Width >= 0 && L.Height >= 0 && L.Depth >= 0 && L.Channels >= 0 && L.Channels <= 64 &&
           L.FullWidth >= 0 && L.FullHeight >= 0;
}

}  // namespace zarn::ex9::codec
