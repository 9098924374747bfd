// The collector: incremental and full cycles free unreachable objects and
// keep reachable ones (a closed upvalue with a vector3); the busy bit; the
// recorded memory limit; finaliser errors.
#include "lua/lgc.h"

#include <gtest/gtest.h>

#include <string>

#include "corestate.h"
#include "lua/ldebug.h"
#include "lua/lfunc.h"
#include "lua/ltm.h"

using namespace coretest;

namespace {

void MakeGarbage(lua_State *L, int n) {
  for (int i = 0; i < n; i++) {
    Table *t = luaH_new(L, 4, 4);
    (void)t;
    luaS_new(L, ("garbage string " + std::to_string(i)).c_str());
  }
}

// a closure over one closed upvalue that held a vector3 on the stack
UpVal *AnchorClosedVector3(State &s) {
  StkId slot = s.L->top++;
  setv3value(slot, 1, 2, 3);
  Closure *cl = luaF_newLclosure(s.L, 1, hvalue(gt(s.L)));
  setclvalue(s.L, s.L->top, cl);
  s.L->top++;
  UpVal *uv = luaF_findupval(s.L, slot);
  cl->l.upvals[0] = uv;
  luaF_close(s.L, slot);
  setnilvalue(slot); // the stack slot is gone; only the upvalue holds the vector
  return uv;
}

// the string table keeps its grown bucket array until it turns sparse
size_t StringTableGrowth(State &s) {
  return (G(s.L)->strt.size - MINSTRTABSIZE) * sizeof(GCObject *);
}

void ExpectVector3(UpVal *uv) {
  ASSERT_EQ(uv->v, &uv->u.value);
  ASSERT_TRUE(ttisvector3(uv->v));
  EXPECT_EQ(vvalue(uv->v)[0], 1);
  EXPECT_EQ(vvalue(uv->v)[1], 2);
  EXPECT_EQ(vvalue(uv->v)[2], 3);
}

} // namespace

TEST(LuaCollector, FullAndIncrementalCyclesFreeGarbageAndKeepClosedUpvalue) {
  struct {
    const char *name;
    void (*collect)(lua_State *L);
  } ways[] = {{"full", [](lua_State *L) { luaC_fullgc(L); }},
              {"incremental", [](lua_State *L) {
                 int steps = 0;
                 do {
                   luaC_step(L);
                   steps++;
                 } while (G(L)->gcstate != GCSpause && steps < 10000);
                 EXPECT_GT(steps, 1); // it really went in steps
               }}};
  for (auto &way : ways) {
    State s;
    UpVal *uv = AnchorClosedVector3(s);
    luaC_fullgc(s.L);
    size_t base = G(s.L)->totalbytes;
    MakeGarbage(s.L, 200);
    EXPECT_GT(G(s.L)->totalbytes, base + 200 * sizeof(Table));
    ASSERT_EQ(G(s.L)->gcstate, GCSpause);
    way.collect(s.L);
    EXPECT_LE(G(s.L)->totalbytes, base + StringTableGrowth(s)) << way.name;
    ExpectVector3(uv);
  }
}

TEST(LuaCollector, OpenUpvalueMadeWhilePropagatingKeepsItsValue) {
  State s;
  global_State *g = G(s.L);
  luaC_fullgc(s.L);
  g->gcstepmul = 1; // tiny steps: stop right after the roots are marked
  luaC_step(s.L);
  ASSERT_EQ(g->gcstate, GCSpropagate);
  StkId slot = s.L->top++;
  setsvalue(s.L, slot, luaS_new(s.L, "only in the slot of an open upvalue"));
  TString *str = rawtsvalue(slot);
  UpVal *uv = luaF_findupval(s.L, slot);
  EXPECT_FALSE(iswhite(obj2gco(uv)));
  EXPECT_FALSE(iswhite(obj2gco(str)));
  luaF_close(s.L, slot);
  setnilvalue(slot);
  s.L->top--;
  (void)uv;
}

