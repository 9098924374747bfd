// A script world of its own for the library and class tests: the Lua
// standard libraries, the scripts' vector constructors v (vector2) and
// vector3 with .x/.y/.z, the named classes required into globals, and
// chunk runners.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/lualib/LuaBinding.h"
#include "core/runtime/fHeap.h"

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs the class's registrar and sets the global of its name.
  void Load(void (*preload)(lua_State*), const char* name);
  // The error text of the chunk, or "" when it ran through.
  std::string Run(const std::string& code);
  // Runs the chunk (which must not fail) and reads the global `result` as a boolean.
  bool Check(const std::string& code);
  double Number(const char* global);

  std::unique_ptr<fHeap> m_heap;
  std::unique_ptr<GameLuaAllocator> m_allocator;
  frLuaContextRef m_context;
  lua_State* L = nullptr;
};
