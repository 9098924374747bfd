// The overlay reader's link hooks. Each overlay data gets one link record
// here (its address space over the read parts and its external references),
// each read part one more (its shared entries and import links); both are
// found by address in small side tables and freed with the part or overlay.
#include "core/fres/fResOverlayDataLink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/files/fAsyncFile.h"
#include "core/fres/fResOverlay.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResRecordReader.h"
#include "core/fres/fResType.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fPtr32.h"
#include "core/runtime/fReport.h"

FileSegment fResSegmentOnFile(const fResSegmentEntry& segment) {
  return {segment.storedOffset, segment.storedLength, segment.storedOffset, segment.length, 0};
}

bool fResSegmentInFile(const fResSegmentEntry& segment, uint64_t skip, uint64_t size, uint64_t fileSize) {
  const uint64_t at = segment.storedOffset;
  return at + segment.storedLength <= fileSize && at + skip + size <= fileSize;
}

namespace {

// The part's stream as resource objects read it: each read waits for its
// bytes, so an object may look at them as soon as ReadEntry returns.
class PartStream : public fResEntryStream {
 public:
  PartStream(fAsyncFile* file, uint64_t position) : m_file(file), m_position(position) {}
  bool Read(void* into, uint32_t size) override {
    // A read past the end of a cut-short file would leave the object's bytes
    // unfilled and still count as good: the part fails instead.
    if (m_position + size > AsyncFileGetSize(m_file)) return false;
    if (!FileSeek64(m_file, int64_t(m_position), kFileBegin) || !FileRead(m_file, into, size, 0)) {
      m_broken = true;
      return false;
    }
    AsyncFileWait(m_file);
    m_position += size;
    m_broken = m_broken || !AsyncFileIsGood(m_file);
    return !m_broken;
  }
  bool Skip(uint32_t size) override {
    m_position += size;
    return true;
  }
  uint64_t Offset() const override { return m_position; }
  bool MoveTo(uint64_t offset) override {
    m_position = offset;
    return offset <= AsyncFileGetSize(m_file);
  }
  bool Broken() const override { return m_broken; }

 private:
  fAsyncFile* m_file;
  uint64_t m_position;
  bool m_broken = false;
};

// Whether bytes [skip, skip + size) of descriptor segment `index` exist.
bool SegmentHolds(fAsyncFile* file, const fResPartTables& t, uint64_t index, uint64_t skip, uint64_t size) {
  if (index >= t.segmentCount) return false;
  const fResSegmentEntry& s = t.segments[index];
  return skip <= s.length && size <= s.length - skip && fResSegmentInFile(s, skip, size, AsyncFileGetSize(file));
}

// Bytes [skip, skip + size) of descriptor segment `index`, waited for.
bool ReadSegment(fAsyncFile* file, const fResPartTables& t, uint64_t index, uint64_t skip, void* into,
                 uint32_t size) {
  if (!SegmentHolds(file, t, index, skip, size)) return false;
  const fResSegmentEntry& s = t.segments[index];
  if (size == 0) return true;
  AsyncFileWait(file);  // earlier reads keep the segments they were queued with
  if (s.storedLength) {
    FileSegment installed = fResSegmentOnFile(s);
    AsyncFileSetSegments(file, &installed, 1);
  }
  bool ok = FileSeek64(file, int64_t(s.storedOffset + skip), kFileBegin) && FileRead(file, into, size, 0);
  AsyncFileWait(file);
  if (s.storedLength) AsyncFileSetSegments(file, nullptr, 0);
  return ok && AsyncFileIsGood(file);
}

// A compressed part's entries as the objects read them, each from the
// descriptor segment that holds it (fResEntrySegment): the entries of one
// index of the groups of unshared symbols follow each other in one segment.
class SegmentStream : public fResEntryStream {
 public:
  SegmentStream(fAsyncFile* file, const fResPartTables& tables, const uint8_t* ownSegments)
      : m_file(file), m_tables(tables), m_own(ownSegments) {}
  bool SelectEntry(uint32_t group, uint32_t entry) override {
    const bool own = m_own[group] != 0;
    m_at = own ? &m_apart : &m_joined;
    if (own || entry != m_joinedEntry) *m_at = {fResEntrySegment(m_tables, group, own, entry), 0};
    if (!own) m_joinedEntry = entry;
    return true;
  }
  bool Read(void* into, uint32_t size) override {
    if (m_at->segment == kResNoSegment || !SegmentHolds(m_file, m_tables, m_at->segment, m_at->offset, size))
      return false;
    // The bytes are there by the tables: a read that fails now is the file's.
    if (!ReadSegment(m_file, m_tables, m_at->segment, m_at->offset, into, size)) {
      m_broken = true;
      return false;
    }
    m_at->offset += size;
    return true;
  }
  bool Skip(uint32_t size) override {
    m_at->offset += size;
    return true;
  }
  uint64_t Offset() const override { return m_at->offset; }
  bool MoveTo(uint64_t offset) override {
    m_at->offset = offset;
    return SegmentHolds(m_file, m_tables, m_at->segment, 0, offset);
  }
  bool Broken() const override { return m_broken; }

