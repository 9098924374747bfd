// The script class "LuaGameObject2D": the 58 methods through which scripts
// set and read a 2D object's fields, choose its sprite and animation and run
// its collision tests. Each method takes its object from argument 1 and
// removes it; a wrapper whose object is gone answers nothing. Setters that
// compare first leave an unchanged value alone.
#include <cmath>
#include <cstdio>

#include "Code/LuaGameObject2D.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaColour.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "Code/world/SpatialGrid.h"
#include "res/frlua/frLuaClass.h"

namespace {

const char* const kLuaGameObject2DName = "LuaGameObject2D";
using Object2DClass = frLuaClass<kLuaGameObject2DClass>;

// Angles are script numbers (32-bit floats): the range (-pi, pi] has the
// float pi as its ends, and folding steps by twice it, which is exact at both.
constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;

LuaGameObject2D* Self(lua_State* L, const char* method) {
  return Object2DClass::SelfObject<LuaGameObject2D>(L, method);
}

bool IsNumber(lua_State* L, int index) { return lua_isnumber(L, index) != 0; }
bool IsBoolean(lua_State* L, int index) { return lua_isboolean(L, index); }
float Number(lua_State* L, int index) { return float(frLuaReadNumber(L, index)); }
// NaN counts as 0.
float Clamp01(float v) { return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v); }
// lua_tointeger's nearest whole number, NaN as 0, saturating.
int32_t Rounded(lua_State* L, int index) { return frLuaSaturate<int32_t>(std::nearbyint(frLuaReadNumber(L, index))); }
int32_t Truncated(lua_State* L, int index) { return frLuaReadInteger(L, index); }

int Two(lua_State* L, float a, float b) {
  lua_pushnumber(L, a);
  lua_pushnumber(L, b);
  return 2;
}
int One(lua_State* L, float a) {
  lua_pushnumber(L, a);
  return 1;
}

void SetBit(uint32_t* flags, uint32_t bit, bool on) { *flags = on ? (*flags | bit) : (*flags & ~bit); }

// ---- getters ----

int GetPosition(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetPosition");
  return o ? Two(L, o->m_position.x, o->m_position.y) : 0;
}
int GetIdealPosition(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetIdealPosition");
  return o ? Two(L, o->m_idealPosition.x, o->m_idealPosition.y) : 0;
}
int GetVelocity(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetVelocity");
  return o ? Two(L, o->m_velocity.x, o->m_velocity.y) : 0;
}
int GetAcceleration(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetAcceleration");
  return o ? Two(L, o->m_acceleration.x, o->m_acceleration.y) : 0;
}
int GetZDepth(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetZDepth");
  return o ? One(L, o->m_depth) : 0;
}
int GetGfxAngle(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetGfxAngle");
  return o ? One(L, o->m_gfxAngle) : 0;
}
int GetScale(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetScale");
  return o ? One(L, o->m_scale.x) : 0;
}
int GetHScale(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetHScale");
  return o ? One(L, o->m_scale.x) : 0;
}
int GetVScale(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetVScale");
  return o ? One(L, o->m_scale.y) : 0;
}
int GetSize(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetSize");
  if (!o) return 0;
  const Vec4 size = o->GetScaledFrameSize();
  return Two(L, size.x, size.y);
}
int GetFlipH(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetFlipH");
  return o ? frLuaPushVisitor::ForFunction(L).VisitInteger((o->m_flags2D & k2DFlipH) ? 1 : 0) : 0;
}
int GetFlipV(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetFlipV");
  return o ? frLuaPushVisitor::ForFunction(L).VisitInteger((o->m_flags2D & k2DFlipV) ? 1 : 0) : 0;
}
int GetAlpha(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetAlpha");
  return o ? One(L, float(o->m_colour.Alpha()) / 255.0f) : 0;
}
int GetColour(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetColour");
  if (!o) return 0;
  lua_pushnumber(L, float(o->m_colour.Red()) / 255.0f);
  lua_pushnumber(L, float(o->m_colour.Green()) / 255.0f);
  lua_pushnumber(L, float(o->m_colour.Blue()) / 255.0f);
  return 3;
}
int GetLifetime(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetLifetime");
  return o ? One(L, o->m_lifetime) : 0;
}

// ---- placement and appearance ----

