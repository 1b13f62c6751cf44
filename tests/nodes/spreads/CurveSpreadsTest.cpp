// BezierSpread, AttractorSpread and TypoSpread driven through their pins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../values/ValueNodeFixture.h"
#include "utils/Bezier.h"

namespace zarn::test {
namespace {

using CurveSpreadsTest = ValueNodeTest;

const char* KBezier = "B\xE9zierSpread (Spreads)";

TEST_F(CurveSpreadsTest, BezierSpreadRunsAroundTheClosedPath) {
    TKNode* node = Create(KBezier);
    Set(node, "X", "0,1");
    Set(node, "Y", "0,0");
    Set(node, "Spread Count", "4");
    EXPECT_EQ(Read(node, "Output X"), (std::vector<double>{0, 0.5, 1, 0.5}));
    EXPECT_EQ(Slices(node, "Output Y"), (std::vector<double>{0, 0, 0, 0}));
    // Phase 0.5 starts at the second point.
    Set(node, "Phase", "0.5");
    EXPECT_EQ(Read(node, "Output X"), (std::vector<double>{1, 0.5, 0, 0.5}));
    // A single point: every output is that point.
    Set(node, "X", "0.25");
    Set(node, "Y", "-2");
    Set(node, "Phase", "0");
    EXPECT_EQ(Read(node, "Output X"), (std::vector<double>(4, 0.25)));
    EXPECT_EQ(Slices(node, "Output Y"), (std::vector<double>(4, -2)));
    Set(node, "Spread Count", "0");
    EXPECT_TRUE(Read(node, "Output X").empty());
}

TEST_F(CurveSpreadsTest, BezierSpreadFollowsTheCubicThroughItsTangents) {
    TKNode* node = Create(KBezier);
    Set(node, "X", "0,1");
    Set(node, "Y", "0,0");
    Set(node, "Control 1 X", "0,0.5");
    Set(node, "Control 1 Y", "0.5,-0.5");
    Set(node, "Control 2 X", "0.25,-0.25");
    Set(node, "Control 2 Y", "-0.25,0.75");
    Set(node, "Spread Count", "4");
    const std::vector<double> x = Read(node, "Output X");
    const std::vector<double> y = Slices(node, "Output Y");
    ASSERT_EQ(x.size(), 4u);
    // Segment 0 from (0, 0) to (1, 0): P1 = (0, 0.5), P2 = (1 - 0.25, 0.75).
    auto cubic = [](double p0, double p1, double p2, double p3, double t) {
        const double u = 1 - t;
        return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
    };
    EXPECT_NEAR(x[0], 0, 1e-12);
    EXPECT_NEAR(x[1], cubic(0, 0, 0.75, 1, 0.5), 1e-12);
    EXPECT_NEAR(y[1], cubic(0, 0.5, 0.75, 0, 0.5), 1e-12);
    EXPECT_NEAR(x[2], 1, 1e-12);  // t = 1 of segment 0 is t = 0 of segment 1
    const TKPoint2d end = CubicBezierPoint({0, 0}, {0, 0.5}, {0.75, 0.75}, {1, 0}, 1);
    EXPECT_NEAR(end.X, 1, 1e-15);
    EXPECT_NEAR(end.Y, 0, 1e-15);
}

TEST_F(CurveSpreadsTest, AttractorSpreadIteratesTheQuadraticMap) {
    TKNode* node = Create("AttractorSpread (Spreads)");
    Set(node, "Spread Count", "3");
    Set(node, "Initial X", "0.5");
    Set(node, "Initial Y", "-2");
    Set(node, "Initial Z", "7");
    // The identity map repeats the initial point.
    Set(node, "CoefficientsX", "0,1,0,0,0,0,0,0,0,0");
    Set(node, "CoefficientsY", "0,0,0,0,0,1,0,0,0,0");
    Set(node, "CoefficientsZ", "0,0,0,0,0,0,0,0,1,0");
    EXPECT_EQ(Read(node, "OutputX"), (std::vector<double>(3, 0.5)));
    EXPECT_EQ(Slices(node, "OutputY"), (std::vector<double>(3, -2)));
    EXPECT_EQ(Slices(node, "OutputZ"), (std::vector<double>(3, 7)));
    // c0 alone: every X is 1.
    Set(node, "CoefficientsX", "1,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(Read(node, "OutputX"), (std::vector<double>(3, 1)));
    // x' = x * x from 1e10 escapes after 1e20: the orbit freezes there.
    Set(node, "Initial X", "1e10");
    Set(node, "CoefficientsX", "0,0,1,0,0,0,0,0,0,0");
    Set(node, "Spread Count", "4");
    EXPECT_EQ(Read(node, "OutputX"), (std::vector<double>(4, 1e20)));
    // Towards minus infinity nothing stops it.
    Set(node, "CoefficientsX", "0,0,-1,0,0,0,0,0,0,0");
    const std::vector<double> down = Read(node, "OutputX");
    EXPECT_EQ(down[0], -1e20);
    EXPECT_LT(down[3], -1e150);
    Set(node, "Spread Count", "0");
    EXPECT_EQ(Read(node, "OutputX").size(), 1u);
}

// TypoSpread redoes its outline only for settings changed in the frame, so
// these cases read the outputs before the frame's end clears the changes.
TEST_F(CurveSpreadsTest, TypoSpreadFillsTheSquareAroundItsCentre) {
    TKNode* node = Create("TypoSpread (Spreads)");
    // The default node: one point on the outline of "t", inside the unit square.
    const double x0 = Read1(node, "Output X");
    EXPECT_GE(x0, -0.5);
    EXPECT_LE(x0, 0.5);
    Set(node, "Input X", "3");
    Set(node, "Input Y", "-1");
    Set(node, "Spread Count", "1000");
    const std::vector<double> x = Read(node, "Output X");
    const std::vector<double> y = Slices(node, "Output Y");
    ASSERT_EQ(x.size(), 1000u);
    EXPECT_NEAR(*std::min_element(x.begin(), x.end()), 2.5, 1e-3);
    EXPECT_NEAR(*std::max_element(x.begin(), x.end()), 3.5, 1e-3);
    EXPECT_NEAR(*std::min_element(y.begin(), y.end()), -1.5, 2e-3);
    EXPECT_NEAR(*std::max_element(y.begin(), y.end()), -0.5, 2e-3);
    // Without Fill Square the width follows the height: "text" is wider than high.
    Set(node, "Fill Square", "0");
    const std::vector<double> kept = Read(node, "Output X");
    Frame();
    EXPECT_GT(*std::max_element(kept.begin(), kept.end()) - *std::min_element(kept.begin(), kept.end()), 1.5);
    // Blanks have no outline: every point sits on the centre.
    SetTexts(node, "Text", {"   "});
    EXPECT_EQ(Slices(node, "Output X"), (std::vector<double>(1000, 3)));
    EXPECT_EQ(Slices(node, "Output Y"), (std::vector<double>(1000, -1)));
}

TEST_F(CurveSpreadsTest, TypoSpreadReadsUtf8WhenTheEncodingChanges) {
    TKNode* node = Create("TypoSpread (Spreads)");
    Set(node, "Spread Count", "50");
    // U+00E9 as UTF-8: two letters read as ANSI, one read as UTF-8.
    SetTexts(node, "Text", {"\xC3\xA9"});
    const std::vector<double> ansi = Slices(node, "Output X");
    Frame();
    Set(node, "Character Encoding", "UTF8");
    const std::vector<double> utf8 = Slices(node, "Output X");
    Frame();
    EXPECT_NE(ansi, utf8);
    SetTexts(node, "Text", {"\xE9"});
    Set(node, "Character Encoding", "ANSI");
    // The same letter as one ANSI byte.
    EXPECT_EQ(Slices(node, "Output X"), utf8);
}

}  // namespace
}  // namespace zarn::test
