#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../NodeFixture.h"
#include "core/startup/CommandLine.h"
#include "core/node/Globals.h"
#include "core/runtime/IdleTimer.h"
#include "core/patch/PatchDocument.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

// Editor windows are opaque to the core: any distinct addresses do.
TKDockForm* Form(int& Storage) { return reinterpret_cast<TKDockForm*>(&Storage); }

// The editor as the globals see it: which windows are patch windows or
// renderers, and every call made.
struct TKGlobalsFakeEditor : IKEditorHooks {
    std::vector<TKDockForm*> PatchForms;
    std::vector<TKDockForm*> Renderers;
    std::vector<std::string> Calls;
    TKDockForm* Attached = nullptr;

    bool IsPatchWindow(TKDockForm* F) override {
        return std::find(PatchForms.begin(), PatchForms.end(), F) != PatchForms.end();
    }
    bool IsRendererWindow(TKDockForm* F) override {
        return std::find(Renderers.begin(), Renderers.end(), F) != Renderers.end();
    }
    bool ShowsPatchClass(TKDockForm* F, TKPatchClass* Class) override {
        return IsPatchWindow(F) && Class == reinterpret_cast<TKPatchClass*>(F);
    }
    void AttachTempComponents(TKDockForm* F) override { Attached = F; }
    void HideInfo() override { Calls.push_back("hide info"); }
    void BringApplicationToFront() override { Calls.push_back("to front"); }
    void RestoreDefaultCursor() override { Calls.push_back("cursor"); }
    void RunMainMenuAction(std::string_view Name) override { Calls.push_back("action " + std::string(Name)); }
    void QuitExecute() override { Calls.push_back("quit"); }
    void ShowForm(TKDockForm*) override { Calls.push_back("show form"); }
    void RefreshNodeBrowser() override { Calls.push_back("refresh browser"); }
};

class GlobalsTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        SetEditorHooks(&Editor);
    }
    void TearDown() override {
        SetEditorHooks(nullptr);
        SetRootPatchService(nullptr);
        NodeTest::TearDown();
        DestroyCommandLine();
    }
    TKGlobalsFakeEditor Editor;
};

TEST(ParseVersionTest, MarkersNumbersAndFailures) {
    struct TKCase {
        const char* Text;
        TKVersion Expected;
    };
    const TKCase cases[] = {
        {"33beta13", {33, 13, 0, 0, 1, 0, 0}}, {"33special2.5", {33, 2, 5, 0, 0, 0, 1}},
        {"33.4", {33, 4, 0, 0, 0, 0, 0}},      {"40debug1.2", {40, 1, 2, 1, 0, 0, 0}},
        {"40alpha", {40, 0, 0, 0, 0, 1, 0}},   {"40", {40, 0, 0, 0, 0, 0, 0}},
    };
    for (const TKCase& c : cases) {
        TKVersion v;
        ParseVersion(c.Text, v);
        EXPECT_EQ(v.Major, c.Expected.Major) << c.Text;
        EXPECT_EQ(v.Minor, c.Expected.Minor) << c.Text;
        EXPECT_EQ(v.Build, c.Expected.Build) << c.Text;
        EXPECT_EQ(v.Debug, c.Expected.Debug) << c.Text;
        EXPECT_EQ(v.Beta, c.Expected.Beta) << c.Text;
        EXPECT_EQ(v.Alpha, c.Expected.Alpha) << c.Text;
        EXPECT_EQ(v.Special, c.Expected.Special) << c.Text;
    }
}

TEST_F(GlobalsTest, UnparsableVersionIsLoggedAndKeepsWhatWasRead) {
    TKVersion v{7, 8, 9, 1, 1, 1, 1};
    ParseVersion("x3beta1", v);
    EXPECT_TRUE(Logged(cmlError, "couldn't parse version."));
    // Only the three flags are cleared before the major number fails.
    EXPECT_EQ(v.Major, 7);
    EXPECT_EQ(v.Minor, 8);
    EXPECT_EQ(v.Beta, 1);
    EXPECT_EQ(v.Debug + v.Alpha + v.Special, 0);

    TKVersion w;
    ParseVersion("33beta1x", w);
    EXPECT_EQ(w.Major, 33);
    EXPECT_EQ(w.Beta, 1);
    EXPECT_EQ(w.Minor, 0);
}

