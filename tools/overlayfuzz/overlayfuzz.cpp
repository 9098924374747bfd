// libFuzzer target of the FRES format checks: reads a mutated header file
// from memory the way the loader reads it from disk (header, strings and
// tables, then every part's tables and plain blocks at its offset after
// the tables; a compressed part's plain blocks, shared blocks and entries
// from the descriptor segments the loader would pick), so every count, index
// and offset the format code accepts is used, then links each part
// (relocations, imports, fix-ups) and builds a plain part's resources from
// the entry records it names, with loaders that check the builder's
// promises and stamp every range their types claim, and sets that bind
// every member record they are given (a part whose definitions' ranges
// meet, with a record at its block's end, or with a member record its set
// may not bind, is refused first, as the loader refuses it; the member
// ranges of other types' groups bind nothing); after the build every
// definition's data is checked to be its own type's, and each one no set
// binds to be at its own place. Then the
// resources are released as the unload does. The input sits at the end
// of its pages, right before an inaccessible page, so a read past it
// faults. Block memory comes from the kit's address arena, since
// blocks are kept in 32-bit address words, with poisoned gaps between blocks.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResOverlayFormat.h"
#include "core/fres/fResOverlayLink.h"
#include "core/runtime/fPtr32.h"
#include "core/runtime/fReport.h"
#include "platform/os/osDebug.h"
#include "platform/os/osMemory.h"

