#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "utils/FileUtils.h"
#include "../NodeFixture.h"
#include "core/node/NodeFactory.h"
#include "core/node/NodeNames.h"
#include "core/startup/StartupLog.h"
#include "core/network/NetworkSystem.h"
#include "core/network/NodeObservers.h"
#include "utils/Errors.h"
#include "utils/Paths.h"
#include "utils/WritePath.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

// Node classes named after the cases they stand for.
template <const char* Name, const char* Category, bool Singleton = false>
class TKNamedNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return Name; }
    static std::string GetCategory(const TKNodeClass&) { return Category; }
    static bool IsSingleton(const TKNodeClass&) { return Singleton; }
    using TKNode::TKNode;
};

constexpr char KAdd[] = "Add";
constexpr char KGE[] = "GE";
constexpr char KValue[] = "Value";
constexpr char KLog[] = "LogFile";
constexpr char KMainLoop[] = "MainLoop";
constexpr char KZarn[] = "ZARN";
constexpr char KTimer[] = "Timer";
constexpr char KAnimation[] = "Animation";
using TKAddNode = TKNamedNode<KAdd, KValue>;
using TKGENode = TKNamedNode<KGE, KValue>;
using TKTimerNode = TKNamedNode<KTimer, KAnimation>;
using TKLogNode = TKNamedNode<KLog, KZarn, true>;
using TKMainLoopNode = TKNamedNode<KMainLoop, KZarn, true>;

class TKFactoryVersionedNode : public TKNode {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
        TKNode::GetNodeInfo(Self, Info);
        Info.Name = "Blur";
        Info.Category = "EX9.Texture";
        Info.Version = "Soft";
    }
    using TKNode::TKNode;
};

// A file wrapper: takes ".fx" files and remembers what it was asked to load.
class TKFxWrapper : public TKNode, public IKFileNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FX"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Effect"; }
    static bool AcceptsFile(const TKNodeClass&, const std::string& Query, const std::string&) {
        return Query == "IsFileWrapper" || Query.ends_with(".fx");
    }
    using TKNode::TKNode;
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override {
        return ProvideInterface<IKFileNode>(this, Id, Obj) || TKNode::QueryInterface(Id, Obj);
    }
    void LoadFile(const std::string& FileName, const std::string& Parameter) override {
        LoadedFile = FileName;
        LoadedParameter = Parameter;
    }
    void GetFileName(std::string& Text) override { Text = LoadedFile; }
    void GetName(std::string& Text) override { Text = LoadedFile; }
    std::string LoadedFile;
    std::string LoadedParameter;
};

class NodeFactoryTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        GNodeFactory->Register<TKAddNode>();
        GNodeFactory->Register<TKGENode>();
        GNodeFactory->Register<TKTimerNode>();
        GNodeFactory->Register<TKLogNode>();
        GNodeFactory->Register<TKMainLoopNode>();
        GNodeFactory->Register<TKFactoryVersionedNode>();
    }
    void TearDown() override {
        for (const std::string& file : FFiles) std::filesystem::remove(file);
        NodeTest::TearDown();
    }
    std::string TempFile(const std::string& Name) {
        const std::string path = (std::filesystem::temp_directory_path() / Name).string();
        std::ofstream(path) << "effect";
        FFiles.push_back(path);
        return path;
    }
    TKNode* Create(const std::string& Name, TKNode* Patch, std::int32_t Id,
                   const std::string& Managers = "") {
        TKNode* node = GNodeFactory->CreateNode(Name, Patch, Id, Managers);
        return node;
    }
    std::vector<std::string> FFiles;
};

