// SpriteLib from scripts: the particle emitter set-up value, the collision
// queries over boxes laid out along the x axis, the global sprite colours and
// every argument error the library raises.
#include "Code/lualib/SpriteLib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/lualib/LuaColour.h"
#include "Code/lualib/LuaTextureRegion.h"
#include "tests/Code/sprite_script_fixture.h"

namespace {

class SpriteLibTest : public SpriteScriptFixture {
 protected:
  void SetUp() override {
    SpriteScriptFixture::SetUp();
    lua_pushvector2(L, 1, 2);
    lua_setglobal(L, "v12");
  }
  GameObjectHandle HandleOf(const char* global) {
    lua_getglobal(L, global);
    LuaGameObject2D* object = frLuaToLuaGameObject2D(L, -1);
    lua_pop(L, 1);
    return object ? object->Handle() : kNone;
  }
  // The global `table`: the wrapper of the global `wrapper` under the
  // instance key, as a class with instance tables hands objects to scripts.
  void Instance(const char* table, const char* wrapper) {
    lua_newtable(L);
    lua_pushlightuserdata(L, frLuaHeavyUserdataKey());
    lua_getglobal(L, wrapper);
    lua_rawset(L, -3);
    frLuaRequireLuaGameObject2D(L);
    lua_setmetatable(L, -2);
    lua_setglobal(L, table);
  }
  static constexpr GameObjectHandle kNone = ~0u;
};

// ---- the particle emitter set-up ----

TEST_F(SpriteLibTest, SetUpMembersReadBackTheirKinds) {
  ASSERT_EQ(Run("s = SpriteLib.CreateParticleEmitterSetup()\n"
                "c0 = s.m_colour0; n0 = s.m_numParticles; t0 = s.m_texture\n"
                "n = SpriteLib.CreateParticleEmitterSetup{m_numParticles = 10.6}.m_numParticles\n"
                "tableType = SpriteLib.CreateParticleEmitterSetup{m_type = 2.9}.m_type\n"
                "s.m_type = 2.9; assignedType = s.m_type\n"
                "s.m_type = 'x'; noNumberType = s.m_type\n"
                "s.m_lifetime = 'x'; ignoredLifetime = s.m_lifetime\n"
                "s.m_friction = '2.5'; friction = s.m_friction\n"
                "s.m_accel = 3; a0 = s.m_accel\n"
                "s.m_accel = v12; accel = s.m_accel\n"
                "s.m_flipSpin = 1; ignoredFlip = s.m_flipSpin; s.m_flipSpin = true; flip = s.m_flipSpin\n"
                "s.m_colour1 = colour.new(1, 0, 0, 0.5); c1 = s.m_colour1\n"
                "s.m_minSize = v12; s.m_minSize = 'x'; size = s.m_minSize\n"
                "r = SpriteLib.CreateParticleEmitterSetup{m_lifetime = 2, [7] = nil, m_maxSpin = '3'}\n"
                "lifetime, maxSpin = r.m_lifetime, r.m_maxSpin\n"
                "numberKey, missing = s[1], s.nothing\n"),
            "");
  lua_getglobal(L, "c0");
  const f3dColourF* c0 = frLuaToColourF(L, -1);
  ASSERT_NE(c0, nullptr);
  EXPECT_EQ(c0->r + c0->g + c0->b + c0->a, 4.0f);
  lua_getglobal(L, "c1");
  const f3dColourF* c1 = frLuaToColourF(L, -1);
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->r, 1.0f);
  EXPECT_EQ(c1->g, 0.0f);
  EXPECT_FLOAT_EQ(c1->a, 127.0f / 255.0f);
  lua_getglobal(L, "t0");
  const TextureRegion* region = frLuaToTextureRegion(L, -1);
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->uvMin.v, 1.0f);  // the full region, v flipped
  EXPECT_EQ(region->uvMax.u, 1.0f);
  EXPECT_EQ(region->texture, nullptr);
  lua_getglobal(L, "accel");
  ASSERT_EQ(lua_type(L, -1), LUA_TVECTOR2);
  EXPECT_EQ(lua_tovector(L, -1)[1], 2.0f);
  lua_getglobal(L, "size");
  EXPECT_EQ(lua_tovector(L, -1)[0], 1.0f);
  lua_getglobal(L, "a0");
  ASSERT_EQ(lua_type(L, -1), LUA_TVECTOR2);
  EXPECT_EQ(lua_tovector(L, -1)[0], 0.0f) << "a number is no vector2";
  lua_pop(L, 6);

  const struct {
    const char* global;
    double expected;
  } numbers[] = {{"n0", 0},           {"n", 11},         {"tableType", 2},      {"assignedType", 3},
                 {"noNumberType", 0}, {"ignoredLifetime", 0}, {"friction", 2.5},
                 {"lifetime", 2},     {"maxSpin", 3}};
  for (const auto& c : numbers) EXPECT_EQ(Number(c.global), c.expected) << c.global;
  EXPECT_EQ(Run("assert(ignoredFlip == false and flip == true and numberKey == nil and missing == nil)"), "");
}

