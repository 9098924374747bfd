// The link kinds (sum, additive, select, layer): one pooled link per input
// with its weights, priority and excluded sets, blended in order with the
// module's blend step. The split node's two fixed slots are in
// frAnimSplitNode.cpp.
#include "res/franim/frAnimNodeKinds.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/runtime/fMemory.h"
#include "core/runtime/fPool.h"
#include "res/franim/frAnim.h"
#include "res/franim/frAnimBoneOverride.h"
#include "res/franim/frAnimChannelMapping.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimPlaybackNode.h"
#include "res/franim/frAnimSourceSampling.h"
#include "res/franim/frAnimTypes.h"
#include "res/franim/frAnimNodeRows.h"

using namespace frAnimRows;

namespace {

// ---- links ----

frAnimNodeLink* const* Links(frAnimNode* n, uint32_t& count) {
  auto* l = static_cast<frAnimLinkNode*>(n);
  count = l->links.Count();
  return l->links.Items();
}

bool LinkActive(const frAnimNodeLink* l) {
  return l->poseWeight > kNodeNoWeight || l->motionWeight > kNodeNoWeight || l->floatWeight > kNodeNoWeight;
}

void LinkTouch(frAnimNode* n, frAnimActivity& a, bool active) {
  if (!Stamp(n, a, active)) return;
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  for (uint32_t i = 0; i < count; ++i) Touch(links[i]->input, a, LinkActive(links[i]));
}

// Running blend of weighted link results (the flat walk's arithmetic).
struct Running {
  float q[4] = {0, 0, 0, 1};
  float t[4] = {0, 0, 0, 0};
  float total = 0;
  bool started = false;
  void Add(const float lq[4], const float lt[4], float w) {
    total += w;
    if (!started) std::memcpy(q, lq, 16), started = true;
    else frAnimBlendStep(q, lq, w / total);
    for (int k = 0; k < 3; ++k) t[k] += w * lt[k];
  }
  void AddRest(const frAnimNode* n, uint32_t bone, float share) {
    float rq[4], rt[4];
    Rest(n, bone, rq, rt);
    frAnimBlendStep(q, rq, share);
    for (int k = 0; k < 3; ++k) t[k] += share * rt[k];
  }
};

struct LinkWeights {
  explicit LinkWeights(uint32_t n) : items(n <= 16 ? local : new float[n]) {}
  ~LinkWeights() {
    if (items != local) delete[] items;
  }
  float local[16];
  float* items;
};

// Every link above the threshold evaluated with its weight and blended in
// order; sum and layer nodes also merge the targets one link handed up.
Running BlendLinks(frAnimNode* n, const float* weights, float threshold, float w, uint32_t bone,
                   frAnimEvalContext& c, frAnimOverrideList* o, bool force) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  const bool merge = n->kind == kNodeSum || n->kind == kNodeLayer;
  Running run;
  for (uint32_t i = 0; i < count; ++i) {
    if (weights[i] <= threshold) continue;
    float lq[4], lt[4];
    const uint32_t before = o ? o->Count() : 0;
    Evaluate(links[i]->input, w * weights[i], lq, lt, bone, c, o, force, n);
    if (merge) static_cast<frAnimLinkNode*>(n)->MergeTargets(o, before);
    run.Add(lq, lt, weights[i]);
  }
  return run;
}

void Answer(const Running& run, float q[4], float t[4]) {
  std::memcpy(q, run.q, 16);
  std::memcpy(t, run.t, 16);
}

void SumBone(float w, frAnimNode* n, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
             frAnimOverrideList* o, bool force) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  LinkWeights weights(count);
  for (uint32_t i = 0; i < count; ++i) weights.items[i] = links[i]->BoneWeight(bone);
  Running run = BlendLinks(n, weights.items, kNodeNoWeight, w, bone, c, o, force);
  if (!run.started) return Rest(n, bone, q, t);
  float remainder = 1 - run.total;
  if (remainder > kNodeNoWeight) run.AddRest(n, bone, remainder);
  Answer(run, q, t);
}

// Scale blended like the bones: weighted scale vectors, running orientation.
void WeightedScale(frAnimNode* n, uint32_t bone, float s[4], float o[4], const float* weights) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  float total = 0, sum[4] = {0, 0, 0, 0}, orientation[4] = {0, 0, 0, 1};
  for (uint32_t i = 0; i < count; ++i) {
    float lw = weights ? weights[i] : links[i]->BoneWeight(bone);
    if (lw <= kNodeNoWeight) continue;
    float ls[4], lo[4];
    Scale(links[i]->input, ls, lo, bone);
    total += lw;
    if (total == lw) std::memcpy(orientation, lo, 16);
    else frAnimBlendStep(orientation, lo, lw / total);
    for (int k = 0; k < 4; ++k) sum[k] += lw * ls[k];
  }
  float remainder = total < 1 ? 1 - total : 0;
  for (int k = 0; k < 4; ++k) s[k] = total > 1 ? sum[k] / total : sum[k] + remainder;
  std::memcpy(o, orientation, 16);
}

void LinkScale(frAnimNode* n, float s[4], float o[4], uint32_t bone) { WeightedScale(n, bone, s, o, nullptr); }

void LinkVisibility(frAnimNode* n, uint8_t* v) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  for (uint32_t i = 0; i < count; ++i)
    if (links[i]->poseWeight > kNodeNoWeight) Visibility(links[i]->input, v);
}

// Each link's tracks into a zeroed scratch, added with the link's weight.
void LinkTracks(frAnimNode* n, float* f) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  const uint32_t nt = Tracks(n);
  float scratch[kMaxTracks];
  for (uint32_t i = 0; i < count; ++i) {
    if (links[i]->floatWeight <= kNodeNoWeight) continue;
    std::memset(scratch, 0, sizeof scratch);
    FloatTracks(links[i]->input, scratch);
    for (uint32_t k = 0; k < nt; ++k) f[k] += links[i]->TrackWeight(k) * scratch[k];
  }
}

// ---- kind 8: additive ----

void AdditiveBone(float w, frAnimNode* node, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
                  frAnimOverrideList* o, bool force) {
  auto* n = static_cast<frAnimAdditiveNode*>(node);
  float b[4] = {0, 0, 0, 1}, t0[4] = {0, 0, 0, 0};
  if (n->base) Evaluate(n->base->input, w, b, t0, bone, c, o, force, n);
  Running add;
  for (frAnimNodeLink* l : n->links) {
    if (l == n->base) continue;
    float lw = l->BoneWeight(bone);
    if (lw <= kNodeNoWeight) continue;
    float lq[4], lt[4];
    Evaluate(l->input, w * lw, lq, lt, bone, c, o, force, n);
    add.Add(lq, lt, lw);
  }
  float partial[4] = {0, 0, 0, 1};
  if (add.started) frAnimBlendStep(partial, add.q, add.total);
  frAnimQuatMultiply(b, partial, q);
  for (int k = 0; k < 3; ++k) t[k] = t0[k] + add.t[k];
  t[3] = 0;
}

void AdditiveScale(frAnimNode* node, float s[4], float o[4], uint32_t bone) {
  auto* n = static_cast<frAnimAdditiveNode*>(node);
  Scale(n->base ? n->base->input : nullptr, s, o, bone);
}

void AdditiveTracks(frAnimNode* node, float* f) {
  auto* n = static_cast<frAnimAdditiveNode*>(node);
  const uint32_t nt = Tracks(n);
  float scratch[kMaxTracks];
  for (frAnimNodeLink* l : n->links) {
    if (l != n->base && l->floatWeight <= kNodeNoWeight) continue;
    std::memset(scratch, 0, sizeof scratch);
    FloatTracks(l->input, scratch);
    for (uint32_t k = 0; k < nt; ++k) f[k] += (l == n->base ? 1.0f : l->TrackWeight(k)) * scratch[k];
  }
}

// ---- kind 9: select ----

// Weights of the highest-priority group that passes for the bone (0 elsewhere).
uint32_t SelectGroup(frAnimNode* n, uint32_t bone, float* weights) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  bool found = false;
  uint16_t priority = 0;
  uint32_t members = 0;
  for (uint32_t i = 0; i < count; ++i) {
    weights[i] = 0;
    const frAnimNodeLink* l = links[i];
    if (found && l->priority < priority) {
      for (uint32_t j = i + 1; j < count; ++j) weights[j] = 0;
      break;
    }
    float lw = l->BoneWeight(bone);
    if (lw <= kNodeNoWeight) continue;
    if (!found) found = true, priority = l->priority;
    if (l->priority == priority) weights[i] = lw, ++members;
  }
  float sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += weights[i];
  for (uint32_t i = 0; i < count && sum > 0; ++i) weights[i] /= sum;
  return members;
}

void SelectBone(float w, frAnimNode* n, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
                frAnimOverrideList* o, bool force) {
  uint32_t count;
  Links(n, count);
  LinkWeights weights(count);
  if (!SelectGroup(n, bone, weights.items)) return Rest(n, bone, q, t);
  Answer(BlendLinks(n, weights.items, 0, w, bone, c, o, force), q, t);  // every collected member
}

void SelectScale(frAnimNode* n, float s[4], float o[4], uint32_t bone) {
  uint32_t count;
  Links(n, count);
  LinkWeights weights(count);
  if (!SelectGroup(n, bone, weights.items)) return DefaultScale(s, o);
  WeightedScale(n, bone, s, o, weights.items);
}

// Per track: the highest priority group with a track weight that passes.
void SelectTracks(frAnimNode* n, float* f) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  const uint32_t nt = Tracks(n);
  if (!count || !nt) return;
  float* values = new (std::nothrow) float[size_t(count) * kMaxTracks];
  if (!values) return;
  for (uint32_t i = 0; i < count; ++i) {
    float* v = values + size_t(i) * kMaxTracks;
    std::memset(v, 0, kMaxTracks * sizeof(float));
    if (links[i]->floatWeight > kNodeNoWeight) FloatTracks(links[i]->input, v);
  }
  for (uint32_t k = 0; k < nt; ++k) {
    bool found = false;
    uint16_t priority = 0;
    float sum = 0, total = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const frAnimNodeLink* l = links[i];
      if (found && l->priority < priority) break;
      float lw = l->TrackWeight(k);
      if (lw <= kNodeNoWeight) continue;
      if (!found) found = true, priority = l->priority;
      sum += lw * values[size_t(i) * kMaxTracks + k];
      total += lw;
    }
    if (total > 0) f[k] += sum / total;
  }
  delete[] values;
}

// ---- kind 10: layer ----

// Effective weights by priority group against a budget of 1; returns what is
// left for the rest pose.
float LayerWeights(frAnimNode* n, uint32_t bone, float* weights) {
  uint32_t count;
  frAnimNodeLink* const* links = Links(n, count);
  float remaining = 1;
  uint32_t i = 0;
  for (; i < count;) {
    uint32_t end = i;
    while (end < count && links[end]->priority == links[i]->priority) ++end;
    if (remaining < 0.00001f) break;
    float sum = 0;
    for (uint32_t j = i; j < end; ++j) sum += links[j]->BoneWeight(bone);
    float scale = sum > 1 ? 1 / sum : 1;
    float taken = 0;
    for (uint32_t j = i; j < end; ++j) {
      weights[j] = links[j]->BoneWeight(bone) * scale * remaining;
      taken += weights[j];
    }
    remaining -= taken;
    i = end;
  }
  for (; i < count; ++i) weights[i] = 0;
  return remaining;
}

void LayerBone(float w, frAnimNode* n, float q[4], float t[4], uint32_t bone, frAnimEvalContext& c,
               frAnimOverrideList* o, bool force) {
  uint32_t count;
  Links(n, count);
  LinkWeights weights(count);
  const float remaining = LayerWeights(n, bone, weights.items);
  Running run = BlendLinks(n, weights.items, kNodeNoWeight, w, bone, c, o, force);
  if (!run.started) return Rest(n, bone, q, t);
  if (remaining > 0.00001f) run.AddRest(n, bone, remaining);
  Answer(run, q, t);
}

void LayerScale(frAnimNode* n, float s[4], float o[4], uint32_t bone) {
  uint32_t count;
  Links(n, count);
  LinkWeights weights(count);
  LayerWeights(n, bone, weights.items);
  WeightedScale(n, bone, s, o, weights.items);
}

}  // namespace

const frAnimNodeOps frAnimSumOps = {NoAdvance, LinkTouch, SumBone, LinkScale, LinkVisibility, LinkTracks, NoOperation};
const frAnimNodeOps frAnimAdditiveOps = {NoAdvance, LinkTouch, AdditiveBone, AdditiveScale,
                                         LinkVisibility, AdditiveTracks, NoOperation};
const frAnimNodeOps frAnimSelectOps = {NoAdvance, LinkTouch, SelectBone, SelectScale,
                                       LinkVisibility, SelectTracks, NoOperation};
const frAnimNodeOps frAnimLayerOps = {NoAdvance, LinkTouch, LayerBone, LayerScale,
                                      LinkVisibility, LinkTracks, NoOperation};

// ---- links ----

frAnimLinkNode::~frAnimLinkNode() {
  DetachInputs();
  for (frAnimBoneTarget* t : merged) delete t;
}

void frAnimLinkNode::MergeTargets(frAnimOverrideList* list, uint32_t before) {
  if (!list || list->Count() < before + 2) return;
  if (mergedFrame != root->frame) mergedUsed = 0, mergedFrame = root->frame;
  frAnimBoneTarget* r = mergedUsed < merged.Count() ? merged[mergedUsed] : new (std::nothrow) frAnimBoneTarget;
  if (!r) return;
  if (mergedUsed == merged.Count() && !merged.PushBack(r)) {
    delete r;
    return;
  }
  ++mergedUsed;
  const uint32_t n = list->Count();
  const frAnimBoneTarget& a = *(*list)[n - 2];
  const frAnimBoneTarget& b = *(*list)[n - 1];
  *r = a;
  r->weight = a.weight + b.weight;
  const float wa = r->weight > 0 ? a.weight / r->weight : 0.5f, wb = 1 - wa;
  float* p = &r->position.x;
  for (int k = 0; k < 3; ++k) p[k] = wa * (&a.position.x)[k] + wb * (&b.position.x)[k];
  if ((a.flags & kTargetOrientation) && (b.flags & kTargetOrientation)) {
    const float* qa = &a.orientation.x;
    const float* qb = &b.orientation.x;
    float dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    float sign = dot < 0 ? -1.0f : 1.0f, length = 0;
    float* q = &r->orientation.x;
    for (int k = 0; k < 4; ++k) q[k] = wa * qa[k] + wb * sign * qb[k], length += q[k] * q[k];
    length = std::sqrt(length);
    for (int k = 0; k < 4; ++k) q[k] = length > 0 ? q[k] / length : (k == 3 ? 1.0f : 0.0f);
  }
  list->SetCount(n - 1);
  (*list)[n - 2] = r;
}

frAnimNodeLink* frAnimLinkNode::NewLink(frAnimNode* node) {
  fPool* pool = frAnimGetLinkPool();
  void* memory = pool ? pool->Alloc() : nullptr;
  if (!memory) return nullptr;
  auto* link = new (memory) frAnimNodeLink{node, 1, 1, 1, 0xFFFF, 1, {}, frAnimBitSet::Empty(Bones(this)),
                                           frAnimBitSet::Empty(Tracks(this))};
  link->handles.Reset();
  return link;
}

void frAnimLinkNode::DropLink(uint32_t index) {
  frAnimNodeLink* link = links[index];
  links.EraseRange(&links[index], &links[index] + 1);
  while (!link->handles.Empty()) {
    auto* h = static_cast<frAnimLinkHandle*>(link->handles.next);
    h->Unlink();
    h->link = nullptr;
  }
  if (link->input) link->input->RemoveOwner(this);
  link->~frAnimNodeLink();
  if (fPool* pool = frAnimGetLinkPool()) pool->Free(link);
}

bool frAnimLinkNode::IsReady() {
  for (frAnimNodeLink* l : links)
    if (l->input && !l->input->IsReady()) return false;
  return true;
}

bool frAnimSumNode::IsReady() {
  return !links.Count() || !links[0]->input || links[0]->input->IsReady();
}

void frAnimLinkNode::AccumulateMotion(float weight, float motion[4]) {
  for (frAnimNodeLink* l : links) {
    float w = weight * l->motionWeight;
    if (w > kNodeNoWeight && l->input) l->input->AccumulateMotion(w, motion);
  }
}

void frAnimLinkNode::ReleaseInputs() {
  while (links.Count()) {
    frAnimNode* n = links[0]->input;
    if (!RemoveInput(n)) DropLink(0);
    OrphanIfUnowned(n);
  }
}

bool frAnimLinkNode::RemoveInput(frAnimNode* node) {
  if (!node) return false;
  for (uint32_t i = 0; i < links.Count(); ++i) {
    if (links[i]->input != node) continue;
    DropLink(i);
    return true;
  }
  return false;
}

bool frAnimLinkNode::AddInput(frAnimNode* node) { return frAnimLinkNode::InsertInput(node, links.Count()); }

bool frAnimLinkNode::InsertInput(frAnimNode* node, uint32_t index) {
  if (!node) return false;
  if (FindLink(node)) return true;
  if (node->Reaches(this) || node->root != root) return false;
  if (index > links.Count()) index = links.Count();
  frAnimNodeLink* link = NewLink(node);
  if (!link) return false;
  if (!links.Insert(index, link) || !node->AddOwner(this)) {
    for (uint32_t i = 0; i < links.Count(); ++i)
      if (links[i] == link) links.EraseRange(&links[i], &links[i] + 1);
    link->~frAnimNodeLink();
    frAnimGetLinkPool()->Free(link);
    return false;
  }
  return true;
}

void frAnimLinkNode::ReplaceInput(frAnimNode* old, frAnimNode* replacement) {
  frAnimNodeLink* link = FindLink(old);
  if (!link || !replacement || replacement->Reaches(this) || !replacement->AddOwner(this)) return;
  old->RemoveOwner(this);
  link->input = replacement;
}

frAnimNode* frAnimLinkNode::GetInput(uint32_t index) const {
  frAnimNodeLink* l = GetLink(index);
  return l ? l->input : nullptr;
}

frAnimNodeLink* frAnimLinkNode::GetLink(uint32_t index) const { return index < links.Count() ? links[index] : nullptr; }

frAnimNodeLink* frAnimLinkNode::FindLink(frAnimNode* node) const {
  for (frAnimNodeLink* l : links)
    if (node && l->input == node) return l;
  return nullptr;
}

void frAnimLinkNode::AttachLinkHandle(frAnimLinkHandle& handle, frAnimNode* node) {
  handle.Detach();
  if (frAnimNodeLink* l = FindLink(node)) {
    l->handles.Append(&handle);
    handle.link = l;
  }
}

void frAnimLinkNode::AttachLinkHandleByName(frAnimLinkHandle& handle, fName n) {
  handle.Detach();
  for (frAnimNodeLink* l : links)
    if (n && l->input && l->input->name == n) {
      l->handles.Append(&handle);
      handle.link = l;
      return;
    }
}

bool frAnimLinkNode::SaveState(frAnimStateStore& store) {
  bool ok = true;
  for (frAnimNodeLink* l : links) {
    if (!l->input) continue;
    if (name && l->input->name)
      ok = store.Put(frAnimStateRecord{name, l->input->name, l->active ? l->poseWeight : 0, l->motionWeight,
                                       l->floatWeight, l->priority}) && ok;
    ok = l->input->SaveState(store) && ok;
  }
  return ok;
}

bool frAnimLinkNode::RestoreState(const frAnimStateStore& store, bool flag) {
  bool ok = true;
  for (frAnimNodeLink* l : links) {
    if (!l->input) continue;
    if (name && l->input->name) {
      if (const frAnimStateRecord* r = store.Find(name, l->input->name)) {
        l->poseWeight = r->pose, l->motionWeight = r->motion, l->floatWeight = r->tracks;
        l->priority = r->priority;
      } else {
        ok = false;
      }
      l->active = LinkActive(l) ? 1 : 0;
    }
    ok = l->input->RestoreState(store, flag) && ok;
  }
  return ok;
}

void frAnimLinkNode::PropagateBoneWeight(uint32_t bone, float weight) {
  for (frAnimNodeLink* l : links)
    if (l->input) l->input->PropagateBoneWeight(bone, weight * l->BoneWeight(bone));
}