TEST_F(NodeFactoryTest, NamesMatchInAnyCaseAndBrowseWithOperatorSymbols) {
    struct TKCase {
        const char* Name;
        bool Creatable;
    };
    const TKCase cases[] = {
        {"Add (Value)", true},
        {"add (value)", true},
        {"ADD (VALUE)", true},
        {"+ (Value)", false},  // the browser name is no key
        {"Blur (EX9.Texture Soft)", true},
        {"Blur (EX9.Texture)", false},
        {"Add", false},
        {"", false},
        {"   ", false},
    };
    for (const TKCase& c : cases) EXPECT_EQ(GNodeFactory->CanCreate(c.Name), c.Creatable) << c.Name;

    EXPECT_TRUE(GNodeFactory->HasName("+ (value)"));
    EXPECT_TRUE(GNodeFactory->HasName(">= (Value)"));
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < GNodeFactory->Names.Count(); ++i)
        names.push_back(GNodeFactory->GetSortedName(i));
    EXPECT_THAT(names, ElementsAre("+ (Value)", ">= (Value)", "Blur (EX9.Texture Soft)", "LogFile (ZARN)",
                                   "MainLoop (ZARN)", "Timer (Animation)"));
    EXPECT_EQ(GNodeFactory->FindNodeClass("add (VALUE)"), &NodeClassOf<TKAddNode>());

    TKNode* node = Create("aDd (vAlUe)", nullptr, 4);
    EXPECT_EQ(&node->GetClass(), &NodeClassOf<TKAddNode>());
    EXPECT_EQ(node->NodeId, 4);
    GNodeFactory->ReleaseNode(node);
    EXPECT_EQ(node, nullptr);
}

TEST_F(NodeFactoryTest, PatchFileNamesAreNeverCreatableHere) {
    const std::string file = TempFile("h9 factory test.znp");
    for (const std::string& name : {file, std::string("x.znp"), std::string("/a/B.ZnP|param"), file + "|x"})
        EXPECT_FALSE(GNodeFactory->CanCreate(name)) << name;
}

TEST_F(NodeFactoryTest, UserNamesSplitAtTheFirstBar) {
    struct TKCase {
        const char* Text;
        const char* Name;
        const char* Parameter;
    };
    const TKCase cases[] = {
        {"/fx/blur.fx|soft|hard", "/fx/blur.fx", "soft|hard"},
        {"/fx/blur.fx|", "/fx/blur.fx", ""},
        {"|param", "|param", ""},
        {"/fx/blur.fx", "/fx/blur.fx", ""},
        {"", "", ""},
    };
    for (const TKCase& c : cases) {
        std::string name = "old";
        std::string parameter = "old";
        TKNodeFactory::SplitUserName(c.Text, name, parameter);
        EXPECT_EQ(name, c.Name) << c.Text;
        EXPECT_EQ(parameter, c.Parameter) << c.Text;
    }
}

TEST_F(NodeFactoryTest, FileWrappersCreateAndLoadFileNodes) {
    GNodeFactory->Register<TKFxWrapper>();
    EXPECT_FALSE(GNodeFactory->HasName("FX (EX9.Effect)")) << "a wrapper is no entry of its own";
    const std::string file = TempFile("h9 factory test.fx");

    EXPECT_TRUE(GNodeFactory->CanCreate(file + "|soft"));
    EXPECT_FALSE(GNodeFactory->CanCreate(file + ".missing"));
    EXPECT_EQ(GNodeFactory->FindNodeClass(file), &NodeClassOf<TKFxWrapper>());

    TKNode* node = Create(file + "|soft", nullptr, 3);
    auto* wrapper = dynamic_cast<TKFxWrapper*>(node);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->LoadedFile, file);
    EXPECT_EQ(wrapper->LoadedParameter, "soft");
    GNodeFactory->ReleaseNode(node);

    // A file whose own name holds "|" is that file, with no parameter.
    const std::string barred = TempFile("h9 factory a|b.fx");
    EXPECT_TRUE(GNodeFactory->CanCreate(barred));
    node = Create(barred, nullptr, 4);
    ASSERT_NE(dynamic_cast<TKFxWrapper*>(node), nullptr);
    EXPECT_EQ(static_cast<TKFxWrapper*>(node)->LoadedFile, barred);
    EXPECT_EQ(static_cast<TKFxWrapper*>(node)->LoadedParameter, "");
    GNodeFactory->ReleaseNode(node);

    // A registered file entry: its name creates the wrapper with the file and parameter.
    GNodeFactory->RegisterFile(NodeClassOf<TKFxWrapper>(), "Glow (EX9.Effect)", file, "warm");
    GNodeFactory->RegisterFile(NodeClassOf<TKFxWrapper>(), "no category", file, "");
    EXPECT_FALSE(GNodeFactory->HasName("no category"));
    std::string text = "unchanged";
    GNodeFactory->GetFileName("glow (ex9.effect)", text);
    EXPECT_EQ(text, file + "|warm");
    GNodeFactory->GetFileName("Nothing (Here)", text);
    EXPECT_EQ(text, file + "|warm");
    node = Create("GLOW (EX9.EFFECT)", nullptr, 5);
    EXPECT_EQ(static_cast<TKFxWrapper*>(node)->LoadedParameter, "warm");
    GNodeFactory->ReleaseNode(node);

    try {
        Create("relative.fx", nullptr, 6);
        FAIL() << "a relative file name must raise";
    } catch (const EKNodeFactoryError& e) {
        EXPECT_STREQ(e.what(),
                     "UserName relative.fx arrived in GNodeFactory.CanCreate with a relative path!");
    }
}

