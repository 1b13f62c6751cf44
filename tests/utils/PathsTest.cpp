#include <gtest/gtest.h>

#include <filesystem>

#include "utils/Paths.h"

namespace zarn {
namespace {

TEST(Paths, SeparatorsAndAbsolutePaths) {
    EXPECT_EQ(ToNativePath("..\\sub\\x.znp"), "../sub/x.znp");
    EXPECT_EQ(ToStoredPath("../sub/x.znp"), "..\\sub\\x.znp");
    EXPECT_TRUE(IsAbsolutePath("/a"));
    EXPECT_TRUE(IsAbsolutePath("\\a"));
    EXPECT_FALSE(IsAbsolutePath("a/b"));
    EXPECT_FALSE(IsAbsolutePath(""));
    EXPECT_FALSE(IsAbsolutePath("C:\\a"));  // a drive is no root here

    EXPECT_EQ(AddTrailingBackslash(""), "/");
    EXPECT_EQ(AddTrailingBackslash("/a"), "/a/");
    EXPECT_EQ(AddTrailingBackslash("/a/"), "/a/");
    EXPECT_EQ(AddTrailingBackslash("a\\b\\"), "a/b/");

    EXPECT_EQ(MakeAbsolutePath("x.znp", "/p/q"), "/p/q/x.znp");
    EXPECT_EQ(MakeAbsolutePath("sub\\x.znp", "/p/q/"), "/p/q/sub/x.znp");
    EXPECT_EQ(MakeAbsolutePath("/r/x.znp", "/p/q/"), "/r/x.znp");
    EXPECT_EQ(MakeAbsolutePath("x", ""), std::filesystem::current_path().string() + "/x");
    EXPECT_EQ(MakeAbsoluteFolder("sub", "/p"), "/p/sub/");
}

TEST(Paths, ResolveRelativePath) {
    struct Case {
        const char* Base;
        const char* Rel;
        const char* Expected;
    };
    const Case cases[] = {
        // What patches store: a leading run of steps up.
        {"/a/b/c/", "../../x.znp", "/a/x.znp"},
        {"/a/b/c/", "..\\..\\x.znp", "/a/x.znp"},
        {"/a/b/c", "../x.znp", "/a/b/x.znp"},
        {"/a/b/c/", "../../../x.znp", "/x.znp"},
        {"/a/b/c/", "../../../../x.znp", "/a/b/c"},  // more steps than folders: the base
        {"/a/b/c/", "../../../../../x.znp", "/a/b/c"},
        {"/a/b/c/", "x.znp", "/a/b/c/x.znp"},
        {"/a/b/c/", "", "/a/b/c/"},
        {"/a/b/c/", "sub\\", "/a/b/c/sub/"},
        // Steps inside the name climb from where they stand.
        {"/p/q/", "sub\\..\\x.avi", "/p/q/x.avi"},
        {"/p/q/", "sub/../../x.avi", "/p/x.avi"},
        {"/p/q/", "./x.avi", "/p/q/x.avi"},
        {"/p/q/", "a/b/../../../x", "/p/x"},
        {"/p/q/", "sub/../../../../x", "/p/q"},
        // A name that merely ends in dots is a folder, not a step.
        {"/p/q/", "x..\\y.avi", "/p/q/x../y.avi"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveRelativePath(c.Base, c.Rel), c.Expected) << c.Base << " + " << c.Rel;
}

TEST(Paths, NamesAndExtensions) {
    EXPECT_EQ(ExtractFileName("/a/b.c/x.tar.gz"), "x.tar.gz");
    EXPECT_EQ(ExtractFileName("a\\x.znp"), "x.znp");
    EXPECT_EQ(ExtractFileName("x"), "x");
    EXPECT_EQ(ExtractFilePath("a\\b\\x.znp"), "a/b/");
    EXPECT_EQ(ExtractFilePath("x.znp"), "");

    EXPECT_EQ(FileNameWithoutExtension("/a/b.c/x.tar.gz"), "x.tar");
    EXPECT_EQ(FileNameWithoutExtension("/a/b.c/x"), "x");
    EXPECT_EQ(PathWithoutExtension("/a/b.c/x.tar.gz"), "/a/b.c/x.tar");
    EXPECT_EQ(PathWithoutExtension("/a/b.c/x"), "/a/b.c/x");
    EXPECT_EQ(ExtractExtension("/a/b.c/x.tar.gz"), "gz");
    EXPECT_EQ(ExtractExtension("/a/b.c/x"), "");
    EXPECT_EQ(ExtractExtension("x."), "");
}

TEST(Paths, ValidFileNamesAndPatchFiles) {
    EXPECT_TRUE(IsValidFileName("a b\tc.znp"));
    for (const char* bad : {"a\"b", "a*b", "a/b", "a:b", "a<b", "a>b", "a?b", "a\\b", "a|b"})
        EXPECT_FALSE(IsValidFileName(bad)) << bad;
    EXPECT_EQ(SanitizeFileName("a:b?c|d.znp"), "a_b_c_d.znp");

    EXPECT_TRUE(IsPatchFile("x.znp"));
    EXPECT_TRUE(IsPatchFile("X.ZnP"));
    EXPECT_TRUE(IsPatchFile("/some/folder/x.xml"));
    EXPECT_TRUE(IsPatchFile("c:\\p\\x.ZNP"));
    EXPECT_FALSE(IsPatchFile("x.txt"));
    EXPECT_FALSE(IsPatchFile("x?.znp"));
    EXPECT_FALSE(IsPatchFile("znp"));
    EXPECT_FALSE(IsPatchFile(""));
}

TEST(Paths, ExecutablePathNamesThisProgram) {
    const std::string exe = ExecutablePath();
    ASSERT_TRUE(IsAbsolutePath(exe));
    EXPECT_EQ(ExtractFileName(exe), "zarn_utils_tests");
}

}  // namespace
}  // namespace zarn
