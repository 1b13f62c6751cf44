// The concrete transform nodes: what each matrix and lens node does to points and
// matrices, the operators on other transforms, and GetMatrix as their consumer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "../Ex9NodeFixture.h"
#include "../TestTransforms.h"
#include "core/node/NodeFactory.h"
#include "nodes/ex9/transformations/LensTransforms.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"

namespace zarn::test {
namespace {

using ex9::D3DXMATRIX;
using ex9::D3DXVECTOR3;

// Pin name and value text, applied in order.
using MatrixNodeSettings = std::vector<std::pair<std::string, std::string>>;

D3DXMATRIX MatrixNodeRows(std::initializer_list<float> Values) {
    D3DXMATRIX m;
    int k = 0;
    for (float v : Values) {
        m.m[k / 4][k % 4] = v;
        ++k;
    }
    return m;
}

::testing::AssertionResult MatrixNodeNear(const D3DXMATRIX& Actual, const D3DXMATRIX& Expected, float Tolerance = 1e-5f) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!(std::fabs(Actual.m[i][j] - Expected.m[i][j]) <= Tolerance * std::max(1.0f, std::fabs(Expected.m[i][j]))))
                return ::testing::AssertionFailure()
                       << "element " << i + 1 << j + 1 << " is " << Actual.m[i][j] << ", expected " << Expected.m[i][j];
    return ::testing::AssertionSuccess();
}

class MatrixTransformNodesTest : public Ex9NodeTest {
protected:
    // A node of the registered class of that full name, with the settings applied.
    TKNode* Make(const std::string& FullName, const MatrixNodeSettings& Settings = {}) {
        const TKNodeClass* cls = GNodeFactory->FindNodeClass(FullName);
        EXPECT_NE(cls, nullptr) << FullName;
        if (!cls) return nullptr;
        auto* node = static_cast<TKNode*>(cls->Create(nullptr, 1));
        FNodes.push_back(node);
        Apply(node, Settings);
        return node;
    }
    static void Apply(TKNode* Node, const MatrixNodeSettings& Settings) {
        for (const auto& [pin, text] : Settings) {
            TKPin* p = Node->GetPinByName(pin);
            ASSERT_NE(p, nullptr) << pin;
            p->SetValuesText(text);
        }
    }
    static TKArbitraryTransform* AsTransform(TKNode* Node) { return dynamic_cast<TKArbitraryTransform*>(Node); }
    static void Link(TKNode* From, TKPin* To) {
        ASSERT_TRUE(AsTransform(From)->TransformOutPin->SetLink(To, nullptr, true));
    }
    // GetMatrix's output for Transform (a fresh GetMatrix node, after a frame).
    D3DXMATRIX Matrix(TKNode* Transform, std::int32_t Slice = 0) {
        auto* get = static_cast<TKGetMatrixNode*>(Make("GetMatrix (Transform)"));
        if (Transform) Link(Transform, get->TransformPin);
        Frame();
        get->MatrixOut->Update(true);
        return MatrixOf(get, Slice);
    }
    static D3DXMATRIX MatrixOf(TKGetMatrixNode* Get, std::int32_t Slice) {
        float v[16];
        Get->MatrixOut->GetMatrix(Slice, v);
        D3DXMATRIX m;
        for (int k = 0; k < 16; ++k) m.m[k / 4][k % 4] = v[k];
        return m;
    }
    static D3DXVECTOR3 Map(const D3DXMATRIX& M, D3DXVECTOR3 P) {
        ex9::D3DXVec3TransformCoord(&P, &P, &M);
        return P;
    }
    static D3DXMATRIX Identity() {
        D3DXMATRIX m;
        return *ex9::D3DXMatrixIdentity(&m);
    }
};

struct MatrixNodePointCase {
    const char* Node;
    MatrixNodeSettings Settings;
    D3DXVECTOR3 In, Out;
};

