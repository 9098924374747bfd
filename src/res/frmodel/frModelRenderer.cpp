// The model stage's frame: registration, resolution of the poses the frame
// needs, attachments, visibility, palettes and the skinned-output plan (see
// the header).
#include "res/frmodel/frModelRenderer.h"

#include <xmmintrin.h>

#include <cstring>
#include <new>
#include <utility>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentView.h"
#include "core/fkernel/JobList.h"
#include "core/runtime/fMemory.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelHierarchyRemap.h"
#include "res/frmodel/frModelVertexLayout.h"

namespace {

const Matrix44 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

uint32_t LowestBit(uint32_t mask) { return uint32_t(__builtin_ctz(mask)); }

// bind x bone for row vectors: rows 0-2 of bind as directions, row 3 as a point.
inline void BindTimesBone(const Matrix44& bind, const Matrix44& bone, Matrix44& out) {
  const __m128 r0 = bone.row[0].m(), r1 = bone.row[1].m(), r2 = bone.row[2].m(), r3 = bone.row[3].m();
  for (int r = 0; r < 4; ++r) {
    const __m128 v = bind.row[r].m();
    __m128 s = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(v, v, 0x00), r0), _mm_mul_ps(_mm_shuffle_ps(v, v, 0x55), r1));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(v, v, 0xAA), r2));
    if (r == 3) s = _mm_add_ps(s, r3);
    _mm_store_ps(&out.row[r].x, s);
  }
}

Matrix44 RowsTimes(const Matrix44& rows, const Matrix44& m) {
  Matrix44 out;
  for (int r = 0; r < 4; ++r) out.row[r] = Mat44TransformVec4(rows.row[r], m);
  return out;
}

uint32_t RoundUp(uint32_t n, uint32_t step) { return (n + step - 1) / step * step; }

}  // namespace

// ---- per-pass and per-view data ----

frModelPassData::frModelPassData(frModelRenderer* renderer, fFragmentPass* pass) : fFragmentPassStageData(renderer, pass) {
  m_link.Init(this);
}

frModelPassData::~frModelPassData() { m_link.Unlink(); }

frModelViewData::frModelViewData(frModelRenderer* renderer, fFragmentView* view)
    : fFragmentViewStageData(renderer, view), m_lastBuild(renderer->FrameNumber() - 1) {
  m_link.Init(this);
}

frModelViewData::~frModelViewData() { m_link.Unlink(); }

// ---- the stage ----

frModelRenderer::frModelRenderer(fFragmentRenderLayer* layer) : fFragmentStage(layer, "Model") {
  m_views.Init(nullptr);
  m_passes.Init(nullptr);
  m_device = layer->DrawContext().Device();
  if (m_device) m_device->AddRef();
  m_context = layer->DrawContext().EffectContext();
  if (m_context) m_context->AddRef();
  if (Slot() != -1) layer->AttachStage(this);
  if (m_device) m_clothRing.Declare(m_device);
}

frModelRenderer::~frModelRenderer() {
  ResetFrame();
  MemFree(m_palettes[0]);
  MemFree(m_palettes[1]);
  m_clothRing.Release();
  for (f3dVertexBuffer* b : m_skinBuffers) b->Release();
  if (Slot() != -1) Layer()->DetachStage(this);
  if (m_device) m_device->Release();
  if (m_context) m_context->Release();
}

void frModelRenderer::PassAdded(fFragmentPass* pass) {
  if (Slot() == -1 || pass->StageTable()[Slot()]) return;
  if (auto* data = new (std::nothrow) frModelPassData(this, pass)) data->m_link.InsertBefore(&m_passes);
}

void frModelRenderer::PassRemoved(fFragmentPass* pass) {
  if (Slot() == -1) return;
  fFragmentPassStageData* data = pass->StageTable()[Slot()];
  if (data && data->Stage() == this) delete data;
}

void frModelRenderer::ViewAdded(fFragmentView* view) {
  if (Slot() == -1 || view->StageData(Slot())) return;
  if (auto* data = new (std::nothrow) frModelViewData(this, view)) data->m_link.InsertBefore(&m_views);
}

void frModelRenderer::ViewRemoved(fFragmentView* view) { delete ViewData(view); }

frModelViewData* frModelRenderer::ViewData(fFragmentView* view) const {
  fFragmentViewStageData* data = view->StageData(Slot());
  return data && data->Stage() == this ? static_cast<frModelViewData*>(data) : nullptr;
}

// ---- registration ----

void frModelRenderer::ListRoot(frAnimPoseOwner* root) {
  if (root->frameStamp == m_frameNumber) return;
  root->frameStamp = m_frameNumber;
  root->frameLodMask = 0;
  root->frameBoneCount = 0;
  root->frameNext = nullptr;
  if (m_rootTail) m_rootTail->frameNext = root;
  else m_rootHead = root;
  m_rootTail = root;
}

void frModelRenderer::ListBinding(frModelPoseBinding* binding) {
  if (binding->frameStamp == m_frameNumber) return;
  binding->frameStamp = m_frameNumber;
  binding->lodMask = 0;
  binding->frameNext = nullptr;
  if (m_bindingTail) m_bindingTail->frameNext = binding;
  else m_bindingHead = binding;
  m_bindingTail = binding;
}

bool frModelInstance::AddToDrawList(frModelRenderer* renderer, fFragmentView* view, frModelInstance* instance,
                                    uint32_t lod, uint32_t passMask) {
  frModelViewData* data = renderer->ViewData(view);
  // LOD masks are 16 bits wide.
  if (!data || lod >= instance->model->lodCount || lod >= 16) return false;
  if (!data->Records().PushBack({instance, instance->model->lods.Get() + lod, passMask})) return false;
  const uint32_t frame = renderer->FrameNumber();
  const uint32_t bit = 1u << lod;

  if (frModelSoftState* soft = instance->softState) {
    if (soft->frameStamp != frame) {
      soft->frameStamp = frame;
      soft->lodMask = bit;
      renderer->FrameSoftStates().PushBack(soft);
      renderer->FrameSoftInstances().PushBack(instance);
    } else {
      soft->lodMask |= bit;
    }
  }

  frModelPoseBinding* binding = instance->binding;
  if (instance->registrationStamp == frame) {
    if (binding) binding->lodMask |= bit;
    return true;
  }
  instance->registrationStamp = frame;
  if (instance->root) renderer->ListRoot(instance->root);
  if (binding) {
    renderer->ListBinding(binding);
    binding->lodMask |= bit;
  }

  if (frModelInstance* parent = instance->parent) {
    const uint32_t bone = instance->ParentBone();
    frAnimPoseOwner* parentRoot = parent->root;
    if (bone != kModelInstanceNoParentBone && parentRoot && (parentRoot->outputMask & kPoseOutputBones)) {
      // A parent registered after its child must still get this request.
      renderer->ListRoot(parentRoot);
      if (parentRoot->frameBoneCount < bone + 1) parentRoot->frameBoneCount = uint16_t(bone + 1);
      renderer->DeferredAttachments().PushBack(instance);
      return true;
    }
    const frAnimHierarchyData* skeleton = parent->model->skeleton.Get();
    if (bone != kModelInstanceNoParentBone && skeleton && bone < skeleton->boneCount) {
      Matrix44 rest;
      skeleton->ComputeRestPoseMatrix(uint8_t(bone), rest);
      instance->world = RowsTimes(rest, parent->world);
    } else {
      instance->world = parent->world;
    }
  }
  instance->TakeSnapshot();
  return true;
}

// ---- the frame ----

void frModelRenderer::BeginFrame() {
  if (!m_resetDone) ResetFrame();
  m_resetDone = 0;
  m_frameOpen = 1;
}

