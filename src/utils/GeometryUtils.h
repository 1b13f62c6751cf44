// Small 3d routines on single-precision vectors of three components: points
// and axis-aligned boxes, for the nodes that clamp, cut and project points.
#pragma once

#include <array>

namespace zarn {

using TKVec3f = std::array<float, 3>;

inline TKVec3f Add3(const TKVec3f& A, const TKVec3f& B) { return {A[0] + B[0], A[1] + B[1], A[2] + B[2]}; }
inline TKVec3f Sub3(const TKVec3f& A, const TKVec3f& B) { return {A[0] - B[0], A[1] - B[1], A[2] - B[2]}; }
inline TKVec3f Scale3(const TKVec3f& A, float S) { return {A[0] * S, A[1] * S, A[2] * S}; }
inline float Dot3(const TKVec3f& A, const TKVec3f& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }

// T := ((P - O) . D) / (D . D); Q := O + T * D. A zero D gives NaN for T.
void ProjectOnLine(const TKVec3f& P, const TKVec3f& O, const TKVec3f& D, TKVec3f& Q, float& T);
// Lo.c <= P.c <= Hi.c for every component.
bool IsInsideBox(const TKVec3f& Lo, const TKVec3f& Hi, const TKVec3f& P);
// Lo.c < P.c < Hi.c for every component.
bool IsStrictlyInsideBox(const TKVec3f& Lo, const TKVec3f& Hi, const TKVec3f& P);
// Where the segment O -> P leaves the box; O must be inside, P not strictly
// inside (assertions otherwise). Axes are tried x, y, z; the first face hit
// with 0 <= t <= 1 and the other coordinates within the box wins; none: O.
TKVec3f CutAxisAlignedBoxWithStreckeOInsidePOutside(const TKVec3f& Lo, const TKVec3f& Hi, const TKVec3f& O,
                                                    const TKVec3f& P);
// The first face (x = Lo.x, x = Hi.x, y = Lo.y, ...) the ray O + t D meets with
// t >= 0 inside the face's bounds; false when there is none.
bool HitBoxWithRay(const TKVec3f& Lo, const TKVec3f& Hi, const TKVec3f& O, const TKVec3f& D, TKVec3f& Hit,
                   float& T);

}  // namespace zarn
