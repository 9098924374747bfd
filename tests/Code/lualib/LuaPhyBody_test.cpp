// LuaPhyBody and LuaPhyUserdata from Lua on a real level: contact records
// pulled as tables, shapes, setters refused for non-finite numbers, object
// IDs, filter words as flag sets, a released partner, and wrappers whose
// object or world is gone. Bodies are made the way the physics library makes
// them: a native LuaPhyBody whose wrapper is pushed.
#include "Code/lualib/LuaPhyBody.h"

#include <box2d/box2d.h>

#include <memory>
#include <vector>

#include "Code/Game/Level.h"
#include "Code/Game/OverlayManager.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/PhysicsWorld.h"
#include "res/frlua/frLuaClass.h"
#include "tests/Code/lualib/level_fixture.h"
#include "tests/Code/lualib/script_fixture.h"

class LuaPhyBodyTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    Load(LuaPreload_Flagset, "Flagset");
    Load(LuaPreload_LuaPhyBody, "LuaPhyBody");
    Load(LuaPreload_LuaPhyUserdata, "LuaPhyUserdata");
    m_overlays = std::make_unique<OverlayManager>();
    m_level = std::make_unique<Level>(LevelWorkDir::kLevelName, nullptr, nullptr, nullptr, nullptr);
    world = m_level->World();
    ASSERT_NE(world, nullptr) << "the synthetic level has its collision";
  }
  void TearDown() override {
    while (!m_bodies.empty()) Release(m_bodies.back());
    m_level.reset();
    m_overlays.reset();
    ScriptTest::TearDown();
  }
  // A body as the physics library makes one, its wrapper in the global.
  LuaPhyBody* Make(const char* global) {
    auto* body = new LuaPhyBody;
    EXPECT_TRUE(body->CreatePhysicsBody(world, false, nullptr));
    m_bodies.push_back(body);
    frLuaPushPhyBody(L, body);
    lua_setglobal(L, global);
    return body;
  }
  // As the physics library's DestroyBody: the body marked, wrappers nulled,
  // the object freed.
  void Release(LuaPhyBody* body) {
    std::erase(m_bodies, body);
    body->DestroyPhysicsBody();
    frLuaForgetObject(L, body);
    delete body;
  }
  // Whole steps: each call runs one.
  void Steps(int n) {
    for (int i = 0; i < n; ++i) world->Advance(PhysicsWorld::kStep * 1.001f);
  }

  LevelWorkDir m_dir;
  std::unique_ptr<OverlayManager> m_overlays;
  std::unique_ptr<Level> m_level;
  std::vector<LuaPhyBody*> m_bodies;
  PhysicsWorld* world = nullptr;
};

TEST_F(LuaPhyBodyTest, ABodyOnTheGroundPullsItsContactsOnce) {
  LuaPhyBody* box = Make("box");
  ASSERT_EQ(Run("box:MakeRectangle(1, 1) box:SetDensity(1) box:SetPositionAlsoSmoothed(v(0, 0.505))\n"
                "box:SetCollisionRecording(true)\n"
                "none = box:PullRecentCollisions()"),
            "");
  EXPECT_TRUE(Check("result = type(none) == 'table' and next(none) == nil"));
  Steps(2);
  EXPECT_GT(box->Body()->GetNumRecentCollisions(), 0);
  EXPECT_TRUE(Check("local t = box:PullRecentCollisions() result = #t > 0\n"
                    "for i, c in ipairs(t) do\n"
                    "  result = result and type(c.vVel) == 'vector2' and c.cUserdata == nil\n"
                    "    and math.abs(c.vNormal.y - 1) < 1e-3 and math.abs(c.vNormal.x) < 1e-3\n"
                    "end"));
  EXPECT_TRUE(Check("local t = box:PullRecentCollisions() result = type(t) == 'table' and next(t) == nil"));
  // Recording off: nothing is held.
  ASSERT_EQ(Run("box:SetCollisionRecording(false)"), "");
  Steps(2);
  EXPECT_TRUE(Check("result = next(box:PullRecentCollisions()) == nil"));
}

