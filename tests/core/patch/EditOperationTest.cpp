#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "../PatchFixture.h"
#include "core/patch/EditOperation.h"
#include "core/runtime/KeepAnswering.h"
#include "utils/FileUtils.h"

namespace zarn::test {
namespace {

class EditOperation : public PatchTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        Root = OpenRoot("");
        ASSERT_NE(Root, nullptr);
    }
    TKPatchAction* Description() const { return Root->PatchClass->Document->GetPatchAction(); }
    // A new node of class Name in the root patch.
    template <typename T>
    T* Add(const std::string& Name) {
        TKPatchAction* action = Root->NewPatchAction();
        action->AddNode()->SetNodeName(Name);
        Perform(action);
        auto* node = dynamic_cast<T*>(GLastCreatedNode);
        EXPECT_NE(node, nullptr) << Name;
        return node;
    }
    // A PATCH action of the root holding one LINK.
    TKPatchAction* LinkAction(TKNode* Src, const std::string& SrcPin, TKNode* Dst,
                              const std::string& DstPin) {
        TKPatchAction* action = Root->NewPatchAction();
        TKLinkAction* link = action->AddLink();
        link->SetSrcNodeId(Src->NodeId);
        link->SetSrcPinName(SrcPin);
        link->SetDstNodeId(Dst->NodeId);
        link->SetDstPinName(DstPin);
        return action;
    }
    TKLinkAction* DescribedLink(TKNode* Src, const std::string& SrcPin, TKNode* Dst,
                                const std::string& DstPin) {
        return Description()->GetLink(Src->NodeId, SrcPin, Dst->NodeId, DstPin);
    }

    TKPatch* Root = nullptr;
};

TEST_F(EditOperation, LinkIntoAnOccupiedInputReplacesItsLink) {
    auto* a = Add<TKPTCounterNode>("Counter (PatchTest)");
    auto* b = Add<TKPTCounterNode>("Counter (PatchTest)");
    auto* c = Add<TKPTAddOneNode>("AddOne (PatchTest)");
    Perform(LinkAction(a, "Output", c, "Input"));
    ASSERT_EQ(c->Input->GetLinkCount(), 1);

    TKPatchAction* action = LinkAction(b, "Output", c, "Input");
    Perform(action);

    // The action (kept by the history) gained the old link's deletion.
    TKLinkAction* removed = action->GetLink(a->NodeId, "Output", c->NodeId, "Input");
    ASSERT_NE(removed, nullptr);
    EXPECT_TRUE(removed->IsDeleteMe());
    EXPECT_TRUE(action->GetLink(b->NodeId, "Output", c->NodeId, "Input")->IsCreateMe());
    // The instance holds only the new link, and so does the description.
    ASSERT_EQ(c->Input->GetLinkCount(), 1);
    EXPECT_EQ(c->Input->GetLink(0), b->Output);
    EXPECT_EQ(a->Output->GetLinkCount(), 0);
    EXPECT_EQ(Description()->CountInLinks(c->NodeId, "Input"), 1);
    EXPECT_NE(DescribedLink(b, "Output", c, "Input"), nullptr);
    EXPECT_EQ(DescribedLink(a, "Output", c, "Input"), nullptr);
    EXPECT_FALSE(LoggedAny(cmlWarning));
}

TEST_F(EditOperation, LinkIntoAnUnlinkedInputDropsItsStoredValues) {
    const std::string file = WritePatch(
        "values.znp",
        "<NODE id=\"1\" nodename=\"Counter (PatchTest)\"/><NODE id=\"0\" nodename=\"AddOne (PatchTest)\">"
        "<PIN pinname=\"Input\" slicecount=\"2\" values=\"4,5\"/></NODE>");
    Root = OpenRoot(file);
    ASSERT_NE(Root, nullptr);
    auto* a = ChildOf<TKPTCounterNode>(Root);
    auto* c = ChildOf<TKPTAddOneNode>(Root);
    ASSERT_TRUE(Description()->FindNode(c->NodeId)->FindPin("Input")->HasValues());

    TKPatchAction* action = LinkAction(a, "Output", c, "Input");
    Perform(action);

    EXPECT_TRUE(action->FindNode(c->NodeId)->FindPin("Input")->IsValuesLost());
    EXPECT_FALSE(Description()->FindNode(c->NodeId)->FindPin("Input")->HasValues());
    EXPECT_EQ(c->Input->GetLink(0), a->Output);
    ASSERT_TRUE(Root->PatchClass->Save());
    EXPECT_EQ(LoadFileToString(file).find("values="), std::string::npos);
}

