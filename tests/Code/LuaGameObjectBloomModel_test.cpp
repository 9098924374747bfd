// The bloom model: its light against the view and the depth limit, the
// light made only with a new instance, its own held animation, a borrowed
// 3D object's root that dies first, and the script class.
#include "Code/LuaGameObjectBloomModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/LightManager.h"
#include "Code/LuaGameObject3D.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/RenderStyles.h"
#include "core/fFragment/fFragmentLight.h"
#include "core/fFragment/fFragmentParameterBlock.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fName.h"
#include "lua/stdlib/lualibs.h"
#include "res/franim/frAnimPlaybackNode.h"
#include "res/frlua/frLua.h"
#include "res/frmodel/frModelData.h"
#include "tests/Code/RecordingModelRender.h"
#include "tests/res/franim/root_fixture.h"

namespace {

constexpr uint16_t kAllLights = LightManager::kGlare | LightManager::kShadows | LightManager::kPointLights;

class BloomModelTest : public RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    if (!SharedNameTable()) {
      InitSharedNameTable();
      m_ownNames = true;
    }
    m_model.skeleton = Skeleton(2);
    m_model.partCount = 1;
    m_model.radius = 1.0f;
    m_record.data = reinterpret_cast<uintptr_t>(&m_model);
    m_handle.MoveTo(&m_record);
    const float t[3] = {0, 0, 0};
    m_clipRecord.data = reinterpret_cast<uintptr_t>(Clip(2, 1, AxisAngle(0, 0, 1, 0.5f), t));
    m_clip.MoveTo(&m_clipRecord);
    LuaGameObject3D::RegisterKind();
    LuaGameObjectBloomModel::RegisterKind();
    m_manager = std::make_unique<ObjectManager>();
  }
  void TearDown() override {
    m_manager.reset();
    ObjectManager::RegisterKind(kObjectKind3D, nullptr);
    ObjectManager::RegisterKind(kObjectKindBloom, nullptr);
    RenderStyleFallbacks::BloomModels().Clear();
    if (m_ownNames) ReleaseSharedNameTable();
    RootTest::TearDown();
  }
  LuaGameObjectBloomModel* Bloom() {
    auto* b = static_cast<LuaGameObjectBloomModel*>(m_manager->CreateObject(kObjectKindBloom, 0, false, false));
    EXPECT_NE(b, nullptr);
    if (b) {
      EXPECT_TRUE(b->SetModelHandle(1, &m_handle));
    }
    return b;
  }
  const LightRecord* Light(const LuaGameObjectBloomModel* b) { return m_lights.Record(b->Light()); }

  LightManager m_lights{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, kAllLights};
  RecordingModelRender m_render;
  frModelData m_model{};
  fResSymbolRecord m_record{};
  fResHandle m_handle;
  fResSymbolRecord m_clipRecord{};
  fResHandle m_clip;
  std::unique_ptr<ObjectManager> m_manager;
  bool m_ownNames = false;
};

}  // namespace