namespace {

constexpr size_t kPage = 4096;
// What the harness reads goes here, so the reads are kept.
uint32_t g_sink = 0;

// A copy of the input ending at a page boundary followed by a no-access page,
// in the kit's address arena (block records keep 32-bit addresses).
struct Guarded {
  uint8_t* base = nullptr;
  size_t pages = 0;
  uint8_t* Place(const uint8_t* data, size_t size) {
    pages = (size + kPage - 1) / kPage + 1;
    base = static_cast<uint8_t*>(os::VirtualAlloc(nullptr, pages * kPage, os::MEM_RESERVE, os::PAGE_NOACCESS));
    if (!base) std::abort();
    if (pages > 1 && !os::VirtualAlloc(base, (pages - 1) * kPage, os::MEM_COMMIT, os::PAGE_READWRITE)) std::abort();
    uint8_t* at = base + (pages - 1) * kPage - size;
    std::memcpy(at, data, size);
    return at;
  }
  ~Guarded() {
    if (base) os::VirtualFree(base, 0, os::MEM_RELEASE);
  }
};

// The plain blocks of one part, copied into one arena range one after another.
// Each is followed by at least 16 poisoned bytes, so that AddressSanitizer
// stops a read or write past a block's end as it would past a heap block.
struct ArenaBlocks {
  uint8_t* base = nullptr;
  size_t bytes = 0;
  size_t used = 0;
  static size_t Slot(size_t size) { return ((size + 15) & ~size_t(15)) + 16; }
  bool Reserve(size_t payload, uint32_t count) {
    bytes = (payload + size_t(count) * 32 + 16 + kPage - 1) & ~(kPage - 1);
    base = static_cast<uint8_t*>(os::VirtualAlloc(nullptr, bytes, os::MEM_RESERVE | os::MEM_COMMIT, os::PAGE_READWRITE));
    if (!base) return false;
    ASAN_POISON_MEMORY_REGION(base, bytes);
    return true;
  }
  uint8_t* Place(const uint8_t* data, size_t size) {
    if (used + Slot(size) > bytes) std::abort();
    uint8_t* at = base + used;
    ASAN_UNPOISON_MEMORY_REGION(at, size);
    // An empty segment's bytes have no address to copy from.
    if (size) std::memcpy(at, data, size);
    used += Slot(size);
    return at;
  }
  ~ArenaBlocks() {
    if (!base) return;
    ASAN_UNPOISON_MEMORY_REGION(base, bytes);
    os::VirtualFree(base, 0, os::MEM_RELEASE);
  }
};

// The symbols of the input as link records name them.
struct FuzzSymbols : fResImportSymbols {
  fResSymbolRecord* records;
  fResImportLink** imports;
  uint32_t count;
  uint32_t Count() const override { return count; }
  fResSymbolRecord* Record(uint32_t i) override { return &records[i]; }
  fResImportLink*& Imports(uint32_t i) override { return imports[i]; }
};

// Links a part whose plain blocks are in memory the way the loader does:
// relocations, imports (followed by a definition and its removal), then
// every fix-up of the overlay against this one read part.
void LinkPart(const fResOverlayTables& t, fResPartTables& pt, uint32_t part) {
  const fResOverlayHeader& h = *t.header;
  const fResPartEntry& entry = t.parts[part];
  auto* blocks = pt.blocks;
  const char* what = nullptr;
  fResApplyRelocations(blocks, entry.blockCount, pt.relocations,
                       entry.relocationCount, &what);
  FuzzSymbols symbols;
  symbols.count = h.symbolCount;
  symbols.records = static_cast<fResSymbolRecord*>(std::calloc(h.symbolCount + 1, sizeof(fResSymbolRecord)));
  symbols.imports = static_cast<fResImportLink**>(std::calloc(h.symbolCount + 1, sizeof(fResImportLink*)));
  for (uint32_t i = 0; i < h.symbolCount; ++i) symbols.records[i].data = 2;
  auto* links = static_cast<fResImportLink*>(std::malloc(sizeof(fResImportLink) * (pt.linkCount + 1)));
  const auto* records = pt.links;
  if (fResLinkImports(blocks, entry.blockCount, records, pt.linkCount, symbols, links, &what)) {
    for (uint32_t i = 0; i < pt.linkCount; ++i) {
      uint32_t s = records[i].symbol;
      // A definition is loaded data: kit memory.
      static void* const definition =
          os::VirtualAlloc(nullptr, kPage, os::MEM_RESERVE | os::MEM_COMMIT, os::PAGE_READWRITE);
      fResPublishSymbolData(&symbols.records[s], symbols.imports[s], uintptr_t(definition));
      fResPublishSymbolData(&symbols.records[s], symbols.imports[s], 2);
    }
    fResUnlinkImports(symbols, records, links, pt.linkCount);
  }
  std::free(links);
  std::free(symbols.imports);
  std::free(symbols.records);
  // Only this part is read; every other part's range resolves to nothing.
  auto* parts = static_cast<fResLinkPart*>(std::malloc(sizeof(fResLinkPart) * (h.partCount + 1)));
  for (uint32_t p = 0; p < h.partCount; ++p)
    parts[p] = {t.parts[p].lowAddress, t.parts[p].highAddress, t.parts[p].firstBlock, p == part ? blocks : nullptr,
                t.parts[p].blockCount};
  fResAddressSpace space = {parts, h.partCount, (h.flags & kOverlayStreamMap) != 0};
  const auto* fixups = t.fixups;
  fResApplyFixups(space, fixups, 0, h.fixupCount, &what);
  fResReapplyFixupsInto(space, fixups, 0, h.fixupCount, entry.lowAddress, entry.highAddress, &what);
  uint32_t room = 0;
  for (uint32_t b = 0; b < entry.blockCount; ++b)
    if (space.Locate(entry.firstBlock + b, 0, &room)) g_sink += room;
  std::free(parts);
}

// One descriptor segment's bytes as the loader reads them: as they lie in
// the file (its segments carry no codec); false when the segment leaves the
// file or is larger than the target bothers with.
bool ReadSegment(const uint8_t* file, size_t size, const fResSegmentEntry& s, std::vector<uint8_t>& out) {
  const uint64_t at = s.storedOffset;
  if (at + s.storedLength > size || at + s.length > size || s.length > (1u << 20)) return false;
  out.assign(file + at, file + at + s.length);
  return true;
}

// A compressed part read as the loader reads it: the plain blocks from
// segment 0, each shared block from its segment, and every type group's
// entries from theirs, each entry inside its segment.
void ReadCompressedPart(const uint8_t* file, size_t size, const fResOverlayTables& t, fResPartTables& pt,
                        uint32_t part) {
  const fResPartEntry& entry = t.parts[part];
  std::vector<uint8_t> bytes;
  uint32_t plainBlocks = 0;
  for (uint32_t g = 0; g < entry.plainGroupCount; ++g) plainBlocks += pt.groups[g].blockCount;
  ArenaBlocks memory;
  if (ReadSegment(file, size, pt.segments[0], bytes) && memory.Reserve(pt.plainBytes, entry.blockCount)) {
    uint64_t sum = 0;
    for (uint32_t b = 0; b < plainBlocks; ++b) {
      pt.blocks[b].address = fAddressWord(memory.Place(bytes.data() + sum, pt.blocks[b].size));
      sum += pt.blocks[b].size;
    }
    LinkPart(t, pt, part);
  }
  for (uint32_t i = 0; plainBlocks + i < entry.blockCount; ++i) {
    const uint64_t segment = fResSharedBlockSegment(pt, i);
    if (segment != kResNoSegment && ReadSegment(file, size, pt.segments[segment], bytes) &&
        bytes.size() >= pt.blocks[plainBlocks + i].size)
      g_sink += bytes.empty() ? 0 : bytes[0];
  }
  uint32_t most = 0;
  for (uint32_t g = 0; g < entry.typeGroupCount; ++g) most = std::max<uint32_t>(most, pt.typeGroups[g].entryCount);
  for (uint32_t e = 0; e < most; ++e) {
    // The entries of one index of the unshared groups follow each other in
    // one segment; each entry of a shared symbol's group has its own.
    std::vector<uint8_t> common;
    bool commonRead = false;
    uint64_t commonOffset = 0;
    const fResEntryRecord* entries = pt.entries;
    for (uint32_t g = 0; g < entry.typeGroupCount; entries += pt.typeGroups[g].entryCount, ++g) {
      if (pt.typeGroups[g].entryCount <= e) continue;
      const bool shared = (t.symbols[pt.typeGroups[g].symbol].flags & kSymbolShared) != 0;
      const uint64_t segment = fResEntrySegment(pt, g, shared, e);
      if (segment == kResNoSegment) continue;
      if (!shared && !commonRead) commonRead = ReadSegment(file, size, pt.segments[segment], common);
      if (shared && !ReadSegment(file, size, pt.segments[segment], bytes)) continue;
      const std::vector<uint8_t>& in = shared ? bytes : common;
      uint64_t offset = shared ? 0 : commonOffset;
      const uint32_t length = entries[e].size;
      if (offset + length <= in.size() && length) g_sink += in[offset + length - 1];
      if (!shared) commonOffset += length;
    }
  }
}

// Bytes a resource's type claims, in the part's blocks.
struct Claim {
  uint8_t* at;
  uint32_t size;
};

// What a set's build makes of one member record: a resource of the type it
// binds (its own index + 2, as the target's sets do), under the record's
// name, for the definition link the record names.
struct BoundOutput {
  uint16_t setType;
  uint16_t memberType;
  const char* name;
  const uintptr_t* link;  // null: nothing made
};

// A loader that keeps the builder to its word: it is asked to prepare only
// an entry its record waits for and that is not a repeat, to read only what
// it prepared, to discard only what it prepared and did not build, to build
// only what it read, and to release only what its record marks built; a
// broken promise stops the run with the input kept. What it refuses, does
// without and finds missing is chosen by the entries' values.
class CheckingLoader : public fResDataLoader {
 public:
  CheckingLoader() = default;
  // `claims` are the ranges the resource's type claims (its record and
  // the table it names), which each build stamps with the group's pattern;
  // `whole`: a resource without entries is whole.
  // A set's build binds each member record it is given, as the kit's sets
  // do, to its output for that record (`outputs`, one per member record of
  // the part from `firstMember` on), whatever the record names.
  CheckingLoader(std::vector<Claim> claims, uint32_t group, bool whole, uint16_t type = 0,
                 const fResMember* firstMember = nullptr, BoundOutput* outputs = nullptr)
      : m_claims(std::move(claims)),
        m_group(group),
        m_whole(whole),
        m_type(type),
        m_firstMember(firstMember),
        m_outputs(outputs) {}
  bool PrepareRequest(uint32_t, uint32_t value) override {
    const int32_t entry = m_load ? m_load->EntryOf(value) : -1;
    Check(!m_owned && entry >= 0 && m_load->entries[entry].state == kResEntryWaiting);
    m_value = value;
    m_owned = !(value & 0x10);
    m_read = false;
    return m_owned;
  }
  bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t value) override {
    Check(m_owned && !m_read && value == m_value);
    // A part of the entry, as a type that stops at what it needs.
    uint8_t bytes[64];
    const uint32_t take = size < sizeof bytes ? size : uint32_t(sizeof bytes);
    m_read = stream.Read(bytes, (value & 0x100) ? take : take / 2) && !(value & 0x20);
    if (m_read && take > 1) g_sink += bytes[0];
    return m_read;
  }
  void ReleaseBlock(uint32_t value) override {
    Check(m_owned && value == m_value);
    m_owned = false;
  }
  bool LoadsWithout(uint32_t value) override { return (value & 0x80) != 0; }
  const char* Missing() override {
    return m_load && m_load->entryCount && (m_load->entries[0].value & 0x200) ? "what it lacks" : nullptr;
  }
  bool WholeWithoutEntries() override { return m_whole; }
  void Build(uint32_t value) override {
    Check(m_owned && m_read && value == m_value);
    m_owned = false;
    if (value & 0x40) {
      BuildFails();
      return;
    }
    for (const Claim& c : m_claims)
      for (uint32_t b = 0; b < c.size; ++b) c.at[b] = Stamp(m_group, uint32_t(uintptr_t(c.at + b)));
  }
  void BuildWithMembers(uint32_t value, fResMember* members, uint32_t count) override {
    const bool fails = (value & 0x40) != 0;
    Build(value);
    // A failing build may have bound some first: the builder makes them unusable.
    for (uint32_t m = 0; m < count && (!fails || m == 0); ++m) {
      BoundOutput& out = m_outputs[members + m - m_firstMember];
      out = {m_type, uint16_t(m_type + 2), members[m].name, members[m].address};
      fResBindSymbolData(members[m], uintptr_t(&out));
    }
  }
  // Whether every claimed byte still holds this group's stamp (one value a
  // byte, so that a resource's own ranges may meet each other).
  static bool Intact(const std::vector<Claim>& claims, uint32_t group) {
    for (const Claim& c : claims)
      for (uint32_t b = 0; b < c.size; ++b)
        if (c.at[b] != Stamp(group, uint32_t(uintptr_t(c.at + b)))) return false;
    return true;
  }
  void ReleaseEntry(uint32_t value) override { Check(m_load && m_load->Built(value)); }