TEST_F(SpriteLibTest, SetUpsCompareByBlockAndReachTheLibrary) {
  EXPECT_EQ(Run("local t = {m_lifetime = 1}\n"
                "local a, b = SpriteLib.CreateParticleEmitterSetup(t), SpriteLib.CreateParticleEmitterSetup(t)\n"
                "assert(a ~= b, 'two set-ups from one table')\n"
                "assert(a == a, 'a set-up equals itself')\n"
                "assert(a.CreateParticleEmitterSetup == SpriteLib.CreateParticleEmitterSetup)\n"
                "assert(SpriteLib.CreateParticleEmitterSetup(nil).m_lifetime == 0)\n"
                "local copy = a.m_texture; assert(copy ~= a.m_texture, 'each read is a new value')\n"
                "a = nil; b = nil; collectgarbage()"),
            "");
}

TEST_F(SpriteLibTest, SetUpErrorsNameTheMember) {
  const std::string longName(300, 'q');
  const struct {
    std::string code;
    std::string message;
  } cases[] = {
      {"SpriteLib.CreateParticleEmitterSetup{m_lifetime = 'x'}", "Unexpected ParticleEmitterSetup type: m_lifetime."},
      {"SpriteLib.CreateParticleEmitterSetup{m_accel = 3}", "Unexpected ParticleEmitterSetup type: m_accel."},
      {"SpriteLib.CreateParticleEmitterSetup{m_maxStartSped = 1}",
       "Unexpected ParticleEmitterSetup member: m_maxStartSped."},
      {"SpriteLib.CreateParticleEmitterSetup{m_colourX = 1}", "Unexpected ParticleEmitterSetup member: m_colourX."},
      {"SpriteLib.CreateParticleEmitterSetup{speed = 1}", "Unknown ParticleEmitterSetup member: speed."},
      {"SpriteLib.CreateParticleEmitterSetup{m_tyXX = 1}", "Unknown ParticleEmitterSetup member: m_tyXX."},
      {"SpriteLib.CreateParticleEmitterSetup{[12] = 1}", "Unknown ParticleEmitterSetup member: 12."},
      {"SpriteLib.CreateParticleEmitterSetup{" + longName + " = 1}",
       "Unknown ParticleEmitterSetup member: " + longName + "."},
      {"SpriteLib.CreateParticleEmitterSetup().speed = 1", "Unknown ParticleEmitterSetup member: speed."},
      {"SpriteLib.CreateParticleEmitterSetup({}, {})",
       "SpriteLib.CreateParticleEmitterSetup() expects zero or one parameter (optional setup table)."},
      {"SpriteLib.CreateParticleEmitterSetup(5)",
       "SpriteLib.CreateParticleEmitterSetup(): first parameter is not a table."},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.code), c.message) << c.code;
}

// ---- queries ----

