// The shared half of the binding pattern: class registration and the
// _LOADED cache, wrappers of values and objects, method self checks,
// argument readers and the result visitor.
#include "Code/lualib/LuaBinding.h"

#include "Code/Game/GameLuaEnvironment.h"
#include "core/runtime/fPool.h"
#include "res/frlua/frLua.h"

namespace {

// Scripts can call any metamethod with anything, so each one first rules on
// its operands' class. A collector frees only a wrapper whose metatable is
// the class table itself: the only kind the collector ever hands it. A
// comparison with no operand of the class answers false.
enum class MetaOperands { kCollected, kSelf, kCompared, kEither };
struct Metamethod {
  const char* name;
  MetaOperands operands;
};
const Metamethod kMetamethods[] = {
    {"__gc", MetaOperands::kCollected}, {"__index", MetaOperands::kSelf},  {"__newindex", MetaOperands::kSelf},
    {"__call", MetaOperands::kSelf},    {"__len", MetaOperands::kSelf},    {"__unm", MetaOperands::kSelf},
    {"__tostring", MetaOperands::kSelf}, {"__eq", MetaOperands::kCompared}, {"__lt", MetaOperands::kCompared},
    {"__le", MetaOperands::kCompared},    {"__add", MetaOperands::kEither},  {"__sub", MetaOperands::kEither},
    {"__mul", MetaOperands::kEither},   {"__div", MetaOperands::kEither},  {"__mod", MetaOperands::kEither},
    {"__pow", MetaOperands::kEither},   {"__concat", MetaOperands::kEither},
};

bool IsWrapperOfExactly(lua_State* L, int index, const frLuaClassDesc& desc) {
  return lua_type(L, index) == LUA_TUSERDATA && frLuaExactClass(L, index) == desc.ClassKey();
}

// Upvalues: the class, the metamethod's entry, the unchecked function (a
// plain C function, as frLuaSetFunction sets them).
int CheckedMetamethod(lua_State* L) {
  const auto& desc = *static_cast<const frLuaClassDesc*>(lua_touserdata(L, lua_upvalueindex(1)));
  const auto& meta = *static_cast<const Metamethod*>(lua_touserdata(L, lua_upvalueindex(2)));
  switch (meta.operands) {
    case MetaOperands::kCollected:
      if (!IsWrapperOfExactly(L, 1, desc)) return 0;
      break;
    case MetaOperands::kSelf:
      if (!frLuaIs(L, 1, desc)) {
        lua_pushfstring(L, "%s.%s: self is not a %s.", desc.Name(), meta.name, desc.Name());
        lua_error(L);
      }
      break;
    case MetaOperands::kCompared:
      if (!frLuaIs(L, 1, desc) && !frLuaIs(L, 2, desc)) {
        lua_pushboolean(L, 0);
        return 1;
      }
      break;
    case MetaOperands::kEither:
      if (!frLuaIs(L, 1, desc) && !frLuaIs(L, 2, desc)) {
        lua_pushfstring(L, "%s.%s: neither operand is a %s.", desc.Name(), meta.name, desc.Name());
        lua_error(L);
      }
      break;
  }
  // Called in this frame, not through lua_call, so errors it raises still
  // name the script line that used the metamethod.
  return lua_tocfunction(L, lua_upvalueindex(3))(L);
}

// With the class table on top: every native metamethod it holds is replaced
// by its checked form.
void CheckMetamethods(lua_State* L, const frLuaClassDesc& desc) {
  for (const Metamethod& meta : kMetamethods) {
    lua_pushstring(L, meta.name);
    lua_rawget(L, -2);  // a base's metamethods are checked in the base's table
    if (!lua_iscfunction(L, -1) || lua_tocfunction(L, -1) == CheckedMetamethod) {
      lua_pop(L, 1);
      continue;
    }
    lua_pushlightuserdata(L, const_cast<frLuaClassDesc*>(&desc));
    lua_pushlightuserdata(L, const_cast<Metamethod*>(&meta));
    lua_pushvalue(L, -3);
    lua_pushcclosure(L, CheckedMetamethod, 3);
    lua_setfield(L, -3, meta.name);
    lua_pop(L, 1);
  }
}

}  // namespace

