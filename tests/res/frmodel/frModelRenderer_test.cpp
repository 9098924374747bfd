// The model stage through real layer frames: registration records and LOD
// masks, the requests the roots get, motion snapshots, attachments to a
// parent's bone, draw modes, palettes (current and previous), visibility
// through a remap, the skinned-output plan, the frame number's wrap, and
// the cloth pass (shared and private soft states, the frame time's feed).
#include "res/frmodel/frModelRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/device/f3dBuffer.h"
#include "modelstage_fixture.h"
#include "res/frmodel/frModelHierarchyRemap.h"
#include "res/frmodel/frModelVertexLayout.h"
#include "tools/modelsetwriter/ModelSetWriter.h"

namespace {

Matrix44 Translation(float x, float y, float z) { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}}; }

// A quarter turn about z, then a move.
Matrix44 TurnAndMove(float x, float y, float z) { return {{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}}; }

Matrix44 Product(const Matrix44& a, const Matrix44& b) {
  Matrix44 out;
  for (int r = 0; r < 4; ++r) {
    const float* row = &a.row[r].x;
    float v[4];
    for (int c = 0; c < 4; ++c) v[c] = row[0] * (&b.row[0].x)[c] + row[1] * (&b.row[1].x)[c] + row[2] * (&b.row[2].x)[c] + row[3] * (&b.row[3].x)[c];
    out.row[r] = {v[0], v[1], v[2], v[3]};
  }
  return out;
}

void ExpectMatrix(const Matrix44& got, const Matrix44& want) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR((&got.row[r].x)[c], (&want.row[r].x)[c], 1e-5f) << "row " << r << " col " << c;
}

using ModelRenderer = ModelStageTest;
using Requests = std::vector<std::pair<int32_t, uint32_t>>;

TEST_F(ModelRenderer, TwoLodsOfOneInstanceGiveTwoRecordsAndOneBindingMask) {
  frAnimHierarchyData* skeleton = Skeleton(Bones(8));
  frModelData* model = Model({.lodBones = {8, 5, 2}, .parts = {{.mode = 1, .lodMask = 7}}, .skeleton = skeleton});
  TestRoot& root = Root(skeleton);
  frModelInstance* a = Instance(model, &root);
  Frame(
      [&] {
        EXPECT_TRUE(frModelInstance::AddToDrawList(renderer, view, a, 2, ~0u));
        EXPECT_TRUE(frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u));
        EXPECT_FALSE(frModelInstance::AddToDrawList(renderer, view, a, 3, ~0u));  // no such LOD
      },
      [&] {
        const auto& records = renderer->ViewData(view)->Records();
        ASSERT_EQ(records.Count(), 2u);
        EXPECT_EQ(records[0].lod, model->lods.Get() + 2);
        EXPECT_EQ(records[1].lod, model->lods.Get() + 0);
        EXPECT_EQ(records[0].passMask, ~0u);
        EXPECT_EQ(a->binding->lodMask, 0b101u);
        EXPECT_EQ(a->binding->boneCount, 8u);
        EXPECT_EQ(a->binding->drawMode, kModelDrawPalette);
        EXPECT_EQ(root.frameLodMask, 0b101u);
      });
  EXPECT_EQ(root.requests, (Requests{{0, 8}}));
  EXPECT_EQ(renderer->ViewData(view)->Records().Count(), 0u);  // reset at the frame's end
}

TEST_F(ModelRenderer, EachRootIsToldItsLowestLodAndItsBones) {
  frAnimHierarchyData* skeleton = Skeleton(Bones(8));
  frModelData* model = Model({.lodBones = {8, 5, 2}, .parts = {{.mode = 1, .lodMask = 7}}, .skeleton = skeleton});
  TestRoot& far = Root(skeleton);
  TestRoot& carrier = Root(skeleton);  // drawn nowhere: only an attachment asks for its bones
  frModelInstance* a = Instance(model, &far);
  frModelInstance* holder = Instance(model, &carrier);
  frModelInstance* child = Instance(Model({}));
  child->SetParent(holder, 4);
  Frame(
      [&] {
        frModelInstance::AddToDrawList(renderer, view, a, 2, ~0u);
        frModelInstance::AddToDrawList(renderer, view, a, 1, ~0u);
        frModelInstance::AddToDrawList(renderer, view, child, 0, ~0u);
      },
      [] {});
  EXPECT_EQ(far.requests, (Requests{{1, 5}}));
  EXPECT_EQ(carrier.requests, (Requests{{-1, 5}}));
}

