// The 3D object's data, transform, style and rest-pose bone queries over a
// synthetic model and a three-bone skeleton: root at (1,0,0), child at
// (0,2,0) turned a quarter about Z, grandchild at (0,0,3).
#include "Code/LuaGameObject3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Code/Game/CameraViewVolume.h"
#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/ProjectedShadowSet.h"
#include "Code/LuaGameObjectBloomModel.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaOrientation.h"
#include "Code/world/GameShadowWorld.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/RenderStyles.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "core/fFragment/fFragmentParameterBlock.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResSymbolSource.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fPtr32.h"
#include "core/runtime/fReport.h"
#include "lua/stdlib/lualibs.h"
#include "res/franim/frAnimChannelMapping.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimPlaybackNode.h"
#include "res/frlua/frLua.h"
#include "res/frmodel/frModelData.h"
#include "tests/Code/RecordingModelRender.h"
#include "tests/res/franim/franim_fixture.h"
#include "tests/res/franim/root_fixture.h"
#include "tests/support/LuaChunk.h"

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
  EXPECT_EQ(o.ObjectFlags(), 0x20Eu);
  // the own word is apart from the base's: the object starts visible
  EXPECT_EQ(o.Flags() & kGameObjectVisible, kGameObjectVisible);
  EXPECT_TRUE(o.Visible());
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
  EXPECT_EQ(o.ObjectFlags() & LuaGameObject3D::kNoMeshes, LuaGameObject3D::kNoMeshes);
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

TEST_F(LuaGameObject3DAnim, BoneQueriesReadThePoseEvaluatedThisFrame) {
  auto o = std::make_unique<LuaGameObject3D>(0x10000, 5, false, false);
  ASSERT_TRUE(o->SetModelHandle(1, &m_handle));
  o->CreateAnimManager(1);
  ASSERT_TRUE(o->SetAnimSlotHandle(0, 7, &m_clip));
  LuaGameObject3D::PlaybackRecord record;
  record.flags = 0x9;  // loop forward
  o->PlayAnimSlot(0, record);
  frAnimEndFrame();
  frAnimManagerRoot* root = o->AnimRoot();
  o->Advance(0.25f, 0.25f);
  o->PostAdvance();
  o->Animate();
  ASSERT_TRUE(root->animated);
  // the clip moves bone 1 to its parent's origin; the published pose is still the rest pose
  const Matrix44 back = root->bones[root->back][1];
  ASSERT_GT(std::fabs(back.row[3].y - root->bones[root->front][1].row[3].y), 0.5f);
  const Vec4 p = o->GetBoneMatrix(1);
  EXPECT_EQ(p.y, back.row[3].y);
  EXPECT_EQ(o->GetBonePosOrient(1).row[0].x, back.row[0].x);
  EXPECT_EQ(o->GetBoneOrientation(1).U.x, back.row[1].x);
  frAnimEndFrame();  // published: the same pose from the front buffer
  EXPECT_FALSE(root->animated);
  EXPECT_EQ(o->GetBoneMatrix(1).y, back.row[3].y);

  // a paused root is left where it is
  root->paused = 1;
  const float position = o->SlotNode(0)->cursor.position;
  o->Advance(0.25f, 0.25f);
  EXPECT_EQ(o->SlotNode(0)->cursor.position, position);
  EXPECT_EQ(root->advancedThisFrame, 0u);
  root->paused = 0;
  o->Advance(0.25f, 0.25f);
  EXPECT_GT(o->SlotNode(0)->cursor.position, position);
  EXPECT_EQ(root->advancedThisFrame, 1u);
}

TEST_F(LuaGameObject3DAnim, AHierarchicalRootsWorldMatricesAreCompletedOnDemand) {
  auto o = std::make_unique<LuaGameObject3D>(0x10000, 5, false, false);
  ASSERT_TRUE(o->SetModelHandle(1, &m_handle));
  o->CreateAnimManager(1);
  frAnimManagerRoot* root = o->AnimRoot();
  ASSERT_TRUE(root->MakeHierarchical());
  frAnimEndFrame();
  ASSERT_EQ(root->advancedThisFrame, 0u);
  auto move = [](float x, float y) { return Matrix44{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, 0, 1}}}; };
  Matrix44* locals = root->bones[root->front];
  locals[0] = move(1, 0);
  locals[1] = move(0, 2);
  Vec4 p = o->GetBoneMatrix(1);
  EXPECT_EQ(p.x, 1.0f);
  EXPECT_EQ(p.y, 2.0f);
  EXPECT_EQ(root->worldComplete, 2u);
  // completed bones are kept until the counter says otherwise
  locals[1] = move(0, 5);
  EXPECT_EQ(o->GetBoneMatrix(1).y, 2.0f);
  root->worldComplete = 1;
  EXPECT_EQ(o->GetBoneMatrix(1).y, 5.0f);
  // a pose advanced this frame waits for its evaluation
  root->worldComplete = 0;
  locals[0] = move(3, 0);
  ++root->advancedThisFrame;
  EXPECT_EQ(o->GetBonePosOrient(1).row[3].x, 1.0f);
  EXPECT_EQ(root->worldComplete, 0u);
}

TEST_F(LuaGameObject3DAnim, ACulledObjectHoldsItsAnimationUnlessAskedToAnimateOffScreen) {
  RecordingModelRender render;
  m_model.radius = 1.0f;
  for (bool offScreen : {false, true}) {
    auto o = std::make_unique<LuaGameObject3D>(0x10000, 5, false, false);
    ASSERT_TRUE(o->SetModelHandle(1, &m_handle));
    o->CreateAnimManager(1);
    ASSERT_TRUE(o->SetAnimSlotHandle(0, 7, &m_clip));
    LuaGameObject3D::PlaybackRecord record;
    record.flags = 0x9;  // loop forward
    o->PlayAnimSlot(0, record);
    o->SetObjectFlag(LuaGameObject3D::kAnimateAlways, offScreen);
    o->SetPosition(Vec4{100, 0, 0, 0});
    o->Advance(0.25f, 0.25f);  // makes the instance; drawn-last-pass starts set
    ASSERT_NE(o->SlotNode(0), nullptr);
    const float before = o->SlotNode(0)->cursor.position;
    EXPECT_GT(before, 0.0f);
    EXPECT_FALSE(o->Render(render.View()));
    o->Advance(0.25f, 0.25f);
    if (offScreen)
      EXPECT_GT(o->SlotNode(0)->cursor.position, before);
    else
      EXPECT_EQ(o->SlotNode(0)->cursor.position, before);
  }
}

