// Cubic Bezier curves by repeated linear interpolation (de Casteljau).
#pragma once

namespace zarn {

struct TKPoint2d {
    double X = 0;
    double Y = 0;
};

inline TKPoint2d LerpPoint(const TKPoint2d& A, const TKPoint2d& B, double T) {
    return {A.X + (B.X - A.X) * T, A.Y + (B.Y - A.Y) * T};
}

// The point at T of the cubic curve from P0 (T = 0) to P3 (T = 1) with the
// control points P1 and P2.
inline TKPoint2d CubicBezierPoint(const TKPoint2d& P0, const TKPoint2d& P1, const TKPoint2d& P2,
                                  const TKPoint2d& P3, double T) {
    const TKPoint2d q0 = LerpPoint(P0, P1, T), q1 = LerpPoint(P1, P2, T), q2 = LerpPoint(P2, P3, T);
    return LerpPoint(LerpPoint(q0, q1, T), LerpPoint(q1, q2, T), T);
}

}  // namespace zarn
