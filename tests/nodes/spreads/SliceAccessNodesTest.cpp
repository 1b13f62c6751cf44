#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "utils/MathUtils.h"
#include "core/pins/StringPin.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

TEST_F(ValueNodeTest, GetSliceWrapsIndicesBothWays) {
    TKNode* get = Create("GetSlice (Spreads)");
    Set(get, "Input", "10,20,30");
    Set(get, "Index", "0,2,5,-1");
    EXPECT_THAT(Read(get, "Output"), ElementsAre(10, 30, 30, 30));
    SetEmpty(get, "Input");
    EXPECT_TRUE(Read(get, "Output").empty());
    Set(get, "Input", "1");
    SetEmpty(get, "Index");
    EXPECT_TRUE(Read(get, "Output").empty());

    TKNode* strings = Create("GetSlice (String)");
    Set(strings, "Input", "a,b,c");
    Set(strings, "Index", "2,0");
    Frame();
    Pin(strings, "Output")->Update(true);
    EXPECT_EQ(Pin(strings, "Output")->GetValuesText(), "c,a");
}

// Indices within one spread of the input, on either side, are wrapped without
// a division; every index, rounded half up, must pick the slice its floored
// remainder names.
TEST_F(ValueNodeTest, GetSliceWrapsEveryIndexByItsFlooredRemainder) {
    TKNode* get = Create("GetSlice (Spreads)");
    Set(get, "Input", "10,20,30");
    std::vector<double> indices, expected;
    for (int k = -20; k <= 20; ++k) {
        const double index = k * 0.5 - 0.25 * (k % 3);
        indices.push_back(index);
        expected.push_back(10.0 * (PositiveMod(RoundHalfUp(index), 3) + 1));
    }
    SetValues(get, "Index", indices);
    EXPECT_EQ(Read(get, "Output"), expected);
}

TEST_F(ValueNodeTest, GetSpreadCutsWrappingRuns) {
    struct Row {
        const char *Offset, *Count;
        std::vector<double> Expected;
    };
    const Row rows[] = {
        {"3", "4", {3, 4, 0, 1}},
        {"1,3", "2,1", {1, 2, 3}},
        {"7", "2", {2, 3}},
        {"1,2", "0,2", {2, 3}},
        {"0", "12", {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1}},
    };
    TKNode* get = Create("GetSpread (Spreads)");
    Set(get, "Input", "0,1,2,3,4");
    for (const Row& r : rows) {
        Set(get, "Offset", r.Offset);
        Set(get, "Count", r.Count);
        EXPECT_EQ(Read(get, "Output"), r.Expected) << r.Offset << " / " << r.Count;
    }
}

}  // namespace
}  // namespace zarn::test
