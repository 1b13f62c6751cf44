// The colour-matrix nodes: what their matrices do to colours taken as row vectors
// (r, g, b, 1), read through GetMatrix as an effect would take them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "core/node/NodeFactory.h"
#include "nodes/ex9/transformations/ColorMatrixTransforms.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"

namespace zarn::test {
namespace {

using ex9::D3DXMATRIX;

using ColorMatrixSettings = std::vector<std::pair<std::string, std::string>>;

struct ColorMatrixRgb {
    float R, G, B;
};

class ColorMatrixNodesTest : public Ex9NodeTest {
protected:
    TKNode* Make(const std::string& FullName, const ColorMatrixSettings& Settings = {}) {
        const TKNodeClass* cls = GNodeFactory->FindNodeClass(FullName);
        EXPECT_NE(cls, nullptr) << FullName;
        if (!cls) return nullptr;
        auto* node = static_cast<TKNode*>(cls->Create(nullptr, 1));
        FNodes.push_back(node);
        for (const auto& [pin, text] : Settings) {
            TKPin* p = node->GetPinByName(pin);
            EXPECT_NE(p, nullptr) << pin;
            if (p) p->SetValuesText(text);
        }
        return node;
    }
    // The node's matrix of Slice as GetMatrix hands it on, after a frame.
    D3DXMATRIX MatrixOf(TKNode* Node, std::int32_t Slice = 0) {
        auto* get = static_cast<TKGetMatrixNode*>(Make("GetMatrix (Transform)"));
        EXPECT_TRUE(dynamic_cast<TKArbitraryTransform*>(Node)->TransformOutPin->SetLink(get->TransformPin, nullptr, true));
        Frame();
        get->MatrixOut->Update(true);
        float v[16];
        get->MatrixOut->GetMatrix(Slice, v);
        D3DXMATRIX m;
        for (int k = 0; k < 16; ++k) m.m[k / 4][k % 4] = v[k];
        return m;
    }
    static ColorMatrixRgb Apply(const D3DXMATRIX& M, ColorMatrixRgb C) {
        const float in[4] = {C.R, C.G, C.B, 1};
        float out[4];
        ex9::D3DXVec4Transform(out, in, &M);
        return {out[0], out[1], out[2]};
    }
};

::testing::AssertionResult ColorMatrixNear(ColorMatrixRgb Actual, ColorMatrixRgb Expected, float Tolerance) {
    if (std::fabs(Actual.R - Expected.R) <= Tolerance && std::fabs(Actual.G - Expected.G) <= Tolerance &&
        std::fabs(Actual.B - Expected.B) <= Tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << Actual.R << ", " << Actual.G << ", " << Actual.B << "), expected ("
                                         << Expected.R << ", " << Expected.G << ", " << Expected.B << ")";
}

struct ColorMatrixCase {
    const char* Node;
    ColorMatrixSettings Settings;
    ColorMatrixRgb In, Out;
};

TEST_F(ColorMatrixNodesTest, EachNodeMapsColoursAsItsParametersSay) {
    const float third = 1.0f / 3;
    const std::vector<ColorMatrixCase> cases = {
        // Saturation 0 leaves the luminance: by the linear weights, or a third each without adaption.
        {"HSL (Transform)", {{"Saturation", "0"}}, {1, 0, 0}, {0.3086f, 0.3086f, 0.3086f}},
        {"HSL (Transform)", {{"Saturation", "0"}, {"Luminance Adaption", "|No Luminance Adaption|"}}, {1, 0, 0},
         {third, third, third}},
        {"HSL (Transform)", {{"Saturation", "0"}, {"Luminance Adaption", "|Preserve Luminance (NTSC color space)|"}},
         {0, 1, 0}, {0.587f, 0.587f, 0.587f}},
        // Lightness 0.5 .. 1: black becomes mid grey, white stays.
        {"HSL (Transform)", {{"Lightness Min", "0.5"}, {"Lightness Max", "1"}}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}},
        {"HSL (Transform)", {{"Lightness Min", "0.5"}, {"Lightness Max", "1"}}, {1, 1, 1}, {1, 1, 1}},
        // A third of a turn without adaption takes red to green; saturation -1 mirrors the chroma.
        {"HSL (Transform)", {{"Hue", "0.33333333"}, {"Luminance Adaption", "|No Luminance Adaption|"}}, {1, 0, 0},
         {0, 1, 0}},
        {"HSL (Transform)", {{"Saturation", "-1"}, {"Luminance Adaption", "|No Luminance Adaption|"}}, {1, 0, 0},
         {-third, 2 * third, 2 * third}},
        {"RGB (Transform)", {{"Red Min", "1"}, {"Red Max", "0"}, {"Green Min", "1"}, {"Green Max", "0"},
                             {"Blue Min", "1"}, {"Blue Max", "0"}}, {0.25f, 1, 0}, {0.75f, 0, 1}},
        {"RGB (Transform)", {{"Red Min", "0.2"}, {"Red Max", "0.6"}, {"Blue Max", "2"}}, {0.5f, 0.5f, 0.5f},
         {0.4f, 0.5f, 1}},
        {"LuminanceMatrix (Transform)", {}, {1, 0, 0}, {0.3086f, 0.3086f, 0.3086f}},
        {"LuminanceMatrix (Transform)", {}, {1, 1, 1}, {1, 1, 1}},
    };
    for (const ColorMatrixCase& c : cases) {
        TKNode* node = Make(c.Node, c.Settings);
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(ColorMatrixNear(Apply(MatrixOf(node), c.In), c.Out, 1e-5f))
            << c.Node << " with " << (c.Settings.empty() ? std::string("defaults") : c.Settings[0].first);
    }
}

TEST_F(ColorMatrixNodesTest, HSLDefaultsGiveTheIdentityInEveryAdaptionMode) {
    for (const char* mode : {"No Luminance Adaption", "Preserve Luminance (linear color space)",
                             "Preserve Luminance (NTSC color space)"}) {
        const D3DXMATRIX m = MatrixOf(Make("HSL (Transform)", {{"Luminance Adaption", "|" + std::string(mode) + "|"}}));
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.m[i][j], i == j ? 1 : 0, 1e-5) << mode << " m" << i << j;
    }
}

TEST_F(ColorMatrixNodesTest, SlicesFollowTheParameterSpreadsAndTheUpstreamTransform) {
    // Two saturations give two matrices; an RGB inversion upstream applies after the node's own.
    TKNode* hsl = Make("HSL (Transform)", {{"Saturation", "1,0"}, {"Luminance Adaption", "|No Luminance Adaption|"}});
    TKNode* invert = Make("RGB (Transform)", {{"Red Min", "1"}, {"Red Max", "0"}, {"Green Min", "1"},
                                              {"Green Max", "0"}, {"Blue Min", "1"}, {"Blue Max", "0"}});
    ASSERT_TRUE(dynamic_cast<TKArbitraryTransform*>(invert)->TransformOutPin->SetLink(
        dynamic_cast<TKArbitraryTransform*>(hsl)->TransformInPin, nullptr, true));
    auto* get = static_cast<TKGetMatrixNode*>(Make("GetMatrix (Transform)"));
    ASSERT_TRUE(dynamic_cast<TKArbitraryTransform*>(hsl)->TransformOutPin->SetLink(get->TransformPin, nullptr, true));
    Frame();
    get->MatrixOut->Update(true);
    ASSERT_EQ(get->GetSliceCount(), 2);
    const float third = 1.0f / 3;
    for (std::int32_t slice : {0, 1}) {
        float v[16];
        get->MatrixOut->GetMatrix(slice, v);
        D3DXMATRIX m;
        for (int k = 0; k < 16; ++k) m.m[k / 4][k % 4] = v[k];
        const ColorMatrixRgb expected = slice == 0 ? ColorMatrixRgb{0, 1, 1} : ColorMatrixRgb{1 - third, 1 - third, 1 - third};
        EXPECT_TRUE(ColorMatrixNear(Apply(m, {1, 0, 0}), expected, 1e-5f)) << "slice " << slice;
    }
}

}  // namespace
}  // namespace zarn::test
