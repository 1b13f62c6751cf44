#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "utils/ColorUtils.h"

namespace zarn {
namespace {

constexpr double NaNValue = std::numeric_limits<double>::quiet_NaN();

struct RGB {
    double R, G, B;
};

void ExpectRGBNear(const RGB& Actual, const RGB& Expected, const char* Label) {
    EXPECT_NEAR(Actual.R, Expected.R, 1e-12) << Label;
    EXPECT_NEAR(Actual.G, Expected.G, 1e-12) << Label;
    EXPECT_NEAR(Actual.B, Expected.B, 1e-12) << Label;
}

RGB FromHSV(double H, double S, double V) {
    RGB c{};
    HSVToRGB(H, S, V, c.R, c.G, c.B);
    return c;
}

RGB FromHSL(double H, double S, double L) {
    RGB c{};
    HSLToRGB(H, S, L, c.R, c.G, c.B);
    return c;
}

TEST(ColorUtils, Packing) {
    // Clamped, then ARGB ties to even (127.5 gives 128) while COLORREF rounds halves up.
    const TKColor odd = MakeColorRGBA(1.2, -0.1, 0.5, 1);
    EXPECT_EQ(ColorToARGB(odd), 0xFFFF0080u);
    EXPECT_EQ(ColorToColorRef(odd), 0x008000FFu);
    EXPECT_EQ(ColorToColorRef(MakeColorRGB(1, 0.5, 0)), 0x000080FFu);
    EXPECT_EQ(RGBToARGB(0, 1, 0), 0xFF00FF00u);
    EXPECT_EQ(RGBToColorRef(0, 0, 1), 0x00FF0000u);
    // A NaN component: its ARGB byte is 0; a COLORREF fails as a whole.
    EXPECT_EQ(ColorToARGB(MakeColorRGBA(NaNValue, 1, 1, 1)), 0xFF00FFFFu);
    EXPECT_EQ(ColorToColorRef(MakeColorRGB(1, NaNValue, 1)), 0u);

    // Every byte survives a trip through a colour, in each position.
    for (std::uint32_t b = 0; b < 256; ++b) {
        const std::uint32_t argb = (b << 24) | ((255 - b) << 16) | (b << 8) | ((b * 7) & 0xFF);
        EXPECT_EQ(ColorToARGB(ARGBToColor(argb)), argb) << b;
        const std::uint32_t ref = argb & 0xFFFFFF;
        EXPECT_EQ(ColorToColorRef(ColorRefToColor(ref)), ref) << b;
    }
    EXPECT_EQ(ARGBToColor(0xFFFF0000u), MakeColorRGBA(1, 0, 0, 1));
    EXPECT_EQ(ColorRefToColor(0x12345678u).A, 1);

    std::uint8_t r, g, b, a;
    SplitARGB(0x11223344u, r, g, b, a);
    EXPECT_EQ((std::array<int, 4>{r, g, b, a}), (std::array<int, 4>{0x22, 0x33, 0x44, 0x11}));
    EXPECT_EQ(SwapRedBlue(0xAA112233u), 0x00332211u);
}

TEST(ColorUtils, HSLToColorRefCutsWithoutClamping) {
    EXPECT_EQ(HSLToColorRef(0, 1, 0.5), 0xFF);
    EXPECT_EQ(HSLToColorRef(1.0 / 3, 1, 0.5), 0xFF00);
    // Lightness 1.2 gives 1.2 in every component: 306 cut to its low byte is 50.
    EXPECT_EQ(HSLToColorRef(0, 0, 1.2), 50 * 65536 + 50 * 256 + 50);
    EXPECT_NEAR(ColorRefLuminance(0xFFFFFF), 0.3086 + 0.6094 + 0.082, 1e-12);
    EXPECT_NEAR(ColorRefLuminance(0x0000FF), 0.3086, 1e-12);
}

TEST(ColorUtils, RGBToHSVAndHSL) {
    const struct {
        RGB In;
        double H, S, V;
        bool Result;
    } hsv[] = {
        {{1, 1, 1}, 0, 0, 1, false},
        {{0, 0, 0}, 0, 0, 0, false},
        {{1, 0, 0.5}, 11.0 / 12, 1, 1, true},
        {{0, 1, 0}, 1.0 / 3, 1, 1, true},
        {{0.2, 0.4, 0.8}, 0.6111111111111112, 0.75, 0.8, true},
    };
    for (const auto& c : hsv) {
        double h = -1, s = -1, v = -1;
        EXPECT_EQ(RGBToHSV(c.In.R, c.In.G, c.In.B, h, s, v), c.Result);
        EXPECT_NEAR(h, c.H, 1e-12);
        EXPECT_NEAR(s, c.S, 1e-12);
        EXPECT_NEAR(v, c.V, 1e-12);
    }
    double h, s, v;
    EXPECT_TRUE(RGBToHSVClamped(2, -1, 0.5, h, s, v));
    EXPECT_NEAR(h, 11.0 / 12, 1e-12);
    EXPECT_EQ(v, 1);

    const struct {
        RGB In;
        double H, S, L;
        bool Result;
    } hsl[] = {
        {{1, 1, 1}, 0, 0, 1, false},       {{0.5, 0.5, 0.5}, 0, 0, 0.5, false},
        {{1, 0, 0}, 0, 1, 0.5, true},      {{0.75, 0.25, 0.25}, 0, 0.5, 0.5, true},
        {{1, 0.5, 0.5}, 0, 1, 0.75, true},
    };
    for (const auto& c : hsl) {
        double l = -1;
        h = s = -1;
        EXPECT_EQ(RGBToHSL(c.In.R, c.In.G, c.In.B, h, s, l), c.Result);
        EXPECT_NEAR(h, c.H, 1e-12);
        EXPECT_NEAR(s, c.S, 1e-12);
        EXPECT_NEAR(l, c.L, 1e-12);
    }
}

TEST(ColorUtils, HSVAndHSLToRGB) {
    const struct {
        double H;
        RGB Expected;
    } sectors[] = {
        {0, {1, 0, 0}},       {1.0 / 6, {1, 1, 0}}, {2.0 / 6, {0, 1, 0}},    {3.0 / 6, {0, 1, 1}},
        {4.0 / 6, {0, 0, 1}}, {5.0 / 6, {1, 0, 1}}, {1.0 / 12, {1, 0.5, 0}}, {11.0 / 12, {1, 0, 0.5}},
    };
    for (const auto& c : sectors) {
        ExpectRGBNear(FromHSV(c.H, 1, 1), c.Expected, "hsv");
        ExpectRGBNear(FromHSL(c.H, 1, 0.5), c.Expected, "hsl");
    }
    // The hue wraps both ways.
    ExpectRGBNear(FromHSV(1.25, 1, 1), FromHSV(0.25, 1, 1), "1.25");
    ExpectRGBNear(FromHSV(-0.25, 1, 1), FromHSV(0.75, 1, 1), "-0.25");
    ExpectRGBNear(FromHSL(-0.25, 1, 0.5), FromHSL(0.75, 1, 0.5), "hsl -0.25");
    ExpectRGBNear(FromHSV(0.3, 0, 0.4), {0.4, 0.4, 0.4}, "grey");
    ExpectRGBNear(FromHSL(0.3, 1, 0), {0, 0, 0}, "black");
    ExpectRGBNear(FromHSL(0.3, 0.5, 1), {1, 1, 1}, "white");
    RGB c{};
    HSVToRGBClamped(0, 2, 3, c.R, c.G, c.B);
    ExpectRGBNear(c, {1, 0, 0}, "clamped");

    // A hue that is no number gives no colour; the grey case never reads it.
    const RGB nan = FromHSV(NaNValue, 1, 1);
    EXPECT_TRUE(std::isnan(nan.R) && std::isnan(nan.G) && std::isnan(nan.B));
    EXPECT_TRUE(std::isnan(FromHSL(INFINITY, 1, 0.5).G));
    ExpectRGBNear(FromHSV(NaNValue, 0, 0.25), {0.25, 0.25, 0.25}, "grey nan");

    // Round trips through the other model.
    for (double h = 0; h < 1; h += 0.07) {
        const RGB rgb = FromHSL(h, 0.6, 0.3);
        double h2, s2, l2;
        ASSERT_TRUE(RGBToHSL(rgb.R, rgb.G, rgb.B, h2, s2, l2));
        EXPECT_NEAR(h2, h, 1e-12);
        EXPECT_NEAR(s2, 0.6, 1e-12);
        EXPECT_NEAR(l2, 0.3, 1e-12);
    }
}

TEST(ColorUtils, SaturationBetweenModels) {
    const struct {
        double SV, V, SL, L;
    } cases[] = {
        {1, 1, 1, 0.5}, {0.5, 0.8, 0.5, 0.6}, {0, 1, 0, 1}, {0, 0, 0, 0}, {1, 0.5, 1, 0.25},
    };
    for (const auto& c : cases) {
        double sl, l;
        HSVToHSL(c.SV, c.V, sl, l);
        EXPECT_NEAR(sl, c.SL, 1e-12) << c.SV << " " << c.V;
        EXPECT_NEAR(l, c.L, 1e-12);
        double sv, v;
        HSLToHSV(c.SL, c.L, sv, v);
        EXPECT_NEAR(sv, c.SV, 1e-12) << c.SL << " " << c.L;
        EXPECT_NEAR(v, c.V, 1e-12);
    }
}

TEST(ColorUtils, Wavelengths) {
    const struct {
        double W, Gamma;
        RGB Expected;
    } cases[] = {
        {359.9, 1, {0, 0, 0}},
        {360, 1, {0, 0, 0}},  // the ramp starts at intensity 0
        {370, 1, {70.0 / 60 * 0.3 * 10 / 19, 0, 0.3 * 10 / 19}},
        {400, 1, {40.0 / 60 * 0.65, 0, 0.65}},
        {465, 1, {0, 0.5, 1}},
        {500, 1, {0, 1, 0.5}},
        {545, 1, {0.5, 1, 0}},
        {612.5, 1, {1, 0.5, 0}},
        {700.9, 1, {1, 0, 0}},  // still counted as 700: full intensity
        {740, 1, {0.65, 0, 0}},
        {790, 1, {0.15, 0, 0}},
        {800, 1, {0, 0, 0}},
        {801, 1, {0, 0, 0}},
        {500, 2, {0, 1, 0.25}},
        {545, 0.5, {std::sqrt(0.5), 1, 0}},
    };
    for (const auto& c : cases) {
        RGB rgb{};
        WavelengthToRGB(c.W, c.Gamma, rgb.R, rgb.G, rgb.B);
        EXPECT_NEAR(rgb.R, c.Expected.R, 1e-12) << c.W;
        EXPECT_NEAR(rgb.G, c.Expected.G, 1e-12) << c.W;
        EXPECT_NEAR(rgb.B, c.Expected.B, 1e-12) << c.W;
    }
}

TEST(ColorUtils, BlendsAndTexts) {
    const TKColor black = MakeColorRGB(0, 0, 0);
    const TKColor white = MakeColorRGB(1, 1, 1);
    EXPECT_EQ(MixColors(black, white), MakeColorRGBA(0.5, 0.5, 0.5, 1));
    EXPECT_EQ(LerpColor(black, MakeColorRGBA(1, 0.5, 0, 0), 0.25), MakeColorRGBA(0.25, 0.125, 0, 0.75));
    EXPECT_EQ(MultiplyColors(MakeColorRGBA(0.5, 1, 2, 1), MakeColorRGBA(0.5, 0.5, 0.5, 0)),
              MakeColorRGBA(0.25, 0.5, 1, 0));
    EXPECT_EQ(ClampColor(MakeColorRGBA(-1, 0.5, 3, 1.5)), MakeColorRGBA(0, 0.5, 1, 1));

    EXPECT_EQ(ColorToText(MakeColorRGB(1, 0, 0)), "1.00000,0.00000,0.00000,1.00000");
    EXPECT_EQ(ColorToText(MakeColorRGBA(0.123456, -2, 10, 0.5)), "0.12346,-2.00000,10.00000,0.50000");
    EXPECT_EQ(ColorToPercentText(MakeColorRGBA(1, 0.375, 0.004, 0.5), true), "r=100% g= 38% b=  0% a= 50% ");
    EXPECT_EQ(ColorToPercentText(MakeColorRGBA(0.125, 0, 1.5, 0.5), false), "r= 13% g=  0% b=150% ");
}

}  // namespace
}  // namespace zarn
