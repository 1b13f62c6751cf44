// The .x file nodes in a saved patch beside a renderer (whose device they use): Writer
// (EX9.Geometry XFile) writing a Box in every format, refusing paths outside the patch's
// folder under write confinement and logging what it could not write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../DrawFixedFixture.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchFactory.h"
#include "core/patch/PatchDocument.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "nodes/ex9/geometry/MeshSinkNodes.h"
#include "platform/gfx/ex9x/D3DX9XFile.h"
#include "utils/FileUtils.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

class XFileNodesTest : public DrawFixedTestBase {
protected:
    void SetUp() override {
        DrawFixedTestBase::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        Folder = (fs::temp_directory_path() / ("zarn-xfile-nodes-" + std::to_string(::getpid()) + "-" + info->name()))
                     .string();
        fs::remove_all(Folder);
        fs::create_directories(Folder + "/patches/program");
        InitPatchFactory();
        GPatchFactory->ProgramFolder = Folder + "/patches/program/";
        const std::string file = Folder + "/patches/root.znp";
        SaveStringToFile("<!DOCTYPE PATCH  SYSTEM \"" + GetPatchFileIds().VersionDTD + "\" >\r\n<PATCH></PATCH>", file);
        ASSERT_TRUE(GPatchFactory->OpenRootPatch(file));
        Root = GPatchFactory->RootPatch;
        OpenDrawFixed(0);
        Box = Add<TKex9BoxXNode>();
    }
    void TearDown() override {
        SetWriteConfinement(TKWriteConfinement());
        for (TKNode* node : InPatch) Remove(node);
        GPatchFactory->CloseAllPatches();
        FinalizePatchFactory();
        DrawFixedTestBase::TearDown();
        fs::remove_all(Folder);
    }
    // A writer in the root patch with the mesh of the box linked (or not).
    TKex9XFileWriterNode* Writer(bool Linked = true) {
        auto* writer = Add<TKex9XFileWriterNode>(Root, 100 + std::int32_t(InPatch.size()));
        InPatch.push_back(writer);
        if (Linked) {
            EXPECT_TRUE(Box->MeshOut->SetLink(writer->MeshIn, nullptr, true));
        }
        return writer;
    }
    static void Write(TKex9XFileWriterNode* Writer, const std::string& Name, const char* Format = "TEXT") {
        Writer->FilenamePin->SetString(0, Name);
        Writer->FormatPin->SetValuesText(Format);
        Writer->DoWritePin->SetValue(0, 1);
    }
    // The faces of a written file as assimp reads them (-1 when it does not load).
    static int FacesIn(const std::string& File) {
        if (!fs::exists(File)) return -1;
        const std::string bytes = LoadFileToString(File);
        ex9::XFileGeometry geometry;
        std::string reason;
        return ex9::ReadXFileGeometry(bytes.data(), bytes.size(), geometry, reason) ? int(geometry.Attributes.size())
                                                                                    : -1;
    }

    std::string Folder;
    TKPatch* Root = nullptr;
    TKex9BoxXNode* Box = nullptr;
    std::vector<TKNode*> InPatch;
};

TEST_F(XFileNodesTest, WriterWritesABoxInEveryFormatOnlyWhenAsked) {
    auto* writer = Writer();
    for (const char* format : {"TEXT", "BINARY", "COMPRESSED"}) {
        SCOPED_TRACE(format);
        const std::string name = std::string("box-") + format + ".x";
        Write(writer, name, format);
        Frame();
        EXPECT_EQ(FacesIn(Folder + "/patches/" + name), 12);
    }
    EXPECT_EQ(LoadFileToString(Folder + "/patches/box-TEXT.x").substr(0, 16), "xof 0303txt 0032");
    EXPECT_EQ(LoadFileToString(Folder + "/patches/box-COMPRESSED.x").substr(0, 16), "xof 0303bzip0032");
    // "Do Write" off: nothing is written.
    writer->DoWritePin->SetValue(0, 0);
    fs::remove(Folder + "/patches/box-COMPRESSED.x");
    Frame();
    EXPECT_FALSE(fs::exists(Folder + "/patches/box-COMPRESSED.x"));
    EXPECT_FALSE(LoggedAny(cmlError));
}

TEST_F(XFileNodesTest, WriterWithoutAMeshDoesNothing) {
    auto* writer = Writer(false);
    Write(writer, "nothing.x");
    Frame();
    EXPECT_FALSE(fs::exists(Folder + "/patches/nothing.x"));
    EXPECT_FALSE(LoggedAny(cmlError));
}

TEST_F(XFileNodesTest, WriterLogsWhatItCannotWriteWithThePathAsTyped) {
    auto* writer = Writer();
    const std::string existing = Folder + "/patches/kept.x";
    SaveStringToFile("kept", existing);
    fs::create_directories(Folder + "/patches/folder.x");
    const struct {
        const char* Typed;
        bool Confined;
        const char* Logged;
    } cases[] = {
        {"missing folder/box.x", false, "Could not save mesh to: \"missing folder/box.x\""},
        // A folder where the file should be.
        {"folder.x", false, "Could not save mesh to: \"folder.x\""},
        {"../outside.x", true,
         "Could not save mesh to: \"../outside.x\". writers may write only inside the patch's folder"},
        {"sub/../../outside.x", true,
         "Could not save mesh to: \"sub/../../outside.x\". writers may write only inside the patch's folder"},
    };
    for (const auto& c : cases) {
        SetWriteConfinement({c.Confined, ""});
        Write(writer, c.Typed);
        Frame();
        EXPECT_TRUE(Logged(cmlError, c.Logged)) << c.Typed;
    }
    EXPECT_FALSE(fs::exists(Folder + "/outside.x"));
    EXPECT_EQ(LoadFileToString(existing), "kept");
    // Confined, inside the patch's folder: written.
    SetWriteConfinement({true, ""});
    Write(writer, "kept.x");
    Frame();
    EXPECT_EQ(FacesIn(existing), 12);
}

}  // namespace
}  // namespace zarn::test
