#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "core/runtime/FrameDebugLog.h"
#include "nodes/math/IntegerNodes.h"
#include "utils/Random.h"

namespace zarn::test {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;

TEST_F(ValueNodeTest, LcmAndGcdOfRoundedMagnitudes) {
    struct Row {
        const char *A, *B;
        double Lcm, Gcd;
    };
    const Row rows[] = {
        {"4", "6", 12, 2}, {"-4", "6", 12, 2}, {"0", "5", 0, 5}, {"0", "0", 0, 0}, {"2.5", "10", 30, 1}};
    TKNode* lcm = Create("LCM (Value)");
    TKNode* gcd = Create("GCD (Value)");
    for (const Row& r : rows) {
        for (TKNode* n : {lcm, gcd}) {
            Set(n, "Input 1", r.A);
            Set(n, "Input 2", r.B);
        }
        EXPECT_EQ(Read1InFrame(lcm, "Least Common Multiple"), r.Lcm) << r.A << "," << r.B;
        EXPECT_EQ(Read1InFrame(gcd, "Greatest Common Divisor"), r.Gcd) << r.A << "," << r.B;
    }
}

TEST_F(ValueNodeTest, RadixConvertsDigitsAndCarriesFractionAndSignOnTheFirst) {
    TKNode* radix = Create("Radix (Value)");
    Set(radix, "Input Count", "2");
    Set(radix, "Input Base", "10");
    Set(radix, "Input 1", "3");
    Set(radix, "Input 2", "1");
    Set(radix, "Output Count", "4");
    ReadInFrame(radix, "Output 1");
    std::vector<double> digits;
    for (int k = 1; k <= 4; ++k) digits.push_back(Peek(radix, "Output " + std::to_string(k))[0]);
    EXPECT_THAT(digits, ElementsAre(1, 0, 1, 1));
    // Three outputs: 13 mod 8 = 5.
    Set(radix, "Output Count", "3");
    ReadInFrame(radix, "Output 1");
    digits.clear();
    for (int k = 1; k <= 3; ++k) digits.push_back(Peek(radix, "Output " + std::to_string(k))[0]);
    EXPECT_THAT(digits, ElementsAre(1, 0, 1));

    TKNode* dec = Create("Radix (Value)");
    Set(dec, "Input Base", "10");
    Set(dec, "Output Base", "10");
    Set(dec, "Output Count", "2");
    Set(dec, "Input 1", "-15.3");
    // Someone reads the frame debug log: every converted number is in it.
    std::vector<std::string> logged;
    struct Reader {
        std::vector<std::string>* Texts;
        void Entry(void* Sender, const TKVariant&) {
            Texts->push_back(static_cast<TKLogEntry*>(Sender)->Text);
        }
    } reader{&logged};
    FrameDebugLog().OnEntry.Subscribe(ZK_METHOD(&reader, Reader, Entry));
    EXPECT_NEAR(Read1InFrame(dec, "Output 1"), -4.7, 1e-12);
    EXPECT_EQ(Peek(dec, "Output 2"), std::vector<double>{1});
    FrameDebugLog().OnEntry.Unsubscribe(ZK_METHOD(&reader, Reader, Entry));
    EXPECT_THAT(logged, ElementsAre("TKRadixNode decimal value=15"));
}

TEST(RandomDraw, PreventingDoublesAlternatesAndEndsForScalesThatNeverDiffer) {
    GRandom.SetSeed(1);
    double previous = 0;
    for (int i = 0; i < 6; ++i) {
        const double c = DrawRandom(previous, 1, true, true);
        EXPECT_EQ(c, 1 - previous);
        previous = c;
    }
    EXPECT_EQ(DrawRandom(0, 0.3, true, true), 0);
    for (int i = 0; i < 100; ++i) {
        const double c = DrawRandom(5, 10, true, false);
        EXPECT_TRUE(c >= 0 && c <= 10 && c == std::floor(c)) << c;
    }
    // NaN never compares different: the redraws stop after a bounded number of draws.
    const std::uint32_t before = GRandom.GetSeed();
    EXPECT_TRUE(std::isnan(DrawRandom(NAN, NAN, false, true)));
    std::int32_t draws = 0;
    for (std::uint32_t s = before; s != GRandom.GetSeed(); s = s * TKRandomGenerator::Multiplier + 1u)
        ++draws;
    EXPECT_EQ(draws, TKRandomNode::MaxRedraws);
}

TEST_F(ValueNodeTest, SplittersAndShapers) {
    TKNode* frac = Create("Frac (Value)");
    Set(frac, "Input", "3,-0.5,-1.25");
    EXPECT_THAT(ReadInFrame(frac, "Whole Part"), ElementsAre(3, -1, -2));
    EXPECT_THAT(Peek(frac, "Real Part"), ElementsAre(0, 0.5, 0.75));

    TKNode* mant = Create("Mantissa (Value)");
    Set(mant, "Input", "123,0.05,-4000,0");
    EXPECT_THAT(ReadInFrame(mant, "Mantissa Part"), Pointwise(DoubleNear(1e-15), {0.123, 0.5, -0.4, 0.0}));
    EXPECT_THAT(Peek(mant, "Exponent Part"), ElementsAre(3, -1, 4, 0));

    TKNode* sign = Create("Sign (Value)");
    Set(sign, "Input", "-2.5,0,3");
    EXPECT_THAT(ReadInFrame(sign, "Sign Part"), ElementsAre(-1, 0, 1));
    EXPECT_THAT(Peek(sign, "Absolute Part"), ElementsAre(2.5, 0, 3));

    TKNode* wave = Create("WaveShaper (Value)");
    Set(wave, "Shape", "Sine");
    Set(wave, "Input", "0,0.5");
    EXPECT_THAT(ReadInFrame(wave, "Output"), Pointwise(DoubleNear(1e-15), {1.0, 0.0}));
    Set(wave, "Shape", "Triangle,Rectangle");
    Set(wave, "Input", "0.25,0.5");
    EXPECT_THAT(ReadInFrame(wave, "Output"), ElementsAre(0.5, 1));

    TKNode* gamma = Create("Gamma (Value)");
    Set(gamma, "Input", "-0.25");
    Set(gamma, "Gamma", "0.5");
    EXPECT_DOUBLE_EQ(Read1InFrame(gamma, "Output"), -0.5);
    Set(gamma, "Input", "0");
    Set(gamma, "Gamma", "0");
    EXPECT_EQ(Read1InFrame(gamma, "Output"), 0);
}

}  // namespace
}  // namespace zarn::test
