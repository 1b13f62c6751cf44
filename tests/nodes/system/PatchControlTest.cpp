// The patch control nodes on the headless patch layer: creating, replacing
// and deleting nodes by id as undoable edits, reading a patch's XML and
// applying XML to it, climbing the patch tree, facts about the own patch, and
// window mode and bounds as edits of the parent patch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../core/PatchFixture.h"
#include "core/patch/PatchUIService.h"
#include "core/patch/Undo.h"
#include "core/pins/SliceIndex.h"
#include "nodes/system/PatchControl.h"
#include "nodes/system/Register.h"
#include "utils/CommaText.h"
#include "utils/ScreenInfo.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

// Stand-ins for two value nodes with a pin name in common.
class TKPatchControlAddNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Add"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    TKPatchControlAddNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Input1 = TKValuePin::New(this, "Input 1", TKPinMethod(), cmpdInput, GValueReal);
        Input2 = TKValuePin::New(this, "Input 2", TKPinMethod(), cmpdInput, GValueReal);
        TKValuePin::New(this, "Output", TKPinMethod(), cmpdOutput, GValueReal);
    }
    TKValuePin* Input1;
    TKValuePin* Input2;
};
class TKPatchControlMultiplyNode : public TKPatchControlAddNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Multiply"; }
    using TKPatchControlAddNode::TKPatchControlAddNode;
};

// Answers the save question with Cancel.
class TKPatchControlCancelUI : public TKScriptedPatchUIService {
public:
    TKSaveAnswer AskSave(const std::string&, bool) override {
        ++Asked;
        return taCancel;
    }
    int Asked = 0;
};

class PatchControlTest : public PatchTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        InitSystemNodes();
        GNodeFactory->Register<TKPatchControlAddNode>();
        GNodeFactory->Register<TKPatchControlMultiplyNode>();
        EnsureUndo();
        SetPatchUIService(&UI);
    }
    void TearDown() override {
        SetPatchUIService(nullptr);
        GPatchFactory->CloseAllPatches();
        DestroyUndo();
        FinalizeSystemNodes();
        PatchTest::TearDown();
    }
    // A node of FullName made in Patch by an edit action.
    template <typename T = TKNode>
    T* AddNode(TKPatch* Patch, const std::string& FullName) {
        TKPatchAction* action = Patch->NewPatchAction();
        action->AddNode()->SetNodeName(FullName);
        Perform(action);
        auto* node = dynamic_cast<T*>(GLastCreatedNode);
        EXPECT_NE(node, nullptr) << FullName;
        return node;
    }
    static std::int32_t CountOf(TKPatch* Patch, const std::string& FullName) {
        std::int32_t n = 0;
        for (std::int32_t i = 0; i < Patch->ChildCount(); ++i)
            if (Patch->GetChild(i)->GetClassFullName() == FullName) ++n;
        return n;
    }
    bool LoggedText(TKLogSeverity Severity, const std::string& Text) const {
        for (const auto& e : FLog->Entries)
            if (e.first == Severity && e.second.find(Text) != std::string::npos) return true;
        return false;
    }
    // One slice holding Text (blanks split comma text).
    static void SetText(TKPin* Pin, const std::string& Text) {
        Pin->SetValuesText(JoinCommaText(std::vector<std::string>{Text}));
    }
    static double Value(TKPin* Pin, std::int32_t Slice = 0) {
        Pin->Update(true);
        return static_cast<TKBasicValuePin*>(Pin)->GetValue(Slice);
    }

    TKPatchControlCancelUI UI;
};

// ---------------------------------------------------------------------------
// CreateNode

