// ex9x math: the D3DX-shaped matrix and quaternion types and the functions of them the
// rendering code calls. Header-only and free of OpenGL, so value nodes may use it too.
// Matrices are row-major and used with row vectors (v' = v * M), as in Direct3D.
#pragma once

#include "platform/gfx/ex9/D3D9Types.h"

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

}  // namespace zarn::ex9
