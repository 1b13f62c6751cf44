// The primitive layers on the fake backend: what each shape writes into the buffers,
// how many draw calls a spread takes, when the node switches to slicewise drawing,
// and what a texture link does to the vertex format.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "../PrimitivesFixture.h"
#include "core/node/NodeFactory.h"

namespace zarn::test {
namespace {

using namespace ex9;

const char* const KPrimitivesSlicewiseWarning =
    "can't draw whole geometry at once. for example you have spreaded a texture / renderstate / "
    "texturestate.. "
    "switching to slicewise rendering.";

class PrimitiveLayersTest : public PrimitivesTestBase {
protected:
    // Frames one more frame and answers the draw calls it made.
    std::uint64_t FrameDraws(TKex9ParticleNode* Node) {
        const std::uint64_t before = DrawCalls(Node);
        Frame();
        return DrawCalls(Node) - before;
    }
    int Warnings() const { return CountLogged(cmlWarning, KPrimitivesSlicewiseWarning); }
};

using TKPrimitivesTriangle = std::array<std::array<float, 2>, 3>;

// The triangles of slice 0 as sorted corner lists, sorted: a shape independent of the
// order of its vertices and corners.
std::vector<TKPrimitivesTriangle> PrimitivesTriangles(const std::vector<TKPrimitivesVertex>& V,
                                                      const std::vector<std::uint16_t>& I) {
    std::vector<TKPrimitivesTriangle> result;
    for (std::size_t t = 0; t + 2 < I.size(); t += 3) {
        TKPrimitivesTriangle tri;
        for (std::size_t k = 0; k < 3; ++k) tri[k] = {V.at(I[t + k]).X, V.at(I[t + k]).Y};
        std::sort(tri.begin(), tri.end());
        result.push_back(tri);
    }
    std::sort(result.begin(), result.end());
    return result;
}

TEST_F(PrimitiveLayersTest, TheClassesAreRegisteredWithTheirNamesAndPins) {
    for (const char* name :
         {"Quad (DX9)", "Pillow (DX9)", "Segment (DX9)", "Rope (DX9)", "Grid (DX9)", "GridSegment (DX9)",
          "Sphere (DX9)", "Triangle (DX9 Indexed)", "Line (EX9.Geometry)"})
        EXPECT_NE(GNodeFactory->FindNodeClass(name), nullptr) << name;
    auto* quad = Add<TKex9QuadNode>();
    for (const char* pin :
         {"Enabled", "Layer", "Render State", "Space", "Transform", "Texture", "Sampler State",
          "Texture Transform", "Draw Slicewise", "Texture Coord Mapping", "Color"})
        EXPECT_NE(quad->GetPinByName(pin), nullptr) << pin;
    EXPECT_EQ(Add<TKex9SegmentNode>()->ResolutionPin->GetValue(0), 6);
    auto* sphere = Add<TKex9SphereNode>();
    EXPECT_EQ(sphere->ResolutionXPin->GetValue(0), 6);
    EXPECT_EQ(sphere->ResolutionYPin->GetValue(0), 6);
    EXPECT_EQ(Add<TKex9IndexedTriangleNode>()->ColorModePin->GetValidOrd(0), tcmMultiply);
}

TEST_F(PrimitiveLayersTest, AQuadSpreadIsOneDrawCallWithEachSliceInItsColour) {
    auto* quad = OpenPrimitive<TKex9QuadNode>();
    quad->ColorPin->SetValuesText("|1,0,0,1|,|0,1,0,1|,|0,0,1,1|");
    CallsOf(quad).Clear();
    EXPECT_EQ(FrameDraws(quad), 1u);
    EXPECT_EQ(quad->SliceCount, 3);
    ASSERT_EQ(CallsOf(quad).Count("DrawIndexedPrimitive"), 1u);
    // Triangle list, 12 vertices, 6 triangles.
    EXPECT_EQ(CallsOf(quad).Calls("DrawIndexedPrimitive")[0], "DrawIndexedPrimitive(4, 0, 0, 12, 0, 6)");
    const auto v = VerticesOf(quad);
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(quad->VertexBuffers[0]->Stride, 16);
    const D3DCOLOR colors[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(v[k].Color, colors[k / 4]) << k;
    EXPECT_EQ(IndicesOf(quad),
              (std::vector<std::uint16_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7, 8, 9, 10, 10, 9, 11}));
}

// The warning about forced slicewise drawing comes once per stretch of it.
TEST_F(PrimitiveLayersTest, SpreadTexturesSwitchToSlicewiseDrawingWithTheWarningOncePerStretch) {
    auto* quad = OpenPrimitive<TKex9QuadNode>();
    auto* textures = Add<TKPrimitivesTextureSource>();
    ASSERT_TRUE(textures->Out->SetLink(quad->TexturePin, nullptr, true));
    const struct {
        std::int32_t Textures;
        bool Slicewise;
        std::uint64_t Draws;
        int WarningsSoFar;
    } steps[] = {{2, true, 2, 1}, {2, true, 2, 1}, {1, false, 1, 1}, {2, true, 2, 2}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Textures);
        textures->SetCount(step.Textures);
        EXPECT_EQ(FrameDraws(quad), step.Draws);
        EXPECT_EQ(quad->SlicewiseActive, step.Slicewise);
        EXPECT_EQ(Warnings(), step.WarningsSoFar);
    }
}

TEST_F(PrimitiveLayersTest, DrawSlicewiseDrawsEachSliceOnItsOwnWithoutTheWarning) {
    auto* quad = OpenPrimitive<TKex9QuadNode>();
    quad->ColorPin->SetValuesText("|1,0,0,1|,|0,1,0,1|,|0,0,1,1|");
    quad->DrawSlicewisePin->SetValuesText("1");
    CallsOf(quad).Clear();
    EXPECT_EQ(FrameDraws(quad), 3u);
    EXPECT_EQ(Warnings(), 0);
    // One shared slice of indices, each slice drawn from its own base vertex.
    EXPECT_EQ(IndicesOf(quad), (std::vector<std::uint16_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(CallsOf(quad).Calls("DrawIndexedPrimitive"),
              (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 4, 0, 2)",
                                        "DrawIndexedPrimitive(4, 4, 0, 4, 0, 2)",
                                        "DrawIndexedPrimitive(4, 8, 0, 4, 0, 2)"}));
}

TEST_F(PrimitiveLayersTest, LinkingATextureWidensTheVerticesAndRewritesEverySlice) {
    auto* quad = OpenPrimitive<TKex9QuadNode>();
    quad->ColorPin->SetValuesText("|1,0,0,1|,|0,1,0,1|");
    Frame();
    ASSERT_EQ(quad->VertexBuffers[0]->Stride, 16);
    ASSERT_TRUE(quad->VertexBuffers[0]->Filled);
    auto* textures = Add<TKPrimitivesTextureSource>();
    textures->SetCount(1);
    ASSERT_TRUE(textures->Out->SetLink(quad->TexturePin, nullptr, true));
    EXPECT_EQ(quad->VertexBuffers[0]->Stride, 28);
    EXPECT_FALSE(quad->VertexBuffers[0]->Filled);
    Frame();
    const auto v = VerticesOf(quad);
    ASSERT_EQ(v.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(v[k].Color, k < 4 ? 0xFFFF0000u : 0xFF00FF00u);
        // On the shape the coordinates are the positions; the texture matrix moves them.
        EXPECT_EQ(v[k].U, v[k].X);
        EXPECT_EQ(v[k].V, v[k].Y);
    }
    // Unlinked: back to 16 bytes, rewritten again.
    ASSERT_TRUE(textures->Out->Unlink(quad->TexturePin));
    EXPECT_EQ(quad->VertexBuffers[0]->Stride, 16);
    Frame();
    EXPECT_EQ(VerticesOf(quad)[5].Color, 0xFF00FF00u);
}

TEST_F(PrimitiveLayersTest, ProjectedMappingsTakeTheirTwoAxes) {
    auto* grid = OpenPrimitive<TKex9SphereNode>();
    auto* textures = Add<TKPrimitivesTextureSource>();
    textures->SetCount(1);
    ASSERT_TRUE(textures->Out->SetLink(grid->TexturePin, nullptr, true));
    const struct {
        const char* Mode;
        int UAxis, VAxis;  // 0 x, 1 y, 2 z
    } cases[] = {{"FrontProjected_XY", 0, 1}, {"TopProjected_XZ", 0, 2}, {"SideProjected_YZ", 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        grid->MappingPin->SetValuesText(c.Mode);
        Frame();
        for (const TKPrimitivesVertex& v : VerticesOf(grid)) {
            const float axes[3] = {v.X, v.Y, v.Z};
            EXPECT_EQ(v.U, axes[c.UAxis]);
            EXPECT_EQ(v.V, axes[c.VAxis]);
            EXPECT_EQ(v.W, 0);
        }
    }
    // A flat shape in z = 0 seen from the top: v = 0 everywhere.
    auto* quad = Relink<TKex9QuadNode>(grid);
    ASSERT_TRUE(textures->Out->SetLink(quad->TexturePin, nullptr, true));
    quad->MappingPin->SetValuesText("TopProjected_XZ");
    Frame();
    for (const TKPrimitivesVertex& v : VerticesOf(quad)) EXPECT_EQ(v.V, 0);
}

TEST_F(PrimitiveLayersTest, WithoutARendererOrWithoutSlicesNothingIsMadeOrDrawn) {
    auto* alone = Add<TKex9QuadNode>();
    alone->LayerPin->Update(true);
    Frame();
    EXPECT_TRUE(alone->VertexBuffers.empty());
    EXPECT_FALSE(alone->Ready);

    auto* quad = OpenPrimitive<TKex9QuadNode>();
    quad->ColorPin->SetValuesText("");
    ASSERT_EQ(quad->ColorPin->SliceCount, 0);
    EXPECT_EQ(FrameDraws(quad), 0u);
    EXPECT_EQ(quad->SliceCount, 0);
}

// A point-wise transform (a spread of translations drawn in one call) moves the
// written vertices; only the slices whose transform changed are written again.
TEST_F(PrimitiveLayersTest, PointWiseTransformsMoveTheWrittenVertices) {
    auto* quad = OpenPrimitive<TKex9QuadNode>();
    auto* translate = LinkTransform<TKMTTranslate>(quad->TransformPin, {{"X", "10, 20"}});
    Frame();
    auto v = VerticesOf(quad);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[0].X, 9.5f);
    EXPECT_EQ(v[7].X, 20.5f);
    translate->GetPinByName("X")->SetValuesText("10, 30");
    Frame();
    v = VerticesOf(quad);
    EXPECT_EQ(v[0].X, 9.5f);
    EXPECT_EQ(v[7].X, 30.5f);
}

// More vertices than 16-bit indices reach: a slice that big is refused with one
// warning; a spread that big is drawn slice by slice instead of wrapping around.
TEST_F(PrimitiveLayersTest, CountsBeyondSixteenBitIndicesAreRefusedOrDrawnSliceBySlice) {
    auto* grid = OpenPrimitive<TKex9GridNode>();
    const char* const warning = "can't draw 1000000 vertices per slice: 16-bit indices reach 65536.";
    grid->ResolutionXPin->SetValuesText("1000");
    grid->ResolutionYPin->SetValuesText("1000");
    EXPECT_EQ(FrameDraws(grid), 0u);
    EXPECT_EQ(FrameDraws(grid), 0u);
    EXPECT_EQ(CountLogged(cmlWarning, warning), 1);
    for (const char* huge : {"1e9", "nan", "-inf"}) {
        SCOPED_TRACE(huge);
        grid->ResolutionXPin->SetValuesText(huge);
        Frame();
    }
    grid->ResolutionXPin->SetValuesText("2");
    grid->ResolutionYPin->SetValuesText("2");
    EXPECT_EQ(FrameDraws(grid), 1u);

    auto* quad = Relink<TKex9QuadNode>(grid);
    std::string colors = "|1,0,0,1|";
    for (int k = 1; k < 16385; ++k) colors += ",|0,1,0,1|";  // 65,540 vertices
    quad->ColorPin->SetValuesText(colors);
    EXPECT_EQ(FrameDraws(quad), 16385u);
    EXPECT_TRUE(quad->SlicewiseActive);
    EXPECT_EQ(Warnings(), 0);
    EXPECT_EQ(IndicesOf(quad).size(), 6u);
}

TEST_F(PrimitiveLayersTest, NaNAndInfiniteInputsDrawWithoutFailing) {
    auto* rope = OpenPrimitive<TKex9RopeNode>();
    for (const char* text : {"nan", "inf", "-1e308"}) {
        SCOPED_TRACE(text);
        rope->XPin->SetValuesText(std::string(text) + ", 0, 1");
        rope->ThicknessPin->SetValuesText(text);
        rope->ResolutionPin->SetValuesText(text);
        Frame();
    }
    auto* segment = Relink<TKex9SegmentNode>(rope);
    segment->CyclesPin->SetValuesText("nan");
    segment->InnerRadiusPin->SetValuesText("inf");
    Frame();
    EXPECT_FALSE(LoggedAny(cmlError));
}

// --- shapes ------------------------------------------------------------------------

TEST_F(PrimitiveLayersTest, PillowFadeAmountMovesTheInnerRing) {
    auto* pillow = OpenPrimitive<TKex9PillowNode>();
    pillow->FadeAmountPin->SetValuesText("1");
    Frame();
    auto v = VerticesOf(pillow);
    ASSERT_EQ(v.size(), 16u);
    ASSERT_EQ(IndicesOf(pillow).size(), 54u);
    // h = 0.5: the inner columns and rows lie on the outer ones, no fade band is left.
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(v[4 + r].X, v[r].X);
        EXPECT_EQ(v[8 + r].X, v[12 + r].X);
    }
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(v[4 * c + 1].Y, v[4 * c].Y);
        EXPECT_EQ(v[4 * c + 2].Y, v[4 * c + 3].Y);
    }
    pillow->FadeAmountPin->SetValuesText("0");
    Frame();
    v = VerticesOf(pillow);
    for (int k : {5, 6, 9, 10}) {
        EXPECT_EQ(v[k].X, 0);
        EXPECT_EQ(v[k].Y, 0);
    }
    // The inner ring in "Color", the rest in "Fade Color" (transparent white).
    EXPECT_EQ(v[5].Color, 0xFFFFFFFFu);
    EXPECT_EQ(v[0].Color, 0x00FFFFFFu);
}

