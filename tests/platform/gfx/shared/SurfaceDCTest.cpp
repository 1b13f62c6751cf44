// Device contexts on surfaces: the four formats that give one, the others refused, one
// context at a time, and what is drawn through it reaching the surface.
#include "Ex9Fixture.h"

#include <cstring>

namespace zarn::ex9 {
namespace {

class SurfaceDCTest : public Ex9Test {};
EX9_INSTANTIATE(SurfaceDCTest);

TEST_P(SurfaceDCTest, OnlyTheFourGdiFormatsGiveADeviceContext) {
    auto device = MakeDevice(16, 16);
    const struct {
        D3DFORMAT Format;
        bool Gives;
    } cases[] = {{D3DFMT_R5G6B5, true},    {D3DFMT_X1R5G5B5, true}, {D3DFMT_R8G8B8, true},
                 {D3DFMT_X8R8G8B8, true},  {D3DFMT_A8R8G8B8, false}, {D3DFMT_A1R5G5B5, false},
                 {D3DFMT_A4R4G4B4, false}, {D3DFMT_L8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Format);
        ComPtr<IDirect3DSurface9> surface;
        if (FAILED(device->CreateOffscreenPlainSurface(8, 4, c.Format, D3DPOOL_SYSTEMMEM,
                                                       surface.ReleaseAndGetAddressOf(), nullptr)))
            continue;
        HDC dc = nullptr;
        ASSERT_EQ(surface->GetDC(&dc), c.Gives ? D3D_OK : D3DERR_INVALIDCALL);
        if (!c.Gives) {
            EXPECT_EQ(dc, nullptr);
            continue;
        }
        const SurfaceDC* memory = SurfaceDCOf(dc);
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(memory->Width, 8u);
        EXPECT_EQ(memory->Height, 4u);
        EXPECT_EQ(memory->Format, c.Format);
        ASSERT_NE(memory->Bits, nullptr);
        // One at a time; the surface is locked meanwhile; another handle is refused.
        HDC second = nullptr;
        EXPECT_EQ(surface->GetDC(&second), D3DERR_INVALIDCALL);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(surface->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);
        EXPECT_EQ(surface->ReleaseDC(reinterpret_cast<HDC>(&locked)), D3DERR_INVALIDCALL);
        std::memset(memory->Bits, 0x5A, 2);
        EXPECT_EQ(surface->ReleaseDC(dc), D3D_OK);
        EXPECT_EQ(surface->ReleaseDC(dc), D3DERR_INVALIDCALL);
        ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(static_cast<BYTE*>(locked.pBits)[1], 0x5A);
        surface->UnlockRect();
    }
}

// A default-pool texture does not lock, yet its levels give a device context, and what
// is drawn there is what the texture holds afterwards.
TEST_P(SurfaceDCTest, ADefaultPoolTextureLevelGivesAContextThatReachesTheTexture) {
    auto device = MakeDevice(16, 16);
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, texture.ReleaseAndGetAddressOf(),
                                    nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    ComPtr<IDirect3DSurface9> level;
    ASSERT_EQ(texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()), D3D_OK);
    HDC dc = nullptr;
    ASSERT_EQ(level->GetDC(&dc), D3D_OK);
    const SurfaceDC* memory = SurfaceDCOf(dc);
    static_cast<DWORD*>(memory->Bits)[0] = 0x00FF8040;
    EXPECT_EQ(level->ReleaseDC(dc), D3D_OK);
    ASSERT_EQ(level->GetDC(&dc), D3D_OK);
    EXPECT_EQ(static_cast<DWORD*>(SurfaceDCOf(dc)->Bits)[0] & 0xFFFFFF, 0xFF8040u);
    EXPECT_EQ(level->ReleaseDC(dc), D3D_OK);
}

}  // namespace
}  // namespace zarn::ex9
