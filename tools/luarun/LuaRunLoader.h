// The loose-file module loader of the luarun tool. The kit's own loaders take
// modules from resources only; a tool that runs script files from a folder
// adds this loader so that require("a.b") finds "<base>/a/b.lua".
#pragma once

struct lua_State;

// Appends the loader to package.loaders; baseDirectory is where module files
// are looked up ("" for the working directory).
void LuaRunAddFileLoader(lua_State *L, const char *baseDirectory);

// Opens the base, package, table, string and math libraries and the loader
// for the script's folder, and runs the script file with the arguments as
// "..."; lua_pcall's status, an error leaving its message on the stack.
int LuaRunFile(lua_State *L, const char *path, int argc, const char *const *args);
