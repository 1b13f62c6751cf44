// Pictures of the GDI drawing nodes: a circle, a Bezier loop and text in Liberation Sans
// drawn headless match the committed picture (the patch of tests/data/pictures/gdi.znp,
// which patch-shot --renderer draws the same); text spread over slices keeps slice 0's
// font unless a font-defining pin of its own is spread.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>

#include "GdiNodeFixture.h"
#include "utils/Fonts.h"

namespace zarn::test {
namespace {

// Lit pixels of the canvas inside columns From .. To - 1, moved so that the leftmost
// and topmost of them are at 0.
std::set<std::pair<int, int>> GdiPictureShape(const gdi::Canvas& C, int From, int To) {
    std::set<std::pair<int, int>> lit;
    int minX = To, minY = C.Height();
    for (int y = 0; y < C.Height(); ++y)
        for (int x = From; x < To; ++x)
            if (C.GetPixel(x, y) != 0) {
                lit.insert({x, y});
                minX = std::min(minX, x), minY = std::min(minY, y);
            }
    std::set<std::pair<int, int>> shape;
    for (auto [x, y] : lit) shape.insert({x - minX, y - minY});
    return shape;
}

TEST_F(GdiNodesTest, CircleBezierLoopAndTextMatchTheCommittedPicture) {
    auto* r = Open();
    static_cast<TKGdiTestWindow*>(r->GetGDIWindow())->ClientWidth = 400;
    static_cast<TKGdiTestWindow*>(r->GetGDIWindow())->ClientHeight = 300;
    auto* group = Add<TKGDIGroupNode>();
    group->LayerPins->CountPin->SetValuesText("3");
    ASSERT_TRUE(group->LayerPin->SetLink(r->LayersPin, nullptr, true));
    auto* circle = Add<TKGDICircleNode>();
    auto* loop = Add<TKGDIBezierLoopNode>();
    loop->XPin->SetValuesText("-0.6,0,0.6,0");
    loop->YPin->SetValuesText("0,0.6,0,-0.6");
    loop->Control1XPin->SetValuesText("0,0.3,0,-0.3");
    loop->Control1YPin->SetValuesText("0.3,0,-0.3,0");
    loop->Control2XPin->SetValuesText("0,-0.3,0,0.3");
    loop->Control2YPin->SetValuesText("-0.3,0,0.3,0");
    loop->Pen->PenColorPin->SetColorNotify(0, TKColor{0, 0, 1, 1});
    loop->Pen->PenWidthPin->SetValuesText("2");
    auto* text = Add<TKGDITextNode>();
    text->TextPin->SetValuesText("zarn");
    text->FontPin->SetValuesText("Arial");
    text->SizePin->SetValuesText("40");
    text->Box->WidthPin->SetValuesText("0.5");
    text->Box->HeightPin->SetValuesText("0.3");
    text->PenColorPin->SetColorNotify(0, TKColor{0, 0, 0, 1});
    text->BrushColorPin->SetColorNotify(0, TKColor{1, 1, 0, 1});
    std::int32_t pin = 0;
    for (TKGDIRenderNode* layer : std::initializer_list<TKGDIRenderNode*>{circle, loop, text})
        ASSERT_TRUE(layer->LayerPin->SetLink(group->LayerPins->GetPin(pin++), nullptr, true));
    Frame();
    Frame();

    // Arial is Liberation Sans here (fonts-liberation2); another face would not match.
    ASSERT_FALSE(text->States.empty());
    ASSERT_EQ(FontFaceFamily(text->States[0].Face), "Liberation Sans") << "fonts-liberation2 is not installed";
    const QImage& shot = r->Bitmap.Image();
    if (const char* dir = std::getenv("ZARN_PICTURES")) shot.save(QString::fromStdString(std::string(dir) + "/gdi.png"));
    const QImage golden(QString::fromStdString(std::string(ZARN_TEST_DATA) + "/pictures/gdi.png"));
    ASSERT_FALSE(golden.isNull());
    ASSERT_EQ(shot.size(), golden.size());
    // Glyph rasters may differ by a few pixels between FreeType versions; anything
    // else is a fault (the text alone covers some 1,000 pixels).
    int differing = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) differing += (shot.pixel(x, y) ^ golden.pixel(x, y)) & 0xFFFFFF ? 1 : 0;
    EXPECT_LT(differing, 100) << differing << " pixels differ (ZARN_PICTURES=<folder> writes the picture there)";
}

TEST_F(GdiNodesTest, TextKeepsSliceZerosFontUnlessAFontPinOfItsOwnIsSpread) {
    // Two slices of "m", left and right; "Bold" 0, 1. Only "Font", "Size", "Pen Color"
    // and "Antialiasing" give each slice its own font.
    const struct {
        const char* Name;
        const char* Size;
        bool SameShape;
    } cases[] = {{"only Bold spread", "30", true}, {"Size spread too", "30,30", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* r = Open();
        auto* text = Add<TKGDITextNode>();
        text->Box->XPin->SetValuesText("-0.5,0.5");
        text->Box->WidthPin->SetValuesText("0.8");
        text->Box->HeightPin->SetValuesText("0.8");
        text->ShowBrushPin->SetValuesText("0");
        text->BoldPin->SetValuesText("0,1");
        text->SizePin->SetValuesText(c.Size);
        DrawOne(r, text);
        const auto left = GdiPictureShape(r->Bitmap, 0, 200), right = GdiPictureShape(r->Bitmap, 200, 400);
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(left == right, c.SameShape) << left.size() << " and " << right.size() << " pixels";
    }
}

}  // namespace
}  // namespace zarn::test