TEST_F(BloomModelTest, TheLightShinesOnlyInViewAndNearerThanTheDepthLimit) {
  LuaGameObjectBloomModel* b = Bloom();
  b->EnableDynamicLight(true);
  b->Render(m_render.View());
  ASSERT_NE(b->Instance(), nullptr);
  ASSERT_NE(b->Light(), 0);
  const fFragmentPointLight* light = m_lights.FindLight(b->Light());
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(Light(b)->name, fString("Bloom"));
  EXPECT_EQ(light->range, 4.0f);
  EXPECT_EQ(light->fullRadius, 2.0f);
  EXPECT_TRUE(b->LightOn()) << "at the origin: wholly in view";
  EXPECT_EQ(Light(b)->on, 1);
  struct Case {
    const char* what;
    Vec4 position;
    bool queued, on;
    int32_t priority;  // the parameter a light already on gets (-1: it was off)
  } const cases[] = {
      {"wholly inside", {0, 0, 0, 0}, true, true, 2},
      {"crossing the edge", {9.5f, 0, 0, 0}, true, true, 1},
      {"at the depth limit", {0, 0, 10, 0}, true, false, -1},
      {"left the view", {100, 0, 0, 0}, false, false, -1},
      {"back in view", {0, 0, 0, 0}, true, true, -1},
  };
  for (const Case& c : cases) {
    if (c.position.z >= 10.0f && b->LightOn()) {  // off first, so the limit alone keeps it off
      b->SetPosition(Vec4{100, 0, 0, 0});
      b->Render(m_render.View());
    }
    b->SetPosition(c.position);
    EXPECT_EQ(light->position.x, c.position.x) << c.what << ": the light moves with the model";
    m_render.queued.clear();
    const uint64_t draws = fFrameCountGet(kCountBloomModelDraws);
    b->Render(m_render.View());
    EXPECT_EQ(m_render.queued.size(), c.queued ? 1u : 0u) << c.what;
    EXPECT_EQ(fFrameCountGet(kCountBloomModelDraws) - draws, c.queued ? 1u : 0u) << c.what;
    EXPECT_EQ(b->LightOn(), c.on) << c.what;
    EXPECT_EQ(Light(b)->on, c.on ? 1 : 0) << c.what;
    if (c.priority >= 0) {
      EXPECT_EQ(Light(b)->kind, c.priority) << c.what;
    }
  }
  // drawing off keeps the light; hiding switches it off
  b->EnableRender(false);
  m_render.queued.clear();
  const uint64_t draws = fFrameCountGet(kCountBloomModelDraws);
  b->Render(m_render.View());
  EXPECT_TRUE(m_render.queued.empty());
  EXPECT_EQ(fFrameCountGet(kCountBloomModelDraws), draws);
  EXPECT_TRUE(b->LightOn());
  b->SetVisible(false);
  EXPECT_FALSE(b->LightOn());
  EXPECT_EQ(Light(b)->on, 0);
  const int32_t handle = b->Light();
  m_manager->ReleaseObject(b);
  EXPECT_EQ(m_lights.FindLight(handle), nullptr) << "the light goes with the object";
}

TEST_F(BloomModelTest, ALightSwitchedOnLaterWaitsForTheNextInstance) {
  LuaGameObjectBloomModel* b = Bloom();
  b->Render(m_render.View());
  ASSERT_NE(b->Instance(), nullptr);
  b->EnableDynamicLight(true);
  b->Render(m_render.View());
  EXPECT_EQ(b->Light(), 0);
  EXPECT_TRUE(b->SetModelHandle(1, &m_handle));
  EXPECT_EQ(b->Instance(), nullptr);
  b->Render(m_render.View());
  EXPECT_NE(b->Light(), 0);
  EXPECT_EQ(m_render.created, 2);

  // without point lights the switch is cleared when the instance is made
  LightManager dark(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, LightManager::kGlare);
  LuaGameObjectBloomModel* other = Bloom();
  other->EnableDynamicLight(true);
  other->Render(m_render.View());
  EXPECT_EQ(other->Light(), 0);
  EXPECT_FALSE(other->DynamicLight());
}

TEST_F(BloomModelTest, APlayOnceAnimationHoldsItsLastFrame) {
  LuaGameObjectBloomModel* b = Bloom();
  b->SetAnimationHandle(&m_clip, false);
  ASSERT_NE(b->AnimRoot(), nullptr);
  ASSERT_NE(b->Node(), nullptr);
  b->Advance(0.5f);
  EXPECT_NEAR(b->GetAnimPropThrough(), 0.5f, 1e-5f);
  b->Advance(1.0f);
  ASSERT_NE(b->Node(), nullptr) << "no auto-stop";
  EXPECT_EQ(b->GetAnimPropThrough(), 1.0f);
  b->Advance(1.0f);
  EXPECT_EQ(b->GetAnimPropThrough(), 1.0f);
  // a looping one goes round
  b->SetAnimationHandle(&m_clip, true);
  b->Advance(1.25f);
  EXPECT_NEAR(b->GetAnimPropThrough(), 0.25f, 1e-5f);
}

