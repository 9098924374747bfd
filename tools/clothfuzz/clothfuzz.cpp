// Fuzz target of the cloth: soft-part records through state creation and
// simulation. Input: a flag byte (bits 0-2 the state's flags, bit 3 a
// skeleton, bit 4 a pose), a step count byte, capsule and sphere counts (each
// up to 3), the 104-byte soft part, the colliders, then the part's stream copy
// (the rest of the input, in kit memory exactly as long, so reads past it
// show). The state is made, then simulated over three frames: a restart, a
// continuation and one without steps. What the checks refuse must be
// reported; what they pass must simulate without a read or write outside its
// records, the particles or the output.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelSoftState.h"

namespace {

constexpr uint32_t kBones = 4;

struct FuzzPose : frAnimPoseOwner {
  explicit FuzzPose(frAnimHierarchyData* h) : frAnimPoseOwner(h, kPoseOutputBones) {}
  void RequestBones(int32_t, uint32_t) override {}
};

template <class T>
T* Kit(size_t bytes) {
  void* p = MemAllocAligned(16, bytes ? bytes : 1);
  std::memset(p, 0, bytes ? bytes : 1);
  return static_cast<T*>(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t { return 5; }});
  }
  if (size < 4 + 104) return 0;
  const uint8_t flags = data[0], steps = data[1] & 3, capsules = data[2] & 3, spheres = data[3] & 3;
  size_t at = 4 + 104 + 36u * capsules + 20u * spheres;
  if (size < at) return 0;

  auto* skeleton = Kit<frAnimHierarchyData>(sizeof(frAnimHierarchyData));
  auto* matrices = Kit<Matrix44>(sizeof(Matrix44) * kBones);
  static Matrix44 pose[kBones];
  for (uint32_t i = 0; i < kBones; ++i) {
    matrices[i].row[0].x = matrices[i].row[1].y = matrices[i].row[2].z = matrices[i].row[3].w = 1.0f;
    pose[i] = matrices[i];
    pose[i].row[3].x = 0.1f * float(i);
  }
  skeleton->boneCount = kBones;
  skeleton->matrices = matrices;

  auto* stream = Kit<frModelStream>(sizeof(frModelStream));
  stream->cpuBytes = uint32_t(size - at);
  stream->cpu = Kit<uint8_t>(size - at);
  std::memcpy(stream->cpu.Get(), data + at, size - at);
  auto* part = Kit<frModelSoftPart>(sizeof(frModelSoftPart));
  std::memcpy(static_cast<void*>(part), data + 4, 104);
  part->stream = stream;
  part->format = nullptr;
  part->iterations &= 15;  // keeps each input quick; the count itself is not checked
  auto* model = Kit<frModelData>(sizeof(frModelData));
  model->softPartCount = 1;
  model->softParts = part;
  model->capsuleCount = capsules;
  model->sphereCount = spheres;
  model->capsules = Kit<uint8_t>(36u * capsules);
  model->spheres = Kit<uint8_t>(20u * spheres);
  std::memcpy(model->capsules.Get(), data + 108, 36u * capsules);
  std::memcpy(model->spheres.Get(), data + 108 + 36u * capsules, 20u * spheres);
  if (flags & 8) model->skeleton = skeleton;

  FuzzPose root(skeleton);
  root.currentBones = pose;
  frModelSoftState* state = frModelSoftState::Create(model, (flags & 16) ? &root : nullptr, nullptr, nullptr, flags & 7);
  if (state) {
    state->lodMask = 0xFFFFFFFFu;
    frModelClothSettings settings;
    settings.windOn = true;
    settings.windVector = {1, 0, 2, 0};
    settings.windPattern = {1, 2, 0.5f, 0.25f};
    const uint32_t total = state->AssignOutput(0);
    auto* out = Kit<uint8_t>(size_t(total) * kClothVertexSize);
    const uint32_t frames[3] = {steps, steps ? steps : 1u, 0};
    for (uint32_t f = 0; f < 3; ++f) {
      state->Simulate(out, frames[f], settings);
      settings.previousFrame = settings.frame++;
    }
    MemFree(out);
    delete state;
  }
  MemFree(model->capsules.Get()), MemFree(model->spheres.Get()), MemFree(model);
  MemFree(part), MemFree(stream->cpu.Get()), MemFree(stream);
  MemFree(matrices), MemFree(skeleton);
  return 0;
}
