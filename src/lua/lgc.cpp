// The incremental collector: tri-colour mark and sweep with write barriers,
// weak tables, userdata finalisers and a string-table sweep, paced by a
// pause and a step multiplier. Bit 0 of the flags byte stops it and keeps it
// from re-entering itself (an allocation may ask for a full collection in
// the middle of any core operation, including a collection).
#include "lgc.h"

#include <string.h>

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"

#define GCSTEPSIZE 1024u
#define GCSWEEPMAX 40
#define GCSWEEPCOST 10
#define GCSWEEPPREFETCH 16 // string-table buckets fetched ahead of the sweep
#define GCFINALIZECOST 100

#define maskmarks cast_byte(~(bitmask(BLACKBIT) | WHITEBITS))

#define makewhite(g, x) ((x)->gch.marked = cast_byte(((x)->gch.marked & maskmarks) | luaC_white(g)))

#define white2gray(x) reset2bits((x)->gch.marked, WHITE0BIT, WHITE1BIT)
#define black2gray(x) resetbit((x)->gch.marked, BLACKBIT)

#define stringmark(s) reset2bits((s)->tsv.marked, WHITE0BIT, WHITE1BIT)

#define isfinalized(u) testbit((u)->marked, FINALIZEDBIT)
#define markfinalized(u) l_setbit((u)->marked, FINALIZEDBIT)

#define KEYWEAK bitmask(KEYWEAKBIT)
#define VALUEWEAK bitmask(VALUEWEAKBIT)

#define markvalue(g, o) \
  { checkconsistency(o); if (iscollectable(o) && iswhite(gcvalue(o))) reallymarkobject(g, gcvalue(o)); }

#define markobject(g, t) \
  { if (iswhite(obj2gco(t))) reallymarkobject(g, obj2gco(t)); }

#define setthreshold(g) (g->GCthreshold = (g->estimate / 100) * g->gcpause)

static void removeentry(Node *n) {
  if (iscollectable(gkey(n))) setttype(gkey(n), LUA_TDEADKEY); // dead key; the node stays for traversal
}

static void reallymarkobject(global_State *g, GCObject *o) {
  white2gray(o);
  switch (o->gch.tt) {
    case LUA_TSTRING: return;
    case LUA_TUSERDATA: {
      Table *mt = gco2u(o)->metatable;
      gray2black(o); // userdata are never gray
      if (mt) markobject(g, mt);
      markobject(g, gco2u(o)->env);
      return;
    }
    case LUA_TUPVAL: {
      UpVal *uv = gco2uv(o);
      markvalue(g, uv->v);
      if (uv->v == &uv->u.value) gray2black(o); // closed upvalues are never gray
      return;
    }
    case LUA_TFUNCTION: gco2cl(o)->c.gclist = g->gray; g->gray = o; break;
    case LUA_TTABLE: gco2h(o)->gclist = g->gray; g->gray = o; break;
    case LUA_TTHREAD: gco2th(o)->gclist = g->gray; g->gray = o; break;
    case LUA_TPROTO: gco2p(o)->gclist = g->gray; g->gray = o; break;
    default: break;
  }
}

static void marktmu(global_State *g) {
  GCObject *u = g->tmudata;
  if (u) {
    do {
      u = u->gch.next;
      makewhite(g, u); // may be marked, if left from previous GC
      reallymarkobject(g, u);
    } while (u != g->tmudata);
  }
}

size_t luaC_separateudata(lua_State *L, int all) {
  global_State *g = G(L);
  size_t deadmem = 0;
  GCObject **p = &g->mainthread->next;
  GCObject *curr;
  while ((curr = *p) != NULL) {
    if (!(iswhite(curr) || all) || isfinalized(gco2u(curr))) {
      p = &curr->gch.next; // don't bother with them
    } else if (fasttm(L, gco2u(curr)->metatable, TM_GC) == NULL) {
      markfinalized(gco2u(curr)); // don't need finalization
      p = &curr->gch.next;
    } else { // must call its gc method
      deadmem += sizeudata(gco2u(curr));
      markfinalized(gco2u(curr));
      *p = curr->gch.next;
      // link `curr' at the end of `tmudata' list
      if (g->tmudata == NULL) {
        g->tmudata = curr->gch.next = curr;
      } else {
        curr->gch.next = g->tmudata->gch.next;
        g->tmudata->gch.next = curr;
        g->tmudata = curr;
      }
    }
  }
  return deadmem;
}