TEST_F(BloomModelTest, ABorrowedRootIsDroppedWhenItsOwnerDies) {
  auto* owner = static_cast<LuaGameObject3D*>(m_manager->CreateObject(kObjectKind3D, 0, false, false));
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(owner->SetModelHandle(1, &m_handle));
  owner->CreateAnimManager(1);
  ASSERT_NE(owner->AnimRoot(), nullptr);
  LuaGameObjectBloomModel* b = Bloom();
  LuaGameObjectBloomModel* own = Bloom();
  own->SetAnimationHandle(&m_clip, true);
  b->Render(m_render.View());
  b->UseAnimRootOf(owner->AnimRoot());
  EXPECT_FALSE(b->OwnsRoot());
  EXPECT_EQ(RecordingModelRender::Of(b->Instance())->root, owner->AnimRoot());
  EXPECT_EQ(b->GetAnimPropThrough(), 0.0f) << "a borrowed root's nodes are not this object's";
  b->SetAnimationHandle(&m_clip, true);
  EXPECT_EQ(b->Node(), nullptr) << "a borrowed root plays its owner's animations";

  // a second root of the owner drops the first from the borrower
  frAnimManagerRoot* first = owner->AnimRoot();
  owner->CreateAnimManager(1);
  EXPECT_EQ(b->AnimRoot(), nullptr);
  EXPECT_TRUE(b->OwnsRoot());
  EXPECT_EQ(RecordingModelRender::Of(b->Instance())->root, nullptr);
  (void)first;

  b->UseAnimRootOf(owner->AnimRoot());
  m_manager->ReleaseObject(owner);  // the script's DestroyGameObject
  EXPECT_EQ(b->AnimRoot(), nullptr);
  EXPECT_TRUE(b->OwnsRoot());
  EXPECT_EQ(RecordingModelRender::Of(b->Instance())->root, nullptr);
  EXPECT_NE(own->AnimRoot(), nullptr) << "an own root is untouched";
  // the borrower keeps drawing and advancing
  m_render.queued.clear();
  m_manager->Advance(0.1f, 0.1f);
  m_manager->AnimateModels();
  b->Render(m_render.View());
  EXPECT_EQ(m_render.queued.size(), 1u);
  EXPECT_EQ(b->GetAnimPropThrough(), 0.0f);
}

TEST_F(BloomModelTest, StylesAndTheAlphaParameter) {
  LuaGameObjectBloomModel::SetRenderStyleFallback("BloomTest", "BloomTestForDisabledGlare");
  LuaGameObjectBloomModel* b = Bloom();
  b->EnableAlphaParameter(true);
  b->SetAlpha(0.25f);
  b->Render(m_render.View());
  ASSERT_NE(b->Block(), nullptr);
  EXPECT_EQ(RecordingModelRender::Of(b->Instance())->materials, &RenderStyleFallbacks::BloomModels());
  ASSERT_EQ(b->AlphaIndex(), 0);
  float alpha;
  std::memcpy(&alpha, b->Block()->Value(0), 4);
  EXPECT_EQ(alpha, 0.25f);
  b->SetAlpha(0.75f);
  b->Render(m_render.View());
  std::memcpy(&alpha, b->Block()->Value(0), 4);
  EXPECT_EQ(alpha, 0.75f);
  // "normal" is no keyword here: it stores nothing
  b->SetRenderStyle("Glow=BloomTest");
  EXPECT_STREQ(b->RenderStyle().Lookup("glow")->CStr(), "BloomTestForDisabledGlare");
  EXPECT_EQ(RecordingModelRender::Of(b->Instance())->materials, &b->RenderStyle());
  b->SetRenderStyle("normal");
  EXPECT_EQ(b->RenderStyle().Count(), 0u);
  EXPECT_EQ(RecordingModelRender::Of(b->Instance())->materials, &RenderStyleFallbacks::BloomModels());
}

