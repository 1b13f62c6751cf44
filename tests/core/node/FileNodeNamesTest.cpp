// What the effect, texture and media nodes rely on when they name files: entries of
// file nodes keep the names as stored (written on systems with "\" and without case),
// the macros expand to native paths beside the program, and the factory finds the
// file whatever the case of the stored name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../NodeFixture.h"
#include "core/node/NodeFactory.h"
#include "utils/FileUtils.h"
#include "utils/Paths.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

// Takes ".fx" files in any case and keeps what it was asked to load.
class TKNamesFxWrapper : public TKNode, public IKFileNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FX"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Effect"; }
    static bool AcceptsFile(const TKNodeClass&, const std::string& Query, const std::string&) {
        return Query == "IsFileWrapper" || ExtractExtension(Query) == "fx";
    }
    using TKNode::TKNode;
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override {
        return ProvideInterface<IKFileNode>(this, Id, Obj) || TKNode::QueryInterface(Id, Obj);
    }
    void LoadFile(const std::string& FileName, const std::string& Parameter) override {
        Loaded = FileName;
        LoadedParameter = Parameter;
    }
    void GetFileName(std::string& Text) override { Text = Loaded; }
    void GetName(std::string& Text) override { Text = Loaded; }
    std::string Loaded;
    std::string LoadedParameter;
};

class FileNodeNamesTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        FProgram = AddTrailingBackslash(ExtractFilePath(ExecutablePath()));
        GNodeFactory->Register<TKNamesFxWrapper>();
    }
    void TearDown() override {
        std::error_code error;
        if (!FMade.empty()) fs::remove_all(FMade, error);
        NodeTest::TearDown();
    }
    // A folder of its own inside the program's effects folder, removed afterwards.
    std::string EffectsFolder() {
        if (FMade.empty()) {
            FMade = FProgram + "effects/names-test-" + std::to_string(::getpid());
            fs::create_directories(FMade);
        }
        return FMade;
    }
    std::string MakeFile(const std::string& Path) {
        fs::create_directories(fs::path(Path).parent_path());
        std::ofstream(Path) << "technique t {}";
        return Path;
    }
    std::string FProgram;
    std::string FMade;
};

TEST_F(FileNodeNamesTest, StoredNamesKeepTheirFormAndExpandToNativePaths) {
    GNodeFactory->RegisterFile(NodeClassOf<TKNamesFxWrapper>(), "Phong (EX9.Effect)", ":EFFECTS:\\sub\\Phong.fx", "");
    GNodeFactory->RegisterFile(NodeClassOf<TKNamesFxWrapper>(), "Plug (EX9.Effect)", ":FREEFRAME:\\Plug.dll", "2");
    // Without a category the entry is not made.
    GNodeFactory->RegisterFile(NodeClassOf<TKNamesFxWrapper>(), "Bare", ":EFFECTS:\\Bare.fx", "");
    std::string text = "unchanged";
    GNodeFactory->GetFileName("phong (ex9.effect)", text);
    EXPECT_EQ(text, ":EFFECTS:\\sub\\Phong.fx");
    GNodeFactory->GetFileName("Plug (EX9.Effect)", text);
    EXPECT_EQ(text, ":FREEFRAME:\\Plug.dll|2");
    text = "unchanged";
    GNodeFactory->GetFileName("Bare", text);
    EXPECT_EQ(text, "unchanged");

    struct Row {
        std::string Stored, Expanded;
    };
    const Row rows[] = {
        {":EFFECTS:\\sub\\Phong.fx", FProgram + "effects/sub/Phong.fx"},
        // Plug-ins are shared objects: a stored ".dll" names the ".so".
        {":FREEFRAME:\\a.dll", FProgram + "freeframe/a.so"},
        {":FREEFRAME:\\b.DLL|2", FProgram + "freeframe/b.so|2"},
        {":MODULES:\\x\\Mixer.znp", FProgram + "modules/x/Mixer.znp"},
        // The parameter after "|" keeps its text.
        {":EFFECTS:\\a.fx|c:\\b", FProgram + "effects/a.fx|c:\\b"},
        // Macros are case-sensitive.
        {":effects:\\a.fx", ":effects:/a.fx"},
    };
    for (const Row& row : rows) {
        std::string name = row.Stored;
        TKNodeFactory::ExpandFileNodeMacros(name);
        EXPECT_EQ(name, row.Expanded) << row.Stored;
    }
}

TEST_F(FileNodeNamesTest, TheFactoryFindsAStoredNameInAnyCase) {
    const std::string folder = EffectsFolder();
    const std::string unique = ExtractFileName(folder);
    const std::string file = MakeFile(folder + "/Sub/phong.fx");
    const std::string stored = ":EFFECTS:\\" + unique + "\\sub\\Phong.fx";
    GNodeFactory->RegisterFile(NodeClassOf<TKNamesFxWrapper>(), "Phong (EX9.Effect)", stored, "");

    TKNode* node = GNodeFactory->CreateNode("Phong (EX9.Effect)", nullptr, 1, "");
    ASSERT_TRUE(node);
    EXPECT_EQ(static_cast<TKNamesFxWrapper*>(node)->Loaded, file);
    GNodeFactory->ReleaseNode(node);
    // The expanded name as a node name, with its separators as stored.
    std::string expanded = stored;
    TKNodeFactory::ExpandFileNodeMacros(expanded);
    EXPECT_TRUE(GNodeFactory->CanCreate(ToStoredPath(expanded)));
    EXPECT_EQ(GNodeFactory->FindNodeClass(expanded), &NodeClassOf<TKNamesFxWrapper>());
    EXPECT_FALSE(GNodeFactory->CanCreate(ToStoredPath(folder + "/sub/other.fx")));
    // An exact name is taken before one that differs in case.
    const std::string exact = MakeFile(folder + "/sub/Phong.fx");
    node = GNodeFactory->CreateNode("Phong (EX9.Effect)", nullptr, 2, "");
    EXPECT_EQ(static_cast<TKNamesFxWrapper*>(node)->Loaded, exact);
    GNodeFactory->ReleaseNode(node);
}

TEST_F(FileNodeNamesTest, EffectListingsRecurseButNotIntoDotFolders) {
    const std::string folder = EffectsFolder();
    const std::string top = MakeFile(folder + "/a.fx");
    const std::string deep = MakeFile(folder + "/Sub/b.FX");
    MakeFile(folder + "/.svn/c.fx");
    MakeFile(folder + "/Sub/.cache/d.fx");
    MakeFile(folder + "/notes.txt");
    EXPECT_EQ(ListFiles(folder, "*.fx", lfoRecurse), (std::vector<std::string>{top, deep}));
}

}  // namespace
}  // namespace zarn::test