void frLuaRegistrar(lua_State* L, const frLuaClassDesc& desc) {
  frLuaRegisterClassTable(L, desc);
  if (desc.functions) desc.functions(L);
  CheckMetamethods(L, desc);
}

void frLuaRegisterClassTable(lua_State* L, const frLuaClassDesc& desc) {
  if (desc.base)
    frLuaRequire(L, *desc.base);
  else
    lua_pushnil(L);
  frLuaRegisterClass({L}, desc.Name(), desc.ClassKey(), desc.gc, desc.eq);
}

void frLuaRequire(lua_State* L, const frLuaClassDesc& desc) {
  if (frLuaPushClassTable(L, desc.ClassKey())) return;
  // Never registered: the package library's own require opens it (the game
  // registers every class at start-up, so a call never comes here).
  desc.preload(L);
  lua_pushlightuserdata(L, frLuaRequireKey());
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_pushstring(L, desc.Name());
  const bool opened = lua_pcall(L, 1, 0, 0) == 0;
  if (!opened) lua_pop(L, 1);
  if (!opened || !frLuaPushClassTable(L, desc.ClassKey())) lua_pushnil(L);
}

bool frLuaIs(lua_State* L, int index, const frLuaClassDesc& desc) {
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + 1 + index;
  return frLuaIsInstance(L, index, desc.ClassKey());
}

void* frLuaTo(lua_State* L, int index, const frLuaClassDesc& desc) {
  if (!frLuaIs(L, index, desc)) return nullptr;
  return frLuaGetObjectPointer(L, index);
}

void* frLuaAllocValueBlock(lua_State* L, size_t bytes) {
  fAllocator* allocator = frLuaContext::FromState(L)->GetAllocator();
  void* block = allocator->Alloc(bytes);
  if (!block) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    block = allocator->Alloc(bytes);
  }
  return block;
}

void frLuaPushBlockUserdata(lua_State* L, void* block) {
  *static_cast<void**>(lua_newuserdata(L, sizeof(void*))) = block;
}

void frLuaPushObject(lua_State* L, const frLuaClassDesc& desc, void* object) {
  if (!object) {
    lua_pushnil(L);
    return;
  }
  frLuaRequire(L, desc);
  if (lua_isnil(L, -1)) return;
  lua_pushnil(L);
  frLuaPushNewUntrackedWrapper(L, object);
}

void frLuaPushTrackedObject(lua_State* L, const frLuaClassDesc& desc, void* object) {
  if (!object) {
    lua_pushnil(L);
    return;
  }
  frLuaRequire(L, desc);
  if (lua_isnil(L, -1) || frLuaPushExistingWrapper(L, object)) return;
  lua_pushnil(L);
  frLuaPushNewTrackedWrapper(L, object);
}

void frLuaForgetGameObject(void* object) {
  if (GameLuaEnvironment* environment = GameLuaEnvironment::Get()) frLuaForgetObject(environment->GetState(), object);
}

int frLuaFreeValue(lua_State* L) {
  if (void* block = frLuaTakeObjectPointer(L, 1)) frLuaContext::FromState(L)->GetAllocator()->Free(block);
  return 0;
}

void* frLuaSelfValue(lua_State* L, const frLuaClassDesc& desc, const char* method) {
  if (lua_type(L, 1) != LUA_TUSERDATA || lua_objlen(L, 1) < sizeof(void*) || !frLuaIs(L, 1, desc)) {
    lua_pushfstring(L, "%s.%s: self is not a %s.", desc.Name(), method, desc.Name());
    lua_error(L);
  }
  return *static_cast<void**>(lua_touserdata(L, 1));
}

