// The model stage's drawing half: the skinning queue, one sorted draw list
// per (view, pass) and the packet draws. A packet's key is a mixed-radix
// number whose digits are, from the lowest, vertex layout, technique in its
// bucket, light set and bucket (x 2, + 1 for soft parts), so one radix sort
// gives both the bucket order and the fewest state changes inside a bucket.
#include <cstring>
#include <new>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxCamera.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentView.h"
#include "core/fkernel/JobList.h"
#include "core/fres/fResRecordReader.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fRotation.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/frmodel/RenderBindingBlock.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelHierarchyRemap.h"
#include "res/frmodel/frModelRenderer.h"
#include "res/frmodel/frModelSkinJob.h"
#include "res/frmodel/frModelVertexLayout.h"

namespace {

constexpr uint16_t kPartStrips = 0x20;
constexpr uint16_t kPartBatchVisibility = 0x40;
constexpr uint16_t kPartFaceSorted = 0x100;
constexpr uint32_t kPacketChunkBytes = 2048;
constexpr float kPackedNormalScale = 2.007874f;  // b x 2.007874 / 255 - 1 for packed bytes b
const Vec4 kDefaultMaterialConstant = {16.0f, 16.0f, 0.0f, 0.0f};

bool LodLoaded(const frModelLod& lod) { return (lod.stream & kModelLodLoaded) != 0; }

// The entries of a binding's palette this frame (one when its LOD has no bones).
uint32_t PaletteLength(const frModelPoseBinding& binding) { return binding.boneCount ? binding.boneCount : 1u; }

// Whether bones [first, first + count) of a batch run, through the part's bone
// table when it has one, all lie inside the binding's palette. The file's bone
// numbers are checked against the table at load; the palette is this frame's.
bool BonesInPalette(const frModelPoseBinding& binding, const uint8_t* table, uint32_t first, uint32_t count) {
  const uint32_t length = PaletteLength(binding);
  if (!table) return uint64_t(first) + count <= length;
  for (uint32_t i = first; i < first + count; ++i)
    if (table[i] >= length) return false;
  return true;
}

// The value a batch's visibility flag has this frame: 1 for a batch without
// a flag (or one the skeleton does not have).
uint32_t BatchValue(const frModelBatch& batch, const uint8_t* visibility, uint32_t visibilityCount) {
  if (batch.visibilityFlag == 0xFFFF || batch.visibilityFlag >= visibilityCount) return 1;
  return visibility[batch.visibilityFlag];
}

// The part's batch table inside its stream's CPU copy; false when it has none
// or it does not fit. The table lies at whatever byte its offset names, so
// batches are read as copies.
class BatchTable {
 public:
  explicit BatchTable(const frModelPart& part) {
    const frModelStream* stream = part.stream.Get();
    const uint8_t* copy = stream ? stream->cpu.Get() : nullptr;
    if (copy && part.batchCount)
      fResSpan{copy, stream->cpuBytes}.Sub(part.batchTable, uint64_t(part.batchCount) * sizeof(frModelBatch), 1,
                                          &m_table);
  }
  explicit operator bool() const { return m_table.data != nullptr; }
  frModelBatch operator[](uint32_t i) const {
    frModelBatch batch{};
    m_table.Load(i, &batch);
    return batch;
  }

 private:
  fResSpan m_table;
};

uint32_t VisibilityCount(const frModelData* model) {
  const frAnimHierarchyData* skeleton = model->skeleton.Get();
  return skeleton ? skeleton->visibilityCount : 0;
}

Matrix44 RowsTimes(const Matrix44& rows, const Matrix44& m) {
  Matrix44 out;
  for (int r = 0; r < 4; ++r) out.row[r] = Mat44TransformVec4(rows.row[r], m);
  return out;
}

// Packets come from the frame arena in chunks, none allocated per packet.
class PacketSource {
 public:
  explicit PacketSource(fFragmentArena& arena) : m_arena(arena) {}
  frModelDrawPacket* Take() {
    if (m_left == 0) {
      m_next = static_cast<frModelDrawPacket*>(m_arena.Allocate(kPacketChunkBytes, 64));
      if (!m_next) return nullptr;
      m_left = kPacketChunkBytes / sizeof(frModelDrawPacket);
    }
    --m_left;
    return m_next++;
  }