 private:
  static void Check(bool holds) {
    if (!holds) std::abort();
  }
  std::vector<Claim> m_claims;
  uint32_t m_group = 0;
  bool m_whole = false;
  uint16_t m_type = 0;
  const fResMember* m_firstMember = nullptr;
  BoundOutput* m_outputs = nullptr;
  uint32_t m_value = 0;
  bool m_owned = false;  // prepared, and neither built nor discarded
  bool m_read = false;

 public:
  static uint8_t Stamp(uint32_t group, uint32_t i) { return uint8_t(group * 131 + i * 7 + 1); }
};

// What the target's types claim of a definition, as the kit's types tell
// it: a type of an odd index builds its resources and has a record of
// 4 + 4 x ((index / 2) & 63) bytes (as a loader that writes it); with bit 2
// also set, its record's first word names a table of 4 x (1 + (index / 8 & 3))
// bytes that is its own too. An even index with bit 1 set is data the format
// makes the whole block (the record runs to the block's end); any other even
// index is plain data whose loader reads nothing, and claims nothing. A
// building type whose index has bit 1 set finds a resource without entries
// whole. A building type whose index has bit 3 clear is a set: it binds
// members whose type index is its own + 2. Every other type binds nothing:
// its groups build without their member ranges, whose members are
// resources of their own.
constexpr uint64_t kRestOfBlock = ~uint64_t(0);
bool IsSet(uint16_t type) { return (type & 9) == 1; }
uint64_t RecordClaim(uint16_t type) {
  if (type & 1) return 4 + 4 * ((type >> 1) & 0x3F);
  return (type & 2) ? kRestOfBlock : 0;
}
uint32_t TableClaim(uint16_t type) { return (type & 5) == 5 ? 4 * (1 + ((type >> 3) & 3)) : 0; }

