// Intersect (3d Quad Line) and Intersect (3d Mesh Ray) on the fake backend: the line's
// segment against the unit square under a table of transforms, and the ray against a
// Box placed beyond the segment's end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../DrawFixedFixture.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "nodes/ex9/geometry/IntersectNodes.h"

namespace zarn::test {
namespace {

using namespace ex9;
using TKIntersectTransformValues = std::vector<std::pair<std::string, std::string>>;

class IntersectNodesTest : public DrawFixedTestBase {
protected:
    static double Out(TKNode* Node, const std::string& Pin, std::int32_t Slice = 0) {
        return static_cast<TKBasicValuePin*>(Node->GetPinByName(Pin))->GetValue(Slice);
    }
};

TEST_F(IntersectNodesTest, QuadLineAgainstTheUnitSquare) {
    const struct {
        const char* Name;
        const char* LineYaw;  // cycles; 0.25 stands the line upright on the quad
        TKIntersectTransformValues QuadTranslate, QuadScale;
        // Position on Line, Quad X, Quad Y, Segment, Quad, Plane
        std::vector<double> Values;
    } cases[] = {
        {"both identity: the line lies in the plane", nullptr, {}, {}, {0, 0, 0, 0, 0, 0}},
        {"standing upright through the centre", "0.25", {}, {}, {0, 0, 0, 1, 1, 1}},
        {"through the plane beside the square", "0.25", {{"X", "-2"}}, {}, {0, 2, 0, 1, 0, 1}},
        {"the plane beyond the segment's end", "0.25", {{"Z", "2"}}, {}, {-2, 0, 0, 0, 1, 1}},
        {"a quad transform that cannot be inverted", "0.25", {}, {{"X", "0"}}, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* node = Add<TKIntersectQuadLineNode>();
        if (c.LineYaw) LinkTransform<TKMTRotate>(node->LinePin, {{"Y", c.LineYaw}});
        if (!c.QuadTranslate.empty()) LinkTransform<TKMTTranslate>(node->QuadPin, c.QuadTranslate);
        if (!c.QuadScale.empty()) LinkTransform<TKMTScale>(node->QuadPin, c.QuadScale);
        node->GetPinByName("Intersects Plane")->Update(true);
        const char* names[] = {"Position on Line", "Position on Quad X", "Position on Quad Y",
                               "Intersects Line Segment", "Intersects Quad", "Intersects Plane"};
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(Out(node, names[k]), c.Values[std::size_t(k)], 1e-5) << names[k];
    }
}

TEST_F(IntersectNodesTest, MeshRayHitsABoxBeyondTheSegmentsEnd) {
    OpenDrawFixed(0);
    auto* ray = Add<TKex9IntersectMeshRayNode>();
    ray->GetPinByName("Intersect")->Update(true);
    EXPECT_EQ(Out(ray, "Intersect"), 0) << "no mesh";

    auto* box = Add<TKex9BoxXNode>();
    ASSERT_TRUE(box->MeshOut->SetLink(ray->MeshIn, nullptr, true));
    auto* placed = LinkTransform<TKMTTranslate>(ray->MeshTransformPin, {{"X", "3"}});
    Frame();
    ray->GetPinByName("Intersect")->Update(true);
    EXPECT_EQ(Out(ray, "Intersect"), 1);
    // The face at x = 2.5, 3 from the segment's start at -0.5: beyond its length of 1.
    EXPECT_NEAR(Out(ray, "Position on Ray"), 3, 1e-5);
    EXPECT_NEAR(Out(ray, "Intersection Point XYZ", 0), 2.5, 1e-5);
    ComPtr<ID3DXMesh> mesh = box->MeshOut->GetMesh(0, ray->CurrentDevice);
    ASSERT_TRUE(mesh);
    const auto face = static_cast<DWORD>(Out(ray, "Face Index"));
    ASSERT_LT(face, mesh->GetNumFaces());
    void* vb = nullptr;
    void* ib = nullptr;
    mesh->LockVertexBuffer(D3DLOCK_READONLY, &vb);
    mesh->LockIndexBuffer(D3DLOCK_READONLY, &ib);
    for (int k = 0; k < 3; ++k) {
        const WORD index = static_cast<const WORD*>(ib)[3 * face + k];
        float x;
        std::memcpy(&x, static_cast<const BYTE*>(vb) + std::size_t(index) * mesh->GetNumBytesPerVertex(), 4);
        EXPECT_EQ(x, -0.5f) << "a vertex of the face towards the ray";
    }
    mesh->UnlockIndexBuffer();
    mesh->UnlockVertexBuffer();

    // Pointing away, or through a transform without inverse: no hit. (Each change is
    // made inside the frame that reads it.)
    Frame();
    placed->GetPinByName("X")->SetValuesText("-3");
    ray->GetPinByName("Intersect")->Update(true);
    EXPECT_EQ(Out(ray, "Intersect"), 0);
    EXPECT_EQ(Out(ray, "Position on Ray"), 0);
    Frame();
    placed->GetPinByName("X")->SetValuesText("3");
    auto* flat = Add<TKMTScale>();
    flat->GetPinByName("Y")->SetValuesText("0");
    ASSERT_TRUE(flat->TransformOutPin->SetLink(placed->TransformInPin, nullptr, true));
    ray->GetPinByName("Intersect")->Update(true);
    EXPECT_EQ(Out(ray, "Intersect"), 0);
    EXPECT_EQ(Out(ray, "Position on Ray"), 0);
}

TEST_F(IntersectNodesTest, MeshSubsetRayCastsAgainstTheSubsetOfEachSlice) {
    // Two quads in z = 0.5: subset 0 over x -1 .. 0, subset 1 over x 0 .. 1.
    OpenDrawFixed(2);
    auto* ray = Add<TKex9IntersectMeshSubsetRayNode>();
    ASSERT_TRUE(Source->Out->SetLink(ray->MeshIn, nullptr, true));
    // The line turned to run along +z through x = 0; the mesh moved per slice.
    LinkTransform<TKMTRotate>(ray->LinePin, {{"Y", "-0.25"}});
    auto* moved = LinkTransform<TKMTTranslate>(ray->MeshTransformPin, {{"X", "0.5, -0.5"}});
    Frame();
    ray->GetPinByName("Intersect")->Update(true);
    ASSERT_EQ(ray->Table.size(), 2u);
    EXPECT_EQ(Out(ray, "Intersect", 0), 1);
    EXPECT_EQ(Out(ray, "Intersect", 1), 1);
    EXPECT_NEAR(Out(ray, "Position on Ray", 1), 1, 1e-5);
    EXPECT_LE(Out(ray, "Face Index Of Mesh", 0), 1);
    const double face = Out(ray, "Face Index Of Mesh", 1);
    EXPECT_GE(face, 2);
    EXPECT_LE(face, 3);
    EXPECT_EQ(Out(ray, "Face Index Of Subset", 1), face - 2) << "counted from subset 1's first face";
    // Each slice hits only its own subset: swapped, neither hits.
    Frame();
    moved->GetPinByName("X")->SetValuesText("-0.5, 0.5");
    ray->GetPinByName("Intersect")->Update(true);
    EXPECT_EQ(Out(ray, "Intersect", 0), 0);
    EXPECT_EQ(Out(ray, "Intersect", 1), 0);
    EXPECT_EQ(Out(ray, "Face Index Of Subset", 1), 0);
}

}  // namespace
}  // namespace zarn::test