 private:
  fFragmentArena& m_arena;
  frModelDrawPacket* m_next = nullptr;
  uint32_t m_left = 0;
};

// The light set, technique and effect pass of a run of packets: each change
// is applied once, and the pass again after any change or a failed apply.
struct PacketPassState {
  bool first = true, applied = false;
  fFragmentPassClient* light = nullptr;
  fFragmentPassBinding* tech = nullptr;

  // False when the packet's pass does not apply (the packet is skipped).
  bool Apply(fFragmentDrawContext& dc, const frModelDrawPacket* packet, bool changed) {
    if (first || packet->lightSet != light) {
      light = packet->lightSet;
      dc.ApplyLightSet(light);
      dc.ApplyLightSetTextures(light);
      changed = true;
    }
    if (first || packet->technique != tech) {
      tech = packet->technique;
      tech->ApplyParameters();
      changed = true;
    }
    first = false;
    if (changed || !applied) {
      f3dxEffect* effect = tech->Effect();
      if (effect) effect->Context()->SetCurrent(effect, 0);
      applied = effect && EffectApplyPass(effect, 0);
    }
    return applied;
  }
};

// Object register 0's z and w: how the vertex shader unpacks normals (packed
// bytes while packets draw, plain floats otherwise).
void SetNormalDecode(fFragmentDrawContext& dc, float scale, float bias) {
  Vec4 decode = dc.ObjectRegisters()[0];
  decode.z = scale;
  decode.w = bias;
  dc.SetObjectRegister(0, decode);
}

// A packet's material constants (object registers 1 and 2). An instance
// without constants of its own takes the defaults, set once for a run of such
// instances (`defaults` tells whether they are set).
void SetMaterialConstants(fFragmentDrawContext& dc, const frModelInstance& instance, uint32_t slot, bool& defaults) {
  if (instance.constantsA || instance.constantsB) {
    dc.SetObjectRegister(1, instance.constantsA ? instance.constantsA[slot] : kDefaultMaterialConstant);
    dc.SetObjectRegister(2, instance.constantsB ? instance.constantsB[slot] : kDefaultMaterialConstant);
    defaults = false;
  } else if (!defaults) {
    dc.SetObjectRegister(1, kDefaultMaterialConstant);
    dc.SetObjectRegister(2, kDefaultMaterialConstant);
    defaults = true;
  }
}

// What the packet draws leave behind for the stages after them: plain normals,
// the default constants, no hardware skinning and no index or vertex streams.
void RestoreDrawState(fFragmentDrawContext& dc, f3dDevice* device) {
  SetNormalDecode(dc, 1.0f, 0.0f);
  dc.SetObjectRegister(1, kDefaultMaterialConstant);
  dc.SetObjectRegister(2, kDefaultMaterialConstant);
  dc.SetHardSkinningEnabled(0);
  device->SetIndices(nullptr, 0);
  device->SetStreamSource(0, nullptr, 0, nullptr);
  device->SetStreamSource(1, nullptr, 0, nullptr);
}

}  // namespace

// ---- the skinning queue ----

