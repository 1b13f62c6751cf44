// The patch view through long random edit sequences undone and redone: every
// window of the patch shows every node again, and every link's line runs
// between its pins, after every edit, undo and redo, as a fresh load of the
// saved file draws it.
#include <map>
#include <random>
#include <tuple>

#include "ViewFixture.h"
#include "core/generic/Register.h"
#include "core/types/ColorSubType.h"
#include "editor/ViewNode.h"
#include "editor/ViewPin.h"
#include "utils/Format.h"

namespace zarn::test {
namespace {

class ViewUndoTest : public IOBoxViewTest {
protected:
    using TKLinkKey = std::tuple<std::int32_t, std::string, std::int32_t, std::string>;
    using TKLinkLines = std::map<TKLinkKey, std::vector<KFlowPoint>>;

    // The subpatch twice.znp used twice by the root, each instance in a window.
    void OpenTwice(const std::string& Body = Node(0, "AddOne (PatchTest)", 1500, 1500)) {
        WritePatch("twice.znp", Body);
        TKPatch* root = OpenRoot(WritePatch("root.znp",
                                            "<NODE id=\"0\" nodename=\"twice.znp\"/>"
                                            "<NODE id=\"1\" nodename=\"twice.znp\"/>"));
        ASSERT_NE(root, nullptr);
        auto* first = dynamic_cast<TKPatch*>(root->GetChild(0));
        ASSERT_NE(first, nullptr);
        Class = first->PatchClass;
        ASSERT_EQ(Class->InstanceCount(), 2);
        for (std::int32_t i = 0; i < 2; ++i) {
            TKPatch* instance = Class->GetInstance(i);
            instance->SetBounds(btWindow, MakeBounds(i * 400 * 15, 0, 400 * 15, 300 * 15));
            instance->RequestComponentMode(cmInAWindow);
            auto* view = dynamic_cast<TKViewPatch*>(instance->Component);
            ASSERT_NE(view, nullptr);
            Views.push_back(view);
        }
        Frame();
    }

