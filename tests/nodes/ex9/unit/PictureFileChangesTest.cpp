// Picture files as the image decoder process reads them while they change or
// run long: a file saved over between the decoder's Open and its Read is
// refused with the reason (the answer is sized by what Open described, and
// nothing of another picture is written past it); the next load reads the
// new picture. A PNG whose image data goes on for gigabytes after its rows is
// its rows, decoded without inflating the rest. In every format, a file
// rewritten, cut or swapped between Open and Read answers the picture Open
// described, or a refusal with its reason: never a picture made of two files,
// nor one filled with zeros where the file ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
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
TOpenedPng OpenPicture(const std::string& Path, const std::string& Reader) {
    TOpenedPng png;
    codec::IKImageCodec* decoder = codec::DecoderCodec();
    png.Source = decoder->FileSource(Path);
    png.Reader = decoder->CreateReader(Reader.c_str());
    if (!png.Source || !png.Reader)
        png.Error = "no source or reader";
    else if (!png.Reader->Open(png.Source.get(), "image." + Reader, png.Layout))
        png.Error = "does not open: " + png.Reader->Error();
    return png;
}
TOpenedPng OpenPng(const std::string& Path) { return OpenPicture(Path, "pngrows"); }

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

// A baseline RGB JPEG of P, at the best quality.
TestBytes JpegFile(const TestPicture& P) {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = P.Width;
    c.image_height = P.Height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(std::size_t(P.Width) * 3);
    JSAMPROW rows[1] = {row.data()};
    while (c.next_scanline < c.image_height) {
        for (std::uint32_t x = 0; x < P.Width; ++x) {
            const std::uint32_t t = P.At(x, c.next_scanline);
            row[x * 3] = JSAMPLE(t >> 16), row[x * 3 + 1] = JSAMPLE(t >> 8), row[x * 3 + 2] = JSAMPLE(t);
        }
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const TestBytes file(out, out + size);
    std::free(out);
    return file;
}

// P's colours as three floats a texel (0..1), for the floating-point formats.
std::vector<float> RgbFloats(const TestPicture& P) {
    std::vector<float> rgb;
    for (const std::uint32_t t : P.Texels)
        for (const int shift : {16, 8, 0}) rgb.push_back(float((t >> shift) & 255) / 255.0f);
    return rgb;
}

// A picture no part of which looks like QuadrantPicture: a gradient.
TestPicture GradientPicture(std::uint32_t W, std::uint32_t H) {
    TestPicture p{W, H, std::vector<std::uint32_t>(std::size_t(W) * H)};
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
            p.Texels[std::size_t(y) * W + x] = 0xFF000080u | ((x * 4 & 255) << 16) | ((y * 4 & 255) << 8);
    return p;
}

// The picture's level 0 as the decoder answers it: its type and its bytes.
struct TAnswer {
    codec::TKPixelType Type = codec::TKPixelType::Other;
    std::vector<std::uint8_t> Bytes;
    bool operator==(const TAnswer&) const = default;
};
bool ReadAnswer(TOpenedPng& Picture, TAnswer& Out, std::string& Error) {
    const codec::TKImageLayout& l = Picture.Layout;
    const std::uint64_t values =
        std::uint64_t(l.Width) * std::uint64_t(l.Height) * std::uint64_t(std::max(l.Depth, 1)) * std::uint64_t(l.Channels);
    codec::TKLevelPixels pixels;
    if (!Picture.Reader->ReadLevelPixels(0, l.Channels, values, pixels)) {
        Error = Picture.Reader->Error();
        return false;
    }
    Out.Type = pixels.Type;
    const auto* bytes = static_cast<const std::uint8_t*>(pixels.Data);
    Out.Bytes.assign(bytes, bytes + values * (pixels.Type == codec::TKPixelType::UInt8    ? 1
                                             : pixels.Type == codec::TKPixelType::UInt16 ? 2
                                                                                         : 4));
    return true;
}

// The formats the decoder reads from a file, each with a writer of a picture.
struct TPictureFormat {
    const char* Reader;
    std::function<TestBytes(const TestPicture&)> Write;
};
std::vector<TPictureFormat> PictureFormats() {
    return {
        {"bmp", BmpFile},
        {"targa", TgaFile},
        {"pnmvalues", PpmFile},
        {"hdr", [](const TestPicture& P) { return HdrFile(P.Width, P.Height, RgbFloats(P)); }},
        {"pfm", [](const TestPicture& P) { return PfmFile(P.Width, P.Height, RgbFloats(P)); }},
        {"dds",
         [](const TestPicture& P) {
             TestBytes f = DdsFile(P.Width, P.Height, {0}, false);
             for (const std::uint32_t t : P.Texels) PutLE(f, t, 4);
             return f;
         }},
        {"pngrows", PngFile},
        {"jpeg", JpegFile},
    };
}

// The story: a file rewritten in place between the decoder's Open and its
// Read answered "ok" in six formats (BMP, TGA, PPM, HDR, PFM, DDS): the
// layout Open read filled from the new file's bytes (a 16 x 16 picture written
// over the start of a 64 x 64 one gave 60 rows of the old picture and 4 of
// the new), and a DDS cut to nothing answered 16,384 zero bytes, cut in half
// its second half zero. The one check was the PNG reader's; the library's
// readers compared the layout of Open with itself. Each change here comes
// between the two steps, as a program of its own saving the file would make
// it; the answer is the picture Open described, byte for byte as it is
// decoded from an untouched copy, or a refusal with a reason (a picture saved
// over whole may also be answered as the new picture, read anew whole).
TEST_F(PictureFileChangesTest, AFileChangedBetweenOpenAndReadIsItsOldPictureOrARefusalInEveryFormat) {
    const TestPicture old = QuadrantPicture(64, 64), smaller = GradientPicture(64, 48),
                      small = GradientPicture(16, 16);
    const std::vector<TPictureFormat> formats = PictureFormats();
    enum class TChange { SavedOverBySmaller, OverwrittenAtItsStart, CutToNothing, CutInHalf, FifoSwappedIn };
    const struct {
        TChange Change;
        const char* Name;
    } changes[] = {{TChange::SavedOverBySmaller, "saved over by a 64 x 48 picture"},
                   {TChange::OverwrittenAtItsStart, "a 16 x 16 picture written over its start"},
                   {TChange::CutToNothing, "cut to 0 bytes"},
                   {TChange::CutInHalf, "cut in half"},
                   {TChange::FifoSwappedIn, "a FIFO renamed over it"}};
    int cases = 0;
    for (const auto& format : formats) {
        const TestBytes oldBytes = format.Write(old), smallerBytes = format.Write(smaller),
                        smallBytes = format.Write(small);
        ASSERT_GT(oldBytes.size(), smallBytes.size());
        // What the decoder answers for each picture from a file nobody touches.
        TAnswer oldAnswer, smallerAnswer;
        std::string error;
        TOpenedPng reference = OpenPicture(File("old." + std::string(format.Reader), oldBytes), format.Reader);
        ASSERT_EQ(reference.Error, "") << format.Reader;
        ASSERT_TRUE(ReadAnswer(reference, oldAnswer, error)) << format.Reader << ": " << error;
        reference = OpenPicture(File("smaller." + std::string(format.Reader), smallerBytes), format.Reader);
        ASSERT_EQ(reference.Error, "") << format.Reader;
        ASSERT_TRUE(ReadAnswer(reference, smallerAnswer, error)) << format.Reader << ": " << error;
        reference = {};

        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(format.Reader) + ", " + change.Name);
            const std::string path = File("changing." + std::string(format.Reader), oldBytes);
            // Written a while ago, as the files a patch names mostly were: the
            // change shows in the file's times whatever their grain.
            const timespec past[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
            TOpenedPng picture = OpenPicture(path, format.Reader);
            ASSERT_EQ(picture.Error, "");
            ASSERT_EQ(picture.Layout.Width, 64);
            ASSERT_EQ(picture.Layout.Height, 64);
            switch (change.Change) {
                case TChange::SavedOverBySmaller:
                    SaveOver(path, smallerBytes);
                    break;
                case TChange::OverwrittenAtItsStart: {
                    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(::pwrite(fd, smallBytes.data(), smallBytes.size(), 0), ssize_t(smallBytes.size()));
                    ::close(fd);
                    break;
                }
                case TChange::CutToNothing:
                    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
                    break;
                case TChange::CutInHalf:
                    ASSERT_EQ(::truncate(path.c_str(), off_t(oldBytes.size() / 2)), 0);
                    break;
                case TChange::FifoSwappedIn: {
                    const std::string fifo = path + ".fifo";
                    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                    ASSERT_EQ(std::rename(fifo.c_str(), path.c_str()), 0);
                    break;
                }
            }
            TAnswer answer;
            if (ReadAnswer(picture, answer, error)) {
                const bool whole = answer == oldAnswer || (change.Change == TChange::SavedOverBySmaller &&
                                                           answer == smallerAnswer);
                EXPECT_TRUE(whole) << "\"ok\" with a picture of neither file";
            } else {
                EXPECT_NE(error, "") << "a refusal without its reason";
            }
            picture = {};
            std::filesystem::remove(path);
            ++cases;
        }
    }
    EXPECT_EQ(cases, 40);
}

