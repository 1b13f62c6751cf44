#include "Ex9Fixture.h"

#include <cstdlib>

namespace zarn::ex9 {

void Ex9Test::SetUp() {
    // The layer must work with no display at all, on the software renderer.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    Root = ComPtr<IDirect3D9>::Attach(et::CreateDirect3D(GetParam()));
    ASSERT_TRUE(Root) << "the backend could not start";
}

void Ex9Test::UseAdapters(std::shared_ptr<AdapterProvider> adapters) {
    Root = ComPtr<IDirect3D9>::Attach(et::CreateDirect3D(GetParam(), std::move(adapters)));
    ASSERT_TRUE(Root);
}

ComPtr<IDirect3DDevice9> Ex9Test::MakeDevice(D3DPRESENT_PARAMETERS pp, DWORD flags) {
    ComPtr<IDirect3DDevice9> device;
    HRESULT hr = Root->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, flags, &pp, device.ReleaseAndGetAddressOf());
    EXPECT_EQ(hr, D3D_OK);
    return device;
}

ComPtr<IDirect3DSurface9> Ex9Test::RenderTarget(IDirect3DDevice9* device, UINT width, UINT height,
                                                D3DFORMAT format) {
    ComPtr<IDirect3DSurface9> surface;
    EXPECT_EQ(device->CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, 0,
                                         surface.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    return surface;
}

}  // namespace zarn::ex9
