// A PIN's values and slice indices survive saving, reloading, undo and redo.
//
// The story: a PIN read with "slices" kept those indices after the pin had
// written all its values into the element, so the next save held
// values="1,0,-2.5,0" slices="0,2", the next load sent value 1 to slice 2 and
// lost -2.5, and an undo of a full edit following a one-slice edit rotated the
// values (4,1,20,3 instead of 1,20,3,4).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../PatchFixture.h"
#include "core/patch/Undo.h"
#include "core/pins/ValuePin.h"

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

}  // namespace
}  // namespace zarn::test
