// SpriteLib (see the header). Line queries take their numbers, a source and
// immune objects from one argument list in any mix; errors name the function
// that was called. A source or immune object is given as an instance table
// holding an object's wrapper, never as the bare wrapper.
#include "Code/lualib/SpriteLib.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "Code/Game/LuaSubgame.h"
#include "Code/LuaGameObject2D.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/lualib/LuaTextureRegion.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/SpatialGrid.h"
#include "res/frlua/frLuaClass.h"

namespace {

const char* const kCSpriteLibName = "CSpriteLib";
using CSpriteLibClass = frLuaClass<kCSpriteLibClass>;

f3dColour g_globalSpriteColours[4] = {{0xFFFFFFFFu}, {0xFFFFFFFFu}, {0xFFFFFFFFu}, {0xFFFFFFFFu}};

// Nearest whole number as lua_tointeger gives it, NaN as 0, saturating.
int32_t RoundToInt(lua_Number n) { return frLuaSaturate<int32_t>(std::nearbyint(double(n))); }

// NaN counts as 0.
float Clamp01(float v) { return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v); }

// ---- the particle emitter set-up value ----

enum class MemberKind { kColour, kFloat, kBoolean, kVector2, kType, kCount, kTexture };

struct Member {
  const char* name;
  MemberKind kind;
  size_t offset;
};

#define SETUP_MEMBER(name, kind) {#name, MemberKind::kind, offsetof(ParticleEmitterSetup, name)}
const Member kMembers[] = {
    SETUP_MEMBER(m_colour0, kColour),        SETUP_MEMBER(m_colour1, kColour),
    SETUP_MEMBER(m_lifetime, kFloat),        SETUP_MEMBER(m_minStartDist, kFloat),
    SETUP_MEMBER(m_maxStartDist, kFloat),    SETUP_MEMBER(m_minStartSpread, kFloat),
    SETUP_MEMBER(m_maxStartSpread, kFloat),  SETUP_MEMBER(m_minStartSpeed, kFloat),
    SETUP_MEMBER(m_maxStartSpeed, kFloat),   SETUP_MEMBER(m_minStartDir, kFloat),
    SETUP_MEMBER(m_maxStartDir, kFloat),     SETUP_MEMBER(m_minStartRot, kFloat),
    SETUP_MEMBER(m_maxStartRot, kFloat),     SETUP_MEMBER(m_minSpin, kFloat),
    SETUP_MEMBER(m_maxSpin, kFloat),         SETUP_MEMBER(m_flipSpin, kBoolean),
    SETUP_MEMBER(m_accel, kVector2),         SETUP_MEMBER(m_friction, kFloat),
    SETUP_MEMBER(m_minSize, kVector2),       SETUP_MEMBER(m_maxSize, kVector2),
    SETUP_MEMBER(m_fadeInTime, kFloat),      SETUP_MEMBER(m_fadeOutTime, kFloat),
    SETUP_MEMBER(m_sizeChange, kVector2),    SETUP_MEMBER(m_type, kType),
    SETUP_MEMBER(m_numParticles, kCount),    SETUP_MEMBER(m_texture, kTexture),
};
#undef SETUP_MEMBER

const Member* FindMember(const char* name, size_t length) {
  for (const Member& m : kMembers)
    if (std::strlen(m.name) == length && std::memcmp(m.name, name, length) == 0) return &m;
  return nullptr;
}

// (7th character) x 256 + (4th character), a missing character counting as
// 0: a near-miss of a member name shares its member's key.
uint32_t NameKey(const char* name, size_t length) {
  const uint32_t c7 = length > 6 ? uint8_t(name[6]) : 0u;
  const uint32_t c4 = length > 3 ? uint8_t(name[3]) : 0u;
  return c7 * 256u + c4;
}

bool IsNearMiss(const char* name, size_t length) {
  const uint32_t key = NameKey(name, length);
  for (const Member& m : kMembers)
    if (m.kind != MemberKind::kType && NameKey(m.name, std::strlen(m.name)) == key) return true;
  return false;
}

template <class T>
T& Field(ParticleEmitterSetup* setup, const Member& m) {
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(setup) + m.offset);
}

