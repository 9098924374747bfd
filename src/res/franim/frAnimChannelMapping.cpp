// Channel tables and mappings. The cached direct-match pair is read and
// written as one 64-bit atomic value without the lock; tables, mappings and
// the budget change only under the table lock, a re-entrant critical
// section, and reference counts and the generation with atomic operations.
#include "res/franim/frAnimChannelMapping.h"

#include <cstring>

#include "core/runtime/fLocks.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fPtr32.h"
#include "res/franim/frAnimClip.h"
#include "res/franim/frAnimHierarchyData.h"

namespace {

AnimChannelTable* g_tables;
uint32_t g_budget;
uint32_t g_generation;

fCriticalSection& TableLock() {
  static fCriticalSection* lock = new fCriticalSection;
  return *lock;
}

struct Held {
  Held() { TableLock().Lock(); }
  ~Held() { TableLock().Unlock(); }
};

uint64_t PackPair(const frAnimHierarchyData* skeleton, uint32_t generation) {
  return uint64_t(fAddressWord(skeleton)) | (uint64_t(generation) << 32);
}

uint32_t Generation() { return __atomic_load_n(&g_generation, __ATOMIC_ACQUIRE); }

void FreeCounted(void* block) {
  g_budget -= uint32_t(MemSize(block));
  MemFree(block);
}

void PurgeUnusedHeld() {
  for (AnimChannelTable** t = &g_tables; *t;) {
    AnimChannelTable* table = *t;
    for (AnimChannelMapping** m = &table->mappings; *m;) {
      AnimChannelMapping* mapping = *m;
      if (__atomic_load_n(&mapping->refCount, __ATOMIC_ACQUIRE) == 0) {
        *m = mapping->next;
        FreeCounted(mapping);
      } else {
        m = &mapping->next;
      }
    }
    if (!table->mappings && __atomic_load_n(&table->refCount, __ATOMIC_ACQUIRE) == 0) {
      *t = table->next;
      FreeCounted(table);
    } else {
      t = &table->next;
    }
  }
}

// A counted allocation under the lock: past the budget, unused entries go first.
void* AllocateCounted(uint32_t size) {
  if (g_budget + size > kAnimChannelBudget) PurgeUnusedHeld();
  void* block = MemAllocAligned(16, size);
  if (block) g_budget += uint32_t(MemSize(block));
  return block;
}

struct Channels {
  // The bone channels of all three kinds, in channel order.
  static void EachBone(const AnimationClip& q, auto&& visit) {
    const fName* names[3] = {q.translationNames, q.rotationNames, q.scaleNames};
    const uint8_t* slots[3] = {q.translationBones, q.rotationBones, q.scaleBones};
    uint32_t counts[3] = {q.translationCount, q.rotationCount, q.scaleCount};
    for (int k = 0; k < 3; ++k)
      for (uint32_t i = 0; i < counts[k] && slots[k]; ++i) visit(names[k][i], slots[k][i]);
  }
};

bool LastBelow(const AnimationClip& q, uint32_t count) {
  return q.translationLast < count && q.rotationLast < count && q.scaleLast < count;
}

bool Compatible(const AnimChannelTable& table, const AnimationClip& q) {
  AnimChannelTable& t = const_cast<AnimChannelTable&>(table);
  if (q.channelTable.Get() == &t) return true;
  if (!LastBelow(q, t.boneSlotCount)) return false;
  bool ok = true;
  auto occursElsewhere = [](const fName* names, uint32_t count, uint32_t except, fName name) {
    for (uint32_t i = 0; i < count; ++i)
      if (i != except && names[i] == name) return true;
    return false;
  };
  Channels::EachBone(q, [&](fName name, uint8_t slot) {
    if (!ok || slot == kAnimNoBone) return;
    if (slot >= t.boneSlotCount) {
      ok = false;
      return;
    }
    fName held = t.BoneNames()[slot];
    if (held == 0) ok = !occursElsewhere(t.BoneNames(), t.boneSlotCount, slot, name);
    else ok = held == name;
  });
  for (uint32_t i = 0; ok && i < q.visibilityCount; ++i) {
    uint8_t slot = q.visibilityFlags.Get()[i];
    fName name = q.visibilityNames.Get()[i];
    ok = slot < t.visibilitySlotCount && t.VisibilityNames()[slot] == name &&
         !occursElsewhere(t.VisibilityNames(), t.visibilitySlotCount, slot, name);
  }
  for (uint32_t i = 0; ok && i < q.floatTrackCount; ++i) {
    uint8_t slot = q.floatTrackIndices.Get()[2 * i + 1];
    fName group = q.floatTrackNames.Get()[2 * i], member = q.floatTrackNames.Get()[2 * i + 1];
    if (slot >= t.floatSlotCount) return false;
    fName* pair = t.FloatNames() + 2 * slot;
    if ((pair[1] && pair[1] != member) || (pair[0] && pair[0] != group)) return false;
    if (!pair[0] || !pair[1])
      for (uint32_t s = 0; s < t.floatSlotCount; ++s)
        if (t.FloatNames()[2 * s] == group && t.FloatNames()[2 * s + 1] == member) return false;
  }
  return ok;
}

uint16_t FloatTrackOf(const frAnimHierarchyData& s, fName group, fName member) {
  uint16_t g = s.FindGroup(group);
  return g == kAnimNoIndex ? kAnimNoIndex : s.FindGroupMember(g, member);
}

void Merge(AnimChannelTable& t, const AnimationClip& q) {
  Channels::EachBone(q, [&](fName name, uint8_t slot) {
    if (slot == kAnimNoBone || slot >= t.boneSlotCount || t.BoneNames()[slot]) return;
    t.BoneNames()[slot] = name;
    for (AnimChannelMapping* m = t.mappings; m; m = m->next) {
      uint8_t bone = m->skeleton->FindBone(name);
      m->BoneMap()[slot] = bone;
      if (bone != kAnimNoBone && bone < m->inverseCount) m->InverseBoneMap()[bone] = slot;
    }
  });
  for (uint32_t i = 0; i < q.visibilityCount; ++i) {
    uint8_t slot = q.visibilityFlags.Get()[i];
    if (slot >= t.visibilitySlotCount || t.VisibilityNames()[slot]) continue;
    fName name = q.visibilityNames.Get()[i];
    t.VisibilityNames()[slot] = name;
    for (AnimChannelMapping* m = t.mappings; m; m = m->next) m->VisibilityMap()[slot] = m->skeleton->FindVisibilityFlag(name);
  }
  for (uint32_t i = 0; i < q.floatTrackCount; ++i) {
    uint8_t slot = q.floatTrackIndices.Get()[2 * i + 1];
    if (slot >= t.floatSlotCount || t.FloatNames()[2 * slot]) continue;
    fName group = q.floatTrackNames.Get()[2 * i], member = q.floatTrackNames.Get()[2 * i + 1];
    t.FloatNames()[2 * slot] = group;
    t.FloatNames()[2 * slot + 1] = member;
    for (AnimChannelMapping* m = t.mappings; m; m = m->next) m->FloatMap()[slot] = FloatTrackOf(*m->skeleton, group, member);
  }
}

AnimChannelTable* CreateTable(const AnimationClip& q) {
  uint32_t size = uint32_t(sizeof(AnimChannelTable) + 2 * q.boneSlots + 2 * q.visibilitySlots + 4 * q.floatSlots);
  auto* t = static_cast<AnimChannelTable*>(AllocateCounted(size));
  if (!t) return nullptr;
  std::memset(t, 0, size);
  *t = {1, q.boneSlots, q.visibilitySlots, q.floatSlots, nullptr, g_tables};
  g_tables = t;
  return t;
}

AnimChannelMapping* CreateMapping(AnimChannelTable& t, frAnimHierarchyData& s) {
  uint32_t size = uint32_t(sizeof(AnimChannelMapping) +
                           2 * (t.boneSlotCount + t.visibilitySlotCount + t.floatSlotCount + s.boneCount));
  auto* m = static_cast<AnimChannelMapping*>(AllocateCounted(size));
  if (!m) return nullptr;
  *m = {&t, &s, nullptr, 1, t.boneSlotCount, t.visibilitySlotCount, t.floatSlotCount, s.boneCount};
  for (uint32_t i = 0; i < m->boneCount; ++i) m->BoneMap()[i] = kAnimNoBone;
  for (uint32_t i = 0; i < m->inverseCount; ++i) m->InverseBoneMap()[i] = kAnimNoBone;
  for (uint32_t i = 0; i < m->visibilityCount; ++i) m->VisibilityMap()[i] = kAnimNoIndex;
  for (uint32_t i = 0; i < m->floatCount; ++i) m->FloatMap()[i] = kAnimNoIndex;
  __atomic_or_fetch(&s.groupWord, kAnimMatchedBit, __ATOMIC_ACQ_REL);
  for (uint32_t slot = 0; slot < t.boneSlotCount; ++slot) {
    fName name = t.BoneNames()[slot];
    if (!name) continue;
    uint8_t bone = s.FindBone(name);
    m->BoneMap()[slot] = bone;
    if (bone != kAnimNoBone && bone < m->inverseCount) m->InverseBoneMap()[bone] = uint16_t(slot);
  }
  for (uint32_t slot = 0; slot < t.visibilitySlotCount; ++slot)
    if (fName name = t.VisibilityNames()[slot]) m->VisibilityMap()[slot] = s.FindVisibilityFlag(name);
  for (uint32_t slot = 0; slot < t.floatSlotCount; ++slot)
    if (fName group = t.FloatNames()[2 * slot]) m->FloatMap()[slot] = FloatTrackOf(s, group, t.FloatNames()[2 * slot + 1]);
  m->next = t.mappings;
  t.mappings = m;
  return m;
}

uint8_t Lookup(uint8_t bone, const uint8_t* table, uint8_t first, uint8_t last, AnimChannelMapping* mapping) {
  uint32_t index = bone;
  if (mapping) index = bone < mapping->inverseCount ? mapping->InverseBoneMap()[bone] : kAnimNoBone;
  if (first == kAnimNoBone || !table || index < first || index > last) return kAnimNoBone;
  return table[index - first];
}

}  // namespace

