// Model instances: pose bindings shared through their owning list, soft
// states shared through the renderer's map, material bindings and light sets
// counted per slot (see the header).
#include "res/frmodel/frModelInstance.h"

#include <cstring>
#include <new>

#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fRotation.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/frmodel/RenderBindingBlock.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelHierarchyRemap.h"
#include "res/frmodel/frModelRenderer.h"

namespace {

// Bindings of roots that output bone matrices or float tracks live on the
// root; the others share the renderer's list.
frModelPoseBinding** OwningList(frModelRenderer* renderer, frAnimPoseOwner* root) {
  if (root && (root->outputMask & (kPoseOutputBones | kPoseOutputFloats)))
    return reinterpret_cast<frModelPoseBinding**>(&root->bindings);
  return &renderer->BindingList();
}

// A shared state leaves the renderer's map, and a listed one this frame's
// cloth pass, before it goes.
void DestroySoftState(frModelSoftState* state) {
  state->renderer->ForgetSoftState(state);
  delete state;
}

// Count 1; null when memory ran out (nothing is kept then).
frModelSoftState* MakeSoftState(frModelRenderer* renderer, frModelData* model, frAnimPoseOwner* root,
                                frModelInstance* owner) {
  frModelSoftState* state =
      frModelSoftState::Create(model, root, renderer, owner, owner ? kSoftStatePrivate : kSoftStateShared);
  if (state) state->frameStamp = renderer->FrameNumber() - 1;
  return state;
}

}  // namespace

frModelInstance::frModelInstance(frModelRenderer* renderer_, fResSymbolSource* context, frModelData* model_,
                                 frAnimPoseOwner* root_, uint32_t instanceFlags, const frModelMaterialLookup& lookup)
    : world(Mat44Identity()), drawn(Mat44Identity()), previous(Mat44Identity()), renderer(renderer_), model(model_) {
  frAnimHierarchyData* skeleton = model->skeleton.Get();
  bindMatrices = skeleton ? skeleton->matrices.Get() : nullptr;
  registrationStamp = renderer->FrameNumber() - 1;
  snapshotStamp = renderer->PreviousFrameNumber() - 1;
  flags = kModelInstanceNoParentBone | (instanceFlags & 0x7Fu) << kModelInstanceFlagShift;
  if (frModelSetData* set = model->set.Get()) ++set->instanceCount;
  SetAnimRoot(root_);
  BindTextures(context, lookup);
}

frModelInstance::~frModelInstance() {
  ReleaseBindings();
  MemFree(constantsA);
  MemFree(constantsB);
  MemFree(visibilityOverride);
  if (materials) materials->Release();
  if (lightSets) lightSets->Release();
  if (frModelSetData* set = model->set.Get()) --set->instanceCount;
}

void frModelInstance::SetTransform(const Matrix44& m) {
  const __m128 s = _mm_set1_ps(scale);
  for (int r = 0; r < 3; ++r) world.row[r] = Vec4::From(_mm_mul_ps(m.row[r].m(), s));
  world.row[3] = m.row[3];
}

void frModelInstance::ReleaseBindings() {
  frModelPoseBinding** list = OwningList(renderer, root);
  root = nullptr;
  flags &= ~uint32_t(kModelInstanceBoneMatrices);
  if (frModelPoseBinding* b = binding) {
    binding = nullptr;
    if (--b->refCount == 0) {
      for (frModelPoseBinding** at = list; *at; at = &(*at)->next)
        if (*at == b) {
          *at = b->next;
          break;
        }
      renderer->ForgetBinding(b);  // listed this frame, it must not stay on the list
      MemFree(b->lodBoneCounts);
      MemFree(b);
    }
  }
  if (frModelSoftState* s = softState) {
    softState = nullptr;
    if (--s->refCount == 0) DestroySoftState(s);
  }
}