// Refused links: each is taken out of the action with its message, and the
// rest of the action (here a new node) is carried out.
TEST_F(EditOperation, RefusedLinksLeaveTheActionWithAWarning) {
    struct Case {
        const char* Name;
        const char* DstPin;
        bool NoSlots;  // the destination input has no link slot
        const char* Warning;
    };
    const Case cases[] = {
        {"input without slots", "Input", true,
         "you're trying to connect to a pin which has no free slots for new links (Setting "
         "(PatchTest).Input). "
         "deleting action."},
        {"configuration pin", "Setting", false,
         "couldn't connect pins of nodes Counter (PatchTest) and Setting (PatchTest). deleting action."},
        {"no such pin", "Nothing", false,
         "couldn't connect pins of nodes Counter (PatchTest) and Setting (PatchTest). deleting action."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FLog->Entries.clear();
        auto* src = Add<TKPTCounterNode>("Counter (PatchTest)");
        auto* dst = Add<TKPTSettingNode>("Setting (PatchTest)");
        if (c.NoSlots) dst->Input->MaxLinks = 0;
        TKPatchAction* action = LinkAction(src, "Output", dst, c.DstPin);
        action->AddNode()->SetNodeName("Sink (PatchTest)");
        const std::int32_t children = Root->ChildCount();
        EXPECT_NO_THROW(Perform(action));
        EXPECT_TRUE(LoggedWarning(c.Warning)) << c.Warning;
        EXPECT_FALSE(action->HasChildOfClass<TKLinkAction>());
        EXPECT_EQ(DescribedLink(src, "Output", dst, c.DstPin), nullptr);
        EXPECT_EQ(src->Output->GetLinkCount(), 0);
        EXPECT_EQ(Root->ChildCount(), children + 1);
        EXPECT_NE(dynamic_cast<TKPTSinkNode*>(GLastCreatedNode), nullptr);
    }
}

TEST_F(EditOperation, IncompleteLinkIsDropped) {
    auto* a = Add<TKPTCounterNode>("Counter (PatchTest)");
    TKPatchAction* action = Root->NewPatchAction();
    TKLinkAction* link = action->AddLink();
    link->SetSrcNodeId(a->NodeId);
    link->SetSrcPinName("Output");
    EXPECT_NO_THROW(Perform(action));
    EXPECT_TRUE(LoggedWarning("found an invalid (incomplete) link in current action. deleting action."));
    EXPECT_EQ(action->ChildCount(), 0);
}

TEST_F(EditOperation, DeletedNodeTakesItsLinksAlong) {
    auto* a = Add<TKPTCounterNode>("Counter (PatchTest)");
    auto* b = Add<TKPTAddOneNode>("AddOne (PatchTest)");
    auto* c = Add<TKPTSinkNode>("Sink (PatchTest)");
    Perform(LinkAction(a, "Output", b, "Input"));
    Perform(LinkAction(b, "Output", c, "Input"));
    const std::int32_t bId = b->NodeId;

    TKPatchAction* action = Root->NewPatchAction();
    action->AddNode(bId)->SetDeleteMe();
    Perform(action);

    EXPECT_EQ(Root->NodeById(bId), nullptr);
    EXPECT_EQ(Description()->FindNode(bId), nullptr);
    EXPECT_EQ(Description()->CountInLinks(bId, "Input") + Description()->CountOutLinks(bId, "Output"), 0);
    EXPECT_TRUE(action->GetLink(a->NodeId, "Output", bId, "Input")->IsDeleteMe());
    EXPECT_TRUE(action->GetLink(bId, "Output", c->NodeId, "Input")->IsDeleteMe());
    EXPECT_EQ(a->Output->GetLinkCount(), 0);
    EXPECT_EQ(c->Input->GetLinkCount(), 0);
}

TEST_F(EditOperation, RefusedDeletionKeepsTheNodeAndItsLinks) {
    auto* a = Add<TKPTCounterNode>("Counter (PatchTest)");
    auto* keeper = Add<TKPTKeeperNode>("Keeper (PatchTest)");
    Perform(LinkAction(a, "Output", keeper, "Input"));

    TKPatchAction* action = Root->NewPatchAction();
    action->AddNode(keeper->NodeId)->SetDeleteMe();
    action->AddNode(a->NodeId)->SetDeleteMe();
    EXPECT_NO_THROW(Perform(action));

    EXPECT_TRUE(LoggedWarning(Format(
        "root.znp ////: node with id %d doesn't want to be deleted. deleting action.", keeper->NodeId)));
    EXPECT_EQ(Root->NodeById(keeper->NodeId), keeper);
    EXPECT_NE(Description()->FindNode(keeper->NodeId), nullptr);
    // The other deletion went ahead, and with it the link it took along.
    EXPECT_EQ(Root->ChildCount(), 1);
    EXPECT_EQ(keeper->Input->GetLinkCount(), 0);

    // "deletemedontask" is not asked.
    TKPatchAction* forced = Root->NewPatchAction();
    forced->AddNode(keeper->NodeId)->SetDeleteMeDontAsk();
    Perform(forced);
    EXPECT_EQ(Root->ChildCount(), 0);
}

TEST_F(EditOperation, NewNodesGetFreshIdsSingletonsTheirFixedOnes) {
    auto* first = Add<TKPTCounterNode>("Counter (PatchTest)");
    const std::int32_t firstId = first->NodeId;
    TKPatchAction* remove = Root->NewPatchAction();
    remove->AddNode(firstId)->SetDeleteMe();
    Perform(remove);
    auto* second = Add<TKPTCounterNode>("Counter (PatchTest)");
    EXPECT_EQ(second->NodeId, firstId + 1);  // ids are never given twice

    TKPatchAction* action = Root->NewPatchAction();
    action->AddNode()->SetManagers("");  // no "nodename"
    action->AddNode()->SetNodeName("Single (PatchTest)");
    action->AddNode()->SetNodeName("counter (patchtest)");
    Perform(action);
    EXPECT_TRUE(
        LoggedWarning("root.znp ////: invalid node in current patch description found. deleting action."));
    EXPECT_EQ(action->ChildCount(), 2);
    EXPECT_EQ(GNodeFactory->GetSingletonId("Single (PatchTest)"), -2);
    EXPECT_NE(dynamic_cast<TKPTSingleNode*>(Root->NodeById(-2)), nullptr);
    EXPECT_NE(dynamic_cast<TKPTCounterNode*>(Root->NodeById(second->NodeId + 1)), nullptr);
}

TEST_F(EditOperation, UnknownNodesAreDroppedAndTheRestCarriedOut) {
    TKPatchAction* action = Root->NewPatchAction();
    action->AddNode()->SetNodeName("Nothing (PatchTest)");
    action->AddNode()->SetNodeName("Counter (PatchTest)");
    EXPECT_NO_THROW(Perform(action));
    EXPECT_TRUE(
        LoggedWarning("couldn't find/create node Nothing (PatchTest) (ID: 1) in patch root.znp ////. "
                      "deleting action."));
    ASSERT_EQ(action->ChildCount(), 1);
    EXPECT_EQ(Description()->ChildCount(), 1);
    EXPECT_EQ(Root->ChildCount(), 1);
}

// Delete A, create C and link B to C in one action: the link out of A goes
// first, C exists before the link is made, A goes last.
TEST_F(EditOperation, OneActionMovesALinkFromADeletedNodeToANewOne) {
    auto* a = Add<TKPTAddOneNode>("AddOne (PatchTest)");
    auto* b = Add<TKPTCounterNode>("Counter (PatchTest)");
    Perform(LinkAction(b, "Output", a, "Input"));
    const std::int32_t aId = a->NodeId;

    TKPatchAction* action = Root->NewPatchAction();
    action->AddNode(aId)->SetDeleteMe();
    TKNodeAction* created = action->AddNode(7);
    created->SetNodeName("AddOne (PatchTest)");
    created->SetCreateMe();
    TKLinkAction* link = action->AddLink();
    link->SetSrcNodeId(b->NodeId);
    link->SetSrcPinName("Output");
    link->SetDstNodeId(7);
    link->SetDstPinName("Input");
    // A NODE that arrives with an id keeps it.
    Perform(action);

    EXPECT_EQ(Root->NodeById(aId), nullptr);
    auto* c = dynamic_cast<TKPTAddOneNode*>(Root->NodeById(7));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(b->Output->GetLinkCount(), 1);
    EXPECT_EQ(b->Output->GetLink(0), c->Input);
    EXPECT_FALSE(LoggedAny(cmlWarning));
}

TEST_F(EditOperation, NodeWithoutIdReachingAnInstanceIsSkipped) {
    TKPatchAction* action = Root->NewPatchAction();
    action->AddNode()->SetNodeName("Counter (PatchTest)");
    TKNodeAction* withId = action->AddNode(3);
    withId->SetNodeName("Counter (PatchTest)");
    Root->PatchClass->PerformAction(action, true, false);
    EXPECT_TRUE(LoggedWarning("didn't handle node without ID in patch root.znp ////."));
    EXPECT_EQ(Root->ChildCount(), 1);
    EXPECT_NE(Root->NodeById(3), nullptr);
}

TEST_F(EditOperation, SaveMeSavesBeforeTheActionIsApplied) {
    const std::string file = WritePatch("saved.znp", "");
    TKPatch* patch = OpenRoot(file);
    ASSERT_NE(patch, nullptr);
    TKPatchAction* action = patch->NewPatchAction();
    action->SetSaveMe();
    action->AddNode()->SetNodeName("Counter (PatchTest)");
    Perform(action);
    EXPECT_EQ(patch->ChildCount(), 1);
    EXPECT_EQ(LoadFileToString(file).find("Counter"), std::string::npos);
    EXPECT_EQ(patch->PatchClass->SaveFailed, 0);
    EXPECT_TRUE(patch->PatchClass->Save());
    EXPECT_NE(LoadFileToString(file).find("nodename=\"Counter (PatchTest)\""), std::string::npos);
    EXPECT_FALSE(patch->PatchClass->IsModified());
}

TEST_F(EditOperation, ActionForAFileNotOpenOpensItsClass) {
    const std::string file = WritePatch("closed.znp", "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>");
    ASSERT_EQ(GPatchFactory->FindPatchClass(file), nullptr);
    TKPatchAction* action = Root->NewPatchAction();
    action->SetNodeName(file);
    action->AddNode()->SetNodeName("Sink (PatchTest)");
    Perform(action);
    TKPatchClass* opened = GPatchFactory->FindPatchClass(file);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->Document->GetPatchAction()->ChildCount(), 2);
    EXPECT_EQ(opened->InstanceCount(), 0);
    EXPECT_EQ(opened->NextNodeId, 2);
}

