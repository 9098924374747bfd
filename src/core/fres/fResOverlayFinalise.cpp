// Shared blocks, external references and budgeted object building of a
// linked overlay part. Owned shared blocks get one allocation each (the heap
// cannot split a run in place), so releasing any one of them never touches
// the others.
#include "core/fres/fResOverlayFinalise.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/fres/fResNames.h"
#include "core/fres/fResOverlay.h"
#include "core/fres/fResType.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fPtr32.h"
#include "core/runtime/fReport.h"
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
  *block = {nameHash, key2, type, size, aligned, nullptr, 1, 1, aligned, {0, 0, 0}, nullptr};
  *slot = block;
  if (created) *created = true;
  return block;
}

void fResSharedBlockRelease(fResSharedBlock* block) {
  if (!block || --block->refCount > 0) return;
  if (g_fResSharedBlocks) g_fResSharedBlocks->Erase(fResKey64(block->key1, block->key2));
  MemFree(block->data);
  MemFree(CacheOf(block));
  fResLoadRecordFree(block->load);
  MemFree(block);
}

bool fResSharedBuilt(const fResSharedBlock* block) {
  return block && block->load && block->load->state == kResLoadBuilt;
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
  *member.word |= kDefinitionUsable;
}

// ---- load records ----

namespace {
// The latest record of each data address; older ones (other types') chain
// from it.
HashMap<uintptr_t, fResLoadRecord*>* g_loadsByData;

bool Register(fResLoadRecord* record) {
  if (!g_loadsByData) g_loadsByData = new (std::nothrow) HashMap<uintptr_t, fResLoadRecord*>(16);
  fResLoadRecord** slot = g_loadsByData ? g_loadsByData->FindOrInsert(uintptr_t(record->data)) : nullptr;
  if (!slot) {
    if (g_loadsByData && g_loadsByData->Count() == 0) {
      delete g_loadsByData;
      g_loadsByData = nullptr;
    }
    return false;
  }
  record->olderAtData = *slot;
  *slot = record;
  return true;
}

void Unregister(fResLoadRecord* record) {
  fResLoadRecord** slot = g_loadsByData ? g_loadsByData->Find(uintptr_t(record->data)) : nullptr;
  if (!slot) return;
  for (fResLoadRecord** link = slot; *link; link = &(*link)->olderAtData)
    if (*link == record) {
      *link = record->olderAtData;
      break;
    }
  if (!*slot) g_loadsByData->Erase(uintptr_t(record->data));
  if (g_loadsByData->Count() == 0) {
    delete g_loadsByData;
    g_loadsByData = nullptr;
  }
}

}  // namespace

fResLoadRecord* fResLoadRecordMake(const fResEntryRecord* entries, uint32_t count, const void* data,
                                   const fResType* type) {
  const size_t head = offsetof(fResLoadRecord, entries) + sizeof(fResLoadEntry) * (count ? count : 1);
  const size_t bytes = head + sizeof(uint32_t) * count;
  auto* record = static_cast<fResLoadRecord*>(MemAlloc(bytes));
  if (!record) return nullptr;
  std::memset(static_cast<void*>(record), 0, bytes);
  record->entryCount = count;
  record->state = kResLoadPending;
  record->byValue = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(record) + head);
  for (uint32_t e = 0; e < count; ++e) {
    record->entries[e] = {entries[e].value, kResEntryWaiting};
    record->byValue[e] = e;
  }
  const fResLoadEntry* held = record->entries;
  std::sort(record->byValue, record->byValue + count, [held](uint32_t a, uint32_t b) {
    return held[a].value != held[b].value ? held[a].value < held[b].value : a < b;
  });
  if (data) {
    record->data = data;
    record->type = type;
    if (!Register(record)) {
      MemFree(record);
      return nullptr;
    }
  }
  return record;
}

void fResLoadRecordFree(fResLoadRecord* record) {
  if (!record) return;
  if (record->data) Unregister(record);
  MemFree(record);
}

const fResLoadRecord* fResLoadOf(const fResType* type, const void* data) {
  fResLoadRecord* const* slot = data && g_loadsByData ? g_loadsByData->Find(uintptr_t(data)) : nullptr;
  for (const fResLoadRecord* record = slot ? *slot : nullptr; record; record = record->olderAtData)
    if (record->type == type) return record;
  return nullptr;
}

