// Patches through the whole patch view on Qt's offscreen platform (96 dpi):
// opening a file of 1,000, 3,000 and 10,000 linked nodes until the view has
// painted its first picture, and one frame in which the user drags a
// selection of ten nodes (press, move, release: the edit is performed, the
// view follows it, the frame runs and the view paints). The canvas-only
// figures are EditorBench.cpp's.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchGui.h"
#include "BenchSupport.h"
#include "core/node/Globals.h"
#include "core/node/NodeFactory.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchFactory.h"
#include "core/patch/Undo.h"
#include "core/runtime/MainLoop.h"
#include "editor/Component.h"
#include "editor/ViewPatch.h"
#include "utils/ScreenInfo.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// The patch layer with the value nodes, the editor's windows for patches.
struct TKViewLayer {
    TKViewLayer() {
        bench::EnsureGuiApp();
        bench::EnsurePatchLayer();
        EnsureGlobals();
        InitTwipsPerPixel(nullptr);
        InitComponentModes();
        RegisterEditorComponents();
    }
    // Count Add (Value) nodes 100 to a row, each fed by the one before
    // (Input 1) and every second one also by the one two before (Input 2):
    // 1.5 links per node.
    std::string File(int Count) {
        const std::string name = (Folder.Path / ("view-" + std::to_string(Count) + ".znp")).string();
        if (fs::exists(name)) return name;
        std::string text = bench::PatchFileStart();
        for (int i = 0; i < Count; ++i)
            text += "<NODE id=\"" + std::to_string(i) + "\" nodename=\"Add (Value)\"><BOUNDS type=\"Node\" left=\"" +
                    std::to_string(1500 * (i % 100)) + "\" top=\"" + std::to_string(900 * (i / 100)) +
                    "\" width=\"1000\" height=\"270\"/></NODE>\r\n";
        auto link = [&](int From, int To, const char* Pin) {
            text += "<LINK srcnodeid=\"" + std::to_string(From) + "\" srcpinname=\"Output\" dstnodeid=\"" +
                    std::to_string(To) + "\" dstpinname=\"" + Pin + "\"/>\r\n";
        };
        // In creation order, as files store them: each node's links when it is the newest.
        for (int i = 1; i < Count; ++i) {
            link(i - 1, i, "Input 1");
            if (i % 2 == 0) link(i - 2, i, "Input 2");
        }
        text += "</PATCH>\r\n";
        std::ofstream(name, std::ios::binary) << text;
        return name;
    }
    bench::TKBenchFolder Folder{"zarn-view-bench"};
};

TKViewLayer& Layer() {
    static TKViewLayer layer;
    return layer;
}

// The root patch of File in its view, 1280 x 800 pixels; null on failure.
TKViewPatch* OpenView(const std::string& File) {
    if (!GPatchFactory->OpenRootPatch(File) || !GPatchFactory->RootPatch) return nullptr;
    TKPatch* root = GPatchFactory->RootPatch;
    root->SetBounds(btWindow, MakeBounds(0, 0, 1280 * 15, 800 * 15));
    root->RequestComponentMode(cmInAWindow);
    return dynamic_cast<TKViewPatch*>(root->Component);
}

void CloseView() {
    if (GPatchFactory->RootPatch) GPatchFactory->RootPatch->RequestComponentMode(cmHidden);
    GPatchFactory->CloseAllPatches();
}

void Paint(TKViewPatch* View, QImage& Image) {
    QPainter painter(&Image);
    View->AddFlow->PaintModel(painter, Image.size());
}

void BM_ViewOpenToFirstPicture(benchmark::State& State) {
    const int count = static_cast<int>(State.range(0));
    const std::string file = Layer().File(count);
    QImage image(1280, 800, QImage::Format_RGB32);
    for (auto _ : State) {
        TKViewPatch* view = OpenView(file);
        if (!view || view->ViewNodes.Count() != count) {
            State.SkipWithError("the patch did not open in a view");
            break;
        }
        GMainloop->Tick();
        Paint(view, image);
        State.PauseTiming();
        CloseView();
        State.ResumeTiming();
    }
    State.counters["time/node"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ViewOpenToFirstPicture)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void SendMouse(QWidget* Port, QEvent::Type Type, QPoint At, Qt::MouseButton Button, Qt::MouseButtons Buttons) {
    QMouseEvent event(Type, QPointF(At), QPointF(Port->mapToGlobal(At)), Button, Buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(Port, &event);
}

void BM_ViewFrameWithDrag(benchmark::State& State) {
    const int count = static_cast<int>(State.range(0));
    TKViewPatch* view = OpenView(Layer().File(count));
    if (!view) {
        State.SkipWithError("the patch did not open in a view");
        return;
    }
    GMainloop->Tick();
    QImage image(1280, 800, QImage::Format_RGB32);
    QWidget* port = view->AddFlow->viewport();
    // Ten nodes of the first row are selected; the drag takes the first one.
    for (int i = 0; i < 10; ++i) view->GetViewNode(i)->SetSelected(true);
    const KFlowBox* grabbed = view->GetViewNode(0)->FlowNode;
    int step = 0;
    for (auto _ : State) {
        const QPoint at(FlowToPixelX(view->AddFlow->View(), grabbed->Left + 500),
                        FlowToPixelY(view->AddFlow->View(), grabbed->Top + 150));
        const QPoint by((step++ % 2) ? -8 : 8, 0);
        SendMouse(port, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        GMainloop->Tick();
        SendMouse(port, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        SendMouse(port, QEvent::MouseMove, at + by, Qt::NoButton, Qt::LeftButton);
        SendMouse(port, QEvent::MouseButtonRelease, at + by, Qt::LeftButton, Qt::NoButton);
        GMainloop->Tick();
        Paint(view, image);
    }
    if (view->GetViewNode(0)->Node->GetBounds(btNode).Left == 0 && step % 2 == 1)
        State.SkipWithError("the drag did not move the node");
    CloseView();
}
BENCHMARK(BM_ViewFrameWithDrag)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn
