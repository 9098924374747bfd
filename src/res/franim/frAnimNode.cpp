// The node base: owners, handles, names, orphaning and the forwarding that
// every kind starts from. Orphaning is the one way a node leaves its graph:
// it clears the node's handles and owner entries and cascades only into
// inputs that no other node holds.
#include "res/franim/frAnimNode.h"

#include <cstring>
#include <new>

#include "core/runtime/fPool.h"
#include "res/franim/frAnim.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimNodeKinds.h"
#include "res/franim/frAnimTypes.h"

// ---- handles ----

void frAnimNodeHandle::Attach(frAnimNode* n) {
  Detach();
  if (!n) return;
  node = n;
  n->handles.Append(this);
}

void frAnimNodeHandle::Detach() {
  if (node) Unlink();
  node = nullptr;
}

void frAnimLinkHandle::Detach() {
  if (link) Unlink();
  link = nullptr;
}

// ---- mask cache and state store ----

frAnimMaskCache::frAnimMaskCache(uint32_t n) {
  entries = n ? new (std::nothrow) frAnimMaskEntry[n] : nullptr;
  capacity = entries ? n : 0;
}
frAnimMaskCache::~frAnimMaskCache() { delete[] entries; }

int32_t frAnimMaskCache::Add(const frAnimBitSet& bones, const frAnimBitSet& tracks) {
  if (count >= capacity) return -1;
  entries[count] = frAnimMaskEntry{bones, tracks};
  return int32_t(count++);
}

namespace {
bool KeyLess(fName an, fName ai, fName bn, fName bi) { return an != bn ? an < bn : ai < bi; }
}  // namespace

bool frAnimStateStore::Put(const frAnimStateRecord& r) {
  uint32_t lo = 0, hi = m_records.Count();
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    const frAnimStateRecord& m = m_records[mid];
    if (KeyLess(m.node, m.input, r.node, r.input)) lo = mid + 1;
    else hi = mid;
  }
  if (lo < m_records.Count() && m_records[lo].node == r.node && m_records[lo].input == r.input) {
    m_records[lo] = r;
    return true;
  }
  return m_records.Insert(lo, r);
}

const frAnimStateRecord* frAnimStateStore::Find(fName node, fName input) const {
  uint32_t lo = 0, hi = m_records.Count();
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    const frAnimStateRecord& m = m_records[mid];
    if (KeyLess(m.node, m.input, node, input)) lo = mid + 1;
    else hi = mid;
  }
  if (lo < m_records.Count() && m_records[lo].node == node && m_records[lo].input == input) return &m_records[lo];
  return nullptr;
}

// ---- the node ----

frAnimNode::frAnimNode(int32_t kind_, frAnimManagerRoot* root_) : root(root_), kind(kind_) { handles.Reset(); }

frAnimNode::~frAnimNode() {
  while (owners.Count()) {
    frAnimNode* owner = owners[0];
    uint32_t before = owners.Count();
    owner->RemoveInput(this);
    if (owners.Count() == before) RemoveOwner(owner);  // an owner that did not know us
  }
  ClearHandles();
  SetName(0);
}

void frAnimNode::ClearHandles() {
  while (!handles.Empty()) {
    auto* h = static_cast<frAnimNodeHandle*>(handles.next);
    h->Unlink();
    h->node = nullptr;
  }
}

void frAnimNode::SetName(fName n) {
  if (n == name) return;
  fNameTable* table = SharedNameTable();
  if (table && name) table->Release(name);
  name = table ? n : 0;
  if (name) table->AddRef(name);
}

void frAnimNode::RemoveOwner(frAnimNode* owner) {
  for (uint32_t i = 0; i < owners.Count(); ++i) {
    if (owners[i] != owner) continue;
    owners.EraseRange(&owners[i], &owners[i] + 1);
    return;
  }
}

void frAnimNode::Orphan() {
  flags |= kNodeOrphaned;
  ClearHandles();
  while (owners.Count()) {
    frAnimNode* owner = owners[0];
    uint32_t before = owners.Count();
    owner->RemoveInput(this);
    if (owners.Count() == before) RemoveOwner(owner);
  }
  ReleaseInputs();
}

void frAnimNode::OrphanIfUnowned(frAnimNode* n) {
  if (n && !n->owners.Count() && !n->Orphaned()) n->Orphan();
}

bool frAnimNode::Reaches(const frAnimNode* node) const {
  if (node == this) return true;
  for (uint32_t i = 0; i < GetInputCount(); ++i)
    if (const frAnimNode* in = GetInput(i); in && in->Reaches(node)) return true;
  return false;
}

void frAnimNode::ReleaseInput(frAnimNode* input) {
  if (!input || !RemoveInput(input)) return;
  OrphanIfUnowned(input);
}

// Every input slot in turn; a node held by nothing else goes with it.
void frAnimNode::ReleaseInputs() {
  for (;;) {
    frAnimNode* n = nullptr;
    for (uint32_t i = 0; i < GetInputCount() && !n; ++i) n = GetInput(i);
    if (!n || !RemoveInput(n)) return;
    OrphanIfUnowned(n);
  }
}

void frAnimNode::SetRate(float rate, bool propagate) {
  if (!propagate) return;
  for (uint32_t i = 0; i < GetInputCount(); ++i)
    if (frAnimNode* n = GetInput(i)) n->SetRate(rate, propagate);
}

void frAnimNode::SetPosition(float position, bool propagate) {
  if (!propagate) return;
  for (uint32_t i = 0; i < GetInputCount(); ++i)
    if (frAnimNode* n = GetInput(i)) n->SetPosition(position, propagate);
}

void frAnimNode::AccumulateMotion(float weight, float motion[4]) {
  for (uint32_t i = 0; i < GetInputCount(); ++i)
    if (frAnimNode* n = GetInput(i)) n->AccumulateMotion(weight, motion);
}

void frAnimNode::CollectEvents(frAnimEventList& events) {
  for (uint32_t i = 0; i < GetInputCount(); ++i)
    if (frAnimNode* n = GetInput(i)) n->CollectEvents(events);
}

// The inputs are searched, never the node itself.
frAnimNode* frAnimNode::FindByName(fName n) {
  if (!n) return nullptr;
  for (uint32_t i = 0; i < GetInputCount(); ++i) {
    frAnimNode* in = GetInput(i);
    if (!in) continue;
    if (in->name == n) return in;
    if (frAnimNode* found = in->FindByName(n)) return found;
  }
  return nullptr;
}

bool frAnimNode::SaveState(frAnimStateStore& store) {
  bool ok = true;
  for (uint32_t i = 0; i < GetInputCount(); ++i)
    if (frAnimNode* n = GetInput(i)) ok = n->SaveState(store) && ok;
  return ok;
}

bool frAnimNode::RestoreState(const frAnimStateStore& store, bool flag) {
  bool ok = true;
  for (uint32_t i = 0; i < GetInputCount(); ++i)
    if (frAnimNode* n = GetInput(i)) ok = n->RestoreState(store, flag) && ok;
  return ok;
}

void frAnimNode::Reset(bool propagate) {
  if (!propagate) return;
  for (uint32_t i = 0; i < GetInputCount(); ++i)
    if (frAnimNode* n = GetInput(i)) n->Reset(propagate);
}

void frAnimNode::PropagateBoneWeight(uint32_t bone, float weight) {
  for (uint32_t i = 0; i < GetInputCount(); ++i)
    if (frAnimNode* n = GetInput(i)) n->PropagateBoneWeight(bone, weight);
}

void frAnimNode::CollectNodes(frAnimNodeSet& set, bool flag) {
  frAnimNodeHandle guard(this);  // the walk may run code that destroys us
  bool inserted = set.Insert(this, 1);
  if (!inserted || !guard.Get()) return;
  for (uint32_t i = 0; i < GetInputCount(); ++i)
    if (frAnimNode* n = GetInput(i)) n->CollectNodes(set, flag);
}

bool frAnimNode::SampleMotion(float out[4], float time) {
  out[0] = out[1] = out[2] = out[3] = 0;
  for (uint32_t i = 0; i < GetInputCount(); ++i) {
    frAnimNode* n = GetInput(i);
    if (!n) continue;
    return n->SampleMotion(out, time);  // a forwarding kind has one input
  }
  return true;
}

void frAnimNode::EmptyMasks(frAnimBitSet& bones, frAnimBitSet& tracks) const {
  const frAnimHierarchyData* h = root ? root->hierarchy : nullptr;
  bones = frAnimBitSet::Empty(h ? h->boneCount : 0);
  tracks = frAnimBitSet::Empty(h ? h->floatTrackCount : 0);
}

bool frAnimNode::CachedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (maskIndex < 0 || uint32_t(maskIndex) >= cache.count) return false;
  bones = cache.entries[maskIndex].bones;
  tracks = cache.entries[maskIndex].tracks;
  return true;
}

void frAnimNode::StoreMasks(const frAnimBitSet& bones, const frAnimBitSet& tracks, frAnimMaskCache& cache) {
  maskIndex = cache.Add(bones, tracks);
}

// Forwarding kinds: the union of what their inputs animate.
void frAnimNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (CachedMasks(bones, tracks, cache)) return;
  EmptyMasks(bones, tracks);
  for (uint32_t i = 0; i < GetInputCount(); ++i) {
    frAnimNode* n = GetInput(i);
    if (!n) continue;
    frAnimBitSet b, t;
    n->GetAnimatedMasks(b, t, cache);
    bones = bones | b;
    tracks = tracks | t;
  }
  StoreMasks(bones, tracks, cache);
}

void frAnimDeleteNode(frAnimNode* node) {
  if (!node) return;
  int32_t kind = node->kind;
  node->~frAnimNode();
  if (fPool* pool = frAnimGetNodePool(kind)) pool->Free(node);
}
