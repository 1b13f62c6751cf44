#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "utils/Format.h"
#include "utils/StringUtils.h"

namespace zarn {
namespace {

struct TextCase {
    std::string Expected;
    std::string Actual;
};

void ExpectAll(std::initializer_list<TextCase> cases) {
    int row = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.Expected, c.Actual) << "row " << row;
        ++row;
    }
}

TEST(StringUtils, SplitString) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitString(",", ""), V{});
    EXPECT_EQ(SplitString(",", "a"), V{"a"});
    EXPECT_EQ(SplitString(",", "a,,b,"), (V{"a", "", "b", ""}));
    EXPECT_EQ(SplitString("::", "x::y::z"), (V{"x", "y", "z"}));
    EXPECT_EQ(SplitString("A", "bab"), V{"bab"});  // case-sensitive
    EXPECT_EQ(SplitString("", "a,b"), V{"a,b"});
}

TEST(StringUtils, CopyingPaddingAligning) {
    ExpectAll({
        {"ab", CopyLeft("abcde", 2)},           {"abc", CopyLeft("abcde", -2)},
        {"abcde", CopyLeft("abcde", 9)},        {"", CopyLeft("abc", -5)},
        {"de", CopyRight("abcde", 2)},          {"cde", CopyRight("abcde", -2)},
        {"abcde", CopyRight("abcde", 5)},       {"abcde", CopyRight("abcde", 99)},
        {"007", PadLeft("7", 3, '0')},          {"7..", PadRight("7", 3, '.')},
        {"long", PadLeft("long", 2, '0')},      {"ab    ", PadSpaces("ab", 4, 2, true)},
        {"  ab", PadSpaces("ab", 3, 2, false)}, {"abcd", PadSpaces("abcd", 3, 2, true)},
        {"ab", BufferToString("abc", 2)},       {"", BufferToString("abc", -1)},
        {"ab--", AlignLeft("ab", 4, '-')},      {"ab", AlignLeft("abcd", 2, '-')},
        {"--ab", AlignRight("ab", 4, '-')},     {"cd", AlignRight("abcd", 2, '-')},
        {" ab  ", AlignCenter("ab", 5, ' ')},   {"*ab*", AlignCenter("ab", 4, '*')},
        {"bc", AlignCenter("abcd", 2, '*')},    {"bcd", AlignCenter("abcde", 3, '*')},
        {"abc", AlignCenter("abc", 3, '*')},
    });
}

TEST(StringUtils, CopyBeforeAndAfter) {
    ExpectAll({
        {"key", CopyBefore("key=value=x", "=")},
        {"value=x", CopyAfter("key=value=x", "=")},
        {"no separator", CopyBefore("no separator", "=")},
        {"", CopyAfter("a=", "=")},
        // Without the separator, CopyAfter starts at the position equal to the
        // separator's length: all of S for one character, less for longer ones.
        {"abcdef", CopyAfter("abcdef", "=")},
        {"cdef", CopyAfter("abcdef", "::=")},
        {"abcdef", CopyAfter("abcdef", "")},
        {"", CopyAfter("ab", "12345")},
    });
}

TEST(StringUtils, ReplacingAndRemoving) {
    std::string s = "a.b.c";
    ReplaceChar(s, '.', '/');
    EXPECT_EQ(s, "a/b/c");
    s = "aaa";
    ReplaceSubstring(s, "a", "aa");  // replaced text is not scanned again
    EXPECT_EQ(s, "aaaaaa");
    s = "abAB";
    ReplaceAll(s, "ab", "x");
    EXPECT_EQ(s, "xAB");
    ReplaceAll(s, "", "y");
    EXPECT_EQ(s, "xAB");
    ExpectAll({
        {"x-y", RemoveTextIgnoreCase("ab", "abx-ABy")},
        {"xABy", RemoveOccurrence("xAByab", "ab", cmocLast, false)},
        {"xABy", RemoveOccurrence("xAByab", "ab", cmocLast, true)},
        {"xy", RemoveOccurrence("xABy", "ab", cmocLast, true)},
        {"xABy", RemoveOccurrence("xABy", "ab", cmocLast, false)},
        {"xyab", RemoveOccurrence("xAByab", "ab", cmocFirst, true)},
        {"xABy", RemoveOccurrence("xAByab", "ab", cmocFirst, false)},
        {"xy", RemoveOccurrence("xAByab", "ab", cmocAll, true)},
        {"abc", RemoveOccurrence("abc", "", cmocAll, true)},
        {"bd", RemoveChars("a1b2d3", TKCharSet("a123"))},
    });
}