TEST(LuaCollector, StoppedOrBusyCollectorDoesNothing) {
  State s;
  global_State *g = G(s.L);
  luaC_fullgc(s.L);
  size_t base = g->totalbytes;
  ASSERT_TRUE(luaC_hold(s.L)); // what lua_gc stop does
  for (int i = 0; i < 50; i++) {
    MakeGarbage(s.L, 10);
    luaC_checkGC(s.L);
  }
  EXPECT_GT(g->totalbytes, g->GCthreshold);
  EXPECT_EQ(g->gcstate, GCSpause);
  size_t grown = g->totalbytes;
  luaC_fullgc(s.L);
  EXPECT_EQ(g->totalbytes, grown);
  EXPECT_EQ(luaC_stepapi(s.L, 0), 1);
  EXPECT_EQ(g->totalbytes, grown);
  EXPECT_FALSE(luaC_hold(s.L)); // already held: a nested holder does not own the bit
  luaC_release(s.L, 0);
  EXPECT_TRUE(g->gcflags & GCFLAG_HALTED);
  luaC_release(s.L, 1); // restart
  luaC_checkGC(s.L);
  EXPECT_NE(g->gcstate, GCSpause);
  luaC_fullgc(s.L);
  EXPECT_LE(g->totalbytes, base + StringTableGrowth(s));
}

TEST(LuaCollector, MemoryLimitRaisesToNextWholeKilobyteAboveUse) {
  State s;
  // about 2.5 MB kept alive, plus garbage that the limit's collection frees
  Table *keep = luaH_new(s.L, 160000, 0);
  s.PushTable(keep);
  MakeGarbage(s.L, 500);
  size_t withGarbage = G(s.L)->totalbytes;
  EXPECT_GT(withGarbage, 2500000u);
  int kb = luaC_setmemlimit(s.L, 1);
  size_t use = G(s.L)->totalbytes;
  EXPECT_LT(use, withGarbage); // a full collection ran
  EXPECT_EQ(kb, (int)((use + 1024) / 1024));
  EXPECT_EQ(luaC_getmemlimit(s.L), kb);
  EXPECT_EQ(G(s.L)->memlimit, (lu_mem)kb * 1024);
  EXPECT_EQ(luaC_setmemlimit(s.L, 0), 0);
  EXPECT_EQ(luaC_getmemlimit(s.L), 0);
  EXPECT_EQ(luaC_setmemlimit(s.L, 100000), 100000); // above the use: taken as given
  // no wrap-around to a tiny limit: the largest request is taken as given,
  // or saturates where the byte count cannot hold it
  const int largest = INT_MAX;
  int expected = (lu_mem)largest > MAX_LUMEM / 1024 ? (int)(MAX_LUMEM / 1024) : largest;
  EXPECT_EQ(luaC_setmemlimit(s.L, largest), expected);
  EXPECT_EQ(G(s.L)->memlimit, (lu_mem)expected * 1024);
  EXPECT_GE(G(s.L)->memlimit, (lu_mem)100000 * 1024);
  EXPECT_EQ(luaC_setmemlimit(s.L, -5), 0);
}

namespace {

int g_finalisers = 0;
bool g_nestedWasBusy = false;

int FailingFinaliser(lua_State *L) {
  g_finalisers++;
  luaG_runerror(L, "finaliser failed");
}

int CollectingFinaliser(lua_State *L) {
  g_finalisers++;
  int state = G(L)->gcstate;
  luaC_fullgc(L); // inside a step: must do nothing
  g_nestedWasBusy = (G(L)->gcflags & GCFLAG_HALTED) && G(L)->gcstate == state;
  return 0;
}

void MakeFinalisable(State &s, lua_CFunction gc) {
  Table *mt = luaH_new(s.L, 0, 1);
  s.PushTable(mt);
  Closure *f = luaF_newCclosure(s.L, 0, hvalue(gt(s.L)));
  TValue fv, key;
  setclvalue(s.L, &fv, f);
  setsvalue(s.L, &key, G(s.L)->tmname[TM_GC]);
  setobj(s.L, luaH_set(s.L, mt, &key), &fv);
  f->c.f = gc;
  Udata *u = luaS_newudata(s.L, 4, hvalue(gt(s.L)));
  u->uv.metatable = mt;
  s.Pop(1);
}

} // namespace