uint32_t frModelRenderer::QueueSkinJobs(frModelSkinNode* list) {
  JobList* jobs = Layer()->Jobs();
  if (!list) return 0;
  if (!jobs) return 0;  // nothing can skin: no part is marked queued
  const bool motion = (m_flags & 1) != 0;
  f3dVertexBuffer* current = nullptr;
  uint8_t* base = nullptr;
  uint32_t queued = 0;
  for (frModelSkinNode* n = list; n; n = static_cast<frModelSkinNode*>(n->next)) {
    frModelPoseBinding* b = n->binding;
    const frModelData* model = b->model;
    const frModelPart& part = model->parts.Get()[n->part];
    // CPU-skinned parts are listed first; the walk ends at the first other one.
    if (part.Mode() != 2) break;
    frModelPartPlacement* place = b->placements ? &b->placements[n->part] : nullptr;
    if (!place) continue;
    f3dVertexBuffer* buffer = place->buffer;
    if (buffer != current) {
      current = buffer;
      base = buffer ? static_cast<uint8_t*>(buffer->Lock(0, buffer->Count(), 3)) : nullptr;
      if (base) m_skinLocked = true;
    }
    // Only a LOD whose stream is loaded has stored vertices to skin.
    bool loaded = false;
    const frModelLod* lods = model->lods.Get();
    for (uint32_t l = 0; l < model->lodCount && l < 16; ++l)
      loaded |= ((part.lodMask & b->lodMask) >> l & 1u) && LodLoaded(lods[l]);
    if (!base || !loaded) continue;  // no output this frame: the part draws no packet
    frModelSkinPartInput in{};
    in.part = &part;
    in.output = base + place->offset;
    in.bones = b->palette;
    in.previousBones = motion ? b->previousPalette : nullptr;
    const frAnimPoseOwner* root = b->root;
    const frModelHierarchyRemap* remap = b->remap;
    if (root && (root->outputMask & kPoseOutputFloats) && root->currentFloats &&
        (!remap || (remap->flags & kRemapMemberKeysFound))) {
      in.weights = root->currentFloats;
      in.weightCount = root->hierarchy ? root->hierarchy->floatTrackCount : 0;
      if (remap && remap->memberKeyMap) {
        in.indexMap = remap->memberKeyMap;
        const frAnimHierarchyData* skeleton = model->skeleton.Get();
        in.indexMapCount = skeleton ? skeleton->floatTrackCount : 0;
      }
    }
    if (!in.bones || frModelQueuePartSkinJobs(jobs, in) == 0) continue;
    place->queued = 1;
    ++queued;
  }
  if (!queued) {
    // No sync point will be waited for: nothing else would unlock the buffer.
    UnlockSkinBuffers();
    return 0;
  }
  return jobs->InsertSyncPoint();
}

void frModelRenderer::WaitForSkinning() {
  if (!m_skinSync) return;
  if (JobList* jobs = Layer()->Jobs()) jobs->Wait(m_skinSync, 0);
  m_skinSync = 0;
  UnlockSkinBuffers();
}

// ---- the draw list ----