int SetPosition(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetPosition");
  if (!o) return 0;
  if (!IsNumber(L, 1) || !IsNumber(L, 2)) frLuaRaiseError(L, "GameObject2D:SetPosition expected two floats'");
  o->SetPosition(Number(L, 1), Number(L, 2));
  return 0;
}

int SetVelocity(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetVelocity");
  if (!o) return 0;
  if (!IsNumber(L, 1) || !IsNumber(L, 2)) frLuaRaiseError(L, "GameObject2D:SetVelocity expected two floats'");
  const float x = Number(L, 1), y = Number(L, 2);
  if (x == o->m_velocity.x && y == o->m_velocity.y) return 0;
  o->m_velocity = Vec4{x, y, 0.0f, 0.0f};
  o->UpdateSteering();
  return 0;
}

int SetAcceleration(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetAcceleration");
  if (!o) return 0;
  if (!IsNumber(L, 1) || !IsNumber(L, 2)) frLuaRaiseError(L, "GameObject2D:SetAcceleration expected two floats'");
  const float x = Number(L, 1), y = Number(L, 2);
  if (x != o->m_acceleration.x || y != o->m_acceleration.y) o->m_acceleration = Vec4{x, y, 0.0f, 0.0f};
  return 0;
}

int SetZDepth(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetZDepth");
  if (!o) return 0;
  if (!IsNumber(L, 1)) frLuaRaiseError(L, "incorrect argument to function `GameObject2D:SetZDepth' (expected float)");
  const float depth = Clamp01(Number(L, 1));
  if (depth == o->m_depth) return 0;
  o->m_depth = depth;
  // The 2D list stays in depth order, which the draw's merge and every list
  // answer rely on.
  if (ObjectManager* manager = ObjectManager::Current()) manager->Sort2D(o);
  return 0;
}

int SetGfxAngle(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetGfxAngle");
  if (!o) return 0;
  if (!IsNumber(L, 1)) frLuaRaiseError(L, "incorrect argument to function `GameObject2D:SetGfxAngle'");
  float angle = Number(L, 1);
  // A repeated +-2 pi step would never end for huge or endless values.
  if (!std::isfinite(angle)) return 0;
  // The remainder brings far angles to within a step of the range; pi itself
  // stays, and -pi steps to pi.
  if (angle > kPi || angle <= -kPi) angle = float(std::remainder(double(angle), double(kTwoPi)));
  while (angle > kPi) angle -= kTwoPi;
  while (angle <= -kPi) angle += kTwoPi;
  if (angle != o->m_gfxAngle) o->SetGfxAngle(angle);
  return 0;
}

int SetScale(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetScale");
  if (!o) return 0;
  if (!IsNumber(L, 1)) frLuaRaiseError(L, "incorrect argument to function `GameObject2D:SetScale': expected float");
  const float s = Number(L, 1);
  if (s != o->m_scale.x || s != o->m_scale.y) o->m_scale.x = o->m_scale.y = s;
  return 0;
}

int SetHScale(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetHScale");
  if (!o) return 0;
  if (!IsNumber(L, 1)) frLuaRaiseError(L, "incorrect argument to function `GameObject2D:SetHScale': expected float");
  o->m_scale.x = Number(L, 1);
  return 0;
}

int SetVScale(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetVScale");
  if (!o) return 0;
  if (!IsNumber(L, 1)) frLuaRaiseError(L, "incorrect argument to function `GameObject2D:SetVScale': expected float");
  o->m_scale.y = Number(L, 1);
  return 0;
}

void SetFlip(lua_State* L, LuaGameObject2D* o, uint32_t bit, const char* message) {
  if (!IsBoolean(L, 1)) frLuaRaiseError(L, message);
  const bool on = lua_toboolean(L, 1) != 0;
  if (((o->m_flags2D & bit) != 0) == on) return;
  SetBit(&o->m_flags2D, bit, on);
  // The hit boxes mirror with the picture, so the grid files the object anew.
  if (o->m_flags2D & k2DCollidable) {
    o->m_gridEntry.MarkMoved();
    SpatialGrid::SetDirty(true);
  }
}

int SetFlipH(lua_State* L) {
  if (LuaGameObject2D* o = Self(L, "SetFlipH"))
    SetFlip(L, o, k2DFlipH, "incorrect argument to function `GameObject2D:SetFlipH' (expected a boolean)");
  return 0;
}

int SetFlipV(lua_State* L) {
  if (LuaGameObject2D* o = Self(L, "SetFlipV"))
    SetFlip(L, o, k2DFlipV, "incorrect argument to function `GameObject2D:SetFlipV' (expected a boolean)");
  return 0;
}

int SetAlpha(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetAlpha");
  if (!o) return 0;
  if (!IsNumber(L, 1)) frLuaRaiseError(L, "incorrect argument to function `GameObject2D:SetAlpha' (expected float)");
  const uint32_t alpha = uint32_t(Clamp01(Number(L, 1)) * 255.0f);
  o->m_colour.argb = (o->m_colour.argb & 0x00FFFFFFu) | (alpha << 24);
  return 0;
}

int SetColour(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetColour");
  if (!o) return 0;
  const int count = lua_gettop(L);
  const char* either =
      "Incorrect argument to function 'GameObject2D:SetColour' - expected either one lua colour or three numbers.";
  uint32_t rgb = 0;
  if (count == 1) {
    const f3dColour* colour = frLuaToColour(L, 1);
    if (!colour) frLuaRaiseError(L, either);
    rgb = colour->argb & 0x00FFFFFFu;
  } else if (count == 3) {
    if (!IsNumber(L, 1) || !IsNumber(L, 2) || !IsNumber(L, 3))
      frLuaRaiseError(L, "incorrect argument to function `GameObject2D:SetColour' (expected three numbers)");
    rgb = f3dColour::FromFloatRGB(Clamp01(Number(L, 1)), Clamp01(Number(L, 2)), Clamp01(Number(L, 3))).argb &
          0x00FFFFFFu;
  } else {
    frLuaRaiseError(L, either);
  }
  o->m_colour.argb = (o->m_colour.argb & 0xFF000000u) | rgb;
  return 0;
}

int SetFadeRate(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetFadeRate");
  if (!o) return 0;
  if (!IsNumber(L, 1)) frLuaRaiseError(L, "incorrect argument to function `GameObject2D:SetFadeRate' (expected float)");
  float rate = Number(L, 1);
  const uint8_t alpha = o->m_colour.Alpha();
  // A fade toward the limit the alpha already holds has nothing to do.
  if ((rate >= 0.0f && alpha == 255) || (rate <= 0.0f && alpha == 0)) rate = 0.0f;
  o->m_fadeRate = rate;
  return 0;
}

int SetLight(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetLight");
  if (!o) return 0;
  const int count = lua_gettop(L);
  if (!IsNumber(L, 1))
    frLuaRaiseError(L,
        "Incorrect argument to function 'GameObject2D:SetLight' - first parameter must be a number (radius).");
  f3dColour light{0};
  if (count == 2) {
    const f3dColour* colour = frLuaToColour(L, 2);
    if (!colour)
      frLuaRaiseError(L,
          "Incorrect argument to function 'GameObject2D:SetLight' - expected a radius plus either one lua colour "
          "or four numbers.");
    light = *colour;
  } else if (count == 5) {
    for (int i = 2; i <= 5; ++i)
      if (!IsNumber(L, i))
        frLuaRaiseError(L,
            "incorrect argument to function `GameObject2D:SetLight' (expected radius plus four numbers)");
    light = f3dColour::FromFloatRGBA(Clamp01(Number(L, 2)), Clamp01(Number(L, 3)), Clamp01(Number(L, 4)),
                                     Clamp01(Number(L, 5)));
  } else {
    frLuaRaiseError(L,
        "Incorrect argument to function 'GameObject2D:SetLight' - expected radius plus either one lua colour or "
        "four numbers.");
  }
  o->m_lightRadius = Number(L, 1);
  o->m_lightColour = light;
  return 0;
}

int SetLifetime(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetLifetime");
  if (!o) return 0;
  if (!IsNumber(L, 1)) frLuaRaiseError(L, "incorrect argument to function `GameObject2D:SetLifetime' (expected float)");
  o->m_lifetime = Number(L, 1);
  return 0;
}

int SetAutoMovement(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetAutoMovement");
  if (!o) return 0;
  if (!IsBoolean(L, 1)) frLuaRaiseError(L, "LuaGameObject2D:Lua_SetAutoMovement expects one boolean.");
  SetBit(&o->m_flags2D, k2DNoAutoMove, !lua_toboolean(L, 1));
  return 0;
}