TEST_F(LuaPhyBodyTest, PolygonsTakeAtMostEightVertices) {
  LuaPhyBody* ten = Make("ten");
  LuaPhyBody* none = Make("none");
  LuaPhyBody* line = Make("line");
  ASSERT_EQ(Run("local t = {} for i = 1, 10 do local a = i * 2 * math.pi / 10 t[i] = v(math.cos(a), math.sin(a)) end\n"
                "ten:MakePolygon(t)\n"
                "none:MakePolygon({}) none:MakePolygon(5) none:MakePolygon({v(0, 0), v(1, 0)})\n"
                "line:MakePolygon({v(0, 0), v(1, 0), v(2, 0)})\n"
                "line:MakePolygon({v(0, 0), v(1, 0), nil, v(1, 1)})"),
            "");
  ASSERT_EQ(ten->Body()->GetShapeCount(), 1);
  const b2Shape* shape = ten->Body()->GetEngineBody()->GetFixtureList()->GetShape();
  ASSERT_EQ(shape->GetType(), b2Shape::e_polygon);
  EXPECT_EQ(static_cast<const b2PolygonShape*>(shape)->m_count, 8);
  EXPECT_EQ(none->Body()->GetShapeCount(), 0);
  EXPECT_EQ(line->Body()->GetShapeCount(), 0) << "collinear, and a nil entry ends the list";
}

TEST_F(LuaPhyBodyTest, SettersAndTheirReadings) {
  LuaPhyBody* b = Make("b");
  ASSERT_EQ(Run("b:MakeCircle(0.5) b:SetDensity(2) b:SetPosition(v(1, 2)) b:SetOrientation(0.25)\n"
                "b:SetPosition(v(0/0, 0)) b:SetPosition(v(1/0, 3)) b:SetOrientation(0/0) b:SetDensity(-1/0)\n"
                "b:SetLinearDamping(0.5) b:SetLinearDamping(0/0) b:SetAngularDamping(0.75)\n"
                "bullet = b:IsBullet() truthy = bullet and true\n"
                "b:SetObjectID(3.9) up = b:PullRecentCollisions()\n"
                "rot = b:EnableRotation(false) fric = b:EnableFriction(true)"),
            "");
  struct Case {
    const char* check;
  } cases[] = {
      {"local p = b:GetPosition() result = p.x == 1 and p.y == 2"},
      {"result = math.abs(b:GetOrientation() - 0.25) < 1e-6"},
      {"result = b:GetDensity() == 2 and b:GetLinearDamping() == 0.5 and b:GetAngularDamping() == 0.75"},
      {"result = bullet == 0 and truthy == true"},
      {"b:SetBullet(true) result = b:IsBullet() == 1"},
      {"result = rot == false and fric == true"},
      {"result = b:GetAngVelocity() == 0"},
      {"local p = b:GetSmoothedPosition() result = p.x == 0 and p.y == 0"},
      {"b:SetPositionAlsoSmoothed(v(4, 5)) local p = b:GetSmoothedPosition() result = p.x == 4 and p.y == 5"},
  };
  for (const Case& c : cases) EXPECT_TRUE(Check(c.check)) << c.check;
  EXPECT_EQ(b->UserData().objectID, 3);
  struct Id {
    const char* number;
    int32_t stored;
  } ids[] = {{"-2.5", -2}, {"0/0", 0}, {"1e10", INT32_MAX}, {"-1e10", INT32_MIN}, {"'x'", 0}, {"7", 7}};
  for (const Id& id : ids) {
    ASSERT_EQ(Run(std::string("b:SetObjectID(") + id.number + ")"), "");
    EXPECT_EQ(b->UserData().objectID, id.stored) << id.number;
  }
}

TEST_F(LuaPhyBodyTest, FilterWordsCrossAsFlagSets) {
  Make("b");
  ASSERT_EQ(Run("b:MakeCircle(1)\n"
                "b:SetFilterCategory(Flagset.New(3, 31)) b:SetFilterMask(Flagset.New(0, 20))\n"
                "b:SetFilterExclude(Flagset.New(4))"),
            "");
  EXPECT_TRUE(Check("result = b:GetFilterCategory() == Flagset.New(3, 31) and b:GetFilterMask() == Flagset.New(0, 20)\n"
                    "  and b:GetFilterExclude() == Flagset.New(4)"));
  // A wrapper or a number is not a set: it reads as the empty one.
  EXPECT_TRUE(Check("b:SetFilterMask(b) b:SetFilterExclude(12) result = b:GetFilterMask() == Flagset.ClearAll()\n"
                    "  and b:GetFilterExclude() == Flagset.ClearAll()"));
}