void frModelRenderer::BuildDrawList(fFragmentView* view, fFragmentPass* pass) {
  m_pending = nullptr;
  if (!m_enabled) return;
  frModelViewData* data = ViewData(view);
  if (!data) return;
  const uint32_t p = pass->Index();
  const uint64_t B = pass->NumberedBucketCount(), S = pass->ClientCount(), T = pass->MaxBindingCount();
  const uint64_t L = frModelVertexLayoutCount();
  // The lowest digit holds a layout serial (doubled for hardware skinning) or
  // a soft format serial, whichever range is wider.
  const uint64_t softFormats = frModelSoftFormatCount();
  const uint64_t D0 = 2 * L > softFormats ? 2 * L : softFormats;
  const uint64_t R = 2 * B * S * T * D0;
  if (!R) return;
  if (R > 0xFFFFFFFFull) {
    fERROR("frModel", "pass %u: %llu draw keys do not fit 32 bits; no models drawn", p, (unsigned long long)R);
    return;
  }
  fFragmentArena& arena = Layer()->Arena();
  PacketSource packets(arena);
  fFragmentRadixState sort;
  sort.Begin(fFragmentKeyBits(R));
  const uint32_t digit0 = uint32_t(D0), t = uint32_t(T), s = uint32_t(S);
  const uint32_t bit = pass->MaskBit();
  bool faceSorted = false;

  for (const frModelDrawRecord& record : data->Records()) {
    if (!(record.passMask & bit)) continue;
    frModelInstance* instance = record.instance;
    const frModelData* model = instance->model;
    const frModelLod& lod = *record.lod;
    if (!LodLoaded(lod)) continue;
    if (!instance->lightSets && !(instance->lightSets = new (std::nothrow) frModelTextureSet(Layer()))) continue;
    fFragmentPassClient* client = instance->lightSets->Client(p);
    if (!client || client->Number() < 0 || uint32_t(client->Number()) >= s) continue;
    const uint32_t light = uint32_t(client->Number());
    RenderBindingBlock* block = instance->materials;
    if (!block) continue;
    const uint32_t header = block->Header();
    const uint32_t entries = block->EntryCount();
    const frModelPoseBinding* binding = instance->binding;
    const uint8_t* visibility = instance->visibilityOverride ? instance->visibilityOverride
                                                             : binding ? binding->visibility : nullptr;
    const uint32_t visibilityCount = VisibilityCount(model);
    const frModelDrawEntry* drawEntries = model->drawEntries.Get();
    const frModelMaterialSlot* slots = model->materials.Get();
    const uint8_t* alternatives = model->alternatives.Get();
    const uint32_t extraForHardware =
        (instance->flags & kModelInstanceBoneMatrices) ? uint32_t(L) : 0;

    // The technique of material entry `index` for the pass, with its numbers checked.
    auto technique = [&](uint32_t index) -> fFragmentPassBinding* {
      if (index >= entries) return nullptr;
      auto* material = static_cast<fFragmentMaterialInstance*>(block->Entries()[index]);
      fFragmentPassBinding* tech = material ? material->Binding(p) : nullptr;
      if (!tech || tech->Number() >= t || !tech->Bucket()) return nullptr;
      const int32_t order = tech->Bucket()->OrderNumber();
      return order >= 0 && uint64_t(order) < B ? tech : nullptr;
    };
    auto add = [&](fFragmentPassBinding* tech, uint32_t d0, uint32_t softBit, uint16_t slot, uint8_t variant,
                   const void* part) {
      frModelDrawPacket* packet = packets.Take();
      if (!packet) return;
      const uint32_t bucketDigit = 2 * uint32_t(tech->Bucket()->OrderNumber()) + softBit;
      packet->key = d0 + digit0 * (tech->Number() + t * (light + s * bucketDigit));
      packet->instance = instance;
      packet->technique = tech;
      packet->lightSet = client;
      packet->bucketDigit = bucketDigit;
      packet->materialSlot = slot;
      packet->variant = variant;
      packet->part = part;
      sort.Add(packet);
    };

    const uint32_t sets = (header & (1u << 30)) ? 2 : 1;
    for (uint32_t set = 0; set < sets; ++set) {
      const uint32_t setBase = set ? ((header >> 16) & 0x3FFF) : 0;
      for (uint32_t e = lod.partFirst; e < lod.partEnd && e < model->drawEntryCount; ++e) {
        const frModelDrawEntry& entry = drawEntries[e];
        if (entry.part >= model->partCount || entry.materialSlot >= model->materialCount) continue;
        const frModelPart& part = model->parts.Get()[entry.part];
        const frModelVertexLayout* layout = part.layout.Get();
        if (!layout) continue;
        // A CPU-skinned part whose output was not made this frame shows nothing.
        if (part.Mode() == 2) {
          const frModelPartPlacement* place = binding && binding->placements ? &binding->placements[entry.part] : nullptr;
          if (!place || !place->buffer || !place->queued) continue;
        }
        uint32_t c = 1;
        const BatchTable batches(part);
        if (visibility && batches && (part.flags & kPartBatchVisibility)) {
          uint32_t bits = 0;
          for (uint32_t i = 0; i < part.batchCount; ++i) {
            const uint32_t value = BatchValue(batches[i], visibility, visibilityCount);
            if (value < 32) bits |= 1u << value;
          }
          c = set ? ((bits >> 1) ? 1u : 0u) : bits >> 1;
        }
        const uint32_t d0 = layout->serial + (part.Mode() == 1 ? extraForHardware : 0);
        for (uint32_t m = 0; c >> m; ++m) {
          if (!((c >> m) & 1)) continue;
          uint32_t slot = entry.materialSlot;
          if (m) {
            const int32_t at = int32_t(slots[slot].alternativesEnd & 0x7F) - int32_t(m);
            if (!alternatives || at < 0) continue;
            slot = alternatives[at];
            if (slot >= model->materialCount) continue;
          }
          const uint32_t index = set ? setBase + ((header & (1u << 31)) ? 0 : slot) : slot;
          fFragmentPassBinding* tech = technique(index);
          if (!tech) continue;
          add(tech, d0, 0, uint16_t(slot), uint8_t(m + 1), &part);
          faceSorted |= (part.flags & kPartFaceSorted) != 0;
        }
      }
      for (uint32_t e = lod.softFirst; e < lod.softEnd && e < model->drawEntryCount; ++e) {
        const frModelDrawEntry& entry = drawEntries[e];
        if (entry.part >= model->softPartCount || entry.materialSlot >= model->materialCount) continue;
        const frModelSoftPart& soft = model->softParts.Get()[entry.part];
        const frModelSoftFormat* format = soft.format.Get();
        if (!format) continue;
        const uint32_t index = set ? setBase + ((header & (1u << 31)) ? 0 : entry.materialSlot) : entry.materialSlot;
        fFragmentPassBinding* tech = technique(index);
        if (!tech) continue;
        add(tech, format->serial, 1, entry.materialSlot, 0, &soft);
      }
    }

    if (faceSorted) {
      f3dxCamera& camera = view->camera;
      if (camera.dirty & f3dxCamera::kDirtyView) camera.UpdateView();
      const Vec4 axis = {camera.view.row[0].z, camera.view.row[1].z, camera.view.row[2].z, 0.0f};
      uint32_t face = 0;
      float best = -1.0f, bestDot = 0.0f;
      for (uint32_t r = 0; r < 3; ++r) {
        const Vec4& row = instance->world.row[r];
        const float dot = axis.x * row.x + axis.y * row.y + axis.z * row.z;
        const float size = dot < 0 ? -dot : dot;
        if (size > best) best = size, bestDot = dot, face = r;
      }
      if (bestDot < 0) face += 3;
      instance->flags = (instance->flags & 0x00FFFFFFu) | (face << kModelInstanceViewIndexShift);
      faceSorted = false;
    }
  }

  auto* list = static_cast<frModelDrawPacket*>(RadixSortDrawList(sort));
  // Packets of depth-sorted buckets (numbered first) go to their buckets.
  const uint32_t sortedDigits = 2 * pass->SortedBucketCount();
  while (list && list->bucketDigit < sortedDigits) {
    frModelDrawPacket* packet = list;
    list = packet->Next();
    auto* item = static_cast<frModelBucketItem*>(arena.Allocate(sizeof(frModelBucketItem), 8));
    if (!item) continue;
    const frModelInstance* instance = packet->instance;
    const frModelData* model = instance->model;
    const Vec4& at = instance->world.row[3];
    const float bias = packet->materialSlot < model->materialCount
                           ? float(model->materials.Get()[packet->materialSlot].depthBias)
                           : 0.0f;
    item->next = nullptr;
    item->zero[0] = item->zero[1] = 0;
    item->keyHolder = &item->key;
    item->draw = &m_drawCallback;
    item->object = nullptr;
    item->packet = packet;
    item->key = ComputeDepthSortKey(model->centre[0] + at.x, model->centre[1] + at.y, model->centre[2] + at.z,
                                    model->radius, &view->camera, bias);
    fFragmentBucket::DepthChain& chain = packet->technique->Bucket()->Depth();
    if (chain.head) chain.tail->next = item;
    else chain.head = item;
    chain.tail = item;
  }
  m_pending = list;
  data->m_lastBuild = m_frameNumber;
}

