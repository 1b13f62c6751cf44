#include "nodes/math/ComplexMath.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace zarn {

const TKComplex ComplexZero = Rect(0, 0);
const TKComplex ComplexOne = Rect(1, 0);
const TKComplex ComplexI = Rect(0, 1);
const TKComplex ComplexMinusI = Rect(0, -1);
const TKComplex ComplexHalfI = Rect(0, 0.5);
const TKComplex ComplexHalf = Rect(0.5, 0);

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double HalfPi = Pi / 2;
constexpr double TwoPi = 2 * Pi;
const double LnSqrtTwoPi = std::log(TwoPi) / 2;
constexpr std::int32_t BesselIterations = 35;
constexpr double BesselTolerance = 1e-20;
constexpr double Stirling[8] = {1.0 / 12,   -1.0 / 360,        1.0 / 1260, -1.0 / 1680,
                                1.0 / 1188, -691.0 / 360360.0, 1.0 / 156,  -3617.0 / 122400.0};
constexpr double Inf = std::numeric_limits<double>::infinity();
const double KQuietNaN = std::numeric_limits<double>::quiet_NaN();

TKComplex R(const TKComplex& Z) { return ComplexConvert(Z, cfRectangular); }
TKComplex Scale(const TKComplex& Z, double S) {
    const TKComplex r = R(Z);
    return Rect(r.A * S, r.B * S);
}
TKComplex Mul(const TKComplex& A, const TKComplex& B) { return ComplexMultiply(R(A), R(B)); }
TKComplex Div(const TKComplex& A, const TKComplex& B) { return ComplexDivide(R(A), R(B)); }
TKComplex Add(const TKComplex& A, const TKComplex& B) { return ComplexAdd(A, B); }
TKComplex Sub(const TKComplex& A, const TKComplex& B) { return ComplexSubtract(A, B); }
TKComplex Inv(const TKComplex& Z) { return Div(ComplexOne, Z); }

TKComplex Sin(const TKComplex& Z) {
    return Rect(std::sin(Z.A) * std::cosh(Z.B), std::cos(Z.A) * std::sinh(Z.B));
}
TKComplex Cos(const TKComplex& Z) {
    return Rect(std::cos(Z.A) * std::cosh(Z.B), -std::sin(Z.A) * std::sinh(Z.B));
}
TKComplex Sinh(const TKComplex& Z) {
    return Rect(std::sinh(Z.A) * std::cos(Z.B), std::cosh(Z.A) * std::sin(Z.B));
}
TKComplex Cosh(const TKComplex& Z) {
    return Rect(std::cosh(Z.A) * std::cos(Z.B), std::sinh(Z.A) * std::sin(Z.B));
}

// sqrt(1 - W^2)
TKComplex SqrtOneMinusSquare(const TKComplex& W) { return ComplexSqrt(Sub(ComplexOne, ComplexSqr(W))); }

}  // namespace

TKComplex ComplexConvert(const TKComplex& Z, TKComplexForm Form) {
    if (Z.Form == Form) return Z;
    if (std::isinf(Z.A) || std::isinf(Z.B))
        return Form == cfPolar ? ComplexSet(cfPolar, Inf, 0) : Rect(Inf, Inf);
    if (std::isnan(Z.A) || std::isnan(Z.B)) return Rect(KQuietNaN, KQuietNaN);
    if (Form == cfRectangular) return Rect(Z.A * std::cos(Z.B), Z.A * std::sin(Z.B));
    return ComplexSet(cfPolar, std::sqrt(Z.A * Z.A + Z.B * Z.B), std::atan2(Z.B, Z.A));
}

double FixAngle(double Theta) {
    const double t = (Theta + Pi) / TwoPi;
    return TwoPi * (t - std::floor(t)) - Pi;
}

double DeFuzz(double V) { return std::fabs(V) >= FuzzThreshold ? V : 0; }

