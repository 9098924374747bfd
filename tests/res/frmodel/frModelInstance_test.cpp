// Model instances: pose bindings shared per (model, bind table) on the root's
// or the renderer's list, soft states shared per (model, root) or private,
// the transform's scale, light-set overrides, material slots bound by name,
// and what construction and destruction count.
#include "res/frmodel/frModelInstance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/fFragment/FragmentMaterial.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "core/runtime/StricmpStringMap.h"
#include "core/runtime/fName.h"
#include "modelstage_fixture.h"
#include "res/frmodel/RenderBindingBlock.h"
#include "res/frmodel/frModelHierarchyRemap.h"
#include "tools/fragmentwriter/FragmentWriter.h"

namespace {

class ModelInstance : public ModelStageTest {
 protected:
  void Destroy(frModelInstance* i) {
    instances.erase(std::find(instances.begin(), instances.end(), i));
    delete i;
  }
  static uint32_t ListLength(frModelPoseBinding* head) {
    uint32_t n = 0;
    for (; head; head = head->next) ++n;
    return n;
  }
  static frModelPoseBinding* RootList(frAnimPoseOwner& root) { return static_cast<frModelPoseBinding*>(root.bindings); }
};

TEST_F(ModelInstance, ConstructionCountsTheSetAndStampsTheFrameBefore) {
  frAnimHierarchyData* skeleton = Skeleton(Bones(2));
  frModelData* model = Model({.skeleton = skeleton});
  frModelInstance* a = Instance(model, nullptr, 0x41);
  EXPECT_EQ(model->set.Get()->instanceCount, 1u);
  EXPECT_EQ(a->bindMatrices, skeleton->matrices.Get());
  EXPECT_EQ(a->scale, 1.0f);
  EXPECT_EQ(a->registrationStamp, renderer->FrameNumber() - 1);
  EXPECT_EQ(a->snapshotStamp, renderer->PreviousFrameNumber() - 1);
  EXPECT_EQ(a->Flags(), 0xFFFFu | 0x41u << 16);  // no parent bone, the seven flags, no bone output
  frModelInstance* b = Instance(Model({}));  // no skeleton: no bind table
  EXPECT_EQ(b->bindMatrices, nullptr);
  Destroy(a);
  EXPECT_EQ(model->set.Get()->instanceCount, 0u);
}

TEST_F(ModelInstance, InstancesOfOneModelAndRootShareABindingFreedWithTheLast) {
  frAnimHierarchyData* skeleton = Skeleton(Bones(3));
  frModelData* model = Model({.lodBones = {3}, .skeleton = skeleton});
  TestRoot& root = Root(skeleton);
  frModelInstance* a = Instance(model, &root);
  frModelInstance* b = Instance(model, &root);
  ASSERT_NE(a->binding, nullptr);
  EXPECT_EQ(a->binding, b->binding);
  EXPECT_EQ(a->binding->refCount, 2u);
  EXPECT_EQ(RootList(root), a->binding);  // bones out: the root's list
  EXPECT_EQ(renderer->BindingList(), nullptr);
  EXPECT_EQ(a->binding->root, &root);
  EXPECT_TRUE(a->Flags() & kModelInstanceBoneMatrices);
  Destroy(a);
  ASSERT_EQ(RootList(root), b->binding);
  EXPECT_EQ(b->binding->refCount, 1u);
  Destroy(b);
  EXPECT_EQ(RootList(root), nullptr);
}

TEST_F(ModelInstance, RootlessInstancesShareOneBindingOnTheRenderersList) {
  frModelData* model = Model({});
  frModelData* other = Model({});
  frModelInstance* a = Instance(model);
  frModelInstance* b = Instance(model);
  frModelInstance* c = Instance(other);
  EXPECT_EQ(a->binding, b->binding);
  EXPECT_NE(a->binding, c->binding);
  EXPECT_EQ(ListLength(renderer->BindingList()), 2u);
  EXPECT_EQ(renderer->BindingList(), a->binding);  // appended in order
  EXPECT_EQ(a->binding->root, nullptr);
  Destroy(a);
  Destroy(b);
  EXPECT_EQ(renderer->BindingList(), c->binding);
}

TEST_F(ModelInstance, ABindingFreedAfterItsRegistrationLeavesTheFramesList) {
  frModelInstance* a = Instance(Model({}));
  frModelInstance* b = Instance(Model({}));
  frModelInstance* c = Instance(Model({}));
  for (frModelInstance* i : {a, b, c}) renderer->ListBinding(i->binding);
  auto frameList = [&] {
    std::vector<frModelPoseBinding*> listed;
    for (frModelPoseBinding* f = renderer->FrameBindings(); f; f = f->frameNext) listed.push_back(f);
    return listed;
  };
  frModelPoseBinding* kept = a->binding;
  Destroy(b);  // the middle of the list
  EXPECT_EQ(frameList(), std::vector<frModelPoseBinding*>({kept, c->binding}));
  Destroy(c);  // its tail: a later listing joins after the one left
  frModelInstance* d = Instance(Model({}));
  renderer->ListBinding(d->binding);
  EXPECT_EQ(frameList(), std::vector<frModelPoseBinding*>({kept, d->binding}));
}

TEST_F(ModelInstance, SetAnimRootWithTheSameRootFindsTheHeldBindingElseMakesOne) {
  frAnimHierarchyData* skeleton = Skeleton(Bones(2));
  frModelData* model = Model({.skeleton = skeleton});
  TestRoot& root = Root(skeleton);
  frModelInstance* a = Instance(model, &root);
  frModelInstance* b = Instance(model, &root);
  frModelPoseBinding* shared = a->binding;
  a->SetAnimRoot(&root);
  EXPECT_EQ(a->binding, shared);
  EXPECT_EQ(shared->refCount, 2u);
  Destroy(b);
  a->SetAnimRoot(&root);  // the only holder: released, then made again
  ASSERT_NE(a->binding, nullptr);
  EXPECT_EQ(a->binding->refCount, 1u);
  EXPECT_EQ(ListLength(RootList(root)), 1u);
  a->SetAnimRoot(nullptr);  // detached: a root-less binding on the renderer's list
  EXPECT_EQ(RootList(root), nullptr);
  EXPECT_EQ(renderer->BindingList(), a->binding);
  EXPECT_FALSE(a->Flags() & kModelInstanceBoneMatrices);
}

TEST_F(ModelInstance, RootsWithoutBonesOrTracksShareTheFirstBindingWithItsRoot) {
  frAnimHierarchyData* skeleton = Skeleton(Bones(2));
  frModelData* model = Model({.skeleton = skeleton});
  TestRoot& first = Root(skeleton, kPoseOutputVisibility);
  TestRoot& second = Root(skeleton, kPoseOutputVisibility);
  frModelInstance* a = Instance(model, &first);
  frModelInstance* b = Instance(model, &second);
  EXPECT_EQ(a->binding, b->binding);
  EXPECT_EQ(b->binding->root, &first);
  EXPECT_EQ(renderer->BindingList(), a->binding);
  EXPECT_EQ(b->AnimRoot(), &second);
  EXPECT_FALSE(b->Flags() & kModelInstanceBoneMatrices);
}

TEST_F(ModelInstance, ABindingTakesTheRemapAndVisibilityFromTheRoot) {
  animwriter::Skeleton modelBones = Bones(2);
  modelBones.visibility = {"hat"};
  frAnimHierarchyData* skeleton = Skeleton(modelBones);
  animwriter::Skeleton rootBones = Bones(3);
  std::swap(rootBones.bones[0].name, rootBones.bones[2].name);  // bone0 lives at index 2
  rootBones.visibility = {"cape", "hat"};
  frAnimHierarchyData* hierarchy = Skeleton(rootBones);
  frModelData* model = Model({.lodBones = {2, 1}, .skeleton = skeleton});
  struct Case {
    const char* what;
    frAnimHierarchyData* rootHierarchy;
    uint8_t outputs;
    bool remapped, visibility;
  };
  for (const Case& c : {Case{"same skeleton", skeleton, 7, false, true},
                        Case{"another hierarchy", hierarchy, 7, true, true},
                        Case{"no visibility output", skeleton, kPoseOutputBones, false, false}}) {
    SCOPED_TRACE(c.what);
    TestRoot& root = Root(c.rootHierarchy, c.outputs);
    frModelInstance* a = Instance(model, &root);
    ASSERT_NE(a->binding, nullptr);
    EXPECT_EQ(a->binding->remap != nullptr, c.remapped);
    EXPECT_EQ((a->binding->flags & kPoseBindingRootVisibility) != 0, c.visibility);
    if (c.remapped) {
      EXPECT_EQ(a->binding->remap, frModelGetHierarchyRemap(skeleton, hierarchy));
      ASSERT_NE(a->binding->lodBoneCounts, nullptr);  // bone0 needs the root's bones 0-2
      EXPECT_EQ(a->binding->lodBoneCounts[0], 3u);
      EXPECT_EQ(a->binding->lodBoneCounts[1], 3u);
    }
    EXPECT_EQ(a->binding->frameStamp, renderer->FrameNumber() - 1);
    EXPECT_EQ(a->binding->paletteStamp, renderer->PreviousFrameNumber() - 1);
    Destroy(a);
  }
}

TEST_F(ModelInstance, SoftStatesAreSharedPerModelAndRootOrKeptPrivate) {
  frAnimHierarchyData* skeleton = Skeleton(Bones(2));
  frModelData* model = Model({.softParts = 2, .particles = 5, .skeleton = skeleton});
  TestRoot& root = Root(skeleton);
  TestRoot& other = Root(skeleton);
  frModelInstance* a = Instance(model, &root);
  frModelInstance* b = Instance(model, &root);
  frModelInstance* c = Instance(model, &other);
  frModelInstance* own = Instance(model, &root, 1);  // flag bit 16: a private state
  ASSERT_NE(a->softState, nullptr);
  EXPECT_EQ(a->softState, b->softState);
  EXPECT_NE(a->softState, c->softState);
  EXPECT_NE(own->softState, a->softState);
  const frModelSoftState& shared = *a->softState;
  EXPECT_EQ(shared.refCount, 2u);
  EXPECT_EQ(shared.flags, kSoftStateShared);
  EXPECT_EQ(shared.owner, nullptr);
  EXPECT_EQ(shared.constraintScale, 1.0f);
  EXPECT_EQ(shared.tensionScale, 1.0f);
  EXPECT_EQ(own->softState->flags, kSoftStatePrivate);
  EXPECT_EQ(own->softState->owner, own);
  EXPECT_EQ(renderer->SoftStates().Count(), 2u);  // (model, root) and (model, other)
  for (uint32_t p = 0; p < 2; ++p) {
    ASSERT_NE(shared.slots[p].current, nullptr);
    EXPECT_NE(shared.slots[p].previous, nullptr);
    shared.slots[p].current[4] = Vec4{1, 2, 3, 4};  // five particles of 16 bytes each
    shared.slots[p].previous[4] = Vec4{1, 2, 3, 4};
  }
  Destroy(a);
  EXPECT_EQ(b->softState->refCount, 1u);
  Destroy(b);
  Destroy(own);
  EXPECT_EQ(renderer->SoftStates().Count(), 1u);
  Destroy(c);
  EXPECT_EQ(renderer->SoftStates().Count(), 0u);
}

TEST_F(ModelInstance, SetTransformScalesTheAxisRowsAndKeepsTheTranslation) {
  frModelInstance* a = Instance(Model({}));
  a->scale = 2.0f;
  Matrix44 m = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 1}}};
  a->SetTransform(m);
  const float expected[4][4] = {{2, 4, 6, 8}, {10, 12, 14, 16}, {18, 20, 22, 24}, {13, 14, 15, 1}};
  for (int r = 0; r < 4; ++r) {
    const float* row = &a->world.row[r].x;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(row[c], expected[r][c]) << r << "," << c;
  }
}

