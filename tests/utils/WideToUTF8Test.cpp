#include <gtest/gtest.h>

#include <string>

#include "utils/Errors.h"
#include "utils/StringUtils.h"

namespace zarn {
namespace {

TEST(WideToUTF8Test, EncodesEveryPlaneAndSkipsALeadingByteOrderMark) {
    EXPECT_EQ(WideToUTF8(u""), "");
    EXPECT_EQ(WideToUTF8(u"abc"), "abc");
    EXPECT_EQ(WideToUTF8(u"\u00E4\u20AC"), "\xC3\xA4\xE2\x82\xAC");
    EXPECT_EQ(WideToUTF8(u"\U0001F600"), "\xF0\x9F\x98\x80");  // a surrogate pair
    EXPECT_EQ(WideToUTF8(u"\uFEFFx\uFEFF"), "x\xEF\xBB\xBF");   // only the leading one
    // Back and forth.
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9D\x84\x9E";
    EXPECT_EQ(WideToUTF8(UTF8ToWide(text)), text);
}

TEST(WideToUTF8Test, AnUnpairedSurrogateCannotBeWritten) {
    for (const std::u16string& bad : {std::u16string(u"a") + char16_t(0xD800), std::u16string(1, char16_t(0xDC00)) + u"b",
                                      std::u16string(u"x") + char16_t(0xD83D) + u"y"}) {
        EXPECT_THROW(WideToUTF8(bad), EKError);
    }
    try {
        WideToUTF8(std::u16string(u"ab") + char16_t(0xDC00));
    } catch (const EKError& E) {
        EXPECT_STREQ(E.what(), "WideToUTF8: unpaired surrogate at position 2");
    }
}

}  // namespace
}  // namespace zarn