TEST_F(ModelRenderer, DrawModesFollowThePartsDrawnAndTheRootsBones) {
  frAnimHierarchyData* skeleton = Skeleton(Bones(4));
  struct Case {
    const char* what;
    std::vector<TestPart> parts;
    uint8_t outputs;
    uint16_t bones;
    uint8_t mode;
    uint32_t matrices;
  };
  const Case cases[] = {
      {"rigid part on bones", {{.mode = 0}}, kPoseOutputBones, 4, kModelDrawPalette, 4},
      {"stored part", {{.mode = 3}}, kPoseOutputBones, 4, kModelDrawStored, 0},
      {"stored and skinned", {{.mode = 3}, {.mode = 2}}, kPoseOutputBones, 4, kModelDrawStored | kModelDrawPalette, 4},
      {"skinned without bone output", {{.mode = 2}}, 0, 4, kModelDrawIdentity, 4},
      {"skinned part of another LOD", {{.mode = 0, .lodMask = 2}, {.mode = 2, .lodMask = 2}}, 0, 0, kModelDrawIdentity, 1},
      {"part of another LOD only", {{.mode = 0, .lodMask = 2}}, kPoseOutputBones, 4, 0, 0},
      {"no bones in the LOD", {{.mode = 1}}, kPoseOutputBones, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRoot& root = Root(skeleton, c.outputs);
    frModelInstance* a = Instance(Model({.lodBones = {c.bones, 1}, .parts = c.parts, .skeleton = skeleton}), &root);
    Frame([&] { frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u); },
          [&] {
            EXPECT_EQ(a->binding->drawMode, c.mode);
            EXPECT_EQ(renderer->PaletteMatricesNeeded(), c.matrices);
            EXPECT_EQ(a->binding->palette != nullptr, c.matrices != 0);
          });
    instances.pop_back();
    delete a;
  }
}

TEST_F(ModelRenderer, AnInstanceNotDrawnLastFrameHasNoMotion) {
  frModelInstance* a = Instance(Model({}));
  const Matrix44 first = Translation(1, 0, 0), second = Translation(2, 0, 0), third = Translation(3, 0, 0);
  auto drawAt = [&](const Matrix44& m) {
    return [&, m] {
      a->SetTransform(m);
      frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u);
    };
  };
  Frame(drawAt(first));
  ExpectMatrix(a->previous, first);  // never drawn before
  ExpectMatrix(a->drawn, first);
  Frame(drawAt(second));
  ExpectMatrix(a->previous, first);
  ExpectMatrix(a->drawn, second);
  Frame([] {});  // a frame without it
  Frame(drawAt(third));
  ExpectMatrix(a->previous, third);
}

TEST_F(ModelRenderer, AnAttachedInstanceUsesTheRestPoseOrWaitsForTheParentsBones) {
  animwriter::Skeleton bones = Bones(3);
  bones.bones[1].translation[1] = 2.0f;  // bone 1 sits 2 up from bone 0, bone 2 another 3
  bones.bones[2].translation[1] = 3.0f;
  frAnimHierarchyData* skeleton = Skeleton(bones);
  // The parent's own draw needs one bone; its child on bone 2 needs three.
  frModelData* parentModel = Model({.lodBones = {1}, .parts = {{.mode = 1}}, .skeleton = skeleton});
  const Matrix44 parentWorld = TurnAndMove(10, 0, 0);
  struct Case {
    const char* what;
    uint8_t outputs;
    bool waits;
  };
  for (const Case& c : {Case{"root without bone output", kPoseOutputVisibility, false},
                        Case{"root with bone output", kPoseOutputBones, true}}) {
    SCOPED_TRACE(c.what);
    TestRoot& root = Root(skeleton, c.outputs);
    root.bones[2] = Translation(0, 7, 0);
    frModelInstance* parent = Instance(parentModel, &root);
    parent->SetTransform(parentWorld);
    frModelInstance* child = Instance(Model({}));
    child->SetParent(parent, 2);
    Frame(
        [&] {
          frModelInstance::AddToDrawList(renderer, view, child, 0, ~0u);  // before its parent
          frModelInstance::AddToDrawList(renderer, view, parent, 0, ~0u);
          EXPECT_EQ(renderer->DeferredAttachments().Count(), c.waits ? 1u : 0u);
        },
        [&] {
          Matrix44 bone;
          if (c.waits) {
            bone = root.bones[2];
          } else {
            skeleton->ComputeRestPoseMatrix(2, bone);
          }
          ExpectMatrix(child->world, Product(bone, parentWorld));
          ExpectMatrix(child->drawn, child->world);
          if (c.waits) {
            EXPECT_EQ(root.frameBoneCount, 3u);  // raised to the parent bone + 1
          }
        });
    EXPECT_EQ(root.requests, (Requests{{0, c.waits ? 3u : 1u}}));
    for (int i = 0; i < 2; ++i) {
      delete instances.back();
      instances.pop_back();
    }
  }
  // Without a parent bone the child takes the parent's world matrix.
  frModelInstance* parent = Instance(parentModel);
  parent->SetTransform(parentWorld);
  frModelInstance* child = Instance(Model({}));
  child->SetParent(parent, 0xFFFF);
  Frame([&] { frModelInstance::AddToDrawList(renderer, view, child, 0, ~0u); });
  ExpectMatrix(child->world, parentWorld);
}

