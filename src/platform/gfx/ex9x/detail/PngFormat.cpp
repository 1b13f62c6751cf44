#include "platform/gfx/ex9x/detail/PngFormat.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace zarn::ex9::codec {

namespace {

constexpr std::uint8_t KSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Chunks a file may hold before its image data (text, colour spaces, times,
// ...): a file of millions of empty ones goes to the library.
constexpr int KMostChunksBeforeData = 4096;
// The most inflated bytes of a picture this decoder takes (the image layer
// loads at most 16,384 x 16,384 values of 16 bits in four channels).
constexpr std::uint64_t KMostRawBytes = std::uint64_t(1) << 33;
// IDAT chunks of the image data (encoders write them of 8 KB to 1 MB).
constexpr std::uint64_t KMostDataChunks = std::uint64_t(1) << 20;

std::uint32_t BigEndian(const std::uint8_t* At) {
    return (std::uint32_t(At[0]) << 24) | (std::uint32_t(At[1]) << 16) | (std::uint32_t(At[2]) << 8) | At[3];
}

bool IsType(const std::uint8_t* At, const char* Type) { return std::memcmp(At, Type, 4) == 0; }

// A chunk a reader must understand: the first letter of its type is upper case.
bool Critical(const std::uint8_t* Type) { return (Type[0] & 0x20) == 0; }

bool Letters(const std::uint8_t* Type) {
    for (int i = 0; i < 4; ++i)
        if (!((Type[i] >= 'A' && Type[i] <= 'Z') || (Type[i] >= 'a' && Type[i] <= 'z'))) return false;
    return true;
}

// The checksum of a chunk: its type and its data.
std::uint32_t ChunkCrc(const std::uint8_t* Type, const std::uint8_t* Data, std::size_t Size) {
    return std::uint32_t(libdeflate_crc32(libdeflate_crc32(0, Type, 4), Data, Size));
}

// Memory of its own for the inflated rows, set in place at once (a big
// picture's hundred megabytes page by page were thousands of faults).
class TKRawRows {
public:
    explicit TKRawRows(std::size_t Size) : FSize(Size) {
        void* p =
            ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        FData = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    }
    ~TKRawRows() {
        if (FData) ::munmap(FData, FSize);
    }
    TKRawRows(const TKRawRows&) = delete;
    TKRawRows& operator=(const TKRawRows&) = delete;
    std::uint8_t* Data() const { return FData; }

private:
    std::uint8_t* FData = nullptr;
    std::size_t FSize = 0;
};

// The Paeth predictor of left A, above B and above left C, without branches
// (the picks compile to conditional moves): A unless B or C is strictly
// nearer, B unless C is strictly nearer than both.
inline std::uint8_t Paeth(int A, int B, int C) {
    const int p = B - C, q = A - C;
    const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
    const int ab = pb < pa ? B : A, nearest = pb < pa ? pb : pa;
    return std::uint8_t(pc < nearest ? C : ab);
}

// Row Raw (Size bytes, without its filter byte, whole pixels) unfiltered
// into Out, with Above the row above as unfiltered (zeros for the first row).
// Pixels of Bytes bytes. Sub and Average carry the bytes of the pixel to the
// left in registers from pixel to pixel, not read back from Out (a byte's sum
// waited for the store of the byte before).
template <int Bytes>
bool Unfilter(std::uint8_t Filter, const std::uint8_t* Raw, const std::uint8_t* Above, std::uint8_t* Out,
              std::size_t Size) {
    std::uint8_t left[Bytes] = {};
    switch (Filter) {
        case 0:
            std::memcpy(Out, Raw, Size);
            return true;
        case 1:
            for (std::size_t i = 0; i < Size; i += Bytes)
                for (int c = 0; c < Bytes; ++c) Out[i + c] = left[c] = std::uint8_t(Raw[i + c] + left[c]);
            return true;
        case 2:
            for (std::size_t i = 0; i < Size; ++i) Out[i] = std::uint8_t(Raw[i] + Above[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < Size; i += Bytes)
                for (int c = 0; c < Bytes; ++c)
                    Out[i + c] = left[c] =
                        std::uint8_t(Raw[i + c] + ((unsigned(left[c]) + Above[i + c]) >> 1));
            return true;
        case 4:
            // Paeth reads the stored pixel to the left: carried in registers,
            // its picks held the loop up longer.
            for (std::size_t i = 0; i < Bytes; ++i) Out[i] = std::uint8_t(Raw[i] + Above[i]);
            for (std::size_t i = Bytes; i < Size; ++i)
                Out[i] = std::uint8_t(Raw[i] + Paeth(Out[i - Bytes], Above[i], Above[i - Bytes]));
            return true;
        default:
            return false;
    }
}

using TKUnfilter = bool (*)(std::uint8_t, const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                            std::size_t);

TKUnfilter UnfilterFor(int PixelBytes) {
    switch (PixelBytes) {
        case 1:
            return Unfilter<1>;
        case 2:
            return Unfilter<2>;
        case 3:
            return Unfilter<3>;
        case 4:
            return Unfilter<4>;
        case 6:
            return Unfilter<6>;
        case 8:
            return Unfilter<8>;
        default:
            return nullptr;
    }
}

// The first Size bytes the zlib stream Packed (of PackedSize bytes) inflates
// to, into Out, inflating nothing beyond them; false when the stream is
// damaged or ends short of them.
bool InflateRows(const std::uint8_t* Packed, std::uint64_t PackedSize, std::uint8_t* Out, std::uint64_t Size) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    std::uint64_t in = 0, out = 0;
    int status = Z_OK;
    while (out < Size && status == Z_OK) {
        // zlib counts in 32 bits: a part at a time.
        const std::uint64_t inPart = std::min<std::uint64_t>(PackedSize - in, 1u << 30);
        const std::uint64_t outPart = std::min<std::uint64_t>(Size - out, 1u << 30);
        z.next_in = const_cast<std::uint8_t*>(Packed + in);
        z.avail_in = uInt(inPart);
        z.next_out = Out + out;
        z.avail_out = uInt(outPart);
        status = inflate(&z, Z_SYNC_FLUSH);
        in += inPart - z.avail_in;
        out += outPart - z.avail_out;
        if (status == Z_BUF_ERROR && z.avail_out > 0) break;  // the data ended
        if (status == Z_BUF_ERROR) status = Z_OK;
    }
    inflateEnd(&z);
    return out == Size && (status == Z_OK || status == Z_STREAM_END);
}

void SwapBytePairs(std::uint8_t* Row, std::size_t Size) {
    for (std::size_t i = 0; i + 1 < Size; i += 2) std::swap(Row[i], Row[i + 1]);
}

// The bytes of the filtered rows of a picture of Width x Height with Bits a
// value and Channels values a pixel, interlaced (Adam7) or not; 0 for none
// beyond KMostRawBytes.
std::uint64_t FilteredBytes(std::uint64_t Width, std::uint64_t Height, std::uint64_t PixelBits, bool Interlaced) {
    const auto rows = [&](std::uint64_t W, std::uint64_t H) {
        return W == 0 || H == 0 ? 0 : H * (1 + (W * PixelBits + 7) / 8);
    };
    std::uint64_t bytes = 0;
    if (!Interlaced) {
        bytes = rows(Width, Height);
    } else {
        // The seven passes: their first column and row, and their steps.
        constexpr int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : pass)
            bytes += rows((Width + std::uint64_t(p[2] - p[0] - 1)) / std::uint64_t(p[2]),
                          (Height + std::uint64_t(p[3] - p[1] - 1)) / std::uint64_t(p[3]));
    }
    return bytes > KMostRawBytes ? 0 : bytes;
}

}  // namespace