TEST_F(SpriteLibTest, PointQueriesAnswerTheFirstOfTheCellAndNeverTheSource) {
  Make("only", 10, 10);
  ASSERT_EQ(Run("a = SpriteLib.GetCollidingObjectAtPoint(10, 10, only)\n"
                "b = SpriteLib.GetCollidingObjectAtPoint(10, 10)\n"
                "c = SpriteLib.GetCollidingObjectAtPoint(10, 10, 'not an object')"),
            "");
  EXPECT_EQ(HandleOf("a"), kNone) << "the source is never its own answer";
  EXPECT_NE(HandleOf("b"), kNone);
  EXPECT_EQ(HandleOf("c"), HandleOf("only"));

  // Filed in the cell first, listed last (lower depth).
  Make("first", 0, 0, "box", 0.2f);
  Make("second", 0.2f, 0, "box", 0.9f);
  ASSERT_EQ(Run("hit = SpriteLib.GetCollidingObjectAtPoint(0.1, 0)\n"
                "corner = SpriteLib.GetCollidingObjectAtBox(7, 9.8, 3, 1)\n"  // corner (10, 9.8) is on `only`
                "around = SpriteLib.GetCollidingObjectAtBox(-5, -5, 10, 10)\n"
                "tri = SpriteLib.GetCollidingObjectAtTriPoint(50, 50, 0.1, 0, 10, 10, first)\n"
                "tri2 = SpriteLib.GetCollidingObjectAtTriPoint(50, 50, 60, 60, 10, 10)"),
            "");
  EXPECT_EQ(HandleOf("hit"), HandleOf("first"));
  EXPECT_EQ(HandleOf("corner"), HandleOf("only"));
  EXPECT_EQ(HandleOf("around"), kNone) << "only the corners are tried";
  EXPECT_EQ(HandleOf("tri"), HandleOf("second")) << "the source is skipped for the next in the cell";
  EXPECT_EQ(HandleOf("tri2"), HandleOf("only"));
}

TEST_F(SpriteLibTest, NearPointListsWholeUnitGapsBelowTheDistance) {
  Make("near", 0.7f, 0);  // spans x 0.2 .. 1.2: gap 0.2, counted 0
  Make("far", 2.2f, 0);   // spans x 1.7 .. 2.7: gap 1.7, counted 1
  Instance("tnear", "near");
  ASSERT_EQ(Run("r = SpriteLib.GetObjectsNearPoint(0, 0, 1)\n"
                "count, d, o = #r, r[1].distance, r[1].obj\n"
                "wide = #SpriteLib.GetObjectsNearPoint(0, 0, 1.5)\n"
                "filtered = #SpriteLib.GetObjectsNearPoint(0, 0, 5, tnear)"),
            "");
  EXPECT_EQ(Number("count"), 1.0);
  EXPECT_EQ(Number("d"), 0.0);
  EXPECT_EQ(HandleOf("o"), HandleOf("near"));
  EXPECT_EQ(Number("wide"), 2.0);
  EXPECT_EQ(Number("filtered"), 1.0) << "the source is left out";
}

TEST_F(SpriteLibTest, LineQueriesTakeTheNearestHitWithinTheDistances) {
  Make("b3", 3, 0, "box", 0.9f);
  Instance("t3", "b3");
  Make("b6", 6, 0, "box", 0.5f);
  Instance("t6", "b6");
  ASSERT_EQ(Run("o, x, y = SpriteLib.GetLineCollidingObject(0, 0, 2, 0, 0, 10)\n"
                "o4, x4 = SpriteLib.GetLineCollidingObject(0, 0, 2, 0, 4, 10)\n"
                "none = select('#', SpriteLib.GetLineCollidingObject(0, 0, 0, 0))"),
            "");
  Make("b1", 1, 0, "box", 0.1f);
  Instance("t1", "b1");
  ASSERT_EQ(Run("behind = select('#', SpriteLib.GetLineCollidingObject(-2, 0, -1, 0, -50))\n"
                "immune = SpriteLib.GetLineCollidingObject(0, 0, 1, 0, nil, nil, t1, t3)\n"
                "immuneTable = SpriteLib.GetLineCollidingObject(0, 0, 1, 0, t1, {t3, t6})\n"
                "r = SpriteLib.GetObjectsOnLine(0, 0, 2, 0, 0, 5)\n"
                "n = #r; o1, t1x, t1d, o2, t2d = r[1].obj, r[1].x, r[1].distance, r[2].obj, r[2].distance\n"
                "s = SpriteLib.GetObjectsOnLineSorted(0, 0, 2, 0, 0, 5)\n"
                "s1, s2 = s[1].obj, s[2].obj\n"
                "zero = #SpriteLib.GetObjectsOnLine(0, 0, 0, 0)"),
            "");
  EXPECT_EQ(HandleOf("o"), HandleOf("b3"));
  EXPECT_FLOAT_EQ(float(Number("x")), 2.5f);  // the near edge
  EXPECT_EQ(Number("y"), 0.0);
  EXPECT_EQ(HandleOf("o4"), HandleOf("b6"));
  EXPECT_FLOAT_EQ(float(Number("x4")), 5.5f);
  EXPECT_EQ(Number("none"), 0.0);
  EXPECT_EQ(Number("behind"), 0.0) << "a miss is no hit, whatever the minimum distance";
  EXPECT_EQ(HandleOf("immune"), HandleOf("b6"));
  EXPECT_EQ(HandleOf("immuneTable"), kNone) << "the source and every immune object are passed over";
  // In list order (by depth): b3, then b1; b6 lies at parameter 2.75, past 2.5.
  EXPECT_EQ(Number("n"), 2.0);
  EXPECT_EQ(HandleOf("o1"), HandleOf("b3"));
  EXPECT_FLOAT_EQ(float(Number("t1x")), 2.5f);
  EXPECT_FLOAT_EQ(float(Number("t1d")), 2.5f);  // parameter 1.25 x |d| 2
  EXPECT_EQ(HandleOf("o2"), HandleOf("b1"));
  EXPECT_FLOAT_EQ(float(Number("t2d")), 0.5f);
  EXPECT_EQ(HandleOf("s1"), HandleOf("b1")) << "sorted by the scripts' comparison";
  EXPECT_EQ(HandleOf("s2"), HandleOf("b3"));
  EXPECT_EQ(Number("zero"), 0.0);
}