// The block of the part holding `address` (inside it), -1 for none.
int64_t BlockHolding(const fResPartTables& pt, uint32_t blockCount, uintptr_t address) {
  for (uint32_t b = 0; b < blockCount; ++b) {
    const uintptr_t start = uintptr_t(fAddressOf(pt.blocks[b].address));
    if (start && pt.blocks[b].size && address >= start && address - start < pt.blocks[b].size) return b;
  }
  return -1;
}

// The target's types as the rule of members sees them: all are loaded; a set
// binds members whose type index is its own + 2.
struct FuzzMemberTypes final : fResMemberTypes {
  bool Known(uint16_t) const override { return true; }
  bool BindsMembers(uint16_t type) const override { return IsSet(type); }
  bool Binds(uint16_t set, uint16_t member) const override { return IsSet(set) && member == set + 2; }
};

// The part's member records, each with the symbol of every type group whose
// range holds it, in the order the groups name them.
struct MemberRecord {
  uint32_t symbol, definition, set;
};
std::vector<MemberRecord> MembersOfGroups(const fResPartTables& pt, uint32_t typeGroupCount) {
  std::vector<MemberRecord> out;
  const fResSymbolBlockView block(pt.symbolBlock);
  for (uint32_t g = 0; g < typeGroupCount; ++g) {
    uint32_t first, end;
    block.Range(pt.typeGroups[g].range, first, end);
    for (uint32_t m = first; m < end; ++m)
      out.push_back({block.Symbol(m), block.Definition(m), pt.typeGroups[g].symbol});
  }
  return out;
}