uint32_t fResLoadRecord::FirstAtLeast(uint32_t value) const {
  uint32_t low = 0, high = entryCount;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (entries[byValue[middle]].value < value) low = middle + 1;
    else high = middle;
  }
  return low;
}

bool fResLoadRecord::Built(uint32_t value) const {
  for (uint32_t at = FirstAtLeast(value); at < entryCount && entries[byValue[at]].value == value; ++at)
    if (entries[byValue[at]].state == kResEntryBuilt) return true;
  return false;
}

bool fResLoadRecord::BuiltIn(uint32_t first, uint32_t end) const {
  for (uint32_t at = FirstAtLeast(first); at < entryCount && entries[byValue[at]].value < end; ++at)
    if (entries[byValue[at]].state == kResEntryBuilt) return true;
  return false;
}

bool fResLoadRecord::Repeats(uint32_t entry) const {
  return entry < entryCount && EntryOf(entries[entry].value) != int32_t(entry);
}

int32_t fResLoadRecord::EntryOf(uint32_t value) const {
  const uint32_t at = FirstAtLeast(value);
  return at < entryCount && entries[byValue[at]].value == value ? int32_t(byValue[at]) : -1;
}

// ---- resource objects ----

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

namespace {

void ReportResource(const char* name, const char* what) {
  char text[256];
  std::snprintf(text, sizeof text, "Resource %s: %s", name ? name : "", what);
  fERROR("fRes", "%s", text);
}

}  // namespace

void fResBlockList::Add(uint32_t id) {
  if (m_open && id == m_last + 1) {
    m_last = id;
    return;
  }
  Close();
  m_first = m_last = id;
  m_open = true;
}

void fResBlockList::Close() {
  if (!m_open || m_full) return;
  m_open = false;
  char run[32];
  if (m_first == m_last) {
    std::snprintf(run, sizeof run, "%s0x%X", m_length ? ", " : "", m_first);
  } else {
    std::snprintf(run, sizeof run, "%s0x%X-0x%X", m_length ? ", " : "", m_first, m_last);
  }
  const size_t length = std::strlen(run);
  // Room is kept for the mark of a list cut short.
  if (m_length + length + 6 > sizeof m_text) {
    std::memcpy(m_text + m_length, ", ...", 6);
    m_length += 5;
    m_full = true;
    return;
  }
  std::memcpy(m_text + m_length, run, length + 1);
  m_length += length;
}

const char* fResBlockList::Text() {
  Close();
  return m_length ? m_text : nullptr;
}

fResObjectBuilder::fResObjectBuilder(fResBuildGroup* groups, uint32_t count, fResEntryStream* stream, fHeap* heap,
                                     float budgetSeconds)
    : m_groups(groups), m_count(count), m_stream(stream), m_heap(heap), m_budget(budgetSeconds) {
  for (uint32_t g = 0; g < m_count; ++g) {
    fResBuildGroup& group = m_groups[g];
    if (group.object && !group.load) group.load = fResLoadRecordMake(group.entries, group.entryCount);
    // A shared resource's record is its entry's, for every overlay to read.
    if (group.object && group.load && group.shared && group.shared->load != group.load) {
      fResLoadRecordFree(group.shared->load);
      group.shared->load = group.load;
    }
    // Without memory for its record a resource cannot be kept track of: it is not built.
    if (group.object && !group.load) {
      ReportResource(group.name, "no memory to load it");
      delete group.object;
      group.object = nullptr;
    }
    if (group.object) group.object->m_load = group.load;
  }
  // Without memory for the list every group is looked at for every entry.
  m_live = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * (m_count + 1)));
  for (uint32_t g = 0; m_live && g < m_count; ++g) m_live[g] = g;
  m_liveCount = m_count;
}

fResObjectBuilder::~fResObjectBuilder() {
  // Destroyed in the middle of an entry (the part unloads while it builds).
  if (m_building && m_entry >= 0) Abandon(uint32_t(m_entry), m_resumeGroup, m_liveCount);
  DeleteObjects();
  MemFree(m_live);
}

bool fResObjectBuilder::Holds(const fResBuildGroup& group, uint32_t entry) {
  return group.object && group.load && group.load->state == kResLoadPending && group.entryCount > entry;
}

