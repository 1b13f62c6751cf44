// Texture nodes on Mesa's software renderer, headless.
//
// DX9Texture: a renderer's layers (one Quad node of 1,000 quads) drawn into a 1280 x 720
// texture with its depth buffer each frame, next to the plain baseline of the same
// layer update and rendering straight into a 1280 x 720 target of the device: the
// cost of the nested scene and the target switches (target: within 1.5x).
//
// AsString: a 512 x 512 texture encoded as PNG in memory as the node does it, next to
// libpng encoding the same pixels directly (target: within 1.5x).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/nodes/ex9/TestTransforms.h"
#include "Ex9BenchSupport.h"
#include "core/runtime/Log.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Renderer.h"
#include "nodes/ex9/SwapChain.h"
#include "nodes/ex9/primitives/PrimitiveNodes.h"
#include "nodes/ex9/texture/RenderTexture.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/gfx/ex9x/D3DX9Tex.h"

namespace zarn {
namespace {

using namespace ex9;

// A renderer whose layer is a Quad node of 1,000 quads over the view, on a manual device.
struct TKRenderTextureBenchScene {
    TKex9Device* Device = nullptr;
    TKex9RendererNode* Renderer = nullptr;
    TKex9QuadNode* Quad = nullptr;
    test::TKScaleMoveTransform* Moves = nullptr;

