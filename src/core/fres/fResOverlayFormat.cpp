// FRES layout arithmetic, byte-order swaps and the checks that keep every
// index and offset of a read overlay inside its tables. Sizes are summed in
// 64 bits and refused past 2 GiB, so no count can wrap an allocation.
#include "core/fres/fResOverlayFormat.h"

#include <cstring>

namespace {

constexpr uint64_t kMaxTableBytes = 0x7FFFFFFF;

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// Swaps `count` records of `size` bytes laid out as the given field widths.
void SwapRecords(void* records, uint32_t count, uint32_t size, const uint8_t* widths) {
  uint8_t* p = static_cast<uint8_t*>(records);
  for (uint32_t i = 0; i < count; ++i, p += size) {
    uint8_t* f = p;
    for (const uint8_t* w = widths; *w; f += *w, ++w) {
      if (*w == 4) fResSwap32(f, 1);
      else if (*w == 2) fResSwap16(f, 1);
      else if (*w == 8) {
        uint32_t halves[2];
        std::memcpy(halves, f, 8);
        uint32_t swapped[2] = {Swap32(halves[1]), Swap32(halves[0])};
        std::memcpy(f, swapped, 8);
      }
    }
  }
}

const uint8_t kTypeWidths[] = {4, 2, 2, 4, 4, 0};
const uint8_t kSymbolWidths[] = {4, 4, 2, 2, 0};
const uint8_t kPartWidths[] = {4, 4, 4, 4, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0};
const uint8_t kBlockWidths[] = {4, 4, 4, 4, 4, 0};  // word 2 is put back afterwards

struct Cursor {
  uint64_t at = 0;
  uint32_t Take(uint64_t bytes) {
    uint32_t start = uint32_t(at);
    at += bytes;
    return start;
  }
};

bool Fail(const char** what, const char* text) {
  if (what) *what = text;
  return false;
}

// Moves the bytes [at, end) of a read table up to the next word boundary,
// where their records are read in place; the bytes after `end` take them.
// The padding moved by, 0 to 3.
uint32_t MoveToWord(uint8_t* block, uint32_t at, uint32_t end) {
  const uint32_t pad = (4 - at % 4) % 4;
  if (pad) std::memmove(block + at + pad, block + at, end - at);
  return pad;
}

bool HasText(const char* block, uint32_t size, uint32_t offset) {
  return offset < size && std::memchr(block + offset, 0, size - offset) != nullptr;
}

}  // namespace

void fResSwap32(void* words, uint32_t count) {
  uint8_t* p = static_cast<uint8_t*>(words);
  for (uint32_t i = 0; i < count; ++i, p += 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    v = Swap32(v);
    std::memcpy(p, &v, 4);
  }
}

void fResSwap16(void* halves, uint32_t count) {
  uint8_t* p = static_cast<uint8_t*>(halves);
  for (uint32_t i = 0; i < count; ++i, p += 2) {
    uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
  }
}

bool fResParseHeader(fResOverlayHeader& header, fResOverlayExtension& extension, uint32_t minimum) {
  if (header.bigEndian) {
    uint8_t* h = reinterpret_cast<uint8_t*>(&header);
    fResSwap32(h + 8, 5);    // 8 .. 24
    fResSwap16(h + 28, 2);   // child and type counts
    fResSwap32(h + 32, 12);  // 32 .. 76
    fResSwap32(&extension, 3);
  }
  if (std::memcmp(header.magic, "FRES", 4) != 0) return false;
  return header.version >= minimum;
}

bool fResComputeTableLayout(const fResOverlayHeader& h, const fResOverlayExtension& e, fResTableLayout& out) {
  Cursor c;
  out.types = c.Take(uint64_t(h.typeCount) * 16);
  out.symbols = c.Take(uint64_t(h.symbolCount) * 12);
  out.tableA = c.Take((h.flags & kOverlayTableA) ? uint64_t(h.symbolCount) * 4 : 0);
  out.tableB = c.Take(h.noTableB ? 0 : uint64_t(h.symbolCount) * 4);
  out.partNames = c.Take(e.partNameSize);
  out.parts = c.Take(uint64_t(h.partCount) * 68);
  out.tableA4 = c.Take(uint64_t(h.countA4) * 4);
  out.children = c.Take(uint64_t(h.childCount) * 4);
  c.at = (c.at + 3) & ~uint64_t(3);  // child names end on a word boundary
  out.aux = c.Take(uint64_t(h.auxCount) * 12);
  out.externs = c.Take(uint64_t(h.externCount) * 20);
  out.fixups = c.Take(uint64_t(h.fixupCount) * 12);
  if (c.at > kMaxTableBytes) return false;
  out.size = uint32_t(c.at);
  return true;
}

const char* fResOverlayTables::String(uint32_t offset) const {
  return offset < header->stringSize ? strings + offset : "";
}

const char* fResOverlayTables::PartName(uint32_t part) const {
  return part < header->partCount ? partNames + parts[part].name : "";
}

bool fResBindTables(fResOverlayTables& t, const char** what) {
  const fResOverlayHeader& h = *t.header;
  const fResTableLayout& l = t.layout;
  uint8_t* b = t.block;
  // The parts, table A4 and the child names follow part names of any length;
  // the padding after the child names is where they move to reach a word.
  // The layout keeps the file's offsets.
  const uint32_t moved = MoveToWord(b, l.parts, l.children + 4 * h.childCount);
  t.types = reinterpret_cast<fResTypeRecord*>(b + l.types);
  t.symbols = reinterpret_cast<fResSymbolEntry*>(b + l.symbols);
  t.partNames = reinterpret_cast<const char*>(b + l.partNames);
  t.parts = reinterpret_cast<fResPartEntry*>(b + l.parts + moved);
  t.children = reinterpret_cast<uint32_t*>(b + l.children + moved);
  t.aux = reinterpret_cast<fResAuxEntry*>(b + l.aux);
  t.externs = reinterpret_cast<fResExternEntry*>(b + l.externs);
  t.fixups = reinterpret_cast<fResFixupEntry*>(b + l.fixups);

  if (h.bigEndian) {
    fResSwap32(b + l.tableA4 + moved, h.countA4);
    fResSwap32(t.children, h.childCount);
    fResSwap32(t.aux, h.auxCount * 3);
    SwapRecords(t.types, h.typeCount, 16, kTypeWidths);
    fResSwap32(t.externs, h.externCount * 5);
    SwapRecords(t.parts, h.partCount, 68, kPartWidths);
    SwapRecords(t.symbols, h.symbolCount, 12, kSymbolWidths);
    fResSwap32(b + l.tableA, (l.tableB - l.tableA) / 4);
    fResSwap32(b + l.tableB, (l.partNames - l.tableB) / 4);
  }

  for (uint32_t i = 0; i < h.typeCount; ++i) {
    const fResTypeRecord& type = t.types[i];
    if (type.firstSymbol > h.symbolCount || type.symbolCount > h.symbolCount - type.firstSymbol)
      return Fail(what, "type symbols outside the symbol table");
  }
  for (uint32_t i = 0; i < h.symbolCount; ++i)
    if (t.symbols[i].type >= h.typeCount) return Fail(what, "symbol type index out of range");
  if (h.partCount && h.staticPart >= h.partCount) return Fail(what, "static part index out of range");
  uint32_t partNameSize = t.extension->partNameSize;
  for (uint32_t i = 0; i < h.partCount; ++i) {
    const fResPartEntry& part = t.parts[i];
    if (!HasText(t.partNames, partNameSize, part.name)) return Fail(what, "part name outside the part-name block");
    if (part.firstBlock > h.blockCount || part.blockCount > h.blockCount - part.firstBlock)
      return Fail(what, "part blocks outside the block count");
    // A part's fix-ups run to the next part's first; a next part that starts
    // before it leaves it none.
    if (part.firstFixup > h.fixupCount) return Fail(what, "part fix-ups outside the fix-up table");
  }
  for (uint32_t i = 0; i < h.childCount; ++i)
    if (!*t.String(t.children[i])) return Fail(what, "child overlay name outside the string block");
  for (uint32_t i = 0; i < h.auxCount; ++i)
    if (t.aux[i].symbol >= h.symbolCount) return Fail(what, "auxiliary record symbol out of range");
  for (uint32_t i = 0; i < h.externCount; ++i)
    if (t.externs[i].block >= h.blockCount) return Fail(what, "external reference block out of range");
  return true;
}