Vec4 Vector2At(lua_State* L, int index) {
  const float* f = lua_tovector(L, index);
  return Vec4{f[0], f[1], 0.0f, 0.0f};
}

// Stores a value of the member's kind; false for a value of another kind.
// m_type takes anything: a value that is no number stores 0.
bool StoreMember(lua_State* L, ParticleEmitterSetup* setup, const Member& m, int index, bool roundType) {
  switch (m.kind) {
    case MemberKind::kColour: {
      const f3dColour* colour = frLuaToColour(L, index);
      if (!colour) return false;
      float rgba[4];
      f3dColour::ToFloatRGBA(*colour, rgba);
      Field<f3dColourF>(setup, m) = f3dColourF{rgba[0], rgba[1], rgba[2], rgba[3]};
      return true;
    }
    case MemberKind::kFloat:
      if (!lua_isnumber(L, index)) return false;
      Field<float>(setup, m) = float(lua_tonumber(L, index));
      return true;
    case MemberKind::kBoolean:
      if (!lua_isboolean(L, index)) return false;
      Field<bool>(setup, m) = lua_toboolean(L, index) != 0;
      return true;
    case MemberKind::kVector2:
      if (lua_type(L, index) != LUA_TVECTOR2) return false;
      Field<Vec4>(setup, m) = Vector2At(L, index);
      return true;
    case MemberKind::kType: {
      const lua_Number n = lua_isnumber(L, index) ? lua_tonumber(L, index) : 0;
      Field<int32_t>(setup, m) = roundType ? RoundToInt(n) : frLuaSaturate<int32_t>(n);
      return true;
    }
    case MemberKind::kCount:
      if (!lua_isnumber(L, index)) return false;
      Field<int32_t>(setup, m) = RoundToInt(lua_tonumber(L, index));
      return true;
    case MemberKind::kTexture: {
      const TextureRegion* region = frLuaToTextureRegion(L, index);
      if (!region) return false;
      Field<TextureRegion>(setup, m) = *region;
      return true;
    }
  }
  return false;
}

void PushMember(lua_State* L, ParticleEmitterSetup* setup, const Member& m) {
  switch (m.kind) {
    case MemberKind::kColour: frLuaPushVisitor::ForFunction(L).VisitColourF(Field<f3dColourF>(setup, m)); return;
    case MemberKind::kFloat: lua_pushnumber(L, Field<float>(setup, m)); return;
    case MemberKind::kBoolean: lua_pushboolean(L, Field<bool>(setup, m)); return;
    case MemberKind::kVector2: {
      const Vec4& v = Field<Vec4>(setup, m);
      lua_pushvector2(L, v.x, v.y);
      return;
    }
    case MemberKind::kType:
    case MemberKind::kCount: lua_pushnumber(L, Field<int32_t>(setup, m)); return;
    case MemberKind::kTexture: frLuaNewTextureRegion(L, Field<TextureRegion>(setup, m)); return;
  }
}

int CreateParticleEmitterSetup(lua_State* L) {
  const int count = lua_gettop(L);
  if (count > 1)
    frLuaRaiseError(L, "SpriteLib.CreateParticleEmitterSetup() expects zero or one parameter (optional setup table).");
  ParticleEmitterSetup setup;
  if (count == 1 && !lua_isnil(L, 1)) {
    if (!lua_istable(L, 1))
      frLuaRaiseError(L, "SpriteLib.CreateParticleEmitterSetup(): first parameter is not a table.");
    lua_pushnil(L);
    while (lua_next(L, 1) != 0) {
      // The key's text from a copy: converting the key itself would break the walk.
      const int keyType = lua_type(L, -2);
      if (keyType == LUA_TNUMBER || keyType == LUA_TSTRING)
        lua_pushvalue(L, -2);
      else
        lua_pushliteral(L, "");
      size_t length = 0;
      const char* name = lua_tolstring(L, -1, &length);
      const Member* member = FindMember(name, length);
      if (!member) {
        lua_pushfstring(L, IsNearMiss(name, length) ? "Unexpected ParticleEmitterSetup member: %s."
                                                     : "Unknown ParticleEmitterSetup member: %s.",
                        name);
        lua_error(L);
      }
      if (!StoreMember(L, &setup, *member, -2, false)) {
        lua_pushfstring(L, "Unexpected ParticleEmitterSetup type: %s.", name);
        lua_error(L);
      }
      lua_pop(L, 2);
    }
  }
  frLuaNewParticleEmitterSetup(L, setup);
  return 1;
}

