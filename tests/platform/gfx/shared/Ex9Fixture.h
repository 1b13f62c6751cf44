// A root object per test on the backend under test; the shared device tests run once
// on the fake backend (unit binary) and once on OpenGL (gl binary).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9/Testing.h"

namespace zarn::ex9 {

namespace et = zarn::ex9::testing;

// The backends this binary tests (defined once per binary).
std::vector<Backend> TestedBackends();

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Gl ? "Gl" : "Fake";
}

constexpr DWORD kHardwareFlags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
constexpr DWORD kPureFlags = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE | D3DCREATE_FPU_PRESERVE;

inline D3DPRESENT_PARAMETERS WindowedParameters(UINT width, UINT height, bool depth = false) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = 1;
    pp.EnableAutoDepthStencil = depth ? 1 : 0;
    pp.AutoDepthStencilFormat = depth ? D3DFMT_D24S8 : D3DFMT_UNKNOWN;
    return pp;
}

class Ex9Test : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override;

    // A device on adapter 0 (asserting success).
    ComPtr<IDirect3DDevice9> MakeDevice(D3DPRESENT_PARAMETERS pp, DWORD flags = kHardwareFlags);
    ComPtr<IDirect3DDevice9> MakeDevice(UINT width = 64, UINT height = 64, bool depth = false) {
        return MakeDevice(WindowedParameters(width, height, depth));
    }
    ComPtr<IDirect3DSurface9> RenderTarget(IDirect3DDevice9* device, UINT width, UINT height,
                                           D3DFORMAT format = D3DFMT_X8R8G8B8);
    // Replaces Root with one on the given adapters.
    void UseAdapters(std::shared_ptr<AdapterProvider> adapters);

    bool IsGl() const { return GetParam() == Backend::Gl; }

    ComPtr<IDirect3D9> Root;
};

// Runs Ex9Test-based suites on the binary's backends.
#define EX9_INSTANTIATE(suite) \
    INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::ValuesIn(TestedBackends()), BackendName)

}  // namespace zarn::ex9
