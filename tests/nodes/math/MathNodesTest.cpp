#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "core/pins/DynamicPinGroup.h"
#include "nodes/math/LogicNodes.h"
#include "nodes/math/MathNodes.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

constexpr double NaNValue = std::numeric_limits<double>::quiet_NaN();

// What the node browser and the node's full name show, and the order of registration.
TEST_F(ValueNodeTest, MathNodesRegisterInOrderWithTheirNamesCategoriesAndHelp) {
    struct Row {
        const char* FullName;
        const char* Help;
    };
    const Row rows[] = {
        {"Add (Value)", "Returns the sum of the inputs"},
        {"Subtract (Value)", "Subtracts one value from another"},
        {"Multiply (Value)", "Returns the product of the inputs"},
        {"Divide (Value)", "returns a divided by b"},
        {"Mod (Value)", "Returns the remainder when dividing a by b"},
        {"Log (Value)", "returns the logarithm of a with base b"},
        {"Min (Value)", "Returns the minimum of the inputs (use this as logical and)"},
        {"Max (Value)", "Returns the maximum of the inputs (use this as logical or)"},
        {"Power (Value)",
         "calculates the a raised to the bth power. complex results get returned as the real part."},
        {"NOT (Boolean)", "returns 0 if >0.5    1 if <=0.5"},
        {"AND (Boolean)", "slicewise operation: returns true (1) if all inputs are true (>0.5)"},
        {"OR (Boolean)", "slicewise operation: returns true (1) if one of the inputs is true (>0.5)"},
        {"XOR (Boolean)", "slicewise operation: interprets inputs as booleans (>0.5) and xors them."},
        {"LT (Value)", "returns 1 when a is less than b"},
        {"GT (Value)", "returns 1 when a is greater than b"},
        {"LE (Value)", "returns 1 when a is less or equal than b"},
        {"GE (Value)", "returns 1 when a is greater or equal than b"},
        {"EQ (Value)", "returns 1 when a is equal to b within the given tolerance"},
    };
    ASSERT_GE(GNodeFactory->Count(), 18);
    for (std::int32_t i = 0; i < 18; ++i) {
        const TKNodeClass* cls = GNodeFactory->GetNodeClass(i);
        const TKNodeInfo info = cls->GetNodeInfo();
        EXPECT_EQ(cls->GetClassFullName(), rows[i].FullName);
        EXPECT_EQ(info.Help, rows[i].Help) << rows[i].FullName;
        EXPECT_EQ(info.Version, "") << rows[i].FullName;
    }
    // The Boolean nodes name their category in their node info only.
    EXPECT_EQ(NodeClassOf<TKMultiBoolANDNode>().GetCategory(), "Value");
}

// Pins in creation order, by direction, as save and load see them.
TEST_F(ValueNodeTest, MathNodePinsAndDefaults) {
    auto names = [](const TKPinList& List) {
        std::vector<std::string> result;
        for (std::int32_t i = 0; i < List.Count(); ++i)
            if (List.Get(i)->GetEntryVisibility(0) != 0) result.push_back(List.Get(i)->GetName());
        return result;
    };
    TKNode* add = Create("Add (Value)");
    EXPECT_THAT(names(add->Inputs), ElementsAre("Input 1", "Input 2"));
    EXPECT_THAT(names(add->Outputs), ElementsAre("Output"));
    EXPECT_THAT(names(add->ConfigPins), ElementsAre("Descriptive Name", "Input Count"));
    EXPECT_EQ(ValuePin(add, "Input Count")->GetValue(0), 2);

    TKNode* eq = Create("EQ (Value)");
    EXPECT_THAT(names(eq->Inputs), ElementsAre("Input 1", "Input 2", "Epsilon"));
    EXPECT_THAT(names(eq->Outputs), ElementsAre("Output", "Inverse Output"));
    TKNode* divide = Create("Divide (Value)");
    EXPECT_THAT(names(divide->Inputs), ElementsAre("Input", "Input 2"));
    TKNode* notNode = Create("NOT (Boolean)");
    EXPECT_THAT(names(notNode->Inputs), ElementsAre("Input"));

    // Unconnected nodes compute from their defaults.
    struct Row {
        const char* FullName;
        double Output;
    };
    for (const Row& row : {Row{"Add (Value)", 0}, Row{"Subtract (Value)", 0}, Row{"Multiply (Value)", 1},
                           Row{"Mod (Value)", 0}, Row{"Power (Value)", 1}, Row{"Divide (Value)", 1},
                           Row{"Log (Value)", 0}, Row{"AND (Boolean)", 1}, Row{"OR (Boolean)", 0},
                           Row{"XOR (Boolean)", 0}, Row{"NOT (Boolean)", 1}, Row{"LT (Value)", 0},
                           Row{"LE (Value)", 1}, Row{"EQ (Value)", 1}}) {
        EXPECT_EQ(Read1(Create(row.FullName), "Output"), row.Output) << row.FullName;
    }
}