// ---- sprite and animation ----

int SetSprite(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetSprite");
  if (!o) return 0;
  if (!lua_isstring(L, 1)) frLuaRaiseError(L, "incorrect argument to function `GameObject2D:SetSprite'");
  const char* name = lua_tostring(L, 1);
  const int32_t index = ScriptAssetRegistry::FindCurrentIndexByName(name, kAssetSprite);
  if (index == 0) {
    lua_pushfstring(L, "Error trying to set sprite %s: cannot get the sprite resource. Has it been registered?", name);
    return lua_error(L);
  }
  if (index != o->m_spriteAssetIndex) o->SetSpriteIndex(index);
  return 0;
}

int SetAnimation(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetAnimation");
  if (!o) return 0;
  if (!lua_isstring(L, 1)) frLuaRaiseError(L, "incorrect argument to function `LuaGameObject2D:SetAnimation'");
  o->SetAnimation(lua_tostring(L, 1));
  return 0;
}

int GetAnimation(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetAnimation");
  if (!o) return 0;
  const SpriteData* data = o->Sprite();
  if (!data || o->m_animationIndex < 0 || o->m_animationIndex >= data->AnimationCount()) {
    lua_pushnil(L);
    return 1;
  }
  const char* name = data->animations.Load(o->m_animationIndex).name.Get();
  if (name)
    lua_pushstring(L, name);
  else
    lua_pushnil(L);
  return 1;
}

int PlayAnimation(lua_State* L) {
  LuaGameObject2D* o = Self(L, "PlayAnimation");
  if (!o) return 0;
  if (!IsBoolean(L, 1)) frLuaRaiseError(L, "incorrect argument to function `LuaGameObject2D:PlayAnimation'");
  SetBit(&o->m_flags2D, k2DAnimationLoops, lua_toboolean(L, 1) != 0);
  o->m_animationPlaying = true;
  return 0;
}

int StopAnimation(lua_State* L) {
  LuaGameObject2D* o = Self(L, "StopAnimation");
  if (!o) return 0;
  o->m_flags2D &= ~uint32_t(k2DAnimationLoops);
  o->m_animationPlaying = false;
  return 0;
}

int SetAnimPlaybackRate(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetAnimPlaybackRate");
  if (!o) return 0;
  if (!IsNumber(L, 1))
    frLuaRaiseError(L, "incorrect argument to function `LuaGameObject2D:SetAnimPlaybackRate' (expected float)");
  o->m_playbackRate = Number(L, 1);
  return 0;
}

const SpriteTrack* CurrentTrack(const LuaGameObject2D* o) {
  const SpriteData* data = o->Sprite();
  return data ? data->GetTrack(o->m_animationIndex, o->m_gfxAngle) : nullptr;
}

int SetAnimPropThrough(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetAnimPropThrough");
  if (!o) return 0;
  if (!IsNumber(L, 1))
    frLuaRaiseError(L, "incorrect argument to function `LuaGameObject2D:SetAnimPropThrough' (expected float)");
  const SpriteTrack* track = CurrentTrack(o);
  if (!track) return 0;
  o->m_animationTime = Number(L, 1) * fLoadAt(track).total;
  o->UpdateFrame();
  return 0;
}

int GetAnimPropThrough(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetAnimPropThrough");
  if (!o || !o->Sprite()) return 0;
  const SpriteTrack* track = CurrentTrack(o);
  const float total = track ? fLoadAt(track).total : 0.0f;
  float time = o->m_animationTime;
  if (!(total > 0.0f) || !std::isfinite(time)) return One(L, 0.0f);
  // Into [0, total] in one step: a huge time would take endless whole turns.
  if (time < 0.0f) {
    time = std::fmod(time, total);
    if (time < 0.0f) time += total;
  } else if (time > total) {
    time = std::fmod(time, total);
    if (time == 0.0f) time = total;
  }
  return One(L, time / total);
}

int GetAnimDuration(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetAnimDuration");
  if (!o) return 0;
  const SpriteTrack* track = CurrentTrack(o);
  return One(L, track ? fLoadAt(track).total : 0.0f);
}

// ---- movement ----