 private:
  struct Place {
    uint64_t segment, offset;
  };
  fAsyncFile* m_file;
  const fResPartTables& m_tables;
  const uint8_t* m_own;  // per type group: its entries have segments of their own
  Place m_apart = {kResNoSegment, 0};   // the entry of a group with segments of its own
  Place m_joined = {kResNoSegment, 0};  // the segment of one entry index of the other groups
  uint32_t m_joinedEntry = ~0u;
  Place* m_at = &m_joined;
  bool m_broken = false;
};

struct PartLinks {
  fResSharedBlock** shared = nullptr;
  uint32_t sharedCount = 0;
  fResImportLink* imports = nullptr;
  uint32_t importCount = 0;
  const fResLinkImport* importRecords = nullptr;
  // Object building of the read under way.
  fResMember* members = nullptr;
  fResBuildGroup* groups = nullptr;
  uint32_t groupCount = 0;
  fResEntryStream* stream = nullptr;
  uint8_t* ownSegments = nullptr;  // a compressed part's groups of shared symbols
  fResObjectBuilder* builder = nullptr;
  // Per type group, kept from the build to the unload: the load record of
  // its resource (null for a shared group: its record is the shared entry's).
  fResLoadRecord** loads = nullptr;
  uint32_t loadCount = 0;
  // The ranges the part's types claimed, by block and start, kept while the
  // part is read and loaded.
  fResRecordPlace* places = nullptr;
  uint32_t placeCount = 0;

  void FreeLoads() {
    for (uint32_t g = 0; g < loadCount; ++g) fResLoadRecordFree(loads[g]);
    MemFree(loads);
    loads = nullptr;
    loadCount = 0;
  }

  void EndBuild() {
    delete builder;  // deletes the objects it still holds
    builder = nullptr;
    delete stream;
    stream = nullptr;
    MemFree(ownSegments);
    ownSegments = nullptr;
    MemFree(groups);
    groups = nullptr;
    groupCount = 0;
  }
};

struct OverlayLinks {
  fResLinkPart* parts = nullptr;
  fResAddressSpace space = {};
  fResExternalReference* externs = nullptr;
  uint32_t externCount = 0;
};

HashMap<uintptr_t, PartLinks*>* g_partLinks;
HashMap<uintptr_t, OverlayLinks*>* g_overlayLinks;

uintptr_t KeyOf(const void* p) { return uintptr_t(p); }

template <typename T>
T* Find(HashMap<uintptr_t, T*>* map, const void* key) {
  if (!map) return nullptr;
  T** found = map->Find(KeyOf(key));
  return found ? *found : nullptr;
}

template <typename T>
T* FindOrMake(HashMap<uintptr_t, T*>*& map, const void* key) {
  if (!map) map = new HashMap<uintptr_t, T*>(16);
  T** slot = map->FindOrInsert(KeyOf(key));
  if (!slot) return nullptr;
  if (!*slot) *slot = new T();
  return *slot;
}

template <typename T>
void Forget(HashMap<uintptr_t, T*>*& map, const void* key) {
  if (!map) return;
  map->Erase(KeyOf(key));
  if (map->Count() == 0) {
    delete map;
    map = nullptr;
  }
}

fResLinkBlock* BlocksOf(fResPartRecord& record) { return record.tables.blocks; }

// The symbols of an overlay as link records name them.
class OverlaySymbols : public fResImportSymbols {
 public:
  explicit OverlaySymbols(fResOverlayData& data) : m_data(data) {}
  uint32_t Count() const override { return m_data.m_header.symbolCount; }
  fResSymbolRecord* Record(uint32_t i) override { return m_data.Symbol(i); }
  fResImportLink*& Imports(uint32_t i) override { return m_data.Symbol(i)->imports; }

 private:
  fResOverlayData& m_data;
};

// The address space over the parts that are read or loaded, and `current`
// (being read), without `excluded` (being unloaded).
OverlayLinks* RefreshSpace(fResOverlayData& data, uint32_t current, uint32_t excluded) {
  OverlayLinks* links = FindOrMake(g_overlayLinks, &data);
  if (!links) return nullptr;
  uint32_t count = data.m_header.partCount;
  if (!links->parts) {
    links->parts = static_cast<fResLinkPart*>(MemAlloc(sizeof(fResLinkPart) * (count ? count : 1)));
    if (!links->parts) return nullptr;
  }
  for (uint32_t p = 0; p < count; ++p) {
    const fResPartEntry& entry = data.m_tables.parts[p];
    fResPartRecord* record = data.PartRecord(p);
    bool present = record && record->tables.blocks && p != excluded && (p == current || record->state >= kOverlayRead);
    links->parts[p] = {entry.lowAddress, entry.highAddress, entry.firstBlock, present ? BlocksOf(*record) : nullptr,
                       entry.blockCount};
  }
  links->space = {links->parts, count, (data.m_header.flags & kOverlayStreamMap) != 0};
  return links;
}

bool ReadAt(void* context, uint32_t, uint64_t position, void* into, uint32_t size) {
  auto* file = static_cast<fAsyncFile*>(context);
  return FileSeek64(file, int64_t(position), kFileBegin) && FileRead(file, into, size, 0);
}

// A compressed part's shared blocks, each read from its own segment.
struct SharedSegments {
  fAsyncFile* file;
  const fResPartTables* tables;
  uint32_t first;  // the group's first block among the part's shared blocks
  bool failed;
};
bool ReadSharedSegment(void* context, uint32_t block, uint64_t, void* into, uint32_t size) {
  auto* s = static_cast<SharedSegments*>(context);
  const uint64_t index = fResSharedBlockSegment(*s->tables, s->first + block);
  if (index != kResNoSegment && ReadSegment(s->file, *s->tables, index, 0, into, size)) return true;
  s->failed = true;
  return false;
}

// The part's own fix-ups: from its first to the next part's first.
void FixupRange(fResOverlayData& data, uint32_t part, uint32_t& first, uint32_t& end) {
  const fResPartEntry* parts = data.m_tables.parts;
  uint32_t count = data.m_header.fixupCount;
  first = parts[part].firstFixup < count ? parts[part].firstFixup : count;
  end = part + 1 < data.m_header.partCount ? parts[part + 1].firstFixup : count;
  if (end > count) end = count;
  if (end < first) end = first;
}

// Applies again the fix-ups of every other part in the space whose sources
// lie in the part's range.
bool ReapplyInto(fResOverlayData& data, OverlayLinks& links, uint32_t part, const char** what) {
  const auto* fixups = data.m_tables.fixups;
  const fResPartEntry& entry = data.m_tables.parts[part];
  for (uint32_t p = 0; p < data.m_header.partCount; ++p) {
    if (p == part || !links.parts[p].blocks) continue;
    uint32_t first, end;
    FixupRange(data, p, first, end);
    if (!fResReapplyFixupsInto(links.space, fixups, first, end, entry.lowAddress, entry.highAddress, what))
      return false;
  }
  return true;
}

void ResetExternalReferences(fResOverlayData& data, OverlayLinks& links) {
  uint32_t count = data.m_header.externCount;
  if (!count || links.externs) return;
  links.externs = new (std::nothrow) fResExternalReference[count];
  if (!links.externs) return;
  links.externCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    const fResExternEntry& e = data.m_tables.externs[i];
    links.externs[i].Reset(&links.space, e.block, e.offset, data.m_tables.String(e.name), e.hash);
  }
}

}  // namespace

