// GDI drawing: a Line (GDI) node with 10,000 slices drawn into a 640 x 480 canvas each
// frame (cleared first, as Renderer (GDI) does), next to the plain baseline of a
// QPainter loop clearing a picture of that size and drawing the same lines. The lines
// join pseudo-random points of the whole picture. Reported per frame.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <string>
#include <vector>

#include "Ex9BenchSupport.h"
#include "core/node/NodeFactory.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/ex9/Register.h"
#include "nodes/gdi/GDIDrawing.h"
#include "nodes/gdi/Register.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn::bench {
namespace {

constexpr int KGdiLines = 10000;
constexpr int KGdiWidth = 640;
constexpr int KGdiHeight = 480;

// The same coordinates every run: each in -1 .. 1.
std::vector<double> GdiBenchCoordinates(std::uint32_t Seed) {
    std::vector<double> out(KGdiLines);
    for (double& v : out) {
        Seed = Seed * 1664525u + 1013904223u;
        v = double(Seed >> 8) / double(1u << 24) * 2.0 - 1.0;
    }
    return out;
}

std::string GdiBenchValues(const std::vector<double>& Values) {
    std::string text;
    for (double v : Values) text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

// The units this needs (set up once for the run; whatever an earlier benchmark set up
// stays as it is) and the Line node, evaluated, with a device of 640 x 480.
class TKGdiLines {
public:
    TKGdiLines() : Canvas(KGdiWidth, KGdiHeight) {
        EnsureFakeEx9Units();
        if (!GNodeFactory->CanCreate("Line (GDI)")) InitGDINodes();
        for (int k = 0; k < 4; ++k) Coordinates[k] = GdiBenchCoordinates(std::uint32_t(k + 1));
        Line = TKBasicNode::New<TKGDILineNode>(nullptr, 1);
        TKValuePin* pins[4] = {Line->X1Pin, Line->Y1Pin, Line->X2Pin, Line->Y2Pin};
        for (int k = 0; k < 4; ++k) pins[k]->SetValuesText(GdiBenchValues(Coordinates[k]));
        Line->LayerPin->Update(true);
        Device.Canvas = &Canvas;
        Device.SetSize(KGdiWidth, KGdiHeight);
        GLog->Flush();
    }
    ~TKGdiLines() {
        Line->Free();
        GLog->Flush();
    }
    TKGdiLines(const TKGdiLines&) = delete;
    TKGdiLines& operator=(const TKGdiLines&) = delete;

    std::vector<double> Coordinates[4];
    gdi::Canvas Canvas;
    TKGDIDevice Device;
    TKGDILineNode* Line = nullptr;
};

void BM_GdiLineSlices(benchmark::State& State) {
    TKGdiLines lines;
    if (lines.Line->SliceCount != KGdiLines) {
        State.SkipWithError("the Line node has not 10,000 slices");
        return;
    }
    for (auto _ : State) {
        lines.Device.Clear(0);
        lines.Line->Draw(&lines.Device);
        benchmark::DoNotOptimize(lines.Canvas.Image().constBits());
    }
}
BENCHMARK(BM_GdiLineSlices)->Unit(benchmark::kMillisecond);

// The same lines between the same pixels, straight through QPainter.
void BM_GdiLineSlicesBaseline(benchmark::State& State) {
    TKGdiLines lines;
    std::vector<QLine> pixels;
    for (int i = 0; i < KGdiLines; ++i) {
        const gdi::Point a = lines.Device.ProjectPoint(lines.Coordinates[0][i], lines.Coordinates[1][i]);
        const gdi::Point b = lines.Device.ProjectPoint(lines.Coordinates[2][i], lines.Coordinates[3][i]);
        pixels.emplace_back(a.X, a.Y, b.X, b.Y);
    }
    QImage picture(KGdiWidth, KGdiHeight, QImage::Format_RGB32);
    for (auto _ : State) {
        picture.fill(0xFF000000u);
        QPainter painter(&picture);
        painter.setPen(QPen(Qt::white, 0));
        for (const QLine& l : pixels) painter.drawLine(l);
        painter.end();
        benchmark::DoNotOptimize(picture.constBits());
    }
}
BENCHMARK(BM_GdiLineSlicesBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn::bench