TEST_F(ModelInstance, SetTextureOverrideStartsFromEveryPassDefaultThenReplacesOneSlot) {
  std::vector<fFragmentPassClient*> defaults;
  for (uint32_t p = 0; p < layer->PassCount(); ++p) {
    defaults.push_back(new fFragmentPassClient(layer, p));
    layer->Pass(p)->SetDefaultClient(defaults.back());
  }
  auto* light = new fFragmentPassClient(layer, 2);
  frModelInstance* a = Instance(Model({}));
  EXPECT_EQ(a->lightSets, nullptr);
  a->SetTextureOverride(2, light);
  ASSERT_NE(a->lightSets, nullptr);
  for (uint32_t p = 0; p < kFragmentMaxPasses; ++p) {
    SCOPED_TRACE(p);
    fFragmentPassClient* want = p == 2 ? light : p < defaults.size() ? defaults[p] : nullptr;
    EXPECT_EQ(a->lightSets->Client(p), want);
  }
  // Caller, pass and table hold the defaults; the replaced one went back down.
  EXPECT_EQ(defaults[0]->RefCount(), 3u);
  EXPECT_EQ(defaults[2]->RefCount(), 2u);
  EXPECT_EQ(light->RefCount(), 2u);
  a->SetTextureOverride(2, nullptr);
  EXPECT_EQ(light->RefCount(), 1u);
  Destroy(a);
  EXPECT_EQ(defaults[0]->RefCount(), 2u);
  light->Release();
  for (uint32_t p = 0; p < layer->PassCount(); ++p) layer->Pass(p)->SetDefaultClient(nullptr);
  for (fFragmentPassClient* d : defaults) EXPECT_EQ(d->Release(), 0u);
}