bool fResComputePartLayout(const fResPartEntry& p, bool compressed, fResPartTableLayout& out) {
  Cursor c;
  out.groups = c.Take((uint64_t(p.plainGroupCount) + p.sharedGroupCount) * 4);
  out.blocks = c.Take(uint64_t(p.blockCount) * 20);
  out.typeGroups = c.Take(uint64_t(p.typeGroupCount) * 16);
  out.entries = c.Take(uint64_t(p.entryCount) * 8);
  out.links = c.Take(p.linkBytes);
  out.definitions = c.Take(uint64_t(p.definitionCount) * 12);
  out.relocations = c.Take(uint64_t(p.relocationCount) * 16);
  bool hasSymbols = p.symbolBlockSize != 0 && p.symbolBlockSize != kNoSymbolBlock;
  out.symbolBlock = c.Take(hasSymbols ? p.symbolBlockSize : 0);
  out.descriptor = c.Take(compressed ? p.descriptorSize : 0);
  if (c.at > kMaxTableBytes) return false;
  out.size = uint32_t(c.at);
  return true;
}

bool fResBindPartTables(fResPartTables& t, const fResPartEntry& p, bool bigEndian, bool compressed,
                        uint32_t symbolCount, const char** what) {
  const fResPartTableLayout& l = t.layout;
  uint8_t* b = t.buffer;
  // Words after link records and a symbol block of any byte count move up
  // to a word boundary, into the buffer's spare bytes. The layout keeps the
  // file's offsets.
  const uint32_t afterLinks = MoveToWord(b, l.definitions, l.size);
  const uint32_t afterSymbols = MoveToWord(b, l.descriptor + afterLinks, l.size + afterLinks);
  const uint32_t definitions = l.definitions + afterLinks, relocations = l.relocations + afterLinks;
  const uint32_t symbolBlock = l.symbolBlock + afterLinks, symbolBytes = l.descriptor - l.symbolBlock;
  const uint32_t descriptor = l.descriptor + afterLinks + afterSymbols;
  uint32_t groupCount = p.plainGroupCount + p.sharedGroupCount;
  t.groups = reinterpret_cast<fResBlockGroup*>(b + l.groups);
  t.blocks = reinterpret_cast<fResBlockEntry*>(b + l.blocks);
  t.typeGroups = reinterpret_cast<fResTypeGroupEntry*>(b + l.typeGroups);
  t.entries = reinterpret_cast<fResEntryRecord*>(b + l.entries);
  t.links = reinterpret_cast<fResLinkEntry*>(b + l.links);
  t.linkCount = p.linkBytes / 12;
  t.definitions = reinterpret_cast<fResDefinitionEntry*>(b + definitions);
  t.relocations = reinterpret_cast<fResRelocationEntry*>(b + relocations);
  t.symbolBlock = symbolBytes ? b + symbolBlock : nullptr;
  t.segments = nullptr;
  t.segmentCount = 0;

  if (bigEndian) {
    fResSwap16(t.groups, groupCount * 2);
    for (uint32_t i = 0; i < p.blockCount; ++i) {
      uint32_t kept = t.blocks[i].address;
      SwapRecords(&t.blocks[i], 1, 20, kBlockWidths);
      t.blocks[i].address = kept;
    }
    SwapRecords(t.typeGroups, p.typeGroupCount, 16, kTypeWidths);
    fResSwap32(t.entries, p.entryCount * 2);
    fResSwap32(t.definitions, p.definitionCount * 3);
    fResSwap32(t.relocations, p.relocationCount * 4);
    if (t.symbolBlock && symbolBytes >= 16) {
      fResSwap32(t.symbolBlock, 2);
      const uint8_t wide[] = {8, 0};
      SwapRecords(t.symbolBlock + 8, 1, 8, wide);
      fResSwap32(t.symbolBlock + 16, (symbolBytes - 16) / 4);
    }
  }

  uint64_t blocks = 0;
  for (uint32_t i = 0; i < groupCount; ++i) {
    if (t.groups[i].alignmentExponent > 16) return Fail(what, "block alignment above 64 KiB");
    blocks += t.groups[i].blockCount;
  }
  if (blocks != p.blockCount) return Fail(what, "block groups do not add up to the part's blocks");
  uint64_t plain = 0;
  uint32_t plainBlocks = 0, sizeBits = 0;
  for (uint32_t i = 0; i < p.plainGroupCount; ++i) plainBlocks += t.groups[i].blockCount;
  for (uint32_t i = 0; i < plainBlocks; ++i) {
    t.blocks[i].address = 0;
    plain += t.blocks[i].size;
    sizeBits |= t.blocks[i].size;
  }
  for (uint32_t i = plainBlocks; i < p.blockCount; ++i) {
    t.blocks[i].address = 0;
    if (t.blocks[i].symbol >= symbolCount) return Fail(what, "shared block symbol out of range");
  }
  if (plain > kMaxTableBytes) return Fail(what, "plain blocks larger than 2 GiB");
  t.plainBytes = uint32_t(plain);
  t.plainSizeBits = sizeBits;

  uint32_t rangeCount = 0, memberCount = 0;
  if (t.symbolBlock) {
    const uint32_t size = symbolBytes;
    if (size < 16) return Fail(what, "symbol block shorter than its header");
    std::memcpy(&rangeCount, t.symbolBlock, 4);
    std::memcpy(&memberCount, t.symbolBlock + 4, 4);
    if (16 + (uint64_t(rangeCount) + memberCount) * 8 > size) return Fail(what, "symbol block counts exceed its size");
    const uint32_t* ranges = reinterpret_cast<const uint32_t*>(t.symbolBlock + 16);
    const uint32_t* members = ranges + 2 * uint64_t(rangeCount);
    uint32_t previous = 0;
    for (uint32_t r = 0; r < rangeCount; ++r) {
      uint32_t first = ranges[2 * r + 1];
      if (first > memberCount || first < previous) return Fail(what, "member range outside the members");
      previous = first;
    }
    for (uint32_t m = 0; m < memberCount; ++m)
      if (members[2 * m] >= symbolCount || members[2 * m + 1] >= p.definitionCount)
        return Fail(what, "member names a symbol or definition out of range");
  }

  uint64_t entries = 0;
  for (uint32_t i = 0; i < p.typeGroupCount; ++i) {
    const fResTypeGroupEntry& g = t.typeGroups[i];
    if (g.symbol >= symbolCount) return Fail(what, "type group symbol out of range");
    if (g.range > rangeCount) return Fail(what, "type group member range out of range");
    entries += g.entryCount;
  }
  if (entries != p.entryCount) return Fail(what, "type groups do not add up to the entry records");

  auto blockSize = [&](uint32_t block) { return uint64_t(t.blocks[block].size); };
  for (uint32_t i = 0; i < t.linkCount; ++i) {
    const fResLinkEntry& k = t.links[i];
    if (k.block >= p.blockCount || uint64_t(k.offset) + 4 > blockSize(k.block) || k.symbol >= symbolCount)
      return Fail(what, "link record outside its block or symbol table");
  }
  for (uint32_t i = 0; i < p.definitionCount; ++i) {
    const fResDefinitionEntry& d = t.definitions[i];
    if (d.symbol >= symbolCount) return Fail(what, "definition symbol out of range");
    if (d.block != 0xFFFFFFFFu && (d.block >= p.blockCount || d.offset > blockSize(d.block)))
      return Fail(what, "definition outside its block");
  }
  for (uint32_t i = 0; i < p.relocationCount; ++i) {
    const fResRelocationEntry& r = t.relocations[i];
    if (r.block >= p.blockCount || uint64_t(r.offset) + 4 > blockSize(r.block) || r.sourceBlock >= p.blockCount ||
        r.sourceOffset > blockSize(r.sourceBlock))
      return Fail(what, "relocation outside its blocks");
  }

  if (compressed) {
    uint32_t size = l.size - l.descriptor;
    if (size < 24 + 12) return Fail(what, "compressed-stream descriptor without entries");
    std::memcpy(t.descriptorWords, b + descriptor, 24);
    t.segments = reinterpret_cast<fResSegmentEntry*>(b + descriptor + 24);
    t.segmentCount = (size - 24) / 12;
    const fResSegmentEntry& first = t.segments[0];
    if (first.length != t.plainBytes) return Fail(what, "compressed plain blocks do not match their sizes");
    for (uint32_t i = 0; i < t.segmentCount; ++i)
      if (uint64_t(t.segments[i].storedOffset) + t.segments[i].storedLength > 0xFFFFFFFFu)
        return Fail(what, "compressed segment past 4 GiB");
  }
  return true;
}

