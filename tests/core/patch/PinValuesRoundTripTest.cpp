// A PIN's values and slice indices survive saving, reloading, undo and redo.
//
// The story: a PIN read with "slices" kept those indices after the pin had
// written all its values into the element, so the next save held
// values="1,0,-2.5,0" slices="0,2", the next load sent value 1 to slice 2 and
// lost -2.5, and an undo of a full edit following a one-slice edit rotated the
// values (4,1,20,3 instead of 1,20,3,4).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../PatchFixture.h"
#include "core/patch/Undo.h"
#include "core/pins/NodePin.h"
#include "core/pins/ValuePin.h"
#include "core/types/SubType.h"

namespace zarn::test {
namespace {

class PinValuesRoundTrip : public PatchTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        EnsureUndo();
    }
    void TearDown() override {
        DestroyUndo();
        PatchTest::TearDown();
    }
    // Opens a patch of one AddOne node whose Input PIN is Pin (its attributes).
    TKPTAddOneNode* Open(const std::string& Name, const std::string& Pin) {
        const std::string file =
            WritePatch(Name, "<NODE id=\"0\" nodename=\"AddOne (PatchTest)\"><PIN pinname=\"Input\" " + Pin +
                                 "/></NODE>");
        TKPatch* root = OpenRoot(file);
        EXPECT_NE(root, nullptr);
        return root ? ChildOf<TKPTAddOneNode>(root) : nullptr;
    }
    static std::vector<double> Values(TKPTAddOneNode* Node) {
        std::vector<double> values;
        for (std::int32_t i = 0; i < Node->Input->SliceCount; ++i) values.push_back(Node->Input->GetValue(i));
        return values;
    }
    // Saves the root patch into its own file and returns the Input PIN's text there.
    std::string SaveAndReadPin() {
        TKPatchClass* patchClass = GPatchFactory->RootPatchClass;
        EXPECT_TRUE(patchClass->Save());
        const std::string text = LoadFileToString(patchClass->FileName);
        const std::size_t at = text.find("<PIN pinname=\"Input\"");
        return at == std::string::npos ? std::string() : text.substr(at, text.find("/>", at) - at + 2);
    }
    // A PIN edit of the node's Input.
    void EditPin(TKNode* Node, std::int32_t SliceCount, const std::vector<std::string>& Values,
                 const std::vector<std::int32_t>& Slices) {
        FCounter.Advance(1.0);  // a step of its own, not grouped with the one before
        TKPatchAction* action = GPatchFactory->RootPatch->NewPatchAction();
        TKPinAction* pin = action->AddNode(Node->NodeId)->AddPin("Input");
        pin->SetSliceCount(SliceCount);
        for (const std::string& v : Values) pin->AddValue(v);
        for (std::int32_t s : Slices) pin->AddSliceIndex(s);
        Perform(action);
    }
};

// The three codings of "slices": none (value i mod n to slice i), one index s
// (value i to slice (s + i) mod c) and several (value i mod n to index i).
TEST_F(PinValuesRoundTrip, SaveReloadSaveKeepsTheEffectiveValues) {
    struct Case {
        const char* Pin;
        std::vector<double> Expected;
    };
    const std::vector<Case> cases = {
        {"slicecount=\"4\" values=\"1,-2.5\" slices=\"0,2\"", {1, 0, -2.5, 0}},
        {"slicecount=\"3\" values=\"1,2\"", {1, 2, 1}},
        {"slicecount=\"4\" values=\"7,8\" slices=\"3\"", {8, 0, 0, 7}},
        {"slicecount=\"5\" values=\"5,6,7\" slices=\"4,1,7\"", {0, 6, 7, 0, 5}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Pin);
        const std::string name = "case" + std::to_string(n++) + ".znp";
        TKPTAddOneNode* node = Open(name, c.Pin);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(Values(node), c.Expected);
        const std::string saved = SaveAndReadPin();
        EXPECT_EQ(saved.find("slices"), std::string::npos) << saved;

        // Reloaded, it holds the same; saved again, the same text.
        const std::size_t head = std::string("<PIN pinname=\"Input\"").size();
        node = Open(name + ".again.znp", saved.substr(head, saved.size() - head - 2));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(Values(node), c.Expected);
        EXPECT_EQ(SaveAndReadPin(), saved);
    }
}