TEST_F(PrimitiveLayersTest, SegmentDefaultsGiveAFilledPentagon) {
    auto* segment = OpenPrimitive<TKex9SegmentNode>();
    const auto v = VerticesOf(segment);
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(IndicesOf(segment).size(), 30u);
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const double a = k * 72 * std::numbers::pi / 180;
        EXPECT_NEAR(v[2 * k].X, std::cos(a) / 2, 1e-6);
        EXPECT_NEAR(v[2 * k].Y, std::sin(a) / 2, 1e-6);
        EXPECT_EQ(v[2 * k + 1].X, 0);  // inner radius 0: the centre
        EXPECT_EQ(v[2 * k + 1].Y, 0);
    }
    EXPECT_NEAR(v[10].X, v[0].X, 1e-6);
    EXPECT_NEAR(v[10].Y, v[0].Y, 1e-6);
}

TEST_F(PrimitiveLayersTest, RopeCountsOpenAndClosedAndPointSpreads) {
    auto* rope = OpenPrimitive<TKex9RopeNode>();
    rope->ResolutionPin->SetValuesText("4");
    rope->XPin->SetValuesText("-0.5, 0, 0.5, 0.5");
    rope->YPin->SetValuesText("0, 0, 0, 0.5");
    const struct {
        const char* Closed;
        std::size_t Vertices, Indices;
    } cases[] = {{"0", 8, 18}, {"1", 10, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Closed);
        rope->ClosedPin->SetValuesText(c.Closed);
        Frame();
        const auto v = VerticesOf(rope);
        ASSERT_EQ(v.size(), c.Vertices);
        EXPECT_EQ(IndicesOf(rope).size(), c.Indices);
        for (const auto& p : v) EXPECT_FALSE(std::isnan(p.X) || std::isnan(p.Y));
        if (c.Vertices == 10) {
            EXPECT_EQ(v[8].X, v[0].X);
            EXPECT_EQ(v[8].Y, v[0].Y);
            EXPECT_EQ(v[9].X, v[1].X);
            EXPECT_EQ(v[9].Y, v[1].Y);
        } else {
            // The open end uses itself as neighbour: the normal of the first piece, thickness 0.1.
            EXPECT_FLOAT_EQ(v[0].Y, 0.05f);
            EXPECT_FLOAT_EQ(v[1].Y, -0.05f);
        }
    }
    // 8 points at resolution 4: two ropes; two equal points in a row draw a degenerate piece.
    rope->ClosedPin->SetValuesText("0");
    rope->XPin->SetValuesText("0, 0, 1, 2, 0, 1, 2, 3");
    rope->YPin->SetValuesText("0, 0, 0, 0, 1, 1, 1, 1");
    Frame();
    EXPECT_EQ(rope->SliceCount, 2);
    const auto v = VerticesOf(rope);
    ASSERT_EQ(v.size(), 16u);
    for (const auto& p : v) EXPECT_FALSE(std::isnan(p.X) || std::isnan(p.Y));
}

