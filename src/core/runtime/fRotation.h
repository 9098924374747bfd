// Identity rotations and unit quaternions written out as matrix rows, for the
// skeleton, model and landscape code that builds transforms from stored
// rotations. The general matrix and quaternion maths stays in fMaths.h.
#pragma once
#include "core/runtime/fMaths.h"

// A unit rotation (x, y, z, w) and a translation (row 3, w 1) as row-vector
// matrix rows. The diagonal is 2(a^2 + w^2) - 1, not QuatPosToMat44's
// 1 - 2(b^2 + c^2): the skeleton code's poses are rounded this way.
void QuatToMat44(const float rotation[4], const float translation[3], Matrix44& out);
inline void QuatSetIdentity(float q[4]) { q[0] = q[1] = q[2] = 0, q[3] = 1; }
inline Matrix44 Mat44Identity() {
  return Matrix44{{Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{0, 0, 0, 1}}};
}
