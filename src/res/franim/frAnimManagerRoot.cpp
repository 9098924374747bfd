// The animation root and its flat evaluation. Sources are walked in layer
// order with a budget of 1: each layer takes what it collects from the
// budget, a layer that would overdraw it is scaled to what is left, and the
// rest pose fills whatever budget remains. Rotations blend by the module's
// blend step, translations are weighted sums; additive clips apply on top.
// Bone matrices are model space, composed child-first with the parent's
// matrix in the same buffer (a skeleton lists parents before children).
#include "res/franim/frAnimManagerRoot.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fRotation.h"
#include "res/franim/frAnim.h"
#include "res/franim/frAnimBoneOverride.h"
#include "res/franim/frAnimChannelMapping.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimNodeFactory.h"
#include "res/franim/frAnimNodeKinds.h"
#include "res/franim/frAnimSourceSampling.h"
#include "res/franim/frAnimTypes.h"

namespace {

constexpr float kNoWeight = 0.01f;

void Link(frAnimSourceEntry& head, frAnimSourceEntry* e) {
  e->next = &head;
  e->previous = head.previous;
  head.previous->next = e;
  head.previous = e;
}
void Unlink(frAnimSourceEntry* e) {
  e->previous->next = e->next;
  e->next->previous = e->previous;
}
void Empty(frAnimSourceEntry& head) { head.next = head.previous = &head, head.node = nullptr; }

// The parent entry as stored, which may name a later bone or none (see HasParent).
uint32_t StoredParent(const frAnimHierarchyData& h, uint32_t bone) {
  return h.parents && bone < h.boneCount ? h.parents[bone] : kAnimNoBone;
}

}  // namespace

// Each local row through the parent's matrix; the same sums, in the same
// order, as Mat44TransformVec4, four lanes at a time.
Matrix44 frAnimComposeMatrix(const Matrix44& local, const Matrix44& parent) {
  Matrix44 out;
  const __m128 p0 = parent.row[0].m(), p1 = parent.row[1].m(), p2 = parent.row[2].m(), p3 = parent.row[3].m();
  __m128 r[4];
  for (int i = 0; i < 4; ++i) {
    const Vec4& v = local.row[i];
    __m128 sum = _mm_mul_ps(_mm_set1_ps(v.x), p0);
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(v.y), p1));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(v.z), p2));
    r[i] = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(v.w), p3));
  }
  for (int i = 0; i < 4; ++i) out.row[i] = Vec4::From(r[i]);
  return out;
}

namespace {

void Compose(const Matrix44& local, const Matrix44& parent, Matrix44& out) {
  out = frAnimComposeMatrix(local, parent);
}

// Parents within the skeleton come first; any other parent byte is a root.
bool HasParent(const frAnimHierarchyData& h, uint32_t bone) {
  uint32_t p = StoredParent(h, bone);
  return p != kAnimNoBone && p < bone;
}

bool Bit(const uint32_t* words, uint32_t i) { return words && (words[i >> 5] >> (i & 31) & 1); }

// One source's share of a bone.
struct Pick {
  const frAnimPlaybackNode* node;
  uint32_t channel;
  float weight;
};

// Scratch for the picks of one bone: on the stack for the usual few sources.
struct Picks {
  explicit Picks(uint32_t sources) : items(sources <= kLocal ? local : new Pick[sources]) {}
  ~Picks() {
    if (items != local) delete[] items;
  }
  static constexpr uint32_t kLocal = 32;
  Pick local[kLocal];
  Pick* items;
};

bool Additive(const frAnimPlaybackNode& n) { return n.clip && (n.clip->flags & kClipAdditive); }
bool Finished(const frAnimPlaybackNode& n) { return n.Flags() & kPlayFinished; }

uint32_t Channel(const frAnimPlaybackNode& n, const frAnimHierarchyData& h, uint32_t bone, bool rotation) {
  uint32_t look = bone;
  if ((n.Flags() & kPlayMirrored) && h.mirrorPartners) look = h.mirrorPartners[bone];
  if (look >= h.boneCount || !n.clip) return kAnimNoBone;
  uint32_t ch = rotation ? LookupRotationChannel(uint8_t(look), *n.clip, n.mapping)
                         : LookupTranslationChannel(uint8_t(look), *n.clip, n.mapping);
  uint32_t count = rotation ? n.clip->rotationCount : n.clip->translationCount;
  return ch < count ? ch : kAnimNoBone;
}

}  // namespace

// ---- pose owner ----

void frAnimQuatMultiply(const float r[4], const float a[4], float out[4]) {
  float x = r[3] * a[0] + r[0] * a[3] + r[1] * a[2] - r[2] * a[1];
  float y = r[3] * a[1] - r[0] * a[2] + r[1] * a[3] + r[2] * a[0];
  float z = r[3] * a[2] + r[0] * a[1] - r[1] * a[0] + r[2] * a[3];
  float w = r[3] * a[3] - r[0] * a[0] - r[1] * a[1] - r[2] * a[2];
  out[0] = x, out[1] = y, out[2] = z, out[3] = w;
}

frAnimPoseOwner::frAnimPoseOwner(frAnimHierarchyData* h, uint8_t outputs) : hierarchy(h), outputMask(outputs) {
  if (!h || h->GroupCount() == 0) outputMask &= uint8_t(~kPoseOutputFloats);
  if (!h || h->visibilityCount == 0) outputMask &= uint8_t(~kPoseOutputVisibility);
}

// ---- construction ----

frAnimManagerRoot::frAnimManagerRoot(frAnimHierarchyData* h, uint8_t nodeTree_, uint8_t evaluation_)
    : frAnimPoseOwner(h, kPoseOutputBones | kPoseOutputFloats | kPoseOutputVisibility),
      nodeTree(nodeTree_),
      evaluation(evaluation_) {
  Empty(live);
  Empty(pending);
  const char* refusal = nullptr;
  if (!h)
    refusal = "an animation root needs a skeleton";
  else if (h->boneCount > frAnimBitSet::kMaxBits || h->floatTrackCount > frAnimBitSet::kMaxBits ||
           h->visibilityCount > frAnimBitSet::kMaxBits)
    refusal = "a skeleton with more than 160 bones, float tracks or visibility flags cannot be animated";
  if (refusal) {
    ReportMessage(kReportError, frAnimReportChannel(), refusal, "frAnim", 0, __FILE__, __LINE__,
                  "frAnimManagerRoot::frAnimManagerRoot");
    return;
  }
  const uint32_t nb = h->boneCount, nt = h->floatTrackCount, nv = h->visibilityCount;
  rest = h->restPose;
  if (nb) {
    bones[0] = static_cast<Matrix44*>(MemAllocAligned(16, size_t(nb) * 2 * sizeof(Matrix44)));
    if (!bones[0]) return;
    bones[1] = bones[0] + nb;
    for (uint32_t b = 0; b < nb; ++b) {
      float q[4], t[4];
      h->GetRestPose(b, q, t);
      Matrix44 local;
      QuatToMat44(q, t, local);
      if (HasParent(*h, b))
        Compose(local, bones[0][StoredParent(*h, b)], bones[0][b]);
      else
        bones[0][b] = local;
    }
    std::memcpy(static_cast<void*>(bones[1]), bones[0], size_t(nb) * sizeof(Matrix44));
  }
  if (nt) {
    size_t padded = (size_t(nt) + 3) & ~size_t(3);
    for (float*& f : floats) {
      f = static_cast<float*>(MemAllocAligned(16, padded * sizeof(float)));
      if (!f) return;
      std::memset(f, 0, padded * sizeof(float));
    }
  }
  if (nv) {
    size_t padded = (size_t(nv) + 15) & ~size_t(15);
    visibility[0] = static_cast<uint8_t*>(MemAllocAligned(16, padded * 2));
    if (!visibility[0]) return;
    visibility[1] = visibility[0] + padded;
    std::memset(visibility[0], 1, padded * 2);
  }
  overrides = frAnimBoneOverrideCreate(h);
  if (!overrides) return;
  dirtyBones = requested = frAnimBitSet::Full(nb);
  wanted = frAnimBitSet::Empty(nb);
  lockedFloats = frAnimBitSet::Empty(nt);
  defaultVisibility = frAnimBitSet::Full(nv);
  overrideValues = overrideSet = frAnimBitSet::Empty(nv);
  currentBones = bones[front];
  currentFloats = floats[front];
  currentVisibility = visibility[front];
  inert = false;
  if (nodeTree) {
    // The top node, made the way any node is, under an edit of its own.
    ++editCount;
    fName name = frAnimIntern("frAnimManagerRoot");
    frAnimNodeHandle made;
    if (frAnimNodeFactory(this, &made, nullptr, &name, kNodePose) && made.Get() && made.Get()->kind == kNodePose)
      SetTopNode(made.Get());
    frAnimReleaseName(name);
    EndEdit(1);
  }
  if (frAnimGetRootList()) {
    frAnimRegisterRoot(this);
    registered = true;
  }
}