TEST_F(PrimitiveLayersTest, AGridOfTwoByTwoIsAQuad) {
    auto* quad = OpenPrimitive<TKex9QuadNode>();
    const auto quadTriangles = PrimitivesTriangles(VerticesOf(quad), IndicesOf(quad));
    auto* grid = Relink<TKex9GridNode>(quad);
    Frame();
    ASSERT_EQ(VerticesOf(grid).size(), 4u);
    ASSERT_EQ(IndicesOf(grid).size(), 6u);
    EXPECT_EQ(PrimitivesTriangles(VerticesOf(grid), IndicesOf(grid)), quadTriangles);
    // 3 x 2 and two slices: the second slice's indices follow its own six vertices.
    grid->ResolutionXPin->SetValuesText("3");
    grid->ColorPin->SetValuesText("|1,1,1,1|,|1,0,0,1|");
    Frame();
    const auto indices = IndicesOf(grid);
    ASSERT_EQ(indices.size(), 24u);
    EXPECT_EQ(std::vector<std::uint16_t>(indices.begin(), indices.begin() + 6),
              (std::vector<std::uint16_t>{0, 3, 1, 1, 3, 4}));
    EXPECT_EQ(indices[12], 6);
    EXPECT_EQ(*std::max_element(indices.begin(), indices.end()), 11);
}