// Per definition, the set whose record names it as the rule must find it:
// the set's definition in the part, kResBoundElsewhere when it has none, or
// kResNoSet when no set's record names it (the records of other groups bind
// nothing).
std::vector<uint32_t> BoundBySets(const fResOverlayTables& t, const fResPartTables& pt, uint32_t typeGroupCount,
                                  uint32_t definitionCount, const std::vector<uint32_t>& latest) {
  std::vector<uint32_t> out(definitionCount + 1, kResNoSet);
  for (const MemberRecord& r : MembersOfGroups(pt, typeGroupCount))
    if (IsSet(t.symbols[r.set].type)) out[r.definition] = latest[r.set] ? latest[r.set] - 1 : kResBoundElsewhere;
  return out;
}

// Whether a refused member record really breaks the rule: a set holds it,
// and its definition is another symbol's, of a type the set does not bind,
// or named by two records of the part's groups.
bool RefusalHolds(const fResOverlayTables& t, const fResPartTables& pt, uint32_t typeGroupCount,
                  const fResMemberRefusal& refusal) {
  const std::vector<MemberRecord> records = MembersOfGroups(pt, typeGroupCount);
  size_t named = 0;
  bool held = false;
  for (const MemberRecord& r : records) {
    named += r.definition == refusal.definition;
    held = held || (r.set == refusal.set && r.symbol == refusal.symbol && r.definition == refusal.definition);
  }
  const uint32_t defined = pt.definitions[refusal.definition].symbol;
  const uint16_t setType = t.symbols[refusal.set].type;
  if (!IsSet(setType)) return false;  // a group that binds nothing refuses nothing
  switch (refusal.fault) {
    case fResMemberFault::kOtherSymbol:
      return held && defined != refusal.symbol;
    case fResMemberFault::kOtherType:
      return held && t.symbols[defined].type != setType + 2;
    case fResMemberFault::kTwice:
      return held && named >= 2;
  }
  return false;
}