// The layer's materials come from a loaded overlay: "stone", "moss" and
// "plain", the last also the layer's fallback material.
class ModelInstanceMaterials : public ModelInstance {
 protected:
  void SetUp() override {
    ModelInstance::SetUp();
    fResInitialise();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_host = std::filesystem::temp_directory_path() / (std::string("kitmodelmaterials_") + info->name());
    std::filesystem::remove_all(m_host);
    std::filesystem::create_directories(m_host);
    std::string kit = "C:" + m_host.string() + "/";
    for (char& c : kit) c = c == '/' ? '\\' : c;
    g_fResManager->SetRootFolder(fString(kit.c_str()));
    ASSERT_TRUE(RegisterFragmentMaterialType(layer));
    auto material = [](const char* name, const char* text) {
      fragmentwriter::Material m;
      m.name = name, m.effect = "Plain", m.materialName = text;
      return m;
    };
    std::string error;
    ASSERT_TRUE(overlaywriter::Write(fragmentwriter::RenderOverlay({}, {material("stone", "StoneMat"),
                                                                        material("moss", "MossMat"),
                                                                        material("plain", "PlainMat")}),
                                     (m_host / "materials").string(), &error))
        << error;
    g_fResManager->Lock();
    m_materials = fResCreateOverlay(fString("materials"), nullptr);
    m_materials->Load(fString(), -86400.0f);
    g_fResManager->Unlock();
    layer->SetDefaultMaterial(0, fResHandle("plain:fgm", m_materials));
  }
  void TearDown() override {
    // Instances hold material instances, which hold the materials' data.
    for (frModelInstance* i : instances) delete i;
    instances.clear();
    layer->SetDefaultMaterial(0, fResHandle());
    g_fResManager->Lock();
    m_materials->Unload();
    g_fResManager->Unlock();
    m_materials->Release();
    UnregisterFragmentMaterialType();
    fResShutdown();
    std::filesystem::remove_all(m_host);
    ModelInstance::TearDown();
  }
  // A model whose material slots carry the names.
  frModelData* SlottedModel(const std::vector<const char*>& names) {
    frModelData* model = Model({});
    auto* slots = static_cast<frModelMaterialSlot*>(MemAllocAligned(16, names.size() * sizeof(frModelMaterialSlot), 0));
    blocks.push_back(slots);
    fNameTable* table = SharedNameTable();
    for (size_t i = 0; i < names.size(); ++i) slots[i] = {table->Intern(names[i], table->Hash(names[i]), true), 0, 0};
    model->materials = slots;
    model->materialCount = uint16_t(names.size());
    return model;
  }
  static fFragmentMaterialInstance* Entry(frModelInstance* instance, uint32_t i) {
    return static_cast<fFragmentMaterialInstance*>(instance->materials->Entries()[i]);
  }

