// The game's one script world: a 16 MiB kit heap of its own, an allocator
// that serves the script context from it, and the context, whose modules
// are looked up in the overlay container; construction ends by opening the
// game's 33 script libraries into globals of their names. The heap stays
// locked by the thread that built the environment (the main thread) for its
// whole life, so the allocator calls the heap core without a lock per call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/runtime/fPool.h"
#include "res/frlua/frLuaValue.h"

class fHeap;
class fHeapCore;
class fResSymbolSource;

class GameLuaAllocator : public fAllocator {
 public:
  explicit GameLuaAllocator(fHeap* heap);
  ~GameLuaAllocator() override;  // leaves the heap's critical section
  bool Owns(void* pointer) override;
  void* Alloc(size_t bytes) override;
  void* Realloc(void* pointer, size_t bytes) override;
  void* ReallocInPlace(void*, size_t) override { return nullptr; }
  void Free(void* pointer) override;
  bool FreeIfOwned(void* pointer) override;
  void* ReallocIfOwned(void* pointer, size_t bytes, bool* owned) override;

 private:
  fHeap* m_heap;
  fHeapCore* m_core;
};

class GameLuaEnvironment {
 public:
  static constexpr size_t kHeapSize = 0x1000000;
  static constexpr uint32_t kHeapFlags = 0x40005;
  static constexpr int kCollectorPause = 105;
  static constexpr int kCollectorStepMultiplier = 120;
  static constexpr int kStepSize = 16;
  static constexpr int kLibraryCount = 33;

  // container: where script modules are found (null: none yet).
  explicit GameLuaEnvironment(fResSymbolSource* container);
  ~GameLuaEnvironment();
  GameLuaEnvironment(const GameLuaEnvironment&) = delete;
  GameLuaEnvironment& operator=(const GameLuaEnvironment&) = delete;

  // The live environment, null when there is none.
  static GameLuaEnvironment* Get();

  frLuaContext* Context() const { return m_context.Get(); }
  lua_State* GetState() const { return m_context ? m_context->GetState() : nullptr; }
  fHeap* Heap() const { return m_heap; }

  // One incremental collector step a frame, paused or not.
  void Step(float dt, bool paused);
  void FullCollect();

  // A library's registrar puts its opener into package.preload; the
  // library is then required at once and kept in the global of its name.
  void PreloadLibrary(const char* name, void (*registrar)(lua_State* L));
  // Every game library in its registration order (the construction's last step).
  void PreloadLibraries();

  frLuaValue m_currentModule;  // the module table of the phase function that runs now

 private:
  GameLuaAllocator* m_allocator = nullptr;
  fHeap* m_heap = nullptr;
  frLuaContextRef m_context;
};

// The registrar step shared by every library: package.preload[name] = opener.
void GameLuaPreload(lua_State* L, const char* name, lua_CFunction opener);