bool fResReadPartSharedBlocks(fResOverlayData& data, uint32_t part, fResPartRecord& record, fAsyncFile* file,
                              uint64_t& position, const char** what) {
  const fResPartEntry& entry = data.m_tables.parts[part];
  fResPartTables& t = record.tables;
  uint32_t plainBlocks = 0;
  for (uint32_t g = 0; g < entry.plainGroupCount; ++g) plainBlocks += t.groups[g].blockCount;
  uint32_t sharedBlocks = entry.blockCount - plainBlocks;
  if (entry.sharedGroupCount == 0 || sharedBlocks == 0) return true;
  PartLinks* links = FindOrMake(g_partLinks, &record);
  uint32_t symbolCount = data.m_header.symbolCount;
  auto* symbols = static_cast<fResSharedSymbol*>(MemAlloc(sizeof(fResSharedSymbol) * (symbolCount + 1)));
  if (!links || !symbols || links->shared) {
    MemFree(symbols);
    if (what) *what = "no memory for the shared blocks";
    return false;
  }
  links->shared = static_cast<fResSharedBlock**>(MemAlloc(sizeof(fResSharedBlock*) * sharedBlocks));
  if (!links->shared) {
    MemFree(symbols);
    if (what) *what = "no memory for the shared blocks";
    return false;
  }
  links->sharedCount = sharedBlocks;
  for (uint32_t i = 0; i < sharedBlocks; ++i) links->shared[i] = nullptr;
  for (uint32_t i = 0; i < symbolCount; ++i) {
    fResSymbolEntry& s = data.m_tables.symbols[i];
    symbols[i] = {s.hash, data.BoundType(s.type), &s.flags};
  }
  const bool compressed = t.segments != nullptr;
  SharedSegments segments = {file, &t, 0, false};
  bool ok = true;
  uint32_t block = plainBlocks;
  for (uint32_t g = entry.plainGroupCount; ok && g < entry.plainGroupCount + entry.sharedGroupCount; ++g) {
    uint32_t count = t.groups[g].blockCount;
    uint64_t end = position;
    segments.first = block - plainBlocks;
    ok = fResReadSharedGroup(BlocksOf(record) + block, count, t.groups[g].alignmentExponent, symbols, symbolCount,
                             data.m_groupHash, position, compressed ? &ReadSharedSegment : &ReadAt,
                             compressed ? static_cast<void*>(&segments) : file, links->shared + (block - plainBlocks),
                             &end, what);
    position = end;
    block += count;
  }
  MemFree(symbols);
  if (!ok) {
    if (segments.failed && what) *what = "a shared block's segment cannot be read";
    return false;
  }
  // Handed over now, before the part's definitions take their addresses; the
  // owner's bytes arrive before any later read looks at them.
  fResFinaliseSharedBlocks(BlocksOf(record) + plainBlocks, links->shared, sharedBlocks);
  // A compressed part's segments are found by their own offsets.
  if (!compressed) FileSeek64(file, int64_t(position), kFileBegin);
  return true;
}

bool fResLinkReadPart(fResOverlayData& data, uint32_t part, fResPartRecord& record, const char** what) {
  const fResPartEntry& entry = data.m_tables.parts[part];
  fResPartTables& t = record.tables;
  fResLinkBlock* blocks = BlocksOf(record);
  PartLinks* links = FindOrMake(g_partLinks, &record);
  OverlayLinks* overlay = RefreshSpace(data, part, 0xFFFFFFFFu);
  if (!links || !overlay) {
    if (what) *what = "no memory for the part's links";
    return false;
  }
  if (!fResApplyRelocations(blocks, entry.blockCount, t.relocations,
                            entry.relocationCount, what))
    return false;
  if (t.linkCount && !links->imports) {
    links->imports = static_cast<fResImportLink*>(MemAlloc(sizeof(fResImportLink) * t.linkCount));
    if (!links->imports) {
      if (what) *what = "no memory for the part's imports";
      return false;
    }
    OverlaySymbols symbols(data);
    const auto* records = t.links;
    if (!fResLinkImports(blocks, entry.blockCount, records, t.linkCount, symbols, links->imports, what)) {
      MemFree(links->imports);
      links->imports = nullptr;
      return false;
    }
    links->importCount = t.linkCount;
    links->importRecords = records;
  }
  if (part == data.m_header.staticPart) ResetExternalReferences(data, *overlay);
  const auto* fixups = data.m_tables.fixups;
  uint32_t first, end;
  FixupRange(data, part, first, end);
  return fResApplyFixups(overlay->space, fixups, first, end, what) && ReapplyInto(data, *overlay, part, what);
}

