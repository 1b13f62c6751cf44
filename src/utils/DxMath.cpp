#include "utils/DxMath.h"

#include <cmath>

namespace zarn::dxmath {

float Vec3Length(const TKVector3& V) { return std::sqrt(V.x * V.x + V.y * V.y + V.z * V.z); }

float Vec3Dot(const TKVector3& A, const TKVector3& B) { return A.x * B.x + A.y * B.y + A.z * B.z; }

TKVector3 Vec3Cross(const TKVector3& A, const TKVector3& B) {
    return {A.y * B.z - A.z * B.y, A.z * B.x - A.x * B.z, A.x * B.y - A.y * B.x};
}

TKVector3 Vec3Normalize(const TKVector3& V) {
    const float length = Vec3Length(V);
    if (length == 0) return {};
    return {V.x / length, V.y / length, V.z / length};
}

TKQuaternion QuaternionNormalize(const TKQuaternion& Q) {
    const float length = std::sqrt(Q.x * Q.x + Q.y * Q.y + Q.z * Q.z + Q.w * Q.w);
    if (length == 0) return {};
    return {Q.x / length, Q.y / length, Q.z / length, Q.w / length};
}

}  // namespace zarn::dxmath
