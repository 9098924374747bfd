// Package library: the reference count of every require, the loaders and
// their messages, module without global tables, _PACKAGE, and loadlib.
#include <gtest/gtest.h>

#include "tests/lua/luaListing.h"

namespace {

using luatest::State;

TEST(LuaPackage, EveryRequireCountsAReference) {
  State s;
  EXPECT_EQ(s.Run("package.preload['a.b'] = function(name) return {name = name} end "
                  "assert(a == nil) local m = require('a.b') "
                  "assert(m.name == 'a.b' and a.b._REFCOUNT == 1 and package.loaded['a.b'] == m) "
                  "assert(require('a.b') == m and a.b._REFCOUNT == 2)"),
            "");
  // the count is made before the loaders run, even when they all fail
  EXPECT_EQ(s.Run("pcall(require, 'x.y') assert(x.y._REFCOUNT == 1)"), "");
  // a name that runs into a value that is not a table is not counted
  EXPECT_EQ(s.Run("package.preload.print = function() return 'p' end assert(require('print') == 'p')"), "");
}

TEST(LuaPackage, UnknownModulesListTheLoaderMessages) {
  State s;
  EXPECT_EQ(s.Run("require('nothere')"),
            "run:1: module 'nothere' not found:\n\tLoad from class: Class \"nothere\" not registered."
            "\n\tLoad from resource: No symbol source set.");
  EXPECT_EQ(s.Run("package.loaders = 1 require('z')"), "run:1: 'package.loaders' must be a table");
}

TEST(LuaPackage, LoadedValuesAndTheLoadingMarker) {
  State s;
  // false is stored but is no true value: the next require loads again
  EXPECT_EQ(s.Run("n = 0 package.preload.f = function() n = n + 1 return false end "
                  "assert(require('f') == false and package.loaded.f == false) require('f') assert(n == 2)"),
            "");
  // nil is not stored: the marker stays and the next require fails
  EXPECT_EQ(s.Run("package.preload.g = function() end assert(require('g') == nil) require('g')"),
            "run:1: loop or previous error loading module 'g'");
  EXPECT_EQ(s.Run("package.preload.h = function() error('bad') end pcall(require, 'h') require('h')"),
            "run:1: loop or previous error loading module 'h'");
}

TEST(LuaPackage, ModuleFindsButNeverMakesGlobals) {
  State s;
  EXPECT_EQ(s.Run("local f = loadstring('module(\"m\") x = 1 return _M, _NAME, _PACKAGE') "
                  "local M, name, pkg = f() "
                  "assert(M.x == 1 and M._M == M and name == 'm' and pkg == '' and m == nil)"),
            "");
  // once require has counted a reference, the global table m is the module
  EXPECT_EQ(s.Run("package.preload.m = function(name) module(name) y = 2 end require('m') "
                  "assert(m.y == 2 and m._NAME == 'm' and m._REFCOUNT == 1)"),
            "");
  EXPECT_EQ(s.Run("local P = loadstring('module(\"a.b.c\") return _PACKAGE')() assert(P == 'a.b.')"), "");
  EXPECT_EQ(s.Run("local M = loadstring('return module(\"s\", package.seeall)')() "
                  "assert(M._NAME == 's' and getmetatable(M).__index == _G)"),
            "");
}

TEST(LuaPackage, PackageTableAndLoadLib) {
  State s;
  EXPECT_EQ(s.Run("local a, b, c = package.loadlib('x.dll', 'f') assert(a == nil and "
                  "b == 'dynamic libraries not enabled; check your Lua installation' and c == 'absent')"),
            "");
  EXPECT_EQ(s.Run("assert(package.path == '.\\\\?.lua;!\\\\lua\\\\?.lua;!\\\\lua\\\\?\\\\init.lua;!\\\\?.lua;"
                  "!\\\\?\\\\init.lua' and package.cpath == '.\\\\?.dll;!\\\\?.dll;!\\\\loadall.dll')"),
            "");
  EXPECT_EQ(s.Run("assert(package.config == '\\\\\\n;\\n?\\n!\\n-' and #package.loaders == 2)"), "");
  lua_getfield(s.L, LUA_REGISTRYINDEX, "LOADLIB: x.dll");
  EXPECT_EQ(lua_type(s.L, -1), LUA_TUSERDATA);
}

}  // namespace