TEST(LuaGameObject3D, TheObjectManagerBuildsKindThreeAsThisClass) {
  LuaGameObject3D::RegisterKind();
  {
    ObjectManager manager;
    LuaGameObject* o = manager.CreateObject(kObjectKind3D, 9, false, false);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(static_cast<LuaGameObject3D*>(o)->ObjectFlags(), 0x20Eu);
    EXPECT_EQ(o->SubType(), kObjectKind3D);
    EXPECT_EQ(static_cast<LuaGameObject3D*>(o)->Scale(), 1.0f);
    manager.Advance(0.1f, 0.1f);  // no model, no root: nothing to do, nothing breaks
  }
  ObjectManager::RegisterKind(kObjectKind3D, nullptr);
}

// ---- the model instance, its parameters and the 3D pass ---------------------

namespace {

// A 3D object over the synthetic model with a recording render table and
// the shared name table the parameter blocks intern their names in.
class LuaGameObject3DDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SharedNameTable()) {
      InitSharedNameTable();
      m_ownNames = true;
    }
    ASSERT_NE(SharedNameTable(), nullptr);
    m_model = std::make_unique<SyntheticModel>();
    m_model->model.radius = 1.0f;
    m_handle.MoveTo(&m_model->record);
  }
  void TearDown() override {
    RenderStyleFallbacks::Objects3D().Clear();
    if (m_ownNames) ReleaseSharedNameTable();
  }
  std::unique_ptr<LuaGameObject3D> Object(uint32_t lightingFlags = 0) {
    auto o = std::make_unique<LuaGameObject3D>(0x10000, 5, false, false);
    o->SetLightingFlags(lightingFlags);
    EXPECT_TRUE(o->SetModelHandle(1, &m_handle));
    return o;
  }
  static uint16_t Id(const char* name) {
    fNameTable* t = SharedNameTable();
    return t->Find(name, t->Hash(name));
  }

  RecordingModelRender m_render;
  std::unique_ptr<SyntheticModel> m_model;
  fResHandle m_handle;
  bool m_ownNames = false;
};

}  // namespace

TEST_F(LuaGameObject3DDraw, TheFirstAdvanceMakesTheInstanceAndStylesRebindIt) {
  LuaGameObject3D::SetRenderStyleFallback("Ice", "IceLow");
  auto o = Object();
  o->SetPosition(Vec4{1, 2, 3, 0});
  EXPECT_EQ(o->Instance(), nullptr);
  o->Advance(0.1f, 0.1f);
  ASSERT_NE(o->Instance(), nullptr);
  RecordingModelRender::Instance* made = RecordingModelRender::Of(o->Instance());
  EXPECT_EQ(made->model, &m_model->model);
  // no style of its own: the kind's fallback map binds the materials
  EXPECT_EQ(made->materials, &RenderStyleFallbacks::Objects3D());
  EXPECT_EQ(made->block, nullptr) << "no lighting flags, no parameter block";
  EXPECT_EQ(made->transform.row[3].x, 1.0f);
  EXPECT_EQ(made->transform.row[3].z, 3.0f);
  EXPECT_EQ(made->transform.row[3].w, 1.0f);
  o->Advance(0.1f, 0.1f);
  EXPECT_EQ(m_render.created, 1) << "one instance, however many advances";

  // a style change binds the materials again through the style, "normal"
  // through the fallbacks
  o->SetRenderStyle("Wall=Ice");
  EXPECT_EQ(made->binds, 1);
  EXPECT_EQ(made->materials, &o->RenderStyle());
  o->SetRenderStyle("normal");
  EXPECT_EQ(made->binds, 2);
  EXPECT_EQ(made->materials, &RenderStyleFallbacks::Objects3D());

  // an animation root made later is attached; its end detaches it
  o->CreateAnimManager(1);
  ASSERT_NE(o->AnimRoot(), nullptr);
  EXPECT_EQ(made->root, o->AnimRoot());
  o->DestroyAnimManager();
  EXPECT_EQ(made->root, nullptr);

  // a new model drops the instance; the next advance makes another
  EXPECT_TRUE(o->SetModelHandle(1, &m_handle));
  EXPECT_EQ(o->Instance(), nullptr);
  EXPECT_EQ(m_render.deleted, 1);
  o->Advance(0.1f, 0.1f);
  EXPECT_EQ(m_render.created, 2);
  o.reset();
  EXPECT_EQ(m_render.deleted, 2);
}

TEST_F(LuaGameObject3DDraw, SettingTheSamePositionChangesNothing) {
  auto o = Object();
  o->SetPosition(Vec4{4, 5, 6, 0});
  o->CreateModelInstance();
  RecordingModelRender::Instance* made = RecordingModelRender::Of(o->Instance());
  ASSERT_NE(made, nullptr);
  const int before = made->transforms;
  o->SetPosition(Vec4{4, 5, 6, 9});  // w is no part of the position
  EXPECT_EQ(made->transforms, before);
  o->SetPosition(Vec4{4, 5, 7, 0});
  EXPECT_EQ(made->transforms, before + 1);
  EXPECT_EQ(made->transform.row[3].z, 7.0f);
  Matrix33 turned{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}};
  o->SetOrientation(turned);
  EXPECT_EQ(made->transform.row[0].y, 1.0f);
  EXPECT_EQ(made->transform.row[1].x, -1.0f);
  EXPECT_EQ(made->transform.row[3].z, 7.0f);
}

