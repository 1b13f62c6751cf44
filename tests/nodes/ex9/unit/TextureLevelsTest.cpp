// A texture's levels from an image file: written from the decoder's values as
// they come (a picture taken at its own size, neither keyed nor converted) they
// are the levels written through the loader's working pixels, bit for bit, for
// every kind of picture and texture format; the loader holds no working copy of
// four floats a texel of a big picture; PFM files read as they were written, PGM
// and PPM files as the image library reads them.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../ImageFileWriters.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/gfx/ex9x/detail/ImageCodec.h"
#include "platform/gfx/ex9x/detail/ImageDecoderProtocol.h"

namespace zarn::test {
namespace {

using namespace zarn::ex9;

// A deflated PNG of Width x Height with Bits bits a value, colour type Colour
// (0 grey, 2 RGB, 4 grey and alpha, 6 RGBA), its values running through their range.
TestBytes Png(std::uint32_t Width, std::uint32_t Height, int Bits, int Colour) {
    const int channels = Colour == 2 ? 3 : Colour == 4 ? 2 : Colour == 6 ? 4 : 1;
    std::vector<unsigned char> raw;
    std::uint32_t v = 7;
    for (std::uint32_t y = 0; y < Height; ++y) {
        raw.push_back(0);
        for (std::uint32_t i = 0; i < Width * std::uint32_t(channels); ++i) {
            v = v * 1103515245u + 12345u;
            if (Bits == 8)
                raw.push_back(std::uint8_t(v >> 24));
            else
                raw.insert(raw.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16)});
        }
    }
    uLongf packed = compressBound(uLong(raw.size()));
    TestBytes z(packed);
    compress2(z.data(), &packed, raw.data(), uLong(raw.size()), 1);
    z.resize(packed);
    return PngOfStream(Width, Height, std::uint8_t(Bits), std::uint8_t(Colour), z);
}

std::vector<float> Floats(std::uint32_t Count) {
    std::vector<float> f;
    for (std::uint32_t i = 0; i < Count; ++i) f.push_back(float(i % 97) / 50.0f - 0.3f + 1.0f / float(i + 2));
    return f;
}

D3DCAPS9 Caps() {
    D3DCAPS9 caps{};
    caps.TextureCaps = D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_ALPHA;
    caps.MaxTextureWidth = caps.MaxTextureHeight = 16384;
    return caps;
}

HRESULT Prepare(const TestBytes& File, D3DFORMAT Format, D3DCOLOR Key, PreparedTexture& Out) {
    return PrepareTextureFromFileInMemory(Caps(), File.data(), UINT(File.size()), D3DX_DEFAULT_NONPOW2,
                                          D3DX_DEFAULT_NONPOW2, 0, 0, Format, D3DX_DEFAULT, D3DX_DEFAULT, Key,
                                          Out);
}

