#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "nodes/math/ComplexMath.h"

namespace zarn::test {
namespace {

TEST(ComplexLibrary, BranchCutsAndSpecialValues) {
    struct Row {
        const char* What;
        TKComplex Got;
        double Re, Im;
    };
    const double pi = std::numbers::pi;
    const Row rows[] = {
        {"ln(-1)", ComplexLn(Rect(-1, 0)), 0, -pi},
        {"sqrt(-1)", ComplexSqrt(Rect(-1, 0)), 0, 1},
        {"sqrt(-4)", ComplexSqrt(Rect(-4, 0)), 0, 2},
        {"0^2", ComplexPower(Rect(0, 0), Rect(2, 0)), 0, 0},
        {"(-1)^0.5", ComplexPower(Rect(-1, 0), Rect(0.5, 0)), 0, -1},
        {"arccot(0)", ComplexInvTrans(3, Rect(0, 0)), 0, 0},
        {"gamma(5)", ComplexGamma(Rect(5, 0)), 24, 0},
        {"gamma(0.5)", ComplexGamma(Rect(0.5, 0)), std::sqrt(pi), 0},
        {"J0(0)", ComplexBesselJ0(Rect(0, 0)), 1, 0},
        {"I0(1)", ComplexBesselI0(Rect(1, 0)), 1.2660658777520082, 0},
        {"sin(i)", ComplexTrans(0, Rect(0, 1)), 0, std::sinh(1.0)},
        {"arcsin(sin(0.3))", ComplexInvTrans(0, ComplexTrans(0, Rect(0.3, 0))), 0.3, 0},
    };
    for (const Row& r : rows) {
        const TKComplex z = ComplexConvert(r.Got, cfRectangular);
        EXPECT_NEAR(z.A, r.Re, 1e-9) << r.What;
        EXPECT_NEAR(z.B, r.Im, 1e-9) << r.What;
    }
    EXPECT_THROW(ComplexPower(Rect(0, 0), Rect(0, 0)), EComplexZeroToZero);
    for (const TKComplex& pole :
         {ComplexGamma(Rect(0, 0)), ComplexGamma(Rect(-2, 0)), ComplexInvTrans(4, Rect(0, 0))})
        EXPECT_TRUE(std::isinf(pole.A) && std::isinf(pole.B));
    EXPECT_TRUE(std::isnan(ComplexSinc(Rect(0, 0)).A));
    const TKComplex bad = ComplexTrans(99, Rect(1, 1));
    EXPECT_TRUE(std::isnan(bad.A) && std::isnan(bad.B));
    const TKComplex q = ComplexDivide(Rect(1, 1), Rect(0, 0));
    EXPECT_TRUE(std::isnan(q.A) && std::isnan(q.B));
}

TEST_F(ValueNodeTest, ComplexNodesPinOrderArgAndPowerError) {
    TKNode* mul = Create("Multiply (Complex)");
    Set(mul, "Input Count", "3");
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < mul->Inputs.Count(); ++i)
        if (mul->Inputs.Get(i)->GetEntryVisibility(0) != 0) names.push_back(mul->Inputs.Get(i)->GetName());
    EXPECT_THAT(names, ::testing::ElementsAre("Input Real 1", "Input Imaginary 1", "Input Real 2",
                                              "Input Imaginary 2", "Input Real 3", "Input Imaginary 3"));
    Set(mul, "Input Real 1", "0");
    Set(mul, "Input Imaginary 1", "1");
    Set(mul, "Input Real 2", "0");
    Set(mul, "Input Imaginary 2", "1");
    Set(mul, "Input Real 3", "2");
    EXPECT_EQ(Read1(mul, "Output Real"), -2);

    TKNode* arg = Create("Arg (Complex)");
    Set(arg, "Input Real", "-1");
    EXPECT_DOUBLE_EQ(Read1(arg, "Output"), std::numbers::pi);

    TKNode* power = Create("Power (Complex)");
    Set(power, "Input Real 1", "0");
    Set(power, "Input Real 2", "0");
    Read(power, "Output Real");
    bool logged = false;
    for (const auto& e : FLog->Entries) logged = logged || e.second.find("Power") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace zarn::test
