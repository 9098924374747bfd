// luarun <script.lua> [args...]: runs one script file in a fresh script state
// with the base, package, table, string and math libraries; require finds
// modules as files beside the script. The extra arguments reach the script as
// "..."; an error is printed and gives exit code 1.
#include <cstdio>
#include <string>

#include "core/runtime/fHeap.h"
#include "lua/lgc.h"
#include "lua/stdlib/lualibs.h"
#include "tools/luarun/LuaRunLoader.h"

namespace {

// Adds the traceback-free position of a runtime error, as the error carries it.
int Report(lua_State *L, int status) {
  if (status == 0) return 0;
  const char *msg = lua_tostring(L, -1);
  std::fprintf(stderr, "luarun: %s\n", msg ? msg : "(error object is not a string)");
  lua_pop(L, 1);
  return 1;
}

// The state allocates as the game's script world does: a 16 MiB kit heap of
// its own with the game's flags, locked once by this thread, its core called
// directly; blocks outside the heap's segments (a chunk read in place) are
// left alone, and a failed request retries once after a full collection;
// freed chunks wait on the core's quick lists, as the game's allocator has
// them. So run times measure the game's allocation path.
constexpr size_t kScriptHeapSize = 0x1000000;
constexpr uint32_t kScriptHeapFlags = 0x40005;

struct ScriptHeap {
  fHeap *heap = nullptr;
  lua_State *state = nullptr;
};

void *ScriptAlloc(void *ud, void *block, size_t, size_t newSize) {
  ScriptHeap *h = static_cast<ScriptHeap *>(ud);
  fHeapCore &core = h->heap->Core();
  if (block && !core.FindSegment(uintptr_t(block), nullptr)) return nullptr;
  if (newSize == 0) {
    if (block) core.Free(block);
    return nullptr;
  }
  void *result = block ? core.Reallocate(block, 16, newSize, true, 0) : core.Allocate(16, newSize, 0);
  if (!result && h->state) {
    luaC_fullgc(h->state);
    result = block ? core.Reallocate(block, 16, newSize, true, 0) : core.Allocate(16, newSize, 0);
  }
  return result;
}

int Panic(lua_State *L) {
  std::fprintf(stderr, "luarun: unprotected error: %s\n", lua_tostring(L, -1));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: luarun <script.lua> [args...]\n");
    return 2;
  }
  ScriptHeap scriptHeap;
  scriptHeap.heap = new fHeap(kScriptHeapSize, nullptr, kScriptHeapFlags);
  scriptHeap.heap->Lock().Lock();
  scriptHeap.heap->Core().UseQuickLists(true);
  lua_State *L = lua_newstate(ScriptAlloc, &scriptHeap);
  scriptHeap.state = L;
  if (L == nullptr) {
    std::fprintf(stderr, "luarun: cannot create a script state\n");
    scriptHeap.heap->Lock().Unlock();
    delete scriptHeap.heap;
    return 1;
  }
  lua_atpanic(L, Panic);
  luaL_openlibs(L);
  std::string script = argv[1];
  size_t slash = script.find_last_of('/');
  std::string base = slash == std::string::npos ? "" : slash == 0 ? "/" : script.substr(0, slash);
  LuaRunAddFileLoader(L, base.c_str());
  int status = luaL_loadfile(L, argv[1]);
  if (status == 0) {
    for (int i = 2; i < argc; i++) lua_pushstring(L, argv[i]);
    status = lua_pcall(L, argc - 2, 0, 0);
  }
  int rc = Report(L, status);
  lua_close(L);
  scriptHeap.heap->Lock().Unlock();
  delete scriptHeap.heap;
  return rc;
}