TEST_F(LuaGameObject3DDraw, TheParameterBlockIsPackedAsTheRendererReadsIt) {
  auto o = Object(LuaGameObject3D::kLightSH | LuaGameObject3D::kLightAlpha);
  CountedTexture* texture = new CountedTexture;
  m_render.textures["Rust"] = texture;
  o->SetVariableTexture("tDecal", "Rust");  // sets flag 0x4
  EXPECT_EQ(texture->RefCount(), 2) << "the object holds the texture";
  o->SetAlpha(0.5f);
  o->CreateModelInstance();
  fFragmentParameterBlock* block = o->Lighting().block;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(RecordingModelRender::Of(o->Instance())->block, block);
  EXPECT_EQ(texture->RefCount(), 3) << "and so does the block";
  const uint8_t* bytes = block->Packed();
  // the cumulative counts after each kind: 7 vectors, 1 texture, 1 float
  const uint8_t counts[9] = {0, 7, 7, 7, 8, 9, 9, 9, 9};
  EXPECT_EQ(std::memcmp(bytes, counts, 9), 0);
  // the entries: name id, kind, value offset; values from (6 * 9 + 24) & ~15 = 64
  struct Expected {
    const char* name;
    uint16_t kind, offset;
  } const entries[9] = {{"pSHLightingData0", 1, 64},  {"pSHLightingData1", 1, 80},  {"pSHLightingData2", 1, 96},
                        {"pSHLightingData3", 1, 112}, {"pSHLightingData4", 1, 128}, {"pSHLightingData5", 1, 144},
                        {"pSHLightingData6", 1, 160}, {"tDecal", 4, 176},           {"gAlpha", 5, 180}};
  for (uint32_t i = 0; i < 9; ++i) {
    uint16_t words[3];
    std::memcpy(words, bytes + 9 + 6 * i, 6);
    EXPECT_EQ(words[0], Id(entries[i].name)) << entries[i].name;
    EXPECT_NE(words[0], 0) << entries[i].name;
    EXPECT_EQ(words[1], entries[i].kind) << entries[i].name;
    EXPECT_EQ(words[2], entries[i].offset) << entries[i].name;
  }
  float alpha;
  std::memcpy(&alpha, bytes + 180, 4);
  EXPECT_EQ(alpha, 0.5f);
  uint32_t word;
  std::memcpy(&word, bytes + 176, 4);
  EXPECT_EQ(fAddressOf(word), static_cast<void*>(texture));
  // the pass writes the current alpha
  o->SetAlpha(0.0f);
  EXPECT_TRUE(o->Render(m_render.View()));
  std::memcpy(&alpha, bytes + 180, 4);
  EXPECT_EQ(alpha, 0.0f);
  o.reset();
  EXPECT_EQ(texture->RefCount(), 1) << "object and block let go";
  m_render.textures.erase("Rust");
  texture->Release();
  CountedTexture* another = new CountedTexture;
  m_render.textures["Rust"] = another;

  // without lighting flags there is no block, and a texture chosen later
  // has no parameter to land in
  auto plain = Object();
  plain->CreateModelInstance();
  EXPECT_EQ(plain->Lighting().block, nullptr);
  plain->SetVariableTexture("tDecal", "Rust");
  EXPECT_TRUE(plain->Render(m_render.View()));
  EXPECT_EQ(plain->Lighting().block, nullptr);
  EXPECT_EQ(plain->Lighting().texture, static_cast<f3dRefCounted*>(another));
  plain.reset();
  EXPECT_EQ(another->RefCount(), 1);
  another->Release();
}

TEST_F(LuaGameObject3DDraw, LightingVectorsTakeTheirLanesFromTheTurnedSamplePoint) {
  auto o = Object(LuaGameObject3D::kLightSH);
  o->SetPosition(Vec4{1, 2, 3, 0});
  o->CreateModelInstance();
  fFragmentParameterBlock* block = o->Lighting().block;
  ASSERT_NE(block, nullptr);
  // without a volume the vectors keep their built values (zeros)
  o->Render(m_render.View());
  EXPECT_TRUE(m_render.samples.empty());
  EXPECT_EQ(reinterpret_cast<const float*>(block->Value(6))[0], 0.0f);
  m_render.volume = true;
  ASSERT_TRUE(o->Render(m_render.View()));
  ASSERT_EQ(m_render.samples.size(), 1u);
  EXPECT_EQ(m_render.samples[0].x, -1.0f);
  EXPECT_EQ(m_render.samples[0].y, 2.0f);
  EXPECT_EQ(m_render.samples[0].z, -3.0f);
  const float expected[7][4] = {{0, 1, 2, 3},     {4, 5, 6, 7},     {9, 10, 11, 12}, {13, 14, 15, 16},
                                {18, 19, 20, 21}, {22, 23, 24, 25}, {8, 17, 26, 27}};
  for (uint32_t v = 0; v < 7; ++v) {
    const float* lanes = reinterpret_cast<const float*>(block->Value(block->TypeStart(1) + v));
    for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(lanes[lane], expected[v][lane]) << v << " " << lane;
  }
  // an explicit point replaces the position
  o->SetIrradianceSamplingPoint(Vec4{4, 5, 6, 0});
  o->Draw(m_render.View());
  ASSERT_EQ(m_render.samples.size(), 2u);
  EXPECT_EQ(m_render.samples[1].x, -4.0f);
  EXPECT_EQ(m_render.samples[1].y, 5.0f);
  EXPECT_EQ(m_render.samples[1].z, -6.0f);
}

