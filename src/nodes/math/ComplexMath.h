// Complex arithmetic and elementary and special functions, for the "Complex"
// nodes. A value is held in rectangular (real, imaginary) or polar (modulus,
// angle in radians) form; the functions answer rectangular values unless
// stated. Branch cuts are those of ComplexSqrt (the angle halved from
// (-pi, pi]) and ComplexLn (imaginary part in [-pi, pi), so ln(-1) is
// (0, -pi)): not those of std::complex.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace zarn {

enum TKComplexForm : std::uint8_t { cfPolar = 0, cfRectangular = 1 };

struct TKComplex {
    TKComplexForm Form = cfRectangular;
    double A = 0;  // real part or modulus
    double B = 0;  // imaginary part or angle
};

class EComplexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// 0 raised to 0: message "Power".
class EComplexZeroToZero : public EComplexError {
public:
    EComplexZeroToZero() : EComplexError("Power") {}
};

inline TKComplex ComplexSet(TKComplexForm Form, double A, double B) { return {Form, A, B}; }
inline TKComplex Rect(double X, double Y) { return {cfRectangular, X, Y}; }

extern const TKComplex ComplexZero, ComplexOne, ComplexI, ComplexMinusI, ComplexHalfI, ComplexHalf;
constexpr double FuzzThreshold = 1e-12;

TKComplex ComplexConvert(const TKComplex& Z, TKComplexForm Form);
// The angle brought into [-pi, pi) (pi becomes -pi).
double FixAngle(double Theta);
double DeFuzz(double V);
TKComplex ComplexDeFuzz(const TKComplex& Z);
bool ComplexIsZero(const TKComplex& Z);

TKComplex ComplexAdd(const TKComplex& A, const TKComplex& B);
TKComplex ComplexSubtract(const TKComplex& A, const TKComplex& B);
TKComplex ComplexMultiply(const TKComplex& A, const TKComplex& B);
TKComplex ComplexDivide(const TKComplex& A, const TKComplex& B);
double ComplexAbs(const TKComplex& Z);
double ComplexAbsSqr(const TKComplex& Z);
TKComplex ComplexConjugate(const TKComplex& Z);
TKComplex ComplexLn(const TKComplex& Z);
TKComplex ComplexExp(const TKComplex& Z);
// Throws EComplexZeroToZero for 0 ^ 0.
TKComplex ComplexPower(const TKComplex& A, const TKComplex& B);
TKComplex ComplexSqr(const TKComplex& Z);
TKComplex ComplexSqrt(const TKComplex& Z);

// Trigonometric and hyperbolic functions, in the order of "TransFunction".
TKComplex ComplexTrans(std::int32_t Ordinal, const TKComplex& Z);
// Their inverses, in the order of "InvTransFunction".
TKComplex ComplexInvTrans(std::int32_t Ordinal, const TKComplex& Z);
// Sinc, Gamma, Bessel I0, Bessel J0, in the order of "SpecialFunction".
TKComplex ComplexSpecial(std::int32_t Ordinal, const TKComplex& Z);

TKComplex ComplexSinc(const TKComplex& Z);
TKComplex ComplexLnGamma(const TKComplex& Z);
TKComplex ComplexGamma(const TKComplex& Z);
TKComplex ComplexBesselI0(const TKComplex& Z);
TKComplex ComplexBesselJ0(const TKComplex& Z);

}  // namespace zarn
