// The ex9 device layer on Mesa's software renderer, headless: clears and presents of
// a 1280 x 720 back buffer, presents alone at 1280 x 720 and 1920 x 1080 next to a bare
// OpenGL clear-and-read loop on the same context, and the cost of flushing changed
// render states to OpenGL, and 10,000 textured quads through the fixed-function pipeline
// next to a plain OpenGL loop drawing the same quads, the same quads drawn by one effect
// node through a constant-colour effect, and the GUI thread's part of a background
// texture load next to glTexImage2D of the same levels.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "GlProgram.h"
#include "Ex9BenchSupport.h"
#include "../tests/nodes/ex9/TestTransforms.h"
#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedEnums.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/Ex9Base.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/Register.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9/Present.h"
#include "platform/gfx/ex9/Testing.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "utils/Paths.h"

namespace zarn::ex9 {
namespace {

// Takes the picture and drops it: the cost measured is the device's alone.
// A renderer window takes late pictures, read back asynchronously.
class DiscardingTarget : public PresentTarget {
public:
    DiscardingTarget() : FWindow(WindowRegistry::Register(this)) {}
    ~DiscardingTarget() override { WindowRegistry::Unregister(FWindow); }
    HWND Window() const { return FWindow; }
    void GetClientSize(UINT& width, UINT& height) const override { width = 1280, height = 720; }
    void PresentImage(const ImageView& image, const RECT*) override {
        benchmark::DoNotOptimize(image.Bits);
        ++Shown;
    }
    bool TakesLatePictures() const override { return true; }
    int Shown = 0;

private:
    HWND FWindow;
};

ComPtr<IDirect3DDevice9> MakeDevice(ComPtr<IDirect3D9>& root, Backend backend, HWND window, UINT width = 1280,
                                    UINT height = 720) {
    unsetenv("DISPLAY");
    root = ComPtr<IDirect3D9>::Attach(testing::CreateDirect3D(backend));
    if (!root) return {};
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = 1;
    pp.EnableAutoDepthStencil = 1;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    ComPtr<IDirect3DDevice9> device;
    root->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, &pp,
                       device.ReleaseAndGetAddressOf());
    return device;
}

// One frame as a renderer makes it: clear colour and depth, then present.
void BM_Ex9ClearAndPresent1280x720(benchmark::State& state) {
    DiscardingTarget window;
    ComPtr<IDirect3D9> root;
    ComPtr<IDirect3DDevice9> device = MakeDevice(root, Backend::Gl, window.Window());
    if (!device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    DWORD color = 0;
    for (auto _ : state) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000 | color++, 1.0f, 0);
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ex9ClearAndPresent1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

// Clears alone, to tell the clear from the read-back of presenting (the software
// renderer keeps a whole-target clear pending until something reads the target).
void BM_Ex9Clear1280x720(benchmark::State& state) {
    DiscardingTarget window;
    ComPtr<IDirect3D9> root;
    ComPtr<IDirect3DDevice9> device = MakeDevice(root, Backend::Gl, window.Window());
    if (!device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    for (auto _ : state) device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
    state.counters["clears/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ex9Clear1280x720)->UseRealTime();

// Presenting a cleared frame (nothing drawn), as a renderer window receives it: the
// same work as the bare loop below, which clears and reads back.
void BM_Ex9Present(benchmark::State& state) {
    DiscardingTarget window;
    ComPtr<IDirect3D9> root;
    const UINT width = UINT(state.range(0)), height = UINT(state.range(1));
    ComPtr<IDirect3DDevice9> device = MakeDevice(root, Backend::Gl, window.Window(), width, height);
    if (!device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    DWORD color = 0;
    for (auto _ : state) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | (++color & 0xFF) << 16, 1.0f, 0);
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    state.counters["shown"] = double(window.Shown) / double(state.iterations());
}
BENCHMARK(BM_Ex9Present)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for presenting: a bare OpenGL loop on the device's own context that clears a
// texture of the back buffer's size and reads it back into memory.
void BM_GlClearAndRead(benchmark::State& state) {
    DiscardingTarget window;
    ComPtr<IDirect3D9> root;
    const GLsizei width = GLsizei(state.range(0)), height = GLsizei(state.range(1));
    ComPtr<IDirect3DDevice9> device = MakeDevice(root, Backend::Gl, window.Window(), UINT(width), UINT(height));
    if (!device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);  // makes the device's context current
    GLuint texture = 0, fbo = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glDisable(GL_SCISSOR_TEST);
    std::vector<GLuint> pixels(size_t(width) * size_t(height));
    GLuint color = 0;
    for (auto _ : state) {
        glClearColor(float(++color & 0xFF) / 255.0f, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
}
BENCHMARK(BM_GlClearAndRead)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// A video frame a frame: lock, write and unlock a dynamic 1024 x 1024 A8R8G8B8 texture.
void BM_Ex9DynamicTextureUpload(benchmark::State& state) {
    DiscardingTarget window;
    ComPtr<IDirect3D9> root;
    ComPtr<IDirect3DDevice9> device = MakeDevice(root, Backend::Gl, window.Window());
    ComPtr<IDirect3DTexture9> texture;
    if (!device || FAILED(device->CreateTexture(1024, 1024, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                                texture.ReleaseAndGetAddressOf(), nullptr))) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    BYTE value = 0;
    for (auto _ : state) {
        D3DLOCKED_RECT locked{};
        texture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD);
        for (int y = 0; y < 1024; ++y) std::memset(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, ++value, 4096);
        texture->UnlockRect(0);
        glFinish();
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ex9DynamicTextureUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

// Its floor: the same writes and a glTexSubImage2D on the device's own context.
void BM_GlTexSubImage1024(benchmark::State& state) {
    DiscardingTarget window;
    ComPtr<IDirect3D9> root;
    ComPtr<IDirect3DDevice9> device = MakeDevice(root, Backend::Gl, window.Window());
    if (!device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);  // makes the device's context current
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1024, 1024, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    std::vector<BYTE> memory(size_t(4096) * 1024);
    BYTE value = 0;
    for (auto _ : state) {
        for (int y = 0; y < 1024; ++y) std::memset(memory.data() + size_t(y) * 4096, ++value, 4096);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, 1024, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, memory.data());
        glFinish();
    }
    glDeleteTextures(1, &texture);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GlTexSubImage1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 textured quads, one draw each with its own world transform, through the
// fixed-function pipeline ...
void BM_Ex9TexturedQuads(benchmark::State& state) {
    DiscardingTarget window;
    ComPtr<IDirect3D9> root;
    ComPtr<IDirect3DDevice9> device = MakeDevice(root, Backend::Gl, window.Window(), 256, 256);
    if (!device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    struct Vertex {
        float X, Y, Z, U, V;
    };
    const Vertex quad[4] = {{-0.01f, 0.01f, 0.5f, 0, 0}, {0.01f, 0.01f, 0.5f, 1, 0}, {-0.01f, -0.01f, 0.5f, 0, 1},
                            {0.01f, -0.01f, 0.5f, 1, 1}};
    ComPtr<IDirect3DVertexBuffer9> vertices;
    device->CreateVertexBuffer(sizeof quad, D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_TEX1, D3DPOOL_MANAGED,
                               vertices.ReleaseAndGetAddressOf(), nullptr);
    void* data = nullptr;
    vertices->Lock(0, 0, &data, 0);
    std::memcpy(data, quad, sizeof quad);
    vertices->Unlock();
    ComPtr<IDirect3DTexture9> texture;
    device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.ReleaseAndGetAddressOf(), nullptr);
    device->SetTexture(0, texture.Get());
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The state of the bare loop below: no depth test, bilinear filtering.
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device->SetStreamSource(0, vertices.Get(), 0, sizeof(Vertex));
    D3DMATRIX world{};
    world._11 = world._22 = world._33 = world._44 = 1.0f;
    for (auto _ : state) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        device->BeginScene();
        for (int i = 0; i < 10000; ++i) {
            world._41 = float(i % 100) / 50.0f - 1.0f;
            world._42 = float(i / 100) / 50.0f - 1.0f;
            device->SetTransform(D3DTS_WORLD, &world);
            device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        }
        device->EndScene();
        glFinish();
    }
}
BENCHMARK(BM_Ex9TexturedQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

// ... and the same quads through a plain OpenGL loop on the device's own context: one
// textured program, a world matrix uniform per quad.
void BM_GlTexturedQuads(benchmark::State& state) {
    DiscardingTarget window;
    ComPtr<IDirect3D9> root;
    ComPtr<IDirect3DDevice9> device = MakeDevice(root, Backend::Gl, window.Window(), 256, 256);
    if (!device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);  // makes the device's context current
    const char* vs =
        "#version 330 core\nlayout(location = 0) in vec3 p;\nlayout(location = 1) in vec2 t;\n"
        "uniform mat4 world;\nout vec2 uv;\nvoid main() { gl_Position = world * vec4(p, 1.0); uv = t; }\n";
    const char* fs =
        "#version 330 core\nin vec2 uv;\nuniform sampler2D tex;\nout vec4 color;\n"
        "void main() { color = texture(tex, uv); }\n";
    GLuint program = zarn::bench::LinkGlProgram(vs, fs);
    glUseProgram(program);
    const GLint worldLocation = glGetUniformLocation(program, "world");
    const float quad[20] = {-0.01f, 0.01f, 0.5f, 0, 0, 0.01f, 0.01f, 0.5f, 1, 0,
                            -0.01f, -0.01f, 0.5f, 0, 1, 0.01f, -0.01f, 0.5f, 1, 1};
    GLuint vao = 0, buffer = 0, texture = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    std::vector<GLuint> texels(64 * 64, 0xFFFFFFFFu);
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindSampler(0, 0);
    const zarn::bench::GlTarget256 target;
    glBindTexture(GL_TEXTURE_2D, texture);
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        for (int i = 0; i < 10000; ++i) {
            world[12] = float(i % 100) / 50.0f - 1.0f;
            world[13] = float(i / 100) / 50.0f - 1.0f;
            glUniformMatrix4fv(worldLocation, 1, GL_FALSE, world);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glFinish();
    }
    glDeleteTextures(1, &texture);
    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
}
BENCHMARK(BM_GlTexturedQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

// ... and the same 10,000 quads drawn by one effect node a frame: a 2 x 2 grid spread over
// 10,000 translations of a matrix transform, through the program's constant-colour
// effect (one world matrix and CommitChanges per slice, in one pass). The nodes are
// evaluated once; a frame is the layer's update and render on a manual device.
void BM_Ex9EffectQuads(benchmark::State& state) {
    bench::EnsureEx9Units();
    TKex9Device* device = Gex9Base ? Gex9Base->AddManualDevice() : nullptr;
    if (!device || !device->Device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    std::vector<TKBasicNode*> nodes;
    auto add = [&nodes]<typename T>(T*) {
        T* node = TKBasicNode::New<T>(nullptr, static_cast<std::int32_t>(nodes.size()) + 1);
        nodes.push_back(node);
        return node;
    };
    auto* grid = add(static_cast<TKex9GridXNode*>(nullptr));
    auto* moves = add(static_cast<test::TKScaleMoveTransform*>(nullptr));
    auto* effect = add(static_cast<TKex9EffectNode*>(nullptr));
    effect->LoadFile(ExtractFilePath(ExecutablePath()) + "effects/Constant.fx", "");
    std::string xs, ys;
    for (int i = 0; i < 10000; ++i) {
        xs += std::to_string(float(i % 100) / 50.0f - 1.0f) + ",";
        ys += std::to_string(float(i / 100) / 50.0f - 1.0f) + ",";
    }
    moves->X->SetValuesText(xs.substr(0, xs.size() - 1));
    moves->Y->SetValuesText(ys.substr(0, ys.size() - 1));
    moves->Scale->SetValuesText("0.02");
    grid->MeshOut->SetLink(effect->MeshPin, nullptr, true);
    moves->TransformOutPin->SetLink(effect->GetPinByName("Transform"), nullptr, true);
    effect->AttachDevice(device);
    effect->LayerPin->Update(true);
    GLog->Flush();
    if (!effect->Effect || !effect->Effect->IsCompiled() || effect->SliceCount != 10000) {
        state.SkipWithError("the effect node is not ready");
    } else {
        for (auto _ : state) {
            device->Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
            effect->Update(device);
            device->Device->BeginScene();
            effect->Render(device);
            device->Device->EndScene();
            glFinish();
        }
    }
    effect->DetachDevice(device);
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) (*it)->Free();
    Gex9Base->RemoveLastManualDevice();
    GLog->Flush();
}
BENCHMARK(BM_Ex9EffectQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

// A draw's worth of state changes (depth, blend, cull, stencil, colour mask, scissor,
// viewport) and the flush that applies them to OpenGL.
void BM_Ex9StateFlush(benchmark::State& state) {
    DiscardingTarget window;
    ComPtr<IDirect3D9> root;
    ComPtr<IDirect3DDevice9> device = MakeDevice(root, Backend::Gl, window.Window());
    if (!device) {
        state.SkipWithError("no device");
        return;
    }
    const D3DVIEWPORT9 viewports[2] = {{0, 0, 1280, 720, 0, 1}, {0, 0, 640, 360, 0, 1}};
    DWORD i = 0;
    for (auto _ : state) {
        const DWORD odd = i++ & 1;
        device->SetRenderState(D3DRS_ZFUNC, odd ? D3DCMP_LESS : D3DCMP_LESSEQUAL);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, odd);
        device->SetRenderState(D3DRS_SRCBLEND, odd ? D3DBLEND_SRCALPHA : D3DBLEND_ONE);
        device->SetRenderState(D3DRS_CULLMODE, odd ? D3DCULL_NONE : D3DCULL_CCW);
        device->SetRenderState(D3DRS_STENCILENABLE, odd);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, odd ? 0x7 : 0xF);
        device->SetRenderState(D3DRS_SCISSORTESTENABLE, odd);
        device->SetViewport(&viewports[odd]);
        testing::FlushState(device.Get());
    }
}
BENCHMARK(BM_Ex9StateFlush);

// The GUI thread's part of a background texture load: a 2048 x 2048 A8R8G8B8 texture
// with its full mip chain made and filled from levels the loader prepared.
PreparedTexture PreparedChain2048() {
    PreparedTexture prepared;
    prepared.Width = prepared.Height = 2048;
    prepared.Format = D3DFMT_A8R8G8B8;
    for (UINT size = 2048;; size /= 2) {
        prepared.Levels.emplace_back(size_t(size) * size * 4, BYTE(size));
        if (size == 1) break;
    }
    return prepared;
}

void BM_Ex9PreparedTextureUpload2048(benchmark::State& state) {
    DiscardingTarget window;
    ComPtr<IDirect3D9> root;
    ComPtr<IDirect3DDevice9> device = MakeDevice(root, Backend::Gl, window.Window());
    if (!device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const PreparedTexture prepared = PreparedChain2048();
    for (auto _ : state) {
        ComPtr<IDirect3DTexture9> texture;
        if (FAILED(CreateTextureFromPrepared(device.Get(), prepared, 0, D3DPOOL_DEFAULT,
                                             texture.ReleaseAndGetAddressOf()))) {
            state.SkipWithError("the texture was not made");
            return;
        }
        // Drawing with it (here: a clear) makes the device hand the levels to OpenGL.
        device->SetTexture(0, texture.Get());
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        glFinish();
    }
}
BENCHMARK(BM_Ex9PreparedTextureUpload2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// Its floor: the same levels through glTexImage2D on the device's own context.
void BM_GlTexImage2048Chain(benchmark::State& state) {
    DiscardingTarget window;
    ComPtr<IDirect3D9> root;
    ComPtr<IDirect3DDevice9> device = MakeDevice(root, Backend::Gl, window.Window());
    if (!device) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);  // makes the device's context current
    const PreparedTexture prepared = PreparedChain2048();
    for (auto _ : state) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        for (size_t i = 0; i < prepared.Levels.size(); ++i) {
            const GLsizei size = GLsizei(2048 >> i);
            glTexImage2D(GL_TEXTURE_2D, GLint(i), GL_RGBA8, size, size, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                         prepared.Levels[i].data());
        }
        glFinish();
        glDeleteTextures(1, &texture);
    }
}
BENCHMARK(BM_GlTexImage2048Chain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zarn::ex9