TKComplex ComplexDeFuzz(const TKComplex& Z) {
    TKComplex r{Z.Form, DeFuzz(Z.A), DeFuzz(Z.B)};
    if (r.Form == cfPolar && r.A == 0) r.B = 0;
    return r;
}

bool ComplexIsZero(const TKComplex& Z) { return ComplexAbs(ComplexDeFuzz(Z)) == 0; }

TKComplex ComplexAdd(const TKComplex& A, const TKComplex& B) {
    const TKComplex a = R(A), b = R(B);
    return Rect(a.A + b.A, a.B + b.B);
}

TKComplex ComplexSubtract(const TKComplex& A, const TKComplex& B) {
    const TKComplex a = R(A), b = R(B);
    return Rect(a.A - b.A, a.B - b.B);
}

TKComplex ComplexMultiply(const TKComplex& A, const TKComplex& B) {
    if (A.Form == cfPolar) {
        const TKComplex b = ComplexConvert(B, cfPolar);
        return ComplexSet(cfPolar, A.A * b.A, FixAngle(A.B + b.B));
    }
    const TKComplex b = R(B);
    return Rect(A.A * b.A - A.B * b.B, A.A * b.B + A.B * b.A);
}

TKComplex ComplexDivide(const TKComplex& A, const TKComplex& B) {
    if (A.Form == cfPolar) {
        const TKComplex b = ComplexConvert(B, cfPolar);
        return ComplexSet(cfPolar, A.A / b.A, FixAngle(A.B - b.B));
    }
    const TKComplex b = R(B);
    const double d = b.A * b.A + b.B * b.B;
    return Rect((A.A * b.A + A.B * b.B) / d, (A.B * b.A - A.A * b.B) / d);
}

double ComplexAbs(const TKComplex& Z) { return Z.Form == cfPolar ? Z.A : std::sqrt(Z.A * Z.A + Z.B * Z.B); }
double ComplexAbsSqr(const TKComplex& Z) { return Z.Form == cfPolar ? Z.A * Z.A : Z.A * Z.A + Z.B * Z.B; }

TKComplex ComplexConjugate(const TKComplex& Z) {
    if (Z.Form == cfPolar) return ComplexSet(cfPolar, Z.A, FixAngle(-Z.B));
    return Rect(Z.A, -Z.B);
}

TKComplex ComplexLn(const TKComplex& Z) {
    const TKComplex p = ComplexConvert(Z, cfPolar);
    if (p.Form != cfPolar) return Rect(KQuietNaN, KQuietNaN);
    return Rect(std::log(p.A), FixAngle(p.B));
}

TKComplex ComplexExp(const TKComplex& Z) {
    const TKComplex z = R(Z);
    const double e = std::exp(z.A);
    return Rect(e * std::cos(z.B), e * std::sin(z.B));
}

TKComplex ComplexPower(const TKComplex& A, const TKComplex& B) {
    if (ComplexAbsSqr(R(A)) == 0) {
        if (ComplexAbsSqr(R(B)) == 0) throw EComplexZeroToZero();
        return ComplexZero;
    }
    return ComplexExp(Mul(B, ComplexLn(A)));
}

TKComplex ComplexSqr(const TKComplex& Z) {
    const TKComplex z = R(Z);
    return Rect(z.A * z.A - z.B * z.B, 2 * z.A * z.B);
}

TKComplex ComplexSqrt(const TKComplex& Z) {
    const TKComplex z = R(Z);
    const double r = std::sqrt(std::sqrt(z.A * z.A + z.B * z.B));
    const double theta = std::atan2(z.B, z.A) / 2;
    return Rect(r * std::cos(theta), r * std::sin(theta));
}

