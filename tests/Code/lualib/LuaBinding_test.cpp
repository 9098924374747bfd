// The binding pattern on four test classes in a script world of its own: a
// colour value (under colour's class key), a value with its own __eq, a
// tracked native class with a derived class, and an untracked native class.
// The world's allocator keeps the set of blocks it has handed out, so tests
// see value blocks come and go.
#include "Code/lualib/LuaBinding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/lualib/LuaColour.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fHeap.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLuaValue.h"
#include "tests/support/LuaChunk.h"

namespace {

class CountingAllocator : public GameLuaAllocator {
 public:
  using GameLuaAllocator::GameLuaAllocator;
  void* Alloc(size_t bytes) override {
    if (bytes == refuseSize) return nullptr;
    if (bytes == watchSize) ++watched;
    void* p = GameLuaAllocator::Alloc(bytes);
    if (p) live.insert(p);
    return p;
  }
  void* Realloc(void* pointer, size_t bytes) override {
    void* p = GameLuaAllocator::Realloc(pointer, bytes);
    if (p) {
      live.erase(pointer);
      live.insert(p);
    }
    return p;
  }
  void Free(void* pointer) override {
    EXPECT_EQ(live.erase(pointer), 1u) << "freed twice or never handed out";
    GameLuaAllocator::Free(pointer);
  }
  std::set<void*> live;
  size_t refuseSize = 0;  // Alloc refuses requests of exactly this size
  size_t watchSize = 0;   // and counts those of this size
  int watched = 0;
};

// A value with its own equality, of a size no Lua object of the tests has.
struct Rotation {
  float angle;
  float pad[27];
};
static_assert(sizeof(Rotation) == 112);

struct Thing {
  float x, y;
};

extern const frLuaClassDesc kColourClass;
extern const frLuaClassDesc kRotationClass;
extern const frLuaClassDesc kThingClass;
extern const frLuaClassDesc kDerivedThingClass;
extern const frLuaClassDesc kBodyClass;
extern const frLuaClassDesc kBrokenClass;

using ColourClass = frLuaClass<kColourClass>;
using RotationClass = frLuaClass<kRotationClass>;
using ThingClass = frLuaClass<kThingClass>;
using DerivedThingClass = frLuaClass<kDerivedThingClass>;
using BodyClass = frLuaClass<kBodyClass>;
using BrokenClass = frLuaClass<kBrokenClass>;

int opened = 0;  // openers run

int ColourArgb(lua_State* L) {
  f3dColour* colour = ColourClass::SelfValue<f3dColour>(L, "Argb");
  if (!colour) return 0;
  return frLuaPushVisitor::ForMethod(L).VisitNumber(float(colour->argb));
}

void ColourFunctions(lua_State* L) {
  ++opened;
  frLuaSetFunction({L}, "Argb", ColourArgb, -1);
}

int RotationEq(lua_State* L) {
  Rotation* a = RotationClass::To<Rotation>(L, 1);
  Rotation* b = RotationClass::To<Rotation>(L, 2);
  lua_pushboolean(L, a && b && a->angle == b->angle);
  return 1;
}

int RotationAngle(lua_State* L) {
  Rotation* rotation = RotationClass::SelfValue<Rotation>(L, "Angle");
  if (!rotation) return 0;
  return frLuaPushVisitor::ForMethod(L).VisitNumber(rotation->angle);
}

void RotationFunctions(lua_State* L) { frLuaSetFunction({L}, "Angle", RotationAngle, -1); }

int ThingPosition(lua_State* L) {
  Thing* thing = ThingClass::SelfObject<Thing>(L, "Position");
  if (!thing) return 0;
  frLuaPushVisitor results = frLuaPushVisitor::ForFunction(L);
  results.VisitNumber(thing->x);
  return results.VisitNumber(thing->y);
}

int ThingMove(lua_State* L) {
  Thing* thing = ThingClass::SelfObject<Thing>(L, "Move");
  if (!thing) return 0;
  thing->x += frLuaReadNumber(L, 1);
  thing->y += frLuaReadNumber(L, 2);
  return 0;
}

void ThingFunctions(lua_State* L) {
  frLuaSetFunction({L}, "Position", ThingPosition, -1);
  frLuaSetFunction({L}, "Move", ThingMove, -1);
  frLuaSetFunction({L}, "Nothing", frLuaNoResultMethod, -1);
  frLuaSetFunction({L}, "Stub", frLuaNoResult, -1);
}

int BodyMass(lua_State* L) {
  Thing* body = BodyClass::SelfObject<Thing>(L, "Mass");
  if (!body) return 0;
  return frLuaPushVisitor::ForFunction(L).VisitNumber(body->x);
}

void BodyFunctions(lua_State* L) { frLuaSetFunction({L}, "Mass", BodyMass, -1); }

int OpenBroken(lua_State* L) { frLuaRaiseError(L, "cannot open"); }
void PreloadBroken(lua_State* L) { frLuaPreloadOpener(L, "Broken", OpenBroken); }

const char* const kRotationName = "rotation";
const char* const kThingName = "Thing";
const char* const kDerivedThingName = "DerivedThing";
const char* const kBodyName = "Body";
const char* const kBrokenName = "Broken";

const frLuaClassDesc kColourClass{.name = &g_colourClassName,
                                  .preload = ColourClass::Preload,
                                  .gc = frLuaFreeValue,
                                  .eq = frLuaEq,
                                  .functions = ColourFunctions};
const frLuaClassDesc kRotationClass{.name = &kRotationName,
                                    .preload = RotationClass::Preload,
                                    .gc = frLuaDestroyAndFreeValue<Rotation>,
                                    .eq = RotationEq,
                                    .functions = RotationFunctions};
const frLuaClassDesc kThingClass{.name = &kThingName, .preload = ThingClass::Preload, .functions = ThingFunctions};
const frLuaClassDesc kDerivedThingClass{
    .name = &kDerivedThingName, .preload = DerivedThingClass::Preload, .base = &kThingClass};
const frLuaClassDesc kBodyClass{
    .name = &kBodyName, .preload = BodyClass::Preload, .eq = frLuaEq, .functions = BodyFunctions};
const frLuaClassDesc kBrokenClass{.name = &kBrokenName, .preload = PreloadBroken, .gc = frLuaFreeValue};

void PushVector2(lua_State* L, float x, float y) { lua_pushvector2(L, x, y); }

}  // namespace

class LuaBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    frLuaInitialise();
    m_heap.reset(new fHeap(4 << 20, nullptr, kHeapReserve));
    m_allocator.reset(new CountingAllocator(m_heap.get()));
    m_context = frLuaCreate(m_allocator.get());
    ASSERT_TRUE(m_context);
    L = m_context->GetState();
    opened = 0;
    // start-up: each class preloaded, required and kept in its global
    for (const frLuaClassDesc* desc : {&kColourClass, &kRotationClass, &kThingClass, &kDerivedThingClass, &kBodyClass}) {
      desc->preload(L);
      m_context->SetGlobal(desc->Name(), m_context->Require(desc->Name()));
    }
  }
  void TearDown() override {
    m_context = frLuaContextRef();
    EXPECT_TRUE(m_allocator->live.empty());
    m_allocator.reset();
    m_heap.reset();
    frLuaShutdown();
  }
  std::string Run(const std::string& code) {
    int top = lua_gettop(L);
    const std::string error = RunLuaChunk(L, code);
    EXPECT_EQ(lua_gettop(L), top);
    return error;
  }
  void SetGlobalFromTop(const char* name) { lua_setglobal(L, name); }
  void Collect() { lua_gc(L, LUA_GCCOLLECT, 0); }

  std::unique_ptr<fHeap> m_heap;
  std::unique_ptr<CountingAllocator> m_allocator;
  frLuaContextRef m_context;
  lua_State* L = nullptr;
  Thing m_thing{1.5f, -2.0f};
  Thing m_other{7.0f, 8.0f};
};

