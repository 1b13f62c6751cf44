#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "../PatchFixture.h"
#include "core/node/Globals.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/Undo.h"
#include "core/startup/CommandLine.h"
#include "utils/FileUtils.h"
#include "utils/StringUtils.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class PatchFactory : public PatchTest {
protected:
    // Inserts FileName as a new NODE into Patch; the node made, or null.
    TKNode* Insert(TKPatch* Patch, const std::string& FileName) {
        TKPatchAction* action = Patch->NewPatchAction();
        action->AddNode()->SetNodeName(FileName);
        Perform(action);
        return GLastCreatedNode;
    }
    // sub.znp holding SubText, opened inside main.znp (the root) and at the top
    // level too: its class, or null when the root did not open.
    TKPatchClass* OpenSubpatchTwice(const std::string& SubText, std::string& Sub) {
        Sub = WritePatch("sub.znp", SubText);
        if (!OpenRoot(WritePatch("main.znp", "<NODE id=\"0\" nodename=\"sub.znp\"/>"))) return nullptr;
        TKPatchAction* action = GPatchFactory->SuperRootClass->NewPatchAction();
        action->AddNode()->SetNodeName(Sub);
        Perform(action);
        return GPatchFactory->FindPatchClass(Sub);
    }
    // A diamond of subpatches in Folder: d0.znp .. dN.znp, each holding the
    // next twice, the last two Counter nodes (and d0.znp too when Cycle).
    // Every level doubles the nodes; the files stay tiny. Returns d0.znp.
    std::string WriteDiamond(const std::string& Folder, int Depth, bool Cycle = false) {
        for (int level = Depth; level >= 0; --level) {
            const std::string inner =
                level == Depth ? std::string("Counter (PatchTest)") : "d" + std::to_string(level + 1) + ".znp";
            std::string body =
                "<NODE id=\"0\" nodename=\"" + inner + "\"/><NODE id=\"1\" nodename=\"" + inner + "\"/>";
            if (Cycle && level == Depth) body += "<NODE id=\"2\" nodename=\"d0.znp\"/>";
            WritePatch(Folder + "/d" + std::to_string(level) + ".znp", body);
        }
        return PathOf(Folder + "/d0.znp");
    }
};

TEST_F(PatchFactory, StartsWithTheInvisibleTop) {
    ASSERT_NE(GPatchFactory->SuperRoot, nullptr);
    EXPECT_EQ(GPatchFactory->SuperRoot->Depth, -1);
    EXPECT_EQ(GPatchFactory->SuperRootClass->Name, "SUPERROOT");
    EXPECT_EQ(GPatchFactory->FindPatchClass("superroot"), GPatchFactory->SuperRootClass);
    EXPECT_EQ(GPatchFactory->RootPatch, nullptr);
    EXPECT_EQ(GPatchFactory->PatchClassOrRoot(""), nullptr);
    EXPECT_EQ(GPatchInSubType->GetDescription(), " [ Needs: Patch ]");
    EXPECT_EQ(GPatchOutSubType->GetDescription(), " [ Supports: Patch ]");
}

TEST_F(PatchFactory, PatchNamesFollowOneRule) {
    EXPECT_TRUE(IsPatchFilePath("/a/b.znp"));
    EXPECT_TRUE(IsPatchFilePath("..\\b.znp"));
    // Characters other systems refuse in file names are file names here.
    EXPECT_TRUE(IsPatchFilePath("/a/x|y?\"*<>:.znp"));
    EXPECT_FALSE(IsPatchFilePath("root.znp ////"));
    EXPECT_FALSE(IsPatchFilePath("////CLIENT"));
    EXPECT_FALSE(IsPatchFilePath("/a/"));
    for (const char* name : {"a.znp", "A.ZNP", "b.xml", "new.znp ////", "////CLIENT"})
        EXPECT_TRUE(HasPatchExtension(name));
    for (const char* name : {"a.fx", "a.znp.txt", "Add (Value)"}) EXPECT_FALSE(HasPatchExtension(name));
    EXPECT_TRUE(SamePatchFile(PathOf("x/../a.znp"), PathOf("A.ZNP")));
    EXPECT_TRUE(SamePatchFile("root.znp ////", "ROOT.ZNP ////"));
    EXPECT_FALSE(SamePatchFile(PathOf("a.znp"), PathOf("b.znp")));
    std::string modules = ":MODULES:\\x.znp";
    ExpandModulesMacro(modules);
    EXPECT_EQ(modules, FFolder + "/program/modules\\x.znp");
}