TEST_F(PinValuesRoundTrip, UndoOfAFullEditAfterAOneSliceEditGivesBackThatEdit) {
    TKPTAddOneNode* node = Open("undo.znp", "slicecount=\"4\" values=\"1,2,3,4\"");
    ASSERT_NE(node, nullptr);
    TKPatchClass* patchClass = GPatchFactory->RootPatchClass;
    EditPin(node, 4, {"20"}, {1});  // the shape a reset of one slice builds
    ASSERT_EQ(Values(node), (std::vector<double>{1, 20, 3, 4}));
    EditPin(node, 4, {"9", "9", "9", "9"}, {});
    UndoPatchClass(patchClass, 0);
    EXPECT_EQ(Values(node), (std::vector<double>{1, 20, 3, 4}));
    RedoPatchClass(patchClass, 0);
    EXPECT_EQ(Values(node), (std::vector<double>{9, 9, 9, 9}));
    UndoPatchClass(patchClass, 0);
    UndoPatchClass(patchClass, 0);
    EXPECT_EQ(Values(node), (std::vector<double>{1, 2, 3, 4}));
    RedoPatchClass(patchClass, 0);
    EXPECT_EQ(Values(node), (std::vector<double>{1, 20, 3, 4}));
}

// Each coding, edited in, then overwritten, undone and redone.
TEST_F(PinValuesRoundTrip, EditUndoRedoOfEachCodingGivesTheSameValues) {
    struct Case {
        std::vector<std::string> Values;
        std::vector<std::int32_t> Slices;
        std::vector<double> Expected;
    };
    const std::vector<Case> cases = {
        {{"1", "-2.5"}, {0, 2}, {1, 2, -2.5, 4}},
        {{"5", "6"}, {}, {5, 6, 5, 6}},
        {{"7", "8"}, {3}, {8, 2, 3, 7}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        TKPTAddOneNode* node =
            Open("edit" + std::to_string(n++) + ".znp", "slicecount=\"4\" values=\"1,2,3,4\"");
        ASSERT_NE(node, nullptr);
        TKPatchClass* patchClass = GPatchFactory->RootPatchClass;
        EditPin(node, 4, c.Values, c.Slices);
        EXPECT_EQ(Values(node), c.Expected);
        EditPin(node, 4, {"0"}, {});
        UndoPatchClass(patchClass, 0);
        EXPECT_EQ(Values(node), c.Expected);
        UndoPatchClass(patchClass, 0);
        EXPECT_EQ(Values(node), (std::vector<double>{1, 2, 3, 4}));
        RedoPatchClass(patchClass, 0);
        EXPECT_EQ(Values(node), c.Expected);
        // Saved and reloaded, the same.
        const std::string saved = SaveAndReadPin();
        EXPECT_EQ(saved.find("slices"), std::string::npos) << saved;
    }
}

// What a file's PIN says is what it loads to, and the first save is the text
// every later save writes. The story: an empty spread was saved without its
// count and came back as one slice 0; a PIN written values-first was saved
// count-first once and so changed on the first save.
TEST_F(PinValuesRoundTrip, TheFirstSaveIsWhatEverySaveWrites) {
    struct Case {
        const char* Pin;
        const char* Saved;
        std::vector<double> Expected;
    };
    const std::vector<Case> cases = {
        // Files written before: the values of an empty spread are dropped.
        {"slicecount=\"0\" values=\"5\"", "slicecount=\"0\"", {}},
        {"slicecount=\"0\"", "slicecount=\"0\"", {}},
        {"values=\"5\" slicecount=\"1\"", "values=\"5\" slicecount=\"1\"", {5}},
        {"slices=\"1\" values=\"7\" slicecount=\"2\"", "values=\"0,7\" slicecount=\"2\"", {0, 7}},
        {"slicecount=\"2\" values=\"3,4\"", "slicecount=\"2\" values=\"3,4\"", {3, 4}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Pin);
        const std::string name = "first" + std::to_string(n++) + ".znp";
        TKPTAddOneNode* node = Open(name, c.Pin);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(Values(node), c.Expected);
        const std::string saved = SaveAndReadPin();
        EXPECT_EQ(saved, std::string("<PIN pinname=\"Input\" ") + c.Saved + "/>");
        node = Open(name + ".again.znp", c.Saved);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(Values(node), c.Expected);
        EXPECT_EQ(SaveAndReadPin(), saved);
    }
}

// Undo gives back what a loaded pin held before the steps: the slices the
// file named and, for the others, the pin's defaults. The story: a step that
// changed only the count recorded the values read before the new count was
// prepared, and undo left the slices the file did not name at the edited
// values; the whole description came back with attributes the file lacked.
TEST_F(PinValuesRoundTrip, UndoOfEditsOfAPartlyNamedPinGivesBackTheLoadedPin) {
    TKPTAddOneNode* node = Open("partly.znp", "slicecount=\"2\" slices=\"1\" values=\"8\"");
    ASSERT_NE(node, nullptr);
    TKPatchClass* patchClass = GPatchFactory->RootPatchClass;
    const std::string loaded = patchClass->SaveToString();
    EditPin(node, 2, {"20"}, {0});
    EditPin(node, 4, {}, {});  // the count alone
    ASSERT_EQ(Values(node), (std::vector<double>{20, 8, 20, 8}));
    const std::string edited = patchClass->SaveToString();
    UndoPatchClass(patchClass, 0);
    EXPECT_EQ(Values(node), (std::vector<double>{20, 8}));
    UndoPatchClass(patchClass, 0);
    EXPECT_EQ(Values(node), (std::vector<double>{0, 8}));
    EXPECT_EQ(patchClass->SaveToString(), loaded);
    RedoPatchClass(patchClass, 0);
    RedoPatchClass(patchClass, 0);
    EXPECT_EQ(Values(node), (std::vector<double>{20, 8, 20, 8}));
    EXPECT_EQ(patchClass->SaveToString(), edited);
}

// A link into an input drops its values; undoing the link gives them back.
TEST_F(PinValuesRoundTrip, UndoOfALinkGivesBackTheValuesItDropped) {
    const std::string file = WritePatch(
        "linked.znp",
        "<NODE id=\"1\" nodename=\"AddOne (PatchTest)\"><PIN pinname=\"Input\" slicecount=\"1\" values=\"40\"/>"
        "</NODE><NODE id=\"0\" nodename=\"AddOne (PatchTest)\"><PIN pinname=\"Input\" slicecount=\"3\" "
        "values=\"1,2,7\"/></NODE>");
    TKPatch* root = OpenRoot(file);
    ASSERT_NE(root, nullptr);
    TKPatchClass* patchClass = root->PatchClass;
    // The nodes are created in the file's order.
    TKPTAddOneNode* source = dynamic_cast<TKPTAddOneNode*>(root->GetChild(0));
    TKPTAddOneNode* target = dynamic_cast<TKPTAddOneNode*>(root->GetChild(1));
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(Values(target), (std::vector<double>{1, 2, 7}));
    const std::string loaded = patchClass->SaveToString();
    FCounter.Advance(1.0);
    TKPatchAction* action = root->NewPatchAction();
    TKLinkAction* link = action->AddLink();
    link->SetSrcNodeId(source->NodeId);
    link->SetSrcPinName("Output");
    link->SetDstNodeId(target->NodeId);
    link->SetDstPinName("Input");
    Perform(action);
    ASSERT_TRUE(target->Input->IsConnected());
    Frame();
    UndoPatchClass(patchClass, 0);
    EXPECT_FALSE(target->Input->IsConnected());
    EXPECT_EQ(Values(target), (std::vector<double>{1, 2, 7}));
    EXPECT_EQ(patchClass->SaveToString(), loaded);
}

// "Chain (PatchTest)": a node input in the node's slice mode and a node
// output of the node's count, as a transform's "Transform In" and
// "Transform Out".
class TKPTChainNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Chain"; }
    static std::string GetCategory(const TKNodeClass&) { return "PatchTest"; }
    TKPTChainNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        In = TKNodePin::New(this, "Transform In", TKPinMethod(), KMethod(), KMethod(), cmpdInput, &FInType);
        Out =
            TKNodePin::New(this, "Transform Out", TKPinMethod(), KMethod(), KMethod(), cmpdOutput, &FOutType);
    }
    TKNodePin* In;
    TKNodePin* Out;

