// Undo and redo with grouped steps replayed by the main loop's tick, on a
// stepped clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "../PatchFixture.h"
#include "core/patch/Undo.h"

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

// A node replaced at every step, as a patch's CreateNode replaces one every
// frame. (The history kept every replacement: the program grew without end.)
// The history stays within its bound, in entries and in bytes; the first
// entry, into which the oldest steps go, does not grow with them; the steps
// kept still undo.
TEST_F(UndoTest, ANodeReplacedAtEveryStepKeepsTheHistoryWithinItsBound) {
    GUndo->UndoSpeed = GUndo->RedoSpeed = 0;
    TKPatchDocument* document = Class->Document;
    std::int32_t current = -1;
    auto replace = [&](int K) {
        FCounter.Advance(0.01);
        TKPatchAction* action = Root->NewPatchAction();
        if (current >= 0) action->AddNode(current)->SetDeleteMe();
        TKNodeAction* n = action->AddNode();
        n->SetNodeName("AddOne (PatchTest)");
        n->AddBounds(btNode)->SetRect(MakeBounds(K % 500, 200, 100, 100));
        n->AddPin("Input")->Values = {std::to_string(K), std::string(200, 'x')};
        Perform(action);
        current = GLastCreatedNode->NodeId;
    };
    struct TKBound {
        std::int32_t Entries;
        std::size_t Bytes;
    };
    for (const TKBound bound :
         {TKBound{40, TKPatchDocument::KDefaultMaxHistoryBytes}, TKBound{100000, 20000}}) {
        document->MaxHistoryEntries = bound.Entries;
        document->MaxHistoryBytes = bound.Bytes;
        std::vector<std::string> texts;
        for (int k = 0; k < 1500; ++k) {
            replace(k);
            texts.push_back(Class->SaveToString());
            ASSERT_LE(document->HistoryCount(), bound.Entries);
            ASSERT_LE(document->HistoryBytes(), bound.Bytes);
        }
        EXPECT_LE(document->GetHistoryEntry(0)->ChildCount(), 3);
        EXPECT_GT(document->HistoryCount(), 2);
        const std::int32_t kept = document->GetHistoryPosition() - 1;
        for (std::int32_t i = 1; i <= kept; ++i) UndoPatchClass(Class, 0);
        EXPECT_EQ(Class->SaveToString(), texts[texts.size() - 1 - static_cast<std::size_t>(kept)]);
        EXPECT_EQ(Root->ChildCount(), 2);
        while (document->GetRedoAction() != nullptr) RedoPatchClass(Class, 0);
        EXPECT_EQ(Class->SaveToString(), texts.back());
    }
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

// Without values the pins give the defaults: speeds 10, a group window of
// 0.5 s that may reach an hour.
TEST_F(UndoTest, TheUndoNodesDefaultsAreTheSettingsDefaults) {
    GNodeFactory->Register<TKUndoNode>();
    GUndo->GroupWindow = 3;
    GUndo->UndoSpeed = GUndo->RedoSpeed = 1;
    TKPatchAction* action = Root->NewPatchAction();
    action->AddNode()->SetNodeName("Undo (ZARN)");
    Perform(action);
    auto* undo = dynamic_cast<TKUndoNode*>(GLastCreatedNode);
    ASSERT_NE(undo, nullptr);
    Tick();
    EXPECT_EQ(GUndo->UndoSpeed, 10);
    EXPECT_EQ(GUndo->RedoSpeed, 10);
    EXPECT_EQ(GUndo->GroupWindow, 0.5);
    const TKValueSubType* window = undo->GroupWindowPin->GetValueSubType();
    EXPECT_EQ(window->Minimum, 0);
    EXPECT_EQ(window->Maximum, 3600);
    EXPECT_EQ(window->StepSize, 0.001);
    EXPECT_EQ(window->UnitName, "s");
}

// Undone steps stay redoable until a new step is recorded: redo after undo
// with no edit in between performs the undone steps again (a sequence that
// records nothing of its own therefore redoes the steps undone before it).
TEST_F(UndoTest, UndoneStepsStayRedoableUntilANewStepIsRecorded) {
    Move(1.0, 539);
    UndoPatchClass(Class, 0);
    ASSERT_EQ(Left(), 0);
    RedoPatchClass(Class, 0);
    EXPECT_EQ(Left(), 539);
    UndoPatchClass(Class, 0);
    Move(1.0, 20);
    EXPECT_EQ(Class->Document->GetRedoAction(), nullptr);
    RedoPatchClass(Class, 0);
    EXPECT_EQ(Left(), 20);
    UndoPatchClass(Class, 0);
    EXPECT_EQ(Left(), 0);
}

// Redo merges the step as it was performed, not the entry completed with the
// created node's whole state: the description gains no attributes and PIN
// elements that the step did not write.
TEST_F(UndoTest, RedoOfACreationGivesBackTheSameText) {
    TKPatchAction* action = Root->NewPatchAction();
    TKNodeAction* node = action->AddNode();
    node->SetNodeName("AddOne (PatchTest)");
    node->AddBounds(btNode)->SetRect(MakeBounds(10, 20, 100, 100));
    Perform(action);
    const std::string created = Class->SaveToString();
    ASSERT_EQ(created.find("hiddenwhenlocked"), std::string::npos);
    UndoPatchClass(Class, 0);
    RedoPatchClass(Class, 0);
    EXPECT_EQ(Class->SaveToString(), created);
    ASSERT_NE(GLastCreatedNode, nullptr);
    EXPECT_EQ(GLastCreatedNode->GetBounds(btNode).Left, 10);
}

// Random edits undone completely give back the text before them byte for
// byte, and redone completely the text after them.
class UndoSequenceTest : public UndoTest {
protected:
    void SetUp() override {
        UndoTest::SetUp();
        SubFile = WritePatch("sub.znp", "<NODE nodename=\"IOBox (PatchTest)\" id=\"0\"/>");
    }
    template <typename T>
    std::vector<T*> ChildrenOf(TKAction* Parent) {
        std::vector<T*> found;
        for (std::int32_t i = 0; i < Parent->ChildCount(); ++i)
            if (auto* c = dynamic_cast<T*>(Parent->GetChild(i))) found.push_back(c);
        return found;
    }
    // One random step; every step records an action (one that does not apply
    // becomes a move of the first node).
    void RandomStep(std::mt19937& Random) {
        auto pick = [&](int N) { return static_cast<int>(Random() % static_cast<unsigned>(N)); };
        // ids: every node but the first; addOnes: those with an input and an output.
        std::vector<std::int32_t> ids, addOnes;
        for (std::int32_t i = 0; i < Root->ChildCount(); ++i) {
            TKNode* child = Root->GetChild(i);
            if (child == Node) continue;
            ids.push_back(child->NodeId);
            if (dynamic_cast<TKPTAddOneNode*>(child) != nullptr) addOnes.push_back(child->NodeId);
        }
        auto anyOf = [&](const std::vector<std::int32_t>& List) {
            return List[static_cast<std::size_t>(pick(static_cast<int>(List.size())))];
        };
        std::vector<TKLinkAction*> links = ChildrenOf<TKLinkAction>(Class->Document->GetPatchAction());
        FCounter.Advance(1.0);
        TKPatchAction* action = Root->NewPatchAction();
        const int kind = pick(10);
        if (kind == 0 || (kind == 2 && ids.empty()) ||
            ((kind == 3 || kind == 4 || kind == 5 || kind == 9) && addOnes.empty())) {
            TKNodeAction* n = action->AddNode();
            n->SetNodeName("AddOne (PatchTest)");
            n->AddBounds(btNode)->SetRect(MakeBounds(pick(1000), pick(1000), 100, 100));
        } else if (kind == 1) {  // a subpatch
            TKNodeAction* n = action->AddNode();
            n->SetNodeName(SubFile);
            n->AddBounds(btNode)->SetRect(MakeBounds(pick(1000), pick(1000), 100, 100));
        } else if (kind == 2) {
            action->AddNode(anyOf(ids))->SetDeleteMe();
        } else if (kind == 3) {  // slice count and all values
            TKPinAction* pin = action->AddNode(anyOf(addOnes))->AddPin("Input");
            const int count = 1 + pick(4);
            pin->SetSliceCount(count);
            for (int i = 0; i < count; ++i) pin->AddValue(std::to_string(pick(100)));
        } else if (kind == 4) {  // one slice, or the slice count alone
            TKPinAction* pin = action->AddNode(anyOf(addOnes))->AddPin("Input");
            if (pick(2) == 0) {
                pin->SliceIndices.Add(pick(4));
                pin->AddValue(std::to_string(pick(100)));
            } else {
                pin->SetSliceCount(1 + pick(4));
            }
        } else if (kind == 5 || kind == 9) {  // a link, replacing one into the same input
            const std::int32_t src = anyOf(addOnes);
            std::int32_t dst = anyOf(addOnes);
            for (int tries = 0; dst == src && tries < 4; ++tries) dst = anyOf(addOnes);
            TKLinkAction* link = action->AddLink();
            link->SetSrcNodeId(src);
            link->SetSrcPinName("Output");
            link->SetDstNodeId(dst);
            link->SetDstPinName("Input");
        } else if (kind == 6 && !links.empty()) {  // unlink
            TKLinkAction* link = action->AddLink();
            link->CopyKey(links[static_cast<std::size_t>(pick(static_cast<int>(links.size())))]);
            link->SetDeleteMe();
        } else if (kind == 7 && !links.empty()) {  // bend points
            TKLinkAction* link = action->AddLink();
            link->CopyKey(links[static_cast<std::size_t>(pick(static_cast<int>(links.size())))]);
            for (int i = pick(3); i > 0; --i) link->AddLinkPoint(pick(1000), pick(1000));
        } else {
            action->AddNode(kind == 8 && !ids.empty() ? anyOf(ids) : Node->NodeId)
                ->AddBounds(btNode)
                ->SetLeft(pick(1000));
        }
        Perform(action);
    }
    // The nodes of the patch itself (not its description): id, class, box and
    // the values an unlinked input holds (slices the text does not show would
    // come back with a later slice count).
    std::vector<std::tuple<std::int32_t, std::string, std::int32_t, std::int32_t, std::string>> Nodes() const {
        std::vector<std::tuple<std::int32_t, std::string, std::int32_t, std::int32_t, std::string>> nodes;
        for (std::int32_t i = 0; i < Root->ChildCount(); ++i) {
            TKNode* n = Root->GetChild(i);
            nodes.emplace_back(n->NodeId, n->GetClassFullName(), n->GetBounds(btNode).Left,
                               n->GetBounds(btNode).Top, InputValues(n));
        }
        std::sort(nodes.begin(), nodes.end());
        return nodes;
    }
    void RunSequences(unsigned First, unsigned Last) {
        GUndo->UndoSpeed = GUndo->RedoSpeed = 0;  // one step per call
        const std::string start = Class->SaveToString();
        const auto startNodes = Nodes();
        for (unsigned seed = First; seed <= Last; ++seed) {
            std::mt19937 random(seed);
            const int steps = 1 + static_cast<int>(random() % 12);
            for (int k = 0; k < steps; ++k) RandomStep(random);
            const std::string edited = Class->SaveToString();
            const auto editedNodes = Nodes();
            const std::int32_t position = Class->Document->GetHistoryPosition();
            while (Class->Document->GetHistoryPosition() > 1) UndoPatchClass(Class, 0);
            EXPECT_EQ(Class->SaveToString(), start) << "seed " << seed;
            EXPECT_EQ(Nodes(), startNodes) << "seed " << seed;
            while (Class->Document->GetRedoAction() != nullptr) RedoPatchClass(Class, 0);
            EXPECT_EQ(Class->Document->GetHistoryPosition(), position) << "seed " << seed;
            EXPECT_EQ(Class->SaveToString(), edited) << "seed " << seed;
            EXPECT_EQ(Nodes(), editedNodes) << "seed " << seed;
            while (Class->Document->GetHistoryPosition() > 1) UndoPatchClass(Class, 0);
            if (HasFailure()) break;
        }
    }
    // An AddOne node's unlinked input as "count: v0,v1,...", else empty.
    static std::string InputValues(TKNode* Node) {
        auto* addOne = dynamic_cast<TKPTAddOneNode*>(Node);
        if (addOne == nullptr || addOne->Input->IsConnected()) return {};
        std::string text = std::to_string(addOne->Input->SliceCount) + ":";
        for (std::int32_t s = 0; s < addOne->Input->SliceCount; ++s)
            text += " " + std::to_string(addOne->Input->GetValue(s));
        return text;
    }
    std::string SubFile;
};

// ZARN_UNDO_SEQUENCES sets how many (the "slow" test label runs thousands).
unsigned SequenceCount() {
    unsigned count = 300;
    if (const char* text = std::getenv("ZARN_UNDO_SEQUENCES"); text != nullptr && std::atoi(text) > 0)
        count = static_cast<unsigned>(std::atoi(text));
    return count;
}

TEST_F(UndoSequenceTest, RandomEditSequencesUndoAndRedoToTheSameText) { RunSequences(1, SequenceCount()); }

// The same on a patch loaded from a file, whose first history entry shares
// its elements with the description until a step (or a save that changes a
// node) is about to change them.
class LoadedUndoSequenceTest : public UndoSequenceTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        EnsureUndo();
        SubFile = WritePatch("sub.znp", "<NODE nodename=\"IOBox (PatchTest)\" id=\"0\"/>");
        std::string body = "<NODE nodename=\"Counter (PatchTest)\" id=\"0\"><BOUNDS type=\"Node\" left=\"0\" "
                           "top=\"0\" width=\"100\" height=\"100\"/></NODE>";
        for (int i = 1; i <= 12; ++i) {
            const std::string id = std::to_string(i);
            body += "<NODE nodename=\"AddOne (PatchTest)\" id=\"" + id + "\"><BOUNDS type=\"Node\" left=\"" +
                    std::to_string(150 * i) + "\" top=\"300\" width=\"100\" height=\"100\"/>";
            // Values of every kind a file holds: none, a spread, one slice.
            if (i % 3 == 1) body += "<PIN pinname=\"Input\" slicecount=\"3\" values=\"1,2," + id + "\"/>";
            if (i % 3 == 2) body += "<PIN pinname=\"Input\" slicecount=\"2\" slices=\"1\" values=\"" + id + "\"/>";
            body += "</NODE>";
        }
        for (int i = 1; i < 12; i += 2)
            body += "<LINK srcnodeid=\"" + std::to_string(i) + "\" srcpinname=\"Output\" dstnodeid=\"" +
                    std::to_string(i + 1) + "\" dstpinname=\"Input\"/>";
        Root = OpenRoot(WritePatch("loaded.znp", body));
        ASSERT_NE(Root, nullptr);
        Class = Root->PatchClass;
        for (std::int32_t i = 0; i < Root->ChildCount(); ++i)
            if (dynamic_cast<TKPTCounterNode*>(Root->GetChild(i)) != nullptr) Node = Root->GetChild(i);
        ASSERT_NE(Node, nullptr);
    }
    // Random sequences, each undone and redone and undone again: the texts
    // the description goes through. Undo gives back the loaded nodes.
    std::vector<std::string> Trace(unsigned First, unsigned Last) {
        GUndo->UndoSpeed = GUndo->RedoSpeed = 0;
        std::vector<std::string> texts{Class->SaveToString()};
        const auto startNodes = Nodes();
        for (unsigned seed = First; seed <= Last; ++seed) {
            std::mt19937 random(seed);
            const int steps = 1 + static_cast<int>(random() % 12);
            for (int k = 0; k < steps; ++k) RandomStep(random);
            texts.push_back(Class->SaveToString());
            while (Class->Document->GetHistoryPosition() > 1) UndoPatchClass(Class, 0);
            texts.push_back(Class->SaveToString());
            EXPECT_EQ(Nodes(), startNodes) << "seed " << seed;
            while (Class->Document->GetRedoAction() != nullptr) RedoPatchClass(Class, 0);
            texts.push_back(Class->SaveToString());
            while (Class->Document->GetHistoryPosition() > 1) UndoPatchClass(Class, 0);
        }
        return texts;
    }
};

