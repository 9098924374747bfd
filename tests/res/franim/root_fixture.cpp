#include "root_fixture.h"

#include <cmath>

#include "res/franim/frAnimBlockCache.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimTypes.h"

Quat AxisAngle(float x, float y, float z, float angle) {
  float l = std::sqrt(x * x + y * y + z * z), s = std::sin(angle / 2) / l;
  return Quat{{x * s, y * s, z * s, std::cos(angle / 2)}};
}

Quat Multiply(const Quat& r, const Quat& a) {
  const float* p = r.v;
  const float* q = a.v;
  return Quat{{p[3] * q[0] + p[0] * q[3] + p[1] * q[2] - p[2] * q[1],
               p[3] * q[1] - p[0] * q[2] + p[1] * q[3] + p[2] * q[0],
               p[3] * q[2] + p[0] * q[1] - p[1] * q[0] + p[2] * q[3],
               p[3] * q[3] - p[0] * q[0] - p[1] * q[1] - p[2] * q[2]}};
}

// The rotation that takes row vectors v to v M: M's rows are the images of
// the unit axes under the quaternion's rotation.
Matrix44 LocalMatrix(const Quat& q, const float t[3]) {
  auto rotate = [&](float x, float y, float z) {
    Quat v{{x, y, z, 0}}, c{{-q.v[0], -q.v[1], -q.v[2], q.v[3]}};
    Quat r = Multiply(Multiply(q, v), c);
    return Vec4{r.v[0], r.v[1], r.v[2], 0};
  };
  Matrix44 m;
  m.row[0] = rotate(1, 0, 0);
  m.row[1] = rotate(0, 1, 0);
  m.row[2] = rotate(0, 0, 1);
  m.row[3] = Vec4{t[0], t[1], t[2], 1};
  return m;
}

Matrix44 Compose(const Matrix44& l, const Matrix44& p) {
  Matrix44 m;
  for (int r = 0; r < 4; ++r) {
    const float* a = &l.row[r].x;
    float out[4];
    for (int c = 0; c < 4; ++c) out[c] = a[0] * (&p.row[0].x)[c] + a[1] * (&p.row[1].x)[c] +
                                         a[2] * (&p.row[2].x)[c] + a[3] * (&p.row[3].x)[c];
    m.row[r] = Vec4{out[0], out[1], out[2], out[3]};
  }
  return m;
}

void ExpectMatrixNear(const Matrix44& a, const Matrix44& e, float tol, const std::string& what) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR((&a.row[r].x)[c], (&e.row[r].x)[c], tol) << what << " row " << r << " column " << c;
}

void ExpectQuatNear(const float* a, const Quat& e, float tol, const std::string& what) {
  // q and -q are the same rotation.
  float sign = a[0] * e.v[0] + a[1] * e.v[1] + a[2] * e.v[2] + a[3] * e.v[3] < 0 ? -1.0f : 1.0f;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], sign * e.v[i], tol) << what << " lane " << i;
}

void RecordingHandlerSet::Decompress(AnimBlockEntry* request) {
  calls.push_back({"Decompress", {}, 0, 0, 0});
  frAnimDecompressBlock(request);
}

void RecordingHandlerSet::SourceAdvance(frAnimManagerRoot* root, float step) {
  calls.push_back({"SourceAdvance", {}, 0, 0, 0});
  root->AdvanceSources(step);
}

void RecordingHandlerSet::Animate(frAnimManagerRoot* root, const frAnimBitSet* mask, int32_t output, uint32_t list,
                                  uint32_t wait) {
  calls.push_back({"Animate", *mask, output, list, wait});
  if (run) root->Animate(*mask, output);
}

ReportCatcher::ReportCatcher() { ReportListenerAttach(this, frAnimReportChannel()); }
void ReportCatcher::OnReport(ReportRecord& record) {
  text += record.text;
  text += "\n";
}

void RootTest::SetUp() { frAnimInit(&m_set); }

void RootTest::TearDown() {
  frAnimShutdown();
  for (AnimationClip* c : m_clips) FreeClip(c);
  for (frAnimHierarchyData* h : m_skeletons) FreeTestSkeleton(h);
}

frAnimHierarchyData* RootTest::Skeleton(uint32_t bones, uint16_t visibility) {
  std::vector<uint8_t> parents;
  std::vector<frAnimRestPose> rest;
  for (uint32_t b = 0; b < bones; ++b) {
    parents.push_back(b == 0 ? 255 : uint8_t(b - 1));
    Quat q = AxisAngle(0.2f, 0.1f * float(b), 1, 0.1f + 0.2f * float(b));
    frAnimRestPose p{{b ? 0.1f : 0.5f, b ? 1.0f : 0.0f, 0.05f * float(b), 0}, {q.v[0], q.v[1], q.v[2], q.v[3]}};
    rest.push_back(p);
  }
  frAnimHierarchyData* h = MakeTestSkeleton(parents, 255, 0, visibility, rest);
  m_skeletons.push_back(h);
  return h;
}

AnimationClip* RootTest::Clip(uint32_t bones, uint32_t bone, const Quat& q, const float t[3], uint32_t flags) {
  MemClip m;
  m.keys = 2;
  m.rotations = m.translations = 1;
  for (int k = 0; k < 2; ++k) {
    for (float v : q.v) m.rotationKeys.push_back(int16_t(std::lround(v * 16384)));
    for (int i = 0; i < 3; ++i) m.translationKeys.push_back(t[i]);
  }
  m.rotationLookup.assign(bones, 255);
  m.translationLookup.assign(bones, 255);
  m.rotationLookup[bone] = m.translationLookup[bone] = 0;
  m.flags = flags;
  AnimationClip* c = m.Build();
  m_clips.push_back(c);
  return c;
}

void RootTest::Frame(frAnimManagerRoot& root, float step) {
  root.AdvanceSources(step);
  if (frAnimBlockCache* cache = frAnimGetBlockCache()) cache->Collect();
  root.PostAdvance(nullptr);
  float motion[4];
  root.GetRootMotion(motion);
  root.SetBoneMask(frAnimBitSet::Full(root.hierarchy->boneCount));
  frAnimEndFrame();
}