TEST_F(MatrixTransformNodesTest, EachAffineNodeMovesPointsAsItsParametersSay) {
    const std::vector<MatrixNodePointCase> cases = {
        // A quarter turn of pitch about x takes y to z; of yaw about y, x to -z; of roll, x to y.
        {"Rotate (Transform)", {{"X", "0.25"}}, {0, 1, 0}, {0, 0, 1}},
        {"Rotate (Transform)", {{"Y", "0.25"}}, {1, 0, 0}, {0, 0, -1}},
        {"Rotate (Transform)", {{"Z", "0.25"}}, {1, 0, 0}, {0, 1, 0}},
        {"Rotate (Transform Vector)", {{"XYZ", "0,0.25,0"}}, {1, 0, 0}, {0, 0, -1}},
        {"Translate (Transform)", {{"X", "1"}, {"Y", "2"}, {"Z", "3"}}, {0, 0, 0}, {1, 2, 3}},
        {"Translate (Transform Vector)", {{"XYZ", "1,2,3"}}, {1, 1, 1}, {2, 3, 4}},
        {"Scale (Transform)", {{"X", "2"}, {"Y", "3"}, {"Z", "4"}}, {1, 1, 1}, {2, 3, 4}},
        {"Scale (Transform Vector)", {}, {1, 2, 3}, {1, 2, 3}},
        {"Scale (Transform)", {{"Y", "0"}}, {1, 2, 3}, {1, 0, 3}},
        {"UniformScale (Transform)", {{"XYZ", "2"}}, {1, 2, 3}, {2, 4, 6}},
        // The center is subtracted and not added back.
        {"Transform (Transform 3d)", {{"CenterX", "1"}}, {1, 0, 0}, {0, 0, 0}},
        {"Transform (Transform 3d)", {{"ScaleX", "2"}, {"Yaw", "0.25"}, {"TranslateY", "1"}}, {1, 0, 0}, {0, 1, -2}},
        {"Transform (Transform 3d Vector)", {{"CenterXYZ", "1,0,0"}}, {1, 0, 0}, {0, 0, 0}},
        {"Transform (Transform 3d Vector)", {{"ScaleXYZ", "2,1,1"}, {"RotateXYZ", "0,0.25,0"}, {"TranslateXYZ", "0,1,0"}},
         {1, 0, 0}, {0, 1, -2}},
        {"Transform (Transform 2d)", {{"Rotate", "0.25"}, {"CenterX", "1"}, {"TranslateX", "5"}}, {2, 0, 0}, {5, 1, 0}},
        {"Transform (Transform 2d)", {{"ScaleX", "2"}, {"ScaleY", "3"}}, {1, 1, 7}, {2, 3, 7}},
        // w' = 1 + 2 * 0.5 * x.
        {"Trapeze (Transform)", {{"X", "0.5"}}, {1, 0, 0}, {0.5f, 0, 0}},
        {"Shear (Transform)", {{"Shear X by Y", "2"}}, {0, 1, 0}, {2, 1, 0}},
        {"Shear (Transform)", {{"Shear Z by X", "-1"}}, {3, 0, 1}, {3, 0, -2}},
        {"Rotate (Quaternion Vector)", {{"QuaternionXYZW", "0,0,0.70710678,0.70710678"}}, {1, 0, 0}, {0, 1, 0}},
        {"LookAt (Transform)", {}, {1, 2, 3}, {1, 2, 3}},
        {"LookAt (Transform)", {{"Position Z", "-5"}}, {0, 0, 0}, {0, 0, 5}},
        {"LookAt (Transform Vector)", {{"Position XYZ", "5,0,0"}, {"LookAt XYZ", "0,0,0"}}, {0, 0, 0}, {0, 0, 5}},
        // Tangent z, binormal y, normal x for the default velocity and acceleration.
        {"MovingTriad (Transform)", {{"Position X", "1"}}, {1, 0, 0}, {1, 0, 1}},
        {"MovingTriad (Transform Vector)", {}, {0, 0, 1}, {1, 0, 0}},
        {"ParallelEpiped (Transform)", {{"XAxis X", "2"}, {"Position Y", "1"}}, {1, 1, 1}, {2, 2, 1}},
        {"ParallelEpiped (Transform Vector)", {{"ZAxis XYZ", "1,1,1"}}, {0, 0, 2}, {2, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Node);
        TKNode* node = Make(c.Node, c.Settings);
        ASSERT_NE(node, nullptr);
        const D3DXVECTOR3 p = Map(Matrix(node), c.In);
        EXPECT_NEAR(p.x, c.Out.x, 1e-5f);
        EXPECT_NEAR(p.y, c.Out.y, 1e-5f);
        EXPECT_NEAR(p.z, c.Out.z, 1e-5f);
    }
}

TEST_F(MatrixTransformNodesTest, AspectRatioKeepsTheChosenSideAndCountsSidesBelowOneAsOne) {
    const struct {
        const char *Width, *Height, *Alignment;
        float Sx, Sy;
    } cases[] = {
        {"16", "9", "FitIn", 1, 9.0f / 16}, {"16", "9", "FitOut", 16.0f / 9, 1},
        {"9", "16", "FitIn", 9.0f / 16, 1}, {"9", "16", "FitOut", 1, 16.0f / 9},
        {"9", "16", "FitWidth", 1, 16.0f / 9}, {"16", "9", "FitWidth", 1, 9.0f / 16},
        {"16", "9", "FitHeight", 16.0f / 9, 1}, {"9", "16", "FitHeight", 9.0f / 16, 1},
        {"0", "2", "FitIn", 0.5f, 1}, {"-4", "2.5", "FitIn", 1, 0.75f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Width) + ":" + c.Height + " " + c.Alignment);
        TKNode* node = Make("AspectRatio (Transform)", {{"Aspect Width", c.Width}, {"Aspect Height", c.Height},
                                                        {"Alignment", c.Alignment}, {"Uniform Scale", "1"}});
        EXPECT_TRUE(MatrixNodeNear(Matrix(node), MatrixNodeRows({c.Sx, 0, 0, 0, 0, c.Sy, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})));
    }
    TKNode* scaled = Make("AspectRatio (Transform)", {{"Aspect Width", "2"}, {"Uniform Scale", "3"}});
    EXPECT_TRUE(MatrixNodeNear(Matrix(scaled), MatrixNodeRows({3, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1})));
}