TEST_F(LoadedUndoSequenceTest, SharingTheFirstEntryUndoesAndRedoesAsACopyWould) {
    TKPatchDocument* document = Class->Document;
    // Every node and link of the file is shared. Saving writes every slice of
    // the two unlinked inputs the file gave one slice of: those two nodes
    // change, and the entry gets their copies.
    EXPECT_EQ(document->SharedWithFirstEntry(), 19u);
    EXPECT_EQ(document->GetHistoryEntry(0)->ChildCount(), 0);
    Class->SaveToString();
    EXPECT_EQ(document->SharedWithFirstEntry(), 17u);
    Class->SaveToString();
    EXPECT_EQ(document->SharedWithFirstEntry(), 17u);
    const std::vector<std::string> shared = Trace(1, 200);
    // Steps that changed elements gave the entry its copies of them, once each.
    EXPECT_LT(document->SharedWithFirstEntry(), 17u);
    EXPECT_EQ(document->GetHistoryEntry(0)->ChildCount() + static_cast<std::int32_t>(document->SharedWithFirstEntry()),
              19);

    TearDown();
    TKPatchDocument::FirstEntrySharing = false;
    SetUp();
    TKPatchDocument::FirstEntrySharing = true;
    EXPECT_EQ(Class->Document->SharedWithFirstEntry(), 0u);
    EXPECT_EQ(Class->Document->GetHistoryEntry(0)->ChildCount(), 19);
    const std::vector<std::string> copied = Trace(1, 200);
    ASSERT_EQ(shared.size(), copied.size());
    for (std::size_t i = 0; i < shared.size(); ++i) EXPECT_EQ(shared[i], copied[i]) << "text " << i;
}

