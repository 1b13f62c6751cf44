// Small image files written by the tests themselves: PNG (stored, uncompressed deflate),
// TGA, BMP, PPM and DDS (32-bit with its own mip levels) from a picture of 0xAARRGGBB
// texels, top row first; PFM and HDR from floats.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace zarn::test {

struct TestPicture {
    std::uint32_t Width = 0, Height = 0;
    std::vector<std::uint32_t> Texels;  // 0xAARRGGBB
    std::uint32_t At(std::uint32_t x, std::uint32_t y) const { return Texels[size_t(y) * Width + x]; }
};

// Four quadrants: red top left, green top right, blue bottom left, white bottom right.
inline TestPicture QuadrantPicture(std::uint32_t W, std::uint32_t H) {
    TestPicture p{W, H, std::vector<std::uint32_t>(size_t(W) * H)};
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
            p.Texels[size_t(y) * W + x] = y < H / 2 ? (x < W / 2 ? 0xFFFF0000u : 0xFF00FF00u)
                                                    : (x < W / 2 ? 0xFF0000FFu : 0xFFFFFFFFu);
    return p;
}

using TestBytes = std::vector<std::uint8_t>;

inline void PutLE(TestBytes& b, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void PutBE(TestBytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}

inline std::uint32_t TestCrc32(const std::uint8_t* d, size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= d[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A PNG whose one IDAT chunk is the zlib stream Zlib of filtered rows, with
// Depth bits a value and colour type Colour (0 grey, 6 RGBA).
inline TestBytes PngOfStream(std::uint32_t Width, std::uint32_t Height, std::uint8_t Depth, std::uint8_t Colour,
                             const TestBytes& Zlib) {
    TestBytes f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* Type, const TestBytes& Data) {
        PutBE(f, std::uint32_t(Data.size()));
        const size_t start = f.size();
        f.insert(f.end(), Type, Type + 4);
        f.insert(f.end(), Data.begin(), Data.end());
        PutBE(f, TestCrc32(&f[start], f.size() - start));
    };
    TestBytes ihdr;
    PutBE(ihdr, Width);
    PutBE(ihdr, Height);
    ihdr.insert(ihdr.end(), {Depth, Colour, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", Zlib);
    chunk("IEND", {});
    return f;
}

inline TestBytes PngFile(const TestPicture& p) {
    TestBytes raw;  // filter byte 0, then RGBA
    for (std::uint32_t y = 0; y < p.Height; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < p.Width; ++x) {
            const std::uint32_t c = p.At(x, y);
            raw.insert(raw.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c), std::uint8_t(c >> 24)});
        }
    }
    TestBytes z = {0x78, 0x01};
    for (size_t pos = 0; pos < raw.size() || pos == 0;) {
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        z.push_back(pos + n >= raw.size() ? 1 : 0);
        PutLE(z, std::uint32_t(n), 2);
        PutLE(z, std::uint32_t(~n & 0xFFFF), 2);
        z.insert(z.end(), raw.begin() + std::ptrdiff_t(pos), raw.begin() + std::ptrdiff_t(pos + n));
        pos += n;
        if (n == 0) break;
    }
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
    PutBE(z, (b << 16) | a);
    return PngOfStream(p.Width, p.Height, 8, 6, z);
}

// Uncompressed 32-bit, top-left origin.
inline TestBytes TgaFile(const TestPicture& p) {
    TestBytes f = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutLE(f, p.Width, 2);
    PutLE(f, p.Height, 2);
    f.insert(f.end(), {32, 0x28});
    for (std::uint32_t c : p.Texels) PutLE(f, c, 4);
    return f;
}

// 24-bit, bottom-up rows padded to four bytes.
inline TestBytes BmpFile(const TestPicture& p) {
    const std::uint32_t row = (p.Width * 3 + 3) & ~3u, size = 54 + row * p.Height;
    TestBytes f = {'B', 'M'};
    PutLE(f, size, 4);
    PutLE(f, 0, 4);
    PutLE(f, 54, 4);
    PutLE(f, 40, 4);
    PutLE(f, p.Width, 4);
    PutLE(f, p.Height, 4);
    PutLE(f, 1, 2);
    PutLE(f, 24, 2);
    for (int i = 0; i < 6; ++i) PutLE(f, 0, 4);
    for (std::uint32_t y = p.Height; y-- > 0;) {
        for (std::uint32_t x = 0; x < p.Width; ++x) PutLE(f, p.At(x, y), 3);
        for (std::uint32_t pad = p.Width * 3; pad < row; ++pad) f.push_back(0);
    }
    return f;
}

// A BMP of any kind: an information header of InfoSize bytes (12 for the
// oldest, 40, 108 or 124), Bits a pixel, the coding Compression, with Masks
// (red, green, blue, alpha: in the header from 52 bytes on, else after it
// when the coding takes them), Palette (0x00RRGGBB), and Pixels as the file
// stores them (rows bottom first, or top first with TopDown).
struct TestBmp {
    std::uint32_t InfoSize = 40, Width = 0, Height = 0, Bits = 24, Compression = 0;
    bool TopDown = false;
    std::vector<std::uint32_t> Masks, Palette;
    TestBytes Pixels;
    TestBytes Bytes() const {
        TestBytes info;
        PutLE(info, InfoSize, 4);
        if (InfoSize == 12) {
            PutLE(info, Width, 2);
            PutLE(info, Height, 2);
            PutLE(info, 1, 2);
            PutLE(info, Bits, 2);
        } else {
            PutLE(info, Width, 4);
            PutLE(info, TopDown ? std::uint32_t(-std::int32_t(Height)) : Height, 4);
            PutLE(info, 1, 2);
            PutLE(info, Bits, 2);
            PutLE(info, Compression, 4);
            PutLE(info, std::uint32_t(Pixels.size()), 4);
            PutLE(info, 2835, 4);
            PutLE(info, 2835, 4);
            PutLE(info, std::uint32_t(Palette.size()), 4);
            PutLE(info, 0, 4);
        }
        const bool maskedAfter = InfoSize == 40 && (Compression == 3 || Compression == 6);
        for (std::size_t i = 0; InfoSize > 40 && i < 4 && info.size() < InfoSize; ++i)
            PutLE(info, i < Masks.size() ? Masks[i] : 0, 4);
        info.resize(InfoSize, 0);
        if (maskedAfter)
            for (std::uint32_t m : Masks) PutLE(info, m, 4);
        for (std::uint32_t c : Palette) PutLE(info, c, InfoSize == 12 ? 3 : 4);
        TestBytes f = {'B', 'M'};
        PutLE(f, std::uint32_t(14 + info.size() + Pixels.size()), 4);
        PutLE(f, 0, 4);
        PutLE(f, std::uint32_t(14 + info.size()), 4);
        f.insert(f.end(), info.begin(), info.end());
        f.insert(f.end(), Pixels.begin(), Pixels.end());
        return f;
    }
};

inline TestBytes PpmFile(const TestPicture& p) {
    const std::string header = "P6\n" + std::to_string(p.Width) + " " + std::to_string(p.Height) + "\n255\n";
    TestBytes f(header.begin(), header.end());
    for (std::uint32_t c : p.Texels) f.insert(f.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
    return f;
}

// A8R8G8B8 DDS files: a 2D texture, a cube map (six faces, each with its own chain, in
// the order +x, -x, +y, -y, +z, -z) or a volume texture of Depth slices. Level l of face
// f is filled slice by slice with Color(f, l, z). Sizes are written as given (a header
// may claim more than the body holds).
template <class ColorOf>
TestBytes DdsLayeredFile(std::uint32_t Width, std::uint32_t Height, std::uint32_t Depth, bool Cube,
                         std::uint32_t Levels, ColorOf Color, bool WithBody = true) {
    const bool volume = Depth > 1, complex = Levels > 1 || Cube || volume;
    TestBytes f = {'D', 'D', 'S', ' '};
    PutLE(f, 124, 4);
    PutLE(f, 0x1 | 0x2 | 0x4 | 0x1000 | 0x8 | (Levels > 1 ? 0x20000 : 0) | (volume ? 0x800000 : 0), 4);
    PutLE(f, Height, 4);
    PutLE(f, Width, 4);
    PutLE(f, Width * 4, 4);
    PutLE(f, volume ? Depth : 0, 4);
    PutLE(f, Levels, 4);
    for (int i = 0; i < 11; ++i) PutLE(f, 0, 4);
    PutLE(f, 32, 4);          // pixel format size
    PutLE(f, 0x41, 4);        // RGB with alpha
    PutLE(f, 0, 4);           // four cc
    PutLE(f, 32, 4);          // bits
    PutLE(f, 0x00FF0000, 4);  // r
    PutLE(f, 0x0000FF00, 4);  // g
    PutLE(f, 0x000000FF, 4);  // b
    PutLE(f, 0xFF000000, 4);  // a
    PutLE(f, 0x1000 | (complex ? 0x8 : 0) | (Levels > 1 ? 0x400000 : 0), 4);
    PutLE(f, (Cube ? 0x200 | 0xFC00 : 0) | (volume ? 0x200000 : 0), 4);
    for (int i = 0; i < 3; ++i) PutLE(f, 0, 4);
    if (!WithBody) return f;
    for (std::uint32_t face = 0; face < (Cube ? 6u : 1u); ++face)
        for (std::uint32_t level = 0; level < Levels; ++level) {
            const std::uint32_t w = std::max(Width >> level, 1u), h = std::max(Height >> level, 1u);
            const std::uint32_t d = std::max(Depth >> level, 1u);
            for (std::uint32_t z = 0; z < d; ++z)
                for (std::uint32_t i = 0; i < w * h; ++i) PutLE(f, Color(face, level, z), 4);
        }
    return f;
}

// A 2D texture with Colors.size() levels; level i is filled with Colors[i].
inline TestBytes DdsFile(std::uint32_t Width, std::uint32_t Height, const std::vector<std::uint32_t>& Colors,
                         bool WithBody = true) {
    return DdsLayeredFile(
        Width, Height, 1, false, std::uint32_t(Colors.size()),
        [&](std::uint32_t, std::uint32_t Level, std::uint32_t) { return Colors[Level]; }, WithBody);
}

// Floating-point pictures: Rgb holds three floats per texel, top row first.
inline TestBytes PfmFile(std::uint32_t Width, std::uint32_t Height, const std::vector<float>& Rgb) {
    const std::string header = "PF\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n-1.0\n";
    TestBytes f(header.begin(), header.end());
    for (std::uint32_t y = Height; y-- > 0;) {  // bottom row first
        const auto* row = reinterpret_cast<const std::uint8_t*>(&Rgb[size_t(y) * Width * 3]);
        f.insert(f.end(), row, row + size_t(Width) * 12);
    }
    return f;
}

// Flat (not run-length coded) RGBE texels.
inline TestBytes HdrFile(std::uint32_t Width, std::uint32_t Height, const std::vector<float>& Rgb) {
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(Height) + " +X " +
                               std::to_string(Width) + "\n";
    TestBytes f(header.begin(), header.end());
    for (size_t i = 0; i < Rgb.size(); i += 3) {
        const float m = std::max({Rgb[i], Rgb[i + 1], Rgb[i + 2]});
        if (m < 1e-32f) {
            f.insert(f.end(), {0, 0, 0, 0});
            continue;
        }
        int e = 0;
        const float scale = std::frexp(m, &e) * 256.0f / m;
        f.insert(f.end(), {std::uint8_t(Rgb[i] * scale), std::uint8_t(Rgb[i + 1] * scale),
                           std::uint8_t(Rgb[i + 2] * scale), std::uint8_t(e + 128)});
    }
    return f;
}

inline void WriteTestFile(const std::string& Name, const TestBytes& Bytes) {
    std::ofstream out(Name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

}  // namespace zarn::test
