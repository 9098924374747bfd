// The frAnim module: counted start and stop, the default handler set built
// on the job system, the end-of-frame step, and the skeleton listener.
#include "res/franim/frAnim.h"

#include <gtest/gtest.h>

#include "clip_fixture.h"
#include "core/fkernel/JobSystem.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"
#include "core/runtime/fName.h"
#include "res/franim/frAnimChannelMapping.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimKeyReader.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/frmodel/frModelDataListener.h"
#include "root_fixture.h"

TEST(frAnimModule, ASecondStartOnlyCountsAndOnlyTheLastStopTearsDown) {
  RecordingHandlerSet first, second;
  frAnimInit(&first);
  ASSERT_NE(frAnimGetRootList(), nullptr);
  const fName x = frAnimMotionTrackNames[0];
  EXPECT_NE(x, 0);
  EXPECT_NE(frAnimMotionTrackNames[3], 0);
  frAnimInit(&second);
  frAnimInit(nullptr);
  EXPECT_EQ(frAnimModuleCount(), 3);
  EXPECT_EQ(frAnimGetHandlerSet(), &first);
  EXPECT_EQ(frAnimGetDefaultHandlerSet(), nullptr);
  frAnimShutdown();
  frAnimShutdown();
  EXPECT_EQ(frAnimModuleCount(), 1);
  EXPECT_EQ(frAnimGetHandlerSet(), &first);
  EXPECT_NE(frAnimGetRootList(), nullptr);
  EXPECT_EQ(frAnimMotionTrackNames[0], x);
  ASSERT_NE(SharedNameTable(), nullptr);
  EXPECT_EQ(SharedNameTable()->Find("RotY Motion Track", SharedNameTable()->Hash("RotY Motion Track")),
            frAnimMotionTrackNames[3]);
  frAnimShutdown();
  EXPECT_EQ(frAnimModuleCount(), 0);
  EXPECT_EQ(frAnimGetRootList(), nullptr);
  EXPECT_EQ(frAnimMotionTrackNames[0], 0);
  frAnimShutdown();  // one stop too many changes nothing
  EXPECT_EQ(frAnimModuleCount(), 0);
  EXPECT_TRUE(first.calls.empty() && second.calls.empty());
}

TEST(frAnimModule, EachTypeRegistrarHoldsTheResourceSystem) {
  RecordingHandlerSet set;
  ASSERT_EQ(g_fResModuleCount.count, 0);
  ASSERT_EQ(g_fResManager, nullptr);
  frAnimInit(&set);
  EXPECT_EQ(g_fResModuleCount.count, 3);
  EXPECT_NE(g_fResManager, nullptr);
  EXPECT_NE(fResKitTypeGet(kResTypeHierarchyMapping), nullptr);
  frAnimShutdown();
  EXPECT_EQ(g_fResModuleCount.count, 0);
  EXPECT_EQ(g_fResManager, nullptr);  // the last hold went with the module
  EXPECT_EQ(fResKitTypeGet(kResTypeAnimation), nullptr);

  // A system the application holds outlives the module.
  ModuleStart(g_fResModuleCount, fResInitialise);
  fResManager* manager = g_fResManager;
  frAnimInit(&set);
  EXPECT_EQ(g_fResModuleCount.count, 4);
  frAnimShutdown();
  EXPECT_EQ(g_fResModuleCount.count, 1);
  EXPECT_EQ(g_fResManager, manager);
  ModuleStop(g_fResModuleCount, fResShutdown);
  EXPECT_EQ(g_fResManager, nullptr);
}

TEST(frAnimModule, EndFrameWithoutARootListDoesNothing) {
  RecordingHandlerSet set;
  frAnimInit(&set);
  frAnimShutdown();
  frAnimEndFrame();
  EXPECT_TRUE(set.calls.empty());
  frAnimInit(&set);
  frAnimEndFrame();  // a list without roots still finishes list 2
  ASSERT_EQ(set.calls.size(), 1u);
  EXPECT_EQ(set.calls[0].what, "Finish");
  EXPECT_EQ(set.calls[0].list, kAnimListRequested);
  frAnimShutdown();
}