// __gc of a set-up value: the record's destructor, then its block goes back
// to the context's allocator.
int frLuaFreeParticleEmitterSetup(lua_State* L) { return frLuaDestroyAndFreeValue<ParticleEmitterSetup>(L); }

int SetupNewIndex(lua_State* L) {
  ParticleEmitterSetup* setup = frLuaToCSpriteLib(L, 1);
  if (!setup || lua_type(L, 2) != LUA_TSTRING) return 0;
  size_t length = 0;
  const char* name = lua_tolstring(L, 2, &length);
  const Member* member = FindMember(name, length);
  if (!member) {
    lua_pushfstring(L, "Unknown ParticleEmitterSetup member: %s.", name);
    return lua_error(L);
  }
  StoreMember(L, setup, *member, 3, true);
  return 0;
}

int SetupIndex(lua_State* L) {
  ParticleEmitterSetup* setup = frLuaToCSpriteLib(L, 1);
  if (!setup || lua_type(L, 2) != LUA_TSTRING) return 0;
  size_t length = 0;
  const char* name = lua_tolstring(L, 2, &length);
  if (const Member* member = FindMember(name, length)) {
    PushMember(L, setup, *member);
    return 1;
  }
  // The library's own names (its functions and metamethods) through a set-up.
  frLuaRequireCSpriteLib(L);
  if (!lua_istable(L, -1)) return 0;
  lua_pushvalue(L, 2);
  lua_rawget(L, -2);
  return 1;
}

// ---- queries ----

ObjectManager* Manager() { return ObjectManager::Current(); }

LuaGameObject2D* Object2DAt(lua_State* L, int index) { return frLuaToLuaGameObject2D(L, index); }

// A source may only be given where the value is a 2D object (possibly dead).
LuaGameObject2D* OptionalSource(lua_State* L, int index) {
  return lua_isnil(L, index) || lua_isnone(L, index) ? nullptr : Object2DAt(L, index);
}

int Answer(lua_State* L, LuaGameObject2D* object) {
  if (!object) return 0;
  frLuaPushVisitor visitor = frLuaPushVisitor::ForFunction(L);
  return PushLuaGameObject2D(visitor, object);
}

int SetCollisionDetectionBlockSize(lua_State* L) {
  if (lua_gettop(L) != 1 || !lua_isnumber(L, 1))
    frLuaRaiseError(L, "SpriteLib.SetCollisionDetectionBlockSize() expects one number parameter: block size.");
  ObjectManager* manager = Manager();
  if (manager && manager->Grid()) manager->Grid()->SetCellSize(float(lua_tonumber(L, 1)));
  return 0;
}

int GetCollidingObjectAtPoint(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 2 || count > 3 || !lua_isnumber(L, 1) || !lua_isnumber(L, 2))
    frLuaRaiseError(L,
        "SpriteLib.GetCollidingObjectAtPoint() expects two number params (x and y) and an optional LGO2D "
        "(source).");
  const LuaGameObject2D* source = OptionalSource(L, 3);
  return Answer(L, SpriteLib::FindObjectAtPoint(float(lua_tonumber(L, 1)), float(lua_tonumber(L, 2)), source));
}

int GetCollidingObjectAtBox(lua_State* L) {
  if (lua_gettop(L) < 4)
    frLuaRaiseError(L, "SpriteLib.libGetCollidingObjectAtBox() expects four number params (x, y, sizex, sizey)");
  const float x = float(frLuaReadNumber(L, 1)), y = float(frLuaReadNumber(L, 2));
  const float w = float(frLuaReadNumber(L, 3)), h = float(frLuaReadNumber(L, 4));
  const float corners[4][2] = {{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}};
  for (const auto& c : corners)
    if (LuaGameObject2D* hit = SpriteLib::FindObjectAtPoint(c[0], c[1], nullptr)) return Answer(L, hit);
  return 0;
}