frAnimManagerRoot::~frAnimManagerRoot() {
  if (registered) frAnimUnregisterRoot(this);
  ++editCount;
  DeleteAllNodes();
  for (frAnimClock& c : clocks) frAnimReleaseName(c.name);
  ClearSources();
  MemFree(visibility[0]);
  MemFree(floats[0]);
  MemFree(floats[1]);
  MemFree(bones[0]);
  MemFree(world);
  frAnimBoneOverrideDestroy(overrides);
  --editCount;
}

const Matrix44* frAnimManagerRoot::CurrentBoneMatrices() const { return bones[front]; }

bool frAnimManagerRoot::MakeHierarchical() {
  if (inert) return false;
  if (!world) world = static_cast<Matrix44*>(MemAllocAligned(16, uint64_t(hierarchy->boneCount) * sizeof(Matrix44)));
  if (!world) return false;
  hierarchical = 1;
  worldComplete = 0;
  return true;
}

// ---- sources ----

frAnimSourceEntry* frAnimManagerRoot::AddSource(frAnimNodeSlot* slot, AnimationClip* clip,
                                                const frAnimPlayParams& params, const char* name) {
  if (inert || !clip) return nullptr;
  AnimChannelMapping* mapping = MatchClipToSkeleton(*clip, *hierarchy);
  auto* node = new (std::nothrow) frAnimPlaybackNode(slot, clip, params, hierarchy, mapping, name);
  auto* entry = node ? new (std::nothrow) frAnimSourceEntry{nullptr, nullptr, node} : nullptr;
  if (!entry) {
    if (node) delete node;
    else AnimChannelMappingRelease(mapping);
    return nullptr;
  }
  Link(pending, entry);
  return entry;
}

void frAnimManagerRoot::ClearSources() {
  for (frAnimSourceEntry* head : {&live, &pending}) {
    while (head->next != head) {
      frAnimSourceEntry* e = head->next;
      Unlink(e);
      delete e->node;
      delete e;
    }
  }
  liveCount = 0;
}

void frAnimManagerRoot::AdvanceSources(float s) {
  if (inert) return;
  step = s;
  frame = frame + 1 == 0 ? 1 : frame + 1;
  ++advancedThisFrame;
  AdvanceFlat();
  if (nodeTree) AdvanceNodeTree();
  if (overrides->Pending() || live.next != &live || (nodeTree && TopNode())) dirty = kRootAllDirty;
}

void frAnimManagerRoot::AdvanceFlat() {
  bool added = pending.next != &pending;
  while (pending.next != &pending) {
    frAnimSourceEntry* e = pending.next;
    Unlink(e);
    Link(live, e);
    ++liveCount;
  }
  for (frAnimSourceEntry* e = live.next; e != &live;) {
    frAnimSourceEntry* next = e->next;
    if (Finished(*e->node)) {
      Unlink(e);
      delete e->node;
      delete e;
      --liveCount;
    } else {
      e->node->Advance(step);
      e->node->RefreshReader();
    }
    e = next;
  }
  if (added) SortSourcesByLayer();
}

// Stable insertion sort, highest layer first; layers compare unsigned, so -1
// is the highest of all.
void frAnimManagerRoot::SortSourcesByLayer() {
  frAnimSourceEntry sorted;
  Empty(sorted);
  while (live.next != &live) {
    frAnimSourceEntry* e = live.next;
    Unlink(e);
    uint32_t layer = uint32_t(e->node->layer);
    frAnimSourceEntry* after = sorted.previous;
    while (after != &sorted && uint32_t(after->node->layer) < layer) after = after->previous;
    e->previous = after;
    e->next = after->next;
    after->next->previous = e;
    after->next = e;
  }
  if (sorted.next == &sorted) return;
  live.next = sorted.next, live.previous = sorted.previous;
  live.next->previous = &live, live.previous->next = &live;
}

