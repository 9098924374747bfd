// Shared blocks, external references and budgeted object building of a
// linked overlay part. Owned shared blocks get one allocation each (the heap
// cannot split a run in place), so releasing any one of them never touches
// the others.
#include "core/fres/fResOverlayFinalise.h"

#include <cstring>

#include "core/fres/fResNames.h"
#include "core/fres/fResType.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fPtr32.h"
#include "platform/os/osClock.h"

namespace {

constexpr uint32_t kSharedPadding = 64;

bool Fail(const char** what, const char* text) {
  if (what) *what = text;
  return false;
}

// The member cache of a shared entry lives in its last two words.
struct MemberCacheItem {
  uint32_t hash;
  uintptr_t address;
};
MemberCacheItem* CacheOf(const fResSharedBlock* b) { return static_cast<MemberCacheItem*>(fAddressOf(b->words[1])); }

}  // namespace

// ---- shared blocks ----

uint32_t fResSharedBlockKey(uint32_t groupHash, const fResType* type) {
  return fResHash64To32(groupHash, type ? type->Id() : 0);
}

fResSharedBlock* fResSharedBlockAcquire(uint32_t nameHash, uint32_t groupHash, fResType* type, uint32_t size,
                                        uint32_t alignment, bool* created) {
  if (created) *created = false;
  if (!g_fResSharedBlocks || !type) return nullptr;
  uint32_t key2 = fResSharedBlockKey(groupHash, type);
  bool inserted = false;
  fResSharedBlock** slot = g_fResSharedBlocks->FindOrInsert(fResKey64(nameHash, key2), &inserted);
  if (!slot) return nullptr;
  if (!inserted && *slot) {
    ++(*slot)->refCount;
    return *slot;
  }
  auto* block = static_cast<fResSharedBlock*>(MemAlloc(sizeof(fResSharedBlock)));
  if (!block) {
    g_fResSharedBlocks->Erase(fResKey64(nameHash, key2));
    return nullptr;
  }
  uint32_t mask = (alignment ? alignment : 1) - 1;
  uint32_t aligned = (size + mask) & ~mask;
  *block = {nameHash, key2, type, size, aligned, nullptr, 1, 1, aligned, {0, 0, 0}};
  *slot = block;
  if (created) *created = true;
  return block;
}

void fResSharedBlockRelease(fResSharedBlock* block) {
  if (!block || --block->refCount > 0) return;
  if (g_fResSharedBlocks) g_fResSharedBlocks->Erase(fResKey64(block->key1, block->key2));
  MemFree(block->data);
  MemFree(CacheOf(block));
  MemFree(block);
}

bool fResReadSharedGroup(fResLinkBlock* blocks, uint32_t count, uint32_t alignmentExponent,
                         const fResSharedSymbol* symbols, uint32_t symbolCount, uint32_t groupHash,
                         uint64_t position, fResReadAt read, void* context, fResSharedBlock** entries,
                         uint64_t* groupEnd, const char** what) {
  if (alignmentExponent > 16) return Fail(what, "a shared block group asks for an alignment above 64 KiB");
  uint32_t alignment = 1u << alignmentExponent;
  uint64_t mask = (alignment < 16 ? 16 : alignment) - 1;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) entries[i] = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    fResLinkBlock& b = blocks[i];
    b.address = 0;
    if (b.symbol >= symbolCount) return Fail(what, "a shared block names no symbol");
    const fResSharedSymbol& s = symbols[b.symbol];
    bool created = false;
    entries[i] = fResSharedBlockAcquire(s.nameHash, groupHash, s.type, b.size, alignment, &created);
    if (s.type && !entries[i]) return Fail(what, "no memory for a shared block entry");
    uint64_t end = offset + ((uint64_t(b.size) + mask + kSharedPadding) & ~mask);
    bool owned = !entries[i] || created;
    if (s.flags) *s.flags = owned ? uint16_t(*s.flags | kSharedOwnedFlag) : uint16_t(*s.flags & ~kSharedOwnedFlag);
    if (owned && b.size) {
      void* memory = MemAllocAligned(alignment < 16 ? 16 : alignment, b.size);
      if (!memory) return Fail(what, "no memory for a shared block");
      b.address = fAddressWord(memory);
      if (!read(context, i, position + offset, memory, b.size)) return Fail(what, "a shared block cannot be read");
    }
    offset = end;
  }
  if (groupEnd) *groupEnd = position + offset;
  return true;
}

void fResFinaliseSharedBlocks(fResLinkBlock* blocks, fResSharedBlock* const* entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    fResSharedBlock* entry = entries[i];
    if (!entry) continue;
    if (blocks[i].address) entry->data = fAddressOf(blocks[i].address);
    else blocks[i].address = fAddressWord(entry->data);
  }
}