int GetCollidingObjectAtTriPoint(lua_State* L) {
  if (lua_gettop(L) < 6)
    frLuaRaiseError(L,
        "SpriteLib.libGetCollidingObjectAtTriPoint() expects six number params (cx1, cy1, cx2, cy2, centreX, "
        "centreY) and an object(LGO2D)");
  const LuaGameObject2D* source = OptionalSource(L, 7);
  for (int i = 1; i <= 5; i += 2) {
    const float x = float(frLuaReadNumber(L, i)), y = float(frLuaReadNumber(L, i + 1));
    if (LuaGameObject2D* hit = SpriteLib::FindObjectAtPoint(x, y, source)) return Answer(L, hit);
  }
  return 0;
}

// t[key] = the number, on the table on top.
void SetNumberField(lua_State* L, const char* key, float value) {
  lua_pushnumber(L, value);
  lua_setfield(L, -2, key);
}

// t[key] = the object's wrapper, on the table on top.
void SetObjectField(lua_State* L, const char* key, LuaGameObject2D* object) {
  frLuaPushVisitor visitor = frLuaPushVisitor::ForFunction(L);
  PushLuaGameObject2D(visitor, object);
  lua_setfield(L, -2, key);
}

int GetObjectsNearPoint(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 3 || count > 4 || !lua_isnumber(L, 1) || !lua_isnumber(L, 2) || !lua_isnumber(L, 3))
    frLuaRaiseError(L,
        "SpriteLib.GetObjectsNearPoint() expects three number parameters: x and y coordinates, distance, and "
        "an optional LGO2D (source).");
  const LuaGameObject2D* source = nullptr;
  if (count == 4 && !lua_isnil(L, 4)) {
    // Sources come as instance tables; a bare wrapper is refused.
    if (!lua_istable(L, 4)) frLuaRaiseError(L, "SpriteLib.GetObjectsNearPoint() expected a LuaGameObject2D as source.");
    source = frLuaIsLuaGameObject2D(L, 4) ? Object2DAt(L, 4) : nullptr;
  }
  const float x = float(lua_tonumber(L, 1)), y = float(lua_tonumber(L, 2)), within = float(lua_tonumber(L, 3));
  lua_newtable(L);
  int n = 0;
  if (ObjectManager* manager = Manager()) {
    manager->Objects2D().ForEach<LuaGameObject2D>([&](LuaGameObject2D* object) {
      const float d = object->DistanceToPoint(x, y);
      if (!(d < within) || (source && !object->CanCollideWith(source))) return;
      lua_createtable(L, 0, 2);
      SetNumberField(L, "distance", d);
      SetObjectField(L, "obj", object);
      lua_rawseti(L, -2, ++n);
    });
  }
  return 1;
}

// The arguments of the three line queries, read in one pass.
struct LineArguments {
  SpriteLib::LineQuery query;
  std::vector<GameObjectHandle> immune;
};

struct LineMessages {
  const char* expects;
  const char* tooMany;
  const char* nonNumber;
  const char* immuneBeforeSource;
  const char* unknownType;
};

const LineMessages kLineCollidingMessages = {
    "SpriteLib.GetLineCollidingObject() expects parameters: x, y, dx, dy, (minDist(, maxDist)), (source, immune "
    "object, ...).",
    "SpriteLib.GetLineCollidingObject() was passed too many number parameters.",
    "SpriteLib.GetLineCollidingObject() found a non-number where it expected one.",
    "SpriteLib.GetLineCollidingObject() was passed a table (immune objects) before a source.",
    "SpriteLib.GetLineCollidingObject() found a parameter with an unknown type - expected only numbers, LGO2Ds and "
    "tables.",
};