void fResPublishPartSymbols(fResOverlayData& data, fResPartRecord& record) {
  (void)data;
  for (uint32_t i = 0; i < record.definitionCount; ++i) {
    fResOverlaySymbol* symbol = record.definitions[i].symbol;
    fResPublishSymbolData(symbol, symbol->imports, symbol->data);
  }
}

void fResBindExternalReferences(fResOverlayData& data) {
  OverlayLinks* links = Find(g_overlayLinks, &data);
  if (!links) return;
  bool local = (data.m_header.flags & kOverlayLocalExterns) != 0;
  for (uint32_t i = 0; i < links->externCount; ++i) {
    fResExternalReference& e = links->externs[i];
    fResSymbolSource* source = data.m_ownerSource;
    if (local && data.m_owner &&
        fResSymbolSourceFind(data.m_owner, e.m_handle.Name().CStr(), e.m_handle.NameHash()))
      source = data.m_owner;
    e.SetSource(source);
  }
}

namespace {

// The shared entry of a group's symbol, found among the part's shared blocks
// (the last blocks of the part).
fResSharedBlock* SharedEntryOf(fResPartRecord& record, uint32_t blockCount, PartLinks& links, uint32_t symbol) {
  const fResBlockEntry* shared = record.tables.blocks + (blockCount - links.sharedCount);
  for (uint32_t i = 0; i < links.sharedCount; ++i)
    if (shared[i].symbol == symbol) return links.shared[i];
  return nullptr;
}

// The members of the part's symbol block: names and the definitions they fill.
bool BindMembers(fResOverlayData& data, fResPartRecord& record, PartLinks& links, const char** what) {
  if (!record.tables.symbolBlock || links.members) return true;
  const fResSymbolBlockView block(record.tables.symbolBlock);
  links.members = static_cast<fResMember*>(MemAlloc(sizeof(fResMember) * (block.MemberCount() + 1)));
  if (!links.members) {
    if (what) *what = "no memory for the part's members";
    return false;
  }
  for (uint32_t m = 0; m < block.MemberCount(); ++m) {
    uint32_t symbol = block.Symbol(m), definition = block.Definition(m);
    if (symbol >= data.m_header.symbolCount || definition >= record.definitionCount) {
      if (what) *what = "a member names a symbol or definition out of range";
      return false;
    }
    fResDefinitionLink& link = record.definitions[definition];
    links.members[m] = {data.m_tables.String(data.m_tables.symbols[symbol].name), &link.address, &link.word};
  }
  return true;
}

}  // namespace

namespace {

// Whether one of `count` keys comes twice; sorts them.
bool AnyTwice(uint64_t* keys, uint32_t count) {
  std::sort(keys, keys + count);
  return std::adjacent_find(keys, keys + count) != keys + count;
}

// The part's definition of each symbol (its index + 1, 0 for none; of two,
// the later), so that a group finds its data without a pass over every
// definition. Null without memory: the caller then looks the slow way.
uint32_t* DefinitionsBySymbol(fResOverlayData& data, const fResPartRecord& record) {
  const uint32_t symbols = data.m_header.symbolCount;
  auto* index = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * (symbols + 1)));
  if (!index) return nullptr;
  std::memset(index, 0, sizeof(uint32_t) * (symbols + 1));
  for (uint32_t d = 0; d < record.definitionCount; ++d)
    index[record.definitions[d].symbol - data.Symbol(0)] = d + 1;
  return index;
}

// The types as this overlay bound them, for the rule of members.
class BoundTypes final : public fResMemberTypes {
 public:
  explicit BoundTypes(const fResOverlayData& data) : m_data(data) {}
  bool Known(uint16_t type) const override { return m_data.BoundType(type) != nullptr; }
  bool BindsMembers(uint16_t type) const override { return m_data.BoundType(type)->BindsMembers(); }
  bool Binds(uint16_t set, uint16_t member) const override {
    return m_data.BoundType(set)->BindsMembersOf(*m_data.BoundType(member));
  }

 private:
  const fResOverlayData& m_data;
};

// "name:extension" of a symbol, as reports name a resource; a type this
// program does not load gives the extension its overlay names.
const char* SymbolNamed(fResOverlayData& data, uint32_t symbol, char* into, size_t size) {
  const fResSymbolEntry& s = data.m_tables.symbols[symbol];
  const fResType* type = data.BoundType(s.type);
  const char* text = data.m_tables.String(data.m_tables.types[s.type].text);
  const char* last = std::strrchr(text, ':');
  std::snprintf(into, size, "%s:%s", data.m_tables.String(s.name),
                type ? type->Extension().CStr() : last ? last + 1 : text);
  return into;
}

// "name:extension" of a definition's symbol.
const char* Named(fResOverlayData& data, const fResDefinitionEntry& definition, char* into, size_t size) {
  return SymbolNamed(data, definition.symbol, into, size);
}