    bool Open() {
        bench::EnsureEx9Units();
        Device = Gex9Base ? Gex9Base->AddManualDevice() : nullptr;
        if (!Device || !Device->Device) return false;
        Renderer = TKBasicNode::New<TKex9RendererNode>(nullptr, 1);
        Quad = TKBasicNode::New<TKex9QuadNode>(nullptr, 2);
        Moves = TKBasicNode::New<test::TKScaleMoveTransform>(nullptr, 3);
        std::string xs, ys;
        for (int i = 0; i < 1000; ++i) {
            xs += std::to_string(float(i % 40) / 20.0f - 1.0f) + ",";
            ys += std::to_string(float(i / 40) / 12.5f - 1.0f) + ",";
        }
        Moves->X->SetValuesText(xs.substr(0, xs.size() - 1));
        Moves->Y->SetValuesText(ys.substr(0, ys.size() - 1));
        Moves->Scale->SetValuesText("0.04");
        Moves->TransformOutPin->SetLink(Quad->TransformPin, nullptr, true);
        Quad->LayerPin->SetLink(Renderer->LayersPin, nullptr, true);
        Renderer->AddDevice(Device);
        Quad->LayerPin->Update(true);
        return true;
    }
    void Close() {
        if (Renderer) {
            Renderer->RemoveDevice(Device);
            Renderer->Free();
            Quad->Free();
            Moves->Free();
        }
        if (Device) Gex9Base->RemoveLastManualDevice();
        GLog->Flush();
    }
};

void BM_DX9Texture1280x720(benchmark::State& state) {
    TKRenderTextureBenchScene scene;
    if (!scene.Open()) {
        state.SkipWithError("no OpenGL device");
        scene.Close();
        return;
    }
    auto* texture = TKBasicNode::New<TKex9RenderTextureNode>(nullptr, 4);
    scene.Renderer->Ex9OutPin->SetLink(texture->SourcePin, nullptr, true);
    texture->WidthPin->SetValuesText("1280");
    texture->HeightPin->SetValuesText("720");
    texture->AddDevice(scene.Device);
    texture->TextureOutPin->Update(true);
    if (!texture->GetTexture(0, scene.Device)) {
        state.SkipWithError("no render texture");
    } else {
        for (auto _ : state) {
            texture->EvaluateTextureOut(texture->TextureOutPin, 0, 0, 1);  // the renderer is enabled: renders again
            texture->UpdateForDevice(scene.Device);
            glFinish();
        }
    }
    texture->RemoveDevice(scene.Device);
    texture->Free();
    scene.Close();
}
BENCHMARK(BM_DX9Texture1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

// ... the plain baseline: the same layer drawn by the renderer straight into a target.
void BM_RendererLayersInto1280x720(benchmark::State& state) {
    TKRenderTextureBenchScene scene;
    if (!scene.Open()) {
        state.SkipWithError("no OpenGL device");
        scene.Close();
        return;
    }
    IDirect3DDevice9* d = scene.Device->Device.Get();
    ComPtr<IDirect3DSurface9> target, depth;
    d->CreateRenderTarget(1280, 720, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, target.ReleaseAndGetAddressOf(),
                          nullptr);
    // A depth surface as DX9Texture makes one: when the renderer's swap chain asks for one.
    const D3DPRESENT_PARAMETERS& p = scene.Renderer->SwapChain->WindowedParameters;
    if (p.EnableAutoDepthStencil)
        d->CreateDepthStencilSurface(1280, 720, p.AutoDepthStencilFormat, D3DMULTISAMPLE_NONE, 0, 0,
                                     depth.ReleaseAndGetAddressOf(), nullptr);
    for (auto _ : state) {
        scene.Renderer->UpdateLayers(scene.Device);
        scene.Device->BeginScene();
        scene.Device->SetRenderTargetAndDepth(target.Get(), false, depth.Get());
        scene.Renderer->RenderLayers(scene.Device, 1280, false, depth.Get(), 720);
        scene.Device->EndScene();
        glFinish();
    }
    scene.Close();
}
BENCHMARK(BM_RendererLayersInto1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

// 512 x 512 pixels of a smooth picture with some detail, as PNG encoders meet them.
std::vector<std::uint32_t> TextureBenchPixels() {
    std::vector<std::uint32_t> pixels(512 * 512);
    for (std::uint32_t y = 0; y < 512; ++y)
        for (std::uint32_t x = 0; x < 512; ++x)
            pixels[y * 512 + x] = 0xFF000000u | ((x / 2) << 16) | ((y / 2) << 8) | ((x * y) & 0x3F);
    return pixels;
}

void BM_AsStringPng512(benchmark::State& state) {
    bench::EnsureEx9Units();
    TKex9Device* device = Gex9Base ? Gex9Base->AddManualDevice() : nullptr;
    if (!device || !device->Device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    ComPtr<IDirect3DTexture9> texture;
    D3DXCreateTexture(device->Device.Get(), 512, 512, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                      texture.ReleaseAndGetAddressOf());
    const std::vector<std::uint32_t> pixels = TextureBenchPixels();
    D3DLOCKED_RECT locked{};
    texture->LockRect(0, &locked, nullptr, 0);
    for (int y = 0; y < 512; ++y)
        std::memcpy(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, &pixels[std::size_t(y) * 512], 512 * 4);
    texture->UnlockRect(0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        ComPtr<ID3DXBuffer> buffer;
        if (FAILED(D3DXSaveTextureToFileInMemory(buffer.ReleaseAndGetAddressOf(), D3DXIFF_PNG, texture.Get(),
                                                 nullptr))) {
            state.SkipWithError(("PNG encoding failed: " + ImageLastError()).c_str());
            break;
        }
        bytes = buffer->GetBufferSize();
        if (bytes == 0) {
            state.SkipWithError("an empty PNG");
            break;
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
    texture.Reset();
    Gex9Base->RemoveLastManualDevice();
}
BENCHMARK(BM_AsStringPng512)->Unit(benchmark::kMillisecond);

// ... libpng on the same pixels (RGBA rows, default compression), into memory.
void BM_LibPngEncode512(benchmark::State& state) {
    const std::vector<std::uint32_t> pixels = TextureBenchPixels();
    std::vector<std::uint8_t> rgba(pixels.size() * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        rgba[i * 4] = std::uint8_t(pixels[i] >> 16);
        rgba[i * 4 + 1] = std::uint8_t(pixels[i] >> 8);
        rgba[i * 4 + 2] = std::uint8_t(pixels[i]);
        rgba[i * 4 + 3] = std::uint8_t(pixels[i] >> 24);
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_write_fn(
            png, &out,
            [](png_structp p, png_bytep data, png_size_t n) {
                static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
            },
            nullptr);
        png_set_IHDR(png, info, 512, 512, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < 512; ++y) png_write_row(png, &rgba[std::size_t(y) * 512 * 4]);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        bytes = out.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_LibPngEncode512)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn
