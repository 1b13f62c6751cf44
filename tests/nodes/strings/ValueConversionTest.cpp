// Numbers spelled, formatted and read back from text.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>

#include "../values/ValueNodeFixture.h"
#include "nodes/strings/ValueConversion.h"
#include "utils/NumberSpelling.h"
#include "utils/StringUtils.h"

namespace zarn::test {
namespace {

TEST(NumberSpellingTest, WordsAndNumerals) {
    const std::pair<std::int64_t, std::string> english[] = {
        {0, "null"}, {-5, "minus five"}, {21, "twenty one"}, {20, "twenty "}, {100, "one hundred "},
        {1234, "one thousand two hundred thirty four"}, {1000000000, "huuuge"}, {-1000000000, "huuuge"}};
    for (const auto& [n, text] : english) EXPECT_EQ(SpellEnglish(n), text) << n;
    const std::pair<std::int64_t, std::string> german[] = {
        {0, "null"}, {1, "eins"}, {-1, "minus ein"}, {17, "siebzehn"}, {18, "achtzehn"}, {70, "siebzig"},
        {99, "neunundneunzig"}, {101, "einhundertein"}, {2000000, "zweimillionen"}, {1000000, "einemillion"},
        {15, "f\xFCnfzehn"}};
    for (const auto& [n, text] : german) EXPECT_EQ(SpellGerman(n), text) << n;
    const std::pair<std::int64_t, std::string> roman[] = {
        {1994, "MCMXCIV"}, {3998, "MMMCMXCVIII"}, {3999, "E"}, {0, ""}, {-4, "IV"}, {49, "XLIX"}};
    for (const auto& [n, text] : roman) EXPECT_EQ(SpellRoman(n), text) << n;
    const std::pair<std::int64_t, std::string> columns[] = {{0, ""}, {1, "A"}, {26, "Z"}, {27, "AA"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}};
    for (const auto& [n, text] : columns) EXPECT_EQ(SpellColumnLetters(n), text) << n;
}

TEST(ValueConversionTest, SpellValueModes) {
    EXPECT_EQ(SpellValue(321, ntsmAscii), "A");
    EXPECT_EQ(SpellValue(233, ntsmUnicodeUTF8), "\xC3\xA9");
    EXPECT_EQ(SpellValue(255, ntsmHex), "FF");
    EXPECT_EQ(SpellValue(-1, ntsmHex), "FFFFFFFF");
    EXPECT_EQ(SpellValue(1994, ntsmLowercaseRoman), "mcmxciv");
    EXPECT_THROW(SpellValue(0xD800, ntsmUnicodeUTF8), EKError);
}

TEST(ValueConversionTest, FormatValueSymbolsAndPadding) {
    EXPECT_EQ(FormatValueText(1234.5, 6, 2, tsDot, csComma, false), " 1.234,50");
    EXPECT_EQ(FormatValueText(1234.6, 1, 0, tsSpace, csDot, false), "1 235");
    EXPECT_EQ(FormatValueText(3.5, 3, 1, tsNone, csDot, true), "003.5");
    EXPECT_EQ(FormatValueText(-3.5, 3, 1, tsNone, csDot, true), "-03.5");
    EXPECT_EQ(FormatValueText(-3.5, 1, 1, tsNone, csDot, false), "-3.5");
    EXPECT_EQ(FormatValueText(std::numeric_limits<double>::quiet_NaN(), 1, 1, tsNone, csDot, false), "E");
}

TEST(ValueConversionTest, OrdReadsBinaryAndHexNumbers) {
    const std::string bytes("\x01\x02", 2);
    EXPECT_EQ(ReadBinaryNumber(bytes, 0, bnfUnsigned16Bit), 513);
    EXPECT_EQ(ReadBinaryNumber(bytes, 1, bnfUnsigned16Bit), 0);
    EXPECT_EQ(ReadBinaryNumber("\xFF", 0, bnfSigned8Bit), -1);
    EXPECT_EQ(ReadBinaryNumber("\xFF", 0, bnfUnsigned8Bit), 255);
    const float f = 1.5f;
    EXPECT_EQ(ReadBinaryNumber(std::string(reinterpret_cast<const char*>(&f), 4), 0, bnfIEEESingle), 1.5);
    const long double e = -2.25L;
    EXPECT_EQ(ReadBinaryNumber(std::string(reinterpret_cast<const char*>(&e), 10), 0, bnfIEEEExtended), -2.25);
    EXPECT_EQ(ReadBinaryNumber("FF", 0, bnfHexSigned8Bit), -1);
    EXPECT_EQ(ReadBinaryNumber("ffff", 0, bnfHexUnsigned16Bit), 65535);
    EXPECT_EQ(ReadBinaryNumber("0x1g2", 0, bnfHexUnsigned16Bit), 0x012);
    EXPECT_EQ(ReadBinaryNumber("12345678", 2, bnfHexUnsigned8Bit), 0x34);
    EXPECT_EQ(ReadBinaryNumber("FFFFFFFF", 0, bnfHexSigned32Bit), -1);
    EXPECT_EQ(ReadBinaryNumber("", 0, bnfHex4Bit), 0);
}

using ConversionNodesTest = ValueNodeTest;

TEST_F(ConversionNodesTest, NodesSpellFormatAndRead) {
    TKNode* spell = Create("SpellValue (String)");
    Set(spell, "Input", "99,27");
    Set(spell, "Mode", "German,VisiCalc");
    Frame();
    EXPECT_EQ(Texts(spell, "Output"), (std::vector<std::string>{"neunundneunzig", "AA"}));

    TKNode* asValue = Create("AsValue (String)");
    SetTexts(asValue, "Input", {"  12,5 kg", "abc"});
    Set(asValue, "Default", "-1");
    EXPECT_EQ(Read(asValue, "Output"), (std::vector<double>{12.5, -1}));

    TKNode* asString = Create("AsString (Value)");
    Set(asString, "Input", "0.5");
    Frame();
    EXPECT_EQ(Texts(asString, "Output").size(), 1u);

    TKNode* ord = Create("Ord (String)");
    SetTexts(ord, "Input", {std::string("\x01\x02", 2)});
    Set(ord, "Format", "Unsigned16Bit");
    EXPECT_EQ(Read(ord, "Output"), (std::vector<double>{513}));
}

// A slice repeating the slice before (to the bit, in every input) takes its
// text instead of making it again: each slice's text is still the one its
// values give alone, for 0 beside -0, NaNs, and a mode that
// changes within a run of one value.
TEST_F(ConversionNodesTest, ARunOfOneValueGivesEachSliceItsOwnText) {
    struct Case {
        const char* Node;
        const char* Other;  // a second input, per slice
        const char* OtherValues;
    };
    const Case cases[] = {
        {"AsString (Value)", "Input", ""},  // no second input: the values alone
        {"FormatValue (String)", "Characters after Comma", "2"},
        {"SpellValue (String)", "Mode",
         "English,English,English,English,English,German,German,English,English,English"},
    };
    const std::vector<std::string> values = {"0",    "-0",   "-0",   "nan",   "nan",
                                             "12.5", "12.5", "12.5", "1e300", "1e300"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node);
        TKNode* node = Create(c.Node);
        const bool other = std::string(c.Other) != "Input";
        if (other) Set(node, c.Other, c.OtherValues);
        std::string all;
        for (const std::string& v : values) all += (all.empty() ? "" : ",") + v;
        Set(node, "Input", all);
        Frame();
        const std::vector<std::string> texts = Texts(node, "Output");
        ASSERT_EQ(texts.size(), values.size());
        const std::vector<std::string> others = SplitCommaText(c.OtherValues);
        if (others.size() > 1) {
            EXPECT_NE(texts[6], texts[7]);  // the other input changed within the run
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            TKNode* alone = Create(c.Node);
            if (other) Set(alone, c.Other, others[i % others.size()]);
            Set(alone, "Input", values[i]);
            Frame();
            EXPECT_EQ(Texts(alone, "Output"), std::vector<std::string>{texts[i]}) << i;
            Remove(alone);
        }
        Remove(node);
    }
}

// AsValue reads plain decimals ("12.345", "-7,5 kg") without copying the text;
// every text must still read as the general reader (trim to the number,
// comma as point, then the full number syntax) reads it, to the bit, and
// fall back to the default where that reader fails.
TEST_F(ConversionNodesTest, AsValueReadsEveryTextAsTheGeneralReaderDoes) {
    std::vector<std::string> texts = {"  12,5 kg", "-0", "+0.000", "007.50", "0.1", "-7,5", "1,234.567",
                                      "1.5e3", "1e-400", "1e400", "123456789012345", "1234567.89012345",
                                      "1234567890123456", "9007199254740993", "0.30000000000000004",
                                      "999999999999999", "-.5", "5.", ".", "-", "+-3", "--3", "1 2", "abc", "",
                                      "x-3.25y", "3..5", "3.,5", ",5", "+7", "2.5-", "0000000000000000001.5"};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> spread(-2e6, 2e6);
    char buffer[64];
    for (int k = 0; k < 300; ++k) {
        const double v = spread(random) / std::pow(10.0, k % 7);
        const auto r = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed, k % 9);
        texts.emplace_back(buffer, r.ptr);
    }
    TKNode* asValue = Create("AsValue (String)");
    SetTexts(asValue, "Input", texts);
    Set(asValue, "Default", "-99");
    const std::vector<double> read = Read(asValue, "Output");
    ASSERT_EQ(read.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        double expected = -99;
        double v = 0;
        if (TryStrToFloat(TrimToNumber(texts[i]), v)) expected = v;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read[i]), std::bit_cast<std::uint64_t>(expected))
            << '"' << texts[i] << "\" read " << read[i] << ", expected " << expected;
    }
}

}  // namespace
}  // namespace zarn::test