TEST_F(NodeFactoryTest, UnknownNamesRaiseTheFactoryError) {
    try {
        Create("Nothing (Here)", nullptr, 1);
        FAIL();
    } catch (const EKNodeFactoryError& e) {
        EXPECT_STREQ(e.what(), "node Nothing (Here) cannot be in factory or as filename");
    }
}

TEST_F(NodeFactoryTest, RescanDropsFileNodesAndEmptyCategories) {
    GNodeFactory->Register<TKFxWrapper>();
    const std::string file = TempFile("h9 rescan.fx");
    GNodeFactory->RegisterFile(NodeClassOf<TKFxWrapper>(), "Glow (FX.Effects)", file, "");
    GNodeFactory->RegisterFile(NodeClassOf<TKFxWrapper>(), "Shine (FX.Effects)", file, "");
    EXPECT_EQ(GNodeFactory->CountInCategory("fx.effects"), 2);
    std::string name;
    GNodeFactory->GetNameInCategory("FX.EFFECTS", 1, name);
    EXPECT_EQ(name, "Shine (FX.Effects)");
    GNodeFactory->GetNameInCategory("FX.EFFECTS", 2, name);
    EXPECT_EQ(name, "");
    EXPECT_GE(GNodeFactory->Categories.IndexOf("FX.Effects"), 0);

    GNodeFactory->Rescan();
    EXPECT_EQ(GNodeFactory->CountInCategory("FX.Effects"), 0);
    EXPECT_LT(GNodeFactory->Categories.IndexOf("FX.Effects"), 0);
    EXPECT_FALSE(GNodeFactory->CanCreate("Glow (FX.Effects)"));
    EXPECT_TRUE(GNodeFactory->CanCreate("Add (Value)"));
    EXPECT_EQ(GNodeFactory->Names.Count(), GNodeFactory->Count());
}

TEST_F(NodeFactoryTest, SingletonIdsAreAssignedOnFirstRequestAndStayStable) {
    EXPECT_EQ(GNodeFactory->GetSingletonId("MainLoop (ZARN)"), -2);
    EXPECT_EQ(GNodeFactory->GetSingletonId("logfile (zarn)"), -3);
    EXPECT_EQ(GNodeFactory->GetSingletonId("MAINLOOP (ZARN)"), -2);
    EXPECT_EQ(GNodeFactory->GetSingletonId("LogFile (ZARN)"), -3);
    EXPECT_EQ(GNodeFactory->GetSingletonId("Add (Value)"), -1);
    EXPECT_EQ(GNodeFactory->GetSingletonId("Nothing (Here)"), -1);
}

TEST_F(NodeFactoryTest, TwoPatchesShareOneSingleton) {
    auto* first = Add<TKTestPatch>(nullptr, 0);
    auto* second = Add<TKTestPatch>(nullptr, 0);
    const std::int32_t id = GNodeFactory->GetSingletonId("LogFile (ZARN)");

    EXPECT_THROW(Create("LogFile (ZARN)", first, 5), EKAssertionFailed) << "singleton concept doesn't work";
    TKNode* a = Create("LogFile (ZARN)", first, id);
    TKNode* b = Create("logfile (zarn)", second, id);
    EXPECT_EQ(a, b);
    TKNodeFactoryEntry* entry = nullptr;
    for (std::int32_t i = 0; i < GNodeFactory->Count(); ++i)
        if (GNodeFactory->GetEntryName(i) == "LogFile (ZARN)") entry = GNodeFactory->GetEntry(i);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->RefCount, 2);
    EXPECT_EQ(a->ParentPatchCount(), 2);

    try {
        Create("LogFile (ZARN)", first, id);
        FAIL();
    } catch (const EKError& e) {
        EXPECT_STREQ(e.what(), "singleton LogFile (ZARN) already in patch.");
    }
    EXPECT_EQ(entry->RefCount, 2);

    a->RemoveParentPatch(first);
    GNodeFactory->ReleaseNode(a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(entry->RefCount, 1);
    EXPECT_EQ(entry->SingletonInstance, b);
    EXPECT_FALSE(Logged(cmlMessage, "singleton LogFile (ZARN) is being deleted."));
    EXPECT_THAT(second->Children, ElementsAre(b));

    const std::int32_t nodes = TKBasicNode::NodeCount;
    GNodeFactory->ReleaseNode(b);
    EXPECT_EQ(entry->RefCount, 0);
    EXPECT_EQ(entry->SingletonInstance, nullptr);
    EXPECT_EQ(TKBasicNode::NodeCount, nodes - 1);
    EXPECT_TRUE(Logged(cmlMessage, "singleton LogFile (ZARN) is being deleted."));
    EXPECT_TRUE(second->Children.empty());
}

