// The game world as the shadow passes see it: the object manager's 3D
// objects in list order, and a ray cast through the current level's static
// geometry (without a level or its world nothing is hit, so no blob finds
// ground).
#pragma once
#include "Code/Game/ShadowWorld.h"

class GameShadowWorld final : public ShadowWorld {
 public:
  using StaticRayCast = bool (*)(const Vec4& start, const Vec4& displacement, uint32_t categoryMask, float* fraction,
                                 Vec4* normal);

  ShadowCaster* NextObject3D(ShadowCaster* after) override;
  bool RayCast(const Vec4& start, const Vec4& displacement, uint32_t categoryMask, float* fraction,
               Vec4* normal) override;

  // Replaces the ray cast (null: none hits).
  static void SetStaticRayCast(StaticRayCast cast);
  // The one instance, registered with SetShadowWorld by the render set-up.
  static GameShadowWorld& Instance();
};