bool TrimPngImageData(const TKPngRead& Read, std::uint64_t FileSize, std::vector<std::uint8_t>& Trimmed) {
    Trimmed.clear();
    std::uint8_t head[33];
    if (FileSize < sizeof head || FileSize > KMostRawBytes || Read(head, sizeof head, 0) != sizeof head ||
        std::memcmp(head, KSignature, 8) != 0 || BigEndian(head + 8) != 13 || !IsType(head + 12, "IHDR"))
        return false;
    const std::uint32_t width = BigEndian(head + 16), height = BigEndian(head + 20);
    const int bits = head[24], colour = head[25];
    const int channels = colour == 0 || colour == 3 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || channels == 0 || bits < 1 ||
        bits > 16 || head[28] > 1)
        return false;
    const std::uint64_t rawBytes =
        FilteredBytes(width, height, std::uint64_t(bits) * std::uint64_t(channels), head[28] == 1);
    if (rawBytes == 0) return false;
    // The chunks before the image data, and the image data itself.
    std::uint64_t at = sizeof head, first = 0;
    std::vector<std::uint8_t> packed;
    for (std::uint64_t n = 0; n < KMostDataChunks + KMostChunksBeforeData; ++n) {
        std::uint8_t chunk[8];
        if (at + 12 > FileSize || Read(chunk, 8, at) != 8) return false;
        const std::uint32_t size = BigEndian(chunk);
        if (size > 0x7FFFFFFFu || at + 12 + size > FileSize) return false;
        if (!IsType(chunk + 4, "IDAT")) {
            if (first) break;
            at += 12 + size;
            continue;
        }
        if (!first) first = at;
        const std::size_t from = packed.size();
        packed.resize(from + size + 4);
        if (Read(packed.data() + from, size + 4, at + 8) != size + 4 ||
            ChunkCrc(chunk + 4, packed.data() + from, size) != BigEndian(packed.data() + from + size))
            return false;
        packed.resize(from + size);
        at += 12 + size;
    }
    if (!first) return false;
    // The rows and one byte more: a stream that gives it goes on after them.
    TKRawRows raw{std::size_t(rawBytes + 1)};
    if (!raw.Data() || !InflateRows(packed.data(), packed.size(), raw.Data(), rawBytes + 1)) return false;
    packed.clear();
    packed.shrink_to_fit();
    // The same chunks before the image data, the rows as the only image data,
    // and the end.
    libdeflate_compressor* deflater = libdeflate_alloc_compressor(1);
    if (!deflater) return false;
    std::vector<std::uint8_t> stream(libdeflate_zlib_compress_bound(deflater, std::size_t(rawBytes)));
    stream.resize(libdeflate_zlib_compress(deflater, raw.Data(), std::size_t(rawBytes), stream.data(), stream.size()));
    libdeflate_free_compressor(deflater);
    if (stream.empty()) return false;
    Trimmed.resize(std::size_t(first));
    if (Read(Trimmed.data(), Trimmed.size(), 0) != Trimmed.size()) return false;
    const auto put = [&](const char* Type, const std::uint8_t* Data, std::size_t Size) {
        const std::uint8_t sizeBytes[4] = {std::uint8_t(Size >> 24), std::uint8_t(Size >> 16),
                                           std::uint8_t(Size >> 8), std::uint8_t(Size)};
        Trimmed.insert(Trimmed.end(), sizeBytes, sizeBytes + 4);
        Trimmed.insert(Trimmed.end(), Type, Type + 4);
        Trimmed.insert(Trimmed.end(), Data, Data + Size);
        const std::uint32_t crc = ChunkCrc(reinterpret_cast<const std::uint8_t*>(Type), Data, Size);
        const std::uint8_t crcBytes[4] = {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8),
                                          std::uint8_t(crc)};
        Trimmed.insert(Trimmed.end(), crcBytes, crcBytes + 4);
    };
    constexpr std::size_t KChunk = std::size_t(1) << 20;
    for (std::size_t from = 0; from < stream.size(); from += KChunk)
        put("IDAT", stream.data() + from, std::min(KChunk, stream.size() - from));
    put("IEND", nullptr, 0);
    return true;
}