bool frAnimDirectMatch(const AnimationClip& q, const frAnimHierarchyData& s) {
  if (!LastBelow(q, s.boneCount)) return false;
  bool ok = true;
  const fName* bones = s.boneNames;
  Channels::EachBone(q, [&](fName name, uint8_t index) {
    if (ok && index != kAnimNoBone) ok = index < s.boneCount && bones && bones[index] == name;
  });
  for (uint32_t i = 0; ok && i < q.visibilityCount; ++i) {
    uint8_t index = q.visibilityFlags.Get()[i];
    ok = index < s.visibilityCount && s.visibilityNames.Get()[index] == q.visibilityNames.Get()[i];
  }
  for (uint32_t i = 0; ok && i < q.floatTrackCount; ++i) {
    uint8_t g = q.floatTrackIndices.Get()[2 * i], t = q.floatTrackIndices.Get()[2 * i + 1];
    ok = t < s.floatTrackCount && g < s.GroupCount() && s.floatTrackNames.Get()[t] == q.floatTrackNames.Get()[2 * i + 1] &&
         s.groupNames.Get()[g] == q.floatTrackNames.Get()[2 * i];
  }
  return ok;
}

AnimChannelMapping* MatchClipToSkeleton(AnimationClip& clip, frAnimHierarchyData& skeleton) {
  uint32_t generation = Generation();
  uint64_t wanted = PackPair(&skeleton, generation);
  if (__atomic_load_n(&clip.matchedPair, __ATOMIC_ACQUIRE) == wanted) return nullptr;
  if (frAnimDirectMatch(clip, skeleton)) {
    __atomic_store_n(&clip.matchedPair, wanted, __ATOMIC_RELEASE);
    __atomic_or_fetch(&skeleton.groupWord, kAnimMatchedBit, __ATOMIC_ACQ_REL);
    return nullptr;
  }
  Held hold;
  AnimChannelTable* table = clip.channelTable;
  if (!table) {
    for (AnimChannelTable* t = g_tables; t && !table; t = t->next)
      if (Compatible(*t, clip)) table = t;
    if (table) __atomic_add_fetch(&table->refCount, 1, __ATOMIC_ACQ_REL);
    else if (!(table = CreateTable(clip))) return nullptr;
    Merge(*table, clip);
    clip.channelTable = table;
  }
  for (AnimChannelMapping* m = table->mappings; m; m = m->next)
    if (m->skeleton == &skeleton) {
      __atomic_add_fetch(&m->refCount, 1, __ATOMIC_ACQ_REL);
      return m;
    }
  return CreateMapping(*table, skeleton);
}

