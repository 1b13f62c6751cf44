// The close question: one pass over every closing patch, "Save All" answering
// for the rest of the pass, Cancel keeping a patch open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../PatchFixture.h"
#include "core/patch/CloseQuestion.h"
#include "core/patch/PatchUIService.h"
#include "core/patch/Undo.h"

namespace zarn::test {
namespace {

class TKSaveScript : public TKScriptedPatchUIService {
public:
    TKSaveAnswer AskSave(const std::string& FileName, bool OfferSaveAll) override {
        Asked.push_back(FileName);
        Offered.push_back(OfferSaveAll);
        if (SaveAnswers.empty()) return taDontSave;
        TKSaveAnswer a = SaveAnswers.front();
        SaveAnswers.erase(SaveAnswers.begin());
        return a;
    }
    bool SavePatchClass(TKPatchClass* Class, bool SaveAs) override {
        Saved.push_back(Class->FileName);
        return IKPatchUIService::SavePatchClass(Class, SaveAs);
    }
    std::vector<TKSaveAnswer> SaveAnswers;
    std::vector<std::string> Asked, Saved;
    std::vector<bool> Offered;
};

class CloseQueryTest : public PatchTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        SetPatchUIService(&UI);
    }
    void TearDown() override {
        SetPatchUIService(nullptr);
        PatchTest::TearDown();
    }
    // Opens three top-level patches, each modified by a new node.
    void OpenThreeModified() {
        for (const char* name : {"a.znp", "b.znp", "c.znp"}) {
            const std::string file = WritePatch(name, "");
            TKPatchAction* open = GPatchFactory->SuperRootClass->NewPatchAction();
            open->AddNode()->SetNodeName(file);
            GPatchFactory->SuperRootClass->PerformAction(open, true, true);
            TKPatchClass* c = GPatchFactory->FindPatchClass(file);
            ASSERT_NE(c, nullptr);
            TKPatchAction* edit = c->NewPatchAction();
            edit->AddNode()->SetNodeName("AddOne (PatchTest)");
            Perform(edit);
            ASSERT_TRUE(c->IsModified());
            Classes.push_back(c);
        }
    }
    std::int32_t OpenCount() const { return GPatchFactory->SuperRoot->ChildCount(); }

    TKSaveScript UI;
    std::vector<TKPatchClass*> Classes;
};

TEST_F(CloseQueryTest, SaveAllAtTheFirstQuestionSavesEveryPatchAndAsksOnce) {
    OpenThreeModified();
    UI.SaveAnswers = {taSaveAll};
    {
        TKClosePass quitting;  // as quitting holds it around closing everything
        EXPECT_TRUE(GPatchFactory->CloseAllPatches());
    }
    ASSERT_EQ(UI.Asked.size(), 1u);
    EXPECT_TRUE(UI.Offered[0]);
    EXPECT_EQ(UI.Saved.size(), 3u);
    EXPECT_EQ(OpenCount(), 0);
    EXPECT_EQ(GClosePassDepth, 0);
    EXPECT_EQ(GClosePassMode, 3);
    // The saved files hold the new nodes.
    for (const char* name : {"a.znp", "b.znp", "c.znp"})
        EXPECT_NE(LoadFileToString(PathOf(name)).find("AddOne (PatchTest)"), std::string::npos) << name;
}

// A question closed without a button is a Cancel: nothing is saved and the
// patch stays; only Don't Save lets an unsaved patch go.
TEST_F(CloseQueryTest, CancelAndDismissingKeepThePatchDontSaveClosesIt) {
    OpenThreeModified();
    UI.SaveAnswers = {taDismissed, taCancel, taDontSave};
    {
        TKClosePass closing;
        GPatchFactory->CloseAllPatches();
    }
    EXPECT_EQ(UI.Asked.size(), 3u);
    EXPECT_TRUE(UI.Saved.empty());
    EXPECT_EQ(OpenCount(), 2);  // the ones answered by dismissing and with Cancel
    EXPECT_EQ(GClosePassDepth, 0);
    for (const char* name : {"a.znp", "b.znp", "c.znp"})
        EXPECT_EQ(LoadFileToString(PathOf(name)).find("AddOne (PatchTest)"), std::string::npos) << name;
}