void fResObjectBuilder::GiveUp(fResBuildGroup& group) {
  for (uint32_t e = group.load->entryCount; e-- > 0;) {
    fResLoadEntry& entry = group.load->entries[e];
    if (entry.state != kResEntryBuilt) continue;
    group.object->ReleaseEntry(entry.value);
    entry.state = kResEntryReleased;
  }
  // Members an earlier build bound name data that went with it; the
  // resource's own definition, usable as stored for a type that does not
  // build its resources, goes too, so that its word and its record agree.
  for (uint32_t m = 0; m < group.memberCount; ++m) *group.members[m].word &= ~kDefinitionUsable;
  if (group.built) *group.built &= ~kDefinitionUsable;
  if (group.shared) {
    MemFree(CacheOf(group.shared));
    group.shared->words[1] = group.shared->words[2] = 0;
  }
  group.load->state = kResLoadGivenUp;
}

void fResObjectBuilder::Abandon(uint32_t entry, uint32_t unbuiltFrom, uint32_t preparedEnd) {
  for (uint32_t i = unbuiltFrom; i < preparedEnd && i < m_liveCount; ++i) {
    fResBuildGroup& group = m_groups[GroupAt(i)];
    if (Holds(group, entry) && !group.skipsEntry) group.object->ReleaseBlock(group.entries[entry].value);
  }
  // Nobody releases the entries of a part that was never read, so even a
  // resource whose last entry was built goes.
  for (uint32_t g = 0; g < m_count; ++g)
    if (m_groups[g].object && m_groups[g].load && m_groups[g].load->state != kResLoadGivenUp) GiveUp(m_groups[g]);
  m_building = false;
  DeleteObjects();
}

void fResObjectBuilder::EntryFails(fResBuildGroup& group, uint32_t entry, Step step, uint32_t reportsBefore) {
  const uint32_t value = group.entries[entry].value;
  // The loader's reason, when it gave one, is the resource's one report.
  const bool told = ReportCount() != reportsBefore;
  if (step == kRead) group.object->ReleaseBlock(value);
  group.skipsEntry = true;
  if (group.object->LoadsWithout(value)) {
    group.load->entries[entry].state = kResEntryLeftOut;
    return;
  }
  GiveUp(group);
  static const char* const kSteps[] = {"prepared", "read", "built"};
  if (!told) ReportResource(group.name, TempFormat("given up: block 0x%X cannot be %s", value, kSteps[step]));
}

void fResObjectBuilder::Settle(fResBuildGroup& group) {
  const uint32_t reports = ReportCount();
  const char* missing = group.object->Missing();
  if (!missing && group.entryCount == 0 && group.builtFromEntries && !group.object->WholeWithoutEntries())
    missing = "it has no blocks";
  if (missing) {
    // The answer may lie in the thread's format buffer, which TempFormat reuses.
    char why[200];
    std::snprintf(why, sizeof why, "given up: %s", missing);
    const bool told = ReportCount() != reports;
    GiveUp(group);
    if (!told) ReportResource(group.name, why);
    return;
  }
  group.load->state = kResLoadBuilt;
  if (group.built) *group.built |= kDefinitionUsable;
  // Settled at its last entry: a block that has not come by now never will
  // for this load, though the resource is usable without it.
  if (const char* lacks = group.object->Lacks())
    fMESSAGE("fRes", "Resource %s: blocks %s never came; it is used without them", group.name ? group.name : "", lacks);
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

// False when no group has a further entry: the part is done. The groups
// whose entries ended leave the list, so that each entry index costs only
// the groups that still have one.
bool fResObjectBuilder::Prepare() {
  uint32_t e = uint32_t(++m_entry);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_liveCount; ++i) {
    const uint32_t g = GroupAt(i);
    fResBuildGroup& group = m_groups[g];
    group.skipsEntry = false;
    // A resource without entries is settled before the first, as if its last were done.
    if (e == 0 && group.entryCount == 0 && group.object && group.load && group.load->state == kResLoadPending)
      Settle(group);
    if (group.entryCount <= e) continue;
    if (m_live) m_live[kept] = g;
    ++kept;
    if (!Holds(group, e)) continue;
    if (group.load->Repeats(e)) {
      // A second copy of a block would drop what the first one made.
      ReportResource(group.name, TempFormat("block 0x%X comes twice; the second is left out", group.entries[e].value));
      group.load->entries[e].state = kResEntryLeftOut;
      group.skipsEntry = true;
      continue;
    }
    // A shared group's data outlives the part, so it never goes to the part's heap.
    fHeap* heap = group.shared ? nullptr : m_heap;
    const uint32_t reports = ReportCount();
    if (!group.object->PrepareRequestOnHeap(group.entries[e].size, group.entries[e].value, heap))
      EntryFails(group, e, kPrepare, reports);
  }
  if (m_live) m_liveCount = kept;
  if (!kept) DeleteObjects();
  return kept != 0;
}