bool ReadPngLayout(const TKPngRead& Read, std::uint64_t FileSize, TKPngLayout& Layout) {
    Layout = TKPngLayout();
    std::uint8_t head[33];
    if (FileSize < sizeof head || Read(head, sizeof head, 0) != sizeof head) return false;
    if (std::memcmp(head, KSignature, 8) != 0 || BigEndian(head + 8) != 13 || !IsType(head + 12, "IHDR") ||
        ChunkCrc(head + 12, head + 16, 13) != BigEndian(head + 29))
        return false;
    const std::uint32_t width = BigEndian(head + 16), height = BigEndian(head + 20);
    const int bits = head[24], colour = head[25];
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
        (bits != 8 && bits != 16) || head[26] != 0 || head[27] != 0 || head[28] != 0)
        return false;
    switch (colour) {
        case 0:
            Layout.Channels = 1;
            break;
        case 4:
            Layout.Channels = 2;
            break;
        case 2:
            Layout.Channels = 3;
            break;
        case 6:
            Layout.Channels = 4;
            break;
        default:
            return false;  // a palette
    }
    Layout.Width = width, Layout.Height = height, Layout.Bits = bits;
    // Sizes no picture of the image layer reaches (whose products could wrap)
    // are the library's to refuse.
    if (Layout.RowBytes() + 1 > KMostRawBytes / height) return false;
    // The chunks up to the image data: nothing that changes the values as
    // the library gives them (a palette, transparency), nothing unknown that
    // a reader must understand.
    std::uint64_t at = sizeof head;
    for (int n = 0; n < KMostChunksBeforeData; ++n) {
        std::uint8_t chunk[8];
        if (at + 12 > FileSize || Read(chunk, 8, at) != 8 || !Letters(chunk + 4)) return false;
        const std::uint32_t size = BigEndian(chunk);
        if (size > 0x7FFFFFFFu || at + 12 + size > FileSize) return false;
        if (IsType(chunk + 4, "IDAT")) {
            Layout.FirstChunk = at;
            return true;
        }
        if (Critical(chunk + 4) || IsType(chunk + 4, "tRNS")) return false;
        at += 12 + size;
    }
    return false;
}

