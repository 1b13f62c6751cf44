// ex9x math: the D3DX-shaped matrix and quaternion types and the functions of them the
// rendering code calls. Header-only and free of OpenGL, so value nodes may use it too.
// Matrices are row-major and used with row vectors (v' = v * M), as in Direct3D.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/gfx/ex9/D3D9Types.h"
#include "utils/TypeUtils.h"

namespace zarn::ex9 {

struct D3DXMATRIX : D3DMATRIX {
    D3DXMATRIX() : D3DMATRIX{} {}
    D3DXMATRIX(const D3DMATRIX& m) : D3DMATRIX(m) {}
    D3DXMATRIX(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24, float m31,
               float m32, float m33, float m34, float m41, float m42, float m43, float m44)
        : D3DMATRIX{} {
        _11 = m11, _12 = m12, _13 = m13, _14 = m14;
        _21 = m21, _22 = m22, _23 = m23, _24 = m24;
        _31 = m31, _32 = m32, _33 = m33, _34 = m34;
        _41 = m41, _42 = m42, _43 = m43, _44 = m44;
    }
    float& operator()(int row, int column) { return m[row][column]; }
    float operator()(int row, int column) const { return m[row][column]; }
};

struct D3DXVECTOR3 : D3DVECTOR {
    D3DXVECTOR3() : D3DVECTOR{0, 0, 0} {}
    D3DXVECTOR3(float ax, float ay, float az) : D3DVECTOR{ax, ay, az} {}
};

struct D3DXQUATERNION {
    float x = 0, y = 0, z = 0, w = 0;
};

struct D3DXVECTOR3 {
    float x = 0, y = 0, z = 0;
};

struct D3DXVECTOR4 {
    float x = 0, y = 0, z = 0, w = 0;
};

inline D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* pOut) {
    *pOut = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return pOut;
}

// pOut := M1 * M2 (M1's transformation first). pOut may be M1 or M2.
inline D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DMATRIX* pM1, const D3DMATRIX* pM2) {
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += pM1->m[i][k] * pM2->m[k][j];
            r.m[i][j] = s;
        }
    *pOut = r;
    return pOut;
}

inline D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* pOut, float sx, float sy, float sz) {
    *pOut = D3DXMATRIX(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
    return pOut;
}

inline D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* pOut, float x, float y, float z) {
    *pOut = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
    return pOut;
}

// (x, y, z, 1) * M with x, y and z divided by the resulting w (w 0 divides as well:
// infinities, as the hardware would). pOut may be pV.
inline D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DVECTOR* pV, const D3DMATRIX* pM) {
    const float x = pV->x, y = pV->y, z = pV->z;
    const float w = x * pM->_14 + y * pM->_24 + z * pM->_34 + pM->_44;
    pOut->x = (x * pM->_11 + y * pM->_21 + z * pM->_31 + pM->_41) / w;
    pOut->y = (x * pM->_12 + y * pM->_22 + z * pM->_32 + pM->_42) / w;
    pOut->z = (x * pM->_13 + y * pM->_23 + z * pM->_33 + pM->_43) / w;
    return pOut;
}

// Left-handed orthographic projection of a w x h view volume centred on the axis, z
// from zn .. zf mapped to 0 .. 1.
inline D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* pOut, float w, float h, float zn, float zf) {
    *pOut = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
    return pOut;
}

// ---- quaternions (X, Y, Z the vector part, W the scalar part)

// pOut := the rotation Q1 followed by the rotation Q2 (Hamilton's product Q2 * Q1).
inline D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
                                              const D3DXQUATERNION* pQ2) {
    const D3DXQUATERNION a = *pQ2, b = *pQ1;
    *pOut = {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
             a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    return pOut;
}

inline float D3DXQuaternionLength(const D3DXQUATERNION* pQ) {
    return std::sqrt(pQ->x * pQ->x + pQ->y * pQ->y + pQ->z * pQ->z + pQ->w * pQ->w);
}

// Q / |Q|; a zero quaternion stays zero.
inline D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ) {
    const float length = D3DXQuaternionLength(pQ);
    if (length == 0) {
        *pOut = {0, 0, 0, 0};
        return pOut;
    }
    *pOut = {pQ->x / length, pQ->y / length, pQ->z / length, pQ->w / length};
    return pOut;
}