TEST_F(MatrixTransformNodesTest, DegenerateFramesGiveZeroRowsInsteadOfNaN) {
    // MovingTriad without velocity: rows 1 to 3 zero, row 4 the position.
    TKNode* triad = Make("MovingTriad (Transform)", {{"Velocity Z", "0"}, {"Position X", "1"}, {"Position Y", "2"}});
    EXPECT_TRUE(MatrixNodeNear(Matrix(triad), MatrixNodeRows({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 1})));
    // Velocity parallel to the acceleration: the tangent stays, binormal and normal vanish.
    TKNode* straight = Make("MovingTriad (Transform)", {{"Acceleration X", "0"}, {"Acceleration Z", "3"}});
    EXPECT_TRUE(MatrixNodeNear(Matrix(straight), MatrixNodeRows({0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})));
    // LookAt from a point at itself, and with the up vector along the view.
    for (const MatrixNodeSettings& settings :
         {MatrixNodeSettings{{"LookAt Z", "0"}}, MatrixNodeSettings{{"UpVector Y", "0"}, {"UpVector Z", "1"}}}) {
        const D3DXMATRIX m = Matrix(Make("LookAt (Transform)", settings));
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_TRUE(std::isfinite(m.m[i][j]));
        EXPECT_FLOAT_EQ(m._44, 1);
    }
}

TEST_F(MatrixTransformNodesTest, ChainedNodesComposeOwnMatrixThenUpstreamPerSlice) {
    // Scale first, then the upstream's translation: (1, 0, 0) -> (2, 0, 0) -> (3 + slice, 0, 0).
    TKNode* move = Make("Translate (Transform)", {{"X", "3,4"}});
    TKNode* scale = Make("UniformScale (Transform)", {{"XYZ", "2"}});
    Link(move, AsTransform(scale)->TransformInPin);
    auto* get = static_cast<TKGetMatrixNode*>(Make("GetMatrix (Transform)"));
    Link(scale, get->TransformPin);
    Frame();
    get->MatrixOut->Update(true);
    EXPECT_EQ(get->GetSliceCount(), 2);
    for (int slice = 0; slice < 2; ++slice) EXPECT_FLOAT_EQ(Map(MatrixOf(get, slice), {1, 0, 0}).x, 5.0f + slice);
    // A parameter changed in a frame is evaluated in it.
    Frame();
    Apply(scale, {{"XYZ", "3"}});
    get->MatrixOut->Update(true);
    EXPECT_FLOAT_EQ(Map(MatrixOf(get, 1), {1, 0, 0}).x, 7.0f);
}

