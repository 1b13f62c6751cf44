#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "core/pins/ColorPin.h"
#include "nodes/color/Palettes.h"

namespace zarn::test {
namespace {

class PaletteTest : public ValueNodeTest {
protected:
    TKColor Color(TKNode* Node, const std::string& PinName, std::int32_t Slice = 0) {
        auto* pin = static_cast<TKBasicColorPin*>(Pin(Node, PinName));
        pin->Update(true);
        return pin->GetColor(Slice);
    }
};

TEST_F(PaletteTest, RetroPalettesWrapTheirIndex) {
    struct Row {
        const char* Mode;
        const char* Index;
        double R, G, B;
    };
    const Row rows[] = {
        {"Commodore64", "2", 224 / 255.0, 64 / 255.0, 64 / 255.0},
        {"IBMPC", "12", 0.99, 0.4, 0.4},
        {"AppleIIHiRes", "9", 20 / 255.0, 245 / 255.0, 60 / 255.0},
        {"Commodore64", "-1", 192 / 255.0, 192 / 255.0, 192 / 255.0},
        {"NTSC", "13", 212 / 255.0, 212 / 255.0, 212 / 255.0},
    };
    TKNode* retro = Create("RetroColors (Color)");
    for (const Row& r : rows) {
        Set(retro, "Mode", r.Mode);
        Set(retro, "Index", r.Index);
        Frame();
        const TKColor c = Color(retro, "Output");
        EXPECT_DOUBLE_EQ(c.R, r.R) << r.Mode << " " << r.Index;
        EXPECT_DOUBLE_EQ(c.G, r.G) << r.Mode << " " << r.Index;
        EXPECT_DOUBLE_EQ(c.B, r.B) << r.Mode << " " << r.Index;
        EXPECT_EQ(c.A, 1);
    }
}

TEST_F(PaletteTest, NamedColorsKeepAlphaZeroAndSystemColorsComeFromTheTable) {
    TKNode* named = Create("NetscapeColors (Color)");
    EXPECT_EQ(GEnumNetscapeColors->Count(), 129);
    Set(named, "Color", "Red");
    Frame();
    const TKColor red = Color(named, "Output");
    EXPECT_EQ(red.R, 1);
    EXPECT_EQ(red.G, 0);
    EXPECT_EQ(red.A, 0);

    TKNode* sys = Create("Windows98Colors (Color)");
    Frame();
    const TKColor face = Color(sys, "Output");  // BtnFace, the default
    EXPECT_DOUBLE_EQ(face.R, 192 / 255.0);
    EXPECT_EQ(face.A, 1);
}

TEST_F(PaletteTest, ColorSwitchesSelectByWrappedIndex) {
    TKNode* in = Create("Switch (Color Input)");
    Set(in, "Input 2", "|0,1,0,1|");
    for (const char* s : {"3", "-1"}) {
        Set(in, "Switch", s);
        Frame();
        EXPECT_EQ(Color(in, "Output").G, 1) << s;
    }
    TKNode* out = Create("Switch (Color Output)");
    Set(out, "Input", "|1,0,0,1|,|0,0,1,1|");
    Set(out, "Switch", "0");
    Frame();
    Color(out, "Output 1");
    Set(out, "Switch", "0,1");
    Frame();
    // Output 1 slice 0 and Output 2 slice 1 take the input; the others keep theirs.
    EXPECT_EQ(Color(out, "Output 1", 0).R, 1);
    EXPECT_EQ(Color(out, "Output 2", 1).B, 1);
}

}  // namespace
}  // namespace zarn::test