// The rotation by Angle (radians) about Axis (normalized first; a zero axis gives no rotation part).
inline D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* pOut, const D3DXVECTOR3* pV, float Angle) {
    const float length = std::sqrt(pV->x * pV->x + pV->y * pV->y + pV->z * pV->z);
    const float s = std::sin(Angle / 2) / (length == 0 ? 1 : length);
    *pOut = {pV->x * s, pV->y * s, pV->z * s, std::cos(Angle / 2)};
    return pOut;
}

// Axis := the vector part, Angle := 2 acos(W) (W clamped to -1..1).
inline void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* pQ, D3DXVECTOR3* pAxis, float* pAngle) {
    if (pAxis) *pAxis = {pQ->x, pQ->y, pQ->z};
    const float w = pQ->w > 1 ? 1 : (pQ->w < -1 ? -1 : pQ->w);
    if (pAngle) *pAngle = 2 * std::acos(w);
}

// Roll about Z, then pitch about X, then yaw about Y (radians).
inline D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* pOut, float Yaw, float Pitch,
                                                          float Roll) {
    const float sy = std::sin(Yaw / 2), cy = std::cos(Yaw / 2);
    const float sp = std::sin(Pitch / 2), cp = std::cos(Pitch / 2);
    const float sr = std::sin(Roll / 2), cr = std::cos(Roll / 2);
    *pOut = {cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr, cy * cp * sr - sy * sp * cr,
             cy * cp * cr + sy * sp * sr};
    return pOut;
}

// The rotation matrix of a unit quaternion, for row vectors (v' = v * M).
inline D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* pOut, const D3DXQUATERNION* pQ) {
    const float x = pQ->x, y = pQ->y, z = pQ->z, w = pQ->w;
    *pOut = D3DXMATRIX(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,  //
                       2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,  //
                       2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,  //
                       0, 0, 0, 1);
    return pOut;
}

// (V, 1) * M.
inline D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* pV, const D3DMATRIX* pM) {
    float r[4];
    for (int j = 0; j < 4; ++j) r[j] = pV->x * pM->m[0][j] + pV->y * pM->m[1][j] + pV->z * pM->m[2][j] + pM->m[3][j];
    *pOut = {r[0], r[1], r[2], r[3]};
    return pOut;
}

}  // namespace zarn::ex9

namespace zarn {

enum TKSlerpMode : std::uint8_t { slmShorterArc, slmLongerArc, slmFirst, slmSecond };

// Spherical interpolation from Q1 (T = 0) to Q2 (T = 1) in single precision;
// Mode decides which of Q2 and -Q2 is the target (ShorterArc: the one nearer
// Q1, LongerArc: the farther one, First: Q2, Second: -Q2). Near the target the
// weights are linear. Where the modes let Q1 and the target be opposite, the
// great circle between them is not defined (its sine is 0): the linear blend,
// normalized, is taken there instead of dividing by nearly 0.
inline void SlerpQuaternion(const ex9::D3DXQUATERNION& Q1, const ex9::D3DXQUATERNION& Q2, TKSlerpMode Mode,
                            ex9::D3DXQUATERNION& Q, float T) {
    ex9::D3DXQUATERNION target = Q2;
    float d = Q1.x * Q2.x + Q1.y * Q2.y + Q1.z * Q2.z + Q1.w * Q2.w;
    const bool negate = (Mode == slmShorterArc && d < 0) || (Mode == slmLongerArc && d > 0) || Mode == slmSecond;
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
    Q = {w1 * Q1.x + w2 * target.x, w1 * Q1.y + w2 * target.y, w1 * Q1.z + w2 * target.z,
         w1 * Q1.w + w2 * target.w};
    if (opposite) {
        const float length = ex9::D3DXQuaternionLength(&Q);
        // Halfway between opposite rotations the blend vanishes: the nearer end stays.
        if (length > 1e-6f)
            Q = {Q.x / length, Q.y / length, Q.z / length, Q.w / length};
        else
            Q = T < 0.5f ? Q1 : target;
    }
}

// The same after normalizing both inputs.
inline void SlerpQuaternionNormalized(const ex9::D3DXQUATERNION& Q1, const ex9::D3DXQUATERNION& Q2,
                                      TKSlerpMode Mode, ex9::D3DXQUATERNION& Q, float T) {
    ex9::D3DXQUATERNION a, b;
    ex9::D3DXQuaternionNormalize(&a, &Q1);
    ex9::D3DXQuaternionNormalize(&b, &Q2);
    SlerpQuaternion(a, b, Mode, Q, T);
}

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKSlerpMode, "slmShorterArc", "slmLongerArc", "slmFirst", "slmSecond");