TEST_F(PatchControlTest, CreateNodeMakesNodesByNameAsUndoableEdits) {
    TKPatch* root = OpenRoot(WritePatch("root.znp", ""));
    auto* create = AddNode<TKCreateNode>(root, "CreateNode (ZARN)");
    ASSERT_NE(create, nullptr);

    // "+" with a category becomes "Add (Value)"; a bare second slice is
    // looked up on its own ("Multiply" without a category is no node).
    create->NodeNamePin->SetValuesText(JoinCommaText(std::vector<std::string>{" + (Value)", "*"}));
    create->CreatePin->SetValuesText("1");
    Frame();
    // Read as the frame left it: pulling between frames would run the node again.
    ASSERT_EQ(create->CanCreatePin->SliceCount, 2);
    EXPECT_EQ(create->CanCreatePin->GetValue(0), 1);
    EXPECT_EQ(create->CanCreatePin->GetValue(1), 0);
    EXPECT_EQ(CountOf(root, "Add (Value)"), 1);
    EXPECT_EQ(CountOf(root, "Multiply (Value)"), 0);

    // -7 acts as -1; held for two more frames: a node in each.
    SetText(create->NodeNamePin, "+ (Value)");
    create->NodeIdPin->SetValuesText("-7");
    // Frames apart by more than the undo group window: three separate steps.
    FCounter.Advance(5);
    Frame();
    FCounter.Advance(5);
    Frame();
    create->CreatePin->SetValuesText("0");
    Frame();
    EXPECT_EQ(CountOf(root, "Add (Value)"), 3);
    UndoPatchClass(root->PatchClass, 0);
    EXPECT_EQ(CountOf(root, "Add (Value)"), 2) << "one undo removes the last";
}

TEST_F(PatchControlTest, CreateNodeReplacesANodeKeepingIdBoundsValuesAndLinks) {
    // Ids are renumbered on loading: the node is found by its linked input.
    TKPatch* root = OpenRoot(WritePatch(
        "root.znp",
        "<NODE id=\"5\" nodename=\"Add (Value)\"><BOUNDS type=\"Node\" left=\"300\" top=\"600\" width=\"900\" "
        "height=\"270\"/><PIN pinname=\"Input 1\" values=\"7\"/></NODE>"
        "<NODE id=\"2\" nodename=\"Add (Value)\"/>"
        "<LINK srcnodeid=\"2\" srcpinname=\"Output\" dstnodeid=\"5\" dstpinname=\"Input 2\"/>"));
    ASSERT_NE(root, nullptr);
    std::int32_t id = -1;
    for (std::int32_t i = 0; i < root->ChildCount(); ++i)
        if (auto* add = dynamic_cast<TKPatchControlAddNode*>(root->GetChild(i)); add && add->Input2->IsConnected())
            id = add->NodeId;
    ASSERT_GE(id, 0);
    auto* create = AddNode<TKCreateNode>(root, "CreateNode (ZARN)");
    const std::string before = root->PatchClass->SaveToString();
    SetText(create->NodeNamePin, "Multiply (Value)");
    create->NodeIdPin->SetValuesText(std::to_string(id));
    create->CreatePin->SetValuesText("1");
    Frame();
    create->CreatePin->SetValuesText("0");
    Frame();

    auto* node = dynamic_cast<TKPatchControlMultiplyNode*>(root->NodeById(id));
    ASSERT_NE(node, nullptr) << "the id holds a Multiply now";
    EXPECT_EQ(node->GetBounds(btNode), (TKBounds{300, 600, 900, 270}));
    EXPECT_EQ(node->Input1->GetValue(0), 7);
    EXPECT_TRUE(node->Input2->IsConnected());
    const std::string after = root->PatchClass->SaveToString();
    // The same description but for the class name (the node and its link may move within it).
    EXPECT_EQ(after.size(), before.size() + std::string("Multiply").size() - std::string("Add").size());
    EXPECT_NE(after.find("nodename=\"Multiply (Value)\""), std::string::npos);

    // An id the patch lacks changes nothing.
    create->NodeIdPin->SetValuesText("99");
    create->CreatePin->SetValuesText("1");
    Frame();
    EXPECT_TRUE(LoggedText(cmlError, "Can't replace existing node with id 99. Node not found!"));
    EXPECT_EQ(root->PatchClass->SaveToString(), after);
}

// ---------------------------------------------------------------------------
// DeleteNode