TEST_F(LuaBinding, IsColourRefusesWhatIsNoColourAndLeavesTheStack) {
  ColourClass::PushValue(L, f3dColour{0xFF112233});
  lua_newtable(L);
  lua_pushlightuserdata(L, &m_thing);
  lua_pushnumber(L, 3);
  lua_pushnil(L);
  ThingClass::PushTracked(L, &m_thing);
  int top = lua_gettop(L);
  struct Case {
    int index;
    bool colour;
  } cases[] = {{1, true}, {-6, true}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false}, {-1, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(frLuaIsColour(L, c.index), c.colour) << c.index;
    EXPECT_EQ(lua_gettop(L), top);
  }
  ASSERT_NE(frLuaToColour(L, 1), nullptr);
  EXPECT_EQ(frLuaToColour(L, 1)->argb, 0xFF112233u);
  EXPECT_EQ(ColourClass::To(L, 6), nullptr);
  lua_settop(L, 0);
}

TEST_F(LuaBinding, ClassTablesAreHeldAndADerivedWrapperIsItsBase) {
  // the registry holds the class table the global holds
  ASSERT_TRUE(frLuaPushClassTable(L, kDerivedThingClass.ClassKey()));
  lua_getglobal(L, kDerivedThingName);
  EXPECT_TRUE(lua_istable(L, -1));
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);

  DerivedThingClass::PushTracked(L, &m_thing);
  EXPECT_TRUE(DerivedThingClass::Is(L, -1));
  EXPECT_TRUE(ThingClass::Is(L, -1));
  EXPECT_FALSE(BodyClass::Is(L, -1));
  EXPECT_EQ(ThingClass::To(L, -1), &m_thing);
  SetGlobalFromTop("d");
  // base methods through the derived wrapper, a base wrapper is no derived one
  EXPECT_EQ(Run("local x, y = d:Position() assert(x == 1.5 and y == -2)"), "");
  ThingClass::PushTracked(L, &m_other);
  EXPECT_FALSE(DerivedThingClass::Is(L, -1));
  lua_pop(L, 1);
}

TEST_F(LuaBinding, TrackedPushesAreRawEqualUntrackedOnesOnlyEqual) {
  ThingClass::PushTracked(L, &m_thing);
  SetGlobalFromTop("t1");
  ThingClass::PushTracked(L, &m_thing);
  SetGlobalFromTop("t2");
  ThingClass::PushTracked(L, &m_other);
  SetGlobalFromTop("t3");
  BodyClass::PushObject(L, &m_thing);
  SetGlobalFromTop("b1");
  BodyClass::PushObject(L, &m_thing);
  SetGlobalFromTop("b2");
  BodyClass::PushObject(L, &m_other);
  SetGlobalFromTop("b3");
  // the same object pushed as another class gets that class's wrapper
  DerivedThingClass::PushTracked(L, &m_thing);
  SetGlobalFromTop("d1");
  ThingClass::PushTracked(L, nullptr);
  EXPECT_TRUE(lua_isnil(L, -1));
  BodyClass::PushObject(L, nullptr);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, 0);
  EXPECT_EQ(Run("assert(rawequal(t1, t2) and t1 ~= t3) "
                "assert(b1 == b2 and not rawequal(b1, b2) and b1 ~= b3) "
                "assert(not rawequal(d1, t1) and getmetatable(d1) == DerivedThing)"),
            "");
}

TEST_F(LuaBinding, ColourCopiesDifferAndOwnEqualityComparesValues) {
  ColourClass::PushValue(L, f3dColour{0x80FFFFFF});
  SetGlobalFromTop("c1");
  ColourClass::PushValue(L, f3dColour{0x80FFFFFF});
  SetGlobalFromTop("c2");
  RotationClass::PushValue(L, Rotation{0.5f, {}});
  SetGlobalFromTop("r1");
  RotationClass::PushValue(L, Rotation{0.5f, {}});
  SetGlobalFromTop("r2");
  RotationClass::PushValue(L, Rotation{0.25f, {}});
  SetGlobalFromTop("r3");
  EXPECT_EQ(Run("assert(c1 ~= c2 and c1 == c1 and c1:Argb() == c2:Argb()) "
                "assert(r1 == r2 and r1 ~= r3 and not rawequal(r1, r2) and r3:Angle() == 0.25)"),
            "");
}