TEST_F(PatchFactory, FreshRootPatchHasNoFile) {
    TKPatch* root = OpenRoot("");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->PatchClass->Name, "root.znp ////");
    EXPECT_EQ(root->PatchClass->FileName, "root.znp ////");
    EXPECT_EQ(root->Depth, 0);
    EXPECT_EQ(root->GetParentPatch(0), GPatchFactory->SuperRoot);
    EXPECT_EQ(GPatchFactory->PatchClassOrRoot(""), root->PatchClass);
    EXPECT_EQ(root->GetCaption(), "root");
    EXPECT_FALSE(root->PatchClass->Save());
    EXPECT_TRUE(LoggedAny(cmlError));
}

// A patch holding its own file, or an ancestor's, in any letter case, would
// recurse without end: it is refused with the factory's error.
TEST_F(PatchFactory, PatchNeverContainsItselfInAnyCase) {
    const std::string top = WritePatch("top.znp", "");
    WritePatch("mid.znp", "");
    TKPatch* root = OpenRoot(top);
    ASSERT_NE(root, nullptr);
    auto* mid = dynamic_cast<TKPatch*>(Insert(root, "mid.znp"));
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(mid->PatchClass->FileName, PathOf("mid.znp"));

    struct Case {
        TKPatch* Into;
        std::string Name;
    };
    const Case cases[] = {
        {root, "top.znp"}, {root, "TOP.ZNP"}, {root, PathOf("Top.Znp")}, {root, PathOf("x/../top.znp")},
        {mid, "mid.znp"},  {mid, "Top.znp"},  {mid, PathOf("TOP.znp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(GPatchFactory->CanInsertPatch(c.Name, c.Into->PatchClass));
        try {
            GPatchFactory->CreatePatchNode(c.Name, c.Into, 99, "");
            ADD_FAILURE() << "no error";
        } catch (const EKPatchFactoryError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "inserting Patch " + c.Name + " into Patch (ZARN) would lead to anarchie.");
        }
        const std::int32_t children = c.Into->ChildCount();
        EXPECT_NO_THROW(EXPECT_EQ(Insert(c.Into, c.Name), nullptr));
        EXPECT_EQ(c.Into->ChildCount(), children);
    }
    EXPECT_EQ(GPatchFactory->FindPatchClass(top)->InstanceCount(), 1);
}

// Before, "a.znp" holding "A.ZNP" passed the exact comparison and loaded
// itself until the stack ran out.
TEST_F(PatchFactory, FileHoldingItselfLoadsOnce) {
    const std::string file =
        WritePatch("self.znp",
                   "<NODE id=\"0\" nodename=\"SELF.ZNP\"/><NODE id=\"1\" nodename=\"Counter (PatchTest)\"/>");
    TKPatch* root = OpenRoot(file);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ChildCount(), 1);
    EXPECT_EQ(GPatchFactory->FindPatchClass(file)->InstanceCount(), 1);
    // The description keeps what this instance could not carry out.
    EXPECT_EQ(root->PatchClass->Document->GetPatchAction()->ChildCount(), 2);
}

// A patch that holds itself, directly or through other files, was refused
// with only "couldn't find/create node", as if the file were missing; the
// warning before it now says it is a cycle and names every file of it.
TEST_F(PatchFactory, AnIncludeCycleIsNamedWithItsChain) {
    const auto holding = [&](const std::string& Name, const std::string& Child) {
        return WritePatch(Name, "<NODE id=\"0\" nodename=\"" + Child + "\"/>");
    };
    const std::string self = holding("self.znp", "self.znp");
    const std::string a = holding("a.znp", "b.znp"), b = holding("b.znp", "c.znp"), c = holding("c.znp", "A.znp");
    struct Case {
        std::string Root, Closing, Child, Cycle;
    } cases[] = {
        {self, self, "self.znp", self + " > " + self},
        {a, c, "A.znp", a + " > " + b + " > " + c + " > " + a},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Root);
        FLog->Entries.clear();
        ASSERT_NE(OpenRoot(k.Root), nullptr);
        EXPECT_TRUE(FLog->Has(cmlWarning, k.Child + " (ID: 0) in patch " + k.Closing +
                                              " is not created: a patch cannot contain itself, and this one would "
                                              "close the cycle " + k.Cycle + "."));
        EXPECT_TRUE(FLog->Has(cmlWarning, "couldn't find/create node " + k.Child + " (ID: 0) in patch " + k.Closing +
                                              ". deleting action."));
        GPatchFactory->CloseAllPatches();
    }
}

