#include "res/frmodel/frModelInstance.h"

#include "res/franim/frAnimManagerRoot.h"

void frModelInstance::SetAnimRoot(frAnimPoseOwner* root) {
  m_animRoot = root;
  m_flags &= ~uint32_t(kModelInstanceBoneMatrices);
  if (root && (root->outputMask & kPoseOutputBones)) m_flags |= kModelInstanceBoneMatrices;
}