// A file already cut short when the decoder opens it (cut after the
// program's own look at its header, say): the decoder's readers found the
// header whole and read the pixels past the end, and the library's DDS reader
// answered "ok" with zeros where the file ended. A cut file is refused with a
// reason, at Open or at Read.
TEST_F(PictureFileChangesTest, AFileCutShortBeforeTheDecoderOpensItIsRefusedNotFilledWithZeros) {
    for (const TPictureFormat& format : PictureFormats()) {
        const TestBytes whole = format.Write(QuadrantPicture(64, 64));
        for (const std::size_t keep : {whole.size() / 2, whole.size() * 3 / 4}) {
            SCOPED_TRACE(std::string(format.Reader) + ", " + std::to_string(keep) + " of " +
                         std::to_string(whole.size()) + " bytes");
            const TestBytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(keep));
            TOpenedPng picture = OpenPicture(File("cut." + std::string(format.Reader), cut), format.Reader);
            if (!picture.Error.empty()) continue;  // refused at Open
            TAnswer answer;
            std::string error;
            EXPECT_FALSE(ReadAnswer(picture, answer, error)) << "\"ok\" for a file cut short";
            EXPECT_NE(error, "");
        }
    }
}

// What a reader passes over is no cut: a JPEG with junk bytes before its end
// marker (libjpeg warns and goes on) is its picture whole, as it was before
// errors told during a read failed it.
TEST_F(PictureFileChangesTest, AWarningOfTheDecoderOnAWholePictureIsNoRefusal) {
    const TestBytes whole = JpegFile(QuadrantPicture(64, 64));
    ASSERT_EQ(whole[whole.size() - 2], 0xFF);
    TestBytes junk = whole;
    junk.insert(junk.end() - 2, {0x12, 0x34, 0x56});
    TAnswer expected, answer;
    std::string error;
    TOpenedPng picture = OpenPicture(File("whole.jpg", whole), "jpeg");
    ASSERT_EQ(picture.Error, "");
    ASSERT_TRUE(ReadAnswer(picture, expected, error)) << error;
    picture = OpenPicture(File("junk.jpg", junk), "jpeg");
    ASSERT_EQ(picture.Error, "");
    ASSERT_TRUE(ReadAnswer(picture, answer, error)) << error;
    EXPECT_TRUE(answer == expected);
}

}  // namespace
}  // namespace zarn::test
