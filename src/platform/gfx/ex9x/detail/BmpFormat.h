// BMP and DIB files: their header as the image layer's checks read it, and
// the decoder of their pixels that the image decoder process runs for them.
//
// The image library's own BMP decoder refused pictures every other reader
// takes (a run-length coded picture whose last row ends with an end-of-line
// mark) and dropped the alpha of 16-bit pixels with an alpha mask, so BMP
// files are decoded here. Everything a BMP may hold is read: the 12-byte
// header of the oldest files and every later one up to the 124-byte one;
// palettes of 1, 2, 4 and 8 bits, 4- and 8-bit run-length coding, 16 and 32
// bits through channel masks (with or without alpha), 24 bits; rows stored
// bottom row first or, with a negative height, top row first.
//
// Pixels come out as bytes, top row first, as the image library gave them:
// one channel for an 8-bit palette of greys, four for 32-bit pixels and for
// 16-bit pixels with an alpha mask, three otherwise. A channel of n bits is
// widened to eight by repeating its bits (a 5-bit 3 is 24), a wider one keeps
// its top eight bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::ex9::codec {

// What the header of a BMP says.
struct TKBmpHeader {
    std::uint32_t InfoSize = 0;     // 12 (the oldest), 16 or 64 (OS/2), 40, 52, 56, 108, 124
    std::int64_t Width = 0, Rows = 0;
    bool TopDown = false;           // a negative height: the top row comes first
    std::uint32_t Bits = 0;         // 1, 2, 4, 8, 16, 24 or 32
    std::uint32_t Compression = 0;  // KBmpRgb, KBmpRle8, KBmpRle4, KBmpBitFields, KBmpAlphaBitFields
    std::uint32_t PixelOffset = 0;  // where the pixels start in the file
    std::uint32_t Masks[4] = {};    // red, green, blue, alpha (16 and 32 bits)
    std::uint32_t PaletteOffset = 0, PaletteEntries = 0, PaletteEntryBytes = 4;
    int Channels = 3;               // set by the decoder once the palette is read

    bool RunLength() const { return Compression == KBmpRle8 || Compression == KBmpRle4; }
    // Bytes of one stored row of an uncompressed picture (rows end on four bytes).
    std::uint64_t RowBytes() const { return ((std::uint64_t(Width) * Bits + 31) / 32) * 4; }
    // The fewest bytes a file of this header holds: the pixels of every row
    // (the last without its padding) after their offset; a run-length coded
    // picture can be a single end-of-bitmap mark.
    std::uint64_t MinimumFileBytes() const;

    static constexpr std::uint32_t KBmpRgb = 0, KBmpRle8 = 1, KBmpRle4 = 2, KBmpBitFields = 3,
                                   KBmpAlphaBitFields = 6;
};

// Reads the header at the start of the Size bytes at File (a head of the file
// will do: the palette is not read). Empty when the header describes a picture
// this decoder reads, else why not ("the picture's header is damaged (...)").
std::string ReadBmpHeader(const std::uint8_t* File, std::size_t Size, TKBmpHeader& Header);

// Reads the palette (when the picture has one) of the whole file at File and
// settles Header.Channels. Empty when it could, else why not.
std::string ReadBmpPalette(const std::uint8_t* File, std::size_t Size, TKBmpHeader& Header);

// Decodes the whole file at File, read by ReadBmpHeader and ReadBmpPalette,
// into Width x Rows pixels of Header.Channels bytes at Out, top row first.
// Pixels a run-length coded picture skips have the palette's first colour.
// Empty when it could, else why not.
std::string DecodeBmp(const std::uint8_t* File, std::size_t Size, const TKBmpHeader& Header, std::uint8_t* Out);

}  // namespace zarn::ex9::codec
