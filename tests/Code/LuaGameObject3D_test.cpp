// The 3D object's data, transform, style and rest-pose bone queries over a
// synthetic model and a three-bone skeleton: root at (1,0,0), child at
// (0,2,0) turned a quarter about Z, grandchild at (0,0,3).
#include "Code/LuaGameObject3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Code/world/ObjectManager.h"
#include "Code/world/RenderStyles.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/fMemory.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/frmodel/frModelData.h"
#include "tests/res/franim/root_fixture.h"

namespace {

struct SyntheticModel {
  SyntheticModel() {
    const float h = std::sqrt(0.5f);
    rest[0] = frAnimRestPose{{1, 0, 0, 0}, {0, 0, 0, 1}};
    rest[1] = frAnimRestPose{{0, 2, 0, 0}, {0, 0, h, h}};
    rest[2] = frAnimRestPose{{0, 0, 3, 0}, {0, 0, 0, 1}};
    parents[0] = 255;
    parents[1] = 0;
    parents[2] = 1;
    skeleton.boneCount = 3;
    skeleton.restPose = rest;
    skeleton.parents = parents;
    model.partCount = 1;
    model.skeleton = &skeleton;
    record.data = reinterpret_cast<uintptr_t>(&model);
  }
  frAnimRestPose rest[3];
  uint8_t parents[3];
  frAnimHierarchyData skeleton{};
  frModelData model{};
  fResSymbolRecord record{};
};

bool Near(float a, float b) { return std::fabs(a - b) < 1e-5f; }

}  // namespace

TEST(LuaGameObject3D, NewObjectDefaults) {
  LuaGameObject3D o(0x10000, 5, false, false);
  EXPECT_EQ(o.Flags(), 0x20Eu);
  EXPECT_EQ(o.SubType(), kObjectKind3D);
  EXPECT_EQ(o.Scale(), 1.0f);
  EXPECT_EQ(o.Alpha(), 1.0f);
  EXPECT_EQ(o.Layer(), 0);
  EXPECT_EQ(o.ShadowPriority(), 255);
  EXPECT_EQ(o.ShadowTrackBone(), 255);
  EXPECT_EQ(o.m_listNode.object, &o);
}

TEST(LuaGameObject3D, ModelsThatAreNotThereBindNothing) {
  LuaGameObject3D o(0x10000, 5, false, false);
  EXPECT_FALSE(o.SetModelHandle(0, nullptr));
  fResHandle unloaded;  // bound to the null resource
  EXPECT_FALSE(o.SetModelHandle(3, &unloaded));
  EXPECT_EQ(o.ModelData(), nullptr);
  o.CreateAnimManager(4);  // before a model: no slots, no root
  EXPECT_EQ(o.SlotCount(), 0);
  EXPECT_EQ(o.AnimRoot(), nullptr);
  // a model without a skeleton leaves the root null
  auto m = std::make_unique<SyntheticModel>();
  m->model.skeleton = nullptr;
  m->model.partCount = 0;
  fResHandle handle;
  handle.MoveTo(&m->record);
  EXPECT_TRUE(o.SetModelHandle(1, &handle));
  EXPECT_EQ(o.ModelData(), &m->model);
  EXPECT_EQ(o.Flags() & LuaGameObject3D::kNoMeshes, LuaGameObject3D::kNoMeshes);
  o.CreateAnimManager(4);
  EXPECT_EQ(o.AnimRoot(), nullptr);
  EXPECT_EQ(o.SlotCount(), 0);
  EXPECT_EQ(o.GetBoneMatrix(0).x, 0.0f);  // no skeleton: zeros
}

TEST(LuaGameObject3D, WorldMatrixScalesTheRotationRows) {
  LuaGameObject3D o(0x10000, 5, false, false);
  Matrix33 turned{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}};
  o.SetOrientation(turned);
  o.SetPosition(Vec4{4, 5, 6, 0});
  for (float scale : {1.0f, 2.0f}) {
    o.SetScale(scale);
    const Matrix44 m = o.GetWorldMatrix();
    const Vec4* rows[3] = {&turned.R, &turned.U, &turned.F};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(m.row[i].x, rows[i]->x * scale);
      EXPECT_EQ(m.row[i].y, rows[i]->y * scale);
      EXPECT_EQ(m.row[i].z, rows[i]->z * scale);
      EXPECT_EQ(m.row[i].w, 0.0f);
    }
    EXPECT_EQ(m.row[3].x, 4.0f);
    EXPECT_EQ(m.row[3].z, 6.0f);
    EXPECT_EQ(m.row[3].w, 1.0f);
  }
}