  fResOverlay* m_materials = nullptr;
  std::filesystem::path m_host;
};

TEST_F(ModelInstanceMaterials, EachSlotHoldsWhatItsNameFindsTheFallbackWhenNothing) {
  EXPECT_EQ(Instance(Model({}))->materials, nullptr);  // no slots: no block
  StricmpStringMap renames;
  *renames["Rock"] = "moss";
  frModelMaterialLookup lookup;
  lookup.renames = &renames;
  frModelData* model = SlottedModel({"stone", "nosuch", "", "rock"});
  instances.push_back(new frModelInstance(renderer, m_materials, model, nullptr, 0, lookup));
  frModelInstance* a = instances.back();
  ASSERT_NE(a->materials, nullptr);
  ASSERT_EQ(a->materials->EntryCount(), 4u);
  const char* expected[] = {"StoneMat", "PlainMat", "PlainMat", "MossMat"};
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_NE(Entry(a, i), nullptr) << i;
    EXPECT_STREQ(Entry(a, i)->NameText().CStr(), expected[i]) << i;
  }
  // The lookups' own references are gone: the block holds the only ones,
  // the fallback's once per slot that fell back.
  EXPECT_EQ(Entry(a, 1), Entry(a, 2));
  EXPECT_EQ(Entry(a, 0)->RefCount(), 1u);
  EXPECT_EQ(Entry(a, 1)->RefCount(), 2u);
  // Binding again keeps the block and finds the same instances.
  RenderBindingBlock* block = a->materials;
  fFragmentMaterialInstance* stone = Entry(a, 0);
  a->BindTextures(m_materials, lookup);
  EXPECT_EQ(a->materials, block);
  EXPECT_EQ(Entry(a, 0), stone);
  EXPECT_EQ(stone->RefCount(), 1u);
  // A second instance of the model shares the material instances; the first
  // one's going releases its references.
  instances.push_back(new frModelInstance(renderer, m_materials, model, nullptr, 0, lookup));
  EXPECT_EQ(Entry(instances.back(), 0), stone);
  EXPECT_EQ(stone->RefCount(), 2u);
  Destroy(a);
  EXPECT_EQ(stone->RefCount(), 1u);
}

}  // namespace
