// The layer's tables: format sizes and colour encodings, result-code names, standard
// modes and capabilities.
#include <gtest/gtest.h>

#include "platform/gfx/ex9/Adapters.h"
#include "platform/gfx/ex9/Errors.h"
#include "platform/gfx/ex9/Formats.h"

namespace zarn::ex9 {
namespace {

TEST(Ex9Formats, SizesOfPlainAndBlockFormats) {
    struct Case {
        D3DFORMAT Format;
        UINT Width, Height;
        UINT Pitch;
        uint64_t Bytes;
    };
    const Case cases[] = {
        {D3DFMT_X8R8G8B8, 10, 3, 40, 120},  {D3DFMT_R8G8B8, 5, 2, 15, 30},
        {D3DFMT_R5G6B5, 3, 3, 6, 18},       {D3DFMT_A32B32G32R32F, 2, 2, 32, 64},
        {D3DFMT_DXT1, 5, 5, 16, 32},        {D3DFMT_DXT5, 4, 4, 16, 16},
        {D3DFMT_YUY2, 4, 2, 8, 16},         {D3DFMT_D24S8, 2, 2, 8, 16},
        {12345, 4, 4, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatPitch(c.Format, c.Width), c.Pitch) << c.Format;
        EXPECT_EQ(FormatBytes(c.Format, c.Width, c.Height), c.Bytes) << c.Format;
    }
    EXPECT_EQ(FindFormat(D3DFMT_D24S8)->StencilBits, 8);
    EXPECT_TRUE(HasFormatFlag(D3DFMT_A16B16G16R16F, fmfRenderTarget));
    EXPECT_FALSE(HasFormatFlag(D3DFMT_P8, fmfTexture));
}

TEST(Ex9Formats, ColoursSurviveTheirEncodings) {
    struct Case {
        D3DFORMAT Format;
        D3DCOLOR Color;
        D3DCOLOR Back;  // what a read gives (lost low bits, padding as ones)
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 0x80123456, 0x80123456}, {D3DFMT_X8R8G8B8, 0x00123456, 0xFF123456},
        {D3DFMT_A8B8G8R8, 0x80123456, 0x80123456}, {D3DFMT_R8G8B8, 0x00ABCDEF, 0xFFABCDEF},
        {D3DFMT_R5G6B5, 0xFFFF00FF, 0xFFFF00FF},   {D3DFMT_A1R5G5B5, 0x7FFF0000, 0x00FF0000},
        {D3DFMT_X4R4G4B4, 0x00FFFFFF, 0xFFFFFFFF}, {D3DFMT_A2R10G10B10, 0xFF00FF00, 0xFF00FF00},
        {D3DFMT_L8, 0xFF808080, 0xFF808080},       {D3DFMT_A16B16G16R16F, 0xFFFF0000, 0xFFFF0000},
    };
    for (const Case& c : cases) {
        BYTE pixel[16] = {};
        ASSERT_TRUE(PackColor(c.Format, c.Color, pixel)) << c.Format;
        D3DCOLOR back = 0;
        ASSERT_TRUE(UnpackColor(c.Format, pixel, back)) << c.Format;
        EXPECT_EQ(back, c.Back) << c.Format;
    }
    // Memory layout: X8R8G8B8 is B, G, R, X; R5G6B5 keeps red in the high bits.
    BYTE pixel[4];
    PackColor(D3DFMT_X8R8G8B8, 0x00112233, pixel);
    EXPECT_EQ(pixel[0], 0x33);
    EXPECT_EQ(pixel[2], 0x11);
    PackColor(D3DFMT_R5G6B5, 0xFFFF0000, pixel);
    EXPECT_EQ(pixel[1], 0xF8);
    EXPECT_FALSE(PackColor(D3DFMT_DXT1, 0, pixel));

    BYTE rows[2][8] = {};
    FillPaddingBits(D3DFMT_X8R8G8B8, rows, 8, 1, 2);
    EXPECT_EQ(rows[0][3], 0xFF);
    EXPECT_EQ(rows[1][3], 0xFF);
    EXPECT_EQ(rows[1][7], 0x00);  // beyond the width
}

TEST(Ex9Errors, NamesOfResultCodes) {
    EXPECT_EQ(ErrorName(D3DERR_INVALIDCALL), "D3DERR_INVALIDCALL");
    EXPECT_EQ(ErrorName(D3DERR_DEVICELOST), "D3DERR_DEVICELOST");
    EXPECT_EQ(ErrorName(D3DERR_OUTOFVIDEOMEMORY), "D3DERR_OUTOFVIDEOMEMORY");
    EXPECT_EQ(ErrorName(E_OUTOFMEMORY), "E_OUTOFMEMORY");
    EXPECT_EQ(ErrorName(D3DOK_NOAUTOGEN), "D3DOK_NOAUTOGEN");
    EXPECT_EQ(ErrorName(S_OK), "S_OK");
    EXPECT_EQ(ErrorName(MakeHResult(0x8876FFFF)), "0x8876FFFF");
    // The numbers the rendering code compares against.
    EXPECT_EQ(uint32_t(D3DERR_DEVICELOST), 0x88760868u);
    EXPECT_EQ(uint32_t(D3DERR_DEVICENOTRESET), 0x88760869u);
    EXPECT_EQ(uint32_t(D3DERR_NOTAVAILABLE), 0x8876086Au);
    EXPECT_EQ(uint32_t(D3DERR_INVALIDCALL), 0x8876086Cu);
    EXPECT_EQ(uint32_t(D3DERR_DRIVERINTERNALERROR), 0x88760827u);
    EXPECT_EQ(D3DFMT_DXT1, 0x31545844u);

    EXPECT_EQ(Check(S_FALSE), S_FALSE);
    try {
        Check(D3DERR_NOTAVAILABLE);
        FAIL() << "Check let a failure through";
    } catch (const D3DError& e) {
        EXPECT_EQ(e.Code(), D3DERR_NOTAVAILABLE);
        EXPECT_STREQ(e.what(), "D3DERR_NOTAVAILABLE");
    }
}

TEST(Ex9Adapters, StandardModesAndCaps) {
    auto modes = StandardModes(1280, 1024, 75);
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.front().Width, 640u);
    EXPECT_EQ(modes.front().Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(modes.back().Format, D3DFMT_R5G6B5);
    for (const D3DDISPLAYMODE& m : modes) {
        EXPECT_LE(m.Width, 1280u);
        EXPECT_LE(m.Height, 1024u);
        EXPECT_EQ(m.RefreshRate, 75u);
    }
    // An odd screen size is offered as a mode of its own.
    auto odd = StandardModes(1000, 700, 60);
    EXPECT_EQ(odd[odd.size() / 2 - 1].Width, 1000u);

    EXPECT_EQ(QualityLevelsForSamples(1), 0u);
    EXPECT_EQ(QualityLevelsForSamples(4), 2u);
    EXPECT_EQ(QualityLevelsForSamples(8), 3u);
    CapsLimits limits;
    limits.MaxTextureSize = 4096;
    limits.MirrorOnce = false;
    D3DCAPS9 caps = BuildCaps(limits, 2);
    EXPECT_EQ(caps.MaxTextureWidth, 4096u);
    EXPECT_EQ(caps.AdapterOrdinal, 2u);
    EXPECT_FALSE(caps.TextureAddressCaps & D3DPTADDRESSCAPS_MIRRORONCE);
    EXPECT_EQ(caps.VertexShaderVersion, 0xFFFE0300u);
    EXPECT_EQ(caps.MaxPrimitiveCount, 0xFFFFFu);
}

}  // namespace
}  // namespace zarn::ex9