uint8_t LookupTranslationChannel(uint8_t bone, const AnimationClip& clip, AnimChannelMapping* mapping) {
  return Lookup(bone, clip.translationLookup, clip.translationFirst, clip.translationLast, mapping);
}
uint8_t LookupRotationChannel(uint8_t bone, const AnimationClip& clip, AnimChannelMapping* mapping) {
  return Lookup(bone, clip.rotationLookup, clip.rotationFirst, clip.rotationLast, mapping);
}
uint8_t LookupScaleChannel(uint8_t bone, const AnimationClip& clip, AnimChannelMapping* mapping) {
  return Lookup(bone, clip.scaleLookup, clip.scaleFirst, clip.scaleLast, mapping);
}

void AnimChannelTableRelease(AnimChannelTable* table) {
  // Unreferenced tables stay until a purge finds them.
  if (table) __atomic_sub_fetch(&table->refCount, 1, __ATOMIC_ACQ_REL);
}

void AnimChannelMappingRelease(AnimChannelMapping* mapping) {
  if (mapping) __atomic_sub_fetch(&mapping->refCount, 1, __ATOMIC_ACQ_REL);
}

void frAnimSkeletonReleased(const frAnimHierarchyData& skeleton) {
  if (!(__atomic_load_n(&skeleton.groupWord, __ATOMIC_ACQUIRE) & kAnimMatchedBit)) return;
  __atomic_add_fetch(&g_generation, 1, __ATOMIC_ACQ_REL);
  Held hold;
  for (AnimChannelTable* t = g_tables; t; t = t->next)
    for (AnimChannelMapping** m = &t->mappings; *m;) {
      AnimChannelMapping* mapping = *m;
      if (mapping->skeleton == &skeleton) {
        *m = mapping->next;
        FreeCounted(mapping);
      } else {
        m = &mapping->next;
      }
    }
}

void frAnimPurgeUnusedChannels() {
  Held hold;
  PurgeUnusedHeld();
}

uint32_t frAnimChannelBudgetUsed() { return g_budget; }
uint32_t frAnimMappingGeneration() { return Generation(); }
AnimChannelTable* frAnimFirstChannelTable() { return g_tables; }