static int traversetable(global_State *g, Table *h) {
  int weakkey = 0;
  int weakvalue = 0;
  if (h->metatable) markobject(g, h->metatable);
  const TValue *mode = gfasttm(g, h->metatable, TM_MODE);
  if (mode && ttisstring(mode)) {
    weakkey = (strchr(svalue(mode), 'k') != NULL);
    weakvalue = (strchr(svalue(mode), 'v') != NULL);
    if (weakkey || weakvalue) {
      h->marked &= ~(KEYWEAK | VALUEWEAK);
      h->marked |= cast_byte((weakkey << KEYWEAKBIT) | (weakvalue << VALUEWEAKBIT));
      h->gclist = g->weak; // must be cleared after the marking
      g->weak = obj2gco(h);
    }
  }
  if (weakkey && weakvalue) return 1;
  if (!weakvalue) {
    for (int i = h->sizearray; i--;) markvalue(g, &h->array[i]);
  }
  for (int i = sizenode(h); i--;) {
    Node *n = gnode(h, i);
    if (ttisnil(gval(n))) {
      removeentry(n);
    } else {
      if (!weakkey) markvalue(g, gkey(n));
      if (!weakvalue) markvalue(g, gval(n));
    }
  }
  return weakkey || weakvalue;
}

static void traverseproto(global_State *g, Proto *f) {
  if (f->source) stringmark(f->source);
  for (int i = 0; i < f->sizek; i++) markvalue(g, &f->k[i]);
  for (int i = 0; i < f->sizeupvalues; i++) {
    if (f->upvalues[i]) stringmark(f->upvalues[i]);
  }
  for (int i = 0; i < f->sizep; i++) {
    if (f->p[i]) markobject(g, f->p[i]);
  }
  for (int i = 0; i < f->sizelocvars; i++) {
    if (f->locvars[i].varname) stringmark(f->locvars[i].varname);
  }
}

static void traverseclosure(global_State *g, Closure *cl) {
  markobject(g, cl->c.env);
  if (cl->c.isC) {
    for (int i = 0; i < cl->c.nupvalues; i++) markvalue(g, &cl->c.upvalue[i]);
  } else {
    if (cl->l.p) markobject(g, cl->l.p);
    for (int i = 0; i < cl->l.nupvalues; i++) {
      if (cl->l.upvals[i]) markobject(g, cl->l.upvals[i]);
    }
  }
}

static void checkstacksizes(lua_State *L, StkId max) {
  // inside an allocation the caller may hold pointers into this stack
  if (G(L)->gcflags & GCFLAG_INALLOC) return;
  int ci_used = cast_int(L->ci - L->base_ci);
  int s_used = cast_int(max - L->stack);
  if (L->size_ci > LUAI_MAXCALLS) return; // handling overflow
  if (4 * ci_used < L->size_ci && 2 * BASIC_CI_SIZE < L->size_ci) luaD_reallocCI(L, L->size_ci / 2);
  if (4 * s_used < L->stacksize && 2 * (BASIC_STACK_SIZE + EXTRA_STACK) < L->stacksize)
    luaD_reallocstack(L, L->stacksize / 2);
}

static void traversestack(global_State *g, lua_State *l) {
  markvalue(g, gt(l));
  if (l->stack == NULL || l->base_ci == NULL) return; // still being built
  StkId lim = l->top;
  for (CallInfo *ci = l->base_ci; ci <= l->ci; ci++) {
    if (lim < ci->top) lim = ci->top;
  }
  StkId o;
  for (o = l->stack; o < l->top; o++) markvalue(g, o);
  for (; o <= lim; o++) setnilvalue(o);
  checkstacksizes(l, lim);
}

