// Linking a read overlay part: address lookups by binary search over parts
// sorted by address and blocks sorted by base, and the writes of relocations,
// imports and fix-ups, each checked to land inside its block.
#include "core/fres/fResOverlayLink.h"

#include <algorithm>
#include <cstring>

#include "core/runtime/fPtr32.h"

namespace {

// Extent of a block in addresses.
uint32_t Extent(const fResLinkBlock& block, bool words) { return words ? block.size / 4 : block.size; }

// The 32-bit word at `offset` bytes into a block with memory, or null when
// the word does not fit inside it.
uint32_t* WordIn(const fResLinkBlock& block, uint64_t offset) {
  if (!block.address || offset + 4 > block.size) return nullptr;
  return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(fAddressOf(block.address)) + offset);
}

void Store(uint32_t* word, uint32_t value) { std::memcpy(word, &value, 4); }

bool Fail(const char** what, const char* text) {
  if (what) *what = text;
  return false;
}

}  // namespace

int32_t fResAddressSpace::FindPart(uint32_t address) const {
  int32_t lo = 0, hi = int32_t(partCount) - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    const fResLinkPart& p = parts[mid];
    if (address < p.low) hi = mid - 1;
    else if (address > p.high) lo = mid + 1;
    else return mid;
  }
  return -1;
}

int32_t fResAddressSpace::FindBlock(const fResLinkPart& part, uint32_t address) const {
  if (!part.blocks || part.blockCount == 0) return -1;
  int32_t lo = 0, hi = int32_t(part.blockCount) - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    const fResLinkBlock& b = part.blocks[mid];
    if (address < b.base) hi = mid - 1;
    else if (uint64_t(address) >= uint64_t(b.base) + Extent(b, wordAddresses)) lo = mid + 1;
    else return mid;
  }
  // A zero-size last block is found at its base.
  const fResLinkBlock& last = part.blocks[part.blockCount - 1];
  if (Extent(last, wordAddresses) == 0 && last.base == address) return int32_t(part.blockCount - 1);
  return -1;
}

uint8_t* fResAddressSpace::Resolve(uint32_t address, uint32_t* room) const {
  int32_t p = FindPart(address);
  if (p < 0) return nullptr;
  int32_t b = FindBlock(parts[p], address);
  if (b < 0) return nullptr;
  const fResLinkBlock& block = parts[p].blocks[b];
  if (!block.address) return nullptr;
  uint64_t offset = uint64_t(address - block.base) * (wordAddresses ? 4 : 1);
  if (offset > block.size) return nullptr;
  if (room) *room = uint32_t(block.size - offset);
  return static_cast<uint8_t*>(fAddressOf(block.address)) + offset;
}

uint8_t* fResAddressSpace::Locate(uint32_t globalBlock, uint32_t offset, uint32_t* room) const {
  // Parts are sorted by first block too.
  int32_t lo = 0, hi = int32_t(partCount) - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    const fResLinkPart& p = parts[mid];
    if (globalBlock < p.firstBlock) hi = mid - 1;
    else if (uint64_t(globalBlock) >= uint64_t(p.firstBlock) + p.blockCount) lo = mid + 1;
    else {
      if (!p.blocks) return nullptr;
      const fResLinkBlock& block = p.blocks[globalBlock - p.firstBlock];
      uint64_t bytes = uint64_t(offset) * (wordAddresses ? 4 : 1);
      if (!block.address || bytes > block.size) return nullptr;
      if (room) *room = uint32_t(block.size - bytes);
      return static_cast<uint8_t*>(fAddressOf(block.address)) + bytes;
    }
  }
  return nullptr;
}