uint64_t fResSharedBlockSegment(const fResPartTables& t, uint32_t block) {
  const uint64_t index = uint64_t(block) + 1;
  return block < t.descriptorWords[1] && index < t.segmentCount ? index : kResNoSegment;
}

uint64_t fResEntrySegment(const fResPartTables& t, uint32_t group, bool sharedSymbol, uint32_t entry) {
  const uint32_t* w = t.descriptorWords;
  const uint64_t first = uint64_t(w[1]) + 1;
  uint64_t index = kResNoSegment;
  if (!sharedSymbol) {
    if (entry < w[4]) index = first + entry;
  } else {
    const uint64_t each = w[3] ? w[5] / w[3] : 0;
    if (group >= w[2] && entry < each) index = (group - w[2]) * each + w[4] + first + entry;
  }
  return index < t.segmentCount ? index : kResNoSegment;
}

bool fResDebugFileSize(const fResOverlayHeader& h, const fResOverlayExtension& e, uint32_t& out) {
  uint64_t size = uint64_t(h.debugBlobSize) + uint64_t(h.debugRecordCount) * 16 +
                  ((uint64_t(h.debugIndexCount) * 4 + 15) & ~uint64_t(15)) +
                  ((uint64_t(e.debugLocationCount) * 24 + 15) & ~uint64_t(15));
  if (size > kMaxTableBytes) return false;
  out = uint32_t(size);
  return true;
}

