// The file-version converter with rules files the tests write themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../LogCapture.h"
#include "core/patch/Converter.h"
#include "core/runtime/CoreSingletons.h"
#include "core/node/Globals.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchUIService.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

void WriteAll(const fs::path& Path, const std::string& Text) {
    fs::create_directories(Path.parent_path());
    std::ofstream out(Path, std::ios::binary);
    out << Text;
}

// A program folder of its own, with its rules file.
class ConverterTest : public ::testing::Test {
protected:
    static inline std::string Folder;

    void SetUp() override {
        static int counter = 0;
        Folder = (fs::temp_directory_path() /
                  ("zarn-conv-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                     .string() +
                 "/";
        fs::create_directories(Folder);
        SetPatchConverterFactory(&Create);
        SetPatchUIService(&UI);
    }
    void TearDown() override {
        SetPatchConverterFactory(nullptr);
        SetPatchUIService(nullptr);
        std::error_code ec;
        fs::remove_all(Folder, ec);
        // The converter's messages brought the log (and its clock) along;
        // leave none behind for the next case when all run in one process.
        DestroyCoreSingletons();
    }
    static std::unique_ptr<IKPatchConverter> Create() {
        return std::make_unique<TKConzarnerter>(Folder + "difff.xml", Folder);
    }
    static std::string Id(const std::string& Version) {
        std::string id;
        VersionToDTD(Version, id);
        return id;
    }
    // Loads Patch (the PATCH element's text) saved by Version.
    TKPatchAction* Load(const std::string& Version, const std::string& Patch, bool& Modified) {
        WriteAll(Folder + "p.znp", "<!DOCTYPE PATCH  SYSTEM \"" + Id(Version) + "\" >\r\n" + Patch);
        Modified = false;
        return Doc.LoadFromFile(Folder + "p.znp", Modified);
    }

    TKScriptedPatchUIService UI;
    TKPatchDocument Doc;
};

const char* const KChainRules =
    "<CONZARNERTER>"
    "<PATCH version=\"33beta10.0\"><R old=\"A (Test)\" new=\"B (Test)\"/></PATCH>"
    "<PATCH version=\"33beta12.3\"><R old=\"b (test)\" new=\"C (Test)\"><P old=\"X\" new=\"y\"/></R>"
    "<R old=\"Keep (Test)\"><P old=\"in\" new=\"Input\"/></R></PATCH>"
    "<PATCH version=\"33beta20.0\"><R old=\"C (Test)\" new=\"Future (Test)\"/></PATCH>"
    "</CONZARNERTER>";

const char* const KChainPatch =
    "<PATCH nodename=\"p.znp\">"
    "<NODE id=\"1\" nodename=\"A (Test)\"><PIN pinname=\"x\" values=\"1\"/><PIN pinname=\"z\"/></NODE>"
    "<NODE id=\"2\" nodename=\"keep (test)\"><PIN pinname=\"In\"/></NODE>"
    "<NODE id=\"3\"/>"
    "<LINK srcnodeid=\"1\" srcpinname=\"x\" dstnodeid=\"2\" dstpinname=\"In\"/>"
    "<LINK srcnodeid=\"3\" srcpinname=\"x\" dstnodeid=\"1\" dstpinname=\"x\"/>"
    "</PATCH>";

TEST_F(ConverterTest, OlderPatchFollowsTheRenamesOfEveryVersionInRange) {
    WriteAll(Folder + "difff.xml", KChainRules);
    TKLogCapture log;
    bool modified = false;
    std::unique_ptr<TKPatchAction> a(Load("33beta9", KChainPatch, modified));
    EXPECT_TRUE(modified);
    TKNodeAction* n1 = a->FindNode(1);
    EXPECT_EQ(n1->GetNodeName(), "C (Test)");  // A to B, then B to C; not the later version
    EXPECT_NE(n1->FindPin("y"), nullptr);
    EXPECT_NE(n1->FindPin("z"), nullptr);
    // A rule with only "old" keeps the name, upper-cased, and carries pin renames.
    TKNodeAction* n2 = a->FindNode(2);
    EXPECT_EQ(n2->GetNodeName(), "KEEP (TEST)");
    EXPECT_NE(n2->FindPin("Input"), nullptr);
    EXPECT_NE(a->GetLink(1, "y", 2, "Input"), nullptr);
    // Only the ends at the renamed node follow.
    EXPECT_NE(a->GetLink(3, "x", 1, "y"), nullptr);
    EXPECT_TRUE(log.Has(cmlError, "couldn't convert node without name but with id 3."));
    EXPECT_TRUE(log.HasPrefix(cmlWarning, "patch " + Folder + "p.znp has been marked as changed"));
    EXPECT_TRUE(UI.Questions.empty());
}

TEST_F(ConverterTest, NewerPatchAsksToConvertBack) {
    WriteAll(Folder + "difff.xml", KChainRules);
    bool modified = false;
    UI.Answers = {false};
    std::unique_ptr<TKPatchAction> a(
        Load("33beta20", "<PATCH><NODE id=\"1\" nodename=\"Future (Test)\"/></PATCH>", modified));
    ASSERT_EQ(UI.Questions.size(), 1u);
    EXPECT_EQ(UI.Questions[0].Caption, "convert back?");
    EXPECT_EQ(a->FindNode(1)->GetNodeName(), "Future (Test)");
    EXPECT_TRUE(modified);

    UI.Answers = {true};
    a.reset(Load("33beta20", "<PATCH><NODE id=\"1\" nodename=\"Future (Test)\"/></PATCH>", modified));
    // Backwards through the versions above the program's: Future back to C.
    EXPECT_EQ(a->FindNode(1)->GetNodeName(), "C (Test)");
}

TEST_F(ConverterTest, CheckOnlyChangesAndLogsNothing) {
    WriteAll(Folder + "difff.xml", KChainRules);
    TKConzarnerter c(Folder + "difff.xml", Folder);
    TKPatchAction* a = Doc.LoadFromString(KChainPatch);
    std::unique_ptr<TKPatchAction> owner(a);
    TKLogCapture log;
    EXPECT_TRUE(c.NeedsConversion(a, Id("33beta9"), "p.znp"));
    EXPECT_FALSE(c.NeedsConversion(a, Id("33beta12.3"), "p.znp"));   // no rule beyond 12.3 matches
    EXPECT_FALSE(c.Convert(a, Id(GVersionString), false, "p.znp"));  // own version: nothing
    EXPECT_EQ(a->FindNode(1)->GetNodeName(), "A (Test)");
    EXPECT_EQ(log.Entries.size(), 1u);  // only the own version's message
    EXPECT_TRUE(log.Has(cmlMessage, "didn't convert patch p.znp from 33beta13 to 33beta13."));
    EXPECT_TRUE(UI.Questions.empty());
}

TEST_F(ConverterTest, MissingOrBrokenRulesFailTheLoad) {
    bool modified = false;
    EXPECT_ANY_THROW(delete Load("33beta9", KChainPatch, modified));
    WriteAll(Folder + "difff.xml", "<CONZARNERTER><PATCH");
    EXPECT_THROW(delete Load("33beta9", KChainPatch, modified), EKXmlError);
    WriteAll(Folder + "difff.xml", "<RULES/>");
    try {
        delete Load("33beta9", KChainPatch, modified);
        FAIL() << "loaded without rules";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no CONZARNERTER tag found.");
    }
}

TEST_F(ConverterTest, VeryOldPatchesGetModulePathsAndEffectPaths) {
    // The folder names come with the walk through a version in range.
    WriteAll(Folder + "difff.xml", "<CONZARNERTER><PATCH version=\"33beta8\"/></CONZARNERTER>");
    WriteAll(Folder + "modules/sub/Thing.znp", "<PATCH/>");
    WriteAll(Folder + "effects/deep/Glow.fx", "");
    bool modified = false;
    std::unique_ptr<TKPatchAction> a(Load("33beta7.3",
                                          "<PATCH><NODE id=\"1\" nodename=\"thing.znp\"/>"
                                          "<NODE id=\"2\" nodename=\"Glow (EX9.Effect)\"/>"
                                          "<NODE id=\"3\" nodename=\"other\\thing.znp\"/></PATCH>",
                                          modified));
    EXPECT_EQ(a->FindNode(1)->GetNodeName(), ":MODULES:sub\\Thing.znp");
    EXPECT_EQ(a->FindNode(2)->GetNodeName(), ":EFFECTS:deep\\Glow.fx");
    EXPECT_EQ(a->FindNode(3)->GetNodeName(), "other\\thing.znp");
    EXPECT_TRUE(modified);
    // From 33beta7.4 on the names stay.
    a.reset(Load("33beta7.4", "<PATCH><NODE id=\"1\" nodename=\"thing.znp\"/></PATCH>", modified));
    EXPECT_EQ(a->FindNode(1)->GetNodeName(), "thing.znp");
}

TEST(ConverterShipped, RulesFileBesideTheProgramReads) {
    // The build copies our own rules file beside the executables.
    EXPECT_NO_THROW(CreateFileVersionConverter());
}

TEST(ConverterVersion, Numbers) {
    EXPECT_EQ(TKConzarnerter::VersionNumber("33beta13.1"), 330013000001LL);
    EXPECT_EQ(TKConzarnerter::VersionNumber("33beta7.4"), 330007000004LL);
    EXPECT_LT(TKConzarnerter::VersionNumber("33beta9"), TKConzarnerter::VersionNumber("33beta10.0"));
}

}  // namespace
}  // namespace zarn
