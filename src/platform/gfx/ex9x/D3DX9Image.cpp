#include "platform/gfx/ex9x/D3DX9Image.h"

#include <Imath/half.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/Errors.h"
#include "platform/gfx/ex9/Formats.h"
#include "platform/gfx/ex9/detail/Core.h"
#include "platform/gfx/ex9x/detail/BmpFormat.h"
#include "platform/gfx/ex9x/detail/ImageCodec.h"
#include "platform/gfx/ex9x/detail/ImageDecoderProtocol.h"
#include "utils/AnsiText.h"
#include "utils/FileUtils.h"
#include "utils/HelperAbandon.h"

namespace zarn::ex9 {

namespace {

// madvise's MADV_POPULATE_WRITE (Linux 5.14), named here for older headers.
constexpr int kPopulateWrite = 23;

thread_local std::string tLastError;

HRESULT Fail(HRESULT Result, const std::string& Reason) {
    tLastError = Reason;
    return Result;
}

HRESULT InvalidData(const std::string& Reason) { return Fail(D3DXERR_INVALIDDATA, Reason); }

// A picture file opened once, without waiting (OpenRegularFileToRead: a FIFO
// or a device is refused at once). Its size, its first bytes and the
// decoder's pixels all come through this one descriptor: the header was read
// from a second open of the name, which waited for good on a FIFO swapped in
// after the decoder's open (a frame, or a loader thread, stopped for good),
// and a size taken from the name said "cannot be read" of a file that was
// there.
class PictureFile {
public:
    PictureFile() = default;
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;
    ~PictureFile() {
        if (FFd >= 0) ::close(FFd);
    }
    // D3D_OK, or D3DERR_NOTAVAILABLE with the reason: "the file does not
    // exist", what it is instead ("it is a FIFO, not a regular file"), or
    // that it is too large to load.
    HRESULT Open(const std::string& FileName) {
        if (FileName.empty()) return Fail(D3DERR_NOTAVAILABLE, "the file does not exist");
        std::string why;
        FFd = OpenRegularFileToRead(FileName, why);
        if (FFd < 0) {
            if (why == std::strerror(ENOENT)) return Fail(D3DERR_NOTAVAILABLE, "the file does not exist");
            if (!why.empty()) why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
            if (!why.empty() && why.back() == '.') why.pop_back();
            return Fail(D3DERR_NOTAVAILABLE, why.empty() ? std::string("the file cannot be read") : why);
        }
        struct stat info {};
        if (::fstat(FFd, &info) != 0) return Fail(D3DERR_NOTAVAILABLE, "the file cannot be read");
        FSize = std::uint64_t(info.st_size);
        if (FSize > kImageMaxFileBytes) return Fail(D3DERR_NOTAVAILABLE, "the file is too large to load");
        return D3D_OK;
    }
    int Fd() const { return FFd; }
    std::uint64_t Size() const { return FSize; }
    // The descriptor, for a source that takes it.
    int Take() { return std::exchange(FFd, -1); }

private:
    int FFd = -1;
    std::uint64_t FSize = 0;
};

// ---------------------------------------------------------------------------
// Recognising a file by its first bytes

struct FileKind {
    D3DXIMAGE_FILEFORMAT Format;
    const char* Reader;  // the decoder's format name
};

bool StartsWith(const BYTE* Data, UINT Size, const char* Magic) {
    const size_t n = std::strlen(Magic);
    return Size >= n && std::memcmp(Data, Magic, n) == 0;
}

// Targa files carry no magic number: the header's fields must be plausible.
bool LooksLikeTarga(const BYTE* d, UINT Size) {
    if (Size < 18) return false;
    const BYTE colorMapType = d[1], imageType = d[2], bits = d[16];
    const bool typeOk = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                        imageType == 10 || imageType == 11;
    const bool bitsOk = bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
    const UINT width = d[12] | (d[13] << 8), height = d[14] | (d[15] << 8);
    return colorMapType <= 1 && typeOk && bitsOk && width > 0 && height > 0;
}

bool Sniff(const BYTE* d, UINT Size, FileKind& Kind) {
    if (StartsWith(d, Size, "BM"))
        Kind = {D3DXIFF_BMP, "bmp"};
    else if (StartsWith(d, Size, "\xFF\xD8\xFF"))
        Kind = {D3DXIFF_JPG, "jpeg"};
    else if (StartsWith(d, Size, "\x89PNG\r\n\x1A\n"))
        Kind = {D3DXIFF_PNG, "pngrows"};
    else if (StartsWith(d, Size, "DDS "))
        Kind = {D3DXIFF_DDS, "dds"};
    else if (StartsWith(d, Size, "#?RADIANCE") || StartsWith(d, Size, "#?RGBE"))
        Kind = {D3DXIFF_HDR, "hdr"};
    else if (StartsWith(d, Size, "PF") || StartsWith(d, Size, "Pf"))
        Kind = {D3DXIFF_PFM, "pfm"};
    else if (Size >= 2 && d[0] == 'P' && d[1] >= '2' && d[1] <= '6' && d[1] != '4')
        Kind = {D3DXIFF_PPM, "pnmvalues"};
    else if (Size >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6')
        Kind = {D3DXIFF_PPM, "pnm"};
    else if (LooksLikeTarga(d, Size))
        Kind = {D3DXIFF_TGA, "targa"};
    else
        return false;
    return true;
}

// Little-endian fields of a file header (the caller checks the header is long enough).
std::uint32_t HeaderU16(const BYTE* d, size_t At) { return std::uint32_t(d[At] | (d[At + 1] << 8)); }
std::uint32_t HeaderU32(const BYTE* d, size_t At) { return HeaderU16(d, At) | (HeaderU16(d, At + 2) << 16); }

// The bytes a DDS file of Width x Height x Depth texels (Faces faces of
// Levels levels) needs, its 128-byte header included; 0 when its pixel format
// gives no fixed size (the extended header, other codings), left to the decoder.
std::uint64_t DdsFileBytes(const BYTE* d, UINT Size, std::uint64_t Width, std::uint64_t Height,
                           std::uint64_t Depth, std::uint64_t Faces, UINT Levels) {
    auto field = [&](size_t At) { return At + 4 <= Size ? HeaderU32(d, At) : 0u; };
    constexpr std::uint32_t kFourCC = 0x4;
    const std::uint32_t pixelFlags = field(80), fourCC = field(84), bits = field(88);
    std::uint64_t blockBytes = 0;  // 4 x 4 blocks; else whole texels of bits / 8 bytes
    if (pixelFlags & kFourCC) {
        if (fourCC == 0x31545844u)
            blockBytes = 8;  // "DXT1"
        else if ((fourCC & 0x00FFFFFFu) == 0x00545844u)
            blockBytes = 16;  // "DXT2".."DXT5"
        else
            return 0;
    } else if (bits == 0 || bits % 8) {
        return 0;
    }
    std::uint64_t need = 128;
    for (UINT level = 0; level < Levels; ++level) {
        const std::uint64_t w = std::max<std::uint64_t>(Width >> level, 1),
                            h = std::max<std::uint64_t>(Height >> level, 1);
        const std::uint64_t depth = std::max<std::uint64_t>(Depth >> level, 1);
        need +=
            Faces * depth * (blockBytes ? ((w + 3) / 4) * ((h + 3) / 4) * blockBytes : w * h * (bits / 8));
    }
    return need;
}

// The faces of a DDS cube map as the decoder reads them: a cube map that
// names none of its faces is still decoded as six (counted as none, a header
// of a cube of 2,057-texel faces passed on 137 bytes, and the decoder worked
// through the faces it made up for half a minute).
std::uint64_t DdsCubeFaces(const BYTE* d, UINT Size) {
    const std::uint32_t caps2 = Size >= 116 ? HeaderU32(d, 112) : 0;
    const int faces = std::popcount(caps2 & 0xFC00u);
    return faces ? std::uint64_t(faces) : 6;
}

// Whether the channel masks of an uncompressed DDS file describe channels: every
// channel its flags name has a mask of one unbroken run of bits inside a whole number
// of bytes per texel. The decoder spins without end on a file whose RGB flag comes
// with an empty green or blue mask, or with no bits per texel.
bool DdsMasksSound(const BYTE* d, UINT Size) {
    if (Size < 108) return true;  // too short for a pixel format: the decoder refuses it
    auto field = [&](size_t At) { return HeaderU32(d, At); };
    constexpr std::uint32_t kAlphaPixels = 0x1, kAlpha = 0x2, kFourCC = 0x4, kLuminance = 0x20000;
    const std::uint32_t flags = field(80);
    if (flags & kFourCC) return true;
    auto run = [](std::uint32_t Mask) {
        if (Mask == 0) return false;
        while (!(Mask & 1)) Mask >>= 1;
        return (Mask & (Mask + 1)) == 0;
    };
    const std::uint32_t bits = field(88), r = field(92), g = field(96), b = field(100), a = field(104);
    // Without a four-character code the texels are read through the masks,
    // whatever the flags say: a channel read through a mask of 0 spun the
    // decoder for good (an alpha-only picture without its alpha mask, a
    // picture flagged as neither colour nor luminance).
    if (bits == 0 || bits > 32 || bits % 8) return false;
    const std::uint32_t inBits = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    if ((r | g | b | a) & ~inBits) return false;
    // Only a picture flagged as alpha alone is decoded as one channel; beside
    // the alpha-pixels flag it is read as colour through its masks, and colour
    // masks of 0 spun the decoder as above.
    const bool alphaOnly = flags == kAlpha;
    if (flags & kLuminance) {
        if (!run(r)) return false;
    } else if (!alphaOnly && !(run(r) && run(g) && run(b))) {
        return false;
    }
    if ((flags & (kAlphaPixels | kAlpha)) && !run(a)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Working pictures: four floats (r, g, b, a) per pixel, top row first

// An allocator whose vectors leave new floats as they come (value-initialising
// is left to the caller): a picture's reading writes every float of it, and
// zeroing hundreds of megabytes first took seconds on a busy machine, in a
// step that a quit could not call off.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* At) noexcept {
        ::new (static_cast<void*>(At)) U;
    }
    template <typename U, typename... A>
    void construct(U* At, A&&... Args) {
        ::new (static_cast<void*>(At)) U(std::forward<A>(Args)...);
    }
};

struct Picture {
    UINT Width = 0, Height = 0;
    std::vector<float, UninitializedAllocator<float>> Pixels;
    float* At(UINT x, UINT y) { return &Pixels[(size_t(y) * Width + x) * 4]; }
    const float* At(UINT x, UINT y) const { return &Pixels[(size_t(y) * Width + x) * 4]; }
    void Resize(UINT W, UINT H) {
        Width = W, Height = H;
        Pixels.assign(size_t(W) * H * 4, 0.0f);
    }
    // The size for a reading that writes every float (left as they come).
    void ResizeToRead(UINT W, UINT H) {
        Width = W, Height = H;
        Pixels.resize(size_t(W) * H * 4);
    }
};

// A mip level as the decoder gives it: Depth slices of Width x Height pixels of
// Channels values in the picture's own type (bytes, 16-bit values or floats),
// top row first. The loader converts it where it reads it: into a texture
// format's rows, or into working pixels where a step needs them.
struct LevelPixels {
    UINT Width = 0, Height = 0, Depth = 1;
    int Channels = 0;
    codec::TKLevelPixels Values;
};

// The working pixels of row Y of slice Z (Width texels of four floats): each
// value as the image library converts it to a float, grey spread to red, green
// and blue, alpha 1 where the picture has none.
void ExpandRow(const LevelPixels& L, UINT Z, UINT Y, float* Out) {
    const size_t c = size_t(L.Channels);
    const size_t first = (size_t(Z) * L.Height + Y) * L.Width * c;
    auto spread = [&](auto Value) {
        for (size_t x = 0; x < L.Width; ++x, Out += 4) {
            const size_t i = first + x * c;
            if (c <= 2) {
                Out[0] = Out[1] = Out[2] = Value(i);
                Out[3] = c == 2 ? Value(i + 1) : 1.0f;
            } else {
                Out[0] = Value(i), Out[1] = Value(i + 1), Out[2] = Value(i + 2);
                Out[3] = c >= 4 ? Value(i + 3) : 1.0f;
            }
        }
    };
    static const auto kByteFloats = [] {
        std::array<float, 256> table{};
        for (int i = 0; i < 256; ++i) table[size_t(i)] = float(i) * (1.0f / 255.0f);
        return table;
    }();
    switch (L.Values.Type) {
        case codec::TKPixelType::UInt8: {
            const auto* v = static_cast<const std::uint8_t*>(L.Values.Data);
            spread([&](size_t i) { return kByteFloats[v[i]]; });
            break;
        }
        case codec::TKPixelType::UInt16: {
            const auto* v = static_cast<const std::uint16_t*>(L.Values.Data);
            spread([&](size_t i) { return float(v[i]) * (1.0f / 65535.0f); });
            break;
        }
        default: {
            const auto* v = static_cast<const float*>(L.Values.Data);
            spread([&](size_t i) { return v[i]; });
        }
    }
}

// Every slice of L as working pixels.
HRESULT ExpandSlices(const LevelPixels& L, std::vector<Picture>& Out) {
    Out.assign(L.Depth, Picture());
    for (UINT z = 0; z < L.Depth; ++z) {
        Picture& slice = Out[z];
        slice.ResizeToRead(L.Width, L.Height);
        for (UINT y = 0; y < L.Height; ++y) {
            // Work called off ends here too (a big picture's spreading takes a while).
            if (y % 256 == 0 && ThreadWorkAbandoned()) return Fail(E_ABORT, "the load was called off");
            ExpandRow(L, z, y, slice.At(0, y));
        }
    }
    return D3D_OK;
}

// What a refusal for size says of the limits.
const std::string kImageLimitText = " (at most " + std::to_string(kImageMaxDimension) +
                                    " texels on a side and " + std::to_string(kImageMaxTexels) + " in all)";

// The texels of every face or slice together stay within kImageMaxTexels (four
// floats a texel: a float texture, or the loader's working pixels).
bool SizeAllowed(std::uint64_t Width, std::uint64_t Height, std::uint64_t Depth) {
    return Width > 0 && Height > 0 && Depth > 0 && Width <= kImageMaxDimension &&
           Height <= kImageMaxDimension && Depth <= kImageMaxDimension &&
           Width * Height * Depth <= kImageMaxTexels;
}

// "W x H", or "W x H x D" for a volume.
std::string SizeText(std::uint64_t Width, std::uint64_t Height, std::uint64_t Depth) {
    return std::to_string(Width) + " x " + std::to_string(Height) +
           (Depth > 1 ? " x " + std::to_string(Depth) : "");
}

// What a file's header declares, read before any decoder sees the file:
// the picture's size, and the fewest bytes a file of that header can hold
// (0 when the coding allows any length).
struct DeclaredPicture {
    std::uint64_t Width = 0, Height = 0, Depth = 1;
    std::uint64_t MinimumBytes = 0;
    std::string Refusal;  // the header itself is refused
};

// BMP: the header the decoder process's own BMP reader reads (BmpFormat.h).
bool DeclaredBmp(const BYTE* d, UINT Size, DeclaredPicture& Out) {
    codec::TKBmpHeader header;
    Out.Refusal = codec::ReadBmpHeader(d, Size, header);
    Out.Width = std::uint64_t(std::max<std::int64_t>(header.Width, 0));
    Out.Height = std::uint64_t(std::max<std::int64_t>(header.Rows, 0));
    Out.MinimumBytes = Out.Refusal.empty() ? header.MinimumFileBytes() : 0;
    return true;
}

// DDS. The decoder walks the mip chains of the faces before the one it reads,
// level by level, as many levels as the header claims: a claim of 1.5 billion
// levels on a picture of 2 x 1 held it for minutes. No picture of 32-bit sides
// has more than 32.
bool DeclaredDds(const BYTE* d, UINT Size, DeclaredPicture& Out) {
    if (Size < 128) return false;  // too short for a header: the decoder refuses it
    const auto u32 = [&](UINT At) { return HeaderU32(d, At); };
    constexpr std::uint32_t kMipMapCount = 0x20000, kDepth = 0x800000, kCube = 0x200, kVolume = 0x200000;
    const std::uint32_t flags = u32(8), levels = (flags & kMipMapCount) ? std::max(u32(28), 1u) : 1u;
    if (levels > codec::KMostLevels) {
        Out.Refusal = "the image is damaged (its header claims " + std::to_string(levels) + " mip levels)";
        return true;
    }
    const std::uint32_t caps2 = u32(112);
    Out.Width = u32(16), Out.Height = u32(12);
    Out.Depth = (flags & kDepth) && (caps2 & kVolume) ? std::max(u32(24), 1u) : 1u;
    const std::uint64_t faces = (caps2 & kCube) ? DdsCubeFaces(d, Size) : 1;
    // Levels past a 1 x 1 one are not counted: a file may claim more than its chain.
    const UINT chain = UINT(std::bit_width(std::max({Out.Width, Out.Height, Out.Depth, std::uint64_t(1)})));
    Out.MinimumBytes =
        DdsFileBytes(d, Size, Out.Width, Out.Height, Out.Depth, faces, std::min(levels, chain));
    return true;
}

// Text headers (PNM, PFM, HDR): numbers and words between blanks, "#" comments
// in PNM headers.
class HeaderText {
public:
    HeaderText(const BYTE* d, UINT Size, UINT From) : FData(d), FSize(Size), FAt(From) {}
    bool Number(std::uint64_t& Value, bool Comments = false) {
        SkipBlanks(Comments);
        Value = 0;
        UINT digits = 0;
        for (; FAt < FSize && FData[FAt] >= '0' && FData[FAt] <= '9' && digits < 12; ++FAt, ++digits)
            Value = Value * 10 + (FData[FAt] - '0');
        return digits > 0 && digits < 12;
    }
    std::string Word() {
        SkipBlanks(false);
        std::string word;
        while (FAt < FSize && !IsBlank(FData[FAt]) && word.size() < 32) word += char(FData[FAt++]);
        return word;
    }
    // Past the one blank that ends a header; false at the end of the head.
    bool EndOfHeader() {
        if (FAt >= FSize || !IsBlank(FData[FAt])) return false;
        ++FAt;
        return true;
    }
    // Past the next empty line (the end of an HDR file's variables).
    bool PastEmptyLine() {
        for (; FAt + 1 < FSize; ++FAt)
            if (FData[FAt] == '\n' && FData[FAt + 1] == '\n') {
                FAt += 2;
                return true;
            }
        return false;
    }
    UINT At() const { return FAt; }

private:
    static bool IsBlank(BYTE c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }
    void SkipBlanks(bool Comments) {
        while (FAt < FSize && (IsBlank(FData[FAt]) || (Comments && FData[FAt] == '#')))
            if (FData[FAt] == '#')
                while (FAt < FSize && FData[FAt] != '\n') ++FAt;
            else
                ++FAt;
    }
    const BYTE* FData;
    UINT FSize, FAt;
};

// PNM (P1 to P6) and PFM: binary values follow the header's last blank; a
// plain (text) value takes at least a digit, and but for P1's, a blank.
bool DeclaredPnm(const BYTE* d, UINT Size, DeclaredPicture& Out) {
    if (Size < 2) return false;
    const char kind = char(d[1]);
    const bool pfm = kind == 'F' || kind == 'f';
    HeaderText text(d, Size, 2);
    std::uint64_t largest = 1;
    if (!text.Number(Out.Width, !pfm) || !text.Number(Out.Height, !pfm)) return false;
    if (pfm) {
        const std::string scale = text.Word();
        if (scale.empty()) return false;
    } else if (kind != '1' && kind != '4' &&
               (!text.Number(largest, true) || largest == 0 || largest > 65535)) {
        return false;
    }
    if (!text.EndOfHeader()) return false;
    const std::uint64_t pixels = Out.Width * Out.Height;
    const std::uint64_t samples = pixels * (kind == '3' || kind == '6' || kind == 'F' ? 3 : 1);
    const std::uint64_t sampleBytes = pfm ? 4 : largest > 255 ? 2 : 1;
    std::uint64_t body = 0;
    switch (kind) {
        case '1':
            body = pixels;
            break;
        case '2':
        case '3':
            body = samples ? 2 * samples - 1 : 0;
            break;
        case '4':
            body = (Out.Width + 7) / 8 * Out.Height;
            break;
        default:
            body = samples * sampleBytes;
    }
    Out.MinimumBytes = text.At() + body;
    return true;
}

// TGA: the pixels follow the id and the colour map; a run-length coded
// packet holds at most 128 pixels in a byte and one pixel's value.
bool DeclaredTga(const BYTE* d, UINT Size, DeclaredPicture& Out) {
    if (Size < 18) return false;
    const std::uint64_t type = d[2], mapEntries = HeaderU16(d, 5), mapBits = d[7], bits = d[16];
    Out.Width = HeaderU16(d, 12), Out.Height = HeaderU16(d, 14);
    const std::uint64_t pixelBytes = (bits + 7) / 8, pixels = Out.Width * Out.Height;
    const std::uint64_t head = 18 + d[0] + (d[1] ? mapEntries * ((mapBits + 7) / 8) : 0);
    Out.MinimumBytes = head + (type >= 9 ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes);
    return true;
}

// HDR: after the variables, the size line ("-Y 480 +X 640": scan lines, then
// their length). A scan line is four bytes a pixel, or run-length coded in
// each of its four channels (lengths 8 to 32,767 only) after a four-byte mark,
// a run taking two bytes for at most 127 pixels.
bool DeclaredHdr(const BYTE* d, UINT Size, DeclaredPicture& Out) {
    HeaderText text(d, Size, 0);
    if (!text.PastEmptyLine()) return false;
    std::uint64_t lines = 0, length = 0;
    const std::string first = text.Word();
    if (first.size() != 2 || !text.Number(lines)) return false;
    const std::string second = text.Word();
    if (second.size() != 2 || !text.Number(length)) return false;
    const bool rows = first[1] == 'Y';
    Out.Width = rows ? length : lines, Out.Height = rows ? lines : length;
    const std::uint64_t line =
        length >= 8 && length <= 0x7FFF ? std::min(4 * length, 4 + 8 * ((length + 126) / 127)) : 4 * length;
    Out.MinimumBytes = text.At() + lines * line;
    return true;
}

// PNG: its rows, each a filter byte and its samples, are deflated, and
// deflate codes at most 1,032 bytes in one (a match of 258 in two bits).
bool DeclaredPng(const BYTE* d, UINT Size, DeclaredPicture& Out) {
    if (Size < 29 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
    const auto be32 = [&](UINT At) {
        return (std::uint32_t(d[At]) << 24) | (std::uint32_t(d[At + 1]) << 16) |
               (std::uint32_t(d[At + 2]) << 8) | d[At + 3];
    };
    Out.Width = be32(16), Out.Height = be32(20);
    const std::uint64_t bits = d[24], colour = d[25];
    const std::uint64_t samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    const std::uint64_t rows = Out.Height * (1 + (Out.Width * samples * bits + 7) / 8);
    Out.MinimumBytes = 8 + rows / 1032;
    return true;
}

// Why a file must not reach the decoder (empty when it may): a header the
// decoder would misread, a picture beyond what can be loaded, or a file too
// short for the pixels its header declares, which its size alone shows (a PFM
// header of 19 bytes declaring 16,384 x 2,048 pixels held the frame for 22 s
// and took 637 MB before the decoder found the pixels missing). Head holds the
// file's first bytes, FileSize is its length.
std::string HeaderRefusal(D3DXIMAGE_FILEFORMAT Format, const BYTE* Head, UINT HeadSize,
                          std::uint64_t FileSize) {
    DeclaredPicture declared;
    bool known = false;
    switch (Format) {
        case D3DXIFF_BMP:
            known = DeclaredBmp(Head, HeadSize, declared);
            break;
        case D3DXIFF_DDS:
            known = DeclaredDds(Head, HeadSize, declared);
            break;
        case D3DXIFF_PPM:
        case D3DXIFF_PFM:
            known = DeclaredPnm(Head, HeadSize, declared);
            break;
        case D3DXIFF_TGA:
            known = DeclaredTga(Head, HeadSize, declared);
            break;
        case D3DXIFF_HDR:
            known = DeclaredHdr(Head, HeadSize, declared);
            break;
        case D3DXIFF_PNG:
            known = DeclaredPng(Head, HeadSize, declared);
            break;
        default:
            break;
    }
    if (!known) return {};
    // A size beyond the limits is the first reason, whatever else is wrong.
    const bool sized = declared.Width > 0 && declared.Height > 0 && declared.Depth > 0;
    if (sized && !SizeAllowed(declared.Width, declared.Height, declared.Depth))
        return "the picture's size (" + SizeText(declared.Width, declared.Height, declared.Depth) +
               ") is beyond what can be loaded" + kImageLimitText;
    if (!declared.Refusal.empty()) return declared.Refusal;
    if (!sized) return "the picture's header is damaged (it has no size)";
    if (declared.MinimumBytes > FileSize)
        return "the image is damaged or cut short (its header declares " +
               SizeText(declared.Width, declared.Height, declared.Depth) + " pixels, which take at least " +
               std::to_string(declared.MinimumBytes) + " bytes; the file has " + std::to_string(FileSize) +
               ")";
    return {};
}

// One decoder over bytes in memory (which must outlive it).
class Decoder {
public:
    HRESULT Open(const void* Data, UINT Size) {
        if (!Data || Size == 0) return Start(nullptr, 0, 0, NoSource);
        auto* bytes = static_cast<const BYTE*>(Data);
        return Start(bytes, Size, Size, [&](codec::IKImageCodec& C) { return C.MemorySource(bytes, Size); });
    }

    // Reads the file through the decoder (only what the decoder asks for: the header,
    // when only the information is wanted), its header read through the same descriptor.
    HRESULT OpenFile(PictureFile& File) {
        // Enough for every header the checks read (an HDR file's variables may run long).
        std::vector<BYTE> head(4096);
        std::size_t got = 0;
        while (got < head.size()) {
            const ssize_t n = ::pread(File.Fd(), head.data() + got, head.size() - got, off_t(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return InvalidData(std::string("the file cannot be read (") + std::strerror(errno) + ")");
            if (n == 0) break;
            got += std::size_t(n);
        }
        if (got == 0) return Start(nullptr, 0, 0, NoSource);
        return Start(head.data(), UINT(got), File.Size(), [&](codec::IKImageCodec& C) {
            std::unique_ptr<codec::IKImageSource> source = C.DescriptorSource(File.Take());
            return source;
        });
    }

    // MakeSource gives the decoder's source once the file is known to be a
    // picture. Head holds the first HeadSize bytes of the FileSize bytes of the file.
    template <typename SourceMaker>
    HRESULT Start(const BYTE* Head, UINT HeadSize, std::uint64_t FileSize, SourceMaker&& MakeSource) {
        tLastError.clear();
        if (!Head || HeadSize == 0) return InvalidData("the file is empty");
        if (!Sniff(Head, HeadSize, FKind)) return InvalidData("the file is no image file of a known format");
        if (FKind.Format == D3DXIFF_DDS && !DdsMasksSound(Head, HeadSize))
            return InvalidData("the image is damaged (its colour channels are not described)");
        const std::string refusal = HeaderRefusal(FKind.Format, Head, HeadSize, FileSize);
        if (!refusal.empty()) return InvalidData(refusal);
        // The header checks above give the better message for the faults they
        // know; the defence is the decoder process, where every other fault of
        // the image library on a hostile file ends.
        codec::IKImageCodec* imageCodec = codec::DecoderCodec();
        FMemory = MakeSource(*imageCodec);
        FInput = imageCodec->CreateReader(FKind.Reader);
        if (!FInput) return InvalidData("no decoder for this image format");
        codec::TKImageLayout spec;
        if (!FInput->Open(FMemory.get(), std::string("image.") + FKind.Reader, spec))
            return DecodeError("cannot be read");
        FSpec = spec;
        if (!SizeAllowed(std::uint64_t(std::max(spec.Width, 0)), std::uint64_t(std::max(spec.Height, 0)),
                         std::uint64_t(std::max(spec.Depth, 1))) ||
            spec.Channels < 1)
            return InvalidData("the picture's size (" +
                               SizeText(std::uint64_t(std::max(spec.Width, 0)),
                                        std::uint64_t(std::max(spec.Height, 0)),
                                        std::uint64_t(std::max(spec.Depth, 1))) +
                               ") is beyond what can be loaded" + kImageLimitText);
        FillInfo();
        // A cube map's six faces are cut out of the decoded picture at the
        // face size the information gives (its width): a header of a wide,
        // flat picture marked as a cube asked for six faces of gigabytes.
        if (Info.ResourceType == D3DRTYPE_CUBETEXTURE && !SizeAllowed(Info.Width, Info.Width, 6))
            return InvalidData("the cube map's faces (" + std::to_string(Info.Width) + " x " +
                               std::to_string(Info.Width) + ") are beyond what can be loaded" +
                               kImageLimitText);
        // Every level the decoder found, as the decoder reads the file (it
        // does not always notice a short volume or cube map).
        if (Info.ImageFileFormat == D3DXIFF_DDS &&
            DdsFileBytes(Head, HeadSize, Info.Width, Info.Height, Info.Depth,
                         Info.ResourceType == D3DRTYPE_CUBETEXTURE ? DdsCubeFaces(Head, HeadSize) : 1,
                         Info.MipLevels) > FileSize)
            return InvalidData("the image is damaged or cut short (the file ends before its last level)");
        return D3D_OK;
    }

    // Mip level Level of the picture as working pixels (the first slice of a volume).
    HRESULT Read(UINT Level, Picture& Out) {
        std::vector<Picture> slices;
        const HRESULT hr = ReadSlices(Level, slices);
        if (SUCCEEDED(hr)) Out = std::move(slices.front());
        return hr;
    }

    // Every slice of mip level Level (one for flat pictures; a cube map's six faces stand
    // one below the other).
    HRESULT ReadSlices(UINT Level, std::vector<Picture>& Out) {
        LevelPixels pixels;
        const HRESULT hr = ReadPixels(Level, pixels);
        if (FAILED(hr)) return hr;
        return ExpandSlices(pixels, Out);
    }

    // Mip level Level as the decoder gives it, in the picture's own type (the
    // decoder process's answer, mapped: no copy).
    HRESULT ReadPixels(UINT Level, LevelPixels& Out) {
        // Work called off sets no picture's memory aside (hundreds of megabytes).
        if (ThreadWorkAbandoned()) return Fail(E_ABORT, "the load was called off");
        codec::TKImageLayout spec = FSpec;
        if (Level > 0) {
            if (!FInput->SeekLevel(int(Level), spec)) return DecodeError("has no such mip level");
            if (!SizeAllowed(std::uint64_t(std::max(spec.Width, 0)), std::uint64_t(std::max(spec.Height, 0)),
                             std::uint64_t(std::max(spec.Depth, 1))))
                return InvalidData("a mip level's size (" +
                                   SizeText(std::uint64_t(std::max(spec.Width, 0)),
                                            std::uint64_t(std::max(spec.Height, 0)),
                                            std::uint64_t(std::max(spec.Depth, 1))) +
                                   ") is beyond what can be loaded" + kImageLimitText);
        }
        if (spec.Channels < 1) return DecodeError("has no channels");
        Out.Width = UINT(spec.Width), Out.Height = UINT(spec.Height),
        Out.Depth = UINT(std::max(spec.Depth, 1));
        Out.Channels = spec.Channels;
        const std::uint64_t values =
            std::uint64_t(Out.Width) * Out.Height * Out.Depth * std::uint64_t(Out.Channels);
        if (!FInput->ReadLevelPixels(int(Level), Out.Channels, values, Out.Values) ||
            Out.Values.Values != values)
            return ThreadWorkAbandoned() ? Fail(E_ABORT, "the load was called off")
                                         : DecodeError("is damaged or cut short");
        return D3D_OK;
    }

    // The size the decoder gives mip level Level (a cube map's: one face), or false
    // when the file has no such level.
    bool LevelSize(UINT Level, UINT& Width, UINT& Height, UINT& Depth) {
        codec::TKImageLayout spec;
        if (!FInput->SeekLevel(int(Level), spec)) return false;
        const bool cube = Info.ResourceType == D3DRTYPE_CUBETEXTURE;
        Width = UINT(std::max(cube ? spec.FullWidth : spec.Width, 0));
        Height = UINT(std::max(cube ? spec.FullHeight : spec.Height, 0));
        Depth = UINT(std::max(spec.Depth, 1));
        return true;
    }

    D3DXIMAGE_INFO Info;

private:
    static std::unique_ptr<codec::IKImageSource> NoSource(codec::IKImageCodec&) { return nullptr; }

    HRESULT DecodeError(const std::string& What) {
        const std::string detail = FInput ? FInput->Error() : std::string();
        return InvalidData("the image " + What + (detail.empty() ? std::string() : " (" + detail + ")"));
    }

    void FillInfo() {
        Info.Width = UINT(FSpec.Width);
        Info.Height = UINT(FSpec.Height);
        Info.Depth = UINT(std::max(FSpec.Depth, 1));
        Info.ImageFileFormat = FKind.Format;
        Info.MipLevels = 1;
        codec::TKImageLayout level;
        while (Info.MipLevels < 32 && FInput->SeekLevel(int(Info.MipLevels), level)) ++Info.MipLevels;
        codec::TKImageLayout first;
        FInput->SeekLevel(0, first);
        const std::string& texture = FSpec.TextureFormat;
        Info.ResourceType = texture.find("CubeFace") != std::string::npos ? D3DRTYPE_CUBETEXTURE
                            : Info.Depth > 1                              ? D3DRTYPE_VOLUMETEXTURE
                                                                          : D3DRTYPE_TEXTURE;
        // A cube map's faces stand one below the other; the information gives one face.
        if (Info.ResourceType == D3DRTYPE_CUBETEXTURE) Info.Height = UINT(std::max(FSpec.FullHeight, 1));
        const std::string& compression = FSpec.Compression;
        const int n = FSpec.Channels;
        const codec::TKPixelType type = FSpec.Type;
        if (compression == "DXT1")
            Info.Format = D3DFMT_DXT1;
        else if (compression == "DXT2")
            Info.Format = D3DFMT_DXT2;
        else if (compression == "DXT3")
            Info.Format = D3DFMT_DXT3;
        else if (compression == "DXT4")
            Info.Format = D3DFMT_DXT4;
        else if (compression == "DXT5")
            Info.Format = D3DFMT_DXT5;
        else if (type == codec::TKPixelType::Float || type == codec::TKPixelType::Half)
            Info.Format = n == 1 ? D3DFMT_R32F : D3DFMT_A32B32G32R32F;
        else if (type == codec::TKPixelType::UInt16)
            Info.Format = n <= 2 ? D3DFMT_L16 : D3DFMT_A16B16G16R16;
        else
            Info.Format = n == 1   ? D3DFMT_L8
                          : n == 2 ? D3DFMT_A8L8
                          : n == 3 ? D3DFMT_X8R8G8B8
                                   : D3DFMT_A8R8G8B8;
    }

    FileKind FKind{};
    codec::TKImageLayout FSpec;
    std::unique_ptr<codec::IKImageSource> FMemory;
    std::unique_ptr<codec::IKImageReader> FInput;
};

// ---------------------------------------------------------------------------
// Colour key, sRGB, resampling

// v in 0..1 to 0..255, rounded half away from zero (as lround, without its
// call: the sum of a float and a half is exact in a double); NaN gives 0.
BYTE ToByte(float v) {
    const float x = std::clamp(v, 0.0f, 1.0f) * 255.0f;
    return x >= 0.0f ? BYTE(int(double(x) + 0.5)) : BYTE(0);
}

D3DCOLOR ToColor(const float* p) {
    return (D3DCOLOR(ToByte(p[3])) << 24) | (D3DCOLOR(ToByte(p[0])) << 16) | (D3DCOLOR(ToByte(p[1])) << 8) |
           ToByte(p[2]);
}

void ApplyColorKey(Picture& P, D3DCOLOR Key) {
    if (Key == 0) return;
    for (size_t i = 0; i < P.Pixels.size(); i += 4)
        if (ToColor(&P.Pixels[i]) == Key) std::fill_n(&P.Pixels[i], 4, 0.0f);
}

// Texels working pixels at P from or to sRGB (alpha as it is).
void ConvertSrgb(float* P, size_t Texels, bool ToLinear) {
    for (size_t i = 0; i < Texels * 4; i += 4)
        for (size_t c = 0; c < 3; ++c) {
            float& v = P[i + c];
            const float x = std::clamp(v, 0.0f, 1.0f);
            if (ToLinear)
                v = x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
            else
                v = x <= 0.0031308f ? x * 12.92f : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
        }
}

void ConvertSrgb(Picture& P, bool ToLinear) { ConvertSrgb(P.Pixels.data(), P.Pixels.size() / 4, ToLinear); }

// An index outside 0..Size-1 wrapped (the default) or mirrored at the edges.
int Address(int i, int Size, bool Mirror) {
    if (i >= 0 && i < Size) return i;
    if (!Mirror) return ((i % Size) + Size) % Size;
    const int period = 2 * Size;
    int m = ((i % period) + period) % period;
    return m < Size ? m : period - 1 - m;
}

// Weights of the source texels that make destination texel d along one axis.
struct Tap {
    int Index;
    float Weight;
};

std::vector<std::vector<Tap>> AxisTaps(UINT Source, UINT Dest, DWORD Kind, bool Mirror) {
    std::vector<std::vector<Tap>> taps(Dest);
    const double scale = double(Source) / double(Dest);
    for (UINT d = 0; d < Dest; ++d) {
        const double centre = (d + 0.5) * scale;  // in source texel units
        std::vector<Tap>& t = taps[d];
        if (Kind == D3DX_FILTER_POINT) {
            t.push_back({std::min(int(std::floor(centre)), int(Source) - 1), 1.0f});
            continue;
        }
        // Linear: a tent one texel wide; triangle: a tent as wide as the footprint;
        // box: the footprint itself.
        const double radius = Kind == D3DX_FILTER_LINEAR ? 1.0
                              : Kind == D3DX_FILTER_BOX  ? std::max(0.5, scale / 2)
                                                         : std::max(1.0, scale);
        const int first = int(std::floor(centre - radius - 0.5)),
                  last = int(std::ceil(centre + radius - 0.5));
        double sum = 0;
        for (int i = first; i <= last; ++i) {
            const double dist = std::abs(i + 0.5 - centre);
            double w;
            if (Kind == D3DX_FILTER_BOX)
                w = std::clamp(std::min(i + 1.0, centre + radius) - std::max(double(i), centre - radius), 0.0,
                               1.0);
            else
                w = std::max(0.0, 1.0 - dist / radius);
            if (w <= 0) continue;
            t.push_back({Address(i, int(Source), Mirror), float(w)});
            sum += w;
        }
        if (t.empty()) t.push_back({Address(int(std::floor(centre)), int(Source), Mirror), 1.0f}), sum = 1;
        for (Tap& tap : t) tap.Weight = float(tap.Weight / sum);
    }
    return taps;
}

// Runs Work(Begin, End) over the rows 0..Rows-1 in bands of at least MinRows rows,
// on Threads threads at most (the calling thread one of them); a row is made in its
// band as one thread alone would make it. False when a band's Work returned false.
bool InBands(UINT Rows, unsigned Threads, const std::function<bool(UINT Begin, UINT End)>& Work,
             UINT MinRows = 64) {
    const unsigned bands = std::max(1u, std::min(Threads, Rows / std::max(MinRows, 1u)));
    if (bands == 1) return Work(0, Rows);
    auto edge = [&](unsigned Band) { return UINT(std::uint64_t(Rows) * Band / bands); };
    std::vector<char> done(bands, 0);
    std::vector<std::thread> others;
    others.reserve(bands - 1);
    unsigned band = 1;
    try {
        for (; band < bands; ++band)
            others.emplace_back([&, band] { done[band] = Work(edge(band), edge(band + 1)) ? 1 : 0; });
    } catch (const std::system_error&) {
        // No thread to be had (a process at its limit): the rest on this one.
    }
    done[0] = Work(0, edge(1)) ? 1 : 0;
    for (; band < bands; ++band) done[band] = Work(edge(band), edge(band + 1)) ? 1 : 0;
    for (std::thread& other : others) other.join();
    return std::all_of(done.begin(), done.end(), [](char Done) { return Done != 0; });
}

// Bytes of a texture level whose rows are then written in bands on Threads
// threads. A big level's memory is set in place by the bands together first:
// the kernel's page faults and zeroing of an 8,192 x 4,096 picture's 128 MB
// were one thread's work (the vector's clearing) before its rows were shared
// out. The bytes are then cleared as any vector's are.
std::vector<BYTE> LevelBytes(size_t Size, unsigned Threads) {
    std::vector<BYTE> bytes;
    constexpr size_t kPage = 4096;
    if (Threads > 1 && Size >= (size_t(16) << 20)) {
        bytes.reserve(Size);
        const auto begin = (reinterpret_cast<std::uintptr_t>(bytes.data()) + kPage - 1) & ~std::uintptr_t(kPage - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(bytes.data()) + Size) & ~std::uintptr_t(kPage - 1);
        if (end > begin)
            InBands(UINT((end - begin) / kPage), Threads, [&](UINT First, UINT Last) {
                // Memory the vector owns, set in place without a write
                // (kernels before 5.14 refuse the advice: the clearing below
                // then faults the pages in as before).
                ::madvise(reinterpret_cast<void*>(begin + std::uintptr_t(First) * kPage),
                          size_t(Last - First) * kPage, kPopulateWrite);
                return true;
            });
    }
    bytes.resize(Size);
    return bytes;
}

// Where a resampling reads its source: Row(y, Scratch) gives row y of working
// pixels (Width texels of four floats), in Scratch or in memory of its own.
struct RowSource {
    UINT Width = 0, Height = 0;
    std::function<const float*(UINT y, float* Scratch)> Row;
};

RowSource RowsOf(const Picture& P) {
    return {P.Width, P.Height, [&P](UINT y, float*) { return P.At(0, y); }};
}

RowSource RowsOf(const LevelPixels& L) {
    return {L.Width, L.Height, [&L](UINT y, float* Scratch) {
                ExpandRow(L, 0, y, Scratch);
                return static_cast<const float*>(Scratch);
            }};
}

// Whether every destination texel along an axis is half of source texels 2d and
// 2d + 1 (a box, or a tent, at exactly half the size).
bool Halves(const std::vector<std::vector<Tap>>& Taps) {
    for (size_t d = 0; d < Taps.size(); ++d) {
        const std::vector<Tap>& t = Taps[d];
        if (t.size() != 2 || t[0].Index != int(2 * d) || t[1].Index != int(2 * d + 1) || t[0].Weight != 0.5f ||
            t[1].Weight != 0.5f)
            return false;
    }
    return true;
}

// A row of Width texels halving a row of 2 x Width across (Halves): the sums
// every resampling makes there, in its order.
void HalveAcross(const float* S, UINT Width, float* D) {
    for (UINT x = 0; x < Width; ++x, D += 4, S += 8)
        for (int c = 0; c < 4; ++c) D[c] = (0.0f + S[c] * 0.5f) + S[4 + c] * 0.5f;
}

// N values of two rows weighed into D, as a resampling sums two taps down a column.
void SumTwoRows(const float* A, float Wa, const float* B, float Wb, size_t N, float* D) {
    for (size_t i = 0; i < N; ++i) D[i] = (0.0f + A[i] * Wa) + B[i] * Wb;
}

// Source resized to Width x Height with Filter (kind and mirror bits). Equal sizes copy.
// The rows are filtered across as the filter down each column reaches them, a few at
// a time, not the whole picture first; every texel sums its taps in the same order.
// A resize is made in bands of rows on Threads threads at most (Source.Row must
// then be safe to call from each). Null when the work was called off.
std::optional<Picture> ResampleRows(const RowSource& Source, UINT Width, UINT Height, DWORD Filter,
                                    unsigned Threads = 1) {
    Picture out;
    std::vector<float> scratch(size_t(Source.Width) * 4);
    if (Source.Width == Width && Source.Height == Height) {
        out.ResizeToRead(Width, Height);
        for (UINT y = 0; y < Height; ++y) {
            if (y % 256 == 0 && ThreadWorkAbandoned()) return std::nullopt;
            const float* row = Source.Row(y, scratch.data());
            if (row != out.At(0, y)) std::memcpy(out.At(0, y), row, sizeof(float) * 4 * Width);
        }
        return out;
    }
    DWORD kind = Filter & 0xFFFF;
    if (kind == D3DX_FILTER_NONE) {
        // No scaling: the overlap is copied, the rest stays transparent black.
        out.Resize(Width, Height);
        for (UINT y = 0; y < std::min(Height, Source.Height); ++y)
            std::memcpy(out.At(0, y), Source.Row(y, scratch.data()),
                        sizeof(float) * 4 * std::min(Width, Source.Width));
        return out;
    }
    if (kind < D3DX_FILTER_POINT || kind > D3DX_FILTER_BOX) kind = D3DX_FILTER_TRIANGLE;
    const auto xs = AxisTaps(Source.Width, Width, kind, (Filter & D3DX_FILTER_MIRROR_U) != 0);
    const auto ys = AxisTaps(Source.Height, Height, kind, (Filter & D3DX_FILTER_MIRROR_V) != 0);
    // Source rows filtered across, the last few kept (the next output row mostly
    // reads rows the last one read).
    size_t most = 1;
    for (const auto& taps : ys) most = std::max(most, taps.size());
    struct Across {
        long Index = -1;
        std::vector<float> Texels;
    };
    // Across a halving box every texel is half of two.
    const bool halving = Halves(xs);
    out.ResizeToRead(Width, Height);
    const bool made = InBands(Height, Threads, [&](UINT Begin, UINT End) {
        std::vector<float> rowScratch(size_t(Source.Width) * 4);
        std::vector<Across> kept(most + 1);
        size_t next = 0;
        auto across = [&](UINT y) -> const float* {
            for (Across& a : kept)
                if (a.Index == long(y)) return a.Texels.data();
            Across& a = kept[next];
            next = (next + 1) % kept.size();
            a.Index = long(y);
            a.Texels.resize(size_t(Width) * 4);
            const float* s = Source.Row(y, rowScratch.data());
            float* d = a.Texels.data();
            if (halving) {
                HalveAcross(s, Width, d);
                return a.Texels.data();
            }
            for (UINT x = 0; x < Width; ++x, d += 4) {
                float sum[4] = {0, 0, 0, 0};
                for (const Tap& t : xs[x]) {
                    const float* from = s + size_t(t.Index) * 4;
                    for (int c = 0; c < 4; ++c) sum[c] += from[c] * t.Weight;
                }
                std::memcpy(d, sum, sizeof sum);
            }
            return a.Texels.data();
        };
        for (UINT y = Begin; y < End; ++y) {
            if ((y - Begin) % 64 == 0 && ThreadWorkAbandoned()) return false;
            float* d = out.At(0, y);
            const size_t n = size_t(Width) * 4;
            const std::vector<Tap>& taps = ys[y];
            if (taps.size() == 2) {
                // Two rows (a halving box): both at once, summed in the same order.
                const float* a = across(UINT(taps[0].Index));
                const float* b = across(UINT(taps[1].Index));
                SumTwoRows(a, taps[0].Weight, b, taps[1].Weight, n, d);
                continue;
            }
            std::fill_n(d, n, 0.0f);
            for (const Tap& t : taps) {
                const float* s = across(UINT(t.Index));
                for (size_t i = 0; i < n; ++i) d[i] += s[i] * t.Weight;
            }
        }
        return true;
    });
    if (!made) return std::nullopt;
    return out;
}

Picture Resample(const Picture& Source, UINT Width, UINT Height, DWORD Filter, unsigned Threads = 1) {
    std::optional<Picture> out = ResampleRows(RowsOf(Source), Width, Height, Filter, Threads);
    return out ? std::move(*out) : Picture();
}

// ---------------------------------------------------------------------------
// Writing pixels in a texture format

// Bits per channel (r, g, b, a) of the formats whose precision dithering helps.
bool LowBitChannels(D3DFORMAT Format, int Bits[4]) {
    auto set = [&](int r, int g, int b, int a) {
        Bits[0] = r, Bits[1] = g, Bits[2] = b, Bits[3] = a;
        return true;
    };
    switch (Format) {
        case D3DFMT_R5G6B5:
            return set(5, 6, 5, 8);
        case D3DFMT_X1R5G5B5:
            return set(5, 5, 5, 8);
        case D3DFMT_A1R5G5B5:
            return set(5, 5, 5, 1);
        case D3DFMT_A4R4G4B4:
            return set(4, 4, 4, 4);
        case D3DFMT_X4R4G4B4:
            return set(4, 4, 4, 8);
        case D3DFMT_R3G3B2:
            return set(3, 3, 2, 8);
        case D3DFMT_A8R3G3B2:
            return set(3, 3, 2, 8);
        default:
            return false;
    }
}

bool IsFloatFormat(D3DFORMAT Format) {
    return Format == D3DFMT_R32F || Format == D3DFMT_A32B32G32R32F || Format == D3DFMT_A16B16G16R16F;
}

bool CanWrite(D3DFORMAT Format) {
    if (IsFloatFormat(Format)) return true;
    const FormatInfo* f = FindFormat(Format);
    if (!f || (f->Flags & (fmfCompressed | fmfDepth)) || !(f->Flags & fmfTexture)) return false;
    BYTE probe[16] = {};
    return PackColor(Format, 0xFF808080u, probe);
}

UINT BytesPerPixel(D3DFORMAT Format) {
    switch (Format) {
        case D3DFMT_R32F:
            return 4;
        case D3DFMT_A32B32G32R32F:
            return 16;
        case D3DFMT_A16B16G16R16F:
            return 8;
        default:
            return FindFormat(Format)->BytesPerBlock;
    }
}

// Row Y of working pixels (Width texels) in Format at Out; false for a format
// that cannot be written.
bool WriteRow(const float* Row, UINT Width, UINT Y, D3DFORMAT Format, DWORD Filter, BYTE* Out) {
    static constexpr float kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    int bits[4];
    const bool dither =
        (Filter & (D3DX_FILTER_DITHER | D3DX_FILTER_DITHER_DIFFUSION)) && LowBitChannels(Format, bits);
    const UINT bpp = BytesPerPixel(Format);
    if (Format == D3DFMT_A32B32G32R32F) {
        std::memcpy(Out, Row, size_t(Width) * 16);
        return true;
    }
    if (Format == D3DFMT_A8R8G8B8 || Format == D3DFMT_X8R8G8B8) {
        for (UINT x = 0; x < Width; ++x) {
            const D3DCOLOR c = ToColor(Row + size_t(x) * 4);
            std::memcpy(Out + size_t(x) * 4, &c, 4);
        }
        return true;
    }
    for (UINT x = 0; x < Width; ++x) {
        const float* p = Row + size_t(x) * 4;
        BYTE* out = Out + size_t(x) * bpp;
        if (Format == D3DFMT_R32F) {
            std::memcpy(out, p, 4);
        } else if (Format == D3DFMT_A16B16G16R16F) {
            for (int c = 0; c < 4; ++c) {
                const std::uint16_t h = half(p[c]).bits();
                std::memcpy(out + 2 * c, &h, 2);
            }
        } else {
            float v[4] = {p[0], p[1], p[2], p[3]};
            if (dither)
                for (int c = 0; c < 4; ++c)
                    if (bits[c] < 8)
                        v[c] += ((kBayer[Y & 3][x & 3] + 0.5f) / 16.0f - 0.5f) / float((1 << bits[c]) - 1);
            if (!PackColor(Format, ToColor(v), out)) return false;
        }
    }
    return true;
}

// Rows of P in Format at Bits (Pitch bytes apart); false for a format that
// cannot be written, and when the work is called off (between bands of rows).
bool WritePixels(const Picture& P, D3DFORMAT Format, DWORD Filter, BYTE* Bits, size_t Pitch,
                 unsigned Threads = 1) {
    return InBands(P.Height, Threads, [&](UINT Begin, UINT End) {
        for (UINT y = Begin; y < End; ++y) {
            if ((y - Begin) % 256 == 0 && ThreadWorkAbandoned()) return false;
            if (!WriteRow(P.At(0, y), P.Width, y, Format, Filter, Bits + y * Pitch)) return false;
        }
        return true;
    });
}

// A 16-bit value as WriteRow writes it in a format of bytes.
const std::array<BYTE, 65536>& WordBytes() {
    static const auto table = [] {
        auto t = std::make_unique<std::array<BYTE, 65536>>();
        for (size_t i = 0; i < t->size(); ++i) (*t)[i] = ToByte(float(i) * (1.0f / 65535.0f));
        return t;
    }();
    return *table;
}

// Row Y of a picture in its own type written in Format, as WriteRow writes its
// working pixels, without making them where the format takes the values as they
// are (bytes in formats of bytes, 16-bit values through a table, floats in float
// formats); Scratch holds a row of working pixels for the others.
bool WriteLevelRow(const LevelPixels& L, UINT Y, D3DFORMAT Format, DWORD Filter, BYTE* Out, float* Scratch) {
    const size_t c = size_t(L.Channels), first = size_t(Y) * L.Width * c;
    const codec::TKPixelType type = L.Values.Type;
    const bool bytes = type == codec::TKPixelType::UInt8, words = type == codec::TKPixelType::UInt16;
    // Texel x as 0xAARRGGBB, for pictures of bytes or 16-bit values.
    auto color = [&](auto Value) {
        return [&, Value](size_t x) -> D3DCOLOR {
            const size_t i = first + x * c;
            const DWORD r = Value(i), g = c <= 2 ? r : Value(i + 1), b = c <= 2 ? r : Value(i + 2);
            const DWORD a = c == 2 ? Value(i + 1) : c >= 4 ? Value(i + 3) : 0xFF;
            return (a << 24) | (r << 16) | (g << 8) | b;
        };
    };
    auto write = [&](auto Color) {
        switch (Format) {
            case D3DFMT_A8R8G8B8:
            case D3DFMT_X8R8G8B8:
                for (size_t x = 0; x < L.Width; ++x) {
                    const D3DCOLOR v = Color(x);
                    std::memcpy(Out + 4 * x, &v, 4);
                }
                return true;
            case D3DFMT_L8:
                for (size_t x = 0; x < L.Width; ++x) Out[x] = BYTE(Color(x) >> 16);
                return true;
            default:
                // Formats without dithering take the colour as the working pixels give it.
                int low[4];
                if (LowBitChannels(Format, low) &&
                    (Filter & (D3DX_FILTER_DITHER | D3DX_FILTER_DITHER_DIFFUSION)))
                    return false;
                const UINT bpp = BytesPerPixel(Format);
                for (size_t x = 0; x < L.Width; ++x)
                    if (!PackColor(Format, Color(x), Out + x * bpp)) return false;
                return true;
        }
    };
    const bool floats = IsFloatFormat(Format);
    if (bytes && !floats) {
        const auto* v = static_cast<const std::uint8_t*>(L.Values.Data);
        if (write(color([v](size_t i) { return DWORD(v[i]); }))) return true;
    } else if (words && !floats) {
        const auto* v = static_cast<const std::uint16_t*>(L.Values.Data);
        const std::array<BYTE, 65536>& table = WordBytes();
        if (write(color([v, &table](size_t i) { return DWORD(table[v[i]]); }))) return true;
    } else if (Format == D3DFMT_A32B32G32R32F) {
        ExpandRow(L, 0, Y, reinterpret_cast<float*>(Out));
        return true;
    }
    ExpandRow(L, 0, Y, Scratch);
    return WriteRow(Scratch, L.Width, Y, Format, Filter, Out);
}

UINT ChainLength(UINT Width, UINT Height) {
    UINT n = 1;
    for (UINT s = std::max(Width, Height); s > 1; s >>= 1) ++n;
    return n;
}

UINT NextPow2(UINT x) {
    UINT p = 1;
    while (p < x && p < 0x80000000u) p <<= 1;
    return p;
}

DWORD DefaultFilter(DWORD Filter, DWORD Fallback) {
    return Filter == D3DX_DEFAULT || Filter == 0 ? Fallback : Filter;
}

// A requested size: 0 or D3DX_DEFAULT the file's rounded up to a power of two,
// D3DX_DEFAULT_NONPOW2 (or D3DX_FROM_FILE) the file's own.
UINT RequestedSize(UINT Requested, UINT File) {
    if (Requested == 0 || Requested == D3DX_DEFAULT) return NextPow2(File);
    if (Requested == D3DX_DEFAULT_NONPOW2 || Requested == D3DX_FROM_FILE) return File;
    return Requested;
}

// D3DFMT_UNKNOWN becomes the file's format; compressed, YUV and other formats without a
// plain colour encoding (and, for volumes, formats that cannot be volumes) become the
// 32-bit format with or without alpha.
void FitFormat(const D3DXIMAGE_INFO& Info, D3DFORMAT& Format, bool Volume) {
    if (Format == D3DFMT_UNKNOWN) Format = Info.Format;
    const FormatInfo* f = FindFormat(Format);
    if (!CanWrite(Format) || (Volume && !IsFloatFormat(Format) && !(f && (f->Flags & fmfVolume)))) {
        const bool alpha = Format != D3DFMT_DXT1 && Format != D3DFMT_X8R8G8B8 && Format != D3DFMT_L8 &&
                           Format != D3DFMT_L16 && Format != D3DFMT_R8G8B8;
        Format = alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    }
}

// Mip levels: D3DX_FROM_FILE the file's count, 0 or D3DX_DEFAULT the whole chain; cut to
// the chain of Largest; one level without the mip caps or with generated mip maps.
UINT FitLevels(UINT Levels, const D3DXIMAGE_INFO& Info, UINT Largest, bool MipCaps, DWORD Usage) {
    UINT chain = ChainLength(Largest, 1);
    UINT levels = Levels == D3DX_FROM_FILE                  ? Info.MipLevels
                  : (Levels == 0 || Levels == D3DX_DEFAULT) ? chain
                                                            : Levels;
    levels = std::min(std::max(levels, 1u), chain);
    return !MipCaps || (Usage & D3DUSAGE_AUTOGENMIPMAP) ? 1 : levels;
}

// The request fitted to the file and the caps, as the helper library fits it.
HRESULT FitRequest(const D3DCAPS9& Caps, const D3DXIMAGE_INFO& Info, UINT& Width, UINT& Height, UINT& Levels,
                   DWORD Usage, D3DFORMAT& Format) {
    const bool fromFile = Levels == D3DX_FROM_FILE;
    Width = RequestedSize(Width, Info.Width);
    Height = RequestedSize(Height, Info.Height);
    if (!SizeAllowed(Width, Height, 1))
        return InvalidData("the requested size is beyond what can be loaded" + kImageLimitText);
    FitFormat(Info, Format, false);
    const DWORD caps = Caps.TextureCaps;
    const UINT chain0 = ChainLength(Width, Height);
    UINT levels = fromFile ? Info.MipLevels : (Levels == 0 || Levels == D3DX_DEFAULT) ? chain0 : Levels;
    const bool conditional = (caps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) && levels == 1;
    if ((caps & D3DPTEXTURECAPS_POW2) && !conditional) Width = NextPow2(Width), Height = NextPow2(Height);
    if (caps & D3DPTEXTURECAPS_SQUAREONLY) Width = Height = std::max(Width, Height);
    if (Caps.MaxTextureWidth) Width = std::min(Width, UINT(Caps.MaxTextureWidth));
    if (Caps.MaxTextureHeight) Height = std::min(Height, UINT(Caps.MaxTextureHeight));
    levels = std::min(std::max(levels, 1u), ChainLength(Width, Height));
    if (!(caps & D3DPTEXTURECAPS_MIPMAP) || (Usage & D3DUSAGE_AUTOGENMIPMAP)) levels = 1;
    Levels = levels;
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Cube and volume loads

using Slices = std::vector<Picture>;

// Source resized to Width x Height x Depth: every slice in its plane, then across the
// slices with the same filter kind (the W mirror bit mirrors at the front and back).
// A slice of the size asked for is taken as it is, not copied: the copy of a
// 16,384 x 2,048 picture's working floats was 512 MB more at the peak.
Slices ResampleSlices(Slices Source, UINT Width, UINT Height, UINT Depth, DWORD Filter,
                      unsigned Threads = 1) {
    Slices planar;
    planar.reserve(Source.size());
    for (Picture& slice : Source)
        planar.push_back(slice.Width == Width && slice.Height == Height
                             ? std::move(slice)
                             : Resample(slice, Width, Height, Filter, Threads));
    Source.clear();
    if (planar.size() == Depth) return planar;
    Slices out(Depth);
    for (Picture& slice : out) slice.Resize(Width, Height);
    DWORD kind = Filter & 0xFFFF;
    if (kind == D3DX_FILTER_NONE) {
        for (UINT z = 0; z < std::min(Depth, UINT(planar.size())); ++z) out[z] = planar[z];
        return out;
    }
    if (kind < D3DX_FILTER_POINT || kind > D3DX_FILTER_BOX) kind = D3DX_FILTER_TRIANGLE;
    const auto taps = AxisTaps(UINT(planar.size()), Depth, kind, (Filter & D3DX_FILTER_MIRROR_W) != 0);
    for (UINT z = 0; z < Depth; ++z)
        for (const Tap& t : taps[z]) {
            const auto& from = planar[size_t(t.Index)].Pixels;
            auto& to = out[z].Pixels;
            for (size_t i = 0; i < to.size(); ++i) to[i] += from[i] * t.Weight;
        }
    return out;
}

// How many levels of a flat chain of Width x Height from level First on (at most
// up to Levels) each halve the level above in both directions with MipFilter's
// taps (Halves).
UINT HalvingLevels(UINT Width, UINT Height, UINT First, UINT Levels, DWORD MipFilter) {
    DWORD kind = MipFilter & 0xFFFF;
    if (kind == D3DX_FILTER_NONE || First == 0) return 0;
    if (kind < D3DX_FILTER_POINT || kind > D3DX_FILTER_BOX) kind = D3DX_FILTER_TRIANGLE;
    UINT n = 0;
    for (UINT i = First; i < Levels; ++i, ++n) {
        const UINT sw = std::max(Width >> (i - 1), 1u), sh = std::max(Height >> (i - 1), 1u);
        const UINT w = std::max(Width >> i, 1u), h = std::max(Height >> i, 1u);
        if (sw != 2 * w || sh != 2 * h || !Halves(AxisTaps(sw, w, kind, (MipFilter & D3DX_FILTER_MIRROR_U) != 0)) ||
            !Halves(AxisTaps(sh, h, kind, (MipFilter & D3DX_FILTER_MIRROR_V) != 0)))
            break;
    }
    return n;
}

// Up to Count levels below Source that each halve the one above (HalvingLevels),
// made together: a level's row is made as soon as the two rows it halves are,
// from working pixels of those two rows alone (never of a whole level: those of
// an 8,192 x 4,096 picture's second level were 128 MB, written and read again
// for the next level), with the sums ResampleRows makes, so the same texels. The
// levels' rows are written in Format (with Filter's dithering and sRGB) and
// pushed onto Out, level by level. Rows are made in bands on Threads threads at
// most; a band makes whole rows of every level down to the deepest one its rows
// allow, so fewer than Count levels may be made: Made says how many, and Last
// holds the deepest one's working pixels (for the levels below it).
HRESULT HalveLevels(const RowSource& Source, UINT Count, D3DFORMAT Format, DWORD Filter, unsigned Threads,
                    std::vector<std::vector<BYTE>>& Out, Picture& Last, UINT& Made) {
    const UINT rows = Source.Height / 2;  // the first level's
    const unsigned bands = std::max(1u, std::min(Threads, rows / 64));
    UINT deepest = 1;
    while (deepest < Count && (rows >> deepest) >= bands) ++deepest;
    std::vector<UINT> width(deepest + 1), height(deepest + 1);
    width[0] = Source.Width, height[0] = Source.Height;
    for (UINT k = 1; k <= deepest; ++k) width[k] = width[k - 1] / 2, height[k] = height[k - 1] / 2;
    const size_t bpp = BytesPerPixel(Format);
    std::vector<std::vector<BYTE>> bits;
    for (UINT k = 1; k <= deepest; ++k) bits.push_back(LevelBytes(width[k] * bpp * height[k], Threads));
    Last.ResizeToRead(width[deepest], height[deepest]);
    const bool srgb = (Filter & D3DX_FILTER_SRGB_OUT) != 0;
    // Band edges in units of the deepest level's rows.
    const bool made = InBands(
        height[deepest], bands,
        [&](UINT Begin, UINT End) {
            // Per level: an even row of the level above halved across, waiting for
            // the odd one; the level's row made of the two.
            std::vector<std::vector<float>> even(deepest + 1), row(deepest + 1);
            for (UINT k = 1; k <= deepest; ++k) even[k].resize(size_t(width[k]) * 4), row[k].resize(size_t(width[k]) * 4);
            std::vector<float> scratch(size_t(Source.Width) * 4), odd(size_t(width[1]) * 4),
                converted(srgb ? size_t(width[1]) * 4 : 0);
            for (UINT y = Begin << deepest; y < (End << deepest); ++y) {
                if (y % 256 == 0 && ThreadWorkAbandoned()) return false;
                const float* above = Source.Row(y, scratch.data());
                UINT at = y;  // the row's index in the level above level k
                for (UINT k = 1; k <= deepest; ++k, at /= 2) {
                    const size_t n = size_t(width[k]) * 4;
                    if (at % 2 == 0) {
                        HalveAcross(above, width[k], even[k].data());
                        break;
                    }
                    HalveAcross(above, width[k], odd.data());
                    SumTwoRows(even[k].data(), 0.5f, odd.data(), 0.5f, n, row[k].data());
                    const UINT ky = at / 2;
                    const float* written = row[k].data();
                    if (srgb) {
                        std::memcpy(converted.data(), written, n * sizeof(float));
                        ConvertSrgb(converted.data(), width[k], false);
                        written = converted.data();
                    }
                    if (!WriteRow(written, width[k], ky, Format, Filter,
                                  bits[k - 1].data() + size_t(ky) * width[k] * bpp))
                        return false;
                    if (k == deepest) std::memcpy(Last.At(0, ky), row[k].data(), n * sizeof(float));
                    above = row[k].data();
                }
            }
            return true;
        },
        1);
    if (!made)
        return ThreadWorkAbandoned() ? Fail(E_ABORT, "the load was called off")
                                     : Fail(D3DERR_INVALIDCALL, "the texture format cannot be written");
    for (std::vector<BYTE>& level : bits) Out.push_back(std::move(level));
    Made = deepest;
    return D3D_OK;
}

// Whether BuildChain writes Pixels' level 0 as they are: a flat picture of the chain's
// size, neither keyed nor converted from or to sRGB.
bool TakesPixelsAsTheyAre(const LevelPixels& Pixels, UINT Width, UINT Height, UINT Depth, DWORD Filter,
                          D3DCOLOR ColorKey) {
    return Pixels.Depth == 1 && Depth == 1 && Pixels.Width == Width && Pixels.Height == Height &&
           ColorKey == 0 && !(Filter & D3DX_FILTER_SRGB) && Pixels.Channels >= 1;
}

// A file level read for the chain, or none (empty) where the file's level cannot serve.
using FileLevelReader = std::function<HRESULT(UINT Level, Slices& Out)>;

// The levels of one chain (a 2D texture, one cube face or a volume), each level's slices
// tightly packed one after the other: level 0 from Top keyed and resized with Filter,
// the others from the file where FileLevel gives them, else from the level above with
// MipFilter.
//
// A flat picture the chain takes at its own size, neither keyed nor converted from or
// to sRGB (what a texture file loads as by default), may come as Pixels instead of
// Top: level 0 is then written from the decoder's values row by row, and level 1 made
// from them, with no working pixels of the whole picture at its size (four floats a
// texel where the file has a byte) and the same texels. Pixels is let go once read.
//
// Threads: the threads the rows of a level may be made on (bands of rows; the
// texels are those one thread makes).
HRESULT BuildChain(Slices Top, LevelPixels* Pixels, const FileLevelReader& FileLevel, UINT Width, UINT Height,
                   UINT Depth, UINT Levels, D3DFORMAT Format, DWORD Filter, DWORD MipFilter,
                   D3DCOLOR ColorKey, std::vector<std::vector<BYTE>>& Out, unsigned Threads = 1) {
    auto prepare = [&](Slices& s) {
        for (Picture& p : s) {
            ApplyColorKey(p, ColorKey);
            if (Filter & D3DX_FILTER_SRGB_IN) ConvertSrgb(p, true);
        }
    };
    if (Pixels && !TakesPixelsAsTheyAre(*Pixels, Width, Height, Depth, Filter, ColorKey)) {
        const HRESULT hr = ExpandSlices(*Pixels, Top);
        if (FAILED(hr)) return hr;
        Pixels = nullptr;
    }
    Slices level = std::move(Top);
    for (UINT i = 0; i < Levels; ++i) {
        // Work called off (a quit, or a load nobody waits for) ends between levels.
        if (ThreadWorkAbandoned()) return Fail(E_ABORT, "the load was called off");
        const UINT w = std::max(Width >> i, 1u), h = std::max(Height >> i, 1u), d = std::max(Depth >> i, 1u);
        const size_t pitch = size_t(w) * BytesPerPixel(Format), slicePitch = pitch * h;
        if (i == 0 && Pixels) {
            std::vector<BYTE> bits = LevelBytes(slicePitch, Threads);
            const bool written = InBands(h, Threads, [&](UINT Begin, UINT End) {
                std::vector<float> scratch(size_t(w) * 4);
                for (UINT y = Begin; y < End; ++y) {
                    if ((y - Begin) % 256 == 0 && ThreadWorkAbandoned()) return false;
                    if (!WriteLevelRow(*Pixels, y, Format, Filter, bits.data() + y * pitch, scratch.data()))
                        return false;
                }
                return true;
            });
            if (!written)
                return ThreadWorkAbandoned()
                           ? Fail(E_ABORT, "the load was called off")
                           : Fail(D3DERR_INVALIDCALL, "the texture format cannot be written");
            Out.push_back(std::move(bits));
            continue;
        }
        // Levels that halve the one above, made together from it (unless the
        // file has levels of its own).
        if (i > 0 && !FileLevel && Depth == 1 && (Pixels || level.size() == 1)) {
            if (const UINT halving = HalvingLevels(Width, Height, i, Levels, MipFilter)) {
                Picture last;
                UINT made = 0;
                const HRESULT hr = HalveLevels(Pixels ? RowsOf(*Pixels) : RowsOf(level[0]), halving, Format,
                                               Filter, Threads, Out, last, made);
                if (FAILED(hr)) return hr;
                if (Pixels) {
                    Pixels->Values.Reset();
                    Pixels = nullptr;
                }
                level.clear();
                level.push_back(std::move(last));
                i += made - 1;
                continue;
            }
        }
        Slices file;
        if (i > 0 && FileLevel) {
            const HRESULT hr = FileLevel(i, file);
            if (FAILED(hr)) return hr;
        }
        if (i == 0) {
            prepare(level);
            level = ResampleSlices(std::move(level), w, h, d, Filter);
        } else if (!file.empty()) {
            prepare(file);
            level = ResampleSlices(std::move(file), w, h, d, MipFilter);
        } else if (i == 1 && Pixels) {
            std::optional<Picture> made = ResampleRows(RowsOf(*Pixels), w, h, MipFilter, Threads);
            if (!made) return Fail(E_ABORT, "the load was called off");
            // Moved in: assign(1, ...) took it as a value to copy (128 MB of
            // floats for the second level of an 8,192 x 4,096 picture).
            level.clear();
            level.push_back(std::move(*made));
        } else {
            level = ResampleSlices(std::move(level), w, h, d, MipFilter, Threads);
        }
        if (i >= 1 && Pixels) {
            Pixels->Values.Reset();
            Pixels = nullptr;
        }
        std::vector<BYTE> bits = LevelBytes(slicePitch * d, Threads);
        for (UINT z = 0; z < d; ++z) {
            // A copy only where the written colours differ from the level's
            // (the next level is made from the level's own).
            Picture converted;
            const Picture* written = &level[z];
            if (Filter & D3DX_FILTER_SRGB_OUT) {
                converted = level[z];
                ConvertSrgb(converted, false);
                written = &converted;
            }
            if (!WritePixels(*written, Format, Filter, bits.data() + z * slicePitch, pitch, Threads))
                return ThreadWorkAbandoned()
                           ? Fail(E_ABORT, "the load was called off")
                           : Fail(D3DERR_INVALIDCALL, "the texture format cannot be written");
        }
        Out.push_back(std::move(bits));
    }
    return D3D_OK;
}

// Mip level Level of the file when the decoder gives it at the size the chain expects
// there; none (empty) otherwise, and the chain builds that level itself.
HRESULT ReadFileLevel(Decoder& From, UINT Level, UINT Width, UINT Height, UINT Depth, Slices& Out) {
    Out.clear();
    UINT w = 0, h = 0, d = 0;
    if (!From.LevelSize(Level, w, h, d) || w != std::max(Width >> Level, 1u) ||
        h != std::max(Height >> Level, 1u) || d != std::max(Depth >> Level, 1u))
        return D3D_OK;
    return From.ReadSlices(Level, Out);
}

// Face Face of a cube map as the decoder lays it out: faces of Size x Size in rows of
// as many faces as fit across (one below the other, or three by two).
Picture CubeFace(const Picture& Layout, UINT Size, UINT Face) {
    Picture face;
    face.Resize(Size, Size);
    const UINT across = std::max(Layout.Width / std::max(Size, 1u), 1u);
    const UINT left = (Face % across) * Size, top = (Face / across) * Size;
    if (left + Size > Layout.Width || top + Size > Layout.Height) return face;  // a face the file lacks
    for (UINT y = 0; y < Size; ++y)
        std::memcpy(face.At(0, y), Layout.At(left, top + y), sizeof(float) * 4 * Size);
    return face;
}

// The bytes of every prepared level.
std::uint64_t PreparedBytes(const PreparedTexture& Prepared) {
    std::uint64_t bytes = 0;
    for (const std::vector<BYTE>& level : Prepared.Levels) bytes += level.size();
    return bytes;
}

// Why the device made no texture of Bytes (Levels levels): a texture that can
// never fit in the device's video memory, or not beside its other textures
// and buffers now, or not in what is left of the program's memory account,
// says so.
std::string CannotCreate(const std::string& Kind, HRESULT Result, std::uint64_t Bytes, UINT Levels) {
    const std::string subject = "the " + Kind + (Levels > 1 ? " with its mip levels" : "");
    if (Result == D3DERR_OUTOFVIDEOMEMORY) return VideoMemoryRefusalText(subject);
    const std::string size = " (" + std::to_string((Bytes + (1 << 20) - 1) >> 20) + " MB" +
                             (Levels > 1 ? " with its mip levels)" : ")");
    if (Result == E_OUTOFMEMORY)
        return "the " + Kind + size + " does not fit in what is left of the program's memory account";
    return "the device cannot create the " + Kind;
}

// Every level of every face of a texture: Levels holds the chains face by face, as the
// texture stores them.
HRESULT UploadLevels(detail::TextureCore* Core, const PreparedTexture& Prepared) {
    const UINT bpp = BytesPerPixel(Prepared.Format);
    const size_t count = std::min(Prepared.Levels.size(), Core->Levels.size());
    for (size_t index = 0; index < count; ++index) {
        const detail::TextureLevel& level = Core->Levels[index];
        const size_t rowBytes = size_t(level.Width) * bpp, sliceBytes = rowBytes * level.Height;
        const std::vector<BYTE>& bits = Prepared.Levels[index];
        if (bits.size() < sliceBytes * level.Depth)
            return Fail(D3DERR_INVALIDCALL, "a prepared level is too small");
        D3DLOCKED_BOX locked{};
        const HRESULT hr = Core->LockLevelBox(UINT(index), &locked, nullptr, 0, true);
        if (FAILED(hr)) return Fail(hr, "the texture cannot be written");
        for (UINT z = 0; z < level.Depth; ++z)
            for (UINT y = 0; y < level.Height; ++y)
                std::memcpy(static_cast<BYTE*>(locked.pBits) + size_t(z) * UINT(locked.SlicePitch) +
                                size_t(y) * UINT(locked.RowPitch),
                            &bits[z * sliceBytes + y * rowBytes], rowBytes);
        Core->UnlockLevel(UINT(index));
    }
    return D3D_OK;
}

// A texture made by MakeTexture and filled with the prepared levels.
template <class Texture, class Make>
HRESULT FillNewTexture(const PreparedTexture& Prepared, const char* Kind, Make MakeTexture,
                       Texture** ppTexture) {
    *ppTexture = nullptr;
    ComPtr<Texture> texture;
    HRESULT hr = MakeTexture(texture.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return Fail(hr, CannotCreate(Kind, hr, PreparedBytes(Prepared), Prepared.LevelCount()));
    detail::TextureCore* core = detail::AsTexture(texture.Get());
    if (!core) return Fail(D3DERR_INVALIDCALL, "the device gave no texture");
    hr = UploadLevels(core, Prepared);
    if (FAILED(hr)) return hr;
    *ppTexture = texture.Detach();
    tLastError.clear();
    return D3D_OK;
}

}  // namespace

const std::string& ImageLastError() { return tLastError; }

unsigned InFrameLevelThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

HRESULT SetImageLastError(HRESULT Result, const std::string& Reason) { return Fail(Result, Reason); }

bool ReadImageFile(const std::string& FileName, std::vector<BYTE>& Data) {
    Data.clear();
    PictureFile file;
    if (FAILED(file.Open(FileName))) return false;
    std::string content, reason;
    switch (ReadWholeDescriptor(file.Fd(), content, reason, kImageMaxFileBytes)) {
        case TKFileReadOutcome::froRead:
            break;
        case TKFileReadOutcome::froTooLarge:
            tLastError = "the file is too large to load";
            return false;
        case TKFileReadOutcome::froChanged:
            tLastError = KFileChangedText;
            return false;
        case TKFileReadOutcome::froFailed:
            tLastError = "the file cannot be read (" + reason + ")";
            return false;
    }
    Data.assign(content.begin(), content.end());
    return true;
}

HRESULT D3DXGetImageInfoFromFileInMemory(const void* pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo) {
    if (!pSrcData || !pSrcInfo) return Fail(D3DERR_INVALIDCALL, "no data");
    Decoder decoder;
    const HRESULT hr = decoder.Open(pSrcData, SrcDataSize);
    if (SUCCEEDED(hr)) *pSrcInfo = decoder.Info;
    return hr;
}

HRESULT D3DXGetImageInfoFromFileA(const char* pSrcFile, D3DXIMAGE_INFO* pSrcInfo) {
    if (!pSrcFile || !pSrcInfo) return Fail(D3DERR_INVALIDCALL, "no file name");
    PictureFile file;
    if (const HRESULT opened = file.Open(pSrcFile); FAILED(opened)) return opened;
    Decoder decoder;
    const HRESULT hr = decoder.OpenFile(file);
    if (SUCCEEDED(hr)) *pSrcInfo = decoder.Info;
    return hr;
}

namespace {

// The rest of the public form once its decoder has opened the file.
HRESULT PrepareFlat(Decoder& decoder, const D3DCAPS9& Caps, UINT Width, UINT Height, UINT MipLevels,
                    DWORD Usage, D3DFORMAT Format, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                    PreparedTexture& Out, unsigned Threads = 1) {
    HRESULT hr = D3D_OK;
    Out.Info = decoder.Info;
    const bool fromFile = MipLevels == D3DX_FROM_FILE;
    hr = FitRequest(Caps, decoder.Info, Width, Height, MipLevels, Usage, Format);
    if (FAILED(hr)) return hr;
    Filter = DefaultFilter(Filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER);
    MipFilter = DefaultFilter(MipFilter, D3DX_FILTER_BOX);
    Out.Width = Width, Out.Height = Height, Out.Format = Format;
    // A volume gives its front slice, a cube map its first face (+x); a flat
    // picture goes to the chain as the decoder gives it.
    const bool cube = decoder.Info.ResourceType == D3DRTYPE_CUBETEXTURE;
    LevelPixels pixels;
    hr = decoder.ReadPixels(0, pixels);
    if (FAILED(hr)) return hr;
    Slices top;
    if (cube || pixels.Depth > 1) {
        hr = ExpandSlices(pixels, top);
        pixels.Values.Reset();
        if (FAILED(hr)) return hr;
        top.resize(1);
        if (cube) top[0] = CubeFace(top[0], decoder.Info.Width, 0);
    }
    // The file's own levels serve while the top level keeps the file's size.
    FileLevelReader fileLevel;
    if (fromFile && Width == decoder.Info.Width && Height == decoder.Info.Height)
        fileLevel = [&](UINT Level, Slices& Read) {
            const HRESULT hr = ReadFileLevel(decoder, Level, Width, Height, 1, Read);
            if (SUCCEEDED(hr) && !Read.empty()) {
                if (cube) Read[0] = CubeFace(Read[0], std::max(Width >> Level, 1u), 0);
                Read.resize(1);
            }
            return hr;
        };
    LevelPixels* const flat = top.empty() ? &pixels : nullptr;
    return BuildChain(std::move(top), flat, fileLevel, Width, Height, 1, MipLevels, Format, Filter, MipFilter,
                      ColorKey, Out.Levels, Threads);
}

}  // namespace

HRESULT PrepareTextureFromFileInMemory(const D3DCAPS9& Caps, const void* pSrcData, UINT SrcDataSize,
                                       UINT Width, UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                       DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                       PreparedTexture& Out) {
    Out = PreparedTexture();
    if (!pSrcData) return Fail(D3DERR_INVALIDCALL, "no data");
    Decoder decoder;
    HRESULT hr = decoder.Open(pSrcData, SrcDataSize);
    if (FAILED(hr)) return hr;
    return PrepareFlat(decoder, Caps, Width, Height, MipLevels, Usage, Format, Filter, MipFilter, ColorKey,
                       Out);
}

HRESULT CreateTextureFromPrepared(IDirect3DDevice9* pDevice, const PreparedTexture& Prepared, DWORD Usage,
                                  D3DPOOL Pool, IDirect3DTexture9** ppTexture) {
    if (!pDevice || !ppTexture || Prepared.Levels.empty())
        return Fail(D3DERR_INVALIDCALL, "nothing to create");
    return FillNewTexture(
        Prepared, "texture",
        [&](IDirect3DTexture9** ppNew) {
            return pDevice->CreateTexture(Prepared.Width, Prepared.Height, UINT(Prepared.Levels.size()),
                                          Usage & ~D3DUSAGE_AUTOGENMIPMAP, Prepared.Format, Pool, ppNew,
                                          nullptr);
        },
        ppTexture);
}

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, const void* pSrcData, UINT SrcDataSize,
                                            UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                            D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                            D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                            IDirect3DTexture9** ppTexture) {
    if (!pDevice || !ppTexture) return Fail(D3DERR_INVALIDCALL, "no device or no texture to fill");
    *ppTexture = nullptr;
    D3DCAPS9 caps{};
    if (FAILED(pDevice->GetDeviceCaps(&caps))) return Fail(D3DERR_INVALIDCALL, "the device has no caps");
    PreparedTexture prepared;
    HRESULT hr = PrepareTextureFromFileInMemory(caps, pSrcData, SrcDataSize, Width, Height, MipLevels, Usage,
                                                Format, Filter, MipFilter, ColorKey, prepared);
    if (pSrcInfo && prepared.Info.Width) *pSrcInfo = prepared.Info;
    if (FAILED(hr)) return hr;
    return CreateTextureFromPrepared(pDevice, prepared, Usage, Pool, ppTexture);
}

HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* pDevice, const char* pSrcFile, UINT Width, UINT Height,
                                     UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                     DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                     D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                     IDirect3DTexture9** ppTexture) {
    if (!pSrcFile) return Fail(D3DERR_INVALIDCALL, "no file name");
    std::vector<BYTE> data;
    if (!ReadImageFile(pSrcFile, data)) return D3DERR_NOTAVAILABLE;
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, data.data(), UINT(data.size()), Width, Height,
                                               MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey,
                                               pSrcInfo, pPalette, ppTexture);
}

HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* pDestSurface, const PALETTEENTRY*,
                                        const RECT* pDestRect, const void* pSrcData, UINT SrcDataSize,
                                        const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey,
                                        D3DXIMAGE_INFO* pSrcInfo) {
    if (!pDestSurface || !pSrcData) return Fail(D3DERR_INVALIDCALL, "no surface or no data");
    D3DSURFACE_DESC desc{};
    if (FAILED(pDestSurface->GetDesc(&desc)))
        return Fail(D3DERR_INVALIDCALL, "the surface has no description");
    if (!CanWrite(desc.Format)) return Fail(D3DERR_INVALIDCALL, "the surface format cannot be written");
    Decoder decoder;
    HRESULT hr = decoder.Open(pSrcData, SrcDataSize);
    if (FAILED(hr)) return hr;
    if (pSrcInfo) *pSrcInfo = decoder.Info;
    Picture picture;
    hr = decoder.Read(0, picture);
    if (FAILED(hr)) return hr;
    const RECT all{0, 0, LONG(picture.Width), LONG(picture.Height)};
    const RECT from = pSrcRect ? *pSrcRect : all;
    const RECT to = pDestRect ? *pDestRect : RECT{0, 0, LONG(desc.Width), LONG(desc.Height)};
    if (from.left < 0 || from.top < 0 || from.right > all.right || from.bottom > all.bottom ||
        from.right <= from.left || from.bottom <= from.top || to.left < 0 || to.top < 0 ||
        to.right > LONG(desc.Width) || to.bottom > LONG(desc.Height) || to.right <= to.left ||
        to.bottom <= to.top)
        return Fail(D3DERR_INVALIDCALL, "a rectangle lies outside its picture");
    Picture part;
    part.Resize(UINT(from.right - from.left), UINT(from.bottom - from.top));
    for (UINT y = 0; y < part.Height; ++y)
        std::memcpy(part.At(0, y), picture.At(UINT(from.left), UINT(from.top) + y),
                    sizeof(float) * 4 * part.Width);
    Filter = DefaultFilter(Filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER);
    ApplyColorKey(part, ColorKey);
    if (Filter & D3DX_FILTER_SRGB_IN) ConvertSrgb(part, true);
    part = Resample(part, UINT(to.right - to.left), UINT(to.bottom - to.top), Filter);
    if (Filter & D3DX_FILTER_SRGB_OUT) ConvertSrgb(part, false);
    D3DLOCKED_RECT locked{};
    hr = pDestSurface->LockRect(&locked, &to, 0);
    if (FAILED(hr)) return Fail(hr, "the surface cannot be locked");
    const bool ok =
        WritePixels(part, desc.Format, Filter, static_cast<BYTE*>(locked.pBits), size_t(locked.Pitch));
    pDestSurface->UnlockRect();
    if (!ok) return Fail(D3DERR_INVALIDCALL, "the surface format cannot be written");
    tLastError.clear();
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Cube and volume textures

namespace {

// The rest of the public form once its decoder has opened the file.
HRESULT PrepareCube(Decoder& decoder, const D3DCAPS9& Caps, UINT Size, UINT MipLevels, DWORD Usage,
                    D3DFORMAT Format, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                    PreparedTexture& Out) {
    HRESULT hr = D3D_OK;
    const D3DXIMAGE_INFO& info = decoder.Info;
    Out.Info = info;
    if (info.ResourceType != D3DRTYPE_CUBETEXTURE) return InvalidData("the file holds no cube map");
    if (!(Caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP))
        return Fail(D3DERR_NOTAVAILABLE, "the device has no cube maps");
    Size = RequestedSize(Size, info.Width);
    if (Caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2) Size = NextPow2(Size);
    if (Caps.MaxTextureWidth) Size = std::min(Size, UINT(Caps.MaxTextureWidth));
    if (!SizeAllowed(Size, Size, 6))
        return InvalidData("the requested size is beyond what can be loaded" + kImageLimitText);
    FitFormat(info, Format, false);
    const bool fromFile = MipLevels == D3DX_FROM_FILE;
    const UINT levels =
        FitLevels(MipLevels, info, Size, (Caps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP) != 0, Usage);
    Filter = DefaultFilter(Filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER);
    MipFilter = DefaultFilter(MipFilter, D3DX_FILTER_BOX);
    Out.Type = D3DRTYPE_CUBETEXTURE;
    Out.Width = Out.Height = Size, Out.Format = Format;
    // Each file level holds all six faces: read once, then cut into faces.
    std::vector<Slices> fileLevels(levels);
    hr = decoder.ReadSlices(0, fileLevels[0]);
    if (FAILED(hr)) return hr;
    if (fromFile && Size == info.Width && Size == info.Height)
        for (UINT i = 1; i < levels; ++i) {
            hr = ReadFileLevel(decoder, i, info.Width, info.Height, 1, fileLevels[i]);
            if (FAILED(hr)) return hr;
        }
    for (UINT face = 0; face < 6; ++face) {
        auto faceOf = [&](UINT Level) {
            const Slices& layout = fileLevels[Level];
            return layout.empty() ? Slices()
                                  : Slices{CubeFace(layout[0], std::max(info.Width >> Level, 1u), face)};
        };
        const FileLevelReader fileLevel = [&](UINT Level, Slices& Read) {
            Read = faceOf(Level);
            return D3D_OK;
        };
        hr = BuildChain(faceOf(0), nullptr, fileLevel, Size, Size, 1, levels, Format, Filter, MipFilter,
                        ColorKey, Out.Levels);
        if (FAILED(hr)) return hr;
    }
    return D3D_OK;
}

}  // namespace

HRESULT PrepareCubeTextureFromFileInMemory(const D3DCAPS9& Caps, const void* pSrcData, UINT SrcDataSize,
                                           UINT Size, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                           DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                           PreparedTexture& Out) {
    Out = PreparedTexture();
    if (!pSrcData) return Fail(D3DERR_INVALIDCALL, "no data");
    Decoder decoder;
    HRESULT hr = decoder.Open(pSrcData, SrcDataSize);
    if (FAILED(hr)) return hr;
    return PrepareCube(decoder, Caps, Size, MipLevels, Usage, Format, Filter, MipFilter, ColorKey, Out);
}

namespace {

// The rest of the public form once its decoder has opened the file.
HRESULT PrepareVolume(Decoder& decoder, const D3DCAPS9& Caps, UINT Width, UINT Height, UINT Depth,
                      UINT MipLevels, DWORD Usage, D3DFORMAT Format, DWORD Filter, DWORD MipFilter,
                      D3DCOLOR ColorKey, PreparedTexture& Out) {
    HRESULT hr = D3D_OK;
    const D3DXIMAGE_INFO& info = decoder.Info;
    Out.Info = info;
    if (info.ResourceType != D3DRTYPE_VOLUMETEXTURE) return InvalidData("the file holds no volume texture");
    if (!(Caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP))
        return Fail(D3DERR_NOTAVAILABLE, "the device has no volume textures");
    UINT sizes[3] = {RequestedSize(Width, info.Width), RequestedSize(Height, info.Height),
                     RequestedSize(Depth, info.Depth)};
    for (UINT& v : sizes) {
        if (Caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP_POW2) v = NextPow2(v);
        if (Caps.MaxVolumeExtent) v = std::min(v, UINT(Caps.MaxVolumeExtent));
    }
    Width = sizes[0], Height = sizes[1], Depth = sizes[2];
    if (!SizeAllowed(Width, Height, Depth))
        return InvalidData("the requested size is beyond what can be loaded" + kImageLimitText);
    FitFormat(info, Format, true);
    const bool fromFile = MipLevels == D3DX_FROM_FILE;
    // Volume textures never generate their mip levels.
    const UINT levels =
        FitLevels(MipLevels, info, std::max({Width, Height, Depth}),
                  (Caps.TextureCaps & D3DPTEXTURECAPS_MIPVOLUMEMAP) != 0, Usage & ~D3DUSAGE_AUTOGENMIPMAP);
    Filter = DefaultFilter(Filter, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER);
    MipFilter = DefaultFilter(MipFilter, D3DX_FILTER_BOX);
    Out.Type = D3DRTYPE_VOLUMETEXTURE;
    Out.Width = Width, Out.Height = Height, Out.Depth = Depth, Out.Format = Format;
    Slices top;
    hr = decoder.ReadSlices(0, top);
    if (FAILED(hr)) return hr;
    FileLevelReader fileLevel;
    if (fromFile && Width == info.Width && Height == info.Height && Depth == info.Depth)
        fileLevel = [&](UINT Level, Slices& Read) {
            return ReadFileLevel(decoder, Level, Width, Height, Depth, Read);
        };
    return BuildChain(std::move(top), nullptr, fileLevel, Width, Height, Depth, levels, Format, Filter,
                      MipFilter, ColorKey, Out.Levels);
}

}  // namespace

HRESULT PrepareVolumeTextureFromFileInMemory(const D3DCAPS9& Caps, const void* pSrcData, UINT SrcDataSize,
                                             UINT Width, UINT Height, UINT Depth, UINT MipLevels, DWORD Usage,
                                             D3DFORMAT Format, DWORD Filter, DWORD MipFilter,
                                             D3DCOLOR ColorKey, PreparedTexture& Out) {
    Out = PreparedTexture();
    if (!pSrcData) return Fail(D3DERR_INVALIDCALL, "no data");
    Decoder decoder;
    HRESULT hr = decoder.Open(pSrcData, SrcDataSize);
    if (FAILED(hr)) return hr;
    return PrepareVolume(decoder, Caps, Width, Height, Depth, MipLevels, Usage, Format, Filter, MipFilter,
                         ColorKey, Out);
}

HRESULT CreateCubeTextureFromPrepared(IDirect3DDevice9* pDevice, const PreparedTexture& Prepared, DWORD Usage,
                                      D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture) {
    if (!pDevice || !ppCubeTexture || Prepared.Type != D3DRTYPE_CUBETEXTURE || Prepared.Levels.size() < 6)
        return Fail(D3DERR_INVALIDCALL, "nothing to create");
    return FillNewTexture(
        Prepared, "cube texture",
        [&](IDirect3DCubeTexture9** ppNew) {
            return pDevice->CreateCubeTexture(Prepared.Width, Prepared.LevelCount(),
                                              Usage & ~D3DUSAGE_AUTOGENMIPMAP, Prepared.Format, Pool, ppNew,
                                              nullptr);
        },
        ppCubeTexture);
}

HRESULT CreateVolumeTextureFromPrepared(IDirect3DDevice9* pDevice, const PreparedTexture& Prepared,
                                        DWORD Usage, D3DPOOL Pool,
                                        IDirect3DVolumeTexture9** ppVolumeTexture) {
    if (!pDevice || !ppVolumeTexture || Prepared.Type != D3DRTYPE_VOLUMETEXTURE || Prepared.Levels.empty())
        return Fail(D3DERR_INVALIDCALL, "nothing to create");
    return FillNewTexture(
        Prepared, "volume texture",
        [&](IDirect3DVolumeTexture9** ppNew) {
            return pDevice->CreateVolumeTexture(Prepared.Width, Prepared.Height, Prepared.Depth,
                                                Prepared.LevelCount(),
                                                Usage & ~(D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_RENDERTARGET),
                                                Prepared.Format, Pool, ppNew, nullptr);
        },
        ppVolumeTexture);
}

HRESULT CreateTextureTakingPrepared(IDirect3DDevice9* pDevice, PreparedTexture& Prepared, DWORD Usage,
                                    D3DPOOL Pool, IDirect3DBaseTexture9** ppTexture) {
    if (!pDevice || !ppTexture || Prepared.Levels.empty())
        return Fail(D3DERR_INVALIDCALL, "nothing to create");
    *ppTexture = nullptr;
    detail::DeviceCore* device = detail::AsDevice(pDevice);
    if (!device) return Fail(D3DERR_INVALIDCALL, "the device gave no texture");
    DWORD usage = Usage & ~D3DUSAGE_AUTOGENMIPMAP;
    if (Prepared.Type == D3DRTYPE_VOLUMETEXTURE) usage &= ~D3DUSAGE_RENDERTARGET;
    const std::uint64_t bytes = PreparedBytes(Prepared);
    const UINT levels = Prepared.LevelCount();
    const HRESULT hr = device->CreateTextureTakingLevels(Prepared.Type, Prepared.Width, Prepared.Height,
                                                         Prepared.Depth, Prepared.LevelCount(), usage,
                                                         Prepared.Format, Pool, Prepared.Levels, ppTexture);
    if (FAILED(hr)) return Fail(hr, CannotCreate("texture", hr, bytes, levels));
    tLastError.clear();
    return D3D_OK;
}

HRESULT SendTextureRows(IDirect3DBaseTexture9* Texture, TextureSendCursor& Cursor, size_t Bytes, size_t& Sent,
                        bool& Done) {
    Done = true;
    Sent = 0;
    detail::TextureCore* core = detail::AsTexture(Texture);
    if (!core) return Fail(D3DERR_INVALIDCALL, "no texture");
    if (!core->ContentsToCome) return D3D_OK;  // on the device already
    detail::DeviceCore& device = *core->Device();
    switch (device.TextureFill(*core)) {
        case detail::DeviceCore::FillState::Filling:
            Done = false;
            return D3D_OK;
        case detail::DeviceCore::FillState::Filled:
            core->ContentsToCome = false;
            return D3D_OK;
        case detail::DeviceCore::FillState::Failed:
            core->ContentsToCome = false;
            return Fail(D3DERR_OUTOFVIDEOMEMORY, "the device has no room for the texture");
        case detail::DeviceCore::FillState::NotFilling:
            break;
    }
    Sent = detail::SendTextureBands(
        *core, Cursor.Index, Cursor.Row, Bytes,
        [&](UINT Index, const D3DBOX& Box) { device.UploadTexture(*core, Index, Box); }, Done);
    if (Done) core->ContentsToCome = false;
    return D3D_OK;
}

namespace {

D3DCAPS9 DeviceCaps(IDirect3DDevice9* pDevice) {
    D3DCAPS9 caps{};
    if (pDevice) pDevice->GetDeviceCaps(&caps);
    return caps;
}

// Reads the file for the in-memory form of a loader.
template <class Load>
HRESULT FromFile(const char* pSrcFile, Load InMemory) {
    if (!pSrcFile) return Fail(D3DERR_INVALIDCALL, "no file name");
    std::vector<BYTE> data;
    if (!ReadImageFile(pSrcFile, data)) return D3DERR_NOTAVAILABLE;
    return InMemory(data.data(), UINT(data.size()));
}

}  // namespace

HRESULT D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, const void* pSrcData,
                                                UINT SrcDataSize, UINT Size, UINT MipLevels, DWORD Usage,
                                                D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                                D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                                IDirect3DCubeTexture9** ppCubeTexture) {
    if (!pDevice || !ppCubeTexture) return Fail(D3DERR_INVALIDCALL, "no device or no texture to fill");
    *ppCubeTexture = nullptr;
    PreparedTexture prepared;
    const HRESULT hr =
        PrepareCubeTextureFromFileInMemory(DeviceCaps(pDevice), pSrcData, SrcDataSize, Size, MipLevels, Usage,
                                           Format, Filter, MipFilter, ColorKey, prepared);
    if (pSrcInfo && prepared.Info.Width) *pSrcInfo = prepared.Info;
    if (FAILED(hr)) return hr;
    return CreateCubeTextureFromPrepared(pDevice, prepared, Usage, Pool, ppCubeTexture);
}

HRESULT D3DXCreateCubeTextureFromFileExA(IDirect3DDevice9* pDevice, const char* pSrcFile, UINT Size,
                                         UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                         DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                         D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                         IDirect3DCubeTexture9** ppCubeTexture) {
    return FromFile(pSrcFile, [&](const BYTE* Data, UINT DataSize) {
        return D3DXCreateCubeTextureFromFileInMemoryEx(pDevice, Data, DataSize, Size, MipLevels, Usage,
                                                       Format, Pool, Filter, MipFilter, ColorKey, pSrcInfo,
                                                       pPalette, ppCubeTexture);
    });
}

HRESULT D3DXCreateVolumeTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, const void* pSrcData,
                                                  UINT SrcDataSize, UINT Width, UINT Height, UINT Depth,
                                                  UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                  DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                  D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                                  IDirect3DVolumeTexture9** ppVolumeTexture) {
    if (!pDevice || !ppVolumeTexture) return Fail(D3DERR_INVALIDCALL, "no device or no texture to fill");
    *ppVolumeTexture = nullptr;
    PreparedTexture prepared;
    const HRESULT hr =
        PrepareVolumeTextureFromFileInMemory(DeviceCaps(pDevice), pSrcData, SrcDataSize, Width, Height, Depth,
                                             MipLevels, Usage, Format, Filter, MipFilter, ColorKey, prepared);
    if (pSrcInfo && prepared.Info.Width) *pSrcInfo = prepared.Info;
    if (FAILED(hr)) return hr;
    return CreateVolumeTextureFromPrepared(pDevice, prepared, Usage, Pool, ppVolumeTexture);
}

HRESULT D3DXCreateVolumeTextureFromFileExA(IDirect3DDevice9* pDevice, const char* pSrcFile, UINT Width,
                                           UINT Height, UINT Depth, UINT MipLevels, DWORD Usage,
                                           D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                           D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                           PALETTEENTRY* pPalette,
                                           IDirect3DVolumeTexture9** ppVolumeTexture) {
    return FromFile(pSrcFile, [&](const BYTE* Data, UINT DataSize) {
        return D3DXCreateVolumeTextureFromFileInMemoryEx(pDevice, Data, DataSize, Width, Height, Depth,
                                                         MipLevels, Usage, Format, Pool, Filter, MipFilter,
                                                         ColorKey, pSrcInfo, pPalette, ppVolumeTexture);
    });
}

HRESULT PrepareTextureFromFile(const D3DCAPS9& Caps, const std::string& FileName,
                               const std::function<void(const D3DXIMAGE_INFO&, TextureRequest&)>& Request,
                               PreparedTexture& Out) {
    Out = PreparedTexture();
    PictureFile file;
    if (const HRESULT opened = file.Open(FileName); FAILED(opened)) return opened;
    Decoder decoder;
    const HRESULT hr = decoder.OpenFile(file);
    if (FAILED(hr)) return hr;
    TextureRequest r;
    Request(decoder.Info, r);
    switch (r.Type) {
        case D3DRTYPE_CUBETEXTURE:
            return PrepareCube(decoder, Caps, r.Width, r.MipLevels, r.Usage, r.Format, r.Filter, r.MipFilter,
                               r.ColorKey, Out);
        case D3DRTYPE_VOLUMETEXTURE:
            return PrepareVolume(decoder, Caps, r.Width, r.Height, r.Depth, r.MipLevels, r.Usage, r.Format,
                                 r.Filter, r.MipFilter, r.ColorKey, Out);
        default:
            return PrepareFlat(decoder, Caps, r.Width, r.Height, r.MipLevels, r.Usage, r.Format, r.Filter,
                               r.MipFilter, r.ColorKey, Out, r.InFrame ? InFrameLevelThreads() : 1);
    }
}

}  // namespace zarn::ex9