TEST_F(SpriteLibTest, DestroyedObjectsAreNeverAnswered) {
  LuaGameObject2D* gone = Make("gone", 0, 0);
  Instance("tgone", "gone");
  Make("stays", 3, 0, "box", 0.2f);
  m_manager->ReleaseObject(gone);
  ASSERT_EQ(Run("p = select('#', SpriteLib.GetCollidingObjectAtPoint(0, 0))\n"
                "l = SpriteLib.GetLineCollidingObject(-5, 0, 1, 0, 0, -1, tgone)\n"
                "n = #SpriteLib.GetObjectsNearPoint(0, 0, 100)"),
            "");
  EXPECT_EQ(Number("p"), 0.0);
  EXPECT_EQ(HandleOf("l"), HandleOf("stays")) << "a dead source counts as none";
  EXPECT_EQ(Number("n"), 1.0);
}

TEST_F(SpriteLibTest, BlockSizeAndGlobalColours) {
  ASSERT_EQ(Run("SpriteLib.SetCollisionDetectionBlockSize(2) SpriteLib.SetCollisionDetectionBlockSize(0)"
                "SpriteLib.SetCollisionDetectionBlockSize(0/0) SpriteLib.SetGlobalBackgroundColour(1, 2)"),
            "");
  EXPECT_EQ(m_manager->Grid()->CellSize(), 2.0f);

  const struct {
    int32_t slot;
    const char* call;
    int32_t player;
    uint32_t argb;
  } cases[] = {
      {0, "SpriteLib.SetGlobalSpriteColour(1, 0, 0, 1)", 1, 0xFFFF0000u},
      {3, "SpriteLib.SetGlobalSpriteColour(0, 2, 0, 0.5)", 3, 0x7F00FF00u},
      {7, "SpriteLib.SetGlobalSpriteColour(colour.new(0, 0, 1))", 1, 0xFF0000FFu},
      {4, "SpriteLib.SetGlobalSpriteColour(-1, 0, 1, 0)", 4, 0x000000FFu},
  };
  for (const auto& c : cases) {
    m_game->SetCurrentSlot(c.slot);
    ASSERT_EQ(Run(c.call), "") << c.call;
    EXPECT_EQ(GetGlobalSpriteColourForPlayer(c.player).argb, c.argb) << c.call;
  }
  EXPECT_EQ(GetGlobalSpriteColourForPlayer(2).argb, 0xFFFFFFFFu) << "untouched players keep theirs";
  m_game.reset();  // a sub-game going resets every player to opaque white
  for (int32_t player = 1; player <= 4; ++player) EXPECT_EQ(GetGlobalSpriteColourForPlayer(player).argb, 0xFFFFFFFFu);
}