TEST(LuaGameObject3D, RestPoseBoneQueriesWithoutARoot) {
  auto m = std::make_unique<SyntheticModel>();
  fResHandle handle;
  handle.MoveTo(&m->record);
  LuaGameObject3D o(0x10000, 5, false, false);
  ASSERT_TRUE(o.SetModelHandle(1, &handle));
  // positions: the unrotated sum of the rest offsets up the chain
  const Vec4 p = o.GetBoneMatrix(2);
  EXPECT_TRUE(Near(p.x, 1) && Near(p.y, 2) && Near(p.z, 3)) << p.x << " " << p.y << " " << p.z;
  // orientation of the grandchild: its parent's quarter turn about Z
  const Matrix33 r = o.GetBoneOrientation(2);
  EXPECT_TRUE(Near(r.R.x, 0) && Near(r.R.y, 1) && Near(r.U.x, -1) && Near(r.U.y, 0) && Near(r.F.z, 1));
  // the full matrix composes rotations with the translations
  const Matrix44 full = o.GetBonePosOrient(1);
  EXPECT_TRUE(Near(full.row[0].y, 1) && Near(full.row[3].x, 1) && Near(full.row[3].y, 2));
  EXPECT_EQ(full.row[3].w, 1.0f);
  // indices at or past the bone count answer zeros and the identity
  for (uint32_t bone : {3u, 200u, 255u}) {
    const Vec4 z = o.GetBoneMatrix(bone);
    EXPECT_TRUE(z.x == 0 && z.y == 0 && z.z == 0) << bone;
    const Matrix33 id = o.GetBoneOrientation(bone);
    EXPECT_TRUE(id.R.x == 1 && id.U.y == 1 && id.F.z == 1 && id.R.y == 0) << bone;
    EXPECT_EQ(o.GetBonePosOrient(bone).row[3].w, 1.0f);
    EXPECT_EQ(o.GetBonePosOrient(bone).row[3].x, 0.0f);
  }
}

TEST(LuaGameObject3D, RenderStylesTakeTheObjectFallbacks) {
  LuaGameObject3D::SetRenderStyleFallback("Ice", "IceLow");
  LuaGameObject3D o(0x10000, 5, false, false);
  o.SetRenderStyle("Wall=Ice");
  EXPECT_EQ(o.RenderStyle().Count(), 2u);
  ASSERT_NE(o.RenderStyle().Lookup("wall"), nullptr);
  EXPECT_STREQ(o.RenderStyle().Lookup("wall")->CStr(), "IceLow");
  for (const char* normal : {"NORMAL", "normal", ""}) {
    o.SetRenderStyle("a=b");
    o.SetRenderStyle(normal);
    EXPECT_EQ(o.RenderStyle().Count(), 0u) << normal;
  }
  // an own fallback map comes after the kind's map and also reaches later styles
  auto* own = new StricmpStringMap;
  SetRenderStyleFallback(*own, "IceLow", "Snow");
  SetRenderStyleFallback(*own, "Rock", "Gravel");
  o.SetOwnFallbacks(own);
  o.ApplyRenderStyleFallbacks();
  ASSERT_EQ(o.RenderStyle().Count(), 3u);  // Ice, IceLow, Rock
  EXPECT_STREQ(o.RenderStyle().Lookup("ice")->CStr(), "Snow");
  EXPECT_STREQ(o.RenderStyle().Lookup("rock")->CStr(), "Gravel");
  o.SetRenderStyle("Wall=Rock");
  EXPECT_STREQ(o.RenderStyle().Lookup("wall")->CStr(), "Gravel");
  RenderStyleFallbacks::Objects3D().Clear();
}

