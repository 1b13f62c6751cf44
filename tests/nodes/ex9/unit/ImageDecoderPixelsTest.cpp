// The image decoder process answers a picture of bytes (or of 16-bit values)
// in its own type, and the program turns it into floats: every value must be
// the float the image library gives when it decodes the file in the program,
// bit for bit, for each format and pixel type a texture file may have.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../ImageFileWriters.h"
#include "platform/gfx/ex9x/detail/ImageCodec.h"

namespace zarn::test {
namespace {

using namespace zarn::ex9;

// Every byte value in every channel: texel i of 0xAARRGGBB is (i, 255 - i, 7i, 13i).
TestPicture EveryByte() {
    TestPicture p{256, 4, {}};
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t i = 0; i < 256; ++i) {
            const std::uint32_t k = (i + y * 64) & 255;
            p.Texels.push_back((k << 24) | ((255 - k) << 16) | (((k * 7) & 255) << 8) | ((k * 13) & 255));
        }
    return p;
}

// A 16-bit grey PNG whose values step by 257 + 1 through the whole range.
TestBytes Png16(std::uint32_t Width, std::uint32_t Height) {
    std::vector<unsigned char> raw;
    std::uint32_t v = 0;
    for (std::uint32_t y = 0; y < Height; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < Width; ++x, v = (v + 258) & 0xFFFF)
            raw.insert(raw.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    }
    uLongf packed = compressBound(uLong(raw.size()));
    TestBytes z(packed);
    compress2(z.data(), &packed, raw.data(), uLong(raw.size()), 6);
    z.resize(packed);
    return PngOfStream(Width, Height, 16, 0, z);
}

TestBytes Jpeg(const TestPicture& P) {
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
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(std::size_t(P.Width) * 3);
    while (c.next_scanline < c.image_height) {
        for (std::uint32_t x = 0; x < P.Width; ++x) {
            const std::uint32_t t = P.At(x, c.next_scanline);
            row[x * 3] = JSAMPLE(t >> 16), row[x * 3 + 1] = JSAMPLE(t >> 8), row[x * 3 + 2] = JSAMPLE(t);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    TestBytes file(out, out + size);
    std::free(out);
    return file;
}

// Level 0 of File through Codec as floats (empty with a failure when it does not decode).
std::vector<float> Decode(codec::IKImageCodec* Codec, const char* Format, const TestBytes& File,
                          codec::TKImageLayout& Layout) {
    auto source = Codec->MemorySource(File.data(), File.size());
    auto reader = Codec->CreateReader(Format);
    if (!source || !reader || !reader->Open(source.get(), std::string("picture.") + Format, Layout)) {
        ADD_FAILURE() << Format << " does not open" << (reader ? ": " + reader->Error() : std::string());
        return {};
    }
    std::vector<float> out(std::size_t(Layout.Width) * Layout.Height * std::max(Layout.Depth, 1) *
                           Layout.Channels);
    if (!reader->ReadLevel(0, Layout.Channels, out.data())) {
        ADD_FAILURE() << Format << " does not read: " << reader->Error();
        return {};
    }
    return out;
}

TEST(ImageDecoderPixels, ThePicturesFromTheDecoderProcessAreTheLibrarysFloatsBitForBit) {
    std::string why;
    codec::IKImageCodec* inProgram = codec::ImageCodec(why);
    ASSERT_TRUE(inProgram) << why;
    const TestPicture picture = EveryByte();
    std::vector<float> hdrRgb;
    for (std::uint32_t i = 0; i < 64 * 3; ++i) hdrRgb.push_back(0.01f * float(i) + 1.0f / float(i + 3));
    struct Case {
        const char* Format;
        TestBytes File;
        codec::TKPixelType Type;
    };
    const Case cases[] = {
        {"png", PngFile(picture), codec::TKPixelType::UInt8},
        {"png", Png16(300, 7), codec::TKPixelType::UInt16},
        {"jpeg", Jpeg(picture), codec::TKPixelType::UInt8},
        {"targa", TgaFile(picture), codec::TKPixelType::UInt8},
        {"bmp", BmpFile(picture), codec::TKPixelType::UInt8},
        {"pnm", PpmFile(picture), codec::TKPixelType::UInt8},
        {"dds", DdsFile(16, 16, {0x80402010u, 0xFF00FF00u, 0x01020304u}), codec::TKPixelType::UInt8},
        {"hdr", HdrFile(8, 8, hdrRgb), codec::TKPixelType::Float},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Format);
        codec::TKImageLayout expectedLayout, layout;
        const std::vector<float> expected = Decode(inProgram, c.Format, c.File, expectedLayout);
        const std::vector<float> got = Decode(codec::DecoderCodec(), c.Format, c.File, layout);
        EXPECT_EQ(expectedLayout.Type, c.Type);
        EXPECT_EQ(layout.Type, c.Type);
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_FALSE(got.empty());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            differ += std::memcmp(&got[i], &expected[i], sizeof(float)) != 0;
        EXPECT_EQ(differ, 0u) << "of " << got.size() << " values";
    }
}

}  // namespace
}  // namespace zarn::test
