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

// Left-handed orthographic projection of a w x h view volume centred on the axis, z
// from zn .. zf mapped to 0 .. 1.
inline D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* pOut, float w, float h, float zn, float zf) {
    *pOut = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
    return pOut;
}

}  // namespace zarn::ex9