const LineMessages kOnLineMessages = {
    "SpriteLib.GetObjectsOnLine() expects parameters: x, y, dx, dy, (minDist, maxDist), (source, immune object, "
    "...).",
    "SpriteLib.GetObjectsOnLine() was passed too many number parameters.",
    "SpriteLib.GetObjectsOnLine() found a non-number where it expected one.",
    "SpriteLib.GetObjectsOnLine() was passed a table (immune objects) before a source.",
    "SpriteLib.GetObjectsOnLine() found a parameter with an unknown type - expected only numbers, LGO2Ds and "
    "tables.",
};

const char kImmuneMemberMessage[] =
    "SpriteLib.GetLineCollidingObject(): was passed a table, one of the members of this table is not a "
    "LuaGameObject2D.";

void AddImmune(LineArguments* args, LuaGameObject2D* object) {
  if (object) args->immune.push_back(object->Handle());
}

void ReadLineArguments(lua_State* L, const LineMessages& messages, LineArguments* args) {
  const int count = lua_gettop(L);
  if (count < 4) frLuaRaiseError(L, messages.expects);
  float* numbers[6] = {&args->query.x,  &args->query.y,       &args->query.dx,
                       &args->query.dy, &args->query.minDist, &args->query.maxDist};
  int numberCount = 0;
  bool sourceSeen = false;
  for (int i = 1; i <= count; ++i) {
    const int type = lua_type(L, i);
    if (type == LUA_TNUMBER) {
      if (numberCount == 6) frLuaRaiseError(L, messages.tooMany);
      *numbers[numberCount++] = float(lua_tonumber(L, i));
    } else if (type == LUA_TTABLE) {
      // Sources and immune objects come as instance tables only; a bare
      // wrapper falls to the unknown-type error below, and inside a table of
      // immune objects it is a member that is no 2D object.
      const bool isObject = frLuaIsLuaGameObject2D(L, i);
      if (i <= 4) frLuaRaiseError(L, messages.nonNumber);
      if (!sourceSeen) {
        if (!isObject) frLuaRaiseError(L, messages.immuneBeforeSource);
        args->query.source = Object2DAt(L, i);
        sourceSeen = true;
      } else if (isObject) {
        AddImmune(args, Object2DAt(L, i));
      } else {
        lua_pushnil(L);
        while (lua_next(L, i) != 0) {
          if (!lua_istable(L, -1) || !frLuaIsLuaGameObject2D(L, -1)) frLuaRaiseError(L, kImmuneMemberMessage);
          AddImmune(args, Object2DAt(L, -1));
          lua_pop(L, 1);
        }
      }
    } else if (type != LUA_TNIL) {
      frLuaRaiseError(L, messages.unknownType);
    }
  }
}

bool IsImmune(const LuaGameObject2D* object, void* context) {
  const auto* args = static_cast<const LineArguments*>(context);
  for (GameObjectHandle handle : args->immune)
    if (handle == object->Handle()) return true;
  return false;
}

// Calls f(object, t) for every object of the 2D list the ray meets within
// the distances, in list order; the bounds are fixed before the walk.
template <class F>
void ForEachOnLine(LineArguments& args, F&& f) {
  const SpriteLib::LineQuery& q = args.query;
  ObjectManager* manager = Manager();
  const float length = std::sqrt(q.dx * q.dx + q.dy * q.dy);
  if (!manager || length == 0.0f) return;
  const float tMin = q.minDist / length, tMax = q.maxDist / length;
  manager->Objects2D().ForEach<LuaGameObject2D>([&](LuaGameObject2D* object) {
    const float t = object->RayHit(q.x, q.y, q.dx, q.dy, q.source);
    // A miss answers -1, which a negative minimum distance must not let in.
    if (t < 0.0f || !(t >= tMin) || !(t < tMax || tMax < 0.0f) || IsImmune(object, &args)) return;
    f(object, t);
  });
}

int GetLineCollidingObject(lua_State* L) {
  LineArguments args;
  ReadLineArguments(L, kLineCollidingMessages, &args);
  args.query.immune = IsImmune;
  args.query.context = &args;
  float t = 0.0f;
  LuaGameObject2D* hit = SpriteLib::FindFirstOnLine(args.query, &t);
  if (!hit) return 0;
  frLuaPushVisitor visitor = frLuaPushVisitor::ForFunction(L);
  const SpriteLib::LineQuery& q = args.query;
  return PushLuaGameObject2DAndPoint(visitor, hit, Vec4{q.x + t * q.dx, q.y + t * q.dy, 0.0f, 0.0f});
}