TEST_F(MatrixTransformNodesTest, OperatorsGiveTheIdentityUnlinkedAndActOnTheSourceMatrix) {
    EXPECT_TRUE(MatrixNodeNear(Matrix(Make("Inverse (Transform)")), Identity()));
    EXPECT_TRUE(MatrixNodeNear(Matrix(Make("Transpose (Transform)")), Identity()));
    EXPECT_TRUE(MatrixNodeNear(Matrix(Make("Multiply (Transform)")), Identity()));

    TKNode* move = Make("Translate (Transform)", {{"X", "1"}, {"Y", "2"}, {"Z", "3"}});
    TKNode* inverse = Make("Inverse (Transform)");
    Link(move, inverse->GetPinByName("Source"));
    EXPECT_TRUE(MatrixNodeNear(Matrix(inverse), MatrixNodeRows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1})));

    TKNode* transpose = Make("Transpose (Transform)");
    Link(move, transpose->GetPinByName("Source"));
    EXPECT_TRUE(MatrixNodeNear(Matrix(transpose), MatrixNodeRows({1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1})));

    // A singular source (a zero scale) and a source of infinities: the identity.
    for (const char* factor : {"0", "1e38"}) {
        SCOPED_TRACE(factor);
        TKNode* flat = Make("Scale (Transform)", {{"Y", factor}, {"Z", factor}, {"X", factor}});
        TKNode* flatSquared = Make("UniformScale (Transform)", {{"XYZ", factor}});
        Link(flat, AsTransform(flatSquared)->TransformInPin);
        TKNode* singular = Make("Inverse (Transform)");
        Link(flatSquared, singular->GetPinByName("Source"));
        EXPECT_TRUE(MatrixNodeNear(Matrix(singular), Identity()));
    }
}

TEST_F(MatrixTransformNodesTest, MultiplyConcatenatesItsLinkedInputsInPinOrder) {
    TKNode* multiply = Make("Multiply (Transform)");
    auto* product = static_cast<TKMTMultiply*>(multiply);
    EXPECT_EQ(product->InputPins->GetPinCount(), 2);
    EXPECT_EQ(multiply->GetPinByName("Transform In")->GetEntryVisibility(0), 0);
    multiply->GetPinByName("Transform In Count")->SetValuesText("1");
    EXPECT_EQ(product->InputPins->GetPinCount(), 2);
    multiply->GetPinByName("Transform In Count")->SetValuesText("3");
    ASSERT_EQ(product->InputPins->GetPinCount(), 3);

    // Only the third input linked: its matrix alone.
    TKNode* move = Make("Translate (Transform)", {{"X", "1"}});
    Link(move, multiply->GetPinByName("Transform In 3"));
    EXPECT_FLOAT_EQ(Map(Matrix(multiply), {0, 0, 0}).x, 1);
    // first * second: the first input's transformation applies first.
    TKNode* scale = Make("UniformScale (Transform)", {{"XYZ", "2"}});
    Link(scale, multiply->GetPinByName("Transform In 1"));
    EXPECT_FLOAT_EQ(Map(Matrix(multiply), {1, 0, 0}).x, 1 * 2 + 1);
    multiply->GetPinByName("Transform In 1")->UnlinkAll();
    multiply->GetPinByName("Transform In 3")->UnlinkAll();
    Link(move, multiply->GetPinByName("Transform In 1"));
    Link(scale, multiply->GetPinByName("Transform In 2"));
    EXPECT_FLOAT_EQ(Map(Matrix(multiply), {1, 0, 0}).x, (1 + 1) * 2);
}

