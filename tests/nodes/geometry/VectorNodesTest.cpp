// The vector nodes.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>

#include "../values/ValueNodeFixture.h"
#include "nodes/geometry/VectorNodes.h"
#include "utils/DxMath.h"

namespace zarn::test {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;

TEST(PolarTest, PointsOnTheAxesAndTheRoundTrip) {
    struct Case {
        double X, Y, Z, Pitch, Yaw, Length;
    };
    const Case cases[] = {
        {0, 1, 0, 0.25, 0.25, 1},
        {1, 0, 0, 0, -0.25, 1},
        {-2, 0, 0, 0, 0.25, 2},
        {0, 0, -1, 0, 0, 1},
        {0, 0, 0, 0, 0, 0},
        {1e-21, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        double p, y, l;
        CartesianToPolar(c.X, c.Y, c.Z, p, y, l);
        EXPECT_NEAR(p, c.Pitch, 1e-15) << c.X << "," << c.Y << "," << c.Z;
        EXPECT_NEAR(y, c.Yaw, 1e-15) << c.X << "," << c.Y << "," << c.Z;
        EXPECT_NEAR(l, c.Length, 1e-15);
    }
    for (double pitch : {-0.24, -0.1, 0.0, 0.13, 0.2499}) {
        for (double yaw : {-0.49, -0.25, 0.0, 0.1, 0.3}) {
            double x, y, z, p2, y2, l2;
            PolarToCartesian(pitch, yaw, 3, x, y, z);
            CartesianToPolar(x, y, z, p2, y2, l2);
            EXPECT_NEAR(p2, pitch, 1e-12);
            EXPECT_NEAR(y2, yaw, 1e-12);
            EXPECT_NEAR(l2, 3, 1e-12);
        }
    }
}

TEST(DxMathTest, ZeroStaysZeroWhenNormalized) {
    const dxmath::TKVector3 v = dxmath::Vec3Normalize({0, 0, 0});
    EXPECT_EQ(v.x + v.y + v.z, 0);
    const dxmath::TKQuaternion q = dxmath::QuaternionNormalize({0, 0, 0, 0});
    EXPECT_EQ(q.x + q.y + q.z + q.w, 0);
    const dxmath::TKQuaternion r = dxmath::QuaternionNormalize({0, 0, 0, 2});
    EXPECT_EQ(r.w, 1);
}

TEST_F(ValueNodeTest, VectorNodesThroughTheirPins) {
    TKNode* polar = Create("Polar (3d)");
    Set(polar, "X", "0");
    Set(polar, "Y", "1");
    Set(polar, "Z", "0");
    Frame();
    EXPECT_THAT(Slices(polar, "Pitch"), ElementsAre(DoubleNear(0.25, 1e-15)));
    EXPECT_THAT(Slices(polar, "Yaw"), ElementsAre(DoubleNear(0.25, 1e-15)));

    TKNode* p2v = Create("Points2Vector (2d)");
    Frame();
    EXPECT_THAT(Slices(p2v, "X"), ElementsAre(0.5));
    EXPECT_THAT(Slices(p2v, "Length"), ElementsAre(1));
    EXPECT_THAT(Slices(p2v, "Angle"), ElementsAre(0));

    TKNode* v2p = Create("Vector2Points (2d)");
    Set(v2p, "Angle", "0.25");
    Frame();
    EXPECT_THAT(Slices(v2p, "Y1"), ElementsAre(DoubleNear(-0.5, 1e-12)));
    EXPECT_THAT(Slices(v2p, "Y2"), ElementsAre(DoubleNear(0.5, 1e-12)));

    // Five slices of dimension 3: two vectors, the second wrapping to slice 0.
    TKNode* split = Create("Vector (3d Split)");
    Set(split, "XYZ", "1,2,3,4,5");
    Frame();
    EXPECT_THAT(Slices(split, "X"), ElementsAre(1, 4));
    EXPECT_THAT(Slices(split, "Z"), ElementsAre(3, 1));

    TKNode* join = Create("Vector (4d Join)");
    Set(join, "X", "1,2");
    Frame();
    EXPECT_THAT(Slices(join, "XYZW"), ElementsAre(1, 0, 0, 1, 2, 0, 0, 1));

    TKNode* norm = Create("Normalize (3d)");
    Set(norm, "X", "0,3");
    Set(norm, "Y", "0,4");
    Set(norm, "Z", "0");
    Frame();
    EXPECT_THAT(Slices(norm, "NormalizedX"), ElementsAre(0, DoubleNear(0.6, 1e-7)));
    EXPECT_THAT(Slices(norm, "Input Length"), ElementsAre(0, 5));

    TKNode* quat = Create("Normalize (Quaternion Vector)");
    Set(quat, "XYZW", "0,0,0,0,0,3,0,4");
    Frame();
    // Input and output share the name "XYZW": the output is asked for by direction.
    auto* normalized = static_cast<TKBasicValuePin*>(quat->FindPin("XYZW", cmpdOutput));
    normalized->Update(true);
    std::vector<double> q;
    for (std::int32_t i = 0; i < normalized->SliceCount; ++i) q.push_back(normalized->GetValue(i));
    EXPECT_THAT(q, ElementsAre(0, 0, 0, 0, 0, DoubleNear(0.6, 1e-7), 0, DoubleNear(0.8, 1e-7)));

    TKNode* cross = Create("Multiply (3d Cross)");
    Set(cross, "Input2 XYZ", "0,1,0");
    Frame();
    EXPECT_THAT(Slices(cross, "Output XYZ"), ElementsAre(0, 0, 1));
    TKNode* dot = Create("Multiply (3d Dot)");
    Set(dot, "Input2 XYZ", "2,1,0");
    Frame();
    EXPECT_THAT(Slices(dot, "Output"), ElementsAre(2));

    TKNode* triad = Create("MovingTriad (3d)");
    Set(triad, "Velocity X", "0");
    Set(triad, "Velocity Y", "0");
    Set(triad, "Velocity Z", "0");
    Frame();
    EXPECT_FALSE(std::isfinite(Slices(triad, "Curvature")[0]));
    Set(triad, "Velocity Z", "2");
    Frame();
    EXPECT_THAT(Slices(triad, "Curvature"), ElementsAre(DoubleNear(0.25, 1e-7)));  // |v x a| / |v|^3 = 2 / 8
    EXPECT_THAT(Slices(triad, "Tangent Z"), ElementsAre(1));
}

}  // namespace
}  // namespace zarn::test