// ---- scheduling ----

namespace {
void Post(frAnimManagerRoot* root, const frAnimBitSet& mask, int32_t output, uint32_t list, uint32_t wait) {
  if (frAnimHandlerSet* set = frAnimGetHandlerSet())
    set->Animate(root, &mask, output, list, wait);
  else
    root->Animate(mask, output);  // no module: nobody else would run it
}
}  // namespace

void frAnimManagerRoot::PostAdvance(float*) {
  if (inert) return;
  if (dirty != kRootAllDirty && overrides->Pending()) dirty = kRootAllDirty;
  ScheduleAnimate();
}

void frAnimManagerRoot::ScheduleAnimate() {
  if (wanted.Any()) {
    wanted = wanted | requested;
    flags |= kRootWantedScheduled;
    Post(this, wanted, back, kAnimListWanted, kAnimNoWait);
  } else if ((flags & kRootRequestedBefore) && !(flags & (kRootWantedScheduled | kRootRequestOut))) {
    flags |= kRootRequestOut;
    Post(this, requested, back, kAnimListRequested, kAnimNoWait);
  }
}

void frAnimManagerRoot::GetRootMotion(float* out) const {
  if (out) std::memset(out, 0, 16);
}

void frAnimManagerRoot::SetBoneMask(const frAnimBitSet& mask) {
  if (inert) return;
  if (!(flags & kRootRequestOut)) {
    flags |= kRootRequestOut;
    requested = mask;
    Post(this, mask, back, kAnimListRequested, kAnimNoWait);
  } else {
    frAnimBitSet extra = (requested & mask) ^ mask;
    if (extra.Any()) {
      flags |= kRootMaskAdded;
      Post(this, extra, back, kAnimListRequested, kAnimListRequested);
    }
  }
  flags |= kRootMaskSet;
}

void frAnimManagerRoot::RequestBones(int32_t, uint32_t count) {
  if (inert) return;
  flags |= kRootRequested;
  SetBoneMask(frAnimBitSet::First(hierarchy->boneCount, count));
}

// ---- evaluation ----

void frAnimManagerRoot::Animate(const frAnimBitSet& mask, int32_t output) {
  if (inert || (output != 0 && output != 1)) return;
  // Node-tree mode evaluates through its top node; without one the outputs
  // keep their values and nothing is published.
  if (nodeTree && !TopNode()) return;
  const frAnimHierarchyData& h = *hierarchy;
  if (dirty == kRootAllDirty) {
    if (h.visibilityCount) {
      if (nodeTree) EvaluateNodeVisibility(visibility[output]);
      else EvaluateFlatVisibility(visibility[output]);
    }
    if (h.GroupCount() && h.floatTrackCount) {
      if (nodeTree) EvaluateNodeFloatTracks(floats[output]);
      else EvaluateFlatFloatTracks(floats[output]);
    }
    dirty = kRootBonesPending;
  }
  if ((dirty != kRootClean || overrides->Pending()) && h.boneCount && dirtyBones.Any()) {
    if (nodeTree) EvaluateNodeBones(mask, bones[output]);
    else EvaluateBones(mask, bones[output]);
  }
  animated = 1;
  worldComplete = 0;  // the readable locals changed
  if (!dirtyBones.Any()) dirty = kRootClean;
}

void frAnimManagerRoot::EvaluateBones(const frAnimBitSet& mask, Matrix44* out) {
  const frAnimHierarchyData& h = *hierarchy;
  const uint32_t* spreadBones = h.bendBones;
  const uint16_t* spread = h.bendSpread;
  uint8_t starts[frAnimBitSet::kMaxBits], spreaders[frAnimBitSet::kMaxBits];
  uint32_t noted = 0;
  for (uint32_t b = 0; b < h.boneCount; ++b) {
    if (!dirtyBones.Test(b) || !mask.Test(b)) continue;
    dirtyBones.Clear(b);
    bool spreads = spread && Bit(spreadBones, b);
    if (spreads) {
      uint32_t start = spread[b] & 0xFF;
      uint32_t above = start < h.boneCount ? StoredParent(h, start) : kAnimNoBone;
      if (above != kAnimNoBone && overrides->Marks(above)) {
        bool seen = false;
        for (uint32_t i = 0; i < noted; ++i) seen = seen || starts[i] == start;
        if (!seen) starts[noted] = uint8_t(start), spreaders[noted++] = uint8_t(b);
        continue;
      }
    }
    float q[4], t[4];
    EvaluateFlatBone(b, q, t);
    Matrix44 local;
    QuatToMat44(q, t, local);
    if (HasParent(h, b))
      Compose(local, out[StoredParent(h, b)], out[b]);
    else
      out[b] = local;
    if (!spreads && overrides->Marks(b)) frAnimApplyOverride(*overrides, b, out[b]);
  }
  for (uint32_t i = 0; i < noted; ++i) {
    float q[4], t[4];
    EvaluateFlatBone(spreaders[i], q, t);
    frAnimBendSpread(h, starts[i], q, t, out, dirtyBones);
  }
}

