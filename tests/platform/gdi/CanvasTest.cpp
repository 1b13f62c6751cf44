// gdi::Canvas pixel by pixel: lines without their end pixel, shapes without their right
// and bottom edges, the sixteen pen modes, 16-bit colours, text and foreign memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi/Canvas.h"
#include "utils/Fonts.h"

namespace zarn::gdi {
namespace {

// Pixels of Canvas differing from Background, as (x, y) pairs.
std::vector<std::pair<int, int>> CanvasPainted(const Canvas& C, COLORREF Background = 0) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < C.Height(); ++y)
        for (int x = 0; x < C.Width(); ++x)
            if (C.GetPixel(x, y) != Background) out.emplace_back(x, y);
    return out;
}

TEST(GdiCanvasTest, LineToLeavesOutTheEndPixelAndMovesTheCurrentPosition) {
    Canvas c(10, 10);
    c.SetPenColor(0xFFFFFF);
    c.MoveTo(1, 1);
    c.LineTo(4, 1);
    EXPECT_EQ(CanvasPainted(c), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}}));
    c.LineTo(4, 3);  // from (4, 1): (4, 1) and (4, 2)
    EXPECT_EQ(c.GetPixel(4, 1), 0xFFFFFFu);
    EXPECT_EQ(c.GetPixel(4, 2), 0xFFFFFFu);
    EXPECT_EQ(c.GetPixel(4, 3), 0u);
    // A line of no length draws nothing; a diagonal steps one pixel per row.
    Canvas d(10, 10);
    d.SetPenColor(0xFFFFFF);
    d.MoveTo(5, 5);
    d.LineTo(5, 5);
    EXPECT_TRUE(CanvasPainted(d).empty());
    d.LineTo(8, 8);
    EXPECT_EQ(CanvasPainted(d), (std::vector<std::pair<int, int>>{{5, 5}, {6, 6}, {7, 7}}));
    // Far-off ends beside the image draw nothing and return at once.
    d.MoveTo(-2000000000, -5);
    d.LineTo(2000000000, -5);
    EXPECT_EQ(CanvasPainted(d).size(), 3u);
}

TEST(GdiCanvasTest, ShapesLeaveOutTheirRightAndBottomEdges) {
    for (int shape = 0; shape < 3; ++shape) {
        SCOPED_TRACE(shape);
        Canvas c(20, 20);
        c.SetPenColor(0x0000FF);
        c.SetBrushStyle(BrushStyle::Clear);
        if (shape == 0) c.Rectangle(2, 3, 12, 9);
        if (shape == 1) c.Ellipse(2, 3, 12, 9);
        if (shape == 2) c.RoundRect(2, 3, 12, 9, 4, 4);
        int minX = 99, minY = 99, maxX = -1, maxY = -1;
        for (auto [x, y] : CanvasPainted(c)) {
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
        EXPECT_EQ(minX, 2);
        EXPECT_EQ(minY, 3);
        EXPECT_EQ(maxX, 11);
        EXPECT_EQ(maxY, 8);
    }
    // The brush alone (no pen) fills one pixel less in width and height, as GDI does.
    Canvas f(20, 20);
    f.SetPenStyle(PenStyle::Clear);
    f.SetBrushColor(0x00FF00);
    f.Rectangle(2, 3, 12, 9);
    EXPECT_EQ(CanvasPainted(f).size(), 9u * 5u);
    EXPECT_EQ(f.GetPixel(2, 3), 0x00FF00u);
}

// Pen 0b1100 over destination 0b1010 in every channel gives each mode's truth table.
TEST(GdiCanvasTest, EachOfTheSixteenPenModesGivesItsTruthTable) {
    const std::uint32_t pen = 0xCCCCCC, dest = 0xAAAAAA;
    const struct {
        PenMode Mode;
        std::uint32_t Result;
    } cases[] = {
        {PenMode::Black, 0x000000},       {PenMode::White, 0xFFFFFF},      {PenMode::Nop, 0xAAAAAA},
        {PenMode::Not, 0x555555},         {PenMode::Copy, 0xCCCCCC},       {PenMode::NotCopy, 0x333333},
        {PenMode::MergePenNot, 0xDDDDDD}, {PenMode::MaskPenNot, 0x444444}, {PenMode::MergeNotPen, 0xBBBBBB},
        {PenMode::MaskNotPen, 0x222222},  {PenMode::Merge, 0xEEEEEE},      {PenMode::NotMerge, 0x111111},
        {PenMode::Mask, 0x888888},        {PenMode::NotMask, 0x777777},    {PenMode::Xor, 0x666666},
        {PenMode::NotXor, 0x999999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Mode));
        EXPECT_EQ(ApplyPenMode(c.Mode, pen, dest), c.Result);
        // The canvas applies it to width-1 lines and to shapes drawn through QPainter.
        // (0xCC and 0xAA survive 5-6-5 only approximately: use 0xFF/0x00 patterns.)
        for (int wide = 0; wide < 2; ++wide) {
            Canvas canvas(8, 8);
            canvas.FillRect({0, 0, 8, 8}, 0x00FFFF);  // red and green full, blue 0
            canvas.SetPenColor(0xFF00FF);              // red and blue full, green 0
            canvas.SetPenMode(c.Mode);
            canvas.SetPenWidth(wide ? 3 : 1);
            canvas.MoveTo(0, 4);
            canvas.LineTo(8, 4);
            EXPECT_EQ(canvas.GetPixel(2, 4), ApplyPenMode(c.Mode, 0xFF00FF, 0x00FFFF)) << "wide " << wide;
        }
    }
}