// A pin the file left at its defaults: undoing a value typed into it gives
// the default back, so a later slice count shows no value of the undone step.
TEST_F(LoadedUndoSequenceTest, UndoingAValueTheFileDidNotSetGivesTheDefaultBack) {
    TKNode* plain = nullptr;  // the file's fourth AddOne, with no PIN
    for (std::int32_t i = 0; i < Root->ChildCount(); ++i)
        if (Root->GetChild(i)->GetBounds(btNode).Left == 450) plain = Root->GetChild(i);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(InputValues(plain), "1: 0.000000");
    GUndo->UndoSpeed = 0;  // one step per call
    FCounter.Advance(1.0);
    TKPatchAction* type = Root->NewPatchAction();
    TKPinAction* pin = type->AddNode(plain->NodeId)->AddPin("Input");
    pin->SliceIndices.Add(0);
    pin->AddValue("12");
    Perform(type);
    ASSERT_EQ(InputValues(plain), "1: 12.000000");
    UndoPatchClass(Class, 0);
    EXPECT_EQ(InputValues(plain), "1: 0.000000");
    FCounter.Advance(1.0);
    TKPatchAction* count = Root->NewPatchAction();
    count->AddNode(plain->NodeId)->AddPin("Input")->SetSliceCount(3);
    Perform(count);
    EXPECT_EQ(InputValues(plain), "3: 0.000000 0.000000 0.000000");
}