// Without an editor nobody is asked: the patches close unsaved.
TEST_F(CloseQueryTest, WithoutAServiceNobodyIsAskedAndNothingIsSaved) {
    OpenThreeModified();
    SetPatchUIService(nullptr);
    {
        TKClosePass closing;
        EXPECT_TRUE(GPatchFactory->CloseAllPatches());
    }
    EXPECT_EQ(OpenCount(), 0);
    for (const char* name : {"a.znp", "b.znp", "c.znp"})
        EXPECT_EQ(LoadFileToString(PathOf(name)).find("AddOne (PatchTest)"), std::string::npos) << name;
}

// Undo and redo leave a patch unmodified only at the history position of its
// file: closing asks exactly when the patch differs from what was saved.
TEST_F(CloseQueryTest, AfterUndoAndRedoClosingAsksUnlessTheSavedStateIsBack) {
    struct TKCase {
        const char* Steps;  // e edit, s save, u undo, r redo
        bool Asked;
    };
    const TKCase cases[] = {
        {"esu", true},      // save, undo, close: the undo would be lost
        {"esur", false},    // back at the saved state
        {"eseu", false},    // the edit after saving taken back
        {"eesuur", true},   // one step short of the saved state
        {"esue", true},     // the saved state's step was dropped by a new edit
        {"esueuur", true},  //   and cannot come back
        {"eu", false},      // back at the file as it was opened
        {"", false},
    };
    EnsureUndo();
    for (const TKCase& c : cases) {
        const std::string file = WritePatch("undo.znp", "");
        TKPatchAction* open = GPatchFactory->SuperRootClass->NewPatchAction();
        open->AddNode()->SetNodeName(file);
        GPatchFactory->SuperRootClass->PerformAction(open, true, true);
        TKPatchClass* patch = GPatchFactory->FindPatchClass(file);
        ASSERT_NE(patch, nullptr);
        ASSERT_FALSE(patch->IsModified());
        for (const char* step = c.Steps; *step != 0; ++step) {
            FCounter.Advance(1.0);  // no grouping
            switch (*step) {
                case 'e': {
                    TKPatchAction* edit = patch->NewPatchAction();
                    edit->AddNode()->SetNodeName("AddOne (PatchTest)");
                    Perform(edit);
                    break;
                }
                case 's':
                    ASSERT_TRUE(patch->Save());
                    break;
                case 'u':
                    UndoPatchClass(patch, 0);
                    break;
                default:
                    RedoPatchClass(patch, 0);
                    break;
            }
        }
        UI.Asked.clear();
        UI.SaveAnswers = {taDontSave};
        {
            TKClosePass closing;
            GPatchFactory->CloseAllPatches();
        }
        EXPECT_EQ(UI.Asked.size(), c.Asked ? 1u : 0u) << c.Steps;
        ASSERT_EQ(OpenCount(), 0) << c.Steps;
    }
    DestroyUndo();
}

// A modified subpatch used twice, both uses deleted by one step. (Each use,
// asked on its own, saw the other still there: the patch went unsaved
// without a question.) The question comes once, for the last use; one use
// deleted alone asks nothing, as the others still show the patch.
TEST_F(CloseQueryTest, AModifiedSubpatchUsedTwiceAsksWhenBothUsesGoInOneStep) {
    const std::string sub = WritePatch("sub.znp", "");
    TKPatch* root = OpenRoot(WritePatch("root.znp",
                                        "<NODE nodename=\"sub.znp\" id=\"0\"/>"
                                        "<NODE nodename=\"sub.znp\" id=\"1\"/>"
                                        "<NODE nodename=\"sub.znp\" id=\"2\"/>"));
    ASSERT_NE(root, nullptr);
    TKPatchClass* subClass = GPatchFactory->FindPatchClass(sub);
    ASSERT_NE(subClass, nullptr);
    ASSERT_EQ(subClass->InstanceCount(), 3);
    TKPatchAction* edit = subClass->NewPatchAction();
    edit->AddNode()->SetNodeName("AddOne (PatchTest)");
    Perform(edit);
    ASSERT_TRUE(subClass->IsModified());
    auto remove = [&](std::vector<std::int32_t> Ids) {
        TKPatchAction* action = root->NewPatchAction();
        for (std::int32_t id : Ids) action->AddNode(root->GetChild(id)->NodeId)->SetDeleteMe();
        Perform(action);
    };
    remove({0});
    EXPECT_TRUE(UI.Asked.empty());
    ASSERT_EQ(root->ChildCount(), 2);
    // Cancel keeps the last use asked, and with it the patch.
    UI.SaveAnswers = {taCancel};
    remove({0, 1});
    EXPECT_EQ(UI.Asked, (std::vector<std::string>{sub}));
    ASSERT_EQ(root->ChildCount(), 1);
    EXPECT_TRUE(subClass->IsModified());
    UI.SaveAnswers = {taSave};
    remove({0});
    EXPECT_EQ(UI.Asked, (std::vector<std::string>{sub, sub}));
    EXPECT_EQ(root->ChildCount(), 0);
    EXPECT_EQ(UI.Saved, (std::vector<std::string>{sub}));
}

