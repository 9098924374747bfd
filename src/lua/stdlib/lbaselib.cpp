// Base library: the global functions of scripts and the coroutine table.
// Vectors print as their components joined by commas, each written as a
// number is; collectgarbage also sets and reads the recorded memory limit.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lua/stdlib/lualibs.h"

namespace {

int Print(lua_State *L) {
  int n = lua_gettop(L);
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; i++) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    const char *s = lua_tostring(L, -1);
    if (s == nullptr) return luaL_error(L, "'tostring' must return a string to 'print'");
    if (i > 1) std::fputs("\t", stdout);
    std::fputs(s, stdout);
    lua_pop(L, 1);
  }
  std::fputs("\n", stdout);
  return 0;
}

// strtoul with a 32-bit result, whatever the width of long: a magnitude
// beyond 32 bits saturates, and a minus sign negates modulo 2^32.
uint32_t StrToU32(const char *s, char **end, int base) {
  errno = 0;
  unsigned long long n = std::strtoull(s, end, base);
  if (*end == s) return 0;
  while (std::isspace(static_cast<unsigned char>(*s))) s++;
  bool negative = *s == '-';
  unsigned long long magnitude = negative ? 0ull - n : n;
  if (errno == ERANGE || magnitude > UINT32_MAX) return UINT32_MAX;
  return negative ? 0u - uint32_t(magnitude) : uint32_t(magnitude);
}

int ToNumber(lua_State *L) {
  int base = luaL_optint(L, 2, 10);
  if (base == 10) {
    luaL_checkany(L, 1);
    if (lua_isnumber(L, 1)) {
      lua_pushnumber(L, lua_tonumber(L, 1));
      return 1;
    }
  } else {
    const char *s = luaL_checkstring(L, 1);
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    char *end;
    uint32_t n = StrToU32(s, &end, base);
    if (end != s) {
      while (std::isspace(static_cast<unsigned char>(*end))) end++;
      if (*end == '\0') {
        lua_pushnumber(L, lua_Number(n));
        return 1;
      }
    }
  }
  lua_pushnil(L);
  return 1;
}

