#include "platform/gfx/ex9x/detail/BmpFormat.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace zarn::ex9::codec {

namespace {

std::uint32_t U16(const std::uint8_t* d, std::size_t At) { return std::uint32_t(d[At] | (d[At + 1] << 8)); }
std::uint32_t U32(const std::uint8_t* d, std::size_t At) { return U16(d, At) | (U16(d, At + 2) << 16); }

std::string Damaged(const std::string& Why) { return "the picture's header is damaged (" + Why + ")"; }

// A mask is empty or one unbroken run of bits.
bool IsRun(std::uint32_t Mask) {
    if (Mask == 0) return true;
    Mask >>= std::countr_zero(Mask);
    return (Mask & (Mask + 1)) == 0;
}

// One channel of a packed pixel through its mask, widened or narrowed to a byte.
struct TChannel {
    int Shift = 0, Width = 0;
    explicit TChannel(std::uint32_t Mask) {
        if (Mask) Shift = std::countr_zero(Mask), Width = std::popcount(Mask);
    }
    std::uint8_t operator()(std::uint32_t Pixel) const {
        if (Width == 0) return 0;
        const std::uint32_t v = (Pixel >> Shift) & (Width >= 32 ? 0xFFFFFFFFu : (1u << Width) - 1);
        if (Width >= 8) return std::uint8_t(v >> (Width - 8));
        std::uint32_t out = 0;
        for (int at = 8; at > 0;) {
            at -= Width;
            out |= at >= 0 ? v << at : v >> -at;
        }
        return std::uint8_t(out);
    }
};

}  // namespace

std::uint64_t TKBmpHeader::MinimumFileBytes() const {
    if (RunLength()) return std::uint64_t(PixelOffset) + 2;
    return std::uint64_t(PixelOffset) + RowBytes() * std::uint64_t(Rows - 1) + (std::uint64_t(Width) * Bits + 7) / 8;
}