void frModelInstance::SetAnimRoot(frAnimPoseOwner* newRoot) {
  ReleaseBindings();
  frModelPoseBinding** list = OwningList(renderer, newRoot);
  frModelPoseBinding** tail = list;
  for (; *tail; tail = &(*tail)->next)
    if ((*tail)->model == model && (*tail)->bindMatrices == bindMatrices) {
      binding = *tail;
      ++binding->refCount;
      break;
    }
  if (!binding) {
    auto* b = static_cast<frModelPoseBinding*>(MemAlloc(sizeof(frModelPoseBinding)));
    if (b) {
      std::memset(static_cast<void*>(b), 0, sizeof *b);
      b->refCount = 1;
      b->model = model;
      b->bindMatrices = bindMatrices;
      b->root = newRoot;
      frAnimHierarchyData* skeleton = model->skeleton.Get();
      if (newRoot && skeleton && newRoot->hierarchy) {
        b->remap = frModelGetHierarchyRemap(skeleton, newRoot->hierarchy);
        const frModelLod* lods = model->lods.Get();
        uint16_t counts[256];
        const uint32_t n = model->lodCount < 256 ? model->lodCount : 256;
        for (uint32_t i = 0; i < n; ++i) counts[i] = lods[i].boneCount;
        b->lodBoneCounts = frModelRemapLodBoneCounts(b->remap, counts, n);
      }
      if (newRoot && (newRoot->outputMask & kPoseOutputVisibility) && (!b->remap || (b->remap->flags & kRemapFlagsFound)))
        b->flags |= kPoseBindingRootVisibility;
      b->frameStamp = renderer->FrameNumber() - 1;
      b->paletteStamp = renderer->PreviousFrameNumber() - 1;
      *tail = b;
      binding = b;
    }
  }
  root = newRoot;
  if (newRoot && (newRoot->outputMask & kPoseOutputBones)) flags |= kModelInstanceBoneMatrices;

  if (!model->softPartCount) return;
  if (flags & kModelInstanceOwnSoftState) {
    softState = MakeSoftState(renderer, model, newRoot, this);
    return;
  }
  auto& map = renderer->SoftStates();
  frModelSoftState** slot = map.FindOrInsert({uintptr_t(model), uintptr_t(newRoot)});
  if (!slot) return;
  if (*slot) {
    softState = *slot;
    ++softState->refCount;
    return;
  }
  softState = MakeSoftState(renderer, model, newRoot, nullptr);
  if (softState) *slot = softState;
  else map.Erase(map.Find({uintptr_t(model), uintptr_t(newRoot)}));
}

void frModelInstance::SetMaterial(uint32_t slot, fFragmentMaterialInstance* material) {
  if (!materials && !(materials = RenderBindingBlock::Create(model->materialCount))) return;
  materials->Set(slot, material);
}

void frModelInstance::BindTextures(fResSymbolSource* context, const frModelMaterialLookup& lookup) {
  fFragmentRenderLayer* layer = renderer->Layer();
  fNameTable* names = SharedNameTable();
  const frModelMaterialSlot* slots = model->materials.Get();
  if (!layer || !names || !slots) return;
  // Every slot is looked up, an unnamed one too: the rename map may name
  // it, and what finds no material is drawn with the layer's fallback.
  for (uint32_t i = 0; i < model->materialCount; ++i) {
    const char* name = names->GetText(slots[i].name);
    fFragmentMaterialInstance* m = layer->GetMaterialInstanceByName(
        name, context, lookup.layouts, lookup.blocks, lookup.defaultLayout, lookup.defaultBlock, lookup.renames, false);
    if (!m) continue;
    SetMaterial(i, m);
    m->Release();
  }
}

void frModelInstance::SetTextureOverride(uint32_t pass, fFragmentPassClient* lightSet) {
  if (!lightSets && !(lightSets = new (std::nothrow) frModelTextureSet(renderer->Layer()))) return;
  lightSets->SetClient(pass, lightSet);
}

void frModelInstance::TakeSnapshot() {
  previous = snapshotStamp == renderer->PreviousFrameNumber() ? drawn : world;
  drawn = world;
  snapshotStamp = renderer->FrameNumber();
}
