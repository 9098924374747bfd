// fpsLib's three functions. Hit results keep their script types: a number
// for AdvanceSphereSweep (scripts compare it with 1), booleans for the
// others; the count of AdvanceSphereSweep's results follows its arguments.
#include "Code/lualib/FpsLib.h"

#include <cmath>

#include "Code/Game/PhysicsUtils.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaFlagset.h"
#include "Code/lualib/LuaPhyBody.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/lualib/PhysicsLib.h"
#include "Code/world/PhysicsWorld.h"

namespace {

const char* const kFpsLibName = "fpsLib";

extern const frLuaClassDesc kFpsLibClass;
using FpsLibClass = frLuaClass<kFpsLibClass>;

constexpr float kProbeLift = 0.2f;
constexpr float kProbeDepth = 50.0f;
constexpr float kProbeFractionLimit = 1.001f;
constexpr float kProbeBackOff = 0.0001f;

const Vec4 kUp{0.0f, 1.0f, 0.0f, 0.0f};

Vec4 Read2(lua_State* L, int index) {
  const Vec4 v = frLuaReadVector(L, index);
  return {v.x, v.y, 0.0f, 0.0f};
}

void Push2(lua_State* L, const Vec4& v) { lua_pushvector2(L, v.x, v.y); }

// The sweeps hand back the hit body's user data under the game-object type.
const LuaPhyUserdata* AsUserdata(LuaGameObject* object) { return reinterpret_cast<const LuaPhyUserdata*>(object); }

int AdvanceQuillmoor(lua_State* L) {
  Vec4 position = Read2(L, 1);
  const Vec4 previous = Read2(L, 2);
  Vec4 velocity = Read2(L, 3);
  const float radius = float(frLuaReadNumber(L, 4));
  const uint32_t include = PhysicsLibReadInclude(L, 5);
  const uint32_t exclude = PhysicsLibReadExclude(L, 6);
  Vec4 normal = kUp, firstNormal = kUp;
  Vec4 firstPosition{0, 0, 0, 0};
  uint32_t category = 0;
  LuaGameObject* object = nullptr;
  bool hit = false;
  float height = 0.0f;
  if (PhysicsWorld* world = PhysicsLibWorld()) {
    hit = PhysicsUtils::SphereSweep(&position, previous, radius, include, exclude, world, &velocity, &normal,
                                    &firstNormal, &firstPosition, &category, &object);
    height = ProbeGroundHeight(position, include, exclude, &normal);
  }
  // Without a hit the first contact is where the circle ended.
  if (!hit) firstPosition = position;
  lua_pushboolean(L, hit);
  Push2(L, position);
  Push2(L, velocity);
  Push2(L, normal);
  Push2(L, firstNormal);
  Push2(L, firstPosition);
  lua_pushnumber(L, height);
  frLuaPushFlagset(L, category);
  if (!object) return 8;
  PhysicsLibPushUserdata(L, AsUserdata(object));
  return 9;
}

int AdvanceSphereSweep(lua_State* L) {
  const int count = lua_gettop(L);
  Vec4 position = Read2(L, 1);
  const Vec4 previous = Read2(L, 2);
  const float radius = float(frLuaReadNumber(L, 3));
  const uint32_t include = PhysicsLibReadInclude(L, 4);
  const uint32_t exclude = PhysicsLibReadExclude(L, 5);
  PhysicsWorld* world = PhysicsLibWorld();
  if (count <= 5) {
    bool hit = false;
    if (world)
      hit = PhysicsUtils::AdvanceSphereSweep(&position, previous, radius, include, exclude, world, 1.0f, nullptr,
                                             nullptr, nullptr, nullptr);
    lua_pushnumber(L, hit ? 1.0f : 0.0f);
    Push2(L, position);
    return 2;
  }
  const float slide = float(frLuaReadNumber(L, 6));
  Vec4 velocity = count >= 7 ? Read2(L, 7) : Vec4{0, 0, 0, 0};
  const bool groundCheck = count >= 8 && frLuaReadBoolean(L, 8);
  Vec4 normal = kUp;
  uint32_t category = 0;
  LuaGameObject* object = nullptr;
  bool hit = false;
  if (world)
    hit = PhysicsUtils::AdvanceSphereSweep(&position, previous, radius, include, exclude, world, slide, &velocity,
                                           &normal, &category, &object);
  lua_pushnumber(L, hit ? 1.0f : 0.0f);
  Push2(L, position);
  Push2(L, velocity);
  Push2(L, normal);
  frLuaPushFlagset(L, category);
  PhysicsLibPushUserdata(L, AsUserdata(object));
  if (!groundCheck) return 6;
  Vec4 groundNormal = kUp;
  lua_pushnumber(L, ProbeGroundHeight(position, include, exclude, &groundNormal));
  Push2(L, groundNormal);
  return 8;
}

int IntersectSphere(lua_State* L) {
  const Vec4 centre = Read2(L, 1);
  const float radius = float(frLuaReadNumber(L, 2));
  const uint32_t include = PhysicsLibReadInclude(L, 3);
  const uint32_t exclude = PhysicsLibReadExclude(L, 4);
  uint32_t category = 0;
  LuaGameObject* object = nullptr;
  const bool hit = PhysicsOverlapCircle(PhysicsLibWorld(), centre, radius, include, exclude, &category, &object);
  lua_pushboolean(L, hit);
  frLuaPushFlagset(L, hit ? category : 0);
  PhysicsLibPushUserdata(L, hit ? AsUserdata(object) : nullptr);
  return 3;
}

void Functions(lua_State* L) {
  frLuaSetFunction({L}, "AdvanceQuillmoor", AdvanceQuillmoor, -1);
  frLuaSetFunction({L}, "AdvanceSphereSweep", AdvanceSphereSweep, -1);
  frLuaSetFunction({L}, "IntersectSphere", IntersectSphere, -1);
}

const frLuaClassDesc kFpsLibClass{.name = &kFpsLibName, .preload = FpsLibClass::Preload, .functions = Functions};

}  // namespace

float ProbeGroundHeight(const Vec4& p, uint32_t include, uint32_t exclude, Vec4* normal) {
  PhysicsWorld* world = PhysicsLibWorld();
  // The engine asserts on a ray it cannot place.
  if (!world || !std::isfinite(p.x) || !std::isfinite(p.y)) return 0.0f;
  const Vec4 start{p.x, p.y + kProbeLift, 0.0f, 0.0f};
  const Vec4 down{0.0f, -(kProbeDepth + kProbeLift), 0.0f, 0.0f};
  float fraction = 0.0f;
  Vec4 hitNormal{0, 0, 0, 0};
  if (!PhysicsRayCast(world, start, down, include, &fraction, &hitNormal, nullptr, nullptr, 0.0f, exclude) ||
      !(fraction <= kProbeFractionLimit))
    return 0.0f;
  fraction = std::fmax(fraction - kProbeBackOff, 0.0f);
  *normal = {hitNormal.x, hitNormal.y, 0.0f, 0.0f};
  return p.y - (start.y + down.y * fraction);
}

void LuaPreload_fpsLib(lua_State* L) { FpsLibClass::Preload(L); }
