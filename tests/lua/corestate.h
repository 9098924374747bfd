// A script state over a counting test allocator, for the core's own tests.
// The allocator can be told to fail; like the game's allocator it then runs
// one full collection and retries once (unless told to fail that too).
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "lua/ldo.h"
#include "lua/lgc.h"
#include "lua/lobject.h"
#include "lua/lstate.h"
#include "lua/lstring.h"
#include "lua/ltable.h"

namespace coretest {

struct TestAlloc {
  lua_State *L = nullptr;
  int calls = 0;          // every call of the allocation function
  int failNext = 0;       // number of coming allocations (not frees) to fail
  bool collectOnFail = true;
  int collections = 0;    // full collections run by a failure
  size_t live = 0;
  size_t largest = 0;     // largest size ever asked for

  static void *Fn(void *ud, void *ptr, size_t osize, size_t nsize) {
    auto *a = static_cast<TestAlloc *>(ud);
    a->calls++;
    if (nsize == 0) {
      std::free(ptr);
      a->live -= osize;
      return nullptr;
    }
    if (nsize > a->largest) a->largest = nsize;
    if (a->failNext > 0) {
      a->failNext--;
      if (!a->collectOnFail || a->L == nullptr) return nullptr;
      a->collections++;
      luaC_fullgc(a->L);
      if (a->failNext > 0) { // the retry fails too
        a->failNext--;
        return nullptr;
      }
    }
    void *p = std::realloc(ptr, nsize);
    if (p) a->live = a->live - osize + nsize;
    return p;
  }
};

struct State {
  TestAlloc alloc;
  lua_State *L;

  State() {
    L = lua_newstate(&TestAlloc::Fn, &alloc);
    alloc.L = L;
  }
  ~State() {
    if (L) lua_close(L);
  }

  // anchors a value on the stack so the collector keeps it
  void Push(const TValue *v) {
    setobj(L, L->top, v);
    L->top++;
  }
  void PushTable(Table *t) {
    sethvalue(L, L->top, t);
    L->top++;
  }
  void PushString(const char *s) {
    setsvalue(L, L->top, luaS_new(L, s));
    L->top++;
  }
  void Pop(int n) { L->top -= n; }

  // runs f in protected mode; returns the status and leaves any message in `message'
  template <class F>
  int Protected(F f, std::string *message = nullptr) {
    StkId oldtop = L->top;
    int status = luaD_rawrunprotected(
        L, [](lua_State *, void *ud) { (*static_cast<F *>(ud))(); }, &f);
    if (status != 0 && message) {
      *message = ttisstring(L->top - 1) ? svalue(L->top - 1) : "";
    }
    L->top = oldtop;
    return status;
  }
};

inline TValue Num(float n) {
  TValue v;
  setnvalue(&v, n);
  return v;
}

inline TValue Vec2(float x, float y) {
  TValue v;
  setv2value(&v, x, y);
  return v;
}

inline TValue Vec3(float x, float y, float z) {
  TValue v;
  setv3value(&v, x, y, z);
  return v;
}

} // namespace coretest