void fResReleaseSharedBlocks(fResLinkBlock* blocks, fResSharedBlock** entries, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i]) {
      // An owner that read the block but never finalised it still hands it over.
      if (!entries[i]->data && blocks[i].address) entries[i]->data = fAddressOf(blocks[i].address);
      fResSharedBlockRelease(entries[i]);
      entries[i] = nullptr;
    } else {
      MemFree(fAddressOf(blocks[i].address));
    }
    blocks[i].address = 0;
  }
}

// ---- external references ----

fResExternalReference::~fResExternalReference() {
  // The handle goes first and tells no one: this observer is being destroyed.
  m_handle.DetachObserver(this);
}

void fResExternalReference::Reset(const fResAddressSpace* space, uint32_t block, uint32_t offset, const char* name,
                                  uint32_t hash) {
  if (m_subject) m_handle.DetachObserver(this);
  m_space = space;
  m_block = block;
  m_offset = offset;
  fResHandle named = fResHandle::fResHandleFromHash(name, hash, nullptr);
  m_handle.Assign(named);
  m_handle.AttachObserver(this);
  // The pointer never keeps the bytes the file had there.
  OnSubjectChanged();
}

void fResExternalReference::SetSource(fResSymbolSource* source) {
  fResPlainLock hold;
  m_handle.SetSource(source);
  m_handle.Rebind();
}

void fResExternalReference::OnSubjectChanged() {
  if (!m_space) return;
  uint32_t room = 0;
  uint8_t* pointer = m_space->Locate(m_block, m_offset, &room);
  if (!pointer || room < 4) return;
  uint32_t value = m_handle.IsLoaded() ? fAddressWord(reinterpret_cast<void*>(m_handle.Record()->data)) : 0;
  std::memcpy(pointer, &value, 4);
}

// ---- resource objects ----

void fResBindSymbolData(fResMember& member, uintptr_t address) {
  *member.address = address;
  *member.word |= 0x80000000u;
}

bool fResDataLoader::PrepareRequestOnHeap(uint32_t size, uint32_t value, fHeap* heap) {
  MemPushHeap(heap ? heap : MemCurrentHeap());
  bool ok = PrepareRequest(size, value);
  MemPopHeap();
  return ok;
}

bool fResDataLoader::PrepareRequest(uint32_t, uint32_t) { return true; }

bool fResDataLoader::ReadEntry(fResEntryStream&, uint32_t, uint32_t) { return true; }

void fResDataLoader::BuildWithMembers(uint32_t value, fResMember*, uint32_t) { Build(value); }

void fResDataLoader::Build(uint32_t) {}

void fResDataLoader::ReleaseEntry(uint32_t) {}

fResObjectBuilder::fResObjectBuilder(fResBuildGroup* groups, uint32_t count, fResEntryStream* stream, fHeap* heap,
                                     float budgetSeconds)
    : m_groups(groups), m_count(count), m_stream(stream), m_heap(heap), m_budget(budgetSeconds) {}

fResObjectBuilder::~fResObjectBuilder() {
  // Destroyed in the middle of an entry (the part unloads while it builds).
  if (m_building && m_entry >= 0) Abandon(uint32_t(m_entry), m_resumeGroup, m_count);
  DeleteObjects();
}

bool fResObjectBuilder::Holds(const fResBuildGroup& group, uint32_t entry) {
  return group.object && !group.refused && group.entryCount > entry;
}

void fResObjectBuilder::Abandon(uint32_t entry, uint32_t unbuiltFrom, uint32_t preparedEnd) {
  // An entry left out gave back its block when it failed.
  for (uint32_t g = unbuiltFrom; g < preparedEnd && g < m_count; ++g)
    if (Holds(m_groups[g], entry) && !m_groups[g].leftOut) m_groups[g].object->ReleaseBlock(m_groups[g].entries[entry].value);
  for (uint32_t g = 0; g < unbuiltFrom && g < m_count; ++g)
    if (Holds(m_groups[g], entry) && !m_groups[g].leftOut) m_groups[g].object->ReleaseEntry(m_groups[g].entries[entry].value);
  for (uint32_t e = entry; e-- > 0;)
    for (uint32_t g = 0; g < m_count; ++g)
      if (Holds(m_groups[g], e)) m_groups[g].object->ReleaseEntry(m_groups[g].entries[e].value);
  m_building = false;
  DeleteObjects();
}

void fResObjectBuilder::LeaveOut(fResBuildGroup& group, uint32_t entry, bool read) {
  const uint32_t value = group.entries[entry].value;
  if (read) group.object->ReleaseBlock(value);
  group.leftOut = true;
  if (group.object->LoadsWithout(value)) return;
  // Given up: its built entries go, the last first, as at an unload.
  for (uint32_t e = entry; e-- > 0;) group.object->ReleaseEntry(group.entries[e].value);
  // Members an earlier build bound name data that went with them.
  for (uint32_t m = 0; m < group.memberCount; ++m) *group.members[m].word &= ~0x80000000u;
  if (group.shared) {
    MemFree(CacheOf(group.shared));
    group.shared->words[1] = group.shared->words[2] = 0;
  }
  group.refused = true;
}