// Per definition, the definition of the set whose build binds it as a
// member (kResNoSet for any other; fResBindingSets): such a member's data is
// what the set's build writes, and the file may put its place inside the
// set's record. Null when a member record would bind what its set may not,
// with `refused` saying which, or for want of memory (`refused` null).
uint32_t* BindingSets(fResOverlayData& data, uint32_t part, const fResPartRecord& record, const char** refused) {
  *refused = nullptr;
  auto* sets = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * (record.definitionCount + 1)));
  if (sets && !record.tables.symbolBlock) {
    // No member records: nothing is bound, and no set's definition is looked for.
    for (uint32_t d = 0; d < record.definitionCount; ++d) sets[d] = kResNoSet;
    return sets;
  }
  uint32_t* latest = DefinitionsBySymbol(data, record);
  fResMemberRefusal refusal;
  const bool bound = sets && latest &&
                     fResBindingSets(data.m_tables.symbols, record.tables, data.m_tables.parts[part].typeGroupCount,
                                     record.definitionCount, BoundTypes(data), latest, sets, &refusal);
  MemFree(latest);
  if (bound) return sets;
  const bool noMemory = !sets || !latest;
  MemFree(sets);
  if (noMemory) return nullptr;
  // Its own buffer: the report that quotes it formats into the thread's TempFormat one.
  thread_local char why[512];
  char set[128], member[128], defined[128];
  SymbolNamed(data, refusal.set, set, sizeof set);
  SymbolNamed(data, refusal.symbol, member, sizeof member);
  Named(data, record.tables.definitions[refusal.definition], defined, sizeof defined);
  switch (refusal.fault) {
    case fResMemberFault::kOtherSymbol:
      std::snprintf(why, sizeof why,
                    "a member record names one resource and the definition of another: %s names %s with the "
                    "definition of %s",
                    set, member, defined);
      break;
    case fResMemberFault::kOtherType:
      std::snprintf(why, sizeof why, "a set binds only members of the type it binds: %s names %s", set, member);
      break;
    case fResMemberFault::kTwice:
      std::snprintf(why, sizeof why, "a resource is bound by two member records: %s names %s, which another binds",
                    set, member);
      break;
  }
  *refused = why;
  return nullptr;
}

// Gathers what the part's types claim as places in the part's blocks. A
// table outside them is no business of this part's.
class PartClaims final : public fResClaims {
 public:
  PartClaims(const fResPartTables& t, uint32_t blockCount) : m_tables(t), m_blockCount(blockCount) {}
  ~PartClaims() override { MemFree(m_places); }

  void Start(uint32_t definition, uint32_t block, uint32_t offset, uint32_t boundBy) {
    m_definition = definition, m_block = block, m_offset = offset, m_boundBy = boundBy;
    m_claimsRecord = false;
  }
  void Record(uint64_t bytes) override {
    if (bytes) Add(m_block, m_offset, bytes, true);
  }
  void RestOfBlock() override { Add(m_block, m_offset, uint64_t(m_tables.blocks[m_block].size) - m_offset, true); }
  void Table(const fResSpan& bytes) override {
    const uintptr_t at = uintptr_t(bytes.data);
    for (uint32_t b = 0; bytes.size && b < m_blockCount; ++b) {
      const fResBlockEntry& block = m_tables.blocks[b];
      const uintptr_t start = uintptr_t(fAddressOf(block.address));
      if (block.size && start && at >= start && at - start < block.size) {
        Add(b, uint32_t(at - start), bytes.size, false);
        return;
      }
    }
  }

  // Whether the definition Start named claims a record of its own.
  bool ClaimsRecord() const { return m_claimsRecord; }
  bool Failed() const { return m_failed; }
  fResRecordPlace* Places() { return m_places; }
  // The places, now the caller's to free.
  fResRecordPlace* Release() {
    fResRecordPlace* places = m_places;
    m_places = nullptr;
    return places;
  }
  uint32_t Count() const { return m_count; }

 private:
  // [offset, offset + bytes) of `block`, cut at the block's end.
  void Add(uint32_t block, uint32_t offset, uint64_t bytes, bool record) {
    if (record) m_claimsRecord = true;
    const uint32_t size = m_tables.blocks[block].size;
    const uint32_t end = bytes >= uint64_t(size) - offset ? size : uint32_t(offset + bytes);
    if (offset >= end || m_failed) return;
    if (m_count == m_capacity) {
      const uint32_t capacity = m_capacity ? 2 * m_capacity : 64;
      auto* grown = static_cast<fResRecordPlace*>(MemAlloc(sizeof(fResRecordPlace) * capacity));
      if (!grown) {
        m_failed = true;
        return;
      }
      if (m_count) std::memcpy(grown, m_places, sizeof(fResRecordPlace) * m_count);
      MemFree(m_places);
      m_places = grown;
      m_capacity = capacity;
    }
    m_places[m_count++] = {block, offset, end, m_definition, m_boundBy, record};
  }

  const fResPartTables& m_tables;
  uint32_t m_blockCount;
  fResRecordPlace* m_places = nullptr;
  uint32_t m_count = 0, m_capacity = 0;
  uint32_t m_definition = 0, m_block = 0, m_offset = 0, m_boundBy = kResNoSet;
  bool m_claimsRecord = false;
  bool m_failed = false;
};

