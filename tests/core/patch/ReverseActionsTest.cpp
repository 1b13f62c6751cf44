// Reverse actions: what undoing the newest history step gives back, gathered
// from older entries newest first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/patch/Actions.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/Undo.h"

namespace zarn {
namespace {

class ReverseActionsTest : public ::testing::Test {
protected:
    TKPatchDocument Doc;

    TKPatchAction* Step() {
        TKPatchAction* a = Doc.NewPatchAction();
        a->SetNodeName("p.znp");
        return a;
    }
    void Record(TKPatchAction* A) { Doc.AddToHistory(A, true); }
    static TKPinAction* Pin(TKPatchAction* A, std::int32_t Id, const char* Name,
                            const std::vector<std::string>& Values, std::vector<std::int32_t> Slices = {},
                            int SliceCount = -1) {
        TKNodeAction* n = A->GetOrAddNode(Id);
        TKPinAction* p = n->AddPin(Name);
        if (SliceCount >= 0) p->SetSliceCount(SliceCount);
        p->Values = Values;
        for (std::int32_t s : Slices) p->AddSliceIndex(s);
        return p;
    }
    // The undo of the newest step, with the reverse's PIN values finished.
    std::unique_ptr<TKPatchAction> Undo() {
        std::unique_ptr<TKPatchAction> r(Doc.GetUndoAction());
        if (r) FinishReverseValues(r.get());
        return r;
    }
};

std::vector<std::string> Names(const TKXmlElement* E) {
    std::vector<std::string> n;
    for (std::size_t i = 0; i < E->AttributeCount(); ++i) n.push_back(E->AttributeName(i));
    return n;
}

TEST_F(ReverseActionsTest, SliceCountGrowthGathersEarlierValuesFromSeveralEntries) {
    Record([&] {
        auto* a = Step();
        Pin(a, 1, "x", {"a", "b", "c"}, {}, 3);
        return a;
    }());
    Record([&] {  // newer: only slice 1
        auto* a = Step();
        Pin(a, 1, "x", {"B"}, {1}, 3);
        return a;
    }());
    Record([&] {
        auto* a = Step();
        Pin(a, 1, "x", {"1", "2", "3", "4", "5"}, {}, 5);
        return a;
    }());
    auto r = Undo();
    ASSERT_TRUE(r);
    TKPinAction* pin = r->FindNode(1)->FindPin("x");
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->GetSliceCount(), 3);
    EXPECT_EQ(pin->Values, (std::vector<std::string>{"a", "B", "c"}));
    EXPECT_EQ(pin->SliceIndices.Count(), 0);
    EXPECT_TRUE(r->Complete);
}

TEST_F(ReverseActionsTest, SparseSliceIndicesTakeNewerValuesAndTheRestFromAnOlderFullSet) {
    Record([&] {
        auto* a = Step();
        Pin(a, 1, "x", {"0", "1", "2", "3", "4"}, {}, 5);
        return a;
    }());
    Record([&] {
        auto* a = Step();
        Pin(a, 1, "x", {"two", "four"}, {2, 4}, 5);
        return a;
    }());
    Record([&] {
        auto* a = Step();
        Pin(a, 1, "x", {"9"}, {}, 5);
        return a;
    }());
    auto r = Undo();
    TKPinAction* pin = r->FindNode(1)->FindPin("x");
    EXPECT_EQ(pin->Values, (std::vector<std::string>{"0", "1", "two", "3", "four"}));
    EXPECT_EQ(pin->SliceIndices.Count(), 0);
}

TEST_F(ReverseActionsTest, SingleStartIndexWrapsAndNewestValueWins) {
    Record([&] {
        auto* a = Step();
        Pin(a, 1, "x", {"o0", "o1", "o2", "o3"}, {}, 4);
        return a;
    }());
    Record([&] {  // slices 3 and 0 (wrapping from start 3)
        auto* a = Step();
        Pin(a, 1, "x", {"n3", "n0"}, {3}, 4);
        return a;
    }());
    Record([&] {
        auto* a = Step();
        Pin(a, 1, "x", {"z"}, {}, 4);
        return a;
    }());
    auto r = Undo();
    EXPECT_EQ(r->FindNode(1)->FindPin("x")->Values, (std::vector<std::string>{"n0", "o1", "o2", "n3"}));
}

TEST_F(ReverseActionsTest, IncompleteValuesKeepOnlyTheSlicesFound) {
    // No entry holds a full set: the reverse must not write empty texts into
    // the slices nobody knows.
    Record([&] {
        auto* a = Step();
        a->AddNode(1)->SetNodeName("N");
        return a;
    }());
    Record([&] {
        auto* a = Step();
        Pin(a, 1, "x", {"s2"}, {2}, 4);
        return a;
    }());
    Record([&] {
        auto* a = Step();
        Pin(a, 1, "x", {"q"}, {}, 4);
        return a;
    }());
    auto r = Undo();
    TKPinAction* pin = r->FindNode(1)->FindPin("x");
    EXPECT_EQ(pin->Values, (std::vector<std::string>{"s2"}));
    ASSERT_EQ(pin->SliceIndices.Count(), 1);
    EXPECT_EQ(pin->SliceIndices.Get(0), 2);
    EXPECT_FALSE(r->Complete);
}

TEST_F(ReverseActionsTest, ReverseOfACreationIsABareDeletion) {
    Record([&] {  // an older node that had the same id
        auto* a = Step();
        TKNodeAction* n = a->AddNode(7);
        n->SetNodeName("Old");
        n->SetAttribute("componentmode", "InABox");
        return a;
    }());
    Record([&] {
        auto* a = Step();
        TKNodeAction* n = a->AddNode(7);
        n->SetCreateMe();
        n->SetNodeName("New");
        n->AddPin("y")->Values = {"1"};
        n->AddBounds(btNode)->SetLeft(10);
        return a;
    }());
    auto r = Undo();
    TKNodeAction* n = r->FindNode(7);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(Names(n), (std::vector<std::string>{"deleteme", "id"}));
    EXPECT_EQ(n->ChildCount(), 0);
    EXPECT_TRUE(r->Complete);
}

TEST_F(ReverseActionsTest, ReverseOfADeletionRecreatesFromEveryEntryBackToTheCreation) {
    Record([&] {  // before the node existed: must not be looked at
        auto* a = Step();
        a->SetAttribute("bgcolor", "1");
        return a;
    }());
    Record([&] {
        auto* a = Step();
        TKNodeAction* n = a->AddNode(2);
        n->SetCreateMe();
        n->SetNodeName("A");
        n->AddBounds(btNode)->SetRect(MakeBounds(1, 2, 3, 4));
        Pin(a, 2, "p", {"old"}, {}, 1);
        return a;
    }());
    Record([&] {
        auto* a = Step();
        Pin(a, 2, "p", {"newer"}, {}, 1);
        a->FindNode(2)->SetAttribute("componentmode", "InAWindow");
        return a;
    }());
    Record([&] {
        auto* a = Step();
        a->AddNode(2)->SetDeleteMe();
        return a;
    }());
    auto r = Undo();
    TKNodeAction* n = r->FindNode(2);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->IsCreateMe());
    EXPECT_FALSE(n->IsDeleteMe());
    EXPECT_EQ(n->GetNodeName(), "A");
    EXPECT_EQ(n->GetStringAttr("componentmode"), "InAWindow");
    TKBoundsAction* b = n->FindBounds(btNode);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetTop(), 2);
    EXPECT_EQ(b->GetHeight(), 4);
    TKPinAction* p = n->FindPin("p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Values, (std::vector<std::string>{"newer"}));
    EXPECT_TRUE(n->Complete);
}