std::string ReadBmpHeader(const std::uint8_t* d, std::size_t Size, TKBmpHeader& H) {
    H = TKBmpHeader();
    if (Size < 18 || d[0] != 'B' || d[1] != 'M') return Damaged("it is too short");
    H.InfoSize = U32(d, 14);
    const std::uint32_t info = H.InfoSize;
    // The pixels' offset read as a signed number by other readers: one of -16
    // made the image library read before the start of the file.
    H.PixelOffset = U32(d, 10);
    if (H.PixelOffset > 0x7FFFFFFFu) return Damaged("its pixels start before the file");
    const bool oldest = info == 12;
    const bool os2 = info == 16 || info == 64;
    if (!oldest && !os2 && info != 40 && info != 52 && info != 56 && info != 108 && info != 124)
        return Damaged("an information header of " + std::to_string(info) + " bytes");
    const std::size_t fixed = oldest ? 26 : os2 && info == 16 ? 30 : 54;
    if (Size < fixed) return Damaged("it is too short");
    H.Width = oldest ? std::int64_t(U16(d, 18)) : std::int64_t(std::int32_t(U32(d, 18)));
    const std::int64_t height = oldest ? std::int64_t(U16(d, 20)) : std::int64_t(std::int32_t(U32(d, 22)));
    if (H.Width <= 0 || height == 0) return Damaged("it has no size");
    H.TopDown = height < 0;
    H.Rows = H.TopDown ? -height : height;
    H.Bits = U16(d, oldest ? 24 : 28);
    H.Compression = fixed >= 54 ? U32(d, 30) : TKBmpHeader::KBmpRgb;
    if (os2 && H.Compression != TKBmpHeader::KBmpRgb && H.Compression != TKBmpHeader::KBmpRle8 &&
        H.Compression != TKBmpHeader::KBmpRle4)
        return "the picture's pixels are coded in a way that cannot be read (OS/2 coding " +
               std::to_string(H.Compression) + ")";
    const std::uint32_t bits = H.Bits, coding = H.Compression;
    if (coding == 4) return "the picture's pixels are coded in a way that cannot be read (JPEG inside a BMP)";
    if (coding == 5) return "the picture's pixels are coded in a way that cannot be read (PNG inside a BMP)";
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Damaged(std::to_string(bits) + " bits a pixel");
    switch (coding) {
        case TKBmpHeader::KBmpRgb: break;
        case TKBmpHeader::KBmpRle8:
        case TKBmpHeader::KBmpRle4:
            // Run-length coding of 8 or 4 bits a pixel on pixels of another
            // size made the image library write outside its rows.
            if (bits != (coding == TKBmpHeader::KBmpRle8 ? 8u : 4u))
                return Damaged("its run-length coding does not fit its pixels");
            break;
        case TKBmpHeader::KBmpBitFields:
        case TKBmpHeader::KBmpAlphaBitFields:
            if (bits != 16 && bits != 32) return Damaged("channel masks on pixels of " + std::to_string(bits) + " bits");
            break;
        default: return Damaged("an unknown coding " + std::to_string(coding));
    }
    // The channel masks: in the header from the 52-byte one on (alpha from the
    // 56-byte one on), after the 40-byte header when the coding says so, and
    // fixed for uncompressed pixels of 16 (5 bits each) and 32 bits.
    std::size_t masksAfter = 0;
    if (coding == TKBmpHeader::KBmpBitFields || coding == TKBmpHeader::KBmpAlphaBitFields) {
        std::size_t at = 54;
        int count = info >= 56 ? 4 : 3;
        if (info == 40) {
            count = coding == TKBmpHeader::KBmpAlphaBitFields ? 4 : 3;
            masksAfter = std::size_t(count) * 4;
        } else if (info < 52) {
            return Damaged("channel masks without their place in the header");
        }
        if (Size < at + std::size_t(count) * 4) return Damaged("it is too short");
        for (int i = 0; i < count; ++i) H.Masks[i] = U32(d, at + std::size_t(i) * 4);
        const std::uint32_t inBits = bits == 32 ? 0xFFFFFFFFu : 0xFFFFu;
        for (std::uint32_t mask : H.Masks)
            if (!IsRun(mask) || (mask & ~inBits)) return Damaged("its channel masks are no runs of its bits");
    } else if (bits == 16) {
        H.Masks[0] = 0x7C00, H.Masks[1] = 0x03E0, H.Masks[2] = 0x001F;
    } else if (bits == 32) {
        H.Masks[0] = 0x00FF0000, H.Masks[1] = 0x0000FF00, H.Masks[2] = 0x000000FF, H.Masks[3] = 0xFF000000;
    }
    if (bits <= 8) {
        H.PaletteOffset = 14 + info + std::uint32_t(masksAfter);
        H.PaletteEntryBytes = oldest ? 3 : 4;
        const std::uint32_t used = fixed >= 54 ? U32(d, 46) : 0;
        const std::uint32_t most = 1u << bits;
        H.PaletteEntries = used == 0 || used > most ? most : used;
    }
    if (H.PixelOffset < 14 + info + masksAfter) return Damaged("its pixels start inside its header");
    H.Channels = bits == 32 || H.Masks[3] ? 4 : 3;
    return {};
}

std::string ReadBmpPalette(const std::uint8_t* File, std::size_t Size, TKBmpHeader& H) {
    if (H.Bits > 8) return {};
    // Files whose palette is shorter than its count (the pixels start earlier)
    // are read with the entries they hold; other indices are black.
    const std::uint64_t end = std::min<std::uint64_t>(std::max(H.PixelOffset, H.PaletteOffset), Size);
    const std::uint64_t room = end > H.PaletteOffset ? end - H.PaletteOffset : 0;
    H.PaletteEntries = std::uint32_t(std::min<std::uint64_t>(H.PaletteEntries, room / H.PaletteEntryBytes));
    bool grey = H.Bits == 8;
    for (std::uint32_t i = 0; i < H.PaletteEntries && grey; ++i) {
        const std::uint8_t* e = File + H.PaletteOffset + std::size_t(i) * H.PaletteEntryBytes;
        grey = e[0] == e[1] && e[1] == e[2];
    }
    H.Channels = grey ? 1 : 3;
    return {};
}