    // One random edit of the kinds a user makes with the mouse and keys.
    void RandomStep(std::mt19937& Random) {
        auto pick = [&](int N) { return static_cast<int>(Random() % static_cast<unsigned>(N)); };
        TKPatch* instance = Class->GetInstance(0);
        std::vector<std::int32_t> ids;
        for (std::int32_t i = 0; i < instance->ChildCount(); ++i)
            ids.push_back(instance->GetChild(i)->NodeId);
        auto any = [&] { return ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))]; };
        std::vector<TKLinkAction*> links;
        TKPatchAction* description = Class->Document->GetPatchAction();
        for (TKLinkAction* l = description->FirstChildOfClass<TKLinkAction>(); l;
             l = description->NextChildOfClass<TKLinkAction>())
            links.push_back(l);
        // Steps a second apart, or bursts of quick ones that undo and redo
        // replay as groups.
        FCounter.Advance(pick(3) == 0 ? 0.05 : 1.0);
        const int kind = pick(11);
        if (kind >= 9) {  // a link by clicks on its pins, in either window
            TKViewPatch* view = Views[static_cast<std::size_t>(pick(2))];
            std::int32_t src = any(), dst = any();
            std::string dstPin = InputOf(dst, pick(3));
            if (kind == 10 && !links.empty()) {  // a link made again, as it is
                const TKLinkAction* old =
                    links[static_cast<std::size_t>(pick(static_cast<int>(links.size())))];
                src = old->GetSrcNodeId();
                dst = old->GetDstNodeId();
                dstPin = old->GetDstPinName();
            }
            LinkByClicks(view, src, dst, dstPin, pick(2) == 0, pick(3));
            return;
        }
        TKPatchAction* action = Class->NewPatchAction();
        if (kind == 8) {  // a value box, by a right double click in either window
            delete action;
            TKViewPatch* view = Views[static_cast<std::size_t>(pick(2))];
            const QPoint at(60 + pick(300), 30 + pick(200));
            Mouse(view, QEvent::MouseMove, at, Qt::NoButton);
            Frame();
            Mouse(view, QEvent::MouseButtonPress, at, Qt::RightButton);
            Mouse(view, QEvent::MouseButtonRelease, at, Qt::RightButton);
            Mouse(view, QEvent::MouseButtonDblClick, at, Qt::RightButton);
            Mouse(view, QEvent::MouseButtonRelease, at, Qt::RightButton);
            Frame();
            return;
        }
        if (kind == 0 || ids.size() < 2) {
            TKNodeAction* n = action->AddNode();
            n->SetNodeName(pick(2) == 0 ? "AddOne (PatchTest)" : "Three (ViewTest)");
            n->AddBounds(btNode)->SetRect(MakeBounds(pick(300) * 15, pick(200) * 15, 1575, 270));
        } else if (kind == 1 && ids.size() > 2) {
            action->AddNode(any())->SetDeleteMe();
        } else if (kind == 2 || kind == 3) {  // a link, replacing one into the same input
            const std::int32_t src = any();
            std::int32_t dst = any();
            for (int tries = 0; dst == src && tries < 4; ++tries) dst = any();
            TKLinkAction* link = action->AddLink();
            link->SetSrcNodeId(src);
            link->SetSrcPinName(IsValueBox(src) ? "Y Output Value" : "Output");
            link->SetDstNodeId(dst);
            link->SetDstPinName(InputOf(dst, pick(3)));
        } else if (kind == 4 && !links.empty()) {
            TKLinkAction* link = action->AddLink();
            link->CopyKey(links[static_cast<std::size_t>(pick(static_cast<int>(links.size())))]);
            link->SetDeleteMe();
        } else if (kind == 5 && !links.empty()) {  // bend points
            TKLinkAction* link = action->AddLink();
            link->CopyKey(links[static_cast<std::size_t>(pick(static_cast<int>(links.size())))]);
            for (int i = pick(3); i > 0; --i) link->AddLinkPoint(pick(300) * 15, pick(200) * 15);
        } else if (kind == 6) {  // a value typed into a node's first input
            const std::int32_t id = any();
            TKPinAction* pin = action->AddNode(id)->AddPin(IsValueBox(id) ? "Y Input Value"
                                                           : NodeNamed(id, "Three (ViewTest)") ? "Input 2"
                                                                                               : "Input");
            pin->SliceIndices.Add(0);
            pin->AddValue(std::to_string(pick(100)));
        } else {  // a move, or a resize; a box in its box, or its node
            const std::int32_t id = any();
            const bool box = IsValueBox(id) && pick(2) == 0;
            TKBoundsAction* bounds = action->AddNode(id)->AddBounds(box ? btBox : btNode);
            if (pick(3) == 0) {
                bounds->SetWidth((40 + pick(200)) * 15);
                if (box) bounds->SetHeight((16 + pick(60)) * 15);
            } else {
                bounds->SetLeft(pick(300) * 15);
                bounds->SetTop(pick(200) * 15);
            }
        }
        Perform(action);
        Frame();
    }

    // An input of the node: one of a Three's three.
    std::string InputOf(std::int32_t Id, int Which) {
        return IsValueBox(Id)                      ? "Y Input Value"
               : NodeNamed(Id, "Three (ViewTest)") ? "Input " + std::to_string(1 + Which)
                                                   : "Input";
    }
    // Clicks on the output of Src and on the input of Dst in View (the input
    // first when FromInput), with Bends clicks on empty canvas between; a
    // link refused leaves bend points, and a right click calls it off.
    void LinkByClicks(TKViewPatch* View, std::int32_t Src, std::int32_t Dst, const std::string& DstPin,
                      bool FromInput, int Bends) {
        const std::int32_t from = View->IndexOfNodeId(Src), to = View->IndexOfNodeId(Dst);
        if (from < 0 || to < 0) return;
        TKViewPin* out =
            View->GetViewNode(from)->FindOutputPin(IsValueBox(Src) ? "Y Output Value" : "Output");
        TKViewPin* in = View->GetViewNode(to)->FindInputPin(DstPin);
        if (!out || !in) return;
        TKViewPin* first = FromInput ? in : out;
        TKViewPin* last = FromInput ? out : in;
        Click(View, CentreOf(View, first->PinFlowNode));
        for (int i = 0; i < Bends; ++i) Click(View, QPoint(20 + 40 * i, 280));
        Click(View, CentreOf(View, last->PinFlowNode));
        if (View->Mode == vmLinking) Click(View, QPoint(390, 290), Qt::RightButton);
        Frame();
    }

    // What is wrong with the lines View draws: a line whose ends are not
    // at its pins (10 twips below the output's box, 25 above the input's, at
    // the middle of each), and lines that are not one for each link of the
    // patch.
    static std::string LineFaults(TKViewPatch* View) {
        std::string faults;
        std::int32_t drawn = 0;
        for (const auto& link : View->AddFlow->Model().Links()) {
            if (!link->IsDrawn() || !IsPinBox(link->Org) || !IsPinBox(link->Dst)) continue;
            ++drawn;
            const KFlowBox &out = *link->Org, &in = *link->Dst;
            const KFlowPoint start{out.Left + out.Width / 2, out.Top + out.Height + KLinkStartBelowOutput};
            const KFlowPoint end{in.Left + in.Width / 2, in.Top - KLinkEndAboveInput};
            if (!(link->Points.front() == start) || !(link->Points.back() == end))
                faults +=
                    Format("line %s -> %s from %g,%g to %g,%g, its pins at %g,%g and %g,%g; ", out.Key,
                           in.Key, link->Points.front().X, link->Points.front().Y, link->Points.back().X,
                           link->Points.back().Y, start.X, start.Y, end.X, end.Y);
        }
        std::int32_t described = 0;
        TKPatchAction* description = View->Patch->PatchClass->Document->GetPatchAction();
        for (TKLinkAction* l = description->FirstChildOfClass<TKLinkAction>(); l;
             l = description->NextChildOfClass<TKLinkAction>())
            ++described;
        if (drawn != described) faults += Format("%d lines for %d links", drawn, described);
        return faults;
    }
    // Both windows' lines are right; false (and a failure naming When) if not.
    bool LinesRight(const std::string& When) {
        for (std::size_t i = 0; i < Views.size(); ++i) {
            const std::string faults = LineFaults(Views[i]);
            if (!faults.empty()) {
                ADD_FAILURE() << When << ", window " << i << ": " << faults;
                return false;
            }
        }
        return true;
    }

    // A save as the editor's Ctrl+S makes it (no step of the history).
    void Save() {
        FCounter.Advance(1.0);
        TKPatchAction* action = Class->NewPatchAction();
        action->SetSaveMe();
        Perform(action);
        ASSERT_EQ(Class->SaveFailed, 0);
        ASSERT_FALSE(Class->IsModified());
    }
    bool NodeNamed(std::int32_t Id, const std::string& Name) {
        TKNode* node = Class->GetInstance(0)->NodeById(Id);
        return node && node->GetClassFullName() == Name;
    }
    bool IsValueBox(std::int32_t Id) { return NodeNamed(Id, "IOBox (Value Advanced)"); }

    // Undo (or redo) until nothing is left, letting grouped replays run out;
    // the lines are checked after every step.
    void UndoAll() {
        for (int step = 1; Class->Document->GetHistoryPosition() > 1; ++step) {
            UndoPatchClass(Class, 0);
            while (Class->StepState != 0) Frame();
            Frame();
            if (!LinesRight("undo " + std::to_string(step))) return;
        }
    }
    void RedoAll() {
        for (int step = 1; Class->Document->GetRedoAction() != nullptr; ++step) {
            RedoPatchClass(Class, 0);
            while (Class->StepState != 0) Frame();
            Frame();
            if (!LinesRight("redo " + std::to_string(step))) return;
        }
    }
    // Count random edits, the lines checked after each.
    void RandomSteps(std::mt19937& Random, int Count) {
        for (int k = 0; k < Count; ++k) {
            RandomStep(Random);
            if (!LinesRight("edit " + std::to_string(k + 1))) return;
        }
    }

    // The node ids a view shows.
    static std::vector<std::int32_t> ShownIds(TKViewPatch* View) {
        std::vector<std::int32_t> ids;
        for (std::int32_t i = 0; i <= View->GetViewNodeLastIndex(); ++i)
            ids.push_back(View->GetViewNode(i)->Node->NodeId);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static std::vector<std::int32_t> NodeIds(TKPatch* Patch) {
        std::vector<std::int32_t> ids;
        for (std::int32_t i = 0; i < Patch->ChildCount(); ++i) ids.push_back(Patch->GetChild(i)->NodeId);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Every drawn link's line in View, by its ends; a link of the description
    // that the view does not draw has no points.
    static TKLinkLines Lines(TKViewPatch* View) {
        TKLinkLines lines;
        TKPatchAction* description = View->Patch->PatchClass->Document->GetPatchAction();
        for (TKLinkAction* l = description->FirstChildOfClass<TKLinkAction>(); l;
             l = description->NextChildOfClass<TKLinkAction>()) {
            std::vector<KFlowPoint>& points =
                lines[{l->GetSrcNodeId(), l->GetSrcPinName(), l->GetDstNodeId(), l->GetDstPinName()}];
            const std::int32_t src = View->IndexOfNodeId(l->GetSrcNodeId());
            const std::int32_t dst = View->IndexOfNodeId(l->GetDstNodeId());
            if (src < 0 || dst < 0) continue;
            TKViewPin* out = View->GetViewNode(src)->FindOutputPin(l->GetSrcPinName());
            TKViewPin* in = View->GetViewNode(dst)->FindInputPin(l->GetDstPinName());
            if (!out || !in) continue;
            for (const KFlowLink* drawn : in->PinFlowNode->InLinks)
                if (drawn->Org == out->PinFlowNode) points = drawn->Points;
        }
        return lines;
    }

    // The lines alone, in order (loading renumbers the nodes).
    static std::vector<std::vector<std::pair<float, float>>> Drawings(const TKLinkLines& Lines) {
        std::vector<std::vector<std::pair<float, float>>> drawings;
        for (const auto& [key, points] : Lines) {
            drawings.emplace_back();
            for (const KFlowPoint& p : points) drawings.back().emplace_back(p.X, p.Y);
        }
        std::sort(drawings.begin(), drawings.end());
        return drawings;
    }

    TKPatchClass* Class = nullptr;
    std::vector<TKViewPatch*> Views;
};

// A patch open in two windows: random edits (grouped ones among them, value
// boxes made by a right double click in either window), a save as Ctrl+S
// makes it, undo of all of them and redo of all of them. A user reported one
// node back in one window, the title still marked modified at the saved state
// and a saved file without nodes; and, after long sequences, a link's line
// away from its pins while the file was right. Every window shows every node
// and every line as before the undo, and the patch is at its saved state.
TEST_F(ViewUndoTest, RedoOfEverythingBringsBackEveryNodeAndLineInBothWindows) {
    OpenTwice();
    ASSERT_EQ(Views.size(), 2u);
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        RandomSteps(random, 60);
        const std::vector<std::int32_t> edited = NodeIds(Class->GetInstance(0));
        const TKLinkLines lines = Lines(Views[0]);
        for (TKViewPatch* view : Views) {
            ASSERT_EQ(ShownIds(view), edited);
            ASSERT_EQ(Drawings(Lines(view)), Drawings(lines));
        }
        Save();
        const std::string saved = LoadFileToString(Class->FileName);
        UndoAll();
        RedoAll();
        EXPECT_FALSE(Class->IsModified()) << "back at the saved state";
        for (TKViewPatch* view : Views) {
            EXPECT_EQ(ShownIds(view), edited);
            EXPECT_EQ(Drawings(Lines(view)), Drawings(lines));
        }
        Save();
        EXPECT_EQ(LoadFileToString(Class->FileName), saved);
        if (HasFailure()) break;
        UndoAll();
    }
}