TEST_F(PatchControlTest, DeleteNodeAsksWhenToldAndKeepsTheNodeOnCancel) {
    WritePatch("sub.znp", "");
    TKPatch* root = OpenRoot(WritePatch("root.znp", "<NODE nodename=\"sub.znp\"/>"));
    auto* sub = ChildOf<TKPatch>(root);
    ASSERT_NE(sub, nullptr);
    const std::int32_t id = sub->NodeId;
    AddNode(sub, "Add (Value)");  // unsaved changes in the subpatch
    auto* del = AddNode<TKDeleteNode>(root, "DeleteNode (ZARN)");
    del->NodeIdPin->SetValuesText(std::to_string(id));
    del->QuerySavePin->SetValuesText("1");
    del->DeletePin->SetValuesText("1");
    Frame();
    EXPECT_EQ(UI.Asked, 1);
    EXPECT_EQ(del->DeletedPin->GetValue(0), 0);
    EXPECT_NE(root->NodeById(id), nullptr);

    del->QuerySavePin->SetValuesText("0");
    Frame();
    EXPECT_EQ(del->DeletedPin->GetValue(0), 1);
    EXPECT_EQ(root->NodeById(id), nullptr);
    EXPECT_EQ(UI.Asked, 1) << "without Query Save nobody is asked";
}

// Slices that name one patch find it once an evaluation, each slice still
// deleting its own node. Each slice may ask for an edit, so its count is held to the
// storage rule as CreateNode's is: sixteen million slices of one Parent Patch
// looked the name up (matching its case against the folders) sixteen million
// times and held the frame for minutes.
TEST_F(PatchControlTest, DeleteNodeFindsAPatchOnceAnEvaluationAndHoldsItsCountToTheStorageRule) {
    WritePatch("sub.znp", "<NODE nodename=\"Add (Value)\"/><NODE nodename=\"Add (Value)\"/>");
    TKPatch* root = OpenRoot(WritePatch("root.znp", "<NODE nodename=\"sub.znp\"/>"));
    auto* sub = ChildOf<TKPatch>(root);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->ChildCount(), 2);
    const std::int32_t first = sub->GetChild(0)->NodeId, second = sub->GetChild(1)->NodeId;
    auto* del = AddNode<TKDeleteNode>(root, "DeleteNode (ZARN)");
    SetText(del->ParentPatchPin, "sub.znp");
    del->NodeIdPin->SetValuesText(std::to_string(first) + ",9999," + std::to_string(second));
    del->DeletePin->SetValuesText("1");
    Frame();
    EXPECT_EQ(Value(del->DeletedPin, 0), 1);
    EXPECT_EQ(Value(del->DeletedPin, 2), 1);
    EXPECT_EQ(sub->ChildCount(), 0);

    SetStorageLimit(64 << 20);
    del->DeletePin->ForceSliceCount(8192);
    Frame();
    del->DeletedPin->Update(true);
    // Refused, the node keeps the outputs of its last frame.
    EXPECT_EQ(del->DeletedPin->SliceCount, 3);
    EXPECT_TRUE(LoggedText(cmlWarning, "8192 slices need 128 MB"));
    SetStorageLimit(0);
}

// ---------------------------------------------------------------------------
// GetPatch and SetPatch

TEST_F(PatchControlTest, GetPatchReportsEachHandEditOnceAndNotItsOwnSerialisation) {
    // A subpatch file node, whose name saving makes relative by an edit.
    WritePatch("sub.znp", "");
    TKPatch* root = OpenRoot(WritePatch("root.znp", "<NODE nodename=\"" + PathOf("sub.znp") + "\"/>"));
    auto* alias = AddNode<TKAliasNode>(root, "PatchAlias (ZARN)");
    auto* get = AddNode<TKGetPatchNode>(root, "GetPatch (ZARN)");
    auto* sink = AddNode<TKPTSinkNode>(root, "Sink (PatchTest)");
    ASSERT_TRUE(get->PatchPin->SetLink(alias->PatchPin, nullptr, true));
    ASSERT_TRUE(sink->Input->SetLink(get->HasChangedPin, nullptr, true));
    std::vector<double> changes;
    for (int f = 0; f < 3; ++f) {
        Frame();
        changes.push_back(sink->Last);
    }
    EXPECT_THAT(changes, ElementsAre(1, 0, 0));
    EXPECT_NE(get->DescriptionPin->GetString(0).find("GetPatch (ZARN)"), std::string::npos);

    AddNode(root, "Add (Value)");  // by hand
    changes.clear();
    for (int f = 0; f < 2; ++f) {
        Frame();
        changes.push_back(sink->Last);
    }
    EXPECT_THAT(changes, ElementsAre(1, 0));
    EXPECT_NE(get->DescriptionPin->GetString(0).find("Add (Value)"), std::string::npos);
}