// Before, a diamond was built instance by instance until the node limit
// stopped it: 15 files of 400 bytes took minutes (every new instance asked
// every instance of its parent's class for its ancestors), and the limit was
// met only after the work. The whole subpatch is counted now, each file once,
// before anything is built.
TEST_F(PatchFactory, ADiamondOfSubpatchesIsCountedBeforeItIsBuilt) {
    GPatchFactory->NodeLimit = 10000;
    // Depth 14 asks for 2^16 - 2 nodes, depth 40 for 2^42: both refused whole,
    // no file of them opened as a class, nothing built.
    for (const int depth : {14, 40}) {
        SCOPED_TRACE(depth);
        const std::string folder = "diamond" + std::to_string(depth);
        const std::string top = WriteDiamond(folder, depth);
        TKPatch* root = OpenRoot(PathOf("host.znp"));
        ASSERT_NE(root, nullptr);
        const std::int32_t children = root->ChildCount();
        EXPECT_EQ(Insert(root, top), nullptr);
        EXPECT_EQ(root->ChildCount(), children);
        EXPECT_EQ(GPatchFactory->FindPatchClass(PathOf(folder + "/d1.znp")), nullptr);
        EXPECT_EQ(GPatchFactory->OpenNodeCount(), 0);
        EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "didn't create node; [" + PathOf("host.znp") + ", " + top)) << depth;
        bool named = false;
        for (const auto& entry : FLog->Entries)
            named = named || entry.second.find(": with its subpatches it holds more than 10000 nodes, the most the "
                                               "open patches may hold; it is not opened.") != std::string::npos;
        EXPECT_TRUE(named);
    }
    // Within the limit a diamond opens whole: depth 10 is 4,094 nodes, twice
    // 8,190 with the two nodes holding them; a third would pass the limit and
    // is refused, the two kept.
    const std::string fits = WriteDiamond("fits", 10);
    EXPECT_EQ(GPatchFactory->ExpandedNodeCount(fits, nullptr, 10000), 4094);
    TKPatch* host = OpenRoot(PathOf("host2.znp"));
    ASSERT_NE(host, nullptr);
    ASSERT_NE(Insert(host, fits), nullptr);
    ASSERT_NE(Insert(host, fits), nullptr);
    const TKPatchClass* last = GPatchFactory->FindPatchClass(PathOf("fits/d10.znp"));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->InstanceCount(), 2048);
    EXPECT_EQ(Insert(host, fits), nullptr);
    EXPECT_EQ(last->InstanceCount(), 2048);
    EXPECT_EQ(host->ChildCount(), 2);
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "didn't create node; [" + PathOf("host2.znp") + ", " + fits));
}

// The last file of a diamond holding the first: every instance of it refuses
// that node as a cycle, so it counts as the one node its description holds,
// and the patch opens with exactly the nodes it builds.
TEST_F(PatchFactory, ACycleInsideADiamondCountsAsTheNodesItBuilds) {
    const std::string top = WriteDiamond("cycle", 6, true);
    const std::int64_t counted = GPatchFactory->ExpandedNodeCount(top, nullptr, 1000000);
    // Levels 1 to 6 hold 2 + 4 + .. + 64 patch nodes, the 64 instances of the
    // last file 3 nodes each.
    EXPECT_EQ(counted, 126 + 64 * 3);
    TKPatch* root = OpenRoot(top);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(GPatchFactory->OpenNodeCount(), counted);
    EXPECT_EQ(GPatchFactory->FindPatchClass(PathOf("cycle/d6.znp"))->InstanceCount(), 64);
    EXPECT_EQ(GPatchFactory->FindPatchClass(top)->InstanceCount(), 1);
}

// Loading renumbers the nodes of a file (the last one becomes 0), and the warning
// for a node that cannot be made named the new number: "(ID: 0)" for the node the
// file calls 7. It names the file's id now.
TEST_F(PatchFactory, AnUnknownNodeIsReportedWithTheIdOfItsFile) {
    const std::string file =
        WritePatch("unknown.znp",
                   "<NODE id=\"2\" nodename=\"Nothing (PatchTest)\"/><NODE id=\"5\" nodename=\"Counter "
                   "(PatchTest)\"/><NODE id=\"7\" nodename=\"Missing (PatchTest)\"/>");
    TKPatch* root = OpenRoot(file);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ChildCount(), 1);
    for (const char* node : {"Nothing (PatchTest) (ID: 2)", "Missing (PatchTest) (ID: 7)"})
        EXPECT_TRUE(FLog->Has(cmlWarning, std::string("couldn't find/create node ") + node + " in patch " +
                                              file + ". deleting action."))
            << node;
}

