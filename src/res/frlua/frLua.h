// frLua: the kit's binding layer between native code and the script core.
// A frLuaContext owns one script state whose every byte comes from the
// allocator it was created with (held, not owned); script modules are found
// by name as LuaModule resources in the context's symbol source, or as loose
// files when the name is a path. All of it runs on the main thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/runtime/fString.h"
#include "lua/lua.h"

class fAllocator;
class fResSymbolSource;
class frLuaValue;
class frLuaContextRef;

// The one-word record through which binding calls take a script state.
struct frLuaState {
  lua_State* L;
};

class frLuaContext {
 public:
  explicit frLuaContext(fAllocator* allocator);
  virtual ~frLuaContext();  // closes the state
  frLuaContext(const frLuaContext&) = delete;
  frLuaContext& operator=(const frLuaContext&) = delete;

  void AddRef() { ++m_refCount; }
  // The holder that drops the last count deletes the context.
  void Release() {
    if (--m_refCount == 0) delete this;
  }

  // The context whose state (or one of its coroutines) this is.
  static frLuaContext* FromState(lua_State* L);

  lua_State* GetState() const { return m_state; }
  fAllocator* GetAllocator() const { return m_allocator; }
  fResSymbolSource* GetSymbolSource() const { return m_symbolSource; }
  // Not counted: the owner keeps the source alive while the context uses it.
  void SetSymbolSource(fResSymbolSource* source) { m_symbolSource = source; }

  // Value operations on the main state; each leaves the stack as it was.
  frLuaValue GetGlobal(const char* name);
  void SetGlobal(const char* name, const frLuaValue& value);
  // require(name), unprotected: an error propagates to the caller.
  frLuaValue Require(const char* name);
  frLuaValue NewNil();
  frLuaValue NewTable();

  int32_t m_refCount = 0;
  bool m_settling = false;  // the waiting destroy calls are being run
  lua_State* m_state = nullptr;
  fResSymbolSource* m_symbolSource = nullptr;
  fAllocator* m_allocator;
  fString m_name;

 private:
  friend frLuaContextRef frLuaCreate(fAllocator* allocator);
  bool CreateState();
};

// A counted reference on a context.
class frLuaContextRef {
 public:
  frLuaContextRef() = default;
  explicit frLuaContextRef(frLuaContext* context) : m_context(context) {
    if (m_context) m_context->AddRef();
  }
  frLuaContextRef(const frLuaContextRef& other) : frLuaContextRef(other.m_context) {}
  frLuaContextRef& operator=(const frLuaContextRef& other) {
    if (other.m_context) other.m_context->AddRef();
    if (m_context) m_context->Release();
    m_context = other.m_context;
    return *this;
  }
  ~frLuaContextRef() {
    if (m_context) m_context->Release();
  }
  frLuaContext* operator->() const { return m_context; }
  frLuaContext* Get() const { return m_context; }
  explicit operator bool() const { return m_context != nullptr; }

 private:
  frLuaContext* m_context = nullptr;
};

// Module start and stop: the LuaModule resource type and the "LuaDebug" report channel.
void frLuaInitialise();
void frLuaShutdown();

// A new context with a configured state; empty when the state cannot be made.
frLuaContextRef frLuaCreate(fAllocator* allocator);

// The state's allocation function (user pointer: the context). A failed
// allocation runs one full collection and is tried once more.
void* frLuaAlloc(void* context, void* block, size_t oldSize, size_t newSize);

namespace frLua {
// Reports "Lua fatal error: %s" as a fatal error, which ends the program.
int AtPanic(lua_State* L);
}  // namespace frLua

// Raises _REFCOUNT of the global table at the module's dotted name (made on
// the way when missing); true when it was 0. A name that meets a value that
// is not a table is not counted (false). The stack is left as it was.
bool frLuaCountModuleReference(lua_State* L, const char* moduleName);

// Destroy requests from scripts (levels, worlds, objects): made while
// another native call is under way (from a finaliser, a callback or a hook
// inside it), the call is queued with its arguments and runs, in order, as
// soon as no native call runs, so no call loses what it holds; otherwise
// it runs at once. A queued call answers nothing. frLuaDeferrable<F> is
// the script function of such a request.
int frLuaCallOrDefer(lua_State* L, lua_CFunction destroy);
template <lua_CFunction F>
int frLuaDeferrable(lua_State* L) {
  return frLuaCallOrDefer(L, F);
}

// Raises a script error whose value is exactly the text: never read as a
// format, and with no script position before it.
[[noreturn]] void frLuaRaiseError(lua_State* L, const char* text);

// Loader 3 of package.loaders: the LuaModule resource of the name.
int frLuaResourceLoader(lua_State* L);
// Loader 2: answers nothing for every name. Loose script files are never
// opened by require; tools that run them add a loader of their own.
int frLuaNullLoader(lua_State* L);

// Loads a LuaModule resource's data block {.., .., .., byte length, script...}
// under the chunk name "@.\a\b.lua" for the module a.b; the lua_load status.
// blockBytes is what its symbol source says the block holds from `data` on
// (-1: unknown); a script length past it is refused with a syntax error.
int frLuaLoadModuleResource(lua_State* L, const void* data, int64_t blockBytes, const char* moduleName);

// The LuaModule type while the module runs (null otherwise).
class fResType* frLuaModuleType();
// The "LuaDebug" report channel while the module runs (null otherwise).
class ReportChannel* frLuaDebugChannel();

// Per-function call counts. Nothing records any, so counting is off and the
// dump writes no file; with counts it writes them to frLuaCallCountPath(),
// in the user's data folder (empty without one).
struct frLuaFuncCallCount {
  fString first;
  fString second;
  int32_t count;
};
fString frLuaCallCountPath();
void DumpLuaFuncCallCounts();

// Registry keys: light userdata of private static objects.
void* frLuaLoadedKey();             // package.loaded
void* frLuaWeakInstanceMapKey();    // native pointer -> wrapper, weak keys and values
void* frLuaStrongValueMapKey();     // held value -> its frLuaValueImpl
void* frLuaHeavyUserdataKey();      // an instance table's userdata is held under it
void* frLuaUntrackedWrapperMapKey();  // native pointer -> weak set of its untracked wrappers
void* frLuaWeakKeysMetatableKey();    // the shared metatable of those sets
void* frLuaClassTablesKey();  // class key -> its first class table, and each class table -> its key
void* frLuaClassBasesKey();   // class key -> its base class's key
void* frLuaRequireKey();      // require as the package library made it
void* frLuaModuleKey();       // module as this context made it