bool fResObjectBuilder::ReadEntries() {
  uint32_t e = uint32_t(m_entry);
  for (uint32_t i = 0; i < m_liveCount; ++i) {
    const uint32_t g = GroupAt(i);
    fResBuildGroup& group = m_groups[g];
    if (group.entryCount <= e) continue;
    const fResEntryValue& entry = group.entries[e];
    if (!m_stream->SelectEntry(g, e)) {
      Fail("an entry's place cannot be found");
      Abandon(e, 0, m_liveCount);
      return false;
    }
    const uint64_t start = m_stream->Offset();
    const bool reads = Holds(group, e) && !group.skipsEntry;
    const uint32_t reports = ReportCount();
    const bool read = !reads || group.object->ReadEntry(*m_stream, entry.size, entry.value);
    const bool whole = m_stream->MoveTo(start + entry.size);
    if (read && !m_stream->Broken()) continue;
    if (!whole || m_stream->Broken()) {
      // The file ends inside the entry, or cannot be read: the pack is
      // damaged, not the resource.
      Fail(m_stream->Broken() ? "the part's file cannot be read" : "the part's file ends inside a resource");
      Abandon(e, 0, m_liveCount);
      return false;
    }
    EntryFails(group, e, kRead, reports);
  }
  return true;
}

bool fResObjectBuilder::BuildEntries() {
  uint32_t e = uint32_t(m_entry);
  int64_t start = os::QueryPerformanceCounter();
  bool worked = false;
  for (uint32_t i = m_resumeGroup; i < m_liveCount; ++i) {
    fResBuildGroup& group = m_groups[GroupAt(i)];
    if (group.entryCount <= e) continue;
    uint32_t value = group.entries[e].value;
    const bool builds = Holds(group, e) && !group.skipsEntry;
    if (builds) {
      const uint32_t reports = ReportCount();
      if (group.members && group.object->CurrentEntry() == int32_t(e))
        group.object->BuildWithMembers(value, group.members, group.memberCount);
      else
        group.object->Build(value);
      worked = true;
      if (group.object->TakeBuildFailure()) {
        EntryFails(group, e, kBuild, reports);
      } else {
        group.load->entries[e].state = kResEntryBuilt;
        if (group.shared && group.members && group.object->CurrentEntry() == int32_t(e)) {
          // Overlays that share the block without owning it bind from here.
          MemFree(CacheOf(group.shared));
          auto* cache = static_cast<MemberCacheItem*>(MemAlloc(sizeof(MemberCacheItem) * (group.memberCount + 1)));
          // A member the build left unbound is cached without data, so
          // that no other overlay binds the bytes its file stored.
          if (cache)
            for (uint32_t m = 0; m < group.memberCount; ++m) {
              const fResMember& member = group.members[m];
              cache[m] = {HashDjb2(member.name), (*member.word & kDefinitionUsable) ? *member.address : 0};
            }
          group.shared->words[1] = fAddressWord(cache);
          group.shared->words[2] = cache ? group.memberCount : 0;
        }
      }
    } else if (!group.object && group.members && group.shared && e == 0 && fResSharedBuilt(group.shared)) {
      MemberCacheItem* cache = CacheOf(group.shared);
      bool same = cache && group.shared->words[2] == group.memberCount;
      for (uint32_t m = 0; same && m < group.memberCount; ++m) same = HashDjb2(group.members[m].name) == cache[m].hash;
      for (uint32_t m = 0; same && m < group.memberCount; ++m)
        if (cache[m].address) fResBindSymbolData(group.members[m], cache[m].address);
    }
    // The resource is the loader's once its last entry is built or left out,
    // and its type finds what was built whole.
    if (Holds(group, e) && e + 1 == group.entryCount) Settle(group);
    if (worked && m_budget >= 0.0f &&
        double(os::QueryPerformanceCounter() - start) >= double(m_budget) * double(os::QueryPerformanceFrequency())) {
      m_resumeGroup = i + 1;
      return false;
    }
  }
  return true;
}

