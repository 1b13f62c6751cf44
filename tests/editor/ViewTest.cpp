// Node views, pin views and the patch view on the offscreen platform: the
// picture follows performed actions, and mouse and keys become edit actions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "ViewFixture.h"

namespace zarn::test {
namespace {

TEST_F(ViewTest, NodeBoxesAndPinsAreLaidOutFromTheNodes) {
    TKViewPatch* view = Open(Node(1, "Three (ViewTest)", 1500, 3000) + Node(2, "AddOne (PatchTest)", 6000, 3000, 300));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->ViewNodes.Count(), 2);
    TKViewNode* three = view->GetViewNode(0);
    const KFlowBox* box = three->FlowNode;
    EXPECT_EQ(box->Key, "node.");
    EXPECT_EQ(box->Tag, 0);
    EXPECT_FLOAT_EQ(box->Left, 1500);
    // An ordinary node is 270 twips tall whatever its stored height.
    EXPECT_FLOAT_EQ(box->Height, 270);
    ASSERT_EQ(three->Pins.Count(), 4);
    EXPECT_FLOAT_EQ(three->Pins.Get(0)->GetLeft(), 1500);
    EXPECT_FLOAT_EQ(three->Pins.Get(1)->GetLeft(), 1500 + 758);
    EXPECT_FLOAT_EQ(three->Pins.Get(2)->GetLeft(), 1500 + 1515);
    EXPECT_FLOAT_EQ(three->Pins.Get(0)->GetTop(), 3000 - 15);
    // One output: at the left edge, sticking out of the bottom by 15.
    EXPECT_FLOAT_EQ(three->Pins.Get(3)->GetLeft(), 1500);
    EXPECT_FLOAT_EQ(three->Pins.Get(3)->GetTop(), 3000 + 270 - 75 + 15);
    EXPECT_EQ(three->Pins.Get(3)->PinFlowNode->Key, "pin.Output");
    // A box narrower than its caption is widened to it.
    const TKViewNode* addOne = view->GetViewNode(1);
    EXPECT_GE(addOne->FlowNode->Width, CaptionTextWidth(addOne->FlowNode->Text) * 15.0f);
    EXPECT_GT(addOne->FlowNode->Width, 300);
    // Colours: an unselected node is #C0C0C0 with #9A9A9A bands.
    ASSERT_FALSE(box->Picture.isNull());
    EXPECT_EQ(box->Picture.pixel(box->Picture.width() / 2, box->Picture.height() / 2), qRgb(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(box->Picture.pixel(1, 0), qRgb(0x9A, 0x9A, 0x9A));
    EXPECT_EQ(three->Pins.Get(0)->PinFlowNode->Picture.pixel(1, 1), qRgb(0x66, 0x66, 0x66));
}

TEST_F(ViewTest, APinSetToVisibilityOneLosesItsBoxAndComesBackInOrder) {
    TKViewPatch* view = Open(Node(1, "Three (ViewTest)", 1500, 3000));
    ASSERT_NE(view, nullptr);
    TKViewNode* three = view->GetViewNode(0);
    const std::int32_t id = three->Node->NodeId;
    TKPatchAction* hide = view->Patch->NewPatchAction();
    hide->AddNode(id)->AddPin("Input 2")->SetVisibility(1);
    Perform(hide);
    ASSERT_EQ(three->Pins.Count(), 3);
    EXPECT_EQ(three->IndexOfPinName("Input 2"), -1);
    EXPECT_FLOAT_EQ(three->Pins.Get(1)->GetLeft(), 1500 + 1515);
    TKPatchAction* show = view->Patch->NewPatchAction();
    show->AddNode(id)->AddPin("Input 2")->SetVisibility(3);
    Perform(show);
    ASSERT_EQ(three->Pins.Count(), 4);
    EXPECT_EQ(three->IndexOfPinName("Input 2"), 1);
    for (std::int32_t i = 0; i < 4; ++i) EXPECT_EQ(three->Pins.Get(i)->PinFlowNode->Tag, i);
}

TEST_F(ViewTest, BendPointsSnapToStraightAndDiagonalSegments) {
    struct Case {
        float X, Y, WantX, WantY;
    };
    const Case cases[] = {
        {1000, 200, 1000, 0}, {500, 400, 500, 500}, {200, 1000, 0, 1000}, {500, -400, 500, -500}, {-300, -290, -300, -300},
    };
    for (const Case& c : cases) {
        float x = c.X, y = c.Y;
        SnapLinkPoint(0, 0, x, y);
        EXPECT_FLOAT_EQ(x, c.WantX) << c.X << "," << c.Y;
        EXPECT_FLOAT_EQ(y, c.WantY) << c.X << "," << c.Y;
    }
}

TEST_F(ViewTest, ClickingAnOutputThenAnInputLinksThemAndARightClickDeletesTheLink) {
    TKViewPatch* view = Open(Node(1, "Counter (PatchTest)", 1500, 1500) + Node(2, "AddOne (PatchTest)", 1500, 4500));
    ASSERT_NE(view, nullptr);
    TKViewPin* output = view->GetViewNode(0)->FindOutputPin("Output");
    TKViewPin* input = view->GetViewNode(1)->FindInputPin("Input");
    ASSERT_TRUE(output && input);

    Click(view, CentreOf(view, output->PinFlowNode));
    EXPECT_EQ(view->Mode, vmLinking);
    EXPECT_TRUE(input->Highlighted);
    EXPECT_FALSE(output->Highlighted);
    // A click on empty space adds a bend point, with Shift on a straight line.
    Click(view, QPoint(300, 200), Qt::LeftButton, Qt::ShiftModifier);
    Click(view, CentreOf(view, input->PinFlowNode));
    EXPECT_EQ(view->Mode, vmIdle);
    TKLinkAction* link = DescribedLink(view->Patch);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetSrcPinName(), "Output");
    EXPECT_EQ(link->GetDstPinName(), "Input");
    EXPECT_TRUE(link->HasLinkPoints());
    EXPECT_TRUE(input->Pin->IsConnected());
    EXPECT_FALSE(input->Highlighted);
    // Both ends are shown for good ("visible" 1 is visibility 3).
    TKNodeAction* inputNode = view->Patch->PatchClass->Document->GetPatchAction()->FindNode(input->Node->NodeId);
    ASSERT_NE(inputNode, nullptr);
    ASSERT_NE(inputNode->FindPin("Input"), nullptr);
    EXPECT_EQ(inputNode->FindPin("Input")->GetAttribute("visible"), "1");
    // The canvas link runs from the output's box to the input's, ending 25 above it.
    ASSERT_EQ(input->PinFlowNode->InLinks.size(), 2u);
    KFlowLink* drawn = input->PinFlowNode->InLinks[0]->IsDrawn() ? input->PinFlowNode->InLinks[0]
                                                                 : input->PinFlowNode->InLinks[1];
    EXPECT_EQ(drawn->Org, output->PinFlowNode);
    EXPECT_EQ(drawn->Points.back(), (KFlowPoint{input->GetLeft() + 30, input->GetTop() - 25}));
    EXPECT_EQ(input->PinFlowNode->Picture.pixel(1, 0), qRgb(0, 0, 0));

    // A right click on the link deletes it; undo brings it back in the view.
    drawn->Points.resize(2);
    drawn->Points.insert(drawn->Points.begin() + 1, KFlowPoint{3000, 3000});
    const QPoint onLink(FlowToPixelX(view->AddFlow->View(), 3000), FlowToPixelY(view->AddFlow->View(), 3000));
    Click(view, onLink, Qt::RightButton);
    EXPECT_FALSE(input->Pin->IsConnected());
    EXPECT_EQ(DescribedLink(view->Patch), nullptr);
    EXPECT_EQ(input->PinFlowNode->InLinks.size(), 1u);
    UndoPatchClass(view->Patch->PatchClass, 0);
    EXPECT_TRUE(input->Pin->IsConnected());
    EXPECT_EQ(input->PinFlowNode->InLinks.size(), 2u);
}

TEST_F(ViewTest, AClickOnARefusingPinAddsABendPointAndARightClickCancels) {
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500));
    ASSERT_NE(view, nullptr);
    TKViewPin* output = view->GetViewNode(0)->FindOutputPin("Output");
    TKViewPin* input = view->GetViewNode(0)->FindInputPin("Input");
    Click(view, CentreOf(view, output->PinFlowNode));
    ASSERT_EQ(view->Mode, vmLinking);
    // The node's own input would close a loop: never highlighted.
    EXPECT_FALSE(input->Highlighted);
    ASSERT_EQ(view->LinkDummy->InLinks.size(), 1u);
    KFlowLink* band = view->LinkDummy->InLinks[0];
    Click(view, CentreOf(view, input->PinFlowNode));
    EXPECT_EQ(view->Mode, vmLinking);
    EXPECT_EQ(band->Points.size(), 3u);
    EXPECT_EQ(DescribedLink(view->Patch), nullptr);
    Click(view, QPoint(400, 400), Qt::RightButton);
    EXPECT_EQ(view->Mode, vmIdle);
    EXPECT_TRUE(view->LinkDummy->InLinks.empty());
}

