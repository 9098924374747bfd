// A script world of its own for the native and value class tests: the kit's
// Lua with vector2 and vector3 (constructors and .x .y .z reads, as the
// game's environment gives scripts), the given classes loaded as globals and
// any LuaLib functions a test needs registered beside them.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/lualib/LuaBinding.h"
#include "core/runtime/fHeap.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLuaValue.h"
#include "tests/support/LuaChunk.h"

namespace scripttest {

inline int MakeVector2(lua_State* L) {
  lua_pushvector2(L, float(lua_tonumber(L, 1)), float(lua_tonumber(L, 2)));
  return 1;
}

inline int VectorIndex(lua_State* L) {
  const float* v = lua_tovector(L, 1);
  const char* key = lua_tostring(L, 2);
  const int size = lua_type(L, 1) == LUA_TVECTOR3 ? 3 : 2;
  if (!v || !key || key[0] < 'x' || key[0] >= 'x' + size || key[1]) return 0;
  lua_pushnumber(L, v[key[0] - 'x']);
  return 1;
}

class ScriptClassTest : public ::testing::Test {
 protected:
  // Call from SetUp with the classes and the LuaLib functions to offer.
  void Open(std::initializer_list<const frLuaClassDesc*> classes,
            std::initializer_list<std::pair<const char*, lua_CFunction>> functions = {}) {
    frLuaInitialise();
    m_heap.reset(new fHeap(4 << 20, nullptr, kHeapReserve));
    m_allocator.reset(new GameLuaAllocator(m_heap.get()));
    m_context = frLuaCreate(m_allocator.get());
    ASSERT_TRUE(m_context);
    L = m_context->GetState();
    luaL_openlibs(L);
    lua_register(L, "vector2", MakeVector2);
    for (int type : {LUA_TVECTOR2, LUA_TVECTOR3}) {
      if (type == LUA_TVECTOR2)
        lua_pushvector2(L, 0, 0);
      else
        lua_pushvector3(L, 0, 0, 0);
      lua_newtable(L);
      lua_pushcfunction(L, VectorIndex);
      lua_setfield(L, -2, "__index");
      lua_setmetatable(L, -2);
      lua_pop(L, 1);
    }
    for (const frLuaClassDesc* desc : classes) {
      desc->preload(L);
      m_context->SetGlobal(desc->Name(), m_context->Require(desc->Name()));
    }
    for (const auto& [name, function] : functions) lua_register(L, name, function);
  }
  void TearDown() override {
    m_context = frLuaContextRef();
    m_allocator.reset();
    m_heap.reset();
    frLuaShutdown();
  }
  // The error text of the chunk, or "" when it ran through.
  std::string Run(const std::string& code) {
    return RunLuaChunk(L, code);
  }
  // Runs the chunk and reads the global `result` as a boolean.
  bool Check(const std::string& code) {
    EXPECT_EQ(Run("result = nil\n" + code), "") << code;
    lua_getglobal(L, "result");
    const bool ok = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return ok;
  }
  // The number the chunk leaves in the global `result`.
  double Number(const std::string& code) {
    EXPECT_EQ(Run("result = nil\n" + code), "") << code;
    lua_getglobal(L, "result");
    const double n = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return n;
  }
  // The object the global's wrapper holds (null for a dead one).
  template <class T>
  T* Object(const char* global, const frLuaClassDesc& desc) {
    lua_getglobal(L, global);
    T* object = static_cast<T*>(frLuaTo(L, -1, desc));
    lua_pop(L, 1);
    return object;
  }

  std::unique_ptr<fHeap> m_heap;
  std::unique_ptr<GameLuaAllocator> m_allocator;
  frLuaContextRef m_context;
  lua_State* L = nullptr;
};

}  // namespace scripttest