TEST_F(ModelRenderer, PaletteMatrixIsBindTimesTheRemappedRootBoneAndLastFramesStaysPrevious) {
  frAnimHierarchyData* skeleton = Skeleton(Bones(2));
  animwriter::Skeleton rootBones = Bones(3);
  std::swap(rootBones.bones[0].name, rootBones.bones[2].name);  // model bone 0 is root bone 2
  frAnimHierarchyData* hierarchy = Skeleton(rootBones);
  Matrix44* bind = skeleton->matrices.Get();
  bind[0] = TurnAndMove(0, 1, 0);
  bind[1] = Translation(0, 0, 5);
  frModelData* model = Model({.lodBones = {2}, .parts = {{.mode = 1}}, .skeleton = skeleton});
  TestRoot& root = Root(hierarchy);
  root.bones[0] = Translation(100, 0, 0);
  root.bones[1] = TurnAndMove(3, 0, 0);
  root.bones[2] = TurnAndMove(0, 0, 9);
  frModelInstance* a = Instance(model, &root);
  frModelInstance* b = Instance(model, &root);
  ASSERT_NE(a->binding->remap, nullptr);
  Matrix44* firstPalette = nullptr;
  Frame(
      [&] {
        frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u);
        frModelInstance::AddToDrawList(renderer, view, b, 0, ~0u);
      },
      [&] {
        frModelPoseBinding* binding = a->binding;
        EXPECT_EQ(renderer->PaletteMatricesNeeded(), 2u);  // one shared binding
        ASSERT_NE(binding->palette, nullptr);
        ExpectMatrix(binding->palette[0], Product(bind[0], root.bones[2]));
        ExpectMatrix(binding->palette[1], Product(bind[1], root.bones[1]));
        EXPECT_EQ(binding->previousPalette, binding->palette);  // no palette last frame
        firstPalette = binding->palette;
      });
  EXPECT_GE(renderer->PaletteCapacity(), 2u + frModelRenderer::kPaletteSpare);
  EXPECT_EQ(renderer->PaletteCapacity() % frModelRenderer::kPaletteStep, 0u);
  root.bones[2] = Translation(0, 0, 1);
  Frame([&] { frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u); },
        [&] {
          frModelPoseBinding* binding = a->binding;
          EXPECT_EQ(binding->previousPalette, firstPalette);
          EXPECT_NE(binding->palette, firstPalette);  // the other buffer
          ExpectMatrix(binding->previousPalette[0], Product(bind[0], TurnAndMove(0, 0, 9)));
          ExpectMatrix(binding->palette[0], Product(bind[0], root.bones[2]));
        });
}

TEST_F(ModelRenderer, VisibilityComesThroughTheRemapsFlagMap) {
  animwriter::Skeleton modelBones = Bones(1);
  modelBones.visibility = {"hat", "cape", "boots"};
  frAnimHierarchyData* skeleton = Skeleton(modelBones);
  animwriter::Skeleton rootBones = Bones(1);
  rootBones.visibility = {"cape", "hat"};  // no boots
  frAnimHierarchyData* hierarchy = Skeleton(rootBones);
  TestRoot& mapped = Root(hierarchy);
  TestRoot& direct = Root(skeleton);
  mapped.visibilityValues[0] = 7;  // cape
  mapped.visibilityValues[1] = 9;  // hat
  frModelData* model = Model({.lodBones = {1}, .parts = {{.mode = 1}}, .skeleton = skeleton});
  frModelInstance* a = Instance(model, &mapped);
  frModelInstance* b = Instance(model, &direct);
  Frame(
      [&] {
        frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u);
        frModelInstance::AddToDrawList(renderer, view, b, 0, ~0u);
      },
      [&] {
        ASSERT_NE(a->binding->visibility, nullptr);
        EXPECT_EQ(a->binding->visibility[0], 9);
        EXPECT_EQ(a->binding->visibility[1], 7);
        EXPECT_EQ(a->binding->visibility[2], 0);  // not in the root
        EXPECT_EQ(b->binding->visibility, direct.visibilityValues);
      });
}