// Leaves the records' table on top.
void PushObjectsOnLine(lua_State* L) {
  LineArguments args;
  ReadLineArguments(L, kOnLineMessages, &args);
  const SpriteLib::LineQuery& q = args.query;
  const float length = std::sqrt(q.dx * q.dx + q.dy * q.dy);
  lua_newtable(L);
  int n = 0;
  ForEachOnLine(args, [&](LuaGameObject2D* object, float t) {
    lua_createtable(L, 0, 4);  // sized once: no rehash per field
    SetObjectField(L, "obj", object);
    SetNumberField(L, "x", q.x + t * q.dx);
    SetNumberField(L, "y", q.y + t * q.dy);
    SetNumberField(L, "distance", t * length);
    lua_rawseti(L, -2, ++n);
  });
}

int GetObjectsOnLine(lua_State* L) {
  PushObjectsOnLine(L);
  return 1;
}

// Pushes require(module)[field].
void PushRequiredField(lua_State* L, const char* module, const char* field) {
  lua_getfield(L, LUA_GLOBALSINDEX, "require");
  lua_pushstring(L, module);
  lua_call(L, 1, 1);
  lua_getfield(L, -1, field);
  lua_remove(L, -2);
}

int GetObjectsOnLineSorted(lua_State* L) {
  PushObjectsOnLine(L);
  const int results = lua_gettop(L);
  // The comparison is the scripts' own, from their SpriteLib module.
  PushRequiredField(L, "table", "sort");
  lua_pushvalue(L, results);
  PushRequiredField(L, "SpriteLib", "PrivateSortLineTable");
  lua_call(L, 2, 0);
  lua_settop(L, results);
  return 1;
}

int SetGlobalSpriteColour(lua_State* L) {
  LuaSubgame* game = LuaSubgame::Current();
  int32_t player = game ? game->CurrentSlot() : 0;
  if (player > 4) player = 5;
  const int count = lua_gettop(L);
  if (count == 1) {
    const f3dColour* colour = frLuaToColour(L, 1);
    if (!colour) frLuaRaiseError(L, "SpriteLib.SetGlobalSpriteColour() was passed one non-colour parameter.");
    float rgba[4];
    f3dColour::ToFloatRGBA(*colour, rgba);
    SetGlobalSpriteColourForPlayer(player, rgba[0], rgba[1], rgba[2], rgba[3]);
  } else if (count == 4) {
    for (int i = 1; i <= 4; ++i)
      if (!lua_isnumber(L, i))
        frLuaRaiseError(L, "SpriteLib.SetGlobalSpriteColour() expects four number parameters: red, green, blue, alpha "
                           "(intensity).");
    SetGlobalSpriteColourForPlayer(player, float(lua_tonumber(L, 1)), float(lua_tonumber(L, 2)),
                                   float(lua_tonumber(L, 3)), float(lua_tonumber(L, 4)));
  } else {
    frLuaRaiseError(L, "SpriteLib.SetGlobalSpriteColour() expects either one lua colour or four numbers (RGBA).");
  }
  return 0;
}

void Functions(lua_State* L) {
  static const struct {
    const char* name;
    lua_CFunction function;
  } kFunctions[] = {
      {"SetCollisionDetectionBlockSize", SetCollisionDetectionBlockSize},
      {"GetCollidingObjectAtPoint", GetCollidingObjectAtPoint},
      {"GetCollidingObjectAtBox", GetCollidingObjectAtBox},
      {"GetCollidingObjectAtTriPoint", GetCollidingObjectAtTriPoint},
      {"GetObjectsNearPoint", GetObjectsNearPoint},
      {"GetLineCollidingObject", GetLineCollidingObject},
      {"GetObjectsOnLine", GetObjectsOnLine},
      {"GetObjectsOnLineSorted", GetObjectsOnLineSorted},
      {"SetGlobalSpriteColour", SetGlobalSpriteColour},
      {"SetGlobalBackgroundColour", frLuaNoResult},
      {"CreateParticleEmitterSetup", CreateParticleEmitterSetup},
      {"__newindex", SetupNewIndex},
      {"__index", SetupIndex},
  };
  for (const auto& f : kFunctions) frLuaSetFunction({L}, f.name, f.function, -1);
}

}  // namespace