TEST(StringUtils, Trimming) {
    ExpectAll({
        {"a b", TrimBlanks(" \t a b\r\n\x7F")},
        {"a ", TrimLeftBlanks("  a ")},
        {" a", TrimRightBlanks(" a  ")},
        // Texts of blanks only come back unchanged, as they always have.
        {"   ", TrimBlanks("   ")},
        {"   ", TrimLeftBlanks("   ")},
        {"   ", TrimRightBlanks("   ")},
        {"", TrimBlanks("")},
        {"b0", TrimLeftChars("00b0", TKCharSet("0"))},
        {"", TrimLeftChars("000", TKCharSet("0"))},
        {"0b", TrimRightChars("0b00", TKCharSet("0"))},
        {"000", TrimRightChars("000", TKCharSet("0"))},  // unchanged, unlike TrimLeftChars
        {"-12.5", TrimToNumber("x = -12,5 cm")},
        {"", TrimToNumber("abc")},
        {"+1.", TrimToNumber("(+1,)")},
        {"#0a#32b#9#127\xC4", EscapeControlChars(std::string("\0a b\t\x7F\xC4", 7))},
        // A peer's text in a log line: short ones whole (line breaks escaped),
        // long ones cut with their length.
        {"a b#13#10c", LogExcerpt("a b\r\nc")},
        {std::string(KLogExcerptBytes, 'x'), LogExcerpt(std::string(KLogExcerptBytes, 'x'))},
        {std::string(KLogExcerptBytes, 'x') + "... (1100000 bytes)", LogExcerpt(std::string(1100000, 'x'))},
        {"ab#10... (5 bytes)", LogExcerpt("ab\ncd", 3)},
    });
    EXPECT_TRUE(IsBlankChar('\0'));
    EXPECT_TRUE(IsBlankChar(' '));
    EXPECT_TRUE(IsBlankChar('\x7F'));
    EXPECT_FALSE(IsBlankChar('!'));
    EXPECT_FALSE(IsBlankChar('\xA0'));
}

TEST(StringUtils, NumbersAsText) {
    const struct {
        std::string Text;
        bool Decimal;
    } decimals[] = {{"", true},       {".", true},   {"12", true},  {"1.5", true},
                    {"1.2.3", false}, {"-1", false}, {"1e3", false}};
    for (const auto& c : decimals) EXPECT_EQ(IsDecimalNumber(c.Text), c.Decimal) << c.Text;

    const struct {
        std::string Text;
        double Value;  // NAN: not a number
    } numbers[] = {
        {"1.5", 1.5},  {" -2 ", -2},      {"+3", 3},     {".5", 0.5},  {"5.", 5},
        {"1e3", 1000}, {"1.5E-2", 0.015}, {"1e-400", 0}, {"abc", NAN}, {"", NAN},
        {"1,5", NAN},  {"1e", NAN},       {".", NAN},    {"1 2", NAN}, {"1e999", NAN},
        {"0x10", NAN}, {"inf", NAN},      {"NAN", NAN},  {"\t1", NAN}, {"-", NAN},
        {"2e+2", 200}, {" +1E+1 ", 10},   {"-.5", -0.5}, {"+-1", NAN}, {"1e+", NAN},
        {"1e-+2", NAN}, {"- 1", NAN},
        // Just above the largest double: the text 15 digits make of it.
        {"1.79769313486232E308", DBL_MAX}, {"-1.79769313486232e+308", -DBL_MAX}, {"1.79769313486233E308", NAN},
    };
    for (const auto& c : numbers) {
        double v = -123;
        const bool ok = TryStrToFloat(c.Text, v);
        if (std::isnan(c.Value)) {
            EXPECT_FALSE(ok) << c.Text;
            EXPECT_EQ(StrToFloatDefault(c.Text, 440), 440) << c.Text;
        } else {
            EXPECT_TRUE(ok) << c.Text;
            EXPECT_EQ(v, c.Value) << c.Text;
        }
    }
    // Below the smallest double: zero with the number's sign.
    double tiny = 1;
    ASSERT_TRUE(TryStrToFloat("-1e-400", tiny));
    EXPECT_TRUE(tiny == 0 && std::signbit(tiny));
    try {
        StrToFloat("abc");
        FAIL() << "no error raised";
    } catch (const EKConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
    }
}