// A save is no step of the history. (Recorded as one, it dropped the steps
// undone before it: two nodes made, the second undone, a save, and redo
// never brought the second back, nor did the file have it; and the first
// undo after any save showed nothing, as it took back the save.)
TEST_F(LoadedUndoSequenceTest, ASaveKeepsTheRedoStepsAndTheFirstUndoAfterItTakesBackAnEdit) {
    GUndo->UndoSpeed = GUndo->RedoSpeed = 0;
    auto save = [&] {
        FCounter.Advance(1.0);
        TKPatchAction* action = Class->NewPatchAction();
        action->SetSaveMe();
        Perform(action);
        ASSERT_EQ(Class->SaveFailed, 0);
    };
    const std::string loaded = Class->SaveToString();
    Move(1.0, 100);
    const std::string first = Class->SaveToString();
    Move(1.0, 200);
    const std::string second = Class->SaveToString();
    UndoPatchClass(Class, 0);
    ASSERT_EQ(Class->SaveToString(), first);
    save();
    EXPECT_FALSE(Class->Document->Modified);
    RedoPatchClass(Class, 0);
    EXPECT_EQ(Class->SaveToString(), second);
    EXPECT_TRUE(Class->Document->Modified);
    // Back at the saved state, and past it.
    UndoPatchClass(Class, 0);
    EXPECT_EQ(Class->SaveToString(), first);
    EXPECT_FALSE(Class->Document->Modified);
    UndoPatchClass(Class, 0);
    EXPECT_EQ(Class->SaveToString(), loaded);
    EXPECT_TRUE(Class->Document->Modified);
    RedoPatchClass(Class, 0);
    RedoPatchClass(Class, 0);
    EXPECT_EQ(Class->SaveToString(), second);
    save();
    EXPECT_FALSE(Class->Document->Modified);
    EXPECT_EQ(Class->Document->GetRedoAction(), nullptr);
    UndoPatchClass(Class, 0);
    EXPECT_EQ(Class->SaveToString(), first) << "the first undo after a save takes back an edit";
    EXPECT_TRUE(Class->Document->Modified);
}

