#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "nodes/math/MathNodes.h"
#include "nodes/math/SliceLoops.h"

namespace zarn::test {
namespace {

// The column loops take a four-slices-a-step path over __restrict pointers
// when the output shares no memory with an input and no input wraps. Each
// case here runs the loops on one buffer against the one-slice-at-a-time
// definition (slice i reads element i mod N, in order from From to To; an
// input of one slice is read once, before the first slice is written) and
// compares the bits: equal lengths, shorter and wrapping inputs, a single
// slice, empty inputs, ranges that start inside the spread, and outputs that
// are an input or overlap one by a few slices.

constexpr double KNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double KInf = std::numeric_limits<double>::infinity();

// Values with the awkward cases among them: NaN, infinities, signed zeros,
// a denormal, sums that round twice in extended precision.
std::vector<double> Values(std::size_t Count, int Seed) {
    const double specials[] = {KNaN, KInf, -KInf, -0.0, 0.0, 4.9e-324, 1e308, 1.0 + 0x1p-52, 0x1p-11, 3.5};
    std::vector<double> v(Count);
    for (std::size_t i = 0; i < Count; ++i)
        v[i] = (i + static_cast<std::size_t>(Seed)) % 3 == 0 ? specials[(i * 7 + static_cast<std::size_t>(Seed)) % 10]
                                                           : (static_cast<double>(i) - 7.25) * (Seed + 0.3);
    return v;
}

bool SameBits(const std::vector<double>& A, const std::vector<double>& B) {
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (std::bit_cast<std::uint64_t>(A[i]) != std::bit_cast<std::uint64_t>(B[i])) return false;
    return true;
}

// Where the inputs sit relative to the output in one buffer.
enum class TKPlace { Apart, SameAsOutput, OverlapsBelow, OverlapsAbove };

struct TKLoopCase {
    const char* Name;
    std::int32_t Count;  // the output's slices
    std::int32_t NA, NB;  // the inputs' slices
    std::int32_t From, To;
    TKPlace PlaceA, PlaceB;
};

const TKLoopCase KLoopCases[] = {
    {"equal lengths", 37, 37, 37, 0, 36, TKPlace::Apart, TKPlace::Apart},
    {"equal lengths, a range inside", 37, 37, 37, 5, 30, TKPlace::Apart, TKPlace::Apart},
    {"fewer than four slices", 3, 3, 3, 0, 2, TKPlace::Apart, TKPlace::Apart},
    {"longer inputs", 10, 23, 40, 0, 9, TKPlace::Apart, TKPlace::Apart},
    {"second input wraps", 37, 37, 5, 0, 36, TKPlace::Apart, TKPlace::Apart},
    {"first input wraps", 37, 6, 37, 3, 36, TKPlace::Apart, TKPlace::Apart},
    {"both wrap", 37, 4, 7, 0, 36, TKPlace::Apart, TKPlace::Apart},
    {"single-slice second input", 37, 37, 1, 0, 36, TKPlace::Apart, TKPlace::Apart},
    {"single-slice first input", 37, 1, 37, 2, 36, TKPlace::Apart, TKPlace::Apart},
    {"single slices", 1, 1, 1, 0, 0, TKPlace::Apart, TKPlace::Apart},
    {"empty first input", 9, 0, 9, 0, 8, TKPlace::Apart, TKPlace::Apart},
    {"empty second input", 9, 9, 0, 0, 8, TKPlace::Apart, TKPlace::Apart},
    {"empty range", 9, 9, 9, 4, 3, TKPlace::Apart, TKPlace::Apart},
    {"output is the first input", 37, 37, 37, 0, 36, TKPlace::SameAsOutput, TKPlace::Apart},
    {"output is the second input", 37, 37, 37, 0, 36, TKPlace::Apart, TKPlace::SameAsOutput},
    {"output is both inputs", 37, 37, 37, 0, 36, TKPlace::SameAsOutput, TKPlace::SameAsOutput},
    {"output one slice above an input", 37, 37, 37, 0, 36, TKPlace::OverlapsBelow, TKPlace::Apart},
    {"output three slices below an input", 37, 37, 37, 0, 36, TKPlace::Apart, TKPlace::OverlapsAbove},
    {"output is a single-slice input", 37, 37, 1, 0, 36, TKPlace::Apart, TKPlace::SameAsOutput},
};

// One buffer: the output at KOut, the inputs where their case puts them.
struct TKLoopBuffer {
    static constexpr std::size_t KOut = 100;
    explicit TKLoopBuffer(const TKLoopCase& C) : Data(Values(300, 1)) {
        A = Place(C.PlaceA, 200);
        B = Place(C.PlaceB, 250);
    }
    std::size_t Place(TKPlace P, std::size_t Apart) const {
        switch (P) {
            case TKPlace::SameAsOutput: return KOut;
            case TKPlace::OverlapsBelow: return KOut - 1;
            case TKPlace::OverlapsAbove: return KOut + 3;
            case TKPlace::Apart: break;
        }
        return Apart;
    }
    double* Out() { return Data.data() + KOut; }
    std::vector<double> Data;
    std::size_t A = 0, B = 0;
};

std::size_t Wrap(std::int32_t I, std::int32_t N) { return static_cast<std::size_t>(I % N); }

// Slice I of the input at Data[At] with N slices; a single slice as it was before the loop.
struct TKColumn {
    TKColumn(const std::vector<double>& Data, std::size_t At, std::int32_t N)
        : FData(Data), FAt(At), FN(N), FFirst(N > 0 ? Data[At] : 0) {}
    double operator[](std::int32_t I) const { return FN == 1 ? FFirst : FData[FAt + Wrap(I, FN)]; }
    const std::vector<double>& FData;
    std::size_t FAt;
    std::int32_t FN;
    double FFirst;
};

template <typename TOp>
void ExpectLoopsMatchTheDefinition(const char* OpName, TOp Op) {
    for (const TKLoopCase& c : KLoopCases) {
        SCOPED_TRACE(std::string(OpName) + ": " + c.Name);
        // Out[i] := Op(A[i mod NA], B[i mod NB])
        TKLoopBuffer fast(c), slow(c);
        BinaryColumns(fast.Out(), fast.Data.data() + fast.A, c.NA, fast.Data.data() + fast.B, c.NB, c.From, c.To,
                      Op);
        if (c.NA > 0 && c.NB > 0) {
            const TKColumn a(slow.Data, slow.A, c.NA), b(slow.Data, slow.B, c.NB);
            for (std::int32_t i = c.From; i <= c.To; ++i) slow.Out()[i] = Op(a[i], b[i]);
        }
        EXPECT_TRUE(SameBits(fast.Data, slow.Data)) << "BinaryColumns";

        // Out[i] := Op(Out[i], B[i mod NB])
        TKLoopBuffer fast2(c), slow2(c);
        CombineColumn(fast2.Out(), fast2.Data.data() + fast2.B, c.NB, c.From, c.To, Op);
        if (c.NB > 0) {
            const TKColumn b(slow2.Data, slow2.B, c.NB);
            for (std::int32_t i = c.From; i <= c.To; ++i) slow2.Out()[i] = Op(slow2.Out()[i], b[i]);
        }
        EXPECT_TRUE(SameBits(fast2.Data, slow2.Data)) << "CombineColumn";

        // Out[i] := Op(A[i mod NA], 0.5)
        const auto unary = [Op](double X) { return Op(X, 0.5); };
        TKLoopBuffer fast3(c), slow3(c);
        ApplyColumn(fast3.Out(), fast3.Data.data() + fast3.A, c.NA, c.From, c.To, unary);
        if (c.NA > 0) {
            const TKColumn a(slow3.Data, slow3.A, c.NA);
            for (std::int32_t i = c.From; i <= c.To; ++i) slow3.Out()[i] = unary(a[i]);
        }
        EXPECT_TRUE(SameBits(fast3.Data, slow3.Data)) << "ApplyColumn";
    }
}

TEST(SliceLoopsTest, EveryPathGivesTheBitsOfTheSliceBySliceDefinition) {
    ExpectLoopsMatchTheDefinition("Add", [](double A, double B) { return TKAddOperation::Combine(A, B); });
    ExpectLoopsMatchTheDefinition("Multiply", [](double A, double B) { return TKMultiplyOperation::Combine(A, B); });
    ExpectLoopsMatchTheDefinition("Max", [](double A, double B) { return TKMaximumOperation::Combine(A, B); });
    ExpectLoopsMatchTheDefinition("Min", [](double A, double B) { return TKMinimumOperation::Combine(A, B); });
    ExpectLoopsMatchTheDefinition("double sum", [](double A, double B) { return A + B; });
    ExpectLoopsMatchTheDefinition("at least", [](double A, double B) { return A >= B ? 1.0 : 0.0; });
}

// Max and Min keep their NaN rules on the vector path: Max answers the second
// operand and Min the first whenever the pair is unordered, and a tie of
// signed zeros gives Max the second and Min the second.
TEST(SliceLoopsTest, MaxAndMinKeepTheirOperandOrderOnLongSpreads) {
    const std::vector<double> a = {KNaN, 1.0, KNaN, -0.0, 0.0, -KInf, 2.0, 5.0};
    const std::vector<double> b = {1.0, KNaN, KNaN, 0.0, -0.0, 3.0, KInf, -1.0};
    std::vector<double> out(a.size());
    BinaryColumns(out.data(), a.data(), 8, b.data(), 8, 0, 7,
                  [](double X, double Y) { return TKMaximumOperation::Combine(X, Y); });
    EXPECT_TRUE(SameBits(out, {1.0, KNaN, KNaN, 0.0, -0.0, 3.0, KInf, 5.0}));
    BinaryColumns(out.data(), a.data(), 8, b.data(), 8, 0, 7,
                  [](double X, double Y) { return TKMinimumOperation::Combine(X, Y); });
    EXPECT_TRUE(SameBits(out, {KNaN, 1.0, KNaN, 0.0, -0.0, -KInf, 2.0, -1.0}));
}

}  // namespace
}  // namespace zarn::test