void frAnimManagerRoot::EvaluateFlatBone(uint32_t bone, float rotation[4], float translation[4]) const {
  const frAnimHierarchyData& h = *hierarchy;
  float restQ[4] = {0, 0, 0, 1}, restT[4] = {0, 0, 0, 0};
  if (rest) std::memcpy(restQ, rest[bone].rotation, 16), std::memcpy(restT, rest[bone].translation, 12);
  const uint32_t parent = StoredParent(h, bone);
  Picks picks(liveCount);
  Pick* p = picks.items;

  for (int pass = 0; pass < 2; ++pass) {
    const bool rot = pass == 0;
    // Absolute sources, layer by layer against the budget.
    float budget = 1;
    uint32_t n = 0;
    for (const frAnimSourceEntry* e = live.next; e != &live && budget > 0;) {
      const uint32_t layer = uint32_t(e->node->layer);
      const uint32_t first = n;
      float sum = 0;
      for (; e != &live && uint32_t(e->node->layer) == layer; e = e->next) {
        const frAnimPlaybackNode& s = *e->node;
        if (Finished(s) || Additive(s)) continue;
        uint32_t ch = Channel(s, h, bone, rot);
        if (ch == kAnimNoBone) continue;
        float w = s.weight * budget;
        if (w > kNoWeight) p[n++] = Pick{&s, ch, w}, sum += w;
      }
      if (n == first) continue;
      if (budget - sum <= kNoWeight) {
        for (uint32_t i = first; i < n; ++i) p[i].weight *= budget / sum;
        budget = 0;
      } else {
        budget -= sum;
      }
    }
    float value[4];
    bool absolute = n > 0 && (p[0].node->clip->flags & kClipFixedUp);
    if (absolute) {
      if (rot) {
        float total = 0;
        for (uint32_t i = 0; i < n; ++i) {
          total += p[i].weight;
          BlendSourceRotation(*p[i].node, p[i].weight / total, value, p[i].channel, i > 0, bone, parent);
        }
      } else {
        value[0] = value[1] = value[2] = value[3] = 0;
        for (uint32_t i = 0; i < n; ++i) {
          float v[4];
          BlendSourceTranslation(*p[i].node, 1, v, p[i].channel, 0, bone, parent);
          for (int k = 0; k < 3; ++k) value[k] += p[i].weight * v[k];
        }
      }
    } else {
      std::memcpy(value, rot ? restQ : restT, 16);
      budget = 0;
    }
    // Additive sources on top, outside the budget.
    uint32_t a = 0;
    float addSum = 0;
    for (const frAnimSourceEntry* e = live.next; e != &live; e = e->next) {
      const frAnimPlaybackNode& s = *e->node;
      if (Finished(s) || !Additive(s)) continue;
      uint32_t ch = Channel(s, h, bone, rot);
      if (ch != kAnimNoBone && s.weight > kNoWeight) p[a++] = Pick{&s, ch, s.weight}, addSum += s.weight;
    }
    if (a) {
      if (rot) {
        float added[4], total = 0;
        for (uint32_t i = 0; i < a; ++i) {
          total += p[i].weight;
          BlendSourceRotation(*p[i].node, p[i].weight / total, added, p[i].channel, i > 0, bone, parent);
        }
        float partial[4];
        QuatSetIdentity(partial);
        frAnimBlendStep(partial, added, addSum);
        frAnimQuatMultiply(value, partial, value);
      } else {
        for (uint32_t i = 0; i < a; ++i) {
          float v[4];
          BlendSourceTranslation(*p[i].node, 1, v, p[i].channel, 0, bone, parent);
          for (int k = 0; k < 3; ++k) value[k] += p[i].weight * v[k];
        }
      }
    }
    if (absolute && budget > kNoWeight) {
      if (rot)
        frAnimBlendStep(value, restQ, budget);
      else
        for (int k = 0; k < 3; ++k) value[k] += budget * restT[k];
    }
    std::memcpy(rot ? rotation : translation, value, 16);
  }
  translation[3] = 0;
}

