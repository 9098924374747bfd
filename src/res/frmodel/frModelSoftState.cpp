#include "res/frmodel/frModelSoftState.h"

#include <cstring>
#include <new>
#include <utility>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fRotation.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/frmodel/frModelData.h"

namespace {

constexpr uint32_t kRingGranule = 4096;

// A part whose arrays are all empty may have no stream copy.
template <class T>
const T* At(const frModelSoftPart& part, uint32_t offset) {
  const uint8_t* cpu = part.stream.Get()->cpu.Get();
  return cpu ? reinterpret_cast<const T*>(cpu + offset) : nullptr;
}

uint32_t BoneCount(const frModelData& model) {
  const frAnimHierarchyData* skeleton = model.skeleton.Get();
  return skeleton ? skeleton->boneCount : 0;
}

// What of the part fails, as a whole clause, or null. Bones are checked only with a
// skeleton: without one they are never used.
const char* CheckPart(const frModelData& model, const frModelSoftPart& part) {
  const frModelStream* stream = part.stream.Get();
  if (!stream) return "it has no stream";
  const uint64_t size = stream->cpu.Get() ? stream->cpuBytes : 0;
  const uint64_t n = uint64_t(part.animatedCount) + part.simulatedCount;
  const uint64_t constraints = uint64_t(part.constraintCount[0]) + part.constraintCount[1];
  auto inside = [&](uint32_t offset, uint64_t count, uint64_t each) { return !count || offset + count * each <= size; };
  if (!inside(part.outputOffset, part.outputCount, 16)) return "its output records do not fit";
  if (!inside(part.particleOffset, n, 20)) return "its particles do not fit";
  if (!inside(part.freeWeightOffset, part.simulatedCount, 4)) return "its free weights do not fit";
  if (!inside(part.collisionWeightOffset, part.simulatedCount, 4)) return "its collision weights do not fit";
  if (!inside(part.constraintOffset, constraints, 12)) return "its constraints do not fit";
  if (!inside(part.edgeOffset, part.edgeCount, 8)) return "its tension edges do not fit";
  for (int k = 0; k < 2; ++k) {
    if (part.groupedCount[k] % 8) return "its grouped constraint counts are not multiples of eight";
    if (part.groupedCount[k] > part.constraintCount[k]) return "its grouped constraint counts pass their sets";
  }
  for (uint32_t i = 0; i < part.outputCount; ++i) {
    frModelClothOutput r;
    std::memcpy(&r, At<frModelClothOutput>(part, part.outputOffset) + i, sizeof r);
    if (r.particle >= n || r.o >= n || r.b >= n || r.c >= n) return "an output record's particle does not fit";
  }
  for (uint64_t i = 0; i < constraints; ++i) {
    frModelClothConstraint r;
    std::memcpy(&r, At<frModelClothConstraint>(part, part.constraintOffset) + i, sizeof r);
    if (r.a >= n || r.b >= n) return "a constraint's particle does not fit";
  }
  for (uint32_t i = 0; i < part.edgeCount; ++i) {
    frModelClothTensionEdge r;
    std::memcpy(&r, At<frModelClothTensionEdge>(part, part.edgeOffset) + i, sizeof r);
    if (r.a >= n || r.b >= n) return "a tension edge's particle does not fit";
  }
  if (model.skeleton.Get()) {
    const uint32_t bones = BoneCount(model);
    for (uint64_t i = 0; i < n; ++i) {
      frModelClothParticle r;
      std::memcpy(&r, At<frModelClothParticle>(part, part.particleOffset) + i, sizeof r);
      for (uint8_t b : r.bones)
        if (b >= bones) return "a particle's bone does not fit";
    }
  }
  return nullptr;
}

bool CollidersFit(const frModelData& model) {
  if (!model.skeleton.Get()) return true;
  const uint32_t bones = BoneCount(model);
  for (uint32_t i = 0; i < model.capsuleCount; ++i) {
    frModelCapsule c;
    std::memcpy(&c, reinterpret_cast<const frModelCapsule*>(model.capsules.Get()) + i, sizeof c);
    if (c.bone >= bones) return false;
  }
  for (uint32_t i = 0; i < model.sphereCount; ++i) {
    frModelSphere s;
    std::memcpy(&s, reinterpret_cast<const frModelSphere*>(model.spheres.Get()) + i, sizeof s);
    if (s.bone >= bones) return false;
  }
  return true;
}

template <class T>
T* AllocArray(uint64_t count) {
  return count ? static_cast<T*>(MemAllocAligned(16, count * sizeof(T))) : nullptr;
}

}  // namespace

