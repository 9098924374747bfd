// Blocks outside the heap's segments (a chunk read in place) are left alone,
// and a failed request retries once after a full collection.
#include "tools/luarun/LuaRunHeap.h"

#include "core/runtime/fHeap.h"
#include "lua/lgc.h"
#include "lua/stdlib/lualibs.h"

namespace {

constexpr size_t kScriptHeapSize = 0x1000000;
constexpr uint32_t kScriptHeapFlags = 0x40005;

void *ScriptAlloc(void *ud, void *block, size_t, size_t newSize) {
  LuaRunHeap *run = static_cast<LuaRunHeap *>(ud);
  fHeapCore &core = run->heap->Core();
  if (block && !core.FindSegment(uintptr_t(block), nullptr)) return nullptr;
  if (newSize == 0) {
    if (block) core.Free(block);
    return nullptr;
  }
  void *result = block ? core.Reallocate(block, 16, newSize, true, 0) : core.Allocate(16, newSize, 0);
  if (!result && run->state) {
    luaC_fullgc(run->state);
    result = block ? core.Reallocate(block, 16, newSize, true, 0) : core.Allocate(16, newSize, 0);
  }
  return result;
}

}  // namespace

bool LuaRunOpen(LuaRunHeap *run, bool quickLists) {
  run->heap = new fHeap(kScriptHeapSize, nullptr, kScriptHeapFlags);
  run->heap->Lock().Lock();
  run->heap->Core().UseQuickLists(quickLists);
  run->state = lua_newstate(ScriptAlloc, run);  // null while it is made: no collection to retry with
  if (run->state) return true;
  run->heap->Lock().Unlock();
  delete run->heap;
  run->heap = nullptr;
  return false;
}

void LuaRunClose(LuaRunHeap *run) {
  if (run->state) lua_close(run->state);
  run->state = nullptr;
  if (!run->heap) return;
  run->heap->Lock().Unlock();
  delete run->heap;
  run->heap = nullptr;
}
