// Textures in every format the layer stores: what is written through a lock reads back
// unchanged, on every level, and the creation rules of each kind of texture.
#include "Ex9Fixture.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/ex9/Adapters.h"
#include "platform/gfx/ex9/Formats.h"
#include "platform/gfx/ex9x/D3DX9Tex.h"

namespace zarn::ex9 {
namespace {

class TextureFormatsTest : public Ex9Test {};
EX9_INSTANTIATE(TextureFormatsTest);

bool TextureFormatsTestIsTextureFormat(const FormatInfo& f) {
    return (f.Flags & (fmfTexture | fmfLockable)) != 0;
}

TEST_P(TextureFormatsTest, EveryFormatKeepsWhatALockWrote) {
    auto device = MakeDevice(16, 16);
    int tested = 0;
    for (const FormatInfo& f : AllFormats()) {
        if (!TextureFormatsTestIsTextureFormat(f)) continue;
        SCOPED_TRACE(f.Name);
        ++tested;
        // 8 x 8 with its whole chain: compressed levels below 4 x 4 still hold one block.
        ComPtr<IDirect3DTexture9> texture;
        ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, f.Format, D3DPOOL_MANAGED, texture.ReleaseAndGetAddressOf(),
                                        nullptr),
                  D3D_OK);
        const bool yuv = f.Format == D3DFMT_YUY2 || f.Format == D3DFMT_UYVY;
        ASSERT_EQ(texture->GetLevelCount(), yuv ? 1u : 4u);
        for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
            D3DSURFACE_DESC desc{};
            ASSERT_EQ(texture->GetLevelDesc(level, &desc), D3D_OK);
            const UINT rowBytes = FormatPitch(f.Format, desc.Width), rows = FormatRows(f.Format, desc.Height);
            D3DLOCKED_RECT locked{};
            ASSERT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3D_OK);
            ASSERT_GE(UINT(locked.Pitch), rowBytes);
            for (UINT y = 0; y < rows; ++y)
                for (UINT x = 0; x < rowBytes; ++x)
                    static_cast<BYTE*>(locked.pBits)[y * locked.Pitch + x] = BYTE(x * 7 + y * 13 + level);
            ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
        }
        for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
            D3DSURFACE_DESC desc{};
            texture->GetLevelDesc(level, &desc);
            const UINT rowBytes = FormatPitch(f.Format, desc.Width), rows = FormatRows(f.Format, desc.Height);
            D3DLOCKED_RECT locked{};
            ASSERT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
            int wrong = 0;
            for (UINT y = 0; y < rows; ++y)
                for (UINT x = 0; x < rowBytes; ++x)
                    wrong += static_cast<BYTE*>(locked.pBits)[y * locked.Pitch + x] != BYTE(x * 7 + y * 13 + level);
            EXPECT_EQ(wrong, 0) << "level " << level;
            texture->UnlockRect(level);
        }
    }
    EXPECT_GT(tested, 40);
}