TEST_F(SpriteLibTest, EveryArgumentErrorHasItsMessage) {
  Make("o", 0, 0);
  Instance("to", "o");
  const std::string line = "SpriteLib.GetLineCollidingObject()";
  const std::string onLine = "SpriteLib.GetObjectsOnLine()";
  const struct {
    std::string code;
    std::string message;
  } cases[] = {
      {"SpriteLib.SetCollisionDetectionBlockSize()",
       "SpriteLib.SetCollisionDetectionBlockSize() expects one number parameter: block size."},
      {"SpriteLib.SetCollisionDetectionBlockSize('x')",
       "SpriteLib.SetCollisionDetectionBlockSize() expects one number parameter: block size."},
      {"SpriteLib.GetCollidingObjectAtPoint(1)",
       "SpriteLib.GetCollidingObjectAtPoint() expects two number params (x and y) and an optional LGO2D (source)."},
      {"SpriteLib.GetCollidingObjectAtPoint(1, {})",
       "SpriteLib.GetCollidingObjectAtPoint() expects two number params (x and y) and an optional LGO2D (source)."},
      {"SpriteLib.GetCollidingObjectAtPoint(1, 2, o, 4)",
       "SpriteLib.GetCollidingObjectAtPoint() expects two number params (x and y) and an optional LGO2D (source)."},
      {"SpriteLib.GetCollidingObjectAtBox(1, 2, 3)",
       "SpriteLib.libGetCollidingObjectAtBox() expects four number params (x, y, sizex, sizey)"},
      {"SpriteLib.GetCollidingObjectAtTriPoint(1, 2, 3, 4, 5)",
       "SpriteLib.libGetCollidingObjectAtTriPoint() expects six number params (cx1, cy1, cx2, cy2, centreX, "
       "centreY) and an object(LGO2D)"},
      {"SpriteLib.GetObjectsNearPoint(1, 2)",
       "SpriteLib.GetObjectsNearPoint() expects three number parameters: x and y coordinates, distance, and an "
       "optional LGO2D (source)."},
      {"SpriteLib.GetObjectsNearPoint(1, 2, 'x')",
       "SpriteLib.GetObjectsNearPoint() expects three number parameters: x and y coordinates, distance, and an "
       "optional LGO2D (source)."},
      {"SpriteLib.GetObjectsNearPoint(1, 2, 3, 'o')",
       "SpriteLib.GetObjectsNearPoint() expected a LuaGameObject2D as source."},
      {"SpriteLib.GetObjectsNearPoint(1, 2, 3, SpriteLib.CreateParticleEmitterSetup())",
       "SpriteLib.GetObjectsNearPoint() expected a LuaGameObject2D as source."},
      // A bare wrapper is no source: sources come as instance tables.
      {"SpriteLib.GetObjectsNearPoint(1, 2, 3, o)",
       "SpriteLib.GetObjectsNearPoint() expected a LuaGameObject2D as source."},
      {"SpriteLib.GetLineCollidingObject(1, 2, 3, 4, o)",
       line + " found a parameter with an unknown type - expected only numbers, LGO2Ds and tables."},
      {"SpriteLib.GetObjectsOnLine(1, 2, 3, 4, to, o)",
       onLine + " found a parameter with an unknown type - expected only numbers, LGO2Ds and tables."},
      {"SpriteLib.GetLineCollidingObject(1, 2, 3)",
       line.substr(0, line.size()) +
           " expects parameters: x, y, dx, dy, (minDist(, maxDist)), (source, immune object, ...)."},
      {"SpriteLib.GetObjectsOnLine(1, 2, 3)",
       onLine + " expects parameters: x, y, dx, dy, (minDist, maxDist), (source, immune object, ...)."},
      {"SpriteLib.GetObjectsOnLineSorted(1, 2, 3)",
       onLine + " expects parameters: x, y, dx, dy, (minDist, maxDist), (source, immune object, ...)."},
      {"SpriteLib.GetLineCollidingObject(1, {}, 3, 4)", line + " found a non-number where it expected one."},
      {"SpriteLib.GetObjectsOnLine(1, 2, 3, to)", onLine + " found a non-number where it expected one."},
      {"SpriteLib.GetLineCollidingObject(1, 2, 3, 4, {o})",
       line + " was passed a table (immune objects) before a source."},
      {"SpriteLib.GetObjectsOnLine(1, 2, 3, 4, {o})", onLine + " was passed a table (immune objects) before a source."},
      {"SpriteLib.GetLineCollidingObject(1, 2, 3, 4, to, {o, 5})",
       "SpriteLib.GetLineCollidingObject(): was passed a table, one of the members of this table is not a "
       "LuaGameObject2D."},
      // Inside a table of immune objects too, a bare wrapper is no 2D object.
      {"SpriteLib.GetObjectsOnLine(1, 2, 3, 4, to, {to, o})",
       "SpriteLib.GetLineCollidingObject(): was passed a table, one of the members of this table is not a "
       "LuaGameObject2D."},
      {"SpriteLib.GetObjectsOnLine(1, 2, 3, 4, to, {{}})",
       "SpriteLib.GetLineCollidingObject(): was passed a table, one of the members of this table is not a "
       "LuaGameObject2D."},
      {"SpriteLib.GetLineCollidingObject(1, 2, 3, 4, 'x')",
       line + " found a parameter with an unknown type - expected only numbers, LGO2Ds and tables."},
      {"SpriteLib.GetObjectsOnLine(1, 2, 3, 4, true)",
       onLine + " found a parameter with an unknown type - expected only numbers, LGO2Ds and tables."},
      {"SpriteLib.GetObjectsOnLine(1, 2, 3, 4, SpriteLib.CreateParticleEmitterSetup())",
       onLine + " found a parameter with an unknown type - expected only numbers, LGO2Ds and tables."},
      {"SpriteLib.GetLineCollidingObject(1, 2, 3, 4, 5, 6, 7)", line + " was passed too many number parameters."},
      {"SpriteLib.GetObjectsOnLine(1, 2, 3, 4, 5, 6, to, 7)", onLine + " was passed too many number parameters."},
      {"SpriteLib.SetGlobalSpriteColour(1, 2)",
       "SpriteLib.SetGlobalSpriteColour() expects either one lua colour or four numbers (RGBA)."},
      {"SpriteLib.SetGlobalSpriteColour()",
       "SpriteLib.SetGlobalSpriteColour() expects either one lua colour or four numbers (RGBA)."},
      {"SpriteLib.SetGlobalSpriteColour(1)",
       "SpriteLib.SetGlobalSpriteColour() was passed one non-colour parameter."},
      {"SpriteLib.SetGlobalSpriteColour(1, 0, 'x', 1)",
       "SpriteLib.SetGlobalSpriteColour() expects four number parameters: red, green, blue, alpha (intensity)."},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.code), c.message) << c.code;
  EXPECT_EQ(GetGlobalSpriteColourForPlayer(1).argb, 0xFFFFFFFFu) << "a refused colour writes nothing";
}

TEST_F(SpriteLibTest, InstanceTablesServeAsSourcesAndImmuneObjects) {
  Make("b1", 1, 0);
  Make("b3", 3, 0);
  Make("b6", 6, 0);
  Instance("t1", "b1");
  Instance("t3", "b3");
  ASSERT_EQ(Run("hit = SpriteLib.GetLineCollidingObject(0, 0, 1, 0, t1, t3)\n"
                "listed = #SpriteLib.GetObjectsOnLine(0, 0, 1, 0, t1, {t3})\n"
                "near = #SpriteLib.GetObjectsNearPoint(1, 0, 10, t1)"),
            "");
  EXPECT_EQ(HandleOf("hit"), HandleOf("b6"));
  EXPECT_EQ(Number("listed"), 1.0);
  EXPECT_EQ(Number("near"), 2.0);
}

TEST_F(SpriteLibTest, SortingNeedsTheScriptsComparison) {
  Make("a", 3, 0);
  Make("b", 6, 0);
  ASSERT_EQ(Run("package.loaded.SpriteLib = {}"), "");
  EXPECT_NE(Run("SpriteLib.GetObjectsOnLineSorted(0, 0, 1, 0)").find("attempt to compare"), std::string::npos);
}

}  // namespace