int SetMovementType(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetMovementType");
  if (!o) return 0;
  const int count = lua_gettop(L);
  int32_t type = 0;
  bool looping = false, screenRelative = false;
  if (count >= 1 && count <= 3) {
    if (!IsNumber(L, 1))
      frLuaRaiseError(L, "LuaGameObject2D::Lua_SetMovementType: first parameter should be an enum (movement type).");
    if (count >= 2 && !IsBoolean(L, 2))
      frLuaRaiseError(L,
          "LuaGameObject2D::Lua_SetMovementType: second parameter should be a boolean (looping movement flag).");
    if (count >= 3 && !IsBoolean(L, 3))
      frLuaRaiseError(L,
          "LuaGameObject2D::Lua_SetMovementType: third parameter should be a boolean (screen relative waypoints "
          "flag).");
    type = Truncated(L, 1);
    looping = count >= 2 && lua_toboolean(L, 2);
    screenRelative = count >= 3 && lua_toboolean(L, 3);
  }
  o->SetMovementType(type, looping, screenRelative);
  return 0;
}

int SetMaxTurnRate(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetMaxTurnRate");
  if (!o) return 0;
  if (!IsNumber(L, 1)) frLuaRaiseError(L, "GameObject2D:SetMaxTurnRate expected one number");
  o->m_maxTurnRate = Number(L, 1);
  return 0;
}

int SetMinTurnRate(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetMinTurnRate");
  if (!o) return 0;
  if (!IsNumber(L, 1)) frLuaRaiseError(L, "GameObject2D:SetMinTurnRate expected one number");
  o->m_minTurnRate = Number(L, 1);
  return 0;
}

int AddWaypoint(lua_State* L) {
  LuaGameObject2D* o = Self(L, "AddWaypoint");
  if (!o) return 0;
  if (!IsNumber(L, 1) || !IsNumber(L, 2)) frLuaRaiseError(L, "GameObject2D:AddWaypoint expected two floats'");
  o->AddWaypoint(Number(L, 1), Number(L, 2));
  return 0;
}

int UpdateWaypoint(lua_State* L) {
  LuaGameObject2D* o = Self(L, "UpdateWaypoint");
  if (!o) return 0;
  const int count = lua_gettop(L);
  if (count != 2 && count != 3)
    frLuaRaiseError(L, "LuaGameObject2D::UpdateWaypoint - requires 'self' + 2 or 3 parameters.");
  for (int i = 1; i <= count; ++i)
    if (!IsNumber(L, i))
      frLuaRaiseError(L, "LuaGameObject2D::UpdateWaypoint() - expects two or three number parameters.");
  const int32_t n = count == 3 ? Truncated(L, 3) : 1;
  // Numbers below 1 name the first waypoint.
  o->UpdateWaypoint(n < 1 ? 0 : n - 1, Number(L, 1), Number(L, 2));
  return 0;
}

int GetWaypoint(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetWaypoint");
  if (!o || !o->HasWaypoints()) return 0;
  const Vec4 w = o->GetFirstWaypoint();
  return Two(L, w.x, w.y);
}

int EmptyWaypointList(lua_State* L) {
  if (LuaGameObject2D* o = Self(L, "EmptyWaypointList")) o->EmptyWaypoints();
  return 0;
}

// ---- collision ----

int SetCollidable(lua_State* L) {
  LuaGameObject2D* o = Self(L, "SetCollidable");
  if (!o) return 0;
  if (!IsBoolean(L, 1))
    frLuaRaiseError(L, "incorrect argument to function `GameObject2D:SetCollidable' (expected a boolean)");
  SetBit(&o->m_flags2D, k2DCollidable, lua_toboolean(L, 1) != 0);
  return 0;
}

// Bit (group - 1) of the byte at the shift; groups outside 1..8 change nothing.
void SetGroupBit(lua_State* L, LuaGameObject2D* o, int shift, const char* message) {
  if (!IsNumber(L, 1) || !IsBoolean(L, 2)) frLuaRaiseError(L, message);
  const int32_t group = Rounded(L, 1);
  if (group < 1 || group > 8) return;
  SetBit(&o->m_flags2D, 1u << (shift + group - 1), lua_toboolean(L, 2) != 0);
}

int SetCollidesWith(lua_State* L) {
  if (LuaGameObject2D* o = Self(L, "SetCollidesWith"))
    SetGroupBit(L, o, 0,
                "incorrect argument to function `GameObject2D:SetCollidesWith' (expected a number and a boolean)");
  return 0;
}