void frAnimManagerRoot::EvaluateFlatVisibility(uint8_t* out) const {
  const uint32_t nv = hierarchy->visibilityCount;
  for (uint32_t v = 0; v < nv; ++v) out[v] = defaultVisibility.Test(v) ? 1 : 0;
  for (const frAnimSourceEntry* e = live.next; e != &live; e = e->next)
    if (!Finished(*e->node) && e->node->weight > 0) WriteSourceVisibility(*e->node, out);
  if (overrideSet.Any())
    for (uint32_t v = 0; v < nv; ++v)
      if (overrideSet.Test(v)) out[v] = overrideValues.Test(v) ? 1 : 0;
}

void frAnimManagerRoot::EvaluateFlatFloatTracks(float* out) const {
  const uint32_t nt = hierarchy->floatTrackCount;
  for (uint32_t t = 0; t < nt; ++t)
    if (!lockedFloats.Test(t)) out[t] = 0;
  float scratch[frAnimBitSet::kMaxBits];
  for (const frAnimSourceEntry* e = live.next; e != &live; e = e->next) {
    if (Finished(*e->node)) continue;
    std::memset(scratch, 0, sizeof scratch);
    WriteSourceFloatTracks(*e->node, scratch, lockedFloats);
    for (uint32_t t = 0; t < nt; ++t)
      if (!lockedFloats.Test(t)) out[t] += scratch[t];
  }
}

void frAnimBendSpread(const frAnimHierarchyData& h, uint32_t start, const float q[4], const float t[4],
                      Matrix44* out, frAnimBitSet& pending) {
  if (start >= h.boneCount) return;
  // The spread bone's Y axis in its parent's frame, seen across the X axis.
  Matrix44 local;
  QuatToMat44(q, t, local);
  float y = local.row[1].y, z = local.row[1].z;
  float len = std::sqrt(y * y + z * z);
  float cy = len > 0 ? y / len : 1;
  float angle = std::acos(cy < -1 ? -1 : (cy > 1 ? 1 : cy));
  uint8_t chain[frAnimBitSet::kMaxBits];
  uint32_t n = 0;
  chain[n++] = uint8_t(start);
  for (uint32_t b = start; HasParent(h, b) && n < frAnimBitSet::kMaxBits;) {
    b = StoredParent(h, b);
    if (!Bit(h.bendBones, b)) break;
    chain[n++] = uint8_t(b);
  }
  float share = angle / float(n);
  float c = std::cos(share), s = std::sin(share);
  // Topmost first, so each bone composes with its parent's new matrix.
  for (uint32_t i = n; i-- > 0;) {
    uint32_t b = chain[i];
    Matrix44 m;
    m.row[0] = Vec4{1, 0, 0, 0};
    m.row[1] = Vec4{0, c, s, 0};
    m.row[2] = Vec4{0, -s, c, 0};
    m.row[3] = i == n - 1 ? Vec4{0, 0, 0, 1} : Vec4{t[0] / float(n), t[1] / float(n), t[2] / float(n), 1};
    if (HasParent(h, b))
      Compose(m, out[StoredParent(h, b)], out[b]);
    else
      out[b] = m;
    pending.Clear(b);
  }
}

// ---- publishing ----

void frAnimManagerRoot::FlipPoseBuffers() {
  if (inert) return;
  if (animated) {
    std::swap(front, back);
    currentBones = CurrentBoneMatrices();
    currentFloats = floats[front];
    currentVisibility = visibility[front];
    if (floats[front]) std::memcpy(floats[back], floats[front], size_t(hierarchy->floatTrackCount) * sizeof(float));
    flags = (flags & ~uint32_t(kRootRequestedBefore)) | ((flags & kRootRequested) ? uint32_t(kRootRequestedBefore) : 0u);
    flags &= ~uint32_t(kRootFlipClears);
    animated = 0;
  }
  dirty = kRootAllDirty;
  dirtyBones = frAnimBitSet::Full(hierarchy->boneCount);
  advancedThisFrame = 0;
  worldComplete = 0;
}

