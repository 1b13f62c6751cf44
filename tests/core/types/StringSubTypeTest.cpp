#include <gtest/gtest.h>

#include <memory>

#include "../TypesFixture.h"
#include "core/types/StringSubType.h"
#include "utils/Paths.h"

namespace zarn::test {
namespace {

using StringSubTypeTest = TypesTest;

TEST_F(StringSubTypeTest, DescriptionsFollowTheFlagsMaskAndName) {
    struct Case {
        std::uint16_t Flags;
        std::string Mask;
        std::string Name;
        std::string Description;
    } cases[] = {
        {0x0000, "", "", "String"},
        {0x0006, "", "", "String with Linebreaks (can be long!)"},
        {0x0300, "", "", "Directory"},  // the later flag wins
        {0xC000, "", "", "String Stream"},
        {0x2000, "", "Host", "Host IP Adress String"},
        {0x0102, "*.txt", "", "Filename with Linebreaks with mask *.txt"},
    };
    for (const Case& c : cases) {
        TKStringSubType t("d", -1, c.Flags, c.Mask);
        t.Name = c.Name;
        EXPECT_EQ(t.GetDescription(), c.Description) << c.Flags;
    }
}

TEST_F(StringSubTypeTest, LibraryRows) {
    TKStringTypeLib* lib = StringTypeLib();
    const std::string folder = ExtractFilePath(ExecutablePath());
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(lib->ProgramFolder, folder);
    EXPECT_EQ(AllStringSubtypes()->Count(), 43);
    EXPECT_EQ(lib->Secret->Flags, sfSecret);

    // The copies give new slices their own default while DefaultText stays the source's.
    EXPECT_EQ(lib->HostName->Default, "localhost");
    EXPECT_EQ(lib->HostName->DefaultText, "192.168.1.1");
    EXPECT_EQ(lib->Proxy->Default, "");
    EXPECT_EQ(lib->Proxy->Flags, 0x2000);
    EXPECT_EQ(lib->Proxy->Mask, "");

    EXPECT_EQ(lib->PatchFile->Default, folder + "callmenames.znp");
    EXPECT_EQ(lib->LogFile->Default, folder + "logs/logfile.log");
    EXPECT_EQ(lib->Directory->Default, folder);
    EXPECT_EQ(lib->HTML->Default, "<html><body bgcolor=\"#000000\">zarn</body></html>");
    EXPECT_EQ(lib->XML->Default, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    EXPECT_EQ(lib->Nickname->MaxLength, 9);
    EXPECT_EQ(lib->TwoChars->MaxLength, 2);
    EXPECT_EQ(lib->Letter->MaxLength, -1);

    EXPECT_EQ(lib->LongText->GetDescription(), "String with Linebreaks (can be long!)");
    EXPECT_EQ(lib->ImageFile->GetDescription(), "Filename with mask " + lib->ImageFile->Mask);
    EXPECT_EQ(lib->ImageFile->Mask.substr(0, 15), "All Pictures (*");
    EXPECT_EQ(lib->FileMask->GetDescription(), "String with mask *.*");
    EXPECT_EQ(AllStringSubtypes()->GetEntryObject(0), lib->Multiline);
    EXPECT_EQ(StringTypeLib(), lib);
}

TEST_F(StringSubTypeTest, CopiesLeaveMaskAndNameBehind) {
    TKStringSubType source("a", 4, 0x0100, "*.a");
    source.Name = "Named";
    std::unique_ptr<TKStringSubType> copy(TKStringSubType::CreateCopy(&source));
    EXPECT_EQ(copy->Default, "a");
    EXPECT_EQ(copy->DefaultText, "a");
    EXPECT_EQ(copy->MaxLength, 4);
    EXPECT_EQ(copy->GetDescription(), "Filename");
    EXPECT_TRUE(AllStringSubtypes()->Contains("Filename"));
}

}  // namespace
}  // namespace zarn::test
