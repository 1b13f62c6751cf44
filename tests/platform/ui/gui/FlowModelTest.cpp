// The canvas's object model without a window, and the canvas widget under
// the offscreen platform: selection, dragging, stretching, rubber band.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "QtTestApp.h"
#include "platform/ui/FlowCanvas.h"
#include "utils/ScreenInfo.h"

namespace zarn::test {
namespace {

constexpr float KTol = 45;

// A node box with a pin box joined to it, and a second node.
struct TKSmallDrawing {
    KFlowModel Model;
    KFlowBox* A = Model.AddBox(1500, 1500, 1575, 270);
    KFlowBox* Pin = Model.AddBox(1500, 1485, 60, 75);
    KFlowBox* B = Model.AddBox(6000, 1500, 1575, 270);
    TKSmallDrawing() {
        Pin->Selectable = false;
        Pin->Key = "pin.Input";
        A->Key = B->Key = "node.";
        for (KFlowLink* l : {Model.AddLink(A, Pin), Model.AddLink(Pin, A)}) l->Flags = 0;
    }
};

TEST(FlowModelTest, DraggingSelectedBoxesMovesThemWithTheirPinsAndReportsNodesMoved) {
    TKSmallDrawing d;
    KFlowLink* drawn = d.Model.AddLink(d.B, d.Pin);
    const KFlowPoint end = drawn->Points.back();
    d.Model.MouseDown(Qt::LeftButton, Qt::NoModifier, 2000, 1600, KTol);
    EXPECT_TRUE(d.A->Selected);
    d.Model.MouseMove(2300, 1600);
    d.Model.MouseUp(Qt::LeftButton, 2450, 1600);
    EXPECT_EQ(d.Model.LastUserAction(), KFlowUserAction::NodesMoved);
    EXPECT_FLOAT_EQ(d.A->Left, 1950);
    EXPECT_FLOAT_EQ(d.Pin->Left, 1950);
    EXPECT_FLOAT_EQ(d.B->Left, 6000);
    EXPECT_FLOAT_EQ(drawn->Points.back().X, end.X + 450);

    // A click that does not move reports nothing; the pin box is never selected.
    d.Model.MouseDown(Qt::LeftButton, Qt::NoModifier, 1980, 1500, KTol);
    d.Model.MouseUp(Qt::LeftButton, 1980, 1500);
    EXPECT_EQ(d.Model.LastUserAction(), KFlowUserAction::None);
    EXPECT_FALSE(d.Pin->Selected);
    // Not while boxes may not move.
    d.Model.CanMoveNode = false;
    d.Model.MouseDown(Qt::LeftButton, Qt::NoModifier, 2000, 1600, KTol);
    d.Model.MouseUp(Qt::LeftButton, 2600, 1600);
    EXPECT_FLOAT_EQ(d.A->Left, 1950);
}

TEST(FlowModelTest, RubberBandSelectsTheBoxesItTouches) {
    TKSmallDrawing d;
    d.B->Selected = true;
    d.Model.MouseDown(Qt::LeftButton, Qt::NoModifier, 0, 0, KTol);
    EXPECT_FALSE(d.B->Selected);
    float l, t, r, b;
    d.Model.MouseMove(1600, 1600);
    ASSERT_TRUE(d.Model.RubberBand(l, t, r, b));
    EXPECT_FLOAT_EQ(r, 1600);
    d.Model.MouseUp(Qt::LeftButton, 1600, 1600);
    EXPECT_TRUE(d.A->Selected);
    EXPECT_FALSE(d.Pin->Selected);
    EXPECT_FALSE(d.B->Selected);
    EXPECT_FALSE(d.Model.RubberBand(l, t, r, b));
    // Without select mode no band starts.
    d.Model.SelectMode = false;
    d.Model.MouseDown(Qt::LeftButton, Qt::NoModifier, 0, 0, KTol);
    EXPECT_FALSE(d.Model.RubberBand(l, t, r, b));
}

TEST(FlowModelTest, LinksAreHitNearTheirLineAndStretchedThroughHandles) {
    KFlowModel m;
    KFlowBox* a = m.AddBox(0, 0, 100, 100);
    KFlowBox* b = m.AddBox(3000, 0, 100, 100);
    KFlowLink* link = m.AddLink(a, b);
    link->Points = {{100, 50}, {3000, 50}};
    EXPECT_EQ(m.LinkAt(1500, 80, KTol), link);
    EXPECT_EQ(m.LinkAt(1500, 200, KTol), nullptr);
    m.Point(1500, 60, KTol);
    EXPECT_EQ(m.PointedArea(), KFlowArea::Link);

    m.MouseDown(Qt::LeftButton, Qt::NoModifier, 1500, 60, KTol);
    EXPECT_TRUE(link->Selected);
    m.MouseUp(Qt::LeftButton, 1500, 60);
    // With handles shown, dragging the segment's middle makes a bend point.
    m.DisplayHandles = true;
    m.Point(1550, 50, KTol);
    EXPECT_EQ(m.PointedArea(), KFlowArea::LinkHandle);
    m.MouseDown(Qt::LeftButton, Qt::NoModifier, 1550, 50, KTol);
    m.MouseMove(1550, 900);
    m.MouseUp(Qt::LeftButton, 1550, 1000);
    EXPECT_EQ(m.LastUserAction(), KFlowUserAction::LinkStretched);
    ASSERT_EQ(link->Points.size(), 3u);
    EXPECT_EQ(link->Points[1], (KFlowPoint{1550, 1000}));

    // Removing a box takes its links.
    m.RemoveBox(b);
    EXPECT_TRUE(a->OutLinks.empty());
    EXPECT_TRUE(m.Links().empty());
    EXPECT_EQ(m.Boxes().size(), 1u);
}

TEST(FlowModelTest, ZoomRefusesZeroNegativeAndHugeValues) {
    KFlowModel m;
    EXPECT_FALSE(m.SetZoom(0, 0));
    EXPECT_FALSE(m.SetZoom(-10, -10));
    EXPECT_FALSE(m.SetZoom(KFlowModel::KMaxZoom + 1, 100));
    EXPECT_EQ(m.xZoom, 100);
    EXPECT_TRUE(m.SetZoom(10, 10));
    EXPECT_EQ(m.yZoom, 10);
}

// The widget: mouse events in pixels become the model's gestures.
TEST(FlowCanvasTest, DraggingABoxByThirtyPixelsMovesItFourHundredFiftyTwips) {
    QtTestApp();
    InitTwipsPerPixel(nullptr);
    KFlowCanvas canvas;
    canvas.resize(640, 480);
    canvas.show();
    KFlowBox* box = canvas.Model().AddBox(1500, 1500, 1575, 270);
    QWidget* port = canvas.viewport();
    const auto send = [&](QEvent::Type Type, QPoint At, Qt::MouseButtons Buttons) {
        QMouseEvent e(Type, QPointF(At), QPointF(port->mapToGlobal(At)), Qt::LeftButton, Buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(port, &e);
    };
    send(QEvent::MouseButtonPress, QPoint(110, 105), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(125, 105), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(140, 105), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(140, 105), Qt::NoButton);
    EXPECT_EQ(canvas.Model().LastUserAction(), KFlowUserAction::NodesMoved);
    EXPECT_FLOAT_EQ(box->Left, 1950);
    EXPECT_TRUE(box->Selected);

    // The picture shows the box where the model has it.
    box->Picture = QImage(1, 1, QImage::Format_RGB32);
    box->Picture.fill(qRgb(255, 0, 0));
    const QImage picture = canvas.Picture(QSize(640, 480));
    EXPECT_EQ(picture.pixel(140, 110), qRgb(255, 0, 0));
    EXPECT_EQ(picture.pixel(100, 110), canvas.Model().BackColor);
    // Scrolled by 1500 twips the box sits 100 pixels further left.
    canvas.SetScroll(1500, 0);
    EXPECT_EQ(canvas.Picture(QSize(640, 480)).pixel(40, 110), qRgb(255, 0, 0));
}

}  // namespace
}  // namespace zarn::test