TEST_F(LuaGameObject3DDraw, CullingDrawingAndShadowCasting) {
  struct Case {
    const char* what;
    bool clipping, outside, visible, blocked;
    bool queued;
  } const cases[] = {
      {"clipping off, far outside", false, true, true, false, true},
      {"clipping on, inside", true, false, true, false, true},
      {"clipping on, outside", true, true, true, false, false},
      {"invisible", false, false, false, false, false},
      {"blocked", false, false, true, true, false},
  };
  for (const Case& c : cases) {
    auto o = Object();
    o->SetObjectFlag(LuaGameObject3D::kFrustumClipping, c.clipping);
    o->SetObjectFlag(LuaGameObject3D::kRenderBlocked, c.blocked);
    o->SetObjectFlag(LuaGameObject3D::kProjectsShadow, true);
    if (!c.visible) o->SetFlags(o->Flags() & ~uint32_t(kGameObjectVisible));
    o->SetPosition(Vec4{c.outside ? 500.0f : 0.0f, 0, 0, 0});
    o->CreateModelInstance();
    m_render.queued.clear();
    EXPECT_EQ(o->Render(m_render.View()), c.queued) << c.what;
    EXPECT_EQ(m_render.queued.size(), c.queued ? 1u : 0u) << c.what;
    if (c.clipping && c.outside) {
      EXPECT_EQ(o->ObjectFlags() & LuaGameObject3D::kDrawnLastPass, 0u) << c.what;
    }
    if (c.queued) {
      EXPECT_NE(o->ObjectFlags() & LuaGameObject3D::kDrawnLastPass, 0u) << c.what;
    }
    // a shadow needs the model, the switch, and neither hiding nor blocking
    EXPECT_EQ(o->ProjectsShadow(), c.visible && !c.blocked) << c.what;
  }
  // a sphere that reaches into the view from outside its centre is drawn
  auto edge = Object();
  edge->SetPosition(Vec4{10.5f, 0, 0, 0});  // radius 1
  edge->CreateModelInstance();
  EXPECT_TRUE(edge->Render(m_render.View()));
  // no switch, no shadow
  auto plain = Object();
  EXPECT_FALSE(plain->ProjectsShadow());
}

// ---- the script class ------------------------------------------------------------

namespace {

// The class called from Lua on an object the manager made, over the real
// animation root of the fixture's two-bone skeleton.
class LuaGameObject3DScript : public LuaGameObject3DAnim {
 protected:
  void SetUp() override {
    LuaGameObject3DAnim::SetUp();
    m_model.radius = 1.0f;
    frLuaInitialise();
    m_environment = std::make_unique<GameLuaEnvironment>(nullptr);
    L = m_environment->GetState();
    ASSERT_NE(L, nullptr);
    LuaGameObject3D::RegisterKind();
    m_manager = std::make_unique<ObjectManager>();
    m_object = static_cast<LuaGameObject3D*>(m_manager->CreateObject(kObjectKind3D, 0, false, false));
    ASSERT_NE(m_object, nullptr);
    m_object->PushTracked(L);
    lua_setglobal(L, "o");
  }
  void TearDown() override {
    m_manager.reset();
    ObjectManager::RegisterKind(kObjectKind3D, nullptr);
    m_environment.reset();
    frLuaShutdown();
    LuaGameObject3DAnim::TearDown();
  }
  std::string Run(const std::string& code) {
    return RunLuaChunk(L, code);
  }
  double Number(const char* name) {
    lua_getglobal(L, name);
    const double n = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return n;
  }
  bool Truth(const char* name) {
    lua_getglobal(L, name);
    const bool b = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return b;
  }
  Vec4 Vector(const char* name) {
    lua_getglobal(L, name);
    const Vec4 v = frLuaReadVector(L, -1);
    lua_pop(L, 1);
    return v;
  }
  Matrix33 Rows(const char* name) {
    lua_getglobal(L, name);
    const Matrix33* m = frLuaToOrientation(L, -1);
    const Matrix33 rows = m ? *m : Matrix33{};
    lua_pop(L, 1);
    return rows;
  }

  RecordingModelRender m_render;
  std::unique_ptr<GameLuaEnvironment> m_environment;
  lua_State* L = nullptr;
  std::unique_ptr<ObjectManager> m_manager;
  LuaGameObject3D* m_object = nullptr;
};

}  // namespace

TEST_F(LuaGameObject3DScript, PlayAnimationDefaultsAndAutoStop) {
  ASSERT_TRUE(m_object->SetModelHandle(1, &m_handle));
  ASSERT_EQ(Run("o:CreateAnimManager(3)"), "");
  ASSERT_EQ(m_object->SlotCount(), 3);
  for (int32_t slot = 0; slot < 3; ++slot) ASSERT_TRUE(m_object->SetAnimSlotHandle(slot, 7, &m_clip));
  ASSERT_EQ(Run("o:PlayAnimation(0) o:PlayAnimation(1, true) o:PlayAnimation(2, false, 1, true, 0, 0, 1, true) "
                "playing = o:IsAnimPlaying(0) weight = o:GetAnimWeight(0) priority = o:GetAnimPriority(0) "
                "rate = o:GetAnimPlaybackRate(0) through = o:GetAnimPropThrough(0) duration = o:GetDuration(0) "
                "beyond = o:GetAnimWeight(5) negative = o:GetAnimWeight(-1) beyondRate = o:GetAnimPlaybackRate(9)"),
            "");
  // once, forward, rate 1, weight 1, priority 1, from the start, at once
  EXPECT_TRUE(Truth("playing"));
  EXPECT_EQ(Number("weight"), 1.0);
  EXPECT_EQ(Number("priority"), 1.0);
  EXPECT_EQ(Number("rate"), 1.0);
  EXPECT_EQ(Number("through"), 0.0);
  EXPECT_EQ(Number("duration"), 1.0);
  EXPECT_EQ(Number("beyond"), 1.0);
  EXPECT_EQ(Number("negative"), 1.0);
  EXPECT_EQ(Number("beyondRate"), 1.0);
  const frAnimPlaybackNode* node = m_object->SlotNode(0);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Flags() & (kPlayReversed | kPlayFading), 0u);
  EXPECT_TRUE(m_object->SlotAutoStop(0));
  EXPECT_FALSE(m_object->SlotAutoStop(1)) << "loop";
  EXPECT_FALSE(m_object->SlotAutoStop(2)) << "hold";
  m_object->Advance(1.1f, 1.1f);
  ASSERT_EQ(Run("playing = o:IsAnimPlaying(0) weight = o:GetAnimWeight(0) rate = o:GetAnimPlaybackRate(0) "
                "loop = o:IsAnimPlaying(1) held = o:IsAnimPlaying(2)"),
            "");
  EXPECT_FALSE(Truth("playing"));
  EXPECT_EQ(Number("weight"), 0.0) << "a slot without a node";
  EXPECT_EQ(Number("rate"), 0.0);
  EXPECT_TRUE(Truth("loop"));
  EXPECT_TRUE(Truth("held"));
  // fades, weights, direction and stops reach the node
  ASSERT_EQ(Run("o:SetAnimWeight(1, 0.25) o:SetAnimPlaybackRate(1, 2) o:SetPlayDirection(1, false) "
                "w = o:GetAnimWeight(1) r = o:GetAnimPlaybackRate(1) o:DoAnimFade(2, 0, 0.5, true)"),
            "");
  EXPECT_EQ(Number("w"), 0.25);
  EXPECT_EQ(Number("r"), 2.0);
  EXPECT_NE(m_object->SlotNode(1)->Flags() & kPlayReversed, 0u);
  EXPECT_NE(m_object->SlotNode(2)->Flags() & kPlayFading, 0u);
  ASSERT_EQ(Run("o:StopAnimation(1) o:StopAllAnimations() o:DestroyAnimManager()"), "");
  EXPECT_EQ(m_object->AnimRoot(), nullptr);
}