TEST_F(EditOperation, ClassCanBeClearedAndItsActionsAreAnnounced) {
    Add<TKPTCounterNode>("Counter (PatchTest)");
    Add<TKPTAddOneNode>("AddOne (PatchTest)");
    struct TKListener {
        void Performed(void* Sender, const TKVariant& Value) {
            Classes.push_back(static_cast<TKPatchClass*>(Sender));
            Actions.push_back(VariantObject<TKPatchAction>(Value));
        }
        std::vector<TKPatchClass*> Classes;
        std::vector<TKPatchAction*> Actions;
    } listener;
    Root->PatchClass->OnActionPerformed.Subscribe(KMethod::Of<&TKListener::Performed>(&listener));
    TKPatchAction* clear = Root->PatchClass->ClearNodesAndLinksAction();
    ASSERT_NE(clear, nullptr);
    Root->PatchClass->PerformAction(clear, true, true);
    EXPECT_EQ(Root->ChildCount(), 0);
    EXPECT_EQ(Description()->ChildCount(), 0);
    EXPECT_EQ(Root->PatchClass->ClearNodesAndLinksAction(), nullptr);
    ASSERT_EQ(listener.Actions.size(), 1u);
    EXPECT_EQ(listener.Classes[0], Root->PatchClass);
    EXPECT_EQ(listener.Actions[0], clear);
    EXPECT_EQ(Root->PatchClass->Document->GetHistoryEntry(Root->PatchClass->Document->HistoryCount() - 1),
              clear);
}

