#include <gtest/gtest.h>

#include "utils/TypeUtils.h"

namespace zarn {
namespace {

enum TKTestDirection { cmpdConfiguration, cmpdInput, cmpdOutput };
enum TKTestOddNames { oddX, abcd, lsBezier };
enum TKTestTabled { tbFirst, tbSecond };
constexpr const char* TestTabledNames[] = {"tbFirst", "tbSecond"};

}  // namespace
}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKTestDirection, "cmpdConfiguration", "cmpdInput", "cmpdOutput");
ZK_ENUM_NAMES(zarn::TKTestOddNames, "oddX", "abcd", "lsBezier");
ZK_ENUM_NAME_TABLE(zarn::TKTestTabled, zarn::TestTabledNames);

namespace zarn {
namespace {

TEST(TypeNames, ShortNames) {
    EXPECT_EQ(GetEnumShortName<TKTestDirection>(0), "Configuration");
    EXPECT_EQ(GetEnumShortName(cmpdInput), "Input");
    EXPECT_EQ(GetEnumShortName<TKTestDirection>(2), "Output");
    EXPECT_EQ(GetEnumShortName<TKTestDirection>(3), "unknown");  // one above the highest
    EXPECT_EQ(GetEnumShortName<TKTestDirection>(-1), "unknown");
    // Only the last character would be left, or nothing: the whole name.
    EXPECT_EQ(GetEnumShortName(oddX), "oddX");
    EXPECT_EQ(GetEnumShortName(abcd), "abcd");
    EXPECT_EQ(GetEnumShortName(lsBezier), "Bezier");
    EXPECT_EQ(EnumMemberCount<TKTestDirection>(), 3);
    EXPECT_EQ(GetEnumShortName(tbSecond), "Second");
    EXPECT_EQ(GetEnumShortName<TKTestTabled>(2), "unknown");
    EXPECT_EQ(GetEnumValueFromName<TKTestTabled>("first"), 0);
}

TEST(TypeNames, ValuesFromNames) {
    struct Case {
        const char* Name;
        int Value;
    };
    const Case cases[] = {
        {"Input", 1},         {"input", 1},   {"  In put ", 1}, {"CMPDINPUT", 1}, {"cmpdOutput", 2},
        {"Configuration", 0}, {"Inputs", -1}, {"", -1},         {"cmpd", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(GetEnumValueFromName<TKTestDirection>(c.Name), c.Value) << c.Name;
    // Short and full names are tried member by member, lowest value first.
    EXPECT_EQ(GetEnumValueFromName<TKTestOddNames>("ODDX"), 0);
    EXPECT_EQ(GetEnumValueFromName<TKTestOddNames>("bezier"), 2);
    EXPECT_EQ(GetEnumValueFromName<TKTestOddNames>("LsBezier"), 2);
}

}  // namespace
}  // namespace zarn
