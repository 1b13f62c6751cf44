// BMP files of every kind the format holds load with exactly the pixels they
// store: palettes, run-length coding, channel masks with and without alpha,
// every header size, rows stored bottom first or top first. The image
// library's decoder refused top-down pictures and run-length coded ones whose
// last row ends with an end-of-line mark, and dropped the alpha of 16-bit
// pixels with an alpha mask.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "../FileTextureFixture.h"
#include "../ImageFileWriters.h"
#include "platform/gfx/ex9x/D3DX9Image.h"

namespace zarn::test {
namespace {

using namespace zarn::ex9;

constexpr std::uint32_t R = 0xFFFF0000u, G = 0xFF00FF00u, B = 0xFF0000FFu, W = 0xFFFFFFFFu, K = 0xFF000000u;

// The rows of a picture as a file stores them (bottom row first unless
// TopDown), each from its texels by Pack and padded to four bytes.
template <class PackRow>
TestBytes StoredRows(std::uint32_t Rows, bool TopDown, PackRow Pack) {
    TestBytes out;
    for (std::uint32_t i = 0; i < Rows; ++i) {
        TestBytes row = Pack(TopDown ? i : Rows - 1 - i);
        row.resize((row.size() + 3) & ~std::size_t(3), 0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Little-endian values of Bytes bytes each.
TestBytes Values(const std::vector<std::uint32_t>& V, int Bytes) {
    TestBytes out;
    for (std::uint32_t v : V) PutLE(out, v, Bytes);
    return out;
}

// Level 0 of the file as A8R8G8B8 texels, top row first, at the file's own
// size, unfiltered (empty with a failure when it does not load).
std::vector<std::uint32_t> Texels(const TestBytes& File, D3DXIMAGE_INFO& Info) {
    PreparedTexture prepared;
    const D3DCAPS9 caps{};
    if (FAILED(PrepareTextureFromFileInMemory(caps, File.data(), UINT(File.size()), D3DX_DEFAULT_NONPOW2,
                                              D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_A8R8G8B8, D3DX_FILTER_NONE,
                                              D3DX_FILTER_NONE, 0, prepared))) {
        ADD_FAILURE() << "does not load: " << ImageLastError();
        return {};
    }
    Info = prepared.Info;
    const auto* texels = reinterpret_cast<const std::uint32_t*>(prepared.Levels[0].data());
    return std::vector<std::uint32_t>(texels, texels + std::size_t(prepared.Width) * prepared.Height);
}

struct BmpCase {
    const char* Name;
    TestBmp File;
    std::vector<std::uint32_t> Expected;  // 0xAARRGGBB, top row first
    D3DFORMAT Format;                     // what the information says
};

// The picture most cases store: red, green, blue, white over white, blue, green, red.
const std::vector<std::uint32_t> kPicture = {R, G, B, W, W, B, G, R};
const std::vector<std::uint32_t> kPalette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

std::uint32_t IndexOf(std::uint32_t Texel) {
    return std::uint32_t(std::find(kPalette.begin(), kPalette.end(), Texel & 0xFFFFFF) - kPalette.begin());
}

TestBmp Stored(std::uint32_t InfoSize, std::uint32_t Bits, std::uint32_t Compression, bool TopDown,
               std::vector<std::uint32_t> Masks, std::vector<std::uint32_t> Palette, TestBytes Pixels,
               std::uint32_t Width = 4, std::uint32_t Height = 2) {
    TestBmp f;
    f.InfoSize = InfoSize, f.Width = Width, f.Height = Height, f.Bits = Bits, f.Compression = Compression;
    f.TopDown = TopDown, f.Masks = std::move(Masks), f.Palette = std::move(Palette), f.Pixels = std::move(Pixels);
    return f;
}

// kPicture as 24-bit or palette pixels.
TestBytes Picture24(bool TopDown) {
    return StoredRows(2, TopDown, [](std::uint32_t y) { return Values({kPicture.begin() + y * 4, kPicture.begin() + y * 4 + 4}, 3); });
}
TestBytes PictureIndices(std::uint32_t Bits, bool TopDown) {
    return StoredRows(2, TopDown, [&](std::uint32_t y) {
        TestBytes row;
        std::uint32_t acc = 0, filled = 0;
        for (std::uint32_t x = 0; x < 4; ++x) {
            acc = (acc << Bits) | IndexOf(kPicture[y * 4 + x]);
            filled += Bits;
            if (filled == 8) row.push_back(std::uint8_t(acc)), acc = 0, filled = 0;
        }
        if (filled) row.push_back(std::uint8_t(acc << (8 - filled)));
        return row;
    });
}

TEST(BmpFiles, EveryKindOfBmpLoadsWithThePixelsItStores) {
    constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kFields = 3, kAlphaFields = 6;
    const BmpCase cases[] = {
        {"24-bit, bottom row first", Stored(40, 24, kRgb, false, {}, {}, Picture24(false)), kPicture, D3DFMT_X8R8G8B8},
        {"24-bit, top row first", Stored(40, 24, kRgb, true, {}, {}, Picture24(true)), kPicture, D3DFMT_X8R8G8B8},
        {"24-bit, oldest header", Stored(12, 24, kRgb, false, {}, {}, Picture24(false)), kPicture, D3DFMT_X8R8G8B8},
        {"24-bit, 124-byte header, top row first", Stored(124, 24, kRgb, true, {}, {}, Picture24(true)), kPicture,
         D3DFMT_X8R8G8B8},
        {"8-bit palette", Stored(40, 8, kRgb, false, {}, kPalette, PictureIndices(8, false)), kPicture,
         D3DFMT_X8R8G8B8},
        {"8-bit palette, top row first", Stored(40, 8, kRgb, true, {}, kPalette, PictureIndices(8, true)), kPicture,
         D3DFMT_X8R8G8B8},
        {"4-bit palette, top row first", Stored(40, 4, kRgb, true, {}, kPalette, PictureIndices(4, true)), kPicture,
         D3DFMT_X8R8G8B8},
        {"2-bit palette", Stored(40, 2, kRgb, false, {}, kPalette, PictureIndices(2, false)), kPicture,
         D3DFMT_X8R8G8B8},
        {"4-bit palette, oldest header", Stored(12, 4, kRgb, false, {}, kPalette, PictureIndices(4, false)),
         kPicture, D3DFMT_X8R8G8B8},
        {"1-bit palette",
         Stored(40, 1, kRgb, false, {}, {0x000000, 0xFFFFFF}, {0b10100000, 0, 0, 0, 0b01010000, 0, 0, 0}),
         {K, W, K, W, W, K, W, K}, D3DFMT_X8R8G8B8},
        {"8-bit palette of greys", Stored(40, 8, kRgb, false, {}, {0x000000, 0x404040, 0xFFFFFF}, {2, 1, 0, 0}, 4, 1),
         {W, 0xFF404040u, K, K}, D3DFMT_L8},
        // Each row ends with an end-of-line mark, the last one too, then the
        // end-of-bitmap mark: the image library took the last end-of-line for
        // a pixel outside the picture and refused the file.
        {"8-bit run-length coding, every row ended",
         Stored(40, 8, kRle8, false, {}, kPalette, {1, 3, 1, 2, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 2, 1, 3, 0, 0, 0, 1}),
         kPicture, D3DFMT_X8R8G8B8},
        // A run, an odd absolute run (padded to a word), a move up a row (the
        // pixels it skips take the first colour), then the end mark with the
        // top row unfinished.
        {"8-bit run-length coding, absolute runs and moves",
         Stored(40, 8, kRle8, false, {}, kPalette, {2, 3, 0, 3, 1, 2, 1, 0, 0, 2, 0, 1, 1, 3, 0, 1}, 6, 2),
         {R, R, R, R, R, W, W, W, G, B, G, R}, D3DFMT_X8R8G8B8},
        // Runs alternate their two nibbles; an absolute run of three nibbles
        // takes two bytes, padded to a word.
        {"4-bit run-length coding",
         Stored(40, 4, kRle4, false, {}, kPalette, {3, 0x12, 0, 0, 0, 3, 0x30, 0x20, 0, 1}, 3, 2),
         {W, R, B, G, B, G}, D3DFMT_X8R8G8B8},
        // 5-bit channels widen by repeating their bits: 16 is 132, 31 is 255.
        {"16-bit, 5 bits a channel", Stored(40, 16, kRgb, false, {}, {}, Values({0x7C00, 0x4210, 0x001F, 0x7FFF}, 2), 4, 1),
         {R, 0xFF848484u, B, W}, D3DFMT_X8R8G8B8},
        {"16-bit masks 5-6-5", Stored(40, 16, kFields, false, {0xF800, 0x07E0, 0x001F}, {},
                                      Values({0xF800, 0x0400, 0x001F, 0x8410}, 2), 4, 1),
         {R, 0xFF008200u, B, 0xFF848284u}, D3DFMT_X8R8G8B8},
        {"16-bit 1-5-5-5 with an alpha mask, 124-byte header",
         Stored(124, 16, kFields, false, {0x7C00, 0x03E0, 0x001F, 0x8000}, {}, Values({0xFC00, 0x7C00, 0x83E0, 0x0000}, 2), 4, 1),
         {R, 0x00FF0000u, G, 0u}, D3DFMT_A8R8G8B8},
        {"16-bit 4-4-4-4 with an alpha mask, 124-byte header, top row first",
         Stored(124, 16, kFields, true, {0x0F00, 0x00F0, 0x000F, 0xF000}, {}, Values({0xFF00, 0x50F0, 0xA00F, 0x0FFF}, 2), 4, 1),
         {R, 0x5500FF00u, 0xAA0000FFu, 0x00FFFFFFu}, D3DFMT_A8R8G8B8},
        {"16-bit 4-4-4-4 with an alpha mask, 108-byte header",
         Stored(108, 16, kFields, false, {0x0F00, 0x00F0, 0x000F, 0xF000}, {}, Values({0x8F00, 0x10F0}, 2), 2, 1),
         {0x88FF0000u, 0x1100FF00u}, D3DFMT_A8R8G8B8},
        {"16-bit 1-5-5-5, alpha mask after a 40-byte header",
         Stored(40, 16, kAlphaFields, false, {0x7C00, 0x03E0, 0x001F, 0x8000}, {}, Values({0xFC00, 0x001F}, 2), 2, 1),
         {R, 0x000000FFu}, D3DFMT_A8R8G8B8},
        {"16-bit 4-4-4 without an alpha mask, 124-byte header",
         Stored(124, 16, kFields, false, {0x0F00, 0x00F0, 0x000F, 0}, {}, Values({0x0F00, 0xF0F0}, 2), 2, 1),
         {R, G}, D3DFMT_X8R8G8B8},
        // The fourth byte of uncompressed 32-bit pixels is their alpha, unless
        // every one is 0: then it is filler and the picture is opaque.
        {"32-bit with alpha bytes", Stored(40, 32, kRgb, false, {}, {}, Values({0x80FF0000, 0x0000FF00, 0xFF0000FF, 0x40FFFFFF}, 4), 4, 1),
         {0x80FF0000u, 0x0000FF00u, B, 0x40FFFFFFu}, D3DFMT_A8R8G8B8},
        {"32-bit with filler bytes of 0", Stored(40, 32, kRgb, true, {}, {}, Values({0x00FF0000, 0x0000FF00}, 4), 2, 1),
         {R, G}, D3DFMT_A8R8G8B8},
        {"32-bit masks in another order with an alpha mask, 124-byte header",
         Stored(124, 32, kFields, false, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, {},
                Values({0x800000FF, 0x1000FF00}, 4), 2, 1),
         {0x80FF0000u, 0x1000FF00u}, D3DFMT_A8R8G8B8},
        {"32-bit masks without an alpha mask", Stored(40, 32, kFields, false, {0x00FF0000, 0x0000FF00, 0x000000FF}, {},
                                                      Values({0x12FF0000, 0x340000FF}, 4), 2, 1),
         {R, B}, D3DFMT_A8R8G8B8},
        // Channels wider than a byte keep their top eight bits.
        {"32-bit masks of 10 bits", Stored(40, 32, kFields, false, {0x3FF00000, 0x000FFC00, 0x000003FF}, {},
                                           Values({0x3FF00000, 0x1FF7FDFF}, 4), 2, 1),
         {R, 0xFF7F7F7Fu}, D3DFMT_A8R8G8B8},
    };
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(c.Name);
        D3DXIMAGE_INFO info;
        const std::vector<std::uint32_t> got = Texels(c.File.Bytes(), info);
        EXPECT_THAT(got, ::testing::ElementsAreArray(c.Expected));
        EXPECT_EQ(info.Width, c.File.Width);
        EXPECT_EQ(info.Height, c.File.Height);
        EXPECT_EQ(info.Format, c.Format);
        EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
    }
}

// Damaged BMP headers are refused with their reason before the decoder sees them.
TEST(BmpFiles, DamagedHeadersAreRefusedWithTheirReason) {
    const TestBytes rows = Values({0, 0}, 4);
    const struct {
        const char* Name;
        TestBytes File;
        const char* Reason;
    } cases[] = {
        {"3 bits a pixel", Stored(40, 3, 0, false, {}, {}, rows).Bytes(), "3 bits a pixel"},
        {"masks on 24-bit pixels", Stored(40, 24, 3, false, {0xFF, 0xFF00, 0xFF0000}, {}, rows).Bytes(),
         "channel masks on pixels of 24 bits"},
        {"a mask of two runs", Stored(40, 16, 3, false, {0x7C01, 0x03E0, 0x001E}, {}, rows).Bytes(),
         "no runs of its bits"},
        {"8-bit run-length coding on 4-bit pixels", Stored(40, 4, 1, false, {}, kPalette, rows).Bytes(),
         "run-length coding does not fit"},
        {"PNG inside", Stored(40, 0, 5, false, {}, {}, rows).Bytes(), "PNG inside a BMP"},
        {"an information header of 20 bytes", Stored(20, 24, 0, false, {}, {}, rows).Bytes(),
         "an information header of 20 bytes"},
        {"no width", Stored(40, 24, 0, false, {}, {}, rows, 0, 1).Bytes(), "it has no size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        D3DXIMAGE_INFO info;
        EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(c.File.data(), UINT(c.File.size()), &info), D3DXERR_INVALIDDATA);
        EXPECT_THAT(ImageLastError(), ::testing::HasSubstr(c.Reason));
    }
}

class BmpFileTextureTest : public FileTextureFixture {};

// FileTexture loads the pictures the image library refused, with their size.
TEST_F(BmpFileTextureTest, FileTexturesLoadTopDownAndRunLengthCodedBmps) {
    TestBytes rle;  // 16 x 8, every row one run and an end-of-line mark
    for (std::uint8_t y = 0; y < 8; ++y) rle.insert(rle.end(), {16, std::uint8_t(y & 3), 0, 0});
    rle.insert(rle.end(), {0, 1});
    TestBytes topDown;
    for (int i = 0; i < 16 * 8; ++i) PutLE(topDown, 0x102030, 3);
    const struct {
        const char* Name;
        TestBytes File;
    } cases[] = {
        {"top-down.bmp", Stored(40, 24, 0, true, {}, {}, topDown, 16, 8).Bytes()},
        {"rle8.bmp", Stored(40, 8, 1, false, {}, kPalette, rle, 16, 8).Bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKex9FileTextureNode* node = Node(File(c.Name, c.File));
        Pull(node);
        EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 1.0) << DeviceTexture(node, Device)->ErrorText;
        EXPECT_EQ(node->OriginalWidthPin->GetValue(0), 16.0);
        EXPECT_EQ(node->OriginalHeightPin->GetValue(0), 8.0);
        Remove(node);
    }
}

}  // namespace
}  // namespace zarn::test