// Numbers of up to 15 digits are read without the full reader; each must be
// the double the full reader makes of it, to the last bit, whatever the
// digits, the point's place, the sign and the blanks around it.
TEST(StringUtils, PlainNumbersReadAsTheFullReaderReadsThem) {
    std::mt19937_64 random(148);
    for (int round = 0; round < 200000; ++round) {
        const int digits = 1 + static_cast<int>(random() % 15);
        std::string number;
        for (int d = 0; d < digits; ++d) number += static_cast<char>('0' + random() % 10);
        const auto point = static_cast<std::size_t>(random() % (static_cast<std::uint64_t>(digits) + 2));
        if (point <= number.size() && random() % 4 != 0) number.insert(point, ".");
        const std::string sign = random() % 3 == 0 ? "-" : random() % 5 == 0 ? "+" : "";
        const std::string text = std::string(random() % 3 == 0 ? " " : "") + sign + number;
        double expected = 0;
        const std::string plain = sign == "+" ? number : sign + number;
        const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), expected);
        ASSERT_TRUE(result.ec == std::errc() && result.ptr == plain.data() + plain.size()) << plain;
        double value = -123;
        ASSERT_TRUE(TryStrToFloat(text, value)) << text;
        ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0)
            << text << ": " << value << " " << expected;
    }
    double zero = 1;
    ASSERT_TRUE(TryStrToFloat("-0", zero));
    EXPECT_TRUE(zero == 0 && std::signbit(zero));
    ASSERT_TRUE(TryStrToFloat("-0.000", zero));
    EXPECT_TRUE(zero == 0 && std::signbit(zero));
}

// Values as patch files and the cluster carry them: written with 15
// significant digits, read back. The largest double was once written as
// "1.79769313486232E308", which read back as no number (a pin's default, 0).
TEST(StringUtils, ExtremeValuesSurviveTheirText) {
    const double values[] = {DBL_MAX, -DBL_MAX, 1.7e308, -1.7e308, DBL_MIN, -DBL_MIN, 0, 1e308, 4.9e-324};
    for (const double value : values) {
        const std::string text = FloatToStr(value);
        double back = -123;
        ASSERT_TRUE(TryStrToFloat(text, back)) << text;
        // Exactly the extremes and the values 15 digits hold; others within them.
        if (std::fabs(value) >= 1e307 || value == 0)
            EXPECT_EQ(back, value) << text;
        else
            EXPECT_NEAR(back, value, std::fabs(value) * 1e-14) << text;
        EXPECT_EQ(std::signbit(back), std::signbit(value)) << text;
    }
}

TEST(StringUtils, DurationsAndTimestamps) {
    ExpectAll({
        {"1 day 01:01:01", FormatDuration(90061)},
        {"00:00:00", FormatDuration(0)},
        {"00:01:59", FormatDuration(119.9)},
        {"23:59:59", FormatDuration(86399)},
        {"2 days 00:00:00", FormatDuration(172800)},
        {"1 day 00:00:00", FormatDuration(86400)},
    });
    // "yyyy.mm.dd-hh.nn.ss"
    const std::string stamp = TimestampText();
    const std::string shape = "dddd.dd.dd-dd.dd.dd";
    ASSERT_EQ(stamp.size(), shape.size()) << stamp;
    for (std::size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == 'd' ? (stamp[i] >= '0' && stamp[i] <= '9') : stamp[i] == shape[i]) << stamp;
}

TEST(StringUtils, CaseAndComparison) {
    ExpectAll({
        {"STRASSE \xC4\xD6\xDC\x8A\x9F", UpperCaseExpandSharpS("stra\xDF"
                                                               "e \xE4\xF6\xFC\x9A\xFF")},
        {"\xF7\xD7\xB5", AnsiUpperCase("\xF7\xD7\xB5")},  // division, multiplication and micro signs stay
        {"\xE0\x9C", AnsiLowerCase("\xC0\x8C")},
        {"function selectstring failed.", SelectString({"a", "b"}, 2)},
        {"function selectstring failed.", SelectString({"a", "b"}, -1)},
        {"b", SelectString({"a", "b"}, 1)},
        {"connect", SelectStringByBool({"disconnect", "connect"}, true)},
        {"disconnect", SelectStringByBool({"disconnect", "connect"}, false)},
    });
    EXPECT_EQ(CountOccurrences("aaaa", "aa"), 2);  // not overlapping
    EXPECT_EQ(CountOccurrences("abc", ""), 0);
    EXPECT_EQ(CountOccurrences("aBab", "ab"), 1);
    EXPECT_TRUE(SameStringCase("\xC4rger", "\xE4RGER", false));
    EXPECT_FALSE(SameStringCase("\xC4rger", "\xE4RGER", true));
    EXPECT_FALSE(SameString("a", "A"));
    EXPECT_LT(AnsiCompareText("apple", "Banana"), 0);
    EXPECT_LT(AnsiCompareStr("a", "A"), 0);
    EXPECT_GT(AnsiCompareStr("b", "A"), 0);
}

