// Pixels: clears clipped to the viewport, read-back, presenting, copies and locks. The
// fake backend keeps pixels in memory, so these run on both backends.
#include "Ex9Fixture.h"

#include <cstring>

namespace zarn::ex9 {
namespace {

class PixelTest : public Ex9Test {};
EX9_INSTANTIATE(PixelTest);

constexpr D3DCOLOR kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

TEST_P(PixelTest, ClearIsClippedToTheViewport) {
    auto device = MakeDevice(8, 8);
    auto target = RenderTarget(device.Get(), 64, 64);
    ASSERT_EQ(device->SetRenderTarget(0, target.Get()), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1.0f, 0), D3D_OK);
    et::Image image = et::ReadBack(device.Get(), target.Get());
    ASSERT_EQ(image.Width, 64u);
    EXPECT_EQ(image.Pixel(10, 10), kRed);

    const D3DVIEWPORT9 leftHalf = {0, 0, 32, 64, 0.0f, 1.0f};
    ASSERT_EQ(device->SetViewport(&leftHalf), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kGreen, 1.0f, 0), D3D_OK);
    image = et::ReadBack(device.Get(), target.Get());
    EXPECT_EQ(image.Pixel(10, 10), kGreen);
    EXPECT_EQ(image.Pixel(31, 63), kGreen);
    EXPECT_EQ(image.Pixel(50, 10), kRed);
    EXPECT_EQ(image.Pixel(32, 0), kRed);
}

TEST_P(PixelTest, ClearRectanglesAndScissorMeetTheViewport) {
    auto device = MakeDevice(16, 16);
    ComPtr<IDirect3DSurface9> backBuffer;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf());
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1.0f, 0);
    const D3DVIEWPORT9 viewport = {4, 4, 8, 8, 0, 1};
    device->SetViewport(&viewport);
    // Rows count from the top: (0,0)-(6,6) meets the viewport in (4,4)-(6,6).
    const D3DRECT rects[] = {{0, 0, 6, 6}, {10, 10, 16, 16}};
    ASSERT_EQ(device->Clear(2, rects, D3DCLEAR_TARGET, kRed, 1.0f, 0), D3D_OK);
    et::Image image = et::ReadBack(device.Get(), backBuffer.Get());
    EXPECT_EQ(image.Pixel(3, 3), kBlue);
    EXPECT_EQ(image.Pixel(4, 4), kRed);
    EXPECT_EQ(image.Pixel(5, 5), kRed);
    EXPECT_EQ(image.Pixel(6, 6), kBlue);
    EXPECT_EQ(image.Pixel(11, 11), kRed);
    EXPECT_EQ(image.Pixel(12, 12), kBlue);

    const RECT scissor = {0, 0, 16, 5};
    device->SetScissorRect(&scissor);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, 1);
    // The colour write mask does not limit a clear.
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kGreen, 1.0f, 0), D3D_OK);
    image = et::ReadBack(device.Get(), backBuffer.Get());
    EXPECT_EQ(image.Pixel(8, 4), kGreen);
    EXPECT_EQ(image.Pixel(8, 5), kBlue);
    EXPECT_EQ(image.Pixel(3, 4), kBlue);
}

TEST_P(PixelTest, PaddingOfXFormatsReadsBackAsOnes) {
    auto device = MakeDevice(4, 4);
    auto target = RenderTarget(device.Get(), 4, 4);
    device->SetRenderTarget(0, target.Get());
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00123456, 1.0f, 0);  // a renderer's background has alpha 0
    EXPECT_EQ(et::ReadBack(device.Get(), target.Get()).Pixel(1, 1), 0xFF123456u);
    auto withAlpha = RenderTarget(device.Get(), 4, 4, D3DFMT_A8R8G8B8);
    device->SetRenderTarget(0, withAlpha.Get());
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80123456, 1.0f, 0);
    EXPECT_EQ(et::ReadBack(device.Get(), withAlpha.Get()).Pixel(1, 1), 0x80123456u);
}