// ---- node-tree mode ----

void frAnimFoldScale(Matrix44& m, const float s[4], const float o[4]) {
  // Rows become O^T S O R: scale along the orientation's axes, then rotate.
  const float zero[4] = {0, 0, 0, 0};
  Matrix44 axes;
  QuatToMat44(o, zero, axes);
  Matrix44 scaled;
  for (int i = 0; i < 3; ++i) {
    // Row i of O^T S O: sum over k of O[k][i] s[k] O[k].
    float r[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const float* ok = &axes.row[k].x;
      float f = ok[i] * s[k];
      for (int c = 0; c < 3; ++c) r[c] += f * ok[c];
    }
    scaled.row[i] = Vec4{r[0], r[1], r[2], 0};
  }
  scaled.row[3] = Vec4{0, 0, 0, 1};
  Matrix44 rotation = m;
  rotation.row[3] = Vec4{0, 0, 0, 1};
  Matrix44 out = frAnimComposeMatrix(scaled, rotation);
  out.row[3] = m.row[3];
  m = out;
}

frAnimPoseNode* frAnimManagerRoot::TopNode() const { return static_cast<frAnimPoseNode*>(topNode.Get()); }

bool frAnimManagerRoot::SetTopNode(frAnimNode* node) {
  if (!node || node->kind != kNodePose || node->root != this) return false;
  frAnimNode* old = topNode.Get();
  if (old == node) return true;
  topNode.Attach(node);
  if (old) old->Orphan();
  return true;
}

uint32_t frAnimManagerRoot::AddClock(fName name) {
  if (name)
    for (uint32_t i = 0; i < clocks.Count(); ++i)
      if (clocks[i].name == name) return i + 1;
  if (!clocks.PushBack(frAnimClock{0, 0, 1, 0, 0, 0, 0})) return 0;
  if (name && SharedNameTable()) {
    SharedNameTable()->AddRef(name);
    clocks[clocks.Count() - 1].name = name;
  }
  return clocks.Count();
}

frAnimClock* frAnimManagerRoot::GetClock(uint32_t index) {
  return index >= 1 && index <= clocks.Count() ? &clocks[index - 1] : nullptr;
}

uint32_t frAnimManagerRoot::CollectEvents() {
  events.Clear();
  if (frAnimPoseNode* top = TopNode()) top->CollectEvents(events);
  return events.Count();
}

bool frAnimManagerRoot::SaveState() {
  state.Clear();
  frAnimPoseNode* top = TopNode();
  return top && top->SaveState(state);
}

bool frAnimManagerRoot::RestoreState(bool flag) {
  frAnimPoseNode* top = TopNode();
  return top && top->RestoreState(state, flag);
}

bool frAnimManagerRoot::AddPosePair(frAnimNode* node, frAnimPoseNode* pose) {
  if (!node || !pose || node->root != this || pose->root != this) return false;
  return pairs.PushBack(frAnimNodePair{node, pose});
}

bool frAnimManagerRoot::TouchNextAdvance(frAnimNode* node) {
  return node && node->root == this && extraTouch.PushBack(node);
}

void frAnimManagerRoot::EndEdit(int32_t count) {
  editCount -= count;
  if (editCount > 0 || !nodes.Count()) return;
  DeleteOrphans();
  UpdateNodeMasks();
}

void frAnimManagerRoot::DeleteOrphans() {
  for (uint32_t i = 0; i < nodes.Count();) {
    frAnimNode* n = nodes[i];
    if (!n->Orphaned()) {
      ++i;
      continue;
    }
    nodes.EraseRange(&nodes[i], &nodes[i] + 1);
    for (uint32_t p = 0; p < pairs.Count();)
      if (pairs[p].node == n || pairs[p].pose == n) pairs.EraseRange(&pairs[p], &pairs[p] + 1);
      else ++p;
    for (uint32_t t = 0; t < extraTouch.Count();)
      if (extraTouch[t] == n) extraTouch.EraseRange(&extraTouch[t], &extraTouch[t] + 1);
      else ++t;
    frAnimDeleteNode(n);
  }
}

