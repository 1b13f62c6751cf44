// A frame that grew a spread to millions of slices kept every editor window
// from repainting until it was over (seconds on a huge count). With the
// editor's hook registered, the repaint a window asked for is delivered while
// that frame still runs; a patch edit posted from Qt's queue waits for the
// frame's end.
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QThread>
#include <QWidget>
#include <vector>

#include "EditorFixture.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/KeepAnswering.h"
#include "editor/FrameAnswering.h"

namespace zarn::test {
namespace {

// Every read of the answer clock moves it on by 20 ms.
double FrameAnsweringClock() {
    static double time = 0;
    return time += 0.02;
}

// Counts its paints and whether a frame was running at each.
class TKFrameAnsweringPaintCounter : public QWidget {
public:
    std::vector<bool> PaintsInFrame;

protected:
    void paintEvent(QPaintEvent*) override { PaintsInFrame.push_back(GMainloop->IsTicking()); }
};

// A node whose output the frame grows to four million slices.
class TKFrameAnsweringNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FrameAnswering"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKFrameAnsweringNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Output = TKValuePin::New(this, "Output", TKPinMethod(), cmpdOutput, GValueReal, cmpsmManual);
    }
    void Grow(void*, const TKVariant&) {
        ++GrowCalls;
        Output->SetManualSliceCount(1 << 22);
    }
    TKValuePin* Output;
    int GrowCalls = 0;
};

class FrameAnsweringTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        SetAnswerClock(&FrameAnsweringClock);
        SetAnswerHook(&FHook);
    }
    void TearDown() override {
        SetAnswerHook(nullptr);
        SetAnswerClock(nullptr);
        EditorTest::TearDown();
    }
    TKEditorAnswerHook FHook;
};

TEST_F(FrameAnsweringTest, AWindowRepaintsWhileALongFrameRuns) {
    TKFrameAnsweringPaintCounter window;
    window.resize(200, 100);
    window.show();
    QApplication::processEvents();
    window.PaintsInFrame.clear();

    auto* node = TKBasicNode::New<TKFrameAnsweringNode>();
    GMainloop->OnPrepareGraph.Subscribe(ZK_METHOD(node, TKFrameAnsweringNode, Grow));
    window.update();
    // Posted before the frame and offered among its events: it waits for the end.
    std::vector<bool> editsInFrame;
    PostOutsideFrame(&window, [&editsInFrame] { editsInFrame.push_back(GMainloop->IsTicking()); });
    Frame();
    GMainloop->OnPrepareGraph.Unsubscribe(ZK_METHOD(node, TKFrameAnsweringNode, Grow));

    ASSERT_EQ(node->GrowCalls, 1);
    EXPECT_EQ(node->Output->SliceCount, 1 << 22);
    ASSERT_FALSE(window.PaintsInFrame.empty()) << "no paint while the frame ran";
    EXPECT_TRUE(window.PaintsInFrame.front());
    EXPECT_TRUE(editsInFrame.empty());
    // It comes back on a 1 ms timer.
    for (int i = 0; i < 2000 && editsInFrame.empty(); ++i) {
        QApplication::processEvents();
        if (editsInFrame.empty()) QThread::msleep(1);
    }
    EXPECT_EQ(editsInFrame, std::vector<bool>{false});
    node->Free();
}

}  // namespace
}  // namespace zarn::test