TEST_F(CloseQueryTest, SaveModeSavesTheNextClassWithoutAsking) {
    OpenThreeModified();
    GClosePassMode = 0;
    EXPECT_TRUE(PatchClassCloseQuery(Classes[1]));
    EXPECT_TRUE(UI.Asked.empty());
    ASSERT_EQ(UI.Saved.size(), 1u);
    EXPECT_EQ(UI.Saved[0], Classes[1]->FileName);
    EXPECT_EQ(GClosePassMode, 3);
    EXPECT_FALSE(Classes[1]->IsModified());
}

// Save (mode 0) of a patch whose subpatch is modified: each node was asked
// whether it might go, as at a close, and the subpatch brought the close
// question ("Save & Close"); the patch was written only once it was
// answered, and not at all after a Cancel. The save asks nothing of the
// close, writes the patch, and then asks whether the subpatch is saved too.
TEST_F(CloseQueryTest, ASaveWritesThePatchAndAsksWhetherItsModifiedSubpatchIsSavedToo) {
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        const std::string sub = WritePatch("sub.znp", "");
        const std::string inner = WritePatch("inner.znp", "");
        WritePatch("sub.znp", "<NODE nodename=\"inner.znp\" id=\"0\"/>");
        TKPatch* root = OpenRoot(WritePatch("root.znp", "<NODE nodename=\"sub.znp\" id=\"0\"/>"));
        ASSERT_NE(root, nullptr);
        TKPatchClass* subClass = GPatchFactory->FindPatchClass(sub);
        TKPatchClass* innerClass = GPatchFactory->FindPatchClass(inner);
        ASSERT_TRUE(subClass && innerClass);
        for (TKPatchClass* c : {root->PatchClass, innerClass}) {
            TKPatchAction* edit = c->NewPatchAction();
            edit->AddNode()->SetNodeName("AddOne (PatchTest)");
            Perform(edit);
        }
        UI.Asked.clear();
        UI.Saved.clear();
        UI.Questions.clear();
        UI.Answers = {answer};
        GClosePassMode = 0;
        EXPECT_TRUE(PatchClassCloseQuery(root->PatchClass));
        EXPECT_TRUE(UI.Asked.empty()) << "a close question came: " << UI.Asked[0];
        // Only the modified subpatch, however deep, is asked about.
        ASSERT_EQ(UI.Questions.size(), 1u);
        EXPECT_EQ(UI.Questions[0].Caption, "Save the subpatch too?");
        EXPECT_NE(UI.Questions[0].Text.find(inner), std::string::npos) << UI.Questions[0].Text;
        EXPECT_FALSE(root->PatchClass->IsModified());
        EXPECT_EQ(innerClass->IsModified(), !answer);
        const std::vector<std::string> saved =
            answer ? std::vector<std::string>{root->PatchClass->FileName, inner}
                   : std::vector<std::string>{root->PatchClass->FileName};
        EXPECT_EQ(UI.Saved, saved);
        EXPECT_EQ(OpenCount(), 1);
        EXPECT_EQ(GClosePassMode, 3);
        GPatchFactory->OpenRootPatch("");
    }
}

}  // namespace
}  // namespace zarn::test