void frAnimManagerRoot::DeleteAllNodes() {
  topNode.Detach();
  pairs.Clear();
  extraTouch.Clear();
  while (nodes.Count()) {
    frAnimNode* n = nodes[nodes.Count() - 1];
    nodes.SetCount(nodes.Count() - 1);
    frAnimDeleteNode(n);
  }
}

void frAnimManagerRoot::UpdateNodeMasks() {
  for (frAnimNode* n : nodes) n->maskIndex = -1;
  frAnimMaskCache cache(2 * nodes.Count());
  frAnimBitSet bones, tracks;
  if (frAnimPoseNode* top = TopNode()) top->GetAnimatedMasks(bones, tracks, cache);
  for (const frAnimNodePair& p : pairs) p.pose->GetAnimatedMasks(bones, tracks, cache);
  for (frAnimNode* n : nodes) n->maskIndex = -1;
}

void frAnimManagerRoot::AdvanceNodeTree() {
  if (!nodes.Count()) return;
  for (frAnimClock& c : clocks) {
    if (c.users <= 0) continue;
    c.step = c.length > 0 ? step * c.rate / c.length : 0.0f;
    c.flags |= kClockAdvance;
  }
  activity.frame = frame;
  activity.activeSources = 0;
  const frAnimNodeOps* ops;
  if (frAnimPoseNode* top = TopNode()) frAnimNodeOpsOf(top->kind).Touch(top, activity, true);
  for (const frAnimNodePair& p : pairs)
    if (p.node->stamp == int32_t(frame) && p.pose->stamp != int32_t(frame))
      frAnimNodeOpsOf(kNodePose).Touch(p.pose, activity, true);
  for (frAnimNode* n : extraTouch) {
    frAnimActivity copy = activity;
    frAnimNodeOpsOf(n->kind).Touch(n, copy, true);
  }
  extraTouch.Clear();
  for (frAnimNode* n : nodes) {
    if (n->Orphaned()) continue;
    ops = &frAnimNodeOpsOf(n->kind);
    ops->Advance(n, step);
  }
  for (frAnimClock& c : clocks) {
    if (c.users > 0 && (c.flags & kClockAdvance)) {
      // Reversed clocks step the mirrored position.
      const bool reversed = c.flags & kClockReversed;
      double p = reversed ? 1.0 - c.position : c.position;
      double d = p + c.step;
      p = (c.flags & kClockOnce) ? (d < 1 ? d : 1) : d - std::floor(d);
      c.position = float(reversed ? 1.0 - p : p);
    }
    c.flags &= ~uint32_t(kClockPositionSet | kClockAdvance);
  }
}

void frAnimManagerRoot::EvaluateNodeBones(const frAnimBitSet& mask, Matrix44* out) {
  frAnimPoseNode* top = TopNode();
  const frAnimBitSet pending = dirtyBones & mask;
  for (const frAnimNodePair& p : pairs)
    if (p.node->stamp == int32_t(frame)) p.pose->Fill(pending & p.pose->requested, false);
  top->Fill(pending, false);
  if (!top->buffer.model) return;
  for (uint32_t b = 0; b < hierarchy->boneCount; ++b) {
    if (!pending.Test(b)) continue;
    dirtyBones.Clear(b);
    out[b] = top->buffer.model[b];
  }
}

void frAnimManagerRoot::EvaluateNodeVisibility(uint8_t* out) {
  const uint32_t nv = hierarchy->visibilityCount;
  for (uint32_t v = 0; v < nv; ++v) out[v] = defaultVisibility.Test(v) ? 1 : 0;
  if (frAnimPoseNode* top = TopNode()) frAnimNodeOpsOf(kNodePose).EvaluateVisibility(top, out);
  if (overrideSet.Any())
    for (uint32_t v = 0; v < nv; ++v)
      if (overrideSet.Test(v)) out[v] = overrideValues.Test(v) ? 1 : 0;
}

void frAnimManagerRoot::EvaluateNodeFloatTracks(float* out) {
  float scratch[frAnimBitSet::kMaxBits] = {};
  if (frAnimPoseNode* top = TopNode()) frAnimNodeOpsOf(kNodePose).EvaluateFloatTracks(top, scratch);
  for (uint32_t t = 0; t < hierarchy->floatTrackCount; ++t)
    if (!lockedFloats.Test(t)) out[t] = scratch[t];
}