// Two operands through each node, with the rows where the rules matter.
TEST_F(ValueNodeTest, TwoOperandTable) {
    struct Row {
        const char* FullName;
        double A, B;
        double Expected;
    };
    // 1 + (2^-53 + 2^-105): a double addition rounds up to 1 + 2^-52; the
    // extended sum rounds to a tie first and then to even, 1 (as the FPU did).
    const double tiny = std::ldexp(1.0, -53) + std::ldexp(1.0, -105);
    const Row rows[] = {
        {"Add (Value)", 2, 3, 5},
        {"Add (Value)", 1, tiny, 1},
        {"Subtract (Value)", 2, 3, -1},
        {"Multiply (Value)", 2, 3, 6},
        {"Mod (Value)", 7, 3, 1},
        {"Mod (Value)", -1, 3, 2},
        {"Mod (Value)", 1, -3, -2},
        {"Mod (Value)", 5.5, 2, 1.5},
        {"Mod (Value)", 3, 0, NaNValue},
        {"Power (Value)", 0, 0, 1},
        {"Power (Value)", 0, -1, 1.7e308},
        {"Power (Value)", 0, 2, 0},
        {"Power (Value)", -2, 3, -8},
        {"Power (Value)", -2, 2, 4},
        {"Power (Value)", -8, 1.0 / 3.0, 2},
        {"Power (Value)", 1, 5.5, 1},
        {"Power (Value)", 1, NaNValue, 1},
        {"Power (Value)", 2, 10, 1024},
        {"Divide (Value)", 1, 1e-40, 1e40},
        {"Divide (Value)", 1, 4, 0.25},
        {"Log (Value)", 8, 2, 3},
        {"Log (Value)", 5, 1, 0},
        {"Log (Value)", 5, 0, 1.7e308},
        {"Log (Value)", 0, 2, -1.7e308},
        {"Log (Value)", -3, 2, -1.7e308},
        {"Log (Value)", NaNValue, 2, -1.7e308},
        {"Log (Value)", 4, -2, 2},
        {"Log (Value)", 3, -3, -1},
        {"Max (Value)", 1, 2, 2},
        {"Max (Value)", NaNValue, 1, 1},
        {"Max (Value)", 1, NaNValue, NaNValue},
        {"Min (Value)", 1, 2, 1},
        {"Min (Value)", NaNValue, 1, NaNValue},
        {"Min (Value)", 1, NaNValue, 1},
        {"LT (Value)", 1, 2, 1},
        {"LT (Value)", 2, 2, 0},
        {"LE (Value)", 2, 2, 1},
        {"GT (Value)", 3, 2, 1},
        {"GE (Value)", 2, 2, 1},
        {"LT (Value)", NaNValue, 1, 1},
        {"LE (Value)", 1, NaNValue, 1},
        {"GT (Value)", NaNValue, 1, 0},
        {"GE (Value)", 1, NaNValue, 0},
        {"AND (Boolean)", 0.5, 1, 1},
        {"AND (Boolean)", 0.4999, 1, 0},
        {"OR (Boolean)", 0.4999, 0, 0},
        {"OR (Boolean)", 0, 0.5, 1},
        {"XOR (Boolean)", 1, 1, 0},
        {"XOR (Boolean)", 1, 0, 1},
        {"AND (Boolean)", NaNValue, 1, 0},
    };
    for (const Row& row : rows) {
        TKNode* node = Create(row.FullName);
        const bool twoFixed = node->GetPinByName("Input 1") == nullptr;
        SetValues(node, twoFixed ? "Input" : "Input 1", {row.A});
        SetValues(node, "Input 2", {row.B});
        const double result = Read1(node, "Output");
        EXPECT_TRUE(SameValue(result, row.Expected))
            << row.FullName << " of " << row.A << " and " << row.B << " gave " << result;
    }
}