TEST_F(GlobalsTest, VersionTextsAndDocumentTypeIds) {
    EXPECT_EQ(GGlobals->Version.Major, 33);
    EXPECT_EQ(GGlobals->Version.Beta, 1);
    std::string id;
    GGlobals->GetVersionDTD(id);
    EXPECT_EQ(id, "http://zarn.example.org/versions/zarn33beta13.dtd");
    EXPECT_EQ(GetPatchFileIds().VersionDTD, id) << "patch documents write the running version";
    std::string version;
    DTDToVersion(id, version);
    EXPECT_EQ(version, "33beta13");
    DTDToVersion("http://lab.zarn.example.net/versions/zarn33beta7.dtd", version);
    EXPECT_EQ(version, "33beta7");
    std::string local;
    GGlobals->GetLocalVersionDTD(local);
    EXPECT_TRUE(local.ends_with("/bin/33beta13.dtd")) << local;
}

TEST_F(GlobalsTest, ActivationSetsTheFramePeriod) {
    GApplication->AppDeactivate(nullptr);
    EXPECT_EQ(GGlobals->AppActive, 0);
    EXPECT_DOUBLE_EQ(GMainloop->Period, 1.0 / 30.0);
    EXPECT_THAT(Editor.Calls, ElementsAre("hide info", "cursor"));
    Editor.Calls.clear();
    GApplication->AppActivate(nullptr);
    EXPECT_EQ(GGlobals->AppActive, 1);
    EXPECT_DOUBLE_EQ(GMainloop->Period, 1.0 / 120.0);
    EXPECT_THAT(Editor.Calls, ElementsAre("to front"));
}

TEST_F(GlobalsTest, UnhandledExceptionsAreLogged) {
    GApplication->AppException(nullptr, "TKViewPatch", std::runtime_error("boom"));
    EXPECT_TRUE(Logged(cmlError, "Error caught in the act: TKViewPatch : boom"));
}

TEST_F(GlobalsTest, CommandLineChangesAreAnnounced) {
    struct TKCounter {
        int Calls = 0;
        void* Sender = nullptr;
        void Handle(void* S, const TKVariant&) {
            ++Calls;
            Sender = S;
        }
    } counter;
    GGlobals->OnCommandLineChanged.Subscribe(KMethod::Of<&TKCounter::Handle>(&counter));
    GCommandLine->Parse("zarn /o a.znp", false);
    EXPECT_EQ(counter.Calls, 1);
    EXPECT_EQ(counter.Sender, GGlobals);
}

TEST_F(GlobalsTest, RemovingTheActiveDockFormActivatesTheFirst) {
    int patchStorage = 0;
    int rendererStorage = 0;
    int otherStorage = 0;
    TKDockForm* patch = Form(patchStorage);
    TKDockForm* renderer = Form(rendererStorage);
    TKDockForm* other = Form(otherStorage);
    Editor.PatchForms = {patch};
    Editor.Renderers = {renderer};
    GGlobals->AddDockForm(patch);
    GGlobals->AddDockForm(renderer);
    GGlobals->AddDockForm(other);
    EXPECT_THAT(std::vector<TKDockForm*>(GGlobals->PatchWindows.Items(),
                                         GGlobals->PatchWindows.Items() + GGlobals->PatchWindows.Count()),
                ElementsAre(patch));

    GGlobals->SetActiveDockForm(renderer);
    EXPECT_EQ(GGlobals->ActiveRenderer, renderer);
    EXPECT_EQ(GGlobals->ActiveDockForm, renderer);
    EXPECT_EQ(Editor.Attached, nullptr);

    GGlobals->RemoveDockForm(renderer);
    EXPECT_EQ(GGlobals->ActiveDockForm, patch);
    EXPECT_EQ(GGlobals->ActivePatchWindow, patch);
    EXPECT_EQ(Editor.Attached, patch) << "the shared editors follow the active patch window";

    GGlobals->RemoveDockForm(patch);
    EXPECT_EQ(GGlobals->ActiveDockForm, other);
    GGlobals->RemoveDockForm(other);
    EXPECT_EQ(GGlobals->ActiveDockForm, nullptr);
    EXPECT_EQ(GGlobals->ActivePatchWindow, nullptr);
    EXPECT_EQ(GGlobals->ActiveRenderer, nullptr);
    EXPECT_EQ(GGlobals->PatchWindows.Count(), 0);
}