void frModelClothSettings::Feed(float dt) {
  if (!feed) return;
  const float most = step * float(maxSteps);
  accumulator += dt > most ? most : dt > 0.0f ? dt : 0.0f;
}

uint32_t frModelClothSettings::TakeSteps() {
  uint32_t n = 0;
  if (!(step > 0.0f) || !maxSteps) return 0;
  while (step <= accumulator) {
    accumulator -= step;
    if (++n >= maxSteps) {
      accumulator = 0.0f;
      break;
    }
  }
  return n;
}

frModelSoftState* frModelSoftState::Create(frModelData* model, frAnimPoseOwner* root, frModelRenderer* renderer,
                                           frModelInstance* owner, uint32_t flags) {
  if (!model || !model->softPartCount || !model->softParts.Get()) return nullptr;
  auto* state = new (std::nothrow) frModelSoftState;
  if (!state) return nullptr;
  state->model = model;
  state->root = root;
  state->renderer = renderer;
  state->owner = owner;
  state->flags = flags;
  state->slots = static_cast<frModelSoftSlot*>(MemAlloc(sizeof(frModelSoftSlot) * model->softPartCount));
  if (!state->slots || !state->Prepare()) {
    delete state;
    return nullptr;
  }
  return state;
}

bool frModelSoftState::Prepare() {
  const frModelData& m = *model;
  std::memset(slots, 0, sizeof(frModelSoftSlot) * m.softPartCount);
  const bool collidersFit = CollidersFit(m);
  if (!collidersFit) fERROR("frModel", "Soft parts: a collider's bone is past the skeleton; no part is simulated");
  uint32_t mostSimulated = 0, mostParticles = 0;
  for (uint32_t i = 0; i < m.softPartCount; ++i) {
    const frModelSoftPart& part = m.softParts.Get()[i];
    const char* failed = collidersFit ? CheckPart(m, part) : "";
    if (failed) {
      if (*failed) fERROR("frModel", "Soft part %u: %s; it is not simulated", i, failed);
      continue;
    }
    const uint32_t n = uint32_t(part.animatedCount) + part.simulatedCount;
    frModelSoftSlot& slot = slots[i];
    slot.current = AllocArray<Vec4>(n);
    slot.previous = AllocArray<Vec4>(n);
    if (n && (!slot.current || !slot.previous)) return false;
    slot.usable = 1;
    if (part.simulatedCount > mostSimulated) mostSimulated = part.simulatedCount;
    if (n > mostParticles) mostParticles = n;
  }
  m_paletteCount = BoneCount(m) ? BoneCount(m) : 1;
  m_palette = AllocArray<Matrix44>(m_paletteCount);
  m_capsules = AllocArray<frClothCapsule>(m.capsuleCount);
  m_spheres = AllocArray<Vec4>(m.sphereCount);
  m_targets = AllocArray<Vec4>(mostSimulated);
  m_normals = AllocArray<Vec4>(mostParticles);
  return m_palette && (m_capsules || !m.capsuleCount) && (m_spheres || !m.sphereCount) &&
         (m_targets || !mostSimulated) && (m_normals || !mostParticles);
}

frModelSoftState::~frModelSoftState() {
  if (slots) {
    for (uint32_t i = 0; i < model->softPartCount; ++i) MemFree(slots[i].current), MemFree(slots[i].previous);
    MemFree(slots);
  }
  MemFree(m_palette), MemFree(m_capsules), MemFree(m_spheres), MemFree(m_targets), MemFree(m_normals);
}

uint32_t frModelSoftState::AssignOutput(uint32_t first) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < model->softPartCount; ++i) {
    const frModelSoftPart& part = model->softParts.Get()[i];
    if (!slots[i].usable || !(part.lodMask & lodMask)) continue;
    slots[i].firstOutput = first + total;
    total += part.outputCount;
  }
  return total;
}