TEST_F(EditOperation, MarkForDeletionKeepsNodesAndLinksOnly) {
    TKPatchAction* action = Root->NewPatchAction();
    action->AddNode(1);
    action->AddLink();
    action->AddBounds(btWindow);
    MarkForDeletion(action);
    ASSERT_EQ(action->ChildCount(), 2);
    EXPECT_TRUE(action->GetChild(0)->IsDeleteMe());
    EXPECT_TRUE(action->GetChild(1)->IsDeleteMe());
    MarkForDeletion(nullptr);
}

// What IO boxes do with a typed value: an action through the edit sink,
// performed and recorded like any other edit.
TEST_F(EditOperation, NodesEditThemselvesThroughTheEditSink) {
    auto* c = Add<TKPTAddOneNode>("AddOne (PatchTest)");
    TKNodeAction* nodeAction = nullptr;
    TKPatchAction* action = NewNodeEditAction(c, nodeAction);
    ASSERT_NE(action, nullptr);
    ASSERT_NE(nodeAction, nullptr);
    TKPinAction* pin = nodeAction->AddPin("Input");
    pin->SetSliceCount(2);
    pin->AddValue("3");
    pin->AddValue("9");
    const std::int32_t history = Root->PatchClass->Document->HistoryCount();
    PerformEditAction(action);
    c->Output->Update(true);
    ASSERT_EQ(c->Output->SliceCount, 2);
    EXPECT_EQ(c->Output->GetValue(1), 10);
    EXPECT_EQ(Root->PatchClass->Document->HistoryCount(), history + 1);

    TKNodeAction* none = nullptr;
    auto* loose = TKBasicNode::New<TKPTAddOneNode>(nullptr, 0);
    EXPECT_EQ(NewNodeEditAction(loose, none), nullptr);
    EXPECT_EQ(none, nullptr);
    loose->Free();
}

}  // namespace
}  // namespace zarn::test