TEST_F(ViewTest, DraggingANodeWritesItsBoundsAndArrowKeysMoveTheSelection) {
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500));
    ASSERT_NE(view, nullptr);
    TKViewNode* node = view->GetViewNode(0);
    const QPoint at = CentreOf(view, node->FlowNode) + QPoint(10, 0);
    Mouse(view, QEvent::MouseMove, at, Qt::NoButton);
    Frame();
    ASSERT_EQ(view->Mode, vmOverNode);
    Mouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton);
    Mouse(view, QEvent::MouseMove, at + QPoint(30, 0), Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, at + QPoint(30, 0), Qt::LeftButton);
    EXPECT_EQ(node->Node->GetBounds(btNode).Left, 1500 + 450);
    EXPECT_TRUE(node->IsSelected());

    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(view->AddFlow, &right);
    EXPECT_EQ(node->Node->GetBounds(btNode).Left, 1500 + 450 + 15);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::ShiftModifier);
    QCoreApplication::sendEvent(view->AddFlow, &down);
    EXPECT_EQ(node->Node->GetBounds(btNode).Top, 1500 + 150);
    // Undo takes the move back, and the box follows.
    UndoPatchClass(view->Patch->PatchClass, 0);
    EXPECT_FLOAT_EQ(node->FlowNode->Top, 1500);

    // Nothing selected: no action, but the paste offset learns the step.
    view->AddFlow->Model().DeselectAll();
    const TKPoint before = view->Patch->PatchClass->PasteOffset;
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QCoreApplication::sendEvent(view->AddFlow, &left);
    EXPECT_EQ(view->Patch->PatchClass->PasteOffset.X, before.X - 15);
}