TEST_F(ValueNodeTest, NotReadsHalfAsTrue) {
    TKNode* node = Create("NOT (Boolean)");
    for (auto [in, out] : {std::pair{0.5, 0.0}, {0.4999, 1.0}, {1.0, 0.0}, {-3.0, 1.0}, {NaNValue, 1.0}}) {
        SetValues(node, "Input", {in});
        EXPECT_EQ(Read1(node, "Output"), out) << in;
    }
}

TEST_F(ValueNodeTest, SlicesWrapPerInputAndAnEmptyInputEmptiesTheOutput) {
    TKNode* add = Create("Add (Value)");
    Set(add, "Input 1", "1,2,3");
    Set(add, "Input 2", "10,20,30,40,50");
    // Slice 3 adds Input 1[0] and Input 2[3].
    EXPECT_THAT(Read(add, "Output"), ElementsAre(11, 22, 33, 41, 52));
    // One slice short of the output: the last slice wraps too.
    Set(add, "Input 2", "10,20,30,40");
    EXPECT_THAT(Read(add, "Output"), ElementsAre(11, 22, 33, 41));
    Set(add, "Input Count", "3");
    Set(add, "Input 3", "100,200");
    EXPECT_THAT(Read(add, "Output"), ElementsAre(111, 222, 133, 241));
    SetEmpty(add, "Input 2");
    EXPECT_TRUE(Read(add, "Output").empty());
}

TEST_F(ValueNodeTest, InputCountChainsTheOperationLeftToRight) {
    TKNode* subtract = Create("Subtract (Value)");
    Set(subtract, "Input Count", "3");
    Set(subtract, "Input 1", "10");
    Set(subtract, "Input 2", "3");
    Set(subtract, "Input 3", "2");
    EXPECT_EQ(Read1(subtract, "Output"), 5);

    TKNode* power = Create("Power (Value)");
    Set(power, "Input Count", "3");
    Set(power, "Input 1", "2");
    Set(power, "Input 2", "3");
    Set(power, "Input 3", "2");
    EXPECT_EQ(Read1(power, "Output"), 64);

    TKNode* mod = Create("Mod (Value)");
    Set(mod, "Input Count", "3");
    Set(mod, "Input 1", "17");
    Set(mod, "Input 2", "7");
    Set(mod, "Input 3", "2");
    EXPECT_EQ(Read1(mod, "Output"), 1);
}

TEST_F(ValueNodeTest, ChainedComparisonsHoldForEveryNeighbouringPair) {
    struct Row {
        const char* FullName;
        const char* A;
        const char* B;
        const char* C;
        std::vector<double> Expected;
    };
    const Row rows[] = {
        {"LT (Value)", "1", "2", "2", {0}},
        {"LE (Value)", "1", "2", "2", {1}},
        {"LT (Value)", "1", "2", "3", {1}},
        {"GT (Value)", "3,3", "2,4", "1", {1, 0}},
        {"GE (Value)", "3", "3", "3,4", {1, 0}},
        // A false pair stays false whatever a NaN later gives.
        {"LT (Value)", "2", "1", "NAN", {0}},
    };
    for (const Row& row : rows) {
        TKNode* node = Create(row.FullName);
        Set(node, "Input Count", "3");
        Set(node, "Input 1", row.A);
        Set(node, "Input 2", row.B);
        Set(node, "Input 3", row.C);
        EXPECT_EQ(Read(node, "Output"), row.Expected) << row.FullName << " " << row.A << " " << row.B << " " << row.C;
    }
}

TEST_F(ValueNodeTest, BooleanNodesOverManyInputs) {
    TKNode* andNode = Create("AND (Boolean)");
    TKNode* orNode = Create("OR (Boolean)");
    TKNode* xorNode = Create("XOR (Boolean)");
    for (TKNode* node : {andNode, orNode, xorNode}) {
        Set(node, "Input Count", "3");
        Set(node, "Input 1", "1,1,0,0");
        Set(node, "Input 2", "1,0,0,1");
        Set(node, "Input 3", "1,1,0,1");
    }
    EXPECT_THAT(Read(andNode, "Output"), ElementsAre(1, 0, 0, 0));
    EXPECT_THAT(Read(orNode, "Output"), ElementsAre(1, 1, 0, 1));
    EXPECT_THAT(Read(xorNode, "Output"), ElementsAre(1, 0, 0, 0));
}