void fResObjectBuilder::DeleteObjects() {
  for (uint32_t g = 0; g < m_count; ++g) {
    delete m_groups[g].object;
    m_groups[g].object = nullptr;
  }
}

int32_t fResObjectBuilder::Tick() {
  ++m_ticks;
  for (;;) {
    if (!m_building) {
      if (!Prepare()) return kResStepDone;
      if (!ReadEntries()) return kResStepFailed;
      m_building = true;
      m_resumeGroup = 0;
    }
    if (!BuildEntries()) return kResStepGoOn;
    m_building = false;
  }
}

// False when no group has a further entry: the part is done.
bool fResObjectBuilder::Prepare() {
  uint32_t e = uint32_t(++m_entry);
  bool any = false;
  for (uint32_t g = 0; g < m_count; ++g) {
    fResBuildGroup& group = m_groups[g];
    group.leftOut = false;
    if (group.entryCount <= e) continue;
    any = true;
    if (!Holds(group, e)) continue;
    // A shared group's data outlives the part, so it never goes to the part's heap.
    fHeap* heap = group.shared ? nullptr : m_heap;
    if (!group.object->PrepareRequestOnHeap(group.entries[e].size, group.entries[e].value, heap)) LeaveOut(group, e, false);
  }
  if (!any) DeleteObjects();
  return any;
}

bool fResObjectBuilder::ReadEntries() {
  uint32_t e = uint32_t(m_entry);
  for (uint32_t g = 0; g < m_count; ++g) {
    fResBuildGroup& group = m_groups[g];
    if (group.entryCount <= e) continue;
    const fResEntryValue& entry = group.entries[e];
    if (!m_stream->SelectEntry(g, e)) {
      Abandon(e, 0, m_count);
      return false;
    }
    const uint64_t start = m_stream->Offset();
    const bool reads = Holds(group, e) && !group.leftOut;
    const bool read = !reads || group.object->ReadEntry(*m_stream, entry.size, entry.value);
    const bool whole = m_stream->MoveTo(start + entry.size);
    if (read) continue;
    if (!whole) {
      // The file ends inside the entry: the pack is damaged, not the resource.
      Abandon(e, 0, m_count);
      return false;
    }
    LeaveOut(group, e, true);
  }
  return true;
}

bool fResObjectBuilder::BuildEntries() {
  uint32_t e = uint32_t(m_entry);
  int64_t start = os::QueryPerformanceCounter();
  bool worked = false;
  for (uint32_t g = m_resumeGroup; g < m_count; ++g) {
    fResBuildGroup& group = m_groups[g];
    if (group.entryCount <= e) continue;
    uint32_t value = group.entries[e].value;
    const bool builds = Holds(group, e) && !group.leftOut;
    if (builds && group.members && group.object->CurrentEntry() == int32_t(e)) {
      group.object->BuildWithMembers(value, group.members, group.memberCount);
      worked = true;
      if (group.shared) {
        // Overlays that share the block without owning it bind from here.
        MemFree(CacheOf(group.shared));
        auto* cache = static_cast<MemberCacheItem*>(MemAlloc(sizeof(MemberCacheItem) * (group.memberCount + 1)));
        if (cache)
          for (uint32_t m = 0; m < group.memberCount; ++m)
            cache[m] = {HashDjb2(group.members[m].name), *group.members[m].address};
        group.shared->words[1] = fAddressWord(cache);
        group.shared->words[2] = cache ? group.memberCount : 0;
      }
    } else if (builds) {
      group.object->Build(value);
      worked = true;
    } else if (!group.object && group.members && group.shared && e == 0) {
      MemberCacheItem* cache = CacheOf(group.shared);
      bool same = cache && group.shared->words[2] == group.memberCount;
      for (uint32_t m = 0; same && m < group.memberCount; ++m) same = HashDjb2(group.members[m].name) == cache[m].hash;
      for (uint32_t m = 0; same && m < group.memberCount; ++m) fResBindSymbolData(group.members[m], cache[m].address);
    }
    // The resource is the loader's once its last entry is built or left out.
    if (Holds(group, e) && group.built && e + 1 == group.entryCount) *group.built |= 0x80000000u;
    if (worked && m_budget >= 0.0f &&
        double(os::QueryPerformanceCounter() - start) >= double(m_budget) * double(os::QueryPerformanceFrequency())) {
      m_resumeGroup = g + 1;
      return false;
    }
  }
  return true;
}

void fResReleaseObjects(fResBuildGroup* groups, uint32_t count) {
  uint32_t most = 0;
  for (uint32_t g = 0; g < count; ++g)
    if (groups[g].object && groups[g].entryCount > most) most = groups[g].entryCount;
  for (uint32_t e = most; e-- > 0;)
    for (uint32_t g = 0; g < count; ++g)
      if (groups[g].object && groups[g].entryCount > e) groups[g].object->ReleaseEntry(groups[g].entries[e].value);
  for (uint32_t g = 0; g < count; ++g) {
    delete groups[g].object;
    groups[g].object = nullptr;
  }
}
