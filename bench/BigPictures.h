// Big pictures the picture benchmarks make as they run (nothing is kept on disk but
// what a benchmark writes to a folder of its own): an RGB picture with some detail
// (smooth waves and a little noise) as an 8-bit or 16-bit PNG, its rows filtered with
// Sub (or Paeth, as encoders choose for photographs) and deflated as encoders
// commonly do, or as a float PFM.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace zarn::bench {

enum class TKBigPictureKind { Png8, Png16, Pfm, PpmText, Ppm16, Hdr, Png8Paeth };

inline const char* BigPictureExtension(TKBigPictureKind Kind) {
    switch (Kind) {
        case TKBigPictureKind::Pfm:
            return "pfm";
        case TKBigPictureKind::PpmText:
        case TKBigPictureKind::Ppm16:
            return "ppm";
        case TKBigPictureKind::Hdr:
            return "hdr";
        default:
            return "png";
    }
}

namespace bigpictures {

inline void PutBE(std::vector<std::uint8_t>& B, std::uint32_t V) {
    for (int i = 3; i >= 0; --i) B.push_back(std::uint8_t(V >> (8 * i)));
}

// Channel c of texel (x, y), 0..1.
inline float Value(std::uint32_t X, std::uint32_t Y, int C, unsigned& Seed) {
    Seed = Seed * 1103515245u + 12345u;
    const float noise = float(Seed >> 28) / 255.0f;
    switch (C) {
        case 0:
            return 0.5f + 0.45f * std::sin(float(X) * 0.02f) + noise * 0.1f;
        case 1:
            return 0.5f + 0.45f * std::cos(float(Y) * 0.03f) + noise * 0.1f;
        default:
            return float((X ^ Y) & 255) / 300.0f + noise;
    }
}

inline std::uint8_t Paeth(int A, int B, int C) {
    const int pa = std::abs(B - C), pb = std::abs(A - C), pc = std::abs(A + B - 2 * C);
    return std::uint8_t(pa <= pb && pa <= pc ? A : pb <= pc ? B : C);
}

inline std::vector<std::uint8_t> Png(std::uint32_t Width, std::uint32_t Height, int Bits,
                                     bool PaethRows = false) {
    const std::size_t sample = std::size_t(Bits / 8), row = std::size_t(Width) * 3 * sample;
    std::vector<std::uint8_t> raw((row + 1) * Height);
    std::vector<std::uint8_t> line(row), above(row, 0);
    unsigned seed = 1;
    for (std::uint32_t y = 0; y < Height; ++y) {
        for (std::uint32_t x = 0; x < Width; ++x)
            for (int c = 0; c < 3; ++c) {
                const float v = std::fmin(std::fmax(Value(x, y, c, seed), 0.0f), 1.0f);
                std::uint8_t* to = &line[(std::size_t(x) * 3 + std::size_t(c)) * sample];
                if (Bits == 8) {
                    to[0] = std::uint8_t(v * 255.0f + 0.5f);
                } else {
                    const std::uint32_t w = std::uint32_t(v * 65535.0f + 0.5f);
                    to[0] = std::uint8_t(w >> 8), to[1] = std::uint8_t(w);
                }
            }
        // Sub: each byte less the byte of the texel before it; Paeth: less
        // the one of the texels left, above and above left its predictor picks.
        std::uint8_t* out = &raw[(row + 1) * y];
        out[0] = PaethRows ? 4 : 1;
        const std::size_t texel = 3 * sample;
        for (std::size_t i = 0; i < row; ++i) {
            const int left = i >= texel ? line[i - texel] : 0, upLeft = i >= texel ? above[i - texel] : 0;
            out[1 + i] = std::uint8_t(line[i] - (PaethRows ? Paeth(left, above[i], upLeft) : left));
        }
        above.swap(line);
    }
    uLongf packed = compressBound(uLong(raw.size()));
    std::vector<std::uint8_t> z(packed);
    compress2(z.data(), &packed, raw.data(), uLong(raw.size()), 3);
    z.resize(packed);
    raw = {};
    std::vector<std::uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* Type, const std::uint8_t* Data, std::size_t Size) {
        PutBE(f, std::uint32_t(Size));
        const std::size_t start = f.size();
        f.insert(f.end(), Type, Type + 4);
        f.insert(f.end(), Data, Data + Size);
        PutBE(f, std::uint32_t(crc32(0, &f[start], uInt(f.size() - start))));
    };
    std::vector<std::uint8_t> ihdr;
    PutBE(ihdr, Width);
    PutBE(ihdr, Height);
    ihdr.insert(ihdr.end(), {std::uint8_t(Bits), 2, 0, 0, 0});
    chunk("IHDR", ihdr.data(), ihdr.size());
    // IDAT chunks of at most 1 MB, as encoders write them.
    for (std::size_t at = 0; at < z.size(); at += std::size_t(1) << 20)
        chunk("IDAT", z.data() + at, std::min(z.size() - at, std::size_t(1) << 20));
    chunk("IEND", nullptr, 0);
    return f;
}