TEST_F(PatchControlTest, SetPatchAppliesChangedTextOnlyAndReportsTextItCannotUse) {
    TKPatch* root = OpenRoot(WritePatch("root.znp", ""));
    auto* alias = AddNode<TKAliasNode>(root, "PatchAlias (ZARN)");
    auto* set = AddNode<TKSetPatchNode>(root, "SetPatch (ZARN)");
    ASSERT_TRUE(set->PatchPin->SetLink(alias->PatchPin, nullptr, true));
    set->XmlPin->SetValuesText(JoinCommaText(std::vector<std::string>{"<PATCH><NODE nodename=\"Add (Value)\"/></PATCH>"}));
    Frame();
    EXPECT_EQ(CountOf(root, "Add (Value)"), 1);
    Frame();
    Frame();
    EXPECT_EQ(CountOf(root, "Add (Value)"), 1) << "an unchanged text does nothing";

    set->XmlPin->SetValuesText(JoinCommaText(std::vector<std::string>{"<FOO><NODE nodename=\"Add (Value)\"/></FOO>"}));
    Frame();
    EXPECT_TRUE(LoggedText(cmlMessage, "Sorry: ZARN could not set these attributes."));
    EXPECT_EQ(CountOf(root, "Add (Value)"), 1);
}

// ---------------------------------------------------------------------------
// PatchAlias, Self, GetPatchMode and SetPatchMode

TEST_F(PatchControlTest, PatchAliasClimbsNoHigherThanTheRootPatch) {
    WritePatch("subsub.znp", "<NODE nodename=\"PatchAlias (ZARN)\"/>");
    WritePatch("sub.znp", "<NODE nodename=\"subsub.znp\"/>");
    TKPatch* root = OpenRoot(WritePatch("root.znp", "<NODE nodename=\"sub.znp\"/>"));
    auto* sub = ChildOf<TKPatch>(root);
    ASSERT_NE(sub, nullptr);
    auto* subsub = ChildOf<TKPatch>(sub);
    ASSERT_NE(subsub, nullptr);
    auto* alias = ChildOf<TKAliasNode>(subsub);
    ASSERT_NE(alias, nullptr);
    const struct {
        const char* Level;
        TKPatch* Expected;
    } cases[] = {{"0", subsub}, {"1", sub}, {"2", root}, {"5", root}, {"-3", subsub}};
    for (const auto& c : cases) {
        alias->LevelPin->SetValuesText(c.Level);
        EXPECT_EQ(alias->GetPatch(0), c.Expected) << c.Level;
    }
    // A top-level patch other than the root stops the climb at itself.
    auto* topAlias = AddNode<TKAliasNode>(root, "PatchAlias (ZARN)");
    topAlias->LevelPin->SetValuesText("3");
    EXPECT_EQ(topAlias->GetPatch(0), root);
}

TEST_F(PatchControlTest, SelfTellsInstancesNodesAndChanges) {
    WritePatch("sub.znp", "<NODE nodename=\"Self (ZARN)\"/><NODE nodename=\"Add (Value)\"/>");
    TKPatch* root =
        OpenRoot(WritePatch("root.znp", "<NODE nodename=\"sub.znp\"/><NODE nodename=\"sub.znp\"/>"));
    std::vector<TKPatch*> subs;
    for (std::int32_t i = 0; i < root->ChildCount(); ++i)
        if (auto* sub = dynamic_cast<TKPatch*>(root->GetChild(i))) subs.push_back(sub);
    ASSERT_EQ(subs.size(), 2u);
    std::vector<double> indices;
    for (TKPatch* sub : subs) {
        auto* self = ChildOf<TKSelfNode>(sub);
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(Value(self->InstanceCountPin), 2);
        indices.push_back(Value(self->InstanceIndexPin));
        EXPECT_EQ(Value(self->NodeCountPin), 2);
        EXPECT_EQ(Value(self->IsChangedPin), 0);
        self->FilenamePin->Update(true);
        EXPECT_EQ(self->FilenamePin->GetString(0), PathOf("sub.znp"));
    }
    EXPECT_THAT(indices, ElementsAre(0, 1));
}