private:
    TKNodeSubType FInType{{}, {}, "chain in"};
    TKNodeSubType FOutType{{}, {}, "chain out"};
};

// Node pins have no text form, and an unlinked node input has one slice. The
// story: a file's slicecount="16777216" on a Translate's unlinked "Transform
// In" made the node put out as many transforms (2.7 GB, a first frame of
// 28 s), and a count of 100,000 was saved again as slicecount="100000"
// values="||". The count and the values of such a PIN are ignored on load,
// no save writes them, and no values text sets them.
TEST_F(PinValuesRoundTrip, ANodeInputTakesNoCountAPatchFileGivesIt) {
    GNodeFactory->Register<TKPTChainNode>();
    const char* pins[] = {
        "slicecount=\"16777216\" values=\"x\"",
        "slicecount=\"100000\" values=\"||\"",
        "slicecount=\"0\"",
        "values=\"a,b,c\" slicecount=\"3\" slices=\"2\"",
    };
    int n = 0;
    for (const char* pin : pins) {
        SCOPED_TRACE(pin);
        const std::string name = "chain" + std::to_string(n++) + ".znp";
        const std::string file = WritePatch(
            name,
            std::string("<NODE id=\"0\" nodename=\"Chain (PatchTest)\"><PIN pinname=\"Transform In\" ") +
                pin + "/></NODE>");
        TKPatch* root = OpenRoot(file);
        ASSERT_NE(root, nullptr);
        auto* node = ChildOf<TKPTChainNode>(root);
        ASSERT_NE(node, nullptr);
        Frame();
        EXPECT_EQ(node->In->SliceCount, 1);
        EXPECT_EQ(node->SliceCount, 1);
        EXPECT_EQ(node->Out->GetSliceCount(), 1);
        TKPatchClass* patchClass = GPatchFactory->RootPatchClass;
        ASSERT_TRUE(patchClass->Save());
        const std::string saved = LoadFileToString(patchClass->FileName);
        const std::size_t at = saved.find("<PIN pinname=\"Transform In\"");
        const std::string element = at == std::string::npos ? "" : saved.substr(at, saved.find('>', at) - at);
        EXPECT_EQ(element.find("slicecount"), std::string::npos) << saved;
        EXPECT_EQ(element.find("values"), std::string::npos) << saved;
        // Reloaded from what was saved, the same.
        const std::string savedFile = patchClass->FileName;
        ASSERT_NE(OpenRoot(savedFile), nullptr);
        node = ChildOf<TKPTChainNode>(GPatchFactory->RootPatch);
        ASSERT_NE(node, nullptr);
        Frame();
        EXPECT_EQ(node->SliceCount, 1);
        // Nor does a text given it (an edit, a cluster peer's values).
        node->In->SetValuesText("a,b,c");
        Frame();
        EXPECT_EQ(node->In->SliceCount, 1);
    }
    // Linked, the same: the link gives the count, and no save writes one.
    const std::string file = WritePatch(
        "linked.znp",
        "<NODE id=\"0\" nodename=\"Chain (PatchTest)\"/><NODE id=\"1\" nodename=\"Chain (PatchTest)\">"
        "<PIN pinname=\"Transform In\" slicecount=\"16777216\" values=\"x\"/></NODE>"
        "<LINK srcnodeid=\"0\" srcpinname=\"Transform Out\" dstnodeid=\"1\" dstpinname=\"Transform In\"/>");
    ASSERT_NE(OpenRoot(file), nullptr);
    Frame();
    TKPatchClass* patchClass = GPatchFactory->RootPatchClass;
    ASSERT_TRUE(patchClass->Save());
    const std::string saved = LoadFileToString(patchClass->FileName);
    EXPECT_NE(saved.find("<LINK"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("slicecount"), std::string::npos) << saved;
}

// A value a file holds is never lost to a neighbour's bad text. Before, a
// node's bounds were read as integers only: left="900.0" (or "9e2") threw,
// the node's pins were never set, the box showed 0 in place of 5, the title
// showed no change, and an untouched save wrote values="0" over values="5".
// A value pin's "0x10" was read as 0 without a word. Bounds are now read as
// numbers (rounded); a text no reader takes is said in a line and the patch
// shows that it differs from its file.
TEST_F(PinValuesRoundTrip, ATextThatIsNoNumberNeverTakesItsNeighboursValues) {
    const struct {
        const char* Left;
        const char* Values;
        std::vector<double> Read;
        std::int32_t Left_;  // the node's left bound read; -1: none read (the default stays)
        const char* Said;    // the warning's end; empty: none
    } cases[] = {
        {"900.0", "5", {5}, 900, ""},
        {"9e2", "5", {5}, 900, ""},
        {"899.5", "5", {5}, 900, ""},
        {"-3.5", "5", {5}, -4, ""},
        {"1e12", "5", {5}, 2147483647, ""},
        {"abc", "5", {5}, -1, "'abc' is no number; it is read as absent."},
        {"900", "1,0x10,1e3", {1, 0, 1000}, 900, "'0x10' is no number; it is read as 0."},
        {"900", "1e3,-0,0.1000,1E+03,.5,5.,inf", {1000, 0, 0.1, 1000, 0.5, 5, INFINITY}, 900, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Left) + " / " + c.Values);
        FLog->Entries.clear();
        const std::string file = WritePatch(
            "bounds" + std::to_string(n++) + ".znp",
            std::string("<NODE id=\"0\" nodename=\"AddOne (PatchTest)\"><BOUNDS type=\"Node\" left=\"") + c.Left +
                "\" top=\"100\" width=\"300\" height=\"200\"/><PIN pinname=\"Input\" slicecount=\"" + std::to_string(c.Read.size()) + "\" values=\"" + c.Values +
                "\"/></NODE>");
        TKPatch* root = OpenRoot(file);
        ASSERT_NE(root, nullptr);
        auto* node = ChildOf<TKPTAddOneNode>(root);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(Values(node), c.Read);
        if (c.Left_ != -1) EXPECT_EQ(node->GetBounds(btNode).Left, c.Left_);
        EXPECT_EQ(node->GetBounds(btNode).Top, 100);
        const bool said = *c.Said != '\0';
        EXPECT_EQ(GPatchFactory->RootPatchClass->IsModified(), said);
        if (said) {
            EXPECT_TRUE(std::any_of(FLog->Entries.begin(), FLog->Entries.end(), [&](const auto& e) {
                return e.first == cmlWarning && e.second.ends_with(c.Said);
            }));
        } else {
            for (const auto& e : FLog->Entries) EXPECT_NE(e.first, cmlWarning) << e.second;
        }
        // An untouched save keeps every value the file held that was read.
        ASSERT_TRUE(GPatchFactory->RootPatchClass->Save());
        const std::string saved = LoadFileToString(file);
        if (c.Read.size() == 1) EXPECT_NE(saved.find("values=\"5\""), std::string::npos) << saved;
    }
}

}  // namespace
}  // namespace zarn::test