TEST_F(NodeFactoryTest, DuplicateNamesRaiseOrAreIgnored) {
    try {
        GNodeFactory->Register<TKTimerNode>();
        FAIL() << "a taken name must raise";
    } catch (const EKNodeFactoryError& e) {
        EXPECT_STREQ(e.what(), "node Timer (Animation) can not be registered - name is already taken");
    }
    // A file node under a taken name is only logged.
    GNodeFactory->Register<TKFxWrapper>();
    const std::int32_t count = GNodeFactory->Count();
    GNodeFactory->RegisterFile(NodeClassOf<TKFxWrapper>(), "timer (animation)", "/fx/timer.fx", "");
    EXPECT_EQ(GNodeFactory->Count(), count);
    EXPECT_TRUE(Logged(cmlWarning, "Duplicate NodeName. Ignoring: '/fx/timer.fx'"));
}

TEST_F(NodeFactoryTest, RegistrationIsAnnouncedAndLogged) {
    struct TKListener {
        std::vector<std::string> Names;
        const void* Sender = nullptr;
        void Handle(void* S, const TKVariant& Value) {
            Sender = S;
            Names.push_back(Value.AsString());
        }
    } listener;
    CreateStartupLog(false);
    GNodeFactory->OnRegister.Subscribe(KMethod::Of<&TKListener::Handle>(&listener));
    using TKZarnGENode = TKNamedNode<KGE, KZarn>;
    GNodeFactory->Register<TKZarnGENode>();
    EXPECT_THAT(listener.Names, ElementsAre(">= (ZARN)"));
    EXPECT_EQ(listener.Sender, &NodeClassOf<TKZarnGENode>());
    const auto& lines = GStartupLog->GetLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with("adding: >= (ZARN)"));
    DestroyStartupLog();
}

TEST_F(NodeFactoryTest, ManagersAttachObserversAndANodeHoldsOnlyOne) {
    EXPECT_TRUE(TKNodeFactory::HasBoygroupManager("boygroup"));
    EXPECT_TRUE(TKNodeFactory::HasBoygroupManager("Actor, BoyGroup"));
    EXPECT_TRUE(TKNodeFactory::HasActorManager("BoyGroup actor"));
    EXPECT_FALSE(TKNodeFactory::HasBoygroupManager("boygrouped"));
    EXPECT_FALSE(TKNodeFactory::HasActorManager(""));

    TKNode* mirrored = Create("Add (Value)", nullptr, 1, "BoyGroup");
    EXPECT_TRUE(IsBoygroupNode(mirrored));
    EXPECT_TRUE(IsBoygroupedPatch(mirrored));
    EXPECT_FALSE(HasBoygroupedChildren(mirrored));
    TKNode* actor = Create("Add (Value)", nullptr, 2, "Actor");
    EXPECT_NE(actor->Observer, nullptr);
    EXPECT_FALSE(IsBoygroupNode(actor));
    EXPECT_FALSE(IsRemoteNode(actor));

    const std::int32_t nodes = TKBasicNode::NodeCount;
    try {
        Create("Add (Value)", nullptr, 3, "BoyGroup, Actor");
        FAIL();
    } catch (const EKAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "node can currently hold only one observer");
    }
    EXPECT_EQ(TKBasicNode::NodeCount, nodes) << "the half-made node is freed";

    GNodeFactory->ReleaseNode(mirrored);
    GNodeFactory->ReleaseNode(actor);
}