namespace {

void ReleaseEntry(fResBuildGroup& group, uint32_t e) {
  fResLoadEntry& entry = group.load->entries[e];
  if (entry.state != kResEntryBuilt) return;
  group.object->m_load = group.load;
  group.object->ReleaseEntry(entry.value);
  entry.state = kResEntryReleased;
}

// Whether the unload owes the group's resource anything.
bool OwesRelease(const fResBuildGroup& group) {
  return group.object && group.load && group.load->state == kResLoadBuilt;
}

}  // namespace

void fResReleaseObjects(fResBuildGroup* groups, uint32_t count) {
  // The record, not this overlay's list of the entries, says what is owed:
  // the last holder of a shared resource may list fewer than its owner built.
  uint32_t most = 0;
  uint64_t total = 0;
  for (uint32_t g = 0; g < count; ++g)
    if (OwesRelease(groups[g])) {
      total += groups[g].load->entryCount;
      if (groups[g].load->entryCount > most) most = groups[g].load->entryCount;
    }
  // Entry index by entry index, the last first, each in group order: the
  // groups are sorted into one list per index first, so that an index costs
  // only the groups that have it (without memory for the lists, every group
  // is looked at for every index).
  auto* fill = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * (uint64_t(most) + 1)));
  auto* order = total < 0x40000000u ? static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * (total + 1))) : nullptr;
  if (fill && order) {
    // fill[e] starts as the place of index e's list: the lists of higher indices come first.
    std::memset(fill, 0, sizeof(uint32_t) * (uint64_t(most) + 1));
    for (uint32_t g = 0; g < count; ++g)
      if (OwesRelease(groups[g]) && groups[g].load->entryCount) ++fill[groups[g].load->entryCount - 1];
    for (uint32_t e = most; e-- > 1;) fill[e - 1] += fill[e];  // groups with an entry at index e
    uint32_t at = 0;
    for (uint32_t e = most; e-- > 0;) {
      const uint32_t size = fill[e];
      fill[e] = at;
      at += size;
    }
    for (uint32_t g = 0; g < count; ++g)
      for (uint32_t e = 0; OwesRelease(groups[g]) && e < groups[g].load->entryCount; ++e) order[fill[e]++] = g;
    // Each list now ends where the next lower index's begins.
    for (uint32_t e = most, at = 0; e-- > 0;)
      for (; at < fill[e]; ++at) ReleaseEntry(groups[order[at]], e);
  } else {
    for (uint32_t e = most; e-- > 0;)
      for (uint32_t g = 0; g < count; ++g)
        if (OwesRelease(groups[g]) && e < groups[g].load->entryCount) ReleaseEntry(groups[g], e);
  }
  MemFree(fill);
  MemFree(order);
  for (uint32_t g = 0; g < count; ++g) {
    delete groups[g].object;
    groups[g].object = nullptr;
  }
}

fResLoadRecord* fResLoadAlone(fResDataLoader* object, const fResType* type, const void* data,
                              const fResEntryValue* entries, uint32_t count, fResEntryStream& stream) {
  fResLoadRecord* load = fResLoadRecordMake(entries, count, data, type);
  if (!load) {
    delete object;
    return nullptr;
  }
  fResBuildGroup group = {object, entries, count, nullptr, 0, nullptr, nullptr, load};
  group.builtFromEntries = type && type->BuildsResources();
  fResObjectBuilder builder(&group, 1, &stream, nullptr, kResNoObjectBudget);
  builder.Tick();
  return group.load;
}

void fResReleaseAlone(fResDataLoader* object, const fResEntryValue* entries, fResLoadRecord* record) {
  if (!record) {
    delete object;
    return;
  }
  fResBuildGroup group = {object, entries, record->entryCount, nullptr, 0, nullptr, nullptr, record};
  fResReleaseObjects(&group, 1);
  fResLoadRecordFree(record);
}
