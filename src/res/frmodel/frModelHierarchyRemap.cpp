#include "res/frmodel/frModelHierarchyRemap.h"

#include <cstring>
#include <new>

#include "core/runtime/fMemory.h"
#include "res/franim/frAnimHierarchyData.h"

namespace {

void Unlink(frModelRemapLink& l) {
  l.previous->next = l.next;
  l.next->previous = l.previous;
  l.next = l.previous = &l;
}

// The hierarchy's list, made on first use (kit memory: the hierarchy keeps a
// 32-bit word of it).
frModelRemapList* ListOf(frAnimHierarchyData* h) {
  if (frModelRemapList* list = h->remaps.Get()) return list;
  auto* list = static_cast<frModelRemapList*>(MemAlloc(sizeof(frModelRemapList)));
  if (!list) return nullptr;
  list->head.next = list->head.previous = &list->head;
  list->head.remap = nullptr;
  h->remaps = list;
  return list;
}

void LinkAtTail(frModelRemapList* list, frModelRemapLink& l, frModelHierarchyRemap* remap) {
  l.remap = remap;
  l.next = &list->head;
  l.previous = list->head.previous;
  list->head.previous->next = &l;
  list->head.previous = &l;
}

// The first group whose end passes the key, 0xFFFF when none.
uint16_t GroupOfKey(const frAnimHierarchyData* h, uint32_t key) {
  const frAnimMemberRange* ranges = h->groupRanges;
  if (!ranges) return 0xFFFF;
  for (uint32_t g = 0; g < h->GroupCount(); ++g)
    if (ranges[g].end > key) return uint16_t(g);
  return 0xFFFF;
}

frModelHierarchyRemap* Build(frAnimHierarchyData* s, frAnimHierarchyData* t) {
  const uint32_t bones = s->boneCount, flags = s->visibilityCount, keys = s->floatTrackCount;
  // Maps are built on the heap first: only the changed ones are kept.
  uint8_t boneMap[256];
  bool bonesChanged = false;
  for (uint32_t i = 0; i < bones && i < 256; ++i) {
    const fName* names = s->boneNames;
    boneMap[i] = names ? t->FindBone(names[i]) : 255;
    bonesChanged |= boneMap[i] != i;
  }
  auto* flagMap = static_cast<uint16_t*>(MemAlloc(2u * flags + 2));
  auto* keyMap = static_cast<uint16_t*>(MemAlloc(2u * keys + 2));
  if (!flagMap || !keyMap) {
    MemFree(flagMap), MemFree(keyMap);
    return nullptr;
  }
  bool flagsChanged = false, flagFound = false;
  for (uint32_t i = 0; i < flags; ++i) {
    const fName* names = s->visibilityNames;
    flagMap[i] = names ? t->FindVisibilityFlag(names[i]) : 0xFFFF;
    if (flagMap[i] != 0xFFFF) flagFound = true, flagsChanged |= flagMap[i] != i;
  }
  bool keysChanged = false, keyFound = false;
  for (uint32_t j = 0; j < keys; ++j) {
    keyMap[j] = 0xFFFF;
    const uint16_t g = GroupOfKey(s, j);
    if (g != 0xFFFF && s->groupNames && s->floatTrackNames) {
      const uint16_t tg = t->FindGroup(s->groupNames.Get()[g]);
      if (tg != 0xFFFF) keyMap[j] = t->FindGroupMember(tg, s->floatTrackNames.Get()[j]);
    }
    if (keyMap[j] != 0xFFFF) keyFound = true, keysChanged |= keyMap[j] != j;
  }
  frModelHierarchyRemap* remap = nullptr;
  if (bonesChanged || flagsChanged || keysChanged || !flagFound || !keyFound) {
    const size_t header = (sizeof(frModelHierarchyRemap) + 15) & ~size_t(15);
    const size_t flagBytes = flagsChanged ? 2u * flags : 0, keyBytes = keysChanged ? 2u * keys : 0;
    const size_t boneBytes = bonesChanged ? bones : 0;
    auto* base = static_cast<uint8_t*>(MemAllocAligned(16, header + flagBytes + keyBytes + boneBytes));
    frModelRemapList* sourceList = base ? ListOf(s) : nullptr;
    frModelRemapList* targetList = sourceList ? ListOf(t) : nullptr;
    if (targetList) {
      remap = new (base) frModelHierarchyRemap{};
      remap->source = s, remap->target = t;
      remap->flags = uint8_t((flagFound ? kRemapFlagsFound : 0) | (keyFound ? kRemapMemberKeysFound : 0));
      uint8_t* at = base + header;
      if (flagsChanged) remap->visibilityMap = reinterpret_cast<uint16_t*>(at), std::memcpy(at, flagMap, flagBytes), at += flagBytes;
      if (keysChanged) remap->memberKeyMap = reinterpret_cast<uint16_t*>(at), std::memcpy(at, keyMap, keyBytes), at += keyBytes;
      if (bonesChanged) remap->boneMap = at, std::memcpy(at, boneMap, boneBytes);
      LinkAtTail(sourceList, remap->sourceLink, remap);
      LinkAtTail(targetList, remap->targetLink, remap);
    } else if (base) {
      MemFree(base);
    }
  }
  MemFree(flagMap), MemFree(keyMap);
  return remap;
}

}  // namespace

frModelHierarchyRemap* frModelGetHierarchyRemap(frAnimHierarchyData* source, frAnimHierarchyData* target) {
  if (!source || !target || source == target) return nullptr;
  if (frModelRemapList* list = source->remaps.Get())
    for (frModelRemapLink* l = list->head.next; l != &list->head; l = l->next)
      if (l->remap->source == source && l->remap->target == target) return l->remap;
  return Build(source, target);
}

uint8_t* frModelRemapLodBoneCounts(const frModelHierarchyRemap* remap, const uint16_t* c, uint32_t n) {
  if (!remap || n == 0) return nullptr;
  uint8_t r[256] = {};
  const uint32_t lods = n < 256 ? n : 256;
  const uint32_t sourceBones = remap->source->boneCount;
  for (uint32_t j = 0; j < c[0] && j < sourceBones; ++j) {
    uint32_t last = 0;
    for (uint32_t i = 0; i < lods; ++i)
      if (j < c[i]) last = i;
    const uint32_t mapped = remap->boneMap ? remap->boneMap[j] : j;
    if (mapped == 255) continue;
    for (uint32_t i = 0; i <= last; ++i)
      if (r[i] < mapped + 1) r[i] = uint8_t(mapped + 1);
  }
  bool differs = false;
  for (uint32_t i = 0; i < lods; ++i) differs |= r[i] != c[i];
  if (!differs) return nullptr;
  auto* out = static_cast<uint8_t*>(MemAllocAligned(16, lods));
  if (out) std::memcpy(out, r, lods);
  return out;
}

void frModelFreeHierarchyRemaps(frAnimHierarchyData* hierarchy) {
  frModelRemapList* list = hierarchy ? hierarchy->remaps.Get() : nullptr;
  if (!list) return;
  while (list->head.next != &list->head) {
    frModelHierarchyRemap* remap = list->head.next->remap;
    Unlink(remap->sourceLink);
    Unlink(remap->targetLink);
    remap->~frModelHierarchyRemap();
    MemFree(remap);
  }
  MemFree(list);
  hierarchy->remaps = nullptr;
}
