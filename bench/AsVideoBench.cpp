// A rendered 1280 x 720 texture as video, 30 frames a second: the GUI thread's
// share per frame in AsVideo (the render target copied into system memory, saved
// as a BMP image and handed to the texture source filter, which makes the
// video frame of it) next to the plain OpenGL floor on the same context:
// glReadPixels of a target of the same size into a buffer. The target is
// cleared to another colour before each read in both, so nothing is cached.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <vector>

#include "Ex9BenchSupport.h"
#include "nodes/media/AsVideo.h"
#include "platform/media/FilterGraph.h"
#include "platform/media/StreamFilters.h"

namespace {

using namespace zarn;

constexpr ex9::UINT KAsVideoBenchWidth = 1280, KAsVideoBenchHeight = 720;

// A device of the ex9 units (its OpenGL context current) for one benchmark;
// skips it when there is none.
struct AsVideoBenchDevice {
    explicit AsVideoBenchDevice(benchmark::State& State) {
        bench::EnsureEx9Units();
        Device = Gex9Base->AddManualDevice();
        if (!Device || !Device->Device) State.SkipWithError("no OpenGL device");
    }
    ~AsVideoBenchDevice() {
        if (Device) Gex9Base->RemoveLastManualDevice();
    }
    AsVideoBenchDevice(const AsVideoBenchDevice&) = delete;
    AsVideoBenchDevice& operator=(const AsVideoBenchDevice&) = delete;
    bool Ready() const { return Device && Device->Device; }

    TKex9Device* Device = nullptr;
};

void BM_AsVideoFrame1280x720(benchmark::State& State) {
    AsVideoBenchDevice setup(State);
    if (!setup.Ready()) return;
    media::InitializeMediaLayer();
    ex9::IDirect3DDevice9* device = setup.Device->Device.Get();
    {
        ex9::ComPtr<ex9::IDirect3DTexture9> target, staging;
        ex9::ComPtr<ex9::IDirect3DSurface9> surface, previous;
        device->CreateTexture(KAsVideoBenchWidth, KAsVideoBenchHeight, 1, ex9::D3DUSAGE_RENDERTARGET,
                              ex9::D3DFMT_X8R8G8B8, ex9::D3DPOOL_DEFAULT, target.ReleaseAndGetAddressOf(), nullptr);
        if (!target) {
            State.SkipWithError("no render target");
            return;
        }
        target->GetSurfaceLevel(0, surface.ReleaseAndGetAddressOf());
        device->GetRenderTarget(0, previous.ReleaseAndGetAddressOf());
        device->SetRenderTarget(0, surface.Get());
        media::ComPtr<media::TKTextureSourceFilter> filter;
        filter.Attach(new media::TKTextureSourceFilter());
        ex9::DWORD colour = 0;
        std::int64_t failed = 0;
        for (auto _ : State) {
            device->Clear(0, nullptr, ex9::D3DCLEAR_TARGET, 0xFF000000 | (++colour & 0xFF) << 16, 1.0f, 0);
            ex9::ComPtr<ex9::ID3DXBuffer> image = TextureToBmp(device, target.Get(), staging);
            if (!image || media::FAILED(filter->put_Data(image->GetBufferPointer(),
                                                         static_cast<std::int32_t>(image->GetBufferSize()))))
                ++failed;
        }
        if (failed) State.SkipWithError("frames were lost");
        State.counters["frames/s"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
        if (previous) device->SetRenderTarget(0, previous.Get());
    }
}
BENCHMARK(BM_AsVideoFrame1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: clear and glReadPixels of a 1280 x 720 target on the device's context.
void BM_GlReadTarget1280x720(benchmark::State& State) {
    AsVideoBenchDevice setup(State);
    if (!setup.Ready()) return;
    GLuint texture = 0, fbo = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, KAsVideoBenchWidth, KAsVideoBenchHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glDisable(GL_SCISSOR_TEST);
    std::vector<GLuint> pixels(std::size_t(KAsVideoBenchWidth) * KAsVideoBenchHeight);
    GLuint colour = 0;
    for (auto _ : State) {
        glClearColor(float(++colour & 0xFF) / 255.0f, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glReadPixels(0, 0, KAsVideoBenchWidth, KAsVideoBenchHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    State.counters["frames/s"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
}
BENCHMARK(BM_GlReadTarget1280x720)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