TEST(TextureLevels, LevelsFromTheDecodersValuesAreTheLevelsOfTheWorkingPixels) {
    // Odd sizes: the mip filter's taps are not halves at every level.
    struct Source {
        const char* Name;
        TestBytes File;
    };
    std::vector<float> rgb = Floats(37 * 23 * 3), grey = Floats(37 * 23);
    TestBytes pfmGrey = PfmFile(37, 23, rgb);
    {
        // "Pf": one float a texel.
        const std::string header = "Pf\n37 23\n-1.0\n";
        pfmGrey.assign(header.begin(), header.end());
        for (std::uint32_t y = 23; y-- > 0;) {
            const auto* row = reinterpret_cast<const std::uint8_t*>(&grey[y * 37]);
            pfmGrey.insert(pfmGrey.end(), row, row + 37 * 4);
        }
    }
    const Source sources[] = {
        {"png rgb 8", Png(37, 23, 8, 2)},          {"png rgba 8", Png(37, 23, 8, 6)},
        {"png grey 8", Png(37, 23, 8, 0)},         {"png grey alpha 8", Png(37, 23, 8, 4)},
        {"png rgb 16", Png(37, 23, 16, 2)},        {"png grey 16", Png(37, 23, 16, 0)},
        {"pfm rgb", PfmFile(37, 23, rgb)},         {"pfm grey", pfmGrey},
        {"bmp", BmpFile(QuadrantPicture(37, 23))},
    };
    const D3DFORMAT formats[] = {
        D3DFMT_UNKNOWN,       D3DFMT_A8R8G8B8,    D3DFMT_X8R8G8B8, D3DFMT_A8B8G8R8,
        D3DFMT_R8G8B8,        D3DFMT_L8,          D3DFMT_A8L8,     D3DFMT_A8,
        D3DFMT_R5G6B5,        D3DFMT_A4R4G4B4,    D3DFMT_L16,      D3DFMT_A16B16G16R16,
        D3DFMT_G16R16,        D3DFMT_A2R10G10B10, D3DFMT_R32F,     D3DFMT_A32B32G32R32F,
        D3DFMT_A16B16G16R16F, D3DFMT_G32R32F};
    // A key no texel has: the load goes through working pixels and keys nothing.
    const D3DCOLOR unusedKey = 0x01020304u;
    for (const Source& source : sources)
        for (D3DFORMAT format : formats) {
            SCOPED_TRACE(std::string(source.Name) + ", format " + std::to_string(format));
            PreparedTexture direct, working;
            ASSERT_EQ(Prepare(source.File, format, 0, direct), D3D_OK) << ImageLastError();
            ASSERT_EQ(Prepare(source.File, format, unusedKey, working), D3D_OK) << ImageLastError();
            ASSERT_EQ(direct.Format, working.Format);
            EXPECT_EQ(direct.Width, 37u);
            ASSERT_EQ(direct.Levels.size(), 6u);
            ASSERT_EQ(direct.Levels.size(), working.Levels.size());
            for (std::size_t i = 0; i < direct.Levels.size(); ++i)
                EXPECT_TRUE(direct.Levels[i] == working.Levels[i]) << "level " << i;
        }
}

// A load the frame waits for makes the rows of its levels in bands on the
// machine's cores (the frame that loaded a picture of 8,192 x 4,096 made its
// 170 MB of levels on one core while the others idled); each band's texels
// are those one thread makes, at sizes whose filters halve and whose do not.
TEST(TextureLevels, LevelsMadeOnManyThreadsAreTheLevelsMadeOnOne) {
    const std::string folder = ::testing::TempDir() + "zarn-levels-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    struct Cleanup {
        std::string Folder;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(Folder, ec);
        }
    } cleanup{folder};
    const struct {
        std::uint32_t Width, Height;
        int Bits, Colour;
    } pictures[] = {{512, 384, 8, 2}, {301, 259, 8, 6}, {260, 300, 16, 2}};
    for (const auto& p : pictures) {
        for (D3DFORMAT format : {D3DFMT_UNKNOWN, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A32B32G32R32F}) {
            SCOPED_TRACE(std::to_string(p.Width) + " x " + std::to_string(p.Height) + ", format " +
                         std::to_string(format));
            const std::string file = folder + "/picture.png";
            WriteTestFile(file, Png(p.Width, p.Height, p.Bits, p.Colour));
            PreparedTexture levels[2];
            for (int inFrame = 0; inFrame < 2; ++inFrame)
                ASSERT_EQ(PrepareTextureFromFile(
                              Caps(), file,
                              [&](const D3DXIMAGE_INFO&, TextureRequest& Request) {
                                  Request.Width = Request.Height = D3DX_DEFAULT_NONPOW2;
                                  Request.Format = format;
                                  Request.Filter = D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER;
                                  Request.InFrame = inFrame == 1;
                              },
                              levels[inFrame]),
                          D3D_OK)
                    << ImageLastError();
            ASSERT_GT(levels[0].Levels.size(), 1u);
            ASSERT_EQ(levels[0].Levels.size(), levels[1].Levels.size());
            for (std::size_t i = 0; i < levels[0].Levels.size(); ++i)
                EXPECT_TRUE(levels[0].Levels[i] == levels[1].Levels[i]) << "level " << i;
        }
    }
}

