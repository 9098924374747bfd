// Animation roots under test: the module started with a handler set that
// records every request and runs animate work at once, skeletons with rest
// poses, clips of direct keys with bone lookups, and a listener on the
// module's report channel.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clip_fixture.h"
#include "core/runtime/fReport.h"
#include "res/franim/frAnim.h"
#include "res/franim/frAnimManagerRoot.h"

struct Quat {
  float v[4];
};
Quat AxisAngle(float x, float y, float z, float angle);
Quat Multiply(const Quat& r, const Quat& a);  // r a, r on the left
Matrix44 LocalMatrix(const Quat& q, const float t[3]);
Matrix44 Compose(const Matrix44& local, const Matrix44& parent);  // local x parent, row vectors
void ExpectMatrixNear(const Matrix44& actual, const Matrix44& expected, float tolerance, const std::string& what);
void ExpectQuatNear(const float* actual, const Quat& expected, float tolerance, const std::string& what);

struct RecordingHandlerSet : frAnimHandlerSet {
  struct Call {
    std::string what;
    frAnimBitSet mask;
    int32_t output;
    uint32_t list, wait;
  };
  void Decompress(AnimBlockEntry* request) override;
  void WaitDecompress() override { calls.push_back({"WaitDecompress", {}, 0, 0, 0}); }
  void SourceAdvance(frAnimManagerRoot* root, float step) override;
  void WaitSourceAdvance() override { calls.push_back({"WaitSourceAdvance", {}, 0, 0, 0}); }
  void Animate(frAnimManagerRoot* root, const frAnimBitSet* mask, int32_t output, uint32_t list,
               uint32_t wait) override;
  void Finish(uint32_t list) override { calls.push_back({"Finish", {}, 0, list, 0}); }
  void WaitAll() override { calls.push_back({"WaitAll", {}, 0, 0, 0}); }
  std::vector<Call> calls;
  bool run = true;  // run animate work at once
};

class ReportCatcher : public ReportListener {
 public:
  ReportCatcher();
  void OnReport(ReportRecord& record) override;
  std::string text;
};

class RootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A chain 0 <- 1 <- 2 ...: each bone one unit up its parent's Y, turned a little.
  frAnimHierarchyData* Skeleton(uint32_t bones, uint16_t visibility = 0);
  // A clip of two identical keys turning `bone` by `q` and moving it by `t`.
  AnimationClip* Clip(uint32_t bones, uint32_t bone, const Quat& q, const float t[3], uint32_t flags = kClipFixedUp);
  // One frame the way the world drives it, with all bones asked for.
  void Frame(frAnimManagerRoot& root, float step = 1.0f / 30);

  RecordingHandlerSet m_set;
  std::vector<frAnimHierarchyData*> m_skeletons;
  std::vector<AnimationClip*> m_clips;
};