TEST_F(ModelRenderer, SkinnedOutputGrowsToWholeMebibytesAndPlacesEachPartInLayoutOrder) {
  // Two layouts: plain (serial 0, 20 bytes out) and with a tangent and colour (serial 1, 24 bytes).
  ASSERT_EQ(frModelFindVertexLayout(nullptr, 0x02, nullptr)->serial, 0u);
  ASSERT_EQ(frModelFindVertexLayout(nullptr, 0x16, nullptr)->serial, 1u);
  const TestPart plain{.mode = 2, .vertexCount = 30000, .layoutFlags = 0};
  const TestPart coloured{.mode = 2, .vertexCount = 20000, .layoutFlags = 0x14};
  frModelData* first = Model({.lodBones = {0}, .parts = {coloured, plain, {.mode = 0}}});
  frModelData* second = Model({.lodBones = {0}, .parts = {plain, {.mode = 2, .lodMask = 2, .vertexCount = 9}}});
  frModelInstance* a = Instance(first);
  frModelInstance* b = Instance(second);
  const uint32_t total = 30000 * 20 + 20000 * 24 + 30000 * 20;  // 1,680,000 bytes
  Frame(
      [&] {
        frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u);
        frModelInstance::AddToDrawList(renderer, view, b, 0, ~0u);
      },
      [&] {
        f3dVertexBuffer* buffer = renderer->SkinBuffer();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->ByteSize(), 2u << 20);
        EXPECT_EQ(renderer->SkinBytes(), total);
        const frModelPartPlacement* pa = a->binding->placements;
        const frModelPartPlacement* pb = b->binding->placements;
        ASSERT_NE(pa, nullptr);
        ASSERT_NE(pb, nullptr);
        // Sorted by layout serial, stable: a's plain part, b's plain part, a's coloured part.
        EXPECT_EQ(pa[1].buffer, buffer);
        EXPECT_EQ(pa[1].offset, 0u);
        EXPECT_EQ(pb[0].offset, 600000u);
        EXPECT_EQ(pa[0].offset, 1200000u);
        EXPECT_EQ(pa[2].buffer, nullptr);  // rigid
        EXPECT_EQ(pb[1].buffer, nullptr);  // another LOD
      });
  f3dVertexBuffer* kept = renderer->SkinBuffer();
  Frame([&] { frModelInstance::AddToDrawList(renderer, view, b, 0, ~0u); },
        [&] {
          EXPECT_EQ(renderer->SkinBuffer(), kept);  // big enough: kept
          EXPECT_EQ(renderer->SkinBytes(), 600000u);
          EXPECT_EQ(b->binding->placements[0].offset, 0u);
        });
}

TEST_F(ModelRenderer, APaletteTooLargeToAllocateLeavesTheBindingsWithout) {
  // 1,025 bindings of 65,535 identity matrices pass 2^26 matrices.
  std::vector<frModelInstance*> many;
  for (uint32_t i = 0; i < 1025; ++i) many.push_back(Instance(Model({.lodBones = {65535}, .parts = {{.mode = 2}}})));
  frModelInstance* small = Instance(Model({.lodBones = {3}, .parts = {{.mode = 2}}}));
  Frame(
      [&] {
        for (frModelInstance* i : many) frModelInstance::AddToDrawList(renderer, view, i, 0, ~0u);
      },
      [&] {
        EXPECT_EQ(renderer->PaletteMatricesNeeded(), 1025u * 65535u);
        EXPECT_EQ(renderer->PaletteCapacity(), 0u);
        for (frModelInstance* i : {many.front(), many.back()}) {
          EXPECT_EQ(i->binding->drawMode, 0u);
          EXPECT_EQ(i->binding->palette, nullptr);
        }
      });
  // Refused before asking the heap: no report but the test graph's own.
  for (const std::string& r : reports) EXPECT_NE(r.find("render graph"), std::string::npos) << r;
  // The next frame of a sensible size gets its palette again.
  Frame([&] { frModelInstance::AddToDrawList(renderer, view, small, 0, ~0u); },
        [&] { EXPECT_NE(small->binding->palette, nullptr); });
}

