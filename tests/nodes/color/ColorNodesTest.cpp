// The colour nodes.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "../values/ValueNodeFixture.h"
#include "core/pins/ColorPin.h"
#include "core/pins/StringPin.h"
#include "nodes/color/ColorNodes.h"

namespace zarn::test {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;

class ColorNodeTest : public ValueNodeTest {
protected:
    static void SetColors(TKNode* Node, const std::string& PinName, const std::vector<TKColor>& Colors) {
        auto* pin = dynamic_cast<TKColorPin*>(Pin(Node, PinName));
        ASSERT_NE(pin, nullptr);
        pin->ForceSliceCount(static_cast<std::int32_t>(Colors.size()));
        for (std::size_t i = 0; i < Colors.size(); ++i) pin->SetColorNotify(static_cast<std::int32_t>(i), Colors[i]);
    }
    std::vector<TKColor> Colors(TKNode* Node, const std::string& PinName) {
        Frame();
        auto* pin = dynamic_cast<TKColorPin*>(Pin(Node, PinName));
        std::vector<TKColor> colors;
        pin->Update(true);
        for (std::int32_t i = 0; i < pin->SliceCount; ++i) colors.push_back(pin->GetColor(i));
        return colors;
    }
};

TEST(ColorMixingTest, AddAndSubtract) {
    struct Case {
        TKColor C1, C2, Add, Subtract;
    };
    const Case cases[] = {
        {{1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}, {0.0001, 0.0001, 0.0001 * 0.0001, 1}},
        {{1, 0, 0, 0.5}, {0, 1, 0, 0}, {1, 0, 0, 0.5}, {1, std::pow(0.0001, 0.5), std::pow(0.0001, 0.5), 1}},
        {{1, 1, 1, 1}, {0.3, 0.2, 0.1, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}},
        // Two transparent colours: transparent black, not 0 / 0.
        {{1, 1, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        const TKColor add = AddColors(c.C1, c.C2);
        const TKColor sub = SubtractColors(c.C1, c.C2);
        for (auto [got, want] : {std::pair{add, c.Add}, std::pair{sub, c.Subtract}}) {
            EXPECT_NEAR(got.R, want.R, 1e-12);
            EXPECT_NEAR(got.G, want.G, 1e-12);
            EXPECT_NEAR(got.B, want.B, 1e-12);
            EXPECT_NEAR(got.A, want.A, 1e-12);
        }
    }
}

TEST(ColorHexTest, BothWays) {
    EXPECT_EQ(ColorToHexText({0.5, 0.5, 0.5, 1}), "#808080");
    EXPECT_EQ(ColorToHexText({1, 0.5, 0, 1}), "#FF8000");
    EXPECT_EQ(ColorToHexText({1.2, -0.1, 0, 1}), "#FF0000");
    EXPECT_EQ(ColorToHexText({NaN, 0, 0, 1}), "#000000");
    EXPECT_EQ(HexTextToColor("#FF8000", 1), (TKColor{1, 128 / 255.0, 0, 1}));
    // The first character is always skipped: F8, 00 and 0 are read.
    EXPECT_EQ(HexTextToColor("FF8000", 0.5), (TKColor{0xF8 / 255.0, 0, 0, 0.5}));
    // Missing and malformed pairs read as FF.
    EXPECT_EQ(HexTextToColor("#12zz", 1), (TKColor{0x12 / 255.0, 1, 1, 1}));
}

// A slice whose text is the one before it shares that text; each slice still
// has its own colour's text and alpha.
TEST_F(ColorNodeTest, AsStringHexGivesEachSliceItsText) {
    TKNode* node = Create("AsString (Color Hex)");
    SetColors(node, "Input", {{1, 0.5, 0, 1}, {1, 0.5, 0, 0.5}, {0.5, 0.5, 0.5, 1}, {1, 0.499, 0, 1}, {1, 0.5, 0, 1}});
    Frame();
    Pin(node, "Output")->Update(true);
    EXPECT_THAT(Texts(node, "Output"), ElementsAre("#FF8000", "#FF8000", "#808080", "#FF8000", "#FF8000"));
    Pin(node, "Alpha")->Update(true);
    EXPECT_THAT(Slices(node, "Alpha"), ElementsAre(1, 0.5, 1, 1, 1));
}

TEST_F(ColorNodeTest, SplitsKeepTheHueOfGrey) {
    TKNode* split = Create("HSV (Color Split)");
    SetColors(split, "Input", {{1, 0, 0, 1}});
    Frame();
    EXPECT_THAT(Slices(split, "Hue"), ElementsAre(0));
    SetColors(split, "Input", {{0, 1, 0, 1}});
    Frame();
    EXPECT_THAT(Slices(split, "Hue"), ElementsAre(DoubleNear(1.0 / 3, 1e-12)));
    SetColors(split, "Input", {{0.5, 0.5, 0.5, 0.25}});
    Frame();
    EXPECT_THAT(Slices(split, "Hue"), ElementsAre(DoubleNear(1.0 / 3, 1e-12)));
    EXPECT_THAT(Slices(split, "Saturation"), ElementsAre(0));
    EXPECT_THAT(Slices(split, "Value"), ElementsAre(0.5));
    EXPECT_THAT(Slices(split, "Alpha"), ElementsAre(0.25));
}

TEST_F(ColorNodeTest, JoinsTintsConsAndStrings) {
    TKNode* join = Create("RGB (Color Join)");
    Set(join, "Red", "0.5");
    Set(join, "Green", "2");
    Set(join, "Blue", "0");
    Set(join, "Alpha", "0.3");
    EXPECT_THAT(Colors(join, "Output"), ElementsAre(TKColor{0.5, 2, 0, 0.3}));

    TKNode* hsl = Create("HSL (Color Join)");
    Set(hsl, "Hue", "0");
    Set(hsl, "Saturation", "1");
    Set(hsl, "Lightness", "0.5");
    Set(hsl, "Alpha", "1.5");
    EXPECT_THAT(Colors(hsl, "Output"), ElementsAre(TKColor{1, 0, 0, 1}));

    TKNode* tint = Create("Tint (Color)");
    Set(tint, "Mix Count", "3");
    SetColors(tint, "Input1", {{1, 1, 1, 1}});
    SetColors(tint, "Input2", {{0, 0, 0, 0}});
    EXPECT_THAT(Colors(tint, "Mix 2"), ElementsAre(TKColor{0.5, 0.5, 0.5, 0.5}));

    TKNode* cons = Create("Cons (Color)");
    SetColors(cons, "Input 1", {{1, 0, 0, 1}, {0, 1, 0, 1}});
    SetColors(cons, "Input 2", {{0, 0, 1, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}});
    EXPECT_EQ(Colors(cons, "Output").size(), 5u);
    EXPECT_EQ(Colors(cons, "Output")[2], (TKColor{0, 0, 1, 1}));

    TKNode* scale = Create("Multiply (Color)");
    SetColors(scale, "Color", {{0.5, 0.2, 0.1, 0.5}});
    Set(scale, "Scalar", "2");
    EXPECT_THAT(Colors(scale, "Output"), ElementsAre(TKColor{1, 0.4, 0.2, 1}));
    Set(scale, "ColorOp Mode", "Alpha");
    EXPECT_THAT(Colors(scale, "Output"), ElementsAre(TKColor{0.5, 0.2, 0.1, 1}));

    TKNode* asString = Create("AsString (Color Hex)");
    SetColors(asString, "Input", {{0.5, 0.5, 0.5, 0.7}});
    Frame();
    auto* text = static_cast<TKStringPin*>(Pin(asString, "Output"));
    text->Update(true);
    EXPECT_EQ(text->GetString(0), "#808080");
    EXPECT_THAT(Slices(asString, "Alpha"), ElementsAre(0.7));

    TKNode* reverse = Create("Reverse (Color)");
    SetColors(reverse, "Input", {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}});
    EXPECT_EQ(Colors(reverse, "Output")[0], (TKColor{0, 0, 1, 1}));
}

}  // namespace
}  // namespace zarn::test
