// Textures that take their levels over (a background load's decoded picture) reach the
// device in parts, on both backends: the device's thread sends at most what it is
// asked for per call, in whole rows (rows of blocks for compressed formats, so that
// a big DDS level no longer goes whole), or, on OpenGL, nothing at all: the backend
// sets the storage aside and sends the levels beside the frame, and the device's
// thread only takes the finished texture.
#include <algorithm>
#include <cstring>

#include "Ex9Fixture.h"
#include "platform/gfx/ex9/Formats.h"
#include "platform/gfx/ex9x/D3DX9Image.h"

namespace zarn::ex9 {
namespace {

class TextureSendingTest : public Ex9Test {};
EX9_INSTANTIATE(TextureSendingTest);

struct TextureSendingCase {
    const char* Name;
    D3DRESOURCETYPE Type;
    D3DFORMAT Format;
    UINT Width, Height, Depth, Levels;
};

// Every level of every face, tight, filled with a pattern of its index.
PreparedTexture TextureSendingLevels(const TextureSendingCase& c) {
    PreparedTexture p;
    p.Type = c.Type, p.Format = c.Format, p.Width = c.Width, p.Height = c.Height, p.Depth = c.Depth;
    const UINT faces = c.Type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
    for (UINT face = 0; face < faces; ++face)
        for (UINT i = 0; i < c.Levels; ++i) {
            const UINT w = std::max(c.Width >> i, 1u), h = std::max(c.Height >> i, 1u), d = std::max(c.Depth >> i, 1u);
            std::vector<BYTE> level(size_t(FormatBytes(c.Format, w, h)) * d);
            for (size_t b = 0; b < level.size(); ++b) level[b] = BYTE(b * 31 + face * 7 + i);
            p.Levels.push_back(std::move(level));
        }
    return p;
}

TEST_P(TextureSendingTest, TakenLevelsGoInBoundedPartsOrBesideTheFrame) {
    const TextureSendingCase cases[] = {
        {"16-bit RGBA with its chain", D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16, 512, 256, 1, 10},
        {"DXT1", D3DRTYPE_TEXTURE, D3DFMT_DXT1, 512, 512, 1, 10},
        {"DXT5 cube", D3DRTYPE_CUBETEXTURE, D3DFMT_DXT5, 128, 128, 1, 8},
        {"DXT3 volume", D3DRTYPE_VOLUMETEXTURE, D3DFMT_DXT3, 64, 64, 8, 7},
        {"32-bit volume", D3DRTYPE_VOLUMETEXTURE, D3DFMT_A8R8G8B8, 64, 64, 16, 1},
    };
    // More than any one row (of blocks) of the cases, far less than any top level.
    constexpr size_t kBudget = 16 << 10;
    auto device = MakeDevice();
    for (const TextureSendingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        PreparedTexture prepared = TextureSendingLevels(c);
        uint64_t total = 0;
        for (const auto& level : prepared.Levels) total += level.size();
        const et::Counters before = et::GetCounters(device.Get());
        ComPtr<IDirect3DBaseTexture9> texture;
        ASSERT_EQ(CreateTextureTakingPrepared(device.Get(), prepared, 0, D3DPOOL_MANAGED,
                                              texture.ReleaseAndGetAddressOf()),
                  D3D_OK);
        et::Counters now = et::GetCounters(device.Get());
        EXPECT_EQ(now.TextureBytesSent, before.TextureBytesSent);
        // OpenGL sets the storage aside beside the frame; the fake's is a record.
        EXPECT_EQ(now.TextureBytesAllocated - before.TextureBytesAllocated, IsGl() ? 0 : total);
        if (IsGl()) et::WaitForTextureFills(device.Get());
        TextureSendCursor cursor;
        uint64_t sent = 0;
        int calls = 0;
        for (bool done = false; !done && calls < 10000; ++calls) {
            size_t part = 0;
            const uint64_t counted = et::GetCounters(device.Get()).TextureBytesSent;
            ASSERT_EQ(SendTextureRows(texture.Get(), cursor, kBudget, part, done), D3D_OK);
            EXPECT_LE(part, kBudget) << "call " << calls;
            EXPECT_EQ(et::GetCounters(device.Get()).TextureBytesSent - counted, part);
            sent += part;
        }
        now = et::GetCounters(device.Get());
        if (IsGl()) {
            // Filled whole beside the frame: taken in one call, nothing sent by it.
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(sent, 0u);
            EXPECT_EQ(now.TextureBytesFilled - before.TextureBytesFilled, total);
        } else {
            EXPECT_EQ(sent, total);
            EXPECT_GE(uint64_t(calls), total / kBudget);
            EXPECT_EQ(now.TextureBytesFilled, before.TextureBytesFilled);
        }
        // Once whole, it is sent no more.
        size_t part = 1;
        bool done = false;
        ASSERT_EQ(SendTextureRows(texture.Get(), cursor, kBudget, part, done), D3D_OK);
        EXPECT_TRUE(done);
        EXPECT_EQ(part, 0u);
    }
}

}  // namespace
}  // namespace zarn::ex9