TEST_F(NodeFactoryTest, FileNodeMacrosExpandToTheProgramFolder) {
    std::string name = ":EFFECTS:/blur.fx|:FREEFRAME:";
    TKNodeFactory::ExpandFileNodeMacros(name);
    const std::string folder = std::filesystem::path(ExecutablePath()).parent_path().string() + "/";
    EXPECT_EQ(name, folder + "effects/blur.fx|" + folder + "freeframe");
    std::string lower = ":effects:x";
    TKNodeFactory::ExpandFileNodeMacros(lower);
    EXPECT_EQ(lower, ":effects:x");
}

TKNodeInfo Info(const char* Name, const char* Category, const char* Version = "") {
    TKNodeInfo info;
    info.Name = Name;
    info.Category = Category;
    info.Version = Version;
    return info;
}

TEST(NodeNamesTest, OperatorWordsAndFullNames) {
    EXPECT_EQ(OperatorNameToSymbol("Add"), "+");
    EXPECT_EQ(OperatorNameToSymbol("add"), "add");
    EXPECT_EQ(OperatorNameToSymbol("LE"), "<=");
    EXPECT_EQ(SymbolToOperatorName(">="), "GE");
    EXPECT_EQ(SymbolToOperatorName("=="), "==");
    EXPECT_EQ(NodeInfoToDisplayText(Info("GE", "Value")), ">= (Value)");
    EXPECT_EQ(NodeInfoToText(Info("GE", "Value")), "GE (Value)");
    EXPECT_EQ(NodeInfoToText(Info("Blur", "EX9.Texture", "Soft")), "Blur (EX9.Texture Soft)");

    struct TKCase {
        const char* Text;
        const char* Name;
        const char* Category;
        const char* Version;
    };
    const TKCase cases[] = {
        {"Blur (EX9.Texture Soft)", "Blur", "EX9.Texture", "Soft"},
        // Without a version the record's Version is left as it was.
        {"Blur (EX9.Texture)", "Blur", "EX9.Texture", "keep"},
        {"  Blur   (EX9.Texture)", "Blur", "EX9.Texture", "keep"},
        {"A, B (X)", "keep", "keep", "keep"},
        {"Blur", "keep", "keep", "keep"},
        {"Blur (open", "keep", "keep", "keep"},
    };
    for (const TKCase& c : cases) {
        TKNodeInfo info = Info("keep", "keep", "keep");
        ParseNodeInfoText(c.Text, info);
        EXPECT_EQ(info.Name, c.Name) << c.Text;
        EXPECT_EQ(info.Category, c.Category) << c.Text;
        EXPECT_EQ(info.Version, c.Version) << c.Text;
    }
}

TEST(NetworkSystemTest, ModeAndServerHost) {
    CreateStartupLog(false);
    EnsureNetworkSystem();
    EXPECT_EQ(GNetworkSystem->GetMode(), 0);
    EXPECT_FALSE(GNetworkSystem->IsClient());
    EXPECT_FALSE(GNetworkSystem->IsServer());
    GNetworkSystem->SetMode(4);
    EXPECT_TRUE(GNetworkSystem->IsServer());
    GNetworkSystem->SetServerHost("");
    EXPECT_EQ(GNetworkSystem->GetServerHost(), "127.0.0.1");
    GNetworkSystem->SetServerHost("10.0.0.7");
    EXPECT_EQ(GNetworkSystem->GetServerHost(), "10.0.0.7");
    EXPECT_EQ(GNetworkSystem->GetMode(), 4) << "back in the previous mode";
    EXPECT_FALSE(GetWriteConfinement().Confine);
    GNetworkSystem->SetMode(3);
    EXPECT_TRUE(GNetworkSystem->IsClient());
    EXPECT_TRUE(GetWriteConfinement().Confine) << "a client's writers stay inside the patch folder";
    std::vector<std::string> modes;
    for (const std::string& line : GStartupLog->GetLines())
        if (line.find("setting boygroup mode") != std::string::npos)
            modes.push_back(line.substr(line.find("setting")));
    EXPECT_THAT(modes, ElementsAre("setting boygroup mode: Server", "setting boygroup mode: Server",
                                   "setting boygroup mode: Server", "setting boygroup mode: Client"));
    GNetworkSystem->SetMode(0);
    EXPECT_FALSE(GetWriteConfinement().Confine);
    DestroyNetworkSystem();
    DestroyStartupLog();
}

}  // namespace
}  // namespace zarn::test