// Before any loader is made: every resource has one loader and bytes of its
// own. Two type groups naming one symbol would have two loaders build it; a
// definition whose claimed ranges (its record and the tables its record
// names, as its type tells them) meet another definition's (a damaged
// definition or address word) would have each loader, or reader, work on the
// other's bytes; a record at its block's end would be read from whatever
// follows the block. The part is refused with what is wrong, naming the
// resources (or for want of memory to look).
const char* TwoLoadersOfOneRecord(fResOverlayData& data, uint32_t part, const fResPartRecord& record,
                                  PartLinks& links) {
  const fResPartTables& t = record.tables;
  const uint32_t groupCount = data.m_tables.parts[part].typeGroupCount;
  auto* keys = static_cast<uint64_t*>(MemAlloc(sizeof(uint64_t) * (groupCount + 1)));
  if (!keys) return "no memory for the part's objects";
  uint32_t count = 0;
  for (uint32_t g = 0; g < groupCount; ++g)
    if (data.BoundType(data.m_tables.symbols[t.typeGroups[g].symbol].type)) keys[count++] = t.typeGroups[g].symbol;
  const bool twice = AnyTwice(keys, count);
  MemFree(keys);
  if (twice) return "two type groups name one resource";

  const char* refused = nullptr;
  uint32_t* sets = BindingSets(data, part, record, &refused);
  if (!sets) return refused ? refused : "no memory for the part's objects";
  PartClaims claims(t, data.m_tables.parts[part].blockCount);
  // Its own buffer: the report that quotes it formats into the thread's TempFormat one.
  thread_local char why[320];
  char a[128], b[128];
  for (uint32_t d = 0; d < record.definitionCount; ++d) {
    const fResDefinitionEntry& definition = t.definitions[d];
    const fResType* type = data.BoundType(data.m_tables.symbols[definition.symbol].type);
    if (!type || !record.definitions[d].address || definition.block == 0xFFFFFFFFu) continue;
    claims.Start(d, definition.block, definition.offset, sets[d]);
    const auto* at = reinterpret_cast<const void*>(record.definitions[d].address);
    // The offset was checked against its block's size.
    const bool atEnd = definition.offset == t.blocks[definition.block].size;
    type->ClaimRanges(atEnd ? fResRecordReader() : fResRecordReader(&data, at), claims);
    if (atEnd && claims.ClaimsRecord()) {
      MemFree(sets);
      std::snprintf(why, sizeof why, "a resource is defined at its block's end: the record of %s lies outside its block",
                    Named(data, definition, a, sizeof a));
      return why;
    }
  }
  MemFree(sets);
  if (claims.Failed()) return "no memory for the part's objects";
  uint32_t first = 0, second = 0;
  if (!fResRecordsMeet(claims.Places(), claims.Count(), &first, &second)) {
    // Sorted and joined by the check; the rest of the sort is done below.
    MemFree(links.places);
    links.placeCount = claims.Count();
    links.places = claims.Release();
    std::sort(links.places, links.places + links.placeCount, [](const fResRecordPlace& a, const fResRecordPlace& b) {
      return a.block != b.block ? a.block < b.block : a.first < b.first;
    });
    return nullptr;
  }
  std::snprintf(why, sizeof why, "two resources are defined at one place: the records of %s and %s overlap",
                Named(data, t.definitions[first], a, sizeof a), Named(data, t.definitions[second], b, sizeof b));
  return why;
}

fResDefinitionLink* DefinitionOf(fResOverlayData& data, fResPartRecord& record, const uint32_t* index,
                                 uint32_t symbol) {
  if (index) return index[symbol] ? &record.definitions[index[symbol] - 1] : nullptr;
  fResDefinitionLink* definition = nullptr;
  for (uint32_t d = 0; d < record.definitionCount; ++d)
    if (record.definitions[d].symbol == data.Symbol(symbol)) definition = &record.definitions[d];
  return definition;
}

// One build group per type group: its entries, members, shared entry and
// load record, and the object its type makes for it. A shared group gets an
// object only in the overlay that owns the block, or at unload in the one
// holding its last reference; at unload only a resource whose record says it
// was built gets one, since nothing else is owed a release. False when memory
// runs out; what was made stays in `links` for DropGroups.
bool MakeGroups(fResOverlayData& data, uint32_t part, fResPartRecord& record, PartLinks& links, bool unloading) {
  const fResPartEntry& entry = data.m_tables.parts[part];
  fResPartTables& t = record.tables;
  uint32_t count = entry.typeGroupCount;
  links.groups = static_cast<fResBuildGroup*>(MemAlloc(sizeof(fResBuildGroup) * (count + 1)));
  if (!links.groups) return false;
  for (uint32_t g = 0; g < count; ++g) links.groups[g] = {nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr};
  links.groupCount = count;
  if (!unloading) {
    links.FreeLoads();
    links.loads = static_cast<fResLoadRecord**>(MemAlloc(sizeof(fResLoadRecord*) * (count + 1)));
    if (!links.loads) return false;
    links.loadCount = count;
    for (uint32_t g = 0; g < count; ++g) links.loads[g] = nullptr;
  }
  const fResSymbolBlockView block(t.symbolBlock);
  uint32_t* definitions = DefinitionsBySymbol(data, record);
  uint32_t entryAt = 0;
  bool ok = true;
  for (uint32_t g = 0; ok && g < count; ++g) {
    const fResTypeGroupEntry& group = t.typeGroups[g];
    fResSymbolEntry& symbol = data.m_tables.symbols[group.symbol];
    fResBuildGroup& out = links.groups[g];
    out = {nullptr, t.entries + entryAt, group.entryCount, nullptr, 0, nullptr, nullptr};
    out.name = data.m_tables.String(symbol.name);
    entryAt += group.entryCount;
    fResType* type = data.BoundType(symbol.type);
    // Only a set's build binds members. Any other group builds without them,
    // as the base object does: each member is the resource its own
    // definition is, in an overlay that shares the group too (no member
    // cache binds it to the owner's bytes, which go with the owner's part).
    if (group.range && links.members && type && type->BindsMembers()) {
      uint32_t first, end;
      block.Range(group.range, first, end);
      out.members = links.members + first;
      out.memberCount = end - first;
    }
    bool shared = (symbol.flags & kSymbolShared) != 0;
    if (shared) out.shared = SharedEntryOf(record, entry.blockCount, links, group.symbol);
    if (!type) continue;
    if (shared && !unloading && !(symbol.flags & kSymbolOwnsShared)) continue;
    if (shared && unloading && out.shared && out.shared->refCount > 1) continue;
    if (unloading) {
      out.load = out.shared ? out.shared->load : (g < links.loadCount ? links.loads[g] : nullptr);
      if (!out.load || out.load->state != kResLoadBuilt) continue;
    }
    // The group symbol's data as this part defines it.
    fResDefinitionLink* definition = DefinitionOf(data, record, definitions, group.symbol);
    void* address = definition ? reinterpret_cast<void*>(definition->address) : nullptr;
    out.object = static_cast<fResDataLoader*>(type->CreateResourceObjectInContext(out.name, address));
    if (!out.object) continue;
    out.object->m_overlay = &data;
    out.object->m_load = out.load;
    if (unloading) continue;
    out.builtFromEntries = type->BuildsResources();
    if (definition) out.built = &definition->word;
    // A new load of the resource, with a new record kept for the unload (the
    // builder gives a shared resource's to its entry, which keeps it).
    ok = (out.load = fResLoadRecordMake(out.entries, out.entryCount, address, type)) != nullptr;
    if (!out.shared) links.loads[g] = out.load;
  }
  MemFree(definitions);
  return ok;
}