TEST(TextureLevels, PfmFilesReadAsTheyWereWrittenInEitherByteOrder) {
    const std::uint32_t w = 5, h = 3;
    const std::vector<float> rgb = Floats(w * h * 3);
    TestBytes little = PfmFile(w, h, rgb), big;
    {
        const std::string header = "PF\n5 3\n1.0\n";
        big.assign(header.begin(), header.end());
        const std::size_t at = little.size() - rgb.size() * 4;
        for (std::size_t i = at; i < little.size(); i += 4)
            big.insert(big.end(), {little[i + 3], little[i + 2], little[i + 1], little[i]});
    }
    for (const TestBytes* file : {&little, &big}) {
        auto source = codec::DecoderCodec()->MemorySource(file->data(), file->size());
        auto reader = codec::DecoderCodec()->CreateReader("pfm");
        codec::TKImageLayout layout;
        ASSERT_TRUE(reader->Open(source.get(), "picture.pfm", layout)) << reader->Error();
        EXPECT_EQ(layout.Width, 5);
        EXPECT_EQ(layout.Height, 3);
        EXPECT_EQ(layout.Channels, 3);
        EXPECT_EQ(layout.Type, codec::TKPixelType::Float);
        std::vector<float> read(rgb.size());
        ASSERT_TRUE(reader->ReadLevel(0, 3, read.data())) << reader->Error();
        EXPECT_EQ(std::memcmp(read.data(), rgb.data(), rgb.size() * 4), 0);  // top row first
    }
    // Cut short, or a header without its one blank: refused with a reason.
    TestBytes cut(little.begin(), little.end() - 4),
        noBlank = {'P', 'F', '\n', '5', ' ', '3', '\n', '-', '1'};
    for (const TestBytes* file : {&cut, &noBlank}) {
        auto source = codec::DecoderCodec()->MemorySource(file->data(), file->size());
        auto reader = codec::DecoderCodec()->CreateReader("pfm");
        codec::TKImageLayout layout;
        const bool opened = reader->Open(source.get(), "picture.pfm", layout);
        EXPECT_FALSE(opened) << file->size();
        if (!opened) EXPECT_NE(reader->Error(), "");
    }
}