TEST_F(LuaGameObject3DScript, ABackwardNodeCountsItsProportionFromTheEnd) {
  ASSERT_TRUE(m_object->SetModelHandle(1, &m_handle));
  ASSERT_EQ(Run("o:CreateAnimManager(1)"), "");
  ASSERT_TRUE(m_object->SetAnimSlotHandle(0, 7, &m_clip));
  const struct {
    bool forward;
    float position;  // the node's own position after SetAnimPropThrough(0.25)
  } cases[] = {{true, 0.25f}, {false, 0.75f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forward ? "forward" : "backward");
    ASSERT_EQ(Run(std::string("o:PlayAnimation(0, false, 1, ") + (c.forward ? "true" : "false") +
                  ") o:SetAnimPropThrough(0, 0.25) through = o:GetAnimPropThrough(0)"),
              "");
    ASSERT_NE(m_object->SlotNode(0), nullptr);
    EXPECT_EQ(m_object->SlotNode(0)->cursor.position, c.position);
    EXPECT_EQ(Number("through"), 0.25);
    EXPECT_TRUE(m_object->SlotAutoStop(0));
    m_object->Advance(0.5f, 0.5f);  // the clip lasts a second
    ASSERT_NE(m_object->SlotNode(0), nullptr);
    ASSERT_EQ(Run("through = o:GetAnimPropThrough(0)"), "");
    EXPECT_NEAR(Number("through"), 0.75, 1e-6);
    m_object->Advance(0.5f, 0.5f);  // the end of its playing direction stops it
    EXPECT_EQ(m_object->SlotNode(0), nullptr);
    EXPECT_FALSE(m_object->SlotAutoStop(0));
  }
}

TEST_F(LuaGameObject3DScript, SettersKeepWhatScriptsRelyOn) {
  ASSERT_EQ(Run("o:SetProjectsShadow(true) blob = nil"), "");
  EXPECT_EQ(m_object->BlobShadowSize(), 0.3f);
  EXPECT_NE(m_object->ObjectFlags() & LuaGameObject3D::kProjectsShadow, 0u);
  ASSERT_EQ(Run("o:SetProjectsShadow(true, 0)"), "");
  EXPECT_EQ(m_object->BlobShadowSize(), 0.0f);
  ASSERT_EQ(Run("o:SetShadowPriority(300) o:SetShadowCaster(false) o:SetShadowRadiusExtension(0.5)"), "");
  EXPECT_EQ(m_object->ShadowPriority(), 44);
  EXPECT_NE(m_object->ObjectFlags() & LuaGameObject3D::kProjectsShadow, 0u) << "SetShadowCaster does nothing";
  EXPECT_EQ(m_object->ShadowRadiusExtension(), 0.5f);
  ASSERT_EQ(Run("o:SetLayer(300) shown = o:GetLayer() o:SetVisible(false) hidden = o:GetLayer() o:SetVisible(true)"),
            "");
  EXPECT_EQ(Number("shown"), 44.0) << "a signed byte";
  EXPECT_EQ(Number("hidden"), -1.0);
  // the flag methods and their bits
  const struct {
    const char* method;
    uint32_t bit;
  } flags[] = {{"SetFrustumClipping", 0x002}, {"SetPosAndOrientMirroring", 0x004}, {"SetAnimMirroring", 0x008},
               {"BlockRender", 0x010},        {"SetVerticalMirror", 0x020},        {"EnableAnimOffScreen", 0x400}};
  for (const auto& f : flags) {
    ASSERT_EQ(Run(std::string("o:") + f.method + "(true)"), "");
    EXPECT_NE(m_object->ObjectFlags() & f.bit, 0u) << f.method;
    ASSERT_EQ(Run(std::string("o:") + f.method + "(false)"), "");
    EXPECT_EQ(m_object->ObjectFlags() & f.bit, 0u) << f.method;
  }
  // a texture parameter name switches flag 0x4; an empty one clears it
  ASSERT_EQ(Run("o:SetVariableTexture('tDecal', 'Nothing')"), "");
  EXPECT_NE(m_object->Lighting().flags & LuaGameObject3D::kLightTexture, 0u);
  EXPECT_STREQ(m_object->Lighting().textureParameter.CStr(), "tDecal");
  EXPECT_EQ(m_object->Lighting().texture, nullptr);
  ASSERT_EQ(Run("o:SetVariableTexture('', 'Nothing')"), "");
  EXPECT_EQ(m_object->Lighting().flags & LuaGameObject3D::kLightTexture, 0u);
  lua_pushvector3(L, 1, 2, 3);
  lua_setglobal(L, "p");
  ASSERT_EQ(Run("o:SetIrradVolSamplingPos(p) q = o:GetIrradVolSamplingPos() o:SetScale(2) s = o:GetScale() "
                "o:SetPositionAndOrientation(p, orientation.new()) pp, oo = o:GetPositionAndOrientation()"),
            "");
  EXPECT_EQ(Vector("q").z, 3.0f);
  EXPECT_NE(m_object->Lighting().flags & LuaGameObject3D::kLightSamplingPoint, 0u);
  EXPECT_EQ(Number("s"), 2.0);
  EXPECT_EQ(Vector("pp").y, 2.0f);
  EXPECT_EQ(Rows("oo").U.y, 1.0f);
}