TEST_F(GlobalsTest, RootPatchComesBackOnlyWhenNotQuittingOrLoading) {
    GGlobals->ShowRootWhenEmpty();
    EXPECT_THAT(Editor.Calls, ElementsAre("action ShowRoot1"));
    Editor.Calls.clear();
    GGlobals->Quitting = 1;
    GGlobals->ShowRootWhenEmpty();
    GGlobals->Quitting = 0;
    GGlobals->LoadingRoot = 1;
    GGlobals->ShowRootWhenEmpty();
    GGlobals->LoadingRoot = 0;
    int storage = 0;
    GGlobals->AddDockForm(Form(storage));
    GGlobals->ShowRootWhenEmpty();
    EXPECT_TRUE(Editor.Calls.empty());
}

TEST_F(GlobalsTest, DefaultWindowsOpenTheRootPatchWhenMissing) {
    struct TKRoot : IKRootPatchService {
        bool Has = false;
        int Opened = 0;
        bool HasRootPatch() override { return Has; }
        void OpenRootPatch() override { ++Opened; }
    } root;
    SetRootPatchService(&root);
    GGlobals->ShowDefaultWindows();
    EXPECT_EQ(root.Opened, 1);
    EXPECT_THAT(Editor.Calls, ElementsAre("action Patch"));
    root.Has = true;
    GGlobals->ShowDefaultWindows();
    EXPECT_EQ(root.Opened, 1);
}

TEST_F(GlobalsTest, PatchClassWindowIsBroughtToTheUser) {
    int a = 0;
    int b = 0;
    Editor.PatchForms = {Form(a), Form(b)};
    GGlobals->AddDockForm(Form(a));
    GGlobals->AddDockForm(Form(b));
    GGlobals->SetActiveDockForm(Form(a));
    GGlobals->ShowPatchClassWindow(reinterpret_cast<TKPatchClass*>(Form(a)));
    EXPECT_TRUE(Editor.Calls.empty()) << "the active window shows that class already";
    GGlobals->ShowPatchClassWindow(reinterpret_cast<TKPatchClass*>(Form(b)));
    EXPECT_THAT(Editor.Calls, ElementsAre("show form"));
}

TEST_F(GlobalsTest, RescanLetsProvidersRegisterAgain) {
    struct TKCounter {
        int Calls = 0;
        void Handle(void*, const TKVariant&) { ++Calls; }
    } counter;
    GNodeFactory->OnRescan.Subscribe(KMethod::Of<&TKCounter::Handle>(&counter));
    GGlobals->RescanExternals();
    EXPECT_EQ(counter.Calls, 1);
    EXPECT_THAT(Editor.Calls, ElementsAre("refresh browser"));
}

TEST_F(GlobalsTest, QuitWithoutEditorFiresOnQuitAndAsksTheLoop) {
    struct TKCounter {
        int Calls = 0;
        void Handle(void*, const TKVariant&) { ++Calls; }
    } counter;
    GApplication->OnQuit.Subscribe(KMethod::Of<&TKCounter::Handle>(&counter));
    ExecuteQuit(nullptr);
    EXPECT_THAT(Editor.Calls, ElementsAre("quit")) << "the editor's Quit when there is one";
    EXPECT_EQ(counter.Calls, 0);
    SetEditorHooks(nullptr);
    ExecuteQuit(nullptr);
    EXPECT_EQ(counter.Calls, 1);
    EXPECT_EQ(GMainloop->QuitCountdown, 2);
}

// A quit that a patch refused used to leave Quitting set: closing the last
// window then never brought the root patch back, and the program was left
// without any window to quit from.
TEST_F(GlobalsTest, RefusedQuitClearsQuittingAndTheRootComesBack) {
    struct TKRefusingPatches : IKQuitTarget {
        int Closes = 0;
        std::uint8_t QuittingSeen = 0;
        bool CloseAllPatches() override {
            ++Closes;
            QuittingSeen = GGlobals->Quitting;
            return false;
        }
        void FreePatchLayer() override {}
    } patches;
    TKSteppedIdleDriver driver(&FCounter);
    SetIdleDriver(&driver);
    GMainloop->SetQuitTarget(&patches);
    GMainloop->SetEnabled(true);
    GMainloop->RequestQuit();
    Frame();
    Frame();
    EXPECT_EQ(patches.Closes, 1);
    EXPECT_EQ(patches.QuittingSeen, 1) << "quitting while the patches are asked";
    EXPECT_EQ(GGlobals->Quitting, 0);
    EXPECT_TRUE(GMainloop->Enabled);
    GGlobals->ShowRootWhenEmpty();
    EXPECT_THAT(Editor.Calls, ElementsAre("action ShowRoot1"));
    GMainloop->SetQuitTarget(nullptr);
    GMainloop->SetEnabled(false);
    SetIdleDriver(nullptr);
}

}  // namespace
}  // namespace zarn::test