TEST(GdiCanvasTest, ColoursAreKeptAsA16BitBitmapKeepsThem) {
    EXPECT_EQ(Quantize565(0xFFFFFF), 0xFFFFFFu);
    EXPECT_EQ(Quantize565(0x000000), 0x000000u);
    EXPECT_EQ(Quantize565(0x0000FF), 0x0000FFu);
    // Red 0x12 -> 2 of 31 -> 0x10; green 0x34 -> 13 of 63 -> 0x34; blue 0x56 -> 10 -> 0x52.
    EXPECT_EQ(Quantize565(0x563412), 0x523410u);
    Canvas c(4, 4);
    c.SetPixel(1, 2, 0x563412);
    EXPECT_EQ(c.GetPixel(1, 2), 0x523410u);
    EXPECT_EQ(CanvasPainted(c).size(), 1u);
    c.SetPixel(-1, 0, 0xFFFFFF);
    c.SetPixel(4, 0, 0xFFFFFF);
    EXPECT_EQ(CanvasPainted(c).size(), 1u);
}

TEST(GdiCanvasTest, PolyBezierTakesThreeNPlusOnePoints) {
    Canvas c(40, 40);
    c.SetPenColor(0xFFFFFF);
    EXPECT_FALSE(c.PolyBezier({{0, 0}, {10, 10}, {20, 20}}));
    EXPECT_FALSE(c.PolyBezier({{0, 0}, {10, 10}, {20, 20}, {30, 30}, {1, 1}}));
    EXPECT_TRUE(CanvasPainted(c).empty());
    EXPECT_TRUE(c.PolyBezier({{5, 5}}));
    EXPECT_TRUE(c.PolyBezier({{5, 20}, {15, 5}, {25, 35}, {35, 20}}));
    EXPECT_FALSE(CanvasPainted(c).empty());
    EXPECT_NE(c.GetPixel(5, 20), 0u);
}

TEST(GdiCanvasTest, ForeignMemoryIsDrawnInPlaceOrWrittenBackInItsFormat) {
    std::vector<std::uint32_t> x8(4 * 4, 0);
    {
        Canvas c(x8.data(), 4, 4, 16, QImage::Format_RGB32);
        c.SetPixel(1, 1, 0x0000FF);
        EXPECT_EQ(x8[5] & 0xFFFFFF, 0xFF0000u);  // drawn straight into the memory
    }
    std::vector<std::uint16_t> r5(4 * 4, 0);
    {
        Canvas c(r5.data(), 4, 4, 8, QImage::Format_RGB16);
        c.SetPixel(2, 3, 0x0000FF);
        c.SetPixel(0, 0, 0xFF0000);
    }
    EXPECT_EQ(r5[3 * 4 + 2], 0xF800u);
    EXPECT_EQ(r5[0], 0x001Fu);
    Canvas none(r5.data(), 4, 4, 8, QImage::Format_ARGB32);
    EXPECT_EQ(none.Width(), 0);
}

