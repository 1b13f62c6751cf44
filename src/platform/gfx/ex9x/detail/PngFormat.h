// PNG files as the image decoder process decodes the plain ones itself: 8 or
// 16 bits a value, grey, grey and alpha, RGB or RGBA, not interlaced, with no
// palette and no transparency chunk. That is what painting programs and
// encoders write for textures, and where the image library's path cost the
// most: its inflate (zlib) took most of a big picture's time, and its rows
// went through a buffer of the whole picture before they were copied out.
// Here the image data is inflated in one call (libdeflate, about twice
// zlib's speed) and each row is unfiltered straight into the answer.
//
// Image data whose stream goes on after the rows is the picture of its rows,
// as a common imaging library shows it: what follows is not inflated (the
// image library's inflate of gigabytes of trailing zeros took seconds), here
// nor in the library, which gets such a file cut at its rows' end
// (TrimPngImageData).
//
// Every other PNG (a palette, transparency, fewer bits, interlacing, a chunk
// this decoder does not know that a reader must) and every file this decoder
// cannot finish (a damaged checksum, image data too short, a bad filter) is
// left to the image library, which then decodes it or gives its reason: a
// file comes out as the library gives it, or with its verdict.
//
// Values come out as the library gives them: channel by channel, pixel by
// pixel, top row first; 16-bit values in the machine's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zarn::ex9::codec {

// Reads Bytes bytes of the file at At into To; answers how many it read.
using TKPngRead = std::function<std::size_t(void* To, std::size_t Bytes, std::uint64_t At)>;

// What the header of a PNG this decoder decodes says.
struct TKPngLayout {
    std::uint32_t Width = 0, Height = 0;
    int Bits = 0;      // 8 or 16
    int Channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    // Where the chunks after the header start.
    std::uint64_t FirstChunk = 0;
    std::uint64_t RowBytes() const {
        return std::uint64_t(Width) * std::uint64_t(Channels) * std::uint64_t(Bits / 8);
    }
};

// True when the PNG of FileSize bytes that Read reads is one this decoder
// decodes, with its layout in Layout; false leaves it to the image library.
bool ReadPngLayout(const TKPngRead& Read, std::uint64_t FileSize, TKPngLayout& Layout);

// Decodes the picture of Layout (from ReadPngLayout) into Out, which holds
// Width x Height x Channels values of Bits. False when it cannot (the file is
// damaged, or not as this decoder decodes it): the image library then gives
// its verdict.
bool DecodePng(const TKPngRead& Read, std::uint64_t FileSize, const TKPngLayout& Layout, void* Out);

// For a PNG the image library decodes (any colour type, depth or
// interlacing): when its image data goes on after its rows, the same file with
// the image data cut at the rows' end (the chunks before the image data, the
// rows deflated anew, the end) in Trimmed, inflating nothing beyond the rows.
// False when the image data ends with the rows or short of them, or the file
// is damaged: the library then reads the file as it is and gives its verdict.
bool TrimPngImageData(const TKPngRead& Read, std::uint64_t FileSize, std::vector<std::uint8_t>& Trimmed);

}  // namespace zarn::ex9::codec
