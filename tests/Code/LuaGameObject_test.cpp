// The game-object base and its eleven script methods, called from Lua on
// objects of a test kind whose tracked class derives from LuaGameObject; the
// objects live in a real object manager, so deletions reach the wrappers.
#include "Code/LuaGameObject.h"

#include <gtest/gtest.h>

#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/world/ObjectManager.h"
#include "lua/stdlib/lualibs.h"
#include "tests/support/LuaChunk.h"

namespace {

extern const frLuaClassDesc kTestObjectClass;
using TestObjectClass = frLuaClass<kTestObjectClass>;
const char* const kTestObjectName = "TestObject";
const frLuaClassDesc kTestObjectClass{
    .name = &kTestObjectName, .preload = TestObjectClass::Preload, .base = &kLuaGameObjectClass};

LuaGameObject* Construct(const ObjectCreateRecord& r) {
  return new LuaGameObject(r.handle, r.kind, r.type, r.mirrored, r.delayed);
}
const ObjectKindEntry kKind{.construct = Construct};

}  // namespace

class LuaGameObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frLuaInitialise();
    m_environment = std::make_unique<GameLuaEnvironment>(nullptr);
    L = m_environment->GetState();
    ASSERT_NE(L, nullptr);
    ASSERT_TRUE(ObjectManager::RegisterKind(kObjectKind3D, &kKind));
    m_manager = std::make_unique<ObjectManager>();
    TestObjectClass::Preload(L);
  }
  void TearDown() override {
    m_manager.reset();
    ObjectManager::RegisterKind(kObjectKind3D, nullptr);
    m_environment.reset();
    frLuaShutdown();
  }
  // The object as the global `name`, pushed the way the derived classes do.
  void Expose(const char* name, LuaGameObject* object) {
    TestObjectClass::PushTracked(L, object);
    lua_setglobal(L, name);
  }
  // Runs the chunk; "" or the error message.
  std::string Run(const std::string& code) {
    return RunLuaChunk(L, code);
  }
  bool Check(const std::string& condition) { return Run("assert(" + condition + ")").empty(); }

  std::unique_ptr<GameLuaEnvironment> m_environment;
  std::unique_ptr<ObjectManager> m_manager;
  lua_State* L = nullptr;
};

TEST_F(LuaGameObjectTest, ConstructionSetsTheFlagWordFromMirroredAndDelayed) {
  const struct {
    bool mirrored, delayed;
    uint32_t flags;
  } cases[] = {{false, false, 0x01}, {false, true, 0x41}, {true, false, 0x1F}, {true, true, 0x5F}};
  for (const auto& c : cases) {
    LuaGameObject* object = m_manager->CreateObject(kObjectKind3D, 9, c.mirrored, c.delayed);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Flags(), c.flags) << c.mirrored << c.delayed;
    EXPECT_EQ(object->Mirrored(), c.mirrored);
    EXPECT_EQ(object->RefCount(), 1);
    EXPECT_TRUE(object->DebugName().IsEmpty());
  }
}

TEST_F(LuaGameObjectTest, MethodsReadAndChangeTheBaseFields) {
  LuaGameObject* object = m_manager->AddObject({0x12340000u, kObjectKind3D, -7, true, true});
  LuaGameObject* owned = m_manager->AddObject({0x00050300u, kObjectKind3D, 0, false, false});
  ASSERT_TRUE(object && owned);
  Expose("o", object);
  Expose("p", owned);
  EXPECT_TRUE(Check("o:GetHandle() == 305397760"));
  EXPECT_TRUE(Check("o:GetType() == -7 and o:GetSubType() == 3 and o:GetOwner() == 0 and p:GetOwner() == 3"));
  EXPECT_TRUE(Check("o:GetVisible() == true and o:IsLocal() == true"));
  EXPECT_TRUE(Check("o:Equals(o) == true and o:Equals(p) == false and o:Equals(42) == false and o:Equals() == false"));

  const struct {
    const char* call;
    uint32_t flags;
  } steps[] = {
      {"o:SetVisible(true)", 0x5F},
      {"o:SetVisibleOnPlayer(3, false)", 0x57},
      {"o:SetVisibleOnPlayer(5, true)", 0x77},
      {"o:SetVisibleOnPlayer(5, false)", 0x57},
      {"o:SetVisibleOnPlayer(0, false) o:SetVisibleOnPlayer(6, false) o:SetVisibleOnPlayer(-1, true)", 0x57},
      {"o:SetVisible(false)", 0x56},
      {"o:SetVisibleOnPlayer(3.9, true)", 0x5E},
      {"o:SendCreateMsgs()", 0x1E},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(Run(step.call), "") << step.call;
    EXPECT_EQ(object->Flags(), step.flags) << step.call;
  }
  EXPECT_TRUE(Check("o:GetVisible() == false"));
  EXPECT_EQ(Run("o:SendCreateMsgs()"), "Unexpected call of SendCreateMsgs.");
  EXPECT_EQ(object->Flags(), 0x1Eu);

  EXPECT_EQ(Run("o:SetDebugObjectName('crate') p:SetDebugObjectName(12)"), "");
  EXPECT_STREQ(object->DebugName().CStr(), "crate");
  EXPECT_STREQ(owned->DebugName().CStr(), "12");
}

TEST_F(LuaGameObjectTest, FromLuaValueAcceptsWrappersOfTheClassOnly) {
  LuaGameObject* object = m_manager->CreateObject(kObjectKind3D, 0, false, false);
  Expose("o", object);
  ASSERT_EQ(Run("values = {o, 42, {}, 'text', LuaGameObject}"), "");
  lua_getglobal(L, "values");
  int top = lua_gettop(L);
  const LuaGameObject* expected[] = {object, nullptr, nullptr, nullptr, nullptr};
  for (int i = 0; i < 5; ++i) {
    lua_rawgeti(L, top, i + 1);
    EXPECT_EQ(LuaGameObject::FromLuaValue(L, -1), expected[i]) << i;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

TEST_F(LuaGameObjectTest, AWrapperGoesDeadWhenTheManagerDeletesItsObject) {
  LuaGameObject* released = m_manager->CreateObject(kObjectKind3D, 1, false, true);
  LuaGameObject* destroyed = m_manager->CreateObject(kObjectKind3D, 2, false, true);
  Expose("r", released);
  Expose("d", destroyed);
  ASSERT_TRUE(Check("r:GetType() == 1 and d:GetType() == 2"));
  m_manager->ReleaseObject(released);
  EXPECT_TRUE(Check("r:GetType() == nil and r:Equals(r) == nil"));
  EXPECT_EQ(Run("r:SendCreateMsgs() r:SetVisible(false) r:SetDebugObjectName('x')"), "");
  m_manager->DestroyAll();
  EXPECT_TRUE(Check("d:GetHandle() == nil and d:GetVisible() == nil"));
  EXPECT_EQ(Run("LuaGameObject.GetType(42)"), "LuaGameObject.GetType: self is not a LuaGameObject.");
}