// The lines after undo and redo of a long sequence are those a fresh load of
// the saved file draws.
TEST_F(ViewUndoTest, LinesAfterRedoAreThoseOfTheSavedFileLoadedAfresh) {
    OpenTwice();
    ASSERT_EQ(Views.size(), 2u);
    std::mt19937 random(7);
    RandomSteps(random, 150);
    Save();
    UndoAll();
    RedoAll();
    const TKLinkLines redone = Lines(Views[0]);
    EXPECT_EQ(Drawings(Lines(Views[1])), Drawings(redone));
    const std::string copy = WritePatch("fresh.znp", "");
    SaveStringToFile(LoadFileToString(Class->FileName), copy);
    Views.clear();
    TKViewPatch* fresh = Open(std::string("<NODE id=\"0\" nodename=\"fresh.znp\"/>"));
    ASSERT_NE(fresh, nullptr);
    auto* sub = dynamic_cast<TKPatch*>(fresh->Patch->GetChild(0));
    ASSERT_NE(sub, nullptr);
    sub->SetBounds(btWindow, MakeBounds(0, 0, 400 * 15, 300 * 15));
    sub->RequestComponentMode(cmInAWindow);
    auto* view = dynamic_cast<TKViewPatch*>(sub->Component);
    ASSERT_NE(view, nullptr);
    Frame();
    EXPECT_EQ(Drawings(Lines(view)), Drawings(redone));
}