std::string DecodeBmp(const std::uint8_t* File, std::size_t Size, const TKBmpHeader& H, std::uint8_t* Out) {
    const std::size_t width = std::size_t(H.Width), rows = std::size_t(H.Rows), channels = std::size_t(H.Channels);
    // The palette as bytes of the output's channels (index past it: black).
    std::vector<std::uint8_t> palette(256 * channels, 0);
    for (std::uint32_t i = 0; H.Bits <= 8 && i < H.PaletteEntries; ++i) {
        const std::uint8_t* e = File + H.PaletteOffset + std::size_t(i) * H.PaletteEntryBytes;
        const std::uint8_t rgb[3] = {e[2], e[1], e[0]};  // one channel: a grey's red is its value
        std::memcpy(&palette[i * channels], rgb, std::min<std::size_t>(channels, 3));
    }
    // Row y of the file (in the order it is stored) in the output.
    auto outRow = [&](std::size_t y) { return Out + (H.TopDown ? y : rows - 1 - y) * width * channels; };
    auto putIndex = [&](std::uint8_t* Row, std::size_t x, std::uint32_t Index) {
        std::memcpy(Row + x * channels, &palette[std::size_t(Index & 0xFF) * channels], channels);
    };

    if (H.RunLength()) {
        // Pixels the coding skips (end-of-line, end-of-bitmap and move marks)
        // have the palette's first colour.
        for (std::size_t y = 0; y < rows; ++y)
            for (std::size_t x = 0; x < width; ++x) putIndex(outRow(y), x, 0);
        const bool four = H.Compression == TKBmpHeader::KBmpRle4;
        std::size_t at = H.PixelOffset, x = 0, y = 0;
        // Writes past the end of a row are dropped, and so is everything after
        // the last row (the end-of-line mark that ends it included).
        auto put = [&](std::uint32_t Index) {
            if (x < width && y < rows) putIndex(outRow(y), x, Index);
            ++x;
        };
        while (at + 2 <= Size && y < rows) {
            const std::uint32_t count = File[at], value = File[at + 1];
            at += 2;
            if (count > 0) {
                for (std::uint32_t i = 0; i < count && x < width; ++i) put(four ? (i & 1 ? value & 15 : value >> 4) : value);
            } else if (value == 0) {
                x = 0, ++y;
            } else if (value == 1) {
                break;
            } else if (value == 2) {
                if (at + 2 > Size) break;
                x += File[at], y += File[at + 1];
                at += 2;
            } else {
                const std::size_t bytes = four ? (value + 1) / 2 : value;
                if (at + bytes > Size) return "the image is cut short (its run-length coded pixels end early)";
                for (std::uint32_t i = 0; i < value; ++i) {
                    const std::uint32_t b = File[at + (four ? i / 2 : i)];
                    put(four ? (i & 1 ? b & 15 : b >> 4) : b);
                }
                at += (bytes + 1) & ~std::size_t(1);
            }
        }
        return {};
    }

    const std::uint64_t stride = H.RowBytes();
    if (H.MinimumFileBytes() > Size) return "the image is cut short (the file ends before its last row)";
    const TChannel red(H.Masks[0]), green(H.Masks[1]), blue(H.Masks[2]), alpha(H.Masks[3]);
    // Uncompressed 32-bit pixels keep their fourth byte as alpha unless every
    // one is 0: then the byte is only filler, and the picture is opaque.
    const bool fillerAlpha = H.Bits == 32 && H.Compression == TKBmpHeader::KBmpRgb;
    bool anyAlpha = false;
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* s = File + H.PixelOffset + y * stride;
        std::uint8_t* const row = outRow(y);
        std::uint8_t* o = row;
        for (std::size_t x = 0; x < width; ++x, o += channels) {
            switch (H.Bits) {
                case 1: case 2: case 4: case 8: {
                    const std::size_t bit = x * H.Bits;
                    putIndex(row, x, (s[bit / 8] >> (8 - H.Bits - bit % 8)) & ((1u << H.Bits) - 1));
                    break;
                }
                case 24: o[0] = s[x * 3 + 2], o[1] = s[x * 3 + 1], o[2] = s[x * 3]; break;
                default: {
                    const std::uint32_t p = H.Bits == 16 ? U16(s, x * 2) : U32(s, x * 4);
                    o[0] = red(p), o[1] = green(p), o[2] = blue(p);
                    if (channels == 4) {
                        o[3] = H.Masks[3] ? alpha(p) : 0xFF;
                        anyAlpha = anyAlpha || o[3] != 0;
                    }
                }
            }
        }
    }
    if (fillerAlpha && !anyAlpha)
        for (std::size_t i = 0; i < width * rows; ++i) Out[i * 4 + 3] = 0xFF;
    return {};
}

}  // namespace zarn::ex9::codec