// traverses one gray object, turning it black; returns its size
static l_mem propagatemark(global_State *g) {
  GCObject *o = g->gray;
  gray2black(o);
  switch (o->gch.tt) {
    case LUA_TTABLE: {
      Table *h = gco2h(o);
      g->gray = h->gclist;
      if (traversetable(g, h)) black2gray(o); // table is weak: keep it gray
      return sizeof(Table) + sizeof(TValue) * h->sizearray + sizeof(Node) * sizenode(h);
    }
    case LUA_TFUNCTION: {
      Closure *cl = gco2cl(o);
      g->gray = cl->c.gclist;
      traverseclosure(g, cl);
      return cl->c.isC ? sizeCclosure(cl->c.nupvalues) : sizeLclosure(cl->l.nupvalues);
    }
    case LUA_TTHREAD: {
      lua_State *th = gco2th(o);
      g->gray = th->gclist;
      th->gclist = g->grayagain;
      g->grayagain = o;
      black2gray(o);
      traversestack(g, th);
      return sizeof(lua_State) + sizeof(TValue) * th->stacksize + sizeof(CallInfo) * th->size_ci;
    }
    case LUA_TPROTO: {
      Proto *p = gco2p(o);
      g->gray = p->gclist;
      traverseproto(g, p);
      return sizeof(Proto) + sizeof(Instruction) * p->sizecode + sizeof(Proto *) * p->sizep +
             sizeof(TValue) * p->sizek + sizeof(int) * p->sizelineinfo + sizeof(LocVar) * p->sizelocvars +
             sizeof(TString *) * p->sizeupvalues;
    }
    default: return 0;
  }
}

static size_t propagateall(global_State *g) {
  size_t m = 0;
  while (g->gray) m += propagatemark(g);
  return m;
}

// strings are values; other collectable objects are cleared when unmarked
static int iscleared(const TValue *o, int iskey) {
  if (!iscollectable(o)) return 0;
  if (ttisstring(o)) {
    stringmark(rawtsvalue(o));
    return 0;
  }
  return iswhite(gcvalue(o)) || (ttisuserdata(o) && (!iskey && isfinalized(uvalue(o))));
}

static void cleartable(GCObject *l) {
  while (l) {
    Table *h = gco2h(l);
    if (testbits(h->marked, VALUEWEAK)) {
      for (int i = h->sizearray; i--;) {
        TValue *o = &h->array[i];
        if (iscleared(o, 0)) setnilvalue(o);
      }
    }
    for (int i = sizenode(h); i--;) {
      Node *n = gnode(h, i);
      if (!ttisnil(gval(n)) && (iscleared(key2tval(n), 1) || iscleared(gval(n), 0))) {
        setnilvalue(gval(n));
        removeentry(n);
      }
    }
    l = h->gclist;
  }
}

static void freeobj(lua_State *L, GCObject *o) {
  switch (o->gch.tt) {
    case LUA_TPROTO: luaF_freeproto(L, gco2p(o)); break;
    case LUA_TFUNCTION: luaF_freeclosure(L, gco2cl(o)); break;
    case LUA_TUPVAL: luaF_freeupval(L, gco2uv(o)); break;
    case LUA_TTABLE: luaH_free(L, gco2h(o)); break;
    case LUA_TTHREAD: luaE_freethread(L, gco2th(o)); break;
    case LUA_TSTRING:
      G(L)->strt.nuse--;
      luaM_freemem(L, o, sizestring(gco2ts(o)));
      break;
    case LUA_TUSERDATA: luaM_freemem(L, o, sizeudata(gco2u(o))); break;
    default: break;
  }
}

#define sweepwholelist(L, p) sweeplist(L, p, MAX_LUMEM)

static GCObject **sweeplist(lua_State *L, GCObject **p, lu_mem count) {
  global_State *g = G(L);
  int deadmask = otherwhite(g);
  GCObject *curr;
  while ((curr = *p) != NULL && count-- > 0) {
    if (curr->gch.tt == LUA_TTHREAD) sweepwholelist(L, &gco2th(curr)->openupval);
    if ((curr->gch.marked ^ WHITEBITS) & deadmask) { // not dead?
      makewhite(g, curr);
      p = &curr->gch.next;
    } else { // must erase `curr'
      *p = curr->gch.next;
      if (curr == g->rootgc) g->rootgc = curr->gch.next;
      freeobj(L, curr);
    }
  }
  return p;
}

