// The script context: state creation and configuration, the allocation
// function, the panic handler, module loaders and the frLua module start.
// Every state gets the base, package, table, string and math libraries, a
// print that writes nothing, a module that returns its table, tryrequire,
// debug.setfname, and the loaders {class, none, resource}: modules come from
// resources only, never from loose files, and so do loadfile's and dofile's
// chunks. loadstring and load take source text only.
#include "res/frlua/frLua.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/fres/fResHandle.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResRecordReader.h"
#include "core/fres/fResSymbolSource.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fPool.h"
#include "core/runtime/fReport.h"
#include "lua/lgc.h"
#include "lua/lstate.h"
#include "lua/stdlib/lualibs.h"
#include "platform/shell/shFolders.h"
#include "res/frlua/frLuaValue.h"

namespace {

// Registry keys: only the addresses matter.
const char* const kLoadedKey = "package.loaded";
const char* const kWeakInstanceMapKey = "native object -> wrapper (weak)";
const char* const kStrongValueMapKey = "held value -> frLuaValueImpl";
const char* const kHeavyUserdataKey = "instance table -> its userdata";
const char* const kUntrackedWrapperMapKey = "native object -> its wrappers (weak)";
const char* const kWeakKeysMetatableKey = "metatable of weak-keyed sets";
const char* const kClassTablesKey = "class key <-> class table";
const char* const kClassBasesKey = "class key -> base class key";
const char* const kRequireKey = "the package library's require";
const char* const kModuleKey = "module";
const char* const kDeferredKey = "destroy calls waiting for the native calls to end";

ReportChannel* s_debugChannel = nullptr;
fResType* s_moduleType = nullptr;
DynArray<frLuaFuncCallCount*> s_callCounts;

// Resource data of a LuaModule: the script's byte length in the fourth word.
struct LuaModuleData {
  uint32_t reserved[3];
  uint32_t length;
};
static_assert(sizeof(LuaModuleData) == 16, "the script starts at byte 16");

class LuaModuleType : public fResType {
 public:
  using fResType::fResType;
  // The header and the script its length word claims (the loader refuses
  // a claim past the block).
  void ClaimRanges(const fResRecordReader& record, fResClaims& out) const override {
    const auto* header = record.Record<LuaModuleData>();
    out.Record(sizeof(LuaModuleData) + (header ? uint64_t(header->length) : 0));
  }
  void OnEventStage(fResOverlayData*, void*, uint32_t, const char*) override {}
};

fResType* MakeModuleType(const fResTypeDescriptor& d) {
  return new LuaModuleType(d.tag, d.name, d.version, d.extension);
}

// Joins the texts with tabs and drops the line: the game has no console.
int Print(lua_State* L) {
  int n = lua_gettop(L);
  luaL_checkstack(L, 2 * n + 1, "too many arguments to 'print'");
  lua_getglobal(L, "tostring");
  int tostring = lua_gettop(L);
  for (int i = 1; i <= n; i++) {
    if (i > 1) lua_pushliteral(L, "\t");
    lua_pushvalue(L, tostring);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    if (lua_tostring(L, -1) == nullptr) luaL_error(L, "'tostring' must return a string to 'print'");
  }
  lua_concat(L, lua_gettop(L) - tostring);  // the line, which goes nowhere
  return 0;
}

// The package library's module, run in this frame (so its caller is ours),
// then _M of the caller's environment: the table module just made it.
int Module(lua_State* L) {
  luaL_checkstring(L, 1);
  lua_CFunction wrapped = lua_tocfunction(L, lua_upvalueindex(1));
  wrapped(L);
  lua_Debug ar;
  if (lua_getstack(L, 1, &ar) == 0 || lua_getinfo(L, "f", &ar) == 0) return 1;
  lua_getfenv(L, -1);
  lua_getfield(L, -1, "_M");
  return 1;
}

// The LuaModule resource of the name: its chunk pushed (status 0), else a
// message and a non-zero status (-1: no such module, nothing was read).
int LoadModuleChunk(lua_State* L, const char* name) {
  frLuaContext* context = frLuaContext::FromState(L);
  if (!context->m_symbolSource) {
    lua_pushliteral(L, "\n\tLoad from resource: No symbol source set.");
    return -1;
  }
  fString qualified(name);
  qualified += ':';
  qualified += s_moduleType ? s_moduleType->Extension().CStr() : "lua";
  fResHandle handle(qualified, context->m_symbolSource);
  const void* data = handle.Data();
  if (!data) {
    lua_pushfstring(L, "\n\tLoad from resource: Resource \"%s\" not found.", name);
    return -1;
  }
  return frLuaLoadModuleResource(L, data, context->m_symbolSource->DataExtent(handle.Record()), name);
}

// loadfile and dofile of a script state take a packed module's name: a
// path names none, so no file outside the game's overlays is ever opened
// and no message quotes what one holds. No name (standard input) is refused.
int LoadPackedChunk(lua_State* L) {
  const char* name = luaL_optstring(L, 1, nullptr);
  if (!name) {
    lua_pushliteral(L, "cannot read standard input: scripts load packed modules only");
    return LUA_ERRFILE;
  }
  const int status = LoadModuleChunk(L, name);
  if (status == -1) {
    lua_pop(L, 1);
    lua_pushfstring(L, "cannot open %s: no such packed module", name);
    return LUA_ERRFILE;
  }
  return status;
}

int LoadFile(lua_State* L) {
  if (LoadPackedChunk(L) == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

int DoFile(lua_State* L) {
  if (LoadPackedChunk(L) != 0) lua_error(L);
  lua_replace(L, 1);
  lua_settop(L, 1);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L);
}

// loadstring and load of a script state take source text only: nothing the
// game ships hands a script a binary chunk, and one a script made would meet
// no guard but the loader's code check. Packed modules load in either form.
const char kTextOnly[] = "binary chunks are not accepted";

bool IsBinaryChunk(const char* s, size_t length) { return length > 0 && s[0] == LUA_SIGNATURE[0]; }

// Calls the wrapped function (upvalue 1) with the arguments in place.
int CallWrapped(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

int LoadStringText(lua_State* L) {
  size_t length;
  const char* s = luaL_checklstring(L, 1, &length);
  luaL_optstring(L, 2, s);
  if (!IsBinaryChunk(s, length)) return CallWrapped(L);
  lua_pushnil(L);
  lua_pushstring(L, kTextOnly);
  return 2;
}

// The script's reader (upvalue 1); the first piece it gives decides, since
// an empty one ends the chunk. Upvalue 2 says whether it was read.
int FirstPieceText(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_call(L, 0, 1);
  if (!lua_toboolean(L, lua_upvalueindex(2))) {
    lua_pushboolean(L, 1);
    lua_replace(L, lua_upvalueindex(2));
    size_t length = 0;
    const char* s = lua_isstring(L, -1) ? lua_tolstring(L, -1, &length) : nullptr;
    if (s && IsBinaryChunk(s, length)) luaL_error(L, kTextOnly);
  }
  return 1;
}

int LoadText(lua_State* L) {
  luaL_optstring(L, 2, "=(load)");
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_settop(L, 2);
  lua_pushvalue(L, 1);
  lua_pushboolean(L, 0);
  lua_pushcclosure(L, FirstPieceText, 2);
  lua_replace(L, 1);
  return CallWrapped(L);
}

// Replaces the global function `name` by `wrapper`, which holds it as upvalue 1.
void WrapGlobal(lua_State* L, const char* name, lua_CFunction wrapper) {
  lua_getglobal(L, name);
  lua_pushcclosure(L, wrapper, 1);
  lua_setglobal(L, name);
}

// The waiting destroy calls, in the order they were asked for; one that
// asks for more adds to a fresh queue, drained in turn.
int DrainDeferred(lua_State* L) {
  for (;;) {
    lua_pushlightuserdata(L, const_cast<const char**>(&kDeferredKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    const int queue = lua_gettop(L);
    const int count = int(lua_objlen(L, queue));
    if (count == 0) return 0;
    lua_pushlightuserdata(L, const_cast<const char**>(&kDeferredKey));
    lua_newtable(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    for (int i = 1; i <= count; ++i) {
      lua_rawgeti(L, queue, i);
      const int call = lua_gettop(L);
      lua_rawgeti(L, call, 0);
      const int args = int(lua_tointeger(L, -1));
      lua_pop(L, 1);
      luaL_checkstack(L, args + 1, "deferred call");
      for (int a = 1; a <= args + 1; ++a) lua_rawgeti(L, call, a);
      if (lua_pcall(L, args, 0, 0) != 0) {
        const char* text = lua_tostring(L, -1);
        ReportMessage(kReportError, nullptr, TempFormat("Lua error in a deferred call: %s", text ? text : "?"),
                      "_frLua", 0, __FILE__, __LINE__, __func__);
      }
      lua_settop(L, queue);
    }
    lua_settop(L, queue - 1);
  }
}

// The core's settle function: no native call runs now.
int Settle(lua_State* L) {
  frLuaContext* context = frLuaContext::FromState(L);
  if (context->m_settling) return 0;  // the drain under way goes on
  context->m_settling = true;
  const int top = lua_gettop(L);
  lua_cpcall(L, DrainDeferred, nullptr);
  lua_settop(L, top);
  context->m_settling = false;
  return 0;
}

int TryRequire(lua_State* L) {
  luaL_checkstring(L, 1);
  lua_settop(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  if (lua_pcall(L, 1, 1, 0) != 0) {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  return 1;
}

int SetFunctionName(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  luaL_checkstring(L, 2);
  return 0;
}

const luaL_Reg kDebugFunctions[] = {{"setfname", SetFunctionName}, {nullptr, nullptr}};

// require calls this with the name: the chunk runs with the name and one
// result; nil becomes the chunk's environment (the table module gave it).
int RunModuleChunk(lua_State* L) {
  lua_settop(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_call(L, 1, 1);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_getfenv(L, lua_upvalueindex(1));
  }
  return 1;
}

void PushModuleRunner(lua_State* L) { lua_pushcclosure(L, RunModuleChunk, 1); }

// Replaces the load error on the stack by the loader's text and raises it.
[[noreturn]] void RaiseLoadError(lua_State* L, const char* where, const char* name) {
  const char* message = lua_tostring(L, -1);
  fString text;
  text.Printf("\n\tLoad from %s: Error loading module %s: %s", where, name, message ? message : "?");
  lua_pop(L, 1);
  lua_pushlstring(L, text.CStr(), text.Length());
  lua_error(L);
  __builtin_unreachable();
}

void OpenLibrary(lua_State* L, lua_CFunction opener, const char* name) {
  lua_pushcfunction(L, opener);
  lua_pushstring(L, name);
  frLuaCall({L}, 1, 0);
}

// A new table whose metatable holds the weak mode.
void PushWeakTable(lua_State* L, const char* mode) {
  lua_newtable(L);
  lua_newtable(L);
  lua_pushstring(L, mode);
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
}

}  // namespace

void* frLuaLoadedKey() { return const_cast<const char**>(&kLoadedKey); }
void* frLuaWeakInstanceMapKey() { return const_cast<const char**>(&kWeakInstanceMapKey); }
void* frLuaStrongValueMapKey() { return const_cast<const char**>(&kStrongValueMapKey); }
void* frLuaHeavyUserdataKey() { return const_cast<const char**>(&kHeavyUserdataKey); }
void* frLuaUntrackedWrapperMapKey() { return const_cast<const char**>(&kUntrackedWrapperMapKey); }
void* frLuaWeakKeysMetatableKey() { return const_cast<const char**>(&kWeakKeysMetatableKey); }
void* frLuaClassTablesKey() { return const_cast<const char**>(&kClassTablesKey); }
void* frLuaClassBasesKey() { return const_cast<const char**>(&kClassBasesKey); }
void* frLuaRequireKey() { return const_cast<const char**>(&kRequireKey); }
void* frLuaModuleKey() { return const_cast<const char**>(&kModuleKey); }

void frLuaInitialise() {
  if (!s_moduleType) s_moduleType = fResKitTypeStart(kResTypeLuaModule, MakeModuleType);
  if (!s_debugChannel) s_debugChannel = new ReportChannel("LuaDebug", 3);
}

void frLuaShutdown() {
  if (s_debugChannel) {
    s_debugChannel->RemoveAllListeners();
    delete s_debugChannel;
    s_debugChannel = nullptr;
  }
  if (s_moduleType) {
    fResKitTypeStop(kResTypeLuaModule);
    s_moduleType = nullptr;
  }
}

fResType* frLuaModuleType() { return s_moduleType; }

ReportChannel* frLuaDebugChannel() { return s_debugChannel; }

frLuaContext::frLuaContext(fAllocator* allocator) : m_allocator(allocator) {}

frLuaContext::~frLuaContext() {
  if (m_state) {
    frLuaDetachHolders(m_state);
    lua_close(m_state);
  }
  m_state = nullptr;
  m_symbolSource = nullptr;
}

frLuaContext* frLuaContext::FromState(lua_State* L) { return static_cast<frLuaContext*>(G(L)->ud); }

bool frLuaContext::CreateState() {
  lua_State* L = lua_newstate(frLuaAlloc, this);
  if (!L) return false;
  lua_atpanic(L, frLua::AtPanic);
  m_state = L;

  OpenLibrary(L, luaopen_base, "");
  lua_pushcfunction(L, Print);
  lua_setglobal(L, "print");
  WrapGlobal(L, "loadstring", LoadStringText);
  WrapGlobal(L, "load", LoadText);
  OpenLibrary(L, luaopen_package, LUA_LOADLIBNAME);
  OpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
  OpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
  OpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
  lua_settop(L, 0);

  lua_pushcfunction(L, Print);
  lua_setglobal(L, "print");
  lua_pushcfunction(L, LoadFile);
  lua_setglobal(L, "loadfile");
  lua_pushcfunction(L, DoFile);
  lua_setglobal(L, "dofile");
  lua_getglobal(L, "module");
  lua_pushcclosure(L, Module, 1);
  lua_pushlightuserdata(L, frLuaModuleKey());
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_setglobal(L, "module");

  lua_getglobal(L, LUA_LOADLIBNAME);
  lua_getfield(L, -1, "loaders");
  lua_createtable(L, 3, 0);
  lua_rawgeti(L, -2, 1);  // the class loader stays first
  lua_rawseti(L, -2, 1);
  lua_pushcfunction(L, frLuaNullLoader);
  lua_rawseti(L, -2, 2);
  lua_pushcfunction(L, frLuaResourceLoader);
  lua_rawseti(L, -2, 3);
  lua_setfield(L, -3, "loaders");
  lua_settop(L, 0);

  lua_getglobal(L, "require");
  lua_pushlightuserdata(L, frLuaRequireKey());
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_pushcclosure(L, TryRequire, 1);
  lua_setglobal(L, "tryrequire");
  luaL_register(L, "debug", kDebugFunctions);
  lua_settop(L, 0);

  lua_pushlightuserdata(L, frLuaLoadedKey());
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_rawset(L, LUA_REGISTRYINDEX);

  lua_pushlightuserdata(L, frLuaWeakInstanceMapKey());
  PushWeakTable(L, "kv");
  lua_rawset(L, LUA_REGISTRYINDEX);

  // Untracked wrappers: object -> weak-keyed set of its wrappers. Each
  // wrapper holds its set as its environment, so a set (and its entry in
  // this weak-valued map) lives exactly as long as one of its wrappers.
  lua_pushlightuserdata(L, frLuaUntrackedWrapperMapKey());
  PushWeakTable(L, "v");
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_pushlightuserdata(L, frLuaWeakKeysMetatableKey());
  PushWeakTable(L, "k");
  lua_getmetatable(L, -1);
  lua_remove(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);

  lua_pushlightuserdata(L, frLuaStrongValueMapKey());
  lua_newtable(L);
  lua_rawset(L, LUA_REGISTRYINDEX);

  lua_setsettle(L, Settle);
  // Class identity lives here, out of every script's reach.
  for (void* key : {frLuaClassTablesKey(), frLuaClassBasesKey(), static_cast<void*>(const_cast<const char**>(&kDeferredKey))}) {
    lua_pushlightuserdata(L, key);
    lua_newtable(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  return true;
}

frLuaContextRef frLuaCreate(fAllocator* allocator) {
  frLuaContext* context = new frLuaContext(allocator);
  frLuaContextRef ref(context);
  if (!context->CreateState()) return frLuaContextRef();
  return ref;
}

void* frLuaAlloc(void* ud, void* block, size_t, size_t newSize) {
  frLuaContext* context = static_cast<frLuaContext*>(ud);
  fAllocator* allocator = context->m_allocator;
  // Blocks the allocator does not own (a chunk's in-place memory) are left alone.
  if (newSize == 0) {
    if (block) allocator->FreeIfOwned(block);
    return nullptr;
  }
  void* result;
  if (block) {
    bool owned;
    result = allocator->ReallocIfOwned(block, newSize, &owned);
    if (!owned) return nullptr;
  } else {
    result = allocator->Alloc(newSize);
  }
  if (!result && context->m_state) {
    luaC_fullgc(context->m_state);  // does nothing while the collector is held off
    result = block ? allocator->Realloc(block, newSize) : allocator->Alloc(newSize);
  }
  // Still nothing: the core raises its memory error.
  return result;
}

int frLua::AtPanic(lua_State* L) {
  const char* text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "Unknown error.";
  ReportMessage(kReportFatalError, nullptr, TempFormat("Lua fatal error: %s", text), "_frLua", 0,
                "src\\res\\frlua\\frLua", 258, "frLua::AtPanic");
  return 0;
}

// require counts through the same function.
bool frLuaCountModuleReference(lua_State* L, const char* moduleName) {
  return luapackage_countreference(L, moduleName);
}

int frLuaCallOrDefer(lua_State* L, lua_CFunction destroy) {
  if (lua_nativecalls(L) <= 1) return destroy(L);  // this call is the only one
  const int args = lua_gettop(L);
  lua_pushlightuserdata(L, const_cast<const char**>(&kDeferredKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_createtable(L, args + 1, 0);
  lua_pushcfunction(L, destroy);
  lua_rawseti(L, -2, 1);
  for (int a = 1; a <= args; ++a) {
    lua_pushvalue(L, a);
    lua_rawseti(L, -2, a + 1);
  }
  lua_pushnumber(L, args);  // arguments may be nil: the count is kept
  lua_rawseti(L, -2, 0);
  lua_rawseti(L, -2, int(lua_objlen(L, -2)) + 1);
  lua_pop(L, 1);
  lua_requestsettle(L);
  return 0;
}

void frLuaRaiseError(lua_State* L, const char* text) {
  lua_pushstring(L, text);  // the text alone: no position before it
  lua_error(L);
  __builtin_unreachable();
}

int frLuaLoadModuleResource(lua_State* L, const void* data, int64_t blockBytes, const char* moduleName) {
  // The length comes from overlay data: it may claim more than the block holds.
  if (blockBytes < int64_t(sizeof(LuaModuleData))) {
    lua_pushstring(L, blockBytes < 0 ? "the size of its resource block is unknown"
                                     : "its resource block is shorter than the module header");
    return LUA_ERRSYNTAX;
  }
  const LuaModuleData* header = static_cast<const LuaModuleData*>(data);
  uint64_t room = uint64_t(blockBytes) - sizeof(LuaModuleData);
  if (header->length > room) {
    fString text;
    text.Printf("its script length of %u bytes runs past its resource block (%llu bytes after the header)",
                unsigned(header->length), static_cast<unsigned long long>(room));
    lua_pushlstring(L, text.CStr(), text.Length());
    return LUA_ERRSYNTAX;
  }
  fString chunkName("@.\\");
  chunkName += moduleName;
  chunkName.ReplaceChar('.', '\\', 3, chunkName.Length());
  chunkName += ".lua";
  const char* script = static_cast<const char*>(data) + sizeof(LuaModuleData);
  return luaL_loadbuffer(L, script, header->length, chunkName.CStr());
}

int frLuaResourceLoader(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  int status = LoadModuleChunk(L, name);  // its handle goes before an error unwinds
  if (status == -1) return 1;
  if (status != 0) RaiseLoadError(L, "resource", name);
  PushModuleRunner(L);
  return 1;
}

int frLuaNullLoader(lua_State* L) {
  luaL_checkstring(L, 1);
  return 0;
}

namespace {

// The user's data folder's own folder of the game's files; empty without one.
fString CallCountFolder() {
  char folder[shell::MAX_PATH] = {};
  const HRESULT found = shell::SHGetFolderPath(nullptr, shell::CSIDL_COMMON_APPDATA, nullptr, 0, folder);
  if ((found != S_OK && found != S_FALSE) || !folder[0]) return fString();
  fString path(folder);
  path += "/Quendrick";
  return path;
}

}  // namespace

fString frLuaCallCountPath() {
  fString path = CallCountFolder();
  if (!path.IsEmpty()) path += "/LuaFuncCallCount.txt";
  return path;
}

// Nothing counted, nothing written: no empty file in the game's folder on
// every exit. Counts go into the user's data folder, beside its other files.
void DumpLuaFuncCallCounts() {
  if (s_callCounts.Count() == 0) return;
  const fString folder = CallCountFolder();
  if (folder.IsEmpty() || !shell::MakeFolderPath(folder.CStr())) return;
  const fString path = frLuaCallCountPath();
  FILE* out = std::fopen(path.CStr(), "w");
  if (!out) return;
  for (frLuaFuncCallCount* record : s_callCounts)
    std::fprintf(out, "%s : %s - %i \n", record->first.CStr(), record->second.CStr(), int(record->count));
  std::fclose(out);
}