TKComplex ComplexTrans(std::int32_t Ordinal, const TKComplex& Z) {
    const TKComplex z = R(Z);
    const double x = z.A, y = z.B;
    switch (Ordinal) {
        case 0:
            return Sin(z);
        case 1:
            return Cos(z);
        case 2: {
            const double d = std::cosh(2 * y) + std::cos(2 * x);
            return Rect(std::sin(2 * x) / d, std::sinh(2 * y) / d);
        }
        case 3: {
            const double d = std::cosh(2 * y) - std::cos(2 * x);
            return Rect(std::sin(2 * x) / d, -std::sinh(2 * y) / d);
        }
        case 4:
            return Inv(Cos(z));
        case 5:
            return Inv(Sin(z));
        case 6:
            return Sinh(z);
        case 7:
            return Cosh(z);
        case 8: {
            const double d = std::cosh(2 * x) + std::cos(2 * y);
            return Rect(std::sinh(2 * x) / d, std::sin(2 * y) / d);
        }
        case 9: {
            const double d = std::cosh(2 * x) - std::cos(2 * y);
            return Rect(std::sinh(2 * x) / d, -std::sin(2 * y) / d);
        }
        case 10:
            return Inv(Cosh(z));
        case 11:
            return Inv(Sinh(z));
        default:
            // An ordinal outside the list: no value.
            return Rect(KQuietNaN, KQuietNaN);
    }
}

TKComplex ComplexInvTrans(std::int32_t Ordinal, const TKComplex& Z) {
    const TKComplex z = R(Z);
    switch (Ordinal) {
        case 0:  // -i ln(i z + sqrt(1 - z^2))
            return Mul(ComplexMinusI, ComplexLn(Add(Mul(ComplexI, z), SqrtOneMinusSquare(z))));
        case 1:  // pi/2 + i ln(i z + sqrt(1 - z^2))
            return Add(Rect(HalfPi, 0),
                       Mul(ComplexI, ComplexLn(Add(Mul(ComplexI, z), SqrtOneMinusSquare(z)))));
        case 2:  // (i/2) ln((i + z) / (i - z))
            return Mul(ComplexHalfI, ComplexLn(Div(Add(ComplexI, z), Sub(ComplexI, z))));
        case 3:  // (i/2) ln(((z - i) / z) / ((z + i) / z))
            if (ComplexIsZero(z)) return ComplexZero;
            return Mul(ComplexHalfI, ComplexLn(Div(Div(Sub(z, ComplexI), z), Div(Add(z, ComplexI), z))));
        case 4:  // pi/2 + i ln(i/z + sqrt(1 - 1/z^2))
            if (ComplexIsZero(z)) return Rect(Inf, Inf);
            return Add(Rect(HalfPi, 0),
                       Mul(ComplexI, ComplexLn(Add(Div(ComplexI, z), SqrtOneMinusSquare(Inv(z))))));
        case 5:  // -i ln(i/z + sqrt(1 - 1/z^2))
            if (ComplexIsZero(z)) return Rect(Inf, Inf);
            return Mul(ComplexMinusI, ComplexLn(Add(Div(ComplexI, z), SqrtOneMinusSquare(Inv(z)))));
        case 6:  // ln(z + sqrt(1 + z^2))
            return ComplexLn(Add(z, ComplexSqrt(Add(ComplexOne, ComplexSqr(z)))));
        case 7:  // ln(z + sqrt(z - 1) sqrt(z + 1))
            return ComplexLn(Add(z, Mul(ComplexSqrt(Sub(z, ComplexOne)), ComplexSqrt(Add(z, ComplexOne)))));
        case 8:  // (1/2) ln((1 + z) / (1 - z))
            return Mul(ComplexHalf, ComplexLn(Div(Add(ComplexOne, z), Sub(ComplexOne, z))));
        case 9: {  // (1/2) ln((1 + 1/z) / (1 - 1/z))
            const TKComplex w = Inv(z);
            return Mul(ComplexHalf, ComplexLn(Div(Add(ComplexOne, w), Sub(ComplexOne, w))));
        }
        case 10: {  // ln(1/z + sqrt(1/z - 1) sqrt(1/z + 1))
            const TKComplex w = Inv(z);
            return ComplexLn(Add(w, Mul(ComplexSqrt(Sub(w, ComplexOne)), ComplexSqrt(Add(w, ComplexOne)))));
        }
        case 11: {  // ln(1/z + sqrt(1 + 1/z^2))
            const TKComplex w = Inv(z);
            return ComplexLn(Add(w, ComplexSqrt(Add(ComplexOne, ComplexSqr(w)))));
        }
        default:
            return Rect(KQuietNaN, KQuietNaN);
    }
}

