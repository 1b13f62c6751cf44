#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../PatchFixture.h"
#include "core/network/NodeObservers.h"
#include "core/patch/Undo.h"

namespace zarn::test {
namespace {

class PatchNode : public PatchTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        Root = OpenRoot("");
        ASSERT_NE(Root, nullptr);
    }
    template <typename T>
    T* Add(const std::string& Name, std::int32_t Left = 0, const std::string& Managers = "") {
        TKPatchAction* action = Root->NewPatchAction();
        TKNodeAction* node = action->AddNode();
        node->SetNodeName(Name);
        if (!Managers.empty()) node->SetManagers(Managers);
        node->AddBounds(btNode)->SetRect(MakeBounds(Left, 0, 100, 100));
        Perform(action);
        return dynamic_cast<T*>(GLastCreatedNode);
    }
    void Link(TKNode* Src, TKNode* Dst, bool Linked = true) {
        TKPatchAction* action = Root->NewPatchAction();
        TKLinkAction* link = action->AddLink();
        link->SetSrcNodeId(Src->NodeId);
        link->SetSrcPinName("Output");
        link->SetDstNodeId(Dst->NodeId);
        link->SetDstPinName("Input");
        if (!Linked) link->SetDeleteMe();
        Perform(action);
    }
    void Name(TKNode* Node, const std::string& Text) {
        TKPatchAction* action = Root->NewPatchAction();
        TKPinAction* pin = action->AddNode(Node->NodeId)->AddPin("Descriptive Name");
        pin->SetSliceCount(1);
        pin->AddValue(Text);
        Perform(action);
    }
    void Move(TKNode* Node, std::int32_t Left) {
        TKPatchAction* action = Root->NewPatchAction();
        action->AddNode(Node->NodeId)->AddBounds(btNode)->SetLeft(Left);
        Perform(action);
    }
    // The names of the pins the patch shows for its IO boxes.
    std::vector<std::string> PinNames(TKPinList& Pins) const {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < Pins.Count(); ++i)
            if (Pins.Get(i)->GetOwner() != Root)
                names.push_back(Pins.Get(i)->GetEntryName(Pins.Get(i)->IndexOfNode(Root)));
        return names;
    }

    TKPatch* Root = nullptr;
};

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A box named Speed whose output is linked inside the patch and whose input is
// not shows one input Speed on the patch; linking its input takes it away.
TEST_F(PatchNode, IOBoxesBecomePinsOfTheirPatch) {
    auto* speed = Add<TKPTIOBoxNode>("IOBox (PatchTest)", 900);
    auto* sink = Add<TKPTSinkNode>("Sink (PatchTest)");
    auto* counter = Add<TKPTCounterNode>("Counter (PatchTest)");
    ASSERT_NE(speed, nullptr);
    EXPECT_TRUE(PinNames(Root->Inputs).empty() &&
                PinNames(Root->Outputs).empty());  // no name, nothing published
    Link(speed, sink);
    std::vector<TKNode*> announced;
    struct TKListener {
        std::vector<TKNode*>* Seen;
        void Changed(void* Sender, const TKVariant&) { Seen->push_back(static_cast<TKNode*>(Sender)); }
    } listener{&announced};
    Root->OnIOPinsChanged.Subscribe(KMethod::Of<&TKListener::Changed>(&listener));

    Name(speed, "Speed");
    EXPECT_THAT(PinNames(Root->Inputs), ElementsAre("Speed"));
    EXPECT_THAT(PinNames(Root->Outputs), IsEmpty());
    EXPECT_EQ(speed->Input->GetEntryVisibility(0), 2);
    EXPECT_EQ(speed->Output->GetEntryVisibility(0), 3);
    EXPECT_EQ(speed->Input->GetEntryOrder(speed->Input->IndexOfNode(Root)), 900);
    EXPECT_THAT(announced, ElementsAre(speed));

    Name(speed, "Velocity");
    EXPECT_THAT(PinNames(Root->Inputs), ElementsAre("Velocity"));

    Link(counter, speed);
    EXPECT_THAT(PinNames(Root->Inputs), IsEmpty());
    Link(counter, speed, false);
    EXPECT_THAT(PinNames(Root->Inputs), ElementsAre("Velocity"));
    Link(speed, sink, false);
    EXPECT_THAT(PinNames(Root->Outputs), ElementsAre("Velocity"));

    // Deleting the box takes its pins off the patch.
    TKPatchAction* remove = Root->NewPatchAction();
    remove->AddNode(speed->NodeId)->SetDeleteMe();
    Perform(remove);
    EXPECT_THAT(PinNames(Root->Inputs), IsEmpty());
    EXPECT_THAT(PinNames(Root->Outputs), IsEmpty());
}

