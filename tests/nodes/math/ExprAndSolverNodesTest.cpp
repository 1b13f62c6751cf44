#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "core/pins/StringPin.h"
#include "nodes/math/DFTNode.h"
#include "nodes/math/ExprEngine.h"
#include "nodes/math/ExprNode.h"
#include "nodes/math/SolverNodes.h"
#include "utils/Random.h"

namespace zarn::test {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;

TEST(ExprEngine, OperatorsFunctionsAndErrors) {
    auto engine = CreateExprEngine();
    double a = 1, b = 3, x = 0.5;
    engine->DefineVariable("a", &a);
    engine->DefineVariable("b", &b);
    engine->DefineVariable("x", &x);
    engine->SetSimplify(true);
    struct Row {
        const char* Term;
        double Expected;
    };
    const Row rows[] = {
        {"a+b*2", 7},
        {"SIN(X)", std::sin(0.5)},
        {"2^3^2", 512},
        {"-2^2", -4},
        {"7 div 2", 3},
        {"7 mod 3", 1},
        {"3!", 6},
        {"50%", 0.5},
        {"++a", 2},
        {"a <> b", 1},
        {"a = 1", 1},
        {"2 in 3", 1},
        {"not 0", 1},
        {"1 and 0 or 1", 1},
        {"1 xor 1", 0},
        {"if(a > 2, 10, 20)", 20},
        {"logN(2, 8)", 3},
        {"max(a, b) + min(a,b)", 4},
        {"intpower(2, 3.7)", 8},
        {"radtodeg(pi)", 180},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(engine->Evaluate(engine->Compile(r.Term)), r.Expected, 1e-12) << r.Term;
    // The same text compiles once.
    const std::int32_t count = engine->ExpressionCount();
    EXPECT_EQ(engine->Compile("a+b*2"), 0);
    EXPECT_EQ(engine->ExpressionCount(), count);
    // Variables are read at evaluation; := writes them.
    const std::int32_t sum = engine->Compile("a+b");
    b = 10;
    EXPECT_EQ(engine->Evaluate(sum), 11);
    EXPECT_EQ(engine->Evaluate(engine->Compile("b := 4")), 4);
    EXPECT_EQ(b, 4);
    // Compiling draws nothing from the generator; evaluating random does.
    GRandom.SetSeed(5);
    const std::int32_t chance = engine->Compile("random * 0 + random");
    EXPECT_EQ(GRandom.GetSeed(), 5u);
    engine->Evaluate(chance);
    EXPECT_NE(GRandom.GetSeed(), 5u);

    // Long terms compile; terms nested beyond reason are refused like any
    // other bad term instead of exhausting the stack.
    std::string ones = "1";
    for (int i = 1; i < 1000; ++i) ones += "+1";
    EXPECT_EQ(engine->Evaluate(engine->Compile(ones)), 1000);
    const std::string deepBrackets = std::string(20000, '(') + "1" + std::string(20000, ')');
    const std::string manySigns = std::string(100000, '-') + "1";
    const std::string manyNots = [] {
        std::string t;
        for (int i = 0; i < 20000; ++i) t += "not ";
        return t + "a";
    }();
    std::string longChain = "a";
    for (int i = 0; i < 20000; ++i) longChain += "*a";
    for (const std::string& bad : {std::string("a+"), std::string("(a"), std::string("a)"),
                                   std::string("sin(a, b)"), std::string("foo"), std::string("1 2"),
                                   std::string("max(1)"), deepBrackets, manySigns, manyNots, longChain}) {
        try {
            engine->Compile(bad);
            ADD_FAILURE() << bad.substr(0, 40) << " compiled";
        } catch (const EKExpressionError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Error in math expression: ", 0), 0u) << bad.substr(0, 40);
        }
    }
}

TEST_F(ValueNodeTest, ExprCompilesTermsAndKeepsItsOutputOnABadTerm) {
    TKNode* expr = Create("Expr (Value)");
    Set(expr, "A", "1");
    Set(expr, "B", "3");
    Set(expr, "Term", "a+b*2");
    EXPECT_EQ(Read1InFrame(expr, "Output"), 7);
    Set(expr, "B", "2");
    TKPin* termPin = Pin(expr, "Term");
    termPin->ForceSliceCount(2);
    termPin->SetSliceText(0, "a");
    termPin->SetSliceText(1, "b");
    EXPECT_THAT(ReadInFrame(expr, "Output"), ElementsAre(1, 2));
    termPin->ForceSliceCount(1);
    termPin->SetSliceText(0, "a+");
    EXPECT_THAT(ReadInFrame(expr, "Output"), ElementsAre(1));
    EXPECT_EQ(Pin(expr, "Term")->GetValuesText(), "0+0");

    // 100,000 slices of one term: one compiled program.
    auto* node = static_cast<TKExpressionNode*>(expr);
    TKPin* term = Pin(expr, "Term");
    term->SetValuesText("x*2");
    term->ForceSliceCount(100000);
    std::vector<double> xs(100000);
    for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = static_cast<double>(i);
    SetValues(expr, "X", xs);
    const std::vector<double> out = ReadInFrame(expr, "Output");
    ASSERT_EQ(out.size(), 100000u);
    EXPECT_EQ(out[99999], 199998);
    EXPECT_EQ(node->Parser->ExpressionCount(), 1);
}

TEST_F(ValueNodeTest, QuadraticEquationTable) {
    struct Row {
        const char *A, *B, *C;
        double X1, X2, Count;
    };
    const Row rows[] = {{"1", "-3", "2", 2, 1, 2},         {"1", "2", "1", -1, 1, 1},
                        {"1", "0", "1", -1, 1, 0},         {"0", "2", "-4", 2, 1, 1},
                        {"0", "0", "0", 2, 1, 2147483647}, {"0", "0", "5", 2, 1, 0}};
    TKNode* node = Create("QuadraticEquation (Value)");
    for (const Row& r : rows) {
        Set(node, "a", r.A);
        Set(node, "b", r.B);
        Set(node, "c", r.C);
        EXPECT_EQ(Read1InFrame(node, "Solution Count"), r.Count) << r.A << r.B << r.C;
        EXPECT_EQ(Peek(node, "x1")[0], r.X1) << r.A << r.B << r.C;
        EXPECT_EQ(Peek(node, "x2")[0], r.X2) << r.A << r.B << r.C;
    }
}

TEST(TwoBoneIK, KneesOutOfReachAndTooClose) {
    double k1[2], k2[2];
    ASSERT_TRUE(TwoBoneKnees(1, 1, 1, 1, k1, k2));
    EXPECT_NEAR(k1[0], 0, 1e-12);
    EXPECT_NEAR(k1[1], 1, 1e-12);
    EXPECT_NEAR(k2[0], 1, 1e-12);
    EXPECT_NEAR(k2[1], 0, 1e-12);
    ASSERT_TRUE(TwoBoneKnees(1, 1, 3, 0, k1, k2));
    EXPECT_EQ(k1[0], 1);
    EXPECT_EQ(k2[0], 1);
    EXPECT_FALSE(TwoBoneKnees(1, 3, 0.1f, 0, k1, k2));
    EXPECT_FALSE(TwoBoneKnees(1, 1, 0, 0, k1, k2));
}

TEST_F(ValueNodeTest, DFTOfACosineAndItsSizes) {
    TKNode* dft = Create("DFT (Value)");
    Set(dft, "Input", "1,0,-1,0,1,0,-1,0");
    EXPECT_THAT(ReadInFrame(dft, "Output"), Pointwise(DoubleNear(1e-6), {0.0, 1.0, 0.0, 0.0}));
    Set(dft, "Input", "2,2,2,2,2,2");
    EXPECT_THAT(ReadInFrame(dft, "Output"), Pointwise(DoubleNear(1e-6), {0.0, 0.0, 0.0}));
    for (auto [text, bins] : {std::pair{"1,2,3", 1u}, {"1,2,3,4,5", 2u}}) {
        Set(dft, "Input", text);
        EXPECT_EQ(ReadInFrame(dft, "Output").size(), bins) << text;
    }
    SetEmpty(dft, "Input");
    EXPECT_TRUE(ReadInFrame(dft, "Output").empty());
}

TEST(DFTPaths, FastTransformEqualsTheDirectSum) {
    std::vector<double> x(4096);
    std::uint32_t seed = 99;
    for (double& v : x) {
        seed = seed * 134775813u + 1u;
        v = seed * 0x1p-32 - 0.5;
    }
    const TKDFTArray direct = ComputeDFT(x.data(), 4096, 2048);
    const TKDFTArray fast = ComputeDFTFast(x.data(), 4096, 2048);
    ASSERT_EQ(direct.size(), fast.size());
    for (std::size_t j = 0; j < direct.size(); ++j) EXPECT_NEAR(direct[j], fast[j], 1e-4) << j;
}

}  // namespace
}  // namespace zarn::test