TEST_F(LuaPhyBodyTest, AReleasedPartnerLeavesNoUserdataBehind) {
  LuaPhyBody* lower = Make("lower");
  LuaPhyBody* upper = Make("upper");
  ASSERT_EQ(Run("lower:MakeRectangle(1, 1) lower:SetDensity(1) lower:SetPositionAlsoSmoothed(v(0, 0.5))\n"
                "upper:MakeRectangle(1, 1) upper:SetDensity(1) upper:SetPositionAlsoSmoothed(v(0, 1.5))\n"
                "upper:SetObjectID(7) lower:SetCollisionRecording(true)"),
            "");
  Steps(3);
  EXPECT_TRUE(Check("result = false for _, c in ipairs(lower:PullRecentCollisions()) do\n"
                    "  if c.cUserdata then result = c.cUserdata:GetObjectID() == 7 and c.vNormal.y < -0.99 end\n"
                    "end"));
  Steps(1);
  ASSERT_GT(lower->Body()->GetNumRecentCollisions(), 0);
  Release(upper);
  // Until the next advance removes it, the partner is still named by records.
  EXPECT_TRUE(Check("local t = lower:PullRecentCollisions() result = #t > 0\n"
                    "for _, c in ipairs(t) do result = result and c.cUserdata == nil end"));
  Steps(2);
  EXPECT_TRUE(Check("result = true for _, c in ipairs(lower:PullRecentCollisions()) do\n"
                    "  result = result and c.cUserdata == nil end"));
}

TEST_F(LuaPhyBodyTest, UserdataValuesAreCopies) {
  LuaPhyBody* b = Make("b");
  LuaPhyUserdata data;
  data.SetObjectID(12);
  frLuaPushPhyUserdata(L, data);
  lua_setglobal(L, "u1");
  frLuaPushPhyUserdata(L, data);
  lua_setglobal(L, "u2");
  EXPECT_TRUE(Check("result = u1:GetObjectID() == 12 and u1 ~= u2 and u1:GetObjectID() == u2:GetObjectID()"));
  EXPECT_EQ(Run("LuaPhyUserdata.GetObjectID(b)"), "LuaPhyUserdata.GetObjectID: self is not a LuaPhyUserdata.");
  lua_getglobal(L, "u1");
  ASSERT_NE(frLuaToPhyUserdata(L, -1), nullptr);
  EXPECT_EQ(frLuaToPhyUserdata(L, -1)->objectID, 12);
  lua_pop(L, 1);
  EXPECT_EQ(b->Body()->GetUserData(), &b->UserData());
  // The result visitor's push: a copy, or nil for none.
  frLuaPushVisitor visitor = frLuaPushVisitor::ForFunction(L);
  EXPECT_EQ(visitor.VisitLuaPhyUserdata(&data), 1);
  EXPECT_EQ(visitor.VisitLuaPhyUserdata(nullptr), 2);
  EXPECT_TRUE(lua_isnil(L, -1));
  ASSERT_NE(frLuaToPhyUserdata(L, -2), nullptr);
  EXPECT_NE(frLuaToPhyUserdata(L, -2), &data);
  EXPECT_EQ(frLuaToPhyUserdata(L, -2)->objectID, 12);
  lua_pop(L, 2);
}

TEST_F(LuaPhyBodyTest, GoneObjectsAndWorldsMakeMethodsDoNothing) {
  LuaPhyBody* gone = Make("gone");
  Make("other");
  ASSERT_EQ(Run("keep = gone"), "");
  Release(gone);
  EXPECT_TRUE(Check("gone:SetPosition(v(1, 1)) gone:SetObjectID(4)\n"
                    "result = select('#', gone:GetPosition()) == 0 and select('#', keep:IsBullet()) == 0"));
  EXPECT_EQ(Run("LuaPhyBody.GetPosition(5)"), "LuaPhyBody.GetPosition: self is not a LuaPhyBody.");
  // The level's world goes: the objects forget their bodies first.
  LuaPhyBody::ForgetWorld(world);
  m_level.reset();
  EXPECT_TRUE(Check("other:MakeCircle(1) result = select('#', other:GetPosition()) == 0"));
  ASSERT_EQ(m_bodies.size(), 1u);
  EXPECT_EQ(m_bodies[0]->Body(), nullptr);
}
