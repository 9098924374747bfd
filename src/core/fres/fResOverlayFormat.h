// The FRES overlay file layout: the 80-byte header, its 64-byte extension,
// the tables block that follows the string block, a part's own tables and
// the debug file. Everything read here is outside input: every count, index
// and offset is checked against the tables and block sizes before use, and a
// violation fails the parse with a report. Big-endian files are swapped in
// place, field by field, in each record's own widths.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kOverlayHeaderSize = 80;
constexpr uint32_t kOverlayExtensionSize = 64;
constexpr uint32_t kOverlayMinimumVersion = 14;

// Header flags.
constexpr uint32_t kOverlayTableA = 1u << 1;
constexpr uint32_t kOverlayStreams = 1u << 2;
constexpr uint32_t kOverlayStreamMap = 1u << 3;  // also: addresses count 4-byte words
constexpr uint32_t kOverlaySplitAux = 1u << 4;
constexpr uint32_t kOverlayLocalExterns = 1u << 5;
inline uint32_t fResOverlayCompression(uint32_t flags) { return (flags >> 7) & 7; }

constexpr uint16_t kSymbolShared = 0x100;
constexpr uint16_t kSymbolOwnsShared = 0x400;
constexpr uint32_t kNoSymbolBlock = 0x12345678;

struct fResOverlayHeader {
  char magic[4];
  uint8_t reserved4;
  uint8_t version;
  uint8_t bigEndian;
  uint8_t noTableB;
  uint32_t flags;
  uint32_t staticPart;
  uint32_t stringSize;
  uint32_t countA4;
  uint32_t auxCount;
  uint16_t childCount;
  uint16_t typeCount;
  uint32_t reserved32;
  uint32_t symbolCount;
  uint32_t externCount;
  uint32_t partCount;
  uint32_t reserved48;
  uint32_t blockCount;
  uint32_t reserved56;
  uint32_t reserved60;
  uint32_t fixupCount;
  uint32_t debugBlobSize;
  uint32_t debugRecordCount;
  uint32_t debugIndexCount;
};
static_assert(sizeof(fResOverlayHeader) == kOverlayHeaderSize, "FRES header is 80 bytes");

struct fResOverlayExtension {
  uint32_t partNameSize;
  uint32_t debugLocationCount;
  uint32_t shortStringSize;
  uint8_t reserved[52];
};
static_assert(sizeof(fResOverlayExtension) == kOverlayExtensionSize, "FRES extension is 64 bytes");

struct fResTypeRecord {
  uint32_t text;  // string offset; the bound type is kept beside the record
  uint16_t version;
  uint16_t reserved;
  uint32_t firstSymbol;
  uint32_t symbolCount;
};
static_assert(sizeof(fResTypeRecord) == 16, "type records are 16 bytes");

struct fResSymbolEntry {
  uint32_t name;
  uint32_t hash;
  uint16_t flags;
  uint16_t type;
};
static_assert(sizeof(fResSymbolEntry) == 12, "symbol records are 12 bytes");

struct fResPartEntry {
  uint32_t name;
  uint32_t firstBlock;
  uint32_t firstFixup;
  uint32_t blockCount;
  uint16_t typeGroupCount;
  uint16_t plainGroupCount;
  uint32_t sharedGroupCount;
  uint32_t entryCount;
  uint32_t relocationCount;
  uint32_t definitionCount;
  uint32_t streamOffset;  // 0: starts a new stream; also the offset in its stream
  uint32_t symbolBlockSize;
  uint32_t reserved44;
  uint32_t descriptorSize;
  uint32_t linkBytes;
  uint32_t lowAddress;
  uint32_t highAddress;
  uint32_t firstDebugLocation;
};
static_assert(sizeof(fResPartEntry) == 68, "part records are 68 bytes");

struct fResAuxEntry {
  uint32_t symbol;
  uint32_t name;
  uint32_t value;
};
static_assert(sizeof(fResAuxEntry) == 12, "auxiliary records are 12 bytes");