TEST_F(LuaBinding, ACollectedValueGivesItsBlockBackOnce) {
  ColourClass::PushValue(L, f3dColour{1});
  void* block = ColourClass::To(L, -1);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(m_allocator->live.count(block), 1u);
  lua_pop(L, 1);
  Collect();
  EXPECT_EQ(m_allocator->live.count(block), 0u);

  // a script that calls __gc itself frees the block once; the wrapper then
  // holds nothing and its methods answer nothing
  RotationClass::PushValue(L, Rotation{1.0f, {}});
  block = RotationClass::To(L, -1);
  SetGlobalFromTop("r");
  EXPECT_EQ(Run("r:__gc() assert(select('#', r:Angle()) == 0) r:__gc() r = nil"), "");
  EXPECT_EQ(m_allocator->live.count(block), 0u);
  Collect();  // the counting allocator fails a second free of the block
}

TEST_F(LuaBinding, AFailedBlockGivesAWrapperWhoseMethodsDoNothing) {
  m_allocator->refuseSize = sizeof(Rotation);
  RotationClass::PushValue(L, Rotation{1.0f, {}});
  m_allocator->refuseSize = 0;
  ASSERT_TRUE(RotationClass::Is(L, -1));
  EXPECT_EQ(RotationClass::To(L, -1), nullptr);
  SetGlobalFromTop("r");
  EXPECT_EQ(Run("assert(select('#', r:Angle()) == 0) r = nil collectgarbage()"), "");
}