// After MakeGroups, when no builder took the groups: the objects go, and the
// records made for them, registered under their data, are freed (a shared
// one not yet handed to its entry, the others with the part's).
void DropGroups(PartLinks& links) {
  for (uint32_t g = 0; links.groups && g < links.groupCount; ++g) {
    fResBuildGroup& group = links.groups[g];
    delete group.object;
    group.object = nullptr;
    if (group.shared && group.load && group.shared->load != group.load) fResLoadRecordFree(group.load);
    group.load = nullptr;
  }
  links.FreeLoads();
  links.EndBuild();
}

// Before a build: a resource of a type whose loader builds it is unusable
// (no handle gets it, no checked address word names it) until its loader
// built it, and one of a type that sets bind until a set bound it; a shared
// block this overlay does not own is usable when its owner built it, as the
// shared entry's load record says.
void HoldBackUnbuilt(fResOverlayData& data, fResPartRecord& record, const PartLinks& links) {
  // The symbols whose shared resource another overlay built, one mark each.
  const uint32_t symbols = data.m_header.symbolCount;
  auto* builtElsewhere = static_cast<uint8_t*>(MemAlloc(symbols + 1));
  if (builtElsewhere) std::memset(builtElsewhere, 0, symbols + 1);
  for (uint32_t g = 0; builtElsewhere && g < links.groupCount; ++g)
    if (!links.groups[g].object && fResSharedBuilt(links.groups[g].shared))
      builtElsewhere[record.tables.typeGroups[g].symbol] = 1;
  for (uint32_t d = 0; d < record.definitionCount; ++d) {
    fResDefinitionLink& link = record.definitions[d];
    const uint32_t index = uint32_t(link.symbol - data.Symbol(0));
    const fResType* type = data.BoundType(data.m_tables.symbols[index].type);
    if (type && (type->BuildsResources() || type->MadeBySets())) link.word &= ~kDefinitionUsable;
    // Without memory for the marks it stays unusable here: nothing unsound is used.
    if (builtElsewhere && builtElsewhere[index] && link.address) link.word |= kDefinitionUsable;
  }
  MemFree(builtElsewhere);
}

// Once every set of the part has built: a definition of a type that sets
// make which none of them bound is unusable, and is given up alone with one
// report naming it, as a resource that cannot be used is. The members of a
// set that was itself given up went with it, under its report.
void ReportUnbound(fResOverlayData& data, const fResPartRecord& record, const PartLinks& links) {
  const uint32_t count = record.definitionCount;
  auto* withTheirSet = static_cast<uint8_t*>(MemAlloc(count + 1));
  if (!withTheirSet) return;  // nothing is made usable for want of the marks: it only goes unreported
  std::memset(withTheirSet, 0, count + 1);
  const fResSymbolBlockView block(record.tables.symbolBlock);
  for (uint32_t g = 0; g < links.groupCount; ++g) {
    const fResBuildGroup& group = links.groups[g];
    const fResLoadRecord* load = group.load ? group.load : group.shared ? group.shared->load : nullptr;
    if (!group.members || !load || load->state != kResLoadGivenUp) continue;
    uint32_t first, end;
    block.Range(record.tables.typeGroups[g].range, first, end);
    for (uint32_t m = first; m < end; ++m) withTheirSet[block.Definition(m)] = 1;
  }
  for (uint32_t d = 0; d < count; ++d) {
    const fResDefinitionEntry& definition = record.tables.definitions[d];
    const fResType* type = data.BoundType(data.m_tables.symbols[definition.symbol].type);
    if (withTheirSet[d] || (record.definitions[d].word & kDefinitionUsable) || !type || !type->MadeBySets()) continue;
    char named[128];
    fERROR("fRes", "overlay %s: %s: no set binds it", data.m_name.CStr(), Named(data, definition, named, sizeof named));
  }
  MemFree(withTheirSet);
}

}  // namespace