int SetDoesNotCollideWith(lua_State* L) {
  if (LuaGameObject2D* o = Self(L, "SetDoesNotCollideWith"))
    SetGroupBit(L, o, 8,
                "incorrect argument to function `GameObject2D:SetDoesNotCollideWith' (expected a number and a "
                "boolean)");
  return 0;
}

int ResetDoesNotCollideWith(lua_State* L) {
  if (LuaGameObject2D* o = Self(L, "ResetDoesNotCollideWith")) o->m_flags2D &= ~uint32_t(k2DIgnores);
  return 0;
}

int IsTouching(lua_State* L) {
  LuaGameObject2D* o = Self(L, "IsTouching");
  if (!o) return 0;
  if (!frLuaIsLuaGameObject2D(L, 1))
    frLuaRaiseError(L,
        "incorrect argument to function `LuaGameObject2D::IsTouching': 1 param (other object) expected.");
  // An object that is gone touches nothing.
  LuaGameObject2D* other = frLuaToLuaGameObject2D(L, 1);
  return frLuaPushVisitor::ForFunction(L).VisitBoolean(other && o->TestOverlap(other) != -1);
}

int StartCollisionDetection(lua_State* L) {
  if (LuaGameObject2D* o = Self(L, "StartCollisionDetection")) o->m_collision.StartQuery();
  return 0;
}

int PushOrNothing(lua_State* L, LuaGameObject2D* object) {
  if (!object) return 0;
  frLuaPushVisitor visitor = frLuaPushVisitor::ForFunction(L);
  return PushLuaGameObject2D(visitor, object);
}

int GetNextCollidingObject(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetNextCollidingObject");
  if (!o || !(o->m_flags2D & k2DCollidable)) return 0;
  return PushOrNothing(L, o->m_collision.NextColliding());
}

int GetCollidingObject(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetCollidingObject");
  if (!o || !(o->m_flags2D & k2DCollidable)) return 0;
  return PushOrNothing(L, o->m_collision.candidate);
}

int GetCollidingHitbox(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetCollidingHitbox");
  if (!o || o->m_collidingHitbox == -1) return 0;
  return frLuaPushVisitor::ForFunction(L).VisitInteger(o->m_collidingHitbox);
}

int GetHotpointIndex(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetHotpointIndex");
  if (!o) return 0;
  if (!lua_isstring(L, 1))
    frLuaRaiseError(L, "LuaGameObject2D::Lua_GetHotpointIndex: first parameter should be a string.");
  const SpriteData* data = o->Sprite();
  return frLuaPushVisitor::ForFunction(L).VisitInteger(data ? data->FindHotpoint(lua_tostring(L, 1)) : -1);
}

int GetHotpointOffset(lua_State* L) {
  LuaGameObject2D* o = Self(L, "GetHotpointOffset");
  if (!o) return 0;
  const SpriteData* data = o->Sprite();
  if (!data) return Two(L, 0.0f, 0.0f);
  int32_t hotpoint = -1;
  if (lua_type(L, 1) == LUA_TNUMBER)
    hotpoint = Truncated(L, 1);
  else if (lua_type(L, 1) == LUA_TSTRING)
    hotpoint = data->FindHotpoint(lua_tostring(L, 1));
  else
    frLuaRaiseError(L, "LuaGameObject2D::Lua_GetHotpointOffset: Expected either a string or number parameter.");
  if (hotpoint == -1) frLuaRaiseError(L, "LuaGameObject2D::Lua_GetHotpointOffset: Unknown hotpoint requested.");
  // Numbers without a hot point in the frame answer (0, 0).
  const Vec4 offset = o->GetHotpointOffset(hotpoint);
  return Two(L, offset.x, offset.y);
}