TEST_F(MatrixTransformNodesTest, SetMatrixAndGetMatrixBridgeExplicitMatrices) {
    TKNode* set = Make("SetMatrix (Transform)", {{"Matrix In", "2,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1,"
                                                              "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1"}});
    EXPECT_TRUE(MatrixNodeNear(Matrix(set, 0), MatrixNodeRows({2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1})));
    EXPECT_TRUE(MatrixNodeNear(Matrix(set, 1), Identity()));
    // Unlinked: the identity; behind a point-wise node: only the matrix part above it.
    EXPECT_TRUE(MatrixNodeNear(Matrix(nullptr), Identity()));
    TKNode* move = Make("Translate (Transform)", {{"X", "4"}});
    auto* shift = Add<TKShiftTransform>();
    shift->Offset->SetValuesText("100");
    Link(move, shift->TransformInPin);
    EXPECT_TRUE(MatrixNodeNear(Matrix(shift), MatrixNodeRows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 0, 0, 1})));
    auto* lonely = Add<TKShiftTransform>();
    EXPECT_TRUE(MatrixNodeNear(Matrix(lonely), Identity()));
}

// ---------------------------------------------------------------------------
// Lenses

// z / w of the point (0, 0, Z) under M.
float MatrixNodeDepth(const D3DXMATRIX& M, float Z) {
    const float z = Z * M._33 + M._43, w = Z * M._34 + M._44;
    return z / w;
}

TEST_F(MatrixTransformNodesTest, PerspectiveIsTheStandardProjectionWithDepthFromMinusOneToOne) {
    D3DXMATRIX expected;
    ex9::D3DXMatrixPerspectiveFovLH(&expected, std::numbers::pi_v<float> / 2, 1, 0.05f, 100);
    ex9::D3DXMatrixMultiply(&expected, &expected, &LensDepthMatrix);
    EXPECT_TRUE(MatrixNodeNear(Matrix(Make("Perspective (Transform)")), expected));
    // Planes too near (or reversed) are held at 0.0001 and 0.0002.
    ex9::D3DXMatrixPerspectiveFovLH(&expected, std::numbers::pi_v<float> / 2, 1, 0.0001f, 0.0002f);
    ex9::D3DXMatrixMultiply(&expected, &expected, &LensDepthMatrix);
    EXPECT_TRUE(MatrixNodeNear(Matrix(Make("Perspective (Transform)", {{"Near Plane", "0"}, {"Far Plane", "-5"}})),
                               expected, 1e-4f));
}

TEST_F(MatrixTransformNodesTest, EveryLensMapsItsNearPlaneToMinusOneAndItsFarPlaneToOne) {
    const struct {
        const char* Node;
        MatrixNodeSettings Settings;
        float Near, Far;  // in the space before the lens
    } cases[] = {
        {"Perspective (Transform)", {{"Near Plane", "0.5"}, {"Far Plane", "50"}}, 0.5f, 50},
        {"Perspective (Transform OffCenter)", {{"Left", "-2"}, {"Top", "0.5"}}, 0.05f, 100},
        {"Ortho (Transform)", {{"Near Plane", "-10"}, {"Far Plane", "30"}}, -10, 30},
        {"Ortho (Transform OffCenter)", {{"Right", "3"}}, -100, 100},
        // The scene moves by 2 - cot(pi / 4) so that the plane at 2 sits at distance 1.
        {"Vertigo (Transform Planes)", {{"Near Plane", "2"}, {"Vertigo Plane", "2"}, {"Far Plane", "10"}}, 2, 10},
        // Moved 1 away; near -100 + 1 held at 0.05, far 101.
        {"Vertigo (Transform)", {}, 0.05f - 1, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Node);
        const D3DXMATRIX m = Matrix(Make(c.Node, c.Settings));
        EXPECT_NEAR(MatrixNodeDepth(m, c.Near), -1, 1e-3f);
        EXPECT_NEAR(MatrixNodeDepth(m, c.Far), 1, 1e-3f);
    }
    // The off-centre perspective frames the given edges at the given distance.
    const D3DXMATRIX off = Matrix(Make("Perspective (Transform OffCenter)", {{"Left", "0"}, {"Relative To Distance", "2"}}));
    const D3DXVECTOR3 corner = Map(off, {0, 1, 2});
    EXPECT_NEAR(corner.x, -1, 1e-5f);
    EXPECT_NEAR(corner.y, 1, 1e-5f);
}