TEST_F(ValueNodeTest, DivisionByAlmostZeroKeepsTheSlice) {
    TKNode* node = Create("Divide (Value)");
    Set(node, "Input", "1,3");
    Set(node, "Input 2", "2,4");
    EXPECT_THAT(Read(node, "Output"), ElementsAre(0.5, 0.75));
    Set(node, "Input 2", "0,1e-60");
    EXPECT_THAT(Read(node, "Output"), ElementsAre(0.5, 0.75));
    Set(node, "Input 2", "1e-40,-1e-49");
    EXPECT_THAT(Read(node, "Output"), ElementsAre(1e40, -3e49));
}

TEST_F(ValueNodeTest, EqualWithinEpsilonAndItsInverse) {
    struct Row {
        double A, B, Epsilon;
        double Output, Inverse;
    };
    const Row rows[] = {
        {1, 1.0005, 0.001, 1, 0},
        {1, 1.0005, 0, 0, 1},
        {2, 2, 0, 1, 0},
        {NaNValue, 2, 0, 1, 0},
        {1, 3, 2, 1, 0},
    };
    TKNode* node = Create("EQ (Value)");
    for (const Row& row : rows) {
        SetValues(node, "Input 1", {row.A});
        SetValues(node, "Input 2", {row.B});
        SetValues(node, "Epsilon", {row.Epsilon});
        EXPECT_EQ(Read1(node, "Output"), row.Output) << row.A << " " << row.B << " " << row.Epsilon;
        EXPECT_EQ(Slices(node, "Inverse Output"), std::vector<double>{row.Inverse});
    }
}

// Evaluated once a frame: the second output of EQ is ready when the first was pulled.
TEST_F(ValueNodeTest, BothOutputsOfEqualAreComputedByOnePull) {
    auto* node = static_cast<TKEqualNode*>(Create("EQ (Value)"));
    Set(node, "Input 1", "1,2,3");
    Set(node, "Input 2", "1,5,3");
    Frame();
    node->OutputPin->Update(true);
    EXPECT_TRUE(node->InverseOutputPin->IsEvaluated());
    EXPECT_THAT(Slices(node, "Inverse Output"), ElementsAre(0, 1, 0));
}

// A linked chain: the values travel in place, changes reach the end in the next frame.
TEST_F(ValueNodeTest, LinkedNodesComputeFromTheirSources) {
    TKNode* a = Create("Add (Value)");
    TKNode* b = Create("Multiply (Value)");
    Set(a, "Input 1", "1,2");
    Set(a, "Input 2", "10");
    Set(b, "Input 2", "2");
    ASSERT_TRUE(Pin(a, "Output")->SetLink(Pin(b, "Input 1"), nullptr, true));
    EXPECT_THAT(Read(b, "Output"), ElementsAre(22, 24));
    Set(a, "Input 2", "20");
    EXPECT_THAT(Read(b, "Output"), ElementsAre(42, 44));
}

TEST_F(ValueNodeTest, InputCountAddsAndRemovesPinsAtTheEndKeepingLinks) {
    TKNode* source = Create("Add (Value)");
    auto* node = static_cast<TKAdditionNode*>(Create("Add (Value)"));
    Set(source, "Input 1", "5");
    ASSERT_TRUE(Pin(source, "Output")->SetLink(Pin(node, "Input 2"), nullptr, true));
    Set(node, "Input Count", "4");
    ASSERT_EQ(node->InputGroup->GetPinCount(), 4);
    EXPECT_EQ(node->InputGroup->GetPin(3)->GetName(), "Input 4");
    Set(node, "Input 4", "100");
    EXPECT_EQ(Read1(node, "Output"), 105);
    Set(node, "Input Count", "0");  // raised to the minimum
    EXPECT_EQ(node->InputGroup->GetPinCount(), 2);
    EXPECT_TRUE(Pin(node, "Input 2")->IsConnected());
    EXPECT_EQ(Read1(node, "Output"), 5);
}

}  // namespace
}  // namespace zarn::test
