// A 1280 x 720, 30 fps video into a texture: the GUI thread's share per frame
// (the newest frame taken from the presenter's mailbox, mapped into the staging
// surface, uploaded and stretched onto the texture) next to the plain OpenGL
// floor on the same context: glTexSubImage2D of the same frame and one
// glBlitFramebuffer onto a texture of the same size. The frames are decoded
// before the loop (decoding runs on the streaming thread). Argument: the
// texture size mode (0 power-of-two stretched, 1 the video's own size).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <memory>
#include <vector>

#include "Ex9BenchSupport.h"
#include "nodes/ex9/Textures.h"
#include "nodes/media/VideoTexture.h"
#include "platform/media/FilterGraph.h"
#include "platform/media/VideoRenderer.h"

namespace {

using namespace zarn;

constexpr int KVideoBenchWidth = 1280, KVideoBenchHeight = 720, KVideoBenchFrames = 30;

// One second of colour bars with a moving ball, as BGRA frames.
std::vector<media::TKVideoFramePtr> VideoBenchFrames() {
    media::InitializeMediaLayer();
    std::vector<media::TKVideoFramePtr> frames;
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc pattern=smpte horizontal-speed=4 num-buffers=30 ! "
        "video/x-raw,format=BGRA,width=1280,height=720,framerate=30/1 ! appsink name=sink sync=false",
        nullptr);
    if (!pipeline) return frames;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        auto frame = std::make_shared<const media::TKVideoFrame>(sample);
        if (frame->Data) frames.push_back(std::move(frame));
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return frames;
}

// The frames and a device of the ex9 units (its OpenGL context current) for one
// benchmark; skips it when either is missing.
struct VideoBenchSetup {
    explicit VideoBenchSetup(benchmark::State& State) : Frames(VideoBenchFrames()) {
        bench::EnsureEx9Units();
        Device = Gex9Base->AddManualDevice();
        Ready = Frames.size() == KVideoBenchFrames && Device && Device->Device;
        if (!Ready) State.SkipWithError("no frames or no OpenGL device");
    }
    ~VideoBenchSetup() {
        if (Device) Gex9Base->RemoveLastManualDevice();
    }
    VideoBenchSetup(const VideoBenchSetup&) = delete;
    VideoBenchSetup& operator=(const VideoBenchSetup&) = delete;

    std::vector<media::TKVideoFramePtr> Frames;
    TKex9Device* Device = nullptr;
    bool Ready = false;
};

// The presenter as VideoTexture sets it up, on a device of the ex9 units, fed by
// the renderer's streaming side (PresentImage) and emptied by the GUI side (Upload).
void BM_VideoTextureUpload1280x720(benchmark::State& State) {
    VideoBenchSetup setup(State);
    if (!setup.Ready) return;
    const std::vector<media::TKVideoFramePtr>& frames = setup.Frames;
    TKex9Device* device = setup.Device;
    {
        TKex9TextureSettings settings;
        settings.Width = settings.Height = 1;
        settings.Usage = ex9::D3DUSAGE_RENDERTARGET;
        settings.Format = ex9::D3DFMT_A8R8G8B8;
        settings.Pool = ex9::D3DPOOL_DEFAULT;
        TKex9DynamicTexture texture(true, &settings);
        texture.AddDevice(device);
        media::ComPtr<media::TKVideoMixingRenderer9> renderer;
        renderer.Attach(new media::TKVideoMixingRenderer9());
        media::ComPtr<TKex9AllocatorPresenter> presenter;
        presenter.Attach(new TKex9AllocatorPresenter(device, static_cast<std::int32_t>(State.range(0))));
        renderer->SetRenderingMode(media::VMR9Mode_Renderless);
        renderer->AdviseSurfaceAllocator(0, presenter.Get());
        presenter->AdviseNotify(renderer.Get());
        presenter->SetTexture(&texture);
        media::VMR9AllocationInfo info;
        info.dwWidth = info.NativeWidth = KVideoBenchWidth;
        info.dwHeight = info.NativeHeight = KVideoBenchHeight;
        std::uint32_t buffers = 1;
        presenter->InitializeDevice(0, info, buffers);
        std::size_t next = 0;
        auto present = [&] {
            media::VMR9PresentationInfo shown;
            shown.Frame = frames[next++ % frames.size()];
            presenter->PresentImage(0, &shown);
        };
        present();
        if (!presenter->Upload()) State.SkipWithError("the presenter uploads no frame");
        std::int64_t missed = 0;
        for (auto _ : State) {
            present();
            if (!presenter->Upload()) ++missed;
            glFinish();
        }
        if (missed > 0) State.SkipWithError("the presenter missed frames");
        State.counters["frames/s"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
        renderer->AdviseSurfaceAllocator(0, nullptr);
        presenter->DeleteSurfaces();
        texture.RemoveAllDevices();
    }
}
BENCHMARK(BM_VideoTextureUpload1280x720)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same frames by hand on the device's context, onto a target of the
// size the presenter uses (2048 x 1024 stretched, or 1280 x 720).
void BM_GlVideoUploadAndBlit1280x720(benchmark::State& State) {
    VideoBenchSetup setup(State);
    if (!setup.Ready) return;
    const std::vector<media::TKVideoFramePtr>& frames = setup.Frames;
    const GLsizei targetWidth = State.range(0) == 0 ? 2048 : KVideoBenchWidth;
    const GLsizei targetHeight = State.range(0) == 0 ? 1024 : KVideoBenchHeight;
    GLuint textures[2] = {}, fbos[2] = {};
    glGenTextures(2, textures);
    glGenFramebuffers(2, fbos);
    const GLsizei sizes[2][2] = {{KVideoBenchWidth, KVideoBenchHeight}, {targetWidth, targetHeight}};
    for (int i = 0; i < 2; ++i) {
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, sizes[i][0], sizes[i][1], 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, fbos[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
    }
    glDisable(GL_SCISSOR_TEST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    std::size_t next = 0;
    for (auto _ : State) {
        const media::TKVideoFrame& frame = *frames[next++ % frames.size()];
        glBindTexture(GL_TEXTURE_2D, textures[0]);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, frame.Stride / 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.Width, frame.Height, GL_BGRA, GL_UNSIGNED_BYTE, frame.Data);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbos[0]);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbos[1]);
        glBlitFramebuffer(0, 0, frame.Width, frame.Height, 0, 0, targetWidth, targetHeight, GL_COLOR_BUFFER_BIT,
                          GL_LINEAR);
        glFinish();
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    State.counters["frames/s"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(2, fbos);
    glDeleteTextures(2, textures);
}
BENCHMARK(BM_GlVideoUploadAndBlit1280x720)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
