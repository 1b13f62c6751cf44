// The row-vector math of the Direct3D conventions (dxmath): vectors and
// quaternions of single-precision floats and the operations the nodes use,
// computed as the Direct3D extension library computes them (in floats).
// Quaternions are (X, Y, Z, W) with (0, 0, 0, 1) the identity.
//
// Normalising the zero vector or the zero quaternion gives zero (the length
// it would divide by is 0). Quaternion products are Hamilton's; rotations are
// applied to row vectors (v' = v * M), as in Direct3D.
#pragma once

#include <cstdint>

#include "utils/TypeUtils.h"

namespace zarn {

// Which of Q2 and -Q2 a slerp heads for: the one nearer Q1 (ShorterArc), the
// farther one (LongerArc), Q2 itself (First) or -Q2 (Second).
enum TKSlerpMode : std::uint8_t { slmShorterArc, slmLongerArc, slmFirst, slmSecond };

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKSlerpMode, "slmShorterArc", "slmLongerArc", "slmFirst", "slmSecond");

namespace zarn::dxmath {

struct TKVector2 {
    float x = 0, y = 0;
};
struct TKVector3 {
    float x = 0, y = 0, z = 0;
};
struct TKVector4 {
    float x = 0, y = 0, z = 0, w = 0;
};
using TKQuaternion = TKVector4;

// sqrt(x² + y² + z²) in floats.
float Vec3Length(const TKVector3& V);
float Vec3Dot(const TKVector3& A, const TKVector3& B);
// The right-handed cross product (a.y b.z - a.z b.y, a.z b.x - a.x b.z, a.x b.y - a.y b.x).
TKVector3 Vec3Cross(const TKVector3& A, const TKVector3& B);
// V / |V|; the zero vector stays zero.
TKVector3 Vec3Normalize(const TKVector3& V);
// Q / |Q| over all four components; the zero quaternion stays zero.
TKQuaternion QuaternionNormalize(const TKQuaternion& Q);
// sqrt(x² + y² + z² + w²) in floats.
float QuaternionLength(const TKQuaternion& Q);
// The rotation Q1 followed by the rotation Q2 (Hamilton's product Q2 Q1).
TKQuaternion QuaternionMultiply(const TKQuaternion& Q1, const TKQuaternion& Q2);
// The rotation by Angle (radians) about Axis (normalised first; a zero axis
// gives no vector part).
TKQuaternion QuaternionRotationAxis(const TKVector3& Axis, float Angle);
// Axis := the vector part, Angle := 2 acos(W), W clamped to -1..1.
void QuaternionToAxisAngle(const TKQuaternion& Q, TKVector3& Axis, float& Angle);
// Roll about Z, then pitch about X, then yaw about Y (radians).
TKQuaternion QuaternionRotationYawPitchRoll(float Yaw, float Pitch, float Roll);
// V * M with M the rotation matrix of the unit quaternion Q.
TKVector3 Vec3RotateByQuaternion(const TKVector3& V, const TKQuaternion& Q);
// Spherical interpolation from Q1 (T = 0) to Q2 (T = 1) in floats; Mode
// decides which of Q2 and -Q2 is the target. Near the target the weights are
// linear. Where the modes let Q1 and the target be opposite, the great circle
// between them is not defined (its sine is 0): the linear blend, normalised,
// is taken there instead of dividing by nearly 0, and halfway, where that
// blend vanishes, the nearer end.
TKQuaternion QuaternionSlerp(const TKQuaternion& Q1, const TKQuaternion& Q2, TKSlerpMode Mode, float T);
// The same after normalising both inputs.
TKQuaternion QuaternionSlerpNormalized(const TKQuaternion& Q1, const TKQuaternion& Q2, TKSlerpMode Mode,
                                       float T);

}  // namespace zarn::dxmath