namespace {

bool ApplyFixup(const fResAddressSpace& space, const fResLinkFixup& f, const char** what) {
  int32_t p = space.FindPart(f.target);
  if (p < 0) return true;
  int32_t b = space.FindBlock(space.parts[p], f.target);
  if (b < 0) return true;
  const fResLinkBlock& block = space.parts[p].blocks[b];
  if (!block.address) return true;
  uint32_t* word = WordIn(block, uint64_t(f.target - block.base) * (space.wordAddresses ? 4 : 1));
  if (!word) return Fail(what, "a fix-up writes past the end of its block");
  uint8_t* source = space.Resolve(f.source);
  Store(word, source ? fAddressWord(source) + f.addend : 0);
  return true;
}

}  // namespace

bool fResApplyFixups(const fResAddressSpace& space, const fResLinkFixup* fixups, uint32_t first, uint32_t end,
                     const char** what) {
  for (uint32_t i = first; i < end; ++i)
    if (!ApplyFixup(space, fixups[i], what)) return false;
  return true;
}

bool fResReapplyFixupsInto(const fResAddressSpace& space, const fResLinkFixup* fixups, uint32_t first, uint32_t end,
                           uint32_t low, uint32_t high, const char** what) {
  for (uint32_t i = first; i < end; ++i)
    if (fixups[i].source >= low && fixups[i].source <= high && !ApplyFixup(space, fixups[i], what)) return false;
  return true;
}

bool fResApplyRelocations(fResLinkBlock* blocks, uint32_t blockCount, const fResLinkRelocation* relocations,
                          uint32_t count, const char** what) {
  // Checked in full first, so a bad record leaves the part's data untouched.
  for (uint32_t i = 0; i < count; ++i) {
    const fResLinkRelocation& r = relocations[i];
    if (r.block >= blockCount || r.sourceBlock >= blockCount)
      return Fail(what, "a relocation names a block outside its part");
    const fResLinkBlock& target = blocks[r.block];
    if (target.address && uint64_t(r.offset) + 4 > target.size)
      return Fail(what, "a relocation writes past the end of its block");
    if (r.sourceOffset > blocks[r.sourceBlock].size) return Fail(what, "a relocation points past its source block");
  }
  for (uint32_t i = 0; i < count; ++i) {
    const fResLinkRelocation& r = relocations[i];
    const fResLinkBlock& target = blocks[r.block];
    if (!target.address) continue;
    uint32_t source = blocks[r.sourceBlock].address;
    Store(WordIn(target, r.offset), source ? source + r.sourceOffset : 0);
  }
  return true;
}

bool fResLinkImports(fResLinkBlock* blocks, uint32_t blockCount, const fResLinkImport* records, uint32_t count,
                     fResImportSymbols& symbols, fResImportLink* links, const char** what) {
  uint32_t symbolCount = symbols.Count();
  for (uint32_t i = 0; i < count; ++i) {
    const fResLinkImport& r = records[i];
    if (r.block >= blockCount || r.symbol >= symbolCount) return Fail(what, "a link record names no block or symbol");
    if (!WordIn(blocks[r.block], r.offset)) return Fail(what, "a link record writes outside its block");
  }
  for (uint32_t i = 0; i < count; ++i) {
    const fResLinkImport& r = records[i];
    fResImportLink*& head = symbols.Imports(r.symbol);
    fResImportLink& link = links[i];
    link.pointer = WordIn(blocks[r.block], r.offset);
    Store(link.pointer, fResImportValue(symbols.Record(r.symbol)->data));
    link.previous = nullptr;
    link.next = head;
    if (link.next) link.next->previous = &link;
    head = &link;
  }
  return true;
}

void fResUnlinkImports(fResImportSymbols& symbols, const fResLinkImport* records, fResImportLink* links,
                       uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    fResImportLink& link = links[i];
    fResImportLink*& head = symbols.Imports(records[i].symbol);
    if (link.previous) link.previous->next = link.next;
    else if (head == &link) head = link.next;
    if (link.next) link.next->previous = link.previous;
    link.next = link.previous = nullptr;
  }
}

