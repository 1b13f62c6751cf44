// Picture files as the image decoder process reads them while they change or
// run long: a file saved over between the decoder's Open and its Read is
// refused with the reason (the answer is sized by what Open described, and
// nothing of another picture is written past it); the next load reads the
// new picture. A PNG whose image data goes on for gigabytes after its rows is
// its rows, decoded without inflating the rest.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <string>

#include "../FileTextureFixture.h"
#include "../ImageFileWriters.h"
#include "platform/gfx/ex9x/detail/ImageCodec.h"

namespace zarn::test {
namespace {

using namespace zarn::ex9;

// Writes Bytes over the file Path in place (the same file, as an editor that
// saves without a rename does).
void SaveOver(const std::string& Path, const TestBytes& Bytes) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// The file Path opened by the decoder process as the program opens a PNG.
struct TOpenedPng {
    std::unique_ptr<codec::IKImageSource> Source;
    std::unique_ptr<codec::IKImageReader> Reader;
    codec::TKImageLayout Layout;
    std::string Error;  // empty when it opened
};
TOpenedPng OpenPng(const std::string& Path) {
    TOpenedPng png;
    codec::IKImageCodec* decoder = codec::DecoderCodec();
    png.Source = decoder->FileSource(Path);
    png.Reader = decoder->CreateReader("pngrows");
    if (!png.Source || !png.Reader)
        png.Error = "no source or reader";
    else if (!png.Reader->Open(png.Source.get(), "image.pngrows", png.Layout))
        png.Error = "does not open: " + png.Reader->Error();
    return png;
}

class PictureFileChangesTest : public FileTextureFixture {
protected:
    void TearDown() override {
        codec::SetImageDecoderLimits(codec::ImageDecoderDefaultLimits());
        FileTextureFixture::TearDown();
    }
};

// Bytes raw-deflated up to a full flush: a byte-aligned piece that refers to
// nothing before it, so pieces join into one stream.
TestBytes DeflatedPiece(const std::vector<unsigned char>& Bytes) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    TestBytes out(deflateBound(&z, uLong(Bytes.size())) + 64);
    z.next_in = const_cast<unsigned char*>(Bytes.data());
    z.avail_in = uInt(Bytes.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// The colour of palette entry I of PngWithTrailingZeros.
std::uint32_t PaletteEntry(std::uint32_t I) { return (I << 16) | ((255 - I) << 8) | (I / 2); }

// A Side x Side grey or palette PNG (value or index x + y) whose zlib stream
// goes on with ZeroMiB mebibytes of zeros after its rows: about a kilobyte on
// disk for each mebibyte.
TestBytes PngWithTrailingZeros(std::uint32_t Side, std::uint32_t ZeroMiB, bool Palette) {
    std::vector<unsigned char> rows;
    for (std::uint32_t y = 0; y < Side; ++y) {
        rows.push_back(0);
        for (std::uint32_t x = 0; x < Side; ++x) rows.push_back(std::uint8_t(x + y));
    }
    constexpr std::size_t KPiece = std::size_t(64) << 20;
    const std::vector<unsigned char> zeros(KPiece, 0);
    const TestBytes zeroPiece = DeflatedPiece(zeros);
    const uLong zeroAdler = adler32(adler32(0, nullptr, 0), zeros.data(), uInt(zeros.size()));
    TestBytes z = {0x78, 0x01};
    const TestBytes rowPiece = DeflatedPiece(rows);
    z.insert(z.end(), rowPiece.begin(), rowPiece.end());
    uLong adler = adler32(adler32(0, nullptr, 0), rows.data(), uInt(rows.size()));
    for (std::uint32_t i = 0; i < ZeroMiB / 64; ++i) {
        z.insert(z.end(), zeroPiece.begin(), zeroPiece.end());
        adler = adler32_combine(adler, zeroAdler, z_off_t(KPiece));
    }
    z.insert(z.end(), {0x01, 0x00, 0x00, 0xFF, 0xFF});  // the last block: stored, empty
    PutBE(z, std::uint32_t(adler));
    TestBytes png = PngOfStream(Side, Side, 8, Palette ? 3 : 0, z);
    if (Palette) {
        TestBytes plte;
        PutBE(plte, 256 * 3);
        const std::size_t type = plte.size();
        plte.insert(plte.end(), {'P', 'L', 'T', 'E'});
        for (std::uint32_t i = 0; i < 256; ++i)
            plte.insert(plte.end(), {std::uint8_t(PaletteEntry(i) >> 16), std::uint8_t(PaletteEntry(i) >> 8),
                                     std::uint8_t(PaletteEntry(i))});
        PutBE(plte, TestCrc32(&plte[type], plte.size() - type));
        png.insert(png.begin() + 33, plte.begin(), plte.end());  // after the header
    }
    return png;
}

TEST_F(PictureFileChangesTest, AFileSavedOverBetweenOpenAndReadIsRefusedNotWrittenPastTheAnswer) {
    // A 16 x 16 picture saved over by a bigger one: the worker crashed (1,024
    // x 1,024) or answered the first bytes of the new picture as the old one,
    // the rest written past its answer (64 x 64).
    for (const std::uint32_t side : {1024u, 64u}) {
        SCOPED_TRACE(side);
        const std::string path = File("saved-over.png", PngFile(QuadrantPicture(16, 16)));
        TOpenedPng first = OpenPng(path);
        ASSERT_EQ(first.Error, "");
        ASSERT_EQ(first.Layout.Width, 16);
        ASSERT_EQ(first.Layout.Height, 16);

        SaveOver(path, PngFile(QuadrantPicture(side, side)));
        codec::TKLevelPixels pixels;
        EXPECT_FALSE(first.Reader->ReadLevelPixels(0, 4, 16 * 16 * 4, pixels));
        EXPECT_EQ(first.Reader->Error(), codec::KImageChangedText);

        // The file opened again is the new picture.
        TOpenedPng next = OpenPng(path);
        ASSERT_EQ(next.Error, "");
        ASSERT_EQ(next.Layout.Width, int(side));
        const std::uint64_t values = std::uint64_t(side) * side * 4;
        ASSERT_TRUE(next.Reader->ReadLevelPixels(0, 4, values, pixels)) << next.Reader->Error();
        ASSERT_EQ(pixels.Type, codec::TKPixelType::UInt8);
        const auto* bytes = static_cast<const std::uint8_t*>(pixels.Data);
        // The last texel is white, the first red.
        EXPECT_EQ(bytes[values - 4], 255);
        EXPECT_EQ(bytes[values - 3], 255);
        EXPECT_EQ(bytes[0], 255);
        EXPECT_EQ(bytes[1], 0);
    }
}

// The image library inflated all 2 GiB of zeros after the rows (seconds of
// processor time for a 64 x 64 picture; 4 GiB ran out of the decoder's 10 s):
// the picture is now its rows, decoded within a second of the decoder's
// processor time, by the decoder's own reader (grey) and by the library
// (a palette).
TEST_F(PictureFileChangesTest, ImageDataGoingOnAfterTheRowsIsNotInflated) {
    TKHelperLimits limits = codec::ImageDecoderDefaultLimits();
    limits.CpuSeconds = 1;
    codec::SetImageDecoderLimits(limits);
    for (const bool palette : {false, true}) {
        SCOPED_TRACE(palette ? "palette" : "grey");
        TOpenedPng png = OpenPng(File("trailing-zeros.png", PngWithTrailingZeros(64, 2048, palette)));
        ASSERT_EQ(png.Error, "");
        ASSERT_EQ(png.Layout.Width, 64);
        const int channels = palette ? 3 : 1;
        ASSERT_EQ(png.Layout.Channels, channels);
        codec::TKLevelPixels pixels;
        ASSERT_TRUE(png.Reader->ReadLevelPixels(0, channels, 64 * 64 * std::uint64_t(channels), pixels))
            << png.Reader->Error();
        ASSERT_EQ(pixels.Type, codec::TKPixelType::UInt8);
        const auto* values = static_cast<const std::uint8_t*>(pixels.Data);
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < 64; ++y)
            for (std::uint32_t x = 0; x < 64; ++x) {
                const std::uint8_t* at = values + (y * 64 + x) * std::uint32_t(channels);
                const std::uint32_t v = (x + y) & 255;
                wrong += palette ? (std::uint32_t(at[0] << 16 | at[1] << 8 | at[2]) != PaletteEntry(v)) : at[0] != v;
            }
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
}  // namespace zarn::test