const frLuaClassDesc kCSpriteLibClass{.name = &kCSpriteLibName,
                                      .preload = CSpriteLibClass::Preload,
                                      .gc = frLuaFreeParticleEmitterSetup,
                                      .eq = frLuaEq,
                                      .functions = Functions};

ParticleEmitterSetup::ParticleEmitterSetup() : m_colour0{1, 1, 1, 1}, m_colour1{1, 1, 1, 1} { m_texture.InitFull(); }

void frLuaRequireCSpriteLib(lua_State* L) { CSpriteLibClass::Require(L); }
bool frLuaIsCSpriteLib(lua_State* L, int index) { return CSpriteLibClass::Is(L, index); }
ParticleEmitterSetup* frLuaToCSpriteLib(lua_State* L, int index) {
  return CSpriteLibClass::To<ParticleEmitterSetup>(L, index);
}
void frLuaNewParticleEmitterSetup(lua_State* L, const ParticleEmitterSetup& setup) {
  CSpriteLibClass::PushValue(L, setup);
}

LuaGameObject2D* SpriteLib::FindObjectAtPoint(float x, float y, const LuaGameObject2D* source) {
  ObjectManager* manager = ObjectManager::Current();
  SpatialGrid* grid = manager ? manager->Grid() : nullptr;
  if (!grid) return nullptr;
  if (SpatialGrid::IsDirty()) grid->UpdateDirtyEntries();
  const float size = grid->CellSize();
  auto first = [&](const CellObjectList& list) -> LuaGameObject2D* {
    for (const GridNode<LuaGameObject>* node = list.First(); node->next; node = node->next) {
      auto* object = static_cast<LuaGameObject2D*>(node->item);
      if (object->ContainsPoint(x, y, source)) return object;
    }
    return nullptr;
  };
  if (const SpatialGridCell* cell =
          grid->FindCell(SpatialGrid::CellCoordinate(x, size), SpatialGrid::CellCoordinate(y, size)))
    if (LuaGameObject2D* hit = first(cell->objects)) return hit;
  return first(grid->Oversized());
}

LuaGameObject2D* SpriteLib::FindFirstOnLine(const LineQuery& q, float* tOut) {
  ObjectManager* manager = ObjectManager::Current();
  const float length = std::sqrt(q.dx * q.dx + q.dy * q.dy);
  if (!manager || length == 0.0f) return nullptr;
  const float tMin = q.minDist / length;
  float tMax = q.maxDist / length;
  LuaGameObject2D* taken = nullptr;
  manager->Objects2D().ForEach<LuaGameObject2D>([&](LuaGameObject2D* object) {
    const float t = object->RayHit(q.x, q.y, q.dx, q.dy, q.source);
    // A miss answers -1, which a negative minimum distance must not let in.
    if (t < 0.0f || !(t >= tMin) || !(t < tMax || tMax < 0.0f)) return;
    if (q.immune && q.immune(object, q.context)) return;
    taken = object;
    tMax = t;
  });
  if (taken && tOut) *tOut = tMax;
  return taken;
}

void SetGlobalSpriteColourForPlayer(int32_t player, float r, float g, float b, float a) {
  if (player < 1 || player > 4) player = 1;
  g_globalSpriteColours[player - 1] = f3dColour::FromFloatRGBA(Clamp01(r), Clamp01(g), Clamp01(b), Clamp01(a));
}

f3dColour GetGlobalSpriteColourForPlayer(int32_t player) {
  return g_globalSpriteColours[player >= 1 && player <= 4 ? player - 1 : 0];
}

void LuaPreload_CSpriteLib(lua_State* L) { CSpriteLibClass::Preload(L); }