// The ranges of the part's definitions, refused as the loader refuses them
// before any loader is made (two groups naming one symbol; a record at its
// block's end; ranges of two resources that meet, other than a bound member
// in its set's record); otherwise each group's claims (of the part's latest
// definition of its symbol; none for a bound member, whose set's build
// writes it) and, per definition, the set the rule found binding it.
bool RecordsOfTheirOwn(const fResOverlayTables& t, const fResPartTables& pt, uint32_t part,
                       std::vector<std::vector<Claim>>& claims, std::vector<uint32_t>& bound) {
  const fResPartEntry& entry = t.parts[part];
  std::vector<uint32_t> symbols;
  for (uint32_t g = 0; g < entry.typeGroupCount; ++g) symbols.push_back(pt.typeGroups[g].symbol);
  std::sort(symbols.begin(), symbols.end());
  if (std::adjacent_find(symbols.begin(), symbols.end()) != symbols.end()) return false;
  // Per symbol, 1 + the part's latest definition of it (0 for none).
  std::vector<uint32_t> latest(t.header->symbolCount + 1, 0);
  for (uint32_t d = 0; d < entry.definitionCount; ++d) latest[pt.definitions[d].symbol] = d + 1;
  std::vector<uint32_t> sets(entry.definitionCount + 1);
  fResMemberRefusal refusal;
  if (!fResBindingSets(t.symbols, pt, entry.typeGroupCount, entry.definitionCount, FuzzMemberTypes(), latest.data(),
                       sets.data(), &refusal)) {
    if (!RefusalHolds(t, pt, entry.typeGroupCount, refusal)) std::abort();
    return false;
  }
  // Exactly what sets' records name is bound, each by its own set.
  bound = BoundBySets(t, pt, entry.typeGroupCount, entry.definitionCount, latest);
  for (uint32_t d = 0; d < entry.definitionCount; ++d)
    if (sets[d] != bound[d]) std::abort();
  std::vector<fResRecordPlace> places;
  std::vector<std::vector<Claim>> byDefinition(entry.definitionCount);
  for (uint32_t d = 0; d < entry.definitionCount; ++d) {
    const fResDefinitionEntry& definition = pt.definitions[d];
    if (definition.block == 0xFFFFFFFFu || !pt.blocks[definition.block].address) continue;
    const uint16_t type = t.symbols[definition.symbol].type;
    const uint32_t size = pt.blocks[definition.block].size, room = size - definition.offset;
    const uint64_t record = RecordClaim(type);
    if (record && room == 0) return false;  // its reader would take the next block
    if (!record) continue;
    uint8_t* at = static_cast<uint8_t*>(fAddressOf(pt.blocks[definition.block].address)) + definition.offset;
    const uint32_t bytes = record < room ? uint32_t(record) : room;
    places.push_back({definition.block, definition.offset, definition.offset + bytes, d, sets[d], true});
    byDefinition[d].push_back({at, bytes});
    uint32_t word;
    const uint32_t table = TableClaim(type);
    if (!table || room < 4) continue;
    std::memcpy(&word, at, 4);
    const int64_t b = word ? BlockHolding(pt, entry.blockCount, uintptr_t(fAddressOf(word))) : -1;
    if (b < 0) continue;
    const uint8_t* start = static_cast<uint8_t*>(fAddressOf(pt.blocks[b].address));
    const uint32_t offset = uint32_t(static_cast<uint8_t*>(fAddressOf(word)) - start);
    const uint32_t end = std::min<uint64_t>(uint64_t(offset) + table, pt.blocks[b].size);
    places.push_back({uint32_t(b), offset, end, d, sets[d], false});
    byDefinition[d].push_back({static_cast<uint8_t*>(fAddressOf(word)), end - offset});
  }
  std::vector<fResRecordPlace> copy = places;
  uint32_t first, second;
  if (fResRecordsMeet(copy.data(), uint32_t(copy.size()), &first, &second)) {
    // What is refused really meets.
    bool meets = false;
    for (const fResRecordPlace& a : places)
      for (const fResRecordPlace& b : places)
        meets = meets || (a.definition == first && b.definition == second && a.block == b.block &&
                          a.first < b.end && b.first < a.end);
    if (!meets || first == second) std::abort();
    return false;
  }
  for (uint32_t g = 0; g < entry.typeGroupCount; ++g) {
    const uint32_t d = latest[pt.typeGroups[g].symbol];
    claims.emplace_back();
    if (d && sets[d - 1] == kResNoSet) claims.back() = byDefinition[d - 1];
  }
  return true;
}

