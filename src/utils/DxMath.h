// The row-vector math of the Direct3D conventions (dxmath): vectors and
// quaternions of single-precision floats and the operations the nodes use,
// computed as the Direct3D extension library computes them (in floats).
// Quaternions are (X, Y, Z, W) with (0, 0, 0, 1) the identity.
//
// Normalising the zero vector or the zero quaternion gives zero (the length
// it would divide by is 0).
#pragma once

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

}  // namespace zarn::dxmath