// A link made again by clicks on its pins, as it is or with bend points,
// from either end, left a second line in the window it was made in: the
// patch holds the link once, no undo took the line away, and with two lines
// at the input neither end followed the pin when the node moved by undo
// or redo. A link that replaced another drew its end inside the input's box
// in the other window, where the old and the new line met at the input
// while the action was applied.
TEST_F(ViewUndoTest, ALinkMadeAgainOrReplacedIsOneLineAtItsPinsInBothWindows) {
    OpenTwice(Node(0, "AddOne (PatchTest)", 1500, 1500) + Node(1, "AddOne (PatchTest)", 4500, 1500) +
              Node(2, "Three (ViewTest)", 1500, 3000));
    ASSERT_EQ(Views.size(), 2u);
    TKPatch* instance = Class->GetInstance(0);
    ASSERT_EQ(instance->ChildCount(), 3);
    const std::int32_t first = instance->GetChild(0)->NodeId, second = instance->GetChild(1)->NodeId,
                       three = instance->GetChild(2)->NodeId;
    TKPatchAction* description = Class->Document->GetPatchAction();
    LinkByClicks(Views[0], first, three, "Input 1", false, 0);
    ASSERT_NE(description->GetLink(first, "Output", three, "Input 1"), nullptr);
    ASSERT_TRUE(LinesRight("the link made"));
    struct Again {
        std::size_t Window;
        bool FromInput;
        int Bends;
    };
    for (const Again& again :
         {Again{0, false, 0}, Again{0, true, 2}, Again{1, false, 1}, Again{1, true, 0}}) {
        FCounter.Advance(1.0);
        LinkByClicks(Views[again.Window], first, three, "Input 1", again.FromInput, again.Bends);
        ASSERT_TRUE(LinesRight(Format("made again in window %d, from the %s, %d bends", again.Window,
                                      again.FromInput ? "input" : "output", again.Bends)));
    }
    FCounter.Advance(1.0);
    LinkByClicks(Views[0], second, three, "Input 1", false, 0);
    ASSERT_NE(description->GetLink(second, "Output", three, "Input 1"), nullptr);
    ASSERT_TRUE(LinesRight("replaced"));
    FCounter.Advance(1.0);
    TKPatchAction* move = Class->NewPatchAction();
    move->AddNode(three)->AddBounds(btNode)->SetRect(MakeBounds(3000, 4500, 1575, 270));
    Perform(move);
    Frame();
    ASSERT_TRUE(LinesRight("moved"));
    UndoAll();
    RedoAll();
}

}  // namespace
}  // namespace zarn::test
