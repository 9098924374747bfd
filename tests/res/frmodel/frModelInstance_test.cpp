// A model instance's animation root and the flag that follows its bone output.
#include "res/frmodel/frModelInstance.h"

#include <gtest/gtest.h>

#include <cstring>

#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"

TEST(frModelInstance, SetAnimRootAttachesAndTheBoneFlagFollowsTheRootsOutputs) {
  frAnimHierarchyData skeleton;
  std::memset(static_cast<void*>(&skeleton), 0, sizeof skeleton);  // a record of plain words
  skeleton.boneCount = 2;
  frAnimHierarchyData* h = &skeleton;
  {
    frAnimManagerRoot root(h);
    EXPECT_EQ(root.outputMask, kPoseOutputBones);  // no groups, no visibility flags
    frModelInstance instance;
    instance.SetAnimRoot(&root);
    EXPECT_EQ(instance.AnimRoot(), &root);
    EXPECT_TRUE(instance.Flags() & kModelInstanceBoneMatrices);
    root.outputMask = 0;
    instance.SetAnimRoot(&root);
    EXPECT_FALSE(instance.Flags() & kModelInstanceBoneMatrices);
    root.outputMask = kPoseOutputBones;
    instance.SetAnimRoot(&root);
    instance.SetAnimRoot(nullptr);
    EXPECT_EQ(instance.AnimRoot(), nullptr);
    EXPECT_FALSE(instance.Flags() & kModelInstanceBoneMatrices);
  }
}