void frModelRenderer::ResolveFrame() {
  m_frameOpen = 0;
  uint32_t needed = 0;
  for (frModelPoseBinding* b = m_bindingHead; b; b = b->frameNext) {
    const frModelData* model = b->model;
    const uint32_t mask = b->lodMask;
    const uint32_t lod = mask ? LowestBit(mask) : 0;
    const uint32_t bones = lod < model->lodCount ? model->lods.Get()[lod].boneCount : 0;
    b->boneCount = uint16_t(bones);
    bool stored = false, palette = false, skinned = false;
    const frModelPart* parts = model->parts.Get();
    for (uint32_t p = 0; p < model->partCount; ++p) {
      const uint32_t mode = parts[p].Mode();
      const bool drawn = (parts[p].lodMask & mask) != 0;
      stored |= drawn && mode == 3;
      palette |= drawn && mode <= 2;
      skinned |= mode == 2;
    }
    frAnimPoseOwner* root = b->root;
    if (!bones || !root || !(root->outputMask & kPoseOutputBones)) stored = palette = false;
    uint8_t drawMode = uint8_t((stored ? kModelDrawStored : 0) | (palette ? kModelDrawPalette : 0));
    if (!stored && !palette && skinned) drawMode = kModelDrawIdentity;
    b->drawMode = drawMode;
    if (drawMode & kModelDrawPalette) needed += bones ? bones : 1;
    if (root) {
      root->frameLodMask |= uint16_t(mask);
      const uint32_t request = b->lodBoneCounts ? b->lodBoneCounts[lod] : bones;
      if (root->frameBoneCount < request) root->frameBoneCount = uint16_t(request);
    }
  }
  // The roots take the bone count; which LOD asked does not change their work.
  for (frAnimPoseOwner* root = m_rootHead; root; root = root->frameNext) root->RequestBones(root->frameBoneCount);
  m_paletteNeeded = needed;
}

void frModelRenderer::Prepare() {
  m_enabled = 1;
  ResolveAttachments();
  if (m_frameSoftStates.Count()) {
    // Time only counts while cloth is drawn: a model that comes back starts
    // from its pose anyway.
    m_cloth.Feed(m_clothTime);
    UpdateCloth();
  }
  m_clothTime = 0.0f;
  if (!m_enabled) return;
  ResolveVisibility();
  BuildPalettes();
  ScheduleSkinning();
}

void frModelRenderer::ResolveAttachments() {
  for (frModelInstance* instance : m_deferred) {
    const frModelInstance* parent = instance->parent;
    const frAnimPoseOwner* root = parent ? parent->root : nullptr;
    const uint32_t bone = instance->ParentBone();
    if (root && root->currentBones && root->hierarchy && bone < root->hierarchy->boneCount)
      instance->world = RowsTimes(root->currentBones[bone], parent->world);
    instance->TakeSnapshot();
  }
  m_deferred.Clear();
}

void frModelRenderer::ResolveVisibility() {
  fFragmentArena& arena = Layer()->Arena();
  for (frModelPoseBinding* b = m_bindingHead; b; b = b->frameNext) {
    if (!(b->flags & kPoseBindingRootVisibility)) continue;
    const frAnimPoseOwner* root = b->root;
    const uint8_t* values = root ? root->currentVisibility : nullptr;
    const uint16_t* map = b->remap ? b->remap->visibilityMap : nullptr;
    const frAnimHierarchyData* skeleton = b->model->skeleton.Get();
    if (!map || !skeleton) {
      b->visibility = values;
      continue;
    }
    const uint32_t n = skeleton->visibilityCount;
    const uint32_t available = values && root->hierarchy ? root->hierarchy->visibilityCount : 0;
    auto* out = static_cast<uint8_t*>(arena.Allocate(RoundUp(n ? n : 1, 4), 4));
    if (!out) continue;
    for (uint32_t i = 0; i < n; ++i) out[i] = map[i] < available ? values[map[i]] : 0;
    b->visibility = out;
  }
}

