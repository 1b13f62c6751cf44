// Copy, paste and paste values through the in-memory clipboard.
#include <gtest/gtest.h>

#include <set>
#include <unordered_set>
#include <vector>

#include "../PatchFixture.h"
#include "core/patch/Clipboard.h"

namespace zarn::test {
namespace {

class ClipboardTest : public PatchTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        Root = OpenRoot("");
        ASSERT_NE(Root, nullptr);
        Class = Root->PatchClass;
    }
    TKPatchAction* Description() const { return Class->Document->GetPatchAction(); }
    std::int32_t Add(const std::string& Name, std::int32_t Left, const char* Input = nullptr) {
        TKPatchAction* action = Root->NewPatchAction();
        TKNodeAction* node = action->AddNode();
        node->SetNodeName(Name);
        node->AddBounds(btNode)->SetRect(MakeBounds(Left, 0, 100, 100));
        if (Input != nullptr) node->AddPin("Input")->Values = {Input};
        Perform(action);
        return GLastCreatedNode->NodeId;
    }
    void Link(std::int32_t Src, std::int32_t Dst) {
        TKPatchAction* action = Root->NewPatchAction();
        TKLinkAction* link = action->AddLink();
        link->SetSrcNodeId(Src);
        link->SetSrcPinName("Output");
        link->SetDstNodeId(Dst);
        link->SetDstPinName("Input");
        Perform(action);
    }
    std::int32_t NodeCount() const {
        std::int32_t n = 0;
        for (std::int32_t i = 0; i < Description()->ChildCount(); ++i)
            n += Description()->GetChild(i)->TagName() == "NODE";
        return n;
    }
    TKPTAddOneNode* AddOne(std::int32_t Id) const {
        for (std::int32_t i = 0; i < Root->ChildCount(); ++i)
            if (Root->GetChild(i)->NodeId == Id) return dynamic_cast<TKPTAddOneNode*>(Root->GetChild(i));
        return nullptr;
    }

    TKPatch* Root = nullptr;
    TKPatchClass* Class = nullptr;
};

TEST_F(ClipboardTest, CopyThreeNodesAndPasteTwiceWithGrowingOffsets) {
    const std::int32_t a = Add("AddOne (PatchTest)", 0), b = Add("AddOne (PatchTest)", 200),
                       c = Add("AddOne (PatchTest)", 400), outside = Add("AddOne (PatchTest)", 600);
    Link(a, b);
    Link(b, c);
    Link(outside, a);  // not inside the selection: left out with link mode 1
    const std::vector<std::int32_t> ids{a, b, c};
    CopyToClipboard(Class, ids, 1);
    for (int paste = 1; paste <= 2; ++paste) {
        Class->PasteOffset = TKPoint{1000 * paste, 50 * paste};
        PasteFromClipboard(Class);
    }
    EXPECT_EQ(NodeCount(), 10);
    // Every pasted link joins two pasted nodes of the same paste.
    std::int32_t links = 0;
    for (std::int32_t i = 0; i < Description()->ChildCount(); ++i) {
        auto* link = dynamic_cast<TKLinkAction*>(Description()->GetChild(i));
        if (link == nullptr) continue;
        ++links;
        const std::int32_t src = link->GetSrcNodeId(), dst = link->GetDstNodeId();
        if (src == outside || (src == a && dst == b) || (src == b && dst == c)) continue;
        TKBoundsAction* s = Description()->FindNode(src)->FindBounds(btNode);
        TKBoundsAction* d = Description()->FindNode(dst)->FindBounds(btNode);
        EXPECT_GE(s->GetLeft(), 1000);
        EXPECT_EQ(s->GetTop(), d->GetTop()) << "link across pastes";
        EXPECT_EQ(d->GetLeft() - s->GetLeft(), 200);
        EXPECT_TRUE(std::set<std::int32_t>({a, b, c, outside}).count(src) == 0);
    }
    EXPECT_EQ(links, 3 + 2 * 2);
    EXPECT_EQ(Root->ChildCount(), 10);
}

TEST_F(ClipboardTest, PasteValuesCyclesThroughTheCopiedNodes) {
    const std::int32_t one = Add("AddOne (PatchTest)", 0, "1"), two = Add("AddOne (PatchTest)", 0, "2");
    CopyToClipboard(Class, std::vector<std::int32_t>{one, two}, 1);
    std::vector<std::int32_t> targets;
    for (int i = 0; i < 3; ++i) targets.push_back(Add("AddOne (PatchTest)", 0, "0"));
    PasteValues(Class, targets, false);
    EXPECT_EQ(AddOne(targets[0])->Input->GetValue(0), 1);
    EXPECT_EQ(AddOne(targets[1])->Input->GetValue(0), 2);
    EXPECT_EQ(AddOne(targets[2])->Input->GetValue(0), 1);
    EXPECT_EQ(NodeCount(), 5);
    EXPECT_EQ(BuildPasteValuesAction(Class, Description(), {}, false), nullptr);
}