TEST_F(PatchNode, BoxPositionsOrderThePatchPins) {
    auto* a = Add<TKPTIOBoxNode>("IOBox (PatchTest)", 300);
    auto* b = Add<TKPTIOBoxNode>("IOBox (PatchTest)", 1200);
    Name(a, "A");
    Name(b, "B");
    EXPECT_THAT(PinNames(Root->Inputs), ElementsAre("A", "B"));
    Move(b, 0);
    EXPECT_THAT(PinNames(Root->Inputs), ElementsAre("B", "A"));
    EXPECT_THAT(PinNames(Root->Outputs), ElementsAre("B", "A"));
}

TEST_F(PatchNode, LastCreatedNodeFollowsTheLastNodeChild) {
    auto* counter = Add<TKPTCounterNode>("Counter (PatchTest)");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(GLastCreatedNode, counter);
    TKPatchAction* action = Root->NewPatchAction();
    action->AddNode()->SetNodeName("Sink (PatchTest)");
    action->AddNode(counter->NodeId)->SetDebug(true);
    Perform(action);
    EXPECT_EQ(GLastCreatedNode, nullptr);
    EXPECT_EQ(Root->ChildCount(), 2);
}

TEST_F(PatchNode, KnowsItsChildrenAndItsFile) {
    const std::string file =
        WritePatch("files/Blur (Texture).znp", "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>");
    auto* patch = Add<TKPatch>(file);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->Depth, 1);
    EXPECT_EQ(patch->GetCaption(), "Blur");
    IKFileNode* fileNode = QueryAs<IKFileNode>(patch);
    ASSERT_NE(fileNode, nullptr);
    std::string text;
    fileNode->GetFileName(text);
    EXPECT_EQ(text, file);
    IKPatch* asPatch = QueryAs<IKPatch>(patch);
    ASSERT_NE(asPatch, nullptr);
    EXPECT_EQ(asPatch->GetPatch(3), patch);
    EXPECT_TRUE(patch->HasAncestorFile(PathOf("FILES/blur (texture).znp")));
    EXPECT_FALSE(patch->HasAncestorFile(PathOf("other.znp")));
    ASSERT_EQ(patch->ChildCount(), 1);
    EXPECT_EQ(patch->IndexOfNodeId(0), 0);
    EXPECT_EQ(patch->NodeById(0), patch->GetChild(0));
    EXPECT_EQ(patch->NodeById(5), nullptr);
    EXPECT_EQ(patch->GetChild(1), nullptr);

    // Inside a patch that has a file, the caption says it is named relatively.
    const std::string inner = WritePatch("files/inner.znp", "");
    TKPatchAction* action = patch->NewPatchAction();
    action->AddNode()->SetNodeName(inner);
    Perform(action);
    auto* innerPatch = dynamic_cast<TKPatch*>(GLastCreatedNode);
    ASSERT_NE(innerPatch, nullptr);
    EXPECT_EQ(innerPatch->GetCaption(), "||||\xA0\xA0inner");
    EXPECT_EQ(innerPatch->Depth, 2);
}

TEST_F(PatchNode, OtherNodesReachThePatchThroughItsPin) {
    auto* sub = Add<TKPatch>(WritePatch("sub.znp", ""));
    auto* user = Add<TKPTPatchUserNode>("PatchUser (PatchTest)");
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(sub->PatchPin->GetEntryVisibility(0), 1);
    EXPECT_EQ(user->Reached(), nullptr);
    TKPatchAction* action = Root->NewPatchAction();
    TKLinkAction* link = action->AddLink();
    link->SetSrcNodeId(sub->NodeId);
    link->SetSrcPinName("Patch");
    link->SetDstNodeId(user->NodeId);
    link->SetDstPinName("Patch");
    Perform(action);
    EXPECT_EQ(user->Reached(), sub);
    Frame();
    EXPECT_EQ(user->Reached(), sub);
}

// Nodes below a patch place their multipass entries on the patch's event and
// on every ancestor's, and take them off when they go.
TEST_F(PatchNode, MultipassEntriesReachEveryAncestor) {
    auto* sub = Add<TKPatch>(WritePatch("sub.znp", "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>"));
    ASSERT_NE(sub, nullptr);
    TKNode* inner = sub->GetChild(0);
    for (TKMultiPassSortedEvent* event :
         {&sub->MultiPassEvent, &Root->MultiPassEvent, &GPatchFactory->SuperRoot->MultiPassEvent,
          &GPatchFactory->MultiPassEvent})
        EXPECT_GE(inner->MultiPassEntry->Events().IndexOf(event), 0);
    TKPatchAction* remove = Root->NewPatchAction();
    remove->AddNode(sub->NodeId)->SetDeleteMe();
    Perform(remove);
    EXPECT_EQ(Root->ChildCount(), 0);
}

