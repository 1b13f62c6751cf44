#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "nodes/spreads/ResampleNode.h"
#include "nodes/spreads/VarnelleNodes.h"

namespace zarn::test {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pointwise;

// --- Queue, RingBuffer, Quennel -------------------------------------------------------------

TEST_F(ValueNodeTest, QueueKeepsTheNewestFrameFirst) {
    TKNode* node = Create("Queue (Spreads)");
    Set(node, "Frame Count", "3");
    Set(node, "do Insert", "1");
    const std::vector<std::vector<double>> expected = {{1}, {2, 1}, {3, 2, 1}, {4, 3, 2}};
    for (std::int32_t f = 0; f < 4; ++f) {
        SetValues(node, "Input", {f + 1.0});
        EXPECT_THAT(Read(node, "Output"), ElementsAreArray(expected[static_cast<std::size_t>(f)]))
            << "frame " << f;
    }
    EXPECT_THAT(Slices(node, "Frames"), ElementsAre(0, 1, 2, 3));
    // Spreads of different lengths.
    TKNode* mixed = Create("Queue (Spreads)");
    Set(mixed, "Frame Count", "3");
    Set(mixed, "do Insert", "1");
    Set(mixed, "Input", "1,2");
    Frame();
    Set(mixed, "Input", "3");
    EXPECT_THAT(Read(mixed, "Output"), ElementsAre(3, 1, 2));
    EXPECT_THAT(Slices(mixed, "Frames"), ElementsAre(0, 1, 3, 3));
    // A smaller frame count drops the oldest frames.
    Set(mixed, "do Insert", "0");
    Set(mixed, "Frame Count", "1");
    EXPECT_THAT(Read(mixed, "Output"), ElementsAre(3));
}

// The queue moves in the prepare-graph phase: frames nobody reads still count.
TEST_F(ValueNodeTest, QueuesAdvanceWhenNothingReadsThem) {
    TKNode* node = Create("Queue (Spreads)");
    Set(node, "Frame Count", "4");
    Set(node, "do Insert", "1");
    for (std::int32_t f = 1; f <= 3; ++f) {
        SetValues(node, "Input", {static_cast<double>(f)});
        Frame();
    }
    EXPECT_THAT(Slices(node, "Output"), ElementsAre(3, 2, 1));
    Set(node, "do Insert", "0");
    for (std::int32_t f = 0; f < 5; ++f) Frame();
    EXPECT_THAT(Slices(node, "Output"), ElementsAre(3, 2, 1));
    // No frames: nothing is inserted (and nothing written out of range).
    Set(node, "Frame Count", "0");
    Set(node, "do Insert", "1");
    EXPECT_TRUE(Read(node, "Output").empty());
}

TEST_F(ValueNodeTest, RingBufferWritesRoundAndRound) {
    TKNode* node = Create("RingBuffer (Spreads)");
    Set(node, "Frame Count", "3");
    Set(node, "do Insert", "1");
    const std::vector<std::vector<double>> expected = {{1}, {1, 2}, {1, 2, 3}, {4, 2, 3}};
    const double current[] = {0, 1, 2, 0};
    for (std::int32_t f = 0; f < 4; ++f) {
        SetValues(node, "Input", {f + 1.0});
        EXPECT_THAT(Read(node, "Output"), ElementsAreArray(expected[static_cast<std::size_t>(f)]))
            << "frame " << f;
        EXPECT_THAT(Slices(node, "Current Frame"), ElementsAre(current[f]));
        EXPECT_THAT(Slices(node, "Counter"), ElementsAre(DoubleNear(current[f] / 3, 1e-15)));
    }
    // A longer frame pushes the later frames up; a shorter one pulls them down.
    Set(node, "Input", "5,6");
    EXPECT_THAT(Read(node, "Output"), ElementsAre(4, 5, 6, 3));
    EXPECT_THAT(Slices(node, "Frames"), ElementsAre(0, 1, 3, 4));
    Set(node, "Input", "7,8,9");
    EXPECT_THAT(Read(node, "Output"), ElementsAre(4, 5, 6, 7, 8, 9));
    Set(node, "Input", "10");
    EXPECT_THAT(Read(node, "Output"), ElementsAre(10, 5, 6, 7, 8, 9));
    SetEmpty(node, "Input");
    EXPECT_THAT(Read(node, "Output"), ElementsAre(10, 7, 8, 9));
    // No frames: nothing is inserted.
    Set(node, "Frame Count", "0");
    EXPECT_TRUE(Read(node, "Output").empty());
    Set(node, "Input", "1");
    EXPECT_TRUE(Read(node, "Output").empty());
}

TEST_F(ValueNodeTest, QuennelContinuesTheLastMovement) {
    TKNode* node = Create("Quennel (Spreads)");
    Set(node, "Frame Count", "2");
    Set(node, "do Insert", "1");
    Set(node, "Input", "1");
    Frame();
    Set(node, "Input", "2");
    Frame();
    Set(node, "do Insert", "0");
    EXPECT_THAT(Slices(node, "Output"), ElementsAre(2, 1));
    EXPECT_THAT(Read(node, "Output"), ElementsAre(3, 2));
    EXPECT_THAT(Read(node, "Output"), ElementsAre(4, 3));
}

// --- Resample -------------------------------------------------------------------------------

TEST_F(ValueNodeTest, ResampleRegistersItsModes) {
    ASSERT_NE(GEnumMagnificationMode, nullptr);
    EXPECT_EQ(AllEnums()->FindEnum("MagnificationMode"), GEnumMagnificationMode);
    EXPECT_EQ(GEnumMagnificationMode->DefaultName, "Repeat");
    EXPECT_EQ(GEnumMagnificationMode->GetEntryName(11), "BorderRight");
}

TEST_F(ValueNodeTest, ResampleModes) {
    struct Row {
        const char* Mode;
        const char* Input;
        const char* Count;
        const char* Cyclic;
        std::vector<double> Expected;
    };
    const Row rows[] = {
        {"Linear", "0,1,2,3", "8", "0", {0, 3.0 / 7, 6.0 / 7, 9.0 / 7, 12.0 / 7, 15.0 / 7, 18.0 / 7, 3}},
        {"Linear", "0,1,2,3", "8", "1", {0, 0.5, 1, 1.5, 2, 2.5, 3, 1.5}},
        {"Point", "1,2,3", "6", "0", {1, 1, 2, 2, 3, 3}},
        {"Point", "1,2,3", "2", "0", {1, 2}},
        {"Repeat", "1,2,3", "7", "0", {1, 2, 3, 1, 2, 3, 1}},
        {"Mirror", "1,2,3", "6", "0", {1, 2, 3, 1, 3, 2}},
        {"BorderLeft", "1,2", "4", "0", {1, 2, 2, 2}},
        {"BorderCenter", "1,2", "6", "0", {1, 1, 1, 2, 2, 2}},
        {"BorderRight", "1,2", "6", "0", {1, 1, 1, 1, 1, 2}},
        {"Linear", "0,1,2,3,4,5", "2", "0", {1, 4}},
        {"Cubic", "0,1,2,3,4,5", "2", "0", {1, 4}},
        {"Cosine", "0,1,2,3,4,5", "2", "0", {1, 4}},  // box average, as Linear
        {"Hermite", "0,1,2,3,4,5", "3", "0", {0.5, 2.5, 4.5}},
        {"BorderCenter", "0,1,2,3,4,5", "2", "0", {2, 3}},
        {"BorderRight", "0,1,2,3,4,5", "2", "0", {4, 5}},
        {"Mirror", "0,1,2,3,4,5", "2", "0", {0, 1}},
        {"Spline", "0,1,2", "3", "0", {0, 1, 2}},  // equal lengths copy
        {"Cosine", "0,2", "3", "0", {0, 1, 2}},
        {"Cubic", "0,1,2,3", "7", "0", {0, 0.375, 1, 1.5, 2, 2.625, 3}},  // clamped ends bend
        {"Hermite", "0,1,2,3", "7", "0", {0, 0.4375, 1, 1.5, 2, 2.5625, 3}},
    };
    TKNode* node = Create("Resample (Spreads)");
    for (const Row& row : rows) {
        Set(node, "Mode", row.Mode);
        Set(node, "Input", row.Input);
        Set(node, "Spread Count", row.Count);
        Set(node, "Cyclic Spread", row.Cyclic);
        EXPECT_THAT(Read(node, "Output"), Pointwise(DoubleNear(1e-12), row.Expected))
            << row.Mode << " " << row.Input << " to " << row.Count << " cyclic " << row.Cyclic;
    }
    SetEmpty(node, "Input");
    EXPECT_TRUE(Read(node, "Output").empty());
}

TEST_F(ValueNodeTest, ResampleSplineSmoothsAndStaysInsideTheInput) {
    TKNode* node = Create("Resample (Spreads)");
    Set(node, "Mode", "Spline");
    Set(node, "Input", "0,1,0,1");
    Set(node, "Spread Count", "7");
    const std::vector<double> out = Read(node, "Output");
    ASSERT_EQ(out.size(), 7u);
    // The B-spline of a constant is that constant; of this zigzag it stays strictly inside (0, 1) inside.
    for (std::size_t i = 1; i + 1 < out.size(); ++i) {
        EXPECT_GT(out[i], 0);
        EXPECT_LT(out[i], 1);
    }
    Set(node, "Input", "2,2,2");
    EXPECT_THAT(Read(node, "Output"), Pointwise(DoubleNear(1e-12), std::vector<double>(7, 2)));
    Set(node, "Mode", "SplineBorder");
    EXPECT_THAT(Read(node, "Output"), Pointwise(DoubleNear(1e-12), std::vector<double>(7, 2)));
}

TEST_F(ValueNodeTest, ResampleBinsAndCyclicValues) {
    TKNode* node = Create("Resample (Spreads)");
    Set(node, "Mode", "Repeat");
    Set(node, "BinSize", "2");
    Set(node, "Input", "0,10,20,30");
    Set(node, "Spread Count", "4,4");
    EXPECT_THAT(Read(node, "Output"), ElementsAre(0, 10, 0, 10, 20, 30, 20, 30));

    TKNode* phases = Create("Resample (Spreads)");
    Set(phases, "Mode", "Linear");
    Set(phases, "Cyclic Values", "1");
    Set(phases, "Input", "0.9,0.1");
    Set(phases, "Spread Count", "3");
    EXPECT_THAT(Read(phases, "Output"), Pointwise(DoubleNear(1e-12), std::vector<double>{0.9, 0, 0.1}));
}

// --- Varnelle -------------------------------------------------------------------------------

// Varnelle sees its changes only within the frame they happen in, so its
// outputs are read through queues of one frame, which pull them there.
class VarnelleTest : public ValueNodeTest {
protected:
    // A one-frame queue fed by the pin; its output is what the pin held in the frame.
    TKNode* Watch(TKNode* Node, const std::string& PinName) {
        TKNode* queue = Create("Queue (Spreads)");
        Set(queue, "Frame Count", "1");
        Set(queue, "do Insert", "1");
        EXPECT_TRUE(Pin(Node, PinName)->SetLink(Pin(queue, "Input"), nullptr, true));
        return queue;
    }
    // A frame, then what the watching queue took in it, read without a pull
    // (a pull between frames would evaluate the node outside a frame).
    std::vector<double> Watched(TKNode* Queue, bool NewFrame = true) {
        if (NewFrame) Frame();
        auto* pin = ValuePin(Queue, "Output");
        std::vector<double> values;
        for (std::int32_t i = 0; pin && i < pin->SliceCount; ++i) values.push_back(pin->GetValue(i));
        return values;
    }
};

TEST_F(VarnelleTest, VarnelleInterleavesAndSplits) {
    TKNode* node = Create("Varnelle (Spreads)");
    TKNode* out = Watch(node, "Output 1");
    Set(node, "Input 1", "7,8");
    EXPECT_THAT(Watched(out), ElementsAre(7));

    Set(node, "Input Count", "2");
    Set(node, "Input 1", "1,2");
    Set(node, "Input 2", "10,20");
    Set(node, "Spread Count", "4");
    EXPECT_THAT(Watched(out), ElementsAre(1, 10, 2, 20));
    Set(node, "Output Sort", "Pin");
    EXPECT_THAT(Watched(out), ElementsAre(1, 2, 10, 20));

    TKNode* split = Create("Varnelle (Spreads)");
    Set(split, "Output Count", "2");
    TKNode* out1 = Watch(split, "Output 1");
    TKNode* out2 = Watch(split, "Output 2");
    Set(split, "Input 1", "1,2,3,4");
    Set(split, "Spread Count", "2");
    Set(split, "Output Sort", "Pin");
    Set(split, "Input Sort", "Pin");
    EXPECT_THAT(Watched(out1), ElementsAre(1, 2));
    EXPECT_THAT(Watched(out2, false), ElementsAre(3, 4));
    Set(split, "Input Sort", "Slice");
    EXPECT_THAT(Watched(out1), ElementsAre(1, 3));
    EXPECT_THAT(Watched(out2, false), ElementsAre(2, 4));
}

TEST_F(VarnelleTest, VarnelleLeavesItsOutputsAloneWhenNothingChanged) {
    TKNode* node = Create("Varnelle (Spreads)");
    TKNode* out = Watch(node, "Output 1");
    Set(node, "Input 1", "5");
    EXPECT_THAT(Watched(out), ElementsAre(5));
    static_cast<TKBasicValuePin*>(node->GetPinByName("Output 1"))->SetValue(0, 99);
    EXPECT_THAT(Watched(out), ElementsAre(99));
    Set(node, "Input 1", "6");
    EXPECT_THAT(Watched(out), ElementsAre(6));
    // More input pins than output slices, read pin after pin: no mapping, the outputs stay.
    Set(node, "Input Count", "3");
    Set(node, "Output Sort", "Pin");
    Set(node, "Input 2", "7");
    EXPECT_THAT(Watched(out), ElementsAre(6));
}

}  // namespace
}  // namespace zarn::test
