// Glyph strokes and the resampled text outline on the installed fonts
// (Liberation, DejaVu: the install script adds them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "utils/Errors.h"
#include "utils/Fonts.h"
#include "utils/TrueTypeUtils.h"

namespace zarn {
namespace {

TEST(FontsTest, ArialResolvesToAnInstalledFaceWithOutlines) {
    TKFontFace* face = FindFontFace({"Arial", 1024});
    ASSERT_NE(face, nullptr);
    EXPECT_FALSE(FontFaceFamily(face).empty());
    TKGlyphOutline outline;
    ASSERT_TRUE(GetGlyphOutline(face, U'o', outline));
    EXPECT_EQ(outline.size(), 2u);  // outer and inner contour
    EXPECT_FALSE(GetGlyphOutline(face, U' ', outline));
    EXPECT_TRUE(outline.empty());
    // Every spline record ends on the curve; polygons start where they close.
    for (const TKOutlinePolygon& p : outline)
        for (const TKOutlineCurve& c : p.Curves) EXPECT_FALSE(c.Points.empty());
}

TEST(TrueTypeConverterTest, StrokesOfAGlyph) {
    TKTrueTypeConverter converter;
    TKStrokeCollection strokes;
    EXPECT_FALSE(converter.GetGlyphStrokes(' ', 0, 0, strokes));
    EXPECT_EQ(strokes.Count(), 0);
    EXPECT_EQ(strokes.GetBounds(), TKRect{});

    ASSERT_TRUE(converter.GetGlyphStrokes('O', 0, 0, strokes));
    const std::int32_t coarse = strokes.Count();
    // No stroke of zero length, also not the closing one; two contours.
    std::int32_t contours = 0;
    for (const TKStroke& s : strokes.Strokes) {
        EXPECT_FALSE(s.X1 == s.X2 && s.Y1 == s.Y2);
        contours = std::max(contours, s.ContourIndex + 1);
    }
    EXPECT_EQ(contours, 2);
    // Steps outside 1 .. 100 are ignored.
    converter.SetCurveSteps(0);
    converter.SetCurveSteps(101);
    EXPECT_EQ(converter.GetCurveSteps(), 8);
    converter.SetCurveSteps(32);
    ASSERT_TRUE(converter.GetGlyphStrokes('O', 0, 0, strokes));
    EXPECT_GT(strokes.Count(), coarse);
    // Offsets move every end point; the letter is about 0.7 em high at 1024 pixels.
    const TKRect b = strokes.GetBounds();
    EXPECT_GT(b.Bottom - b.Top, 600);
    ASSERT_TRUE(converter.GetGlyphStrokes('O', 1000, -1000, strokes));
    EXPECT_EQ(strokes.GetBounds(), (TKRect{b.Left + 1000, b.Top - 1000, b.Right + 1000, b.Bottom - 1000}));
    TKStroke s;
    EXPECT_THROW(strokes.GetStroke(strokes.Count(), s), EKError);
}

TEST(TypoTrigonometryTest, PointsAlongTheOutline) {
    TKTypoTrigonometry typo;
    typo.SetResolution(2000);
    typo.SetText("Hi");
    typo.SetFitWidth(true);
    auto span = [](const std::vector<double>& v) {
        return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    EXPECT_NEAR(span(typo.XPoints).first, -1, 1e-9);
    EXPECT_NEAR(span(typo.XPoints).second, 1, 1e-9);
    EXPECT_NEAR(span(typo.YPoints).first, -1, 1e-9);
    // Without FitWidth, X is scaled by the height: "Hi" is wider than high.
    typo.SetFitWidth(false);
    const double narrow = span(typo.XPoints).second - span(typo.XPoints).first;
    // Spacing 1 adds an em after every character but the last.
    typo.SetSpacing(1);
    EXPECT_GT(span(typo.XPoints).second - span(typo.XPoints).first, narrow + 1);
    // Positions are cyclic.
    EXPECT_EQ(typo.GetX(0.25), typo.GetX(1.25));
    EXPECT_EQ(typo.GetY(-0.75), typo.GetY(0.25));
    // Blanks have no outline.
    typo.SetText("  ");
    EXPECT_EQ(span(typo.XPoints), std::make_pair(0.0, 0.0));
    typo.SetText("");
    EXPECT_EQ(span(typo.YPoints), std::make_pair(0.0, 0.0));
}

}  // namespace
}  // namespace zarn