TEST(LuaCollector, FinaliserErrorPropagatesAndCollectorKeepsRunning) {
  State s;
  g_finalisers = 0;
  MakeFinalisable(s, FailingFinaliser);
  std::string msg;
  EXPECT_EQ(s.Protected([&] { luaC_fullgc(s.L); }, &msg), LUA_ERRRUN);
  EXPECT_EQ(msg, "finaliser failed");
  EXPECT_EQ(g_finalisers, 1);
  EXPECT_FALSE(G(s.L)->gcflags & GCFLAG_HALTED);
  luaC_fullgc(s.L);
  EXPECT_EQ(G(s.L)->gcstate, GCSpause);
  EXPECT_EQ(g_finalisers, 1); // finalised once only
}

TEST(LuaCollector, CollectionRequestedInsideACollectionDoesNothing) {
  State s;
  g_finalisers = 0;
  g_nestedWasBusy = false;
  MakeFinalisable(s, CollectingFinaliser);
  luaC_fullgc(s.L);
  EXPECT_EQ(g_finalisers, 1);
  EXPECT_TRUE(g_nestedWasBusy);
}

TEST(LuaCollector, CollectionInsideAnAllocationLeavesFinalisersForTheNextCycle) {
  State s;
  g_finalisers = 0;
  MakeFinalisable(s, CollectingFinaliser);
  s.alloc.failNext = 1;
  luaS_new(s.L, "allocated after an emergency collection");
  EXPECT_EQ(s.alloc.collections, 1);
  EXPECT_EQ(g_finalisers, 0);
  EXPECT_FALSE(G(s.L)->gcflags & GCFLAG_INALLOC);
  luaC_fullgc(s.L);
  EXPECT_EQ(g_finalisers, 1);
}

TEST(LuaCollector, CloseRunsPendingFinalisers) {
  g_finalisers = 0;
  {
    State s;
    MakeFinalisable(s, CollectingFinaliser);
    Udata *u = luaS_newudata(s.L, 8, hvalue(gt(s.L)));
    setuvalue(s.L, s.L->top, u);
    s.L->top++;
  }
  EXPECT_EQ(g_finalisers, 1);
}

TEST(LuaCollector, CloseReturnsEveryByte) {
  TestAlloc alloc;
  lua_State *L = lua_newstate(&TestAlloc::Fn, &alloc);
  ASSERT_NE(L, nullptr);
  alloc.L = L;
  MakeGarbage(L, 100);
  lua_close(L);
  EXPECT_EQ(alloc.live, 0u);
}

TEST(LuaCollector, NewStateFailsCleanlyWhenMemoryRunsOut) {
  for (int failAt = 1; failAt < 40; failAt++) {
    struct Counting {
      int left;
      size_t live = 0;
      static void *Fn(void *ud, void *ptr, size_t osize, size_t nsize) {
        auto *c = static_cast<Counting *>(ud);
        if (nsize == 0) {
          std::free(ptr);
          c->live -= osize;
          return nullptr;
        }
        if (--c->left == 0) return nullptr;
        c->live = c->live - osize + nsize;
        return std::realloc(ptr, nsize);
      }
    } c{failAt};
    lua_State *L = lua_newstate(&Counting::Fn, &c);
    if (L) {
      lua_close(L);
      EXPECT_GT(failAt, 5);
      break;
    }
    EXPECT_EQ(c.live, 0u) << failAt;
  }
}

