// FormatValue's text over a table of edge values, against a straightforward
// string-building form of the same rules, and the node's per-slice parameters.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "core/pins/SliceIndex.h"
#include "nodes/strings/ValueConversion.h"
#include "utils/StringUtils.h"

namespace zarn::test {
namespace {

// The rules written the plain way: fixed decimals, groups of three in the
// whole part, the comma symbol, then padding to the width (spaces before the
// sign, zeroes after it).
std::string FormatValueTableReference(double Value, std::int32_t Before, std::int32_t Decimals,
                                      TKThousandsSeparator Thousands, TKCommaSeparator Comma,
                                      bool LeadingZeroes) {
    const std::int32_t d = std::max(Decimals, 0);
    std::int64_t w = std::max(Before, 0);
    if (d > 0) w += std::int64_t{d} + 1;
    if (!std::isfinite(Value) || d > 300 || w > std::numeric_limits<int>::max() || !StorageFits(w, 1)) return "E";
    char buffer[512];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, Value, std::chars_format::fixed, d);
    if (r.ec != std::errc()) return "E";
    std::string text(buffer, r.ptr);
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    std::size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    if (Thousands != tsNone) {
        const char separator = Thousands == tsDot ? '.' : (Thousands == tsComma ? ',' : ' ');
        std::string grouped;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            if (i > 0 && (whole.size() - i) % 3 == 0) grouped += separator;
            grouped += whole[i];
        }
        whole = grouped;
    }
    std::string body = whole;
    if (d > 0) body += (Comma == csComma ? ',' : '.') + fraction;
    if (!LeadingZeroes) return PadLeft(negative ? "-" + body : body, static_cast<int>(w), ' ');
    if (!negative) return PadLeft(body, static_cast<int>(w), '0');
    return "-" + PadLeft(body, static_cast<int>(w - 1), '0');
}

TEST(FormatValueTableTest, EveryCombinationMatchesThePlainForm) {
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 0.0049, -0.0049, 999.9996, -999.9996, 1234.5,
                             -1234.5, 1234567.891, -9876543210.5, 1e15, -1e15, 1e22, 1.7976931348623157e308,
                             -1.7976931348623157e308, 4.9e-324, 2.2250738585072014e-308,
                             std::numeric_limits<double>::quiet_NaN(), inf, -inf, 100.0, 1000.0, -100000.0};
    const std::int32_t befores[] = {-3, 0, 1, 2, 3, 7, 12, 40};
    const std::int32_t decimals[] = {-1, 0, 1, 2, 3, 6, 17, 100, 299, 300, 301};
    std::string reused = std::string(600, 'x');  // a longer text first: nothing of it may remain
    for (const double v : values)
        for (const std::int32_t b : befores)
            for (const std::int32_t d : decimals)
                for (int t = tsNone; t <= tsSpace; ++t)
                    for (int c = csDot; c <= csComma; ++c)
                        for (const bool zeroes : {false, true}) {
                            const auto thousands = static_cast<TKThousandsSeparator>(t);
                            const auto comma = static_cast<TKCommaSeparator>(c);
                            const std::string expected =
                                FormatValueTableReference(v, b, d, thousands, comma, zeroes);
                            FormatValueInto(reused, v, b, d, thousands, comma, zeroes);
                            ASSERT_EQ(reused, expected) << v << " before " << b << " decimals " << d
                                                        << " thousands " << t << " comma " << c << " zeroes "
                                                        << zeroes;
                            ASSERT_EQ(FormatValueText(v, b, d, thousands, comma, zeroes), expected);
                        }
}

// The usual values (up to 9 decimals, up to 10^19) are written by exact
// integer arithmetic on the value's bits instead of the general routine; the
// digits must be the general routine's, ties rounded to even included.
TEST(FormatValueTableTest, UsualValuesRoundExactlyAsTheGeneralRoutine) {
    std::mt19937_64 random(90);
    std::vector<double> values = {0.125, -0.125, 0.375, 2.5, 3.5, -2.5, 1.0000000005, 0.0000000005, 9.5e-10,
                                  1e19, 9.999999999999998e18, 9007199254740993.0, 18446744073709551615.0,
                                  4503599627370495.5, -4503599627370497.0, 1e-320, -1e-320, 0.15, 0.25, 1.005};
    for (int i = 0; i < 20000; ++i) {
        // Exact binary ties at some decimal place, arbitrary bit patterns, and
        // decimal-looking values near a rounding boundary.
        const auto bits = random();
        values.push_back(std::ldexp(static_cast<double>(bits % 4096), -static_cast<int>(bits % 13)));
        double any;
        std::memcpy(&any, &bits, sizeof any);
        values.push_back(any);
        values.push_back(static_cast<double>(static_cast<std::int64_t>(bits % 20000001) - 10000000) / 1000.0 +
                         5e-4);
        values.push_back(std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(bits % 80) - 60));
    }
    char buffer[512];
    for (std::size_t k = 0; k < values.size(); ++k) {
        const double v = values[k];
        for (std::int32_t d = 0; d <= 10; ++d) {
            const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, d);
            if (r.ec != std::errc() || !std::isfinite(v)) continue;
            const std::string expected(buffer, r.ptr);
            ASSERT_EQ(FormatValueText(v, 0, d, tsNone, csDot, false), expected) << v << " decimals " << d;
            // Some of them grouped and padded too (whole parts of every length up to 20 digits).
            if (k % 16 != 0) continue;
            for (const bool zeroes : {false, true}) {
                ASSERT_EQ(FormatValueText(v, 14, d, tsSpace, csComma, zeroes),
                          FormatValueTableReference(v, 14, d, tsSpace, csComma, zeroes))
                    << v << " decimals " << d << " zeroes " << zeroes;
            }
        }
    }
}