// The history has a bound: past it the oldest step goes into the first
// entry and can no longer be undone. The steps kept undo to the very texts
// they left, on a loaded file whose first entry shares its elements with the
// description, and redo back to the last. (A step may record more than one
// entry: a new subpatch records its window's place as well.)
TEST_F(LoadedUndoSequenceTest, UnderASmallBoundTheStepsKeptUndoToTheTextsBeforeThem) {
    GUndo->UndoSpeed = GUndo->RedoSpeed = 0;
    TKPatchDocument* document = Class->Document;
    auto newest = [&] { return document->GetHistoryEntry(document->GetHistoryPosition() - 1); };
    auto held = [&](TKPatchAction* Entry) {
        for (std::int32_t i = 1; i < document->HistoryCount(); ++i)
            if (document->GetHistoryEntry(i) == Entry) return true;
        return false;
    };
    for (std::int32_t bound : {3, 4, 9}) {
        SCOPED_TRACE("bound " + std::to_string(bound));
        document->MaxHistoryEntries = bound;
        std::mt19937 random(static_cast<unsigned>(bound));
        // The text after each step, and the newest entry then.
        std::vector<std::string> texts{Class->SaveToString()};
        std::vector<TKPatchAction*> ends{newest()};
        for (int k = 0; k < 60; ++k) {
            RandomStep(random);
            texts.push_back(Class->SaveToString());
            ends.push_back(newest());
            ASSERT_LE(document->HistoryCount(), bound);
        }
        std::size_t undone = 0;
        for (std::size_t j = texts.size() - 1; j > 0 && held(ends[j - 1]); --j) {
            while (newest() != ends[j - 1]) UndoPatchClass(Class, 0);
            EXPECT_EQ(Class->SaveToString(), texts[j - 1]) << "undo of step " << j;
            ++undone;
        }
        EXPECT_GE(undone, 1u);
        while (document->GetRedoAction() != nullptr) RedoPatchClass(Class, 0);
        EXPECT_EQ(Class->SaveToString(), texts.back());
        if (HasFailure()) break;
    }
}