TEST_F(ClipboardTest, ChangingManagersKeepsValuesBoundsAndLinksUnderNewIds) {
    const std::int32_t a = Add("AddOne (PatchTest)", 10, "7"), b = Add("AddOne (PatchTest)", 300);
    Link(a, b);
    ChangeManagers(Class, std::vector<std::int32_t>{a, b}, "local");
    EXPECT_EQ(Description()->FindNode(a), nullptr);
    EXPECT_EQ(Description()->FindNode(b), nullptr);
    ASSERT_EQ(NodeCount(), 2);
    std::vector<std::int32_t> ids;
    for (TKNodeAction* n = Description()->FirstNode(); n != nullptr; n = Description()->NextNode()) {
        ids.push_back(n->GetId());
        EXPECT_EQ(n->GetManagers(), "");
    }
    const std::int32_t newA =
        Description()->FindNode(ids[0])->FindBounds(btNode)->GetLeft() == 10 ? ids[0] : ids[1];
    const std::int32_t newB = newA == ids[0] ? ids[1] : ids[0];
    EXPECT_EQ(AddOne(newA)->Input->GetValue(0), 7);
    EXPECT_NE(Description()->GetLink(newA, "Output", newB, "Input"), nullptr);
    ASSERT_NE(AddOne(newB), nullptr);
    EXPECT_EQ(AddOne(newB)->Input->GetLink(0), AddOne(newA)->Output);
    EXPECT_EQ(Class->ChangingManagers, 0);

    ChangeManagers(Class, {}, "x");
    EXPECT_TRUE(Logged(cmlError, "couldn't change mangers. no nodes selected."));
    ChangeManagers(Class, std::vector<std::int32_t>{9999}, "x");
    EXPECT_TRUE(Logged(cmlError, "couldn't change mangers; nodes not found."));
}

// A node that depends on another without a link (as a receiver on its sender).
class TKImplicitNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Implicit"; }
    static std::string GetCategory(const TKNodeClass&) { return "PatchTest"; }
    TKImplicitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {}
    TKNode* GetImplicitSource() override { return Source; }
    TKNode* Source = nullptr;
};

TEST_F(ClipboardTest, DependentNodesFollowImplicitSourcesAndNodePinLinksWithinThePatch) {
    GNodeFactory->Register<TKImplicitNode>();
    auto node = [&](std::int32_t Id) { return Root->NodeById(Id); };
    auto* recv = dynamic_cast<TKImplicitNode*>(node(Add("Implicit (PatchTest)", 0)));
    auto* recv2 = dynamic_cast<TKImplicitNode*>(node(Add("Implicit (PatchTest)", 0)));
    TKNode* sender = node(Add("AddOne (PatchTest)", 0));
    TKNode* user = node(Add("PatchUser (PatchTest)", 0));
    auto* sub = dynamic_cast<TKPatch*>(
        node(Add(WritePatch("sub.znp", "<NODE id=\"0\" nodename=\"Implicit (PatchTest)\"/>"), 0)));
    auto* other = dynamic_cast<TKPatch*>(
        node(Add(WritePatch("other.znp", "<NODE id=\"0\" nodename=\"AddOne (PatchTest)\"/>"), 0)));
    ASSERT_TRUE(recv && recv2 && sender && user && sub && other);
    auto* inner = dynamic_cast<TKImplicitNode*>(sub->GetChild(0));
    TKNode* far = other->GetChild(0);
    ASSERT_TRUE(inner && far);
    TKPatchAction* action = Root->NewPatchAction();
    TKLinkAction* link = action->AddLink();
    link->SetSrcNodeId(sub->NodeId);
    link->SetSrcPinName("Patch");
    link->SetDstNodeId(user->NodeId);
    link->SetDstPinName("Patch");
    Perform(action);

    auto collect = [](TKPatchClass* In, TKNode* From, std::vector<TKNode*>& Result) {
        std::unordered_set<TKNode*> visited;
        return CollectDependentNodes(In, From, Result, visited);
    };
    std::vector<TKNode*> result;
    // Along a node pin link (both ways: the patch's pin links back), not into the subpatch.
    EXPECT_TRUE(collect(Class, user, result));
    EXPECT_EQ(result, (std::vector<TKNode*>{user, sub}));
    // Implicit sources, a cycle of them included, each node once.
    recv->Source = recv2;
    recv2->Source = sender;
    result.clear();
    EXPECT_TRUE(collect(Class, recv, result));
    EXPECT_EQ(result, (std::vector<TKNode*>{recv, recv2, sender}));
    recv2->Source = recv;
    result.clear();
    EXPECT_TRUE(collect(Class, recv, result));
    EXPECT_EQ(result, (std::vector<TKNode*>{recv, recv2}));
    // A source in a patch beside this one is left out; the walk goes on.
    recv->Source = far;
    result.clear();
    EXPECT_TRUE(collect(Class, recv, result));
    EXPECT_EQ(result, (std::vector<TKNode*>{recv}));
    // From inside the subpatch, a source in the patch above fails the walk.
    inner->Source = sender;
    result.clear();
    EXPECT_FALSE(collect(sub->PatchClass, inner, result));
    inner->Source = nullptr;
    result.clear();
    EXPECT_TRUE(collect(sub->PatchClass, inner, result));
    EXPECT_EQ(result, (std::vector<TKNode*>{inner}));
    recv->Source = recv2->Source = nullptr;
}

}  // namespace
}  // namespace zarn::test
