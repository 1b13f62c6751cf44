#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "nodes/geometry/Delaunay.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

TEST(DelaunayTriangulator, SmallSetsDuplicatesAndSeams) {
    TDelaunay d;
    d.AddPoint(0, 0, 0);
    d.AddPoint(1, 1, 0);
    d.AddPoint(2, 0, 1);
    EXPECT_EQ(d.Triangulate(), 1);

    // A square: four points on one circle still give two triangles.
    d.Reset();
    for (std::int32_t i = 0; i < 4; ++i) d.AddPoint(i, i == 1 || i == 2, i >= 2);
    EXPECT_EQ(d.Triangulate(), 2);

    d.Reset();
    d.AddPoint(0, 0, 0);
    d.AddPoint(1, 1, 0);
    d.AddPoint(2, 1, 1.2);
    d.AddPoint(3, 0, 1);
    d.AddPoint(4, 1 + 5e-7, 5e-7);  // a duplicate of point 1
    EXPECT_EQ(d.Triangulate(), 2);
    for (const auto& t : d.Triangles)
        for (std::int32_t v : {t.P1, t.P2, t.P3}) EXPECT_NE(d.Vertices[static_cast<std::size_t>(v)].Index, 4);

    d.Reset();
    d.AddPoint(0, 0, 0);
    d.AddPoint(1, 1, 1);
    EXPECT_EQ(d.Triangulate(), 0);

    // Thin triangles whose circumcircles reach past a super triangle twice
    // the points' size still form.
    for (const auto& thin :
         {std::vector<double>{0, 0, 10, 0, 5, 0.1}, std::vector<double>{0, 1, 5, 0, 6, 0}}) {
        d.Reset();
        for (std::int32_t i = 0; i < 3; ++i) d.AddPoint(i, thin[2 * i], thin[2 * i + 1]);
        EXPECT_EQ(d.Triangulate(), 1) << thin[2] << "," << thin[3];
    }
    // The corners of the unit square around random points inside it: a
    // complete triangulation of n points with 4 on the hull has 2n - 6
    // triangles, the thin ones along the edges included.
    d.Reset();
    const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (std::int32_t i = 0; i < 4; ++i) d.AddPoint(i, corners[i][0], corners[i][1]);
    std::uint32_t seed = 777;
    const auto next = [&seed] {
        seed = seed * 134775813u + 1u;
        return 0.001 + 0.998 * (seed * 0x1p-32);
    };
    for (std::int32_t i = 4; i < 300; ++i) d.AddPoint(i, next(), next());
    EXPECT_EQ(d.Triangulate(), 2 * 300 - 6);

    d.Reset();
    d.ModeX = drmCyclic;
    d.AddPoint(0, 1.25, 0.5);
    EXPECT_DOUBLE_EQ(d.Vertices[0].X, 0.25);
    d.AddPoint(1, 0.75, 0.2);
    d.AddPoint(2, 0.6, 0.9);
    EXPECT_GT(d.Triangulate(), 0);
    bool copies = false;
    for (const auto& t : d.Triangles)
        for (std::int32_t v : {t.P1, t.P2, t.P3})
            copies = copies || d.Vertices[static_cast<std::size_t>(v)].X > 1;
    EXPECT_TRUE(copies);
}

// Points the tolerance cannot tell apart from each other stay one vertex,
// and far points do not all land in one cell of the duplicate grid: a bin of
// NaN points or of far points used to take time growing with the square of
// its size (a patch with a bin of millions of such points never finished).
TEST(DelaunayTriangulator, NaNInfiniteAndFarPoints) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    TDelaunay d;
    for (std::int32_t i = 0; i < 200000; ++i) d.AddPoint(i, 0, nan);
    for (std::int32_t i = 0; i < 1000; ++i) d.AddPoint(i, inf, -inf);
    // The infinite points are left out: no triangle can enclose them.
    EXPECT_EQ(d.Vertices.size(), 1u);

    d.Reset();
    const std::int32_t n = 100000;
    for (std::int32_t i = 0; i < n; ++i) d.AddPoint(i, 1e12 + i * 0.01, -1e15 - i);
    d.AddPoint(n, 1e12 + 0.01 + 2e-7, -1e15 - 1);  // within the tolerance of point 1
    d.AddPoint(n + 1, 1e9 + 5e-7, 3);
    d.AddPoint(n + 2, 1e9 + 9e-7, 3);  // within the tolerance of the point before
    d.AddPoint(n + 3, 1e9 + 3e-6, 3);
    EXPECT_EQ(d.Vertices.size(), static_cast<std::size_t>(n + 2));
}