// The script class on objects the manager made.
TEST_F(BloomModelTest, ScriptMethods) {
  frLuaInitialise();
  {
    GameLuaEnvironment environment(nullptr);
    lua_State* L = environment.GetState();
    ASSERT_NE(L, nullptr);
    auto* owner = static_cast<LuaGameObject3D*>(m_manager->CreateObject(kObjectKind3D, 0, false, false));
    ASSERT_TRUE(owner->SetModelHandle(1, &m_handle));
    owner->CreateAnimManager(1);
    LuaGameObjectBloomModel* b = Bloom();
    b->PushTracked(L);
    lua_setglobal(L, "b");
    owner->PushTracked(L);
    lua_setglobal(L, "o");
    lua_pushvector3(L, 1, 2, 3);
    lua_setglobal(L, "p");
    auto run = [&](const std::string& code) {
      std::string error;
      if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
      }
      return error;
    };
    ASSERT_EQ(run("b:UseLGO3DAnimManager(o) t = b:GetAnimPropThrough() b:SetPosition(p) "
                  "b:SetOrientation(orientation.new()) b:SetOrientation(nil) b:SetVisible(false) "
                  "b:SetAlpha(0.5) b:EnableDynamicLight(true) b:EnableBloomModelRender(false) "
                  "b:SetModel('Unregistered') b:SetAnimation() b:SetRenderStyle('a=b') h = b:GetHandle()"),
              "");
    EXPECT_EQ(b->ModelData(), nullptr) << "an unknown name leaves nothing to draw, and raises nothing";
    EXPECT_FALSE(b->Visible());
    EXPECT_TRUE(b->DynamicLight());
    EXPECT_EQ(b->RenderStyle().Count(), 1u);
    lua_getglobal(L, "h");
    EXPECT_EQ(lua_tonumber(L, -1), double(b->Handle())) << "the base class's methods";
    lua_pop(L, 1);
    // a root borrowed by script, then dropped without an argument
    ASSERT_TRUE(b->SetModelHandle(1, &m_handle));
    ASSERT_EQ(run("b:UseLGO3DAnimManager(o)"), "");
    EXPECT_EQ(b->AnimRoot(), owner->AnimRoot());
    ASSERT_EQ(run("b:UseLGO3DAnimManager()"), "");
    EXPECT_EQ(b->AnimRoot(), nullptr);
    EXPECT_TRUE(b->OwnsRoot());
    ASSERT_EQ(run("b:UseLGO3DAnimManager(p)"), "") << "not a 3D object: no root";
    EXPECT_EQ(b->AnimRoot(), nullptr);
    m_manager->DestroyAll();
  }
  frLuaShutdown();
}

TEST_F(BloomModelTest, ARootDyingWithItsWholeManagerIsDroppedToo) {
  // the borrower lives in another manager; the owner's manager is torn
  // down whole, and is no longer current while it deletes its objects
  auto* b = static_cast<LuaGameObjectBloomModel*>(m_manager->CreateObject(kObjectKindBloom, 0, false, false));
  ASSERT_TRUE(b->SetModelHandle(1, &m_handle));
  b->Render(m_render.View());
  auto owners = std::make_unique<ObjectManager>();
  auto* owner = static_cast<LuaGameObject3D*>(owners->CreateObject(kObjectKind3D, 0, false, false));
  ASSERT_TRUE(owner->SetModelHandle(1, &m_handle));
  owner->CreateAnimManager(1);
  b->UseAnimRootOf(owner->AnimRoot());
  ASSERT_NE(b->AnimRoot(), nullptr);
  owners.reset();
  EXPECT_EQ(b->AnimRoot(), nullptr);
  EXPECT_TRUE(b->OwnsRoot());
  EXPECT_EQ(RecordingModelRender::Of(b->Instance())->root, nullptr);
}