TKComplex ComplexSinc(const TKComplex& Z) { return Div(Sin(R(Z)), Z); }

namespace {

TKComplex BesselSeries(const TKComplex& Z, bool Alternating) {
    const TKComplex q = Scale(ComplexSqr(Z), 0.25);
    TKComplex sum = Alternating ? Sub(ComplexOne, q) : Add(ComplexOne, q);
    TKComplex term = q;
    for (std::int32_t k = 2; k <= BesselIterations; ++k) {
        term = Scale(Mul(term, q), 1.0 / (static_cast<double>(k) * k));
        sum = Alternating && k % 2 == 1 ? Sub(sum, term) : Add(sum, term);
        if (ComplexAbsSqr(term) < BesselTolerance) break;
    }
    return sum;
}

}  // namespace

TKComplex ComplexBesselI0(const TKComplex& Z) { return BesselSeries(Z, false); }
TKComplex ComplexBesselJ0(const TKComplex& Z) { return BesselSeries(Z, true); }

TKComplex ComplexLnGamma(const TKComplex& Z) {
    TKComplex z = R(Z);
    // Poles at 0, -1, -2, ...
    if (z.A <= 0 && DeFuzz(z.B) == 0 && DeFuzz(std::fabs(z.A - std::trunc(z.A))) == 0) return Rect(Inf, Inf);
    if (z.B < 0) return ComplexConjugate(ComplexLnGamma(ComplexConjugate(z)));
    // Far left of the axis the recursion to x >= 9 would not end in useful time.
    if (!(z.A > -1e7)) return Rect(KQuietNaN, KQuietNaN);
    // The recursion Gamma(z) = Gamma(z + n) / (z (z + 1) ... (z + n - 1)), as a loop.
    TKComplex lnProduct = ComplexZero;
    while (z.A < 9) {
        lnProduct = Add(lnProduct, ComplexLn(z));
        z = Add(z, ComplexOne);
    }
    const TKComplex inv = Inv(z);
    const TKComplex inv2 = Mul(inv, inv);
    TKComplex powers[8];
    powers[0] = inv;
    for (int k = 1; k < 8; ++k) powers[k] = Mul(powers[k - 1], inv2);
    TKComplex series = ComplexZero;
    for (int k = 7; k >= 0; --k) series = Add(series, Scale(powers[k], Stirling[k]));
    TKComplex result = Sub(Mul(Sub(z, ComplexHalf), ComplexLn(z)), z);
    result = Add(Add(result, Rect(LnSqrtTwoPi, 0)), series);
    return Sub(result, lnProduct);
}

TKComplex ComplexGamma(const TKComplex& Z) {
    const TKComplex g = ComplexLnGamma(Z);
    if (g.A >= 75) return Rect(Inf, Inf);
    if (g.A >= -200) return ComplexExp(g);
    return ComplexZero;
}

TKComplex ComplexSpecial(std::int32_t Ordinal, const TKComplex& Z) {
    switch (Ordinal) {
        case 0:
            return ComplexSinc(Z);
        case 1:
            return ComplexGamma(Z);
        case 2:
            return ComplexBesselI0(Z);
        case 3:
            return ComplexBesselJ0(Z);
        default:
            return Rect(KQuietNaN, KQuietNaN);
    }
}

}  // namespace zarn