TEST_P(TextureFormatsTest, CompressedTexturesLockWholeBlocks) {
    auto device = MakeDevice(16, 16);
    ComPtr<IDirect3DTexture9> texture;
    EXPECT_EQ(device->CreateTexture(6, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, texture.ReleaseAndGetAddressOf(), nullptr),
              D3DERR_INVALIDCALL);
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, texture.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    D3DLOCKED_RECT whole{}, part{};
    ASSERT_EQ(texture->LockRect(0, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(whole.Pitch, 2 * 16);  // a row of two 16-byte blocks
    texture->UnlockRect(0);
    const RECT offBlock = {2, 0, 8, 8}, secondBlock = {4, 4, 8, 8};
    EXPECT_EQ(texture->LockRect(0, &part, &offBlock, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(texture->LockRect(0, &part, &secondBlock, 0), D3D_OK);
    EXPECT_EQ(static_cast<BYTE*>(part.pBits) - static_cast<BYTE*>(whole.pBits), 32 + 16);
    texture->UnlockRect(0);
}

TEST_P(TextureFormatsTest, UsagesFollowTheFormatAndPool) {
    auto device = MakeDevice(16, 16);
    struct Case {
        D3DFORMAT Format;
        DWORD Usage;
        D3DPOOL Pool;
        UINT Width, Levels;
        HRESULT Expected;
        UINT LevelCount;
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, 8, 1, D3D_OK, 1},
        {D3DFMT_A8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_MANAGED, 8, 1, D3DERR_INVALIDCALL, 0},
        {D3DFMT_L8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, 8, 1, D3DERR_INVALIDCALL, 0},
        // A texture that makes its own mip levels shows one.
        {D3DFMT_X8R8G8B8, D3DUSAGE_AUTOGENMIPMAP, D3DPOOL_MANAGED, 8, 0, D3D_OK, 1},
        {D3DFMT_X8R8G8B8, D3DUSAGE_AUTOGENMIPMAP, D3DPOOL_MANAGED, 8, 3, D3DERR_INVALIDCALL, 0},
        {D3DFMT_DXT1, D3DUSAGE_AUTOGENMIPMAP, D3DPOOL_MANAGED, 8, 0, D3DERR_INVALIDCALL, 0},
        {D3DFMT_YUY2, 0, D3DPOOL_MANAGED, 7, 1, D3DERR_INVALIDCALL, 0},
        {D3DFMT_UYVY, 0, D3DPOOL_MANAGED, 8, 0, D3D_OK, 1},
        {D3DFMT_UYVY, 0, D3DPOOL_MANAGED, 8, 2, D3DERR_INVALIDCALL, 0},
        {D3DFMT_D16_LOCKABLE, 0, D3DPOOL_MANAGED, 8, 1, D3D_OK, 1},
        {D3DFMT_D24S8, 0, D3DPOOL_MANAGED, 8, 1, D3DERR_INVALIDCALL, 0},
        {D3DFMT_P8, 0, D3DPOOL_MANAGED, 8, 1, D3DERR_INVALIDCALL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FindFormat(c.Format)->Name + std::string(" usage ") + std::to_string(c.Usage));
        ComPtr<IDirect3DTexture9> texture;
        EXPECT_EQ(device->CreateTexture(c.Width, 8, c.Levels, c.Usage, c.Format, c.Pool,
                                        texture.ReleaseAndGetAddressOf(), nullptr),
                  c.Expected);
        if (texture) {
            EXPECT_EQ(texture->GetLevelCount(), c.LevelCount);
        }
    }
}

void TextureFormatsTestFillWhite(D3DXVECTOR4* out, const D3DXVECTOR2*, const D3DXVECTOR2*, void*) {
    *out = {1, 1, 1, 1};
}

TEST_P(TextureFormatsTest, HelperCreationFitsTheCapsAndFillsDefaultPoolTextures) {
    AdapterInfo adapter = StandardAdapter(7, 1280, 1024);
    adapter.CapsFromBackend = false;
    adapter.Caps.TextureCaps |= D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY;
    UseAdapters(std::make_shared<FixedAdapterProvider>(std::vector<AdapterInfo>{adapter}));
    auto device = MakeDevice(16, 16);
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(D3DXCreateTexture(device.Get(), 300, 200, 0, 0, D3DFMT_P8, D3DPOOL_DEFAULT,
                                texture.ReleaseAndGetAddressOf()),
              D3D_OK);
    D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 512u);
    EXPECT_EQ(desc.Height, 512u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);  // P8 cannot be sampled
    EXPECT_EQ(texture->GetLevelCount(), 10u);
    // The helper writes through staging; a lock of the default-pool texture stays refused.
    ASSERT_EQ(D3DXFillTexture(texture.Get(), TextureFormatsTestFillWhite, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
    if (IsGl()) return;  // the picture is checked on the fake backend's memory below
    EXPECT_EQ(D3DXFillTexture(nullptr, TextureFormatsTestFillWhite, nullptr), D3DERR_INVALIDCALL);
    ComPtr<IDirect3DTexture9> managed;
    ASSERT_EQ(D3DXCreateTexture(device.Get(), 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                managed.ReleaseAndGetAddressOf()),
              D3D_OK);
    ASSERT_EQ(D3DXFillTexture(managed.Get(), TextureFormatsTestFillWhite, nullptr), D3D_OK);
    ASSERT_EQ(managed->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const BYTE* bits = static_cast<const BYTE*>(locked.pBits);
    EXPECT_EQ(std::count(bits, bits + 256 * 4, BYTE(0xFF)), 256 * 4);
    managed->UnlockRect(0);
}

}  // namespace
}  // namespace zarn::ex9