void frModelSoftState::Simulate(uint8_t* output, uint32_t steps, const frModelClothSettings& settings) {
  frModelClothStep v;
  v.matrix = world ? *world : Mat44Identity();
  v.gravity = settings.gravity;
  v.windPattern = settings.windOn ? settings.windPattern : Vec4{};
  v.windVector = settings.windOn ? settings.windVector : Vec4{};
  v.lengthScale = constraintScale, v.tensionScale = tensionScale, v.step = settings.step;
  v.steps = steps, v.frame = settings.frame, v.previousFrame = settings.previousFrame;
  v.lodMask = lodMask, v.flags = flags;

  const frModelData& m = *model;
  const frAnimHierarchyData* skeleton = m.skeleton.Get();
  const Matrix44* pose = root ? root->currentBones : nullptr;
  const Matrix44* inverseBind = bindMatrices ? bindMatrices : skeleton ? skeleton->matrices.Get() : nullptr;
  const bool bonesUsed = pose && inverseBind && skeleton && skeleton->boneCount && root->hierarchy;
  if (bonesUsed) {
    // The LOD of the lowest mask bit names how many bones were evaluated;
    // the root's palette holds no more than its own skeleton's bones.
    uint32_t count = skeleton->boneCount;
    const uint32_t lod = lodMask ? uint32_t(__builtin_ctz(lodMask)) : 0;
    if (lod < m.lodCount && m.lods.Get()[lod].boneCount < count) count = m.lods.Get()[lod].boneCount;
    if (root->hierarchy->boneCount < count) count = root->hierarchy->boneCount;
    ops->palette(inverseBind, pose, count, (flags & kSoftStateWorldSpace) ? &v.matrix : nullptr, m_palette);
    for (uint32_t i = count; i < m_paletteCount; ++i) m_palette[i] = v.matrix;
  } else {
    m_palette[0] = v.matrix;
  }
  for (uint32_t i = 0; i < m.softPartCount; ++i) {
    const frModelSoftPart& part = m.softParts.Get()[i];
    if (!slots[i].usable || !(part.lodMask & lodMask)) continue;
    if (const uint32_t stepped = StepPart(slots[i], v, m, part, m_palette, bonesUsed))
      fFrameCountAdd(kCountClothSteps, stepped);
    ops->write(slots[i].current, At<frModelClothOutput>(part, part.outputOffset), part.outputCount,
                       output + uint64_t(kClothVertexSize) * slots[i].firstOutput);
  }
}

uint32_t frModelSoftState::StepPart(frModelSoftSlot& slot, const frModelClothStep& values, const frModelData& m,
                                    const frModelSoftPart& part, const Matrix44* palette, bool bonesUsed) {
  const uint32_t a = part.animatedCount, s = part.simulatedCount, n = a + s;
  const uint32_t boneMask = bonesUsed ? 0xFFu : 0u;
  const bool keep = (values.flags & kSoftStateKeep) && slot.started && slot.stepFrame == values.previousFrame;
  slot.stepFrame = values.frame;
  slot.started = 1;
  const uint32_t f = keep ? s : 0;
  const auto* records = At<frModelClothParticle>(part, part.particleOffset);
  ops->skin(records, n - f, palette, boneMask, slot.current, slot.previous);

  uint32_t stepped = 0;
  const auto* constraints = At<frModelClothConstraint>(part, part.constraintOffset);
  if (values.steps && f) {
    const auto* capsules = reinterpret_cast<const frModelCapsule*>(m.capsules.Get());
    const auto* spheres = reinterpret_cast<const frModelSphere*>(m.spheres.Get());
    ops->transformColliders(capsules, m.capsuleCount, spheres, m.sphereCount, palette, boneMask, m_capsules, m_spheres);
    ops->skin(records + a, s, palette, boneMask, m_targets, nullptr);
    const Vec4& w = values.windVector;
    const bool wind = (w.x * w.x + w.y * w.y + w.z * w.z) * part.windResponse > 0.001f;
    const frClothIntegrateValues integrate{values.step, part.response, part.dampingBase, values.gravity};
    const frClothWindValues windValues{values.windPattern, values.windVector, values.step, part.windResponse};
    const auto* freeWeights = At<float>(part, part.freeWeightOffset);
    const auto* collisionWeights = At<float>(part, part.collisionWeightOffset);
    const auto* outputs = At<frModelClothOutput>(part, part.outputOffset);
    const bool onlyPull = part.flags & 1;
    for (uint32_t k = 0; k < values.steps; ++k) {
      std::swap(slot.current, slot.previous);
      ops->integrate(slot.previous + a, slot.current + a, m_targets, freeWeights, s, integrate);
      if (wind) ops->wind(slot.current, a, s, outputs, part.outputCount, m_normals, n, windValues);
      if (m.sphereCount) ops->spheres(slot.current + a, s, collisionWeights, m_spheres, m.sphereCount);
      if (m.capsuleCount) ops->capsules(slot.current + a, s, collisionWeights, m_capsules, m.capsuleCount);
      for (uint32_t it = 0; it < part.iterations; ++it) {
        ops->solve(slot.current, constraints, part.groupedCount[0], part.constraintCount[0],
                              part.stiffness[0], values.lengthScale, onlyPull);
        ops->solve(slot.current, constraints + part.constraintCount[0], part.groupedCount[1],
                              part.constraintCount[1], part.stiffness[1], values.lengthScale, onlyPull);
      }
    }
    stepped = values.steps;
  }
  if (values.flags & kSoftStateTension) {
    // Tension is this frame's value, never a sum over frames.
    for (uint32_t i = 0; i < n; ++i) slot.current[i].w = 0.0f;
    ops->tension(slot.current, constraints, part.constraintCount[0] + part.constraintCount[1],
                           At<frModelClothTensionEdge>(part, part.edgeOffset), part.edgeCount, values.tensionScale);
  }
  return stepped;
}