TEST_F(MatrixTransformNodesTest, VertigoLensesTurnOrthographicAtZeroAndMirrorDepthPastOneHalf) {
    D3DXMATRIX ortho;
    ex9::D3DXMatrixOrthoLH(&ortho, 2, 2, 0.05f, 100);
    ex9::D3DXMatrixMultiply(&ortho, &ortho, &LensDepthMatrix);
    EXPECT_TRUE(MatrixNodeNear(Matrix(Make("Vertigo (Transform Planes)", {{"FOV", "0"}})), ortho));
    ex9::D3DXMatrixOrthoLH(&ortho, 4, 4, -100, 100);
    ex9::D3DXMatrixMultiply(&ortho, &ortho, &LensDepthMatrix);
    EXPECT_TRUE(MatrixNodeNear(Matrix(Make("Vertigo (Transform)", {{"FOV", "0"}, {"Dolly & Size", "2"}})), ortho));

    // FOV 0.75 is FOV 0.25 after z -> 1 - z; both keep the unit square at the origin filling the view.
    const D3DXMATRIX quarter = Matrix(Make("Vertigo (Transform)", {{"FOV", "0.25"}}));
    const D3DXMATRIX flipped = Matrix(Make("Vertigo (Transform)", {{"FOV", "0.75"}}));
    D3DXMATRIX expected;
    const D3DXMATRIX mirror = MatrixNodeRows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 1, 1});
    EXPECT_TRUE(MatrixNodeNear(flipped, *ex9::D3DXMatrixMultiply(&expected, &mirror, &quarter)));
    const D3DXVECTOR3 edge = Map(quarter, {1, 1, 0});
    EXPECT_NEAR(edge.x, 1, 1e-5f);
    EXPECT_NEAR(edge.y, 1, 1e-5f);

    // Vertigo (Transform Far): w' = 1 + t z; with Far 0 z itself is kept before the division.
    const float t = std::tan(std::numbers::pi_v<float> / 8);
    const D3DXVECTOR3 kept = Map(Matrix(Make("Vertigo (Transform Far)", {{"FOV", "0.125"}, {"Far", "0"}})), {1, 1, 2});
    EXPECT_NEAR(kept.x, 1 / (1 + 2 * t), 1e-5f);
    EXPECT_NEAR(kept.z, 2 / (1 + 2 * t), 1e-5f);
    const D3DXVECTOR3 far = Map(Matrix(Make("Vertigo (Transform Far)", {{"FOV", "0.125"}})), {1, 1, 2});
    EXPECT_NEAR(far.z, 2 * t / (1 + 2 * t), 1e-5f);
}

TEST(MatrixTransformMath, InverseRefusesSingularAndNonFiniteMatrices) {
    D3DXMATRIX m = MatrixNodeRows({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 1, 3, 0, 0, 1}), inverse, product;
    ASSERT_NE(ex9::D3DXMatrixInverse(&inverse, nullptr, &m), nullptr);
    D3DXMATRIX identity;
    ex9::D3DXMatrixIdentity(&identity);
    EXPECT_TRUE(MatrixNodeNear(*ex9::D3DXMatrixMultiply(&product, &m, &inverse), identity));
    const D3DXMATRIX before = inverse;
    float determinant = 1;
    const D3DXMATRIX singular = MatrixNodeRows({1, 2, 0, 0, 2, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(ex9::D3DXMatrixInverse(&inverse, &determinant, &singular), nullptr);
    EXPECT_EQ(determinant, 0);
    D3DXMATRIX withNaN = identity;
    withNaN._22 = std::nanf("");
    EXPECT_EQ(ex9::D3DXMatrixInverse(&inverse, nullptr, &withNaN), nullptr);
    EXPECT_TRUE(MatrixNodeNear(inverse, before));
}

}  // namespace
}  // namespace zarn::test