void frModelRenderer::BuildPalettes() {
  std::swap(m_palettes[0], m_palettes[1]);
  std::swap(m_paletteCapacity[0], m_paletteCapacity[1]);
  bool ok = true;
  if (m_paletteNeeded) {
    // Spare matrices after the used ones keep any 8-bit bone index inside the buffer.
    const uint64_t required = uint64_t(m_paletteNeeded) + kPaletteSpare;
    if (required >= kPaletteLimit) {
      ok = false;
    } else if (m_paletteCapacity[0] < required) {
      MemFree(m_palettes[0]);
      const uint32_t want = uint32_t(required) > m_paletteCapacity[1] ? uint32_t(required) : m_paletteCapacity[1];
      const uint32_t capacity = RoundUp(want, kPaletteStep);
      m_palettes[0] = static_cast<Matrix44*>(MemAllocAligned(16, size_t(capacity) * sizeof(Matrix44), 0));
      m_paletteCapacity[0] = m_palettes[0] ? capacity : 0;
      ok = m_palettes[0] != nullptr;
    }
  }
  Matrix44* next = m_palettes[0];
  for (frModelPoseBinding* b = m_bindingHead; b; b = b->frameNext) {
    if (!(b->drawMode & kModelDrawPalette) || !ok) {
      if (b->drawMode & kModelDrawPalette) b->drawMode = 0;
      b->palette = b->previousPalette = nullptr;
      continue;
    }
    const uint32_t count = b->boneCount ? b->boneCount : 1;
    Matrix44* palette = next;
    next += count;
    if (b->drawMode & 4) {
      for (uint32_t i = 0; i < count; ++i) palette[i] = kIdentity;
    } else {
      const frAnimPoseOwner* root = b->root;
      const Matrix44* bones = root->currentBones;
      const uint32_t rootBones = bones && root->hierarchy ? root->hierarchy->boneCount : 0;
      const frAnimHierarchyData* skeleton = b->model->skeleton.Get();
      const uint32_t bindCount = b->bindMatrices && skeleton ? skeleton->boneCount : 0;
      const uint8_t* map = b->remap ? b->remap->boneMap : nullptr;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t source = map ? map[i] : i;
        const Matrix44& bone = source < rootBones ? bones[source] : kIdentity;
        BindTimesBone(i < bindCount ? b->bindMatrices[i] : kIdentity, bone, palette[i]);
      }
    }
    b->previousPalette = b->paletteStamp == m_previousFrameNumber && b->palette ? b->palette : palette;
    b->palette = palette;
    b->paletteStamp = m_frameNumber;
  }
}

void frModelRenderer::ScheduleSkinning() {
  for (frModelPoseBinding* b = m_bindingHead; b; b = b->frameNext) b->placements = nullptr;
  fFragmentArena& arena = Layer()->Arena();
  const uint64_t layouts2 = 2ull * frModelVertexLayoutCount();
  fFragmentRadixState sort;
  sort.Begin(fFragmentKeyBits(layouts2 * layouts2));
  const bool motion = m_flags & 1;
  frModelSkinNode* block = nullptr;
  uint32_t used = kSkinNodesPerBlock, nodes = 0;
  uint64_t total = 0;
  for (frModelPoseBinding* b = m_bindingHead; b; b = b->frameNext) {
    if (!b->drawMode) continue;
    const frModelPart* parts = b->model->parts.Get();
    for (uint32_t p = 0; p < b->model->partCount; ++p) {
      const frModelVertexLayout* layout = parts[p].layout.Get();
      if (parts[p].Mode() != 2 || !(parts[p].lodMask & b->lodMask) || !layout) continue;
      if (used == kSkinNodesPerBlock) {
        block = static_cast<frModelSkinNode*>(arena.Allocate(kSkinNodesPerBlock * sizeof(frModelSkinNode), 16));
        if (!block) break;
        used = 0;
      }
      frModelSkinNode* node = block + used++;
      node->key = layout->serial;
      node->binding = b;
      node->part = p;
      sort.Add(node);
      total += uint64_t(parts[p].vertexCount) * (motion ? layout->outputStrideMotion : layout->outputStride);
      ++nodes;
    }
  }
  m_skinBytes = 0;
  if (!nodes) return;
  frModelSkinNode* list = static_cast<frModelSkinNode*>(RadixSortDrawList(sort));
  // Sizes past 32 bits cannot be placed; the parts then get no buffer.
  f3dVertexBuffer* buffer = nullptr;
  if (total <= 0xFFFFFFFFull - kSkinBufferStep) {
    buffer = SkinBuffer();
    if (!buffer || buffer->ByteSize() < total) {
      if (buffer) buffer->Release();
      m_skinBuffers.Clear();
      buffer = m_device ? m_device->CreateVertexBuffer(nullptr, RoundUp(uint32_t(total), kSkinBufferStep), kF3dUsageDynamic)
                        : nullptr;
      if (buffer && !m_skinBuffers.PushBack(buffer)) {
        buffer->Release();
        buffer = nullptr;
      }
    }
    m_skinBytes = uint32_t(total);
  }
  uint32_t offset = 0;
  for (frModelSkinNode* n = list; n; n = static_cast<frModelSkinNode*>(n->next)) {
    frModelPoseBinding* b = n->binding;
    const uint32_t partCount = b->model->partCount;
    if (!b->placements) {
      b->placements = static_cast<frModelPartPlacement*>(arena.Allocate(partCount * sizeof(frModelPartPlacement), 8));
      if (!b->placements) continue;
      std::memset(static_cast<void*>(b->placements), 0, partCount * sizeof(frModelPartPlacement));
    }
    const frModelPart& part = b->model->parts.Get()[n->part];
    const frModelVertexLayout* layout = part.layout.Get();
    b->placements[n->part] = {buffer, buffer ? offset : 0, 0};
    offset += part.vertexCount * (motion ? layout->outputStrideMotion : layout->outputStride);
  }
  m_skinSync = QueueSkinJobs(list);
}