// Hostile scripts against class identity: what a value is never depends on
// a table a script can write, re-parent or reload, and no script code runs
// while a native call decides it.
TEST_F(LuaBinding, ScriptsCannotForgeOrReplaceAClass) {
  ColourClass::PushValue(L, f3dColour{0x42});
  void* colourBlock = ColourClass::To(L, -1);
  SetGlobalFromTop("c");
  ThingClass::PushTracked(L, &m_thing);
  SetGlobalFromTop("thing");
  DerivedThingClass::PushTracked(L, &m_other);
  SetGlobalFromTop("derived");
  ASSERT_EQ(Run("classes = {colour = colour, Thing = Thing, Body = Body, DerivedThing = DerivedThing} "
                "realRequire = require "
                "function keyOf(t) for k in pairs(t) do if type(k) == 'userdata' then return k end end end"),
            "");
  struct Case {
    const char* what;
    const char* script;  // the attack, then a check that it changed nothing
  } cases[] = {
      {"a class key copied into another class's table",
       "rawset(Thing, keyOf(colour), true) colour.__gc(thing) assert(thing:Position() == 1.5)"},
      {"a class table re-parented under another class",
       "setmetatable(colour, Body) assert(not pcall(Body.Mass, c)) assert(c:Argb() == 0x42)"},
      {"a key deleted from a base class",
       "rawset(Thing, keyOf(Thing), nil) assert(Thing.Position(derived) == 7)"},
      {"an __index function on a base class, run by a lookup",
       "hit = false Thing.__index = function() hit = true end "
       "assert(Thing.Position(derived) == 7 and not hit)"},
      {"package.loaded emptied and require replaced",
       "for k in pairs(package.loaded) do package.loaded[k] = nil end "
       "required = false require = function() required = true return Body end"},
      {"the class required again onto another class's table",
       "package.loaded.Thing = nil Thing = Body assert(not pcall(realRequire, 'Thing'))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.script), "") << c.what;
    // every push still gets the first class table, and no script ran for it
    ColourClass::PushValue(L, f3dColour{0x43});
    SetGlobalFromTop("c2");
    BodyClass::PushObject(L, &m_other);
    SetGlobalFromTop("body");
    EXPECT_EQ(Run("assert(getmetatable(c2) == classes.colour and c2:Argb() == 0x43 and not required) "
                  "assert(not pcall(classes.Body.Mass, c2) and body:Mass() == 7) "
                  "assert(not pcall(classes.Body.Mass, thing) and not pcall(classes.Thing.Position, c2))"),
              "")
        << c.what;
    EXPECT_EQ(m_allocator->live.count(colourBlock), 1u) << c.what;
  }
  EXPECT_EQ(opened, 1);  // at start-up only
}

TEST_F(LuaBinding, AClassThatCannotBeRequiredPushesNilAndKeepsNoBlock) {
  m_allocator->watchSize = sizeof(Rotation);
  BrokenClass::PushValue(L, Rotation{1.0f, {}});
  EXPECT_TRUE(lua_isnil(L, -1));
  BrokenClass::PushObject(L, &m_thing);
  EXPECT_TRUE(lua_isnil(L, -1));
  BrokenClass::PushTracked(L, &m_thing);
  EXPECT_TRUE(lua_isnil(L, -1));
  EXPECT_EQ(lua_gettop(L), 3);
  lua_settop(L, 0);
  EXPECT_EQ(m_allocator->watched, 0);
  // the same push through a class that opens takes one block
  RotationClass::PushValue(L, Rotation{1.0f, {}});
  EXPECT_EQ(m_allocator->watched, 1);
  lua_settop(L, 0);
}

// Objects that die while scripts hold their wrappers: the wrappers go null
// and their methods do nothing; a new object at the same address gets a
// wrapper of its own.
TEST_F(LuaBinding, AKilledObjectsWrappersDoNothing) {
  struct Case {
    const char* what;
    bool tracked;
  } cases[] = {{"tracked", true}, {"untracked", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto push = [&](Thing* thing) {
      if (c.tracked)
        ThingClass::PushTracked(L, thing);
      else
        BodyClass::PushObject(L, thing);
    };
    Thing* thing = new Thing{3.0f, 4.0f};
    push(thing);
    SetGlobalFromTop("old");
    push(thing);
    SetGlobalFromTop("old2");
    frLuaForgetObject(L, thing);
    delete thing;
    // read after the delete: ASan reports a use of freed memory if any method touches it
    EXPECT_EQ(Run(c.tracked ? "assert(select('#', old:Position()) == 0) old:Move(1, 1) "
                              "assert(select('#', old2:Position()) == 0)"
                            : "assert(select('#', old:Mass()) == 0 and select('#', old2:Mass()) == 0)"),
              "");

    // a new object in the same memory
    void* memory = ::operator new(sizeof(Thing));
    Thing* first = new (memory) Thing{5.0f, 6.0f};
    push(first);
    SetGlobalFromTop("a");
    frLuaForgetObject(L, first);
    first->~Thing();
    Thing* second = new (memory) Thing{9.0f, 10.0f};
    push(second);
    SetGlobalFromTop("b");
    EXPECT_EQ(Run(c.tracked ? "assert(not rawequal(a, b) and select('#', a:Position()) == 0) "
                              "local x, y = b:Position() assert(x == 9 and y == 10)"
                            : "assert(not rawequal(a, b) and select('#', a:Mass()) == 0 and b:Mass() == 9)"),
              "");
    EXPECT_EQ(Run("a, b, old, old2 = nil"), "");
    frLuaForgetObject(L, second);
    second->~Thing();
    ::operator delete(memory);
  }
  // wrappers dropped without a forget leave their maps with the collection
  BodyClass::PushObject(L, &m_other);
  BodyClass::PushObject(L, &m_other);
  ThingClass::PushTracked(L, &m_other);
  lua_settop(L, 0);
  Collect();
  // no entry is left in either map
  for (void* key : {frLuaWeakInstanceMapKey(), frLuaUntrackedWrapperMapKey()}) {
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushnil(L);
    EXPECT_EQ(lua_next(L, -2), 0);
    lua_settop(L, 0);
  }
}

TEST_F(LuaBinding, AMethodOnAnythingButItsClassesWrapperRaisesBadSelf) {
  BodyClass::PushObject(L, &m_thing);
  SetGlobalFromTop("body");
  ThingClass::PushTracked(L, &m_thing);
  SetGlobalFromTop("thing");
  PushVector2(L, 1, 2);
  SetGlobalFromTop("v");
  // a block too short to hold a pointer, with the class's metatable
  lua_newuserdata(L, 2);
  lua_getglobal(L, kThingName);
  lua_setmetatable(L, -2);
  EXPECT_TRUE(ThingClass::Is(L, -1));
  EXPECT_EQ(ThingClass::To(L, -1), nullptr);
  SetGlobalFromTop("short");
  const char* const message = "Thing.Position: self is not a Thing.";
  struct Case {
    const char* call;
    const char* error;
  } cases[] = {
      {"Thing.Position()", message},
      {"thing.Position(1)", message},
      {"Thing.Position(v)", message},
      {"thing.Position(body)", message},
      {"Thing.Position({})", message},
      {"Thing.Position(short)", message},
      {"Body.Mass(thing)", "Body.Mass: self is not a Body."},
      {"assert(thing:Position() == 1.5 and body:Mass() == 1.5)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.call), c.error) << c.call;
}

TEST_F(LuaBinding, AMetamethodActsOnlyOnItsOwnClass) {
  ColourClass::PushValue(L, f3dColour{0xFF102030});
  void* colour = ColourClass::To(L, -1);
  SetGlobalFromTop("c");
  RotationClass::PushValue(L, Rotation{0.5f, {}});
  void* rotation = RotationClass::To(L, -1);
  SetGlobalFromTop("r");
  ThingClass::PushTracked(L, &m_thing);
  SetGlobalFromTop("thing");
  DerivedThingClass::PushTracked(L, &m_other);
  SetGlobalFromTop("derived");
  // collectors called on the wrong class, a class table or no wrapper free nothing
  EXPECT_EQ(Run("colour.__gc(thing) colour.__gc(r) rotation.__gc(c) rotation.__gc(derived) "
                "colour.__gc(colour) colour.__gc({}) colour.__gc(5) colour.__gc()"),
            "");
  EXPECT_EQ(m_allocator->live.count(colour), 1u);
  EXPECT_EQ(m_allocator->live.count(rotation), 1u);
  EXPECT_EQ(m_thing.x, 1.5f);
  struct Case {
    const char* call;
    const char* error;
  } cases[] = {
      {"assert(c:Argb() == 0xFF102030 and r:Angle() == 0.5)", ""},
      {"assert(colour.__eq(thing, thing) == false and rotation.__eq(c, c) == false)", ""},
      {"assert(colour.__eq(c, thing) == false and rotation.__eq(5, r) == false)", ""},
      {"assert(r == r and c ~= r)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.call), c.error) << c.call;
}

TEST_F(LuaBinding, StubsAnswerNothing) {
  ThingClass::PushTracked(L, &m_thing);
  SetGlobalFromTop("thing");
  EXPECT_EQ(Run("assert(select('#', thing:Nothing(1, 2)) == 0 and select('#', Thing.Stub(1, 2, 3)) == 0)"), "");
}

TEST(LuaBindingReaders, IntegersSaturate) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    float number;
    int32_t i32;
    uint32_t u32;
  } cases[] = {
      {nan, 0, 0},
      {inf, INT32_MAX, UINT32_MAX},
      {-inf, INT32_MIN, 0},
      {4294967296.0f, INT32_MAX, 0xFFFFFFFFu},
      {-1.0f, -1, 0},
      {2.5f, 2, 2},
      {-2.5f, -2, 0},
      {2147483648.0f, INT32_MAX, 2147483648u},
      {-2147483648.0f, INT32_MIN, 0},
      {4294967040.0f, INT32_MAX, 4294967040u},  // the largest float below 2^32
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frLuaSaturate<int32_t>(c.number), c.i32) << c.number;
    EXPECT_EQ(frLuaSaturate<uint32_t>(c.number), c.u32) << c.number;
  }
}

TEST_F(LuaBinding, ArgumentsOfTheWrongTypeReadAsZeroFalseOrEmpty) {
  lua_pushnumber(L, 2.5f);                   // 1
  lua_pushstring(L, "-7.9");                 // 2: a numeric string
  lua_pushstring(L, "text");                 // 3
  lua_pushnil(L);                            // 4
  lua_pushboolean(L, 1);                     // 5
  lua_pushvector2(L, 1, 2);                  // 6
  lua_pushvector3(L, 3, 4, 5);               // 7
  lua_newtable(L);                           // 8
  lua_pushlightuserdata(L, &m_thing);        // 9
  struct Case {
    int index;
    float number;
    int32_t integer;
    bool boolean;
    const char* text;
    Vec4 vector;
    bool userdata;
  } cases[] = {
      {1, 2.5f, 2, true, "2.5", {0, 0, 0, 0}, false},  {2, -7.9f, -7, true, "-7.9", {0, 0, 0, 0}, false},
      {3, 0, 0, true, "text", {0, 0, 0, 0}, false},    {4, 0, 0, false, "", {0, 0, 0, 0}, false},
      {5, 0, 0, true, "", {0, 0, 0, 0}, false},        {6, 0, 0, true, "", {1, 2, 0, 0}, true},
      {7, 0, 0, true, "", {3, 4, 5, 0}, true},         {8, 0, 0, true, "", {0, 0, 0, 0}, false},
      {9, 0, 0, true, "", {0, 0, 0, 0}, true},         {12, 0, 0, false, "", {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_FLOAT_EQ(frLuaReadNumber(L, c.index), c.number);
    EXPECT_EQ(frLuaReadInteger(L, c.index), c.integer);
    EXPECT_EQ(frLuaReadBoolean(L, c.index), c.boolean);
    size_t length = 99;
    EXPECT_STREQ(frLuaReadString(L, c.index, &length), c.text);
    EXPECT_EQ(length, strlen(c.text));
    Vec4 v = frLuaReadVector(L, c.index);
    EXPECT_EQ(v.x, c.vector.x);
    EXPECT_EQ(v.y, c.vector.y);
    EXPECT_EQ(v.z, c.vector.z);
    EXPECT_EQ(frLuaToUserdata(L, c.index) != nullptr, c.userdata);
  }
  EXPECT_EQ(frLuaToUserdata(L, 9), &m_thing);
  lua_settop(L, 0);
}

namespace {

int VisitEverything(lua_State* L) {
  frLuaPushVisitor results = frLuaPushVisitor::ForFunction(L);
  Vec4 a = {1, 2, 3, 4}, b = {5, 6, 7, 8};
  EXPECT_EQ(results.argCount, 2);
  EXPECT_EQ(results.VisitInteger(-123456), 1);
  EXPECT_EQ(results.VisitBoolean(2), 2);
  EXPECT_EQ(results.VisitBoolean(0), 3);
  EXPECT_EQ(results.VisitNumber(0.25f), 4);
  EXPECT_EQ(results.VisitVector2(a), 5);
  EXPECT_EQ(results.VisitVector3(b), 6);
  return results.VisitFloatPair(a, b);
}

}  // namespace

TEST_F(LuaBinding, TheVisitorPushesAndCountsResults) {
  lua_register(L, "visit", VisitEverything);
  EXPECT_EQ(Run("local r = {visit(1, 2)} assert(#r == 8, #r) "
                "assert(r[1] == -123456 and r[2] == true and r[3] == false and r[4] == 0.25) "
                "assert(type(r[5]) == 'vector2' and type(r[6]) == 'vector3') "
                "assert(r[7] == 1 and r[8] == 5)"),
            "");
  lua_getglobal(L, "visit");
  lua_pushnumber(L, 1);
  lua_pushnumber(L, 2);
  ASSERT_EQ(lua_pcall(L, 2, 8, 0), 0);
  const float* v2 = lua_tovector(L, 5);
  const float* v3 = lua_tovector(L, 6);
  EXPECT_EQ(v2[0], 1);
  EXPECT_EQ(v2[1], 2);
  EXPECT_EQ(v3[0], 5);
  EXPECT_EQ(v3[1], 6);
  EXPECT_EQ(v3[2], 7);
  lua_settop(L, 0);
}
