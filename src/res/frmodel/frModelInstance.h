// A placed model: the slice the animation side needs, the animation root
// attached to it. The instance does not own the root; its animated flag
// mirrors whether the root publishes bone matrices (output mask bit 0).
#pragma once
#include <cstdint>

class frAnimPoseOwner;

enum frModelInstanceFlags : uint32_t {
  kModelInstanceBoneMatrices = 0x1,  // draws with the root's bone matrices
};

class frModelInstance {
 public:
  // Null detaches.
  void SetAnimRoot(frAnimPoseOwner* root);
  frAnimPoseOwner* AnimRoot() const { return m_animRoot; }
  uint32_t Flags() const { return m_flags; }

 private:
  frAnimPoseOwner* m_animRoot = nullptr;
  uint32_t m_flags = 0;
};
