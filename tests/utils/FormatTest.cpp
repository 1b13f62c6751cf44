#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "utils/Format.h"

namespace zarn {
namespace {

struct FormatCase {
    std::string Expected;
    std::string Actual;
};

TEST(Format, IntegerDirectives) {
    const std::int64_t big = 1234567890123LL;
    const FormatCase cases[] = {
        {"5", Format("%d", 5)},
        {"-17", Format("%d", -17)},
        {"   42", Format("%5d", 42)},
        {"42   |", Format("%-5d|", 42)},
        {"05", Format("%2.2d", 5)},
        {"123", Format("%2.2d", 123)},
        {"-005", Format("%.3d", -5)},  // precision counts digits, not the sign
        {"  7", Format("%3.0d", 7)},
        {"0", Format("%.0d", 0)},
        {"2008.01.02-03.04.05", Format("%4.4d.%2.2d.%2.2d-%2.2d.%2.2d.%2.2d", 2008, 1, 2, 3, 4, 5)},
        {"1234567890123", Format("%d", big)},
        {"-2147483648", Format("%d", std::numeric_limits<std::int32_t>::min())},
        {"18446744073709551615", Format("%d", std::numeric_limits<std::uint64_t>::max())},
        {"4294967295", Format("%u", -1)},  // a negative Integer shows its 32-bit pattern
        {"4294967295", Format("%u", 4294967295u)},
        {"FF", Format("%x", 255)},
        {"FFFFFFFF", Format("%x", -1)},
        {"FFFFFFFFFFFFFFFF", Format("%x", std::int64_t{-1})},
        {"0000BEEF", Format("%.8x", 0xBEEF)},
        {"000000FF", Format("%8.8x", 255)},
        {"1 ", Format("%x ", 1)},
        {"1", Format("%d", true)},
        {"2", Format("%d", std::byte{2})},  // enumerations as their ordinals
    };
    for (const auto& c : cases) EXPECT_EQ(c.Expected, c.Actual);
}

TEST(Format, FloatDirectives) {
    const FormatCase cases[] = {
        {"3.14", Format("%f", 3.14159)},
        {"0.33333", Format("%1.5f", 1.0 / 3)},
        {"0.13", Format("%.2f", 0.125)},  // halves round away from zero
        {"-0.13", Format("%.2f", -0.125)},
        {"0.3", Format("%.1f", 0.25)},
        {"1.00", Format("%.2f", 1.005)},   // 1.00499999999999989...
        {"0.00", Format("%.2f", -0.001)},  // no "-0.00"
        {"   2", Format("%4.0f", 1.5)},
        {"100.0000", Format("%.4f", 100.0)},
        {"1.50    |", Format("%-8.2f|", 1.5)},
        {"2.50", Format("%f", 2.5f)},
        {"1.50", Format("%f", 1.5L)},
        {"99999999999999984.00", Format("%.2f", 99999999999999984.0)},  // a whole number of 17 digits
        {"100000000000000000.00", Format("%.2f", 1e17)},
        {"-123456789.000", Format("%.3f", -123456789.0)},
        {"1.00000000000000003", Format("%.17f", 1.0L + 0x1p-55L)},  // beyond a double's digits
        {"-3.00000000000000000E+4000", Format("%.18e", -3e4000L)},  // beyond a double's range
        {"3.00", Format("%f", 3)},  // integers are accepted where a number is wanted
        {"1.23456780000000E+004", Format("%e", 12345.678)},
        {"-1.5E-003", Format("%.2e", -0.0015)},
        {"0.0E+000", Format("%.2e", 0.0)},
        {"1,234,567.89", Format("%n", 1234567.891)},
        {"-999.00", Format("%n", -999.0)},
        {"-1,000", Format("%.0n", -1000.0)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Expected, c.Actual);
}

// %g is the text of every value slice in patch files and cluster packets.
TEST(Format, GeneralNumbers) {
    const FormatCase cases[] = {
        {"0", Format("%g", 0.0)},
        {"0", Format("%g", -0.0)},
        {"1", Format("%g", 1.0)},
        {"-2.5", Format("%g", -2.5)},
        {"0.3", Format("%g", 0.1 + 0.2)},
        {"100", Format("%g", 100.0)},
        {"0.00001", Format("%g", 0.00001)},  // fixed down to 0.00001
        {"1E-6", Format("%g", 0.000001)},
        {"1.5E-7", Format("%g", 1.5e-7)},
        {"123456789012345", Format("%g", 123456789012345.0)},  // fixed up to 15 integer digits
        {"1.23456789012346E15", Format("%g", 1234567890123456.0)},
        {"1E20", Format("%g", 1e20)},
        {"3.33333333333333", Format("%g", 10.0 / 3)},
        {"1.79769313486232E308", Format("%g", std::numeric_limits<double>::max())},
        {"4.94065645841247E-324", Format("%g", std::numeric_limits<double>::denorm_min())},
        {"INF", Format("%g", std::numeric_limits<double>::infinity())},
        {"-INF", Format("%g", -std::numeric_limits<double>::infinity())},
        {"NAN", Format("%g", std::numeric_limits<double>::quiet_NaN())},
        {"3.1416", Format("%.5g", 3.14159265)},
        {"1E5", Format("%.3g", 99999.0)},
        {"99999", Format("%g", 99999.0)},
        {"440", FloatToStr(440.0)},
        {"1E16", Format("%g", 1e16)},
        {"-1.23456789012346E16", Format("%g", -12345678901234568.0)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Expected, c.Actual);
}

// The fixed text without a format is the formatted one, value for value.
TEST(Format, FixedNumberTextIsTheFormattedText) {
    const long double values[] = {0.0L, -0.0L, 0.125L, -0.00005L, 1.00005L, 2.5L, 1e15L, -99999.99995L, 1e300L,
                                  1.0L + 0x1p-55L, std::numeric_limits<double>::quiet_NaN()};
    for (const long double v : values)
        for (const int decimals : {0, 2, 4, 18}) {
            const std::string format = "%." + std::to_string(decimals) + "f";
            EXPECT_EQ(FixedNumberText(v, decimals), Format(format, v)) << static_cast<double>(v) << " " << decimals;
        }
    EXPECT_EQ(FixedNumberText(-0.00004, 4), "0.0000");
}

TEST(Format, StringsPointersAndLayout) {
    const std::string name = "Renderer";
    int value = 0;
    const FormatCase cases[] = {
        {"Renderer (EX9)", Format("%s (%s)", name, "EX9")},
        {"  ab", Format("%4s", "ab")},
        {"ab  |", Format("%-4s|", std::string_view("ab"))},
        {"Ren", Format("%.3s", name)},
        {"c", Format("%s", 'c')},
        {"", Format("%s", static_cast<const char*>(nullptr))},
        {"100%", Format("%d%%", 100)},
        {"plain", Format("plain")},
        {"    3|1.50    |", Format("%*d|%-*.*f|", 5, 3, 8, 2, 1.5)},
        {"b a b", Format("%1:s %0:s %s", "a", "b")},
        {"0000000000000000", Format("%p", nullptr)},
        {"X", Format("%S", "X")},  // directive letters in either case
    };
    for (const auto& c : cases) EXPECT_EQ(c.Expected, c.Actual);
    const std::string pointerText = Format("%p", &value);
    EXPECT_EQ(pointerText.size(), 2 * sizeof(void*));
    EXPECT_EQ(std::stoull(pointerText, nullptr, 16), reinterpret_cast<std::uintptr_t>(&value));
}

TEST(Format, MismatchedOrMissingArgumentsRaise) {
    EXPECT_THROW(Format("%d", 1.5), EKFormatError);
    EXPECT_THROW(Format("%s", 1), EKFormatError);
    EXPECT_THROW(Format("%f", "x"), EKFormatError);
    EXPECT_THROW(Format("%p", 1), EKFormatError);
    EXPECT_THROW(Format("%d %d", 1), EKFormatError);
    EXPECT_THROW(Format("%q", 1), EKFormatError);
    EXPECT_THROW(Format("%5", 1), EKFormatError);
    EXPECT_THROW(Format("50%"), EKFormatError);
    try {
        Format("%d", "text");
        FAIL() << "no error raised";
    } catch (const EKError& e) {
        EXPECT_STREQ(e.what(), "Format '%d' invalid or incompatible with argument");
    }
    try {
        Format("%s and %s", "one");
        FAIL() << "no error raised";
    } catch (const EKError& e) {
        EXPECT_STREQ(e.what(), "No argument for format '%s and %s'");
    }
}

TEST(Format, DecimalSeparatorIgnoresTheLocale) {
    // A locale with a decimal comma must not leak into stored number texts.
    const char* chosen = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (chosen == nullptr) chosen = std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(Format("%g|%.2f|%e", 1.5, 2.25, 1.0), "1.5|2.25|1.00000000000000E+000");
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace zarn
