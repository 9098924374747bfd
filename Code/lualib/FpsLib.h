// The "fpsLib" script library: movement and contact tests of a circle in
// the current level's physics world (AdvanceQuillmoor, AdvanceSphereSweep,
// IntersectSphere), with the argument rules of the physics library. Without
// a level or a world they move nothing and hit nothing.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"
#include "lua/lua.h"

// The height of p above the first ground within 50 below it (down to -0.2
// when the ground lies just above p), writing the ground's normal; 0, with
// the normal left alone, when there is none or no world.
float ProbeGroundHeight(const Vec4& p, uint32_t include, uint32_t exclude, Vec4* normal);
