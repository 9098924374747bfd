// The luarun tool's file loader: modules as files below one base folder, the
// messages of a missing or broken file, and names that would leave the folder.
#include "tools/luarun/LuaRunLoader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lua/stdlib/lualibs.h"

namespace fs = std::filesystem;

namespace {

class LuaRunLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("luarun_" + std::to_string(::getpid()));
    fs::create_directories(m_dir / "a");
    std::ofstream(m_dir / "a" / "b.lua") << "return 'ab'";
    std::ofstream(m_dir / "broken.lua") << "return +";
    std::ofstream(m_dir.parent_path() / "outside.lua") << "return 'outside'";
    L = luaL_newstate();
    luaL_openlibs(L);
    LuaRunAddFileLoader(L, m_dir.c_str());
  }
  void TearDown() override {
    lua_close(L);
    fs::remove_all(m_dir);
    fs::remove(m_dir.parent_path() / "outside.lua");
  }
  // The chunk's error message, or "" when it ran.
  std::string Run(const std::string& code) {
    if (luaL_loadstring(L, code.c_str()) == 0 && lua_pcall(L, 0, 0, 0) == 0) return "";
    std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return error;
  }
  fs::path m_dir;
  lua_State* L = nullptr;
};

TEST_F(LuaRunLoader, ModulesAreFilesBelowTheBaseFolder) {
  EXPECT_EQ(Run("assert(require('a.b') == 'ab' and package.loaded['a.b'] == 'ab')"), "");
  EXPECT_EQ(Run("assert(#package.loaders == 3)"), "");
}

TEST_F(LuaRunLoader, MissingAndBrokenFilesSaySo) {
  std::string missing = Run("require('nothere')");
  EXPECT_NE(missing.find("\n\tno file '" + (m_dir / "nothere.lua").string() + "'"), std::string::npos) << missing;
  std::string broken = Run("require('broken')");
  EXPECT_NE(broken.find("error loading module 'broken' from file '" + (m_dir / "broken.lua").string() + "'"),
            std::string::npos)
      << broken;
}

TEST_F(LuaRunLoader, NamesThatLeaveTheFolderAreNotLookedUp) {
  for (const char* name : {"../outside", "..outside", ".outside", "/etc/hostname", "a\\b", "C:x", "a."}) {
    lua_pushstring(L, name);
    lua_setglobal(L, "name");
    std::string error = Run("require(name)");
    EXPECT_NE(error.find("not found"), std::string::npos) << name;
    EXPECT_EQ(error.find("no file"), std::string::npos) << name << ": " << error;
  }
}

}  // namespace