inline std::vector<std::uint8_t> Pfm(std::uint32_t Width, std::uint32_t Height) {
    const std::string header = "PF\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n-1.0\n";
    std::vector<std::uint8_t> f(header.size() + std::size_t(Width) * Height * 12);
    std::memcpy(f.data(), header.data(), header.size());
    unsigned seed = 1;
    std::uint8_t* at = f.data() + header.size();
    for (std::uint32_t y = Height; y-- > 0;)  // bottom row first
        for (std::uint32_t x = 0; x < Width; ++x)
            for (int c = 0; c < 3; ++c, at += 4) {
                const float v = Value(x, y, c, seed) * 4.0f;
                std::memcpy(at, &v, 4);
            }
    return f;
}

// A plain (text) PPM of bytes.
inline std::vector<std::uint8_t> PpmText(std::uint32_t Width, std::uint32_t Height) {
    const std::string header = "P3\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n255\n";
    std::vector<std::uint8_t> f(header.begin(), header.end());
    f.reserve(header.size() + std::size_t(Width) * Height * 12);
    unsigned seed = 1;
    for (std::uint32_t y = 0; y < Height; ++y)
        for (std::uint32_t x = 0; x < Width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int v = int(std::fmin(std::fmax(Value(x, y, c, seed), 0.0f), 1.0f) * 255.0f);
                const std::string text = std::to_string(v);
                f.insert(f.end(), text.begin(), text.end());
                f.push_back(c == 2 && x + 1 == Width ? '\n' : ' ');
            }
    return f;
}

// A binary PPM of 16-bit values.
inline std::vector<std::uint8_t> Ppm16(std::uint32_t Width, std::uint32_t Height) {
    const std::string header = "P6\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n65535\n";
    std::vector<std::uint8_t> f(header.size() + std::size_t(Width) * Height * 6);
    std::memcpy(f.data(), header.data(), header.size());
    unsigned seed = 1;
    std::uint8_t* at = f.data() + header.size();
    for (std::uint32_t y = 0; y < Height; ++y)
        for (std::uint32_t x = 0; x < Width; ++x)
            for (int c = 0; c < 3; ++c, at += 2) {
                const auto v =
                    std::uint32_t(std::fmin(std::fmax(Value(x, y, c, seed), 0.0f), 1.0f) * 65535.0f);
                at[0] = std::uint8_t(v >> 8), at[1] = std::uint8_t(v);
            }
    return f;
}

// A Radiance picture of flat (not run-length coded) RGBE texels.
inline std::vector<std::uint8_t> Hdr(std::uint32_t Width, std::uint32_t Height) {
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(Height) + " +X " +
                               std::to_string(Width) + "\n";
    std::vector<std::uint8_t> f(header.size() + std::size_t(Width) * Height * 4);
    std::memcpy(f.data(), header.data(), header.size());
    unsigned seed = 1;
    std::uint8_t* at = f.data() + header.size();
    for (std::uint32_t y = 0; y < Height; ++y)
        for (std::uint32_t x = 0; x < Width; ++x, at += 4) {
            float rgb[3];
            for (int c = 0; c < 3; ++c) rgb[c] = std::fmax(Value(x, y, c, seed), 0.001f) * 4.0f;
            const float m = std::fmax(rgb[0], std::fmax(rgb[1], rgb[2]));
            int e = 0;
            const float scale = std::frexp(m, &e) * 256.0f / m;
            for (int c = 0; c < 3; ++c) at[c] = std::uint8_t(rgb[c] * scale);
            at[3] = std::uint8_t(e + 128);
        }
    return f;
}

}  // namespace bigpictures

// The file of a Width x Height picture of Kind (made once per process).
inline const std::vector<std::uint8_t>& BigPicture(TKBigPictureKind Kind, std::uint32_t Width,
                                                   std::uint32_t Height) {
    static std::map<std::tuple<int, std::uint32_t, std::uint32_t>, std::vector<std::uint8_t>> files;
    std::vector<std::uint8_t>& file = files[{int(Kind), Width, Height}];
    if (file.empty()) switch (Kind) {
            case TKBigPictureKind::Pfm:
                file = bigpictures::Pfm(Width, Height);
                break;
            case TKBigPictureKind::PpmText:
                file = bigpictures::PpmText(Width, Height);
                break;
            case TKBigPictureKind::Ppm16:
                file = bigpictures::Ppm16(Width, Height);
                break;
            case TKBigPictureKind::Hdr:
                file = bigpictures::Hdr(Width, Height);
                break;
            case TKBigPictureKind::Png8Paeth:
                file = bigpictures::Png(Width, Height, 8, true);
                break;
            default:
                file = bigpictures::Png(Width, Height, Kind == TKBigPictureKind::Png8 ? 8 : 16);
        }
    return file;
}

}  // namespace zarn::bench