int Error(lua_State *L) {
  int level = luaL_optint(L, 2, 1);
  lua_settop(L, 1);
  if (lua_isstring(L, 1) && level > 0) {  // prefix the position
    luaL_where(L, level);
    lua_pushvalue(L, 1);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

int GetMetatable(lua_State *L) {
  luaL_checkany(L, 1);
  if (!lua_getmetatable(L, 1)) {
    lua_pushnil(L);
    return 1;
  }
  luaL_getmetafield(L, 1, "__metatable");  // a protected metatable shows its field instead
  return 1;
}

int SetMetatable(lua_State *L) {
  int t = lua_type(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
  if (luaL_getmetafield(L, 1, "__metatable")) luaL_error(L, "cannot change a protected metatable");
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  return 1;
}

// Pushes the function that argument 1 names: itself, or the one at a level.
void PushFunctionArg(lua_State *L, bool optional) {
  if (lua_isfunction(L, 1)) {
    lua_pushvalue(L, 1);
    return;
  }
  int level = optional ? luaL_optint(L, 1, 1) : luaL_checkint(L, 1);
  luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
  lua_Debug ar;
  if (lua_getstack(L, level, &ar) == 0) luaL_argerror(L, 1, "invalid level");
  lua_getinfo(L, "f", &ar);
  if (lua_isnil(L, -1)) luaL_error(L, "no function environment for tail call at level %d", level);
}

int GetFenv(lua_State *L) {
  PushFunctionArg(L, true);
  if (lua_iscfunction(L, -1))
    lua_pushvalue(L, LUA_GLOBALSINDEX);  // native functions report the globals
  else
    lua_getfenv(L, -1);
  return 1;
}

int SetFenv(lua_State *L) {
  luaL_checktype(L, 2, LUA_TTABLE);
  PushFunctionArg(L, false);
  lua_pushvalue(L, 2);
  if (lua_isnumber(L, 1) && lua_tonumber(L, 1) == 0) {
    // level 0: the running thread's globals
    lua_pushthread(L);
    lua_insert(L, -2);
    lua_setfenv(L, -2);
    return 0;
  }
  if (lua_iscfunction(L, -2) || lua_setfenv(L, -2) == 0)
    luaL_error(L, "'setfenv' cannot change environment of given object");
  return 1;
}

int RawEqual(lua_State *L) {
  luaL_checkany(L, 1);
  luaL_checkany(L, 2);
  lua_pushboolean(L, lua_rawequal(L, 1, 2));
  return 1;
}

int RawGet(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_rawget(L, 1);
  return 1;
}

int RawSet(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  luaL_checkany(L, 3);
  lua_settop(L, 3);
  lua_rawset(L, 1);
  return 1;
}

int GcInfo(lua_State *L) {
  lua_pushinteger(L, lua_getgccount(L));
  return 1;
}

int CollectGarbage(lua_State *L) {
  static const char *const kOptions[] = {"stop", "restart", "collect", "count", "step", "setpause",
                                         "setstepmul", "setmemlimit", "getmemlimit", nullptr};
  static const int kRequests[] = {LUA_GCSTOP, LUA_GCRESTART, LUA_GCCOLLECT, LUA_GCCOUNT, LUA_GCSTEP,
                                  LUA_GCSETPAUSE, LUA_GCSETSTEPMUL, LUA_GCSETMEMLIMIT, LUA_GCGETMEMLIMIT};
  int o = luaL_checkoption(L, 1, "collect", kOptions);
  int arg = luaL_optint(L, 2, 0);
  int res = lua_gc(L, kRequests[o], arg);
  switch (kRequests[o]) {
    case LUA_GCCOUNT: {
      int bytes = lua_gc(L, LUA_GCCOUNTB, 0);
      lua_pushnumber(L, lua_Number(res + double(bytes) / 1024));
      return 1;
    }
    case LUA_GCSTEP:
      lua_pushboolean(L, res);
      return 1;
    default:
      lua_pushnumber(L, lua_Number(res));
      return 1;
  }
}

int Type(lua_State *L) {
  luaL_checkany(L, 1);
  lua_pushstring(L, luaL_typename(L, 1));
  return 1;
}

int Next(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

int Pairs(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushvalue(L, lua_upvalueindex(1));  // next
  lua_pushvalue(L, 1);
  lua_pushnil(L);
  return 3;
}

int IpairsStep(lua_State *L) {
  int i = luaL_checkint(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  if (i == INT_MAX) {
    // 2^31 and beyond read as the largest int: the next number is 2^31
    lua_pushnumber(L, lua_Number(2147483648.0));
    lua_pushvalue(L, -1);
    lua_rawget(L, 1);
  } else {
    i++;
    lua_pushinteger(L, i);
    lua_rawgeti(L, 1, i);
  }
  return lua_isnil(L, -1) ? 0 : 2;
}

int Ipairs(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushvalue(L, lua_upvalueindex(1));  // the step function
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 0);
  return 3;
}

int LoadResult(lua_State *L, int status) {
  if (status == 0) return 1;  // the function is on the stack
  lua_pushnil(L);
  lua_insert(L, -2);  // nil, message
  return 2;
}

int LoadString(lua_State *L) {
  size_t len;
  const char *s = luaL_checklstring(L, 1, &len);
  const char *chunkname = luaL_optstring(L, 2, s);
  return LoadResult(L, luaL_loadbuffer(L, s, len, chunkname));
}

int LoadFile(lua_State *L) {
  const char *fname = luaL_optstring(L, 1, nullptr);
  return LoadResult(L, luaL_loadfile(L, fname));
}

// Reads the pieces of a chunk from the function in argument 1; the last
// piece is kept in slot 3 so that it lives while the loader reads it.
const char *PieceReader(lua_State *L, void *, size_t *size) {
  luaL_checkstack(L, 2, "too many nested functions");
  lua_pushvalue(L, 1);
  lua_call(L, 0, 1);
  if (lua_isnil(L, -1)) {
    *size = 0;
    return nullptr;
  }
  if (lua_isstring(L, -1)) {
    lua_replace(L, 3);
    return lua_tolstring(L, 3, size);
  }
  luaL_error(L, "reader function must return a string");
  return nullptr;
}

int Load(lua_State *L) {
  const char *chunkname = luaL_optstring(L, 2, "=(load)");
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_settop(L, 3);
  return LoadResult(L, lua_load(L, PieceReader, nullptr, chunkname));
}

int DoFile(lua_State *L) {
  const char *fname = luaL_optstring(L, 1, nullptr);
  int n = lua_gettop(L);
  if (luaL_loadfile(L, fname) != 0) lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - n;
}

int Assert(lua_State *L) {
  luaL_checkany(L, 1);
  if (!lua_toboolean(L, 1)) return luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
  return lua_gettop(L);
}

int Unpack(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  int i = luaL_optint(L, 2, 1);
  int e = luaL_opt(L, luaL_checkint, 3, luaL_getn(L, 1));
  if (i > e) return 0;
  // counted wide: the range -2^31 .. 2^31 - 1 holds 2^32 numbers
  const int64_t n = int64_t(e) - i + 1;
  if (n >= INT_MAX || !lua_checkstack(L, int(n))) return luaL_error(L, "too many results to unpack");
  for (int k = 0; k < n; k++) lua_rawgeti(L, 1, i + k);
  return int(n);
}

int Select(lua_State *L) {
  int n = lua_gettop(L);
  if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
    lua_pushinteger(L, n - 1);
    return 1;
  }
  int i = luaL_checkint(L, 1);
  if (i < 0)
    i = n + i;
  else if (i > n)
    i = n;
  luaL_argcheck(L, 1 <= i, 1, "index out of range");
  return n - i;
}

int PCall(lua_State *L) {
  luaL_checkany(L, 1);
  int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
  lua_pushboolean(L, status == 0);
  lua_insert(L, 1);
  return lua_gettop(L);
}

int XPCall(lua_State *L) {
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_insert(L, 1);  // the handler goes below the function
  int status = lua_pcall(L, 0, LUA_MULTRET, 1);
  lua_pushboolean(L, status == 0);
  lua_replace(L, 1);
  return lua_gettop(L);
}

int ToString(lua_State *L) {
  luaL_checkany(L, 1);
  if (luaL_callmeta(L, 1, "__tostring")) return 1;
  switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
      lua_pushstring(L, lua_tostring(L, 1));
      break;
    case LUA_TSTRING:
      lua_pushvalue(L, 1);
      break;
    case LUA_TBOOLEAN:
      lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false");
      break;
    case LUA_TNIL:
      lua_pushliteral(L, "nil");
      break;
    case LUA_TVECTOR2: {
      const float *v = lua_tovector(L, 1);
      lua_pushfstring(L, "(%f,%f)", double(v[0]), double(v[1]));  // "%f" prints as a number
      break;
    }
    case LUA_TVECTOR3: {
      const float *v = lua_tovector(L, 1);
      lua_pushfstring(L, "(%f,%f,%f)", double(v[0]), double(v[1]), double(v[2]));
      break;
    }
    default:
      lua_pushfstring(L, "%s: %p", luaL_typename(L, 1), lua_topointer(L, 1));
      break;
  }
  return 1;
}

int NewProxy(lua_State *L) {
  lua_settop(L, 1);
  lua_newuserdata(L, 0);
  if (lua_toboolean(L, 1) == 0) return 1;  // no metatable
  if (lua_isboolean(L, 1)) {
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_pushboolean(L, 1);
    lua_rawset(L, lua_upvalueindex(1));  // remember it as a proxy metatable
  } else {
    bool valid = false;
    if (lua_getmetatable(L, 1)) {
      lua_rawget(L, lua_upvalueindex(1));
      valid = lua_toboolean(L, -1);
      lua_pop(L, 1);
    }
    luaL_argcheck(L, valid, 1, "boolean or proxy expected");
    lua_getmetatable(L, 1);
  }
  lua_setmetatable(L, 2);
  return 1;
}

const luaL_Reg kBaseFunctions[] = {
    {"assert", Assert},
    {"collectgarbage", CollectGarbage},
    {"dofile", DoFile},
    {"error", Error},
    {"gcinfo", GcInfo},
    {"getfenv", GetFenv},
    {"getmetatable", GetMetatable},
    {"loadfile", LoadFile},
    {"load", Load},
    {"loadstring", LoadString},
    {"next", Next},
    {"pcall", PCall},
    {"print", Print},
    {"rawequal", RawEqual},
    {"rawget", RawGet},
    {"rawset", RawSet},
    {"select", Select},
    {"setfenv", SetFenv},
    {"setmetatable", SetMetatable},
    {"tonumber", ToNumber},
    {"tostring", ToString},
    {"type", Type},
    {"unpack", Unpack},
    {"xpcall", XPCall},
    {nullptr, nullptr},
};

// ---------------------------------------------------------------- coroutines

enum CoStatus { kRunning, kSuspended, kNormal, kDead };
const char *const kStatusNames[] = {"running", "suspended", "normal", "dead"};

CoStatus StatusOf(lua_State *L, lua_State *co) {
  if (L == co) return kRunning;
  switch (lua_status(co)) {
    case LUA_YIELD:
      return kSuspended;
    case 0: {
      lua_Debug ar;
      if (lua_getstack(co, 0, &ar) > 0) return kNormal;  // it resumed another
      if (lua_gettop(co) == 0) return kDead;
      return kSuspended;  // not started yet
    }
    default:
      return kDead;  // ended with an error
  }
}

lua_State *CheckCoroutine(lua_State *L) {
  lua_State *co = lua_tothread(L, 1);
  luaL_argcheck(L, co, 1, "coroutine expected");
  return co;
}

// Resumes `co` with `narg` arguments from L; returns the result count, or
// -1 with the error message on L.
int Resume(lua_State *L, lua_State *co, int narg) {
  CoStatus status = StatusOf(L, co);
  if (!lua_checkstack(co, narg)) luaL_error(L, "too many arguments to resume");
  if (status != kSuspended) {
    lua_pushfstring(L, "cannot resume %s coroutine", kStatusNames[status]);
    return -1;
  }
  lua_xmove(L, co, narg);
  lua_setlevel(L, co);
  int result = lua_resume(co, narg);
  if (result == 0 || result == LUA_YIELD) {
    int nres = lua_gettop(co);
    if (!lua_checkstack(L, nres + 1)) luaL_error(L, "too many results to resume");
    lua_xmove(co, L, nres);
    return nres;
  }
  lua_xmove(co, L, 1);  // the error message
  return -1;
}

int CoResume(lua_State *L) {
  lua_State *co = CheckCoroutine(L);
  int r = Resume(L, co, lua_gettop(L) - 1);
  if (r < 0) {
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
  }
  lua_pushboolean(L, 1);
  lua_insert(L, -(r + 1));
  return r + 1;
}

int WrappedResume(lua_State *L) {
  lua_State *co = lua_tothread(L, lua_upvalueindex(1));
  int r = Resume(L, co, lua_gettop(L));
  if (r < 0) {
    if (lua_isstring(L, -1)) {  // add the position of the caller
      luaL_where(L, 1);
      lua_insert(L, -2);
      lua_concat(L, 2);
    }
    lua_error(L);
  }
  return r;
}

int CoCreate(lua_State *L) {
  lua_State *co = lua_newthread(L);
  luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
  lua_pushvalue(L, 1);
  lua_xmove(L, co, 1);
  return 1;
}

int CoWrap(lua_State *L) {
  CoCreate(L);
  lua_pushcclosure(L, WrappedResume, 1);
  lua_setpassthrough(L, -1);
  return 1;
}

int CoYield(lua_State *L) { return lua_yield(L, lua_gettop(L)); }

int CoStatusName(lua_State *L) {
  lua_pushstring(L, kStatusNames[StatusOf(L, CheckCoroutine(L))]);
  return 1;
}

int CoRunning(lua_State *L) {
  if (lua_pushthread(L)) lua_pushnil(L);  // the main thread is not a coroutine
  return 1;
}

const luaL_Reg kCoroutineFunctions[] = {
    {"create", CoCreate},
    {"resume", CoResume},
    {"running", CoRunning},
    {"status", CoStatusName},
    {"wrap", CoWrap},
    {"yield", CoYield},
    {nullptr, nullptr},
};

void SetPassthrough(lua_State *L, const char *name) {
  lua_getfield(L, -1, name);
  lua_setpassthrough(L, -1);
  lua_pop(L, 1);
}

void SetIteratorFactory(lua_State *L, const char *name, lua_CFunction factory, lua_CFunction step) {
  lua_pushcfunction(L, step);
  lua_pushcclosure(L, factory, 1);
  lua_setfield(L, -2, name);
}

}  // namespace

extern "C" int luaopen_base(lua_State *L) {
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setglobal(L, "_G");
  luaL_register(L, "_G", kBaseFunctions);
  lua_pushliteral(L, LUA_VERSION);
  lua_setglobal(L, "_VERSION");
  SetIteratorFactory(L, "ipairs", Ipairs, IpairsStep);
  SetIteratorFactory(L, "pairs", Pairs, Next);
  // newproxy keeps its metatables in a weak table that is its own metatable
  lua_createtable(L, 0, 1);
  lua_pushvalue(L, -1);
  lua_setmetatable(L, -2);
  lua_pushliteral(L, "kv");
  lua_setfield(L, -2, "__mode");
  lua_pushcclosure(L, NewProxy, 1);
  lua_setglobal(L, "newproxy");
  luaL_register(L, LUA_COLIBNAME, kCoroutineFunctions);
  // The protected calls and resume only run other code: no native call of their own.
  SetPassthrough(L, "resume");
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  SetPassthrough(L, "pcall");
  SetPassthrough(L, "xpcall");
  lua_pop(L, 1);
  return 2;
}