TEST(frAnimModule, WithoutAHandlerSetTheDefaultSetRunsTheWorkAsJobs) {
  frAnimInit(nullptr);
  frAnimDefaultHandlerSet* set = frAnimGetDefaultHandlerSet();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(frAnimGetHandlerSet(), set);
  const char* names[] = {"frAnimDecompressHandler", "frAnimSourceAdvanceHandler", "frAnimAnimateHandler"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(set->m_slots[i].name, names[i]);
    EXPECT_STREQ(set->m_slots[i].descriptor->m_name, names[i]);
    EXPECT_EQ(set->m_slots[i].zero, 0u);
    ASSERT_NE(set->m_lists[i], nullptr);
    EXPECT_EQ(set->m_lists[i]->Desc()->size, 1024u);
    EXPECT_EQ(set->m_lists[i]->Desc()->workMask, kJobMaskAllQueues);
  }
  std::vector<frAnimRestPose> rest(3, frAnimRestPose{{0, 1, 0, 0}, {0, 0, 0, 1}});
  frAnimHierarchyData* h = MakeTestSkeleton({255, 0, 1}, 255, 0, 0, rest);
  {
    frAnimManagerRoot root(h);
    set->SourceAdvance(&root, 0.5f);
    EXPECT_EQ(root.frame, 1u);  // queued, not run
    root.SetBoneMask(frAnimBitSet::Full(3));
    root.SetBoneMask(frAnimBitSet::Full(3));
    EXPECT_FALSE(root.animated);
    EXPECT_EQ(root.front, 0);
    frAnimEndFrame();  // waits for the jobs, then flips
    EXPECT_EQ(root.frame, 2u);
    EXPECT_EQ(root.front, 1);
    EXPECT_FLOAT_EQ(root.currentBones[2].row[3].y, 3);  // each bone one unit up its parent
    // Advance and decompression rotate over the lists; animate work names its list.
    EXPECT_EQ(set->m_next, 1u);
  }
  frAnimShutdown();
  EXPECT_EQ(frAnimGetDefaultHandlerSet(), nullptr);
  EXPECT_EQ(JobSystem::Get(), nullptr);
  FreeTestSkeleton(h);
}

TEST(frAnimModule, AnAnimateRequestWithAnEmptyMaskStillEvaluatesTheOtherChannels) {
  RecordingHandlerSet set;
  frAnimInit(&set);
  frAnimHierarchyData* h = MakeTestSkeleton({255, 0}, 255, 0, 2, {});
  {
    frAnimManagerRoot root(h);
    root.overrideSet.Set(0);
    root.SetBoneMask(frAnimBitSet::Empty(2));
    EXPECT_EQ(root.visibility[root.back][0], 0);  // the override value
    EXPECT_EQ(root.dirty, kRootBonesPending);
    EXPECT_TRUE(root.dirtyBones.Any());
  }
  frAnimShutdown();
  FreeTestSkeleton(h);
}

TEST(frAnimModule, TheSkeletonListenerActsOnlyOnMatchedSkeletons) {
  RecordingHandlerSet set;
  frAnimInit(&set);
  frAnimHierarchyData* h = MakeTestSkeleton({255}, 255, 0, 0, {});
  const uint32_t generation = frAnimMappingGeneration(), released = frAnimReleasedMappedHierarchies();
  const uint32_t budget = frAnimChannelBudgetUsed();
  frModelNotifyHierarchyReleased(h);
  EXPECT_EQ(frAnimMappingGeneration(), generation);
  EXPECT_EQ(frAnimReleasedMappedHierarchies(), released);
  EXPECT_EQ(frAnimChannelBudgetUsed(), budget);
  h->groupWord |= kAnimMatchedBit;
  frModelNotifyHierarchyReleased(h);
  EXPECT_EQ(frAnimMappingGeneration(), generation + 1);
  EXPECT_EQ(frAnimReleasedMappedHierarchies(), released + 1);
  frAnimShutdown();
  frModelNotifyHierarchyReleased(h);  // the listener left with the module
  EXPECT_EQ(frAnimReleasedMappedHierarchies(), released + 1);
  FreeTestSkeleton(h);
}
