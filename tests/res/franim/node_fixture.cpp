#include "node_fixture.h"

#include <cmath>
#include <sstream>

#include <cstring>

#include "core/runtime/fMemory.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimTypes.h"

namespace {
fName BoneName(uint32_t b) { return fName(0x7D00 + b); }
fName TrackName(uint32_t t) { return fName(0x7C10 + t); }
constexpr fName kGroupName = 0x7C00;
}  // namespace

template <class T>
T* GraphTest::Copy(const std::vector<T>& v) {
  auto* p = static_cast<T*>(MemAlloc(v.size() * sizeof(T) + 4));
  std::memcpy(p, v.data(), v.size() * sizeof(T));
  m_blocks.push_back(p);
  return p;
}
// The skeleton arrays tests fill in themselves.
template uint8_t* GraphTest::Copy(const std::vector<uint8_t>&);
template uint32_t* GraphTest::Copy(const std::vector<uint32_t>&);

void GraphTest::TearDown() {
  RootTest::TearDown();
  for (void* p : m_blocks) MemFree(p);
}

frAnimHierarchyData* GraphTest::Named(uint32_t bones, uint16_t tracks) {
  frAnimHierarchyData* h = Skeleton(bones);
  std::vector<fName> names, trackNames;
  for (uint32_t b = 0; b < bones; ++b) names.push_back(BoneName(b));
  for (uint32_t t = 0; t < tracks; ++t) trackNames.push_back(TrackName(t));
  h->boneNames = Copy(names);
  if (tracks) {
    h->floatTrackCount = tracks;
    h->groupWord = 1;
    h->groupNames = Copy(std::vector<fName>{kGroupName});
    h->floatTrackNames = Copy(trackNames);
  }
  return h;
}

frAnimNode* GraphTest::Make(frAnimManagerRoot& root, int32_t kind, frAnimNode* parent, const char* name) {
  frAnimNodeHandle handle;
  fName n = name ? frAnimIntern(name) : fName(0);
  bool made = frAnimNodeFactory(&root, &handle, parent, name ? &n : nullptr, kind);
  frAnimReleaseName(n);
  EXPECT_TRUE(made) << "kind " << kind;
  return handle.Get();
}

AnimationClip* GraphTest::Moving(uint32_t bones, const std::vector<uint8_t>& animated, float seed, uint32_t keys,
                                const std::vector<float>& floats, uint32_t flags) {
  MemClip m;
  m.keys = keys;
  m.rotations = m.translations = uint32_t(animated.size());
  for (uint32_t k = 0; k < keys; ++k)
    for (size_t c = 0; c < animated.size(); ++c) {
      float a = seed + 0.4f * float(k) + 0.1f * float(c);
      Quat q = AxisAngle(std::sin(a), 1, 0.3f * std::cos(a), a);
      for (float v : q.v) m.rotationKeys.push_back(int16_t(std::lround(v * 16384)));
      m.translationKeys.push_back(a);
      m.translationKeys.push_back(1 - a);
      m.translationKeys.push_back(0.5f * float(k));
    }
  m.rotationLookup.assign(bones, 255);
  m.translationLookup.assign(bones, 255);
  for (size_t c = 0; c < animated.size(); ++c) {
    m.rotationLookup[animated[c]] = m.translationLookup[animated[c]] = uint8_t(c);
    m.rotationBones.push_back(animated[c]);
    m.translationBones.push_back(animated[c]);
  }
  m.floats = uint32_t(floats.size());
  for (size_t i = 0; i < floats.size(); ++i) m.floatTrackIndices.push_back(0), m.floatTrackIndices.push_back(uint8_t(i));
  for (uint32_t k = 0; k < keys; ++k)
    for (float f : floats) m.floatKeys.push_back(f);
  m.flags = flags;
  AnimationClip* c = m.Build();
  std::vector<fName> names, trackNames;
  for (uint8_t b : animated) names.push_back(BoneName(b));
  for (size_t i = 0; i < floats.size(); ++i) trackNames.push_back(kGroupName), trackNames.push_back(TrackName(uint32_t(i)));
  if (!names.empty()) c->rotationNames = Copy(names), c->translationNames = Copy(names);
  if (!trackNames.empty()) c->floatTrackNames = Copy(trackNames);
  m_clips.push_back(c);
  return c;
}

frAnimClipNode* GraphTest::ClipNode(frAnimManagerRoot& root, frAnimNode* parent, AnimationClip* clip,
                                   const char* name) {
  auto* n = static_cast<frAnimClipNode*>(Make(root, kNodeClip, parent, name));
  EXPECT_TRUE(n && n->Bind(clip, root.AddClock(0), 0x9));
  return n;
}

void GraphTest::EvaluateBone(frAnimNode* node, uint32_t bone, float q[4], float t[4], frAnimOverrideList* list) {
  frAnimBitSet marks = frAnimBitSet::Empty(node->root->hierarchy->boneCount);
  frAnimBitSet wanted = frAnimBitSet::Full(node->root->hierarchy->boneCount);
  frAnimEvalContext context{nullptr, node, &marks, &wanted, nullptr};
  frAnimNodeOpsOf(node->kind).EvaluateBone(1, node, q, t, bone, context, list, false);
}

void GraphTest::RestOf(const frAnimHierarchyData* h, uint32_t bone, Quat& q, float t[3]) {
  const frAnimRestPose& r = h->restPose.Get()[bone];
  for (int i = 0; i < 4; ++i) q.v[i] = r.rotation[i];
  for (int i = 0; i < 3; ++i) t[i] = r.translation[i];
}

std::string GraphFaults(const frAnimManagerRoot& root) {
  std::ostringstream out;
  for (const frAnimNode* n : root.nodes) {
    if (n->Orphaned()) out << "orphan kind " << n->kind << " left in the array\n";
    if (n->root != &root) out << "node of another root\n";
    // Each owner entry is one slot of that owner holding this node.
    for (const frAnimNode* o : n->owners) {
      uint32_t slots = 0, entries = 0;
      for (uint32_t i = 0; i < o->GetInputCount(); ++i) slots += o->GetInput(i) == n;
      for (const frAnimNode* e : n->owners) entries += e == o;
      if (slots != entries) out << "kind " << n->kind << " has " << entries << " entries for an owner of " << slots << " slots\n";
      bool known = false;
      for (const frAnimNode* m : root.nodes) known = known || m == o;
      if (!known) out << "owner outside the node array\n";
    }
    for (uint32_t i = 0; i < n->GetInputCount(); ++i) {
      const frAnimNode* in = n->GetInput(i);
      if (!in) continue;
      bool owned = false;
      for (const frAnimNode* o : in->owners) owned = owned || o == n;
      if (!owned) out << "input of kind " << in->kind << " does not list its owner\n";
    }
  }
  return out.str();
}