namespace zarn::test {
namespace {

// A circle closed through a long chain is refused, and the refused link leaves
// the patch as it was: the links, the description and the values the input
// stored (before, the action dropped them for the link it then did not make).
TEST_F(EditOperation, ACircleThroughALongChainIsRefusedAndChangesNothing) {
    constexpr int KLength = 1000;
    std::string body;
    for (int i = 0; i < KLength; ++i)
        body += "<NODE id=\"" + std::to_string(i) + "\" nodename=\"AddOne (PatchTest)\">" +
                (i == 0 ? "<PIN pinname=\"Input\" slicecount=\"1\" values=\"5\"/>" : "") + "</NODE>";
    for (int i = 1; i < KLength; ++i)
        body += "<LINK srcnodeid=\"" + std::to_string(i - 1) + "\" srcpinname=\"Output\" dstnodeid=\"" +
                std::to_string(i) + "\" dstpinname=\"Input\"/>";
    const std::string file = WritePatch("chain.znp", body);
    Root = OpenRoot(file);
    ASSERT_NE(Root, nullptr);
    ASSERT_EQ(Root->ChildCount(), KLength);
    // The nodes are numbered from the last to the first when a file opens.
    TKNode* first = Root->NodeById(KLength - 1);
    TKNode* last = Root->NodeById(0);
    auto* firstNode = dynamic_cast<TKPTAddOneNode*>(first);
    ASSERT_TRUE(firstNode && last);
    ASSERT_EQ(firstNode->Input->GetLinkCount(), 0);
    // The nodes and links as saved (every performed action names its patch on the PATCH element).
    auto content = [&] {
        const std::string text = Root->PatchClass->SaveToString();
        return text.substr(text.find("<NODE"));
    };
    const std::string before = content();

    Perform(LinkAction(last, "Output", first, "Input"));

    EXPECT_TRUE(LoggedAny(cmlWarning));
    EXPECT_EQ(firstNode->Input->GetLinkCount(), 0);
    EXPECT_EQ(DescribedLink(last, "Output", first, "Input"), nullptr);
    EXPECT_EQ(content(), before);
    EXPECT_EQ(firstNode->Input->GetValue(0), 5);
}

// A file's links are made in whatever order it lists them; a large file that
// closes a circle refuses the very link it refuses in its own order (the one
// made last: the first the file lists).
TEST_F(EditOperation, ALargeFilesLinksAreMadeInAnyOrderAndItsCircleRefusesTheSameLink) {
    constexpr int KLength = 200;
    auto link = [](int From, int To) {
        return "<LINK srcnodeid=\"" + std::to_string(From) + "\" srcpinname=\"Output\" dstnodeid=\"" +
               std::to_string(To) + "\" dstpinname=\"Input\"/>";
    };
    std::string nodes;
    for (int i = 0; i < KLength; ++i)
        nodes += "<NODE id=\"" + std::to_string(i) + "\" nodename=\"AddOne (PatchTest)\"/>";
    // Listed from the chain's end to its start: each link's source is made
    // after its input already leads far downstream.
    std::string reversed;
    for (int i = KLength - 1; i >= 1; --i) reversed += link(i - 1, i);
    Root = OpenRoot(WritePatch("reversed.znp", nodes + reversed));
    ASSERT_NE(Root, nullptr);
    EXPECT_FALSE(LoggedAny(cmlWarning));
    std::int32_t made = 0;
    for (std::int32_t i = 0; i < Root->ChildCount(); ++i)
        if (auto* node = dynamic_cast<TKPTAddOneNode*>(Root->GetChild(i))) made += node->Input->GetLinkCount();
    EXPECT_EQ(made, KLength - 1);
    GPatchFactory->CloseAllPatches();

    std::string circle = link(0, 1);
    for (int i = 2; i < KLength; ++i) circle += link(i - 1, i);
    circle += link(KLength - 1, 0);
    Root = OpenRoot(WritePatch("circle.znp", nodes + circle));
    ASSERT_NE(Root, nullptr);
    EXPECT_TRUE(LoggedAny(cmlWarning));
    // Numbered from the last node to the first when the file opens.
    auto byFileId = [&](int Id) { return Root->NodeById(KLength - 1 - Id); };
    EXPECT_EQ(DescribedLink(byFileId(0), "Output", byFileId(1), "Input"), nullptr);
    EXPECT_NE(DescribedLink(byFileId(KLength - 1), "Output", byFileId(0), "Input"), nullptr);
    EXPECT_NE(DescribedLink(byFileId(1), "Output", byFileId(2), "Input"), nullptr);
}

// A long frame lets window events through (KeepAnswering); a timer that
// fires among them and edits the patch would change the graph under the
// running frame. The edit is refused with a warning and changes nothing; the
// same edit after the frame is applied.
TEST_F(EditOperation, AnEditWhileAFrameAnswersEventsIsRefused) {
    struct TKEditingHook : IKAnswerHook {
        TKPatch* Root = nullptr;
        int Calls = 0;
        void AnswerEvents() override {
            if (Calls++ > 0) return;
            TKPatchAction* action = Root->NewPatchAction();
            action->AddNode()->SetNodeName("Counter (PatchTest)");
            GPatchFactory->PerformAction(action);
        }
    } hook;
    hook.Root = Root;
    struct TKLongWork {
        void Run(void*, const TKVariant&) {
            for (int i = 0; i < 20; ++i) KeepAnswering(KAnswerCheckWork);
        }
    } work;
    static double fakeTime;
    fakeTime = 0;
    SetAnswerClock([] { return fakeTime += 0.02; });
    SetAnswerHook(&hook);
    GMainloop->OnPrepareGraph.Subscribe(KMethod::Of<&TKLongWork::Run>(&work));
    const std::int32_t before = Root->ChildCount();
    FCounter.Advance(0.01);
    GMainloop->Tick();
    GMainloop->OnPrepareGraph.Unsubscribe(KMethod::Of<&TKLongWork::Run>(&work));
    SetAnswerHook(nullptr);
    SetAnswerClock(nullptr);

    EXPECT_GE(hook.Calls, 1);
    EXPECT_EQ(Root->ChildCount(), before);
    EXPECT_TRUE(LoggedWarning("an edit arrived while a frame was still running; it was not applied"));
    Add<TKPTCounterNode>("Counter (PatchTest)");
    EXPECT_EQ(Root->ChildCount(), before + 1);
}

}  // namespace
}  // namespace zarn::test