TEST(FormatValueTableTest, WidthsBeyondWhatFitsAreE) {
    EXPECT_EQ(FormatValueText(1, std::numeric_limits<std::int32_t>::max(), 2, tsNone, csDot, false), "E");
    EXPECT_EQ(FormatValueText(1, std::numeric_limits<std::int32_t>::max() - 1, 1, tsNone, csDot, false), "E");
    // A wide width that fits is padded in full (a megabyte: the widest that
    // fits takes two gigabytes and a minute and a half in the test build).
    EXPECT_EQ(FormatValueText(1, 1 << 20, 0, tsNone, csDot, true),
              FormatValueTableReference(1, 1 << 20, 0, tsNone, csDot, true));
}

using FormatValueTableNodeTest = ValueNodeTest;

// Single-slice parameters apply to every slice; spread parameters slice by slice.
TEST_F(FormatValueTableNodeTest, SingleAndSpreadParameters) {
    TKNode* node = Create("FormatValue (String)");
    SetValues(node, "Input", {1234.5, -2.25, 7});
    Set(node, "Characters before Comma", "5");
    Set(node, "Characters after Comma", "1");
    Set(node, "Thousands Symbol", "Comma");
    Set(node, "Leading Zeroes", "1");
    Frame();
    EXPECT_EQ(Texts(node, "Output"), (std::vector<std::string>{"1,234.5", "-0002.2", "00007.0"}));
    SetValues(node, "Characters after Comma", {0, 2});
    SetValues(node, "Leading Zeroes", {0, 1, 0});
    Frame();
    // (1234.5 is a tie: to even.)
    EXPECT_EQ(Texts(node, "Output"), (std::vector<std::string>{"1,234", "-0002.25", "    7"}));
}

// Slice after slice the text changes length, stays the same, or takes a
// parameter the fast writer cannot (a wide width, many decimals); the output
// flags and what a reading input sees follow the texts exactly, and a shorter
// input wraps.
TEST_F(FormatValueTableNodeTest, OutputsFollowTheTextsFrameAfterFrame) {
    TKNode* node = Create("FormatValue (String)");
    TKPin* output = node->GetPinByName("Output");
    auto* reader = static_cast<TKStringPin*>(Create("Length (String)")->GetPinByName("Input"));
    ASSERT_TRUE(output->SetLink(reader, nullptr, true));
    Set(node, "Characters after Comma", "2");
    Set(node, "Thousands Symbol", "Space");
    struct Step {
        std::vector<double> Input;
        std::vector<double> Before;
        std::vector<std::string> Texts;
        std::vector<std::uint8_t> Changed;  // what the reading input flags
    } steps[] = {
        {{1, 22, 333}, {1}, {"1.00", "22.00", "333.00"}, {1, 1, 1}},
        {{1, 22, 334}, {1}, {"1.00", "22.00", "334.00"}, {0, 0, 1}},
        {{1000, 22, -1e7}, {1}, {"1 000.00", "22.00", "-10 000 000.00"}, {1, 0, 1}},
        {{22, 1000}, {1, 1, 1, 70}, {"22.00", "1 000.00", "22.00", std::string(65, ' ') + "1 000.00"}, {1, 1, 1, 1}},
        {{-0.0, 0.004999}, {3}, {" -0.00", "  0.00"}, {1, 1}},
        {{1e21, 1.5}, {1}, {"1 000 000 000 000 000 000 000.00", "1.50"}, {1, 1}},
    };
    for (const Step& s : steps) {
        SetValues(node, "Input", s.Input);
        SetValues(node, "Characters before Comma", s.Before);
        Frame();
        reader->Update(true);
        EXPECT_EQ(Texts(node, "Output"), s.Texts) << s.Texts[0];
        std::vector<std::string> seen;
        for (std::int32_t i = 0; i < reader->SliceCount; ++i) seen.push_back(reader->GetString(i));
        EXPECT_EQ(seen, s.Texts) << s.Texts[0];
        EXPECT_EQ(reader->SliceChangedFlags, s.Changed) << s.Texts[0];
    }
}

}  // namespace
}  // namespace zarn::test