void fResPublishSymbolData(fResSymbolRecord* record, fResImportLink* imports, uintptr_t data) {
  record->data = data;
  for (fResImportLink* link = imports; link; link = link->next) Store(link->pointer, fResImportValue(data));
}

namespace {

// Whether `inner` is a member lying wholly in the record of the set that binds it.
bool BoundInside(const fResRecordPlace& inner, const fResRecordPlace& outer) {
  return outer.record && inner.boundBy == outer.definition && inner.first >= outer.first && inner.end <= outer.end;
}

}  // namespace

bool fResRecordsMeet(fResRecordPlace* places, uint32_t count, uint32_t* first, uint32_t* second) {
  // One definition's tables that meet each other become one place first, so
  // that the pairs looked at below are pairs of two resources.
  std::sort(places, places + count, [](const fResRecordPlace& a, const fResRecordPlace& b) {
    if (a.definition != b.definition) return a.definition < b.definition;
    if (a.record != b.record) return a.record;
    if (a.block != b.block) return a.block < b.block;
    return a.first < b.first;
  });
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const fResRecordPlace& p = places[i];
    if (p.first >= p.end) continue;
    fResRecordPlace* last = kept ? &places[kept - 1] : nullptr;
    if (last && !p.record && !last->record && last->definition == p.definition && last->block == p.block &&
        p.first <= last->end) {
      last->end = std::max(last->end, p.end);
      continue;
    }
    places[kept++] = p;
  }
  std::sort(places, places + kept, [](const fResRecordPlace& a, const fResRecordPlace& b) {
    if (a.block != b.block) return a.block < b.block;
    return a.first != b.first ? a.first < b.first : a.definition < b.definition;
  });
  // Sorted by start, each place is compared with those starting inside it:
  // exactly the places it meets. Every pair met either refuses or is a bound
  // member in its set's record, so the walk stays near the number of places.
  for (uint32_t i = 0; i < kept; ++i) {
    const fResRecordPlace& p = places[i];
    for (uint32_t j = i + 1; j < kept && places[j].block == p.block && places[j].first < p.end; ++j) {
      const fResRecordPlace& q = places[j];
      if (q.definition == p.definition || BoundInside(p, q) || BoundInside(q, p)) continue;
      *first = p.definition;
      *second = q.definition;
      return true;
    }
  }
  return false;
}

bool fResBindingSets(const fResSymbolEntry* symbols, const fResPartTables& t, uint32_t typeGroupCount,
                     uint32_t definitionCount, const fResMemberTypes& types, const uint32_t* latest,
                     uint32_t* boundBy, fResMemberRefusal* refusal) {
  for (uint32_t d = 0; d < definitionCount; ++d) boundBy[d] = kResNoSet;
  const fResSymbolBlockView block(t.symbolBlock);
  for (uint32_t g = 0; g < typeGroupCount; ++g) {
    const fResTypeGroupEntry& group = t.typeGroups[g];
    const uint16_t setType = symbols[group.symbol].type;
    if (!group.range || !types.Known(setType) || !types.BindsMembers(setType)) continue;
    uint32_t first, end;
    block.Range(group.range, first, end);
    const uint32_t set = latest[group.symbol] ? latest[group.symbol] - 1 : kResBoundElsewhere;
    for (uint32_t m = first; m < end; ++m) {
      const uint32_t symbol = block.Symbol(m), d = block.Definition(m);
      const uint32_t defined = t.definitions[d].symbol;
      fResMemberFault fault;
      if (defined != symbol) fault = fResMemberFault::kOtherSymbol;
      else if (!types.Known(symbols[defined].type) || !types.Binds(setType, symbols[defined].type))
        fault = fResMemberFault::kOtherType;
      else if (boundBy[d] != kResNoSet) fault = fResMemberFault::kTwice;
      else {
        boundBy[d] = set;
        continue;
      }
      if (refusal) *refusal = {fault, group.symbol, symbol, d};
      return false;
    }
  }
  return true;
}