TEST_F(PatchFactory, NamesDifferingInCaseAddressOneClass) {
    const std::string file = WritePatch("Case.znp", "");
    TKPatch* root = OpenRoot(file);
    ASSERT_NE(root, nullptr);
    TKPatchClass* patchClass = root->PatchClass;
    EXPECT_EQ(GPatchFactory->FindPatchClass(PathOf("CASE.ZNP")), patchClass);
    TKPatchAction* action = patchClass->NewPatchAction();
    action->SetNodeName(PathOf("case.znp"));
    action->AddNode()->SetNodeName("Counter (PatchTest)");
    Perform(action);
    EXPECT_EQ(root->ChildCount(), 1);

    // Renaming to the other case renames the class and its parent's reference.
    patchClass->Rename(PathOf("CASE.znp"));
    EXPECT_EQ(patchClass->Name, PathOf("CASE.znp"));
    TKNodeAction* reference =
        GPatchFactory->SuperRootClass->Document->GetPatchAction()->FindNode(root->NodeId);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->GetNodeName(), PathOf("CASE.znp"));
    EXPECT_EQ(patchClass->Document->GetPatchAction()->GetNodeName(), PathOf("CASE.znp"));
}

// Save As renames the class before it writes the file. The rename was a step
// of the history: the first undo after Save As took back nothing, a Save As
// after undos dropped the steps a redo would have brought back, and every
// parent of a subpatch got a step of its own. The rename is no step, in the
// class or its parents; the parents, whose files name the old file, count as
// changed.
TEST_F(PatchFactory, ARenameIsNoStepOfTheHistory) {
    std::string sub;
    TKPatchClass* subClass = OpenSubpatchTwice("<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>", sub);
    ASSERT_NE(subClass, nullptr);
    TKPatchClass* main = GPatchFactory->RootPatchClass;
    ASSERT_NE(main, nullptr);
    const auto lock = [&](bool Locked) {
        TKPatchAction* action = subClass->NewPatchAction();
        action->SetLocked(Locked);
        Perform(action);
        FCounter.Advance(1);  // apart: undone one by one
    };
    const auto locked = [&] {
        const TKPatchAction* description = subClass->Document->GetPatchAction();
        return description->HasLocked() && description->GetLocked();
    };
    // Each instance of the subpatch with its parent's class.
    std::vector<std::pair<TKPatch*, TKPatchClass*>> uses;
    for (std::int32_t i = 0; i < subClass->InstanceCount(); ++i) {
        TKPatch* instance = subClass->GetInstance(i);
        auto* parent = dynamic_cast<TKPatch*>(instance->GetParentPatch(0));
        ASSERT_NE(parent, nullptr);
        uses.emplace_back(instance, parent->PatchClass);
    }
    ASSERT_EQ(uses.size(), 2u);
    const auto nameInParent = [](const std::pair<TKPatch*, TKPatchClass*>& Use) {
        TKNodeAction* n = Use.second->Document->GetPatchAction()->FindNode(Use.first->NodeId);
        return n != nullptr && n->HasNodeName() ? n->GetNodeName() : std::string();
    };
    // A step of each parent that touches the subpatch's node (moves it),
    // apart from the opening steps.
    FCounter.Advance(1);
    for (const auto& [instance, parent] : uses) {
        TKPatchAction* move = parent->NewPatchAction();
        move->AddNode(instance->NodeId)->AddBounds(btNode)->SetLeft(3000);
        Perform(move);
    }
    FCounter.Advance(1);
    lock(true);
    lock(false);
    UndoPatchClass(subClass, 0);
    ASSERT_TRUE(locked());
    TKPatchDocument* document = subClass->Document;
    const std::int32_t entries = document->HistoryCount(), position = document->GetHistoryPosition();
    const std::int32_t mainEntries = main->Document->HistoryCount();
    const std::int32_t topEntries = GPatchFactory->SuperRootClass->Document->HistoryCount();
    ASSERT_NE(main, GPatchFactory->SuperRootClass);

    const std::string renamed = PathOf("renamed.znp");
    subClass->Rename(renamed);
    EXPECT_EQ(document->HistoryCount(), entries);
    EXPECT_EQ(document->GetHistoryPosition(), position);
    EXPECT_EQ(document->GetPatchAction()->GetNodeName(), renamed);
    EXPECT_EQ(main->Document->HistoryCount(), mainEntries);
    EXPECT_EQ(GPatchFactory->SuperRootClass->Document->HistoryCount(), topEntries);
    for (const auto& use : uses) {
        SCOPED_TRACE(use.second->Name);
        EXPECT_TRUE(use.second->IsModified()) << "the parent's file names the old file";
        EXPECT_EQ(nameInParent(use), renamed);
    }
    // An undo of the parent's move keeps the new name (the state before the
    // move named the old file).
    for (const auto& use : uses) {
        SCOPED_TRACE(use.second->Name);
        UndoPatchClass(use.second, 0);
        EXPECT_EQ(nameInParent(use), renamed);
        RedoPatchClass(use.second, 0);
        EXPECT_EQ(nameInParent(use), renamed);
    }
    // The undone step is still there to redo, and undo goes on from it.
    RedoPatchClass(subClass, 0);
    EXPECT_FALSE(locked());
    UndoPatchClass(subClass, 0);
    UndoPatchClass(subClass, 0);
    EXPECT_FALSE(locked());
    EXPECT_EQ(document->GetHistoryPosition(), 1);
    // (The file as loaded named nothing: nor does the description now.)
    const TKPatchAction* description = document->GetPatchAction();
    EXPECT_NE(description->HasNodeName() ? description->GetNodeName() : std::string(), sub);
}