TEST_F(ValueNodeTest, DelaunayBinsAndRebuild) {
    TKNode* node = Create("Delaunay (2d)");
    SetValues(node, "X", {0, 1, 1, 0, 5, 6, 6, 5});
    SetValues(node, "Y", {0, 0, 1, 1, 0, 0, 1, 1});
    Set(node, "Bin Size", "-2");
    EXPECT_EQ(Read(node, "Indices").size(), 12u);
    // The output "Bin Size" (an input has the same name).
    auto* binSizes = static_cast<TKBasicValuePin*>(node->Outputs.Get(node->Outputs.Count() - 1));
    ASSERT_EQ(binSizes->GetName(), "Bin Size");
    const auto sizes = [binSizes] {
        std::vector<double> v;
        for (std::int32_t i = 0; i < binSizes->SliceCount; ++i) v.push_back(binSizes->GetValue(i));
        return v;
    };
    EXPECT_THAT(sizes(), ElementsAre(2, 2));
    const std::vector<double> indices = Slices(node, "Indices");
    const std::set<double> second(indices.begin() + 6, indices.end());
    EXPECT_EQ(*second.begin(), 4);
    Set(node, "Bin Size", "-1");
    const std::size_t all = Read(node, "Indices").size();
    EXPECT_GE(all, 12u);
    EXPECT_EQ(all % 3, 0u);
    EXPECT_THAT(sizes(), ElementsAre(-1));
    // Two bins of three points each (0-2 and 3-5): a triangle each.
    SetValues(node, "X", {0, 1, 0, 5, 6, 5});
    SetValues(node, "Y", {0, 0, 1, 0, 0, 1});
    Set(node, "Bin Size", "3,3");
    const std::vector<double> pairs = Read(node, "Indices");
    ASSERT_EQ(pairs.size(), 6u);
    EXPECT_EQ(std::set<double>(pairs.begin(), pairs.begin() + 3), (std::set<double>{0, 1, 2}));
    EXPECT_EQ(std::set<double>(pairs.begin() + 3, pairs.end()), (std::set<double>{3, 4, 5}));
    EXPECT_THAT(sizes(), ElementsAre(1, 1));

    TKNode* tri = Create("Delaunay (2d Triangle)");
    SetValues(tri, "X", {0, 1, 0});
    SetValues(tri, "Y", {0, 0, 1});
    EXPECT_EQ(Read(tri, "X 1").size(), 1u);
    Set(tri, "Rebuild", "0");
    SetValues(tri, "X", {0, 1, 0, 1});
    SetValues(tri, "Y", {0, 0, 1, 1});
    EXPECT_EQ(Read(tri, "X 1").size(), 1u);
    Set(tri, "Rebuild", "1");
    EXPECT_EQ(Read(tri, "X 1").size(), 2u);
}