// ---- drawing ----

void frModelRenderer::DrawBucket(fFragmentView* view, fFragmentPass*, fFragmentBucket* bucket) {
  if (!m_enabled || !m_pending || bucket->OrderNumber() < 0) return;
  const uint32_t t = 2 * uint32_t(bucket->OrderNumber());
  while (m_pending && m_pending->bucketDigit < t) m_pending = m_pending->Next();
  while (m_pending && m_pending->bucketDigit < t + 2) {
    frModelDrawPacket* first = m_pending;
    frModelDrawPacket* end = first;
    while (end && end->bucketDigit == first->bucketDigit) end = end->Next();
    m_pending = end;
    if (first->bucketDigit & 1) DrawSoftPackets(view, first, end);
    else DrawPackets(view, first, end);
  }
}

fFragmentDepthRecord* frModelRenderer::DrawSortedItems(void* context, fFragmentDepthRecord* first) {
  auto* self = static_cast<frModelRenderer*>(context);
  frModelDrawPacket* head = nullptr;
  frModelDrawPacket* tail = nullptr;
  fFragmentDepthRecord* r = first;
  while (r && r->draw == &self->m_drawCallback) {
    frModelDrawPacket* packet = static_cast<frModelBucketItem*>(r)->packet;
    packet->next = nullptr;
    if (tail) tail->next = packet;
    else head = packet;
    tail = packet;
    r = static_cast<fFragmentDepthRecord*>(r->next);
  }
  fFragmentView* view = self->Layer()->CurrentView();
  for (frModelDrawPacket* p = head; p && view;) {
    frModelDrawPacket* end = p;
    while (end && end->bucketDigit == p->bucketDigit) end = end->Next();
    if (p->bucketDigit & 1) self->DrawSoftPackets(view, p, end);
    else self->DrawPackets(view, p, end);
    p = end;
  }
  return r;
}