TEST_F(LuaGameObject3DScript, ErrorsAndMissingParts) {
  // the two raising methods
  EXPECT_EQ(Run("o:FindBoneByName('Spine')"), "`GameObject3D:Lua_FindBoneByName': no model to work on!");
  EXPECT_EQ(Run("o:SetModel('Tree')"), "SetModel(Tree) failed! Check model has been registered.");
  EXPECT_EQ(Run("o:SetModel()"), "SetModel() failed! Check model has been registered.");
  const std::string longName(600, 'x');
  EXPECT_EQ(Run("o:SetModel('" + longName + "')"), "SetModel(" + longName + ") failed! Check model has been registered.");
  // without a model the rest answers defaults and raises nothing
  ASSERT_EQ(Run("w = o:GetAnimWeight(0) v = o:FindVisibilityFlagByName('Hat') o:ResetVisibilityFlags() "
                "o:SetOverrideVisibilityFlags(0, true) o:PlayAnimation(0) o:StopAnimation(0, 1)"),
            "");
  EXPECT_EQ(Number("w"), 1.0);
  EXPECT_EQ(Number("v"), 65535.0);

  ASSERT_TRUE(m_object->SetModelHandle(1, &m_handle));
  ASSERT_EQ(Run("missing = o:FindBoneByName('Nope') o:CreateAnimManager(1)"), "");
  EXPECT_EQ(Number("missing"), 255.0);
  lua_pushvector3(L, 5, 6, 7);
  lua_setglobal(L, "p");
  // bone indices at or past the bone count answer like 255: zeros, identity
  ASSERT_EQ(Run("o:SetPosition(p) a = o:GetAnimBonePositionFromIdx(1000) b = o:GetAnimBoneWorldPositionFromIdx(1000) "
                "c = o:GetAnimBoneOrientationFromIdx(1000) d, e = o:GetBonePosOrient(1000) "
                "f = o:GetBonePosFromSkeleton(1000) g = o:GetBonePosFromSkeleton(1000, true) "
                "h = o:GetAnimBonePositionFromIdx(1)"),
            "");
  EXPECT_EQ(Vector("a").x, 0.0f);
  EXPECT_EQ(Vector("a").y, 0.0f);
  EXPECT_EQ(Vector("b").x, 5.0f) << "a zero offset carried to the object's position";
  EXPECT_EQ(Rows("c").R.x, 1.0f);
  EXPECT_EQ(Rows("c").U.x, 0.0f);
  EXPECT_EQ(Vector("d").z, 0.0f);
  EXPECT_EQ(Rows("e").F.z, 1.0f);
  EXPECT_EQ(Vector("f").x, 0.0f);
  EXPECT_EQ(Vector("g").z, 7.0f);
  EXPECT_NE(Vector("h").y, 0.0f) << "a real bone has a position";
  // visibility overrides: only indices below the skeleton's flag count
  ASSERT_EQ(Run("o:SetOverrideVisibilityFlags(65535, true) o:SetOverrideVisibilityFlags(100, true)"), "");
  EXPECT_EQ(m_object->AnimRoot()->overrideSet.words[0], 0u);
  EXPECT_EQ(m_object->AnimRoot()->overrideSet.words[3], 0u);
  // the hit methods answer "no hit"
  ASSERT_EQ(Run("h1, h2, h3, h4 = o:RayHitCheck(p, p, 0, true) i1, i2, i3 = o:RayHitCheckID(p, p) "
                "f = o:SphereSweepObject(p, p, 1, 0.75) s1, s2, s3, s4 = o:SphereHitCheck(p, 2, p) "
                "n = o:GetBoneName(0) dir = o:GetPlayDirection(0) "
                "rays, ids = select('#', o:RayHitCheck(p, p, 0)), select('#', o:RayHitCheckID(p, p, false, true)) "
                "texts = h2 == '' and s4 == '' and type(i3) == 'vector3'"),
            "");
  EXPECT_EQ(Number("rays"), 3.0) << "no normal unless asked";
  EXPECT_EQ(Number("ids"), 4.0);
  EXPECT_TRUE(Truth("texts")) << "results in order: name second for a ray, last for a sphere";
  EXPECT_EQ(Number("s3"), 0.0);
  EXPECT_FALSE(Truth("h1"));
  EXPECT_EQ(Vector("h4").x, 0.0f);
  lua_getglobal(L, "h4");
  EXPECT_TRUE(lua_isvector3(L, -1)) << "the fourth result when asked";
  lua_pop(L, 1);
  EXPECT_FALSE(Truth("i1"));
  EXPECT_EQ(Number("i2"), 0.0);
  EXPECT_EQ(Number("f"), 0.75);
  EXPECT_EQ(Vector("s2").y, 6.0f);
  EXPECT_TRUE(Truth("dir"));
  // a dead wrapper does nothing
  m_manager->ReleaseObject(m_object);
  EXPECT_EQ(Run("o:SetPosition(p) o:SetModel('Tree')"), "");
}

