// The game's script world: heap, allocator, context and collector tuning;
// torn down in reverse after two full collections and a heap validation.
#include "Code/Game/GameLuaEnvironment.h"

#include "Code/lualib/LuaPreload.h"
#include "core/runtime/fHeap.h"
#include "core/runtime/fReport.h"
#include "lua/stdlib/lualibs.h"

namespace {
GameLuaEnvironment* s_environment = nullptr;

struct GameLibrary {
  const char* name;
  void (*registrar)(lua_State* L);
};

// Registration order: a library opened later may require an earlier one.
constexpr GameLibrary kGameLibraries[] = {
    {"camera", LuaPreload_camera},
    {"f3dColourF", LuaPreload_f3dColourF},
    {"colour", LuaPreload_colour},
    {"gl_debugrenderutils", LuaPreload_gl_debugrenderutils},
    {"fpsLib", LuaPreload_fpsLib},
    {"gui", LuaPreload_gui},
    {"music", LuaPreload_music},
    {"orientation", LuaPreload_orientation},
    {"physics", LuaPreload_physics},
    {"screen", LuaPreload_screen},
    {"Sound", LuaPreload_Sound},
    {"CSpriteLib", LuaPreload_CSpriteLib},
    {"textureregion", LuaPreload_textureregion},
    {"LuaAccelerometers", LuaPreload_LuaAccelerometers},
    {"ControllerExLib", LuaPreload_ControllerExLib},
    {"Flagset", LuaPreload_Flagset},
    {"LuaGameObject", LuaPreload_LuaGameObject},
    {"LuaGameObject2D", LuaPreload_LuaGameObject2D},
    {"LuaGameObject3D", LuaPreload_LuaGameObject3D},
    {"LuaGameObjectBloomModel", LuaPreload_LuaGameObjectBloomModel},
    {"LuaMinigameGUI", LuaPreload_LuaMinigameGUI},
    {"LuaPhyBody", LuaPreload_LuaPhyBody},
    {"LuaPhyJoint", LuaPreload_LuaPhyJoint},
    {"LuaPhyJoint_Revolute", LuaPreload_LuaPhyJoint_Revolute},
    {"LuaPhyJoint_Prismatic", LuaPreload_LuaPhyJoint_Prismatic},
    {"LuaPhyUserdata", LuaPreload_LuaPhyUserdata},
    {"VelmarshLib", LuaPreload_VelmarshLib},
    {"LuaSnowfield", LuaPreload_LuaSnowfield},
    {"LuaTextureTrail2D", LuaPreload_LuaTextureTrail2D},
    {"LuaTextureTrail3D", LuaPreload_LuaTextureTrail3D},
    {"fRect", LuaPreload_fRect},
    {"DrawnCircleDetector", LuaPreload_DrawnCircleDetector},
    {"LuaLib", LuaPreload_LuaLib},
};
static_assert(sizeof(kGameLibraries) / sizeof(kGameLibraries[0]) == GameLuaEnvironment::kLibraryCount);
}

// Scripts make and drop many small objects: freed chunks wait on the core's
// quick lists for the next request of their size.
GameLuaAllocator::GameLuaAllocator(fHeap* heap) : m_heap(heap), m_core(&heap->Core()) {
  m_heap->Lock().Lock();
  m_core->UseQuickLists(true);
}

GameLuaAllocator::~GameLuaAllocator() { m_heap->Lock().Unlock(); }

bool GameLuaAllocator::Owns(void* pointer) {
  uint32_t index;
  return m_core->FindSegment(uintptr_t(pointer), &index);
}

void* GameLuaAllocator::Alloc(size_t bytes) { return m_core->Allocate(16, bytes, 0); }

void* GameLuaAllocator::Realloc(void* pointer, size_t bytes) {
  return m_core->Reallocate(pointer, 16, bytes, true, 0);
}

void GameLuaAllocator::Free(void* pointer) { m_core->Free(pointer); }

// Ownership is the heap's segments, asked once; freeing and resizing still go
// through Free and Realloc, which derived allocators may watch.
bool GameLuaAllocator::FreeIfOwned(void* pointer) {
  if (!m_core->FindSegment(uintptr_t(pointer), nullptr)) return false;
  Free(pointer);
  return true;
}

void* GameLuaAllocator::ReallocIfOwned(void* pointer, size_t bytes, bool* owned) {
  *owned = m_core->FindSegment(uintptr_t(pointer), nullptr);
  return *owned ? Realloc(pointer, bytes) : nullptr;
}

GameLuaEnvironment::GameLuaEnvironment(fResSymbolSource* container) {
  s_environment = this;
  m_heap = new fHeap(kHeapSize, nullptr, kHeapFlags);
  m_allocator = new GameLuaAllocator(m_heap);
  m_context = frLuaCreate(m_allocator);
  if (!m_context) {
    ReportMessage(kReportFatalError, nullptr, "Cannot create the Lua state", "Game", 0, __FILE__, __LINE__,
                  __func__);
    return;
  }
  m_context->SetSymbolSource(container);
  lua_gc(GetState(), LUA_GCSETPAUSE, kCollectorPause);
  lua_gc(GetState(), LUA_GCSETSTEPMUL, kCollectorStepMultiplier);
  PreloadLibraries();
}

GameLuaEnvironment::~GameLuaEnvironment() {
  s_environment = nullptr;
  m_currentModule.Reset();
  FullCollect();
  m_context = frLuaContextRef();
  if (!m_heap->Core().Validate(true))
    ReportMessage(kReportError, nullptr, "Lua heap damaged", "Game", 0, __FILE__, __LINE__, __func__);
  delete m_allocator;
  delete m_heap;
}

GameLuaEnvironment* GameLuaEnvironment::Get() { return s_environment; }

void GameLuaEnvironment::Step(float, bool) { lua_gc(GetState(), LUA_GCSTEP, kStepSize); }

// Two collections as one protected call. A finaliser's error cannot leave
// here (the level's destructor and this environment's collect through this),
// so it is reported and the collection stops there; the next one goes on.
void GameLuaEnvironment::FullCollect() {
  if (!m_context) return;
  lua_State* L = GetState();
  const auto collectTwice = [](lua_State* S) {
    lua_gc(S, LUA_GCCOLLECT, 0);
    lua_gc(S, LUA_GCCOLLECT, 0);
    return 0;
  };
  if (lua_cpcall(L, collectTwice, nullptr) != 0) {
    const char* text = lua_tostring(L, -1);
    ReportMessage(kReportError, nullptr, TempFormat("Lua error in a finaliser: %s", text ? text : "?"), "Game", 0,
                  __FILE__, __LINE__, __func__);
    lua_pop(L, 1);
  }
}

void GameLuaEnvironment::PreloadLibrary(const char* name, void (*registrar)(lua_State* L)) {
  registrar(GetState());
  frLuaValue library = m_context->Require(name);
  m_context->SetGlobal(name, library);
}

void GameLuaEnvironment::PreloadLibraries() {
  for (const GameLibrary& library : kGameLibraries) PreloadLibrary(library.name, library.registrar);
}

void GameLuaPreload(lua_State* L, const char* name, lua_CFunction opener) {
  lua_pushlightuserdata(L, frLuaLoadedKey());
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_getfield(L, -1, "package");
  lua_remove(L, -2);
  lua_getfield(L, -1, "preload");
  lua_pushcclosure(L, opener, 0);
  lua_setfield(L, -2, name);
  lua_settop(L, -3);
}