TEST_F(ModelRenderer, TheFrameNumberSkipsZero) {
  frModelInstance* a = Instance(Model({}));
  renderer->SetFrameNumberForTest(0xFFFFFFFEu);
  // The first frame resets at its start and at its end.
  Frame([&] { frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u); });
  EXPECT_EQ(a->registrationStamp, 0xFFFFFFFFu);
  EXPECT_EQ(renderer->PreviousFrameNumber(), 0xFFFFFFFFu);
  EXPECT_EQ(renderer->FrameNumber(), 1u);
  Frame([&] { frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u); });
  EXPECT_EQ(a->registrationStamp, 1u);
  EXPECT_EQ(renderer->FrameNumber(), 2u);
}

TEST_F(ModelRenderer, WithoutAStageSlotNothingRegisters) {
  // The layer holds 4 stages; fill it so a second renderer finds none.
  frModelRenderer* more[4];
  for (auto*& r : more) r = new frModelRenderer(layer);
  EXPECT_EQ(more[2]->Slot(), 3);
  EXPECT_EQ(more[3]->Slot(), -1);
  EXPECT_EQ(more[3]->ViewData(view), nullptr);
  {
    frModelInstance late(more[3], nullptr, Model({}), nullptr, 0);
    EXPECT_FALSE(frModelInstance::AddToDrawList(more[3], view, &late, 0, ~0u));
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("stage table"), std::string::npos) << reports[0];
  for (auto* r : more) delete r;
}

// ---- cloth ----

struct ClothVertex {
  float position[3], tension;
  uint8_t normal[4], tangent[4];
};
static_assert(sizeof(ClothVertex) == kClothVertexSize);

// This frame's vertices of a state's only part, read back from the ring.
std::vector<ClothVertex> ClothOutput(frModelRenderer* renderer, const frModelSoftState* state) {
  const frModelClothRing& ring = renderer->ClothRing();
  std::vector<ClothVertex> out;
  if (!ring.Buffer() || state->slots[0].stepFrame != renderer->FrameNumber()) return out;
  const uint32_t first = ring.Start() + state->slots[0].firstOutput;
  const auto* v = static_cast<const ClothVertex*>(ring.Buffer()->Lock(first, 16, kF3dLockRead));
  if (v) out.assign(v, v + 16);
  ring.Buffer()->Unlock();
  return out;
}

TEST_F(ModelRenderer, ClothIsSharedPerModelAndRootAndAPrivateOneFollowsItsOwner) {
  frAnimHierarchyData* skeleton = Skeleton(Bones(2));
  frModelData* model = ClothModel(skeleton);
  TestRoot& root = Root(skeleton);
  frModelInstance* a = Instance(model, &root);
  frModelInstance* b = Instance(model, &root);
  frModelInstance* own = Instance(model, &root, 1);  // flag bit 16: its own state
  a->SetTransform(Translation(-3, 0, 0));            // a shared state ignores its instances' place
  own->SetTransform(Translation(5, 0, 0));
  ASSERT_NE(a->softState, nullptr);
  ASSERT_EQ(a->softState, b->softState);
  ASSERT_NE(own->softState, nullptr);
  ASSERT_NE(own->softState, a->softState);
  EXPECT_EQ(reports.size(), 0u) << reports[0];  // the cloth passes the checks
  const modelsetwriter::Cloth cloth = modelsetwriter::HangingCloth();
  Frame(
      [&] {
        for (frModelInstance* i : {a, b, own}) frModelInstance::AddToDrawList(renderer, view, i, 0, ~0u);
      },
      [&] {
        ASSERT_EQ(renderer->FrameSoftStates().Count(), 2u);  // each state once
        EXPECT_EQ(renderer->ClothRing().Position() - renderer->ClothRing().Start(), 32u);
        EXPECT_EQ(own->softState->world, &own->world);
        const std::vector<ClothVertex> shared = ClothOutput(renderer, a->softState);
        const std::vector<ClothVertex> mine = ClothOutput(renderer, own->softState);
        ASSERT_EQ(shared.size(), 16u);
        ASSERT_EQ(mine.size(), 16u);
        // The first frame starts from the bind pose: model space for the
        // shared state, the owner's world for the private one.
        for (uint32_t i = 0; i < 16; ++i) {
          const float* p = cloth.particles[cloth.outputs[i].particle].position;
          for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(shared[i].position[k], p[k], 1e-5f) << i;
            EXPECT_NEAR(mine[i].position[k], p[k] + (k == 0 ? 5.0f : 0.0f), 1e-5f) << i;
          }
        }
      });
}

