// Undo and redo with grouped steps replayed by the main loop's tick, on a
// stepped clock.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PatchFixture.h"
#include "core/Undo.h"

namespace zarn::test {
namespace {

class UndoTest : public PatchTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        EnsureUndo();
        Root = OpenRoot("");
        ASSERT_NE(Root, nullptr);
        Class = Root->PatchClass;
        TKPatchAction* action = Root->NewPatchAction();
        TKNodeAction* node = action->AddNode();
        node->SetNodeName("Counter (PatchTest)");
        node->AddBounds(btNode)->SetRect(MakeBounds(0, 0, 100, 100));
        Perform(action);
        Node = GLastCreatedNode;
        ASSERT_NE(Node, nullptr);
    }
    void TearDown() override {
        DestroyUndo();
        PatchTest::TearDown();
    }
    // A recorded move of the node, Seconds after the previous step.
    void Move(double Seconds, std::int32_t Left) {
        FCounter.Advance(Seconds);
        TKPatchAction* action = Root->NewPatchAction();
        action->AddNode(Node->NodeId)->AddBounds(btNode)->SetLeft(Left);
        Perform(action);
    }
    std::int32_t Left() const {
        return Class->Document->GetPatchAction()->FindNode(Node->NodeId)->FindBounds(btNode)->GetLeft();
    }
    // One frame, Seconds after the last.
    void Tick(double Seconds = 0.012) {
        FCounter.Advance(Seconds);
        GMainloop->Tick();
    }
    // Five moves 0.1 s apart, then a pause of 2 s and one more.
    void MoveInAGroupThenOnce() {
        Move(1.0, 100);
        for (int k = 2; k <= 5; ++k) Move(0.1, k * 100);
        Move(2.0, 600);
        Tick();
    }

    TKPatch* Root = nullptr;
    TKPatchClass* Class = nullptr;
    TKNode* Node = nullptr;
};

TEST_F(UndoTest, GroupedMovesAreUndoneFirstAtOnceThenOnTheTick) {
    MoveInAGroupThenOnce();
    UndoPatchClass(Class, 0);
    EXPECT_EQ(Left(), 500);  // the lone last move only
    EXPECT_EQ(Class->StepState, 0);
    Tick();
    EXPECT_EQ(Left(), 500);

    UndoPatchClass(Class, 0);
    EXPECT_EQ(Left(), 400);  // the fifth move at once
    EXPECT_EQ(Class->StepState, 1);
    // The other four follow, one per tick (the 0.1 s gaps divided by 10).
    for (std::int32_t expected : {300, 200, 100, 0}) {
        Tick();
        EXPECT_EQ(Left(), expected);
    }
    // The gap to the node's creation ends the group.
    EXPECT_EQ(Class->StepState, 0);
    Tick(1.0);
    EXPECT_EQ(Left(), 0);
    EXPECT_NE(Class->Document->GetPatchAction()->FindNode(Node->NodeId), nullptr);
}

TEST_F(UndoTest, RedoReplaysAGroupForward) {
    MoveInAGroupThenOnce();
    UndoPatchClass(Class, 0);
    UndoPatchClass(Class, 0);
    for (int i = 0; i < 4; ++i) Tick();
    ASSERT_EQ(Left(), 0);
    RedoPatchClass(Class, 0);
    EXPECT_EQ(Left(), 100);
    EXPECT_EQ(Class->StepState, 2);
    for (std::int32_t expected : {200, 300, 400, 500}) {
        Tick();
        EXPECT_EQ(Left(), expected);
    }
    EXPECT_EQ(Class->StepState, 0);  // the 2 s pause before the last move
    RedoPatchClass(Class, 0);
    EXPECT_EQ(Left(), 600);
    RedoPatchClass(Class, 0);  // nothing left to redo
    EXPECT_EQ(Left(), 600);
}

TEST_F(UndoTest, SpeedZeroAndAHandUndoStopTheReplay) {
    MoveInAGroupThenOnce();
    UndoPatchClass(Class, 0);
    UndoPatchClass(Class, 0);
    Tick();
    ASSERT_EQ(Left(), 300);
    // By hand while replaying: that step, and the replay ends.
    GUndo->UndoSpeed = 0;
    UndoPatchClass(Class, 0);
    EXPECT_EQ(Left(), 200);
    EXPECT_EQ(Class->StepState, 0);
    Tick();
    EXPECT_EQ(Left(), 200);
    UndoPatchClass(Class, 0);
    EXPECT_EQ(Left(), 100);
}

TEST_F(UndoTest, UndoAfterSaveReportsTheDocumentModified) {
    Move(1.0, 100);
    ASSERT_TRUE(Class->Document->SaveToFile(PathOf("saved.znp")));
    ASSERT_FALSE(Class->Document->Modified);
    UndoPatchClass(Class, 0);
    EXPECT_EQ(Left(), 0);
    EXPECT_TRUE(Class->Document->Modified);
}