static void checkSizes(lua_State *L) {
  global_State *g = G(L);
  if (g->strt.nuse < cast(lu_int32, g->strt.size / 4) && g->strt.size > MINSTRTABSIZE * 2)
    luaS_resize(L, g->strt.size / 2);
  // the concatenation buffer is left alone while it holds pieces: a
  // collection may run inside the allocation of the concatenated string
  if (luaZ_bufflen(&g->buff) == 0 && luaZ_sizebuffer(&g->buff) > LUA_MINBUFFER * 2) {
    size_t newsize = luaZ_sizebuffer(&g->buff) / 2;
    if (newsize < luaZ_bufflen(&g->buff)) newsize = luaZ_bufflen(&g->buff);
    if (newsize < luaZ_sizebuffer(&g->buff)) luaZ_resizebuffer(L, &g->buff, newsize);
  }
}

static void GCTM(lua_State *L) {
  global_State *g = G(L);
  GCObject *o = g->tmudata->gch.next; // first element of the circular list
  Udata *udata = rawgco2u(o);
  if (o == g->tmudata) g->tmudata = NULL;
  else g->tmudata->gch.next = udata->uv.next;
  udata->uv.next = g->mainthread->next; // return it to the `root' list
  g->mainthread->next = o;
  makewhite(g, o);
  const TValue *tm = fasttm(L, udata->uv.metatable, TM_GC);
  if (tm != NULL) {
    lu_byte oldah = L->allowhook;
    lu_mem oldt = g->GCthreshold;
    L->allowhook = 0; // stop debug hooks during the finaliser
    g->GCthreshold = 2 * g->totalbytes; // avoid GC steps
    setobj2s(L, L->top, tm);
    setuvalue(L, L->top + 1, udata);
    L->top += 2;
    try {
      luaD_call(L, L->top - 2, 0);
    } catch (...) {
      L->allowhook = oldah;
      g->GCthreshold = oldt;
      throw;
    }
    L->allowhook = oldah;
    g->GCthreshold = oldt;
  }
}

void luaC_callGCTM(lua_State *L) {
  while (G(L)->tmudata) GCTM(L);
}

void luaC_freeall(lua_State *L) {
  global_State *g = G(L);
  g->currentwhite = WHITEBITS | bitmask(SFIXEDBIT); // mask to collect all elements
  sweepwholelist(L, &g->rootgc);
  for (int i = 0; i < g->strt.size; i++) sweepwholelist(L, &g->strt.hash[i]);
}

static void markmt(global_State *g) {
  for (int i = 0; i < NUM_TAGS; i++) {
    if (g->mt[i]) markobject(g, g->mt[i]);
  }
}

static void markroot(lua_State *L) {
  global_State *g = G(L);
  g->gray = NULL;
  g->grayagain = NULL;
  g->weak = NULL;
  markobject(g, g->mainthread);
  markvalue(g, gt(g->mainthread)); // make global table be traversed before main stack
  markvalue(g, registry(L));
  markmt(g);
  g->gcstate = GCSpropagate;
}

static void remarkupvals(global_State *g) {
  for (UpVal *uv = g->uvhead.u.l.next; uv != &g->uvhead; uv = uv->u.l.next) {
    if (isgray(obj2gco(uv))) markvalue(g, uv->v);
  }
}

static void atomic(lua_State *L) {
  global_State *g = G(L);
  remarkupvals(g);
  propagateall(g);
  // remark weak tables, the running thread and the per-type metatables
  g->gray = g->weak;
  g->weak = NULL;
  markobject(g, L);
  markmt(g);
  propagateall(g);
  g->gray = g->grayagain;
  g->grayagain = NULL;
  propagateall(g);
  size_t udsize = luaC_separateudata(L, 0);
  marktmu(g); // mark `preserved' userdata
  udsize += propagateall(g);
  cleartable(g->weak);
  g->currentwhite = cast_byte(otherwhite(g));
  g->sweepstrgc = 0;
  g->sweepgc = &g->rootgc;
  g->gcstate = GCSsweepstring;
  g->estimate = g->totalbytes - udsize;
}