TEST_F(PrimitiveLayersTest, GridSegmentAndSphereSpanTheirRims) {
    auto* segment = OpenPrimitive<TKex9GridSegmentNode>();
    const auto rim = VerticesOf(segment);
    ASSERT_EQ(rim.size(), 12u);  // 6 x 2
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(std::hypot(rim[i].X, rim[i].Y), 0.5, 1e-6);  // outer rim
        EXPECT_EQ(rim[6 + i].X, 0);                              // inner radius 0
    }
    auto* sphere = Relink<TKex9SphereNode>(segment);
    Frame();
    const auto ball = VerticesOf(sphere);
    ASSERT_EQ(ball.size(), 36u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(ball[i].Y, -0.5, 1e-6);  // pole to pole
        EXPECT_NEAR(ball[30 + i].Y, 0.5, 1e-6);
    }
    EXPECT_NEAR(ball[0].X, ball[5].X, 1e-6);  // once around
    EXPECT_NEAR(ball[0].Z, ball[5].Z, 1e-6);
}

TEST_F(PrimitiveLayersTest, TriangleIndicesAreClampedAndWrappedAndColoursMixed) {
    auto* triangle = OpenPrimitive<TKex9IndexedTriangleNode>();
    triangle->XPin->SetValuesText("0, 1, 0");
    triangle->YPin->SetValuesText("0, 0, 1");
    triangle->IndexPins[0]->SetValuesText("-3");
    triangle->IndexPins[1]->SetValuesText("5");
    triangle->IndexPins[2]->SetValuesText("1");
    triangle->VertexColorPin->SetValuesText("|1,0,0,1|");
    triangle->SliceColorPin->SetValuesText("|0,0,1,1|");
    const struct {
        const char* Mode;
        D3DCOLOR Color;
    } modes[] = {{"VertexColorsOnly", 0xFFFF0000},
                 {"SliceColorsOnly", 0xFF0000FF},
                 {"Multiply", 0xFF000000},
                 {"Mix", 0xFF800080}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.Mode);
        triangle->ColorModePin->SetValuesText(m.Mode);
        Frame();
        EXPECT_EQ(IndicesOf(triangle), (std::vector<std::uint16_t>{0, 2, 1}));
        EXPECT_EQ(VerticesOf(triangle).at(1).Color, m.Color);
    }
    const TKColor mix = MixTriangleColor(tcmMix, {1, 0, 0, 1}, {0, 0, 1, 1});
    EXPECT_EQ(mix, (TKColor{0.5, 0, 0.5, 1}));
}

TEST_F(PrimitiveLayersTest, ATriangleWithoutVerticesDrawsNothing) {
    auto* triangle = OpenPrimitive<TKex9IndexedTriangleNode>();
    for (TKPin* pin : std::initializer_list<TKPin*>{triangle->XPin, triangle->YPin, triangle->ZPin,
                                                    triangle->VertexColorPin, triangle->TextureXPin,
                                                    triangle->TextureYPin})
        pin->SetValuesText("");
    triangle->IndexPins[1]->SetValuesText("4, 5");
    // An empty input empties the node: nothing is drawn and no index is taken modulo 0.
    EXPECT_EQ(FrameDraws(triangle), 0u);
    EXPECT_EQ(triangle->SliceCount, 0);
    EXPECT_FALSE(LoggedAny(cmlError));
}

}  // namespace
}  // namespace zarn::test