TEST_F(ModelRenderer, TheFramesTimeStepsTheClothAtSixtyHertzUntilTheFeedIsOff) {
  frAnimHierarchyData* skeleton = Skeleton(Bones(2));
  frModelData* model = ClothModel(skeleton);
  TestRoot& root = Root(skeleton);
  frModelInstance* a = Instance(model, &root);
  frModelClothSettings& settings = renderer->ClothSettings();
  const float step = settings.step;
  const modelsetwriter::Cloth cloth = modelsetwriter::HangingCloth();
  struct Case {
    const char* name;
    float time;         // given before the frame; < 0: none given
    bool drawn, feed;
    float accumulator;  // set directly before the frame; < 0: left as it is
    uint32_t steps;
    float left;  // in steps
    int moved;   // the simulated particles against the last frame: 0 same, 1 moved, -1 not checked
  };
  const Case cases[] = {
      {"a long first frame: three steps, but a restart", 0.06f, true, true, -1, 3, 0, -1},
      {"less than a step", 0.01f, true, true, -1, 0, 0.6f, 0},
      {"the rest of a step", 0.01f, true, true, -1, 1, 0.2f, 1},
      {"a second's frame is clamped to three steps", 1.0f, true, true, -1, 3, 0, 1},
      {"no time given", -1, true, true, -1, 0, 0, 0},
      {"time with no cloth drawn is not kept", 0.05f, false, true, -1, 0, 0, -1},
      {"drawn again: a restart", 0.02f, true, true, -1, 1, 0.2f, -1},
      {"feed off", 0.05f, true, false, -1, 0, 0.2f, 0},
      {"feed off, five steps set directly", 0.05f, true, false, 5 * step, 3, 0, 1},
  };
  std::vector<ClothVertex> last;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.feed = c.feed;
    if (c.accumulator >= 0) settings.accumulator = c.accumulator;
    if (c.time >= 0) renderer->SetFrameTime(c.time);
    const uint32_t before = renderer->ClothSteps();
    std::vector<ClothVertex> out;
    Frame(
        [&] {
          if (c.drawn) frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u);
        },
        [&] { out = c.drawn ? ClothOutput(renderer, a->softState) : std::vector<ClothVertex>{}; });
    if (c.drawn) {
      EXPECT_EQ(renderer->ClothSteps(), c.steps);
    } else {
      EXPECT_EQ(renderer->ClothSteps(), before) << "no cloth pass";
    }
    EXPECT_NEAR(settings.accumulator / step, c.left, 1e-3f);
    if (c.moved >= 0) {
      ASSERT_EQ(out.size(), 16u);
      ASSERT_EQ(last.size(), 16u);
      bool moved = false;
      for (uint32_t i = 0; i < 16; ++i)
        if (cloth.outputs[i].particle >= cloth.animated) moved |= std::memcmp(out[i].position, last[i].position, 12) != 0;
      EXPECT_EQ(moved, c.moved == 1);
    }
    last = out;
  }
}

TEST_F(ModelRenderer, AStateDroppedAfterItsRegistrationLeavesTheFrame) {
  frAnimHierarchyData* skeleton = Skeleton(Bones(2));
  frModelData* model = ClothModel(skeleton);
  TestRoot& root = Root(skeleton);
  Instance(model, &root);  // keeps the pose binding alive
  frModelInstance* own = Instance(model, &root, 1);
  Frame(
      [&] {
        frModelInstance::AddToDrawList(renderer, view, own, 0, ~0u);
        own->SetAnimRoot(&root);  // its listed state goes, a new one comes
      },
      [&] {
        EXPECT_EQ(renderer->FrameSoftStates().Count(), 0u);
        EXPECT_EQ(renderer->FrameSoftInstances().Count(), 0u);
      });
  ASSERT_NE(own->softState, nullptr);
  Frame([&] { frModelInstance::AddToDrawList(renderer, view, own, 0, ~0u); },
        [&] { EXPECT_EQ(ClothOutput(renderer, own->softState).size(), 16u); });
}

}  // namespace