f3dVertexDeclaration* frModelClothDeclaration(f3dDevice* device) {
  if (!device) return nullptr;
  const f3dVertexElement elements[4] = {{kF3dFormatR32G32B32f_In32, "position", 0},
                                        {kF3dFormatR32f_In32, "tension", 0},
                                        {kF3dFormatB8G8R8A8un_In32, "normal", 0},
                                        {kF3dFormatB8G8R8A8un_In32, "tangent", 0}};
  return device->GetVertexDeclaration(elements, 4, kF3dStreamPerVertex, int32_t(kClothVertexSize));
}

bool frModelClothRing::Declare(f3dDevice* device) {
  if (!m_declaration) m_declaration = frModelClothDeclaration(device);
  return m_declaration != nullptr;
}

uint8_t* frModelClothRing::Lock(f3dDevice* device, uint32_t total) {
  if (!total || !device || !Declare(device)) return nullptr;
  if (!m_buffer || m_buffer->Count() < total) {
    if (m_buffer) m_buffer->Release();
    m_buffer = nullptr;
    const uint64_t count = (uint64_t(total) + kRingGranule - 1) / kRingGranule * kRingGranule;
    if (count > 0xFFFFFFFFull / kClothVertexSize) return nullptr;
    m_buffer = device->CreateVertexBuffer(m_declaration, uint32_t(count), kF3dUsageDynamic);
    m_position = 0;
    if (!m_buffer) return nullptr;
  }
  if (uint64_t(m_position) + total > m_buffer->Count()) m_position = 0;
  m_start = m_position;
  m_position += total;
  return static_cast<uint8_t*>(m_buffer->Lock(m_start, total, m_start ? kF3dLockNoOverwrite : kF3dLockDiscard));
}

void frModelClothRing::Unlock() {
  if (m_buffer) m_buffer->Unlock();
}

void frModelClothRing::Release() {
  if (m_buffer) m_buffer->Release();
  if (m_declaration) m_declaration->Release();
  m_buffer = nullptr;
  m_declaration = nullptr;
  m_start = m_position = 0;
}

uint32_t frModelClothUpdate(frModelClothSettings& settings, frModelSoftState* const* states, uint32_t count,
                            frModelClothRing& ring, f3dDevice* device) {
  if (!count) return 0;
  const uint32_t steps = settings.TakeSteps();
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += states[i]->AssignOutput(total);
  if (!total) return steps;
  uint8_t* out = ring.Lock(device, total);
  if (!out) {
    fERROR("frModel", "Cloth: the output ring cannot be locked for %u vertices", total);
    return steps;
  }
  for (uint32_t i = 0; i < count; ++i) states[i]->Simulate(out, steps, settings);
  ring.Unlock();
  return steps;
}