// PGM and PPM files, plain and binary, of every largest value: the values the
// image library gives (in the program), in the same type, bit for bit.
TEST(TextureLevels, PgmAndPpmFilesReadAsTheLibraryReadsThem) {
    auto text = [](const char* Magic, int Channels, std::uint32_t Largest, std::uint32_t Most) {
        std::string f = std::string(Magic) + "\n# made here\n7 5\n" + std::to_string(Largest) + "\n";
        std::uint32_t v = 3;
        for (int i = 0; i < 7 * 5 * Channels; ++i) {
            v = v * 1103515245u + 12345u;
            f += std::to_string((v >> 8) % (Most + 1)) + (i % 7 == 6    ? "\n"
                                                          : i % 11 == 3 ? " # a comment\n"
                                                                        : " ");
        }
        return TestBytes(f.begin(), f.end());
    };
    auto binary = [](const char* Magic, int Channels, std::uint32_t Largest, std::uint32_t Most) {
        std::string f = std::string(Magic) + "\n7 5\n" + std::to_string(Largest) + "\n";
        std::uint32_t v = 5;
        for (int i = 0; i < 7 * 5 * Channels; ++i) {
            v = v * 1103515245u + 12345u;
            const std::uint32_t value = (v >> 8) % (Most + 1);
            if (Largest > 255) f += char(value >> 8);
            f += char(value & 255);
        }
        return TestBytes(f.begin(), f.end());
    };
    // 16-bit values from 32,768 up the library scales in a 32-bit product.
    const TestBytes files[] = {
        text("P2", 1, 15, 15),        text("P2", 1, 255, 255),   text("P3", 3, 255, 255),
        text("P3", 3, 300, 300),      text("P2", 1, 1000, 1000), text("P2", 1, 255, 400),
        text("P3", 3, 65535, 32767),  text("P2", 1, 1, 1),       binary("P5", 1, 255, 255),
        binary("P6", 3, 255, 255),    binary("P5", 1, 15, 20),   binary("P6", 3, 1000, 1000),
        binary("P6", 3, 65535, 32767)};
    std::string why;
    codec::IKImageCodec* library = codec::ImageCodec(why);
    ASSERT_TRUE(library) << why;
    for (const TestBytes& file : files) {
        SCOPED_TRACE(std::string(file.begin(), file.begin() + 24));
        std::vector<std::vector<std::uint8_t>> read;
        for (codec::IKImageCodec* codec : {library, codec::DecoderCodec()})
            for (const char* format : {"pnm", "pnmvalues"}) {
                if (codec == codec::DecoderCodec() && std::string(format) == "pnm") continue;
                auto source = codec->MemorySource(file.data(), file.size());
                auto reader = codec->CreateReader(format);
                codec::TKImageLayout layout;
                ASSERT_TRUE(reader->Open(source.get(), "picture.pnm", layout)) << reader->Error();
                const std::uint64_t values = std::uint64_t(layout.Width) * layout.Height * layout.Channels;
                codec::TKLevelPixels pixels;
                ASSERT_TRUE(reader->ReadLevelPixels(0, layout.Channels, values, pixels)) << reader->Error();
                const std::size_t bytes =
                    std::size_t(values) * (pixels.Type == codec::TKPixelType::UInt8 ? 1 : 2);
                const auto* at = static_cast<const std::uint8_t*>(pixels.Data);
                read.emplace_back(at, at + bytes);
                read.back().push_back(std::uint8_t(pixels.Type));
            }
        ASSERT_EQ(read.size(), 3u);
        EXPECT_TRUE(read[1] == read[0]);
        EXPECT_TRUE(read[2] == read[0]);
    }
    // A value short: refused with a reason.
    TestBytes cut = text("P2", 1, 255, 255);
    cut.resize(cut.size() - 8);
    auto source = codec::DecoderCodec()->MemorySource(cut.data(), cut.size());
    auto reader = codec::DecoderCodec()->CreateReader("pnmvalues");
    codec::TKImageLayout layout;
    std::vector<float> out(35);
    EXPECT_FALSE(reader->Open(source.get(), "picture.pnm", layout) && reader->ReadLevel(0, 1, out.data()));
    EXPECT_NE(reader->Error(), "");
}

// A PNG written here, as an encoder may write it: Width x Height values of Bits
// in colour type Colour, rows filtered in turn with None, Sub, Up, Average and
// Paeth, deflated into IDAT chunks of at most Split bytes, with Before (chunks
// of type and data) ahead of the image data; Interlace sets the header's flag
// (the rows stay as they are), Spoil changes a byte of the first IDAT after
// its checksum was taken, and Filter, when not negative, stands for every
// row's filter byte.
struct PngShape {
    std::uint32_t Width = 13, Height = 11;
    int Bits = 8, Colour = 2;
    std::size_t Split = 1u << 20;
    std::vector<std::pair<std::string, TestBytes>> Before;
    bool Interlace = false, Spoil = false;
    int Filter = -1;
    std::size_t Cut = 0;  // bytes cut off the file's end
};