void* frLuaSelfObject(lua_State* L, const frLuaClassDesc& desc, const char* method) {
  void* object = frLuaSelfValue(L, desc, method);
  lua_remove(L, 1);
  return object;
}

lua_Number frLuaReadNumber(lua_State* L, int index) { return lua_isnumber(L, index) ? lua_tonumber(L, index) : 0; }

int32_t frLuaReadInteger(lua_State* L, int index) { return frLuaSaturate<int32_t>(frLuaReadNumber(L, index)); }

uint32_t frLuaReadUnsigned(lua_State* L, int index) { return frLuaSaturate<uint32_t>(frLuaReadNumber(L, index)); }

bool frLuaReadBoolean(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }

const char* frLuaReadString(lua_State* L, int index, size_t* length) {
  size_t n = 0;
  const char* text = lua_isstring(L, index) ? lua_tolstring(L, index, &n) : nullptr;
  if (length) *length = text ? n : 0;
  return text ? text : "";
}

Vec4 frLuaReadVector(lua_State* L, int index) {
  Vec4 v = {0, 0, 0, 0};
  int type = lua_type(L, index);
  if (type == LUA_TVECTOR2 || type == LUA_TVECTOR3) {
    const float* f = lua_tovector(L, index);
    v.x = f[0];
    v.y = f[1];
    if (type == LUA_TVECTOR3) v.z = f[2];
  }
  return v;
}

void* frLuaToUserdata(lua_State* L, int index) { return lua_isuserdata(L, index) ? lua_touserdata(L, index) : nullptr; }

int frLuaPushVisitor::VisitInteger(int32_t value) {
  lua_pushnumber(out, lua_Number(value));
  return ++resultCount;
}

int frLuaPushVisitor::VisitBoolean(uint8_t value) {
  lua_pushboolean(out, value != 0);
  return ++resultCount;
}

int frLuaPushVisitor::VisitNumber(float value) {
  lua_pushnumber(out, value);
  return ++resultCount;
}

int frLuaPushVisitor::VisitVector2(const Vec4& value) {
  lua_pushvector2(out, value.x, value.y);
  return ++resultCount;
}

int frLuaPushVisitor::VisitVector3(const Vec4& value) {
  lua_pushvector3(out, value.x, value.y, value.z);
  return ++resultCount;
}

int frLuaPushVisitor::VisitFloatPair(const Vec4& first, const Vec4& second) {
  lua_pushnumber(out, first.x);
  lua_pushnumber(out, second.x);
  return resultCount += 2;
}

int frLuaPushVisitor::VisitSphereHitResult(bool hit, const Vec4& point, float distance, const char* name) {
  lua_pushboolean(out, hit);
  lua_pushvector3(out, point.x, point.y, point.z);
  lua_pushnumber(out, distance);
  lua_pushstring(out, name);
  return resultCount += 4;
}

int frLuaPushVisitor::VisitRayHitResult(bool hit, const char* name, const Vec4& point) {
  lua_pushboolean(out, hit);
  lua_pushstring(out, name);
  lua_pushvector3(out, point.x, point.y, point.z);
  return resultCount += 3;
}

int frLuaPushVisitor::VisitRayHitIdResult(bool hit, int32_t id, const Vec4& point) {
  lua_pushboolean(out, hit);
  lua_pushnumber(out, lua_Number(id));
  lua_pushvector3(out, point.x, point.y, point.z);
  return resultCount += 3;
}

int frLuaNoResult(lua_State*) { return 0; }

int frLuaNoResultMethod(lua_State* L) {
  if (lua_gettop(L) >= 1) lua_remove(L, 1);
  return 0;
}

void frLuaSetIntegerField(lua_State* L, const char* name, int32_t value) {
  lua_pushnumber(L, lua_Number(value));
  lua_setfield(L, -2, name);
}

void frLuaPreloadOpener(lua_State* L, const char* name, lua_CFunction opener) { GameLuaPreload(L, name, opener); }
