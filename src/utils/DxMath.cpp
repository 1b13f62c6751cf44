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

float QuaternionLength(const TKQuaternion& Q) {
    return std::sqrt(Q.x * Q.x + Q.y * Q.y + Q.z * Q.z + Q.w * Q.w);
}

TKQuaternion QuaternionNormalize(const TKQuaternion& Q) {
    const float length = QuaternionLength(Q);
    if (length == 0) return {};
    return {Q.x / length, Q.y / length, Q.z / length, Q.w / length};
}

TKQuaternion QuaternionMultiply(const TKQuaternion& Q1, const TKQuaternion& Q2) {
    const TKQuaternion& a = Q2;
    const TKQuaternion& b = Q1;
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

TKQuaternion QuaternionRotationAxis(const TKVector3& Axis, float Angle) {
    const float length = Vec3Length(Axis);
    const float s = std::sin(Angle / 2) / (length == 0 ? 1 : length);
    return {Axis.x * s, Axis.y * s, Axis.z * s, std::cos(Angle / 2)};
}

void QuaternionToAxisAngle(const TKQuaternion& Q, TKVector3& Axis, float& Angle) {
    Axis = {Q.x, Q.y, Q.z};
    const float w = Q.w > 1 ? 1 : (Q.w < -1 ? -1 : Q.w);
    Angle = 2 * std::acos(w);
}

TKQuaternion QuaternionRotationYawPitchRoll(float Yaw, float Pitch, float Roll) {
    const float sy = std::sin(Yaw / 2), cy = std::cos(Yaw / 2);
    const float sp = std::sin(Pitch / 2), cp = std::cos(Pitch / 2);
    const float sr = std::sin(Roll / 2), cr = std::cos(Roll / 2);
    return {cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr, cy * cp * sr - sy * sp * cr,
            cy * cp * cr + sy * sp * sr};
}

TKVector3 Vec3RotateByQuaternion(const TKVector3& V, const TKQuaternion& Q) {
    const float x = Q.x, y = Q.y, z = Q.z, w = Q.w;
    const float m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                           {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                           {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
    float r[3];
    for (int j = 0; j < 3; ++j) r[j] = V.x * m[0][j] + V.y * m[1][j] + V.z * m[2][j];
    return {r[0], r[1], r[2]};
}

TKQuaternion QuaternionSlerp(const TKQuaternion& Q1, const TKQuaternion& Q2, TKSlerpMode Mode, float T) {
    TKQuaternion target = Q2;
    float d = Q1.x * Q2.x + Q1.y * Q2.y + Q1.z * Q2.z + Q1.w * Q2.w;
    const bool negate =
        (Mode == slmShorterArc && d < 0) || (Mode == slmLongerArc && d > 0) || Mode == slmSecond;
    if (negate) {
        target = {-Q2.x, -Q2.y, -Q2.z, -Q2.w};
        d = -d;
    }
    float w1, w2;
    const bool opposite = 1.0f + d <= 0.001f;
    if (1.0f - d <= 0.001f || opposite) {
        w1 = 1.0f - T;
        w2 = T;
    } else {
        const float theta = std::acos(d);
        const float s = std::sin(theta);
        w1 = std::sin((1.0f - T) * theta) / s;
        w2 = std::sin(T * theta) / s;
    }
    TKQuaternion q{w1 * Q1.x + w2 * target.x, w1 * Q1.y + w2 * target.y, w1 * Q1.z + w2 * target.z,
                   w1 * Q1.w + w2 * target.w};
    if (opposite) {
        const float length = QuaternionLength(q);
        if (length > 1e-6f)
            q = {q.x / length, q.y / length, q.z / length, q.w / length};
        else
            q = T < 0.5f ? Q1 : target;
    }
    return q;
}

TKQuaternion QuaternionSlerpNormalized(const TKQuaternion& Q1, const TKQuaternion& Q2, TKSlerpMode Mode,
                                       float T) {
    return QuaternionSlerp(QuaternionNormalize(Q1), QuaternionNormalize(Q2), Mode, T);
}

}  // namespace zarn::dxmath