TEST_F(LuaGameObject3DDraw, ShadowPassesChooseVisibleCastersByPriority) {
  LuaGameObject3D::RegisterKind();
  {
    ObjectManager manager;
    struct Case {
      int32_t priority;
      bool projects, visible, blocked;
    } const cases[] = {{255, true, true, false}, {300, true, true, false}, {2, true, false, false},
                       {1, true, true, true},    {0, false, true, false}, {10, true, true, false}};
    std::vector<LuaGameObject3D*> objects;
    for (const Case& c : cases) {
      auto* o = static_cast<LuaGameObject3D*>(manager.CreateObject(kObjectKind3D, 0, false, false));
      ASSERT_TRUE(o->SetModelHandle(1, &m_handle));
      o->SetShadowPriority(c.priority);
      o->SetObjectFlag(LuaGameObject3D::kProjectsShadow, c.projects);
      o->SetObjectFlag(LuaGameObject3D::kRenderBlocked, c.blocked);
      if (!c.visible) o->SetFlags(o->Flags() & ~uint32_t(kGameObjectVisible));
      objects.push_back(o);
    }
    GameShadowWorld& world = GameShadowWorld::Instance();
    // the walk meets every 3D object once, in list order
    std::vector<ShadowCaster*> walked;
    for (ShadowCaster* c = world.NextObject3D(nullptr); c; c = world.NextObject3D(c)) walked.push_back(c);
    ASSERT_EQ(walked.size(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(walked[i], static_cast<ShadowCaster*>(objects[i]));
    // of the three that cast, the two with the lowest priority (300 keeps 44)
    CameraViewVolume volume;
    ShadowCaster* out[4] = {};
    ASSERT_EQ(ProjectedShadowSet::ChooseCasters(&world, volume, 1.0f, 2, out), 2u);
    EXPECT_EQ(out[0], static_cast<ShadowCaster*>(objects[5]));
    EXPECT_EQ(out[1], static_cast<ShadowCaster*>(objects[1]));
    // the blob and caster sizes: blob size (0.3 by default) plus the extension
    objects[0]->SetShadowRadiusExtension(0.5f);
    EXPECT_FLOAT_EQ(objects[0]->shadowSize[0] + objects[0]->shadowSize[1], 0.8f);
    EXPECT_EQ(objects[0]->shadowMargin, 0.5f);
    Vec4 offset;
    float radius = 0.0f;
    static_cast<ShadowCaster*>(objects[0])->GetBoundingSphere(&offset, &radius);
    EXPECT_EQ(radius, 1.0f);
    // no bone resolved without a root: the track bone stays unresolved
    objects[0]->SetShadowTrackBone("Head");
    objects[0]->ResolveShadowTrackBone();
    EXPECT_EQ(objects[0]->shadowTrackBone, ShadowCaster::kNoTrackBone);
  }
  EXPECT_EQ(GameShadowWorld::Instance().NextObject3D(nullptr), nullptr) << "no manager, no objects";
  ObjectManager::RegisterKind(kObjectKind3D, nullptr);
}

TEST_F(LuaGameObject3DScript, VisibilityOverridesStayWithinTheSkeletonsFlags) {
  m_model.skeleton = Skeleton(2, 3);  // three visibility flags
  ASSERT_TRUE(m_object->SetModelHandle(1, &m_handle));
  ASSERT_EQ(Run("o:CreateAnimManager(1) o:SetOverrideVisibilityFlags(1, true) o:SetOverrideVisibilityFlags(2, false) "
                "o:SetOverrideVisibilityFlags(3, true) o:SetOverrideVisibilityFlags(65535, true)"),
            "");
  const frAnimManagerRoot* root = m_object->AnimRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->overrideSet.words[0], 0x6u) << "flags 1 and 2 overridden; 3 and 65535 are no flags";
  EXPECT_EQ(root->overrideValues.words[0], 0x2u) << "1 shown, 2 hidden";
  ASSERT_EQ(Run("o:ResetVisibilityFlags()"), "");
  EXPECT_EQ(root->overrideSet.words[0], 0u);
}

namespace {

// Resources by lower-case name, whatever their type.
class NamedSource final : public fResSymbolSource {
 public:
  fResSymbolRecord* Find(const char* name, const char*, uint32_t) override {
    auto it = records.find(name);
    return it == records.end() ? nullptr : it->second;
  }
  void VisitOverlays(fResVisitor*) override {}
  std::map<std::string, fResSymbolRecord*> records;
};

}  // namespace

// The sub-game comes first here: with no script world yet it makes no script
// module of its own.
TEST_F(LuaGameObject3DAnim, NamesReachModelsAndAnimationsThroughTheSubGamesRegistry) {
  RecordingModelRender render;
  NamedSource source;
  source.records = {{"tree", &m_record}, {"walk", &m_clipRecord}};
  LuaSubgame game(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
  ASSERT_NE(game.Assets(), nullptr);
  ASSERT_TRUE(game.Assets()->Register(&source, fString("Tree"), kAssetModel));
  ASSERT_TRUE(game.Assets()->Register(&source, fString("Walk"), kAssetAnimation));
  frLuaInitialise();
  {
    GameLuaEnvironment environment(nullptr);
    lua_State* L = environment.GetState();
    ASSERT_NE(L, nullptr);
    LuaGameObject3D::RegisterKind();
    LuaGameObjectBloomModel::RegisterKind();
    ObjectManager manager;
    auto* o = static_cast<LuaGameObject3D*>(manager.CreateObject(kObjectKind3D, 0, false, false));
    auto* b = static_cast<LuaGameObjectBloomModel*>(manager.CreateObject(kObjectKindBloom, 0, false, false));
    ASSERT_TRUE(o && b);
    o->PushTracked(L);
    lua_setglobal(L, "o");
    b->PushTracked(L);
    lua_setglobal(L, "b");
    auto run = [&](const char* code) {
      std::string error;
      if (luaL_loadbuffer(L, code, std::strlen(code), "=test") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
      }
      return error;
    };
    auto global = [&](const char* name) {
      lua_getglobal(L, name);
      const double value = lua_isboolean(L, -1) ? double(lua_toboolean(L, -1)) : lua_tonumber(L, -1);
      lua_pop(L, 1);
      return value;
    };
    ASSERT_EQ(run("o:SetModel('Tree') o:CreateAnimManager(1) bound = o:SetAnimation(0, 'Walk') "
                  "unbound = o:SetAnimation(0, 'Run') o:SetAnimation(0, 'Walk') o:PlayAnimation(0, true)"),
              "");
    EXPECT_EQ(o->ModelData(), &m_model);
    EXPECT_EQ(global("bound"), 1.0);
    EXPECT_EQ(global("unbound"), 0.0);
    ASSERT_NE(o->SlotNode(0), nullptr);
    EXPECT_EQ(o->SlotNode(0)->clip, static_cast<const AnimationClip*>(m_clip.Data()));
    // the bloom model's own animation, by name, played once and held
    ASSERT_EQ(run("b:SetModel('Tree') b:SetAnimation('Walk', false)"), "");
    ASSERT_NE(b->Node(), nullptr);
    manager.Advance(0.75f, 0.75f);
    manager.Advance(0.75f, 0.75f);
    ASSERT_EQ(run("t = b:GetAnimPropThrough()"), "");
    EXPECT_EQ(global("t"), 1.0) << "the last frame is held";
    EXPECT_NE(b->Node(), nullptr);
    manager.DestroyAll();
    ObjectManager::RegisterKind(kObjectKind3D, nullptr);
    ObjectManager::RegisterKind(kObjectKindBloom, nullptr);
  }
  frLuaShutdown();
}

// ---- a set loaded from an overlay ----

namespace {

// A 3D object over a named two-bone skeleton (hip, knee one unit up it),
// playing clips of sets loaded from real overlays.
class LuaGameObject3DLoadedSet : public AnimTest {
 protected:
  void SetUp() override {
    AnimTest::SetUp();
    Shown().clear();
    m_display = ReportGetDisplay();
    ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                        Shown().push_back(text);
                        return 5;  // Ignore
                      }});
    frAnimInit(&m_handlers);
    animwriter::Skeleton rig;
    rig.bones = {{"hip"}, {"knee", 0, {0, 1, 0}}};
    std::vector<std::string> names;
    m_skeleton = animwriter::RelocateSkeleton(animwriter::StoredSkeleton(rig, names), names);
    m_model.skeleton = m_skeleton;
    m_model.partCount = 1;
    m_record.data = reinterpret_cast<uintptr_t>(&m_model);
    m_handle.MoveTo(&m_record);
  }
  void TearDown() override {
    m_handle = fResHandle();
    frAnimSkeletonReleased(*m_skeleton);
    animwriter::FreeSkeleton(m_skeleton);
    frAnimPurgeUnusedChannels();
    frAnimShutdown();
    ReportSetDisplay(m_display);
    AnimTest::TearDown();
  }

  // What the report display was shown, while the test runs.
  static std::vector<std::string>& Shown() {
    static std::vector<std::string> shown;
    return shown;
  }

  RecordingHandlerSet m_handlers;
  ReportDisplay m_display;
  frAnimHierarchyData* m_skeleton = nullptr;
  frModelData m_model{};
  fResSymbolRecord m_record{};
  fResHandle m_handle;
};

}  // namespace