void frAnimLayerNode::PropagateBoneWeight(uint32_t bone, float weight) {
  LinkWeights weights(links.Count());
  LayerWeights(this, bone, weights.items);
  for (uint32_t i = 0; i < links.Count(); ++i)
    if (links[i]->input) links[i]->input->PropagateBoneWeight(bone, weight * weights.items[i]);
}

bool frAnimLinkNode::SampleMotion(float out[4], float time) {
  out[0] = out[1] = out[2] = out[3] = 0;
  bool ok = true;
  for (frAnimNodeLink* l : links) {
    if (!l->input || l->motionWeight <= kNodeNoWeight) continue;
    float v[4];
    ok = l->input->SampleMotion(v, time) && ok;
    for (int k = 0; k < 4; ++k) out[k] += l->motionWeight * v[k];
  }
  return ok;
}

void frAnimLinkNode::DetachInputs() {
  while (links.Count()) DropLink(links.Count() - 1);
}

void frAnimLinkNode::SortByPriority() {
  for (uint32_t i = 1; i < links.Count(); ++i) {
    frAnimNodeLink* l = links[i];
    uint32_t j = i;
    for (; j > 0 && links[j - 1]->priority < l->priority; --j) links[j] = links[j - 1];
    links[j] = l;
  }
}

// The union of the inputs' sets.
void frAnimLinkNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (CachedMasks(bones, tracks, cache)) return;
  EmptyMasks(bones, tracks);
  for (frAnimNodeLink* l : links) {
    if (!l->input) continue;
    frAnimBitSet b, t;
    l->input->GetAnimatedMasks(b, t, cache);
    bones = bones | b;
    tracks = tracks | t;
  }
  StoreMasks(bones, tracks, cache);
}

// Priority kinds: links sorted, and each link excludes what its input does not animate.
namespace {
void PriorityMasks(frAnimLinkNode* n, frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  n->EmptyMasks(bones, tracks);
  for (frAnimNodeLink* l : n->links) {
    if (!l->input) continue;
    frAnimBitSet b, t;
    l->input->GetAnimatedMasks(b, t, cache);
    l->excludedBones = ~b;
    l->excludedTracks = ~t;
    l->active = b.Any() ? 1 : 0;
    bones = bones | b;
    tracks = tracks | t;
  }
}
}  // namespace

void frAnimSelectNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (CachedMasks(bones, tracks, cache)) return;
  SortByPriority();
  PriorityMasks(this, bones, tracks, cache);
  StoreMasks(bones, tracks, cache);
}

void frAnimLayerNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (CachedMasks(bones, tracks, cache)) return;
  SortByPriority();
  PriorityMasks(this, bones, tracks, cache);
  StoreMasks(bones, tracks, cache);
}

// ---- additive ----

// Index 0 makes the new link the base; appending never does.
bool frAnimAdditiveNode::InsertInput(frAnimNode* node, uint32_t index) {
  const bool known = FindLink(node) != nullptr;
  if (!frAnimLinkNode::InsertInput(node, index)) return false;
  if (index == 0 && !known) base = FindLink(node);
  return true;
}

bool frAnimAdditiveNode::RemoveInput(frAnimNode* node) {
  frAnimNodeLink* l = FindLink(node);
  if (!l) return false;
  if (l == base) base = nullptr;
  return frAnimLinkNode::RemoveInput(node);
}

void frAnimAdditiveNode::DetachInputs() {
  base = nullptr;
  frAnimLinkNode::DetachInputs();
}

// The base link counts as index 0 and the others follow it.
frAnimNodeLink* frAnimAdditiveNode::GetLink(uint32_t index) const {
  if (index >= links.Count()) return nullptr;
  if (!base) return links[index];
  if (index == 0) return base;
  uint32_t seen = 0;
  for (frAnimNodeLink* l : links) {
    if (l == base) continue;
    if (++seen == index) return l;
  }
  return nullptr;
}

void frAnimAdditiveNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (CachedMasks(bones, tracks, cache)) return;
  EmptyMasks(bones, tracks);
  for (frAnimNodeLink* l : links) {
    if (!l->input) continue;
    frAnimBitSet b, t;
    l->input->GetAnimatedMasks(b, t, cache);  // every link, so their entries exist
    if (l == base) bones = b, tracks = t;
  }
  StoreMasks(bones, tracks, cache);
}