// On a loaded file: undoing every step gives back the text of the file as
// loaded, redoing every step the edited text, byte for byte.
TEST_F(LoadedUndoSequenceTest, RandomEditSequencesUndoAndRedoToTheSameText) { RunSequences(1, SequenceCount()); }

// A patch shown twice: a subpatch file used by two nodes of the root, each
// instance with its own window. Every step, undo and redo is performed on
// both instances. (A user reported that redo of sixty random edits after a
// save and an undo of them all brought back one node, left the patch marked
// modified at the saved state and saved a file without nodes: here both
// instances, the description and the saved file follow every step.)
class TwoInstanceUndoSequenceTest : public UndoSequenceTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        EnsureUndo();
        SubFile = WritePatch("sub.znp", "<NODE nodename=\"IOBox (PatchTest)\" id=\"0\"/>");
        const std::string twice =
            WritePatch("twice.znp",
                       "<NODE nodename=\"Counter (PatchTest)\" id=\"0\"><BOUNDS type=\"Node\" left=\"0\" "
                       "top=\"0\" width=\"100\" height=\"100\"/></NODE>");
        const std::string root = WritePatch(
            "root.znp", "<NODE nodename=\"twice.znp\" id=\"0\"/><NODE nodename=\"twice.znp\" id=\"1\"/>");
        TKPatch* parent = OpenRoot(root);
        ASSERT_NE(parent, nullptr);
        ASSERT_EQ(parent->ChildCount(), 2);
        Root = dynamic_cast<TKPatch*>(parent->GetChild(0));
        ASSERT_NE(Root, nullptr);
        Class = Root->PatchClass;
        ASSERT_EQ(Class->InstanceCount(), 2);
        Node = ChildOf<TKPTCounterNode>(Root);
        ASSERT_NE(Node, nullptr);
    }
    // A save as the editor makes it (no step of the history).
    void Save() {
        FCounter.Advance(1.0);
        TKPatchAction* action = Class->NewPatchAction();
        action->SetSaveMe();
        Perform(action);
        ASSERT_EQ(Class->SaveFailed, 0);
        ASSERT_FALSE(Class->Document->Modified);
    }
    // Both instances' nodes, each as Nodes() gives them for the first.
    auto InstanceNodes() {
        std::vector<decltype(Nodes())> nodes;
        TKPatch* first = Root;
        for (std::int32_t i = 0; i < Class->InstanceCount(); ++i) {
            Root = Class->GetInstance(i);
            nodes.push_back(Nodes());
        }
        Root = first;
        return nodes;
    }
};