// The class's methods, in the order they are set on the class table.
const struct {
  const char* name;
  lua_CFunction function;
} kMethods[] = {
    {"GetPosition", GetPosition},
    {"GetIdealPosition", GetIdealPosition},
    {"GetVelocity", GetVelocity},
    {"GetAcceleration", GetAcceleration},
    {"GetZDepth", GetZDepth},
    {"GetGfxAngle", GetGfxAngle},
    {"GetScale", GetScale},
    {"GetHScale", GetHScale},
    {"GetVScale", GetVScale},
    {"GetSize", GetSize},
    {"GetFlipH", GetFlipH},
    {"GetFlipV", GetFlipV},
    {"GetAlpha", GetAlpha},
    {"GetColour", GetColour},
    {"GetLifetime", GetLifetime},
    {"SetPosition", SetPosition},
    {"SetVelocity", SetVelocity},
    {"SetAcceleration", SetAcceleration},
    {"SetZDepth", SetZDepth},
    {"SetGfxAngle", SetGfxAngle},
    {"SetScale", SetScale},
    {"SetHScale", SetHScale},
    {"SetVScale", SetVScale},
    {"SetFlipH", SetFlipH},
    {"SetFlipV", SetFlipV},
    {"SetAlpha", SetAlpha},
    {"SetColour", SetColour},
    {"SetFadeRate", SetFadeRate},
    {"SetLight", SetLight},
    {"SetLifetime", SetLifetime},
    {"SetAutoMovement", SetAutoMovement},
    {"SetSprite", SetSprite},
    {"SetAnimation", SetAnimation},
    {"GetAnimation", GetAnimation},
    {"PlayAnimation", PlayAnimation},
    {"StopAnimation", StopAnimation},
    {"SetAnimPlaybackRate", SetAnimPlaybackRate},
    {"SetAnimPropThrough", SetAnimPropThrough},
    {"GetAnimPropThrough", GetAnimPropThrough},
    {"GetAnimDuration", GetAnimDuration},
    {"SetMovementType", SetMovementType},
    {"SetMaxTurnRate", SetMaxTurnRate},
    {"SetMinTurnRate", SetMinTurnRate},
    {"AddWaypoint", AddWaypoint},
    {"UpdateWaypoint", UpdateWaypoint},
    {"GetWaypoint", GetWaypoint},
    {"EmptyWaypointList", EmptyWaypointList},
    {"SetCollidable", SetCollidable},
    {"SetCollidesWith", SetCollidesWith},
    {"SetDoesNotCollideWith", SetDoesNotCollideWith},
    {"ResetDoesNotCollideWith", ResetDoesNotCollideWith},
    {"IsTouching", IsTouching},
    {"StartCollisionDetection", StartCollisionDetection},
    {"GetNextCollidingObject", GetNextCollidingObject},
    {"GetCollidingObject", GetCollidingObject},
    {"GetCollidingHitbox", GetCollidingHitbox},
    {"GetHotpointIndex", GetHotpointIndex},
    {"GetHotpointOffset", GetHotpointOffset},
};
static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == 58, "the class's 58 methods");

}  // namespace

void LuaGameObject2D::RegisterMethods(lua_State* L) {
  for (const auto& method : kMethods) frLuaSetFunction({L}, method.name, method.function, -1);
}

// The manager owns the objects: no __gc, no __eq.
const frLuaClassDesc kLuaGameObject2DClass{.name = &kLuaGameObject2DName,
                                           .preload = Object2DClass::Preload,
                                           .base = &kLuaGameObjectClass,
                                           .functions = LuaGameObject2D::RegisterMethods};

void frLuaRequireLuaGameObject2D(lua_State* L) { Object2DClass::Require(L); }
bool frLuaIsLuaGameObject2D(lua_State* L, int index) { return Object2DClass::Is(L, index); }
LuaGameObject2D* frLuaToLuaGameObject2D(lua_State* L, int index) {
  return Object2DClass::To<LuaGameObject2D>(L, index);
}

int PushLuaGameObject2D(frLuaPushVisitor& visitor, LuaGameObject2D* object) {
  // Pushed as the base pointer, the one every LuaGameObject wrapper holds.
  Object2DClass::PushTracked(visitor.out, static_cast<LuaGameObject*>(object));
  return ++visitor.resultCount;
}

int PushLuaGameObject2DAndPoint(frLuaPushVisitor& visitor, LuaGameObject2D* object, const Vec4& point) {
  PushLuaGameObject2D(visitor, object);
  lua_pushnumber(visitor.out, point.x);
  lua_pushnumber(visitor.out, point.y);
  visitor.resultCount += 2;
  return visitor.resultCount;
}

void LuaPreload_LuaGameObject2D(lua_State* L) { Object2DClass::Preload(L); }