void frModelRenderer::UpdateCloth() {
  m_cloth.frame = m_frameNumber;
  m_cloth.previousFrame = m_previousFrameNumber;
  // A private state simulates in its owner's world space with its bind
  // matrices; a shared one in model space with the skeleton's.
  for (frModelSoftState* state : m_frameSoftStates)
    if (const frModelInstance* owner = state->owner) {
      state->world = &owner->world;
      state->bindMatrices = owner->bindMatrices;
    }
  m_clothSteps = frModelClothUpdate(m_cloth, m_frameSoftStates.begin(), m_frameSoftStates.Count(), m_clothRing, m_device);
}

void frModelRenderer::ForgetSoftState(frModelSoftState* state) {
  if (!state->owner) {
    auto at = m_softStates.Find({uintptr_t(state->model), uintptr_t(state->root)});
    if (at != m_softStates.end() && at->value == state) m_softStates.Erase(at);
  }
  if (state->frameStamp != m_frameNumber) return;
  for (uint32_t i = 0; i < m_frameSoftStates.Count(); ++i)
    if (m_frameSoftStates[i] == state) {
      m_frameSoftStates.EraseRange(&m_frameSoftStates[i], &m_frameSoftStates[i] + 1);
      m_frameSoftInstances.EraseRange(&m_frameSoftInstances[i], &m_frameSoftInstances[i] + 1);
      return;
    }
}

void frModelRenderer::ForgetBinding(frModelPoseBinding* binding) {
  if (binding->frameStamp != m_frameNumber) return;
  frModelPoseBinding* before = nullptr;
  for (frModelPoseBinding* b = m_bindingHead; b; before = b, b = b->frameNext) {
    if (b != binding) continue;
    (before ? before->frameNext : m_bindingHead) = b->frameNext;
    if (m_bindingTail == b) m_bindingTail = before;
    return;
  }
}

void frModelRenderer::UnlockSkinBuffers() {
  if (!m_skinLocked) return;
  for (f3dVertexBuffer* b : m_skinBuffers) b->Unlock();
  m_skinLocked = false;
}

void frModelRenderer::WaitForJobs() {
  JobList* jobs = Layer()->Jobs();
  if (m_skinSync) {
    if (jobs) jobs->Wait(m_skinSync, 1);
    m_skinSync = 0;
    UnlockSkinBuffers();
  }
  if (m_clothSync) {
    if (jobs) jobs->Wait(m_clothSync, 1);
    m_clothSync = 0;
    m_clothRing.Unlock();
  }
}

void frModelRenderer::ResetFrame() {
  if (m_resetDone) return;
  m_resetDone = 1;
  for (fFragmentLink* l = m_views.next; l != &m_views; l = l->next) static_cast<frModelViewData*>(l->object)->m_records.Clear();
  m_rootHead = m_rootTail = nullptr;
  m_bindingHead = m_bindingTail = nullptr;
  m_frameSoftStates.Clear();
  m_frameSoftInstances.Clear();
  // Attachments a frame registered but never prepared must not outlive it.
  m_deferred.Clear();
  m_paletteNeeded = 0;
  m_previousFrameNumber = m_frameNumber;
  if (++m_frameNumber == 0) m_frameNumber = 1;
}