TEST_F(PatchFactory, SubpatchNamesResolveModulesFirstThenTheParentsFolder) {
    WritePatch("program/modules/deep/shared.znp", "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>");
    WritePatch("patches/shared.znp", "");
    WritePatch("patches/local.znp", "");
    WritePatch("up.znp", "");
    WritePatch("patches/Mixed.znp", "");
    const std::string main = WritePatch("patches/main.znp", "");
    TKPatch* root = OpenRoot(main);
    ASSERT_NE(root, nullptr);

    struct Case {
        const char* Name;
        std::string File;
    };
    const Case cases[] = {
        {"shared.znp", PathOf("program/modules/deep/shared.znp")},
        {"local.znp", PathOf("patches/local.znp")},
        {"..\\up.znp", PathOf("up.znp")},
        {":MODULES:\\deep\\shared.znp", PathOf("program/modules/deep/shared.znp")},
        {"MIXED.ZNP", PathOf("patches/Mixed.znp")},
        {"missing.znp", PathOf("patches/missing.znp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string resolved;
        EXPECT_TRUE(GPatchFactory->CanInsertPatch(c.Name, root->PatchClass, resolved));
        EXPECT_EQ(resolved, c.File);
        auto* patch = dynamic_cast<TKPatch*>(Insert(root, c.Name));
        ASSERT_NE(patch, nullptr);
        EXPECT_EQ(patch->PatchClass->FileName, c.File);
    }
}

TEST_F(PatchFactory, CurrentFolderNeverChanges) {
    const auto before = std::filesystem::current_path();
    WritePatch("patches/local.znp", "");
    TKPatch* root = OpenRoot(WritePatch("patches/main.znp", "<NODE id=\"0\" nodename=\"local.znp\"/>"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ChildCount(), 1);
    EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(PatchFactory, ModulePatchesRegisterAsNodes) {
    WritePatch("program/modules/Damper (Animation).znp", "");
    WritePatch("program/modules/sub/Spring (Animation Legacy).znp", "");
    WritePatch("program/modules/legacy/Old (Animation).znp", "");
    WritePatch("program/modules/Damper (Animation) help.znp", "");
    WritePatch("program/modules/NoCategory.znp", "");
    GNodeFactory->OnRescan.Call(nullptr);

    std::vector<std::string> names;
    for (std::int32_t i = 0; i < GNodeFactory->Count(); ++i) {
        TKNodeFactoryEntry* entry = GNodeFactory->GetEntry(i);
        if (entry->FileName.empty()) continue;
        names.push_back(entry->Name);
        EXPECT_EQ(entry->NodeClass, &NodeClassOf<TKPatch>());
    }
    // Reverse listing order: the sub-folder's file was listed last.
    EXPECT_THAT(names, ElementsAre("Spring (Animation Legacy).znp", "Damper (Animation).znp"));
    std::string file;
    GNodeFactory->GetFileName("spring (animation legacy).znp", file);
    EXPECT_EQ(file, ":MODULES:\\sub\\Spring (Animation Legacy).znp");

    // The name the browser puts into a patch opens the module.
    TKPatch* root = OpenRoot("");
    auto* module = dynamic_cast<TKPatch*>(Insert(root, file));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->PatchClass->FileName, PathOf("program/modules/sub/Spring (Animation Legacy).znp"));
    EXPECT_EQ(module->GetCaption(), "Spring");
}

TEST_F(PatchFactory, EditOfASubpatchReachesEveryInstance) {
    WritePatch("sub.znp", "<NODE id=\"0\" nodename=\"AddOne (PatchTest)\"/>");
    TKPatch* root = OpenRoot(
        WritePatch("main.znp", "<NODE id=\"0\" nodename=\"sub.znp\"/><NODE id=\"1\" nodename=\"sub.znp\"/>"));
    ASSERT_NE(root, nullptr);
    TKPatchClass* sub = GPatchFactory->FindPatchClass(PathOf("sub.znp"));
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->InstanceCount(), 2);
    EXPECT_EQ(sub->GetInstance(0)->Depth, 1);

    TKPatchAction* action = sub->NewPatchAction();
    action->AddNode()->SetNodeName("Counter (PatchTest)");
    TKLinkAction* link = action->AddLink();
    link->SetSrcNodeId(sub->NextNodeId);
    link->SetSrcPinName("Output");
    link->SetDstNodeId(0);
    link->SetDstPinName("Input");
    Perform(action);
    for (std::int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        TKPatch* instance = sub->GetInstance(i);
        auto* counter = ChildOf<TKPTCounterNode>(instance);
        auto* add = ChildOf<TKPTAddOneNode>(instance);
        ASSERT_NE(counter, nullptr);
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add->Input->GetLink(0), counter->Output);
    }

    // Unlinking records the input's values once: instance 0 writes them.
    TKPatchAction* unlink = sub->NewPatchAction();
    TKLinkAction* gone = unlink->AddLink();
    gone->CopyKey(link);
    gone->SetDeleteMe();
    Perform(unlink);
    TKNodeAction* recorded = unlink->FindNode(0);
    ASSERT_NE(recorded, nullptr);
    ASSERT_EQ(recorded->ChildCount(), 1);
    EXPECT_TRUE(recorded->FindPin("Input")->HasSliceCount());
    EXPECT_EQ(ChildOf<TKPTAddOneNode>(sub->GetInstance(1))->Input->GetLinkCount(), 0);
}

TEST_F(PatchFactory, OpeningAnOpenSubpatchAddsAnInstance) {
    std::string sub;
    TKPatchClass* subClass = OpenSubpatchTwice("", sub);
    ASSERT_NE(subClass, nullptr);
    ASSERT_EQ(subClass->InstanceCount(), 2);
    EXPECT_EQ(subClass->GetInstance(1)->Depth, 0);
    // Deleting one instance keeps the class; the last one frees it.
    TKPatchAction* close = GPatchFactory->SuperRootClass->NewPatchAction();
    close->AddNode(subClass->GetInstance(1)->NodeId)->SetDeleteMe();
    Perform(close);
    EXPECT_EQ(GPatchFactory->FindPatchClass(sub), subClass);
    EXPECT_EQ(subClass->InstanceCount(), 1);
    EXPECT_TRUE(GPatchFactory->CloseAllPatches());
    EXPECT_EQ(GPatchFactory->FindPatchClass(sub), nullptr);
    EXPECT_EQ(GPatchFactory->RootPatch, nullptr);
}

// Each instance is made from a copy of the description, which loses its
// nodes' pins and bounds as they are performed; the description keeps them
// for the next instance and for saving.
TEST_F(PatchFactory, EveryInstanceOfAFileTakesItsNodesPinsAndBounds) {
    std::string sub;
    TKPatchClass* subClass = OpenSubpatchTwice(
        "<NODE id=\"0\" nodename=\"Sink (PatchTest)\"><BOUNDS type=\"Node\" left=\"120\" top=\"240\" "
        "width=\"100\" height=\"100\"/><PIN pinname=\"Input\" slicecount=\"2\" values=\"3,4\"/></NODE>"
        "<NODE id=\"1\" nodename=\"Counter (PatchTest)\"><BOUNDS type=\"Node\" left=\"0\" top=\"0\" "
        "width=\"100\" height=\"100\"/></NODE>",
        sub);
    ASSERT_NE(subClass, nullptr);
    ASSERT_EQ(subClass->InstanceCount(), 2);
    for (std::int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto* sink = ChildOf<TKPTSinkNode>(subClass->GetInstance(i));
        ASSERT_NE(sink, nullptr);
        EXPECT_EQ(sink->Input->GetValuesText(), "3,4");
        EXPECT_EQ(sink->GetBounds(btNode).Left, 120);
        EXPECT_EQ(sink->GetBounds(btNode).Top, 240);
    }
    subClass->CurrentPatchAction();
    ASSERT_TRUE(subClass->Document->SaveToFile(PathOf("saved.znp")));
    const std::string saved = LoadFileToString(PathOf("saved.znp"));
    EXPECT_THAT(saved, HasSubstr("<BOUNDS type=\"Node\" left=\"120\" top=\"240\" width=\"100\" height=\"100\"/>"));
    EXPECT_THAT(saved, HasSubstr("<PIN pinname=\"Input\" slicecount=\"2\" values=\"3,4\"/>"));
}

TEST_F(PatchFactory, RefusingPatchesStayOpen) {
    TKPatch* root = OpenRoot(WritePatch("keeps.znp", "<NODE id=\"0\" nodename=\"Keeper (PatchTest)\"/>"));
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(GPatchFactory->CloseAllPatches());
    EXPECT_EQ(GPatchFactory->RootPatch, root);
    EXPECT_FALSE(GPatchFactory->OpenRootPatch(""));
    EXPECT_EQ(GPatchFactory->RootPatch, root);
    ChildOf<TKPTKeeperNode>(root)->Keep = false;
    EXPECT_TRUE(GPatchFactory->OpenRootPatch(""));
    EXPECT_EQ(GPatchFactory->RootPatchClass->Name, "root.znp ////");
}

// The main loop's quit frees the patch layer when every top-level patch went,
// the root patch or not: a refusing patch keeps the program running.
TEST_F(PatchFactory, QuitClosesEveryTopLevelPatchOrNothingQuits) {
    OpenRoot("");
    const std::string other = WritePatch("other.znp", "<NODE id=\"0\" nodename=\"Keeper (PatchTest)\"/>");
    TKPatchAction* open = GPatchFactory->SuperRootClass->NewPatchAction();
    open->AddNode()->SetNodeName(other);
    Perform(open);
    auto* keeper = ChildOf<TKPTKeeperNode>(GPatchFactory->FindPatchClass(other)->GetInstance(0));
    ASSERT_NE(keeper, nullptr);

    GMainloop->RequestQuit();
    for (int i = 0; i < 3; ++i) Frame();
    ASSERT_NE(GPatchFactory, nullptr);
    EXPECT_EQ(GPatchFactory->RootPatch, nullptr);
    EXPECT_EQ(GPatchFactory->SuperRoot->ChildCount(), 1);
    EXPECT_EQ(GGlobals->Quitting, 0);

    keeper->Keep = false;
    GMainloop->RequestQuit();
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(GPatchFactory, nullptr);
}

TEST_F(PatchFactory, SavingNamesFilesRelativeToThePatch) {
    WritePatch("patches/sub/inner.znp", "");
    WritePatch("program/modules/mod.znp", "");
    const std::string main = WritePatch("patches/main.znp", "");
    TKPatch* root = OpenRoot(main);
    ASSERT_NE(Insert(root, PathOf("patches/sub/inner.znp")), nullptr);
    ASSERT_NE(Insert(root, PathOf("program/modules/mod.znp")), nullptr);
    const std::int32_t history = root->PatchClass->Document->HistoryCount();
    ASSERT_TRUE(root->PatchClass->Save());
    const std::string text = LoadFileToString(main);
    EXPECT_THAT(text, HasSubstr("nodename=\"sub\\inner.znp\""));
    EXPECT_THAT(text, HasSubstr("nodename=\"" + PathOf("program/modules/mod.znp") + "\""));
    // Recorded like any edit, and only when something changed.
    EXPECT_EQ(root->PatchClass->Document->HistoryCount(), history + 1);
    ASSERT_TRUE(root->PatchClass->Save());
    EXPECT_EQ(root->PatchClass->Document->HistoryCount(), history + 1);
    EXPECT_FALSE(root->PatchClass->IsModified());
}

TEST_F(PatchFactory, FailedSaveIsReported) {
    // The name is taken by a folder after the patch opened (a folder itself
    // is no longer opened as an empty patch).
    TKPatch* root = OpenRoot(PathOf("taken.znp"));
    ASSERT_NE(root, nullptr);
    std::filesystem::create_directories(PathOf("taken.znp"));
    TKPatchAction* action = root->NewPatchAction();
    action->AddNode()->SetNodeName("Counter (PatchTest)");
    Perform(action);
    EXPECT_FALSE(root->PatchClass->Save());
    EXPECT_EQ(root->PatchClass->SaveFailed, 1);
    EXPECT_TRUE(root->PatchClass->IsModified());

    TKPatchAction* save = root->NewPatchAction();
    save->SetSaveMe();
    root->PatchClass->SaveFailed = 0;
    Perform(save);
    EXPECT_EQ(root->PatchClass->SaveFailed, 1);
}

TEST_F(PatchFactory, BrokenFileIsNoPatch) {
    const std::string broken = PathOf("broken.znp");
    SaveStringToFile("<PATCH><NODE", broken);
    EXPECT_TRUE(GPatchFactory->OpenRootPatch(broken));
    EXPECT_EQ(GPatchFactory->RootPatch, nullptr);
    EXPECT_EQ(GPatchFactory->FindPatchClass(broken), nullptr);
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "didn't create node; [SUPERROOT, " + broken + " (ID: 0)]: "));
}

