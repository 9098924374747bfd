// SpriteLib, the script class "CSpriteLib": collision queries over every 2D
// sprite object (at a point, box corners or three points, within a radius,
// along a ray), the grid's cell size, the per-player global sprite colours,
// and the particle emitter set-up value whose metatable is this same class
// table. List answers come in the object manager's 2D order (depth order).
#pragma once
#include <cstdint>

#include "Code/Game/TextureRegion.h"
#include "Code/lualib/LuaColour.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fMaths.h"
#include "lua/lua.h"

class LuaGameObject2D;
struct frLuaClassDesc;

// How an emitter would spawn particles: a value scripts fill, read and pass
// around; nothing native consumes it.
struct ParticleEmitterSetup {
  ParticleEmitterSetup();

  f3dColourF m_colour0;
  f3dColourF m_colour1;
  Vec4 m_unreachedVector{};  // no member name reaches these two
  float m_unreachedFloat = 0.0f;
  float m_lifetime = 0.0f;
  float m_minStartDist = 0.0f, m_maxStartDist = 0.0f;
  float m_minStartSpread = 0.0f, m_maxStartSpread = 0.0f;
  float m_minStartSpeed = 0.0f, m_maxStartSpeed = 0.0f;
  float m_minStartDir = 0.0f, m_maxStartDir = 0.0f;
  float m_minStartRot = 0.0f, m_maxStartRot = 0.0f;
  float m_minSpin = 0.0f, m_maxSpin = 0.0f;
  bool m_flipSpin = false;
  Vec4 m_accel{};
  float m_friction = 0.0f;
  Vec4 m_minSize{}, m_maxSize{};
  float m_fadeInTime = 0.0f, m_fadeOutTime = 0.0f;
  Vec4 m_sizeChange{};
  int32_t m_type = 0;
  int32_t m_numParticles = 0;
  TextureRegion m_texture;
};

extern const frLuaClassDesc kCSpriteLibClass;
void frLuaRequireCSpriteLib(lua_State* L);
bool frLuaIsCSpriteLib(lua_State* L, int index);
// The record a set-up argument holds; null for anything else.
ParticleEmitterSetup* frLuaToCSpriteLib(lua_State* L, int index);
// A new set-up value holding a copy of the record (nil when none could be made).
void frLuaNewParticleEmitterSetup(lua_State* L, const ParticleEmitterSetup& setup);

namespace SpriteLib {
// The first object of the point's grid cell, then of the oversized list,
// whose hit boxes hold the point; the source is never answered.
LuaGameObject2D* FindObjectAtPoint(float x, float y, const LuaGameObject2D* source);
// The nearest object the ray S + t d meets with minDist <= t |d| and, for
// maxDist >= 0, t |d| < maxDist; null for none or a zero direction. The
// immune test is asked only of objects that would be taken.
struct LineQuery {
  float x = 0.0f, y = 0.0f, dx = 0.0f, dy = 0.0f, minDist = 0.0f, maxDist = -1.0f;
  const LuaGameObject2D* source = nullptr;
  bool (*immune)(const LuaGameObject2D* object, void* context) = nullptr;
  void* context = nullptr;
};
LuaGameObject2D* FindFirstOnLine(const LineQuery& query, float* t);
}  // namespace SpriteLib

// Players 1-4; any other number writes player 1's entry.
void SetGlobalSpriteColourForPlayer(int32_t player, float r, float g, float b, float a);
// Player 1's entry for a number outside 1-4.
f3dColour GetGlobalSpriteColourForPlayer(int32_t player);