TEST_P(PixelTest, PresentHandsTheBackBufferToTheWindowTarget) {
    et::ImagePresentTarget window(32, 24);
    D3DPRESENT_PARAMETERS pp = WindowedParameters(0, 0);
    pp.hDeviceWindow = window.Window();
    auto device = MakeDevice(pp);
    const D3DRECT top = {0, 0, 32, 4};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1.0f, 0);
    device->Clear(1, &top, D3DCLEAR_TARGET, kRed, 1.0f, 0);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(window.PresentCount(), 1);
    const et::Image& shown = window.Last();
    ASSERT_EQ(shown.Width, 32u);
    ASSERT_EQ(shown.Height, 24u);
    EXPECT_EQ(shown.Pixel(0, 0), kRed);  // row 0 is the top row
    EXPECT_EQ(shown.Pixel(31, 3), kRed);
    EXPECT_EQ(shown.Pixel(31, 4), kBlue);
    EXPECT_EQ(et::GetCounters(device.Get()).Presents, 1u);

    // Another window named in the call gets the picture instead.
    et::ImagePresentTarget other;
    ASSERT_EQ(device->Present(nullptr, nullptr, other.Window(), nullptr), D3D_OK);
    EXPECT_EQ(other.PresentCount(), 1);
    EXPECT_EQ(window.PresentCount(), 1);
    // Source rectangles need the copy swap effect.
    const RECT part = {0, 0, 4, 4};
    EXPECT_EQ(device->Present(&part, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
}

TEST_P(PixelTest, AdditionalSwapChainPresentsItsOwnBackBuffer) {
    auto device = MakeDevice(8, 8);
    et::ImagePresentTarget window(10, 6);
    D3DPRESENT_PARAMETERS pp = WindowedParameters(0, 0);
    pp.hDeviceWindow = window.Window();
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    ComPtr<IDirect3DSwapChain9> chain;
    ASSERT_EQ(device->CreateAdditionalSwapChain(&pp, chain.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(pp.BackBufferWidth, 10u);
    ComPtr<IDirect3DSurface9> backBuffer;
    ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf()), D3D_OK);
    device->SetRenderTarget(0, backBuffer.Get());
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kGreen, 1.0f, 0);
    const RECT part = {2, 1, 6, 3};
    ASSERT_EQ(chain->Present(&part, nullptr, nullptr, nullptr, 0), D3D_OK);
    ASSERT_EQ(window.PresentCount(), 1);
    EXPECT_EQ(window.Last().Width, 4u);
    EXPECT_EQ(window.Last().Height, 2u);
    EXPECT_EQ(window.Last().Pixel(3, 1), kGreen);
}

TEST_P(PixelTest, StretchRectCopiesAndScales) {
    auto device = MakeDevice(8, 8);
    auto source = RenderTarget(device.Get(), 8, 8);
    auto dest = RenderTarget(device.Get(), 16, 16);
    device->SetRenderTarget(0, source.Get());
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1.0f, 0);
    const D3DRECT leftHalf = {0, 0, 4, 8};
    device->Clear(1, &leftHalf, D3DCLEAR_TARGET, kRed, 1.0f, 0);
    ASSERT_EQ(device->StretchRect(source.Get(), nullptr, dest.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
    et::Image image = et::ReadBack(device.Get(), dest.Get());
    EXPECT_EQ(image.Pixel(0, 0), kRed);
    EXPECT_EQ(image.Pixel(7, 15), kRed);
    EXPECT_EQ(image.Pixel(8, 15), kBlue);

    // Into a part of the destination, from a part of the source.
    const RECT from = {4, 0, 8, 4}, to = {0, 0, 2, 2};
    ASSERT_EQ(device->StretchRect(source.Get(), &from, dest.Get(), &to, D3DTEXF_NONE), D3D_OK);
    image = et::ReadBack(device.Get(), dest.Get());
    EXPECT_EQ(image.Pixel(1, 1), kBlue);
    EXPECT_EQ(image.Pixel(2, 2), kRed);
}

TEST_P(PixelTest, LockedPixelsOfAPlainSurfaceReachARenderTarget) {
    auto device = MakeDevice(8, 8);
    ComPtr<IDirect3DSurface9> plain;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                                  plain.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(plain->LockRect(&locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            DWORD c = y == 0 ? kRed : kGreen;  // the first memory row is the top row
            std::memcpy(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch + x * 4, &c, 4);
        }
    ASSERT_EQ(plain->UnlockRect(), D3D_OK);
    // A lock of part of the surface reads what is there and writes back only that part.
    const RECT corner = {3, 3, 4, 4};
    ASSERT_EQ(plain->LockRect(&locked, &corner, 0), D3D_OK);
    DWORD c;
    std::memcpy(&c, locked.pBits, 4);
    EXPECT_EQ(c & 0xFFFFFF, kGreen & 0xFFFFFF);
    c = kBlue;
    std::memcpy(locked.pBits, &c, 4);
    ASSERT_EQ(plain->UnlockRect(), D3D_OK);

    auto target = RenderTarget(device.Get(), 4, 4);
    ASSERT_EQ(device->StretchRect(plain.Get(), nullptr, target.Get(), nullptr, D3DTEXF_NONE), D3D_OK);
    et::Image image = et::ReadBack(device.Get(), target.Get());
    EXPECT_EQ(image.Pixel(2, 0), kRed);
    EXPECT_EQ(image.Pixel(2, 1), kGreen);
    EXPECT_EQ(image.Pixel(3, 3), kBlue);
}

}  // namespace
}  // namespace zarn::ex9
