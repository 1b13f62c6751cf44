// The video window's cost on the GUI thread per frame at 1920x1080 (a frame
// handed in, the repaint it asks for, the paint), next to the plain baseline
// of a QWidget painting the same frame as a QImage.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <QPainter>
#include <QWidget>
#include <cstring>

#include "BenchGui.h"
#include "platform/media/VideoRenderer.h"
#include "platform/media/window/QtVideoWindow.h"

namespace {

constexpr int KWidth = 1920, KHeight = 1080;

zarn::media::TKVideoFramePtr MakeFrame() {
    zarn::media::InitializeMediaLayer();
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, static_cast<gsize>(KWidth) * KHeight * 4, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    for (gsize i = 0; i < map.size; ++i) map.data[i] = static_cast<guint8>(i * 7);
    gst_buffer_unmap(buffer, &map);
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, KWidth,
                                        "height", G_TYPE_INT, KHeight, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_buffer_unref(buffer);
    gst_caps_unref(caps);
    return std::make_shared<zarn::media::TKVideoFrame>(sample);
}

// The baseline: a widget painting a QImage over the frame's memory.
class VideoWindowBenchPlain : public QWidget {
public:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(rect(), Image);
    }
    QImage Image;
};

void BM_VideoWindowFrame(benchmark::State& State) {
    zarn::bench::EnsureGuiApp();
    const zarn::media::TKVideoFramePtr frame = MakeFrame();
    zarn::media::TKQtVideoWidget window;
    window.resize(KWidth, KHeight);
    window.show();
    // Exposed before the first frame, or nothing is painted.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    for (auto _ : State) {
        window.Present(frame);
        QCoreApplication::sendPostedEvents();
        window.repaint();
    }
    State.counters["painted"] = static_cast<double>(window.FramesPainted());
}
BENCHMARK(BM_VideoWindowFrame)->Unit(benchmark::kMillisecond);

void BM_VideoWindowFramePlainQWidget(benchmark::State& State) {
    zarn::bench::EnsureGuiApp();
    const zarn::media::TKVideoFramePtr frame = MakeFrame();
    VideoWindowBenchPlain window;
    window.resize(KWidth, KHeight);
    window.show();
    // Exposed before the first frame, or nothing is painted.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    for (auto _ : State) {
        window.Image = QImage(frame->Data, frame->Width, frame->Height, frame->Stride, QImage::Format_RGB32);
        window.update();
        QCoreApplication::sendPostedEvents();
        window.repaint();
    }
}
BENCHMARK(BM_VideoWindowFramePlainQWidget)->Unit(benchmark::kMillisecond);

}  // namespace
