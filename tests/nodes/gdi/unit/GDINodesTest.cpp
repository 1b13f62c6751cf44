// Renderer (GDI) and its layers in a window of the tests' own: pixels of the drawing
// nodes, pens, text flags, clearing, failing layers, groups and "GDI Out".
#include <gtest/gtest.h>

#include <QImage>
#include <functional>

#include "GdiNodeFixture.h"

namespace zarn::test {
namespace {

TEST_F(GdiNodesTest, TheUnitSquareMapsToPixelCentresOfTheCorners) {
    TKGDIDevice d;
    d.SetSize(400, 200);
    std::int32_t x = 0, y = 0;
    d.ProjectXY(-1, 1, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    d.ProjectXY(1, -1, x, y);
    EXPECT_EQ(x, 399);
    EXPECT_EQ(y, 199);
    d.ProjectXY(std::nan(""), 1e300, x, y);
    EXPECT_EQ(x, -(1 << 30));
    EXPECT_EQ(y, -(1 << 30));  // y up: far above the top
}

TEST_F(GdiNodesTest, PlotNodesDrawTheirPixels) {
    {
        auto* r = Open();
        auto* h = Add<TKGDIHLineNode>();
        h->YPin->SetValuesText("1");
        DrawOne(r, h);
        ASSERT_EQ(r->Bitmap.Width(), 400);
        const auto lit = Lit(r->Bitmap);
        EXPECT_EQ(lit.size(), 400u);
        for (auto [x, y] : lit) EXPECT_EQ(y, 0);
    }
    {
        auto* r = Open();
        auto* v = Add<TKGDIVLineNode>();
        v->XPin->SetValuesText("-1");
        DrawOne(r, v);
        const auto lit = Lit(r->Bitmap);
        EXPECT_EQ(lit.size(), 200u);
        for (auto [x, y] : lit) EXPECT_EQ(x, 0);
    }
    {
        auto* r = Open();
        auto* c = Add<TKGDICircleNode>();
        DrawOne(r, c);
        int minX = 999, maxX = -1, minY = 999, maxY = -1;
        for (auto [x, y] : Lit(r->Bitmap))
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        EXPECT_NEAR(minX, 100, 1);
        EXPECT_NEAR(maxX, 299, 1);
        EXPECT_NEAR(minY, 50, 1);
        EXPECT_NEAR(maxY, 149, 1);
    }
    for (const char* type : {"Pixel", "None"}) {
        SCOPED_TRACE(type);
        auto* r = Open();
        auto* p = Add<TKGDIPolymarkerNode>();
        p->TypePin->SetValuesText(type);
        p->ColorPin->SetColorNotify(0, TKColor{1, 0, 0, 1});
        DrawOne(r, p);
        const auto lit = Lit(r->Bitmap);
        EXPECT_EQ(lit.size(), std::string(type) == "Pixel" ? 1u : 0u);
        EXPECT_EQ(r->Bitmap.PenColor(), 0x0000FFu);  // the pen colour is set either way
    }
}

TEST_F(GdiNodesTest, BezierLinesTakeTheirSlicesInGroupsThatWrap) {
    auto* r = Open();
    auto* b = Add<TKGDIBezierLineNode>();
    // Ten points along the top row: a line's curve touches the slices it takes.
    std::string xs;
    for (int i = 0; i < 10; ++i) xs += (i ? "," : "") + std::to_string(-0.9 + 0.2 * i);
    b->XPin->SetValuesText(xs);
    b->YPin->SetValuesText("0");
    b->LineCountPin->SetValuesText("3");
    DrawOne(r, b);
    // Lines over 0-3, 4-7 and 8, 9, 0, 1: the last one runs back across the picture.
    const auto lit = Lit(r->Bitmap);
    EXPECT_TRUE(lit.count({20, 100}));   // x -0.9
    EXPECT_TRUE(lit.count({379, 100}));  // x 0.9
    EXPECT_TRUE(lit.count({200, 100}));  // crossed by the wrapping line
    b->LineCountPin->SetValuesText("0");
    Frame();
    EXPECT_TRUE(Lit(r->Bitmap).empty());
}

// Values typed far beyond the view once overflowed the canvas (the corners, clamped to
// +-2^30 each, lie 2^31 apart) and drew nothing in release. In a 400 x 200 view, x = 0
// is pixel column 200.
TEST_F(GdiNodesTest, HugeShapesDrawWhatTheirPartInTheViewShows) {
    constexpr std::uint32_t KRed = 0x0000FF, KWhite = 0xFFFFFF;
    const struct {
        const char* Name;
        std::function<TKLayerNode*()> Make;
        // The colour of pixel (x, y): 'p' white pen, 'b' red brush, 't' brush or text
        // in white, '.' black.
        char (*Expect)(int X, int Y);
    } cases[] = {
        {"a circle of radius 1e8 around the view",
         [this]() -> TKLayerNode* {
             auto* c = Add<TKGDICircleNode>();
             c->RPin->SetValuesText("1e8");
             return c;
         },
         [](int, int) { return '.'; }},
        {"a circle of radius 1e12 around the view",
         [this]() -> TKLayerNode* {
             auto* c = Add<TKGDICircleNode>();
             c->RPin->SetValuesText("1e12");
             return c;
         },
         [](int, int) { return '.'; }},
        {"a circle of radius 1e8 whose left edge is x = 0",
         [this]() -> TKLayerNode* {
             auto* c = Add<TKGDICircleNode>();
             c->XPin->SetValuesText("1e8");
             c->RPin->SetValuesText("1e8");
             return c;
         },
         [](int X, int) { return X == 200 ? 'p' : '.'; }},
        {"a circle of radius 1e12 far off",
         [this]() -> TKLayerNode* {
             auto* c = Add<TKGDICircleNode>();
             c->XPin->SetValuesText("3e12");
             c->RPin->SetValuesText("1e12");
             return c;
         },
         [](int, int) { return '.'; }},
        {"a filled round rectangle 1e12 wide",
         [this]() -> TKLayerNode* {
             auto* r = Add<TKGDIRoundRectangleNode>();
             r->Box->WidthPin->SetValuesText("1e12");
             r->Box->HeightPin->SetValuesText("4");
             r->RadiusPin->SetValuesText("1");
             r->Pen->BrushStylePin->SetValuesText("Solid");
             r->Pen->BrushColorPin->SetColorNotify(0, TKColor{1, 0, 0, 1});
             return r;
         },
         [](int, int) { return 'b'; }},
        {"a filled round rectangle 1e12 wide whose left edge is x = 1",
         [this]() -> TKLayerNode* {
             auto* r = Add<TKGDIRoundRectangleNode>();
             r->Box->XPin->SetValuesText("500000000001");
             r->Box->WidthPin->SetValuesText("1e12");
             r->Box->HeightPin->SetValuesText("4");
             r->Pen->BrushStylePin->SetValuesText("Solid");
             r->Pen->BrushColorPin->SetColorNotify(0, TKColor{1, 0, 0, 1});
             return r;
         },
         [](int X, int) { return X == 399 ? 'p' : '.'; }},
        {"text in a clipped box 1e12 wide",
         [this]() -> TKLayerNode* {
             auto* t = Add<TKGDITextNode>();
             t->Box->WidthPin->SetValuesText("1e12");
             t->Box->HeightPin->SetValuesText("4");
             t->Flags->ClipToRectPin->SetValuesText("1");
             t->BrushColorPin->SetColorNotify(0, TKColor{1, 0, 0, 1});
             return t;
         },
         [](int, int) { return 't'; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* r = Open();
        DrawOne(r, c.Make());
        const gdi::Canvas& b = r->Bitmap;
        ASSERT_EQ(b.Width(), 400);
        int wrong = 0;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                const std::uint32_t got = b.GetPixel(x, y);
                const char e = c.Expect(x, y);
                const bool ok = e == 'p'   ? got == KWhite
                                : e == 'b' ? got == KRed
                                : e == 't' ? got == KRed || got == KWhite
                                           : got == 0;
                if (!ok && wrong++ < 5) ADD_FAILURE() << "pixel " << x << ", " << y << " is " << std::hex << got;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Lines past the distinct ones repeat the same wrapped slices: a "Line Count" of 1e12
// (taken as a million) over three slices once drew three curves a million times a
// frame. Now each distinct line is drawn once, or twice where its repeats are even, so
// pen modes that do not merely cover (Xor) still give the picture of every repetition.
TEST_F(GdiNodesTest, BezierLineCountsPastTheDistinctLinesDrawThoseLinesAndTheSamePicture) {
    const struct {
        const char* Name;
        const char* X;
        const char* Mode;
        const char* Count;
        // The same picture with this count (every distinct line once, or twice for Xor).
        const char* Same;
        // Distinct lines: the most curves a frame may draw is twice this.
        int Distinct;
        bool Black;
    } cases[] = {
        {"three slices", "-0.8,0,0.7", "Copy", "1e12", "3", 3, false},
        {"ten slices in pairs, five distinct", "-0.9,-0.7,-0.5,-0.3,-0.1,0.1,0.3,0.5,0.7,0.9", "Copy", "1e6", "5", 5,
         false},
        {"xor: the first line even times, the others odd", "-0.8,0,0.7", "Xor", "1e12", "4", 3, false},
        {"xor: every line even times cancels", "-0.8,-0.2,0.3,0.8", "Xor", "1e6", "4", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto draw = [&](const char* Count, std::uint64_t& Calls) {
            auto* r = Open();
            auto* b = Add<TKGDIBezierLineNode>();
            b->XPin->SetValuesText(c.X);
            b->YPin->SetValuesText("0.5,-0.5,0.2");
            b->Control1YPin->SetValuesText("0.4");
            b->Control2XPin->SetValuesText("0.3");
            b->Pen->PenModePin->SetValuesText(c.Mode);
            b->LineCountPin->SetValuesText(Count);
            DrawOne(r, b);
            const std::uint64_t before = r->Bitmap.DrawCalls();
            Frame();
            Calls = r->Bitmap.DrawCalls() - before;
            return r->Bitmap.Image().copy();
        };
        std::uint64_t calls = 0, sameCalls = 0;
        const QImage many = draw(c.Count, calls), same = draw(c.Same, sameCalls);
        EXPECT_TRUE(many == same);
        // The clear, then the curves.
        EXPECT_LE(calls, 1u + 2u * std::uint64_t(c.Distinct));
        int lit = 0;
        for (int y = 0; y < many.height(); ++y)
            for (int x = 0; x < many.width(); ++x) lit += (many.pixel(x, y) & 0xFFFFFF) != 0;
        EXPECT_EQ(lit == 0, c.Black) << lit << " pixels lit";
    }
}

TEST_F(GdiNodesTest, PenWidthsAreTakenAsTheirAbsoluteValueUpTo4096) {
    auto* line = Add<TKGDILineNode>();
    gdi::Canvas canvas(8, 8);
    const struct {
        const char* Width;
        bool Invisible;
        std::int32_t Applied;
    } cases[] = {{"0", true, 0}, {"-3", false, 3}, {"5000", false, 4096}, {"2.5", false, 3}, {"1", false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Width);
        line->Pen->PenWidthPin->SetValuesText(c.Width);
        bool invisible = false;
        line->Pen->ApplyToCanvas(0, canvas, invisible);
        EXPECT_EQ(invisible, c.Invisible);
        if (!c.Invisible) {
            EXPECT_EQ(canvas.PenWidth(), c.Applied);
        }
    }
    // Pen Clear with a solid brush draws the brush only.
    auto* rect = Add<TKGDIRoundRectangleNode>();
    rect->Pen->PenStylePin->SetValuesText("Clear");
    rect->Pen->BrushStylePin->SetValuesText("Solid");
    bool invisible = true;
    rect->Pen->ApplyToCanvas(0, canvas, invisible);
    EXPECT_FALSE(invisible);
    EXPECT_EQ(canvas.GetPenStyle(), gdi::PenStyle::Clear);
}

TEST_F(GdiNodesTest, DrawTextFlagsFollowModeAlignmentEllipsisAndClip) {
    auto* t = Add<TKGDITextNode>();
    TKGDITextFlagsPinGroup& f = *t->Flags;
    const struct {
        const char *Mode, *H, *V, *Clip, *Ellipsis;
        std::uint32_t Flags;
    } cases[] = {
        {"SingleLine", "Center", "Center", "0", "None", 0x860 | 1 | 4 | 0x100},
        {"MultiLine", "Left", "Bottom", "0", "None", 0x840 | 0x100},
        {"MultiLineWordWrap", "Right", "Top", "1", "EndEllipsis", 0x850 | 2 | 0x8000},
        {"SingleLine", "Left", "Bottom", "1", "PathElipsis", 0x860 | 8 | 0x4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        f.TextRenderingModePin->SetValuesText(c.Mode);
        f.HorizontalAlignPin->SetValuesText(c.H);
        f.VerticalAlignPin->SetValuesText(c.V);
        f.ClipToRectPin->SetValuesText(c.Clip);
        f.EllipsisModePin->SetValuesText(c.Ellipsis);
        EXPECT_EQ(f.GetDrawTextFlags(0), c.Flags);
    }
}

TEST_F(GdiNodesTest, TextSizeZeroDrawsNothingAndShowBrushGivesAnOpaqueBackground) {
    auto* r = Open();
    auto* t = Add<TKGDITextNode>();
    t->TextPin->SetValuesText("Hello");
    t->SizePin->SetValuesText("0");
    DrawOne(r, t);
    EXPECT_TRUE(Lit(r->Bitmap).empty());
    t->SizePin->SetValuesText("20");
    t->BrushColorPin->SetColorNotify(0, TKColor{0, 0, 1, 1});
    Frame();
    int blue = 0;
    for (auto [x, y] : Lit(r->Bitmap)) blue += r->Bitmap.GetPixel(x, y) == 0xFF0000u;
    EXPECT_GT(blue, 100);
}

TEST_F(GdiNodesTest, ClearOffAccumulatesAndAFailingLayerIsLoggedWhileTheNextDraws) {
    auto* r = Open();
    auto* group = Add<TKGDIGroupNode>();
    ASSERT_TRUE(group->LayerPin->SetLink(r->LayersPin, nullptr, true));
    auto* bad = Add<TKGdiProbeLayer>();
    auto* good = Add<TKGdiProbeLayer>();
    bad->Fail = true;
    ASSERT_TRUE(bad->LayerPin->SetLink(group->LayerPins->GetPin(0), nullptr, true));
    auto* direct = Add<TKGdiProbeLayer>();
    // The group fails as a whole; a second renderer layer list entry is not possible
    // through one link, so the group's failure is checked together with a later frame.
    Frame();
    EXPECT_EQ(CountLogged(cmlError, "error in layer " + group->GetDescription()), 1);
    bad->Fail = false;
    ASSERT_TRUE(good->LayerPin->SetLink(group->LayerPins->GetPin(1), nullptr, true));
    r->ClearPin->SetValuesText("0");
    good->X = 5;
    Frame();
    good->X = 7;
    Frame();
    EXPECT_EQ(r->Bitmap.GetPixel(5, 0), 0xFFFFFFu);
    EXPECT_EQ(r->Bitmap.GetPixel(7, 0), 0xFFFFFFu);
    // A disabled group draws none of its layers.
    const int before = good->Draws;
    group->EnabledPin->SetValuesText("0");
    Frame();
    EXPECT_EQ(good->Draws, before);
    (void)direct;
}

TEST_F(GdiNodesTest, BackbufferSizeZeroFollowsTheClientSizeOtherwiseTheBitmapHasItsOwn) {
    auto* r = Open();
    Frame();
    EXPECT_EQ(r->Bitmap.Width(), 400);
    EXPECT_EQ(r->Bitmap.Height(), 200);
    r->BackbufferWidthPin->SetValuesText("100");
    r->BackbufferHeightPin->SetValuesText("50");
    Frame();
    EXPECT_EQ(r->Bitmap.Width(), 100);
    EXPECT_EQ(r->Bitmap.Height(), 50);
    EXPECT_GT(static_cast<TKGdiTestWindow*>(r->GetGDIWindow())->Paints, 0);
}

}  // namespace
}  // namespace zarn::test
