// Picture files as the image decoder process reads them while they change or
// run long: a file saved over between the decoder's Open and its Read is
// refused with the reason (the answer is sized by what Open described, and
// nothing of another picture is written past it); the next load reads the
// new picture.
#include <gtest/gtest.h>

#include <fstream>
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

class PictureFileChangesTest : public FileTextureFixture {};

TEST_F(PictureFileChangesTest, AFileSavedOverBetweenOpenAndReadIsRefusedNotWrittenPastTheAnswer) {
    // A 16 x 16 picture saved over by a bigger one: the worker crashed (1,024
    // x 1,024) or answered the first bytes of the new picture as the old one,
    // the rest written past its answer (64 x 64).
    for (const std::uint32_t side : {1024u, 64u}) {
        SCOPED_TRACE(side);
        const std::string path = File("saved-over.png", PngFile(QuadrantPicture(16, 16)));
        codec::IKImageCodec* decoder = codec::DecoderCodec();
        auto source = decoder->FileSource(path);
        auto reader = decoder->CreateReader("pngrows");
        ASSERT_TRUE(source && reader);
        codec::TKImageLayout layout;
        ASSERT_TRUE(reader->Open(source.get(), "image.pngrows", layout)) << reader->Error();
        ASSERT_EQ(layout.Width, 16);
        ASSERT_EQ(layout.Height, 16);

        SaveOver(path, PngFile(QuadrantPicture(side, side)));
        codec::TKLevelPixels pixels;
        EXPECT_FALSE(reader->ReadLevelPixels(0, layout.Channels, 16 * 16 * 4, pixels));
        EXPECT_EQ(reader->Error(), codec::KImageChangedText);

        // The file opened again is the new picture.
        auto again = decoder->FileSource(path);
        auto next = decoder->CreateReader("pngrows");
        ASSERT_TRUE(again && next);
        ASSERT_TRUE(next->Open(again.get(), "image.pngrows", layout)) << next->Error();
        ASSERT_EQ(layout.Width, int(side));
        const std::uint64_t values = std::uint64_t(side) * side * 4;
        ASSERT_TRUE(next->ReadLevelPixels(0, 4, values, pixels)) << next->Error();
        ASSERT_EQ(pixels.Type, codec::TKPixelType::UInt8);
        const auto* bytes = static_cast<const std::uint8_t*>(pixels.Data);
        // The last texel is white, the first red.
        EXPECT_EQ(bytes[values - 4], 255);
        EXPECT_EQ(bytes[values - 3], 255);
        EXPECT_EQ(bytes[0], 255);
        EXPECT_EQ(bytes[1], 0);
    }
}

}  // namespace
}  // namespace zarn::test
