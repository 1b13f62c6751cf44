// The flow-chart canvas painting a large patch into an offscreen picture:
// 1,000 node boxes (each with two pin boxes) and 1,500 links all on screen,
// and 5,000 node boxes of which a tenth is on screen (what is off screen is
// skipped). Qt's offscreen platform, 96 dpi.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <string>

#include "BenchGui.h"
#include "platform/ui/FlowCanvas.h"
#include "utils/ScreenInfo.h"

namespace {

using namespace zarn;

using bench::EnsureGuiApp;

// Nodes on a grid 40 boxes wide, each with an input and an output pin box;
// link k runs from the output of node k mod Nodes to the input of a node in
// one of the next rows, as patches mostly link near neighbours.
void FillCanvas(KFlowModel& Model, int Nodes, int Links) {
    QImage picture(105, 18, QImage::Format_RGB32);
    picture.fill(qRgb(0xC0, 0xC0, 0xC0));
    std::vector<KFlowBox*> inputs, outputs;
    for (int i = 0; i < Nodes; ++i) {
        const float left = static_cast<float>((i % 40) * 2400), top = static_cast<float>((i / 40) * 900);
        KFlowBox* box = Model.AddBox(left, top, 1575, 270);
        box->Key = "node.";
        box->Text = "  Node " + std::to_string(i);
        box->FontName = "Small Fonts";
        box->Picture = picture;
        box->OutlineStyle = KOutlineNone;
        for (int k = 0; k < 2; ++k) {
            KFlowBox* pin = Model.AddBox(left + k * 1515, k == 0 ? top - 15 : top + 210, 60, 75);
            pin->Selectable = false;
            QImage pinPicture(4, 5, QImage::Format_RGB32);
            pinPicture.fill(qRgb(0x66, 0x66, 0x66));
            pin->Picture = pinPicture;
            (k == 0 ? inputs : outputs).push_back(pin);
        }
    }
    for (int k = 0; k < Links; ++k) {
        KFlowLink* link = Model.AddLink(outputs[static_cast<std::size_t>(k % Nodes)],
                                        inputs[static_cast<std::size_t>((k % Nodes + 39 + 2 * (k / Nodes) + k % 3) % Nodes)]);
        link->DrawStyle = 1;
    }
}

void BM_CanvasPaint1000Nodes(benchmark::State& State) {
    EnsureGuiApp();
    InitTwipsPerPixel(nullptr);
    KFlowCanvas canvas;
    FillCanvas(canvas.Model(), 1000, 1500);
    // The whole patch (96,000 x 22,500 twips) fits into 1920 x 1080 pixels at 30 percent.
    canvas.Model().SetZoom(30, 30);
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (auto _ : State) {
        QPainter painter(&image);
        canvas.PaintModel(painter, image.size());
    }
}
BENCHMARK(BM_CanvasPaint1000Nodes)->Unit(benchmark::kMillisecond);

void BM_CanvasPaint5000NodesTenthVisible(benchmark::State& State) {
    EnsureGuiApp();
    InitTwipsPerPixel(nullptr);
    KFlowCanvas canvas;
    FillCanvas(canvas.Model(), 5000, 7500);
    // 125 rows of 40 boxes; at 100 percent 1920 x 1080 pixels show 12 of the
    // 40 columns and 16 of the 125 rows: about a tenth.
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (auto _ : State) {
        QPainter painter(&image);
        canvas.PaintModel(painter, image.size());
    }
}
BENCHMARK(BM_CanvasPaint5000NodesTenthVisible)->Unit(benchmark::kMillisecond);

}  // namespace