TEST_F(PatchNode, DebugReachesEveryNodeBelowAndSumsTheirTimes) {
    auto* sub = Add<TKPatch>(WritePatch("sub.znp", "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>"));
    auto* counter = Add<TKPTCounterNode>("Counter (PatchTest)");
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(Root->HasMixedDebugStates());
    counter->SetDebug(true);
    EXPECT_TRUE(Root->HasMixedDebugStates());
    Root->SetDebug(true);
    EXPECT_FALSE(Root->HasMixedDebugStates());
    EXPECT_TRUE(sub->GetChild(0)->Debug);

    // Between the sums (priority depth + 10) and the nodes' resets (-10).
    struct TKProbe {
        TKPatch* Sub;
        TKPatch* Root;
        std::int64_t SubTicks = 0;
        std::int64_t RootTicks = 0;
        void Look(void*, const TKVariant&) {
            SubTicks = Sub->EvaluationTicks;
            RootTicks = Root->EvaluationTicks;
        }
    } probe{sub, Root};
    GMainloop->OnDebug.SubscribeAt(0, KMethod::Of<&TKProbe::Look>(&probe));
    sub->GetChild(0)->EvaluationTicks = 5;
    counter->EvaluationTicks = 7;
    Root->EvaluationTicks = 0;
    GMainloop->OnDebug.Call(GMainloop);
    // The subpatch sums first (it is deeper), then the root adds everything.
    EXPECT_EQ(probe.SubTicks, 5);
    EXPECT_EQ(probe.RootTicks, 12);
    EXPECT_EQ(sub->EvaluationTicks, 0);
    GMainloop->OnDebug.Unsubscribe(KMethod::Of<&TKProbe::Look>(&probe));
    Root->SetDebug(false);
    EXPECT_FALSE(counter->Debug);
}

TEST_F(PatchNode, BoygroupedPatchesMirrorWhatTheyCreate) {
    auto* plain = Add<TKPatch>(WritePatch("plain.znp", "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>"));
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(IsBoygroupedPatch(plain));
    EXPECT_FALSE(HasBoygroupedChildren(Root));
    auto* mirrored = Add<TKPatch>(
        WritePatch("mirrored.znp", "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>"), 0, "BoyGroup");
    ASSERT_NE(mirrored, nullptr);
    EXPECT_TRUE(IsBoygroupedPatch(mirrored));
    EXPECT_TRUE(IsBoygroupNode(mirrored->GetChild(0)));
    EXPECT_TRUE(HasBoygroupedChildren(Root));
    EXPECT_TRUE(Root->ContainsBoygroupedNodes());
}

// The patch view comes from the component factory the editor registers.
class TKFakeView : public IKNodeComponent {
public:
    explicit TKFakeView(std::vector<std::string>* ALog) : Log(ALog) {}
    bool IsForm() const override { return true; }
    void SetParentControl(TKControlParent) override {}
    void SetComponentMode(TKComponentMode Value) override { Mode = Value; }
    TKComponentMode GetComponentMode() const override { return Mode; }
    void SetNodeBounds(const TKBounds&) override {}
    void PerformAction(TKNodeAction* Action) override {
        if (dynamic_cast<TKPatchAction*>(Action)) Log->push_back("description");
    }
    TKControlParent GetBoxContainer() override { return this; }
    std::vector<std::string>* Log;
    TKComponentMode Mode = cmHidden;
};

std::vector<std::string> GViewLog;
IKNodeComponent* CreateFakeComponent(TKBigNode* Node, TKControlParent) {
    GViewLog.push_back(Node->GetClass().ClassName());
    return new TKFakeView(&GViewLog);
}

TEST_F(PatchNode, WindowComesFromTheRegisteredFactory) {
    GViewLog.clear();
    RegisterComponentFactory(NodeClassOf<TKPatch>(), &CreateFakeComponent);
    RegisterComponentFactory(NodeClassOf<TKPTIOBoxNode>(), &CreateFakeComponent);
    auto* box = Add<TKPTIOBoxNode>("IOBox (PatchTest)");
    TKPatchAction* boxMode = Root->NewPatchAction();
    boxMode->AddNode(box->NodeId)->SetComponentMode(cmInABox);
    Perform(boxMode);
    EXPECT_EQ(box->Component, nullptr);  // no view to sit in yet

    TKPatchAction* show = GPatchFactory->SuperRootClass->NewPatchAction();
    show->AddNode(Root->NodeId)->SetComponentMode(cmInAWindow);
    Perform(show);
    ASSERT_NE(Root->Component, nullptr);
    EXPECT_NE(box->Component, nullptr);
    EXPECT_THAT(GViewLog, ElementsAre("TKPatch", "TKPTIOBoxNode", "description"));

    Root->RequestComponentMode(cmHidden);
    EXPECT_EQ(Root->Component, nullptr);
    EXPECT_EQ(box->Component, nullptr);
    RegisterComponentFactory(NodeClassOf<TKPatch>(), nullptr);
    RegisterComponentFactory(NodeClassOf<TKPTIOBoxNode>(), nullptr);
}