// The part's resources built from the bytes after its plain blocks, as its
// read builds them, then released as its unload releases them: every group
// has a loader, a type building its resources or not by its symbol's type.
void BuildPart(const fResOverlayTables& t, const fResPartTables& pt, uint32_t part, const uint8_t* bytes,
               size_t size) {
  const fResPartEntry& entry = t.parts[part];
  std::vector<std::vector<Claim>> claims;
  std::vector<uint32_t> bound;
  if (!RecordsOfTheirOwn(t, pt, part, claims, bound)) return;
  // The definitions' links, each at its place as finalise leaves it, and the
  // member records rewritten to name them.
  std::vector<uintptr_t> places(entry.definitionCount + 1, 0), addresses(entry.definitionCount + 1, 0);
  std::vector<uint32_t> words(entry.definitionCount + 1, 0);
  for (uint32_t d = 0; d < entry.definitionCount; ++d) {
    const fResDefinitionEntry& definition = pt.definitions[d];
    if (definition.block != 0xFFFFFFFFu && pt.blocks[definition.block].address)
      places[d] = uintptr_t(fAddressOf(pt.blocks[definition.block].address)) + definition.offset;
    addresses[d] = places[d];
    words[d] = places[d] ? 0x80000000u : 0;
  }
  const fResSymbolBlockView block(pt.symbolBlock);
  const uint32_t memberCount = block.MemberCount();
  std::vector<fResMember> members(memberCount + 1);
  std::vector<BoundOutput> outputs(memberCount + 1, BoundOutput{0, 0, nullptr, nullptr});
  for (uint32_t m = 0; m < memberCount; ++m)
    members[m] = {t.String(t.symbols[block.Symbol(m)].name), &addresses[block.Definition(m)],
                  &words[block.Definition(m)]};
  std::vector<fResBuildGroup> groups(entry.typeGroupCount);
  uint64_t at = 0;
  for (uint32_t g = 0; g < entry.typeGroupCount; ++g) {
    const fResTypeGroupEntry& group = pt.typeGroups[g];
    const uint16_t type = t.symbols[group.symbol].type;
    const bool whole = (type & 3) == 3;
    groups[g] = {new CheckingLoader(claims[g], g, whole, type, members.data(), outputs.data()), pt.entries + at,
                 group.entryCount, nullptr, 0, nullptr, nullptr};
    // As the loader makes groups: only a set's build is given its members.
    if (group.range && IsSet(type)) {
      uint32_t first, end;
      block.Range(group.range, first, end);
      groups[g].members = members.data() + first;
      groups[g].memberCount = end - first;
    }
    groups[g].name = t.String(t.symbols[group.symbol].name);
    groups[g].builtFromEntries = (type & 1) != 0;
    at += group.entryCount;
  }
  fResBytesStream stream(bytes, size);
  fResObjectBuilder builder(groups.data(), uint32_t(groups.size()), &stream, nullptr, kResNoObjectBudget);
  const bool done = builder.Tick() == kResStepDone;
  // A build that ends settles every resource; one that fails gives each up.
  for (const fResBuildGroup& group : groups)
    if (group.load && (done ? group.load->state == kResLoadPending : group.load->state != kResLoadGivenUp))
      std::abort();
  // No build wrote into another resource's ranges: each resource that was
  // built whole still holds its own stamp in every range it claims.
  for (uint32_t g = 0; g < groups.size(); ++g) {
    if (!groups[g].load || groups[g].load->state != kResLoadBuilt || !groups[g].load->BuiltIn(0, 0xFFFFFFFFu))
      continue;
    if (!CheckingLoader::Intact(claims[g], g)) std::abort();
  }
  // Every definition's data is its own: its own place, or what one set made
  // of it, under its own symbol's name, as a member of a type that set binds.
  std::vector<uint32_t> madeFor(entry.definitionCount + 1, 0);
  for (uint32_t m = 0; m < memberCount; ++m)
    if (outputs[m].link && ++madeFor[outputs[m].link - addresses.data()] > 1) std::abort();
  for (uint32_t d = 0; d < entry.definitionCount; ++d) {
    if (addresses[d] == places[d]) continue;
    const uintptr_t first = uintptr_t(outputs.data()), offset = addresses[d] - first;
    if (addresses[d] < first || offset >= sizeof(BoundOutput) * memberCount || offset % sizeof(BoundOutput))
      std::abort();
    const BoundOutput& made = outputs[offset / sizeof(BoundOutput)];
    const fResSymbolEntry& symbol = t.symbols[pt.definitions[d].symbol];
    if (!IsSet(made.setType) || made.memberType != made.setType + 2 || symbol.type != made.memberType ||
        std::strcmp(made.name, t.String(symbol.name)) != 0)
      std::abort();
  }
  // A definition no set's record names (among them every member of a group
  // that binds nothing) keeps its own place and its word, whatever the build.
  for (uint32_t d = 0; d < entry.definitionCount; ++d)
    if (bound[d] == kResNoSet && (addresses[d] != places[d] || words[d] != (places[d] ? 0x80000000u : 0)))
      std::abort();
  for (fResBuildGroup& group : groups) group.object = new CheckingLoader;
  fResReleaseObjects(groups.data(), uint32_t(groups.size()));
  for (fResBuildGroup& group : groups) {
    for (uint32_t e = 0; group.load && e < group.load->entryCount; ++e)
      if (group.load->entries[e].state == kResEntryBuilt) std::abort();  // a release owed and never made
    fResLoadRecordFree(group.load);
  }
}

