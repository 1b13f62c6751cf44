#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../PatchFixture.h"
#include "core/pins/StringPin.h"
#include "utils/Paths.h"

namespace zarn::test {
namespace {

class TKFileNameHostNode : public TKBasicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FileNameHost"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    explicit TKFileNameHostNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        File = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdConfiguration, StringTypeLib()->Filename,
                                cmpsmManual);
    }
    TKStringPin* File;
};

class StringPinPathTest : public PatchTest {
protected:
    void SetUp() override {
        PatchTest::SetUp();
        Host = TKBasicNode::New<TKFileNameHostNode>();
    }
    void TearDown() override {
        Host->Free();
        PatchTest::TearDown();
    }
    // An instance of the patch class Name (no file needs to exist).
    TKPatch* PatchOf(const std::string& Name) {
        return GPatchFactory->GetOrCreatePatchClass(Name)->CreateInstance(GPatchFactory->SuperRoot, ++FIds,
                                                                          std::string());
    }
    std::string PathOf(const std::string& Slice, TKBasicNode* Patch) {
        Host->File->SetString(0, Slice);
        return Host->File->GetPath(0, Patch);
    }

    TKFileNameHostNode* Host = nullptr;
    std::int32_t FIds = 0;
};

TEST_F(StringPinPathTest, NamesResolveAgainstTheFolderOfTheirPatch) {
    TKPatch* saved = PatchOf("/p/q/x.znp");
    const struct {
        const char* Slice;
        const char* Expected;
    } cases[] = {
        {"..\\media\\a.avi", "/p/media/a.avi"},
        {"../media/a.avi", "/p/media/a.avi"},
        {"a.avi", "/p/q/a.avi"},
        {"sub\\b.avi", "/p/q/sub/b.avi"},
        {"", "/p/q/"},
        {"  \t ", "/p/q/"},  // blank is empty, not a name of blanks
        {"\\\\srv\\share\\a.avi", "//srv/share/a.avi"},
        {"/abs/c.avi", "/abs/c.avi"},
    };
    for (const auto& c : cases) EXPECT_EQ(PathOf(c.Slice, saved), c.Expected) << c.Slice;

    // A patch that was never saved: the program folder.
    TKPatch* unsaved = PatchOf("untitled.znp ////");
    const std::string program = GPatchFactory->ProgramFolder;
    EXPECT_EQ(PathOf("a.avi", unsaved), program + "a.avi");
    EXPECT_EQ(PathOf("", unsaved), program);
    EXPECT_EQ(PathOf("..\\a.avi", unsaved), FFolder + "/a.avi");
}

// Patches written where case does not count name their files in any case.
TEST_F(StringPinPathTest, NamesFindTheirFilesInAnyCase) {
    std::filesystem::create_directories(FFolder + "/Media/Clips");
    const std::string clip = FFolder + "/Media/Clips/intro.avi";
    SaveStringToFile("x", clip);
    TKPatch* patch = PatchOf(FFolder + "/x.znp");
    EXPECT_EQ(PathOf("media\\clips\\INTRO.avi", patch), clip);
    EXPECT_EQ(PathOf(ToStoredPath(FFolder) + "\\MEDIA\\clips\\intro.AVI", patch), clip);
    // A name no file answers stays as written (a file to be made, say).
    EXPECT_EQ(PathOf("media\\clips\\outro.avi", patch), FFolder + "/media/clips/outro.avi");
}

TEST_F(StringPinPathTest, LinksAreFollowedAndAPatchIsRequired) {
    const std::string target = FFolder + "/media/clip.avi";
    std::filesystem::create_directories(FFolder + "/media");
    SaveStringToFile("x", target);
    std::filesystem::create_symlink(target, FFolder + "/clip link.avi");
    TKPatch* patch = PatchOf("/p/q/x.znp");
    EXPECT_EQ(PathOf(FFolder + "/clip link.avi", patch), target);

    // Relative names need the patch that contains the node; absolute ones do not.
    EXPECT_THROW(PathOf("a.avi", Host), EKAssertionFailed);
    EXPECT_THROW(PathOf("a.avi", nullptr), EKAssertionFailed);
    EXPECT_EQ(PathOf("/abs/c.avi", nullptr), "/abs/c.avi");
}

}  // namespace
}  // namespace zarn::test