void fResSwapDebugTables(uint8_t* data, const fResOverlayHeader& h, const fResOverlayExtension& e) {
  uint8_t* p = data + h.debugBlobSize;
  fResSwap32(p, h.debugRecordCount * 4);
  p += h.debugRecordCount * 16;
  fResSwap32(p, h.debugIndexCount);
  p += (h.debugIndexCount * 4 + 15) & ~15u;
  fResSwap32(p, e.debugLocationCount * 6);
}

uint32_t fResBuildStreamMap(const fResOverlayTables& t, uint32_t* map, uint32_t capacity) {
  const fResOverlayHeader& h = *t.header;
  if (!(h.flags & kOverlayStreamMap)) return 0;
  uint32_t streams = 0;
  for (uint32_t i = 0; i < h.partCount; ++i)
    if (i != h.staticPart && t.parts[i].streamOffset == 0) ++streams;
  if (streams < 2 || capacity < streams) return 0;
  uint32_t count = 0;
  for (uint32_t i = 1; i < h.partCount && count < streams - 1; ++i)
    if (i != h.staticPart && t.parts[i].streamOffset == 0) map[count++] = i;
  map[count++] = h.partCount;
  return count;
}

uint32_t fResStreamOfPart(const uint32_t* map, uint32_t mapCount, uint32_t part, uint32_t staticPart) {
  if (!mapCount || part == staticPart || part == 0xFFFE) return 0;
  for (uint32_t i = 0; i < mapCount; ++i)
    if (map[i] > part) return i + 1;
  return mapCount;
}

fResSymbolBlockView::fResSymbolBlockView(const uint8_t* block) {
  if (!block) return;
  m_rangeCount = Word(block);
  m_memberCount = Word(block + 4);
  m_ranges = block + 16;
  m_members = m_ranges + 8 * uint64_t(m_rangeCount);
}

void fResSymbolBlockView::Range(uint32_t range, uint32_t& first, uint32_t& end) const {
  first = end = 0;
  if (range == 0 || range > m_rangeCount) return;
  first = Word(m_ranges + 8 * uint64_t(range - 1) + 4);
  end = range < m_rangeCount ? Word(m_ranges + 8 * uint64_t(range) + 4) : m_memberCount;
}

uint32_t fResSymbolBlockView::Word(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
