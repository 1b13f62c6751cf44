// The texture nodes' format routines agree with the device layer's format table.
#include <gtest/gtest.h>

#include "nodes/ex9/Ex9Utils.h"
#include "platform/gfx/ex9/Formats.h"

namespace zarn::test {
namespace {

using namespace zarn::ex9;

TEST(TextureFormatTablesTest, BytesAndAlphaMatchTheLayersTable) {
    for (const FormatInfo& f : AllFormats()) {
        if (!(f.Flags & (fmfTexture | fmfLockable))) continue;
        SCOPED_TRACE(f.Name);
        const bool blockOrPair =
            (f.Flags & fmfCompressed) || f.Format == D3DFMT_YUY2 || f.Format == D3DFMT_UYVY;
        const int bytes = D3DFormatBytesPerPixel(f.Format, -1);
        EXPECT_EQ(bytes, blockOrPair ? 4 : int(f.BytesPerBlock));  // blocks and pairs count as 32-bit pixels
        // Where the layer can read a pixel, transparent black reads with alpha 0 exactly
        // for the formats with alpha.
        BYTE texel[16] = {};
        D3DCOLOR c = 0;
        if (PackColor(f.Format, 0, texel) && UnpackColor(f.Format, texel, c) && f.Format != D3DFMT_L16 &&
            f.Format != D3DFMT_G16R16 && f.Format != D3DFMT_R16F && f.Format != D3DFMT_G16R16F &&
            f.Format != D3DFMT_R32F && f.Format != D3DFMT_G32R32F) {
            EXPECT_EQ(D3DFormatHasAlpha(f.Format), (c >> 24) == 0);
        }
    }
}

}  // namespace
}  // namespace zarn::test