// Every input a spread of the edge values 0.5, -3, 1e9, NaN, inf, -0, 2^31 and
// 1e308 hung the first frame for minutes: each bin size of 1e9 and above made
// its bin walk four million points, all but eight of them duplicates, and a
// spread of such sizes did that once per bin. A bin now takes no more points
// than the (X, Y) pairs hold before they repeat, and all bins together no more
// than KMaxPoints; the count of points a frame walks follows the slices given.
TEST_F(ValueNodeTest, DelaunayEdgeValuesAreTriangulatedWithBoundedWork) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> edges = {0.5, -3, 1e9, std::nan(""), inf, -0.0, 2147483648.0, 1e308};
    const auto spread = [&edges](std::int32_t Count) {
        std::vector<double> values(static_cast<std::size_t>(Count));
        for (std::int32_t i = 0; i < Count; ++i) values[static_cast<std::size_t>(i)] = edges[static_cast<std::size_t>(i) % edges.size()];
        return values;
    };
    struct Case {
        const char* Node;
        std::int32_t Slices;
        const char* Border;
        bool BinSizesFromEdges;  // else one bin size of 2^31 (every bin takes none)
        bool Cut;                // the bins ask for more points than all may take
    };
    const Case cases[] = {
        {"Delaunay (2d)", 2000, "No", true, false},
        {"Delaunay (2d)", 2000, "Cyclic", true, false},
        {"Delaunay (2d Triangle)", 2000, "Mirror", true, false},
        {"Delaunay (2d)", 2000, "Border", true, false},
        {"Delaunay (2d)", 2000, "No", false, false},
        // 8,192 of the 65,536 bins ask for 10^9 points: the first 40 take the whole
        // period of 100,000 points each, the others none.
        {"Delaunay (2d)", 100000, "No", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Node) + " " + std::to_string(c.Slices) + " " + c.Border);
        TKNode* node = Create(c.Node);
        auto* delaunay = dynamic_cast<TKDelaunayNodeBase*>(node);
        ASSERT_NE(delaunay, nullptr);
        SetValues(node, "X", spread(c.Slices));
        SetValues(node, "Y", spread(c.Slices));
        if (c.BinSizesFromEdges)
            SetValues(node, "Bin Size", spread(c.Slices));
        else
            Set(node, "Bin Size", "2147483648");
        Set(node, "Border X", c.Border);
        Set(node, "Border Y", c.Border);
        FLog->Entries.clear();
        Frame();
        node->Outputs.Get(0)->Update(true);
        std::int64_t vertices = 0;
        std::int64_t triangles = 0;
        for (const auto& bin : delaunay->Bins) {
            vertices += static_cast<std::int64_t>(bin->Vertices.size());
            triangles += bin->TriangleCount;
        }
        // Eight distinct points at most per bin, four copies each, and eight border points.
        EXPECT_LE(vertices, static_cast<std::int64_t>(delaunay->Bins.size()) * (8 * 4 + 8));
        EXPECT_EQ(triangles, node->SliceCount);
        bool cut = false;
        for (const auto& [severity, text] : FLog->Entries)
            cut = cut || (severity == cmlWarning && text.find("only the first 4000000 are triangulated") != std::string::npos);
        EXPECT_EQ(cut, c.Cut);
        Remove(node);
    }
}

// A bin that asks for more points than the (X, Y) pairs hold before they
// repeat gets the same triangles as one that asks for exactly that period:
// the points past it were duplicates, which a bin drops. X and Y of different
// counts repeat together only after their least common multiple.
TEST_F(ValueNodeTest, DelaunayBinBeyondThePeriodOfItsPointsIsTheSame) {
    std::vector<double> x, y;
    std::uint32_t seed = 777;
    const auto next = [&seed] {
        seed = seed * 134775813u + 1u;
        return seed * 0x1p-32;
    };
    for (int i = 0; i < 40; ++i) x.push_back(next());
    for (int i = 0; i < 30; ++i) y.push_back(next());
    TKNode* node = Create("Delaunay (2d Triangle)");
    SetValues(node, "X", x);
    SetValues(node, "Y", y);
    Set(node, "Bin Size", "120");
    const std::vector<double> period = Read(node, "Index 3");
    EXPECT_GT(period.size(), 100u);
    Set(node, "Bin Size", "1e9");
    EXPECT_EQ(Read(node, "Index 3"), period);
    Set(node, "Bin Size", "119");
    EXPECT_NE(Read(node, "Index 3"), period);
}

// More vertices than the fixed arrays this triangulator once had (500,000):
// storage grows, nothing is written out of bounds. The default run grows the
// storage the same way from a tenth of that (the sanitizer build took up to
// 12 minutes for the whole size on a loaded machine); the long run (label
// "long", ZARN_LONG_TESTS set) passes the old limit itself.
TEST(DelaunayTriangulatorSlow, MoreThanHalfAMillionVertices) {
    const std::int32_t points = std::getenv("ZARN_LONG_TESTS") ? 520000 : 52000;
    TDelaunay d;
    const std::size_t initial = d.Vertices.capacity();
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 134775813u + 1u;
        return seed * 0x1p-32;
    };
    for (std::int32_t i = 0; i < points; ++i) d.AddPoint(i, next(), next());
    EXPECT_GE(d.Vertices.size(), static_cast<std::size_t>(points));
    EXPECT_GT(d.Vertices.capacity(), initial);
    const std::int32_t triangles = d.Triangulate();
    // Euler: about two triangles per point.
    EXPECT_GT(triangles, 2 * points - points / 25);
    EXPECT_LT(triangles, 2 * static_cast<std::int32_t>(d.Vertices.size()));
}

}  // namespace
}  // namespace zarn::test
