// Unit quaternion to matrix rows (see fRotation.h for why its rounding
// differs from QuatPosToMat44's).
#include "core/runtime/fRotation.h"

void QuatToMat44(const float q[4], const float t[3], Matrix44& out) {
  float x = q[0], y = q[1], z = q[2], w = q[3];
  out.row[0] = Vec4{2 * (x * x + w * w) - 1, 2 * (x * y + z * w), 2 * (x * z - y * w), 0};
  out.row[1] = Vec4{2 * (x * y - z * w), 2 * (y * y + w * w) - 1, 2 * (y * z + x * w), 0};
  out.row[2] = Vec4{2 * (x * z + y * w), 2 * (y * z - x * w), 2 * (z * z + w * w) - 1, 0};
  out.row[3] = Vec4{t[0], t[1], t[2], 1};
}
