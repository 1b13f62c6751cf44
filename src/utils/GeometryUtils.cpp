#include "utils/GeometryUtils.h"

#include "utils/Errors.h"

namespace zarn {

namespace {

// The other two coordinates of O + t D on the face Face of axis Axis; true when
// both lie within the box (inclusive).
bool OnFace(const TKVec3f& Lo, const TKVec3f& Hi, const TKVec3f& O, const TKVec3f& D, int Axis, float Face,
            float T, TKVec3f& Point) {
    for (int c = 0; c < 3; ++c) {
        if (c == Axis) {
            Point[c] = Face;
            continue;
        }
        Point[c] = O[c] + T * D[c];
        if (!(Lo[c] <= Point[c] && Point[c] <= Hi[c])) return false;
    }
    return true;
}

}  // namespace

void ProjectOnLine(const TKVec3f& P, const TKVec3f& O, const TKVec3f& D, TKVec3f& Q, float& T) {
    T = Dot3(Sub3(P, O), D) / Dot3(D, D);
    Q = Add3(O, Scale3(D, T));
}

bool IsInsideBox(const TKVec3f& Lo, const TKVec3f& Hi, const TKVec3f& P) {
    for (int c = 0; c < 3; ++c)
        if (!(Lo[c] <= P[c] && P[c] <= Hi[c])) return false;
    return true;
}

bool IsStrictlyInsideBox(const TKVec3f& Lo, const TKVec3f& Hi, const TKVec3f& P) {
    for (int c = 0; c < 3; ++c)
        if (!(Lo[c] < P[c] && P[c] < Hi[c])) return false;
    return true;
}

TKVec3f CutAxisAlignedBoxWithStreckeOInsidePOutside(const TKVec3f& Lo, const TKVec3f& Hi, const TKVec3f& O,
                                                    const TKVec3f& P) {
    if (!IsInsideBox(Lo, Hi, O))
        RaiseAssertion("CutAxisAlignedBoxWithStreckeOInsidePOutside: o not inside", "GeometryUtils",
                       __LINE__);
    if (IsStrictlyInsideBox(Lo, Hi, P))
        RaiseAssertion("CutAxisAlignedBoxWithStreckeOInsidePOutside: p not outside", "GeometryUtils",
                       __LINE__);
    const TKVec3f d = Sub3(P, O);
    TKVec3f point{};
    for (int c = 0; c < 3; ++c) {
        if (d[c] == 0 || (Lo[c] < P[c] && P[c] < Hi[c])) continue;
        const float face = P[c] <= Lo[c] ? Lo[c] : Hi[c];
        const float t = (face - O[c]) / d[c];
        if (t >= 0 && t <= 1 && OnFace(Lo, Hi, O, d, c, face, t, point)) return point;
    }
    return O;
}

bool HitBoxWithRay(const TKVec3f& Lo, const TKVec3f& Hi, const TKVec3f& O, const TKVec3f& D, TKVec3f& Hit,
                   float& T) {
    for (int c = 0; c < 3; ++c) {
        if (D[c] == 0) continue;
        for (const float face : {Lo[c], Hi[c]}) {
            const float t = (face - O[c]) / D[c];
            if (t >= 0 && OnFace(Lo, Hi, O, D, c, face, t, Hit)) {
                T = t;
                return true;
            }
        }
    }
    return false;
}

}  // namespace zarn