TestBytes ShapedPng(const PngShape& S) {
    const int channels = S.Colour == 2 ? 3 : S.Colour == 4 ? 2 : S.Colour == 6 ? 4 : 1;
    const std::size_t pixel = std::size_t(std::max(1, channels * S.Bits / 8));
    const std::size_t row = (std::size_t(S.Width) * channels * S.Bits + 7) / 8;
    std::vector<std::uint8_t> above(row, 0), line(row), raw;
    std::uint32_t v = 11;
    for (std::uint32_t y = 0; y < S.Height; ++y) {
        for (std::size_t i = 0; i < row; ++i) {
            v = v * 1103515245u + 12345u;
            // Smooth runs and noise, so that every predictor has work.
            line[i] = std::uint8_t((i * 3 + y * 5) + ((v >> 29) & 3) * (y % 3) + (v >> 24) * (i % 7 == 0));
        }
        const int filter = S.Filter >= 0 ? S.Filter : int(y % 5);
        raw.push_back(std::uint8_t(filter));
        for (std::size_t i = 0; i < row; ++i) {
            const int a = i >= pixel ? line[i - pixel] : 0, b = above[i],
                      c = i >= pixel ? above[i - pixel] : 0;
            int p = 0;
            switch (filter) {
                case 1:
                    p = a;
                    break;
                case 2:
                    p = b;
                    break;
                case 3:
                    p = (a + b) / 2;
                    break;
                case 4: {
                    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                    p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default:
                    break;
            }
            raw.push_back(std::uint8_t(line[i] - p));
        }
        above = line;
    }
    uLongf packed = compressBound(uLong(raw.size()));
    TestBytes z(packed);
    compress2(z.data(), &packed, raw.data(), uLong(raw.size()), 6);
    z.resize(packed);
    TestBytes f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const std::string& Type, const std::uint8_t* Data, std::size_t Size) {
        PutBE(f, std::uint32_t(Size));
        const std::size_t start = f.size();
        f.insert(f.end(), Type.begin(), Type.end());
        f.insert(f.end(), Data, Data + Size);
        PutBE(f, TestCrc32(&f[start], f.size() - start));
    };
    TestBytes ihdr;
    PutBE(ihdr, S.Width);
    PutBE(ihdr, S.Height);
    ihdr.insert(ihdr.end(), {std::uint8_t(S.Bits), std::uint8_t(S.Colour), 0, 0, std::uint8_t(S.Interlace)});
    chunk("IHDR", ihdr.data(), ihdr.size());
    for (const auto& [type, data] : S.Before) chunk(type, data.data(), data.size());
    const std::size_t firstData = f.size() + 8;
    for (std::size_t at = 0; at < z.size(); at += S.Split)
        chunk("IDAT", z.data() + at, std::min(S.Split, z.size() - at));
    if (S.Spoil) f[firstData + 3] ^= 0x40;
    chunk("IEND", nullptr, 0);
    f.resize(f.size() - std::min(S.Cut, f.size()));
    return f;
}

