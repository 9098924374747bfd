#include "clip_fixture.h"

#include <cstring>

#include "core/runtime/fMemory.h"
#include "res/franim/frAnimKeyReader.h"

namespace {
template <class T>
T* Copy(const std::vector<T>& v) {
  if (v.empty()) return nullptr;
  auto* p = static_cast<T*>(MemAlloc(v.size() * sizeof(T)));
  std::memcpy(p, v.data(), v.size() * sizeof(T));
  return p;
}
}  // namespace

void UseTestMotionNames() {
  for (int i = 0; i < 4; ++i) frAnimMotionTrackNames[i] = fName(0x7F00 + i);
}

AnimationClip* MemClip::Build() {
  auto* c = static_cast<AnimationClip*>(MemAlloc(sizeof(AnimationClip)));
  std::memset(static_cast<void*>(c), 0, sizeof(AnimationClip));  // a record of plain words
  c->duration = duration;
  c->keyCount = keys;
  c->translationCount = uint16_t(translations);
  c->rotationCount = uint16_t(rotations);
  c->floatTrackCount = uint16_t(floats);
  c->visibilityCount = uint16_t(visibilities);
  c->translationKeys = Copy(translationKeys);
  c->rotationKeys = Copy(rotationKeys);
  c->floatTrackKeys = Copy(floatKeys);
  c->visibilityKeys = Copy(visibilityKeys);
  c->floatTrackIndices = Copy(floatTrackIndices);
  c->visibilityFlags = Copy(visibilityFlags);
  c->rotationBones = Copy(rotationBones);
  c->translationBones = Copy(translationBones);
  c->motionTranslationBone = motionTranslationBone;
  if (!rotationLookup.empty())
    c->rotationLookup = Copy(rotationLookup), c->rotationFirst = 0, c->rotationLast = uint8_t(rotationLookup.size() - 1);
  if (!translationLookup.empty())
    c->translationLookup = Copy(translationLookup), c->translationFirst = 0,
    c->translationLast = uint8_t(translationLookup.size() - 1);
  c->flags |= flags;
  c->motionYawBone = motionYawBone;
  if (!motionLanes.empty()) {
    std::vector<fName> names;
    std::vector<float> named;
    names.push_back(fName(0x100));  // an unrelated named float first
    for (int lane : motionLanes) names.push_back(frAnimMotionTrackNames[lane]);
    uint32_t n = uint32_t(names.size());
    for (uint32_t k = 0; k < keys; ++k) {
      named.push_back(-7.0f);
      for (size_t l = 0; l < motionLanes.size(); ++l) named.push_back(motionKeys[l][k]);
    }
    c->namedFloatCount = uint16_t(n);
    c->namedFloatNames = Copy(names);
    c->namedFloatKeys = Copy(named);
  }
  if (blockTable) c->blockTable = blockTable, c->flags |= kClipCompressed;
  return c;
}

void FreeClip(AnimationClip* c) {
  if (!c) return;
  for (void* p : {static_cast<void*>(c->translationKeys), static_cast<void*>(c->rotationKeys),
                  static_cast<void*>(c->floatTrackKeys), static_cast<void*>(c->visibilityKeys),
                  static_cast<void*>(c->namedFloatNames), static_cast<void*>(c->namedFloatKeys),
                  static_cast<void*>(c->floatTrackIndices), static_cast<void*>(c->visibilityFlags),
                  static_cast<void*>(c->rotationBones), static_cast<void*>(c->translationBones),
                  static_cast<void*>(c->rotationLookup), static_cast<void*>(c->translationLookup)})
    if (p) MemFree(p);
  MemFree(c);
}

#include "res/franim/frAnimHierarchyData.h"

frAnimHierarchyData* MakeTestSkeleton(const std::vector<uint8_t>& parents, uint16_t motionRoot, uint16_t floatTracks,
                                  uint16_t visibilities, const std::vector<frAnimRestPose>& rest) {
  auto* h = static_cast<frAnimHierarchyData*>(MemAlloc(sizeof(frAnimHierarchyData)));
  std::memset(static_cast<void*>(h), 0, sizeof(frAnimHierarchyData));  // a record of plain words
  h->boneCount = uint16_t(parents.size());
  h->motionRootBone = motionRoot;
  h->floatTrackCount = floatTracks;
  h->visibilityCount = visibilities;
  h->parents = Copy(parents);
  h->restPose = Copy(rest);
  return h;
}

void FreeTestSkeleton(frAnimHierarchyData* h) {
  if (h->parents) MemFree(h->parents);
  if (h->restPose) MemFree(h->restPose);
  MemFree(h);
}