TEST_F(PatchControlTest, SetPatchModeWritesOnlyTheChangedGroupInTwips) {
    WritePatch("sub.znp", "<NODE nodename=\"SetPatchMode (ZARN)\"/><NODE nodename=\"GetPatchMode (ZARN)\"/>");
    TKPatch* root = OpenRoot(WritePatch("root.znp", "<NODE nodename=\"sub.znp\"/>"));
    auto* sub = ChildOf<TKPatch>(root);
    ASSERT_NE(sub, nullptr);
    auto* set = ChildOf<TKSetPatchComponentModeNode>(sub);
    auto* get = ChildOf<TKGetPatchComponentModeNode>(sub);
    ASSERT_TRUE(set && get);
    Frame();  // the first frame takes the values the pins were created with

    std::vector<std::string> performed;
    struct TKRecorder {
        std::vector<std::string>* Out;
        void Performed(void*, const TKVariant& Value) {
            auto* action = VariantObject<TKPatchAction>(Value);
            for (std::int32_t i = 0; i < action->ChildCount(); ++i)
                if (auto* node = dynamic_cast<TKNodeAction*>(action->GetChild(i)))
                    for (std::int32_t k = 0; k < node->ChildCount(); ++k)
                        if (auto* bounds = dynamic_cast<TKBoundsAction*>(node->GetChild(k)))
                            Out->push_back(bounds->GetAttribute("type") + " " + bounds->GetAttribute("left") + " " +
                                           bounds->GetAttribute("top") + " " + bounds->GetAttribute("width") + " " +
                                           bounds->GetAttribute("height"));
        }
    } recorder{&performed};
    root->PatchClass->OnActionPerformed.Subscribe(KMethod::Of<&TKRecorder::Performed>(&recorder));
    set->Groups[2]->Pins[0]->SetValuesText("21");
    Frame();
    Frame();
    root->PatchClass->OnActionPerformed.Unsubscribe(KMethod::Of<&TKRecorder::Performed>(&recorder));
    const int t = TwipsPerPixelInt;
    EXPECT_THAT(performed, ElementsAre("Window " + std::to_string(21 * t) + " " + std::to_string(200 * t) + " 0 0"));
    get->ModePin->Update(true);
    EXPECT_EQ(get->Groups[2]->GetRect(0).Left, 21);
}

// ---------------------------------------------------------------------------
// Every class of the family

TEST_F(PatchControlTest, EveryPatchControlNodeSurvivesDefaultsAndEmptySpreads) {
    TKPatch* root = OpenRoot(WritePatch("root.znp", ""));
    for (const char* name : {"CreateNode (ZARN)", "DeleteNode (ZARN)", "GetPatch (ZARN)", "SetPatch (ZARN)",
                             "PatchAlias (ZARN)", "Self (ZARN)", "GetPatchMode (ZARN)", "SetPatchMode (ZARN)"}) {
        SCOPED_TRACE(name);
        TKNode* node = AddNode(root, name);
        ASSERT_NE(node, nullptr);
        const auto pull = [&] {
            for (std::int32_t i = 0; i < node->Outputs.Count(); ++i) {
                TKPin* pin = node->Outputs.Get(i);
                pin->Update(true);
                for (std::int32_t s = 0; s < pin->SliceCount; ++s) (void)pin->GetSliceText(s);
            }
        };
        Frame();
        pull();
        for (std::int32_t i = 0; i < node->Inputs.Count(); ++i)
            if (node->Inputs.Get(i) != node->DescriptiveNamePin) node->Inputs.Get(i)->ForceSliceCount(0);
        Frame();
        pull();
        Frame();
        pull();
    }
}

}  // namespace
}  // namespace zarn::test