// Story: the decoder process spent most of a big PNG's frame in the image
// library's inflate and in its copy of the whole picture; plain PNG files are
// now decoded by a reader of our own ("pngrows"), inflated in one call and
// unfiltered straight into the answer. Whatever a file holds, that reader
// gives what the library gives: the same values in the same type, or a
// refusal. Files it does not decode itself (a palette, transparency, fewer
// bits, interlacing, damage) go to the library whole.
TEST(TextureLevels, PngFilesReadAsTheLibraryReadsThem) {
    auto shape = [](int Bits, int Colour) {
        PngShape s;
        s.Bits = Bits, s.Colour = Colour;
        return s;
    };
    std::vector<std::pair<std::string, PngShape>> shapes;
    for (int bits : {8, 16})
        for (int colour : {0, 2, 4, 6})
            shapes.emplace_back("bits " + std::to_string(bits) + " colour " + std::to_string(colour),
                                shape(bits, colour));
    PngShape s = shape(8, 6);
    s.Split = 7;  // many IDAT chunks, each a few bytes
    shapes.emplace_back("many chunks", s);
    s = shape(16, 2);
    s.Before = {
        {"gAMA", {0, 0, 0xB1, 0x8F}}, {"sRGB", {0}}, {"tEXt", {'a', 0, 'b'}}, {"pHYs", TestBytes(9, 1)}};
    shapes.emplace_back("colour space and text chunks", s);
    s = shape(8, 2);
    s.Before = {{"tRNS", {0, 1, 0, 2, 0, 3}}};
    shapes.emplace_back("transparency", s);
    s = shape(8, 3);
    s.Before = {{"PLTE", TestBytes(3 * 256, 0x55)}};
    shapes.emplace_back("palette", s);
    s = shape(4, 0);
    shapes.emplace_back("4-bit grey", s);
    s = shape(8, 2);
    s.Interlace = true;
    shapes.emplace_back("interlaced", s);
    s = shape(8, 2);
    s.Spoil = true;
    shapes.emplace_back("a damaged checksum", s);
    s = shape(8, 2);
    s.Cut = 40;
    shapes.emplace_back("cut short", s);
    s = shape(8, 2);
    s.Filter = 7;
    shapes.emplace_back("an unknown filter", s);
    s = shape(8, 2);
    s.Before = {{"zzZz", {1, 2, 3}}};
    shapes.emplace_back("an unknown chunk a reader may skip", s);
    s = shape(8, 2);
    s.Before = {{"ZZZZ", {1, 2, 3}}};
    shapes.emplace_back("an unknown chunk a reader must understand", s);

    std::string why;
    codec::IKImageCodec* library = codec::ImageCodec(why);
    ASSERT_TRUE(library) << why;
    // Open, read, the values with their type: empty values for a refusal.
    struct Read {
        bool Opened = false, Read = false;
        std::vector<std::uint8_t> Values;
        bool operator==(const struct Read&) const = default;
    };
    for (const auto& [name, png] : shapes) {
        SCOPED_TRACE(name);
        const TestBytes file = ShapedPng(png);
        std::vector<Read> reads;
        for (auto [codec, format] : {std::pair{library, "png"}, std::pair{library, "pngrows"},
                                     std::pair{codec::DecoderCodec(), "pngrows"}}) {
            Read r;
            auto source = codec->MemorySource(file.data(), file.size());
            auto reader = codec->CreateReader(format);
            ASSERT_TRUE(reader);
            codec::TKImageLayout layout;
            r.Opened = reader->Open(source.get(), "picture.png", layout);
            if (r.Opened) {
                const std::uint64_t values = std::uint64_t(layout.Width) * layout.Height * layout.Channels;
                codec::TKLevelPixels pixels;
                r.Read = reader->ReadLevelPixels(0, layout.Channels, values, pixels);
                if (r.Read) {
                    const auto* at = static_cast<const std::uint8_t*>(pixels.Data);
                    r.Values.assign(at, at + values * codec::AnswerTypeBytes(pixels.Type));
                    r.Values.push_back(std::uint8_t(pixels.Type));
                    r.Values.push_back(std::uint8_t(layout.Channels));
                }
            }
            if (!r.Read) EXPECT_NE(reader->Error(), "") << format;
            reads.push_back(std::move(r));
        }
        EXPECT_TRUE(reads[1] == reads[0]) << "in the program";
        EXPECT_TRUE(reads[2] == reads[0]) << "in the decoder process";
        const bool plain = name.starts_with("bits ") || name == "many chunks" ||
                           name == "colour space and text chunks" ||
                           name == "an unknown chunk a reader may skip";
        if (plain) EXPECT_TRUE(reads[0].Read);
    }
}

long long ResidentKB(const char* Field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long long kb = -1;
    const std::size_t n = std::strlen(Field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, Field, n) == 0 && std::sscanf(line + n, " %lld", &kb) == 1) break;
    std::fclose(status);
    return kb;
}

// The program's memory over a big picture's load: the texture's levels (four bytes
// a texel and a third more), the decoder's answer (three) and the working pixels
// of the first mip level (four floats a texel of a quarter), not four floats a
// texel of the whole picture (sixteen) on top: 17 bytes a texel in the sanitizer
// build, 43 when the loader held such working pixels.
TEST(TextureLevels, ABigPictureLoadsWithoutWorkingPixelsOfItsWholeSize) {
    const std::uint32_t w = 2048, h = 2048;
    const TestBytes file = Png(w, h, 8, 2);
    std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (!clear) GTEST_SKIP() << "the peak of the resident memory cannot be reset";
    std::fputs("5", clear);
    std::fclose(clear);
    const long long before = ResidentKB("VmRSS:");
    {
        PreparedTexture prepared;
        ASSERT_EQ(Prepare(file, D3DFMT_UNKNOWN, 0, prepared), D3D_OK) << ImageLastError();
        ASSERT_EQ(prepared.Format, D3DFMT_X8R8G8B8);
    }
    const long long peak = ResidentKB("VmHWM:");
    ASSERT_GT(before, 0);
    const double bytesPerTexel = double(peak - before) * 1024.0 / (double(w) * h);
    EXPECT_LT(bytesPerTexel, 24.0);
    RecordProperty("bytes_per_texel", std::to_string(bytesPerTexel));
}

}  // namespace
}  // namespace zarn::test