TEST(StringUtils, FindStringFrom) {
    const struct {
        int Offset;
        std::string S, Sub;
        bool CaseSensitive;
        int Expected;
    } cases[] = {
        {0, "abcabc", "bc", true, 2},
        {2, "abcabc", "bc", true, 5},  // from a match position: the next match
        {5, "abcabc", "bc", true, 0},
        {0, "abcabc", "BC", true, 0},
        {0, "abcABC", "BC", false, 2},
        {2, "abcABC", "BC", false, 5},
        {0, "xa1cya2c", "a?c", false, 2},  // "*" and "?" match one character when ignoring case
        {0, "xa1c", "a*c", false, 2},
        {0, "xa12c", "a*c", false, 0},
        {0, "a?c", "a?c", true, 1},  // literal when case-sensitive
        {0, "abc", "", false, 0},
        {-3, "abc", "a", true, 1},
        {9, "abc", "a", true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindStringFrom(c.Offset, c.S, c.Sub, c.CaseSensitive), c.Expected) << c.S << " / " << c.Sub;
}

TEST(StringUtils, UTF8ToWide) {
    const struct {
        std::string Bytes;
        std::u16string Units;
    } cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xEF\xBB\xBF"
         "a",
         u"a"},                         // byte-order mark skipped
        {"a\xEF\xBB\xBF", u"a\uFEFF"},  // only at the start
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},    // surrogate pair
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},    // U+10FFFF
        {"\xC0\x80", u"\uFFFD"},                  // overlong
        {"\xE0\x80\xAF", u"\uFFFD"},              // overlong
        {"\xED\xA0\x80", u"\uFFFD"},              // surrogate
        {"\xEF\xBF\xBE", u"\uFFFD"},              // U+FFFE
        {"\xEF\xBF\xBF", u"\uFFFD"},              // U+FFFF
        {"\xF4\x90\x80\x80", u"\uFFFD"},          // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", u"\uFFFD"},      // five bytes
        {"\xFC\x84\x80\x80\x80\x80", u"\uFFFD"},  // six bytes
        {"\xFE"
         "a",
         u"\uFFFDa"},
        {"\x80"
         "a",
         u"\uFFFDa"},  // lone continuation byte
        {"\xC3"
         "A",
         u"\uFFFD"},                        // the offending byte is consumed with the sequence
        {"\xC3\xA9\xC3", u"\u00E9\uFFFD"},  // cut short at the end
        {"\xE2\x82"
         "b\xC3\xA9",
         u"\uFFFD\u00E9"},
    };
    for (const auto& c : cases) EXPECT_EQ(UTF8ToWide(c.Bytes), c.Units) << c.Bytes;
}

TEST(StringUtils, ValueTextPassesThrough) {
    const std::string text = "|a, b|";
    EXPECT_EQ(&EncodeValueText(text), &text);
    EXPECT_EQ(DecodeValueText(text), text);
    std::string dest;
    AssignString(dest, text);
    EXPECT_EQ(dest, text);
}

TEST(AnsiTextTest, Windows1252BytesAndCharactersConvertBothWays) {
    // Euro sign, a-umlaut, left double quote, an unassigned byte, plain text.
    const std::string ansi = "\x80\xE4\x93\x81z";
    EXPECT_EQ(AnsiToWide(ansi), u"\u20AC\u00E4\u201C\u0081z");
    EXPECT_EQ(WideToAnsi(AnsiToWide(ansi)), ansi);
    // Characters the code page lacks, one "?" each (also beyond the first plane).
    EXPECT_EQ(WideToAnsi(u"a\u4E2D\U0001F600b"), "a??b");
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

TEST(AnsiTextTest, CodePointsOfMemoryAndUtf8Texts) {
    // In memory a character the code page lacks is its reference; a reference
    // to a character the code page has is plain text.
    EXPECT_EQ(AnsiCodePoints("a&#26085;\x80&#233;"),
              (std::u32string{U'a', 0x65E5, 0x20AC, U'&', U'#', U'2', U'3', U'3', U';'}));
    // An overlong or surrogate sequence is no character: each of its bytes is one U+FFFD.
    EXPECT_EQ(Utf8CodePoints("\xC0\xAF"), (std::u32string{0xFFFD, 0xFFFD}));
    EXPECT_EQ(Utf8CodePoints("\xED\xA0\x80!"), (std::u32string{0xFFFD, 0xFFFD, 0xFFFD, U'!'}));
    EXPECT_EQ(Utf8CodePoints("\xE6\x97\xA5"), std::u32string{0x65E5});
}

}  // namespace
}  // namespace zarn
