// The joint classes from Lua on a real level: fresh limits and motors, a
// non-number motor speed, which methods each class has, and joints whose
// body went first.
#include "Code/lualib/LuaPhyJoint.h"

#include <memory>

#include "Code/Game/Level.h"
#include "Code/Game/OverlayManager.h"
#include "Code/lualib/LuaPhyBody.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/PhysicsWorld.h"
#include "tests/Code/lualib/level_fixture.h"
#include "tests/Code/lualib/script_fixture.h"

class LuaPhyJointTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    Load(LuaPreload_LuaPhyJoint, "LuaPhyJoint");
    Load(LuaPreload_LuaPhyJoint_Revolute, "LuaPhyJoint_Revolute");
    Load(LuaPreload_LuaPhyJoint_Prismatic, "LuaPhyJoint_Prismatic");
    m_overlays = std::make_unique<OverlayManager>();
    m_level = std::make_unique<Level>(LevelWorkDir::kLevelName, nullptr, nullptr, nullptr, nullptr);
    world = m_level->World();
    ASSERT_NE(world, nullptr);
    for (LuaPhyBody& b : bodies) {
      ASSERT_TRUE(b.CreatePhysicsBody(world, false, nullptr));
      b.Body()->MakeRectangle(1, 1);
      b.Body()->SetDensity(1);
    }
    bodies[0].Body()->SetPosition(0, 5);
    bodies[1].Body()->SetPosition(2, 5);
    ASSERT_TRUE(revolute.CreateRevolute(world, bodies[0].Body(), nullptr, Vec4{0, 5, 0, 0}));
    ASSERT_TRUE(prismatic.CreatePrismatic(world, bodies[0].Body(), bodies[1].Body(), Vec4{1, 5, 0, 0},
                                          Vec4{1, 0, 0, 0}, false));
    frLuaPushPhyJointRevolute(L, &revolute);
    lua_setglobal(L, "r");
    frLuaPushPhyJointPrismatic(L, &prismatic);
    lua_setglobal(L, "p");
  }
  void TearDown() override {
    revolute.DestroyPhysicsJoint(world);
    prismatic.DestroyPhysicsJoint(world);
    for (LuaPhyBody& b : bodies) b.DestroyPhysicsBody();
    m_level.reset();
    m_overlays.reset();
    ScriptTest::TearDown();
  }

  LevelWorkDir m_dir;
  std::unique_ptr<OverlayManager> m_overlays;
  std::unique_ptr<Level> m_level;
  PhysicsWorld* world = nullptr;
  LuaPhyBody bodies[2];
  LuaPhyJoint revolute, prismatic;
};

TEST_F(LuaPhyJointTest, FreshJointsAndTheirSettings) {
  const char* cases[] = {
      "local on, lo, hi = r:GetLimits() result = on == false and lo == 0 and hi == 0",
      "local on, lo, hi = p:GetLimits() result = on == false and lo == 0 and hi == 0",
      "r:SetLimits(true, -1, 1) local on, lo, hi = r:GetLimits() result = on and lo == -1 and hi == 1",
      "p:SetLimits(1, -0.5, 2) local on, lo, hi = p:GetLimits() result = on and lo == -0.5 and hi == 2",
      // Refused by the layer: lower above upper, non-finite values.
      "r:SetLimits(true, 1, -1) r:SetLimits(true, 0/0, 1) local _, lo, hi = r:GetLimits() result = lo == -1 and hi == 1",
      ("r:SetMotorParams(true, 'fast', 50) local on, speed, torque = r:GetMotorParams()\n"
       "result = on and speed == 0 and torque == 0"),  // one case on two lines
      "r:SetMotorParams(true, 2, 50) local _, speed, torque = r:GetMotorParams() result = speed == 2 and torque == 0",
      "p:SetMotorParams(nil, {}, 10) local on, speed = p:GetMotorParams() result = on == false and speed == 0",
      "result = r:GetAngle() == 0 and r:GetAngularVelocity() == 0",
      "result = p:GetJointTranslation() == 0 and p:GetJointSpeed() == 0",
      "result = select('#', r:GetBody(0)) == 0 and select('#', p:GetBody(1)) == 0",
  };
  for (const char* code : cases) EXPECT_TRUE(Check(code)) << code;
}

TEST_F(LuaPhyJointTest, EachClassHasItsOwnMethods) {
  EXPECT_TRUE(Check("result = p.GetAngle == nil and p.GetAngularVelocity == nil and r.GetJointSpeed == nil\n"
                    "  and p.GetBody == LuaPhyJoint.GetBody and r.GetBody == LuaPhyJoint.GetBody"));
  EXPECT_EQ(Run("LuaPhyJoint_Revolute.GetAngle(p)"), "LuaPhyJoint_Revolute.GetAngle: self is not a LuaPhyJoint_Revolute.");
  EXPECT_EQ(Run("LuaPhyJoint_Prismatic.GetLimits(r)"),
            "LuaPhyJoint_Prismatic.GetLimits: self is not a LuaPhyJoint_Prismatic.");
  lua_getglobal(L, "p");
  EXPECT_EQ(frLuaToLuaPhyJoint(L, -1), &prismatic);
  lua_pop(L, 1);
}

TEST_F(LuaPhyJointTest, AJointWhoseBodyWentDoesNothing) {
  // The motor turns the joint while it lives.
  ASSERT_EQ(Run("r:SetMotorParams(true, 3, 1000)"), "");
  for (int i = 0; i < 5; ++i) world->Advance(PhysicsWorld::kStep * 1.001f);
  EXPECT_TRUE(Check("result = math.abs(r:GetAngularVelocity() - 3) < 0.1"));
  bodies[1].DestroyPhysicsBody();
  world->Advance(PhysicsWorld::kStep * 1.001f);  // removes the body and with it the prismatic joint
  EXPECT_FALSE(prismatic.Joint()->IsAlive());
  EXPECT_TRUE(Check("p:SetLimits(true, 0, 1) p:SetMotorParams(true, 1, 1) p:GetBody(0)\n"
                    "result = select('#', p:GetLimits()) == 0 and select('#', p:GetJointSpeed()) == 0"));
  EXPECT_TRUE(Check("result = select('#', r:GetLimits()) == 3"));
}