void frModelRenderer::DrawPackets(fFragmentView*, frModelDrawPacket* first, frModelDrawPacket* end) {
  WaitForSkinning();
  f3dDevice* device = m_device;
  if (!device) return;
  fFragmentDrawContext& dc = Layer()->DrawContext();
  const bool motion = (m_flags & 1) != 0;
  const uint32_t bonesPerBatch = dc.GetMaxBonesPerBatch();
  SetNormalDecode(dc, kPackedNormalScale, -1.0f);
  bool hard = false, defaultConstants = false;
  PacketPassState pass;

  for (frModelDrawPacket* packet = first; packet != end; packet = packet->Next()) {
    frModelInstance* instance = packet->instance;
    const frModelData* model = instance->model;
    const auto* part = static_cast<const frModelPart*>(packet->part);
    const uint32_t partIndex = uint32_t(part - model->parts.Get());
    const frModelPoseBinding* binding = instance->binding;
    const bool boneMatrices = (instance->flags & kModelInstanceBoneMatrices) != 0;
    const bool hardware = part->Mode() == 1 && boneMatrices;
    bool changed = false;
    if (pass.first || hardware != hard) {
      dc.SetHardSkinningEnabled(hardware ? 1 : 0);
      hard = hardware;
      changed = true;
    }
    if (!pass.Apply(dc, packet, changed)) continue;

    const frModelStream* stream = part->stream.Get();
    const frModelVertexLayout* layout = part->layout.Get();
    f3dIndexBuffer* indices = stream ? stream->indices.Get() : nullptr;
    f3dVertexBuffer* vertices = stream ? stream->vertices.Get() : nullptr;
    if (!indices || !vertices || !layout) continue;
    const bool faceSorted = (part->flags & kPartFaceSorted) != 0;
    const uint32_t face = faceSorted ? instance->flags >> kModelInstanceViewIndexShift : 0;
    const uint32_t orderIndices = faceSorted ? part->indexCount / 6 : part->indexCount;
    device->SetIndices(indices, part->indexOffset / 2 + face * orderIndices);

    SetMaterialConstants(dc, *instance, packet->materialSlot, defaultConstants);

    switch (part->Mode()) {
      case 2: {
        const frModelPartPlacement* place = binding && binding->placements ? &binding->placements[partIndex] : nullptr;
        if (!place || !place->buffer || !place->queued) continue;
        device->SetStreamSource(0, place->buffer, place->offset, motion ? layout->skinOutputMotion : layout->skinOutput);
        device->SetStreamSource(1, vertices, part->vertexOffset, layout->mainDeclaration);
        dc.SetWorldMatrices(instance->drawn, instance->previous);
        break;
      }
      case 3:
        device->SetStreamSource(0, vertices, part->skinVertexOffset, layout->skinInput);
        device->SetStreamSource(1, vertices, part->vertexOffset, layout->mainDeclaration);
        dc.SetWorldMatrices(instance->drawn, instance->previous);
        break;
      default:
        device->SetStreamSource(0, vertices, part->vertexOffset, layout->mainDeclaration);
        device->SetStreamSource(1, nullptr, 0, nullptr);
        if (hardware) break;
        // A follow bone past this frame's palette follows nothing.
        if (boneMatrices && binding && binding->palette && part->followBone < PaletteLength(*binding)) {
          const Matrix44* previous = binding->previousPalette ? binding->previousPalette : binding->palette;
          dc.SetWorldMatrices(RowsTimes(binding->palette[part->followBone], instance->drawn),
                              RowsTimes(previous[part->followBone], instance->previous));
        } else {
          dc.SetWorldMatrices(instance->drawn, instance->previous);
        }
        break;
    }
    if (dc.ObjectRegistersDirty()) dc.CommitObjectConstants();

    // Batches: one run, or the runs whose visibility value is the packet's variant.
    const BatchTable batches(*part);
    const bool strips = (part->flags & kPartStrips) != 0;
    const uint8_t* visibility = instance->visibilityOverride ? instance->visibilityOverride
                                                             : binding ? binding->visibility : nullptr;
    const uint32_t visibilityCount = VisibilityCount(model);
    const bool filter = batches && visibility && (part->flags & kPartBatchVisibility);
    const uint8_t* boneTable = nullptr;
    if (part->boneTable != kModelNoBoneTable && stream->cpu.Get() && part->boneTable < stream->cpuBytes)
      boneTable = stream->cpu.Get() + part->boneTable;
    const Matrix44* palette = binding ? binding->palette : nullptr;
    const Matrix44* previousPalette = binding && binding->previousPalette ? binding->previousPalette : palette;
    if (hardware && !palette) continue;

    auto draw = [&](uint32_t start, uint32_t stop) {
      if (stop <= start) return;
      fFrameCountAdd(kCountModelDraws);
      if (strips) {
        if (stop - start > 2) device->DrawIndexedPrimitive(5, stop - start - 2, 0, part->vertexCount, start, 0);
      } else {
        device->DrawIndexedPrimitive(4, stop - start, 0, part->vertexCount, 3 * start, 0);
      }
    };
    // Draws batches [b0, b1) as one run, cut where hardware skinning needs new bones.
    auto drawRun = [&](uint32_t b0, uint32_t b1) {
      auto startOf = [&](uint32_t b) { return b ? batches[b - 1].end : 0u; };
      if (!hardware) {
        draw(startOf(b0), batches[b1 - 1].end);
        return;
      }
      for (uint32_t b = b0; b < b1;) {
        const int32_t base = batches[b].boneBase;
        int32_t span = 0;
        uint32_t next = b + 1;
        for (; next < b1; ++next) {
          int32_t reach = int32_t(batches[next].boneBase) - base;
          if (reach < span) reach = span;
          if (uint32_t(reach) >= bonesPerBatch) break;
          span = reach;
        }
        // Batches whose bones lie past this frame's palette are not drawn.
        if (!BonesInPalette(*binding, boneTable, uint32_t(base), uint32_t(span) + 1)) {
          b = next;
          continue;
        }
        dc.SetBoneMatrices(instance->drawn, instance->previous, palette, previousPalette, boneTable, uint32_t(span) + 1,
                           uint32_t(base));
        if (dc.ObjectRegistersDirty()) dc.CommitObjectConstants();
        draw(startOf(b), batches[next - 1].end);
        b = next;
      }
    };
    if (!batches) {
      // A part without batches draws all of its (one order of) indices.
      if (!hardware) draw(0, strips ? orderIndices : orderIndices / 3);
      continue;
    }
    if (!filter) {
      drawRun(0, part->batchCount);
      continue;
    }
    for (uint32_t b = 0; b < part->batchCount;) {
      if (BatchValue(batches[b], visibility, visibilityCount) != packet->variant) {
        ++b;
        continue;
      }
      uint32_t e = b + 1;
      while (e < part->batchCount && BatchValue(batches[e], visibility, visibilityCount) == packet->variant) ++e;
      drawRun(b, e);
      b = e;
    }
  }

  RestoreDrawState(dc, device);
}