// A set whose block 0 comes twice loads from the first copy, with one report,
// wherever the second stands: its clip, bound to that copy and never freed
// under it, moves the knee three units up its parent when the object plays
// it (the second copy would move the hip instead).
TEST_F(LuaGameObject3DLoadedSet, ASetWhoseBlockZeroComesTwicePlaysFromTheFirstCopy) {
  animwriter::Clip lift;
  lift.keyCount = 2;
  lift.translation = {1};
  lift.translationBones = {1};
  lift.lookupFirst[0] = 1, lift.lookupLast[0] = 1;
  lift.boneSlots = 2;
  lift.translationKeys = {0, 3, 0, 0, 3, 0};
  const animwriter::Resource set = animwriter::AnimationSet({"hip", "knee"}, {lift});
  overlaywriter::Entry again{0, set.blocks[0]};
  again.data[176] = again.data[177] = 0;  // the translation lookup's bones: the hip alone
  const struct {
    const char* layout;
    size_t at;  // where the second copy goes among blocks 0, 1, 2
  } cases[] = {{"0 0 1 2", 1}, {"0 1 2 0", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    Shown().clear();
    overlaywriter::Overlay o = animwriter::ResourceOverlay("VRAX:AnimationSet:manis", 257, "set", set, {"lift"});
    std::vector<overlaywriter::Entry>& entries = o.parts[0].typeGroups[0].entries;
    entries.insert(entries.begin() + ptrdiff_t(c.at), again);
    fResOverlay* overlay = Load(o, "set");
    ASSERT_EQ(overlay->State(), kOverlayLoaded) << Reports();
    {
      fResHandle clip("lift:mani", overlay);
      ASSERT_NE(clip.Data(), nullptr);
      auto o3 = std::make_unique<LuaGameObject3D>(0x10000, 5, false, false);
      ASSERT_TRUE(o3->SetModelHandle(1, &m_handle));
      o3->CreateAnimManager(1);
      ASSERT_TRUE(o3->SetAnimSlotHandle(0, 7, &clip));
      LuaGameObject3D::PlaybackRecord record;
      record.flags = 0x9;  // loop forward
      o3->PlayAnimSlot(0, record);
      ASSERT_NE(o3->SlotNode(0), nullptr);
      frAnimEndFrame();
      frAnimManagerRoot* root = o3->AnimRoot();
      EXPECT_NEAR(root->bones[root->front][1].row[3].y, 1.0f, 1e-5f) << "the rest pose";
      o3->Advance(0.25f, 0.25f);
      o3->PostAdvance();
      o3->Animate();
      ASSERT_TRUE(root->animated);
      EXPECT_NEAR(root->bones[root->back][0].row[3].y, 0.0f, 1e-5f) << "the hip stays";
      EXPECT_NEAR(root->bones[root->back][1].row[3].y, 3.0f, 1e-5f) << "the knee moves";
    }
    Unload(overlay);
    EXPECT_TRUE(Shown().size() == 1 && Shown()[0].find("Resource set: block 0x0 comes twice") != std::string::npos)
        << ::testing::PrintToString(Shown());
  }
}