bool fResStartPartObjects(fResOverlayData& data, uint32_t part, fResPartRecord& record, fAsyncFile* file,
                          uint64_t position, const char** what) {
  PartLinks* links = FindOrMake(g_partLinks, &record);
  if (!links) {
    if (what) *what = "no memory for the part's objects";
    return false;
  }
  if (!BindMembers(data, record, *links, what)) return false;
  links->EndBuild();
  if (const char* refused = TwoLoadersOfOneRecord(data, part, record, *links)) {
    if (what) *what = refused;
    return false;
  }
  const fResPartTables& t = record.tables;
  const uint32_t groupCount = data.m_tables.parts[part].typeGroupCount;
  if (t.segments) {
    // The groups whose entries have segments of their own: those of shared blocks' symbols.
    links->ownSegments = static_cast<uint8_t*>(MemAlloc(groupCount + 1));
    if (links->ownSegments) {
      for (uint32_t g = 0; g < groupCount; ++g)
        links->ownSegments[g] = (data.m_tables.symbols[t.typeGroups[g].symbol].flags & kSymbolShared) != 0;
      links->stream = new (std::nothrow) SegmentStream(file, t, links->ownSegments);
    }
  } else {
    links->stream = new (std::nothrow) PartStream(file, position);
  }
  float budget = g_fResManager ? g_fResManager->m_objectBudget : 0.01f;
  if (!links->stream || !MakeGroups(data, part, record, *links, false) ||
      !(links->builder = new (std::nothrow)
            fResObjectBuilder(links->groups, links->groupCount, links->stream, data.PartHeap(part), budget))) {
    DropGroups(*links);
    if (what) *what = "no memory for the part's objects";
    return false;
  }
  HoldBackUnbuilt(data, record, *links);
  return true;
}

int32_t fResRunPartObjects(fResOverlayData& data, fResPartRecord& record, const char** what) {
  PartLinks* links = Find(g_partLinks, &record);
  if (!links || !links->builder) return kResStepDone;
  int32_t result = links->builder->Tick();
  if (result == kResStepFailed && what) *what = links->builder->Why();
  if (result == kResStepDone) ReportUnbound(data, record, *links);
  if (result != kResStepGoOn) links->EndBuild();
  return result;
}

bool fResClaimedByAnother(const fResOverlayData& data, const void* record, const void* at, uint64_t size,
                          const char** other) {
  const uintptr_t address = uintptr_t(at);
  for (uint32_t p = 0; size && p < data.m_header.partCount; ++p) {
    fResPartRecord* part = data.PartRecord(p);
    const PartLinks* links = part ? Find(g_partLinks, part) : nullptr;
    if (!links || !links->places) continue;
    for (uint32_t b = 0; b < data.m_tables.parts[p].blockCount; ++b) {
      const fResBlockEntry& block = part->tables.blocks[b];
      const uintptr_t start = uintptr_t(fAddressOf(block.address));
      if (!start || address < start || address - start >= block.size) continue;
      const uint64_t first = address - start, end = first + size;
      for (uint32_t i = 0; i < links->placeCount; ++i) {
        const fResRecordPlace& place = links->places[i];
        if (place.block != b || place.first >= end || place.end <= first) continue;
        const fResDefinitionLink& link = part->definitions[place.definition];
        if (link.address == uintptr_t(record)) continue;
        // Its own buffer: the caller's report may format into the thread's TempFormat one.
        thread_local char name[160];
        const fResSymbolEntry& s = data.m_tables.symbols[part->tables.definitions[place.definition].symbol];
        std::snprintf(name, sizeof name, "%s:%s", data.m_tables.String(s.name),
                      data.BoundType(s.type)->Extension().CStr());
        if (other) *other = name;
        return true;
      }
      return false;
    }
  }
  return false;
}

void fResUnloadPartLinks(fResOverlayData& data, uint32_t part, fResPartRecord& record) {
  PartLinks* links = Find(g_partLinks, &record);
  const fResPartEntry& entry = data.m_tables.parts[part];
  if (links) {
    links->EndBuild();
    // Fresh objects release, the last first, the entries the load records
    // mark built: a resource given up, or a shared one another overlay still
    // holds, owes nothing here. A read that failed gave back what it built
    // as it stopped, so its part releases nothing.
    if (record.state >= kOverlayRead && MakeGroups(data, part, record, *links, true))
      fResReleaseObjects(links->groups, links->groupCount);
    links->EndBuild();
    MemFree(links->members);
    MemFree(links->places);
    links->FreeLoads();
    OverlaySymbols symbols(data);
    if (links->imports) fResUnlinkImports(symbols, links->importRecords, links->imports, links->importCount);
    MemFree(links->imports);
    if (links->shared) {
      fResReleaseSharedBlocks(BlocksOf(record) + (entry.blockCount - links->sharedCount), links->shared,
                              links->sharedCount);
      MemFree(links->shared);
    }
    delete links;
    Forget(g_partLinks, &record);
  }
  if (OverlayLinks* overlay = RefreshSpace(data, 0xFFFFFFFFu, part)) {
    // Targets here are known good: they were checked when their parts linked.
    ReapplyInto(data, *overlay, part, nullptr);
    if (part == data.m_header.staticPart) {
      delete[] overlay->externs;
      MemFree(overlay->parts);
      delete overlay;
      Forget(g_overlayLinks, &data);
    }
  }
}