// Soft parts draw this frame's cloth output from the ring (stream 0, 24-byte
// vertices) beside their stored attributes (stream 1). A part its state did
// not write this frame has nothing current in the ring and draws nothing.
void frModelRenderer::DrawSoftPackets(fFragmentView*, frModelDrawPacket* first, frModelDrawPacket* end) {
  if (m_clothSync) {
    if (JobList* jobs = Layer()->Jobs()) jobs->Wait(m_clothSync, 0);
    m_clothSync = 0;
    m_clothRing.Unlock();
  }
  f3dDevice* device = m_device;
  f3dVertexBuffer* ring = m_clothRing.Buffer();
  if (!device || !ring) return;
  fFragmentDrawContext& dc = Layer()->DrawContext();
  const Matrix44 identity = Mat44Identity();
  SetNormalDecode(dc, kPackedNormalScale, -1.0f);
  dc.SetWorldMatrices(identity, identity);
  bool defaultConstants = false;
  PacketPassState pass;

  for (frModelDrawPacket* packet = first; packet != end; packet = packet->Next()) {
    frModelInstance* instance = packet->instance;
    const frModelData* model = instance->model;
    const auto* soft = static_cast<const frModelSoftPart*>(packet->part);
    const uint32_t partIndex = uint32_t(soft - model->softParts.Get());
    const frModelSoftState* state = instance->softState;
    if (!state || partIndex >= model->softPartCount || state->slots[partIndex].stepFrame != m_frameNumber) continue;
    if (!pass.Apply(dc, packet, false)) continue;

    const frModelStream* stream = soft->stream.Get();
    const frModelSoftFormat* format = soft->format.Get();
    f3dIndexBuffer* indices = stream ? stream->indices.Get() : nullptr;
    f3dVertexBuffer* vertices = stream ? stream->vertices.Get() : nullptr;
    if (!indices || !vertices || !format || soft->indexCount < 3) continue;
    // A private state ran in its owner's world space; a shared one in model space.
    if (state->owner) dc.SetWorldMatrices(identity, identity);
    else dc.SetWorldMatrices(instance->drawn, instance->drawn);

    SetMaterialConstants(dc, *instance, packet->materialSlot, defaultConstants);
    device->SetIndices(indices, soft->indexOffset / 2);
    const uint32_t firstVertex = m_clothRing.Start() + state->slots[partIndex].firstOutput;
    device->SetStreamSource(0, ring, firstVertex, m_clothRing.Declaration());  // the ring counts vertices
    device->SetStreamSource(1, vertices, soft->vertexOffset, format->declaration);
    if (dc.ObjectRegistersDirty()) dc.CommitObjectConstants();
    fFrameCountAdd(kCountModelDraws);
    device->DrawIndexedPrimitive(4, soft->indexCount / 3, 0, soft->outputCount, 0, 0);
  }

  RestoreDrawState(dc, device);
}