TEST_F(ReverseActionsTest, LinkPointsAreRestoredOrCleared) {
    auto link = [](TKPatchAction* A, bool Create, std::vector<std::pair<int, int>> Points) {
        TKLinkAction* l = A->GetOrAddLink(1, "out", 2, "in");
        if (Create) l->SetCreateMe();
        for (auto [x, y] : Points) l->AddLinkPoint(x, y);
        return l;
    };
    Record([&] {
        auto* a = Step();
        link(a, true, {});
        return a;
    }());
    Record([&] {
        auto* a = Step();
        link(a, false, {{5, 6}, {7, 8}});
        return a;
    }());
    Record([&] {
        auto* a = Step();
        link(a, false, {{9, 9}});
        return a;
    }());
    {
        auto r = Undo();
        TKLinkAction* l = r->GetLink(1, "out", 2, "in");
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(l->ChildCount(), 2);
        EXPECT_EQ(static_cast<TKLinkPointAction*>(l->GetChild(1))->GetX(), 7);
        EXPECT_FALSE(l->IsCreateMe() || l->IsDeleteMe());
    }
    Doc.StepBack();
    // The points were added to a link created without any: undoing removes them.
    auto r = Undo();
    TKLinkAction* l = r->GetLink(1, "out", 2, "in");
    ASSERT_NE(l, nullptr);
    EXPECT_FALSE(l->HasLinkPoints());
    EXPECT_TRUE(l->ReplacePoints);
    // Merging the reverse into a LINK with points clears them.
    TKPatchAction* target = Step();
    link(target, false, {{5, 6}});
    target->Merge(r.get());
    EXPECT_FALSE(target->GetLink(1, "out", 2, "in")->HasLinkPoints());
}

}  // namespace
}  // namespace zarn