void ReadPart(const uint8_t* file, size_t size, const fResOverlayTables& t, uint32_t part, uint32_t tablesEnd) {
  const fResOverlayHeader& h = *t.header;
  const fResPartEntry& entry = t.parts[part];
  bool compressed = fResOverlayCompression(h.flags) != 0;
  fResPartTables pt = {};
  if (!fResComputePartLayout(entry, compressed, pt.layout)) return;
  uint64_t at = uint64_t(tablesEnd) + entry.streamOffset;
  if (at + pt.layout.size > size) return;
  pt.buffer = static_cast<uint8_t*>(std::malloc(pt.layout.size + kPartTablesSpare));
  std::memcpy(pt.buffer, file + at, pt.layout.size);
  const char* what = nullptr;
  if (fResBindPartTables(pt, entry, h.bigEndian, compressed, h.symbolCount, &what)) {
    at += pt.layout.size;
    uint64_t sum = 0;
    ArenaBlocks memory;
    if (!compressed && at + pt.plainBytes <= size && memory.Reserve(pt.plainBytes, entry.blockCount)) {
      for (uint32_t g = 0, b = 0; g < entry.plainGroupCount; ++g)
        for (uint32_t i = 0; i < pt.groups[g].blockCount; ++i, ++b) {
          pt.blocks[b].address = fAddressWord(memory.Place(file + at + sum, pt.blocks[b].size));
          sum += pt.blocks[b].size;
        }
      LinkPart(t, pt, part);
      BuildPart(t, pt, part, file + at + pt.plainBytes, size - (at + pt.plainBytes));
    }
    if (compressed) ReadCompressedPart(file, size, t, pt, part);
    // Definitions and links stay inside their blocks and symbol table.
    uint32_t touched = 0;
    for (uint32_t i = 0; i < entry.definitionCount; ++i) touched += t.symbols[pt.definitions[i].symbol].hash;
    for (uint32_t i = 0; i < pt.linkCount; ++i) touched += t.symbols[pt.links[i].symbol].flags;
    for (uint32_t i = 0; i < entry.typeGroupCount; ++i) touched += t.symbols[pt.typeGroups[i].symbol].type;
    g_sink += touched;
  }
  std::free(pt.buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Resources given up are reported: full screen shows no box, and the log
  // is dropped, as thousands of reports a second would only slow the run.
  static bool quiet =
      (ReportSetDisplay({[] { return true; }, nullptr}), os::SetDebugOutputSink([](const char*) {}), true);
  (void)quiet;
  if (size < 144) return 0;
  Guarded guard;
  const uint8_t* file = guard.Place(data, size);
  fResOverlayHeader header;
  fResOverlayExtension extension;
  std::memcpy(&header, file, sizeof header);
  std::memcpy(&extension, file + 80, sizeof extension);
  if (!fResParseHeader(header, extension, kOverlayMinimumVersion)) return 0;
  fResOverlayTables t = {};
  t.header = &header;
  t.extension = &extension;
  if (!fResComputeTableLayout(header, extension, t.layout)) return 0;
  uint64_t end = 144ull + header.stringSize + t.layout.size;
  if (end > size) return 0;
  char* strings = static_cast<char*>(std::malloc(header.stringSize + 1));
  std::memcpy(strings, file + 144, header.stringSize);
  strings[header.stringSize] = 0;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(t.layout.size + 4));
  std::memcpy(block, file + 144 + header.stringSize, t.layout.size);
  t.strings = strings;
  t.block = block;
  const char* what = nullptr;
  if (fResBindTables(t, &what)) {
    uint32_t touched = 0;
    uint32_t* map = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (uint64_t(header.partCount) + 1)));
    uint32_t mapCount = fResBuildStreamMap(t, map, header.partCount + 1);
    for (uint32_t p = 0; p < header.partCount; ++p) {
      touched += fResStreamOfPart(map, mapCount, p, header.staticPart);
      touched += uint32_t(std::strlen(t.PartName(p)));
      ReadPart(file, size, t, p, uint32_t(end));
    }
    for (uint32_t i = 0; i < header.typeCount; ++i) touched += uint32_t(std::strlen(t.String(t.types[i].text)));
    for (uint32_t i = 0; i < header.childCount; ++i) touched += uint32_t(std::strlen(t.String(t.children[i])));
    std::free(map);
    g_sink += touched;
    // The same bytes as a debug file.
    uint32_t debugSize = 0;
    if (fResDebugFileSize(header, extension, debugSize) && debugSize <= size) {
      uint8_t* debug = static_cast<uint8_t*>(std::malloc(debugSize + 4));
      std::memcpy(debug, file, debugSize);
      fResSwapDebugTables(debug, header, extension);
      std::free(debug);
    }
  }
  std::free(block);
  std::free(strings);
  return 0;
}