static l_mem singlestep(lua_State *L) {
  global_State *g = G(L);
  switch (g->gcstate) {
    case GCSpause: markroot(L); return 0;
    case GCSpropagate:
      if (g->gray) return propagatemark(g);
      atomic(L);
      return 0;
    case GCSsweepstring: {
      lu_mem old = g->totalbytes;
      // Buckets are visited in order but their strings lie anywhere in the
      // heap: fetch a string some buckets ahead so the walk does not wait on
      // a cache miss per string (it would otherwise dominate string-heavy
      // scripts).
      if (g->sweepstrgc + GCSWEEPPREFETCH < g->strt.size) {
        if (GCObject *ahead = g->strt.hash[g->sweepstrgc + GCSWEEPPREFETCH]) __builtin_prefetch(ahead, 1);
      }
      sweepwholelist(L, &g->strt.hash[g->sweepstrgc++]);
      if (g->sweepstrgc >= g->strt.size) g->gcstate = GCSsweep;
      g->estimate -= old - g->totalbytes;
      return GCSWEEPCOST;
    }
    case GCSsweep: {
      lu_mem old = g->totalbytes;
      g->sweepgc = sweeplist(L, g->sweepgc, GCSWEEPMAX);
      if (*g->sweepgc == NULL) {
        checkSizes(L);
        g->gcstate = GCSfinalize;
      }
      g->estimate -= old - g->totalbytes;
      return GCSWEEPMAX * GCSWEEPCOST;
    }
    case GCSfinalize:
      if (g->tmudata && !(g->gcflags & GCFLAG_INALLOC)) { // else the next cycle finalises them
        GCTM(L);
        if (g->estimate > GCFINALIZECOST) g->estimate -= GCFINALIZECOST;
        return GCFINALIZECOST;
      }
      g->gcstate = GCSpause;
      g->gcdept = 0;
      return 0;
    default: return 0;
  }
}

// The string-table sweep of one collector step: the buckets that single
// steps would sweep within the budget `lim` (each costs GCSWEEPCOST, and a
// step goes on while budget is left), in one loop rather than one call and
// dispatch each. Returns the cost, as the single steps would add it up.
static l_mem sweepstringstep(lua_State *L, l_mem lim) {
  global_State *g = G(L);
  lu_mem old = g->totalbytes;
  int size = g->strt.size; // no resize while this phase runs
  l_mem cost = 0;
  do {
    if (g->sweepstrgc + GCSWEEPPREFETCH < size) {
      if (GCObject *ahead = g->strt.hash[g->sweepstrgc + GCSWEEPPREFETCH]) __builtin_prefetch(ahead, 1);
    }
    sweepwholelist(L, &g->strt.hash[g->sweepstrgc++]);
    cost += GCSWEEPCOST;
  } while (cost < lim && g->sweepstrgc < size);
  if (g->sweepstrgc >= size) g->gcstate = GCSsweep;
  g->estimate -= old - g->totalbytes;
  return cost;
}

int luaC_hold(lua_State *L) {
  global_State *g = G(L);
  if (g->gcflags & GCFLAG_HALTED) return 0;
  g->gcflags |= GCFLAG_HALTED;
  return 1;
}

void luaC_release(lua_State *L, int held) {
  if (held) G(L)->gcflags &= cast_byte(~GCFLAG_HALTED);
}

// runs f under the busy bit, or nothing when the bit is already set
template <class F>
static void whileheld(lua_State *L, F f) {
  if (G(L)->gcflags & GCFLAG_HALTED) return;
  luaC_held(L, f);
}