// The device clamps projections to +-2^30, so a shape's corners may come 2^31 apart.
// Such shapes once overflowed the corner difference (and drew nothing in release), and
// a line across them walked two billion Bresenham steps. Each far call must draw what
// the part of it near the image would, pixel for pixel.
constexpr std::int32_t KFar = 1 << 30;

// What a canvas of 64 x 48 shows after Draw, with a white pen and a solid blue brush.
struct FarCase {
    const char* Name;
    void (*Draw)(Canvas&);
    // The expected colour of pixel (x, y): 'p' pen, 'b' brush, '.' black.
    char (*Expect)(int X, int Y);
};

TEST(GdiCanvasTest, ShapesAndLinesFarBeyondTheImageDrawTheirNearPartExactly) {
    constexpr std::uint32_t KPen = 0xFFFFFF, KBrush = 0xFF0000;
    const FarCase cases[] = {
        {"an ellipse around the image fills it", [](Canvas& c) { c.Ellipse(-KFar, -KFar, KFar, KFar); },
         [](int, int) { return 'b'; }},
        {"an ellipse far off leaves it empty", [](Canvas& c) { c.Ellipse(KFar / 2, -KFar, KFar, KFar); },
         [](int, int) { return '.'; }},
        {"an ellipse whose left edge crosses the image",
         [](Canvas& c) { c.Ellipse(20, 24 - KFar / 2, 20 + KFar, 24 + KFar / 2); },
         [](int X, int) { return X < 20 ? '.' : X == 20 ? 'p' : 'b'; }},
        {"an ellipse over the whole range", [](Canvas& c) { c.Ellipse(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX); },
         [](int, int) { return 'b'; }},
        {"a rectangle with one edge in the image", [](Canvas& c) { c.Rectangle(10, -KFar, KFar, KFar); },
         [](int X, int) { return X < 10 ? '.' : X == 10 ? 'p' : 'b'; }},
        {"a round rectangle as wide as the range", [](Canvas& c) { c.RoundRect(-KFar, 10, KFar, 30, 40, 40); },
         [](int, int Y) { return Y < 10 || Y > 29 ? '.' : Y == 10 || Y == 29 ? 'p' : 'b'; }},
        {"a round rectangle with corners as large", [](Canvas& c) { c.RoundRect(-KFar, -KFar, KFar, KFar, KFar, KFar); },
         [](int, int) { return 'b'; }},
        {"a fill across the range", [](Canvas& c) { c.FillRect({-KFar, 5, KFar, 10}, 0xFF0000); },
         [](int, int Y) { return Y >= 5 && Y < 10 ? 'b' : '.'; }},
        {"a diagonal line across the range",
         [](Canvas& c) {
             c.MoveTo(-KFar, -KFar);
             c.LineTo(KFar, KFar);
         },
         [](int X, int Y) { return X == Y ? 'p' : '.'; }},
        {"a line ending in the image keeps its end pixel out",
         [](Canvas& c) {
             c.MoveTo(-KFar, 7);
             c.LineTo(30, 7);
         },
         [](int X, int Y) { return Y == 7 && X < 30 ? 'p' : '.'; }},
        {"a straight curve with far control points",
         [](Canvas& c) { c.PolyBezier({{-KFar, 24}, {-KFar / 2, 24}, {KFar / 2, 24}, {KFar, 24}}); },
         [](int, int Y) { return Y == 24 ? 'p' : '.'; }},
    };
    for (const FarCase& fc : cases) {
        SCOPED_TRACE(fc.Name);
        Canvas c(64, 48);
        c.SetPenColor(KPen);
        c.SetBrushColor(KBrush);
        c.SetBrushStyle(BrushStyle::Solid);
        fc.Draw(c);
        int wrong = 0;
        for (int y = 0; y < c.Height(); ++y)
            for (int x = 0; x < c.Width(); ++x) {
                const char e = fc.Expect(x, y);
                const COLORREF want = e == 'p' ? KPen : e == 'b' ? Quantize565(KBrush) : 0;
                if (c.GetPixel(x, y) != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << " is " << std::hex << c.GetPixel(x, y);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(GdiCanvasTest, WideAndDashedLinesFarBeyondTheImageMatchTheSameLinesNearIt) {
    // The far line and a near one on the same points, its start moved by a whole number
    // of dash periods (6 pixels for the thin dash, 3 x 6 for width 3), draw alike.
    const struct {
        const char* Name;
        std::int32_t Width;
        PenStyle Style;
        std::int32_t Period;
    } cases[] = {{"wide solid", 3, PenStyle::Solid, 1},
                 {"thin dashed", 1, PenStyle::Dash, 6},
                 {"wide dashed", 3, PenStyle::Dash, 18},
                 {"dotted", 1, PenStyle::Dot, 3}};
    for (const auto& lc : cases) {
        SCOPED_TRACE(lc.Name);
        auto draw = [&](std::int32_t From) {
            auto c = std::make_unique<Canvas>(64, 48);
            c->SetPenColor(0xFFFFFF);
            c->SetPenWidth(lc.Width);
            c->SetPenStyle(lc.Style);
            c->MoveTo(From, 20);
            c->LineTo(KFar, 20);
            return CanvasPainted(*c);
        };
        const std::int32_t far = -KFar, near = -100 - ((100 + std::int64_t(far)) % lc.Period + lc.Period) % lc.Period;
        ASSERT_EQ((std::int64_t(near) - far) % lc.Period, 0);
        const auto nearPicture = draw(near);
        EXPECT_FALSE(nearPicture.empty());
        EXPECT_EQ(draw(far), nearPicture);
    }
}

class GdiCanvasTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        Face = FindFontFaceByCellHeight({"Liberation Sans", 20, false, false});
        if (!Face) GTEST_SKIP() << "Liberation Sans is not installed";
    }
    TKFontFace* Face = nullptr;
};

TEST_F(GdiCanvasTextTest, TextDrawsInTheFontColourWithAnOpaqueOrClearBackground) {
    Canvas c(100, 40);
    c.SetFont(Face, 0xFFFFFF, false);
    c.SetBrushStyle(BrushStyle::Clear);
    const std::int32_t h = c.DrawText(U"Hi", {0, 0, 100, 40}, DT_SINGLELINE | DT_NOCLIP);
    EXPECT_EQ(h, FaceMetrics(Face).Height);
    const auto clear = CanvasPainted(c);
    ASSERT_FALSE(clear.empty());
    for (auto [x, y] : clear) EXPECT_EQ(c.GetPixel(x, y), 0xFFFFFFu);
    // Opaque: the line's box (text width x cell height) in the brush colour.
    Canvas o(100, 40);
    o.SetFont(Face, 0xFFFFFF, false);
    o.SetBrushColor(0x0000FF);
    o.SetBrushStyle(BrushStyle::Solid);
    o.DrawText(U"Hi", {0, 0, 100, 40}, DT_SINGLELINE | DT_NOCLIP);
    EXPECT_EQ(o.GetPixel(0, 0), 0x0000FFu);
    EXPECT_EQ(o.GetPixel(0, h - 1), 0x0000FFu);
    EXPECT_EQ(o.GetPixel(0, h), 0u);
    EXPECT_EQ(o.GetPixel(99, 0), 0u);
}

TEST_F(GdiCanvasTextTest, AlignmentAndClippingFollowTheFlags) {
    const auto bounds = [](const Canvas& C) {
        int minX = 999, maxX = -1, minY = 999, maxY = -1;
        for (auto [x, y] : CanvasPainted(C))
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        return std::array<int, 4>{minX, minY, maxX, maxY};
    };
    auto draw = [&](std::uint32_t Flags, Rect R = {0, 0, 200, 100}) {
        auto c = std::make_unique<Canvas>(200, 100);
        c->SetFont(Face, 0xFFFFFF, false);
        c->SetBrushStyle(BrushStyle::Clear);
        c->DrawText(U"Wx", R, Flags);
        return bounds(*c);
    };
    const auto left = draw(DT_SINGLELINE), center = draw(DT_SINGLELINE | DT_CENTER),
               right = draw(DT_SINGLELINE | DT_RIGHT), bottom = draw(DT_SINGLELINE | DT_BOTTOM),
               vcenter = draw(DT_SINGLELINE | DT_VCENTER);
    EXPECT_LT(left[0], 3);
    EXPECT_GT(right[2], 195);
    EXPECT_NEAR((center[0] + center[2]) / 2.0, 100, 3);
    EXPECT_GT(bottom[3], 90);
    EXPECT_NEAR((vcenter[1] + vcenter[3]) / 2.0, 50, 6);
    // Clipped to a box smaller than the text: nothing outside it; without the clip more.
    const auto clipped = draw(DT_SINGLELINE, {0, 0, 8, 100});
    EXPECT_LT(clipped[2], 8);
    EXPECT_GE(draw(DT_SINGLELINE | DT_NOCLIP, {0, 0, 8, 100})[2], 8);
    // Multi-line text ignores the vertical flags: it starts at the top.
    EXPECT_EQ(draw(DT_BOTTOM)[1], left[1]);
}
// A word too long for its box used to be measured from its start again for every
// row (and an ellipsis took one character off at a time), so 200,000 characters
// stalled a frame; a box narrower than a character made it one row per character.
// The rows and the cut are what they were: here every character is an "m" of the
// same advance, so they can be counted.
TEST_F(GdiCanvasTextTest, AVeryLongWordWrapsIntoRowsOfWhatFitsAndEllipsisKeepsWhatFits) {
    const std::int32_t advance = GlyphAdvance(Face, U'm'), height = FaceMetrics(Face).Height;
    ASSERT_GT(advance, 0);
    const std::u32string word(200000, U'm');
    const struct {
        const char* Name;
        std::u32string Text;
        std::int32_t BoxWidth;
        std::int64_t Rows;
    } cases[] = {
        {"twenty to a row", word, 20 * advance + advance / 2, (200000 + 19) / 20},
        {"one to a row in a box narrower than one", word.substr(0, 20000), advance / 2, 20000},
        {"a word after a short one starts a row", U"mm " + word, 20 * advance, 1 + 200000 / 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Canvas canvas(64, 48);
        canvas.SetFont(Face, 0xFFFFFF, false);
        canvas.SetBrushStyle(BrushStyle::Clear);
        const std::int64_t drawn = canvas.DrawText(c.Text, {0, 0, c.BoxWidth, 48}, DT_WORDBREAK);
        EXPECT_EQ(drawn, std::min<std::int64_t>(c.Rows * height, INT32_MAX));
    }
    // The end ellipsis keeps the most characters that fit with "...": the same picture
    // as that text drawn whole.
    const std::int32_t box = 40 * advance + 3;
    auto picture = [&](const std::u32string& Text, std::uint32_t Flags) {
        auto canvas = std::make_unique<Canvas>(box + 20, 40);
        canvas->SetFont(Face, 0xFFFFFF, false);
        canvas->SetBrushStyle(BrushStyle::Clear);
        canvas->DrawText(Text, {0, 0, box, 40}, DT_SINGLELINE | DT_NOCLIP | Flags);
        return CanvasPainted(*canvas);
    };
    std::int32_t kept = 40;
    while (kept > 0 && kept * advance + 3 * GlyphAdvance(Face, U'.') > box) --kept;
    EXPECT_EQ(picture(word, DT_END_ELLIPSIS), picture(std::u32string(std::size_t(kept), U'm') + U"...", 0));
    // The path ellipsis keeps the last component whole and cuts before it.
    const std::int32_t tail = GlyphAdvance(Face, U'\\') + GlyphAdvance(Face, U'e') + GlyphAdvance(Face, U'n') +
                              GlyphAdvance(Face, U'd');
    kept = 40;
    while (kept > 0 && kept * advance + 3 * GlyphAdvance(Face, U'.') + tail > box) --kept;
    EXPECT_EQ(picture(word + U"\\end", DT_PATH_ELLIPSIS),
              picture(std::u32string(std::size_t(kept), U'm') + U"...\\end", 0));
}
}  // namespace
}  // namespace zarn::gdi
