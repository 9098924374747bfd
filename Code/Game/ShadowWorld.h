// What the shadows ask of the game world: its list of 3D objects with their
// shadow queries and fields, and the ray cast through the static physics
// geometry. The world's modules implement these when they exist; until then
// no world is registered and the shadows draw nothing.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"

class ViewVolume;
class fFragmentView;

// The shadow side of a 3D game object.
class ShadowCaster {
 public:
  static constexpr uint8_t kNoTrackBone = 255;
  // Tells every keeper the caster is gone, before its memory is.
  virtual ~ShadowCaster();
  virtual bool ProjectsShadow(const ViewVolume& volume, float radius) = 0;
  virtual void ResolveShadowTrackBone() = 0;
  virtual Matrix44 GetWorldMatrix() const = 0;
  // The bone's position in the object's space.
  virtual Vec4 GetBonePosition(uint8_t bone) const = 0;
  // The sphere's centre offset (world space, added to the tracked point) and radius.
  virtual void GetBoundingSphere(Vec4* centreOffset, float* radius) const = 0;
  virtual void Draw(fFragmentView* view) = 0;

  uint8_t shadowPriority = 0;
  uint8_t shadowTrackBone = kNoTrackBone;
  float shadowSize[2] = {0.0f, 0.0f};
  float shadowMargin = 0.0f;
  float blobAlpha = -1.0f;  // negative: no smoothing yet
};

// Holders of casters past the moment they chose them (the projected shadow
// slots, chosen at the frame's start and drawn later in it): a caster that
// dies in between, say in a script's render hook, is forgotten at once.
class ShadowCasterKeeper {
 public:
  virtual void ForgetCaster(const ShadowCaster* caster) = 0;

 protected:
  ~ShadowCasterKeeper() = default;
};
void AddShadowCasterKeeper(ShadowCasterKeeper* keeper);
void RemoveShadowCasterKeeper(ShadowCasterKeeper* keeper);

class ShadowWorld {
 public:
  virtual ~ShadowWorld() = default;
  // The 3D objects in list order: null gives the first, the last gives null.
  virtual ShadowCaster* NextObject3D(ShadowCaster* after) = 0;
  // PhysicsRayCast through the static geometry: true on a hit, with the
  // fraction of the displacement and the surface normal.
  virtual bool RayCast(const Vec4& start, const Vec4& displacement, uint32_t categoryMask, float* fraction,
                       Vec4* normal) = 0;
};

ShadowWorld* GetShadowWorld();
void SetShadowWorld(ShadowWorld* world);

// The process-wide physics category mask that filters collision categories
// (the winter switch changes it).
constexpr uint32_t kSummerCategoryMask = 0xFFFFFF9Fu;
constexpr uint32_t kWinterCategoryMask = 0xFFFFFFF4u;
uint32_t SeasonCategoryMask();
void SetSeasonCategoryMask(uint32_t mask);