TEST_F(TwoInstanceUndoSequenceTest, EveryInstanceFollowsUndoAndRedoOfASavedSequence) {
    GUndo->UndoSpeed = GUndo->RedoSpeed = 0;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const std::string start = Class->SaveToString();
        const auto startNodes = InstanceNodes();
        for (int k = 0; k < 60; ++k) RandomStep(random);
        const auto editedNodes = InstanceNodes();
        ASSERT_EQ(editedNodes[0], editedNodes[1]);
        Save();
        const std::string saved = LoadFileToString(Class->FileName);
        const std::int32_t position = Class->Document->GetHistoryPosition();
        while (Class->Document->GetHistoryPosition() > 1) UndoPatchClass(Class, 0);
        EXPECT_EQ(Class->SaveToString(), start);
        EXPECT_EQ(InstanceNodes(), startNodes);
        EXPECT_TRUE(Class->Document->Modified);
        while (Class->Document->GetRedoAction() != nullptr) RedoPatchClass(Class, 0);
        EXPECT_EQ(Class->Document->GetHistoryPosition(), position);
        EXPECT_EQ(InstanceNodes(), editedNodes);
        EXPECT_FALSE(Class->Document->Modified) << "back at the saved state";
        Save();
        EXPECT_EQ(LoadFileToString(Class->FileName), saved);
        while (Class->Document->GetHistoryPosition() > 1) UndoPatchClass(Class, 0);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace zarn::test
