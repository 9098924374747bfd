// The "physics" script library: bodies, joints, ray checks and sphere sweeps
// in the current level's physics world, and pure 2D and 3D intersection
// helpers that need no world. Every world function answers "no hit" (or
// nil, or nothing) when there is no current level or the level has no
// world, and never hands the engine a ray or sweep without length or with a
// coordinate that is not finite. Only x and y of the 2D helpers' vectors count.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"
#include "lua/lua.h"

class PhysicsWorld;
struct LuaPhyUserdata;

// The level geometry's category bit, the include of an absent argument.
constexpr uint32_t kLevelGeometryCategory = 0x100000u;

// The current level's physics world; null without a level or a world.
PhysicsWorld* PhysicsLibWorld();
// Include argument: absent or nil is the level geometry; exclude: absent or
// nil is nothing. Anything but a flag set reads as the empty set.
uint32_t PhysicsLibReadInclude(lua_State* L, int index);
uint32_t PhysicsLibReadExclude(lua_State* L, int index);
// A new LuaPhyUserdata value of the record, or nil for none.
void PhysicsLibPushUserdata(lua_State* L, const LuaPhyUserdata* data);

// A query mask in season: the season's mask applied, then bit 5 adds bit 0
// and bit 6 adds bits 1 and 3 (the inverse of the level's tag mapper).
uint32_t ExpandQueryMask(uint32_t mask);

// A circle of radius r at c moving by v against the line n.x = d (n unit):
// true with the contact point when it touches now or within the move.
bool MovingCircleLineHit(const Vec4& c, float r, const Vec4& v, const Vec4& n, float d, Vec4* contact);
// The same circle against the segment a-b: 0 no hit; 1 a hit inside the
// segment (contact on it, resting centre r + 0.0001 off it along its left
// normal); 2 a hit on an end point (contact that end point). A segment
// without length is its point a.
int MovingCircleSegmentHit(const Vec4& c, float r, const Vec4& v, const Vec4& a, const Vec4& b, Vec4* contact,
                           Vec4* restingCentre);
// A point moving from p to q against the circle (e, r): true with the entry
// point, 0.0001 further along the move, when it enters within the move.
bool MovingPointCircleHit(const Vec4& p, const Vec4& q, const Vec4& e, float r, Vec4* point);
// The ray o + t dir (t >= 0, dir of any non-zero length) against the circle
// (e, r): true with t in units of dir (0 from inside) and the point.
bool RayCircleHit(const Vec4& o, const Vec4& dir, const Vec4& e, float r, float* t, Vec4* point);
// The point of segment a-b nearest p, with the unclamped and the clamped
// parameter (both 0 for a segment without length).
Vec4 SegmentClosestPoint(const Vec4& p, const Vec4& a, const Vec4& b, float* t, float* clamped);
// (-v.y, v.x), of unit length when asked and v is not zero.
Vec4 Perpendicular2D(const Vec4& v, bool normalise);