// A subpatch name that pointed to a FIFO, a folder, a symbolic link loop or
// /dev/zero opened silently as an empty patch (the FIFO after blocking), and a
// 2 GB file was read whole before the parser refused it. Each is now refused
// before it is read, saying what it is.
TEST_F(PatchFactory, SubpatchNamesThatNameNoPatchFileAreRefusedWithWhatTheyAre) {
    const std::string fifo = PathOf("fifo.znp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(PathOf("folder.znp"));
    std::filesystem::create_symlink(PathOf("loop.znp"), PathOf("loop.znp"));
    std::filesystem::create_symlink("/dev/zero", PathOf("zero.znp"));
    SaveStringToFile("", PathOf("big.znp"));
    std::filesystem::resize_file(PathOf("big.znp"), KMaxPatchFileBytes + 1);  // sparse
    TKPatch* root = OpenRoot(WritePatch("parent.znp", ""));
    ASSERT_NE(root, nullptr);
    const struct {
        const char* Name;
        const char* Says;
    } cases[] = {
        {"fifo.znp", "It is a FIFO, not a patch file."},
        {"folder.znp", "It is a folder, not a patch file."},
        {"loop.znp", "It is a symbolic link loop."},
        {"zero.znp", "It is a device, not a patch file."},
        {"big.znp", "It has 65 MB, more than the 64 MB a patch file may have."},
    };
    for (const auto& c : cases) {
        const std::string name = PathOf(c.Name);
        EXPECT_EQ(Insert(root, name), nullptr) << c.Name;
        bool said = false;
        for (const auto& [severity, text] : FLog->Entries)
            said = said || (severity >= cmlWarning && text.find("Cannot open file \"" + name + "\". " + c.Says) !=
                                                          std::string::npos);
        EXPECT_TRUE(said) << c.Name;
        EXPECT_EQ(GPatchFactory->FindPatchClass(name), nullptr) << c.Name;
    }
    // A name with nothing behind it is still a new, empty patch.
    EXPECT_NE(Insert(root, PathOf("new.znp")), nullptr);
}

TEST_F(PatchFactory, CommandLineFilesBecomeNodesOfTheRootPatch) {
    const std::string a = WritePatch("a.znp", "<NODE id=\"0\" nodename=\"Counter (PatchTest)\"/>");
    const std::string b = WritePatch("b.znp", "");
    EnsureCommandLine()->Parse("zarn /o " + a + " " + b + " " + PathOf("missing.fx"), false);
    EXPECT_EQ(OpenCommandLineFiles(), 1);
    TKPatch* root = GPatchFactory->RootPatch;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->PatchClass->Name, "root.znp ////");
    ASSERT_EQ(root->ChildCount(), 2);
    auto* first = dynamic_cast<TKPatch*>(root->GetChild(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->PatchClass->FileName, a);
    EXPECT_EQ(first->ChildCount(), 1);
    EXPECT_EQ(first->ComponentMode, cmInAWindow);
    EXPECT_EQ(first->GetBounds(btNode), MakeBounds(60, 60, 100, 100));
    EXPECT_EQ(root->GetChild(1)->GetBounds(btNode), MakeBounds(60, 60 + 25 * 15, 100, 100));
    TKNodeAction* described = root->PatchClass->Document->GetPatchAction()->FindNode(first->NodeId);
    EXPECT_EQ(described->GetNodeName(), a);
    DestroyCommandLine();
}

// Loading a patch file, running it and saving it gives back the same file.
TEST_F(PatchFactory, PatchFileRoundTripsThroughLoadingAndFrames) {
    const std::string data = std::string(ZARN_TEST_DATA) + "/patch/roundtrip/";
    std::filesystem::create_directories(PathOf("rt"));
    std::filesystem::create_directories(PathOf("out"));
    for (const char* name : {"main.znp", "sub.znp"})
        std::filesystem::copy_file(data + name, PathOf(std::string("rt/") + name),
                                   std::filesystem::copy_options::overwrite_existing);
    ASSERT_NE(OpenFileInRootPatch(PathOf("rt/main.znp")), nullptr);
    TKPatchClass* main = GPatchFactory->FindPatchClass(PathOf("rt/main.znp"));
    ASSERT_NE(main, nullptr);
    auto* sink = ChildOf<TKPTSinkNode>(main->GetInstance(0));
    ASSERT_NE(sink, nullptr);
    for (int i = 0; i < 10; ++i) Frame();
    EXPECT_EQ(sink->Frames, 10);
    EXPECT_EQ(sink->Last, 10.5);  // the tenth count plus the setting
    EXPECT_FALSE(LoggedAny(cmlWarning));
    for (const char* name : {"main.znp", "sub.znp"}) {
        SCOPED_TRACE(name);
        TKPatchClass* patchClass = GPatchFactory->FindPatchClass(PathOf(std::string("rt/") + name));
        ASSERT_NE(patchClass, nullptr);
        EXPECT_FALSE(patchClass->IsModified());
        patchClass->CurrentPatchAction();
        ASSERT_TRUE(patchClass->Document->SaveToFile(PathOf(std::string("out/") + name)));
        EXPECT_EQ(LoadFileToString(PathOf(std::string("out/") + name)), LoadFileToString(data + name));
    }
}

}  // namespace
}  // namespace zarn::test