bool DecodePng(const TKPngRead& Read, std::uint64_t FileSize, const TKPngLayout& Layout, void* Out) {
    const int pixelBytes = Layout.Channels * Layout.Bits / 8;
    const TKUnfilter unfilter = UnfilterFor(pixelBytes);
    if (!unfilter || Layout.FirstChunk < 33 || Layout.FirstChunk >= FileSize) return false;
    const std::uint64_t rowBytes = Layout.RowBytes(), rawBytes = (rowBytes + 1) * Layout.Height;

    // The image data, chunk after chunk, into one piece. Each read takes a
    // chunk's data with its checksum and the next chunk's length and type,
    // which the next chunk's data then covers.
    const std::uint64_t most = FileSize - Layout.FirstChunk;
    std::unique_ptr<std::uint8_t[]> packed(new (std::nothrow) std::uint8_t[std::size_t(most) + 12]);
    if (!packed) return false;
    std::uint8_t header[8];
    if (Read(header, 8, Layout.FirstChunk) != 8) return false;
    std::uint64_t at = Layout.FirstChunk, size = 0;
    for (std::uint64_t n = 0; IsType(header + 4, "IDAT"); ++n) {
        const std::uint32_t length = BigEndian(header);
        if (n >= KMostDataChunks || length > 0x7FFFFFFFu || at + 12 + length > FileSize) return false;
        const bool more = at + 12 + length + 8 <= FileSize;
        const std::size_t want = std::size_t(length) + 4 + (more ? 8 : 0);
        std::uint8_t* data = packed.get() + size;
        if (Read(data, want, at + 8) != want ||
            ChunkCrc(header + 4, data, length) != BigEndian(data + length))
            return false;
        size += length;
        at += 12 + length;
        if (!more) break;
        std::memcpy(header, data + length + 4, 8);
    }

    TKRawRows raw{std::size_t(rawBytes)};
    if (!raw.Data()) return false;
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater) return false;
    const libdeflate_result inflated = libdeflate_zlib_decompress(inflater, packed.get(), std::size_t(size),
                                                                  raw.Data(), std::size_t(rawBytes), nullptr);
    libdeflate_free_decompressor(inflater);
    // Image data that goes on after the rows (libdeflate stops where they
    // no longer fit, short of the last ones) is read up to the rows' end and
    // no further: the picture is its rows, whatever follows them (gigabytes
    // of zeros take no more than the rows).
    if (inflated == LIBDEFLATE_INSUFFICIENT_SPACE && !InflateRows(packed.get(), size, raw.Data(), rawBytes))
        return false;
    packed.reset();
    if (inflated != LIBDEFLATE_SUCCESS && inflated != LIBDEFLATE_INSUFFICIENT_SPACE) return false;

    const std::vector<std::uint8_t> zeros(std::size_t(rowBytes), 0);
    auto* out = static_cast<std::uint8_t*>(Out);
    const bool wide = Layout.Bits == 16 && std::endian::native == std::endian::little;
    for (std::uint64_t y = 0; y < Layout.Height; ++y) {
        const std::uint8_t* line = raw.Data() + y * (rowBytes + 1);
        std::uint8_t* row = out + y * rowBytes;
        if (!unfilter(line[0], line + 1, y == 0 ? zeros.data() : row - rowBytes, row, std::size_t(rowBytes)))
            return false;
        // 16-bit values in the machine's order once the row below no longer
        // reads them as the file has them.
        if (wide && y > 0) SwapBytePairs(row - rowBytes, std::size_t(rowBytes));
    }
    if (wide) SwapBytePairs(out + (Layout.Height - 1) * rowBytes, std::size_t(rowBytes));
    return true;
}

}  // namespace zarn::ex9::codec