TEST(LuaGameObject3D, ASecondAnimRootReplacesTheFirst) {
  auto m = std::make_unique<SyntheticModel>();
  fResHandle handle;
  handle.MoveTo(&m->record);
  LuaGameObject3D o(0x10000, 5, false, false);
  ASSERT_TRUE(o.SetModelHandle(1, &handle));
  o.CreateAnimManager(2);
  ASSERT_NE(o.AnimRoot(), nullptr);
  EXPECT_EQ(o.SlotCount(), 2);
  // with a root the positions come from its pose: the child's quarter turn
  // carries the grandchild's offset along Z unchanged
  const Vec4 p = o.GetBoneMatrix(2);
  EXPECT_TRUE(Near(p.x, 1) && Near(p.y, 2) && Near(p.z, 3)) << p.x << " " << p.y << " " << p.z;
  // the old root, its slots and buffers are freed: the same build leaves
  // the kit's net allocation where it was
  const uint32_t start = MemBeginAllocCount();
  o.CreateAnimManager(2);
  EXPECT_EQ(MemEndAllocCount(start), 0);
  EXPECT_EQ(o.SlotCount(), 2);
  o.DestroyAnimManager();
  EXPECT_EQ(o.AnimRoot(), nullptr);
  EXPECT_EQ(o.SlotCount(), 0);
  EXPECT_LT(MemEndAllocCount(start), 0);
}

namespace {

// A real animation root over the fixture's two-bone skeleton; clips last one second.
class LuaGameObject3DAnim : public RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    m_model.skeleton = Skeleton(2);
    m_model.partCount = 1;
    m_record.data = reinterpret_cast<uintptr_t>(&m_model);
    m_handle.MoveTo(&m_record);
    const float t[3] = {0, 0, 0};
    m_clipRecord.data = reinterpret_cast<uintptr_t>(Clip(2, 1, AxisAngle(0, 0, 1, 0.5f), t));
    m_clip.MoveTo(&m_clipRecord);
  }
  frModelData m_model{};
  fResSymbolRecord m_record{};
  fResHandle m_handle;
  fResSymbolRecord m_clipRecord{};
  fResHandle m_clip;
};

}  // namespace

TEST_F(LuaGameObject3DAnim, PlayOnceStopsAtItsEndWhileLoopAndHoldStay) {
  auto o = std::make_unique<LuaGameObject3D>(0x10000, 5, false, false);
  ASSERT_TRUE(o->SetModelHandle(1, &m_handle));
  o->CreateAnimManager(3);
  ASSERT_NE(o->AnimRoot(), nullptr);
  const uint32_t kForward = 0x8;
  const uint32_t flags[3] = {kForward, kForward | 0x1, kForward | 0x2};  // once, loop, hold
  for (int32_t slot = 0; slot < 3; ++slot) {
    ASSERT_TRUE(o->SetAnimSlotHandle(slot, 7, &m_clip));
    LuaGameObject3D::PlaybackRecord record;
    record.flags = flags[slot];
    o->PlayAnimSlot(slot, record);
    ASSERT_NE(o->SlotNode(slot), nullptr) << slot;
  }
  EXPECT_TRUE(o->SlotAutoStop(0));
  EXPECT_FALSE(o->SlotAutoStop(1));
  EXPECT_FALSE(o->SlotAutoStop(2));
  o->Advance(0.4f, 0.4f);
  EXPECT_NE(o->SlotNode(0), nullptr);  // not at the end yet
  o->Advance(0.7f, 0.7f);
  EXPECT_EQ(o->SlotNode(0), nullptr);
  EXPECT_FALSE(o->SlotAutoStop(0));
  EXPECT_NE(o->SlotNode(1), nullptr);
  EXPECT_NE(o->SlotNode(2), nullptr);
  // slots out of range and stops
  EXPECT_FALSE(o->SetAnimSlotHandle(3, 7, &m_clip));
  EXPECT_FALSE(o->SetAnimSlotHandle(-1, 7, &m_clip));
  o->StopAnimSlot(1, 0.0f, true);
  EXPECT_EQ(o->SlotNode(1), nullptr);
  o->StopAllAnimSlots();
  o->Advance(0.1f, 0.1f);
  EXPECT_EQ(o->SlotNode(2), nullptr);
  o.reset();  // the destructor takes the root and its slots down
}

TEST(LuaGameObject3D, TheObjectManagerBuildsKindThreeAsThisClass) {
  LuaGameObject3D::RegisterKind();
  {
    ObjectManager manager;
    LuaGameObject* o = manager.CreateObject(kObjectKind3D, 9, false, false);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->Flags(), 0x20Eu);
    EXPECT_EQ(o->SubType(), kObjectKind3D);
    EXPECT_EQ(static_cast<LuaGameObject3D*>(o)->Scale(), 1.0f);
    manager.Advance(0.1f, 0.1f);  // no model, no root: nothing to do, nothing breaks
  }
  ObjectManager::RegisterKind(kObjectKind3D, nullptr);
}