void luaC_step(lua_State *L) {
  whileheld(L, [L] {
    global_State *g = G(L);
    l_mem lim = cast(l_mem, (GCSTEPSIZE / 100) * g->gcstepmul);
    if (lim == 0) lim = 2147483646;
    g->gcdept += g->totalbytes - g->GCthreshold;
    if (g->estimate > g->totalbytes) g->estimate = g->totalbytes;
    do {
      lim -= g->gcstate == GCSsweepstring ? sweepstringstep(L, lim) : singlestep(L);
      if (g->gcstate == GCSpause) break;
    } while (lim > 0);
    if (g->gcstate != GCSpause) {
      if (g->gcdept < GCSTEPSIZE) {
        g->GCthreshold = g->totalbytes + GCSTEPSIZE;
      } else {
        g->gcdept -= GCSTEPSIZE;
        g->GCthreshold = g->totalbytes;
      }
    } else {
      setthreshold(g);
    }
  });
}

void luaC_fullgc(lua_State *L) {
  whileheld(L, [L] {
    global_State *g = G(L);
    if (g->gcstate <= GCSpropagate) {
      // reset sweep marks to sweep all elements (returning them to white)
      g->sweepstrgc = 0;
      g->sweepgc = &g->rootgc;
      g->gray = NULL;
      g->grayagain = NULL;
      g->weak = NULL;
      g->gcstate = GCSsweepstring;
    }
    while (g->gcstate != GCSfinalize) singlestep(L);
    markroot(L);
    while (g->gcstate != GCSpause) singlestep(L);
    setthreshold(g);
  });
}

int luaC_stepapi(lua_State *L, int data) {
  global_State *g = G(L);
  if (g->gcflags & GCFLAG_HALTED) return 1;
  lu_mem a = cast(lu_mem, data) << 10;
  g->GCthreshold = (a <= g->totalbytes) ? g->totalbytes - a : 0;
  while (g->GCthreshold <= g->totalbytes) {
    luaC_step(L);
    if (g->gcstate == GCSpause) return 1;
  }
  return 0;
}

int luaC_setmemlimit(lua_State *L, int kb) {
  global_State *g = G(L);
  // a limit beyond the address space saturates; a negative one means none
  lu_mem b = kb <= 0 ? 0 : (cast(lu_mem, kb) > MAX_LUMEM / 1024 ? (MAX_LUMEM / 1024) * 1024 : cast(lu_mem, kb) * 1024);
  if (b != 0 && b < g->totalbytes) {
    luaC_fullgc(L);
    if (b < g->totalbytes) b = ((g->totalbytes + 1024) / 1024) * 1024;
  }
  g->memlimit = b;
  return cast_int(b / 1024);
}

int luaC_getmemlimit(lua_State *L) {
  return cast_int(G(L)->memlimit / 1024);
}

void luaC_barrierf(lua_State *L, GCObject *o, GCObject *v) {
  global_State *g = G(L);
  // must keep invariant?
  if (g->gcstate == GCSpropagate) reallymarkobject(g, v); // restore invariant
  else makewhite(g, o); // mark as white just to avoid other barriers
}

void luaC_barrierback(lua_State *L, Table *t) {
  global_State *g = G(L);
  GCObject *o = obj2gco(t);
  black2gray(o); // make table gray (again)
  t->gclist = g->grayagain;
  g->grayagain = o;
}

void luaC_link(lua_State *L, GCObject *o, lu_byte tt) {
  global_State *g = G(L);
  o->gch.next = g->rootgc;
  g->rootgc = o;
  o->gch.marked = luaC_white(g);
  o->gch.tt = tt;
}

void luaC_linkupval(lua_State *L, UpVal *uv) {
  global_State *g = G(L);
  GCObject *o = obj2gco(uv);
  o->gch.next = g->rootgc; // link upvalue into `rootgc' list
  g->rootgc = o;
  if (isgray(o)) {
    if (g->gcstate == GCSpropagate) {
      gray2black(o); // closed upvalues need barrier
      luaC_barrier(L, uv, uv->v);
    } else { // sweep phase: sweep it (turning it into white)
      makewhite(g, o);
    }
  }
}

void luaC_markupval(lua_State *L, UpVal *uv) {
  global_State *g = G(L);
  if (g->gcstate != GCSpropagate) return;
  white2gray(obj2gco(uv)); // open: stays gray, its slot is remarked atomically
  markvalue(g, uv->v);
}