TEST_F(UndoTest, CreationsAreTakenBackAndTheFirstStepStays) {
    Move(1.0, 100);
    TKPatchAction* action = Root->NewPatchAction();
    action->AddNode()->SetNodeName("AddOne (PatchTest)");
    Perform(action);
    ASSERT_NE(GLastCreatedNode, nullptr);
    const std::int32_t addedId = GLastCreatedNode->NodeId;
    ASSERT_EQ(Root->ChildCount(), 2);
    UndoPatchClass(Class, 0);
    EXPECT_EQ(Class->Document->GetPatchAction()->FindNode(addedId), nullptr);
    EXPECT_EQ(Root->ChildCount(), 1);
    // Undo to the start: the first step (here the first node's creation in a
    // new patch) is never undone.
    for (int i = 0; i < 10; ++i) UndoPatchClass(Class, 0);
    EXPECT_EQ(Class->Document->GetHistoryPosition(), 1);
    EXPECT_EQ(Root->ChildCount(), 1);
    EXPECT_EQ(Left(), 0);
    // Redo brings everything back.
    while (Class->Document->GetRedoAction() != nullptr) RedoPatchClass(Class, 0);
    EXPECT_EQ(Left(), 100);
    EXPECT_EQ(Root->ChildCount(), 2);
    EXPECT_NE(Class->Document->GetPatchAction()->FindNode(addedId), nullptr);
}

TEST_F(UndoTest, TheUndoNodeSetsTheSettingsAndRestoresTheSpeedsWhenRemoved) {
    GNodeFactory->Register<TKUndoNode>();
    TKPatchAction* action = Root->NewPatchAction();
    TKNodeAction* node = action->AddNode();
    node->SetNodeName("Undo (ZARN)");
    node->AddPin("Undo Speed")->Values = {"0"};
    node->AddPin("Redo Speed")->Values = {"-4"};
    node->AddPin("Group Actions Performed Within")->Values = {"2"};
    Perform(action);
    ASSERT_NE(dynamic_cast<TKUndoNode*>(GLastCreatedNode), nullptr);
    const std::int32_t id = GLastCreatedNode->NodeId;
    Tick();
    EXPECT_EQ(GUndo->UndoSpeed, 0);
    EXPECT_EQ(GUndo->RedoSpeed, 4);
    EXPECT_EQ(GUndo->GroupWindow, 2);
    // Undo speed 0: every undo takes back one step.
    MoveInAGroupThenOnce();
    UndoPatchClass(Class, 0);
    UndoPatchClass(Class, 0);
    EXPECT_EQ(Left(), 400);
    EXPECT_EQ(Class->StepState, 0);

    TKPatchAction* remove = Root->NewPatchAction();
    remove->AddNode(id)->SetDeleteMe();
    Perform(remove);
    EXPECT_EQ(GUndo->UndoSpeed, 10);
    EXPECT_EQ(GUndo->RedoSpeed, 10);
    EXPECT_EQ(GUndo->GroupWindow, 2);
}

// Random edits undone completely give back the saved text byte for byte.
TEST_F(UndoTest, RandomEditSequencesUndoAndRedoToTheSameText) {
    GUndo->UndoSpeed = GUndo->RedoSpeed = 0;  // one step per call
    const std::string start = Class->SaveToString();
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int N) { return static_cast<int>(random() % static_cast<unsigned>(N)); };
        std::vector<std::int32_t> ids{Node->NodeId};
        const int steps = 1 + pick(12);
        for (int k = 0; k < steps; ++k) {
            FCounter.Advance(1.0);
            TKPatchAction* action = Root->NewPatchAction();
            const std::int32_t id = ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
            switch (pick(5)) {
                case 0: {  // create
                    TKNodeAction* n = action->AddNode();
                    n->SetNodeName("AddOne (PatchTest)");
                    n->AddBounds(btNode)->SetRect(MakeBounds(pick(1000), pick(1000), 100, 100));
                    break;
                }
                case 1:  // move
                    action->AddNode(id)->AddBounds(btNode)->SetLeft(pick(1000));
                    break;
                case 2:  // delete (never the first node)
                    if (id == Node->NodeId) continue;
                    action->AddNode(id)->SetDeleteMe();
                    break;
                case 3: {  // pin values and slice count
                    if (id == Node->NodeId) continue;
                    TKPinAction* pin = action->AddNode(id)->AddPin("Input");
                    const int count = 1 + pick(3);
                    pin->SetSliceCount(count);
                    for (int i = 0; i < count; ++i) pin->AddValue(std::to_string(pick(100)));
                    break;
                }
                default: {  // link
                    const std::int32_t dst = ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
                    if (dst == Node->NodeId || dst == id) continue;
                    TKLinkAction* link = action->AddLink();
                    link->SetSrcNodeId(id);
                    link->SetSrcPinName("Output");
                    link->SetDstNodeId(dst);
                    link->SetDstPinName("Input");
                    break;
                }
            }
            Perform(action);
            ids.clear();
            for (std::int32_t i = 0; i < Root->ChildCount(); ++i) ids.push_back(Root->GetChild(i)->NodeId);
        }
        while (Class->Document->GetHistoryPosition() > 1) UndoPatchClass(Class, 0);
        EXPECT_EQ(Class->SaveToString(), start) << "seed " << seed;
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace zarn::test
