// ScreenShot of a 1920 x 1080 screen every frame (the node's settings, the picture from
// the X server, the cursor, the copy into the texture and its upload) next to the plain
// floor on the same OpenGL context: XGetImage of the same area and one glTexSubImage2D
// of it. Needs an X display (Xvfb -screen 0 1920x1080x24) in DISPLAY; skipped without.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <string>

#include "Ex9BenchSupport.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/gdi/Register.h"
#include "nodes/gdi/ScreenShot.h"
#include "platform/os/X11WindowSource.h"

// Xlib after the program's headers: its macros collide with their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace zarn;

// The display of the run, taken before the ex9 units drop DISPLAY for their headless context.
const std::string KShotBenchDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";

struct ShotBenchSetup {
    explicit ShotBenchSetup(benchmark::State& State) {
        Source = KShotBenchDisplay.empty() ? nullptr : std::make_unique<TKX11WindowSource>(KShotBenchDisplay);
        bench::EnsureEx9Units();
        if (!GNodeFactory->CanCreate("ScreenShot (EX9.Texture)")) InitGDINodes();
        Device = Gex9Base->AddManualDevice();
        const TKWindowRect screen = Source ? Source->PrimaryScreen() : TKWindowRect{};
        Ready = Source && Source->CanCapture() && screen.Width == 1920 && screen.Height == 1080 && Device &&
                Device->Device;
        if (!Ready) State.SkipWithError("needs an X display of 1920 x 1080 in DISPLAY and an OpenGL device");
    }
    ~ShotBenchSetup() {
        if (Device) Gex9Base->RemoveLastManualDevice();
    }
    ShotBenchSetup(const ShotBenchSetup&) = delete;
    ShotBenchSetup& operator=(const ShotBenchSetup&) = delete;

    std::unique_ptr<TKX11WindowSource> Source;
    TKex9Device* Device = nullptr;
    bool Ready = false;
};

void BM_ScreenShot1920x1080(benchmark::State& State) {
    ShotBenchSetup setup(State);
    if (!setup.Ready) return;
    RegisterWindowSource(setup.Source.get());
    auto* node = static_cast<TKex9ScreenshotNode*>(GNodeFactory->CreateNode("ScreenShot (EX9.Texture)", nullptr, 1, ""));
    node->TextureOut->Update(true);
    node->TextureOut->AddDevice(setup.Device);
    auto* texture = static_cast<TKex9DynamicTexture*>(node->TextureOut->List.GetTexture(0));
    for (auto _ : State) {
        // What a frame with "Shoot" on does: settings, then the fill at the consumer's update.
        node->FillShotSettings(0, texture);
        texture->CommitSettings();
        texture->Invalidate();
        node->TextureOut->UpdateForDevice(setup.Device);
        glFinish();
    }
    TKex9DeviceTexture* shot = texture->GetDeviceTexture(setup.Device);
    ex9::D3DSURFACE_DESC desc{};
    if (!shot || !shot->Texture || ex9::FAILED(shot->Texture->GetLevelDesc(0, &desc)) || desc.Width != 1920)
        State.SkipWithError("no 1920 x 1080 texture was shot");
    State.counters["frames/s"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
    node->TextureOut->RemoveDevice(setup.Device);
    GNodeFactory->ReleaseNode(reinterpret_cast<TKNode*&>(node));
    RegisterWindowSource(nullptr);
}
BENCHMARK(BM_ScreenShot1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XGetImageAndTexSubImage1920x1080(benchmark::State& State) {
    ShotBenchSetup setup(State);
    if (!setup.Ready) return;
    Display* display = XOpenDisplay(KShotBenchDisplay.c_str());
    if (!display) {
        State.SkipWithError("no display");
        return;
    }
    setup.Device->Device->Clear(0, nullptr, ex9::D3DCLEAR_TARGET, 0, 1.0f, 0);  // makes the device's context current
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1920, 1080, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (auto _ : State) {
        XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
        if (!image) {
            State.SkipWithError("XGetImage failed");
            break;
        }
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, image->bytes_per_line / 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1920, 1080, GL_BGRA, GL_UNSIGNED_BYTE, image->data);
        XDestroyImage(image);
        glFinish();
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    State.counters["frames/s"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
    glDeleteTextures(1, &texture);
    XCloseDisplay(display);
}
BENCHMARK(BM_XGetImageAndTexSubImage1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