TEST_F(ViewTest, WheelScrollsAndZoomStaysAboveZero) {
    TKViewPatch* view = Open(Node(1, "AddOne (PatchTest)", 1500, 1500));
    ASSERT_NE(view, nullptr);
    KFlowModel& model = view->AddFlow->Model();
    view->FlowWheel(-120, Qt::NoModifier);
    EXPECT_FLOAT_EQ(model.yScroll, 360);
    view->FlowWheel(-120, Qt::AltModifier);
    EXPECT_FLOAT_EQ(model.xScroll, 360);
    view->FlowWheel(120, Qt::ControlModifier);
    EXPECT_FLOAT_EQ(model.yScroll, 360 - 5400);
    for (int i = 0; i < 9; ++i) view->Zoom(false);
    EXPECT_EQ(model.xZoom, 10);
    view->Zoom(false);
    EXPECT_EQ(model.xZoom, 10);
    EXPECT_EQ(model.yZoom, 10);
    view->Zoom(true);
    EXPECT_EQ(model.yZoom, 20);
}

TEST_F(ViewTest, DeletingANodeReindexesTheOthersAndTheCaptionTellsLockAndRoot) {
    std::string body;
    for (int i = 1; i <= 5; ++i) body += Node(i, "AddOne (PatchTest)", 1500 * i, 1500);
    TKViewPatch* view = Open(body);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->ViewNodes.Count(), 5);
    const std::int32_t third = view->GetViewNode(2)->Node->NodeId;
    TKPatchAction* remove = view->Patch->NewPatchAction();
    remove->AddNode(third)->SetDeleteMe();
    Perform(remove);
    ASSERT_EQ(view->ViewNodes.Count(), 4);
    for (std::int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(view->GetViewNode(i)->Index, i);
        EXPECT_EQ(view->GetViewNode(i)->FlowNode->Tag, i);
    }
    TKPatchAction* lock = view->Patch->NewPatchAction();
    lock->SetLocked(true);
    Perform(lock);
    EXPECT_TRUE(view->Locked);
    EXPECT_FALSE(view->AddFlow->Model().CanMoveNode);
    EXPECT_EQ(view->GetCaption(), "#   ROOT   root.znp *  " + FFolder + "/");
}

TEST_F(ViewTest, DebugTimesTakeTurnsByBoxTag) {
    std::string body;
    for (int i = 1; i <= 25; ++i) body += Node(i, "Counter (PatchTest)", 1500 * (i % 5), 1500 * (i / 5));
    TKViewPatch* view = Open(body);
    ASSERT_NE(view, nullptr);
    view->SetDebugMode(true);
    std::vector<std::string> before(25);
    std::vector<std::vector<int>> changedPerFrame;
    for (int frame = 0; frame < 12; ++frame) {
        for (int i = 0; i < 25; ++i) before[static_cast<std::size_t>(i)] = view->GetViewNode(i)->FlowNode->Text;
        Frame();
        std::vector<int> changed;
        for (int i = 0; i < 25; ++i)
            if (view->GetViewNode(i)->FlowNode->Text != before[static_cast<std::size_t>(i)]) changed.push_back(i);
        changedPerFrame.push_back(changed);
    }
    bool sawThreeThirteenTwentyThree = false;
    for (const auto& changed : changedPerFrame) {
        EXPECT_LE(changed.size(), 3u);
        if (changed == std::vector<int>{3, 13, 23}) sawThreeThirteenTwentyThree = true;
    }
    EXPECT_TRUE(sawThreeThirteenTwentyThree);
    view->SetDebugMode(false);
    EXPECT_EQ(view->GetViewNode(0)->FlowNode->Text.substr(0, 2), "  ");
}

}  // namespace
}  // namespace zarn::test