struct fResExternEntry {
  uint32_t hash;
  uint32_t name;
  uint32_t reserved;
  uint32_t block;
  uint32_t offset;
};
static_assert(sizeof(fResExternEntry) == 20, "external references are 20 bytes");

struct fResFixupEntry {
  uint32_t target;
  uint32_t source;
  uint32_t addend;
};
static_assert(sizeof(fResFixupEntry) == 12, "fix-ups are 12 bytes");

struct fResBlockGroup {
  uint8_t alignmentExponent;
  uint8_t reserved;
  uint16_t blockCount;
};
static_assert(sizeof(fResBlockGroup) == 4, "block-group descriptors are 4 bytes");

struct fResBlockEntry {
  uint32_t size;
  uint32_t base;
  uint32_t address;  // the loader's: the block's memory
  uint32_t symbol;
  uint32_t reserved;
};
static_assert(sizeof(fResBlockEntry) == 20, "block records are 20 bytes");

struct fResTypeGroupEntry {
  uint32_t symbol;
  uint16_t range;  // 1 + member range index, 0 when none
  uint16_t entryCount;
  uint32_t reserved[2];
};
static_assert(sizeof(fResTypeGroupEntry) == 16, "type-group records are 16 bytes");

struct fResEntryRecord {
  uint32_t value;
  uint32_t size;
};
static_assert(sizeof(fResEntryRecord) == 8, "entry records are 8 bytes");

struct fResLinkEntry {
  uint32_t block;
  uint32_t offset;
  uint32_t symbol;
};
static_assert(sizeof(fResLinkEntry) == 12, "link records are 12 bytes");

struct fResDefinitionEntry {
  uint32_t symbol;
  uint32_t block;  // within the part, or 0xFFFFFFFF
  uint32_t offset;
};
static_assert(sizeof(fResDefinitionEntry) == 12, "definition records are 12 bytes");

struct fResRelocationEntry {
  uint32_t block;
  uint32_t offset;
  uint32_t sourceBlock;
  uint32_t sourceOffset;
};
static_assert(sizeof(fResRelocationEntry) == 16, "relocation records are 16 bytes");

struct fResSegmentEntry {
  uint32_t storedOffset;
  uint32_t storedLength;
  uint32_t length;
};
static_assert(sizeof(fResSegmentEntry) == 12, "descriptor segments are 12 bytes");

// Byte-order helpers of the reader and the fuzz target.
void fResSwap32(void* words, uint32_t count);
void fResSwap16(void* halves, uint32_t count);

// The header and extension: swapped in place when flagged, then checked.
// False (nothing reported) for a wrong magic or a version below `minimum`.
bool fResParseHeader(fResOverlayHeader& header, fResOverlayExtension& extension, uint32_t minimum);

// Offsets of the tables inside the tables block, and its size. False when the
// counts add up beyond 32 bits.
struct fResTableLayout {
  uint32_t types, symbols, tableA, tableB, partNames, parts, tableA4, children, aux, externs, fixups;
  uint32_t size;
};
bool fResComputeTableLayout(const fResOverlayHeader& header, const fResOverlayExtension& extension,
                            fResTableLayout& out);

// Views of a read tables block. The string block carries one NUL past its end
// so every in-range offset reads a terminated text; part names are checked to
// end inside their block.
struct fResOverlayTables {
  const fResOverlayHeader* header;
  const fResOverlayExtension* extension;
  const char* strings;    // stringSize + 1 bytes
  uint8_t* block;         // the tables block
  fResTableLayout layout;
  fResTypeRecord* types;
  fResSymbolEntry* symbols;
  const char* partNames;
  fResPartEntry* parts;
  uint32_t* children;
  fResAuxEntry* aux;
  fResExternEntry* externs;
  fResFixupEntry* fixups;

  // The text at a string offset; empty when out of range.
  const char* String(uint32_t offset) const;
  const char* PartName(uint32_t part) const;
};

// Points the views into `block`, swaps it when big-endian and checks every
// index and offset. `what` receives a short text of the first violation.
bool fResBindTables(fResOverlayTables& tables, const char** what);