// A collector step in the string-table sweep sweeps as many buckets as its
// budget pays for: 1024 / 100 units per step times the step multiplier, ten
// units a bucket. Steps that begin and end inside that phase show the count
// whole; one bucket more or fewer changes when every later step ends.
TEST(LuaCollector, StringSweepStepCoversTheBucketsItsBudgetPaysFor) {
  State s;
  global_State *g = G(s.L);
  Table *keep = luaH_new(s.L, 3000, 0);
  sethvalue(s.L, s.L->top, keep);
  s.L->top++;
  for (int i = 0; i < 6000; i++) {
    TString *ts = luaS_new(s.L, ("string " + std::to_string(i)).c_str());
    if (i % 2 == 0) setsvalue2n(s.L, &keep->array[i / 2], ts);
  }
  ASSERT_GT(g->strt.size, 2048);
  const int perStep = (1024 / 100) * g->gcstepmul / 10;
  int whole = 0;
  bool sawSweep = false;
  for (int step = 0; step < 100000 && !(sawSweep && g->gcstate == GCSpause); step++) {
    bool before = g->gcstate == GCSsweepstring;
    int from = g->sweepstrgc;
    luaC_step(s.L);
    sawSweep = sawSweep || before;
    if (before && g->gcstate == GCSsweepstring) {
      EXPECT_EQ(g->sweepstrgc - from, perStep);
      whole++;
    }
  }
  EXPECT_TRUE(sawSweep);
  EXPECT_GE(whole, 5);
  for (int i = 0; i < 3000; i++) EXPECT_TRUE(ttisstring(&keep->array[i])) << i; // the kept half survives
  EXPECT_LE(g->strt.nuse, 3000 + 200); // the other half is gone (plus the state's own strings)
}

namespace {

int g_finalised = 0;
int CountFinaliser(lua_State *) {
  g_finalised++;
  return 0;
}

// Steps with a budget of 10 until the cycle reaches the state.
void StepUntil(lua_State *L, int state) {
  lua_gc(L, LUA_GCSETSTEPMUL, 1);
  for (int i = 0; i < 100000 && G(L)->gcstate != state; i++) luaC_step(L);
  ASSERT_EQ(G(L)->gcstate, state);
}

} // namespace

// A step's budget is ten times the step multiplier, without limit at 0. An
// object sweep step frees or whitens up to 40 objects and costs 400; a
// finaliser costs 100.
TEST(LuaCollector, StepBudgetIsTenTimesTheMultiplier) {
  const struct {
    int stepmul;
    int swept;      // garbage tables freed by one step of the sweep
    int finalised;  // finalisers run by one step of the finalisation
  } cases[] = {{40, 40, 4}, {80, 80, 8}, {10, 40, 1}, {0, 200, 50}};
  for (const auto &c : cases) {
    State s;
    lua_State *L = s.L;
    global_State *g = G(L);
    lua_newtable(L);
    lua_pushcfunction(L, CountFinaliser);
    lua_setfield(L, -2, "__gc");
    for (int i = 0; i < 50; i++) {
      lua_newuserdata(L, 8);
      lua_pushvalue(L, -2);
      lua_setmetatable(L, -2);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // the newest objects are swept first: 200 empty tables, all garbage
    for (int i = 0; i < 200; i++) luaH_new(L, 0, 0);
    g_finalised = 0;
    StepUntil(L, GCSsweep);
    size_t before = g->totalbytes;
    lua_gc(L, LUA_GCSETSTEPMUL, c.stepmul);
    luaC_step(L);
    EXPECT_EQ(before - g->totalbytes, c.swept * sizeof(Table)) << c.stepmul;
    if (c.stepmul == 0) {
      EXPECT_EQ(g->gcstate, GCSpause) << "one step is the whole cycle";
      EXPECT_EQ(g_finalised, c.finalised);
      continue;
    }
    StepUntil(L, GCSfinalize);
    ASSERT_EQ(g_finalised, 0);
    lua_gc(L, LUA_GCSETSTEPMUL, c.stepmul);
    luaC_step(L);
    EXPECT_EQ(g_finalised, c.finalised) << c.stepmul;
  }
}