// The window and scroll state a parent hands to a subpatch live in the
// subpatch's own file.
TEST_F(PatchNode, ViewStateGoesToThePatchesOwnFile) {
    auto* sub = Add<TKPatch>(WritePatch("sub.znp", ""));
    ASSERT_NE(sub, nullptr);
    TKPatchAction* action = Root->NewPatchAction();
    TKNodeAction* node = action->AddNode(sub->NodeId);
    node->SetScrollX(10);
    node->SetScrollY(-20);
    node->AddBounds(btWindow)->SetLeft(450);
    Perform(action);
    TKPatchAction* description = sub->PatchClass->Document->GetPatchAction();
    EXPECT_EQ(description->GetScrollX(), 10);
    EXPECT_EQ(description->GetScrollY(), -20);
    ASSERT_NE(description->FindBounds(btWindow), nullptr);
    EXPECT_EQ(description->FindBounds(btWindow)->GetLeft(), 450);
    EXPECT_EQ(sub->PatchClass->Document->HistoryCount(), 3);  // the file, then the two
}

// A subpatch used twice: each of its windows sits where its node in the
// parent placed it. Revert reloaded the subpatch's file and moved both
// windows to the file's own place, on top of each other; undo in the
// subpatch of one window's move moved the other window onto the first.
TEST_F(PatchNode, RevertAndUndoKeepEachWindowWhereItsParentPlacedIt) {
    const std::string file = WritePatch(
        "twice.znp", "<BOUNDS type=\"Window\" left=\"1500\" top=\"1500\" width=\"9000\" height=\"7500\"/>"
                     "<NODE nodename=\"AddOne (PatchTest)\" id=\"0\"/>");
    const TKBounds placed[] = {MakeBounds(12000, 1500, 7500, 6000), MakeBounds(12000, 9000, 7500, 6000)};
    TKPatchAction* action = Root->NewPatchAction();
    for (const TKBounds& window : placed) {
        TKNodeAction* node = action->AddNode();
        node->SetNodeName(file);
        node->AddBounds(btWindow)->SetRect(window);
    }
    Perform(action);
    ASSERT_EQ(Root->ChildCount(), 2);
    auto* first = dynamic_cast<TKPatch*>(Root->GetChild(0));
    ASSERT_NE(first, nullptr);
    TKPatchClass* twice = first->PatchClass;
    ASSERT_EQ(twice->InstanceCount(), 2);
    for (std::int32_t i = 0; i < 2; ++i) ASSERT_EQ(twice->GetInstance(i)->GetBounds(btWindow), placed[i]);

    TKPatchAction* lock = twice->NewPatchAction();
    lock->SetLocked(true);
    Perform(lock);
    ASSERT_TRUE(twice->IsModified());
    twice->LoadFromFile(twice->FileName, 1, false, false);
    EXPECT_FALSE(twice->IsModified());
    EXPECT_FALSE(twice->Document->GetPatchAction()->HasLocked());
    ASSERT_EQ(twice->InstanceCount(), 2);
    for (std::int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(twice->GetInstance(i)->GetBounds(btWindow), placed[i]) << "instance " << i;
        EXPECT_EQ(twice->GetInstance(i)->ChildCount(), 1);
    }

    // The lower window moved by the user, then undo in the subpatch.
    const TKBounds moved = MakeBounds(3000, 9000, 7500, 6000);
    TKPatchAction* move = Root->NewPatchAction();
    move->AddNode(twice->GetInstance(1)->NodeId)->AddBounds(btWindow)->SetRect(moved);
    Perform(move);
    ASSERT_EQ(twice->GetInstance(1)->GetBounds(btWindow), moved);
    EnsureUndo();
    GUndo->UndoSpeed = 0;
    UndoPatchClass(twice, 0);
    EXPECT_EQ(twice->GetInstance(0)->GetBounds(btWindow), placed[0]) << "undo in the subpatch";
}

}  // namespace
}  // namespace zarn::test