// A part's own tables, read at the start of its data. The definitions follow
// link records of any byte count, and the descriptor a symbol block of any
// size: binding moves each up to a word boundary, so the buffer the tables
// are read into holds kPartTablesSpare bytes past `size` (the file's bytes).
struct fResPartTableLayout {
  uint32_t groups, blocks, typeGroups, entries, links, definitions, relocations, symbolBlock, descriptor;
  uint32_t size;
};
constexpr uint32_t kPartTablesSpare = 8;
bool fResComputePartLayout(const fResPartEntry& part, bool compressed, fResPartTableLayout& out);

struct fResPartTables {
  fResPartTableLayout layout;
  uint8_t* buffer;
  fResBlockGroup* groups;
  fResBlockEntry* blocks;
  fResTypeGroupEntry* typeGroups;
  fResEntryRecord* entries;
  fResLinkEntry* links;
  uint32_t linkCount;
  fResDefinitionEntry* definitions;
  fResRelocationEntry* relocations;
  uint8_t* symbolBlock;  // null when none
  fResSegmentEntry* segments;  // descriptor entries after its 24-byte header; null when none
  uint32_t segmentCount;
  uint32_t descriptorWords[6];
  uint32_t plainBytes;   // sum of the plain blocks' sizes
  uint32_t plainSizeBits;  // OR of the plain blocks' sizes: clear low bits keep them aligned back to back
};
// Swaps (when big-endian) and checks a part's tables against the part record
// and the overlay's symbol count.
bool fResBindPartTables(fResPartTables& tables, const fResPartEntry& part, bool bigEndian, bool compressed,
                        uint32_t symbolCount, const char** what);

// A part's symbol block as bound: its member ranges and its member records
// {symbol, definition}. Only for a block fResBindPartTables accepted (ranges
// in order inside the members, records naming symbols and definitions that
// exist).
class fResSymbolBlockView {
 public:
  explicit fResSymbolBlockView(const uint8_t* block);  // null: the part has none
  uint32_t MemberCount() const { return m_memberCount; }
  // The members [first, end) of the range a type group names (1 + its
  // index; 0 names none, an empty range).
  void Range(uint32_t range, uint32_t& first, uint32_t& end) const;
  uint32_t Symbol(uint32_t member) const { return Word(m_members + 8 * uint64_t(member)); }
  uint32_t Definition(uint32_t member) const { return Word(m_members + 8 * uint64_t(member) + 4); }

 private:
  static uint32_t Word(const uint8_t* at);
  const uint8_t* m_ranges = nullptr;
  const uint8_t* m_members = nullptr;
  uint32_t m_rangeCount = 0, m_memberCount = 0;
};

// A compressed part's descriptor segments, from its header words w1..w5:
// shared block i is segment 1 + i (i below w1); entry e of a type group
// whose symbol is no shared block is in segment w1 + 1 + e (e below w4),
// those groups' entries of one index back to back; entry e of group t of a
// shared block's symbol is segment (t - w2) x (w5 / w3) + w4 + w1 + 1 + e
// (e below w5 / w3). kResNoSegment when the descriptor names none.
constexpr uint64_t kResNoSegment = ~uint64_t(0);
uint64_t fResSharedBlockSegment(const fResPartTables& tables, uint32_t block);
uint64_t fResEntrySegment(const fResPartTables& tables, uint32_t group, bool sharedSymbol, uint32_t entry);

// The debug file's size for the header's counts; false past 32 bits.
bool fResDebugFileSize(const fResOverlayHeader& header, const fResOverlayExtension& extension, uint32_t& out);
void fResSwapDebugTables(uint8_t* data, const fResOverlayHeader& header, const fResOverlayExtension& extension);

// Stream number of each part (0: the header file or the unnumbered stream).
// Builds the map from the parts table when the flags ask for it.
uint32_t fResBuildStreamMap(const fResOverlayTables& tables, uint32_t* map, uint32_t capacity);
uint32_t fResStreamOfPart(const uint32_t* map, uint32_t mapCount, uint32_t part, uint32_t staticPart);
