#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../core/NodeFixture.h"
#include "core/node/NodeFactory.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedEnums.h"
#include "nodes/fonts/FontInfo.h"
#include "nodes/fonts/Register.h"

namespace zarn::test {
namespace {

class FontInfoTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        InitSystemEnums();
        InitFontNodes();
    }

    TKNode* Create(const std::string& FullName) {
        TKNode* node = GNodeFactory->CreateNode(FullName, nullptr, ++FNextId, "");
        EXPECT_NE(node, nullptr) << FullName;
        FNodes.push_back(node);
        return node;
    }
    static void Set(TKNode* Node, const std::string& Pin, const std::string& Text) {
        Node->GetPinByName(Pin)->SetValuesText(Text);
    }
    // Pulled as a sink would in a frame; the frame's end then consumes the changes.
    std::vector<double> Run(TKNode* Node, const std::string& Pin) {
        auto* pin = static_cast<TKBasicValuePin*>(Node->GetPinByName(Pin));
        pin->Update(true);
        std::vector<double> values;
        for (std::int32_t i = 0; i < pin->SliceCount; ++i) values.push_back(pin->GetValue(i));
        Frame();
        return values;
    }

    std::int32_t FNextId = 0;
};

TEST_F(FontInfoTest, GlyphInfoTellsDefinedGlyphsAndTextWidths) {
    TKNode* node = Create("GlyphInfo (String)");
    Set(node, "Font", "|Liberation Sans|");
    Set(node, "Character Encoding", "UTF8");
    // "m", a character the font lacks, the two together, nothing.
    Set(node, "Input", "m,\xE6\x97\xA5,m\xE6\x97\xA5,");
    ASSERT_EQ(node->GetPinByName("Input")->SliceCount, 4);
    const std::vector<double> width = Run(node, "Width");
    node->GetPinByName("IsDefined")->Update(true);
    const std::vector<double> defined = Run(node, "IsDefined");
    EXPECT_EQ(defined, (std::vector<double>{1, 0, 1, 0}));
    ASSERT_EQ(width.size(), 4u);
    EXPECT_GT(width[0], 0);
    EXPECT_EQ(width[1], 0);
    // The whole text is measured, the missing glyph's advance included.
    EXPECT_GE(width[2], width[0]);
    EXPECT_EQ(width[3], 0);

    // Slices that ask what the one before asked take its answer over, each
    // still what it gives alone.
    Set(node, "Input", "m,m,\xE6\x97\xA5,\xE6\x97\xA5,m");
    EXPECT_EQ(Run(node, "Width"), (std::vector<double>{width[0], width[0], 0, 0, width[0]}));
    node->GetPinByName("IsDefined")->Update(true);
    EXPECT_EQ(Run(node, "IsDefined"), (std::vector<double>{1, 1, 0, 0, 1}));

    // A larger size gives a wider "m"; the inputs changed only there.
    Set(node, "Input", "m");
    Set(node, "Size", "48");
    const std::vector<double> wide = Run(node, "Width");
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_GT(wide[0], 3 * width[0]);
}

// A family name with a blank is quoted in a pin's text: unquoted, the blank
// parts it into two slices, "Liberation" and "Sans".
TEST_F(FontInfoTest, TextMetricsTakeTheSizeAsACellHeight) {
    auto metrics = [this](const std::string& Size) {
        TKNode* node = Create("TextMetrics (String)");
        Set(node, "Font", "|Liberation Sans|");
        EXPECT_EQ(node->GetPinByName("Font")->SliceCount, 1);
        Set(node, "Size", Size);
        std::vector<double> values;
        for (const char* pin : {"Ascent", "Descent", "Internal Leading", "Average Charwidth", "Font Weight"})
            values.push_back(Run(node, pin).at(0));
        return values;
    };
    const std::vector<double> m12 = metrics("12");
    EXPECT_EQ(m12[0] + m12[1], 12) << "ascent and descent fill the cell";
    EXPECT_GT(m12[3], 0);
    EXPECT_EQ(m12[4], 400);
    EXPECT_EQ(metrics("48")[0] + metrics("48")[1], 48);
}

// Ascent and descent fill the cell whatever the face and size: rounded each
// at the em's scale they came to 11 for DejaVu Sans at 12, 14 for Liberation
// Sans at 13 and 47 for Liberation Serif at 48.
TEST(FontCellHeightTest, AscentAndDescentFillTheCellOfEveryFace) {
    for (const char* family : {"Liberation Sans", "Liberation Serif", "Liberation Mono", "DejaVu Sans", "DejaVu Serif"}) {
        for (std::int32_t cell : {1, 2, 7, 12, 13, 17, 48, 100, 4096}) {
            SCOPED_TRACE(std::string(family) + " at " + std::to_string(cell));
            TKFontInfo font;
            ASSERT_TRUE(font.SetFont(family, cell));
            const auto m = font.Metrics();
            EXPECT_EQ(m.Ascent + m.Descent, cell);
            EXPECT_EQ(m.Height, cell);
            EXPECT_GE(m.Ascent, m.Descent);
            EXPECT_GE(m.InternalLeading, 0);
        }
    }
}

TEST(FontCellHeightTest, TakesTheMagnitudeClampedAndRoundedHalfUp) {
    EXPECT_EQ(FontCellHeight(-12), 12);
    EXPECT_EQ(FontCellHeight(5000), 4096);
    EXPECT_EQ(FontCellHeight(11.5), 12);
    EXPECT_EQ(FontCellHeight(0), 0);
    TKFontInfo a, b;
    ASSERT_TRUE(a.SetFont("Liberation Sans", FontCellHeight(-12)));
    ASSERT_TRUE(b.SetFont("Liberation Sans", 12));
    EXPECT_EQ(a.Metrics().Ascent, b.Metrics().Ascent);
    EXPECT_EQ(a.TextWidth(U"m"), b.TextWidth(U"m"));
}

TEST(FontCodePointsTest, DecodesUtf8AndWindows1252) {
    EXPECT_EQ(Utf8CodePoints("a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"), (std::u32string{U'a', 0xE4, 0x20AC, 0x1F600}));
    EXPECT_EQ(Utf8CodePoints("\xC3"), std::u32string{0xFFFD});
    EXPECT_EQ(Utf8CodePoints("\x80x"), (std::u32string{0xFFFD, U'x'}));
    EXPECT_EQ(AnsiCodePoints("\x80\xE4"), (std::u32string{0x20AC, 0xE4}));
}

}  // namespace
}  // namespace zarn::test
