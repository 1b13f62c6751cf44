#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "core/pins/SliceIndex.h"
#include "nodes/geometry/GridNodes.h"
#include "nodes/geometry/LineNodes.h"
#include "nodes/geometry/PerlinNoise.h"

namespace zarn::test {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;

TEST(GridCells, Table) {
    struct Row {
        std::int32_t Index, Rows, Columns;
        TKGridCell Expected;
    };
    const Row rows[] = {
        {0, 2, 2, {-0.25, 0.25, 0.5, 0.5}},   {3, 2, 2, {0.25, -0.25, 0.5, 0.5}},
        {4, 2, 2, {-0.25, 0.25, 0.5, 0.5}},   {-1, 2, 2, {0, 0, 0, 0}},
        {5, 3, 1, {0, -1.0 / 3, 1, 1.0 / 3}},
    };
    for (const Row& r : rows) {
        const TKGridCell c = GridSplit(r.Index, r.Rows, r.Columns);
        EXPECT_NEAR(c.X, r.Expected.X, 1e-12) << r.Index;
        EXPECT_NEAR(c.Y, r.Expected.Y, 1e-12) << r.Index;
        EXPECT_NEAR(c.Width, r.Expected.Width, 1e-12) << r.Index;
        EXPECT_NEAR(c.Height, r.Expected.Height, 1e-12) << r.Index;
    }
    const TKGridCell a = AspectRatioGridSplit(1, 1, 2, 1, 1);
    EXPECT_NEAR(a.X, 0.25, 1e-12);
    EXPECT_NEAR(a.Y, 0, 1e-12);
    EXPECT_NEAR(a.Width, 0.5, 1e-12);
    EXPECT_NEAR(a.Height, 0.5, 1e-12);
    EXPECT_NEAR(AspectRatioGridSplit(-1, 1, 3, 1, 1).X, 1.0 / 3, 1e-12);  // column 2

    EXPECT_EQ(GridPick(0.5, 0.5, 2, 2, 1, 1), 1);  // right and top edges are inside
    EXPECT_EQ(GridPick(0.5001, 0, 2, 2, 1, 1), -1);
    EXPECT_EQ(GridPick(-0.4, -0.4, 2, 2, 1, 1), 2);
    EXPECT_EQ(GridPick(0.1, 0, 2, 2, 0, 1), -1);
    EXPECT_EQ(GridPick(0, 0, 1, 1, 0, 0), 0);
}

class LineNodesTest : public ValueNodeTest {
protected:
    // Segments as "a-b" by matching the ends against the input points.
    std::vector<std::string> Segments(TKNode* Node, const std::vector<double>& X,
                                      const std::vector<double>& Y) {
        Frame();
        const auto x1 = Slices(Node, "X1 Out"), y1 = Slices(Node, "Y1 Out");
        const auto x2 = Slices(Node, "X2 Out"), y2 = Slices(Node, "Y2 Out");
        const auto index = [&](double Px, double Py) {
            for (std::size_t i = 0; i < X.size(); ++i)
                if (X[i] == Px && Y[i] == Py) return static_cast<int>(i);
            return -1;
        };
        std::vector<std::string> result;
        for (std::size_t s = 0; s < x1.size(); ++s)
            result.push_back(std::to_string(index(x1[s], y1[s])) + "-" + std::to_string(index(x2[s], y2[s])));
        return result;
    }
    TKNode* With(const std::string& Name, const std::vector<double>& X, const std::vector<double>& Y) {
        TKNode* node = Create(Name);
        SetValues(node, "X In", X);
        SetValues(node, "Y In", Y);
        return node;
    }
};

TEST_F(LineNodesTest, ConnectAndConnectAll) {
    const std::vector<double> x{0, 1, 2, 3, 4}, y{0, 0, 0, 0, 0};
    TKNode* connect = With("Connect (2d)", {0, 1, 2, 3}, {0, 0, 0, 0});
    EXPECT_THAT(Segments(connect, x, y), ElementsAre("0-1", "1-2", "2-3", "3-0"));
    Set(connect, "Bin Size", "2");
    EXPECT_THAT(Segments(connect, x, y), ElementsAre("0-1", "1-0", "2-3", "3-2"));
    SetValues(connect, "X In", x);
    SetValues(connect, "Y In", y);
    Set(connect, "Bin Size", "3");
    EXPECT_THAT(Segments(connect, x, y), ElementsAre("0-1", "1-2", "2-0", "3-4", "4-0"));

    TKNode* all = With("ConnectAll (2d)", {0, 1, 2, 3}, {0, 0, 0, 0});
    EXPECT_THAT(Segments(all, x, y), ElementsAre("0-1", "0-2", "0-3", "1-2", "1-3", "2-3"));
    SetValues(all, "X In", {5});
    SetValues(all, "Y In", {5});
    EXPECT_TRUE(Segments(all, x, y).empty());
}

TEST_F(LineNodesTest, ConvexHullWalksClockwiseFromTheTopmostPoint) {
    const std::vector<double> x{0, 1, 0, -1, 0}, y{1, 0, -1, 0, 0};
    EXPECT_THAT(Segments(With("ConvexHull (2d)", x, y), x, y), ElementsAre("0-1", "1-2", "2-3", "3-0"));
    const std::vector<double> sx{0, 1, 1, 0, 0.5}, sy{1, 1, 0, 0, 0.5};
    EXPECT_THAT(Segments(With("ConvexHull (2d)", sx, sy), sx, sy), ElementsAre("0-2", "2-3", "3-0"));
    EXPECT_TRUE(Segments(With("ConvexHull (2d)", {1}, {1}), {1}, {1}).empty());
}

TEST_F(LineNodesTest, SalesmanEnumeratesToursInLexicographicOrder) {
    const std::vector<double> x{0, 1, 2, 3}, y{0, 3, 1, 5};
    TKNode* salesman = With("Salesman (2d)", x, y);
    Set(salesman, "Iterations", "1");
    // The tour 0 -> 1 -> 3 -> 2 -> 0, listed from its first stop after 0.
    EXPECT_THAT(Segments(salesman, x, y), ElementsAre("1-3", "3-2", "2-0", "0-1"));
    const std::vector<double> x3{0, 1, 2}, y3{0, 1, 0};
    TKNode* three = With("Salesman (2d)", x3, y3);
    EXPECT_THAT(Segments(three, x3, y3), ElementsAre("2-1", "1-0", "0-2"));
    std::vector<double> x21, y21;
    for (int i = 0; i < 21; ++i) x21.push_back(i), y21.push_back(i % 3);
    const std::vector<std::string> order = Segments(With("Salesman (2d)", x21, y21), x21, y21);
    ASSERT_EQ(order.size(), 21u);
    EXPECT_EQ(order[0], "0-1");
    EXPECT_EQ(order[20], "20-0");

    TKComboSet combos;
    combos.Init(4, 4, 1);
    std::vector<std::string> seen;
    while (combos.Next())
        seen.push_back(std::to_string(combos.Get(0)) + std::to_string(combos.Get(1)) +
                       std::to_string(combos.Get(2)));
    EXPECT_THAT(seen, ElementsAre("132", "213", "231", "312", "321"));
}

// Salesman tried every tour it was told to: 2^31 of 15 points took minutes.
// The points of the tours it tries (no more than there are) are held against
// the storage limit, here 1 MB (131,072 points of 8 bytes); a search refused
// keeps the points in their order and says why.
TEST_F(LineNodesTest, SalesmanHoldsTheToursItTriesAgainstTheLimit) {
    SetStorageLimit(1 << 20);
    const std::unique_ptr<void, void (*)(void*)> restore(this, [](void*) { SetStorageLimit(0); });
    std::vector<double> x, y;
    for (int i = 0; i < 15; ++i) x.push_back(i), y.push_back(i % 4);
    const struct {
        const char* Iterations;
        bool Refused;
    } cases[] = {{"20000", true}, {"5000", false}, {"2147483647", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Iterations);
        // A node of its own for each case: a refusal that comes back to the
        // same node soon is counted, not said anew.
        TKNode* salesman = With("Salesman (2d)", x, y);
        Set(salesman, "Iterations", c.Iterations);
        FLog->Entries.clear();
        const std::vector<std::string> tour = Segments(salesman, x, y);
        ASSERT_EQ(tour.size(), 15u);
        EXPECT_EQ(LoggedAny(cmlWarning), c.Refused);
        if (c.Refused) {
            EXPECT_EQ(tour[0], "0-1");  // the points in their order
        }
    }
    // Four points have six tours, however many are asked for.
    const std::vector<double> x4{0, 1, 2, 3}, y4{0, 3, 1, 5};
    TKNode* four = With("Salesman (2d)", x4, y4);
    Set(four, "Iterations", "2147483647");
    FLog->Entries.clear();
    EXPECT_EQ(Segments(four, x4, y4).size(), 4u);
    EXPECT_FALSE(LoggedAny(cmlWarning));
}

TEST_F(ValueNodeTest, PerlinNoiseVanishesOnTheLatticeAndRepeatsForASeed) {
    TPerlinNoise noise(7);
    for (int i = -3; i <= 3; ++i) EXPECT_EQ(noise.Noise3(i, 2 * i, -i), 0) << i;
    EXPECT_EQ(noise.Noise2(4, -5), 0);
    EXPECT_EQ(TPerlinNoise(7).Noise3(0.3f, 0.6f, 0.9f), noise.Noise3(0.3f, 0.6f, 0.9f));
    EXPECT_NE(TPerlinNoise(8).Noise3(0.3f, 0.6f, 0.9f), noise.Noise3(0.3f, 0.6f, 0.9f));

    TKNode* a = Create("Perlin (3d)");
    TKNode* b = Create("Perlin (3d)");
    for (TKNode* n : {a, b}) {
        Set(n, "X", "0.3,1.7");
        Set(n, "Y", "0.2");
        Set(n, "Z", "0.9");
    }
    Set(a, "Octaves", "15");
    Set(b, "Octaves", "10");
    Set(a, "Frequency", "5");
    Set(b, "Frequency", "3");
    EXPECT_EQ(Read(a, "Output"), Read(b, "Output"));
}

// A seed set in a frame where nobody read the output used to be missed (the
// node went by the seed's change flag alone): it kept the noise of the old
// seed, unlike a node made with the new one.
TEST_F(ValueNodeTest, PerlinNoiseFollowsASeedSetWhileNobodyReadIt) {
    for (const char* name : {"Perlin (3d)", "Perlin (2d)"}) {
        SCOPED_TRACE(name);
        TKNode* early = Create(name);
        Set(early, "X", "0.3,1.7");
        Set(early, "Y", "0.2");
        const std::vector<double> seedZero = Read(early, "Output");
        Set(early, "Random Seed", "9");
        Frame();
        Frame();
        TKNode* fresh = Create(name);
        Set(fresh, "X", "0.3,1.7");
        Set(fresh, "Y", "0.2");
        Set(fresh, "Random Seed", "9");
        const std::vector<double> seedNine = Read(fresh, "Output");
        EXPECT_NE(seedNine, seedZero);
        EXPECT_EQ(Read(early, "Output"), seedNine);
    }
}

// Every octave's noise at every slice is a frame's work: sixteen million
// points of ten octaves took 20 s a frame. Repeats of a point share its noise;
// the noises of the distinct points are held against the storage limit, here
// 1 MB (8,192 noises).
TEST_F(ValueNodeTest, PerlinNoiseHoldsTheNoisesOfDistinctPointsAgainstTheLimit) {
    SetStorageLimit(1 << 20);
    const std::unique_ptr<void, void (*)(void*)> restore(this, [](void*) { SetStorageLimit(0); });
    std::string distinct;
    for (int i = 0; i < 5000; ++i) distinct += (i ? "," : "") + std::to_string(0.001 * i);
    for (const char* name : {"Perlin (3d)", "Perlin (2d)"}) {
        SCOPED_TRACE(name);
        TKNode* node = Create(name);
        Set(node, "Octaves", "3");
        Set(node, "X", "0.3");
        Set(node, "Y", "0.2");
        const double one = Read(node, "Output").at(0);
        ASSERT_NE(one, 0);
        Pin(node, "X")->ForceSliceCount(5000);  // 5,000 slices of one point: 4 noises
        FLog->Entries.clear();
        EXPECT_EQ(Read(node, "Output"), std::vector<double>(5000, one));
        EXPECT_FALSE(LoggedAny(cmlWarning));

        Set(node, "X", distinct);  // 20,000 noises
        EXPECT_EQ(Read(node, "Output"), std::vector<double>(5000, 0.0));
        bool refused = false;
        for (const auto& [severity, text] : FLog->Entries)
            refused = refused || (severity == cmlWarning && text.find("20000 slices need 2 MB") != std::string::npos);
        EXPECT_TRUE(refused);

        Set(node, "Octaves", "0");  // 5,000 noises
        const std::vector<double> output = Read(node, "Output");
        ASSERT_EQ(output.size(), 5000u);
        EXPECT_NE(output.at(300), 0);
        EXPECT_NE(output.at(300), output.at(301));
        Remove(node);
    }
}

}  // namespace
}  // namespace zarn::test
