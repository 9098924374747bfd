// Writes FRES overlays for tests, benchmarks and the fuzz corpus: a header
// file ".ovl", stream files ".ovs" / "NN.ovs" and the debug file, laid out
// field by field in either byte order from a plain description. Symbols are
// named by their index in the description; the writer sorts them by type and
// name hash and the parts by name, and renumbers every reference itself.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace overlaywriter {

struct Type {
  std::string text; // "tag:name:extension"
  uint16_t version = 1;
};

struct Symbol {
  std::string name;
  uint32_t type = 0;
  uint16_t flags = 0; // 0x100: the data is a shared block
};

struct Block {
  std::vector<uint8_t> data;
  uint32_t symbol = 0; // shared blocks: the symbol whose data it is
};

struct Group {
  uint8_t alignmentExponent = 4;
  std::vector<Block> blocks;
};

struct Definition {
  uint32_t symbol;
  uint32_t block; // index within the part (plain blocks first), or 0xFFFFFFFF
  uint32_t offset;
};

struct Link {
  uint32_t block, offset, symbol;
};

struct Relocation {
  uint32_t block, offset, sourceBlock, sourceOffset;
};

struct Entry {
  uint32_t value = 0;
  std::vector<uint8_t> data;
};

struct TypeGroup {
  uint32_t symbol = 0;
  uint16_t range = 0; // 1 + member range index, 0 for none
  std::vector<Entry> entries;
};

struct SymbolBlock {
  std::vector<uint32_t> rangeFirsts; // first member of each range
  std::vector<std::pair<uint32_t, uint32_t>>
      members; // {symbol, definition index}
  uint64_t value = 0;
};

struct Part {
  std::string name;
  bool isStatic = false;
  bool newStream =
      false; // with numbered streams: this part begins a stream file
  std::vector<Group> plainGroups;
  std::vector<Group> sharedGroups;
  std::vector<TypeGroup> typeGroups;
  std::vector<Definition> definitions;
  std::vector<Link> links;
  std::vector<Relocation> relocations;
  bool hasSymbolBlock = false;
  SymbolBlock symbolBlock;
  // Zero bytes the part's link bytes and symbol block size count past their
  // records, which the format allows: the tables after them then lie at any
  // byte of the part.
  uint32_t linkSlack = 0, symbolSlack = 0;
};

struct AuxRecord {
  uint32_t symbol;
  std::string name;
  uint32_t value;
};

struct ExternRef {
  std::string qualifiedName; // "name:extension"
  uint32_t globalBlock;
  uint32_t offset;
};

struct Fixup {
  uint32_t part; // description index of the part whose fix-up it is
  uint32_t target, source, addend;
};

struct Debug {
  std::vector<uint8_t> blob;
  std::vector<std::array<uint32_t, 4>> records;
  std::vector<uint32_t> index;
  std::vector<std::array<uint32_t, 6>> locations;
};

struct Overlay {
  uint8_t version = 14;
  bool bigEndian = false;
  bool tableA = false;
  bool tableB = true;
  bool streams =
      false; // flags bit 2: parts other than the static part in stream files
  bool numbered = false;     // flags bit 3: numbered streams, word addresses
  bool splitAux = false;     // flags bit 4
  bool localExterns = false; // flags bit 5
  uint32_t compression = 0;  // flags bits 7-9; non-zero: every part's blocks and entries in descriptor segments
  std::vector<uint32_t> tableA4;
  std::vector<Type> types;
  std::vector<Symbol> symbols;
  std::vector<Part> parts; // exactly one isStatic, unless there are no parts
  std::vector<std::string> children;
  std::vector<AuxRecord> aux;
  std::vector<ExternRef> externs;
  std::vector<Fixup> fixups;
  bool writeDebug = false;
  Debug debug;
};

// The lower-cased djb2 of a resource name, as handles hash it.
uint32_t NameHash(const std::string &name);

struct OutFile {
  std::string suffix; // ".ovl", ".ovs", "01.ovs", ".ovl.debug"
  std::vector<uint8_t> bytes;
};
// Lays the overlay out in memory; false with a reason.
bool Build(const Overlay &overlay, std::vector<OutFile> &files,
           std::string *error);
// Writes base + each suffix.
bool Write(const Overlay &overlay, const std::string &base, std::string *error);

// Reads a line-based description (see overlaywriter.cpp); false with a reason.
bool ParseDescription(const std::string &text, Overlay &out,
                      std::string *error);

// One static part holding every input's symbols, blocks, entries and member
// ranges, each reference renumbered; types are shared by their text. Each
// input must be one static part without shared blocks, external references
// or fix-ups (the shape the resource writers make); false with a reason.
bool JoinOverlays(const std::vector<Overlay> &inputs, Overlay &out,
                  std::string *error);

// The overlay with its one static part made a part `name` that loads on
// demand, beside a new empty static part "main" (`name` must sort before it,
// so that every block keeps its global index).
bool InLaterPart(const Overlay &single, const std::string &name, Overlay &out,
                 std::string *error);

// A resource block holding address words that the loader relocates.
struct AddressedBlock {
  std::vector<uint8_t> data;
  std::vector<std::pair<uint32_t, uint32_t>>
      words; // {offset of a word, offset it points at}
};
// The block with each address word set to base + its target offset.
std::vector<uint8_t> PlaceAddressedBlock(const AddressedBlock &block,
                                         uint32_t base);
// A script module resource's block: {three zero words, the length, the text}.
std::vector<uint8_t> LuaModuleBlock(const std::string &script);

// One static-part overlay holding each {name, block} as a resource of the
// type, in one plain group aligned to 16 bytes.
Overlay BlockOverlay(
    const Type &type,
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> &resources);

// One static-part overlay holding each named block as a resource of the type,
// its address words relocated within the block.
Overlay AddressedBlockOverlay(
    const Type &type,
    const std::vector<std::pair<std::string, AddressedBlock>> &blocks);
// The block in the fuzz targets' input form ({u16 n, n u16 word offsets, the
// block with its words as offsets into it}), and the same written to a file.
std::vector<uint8_t> AddressedBlockFuzzInput(const AddressedBlock &block);
bool WriteAddressedBlockFuzzInput(const std::string &path,
                                  const AddressedBlock &block);

} // namespace overlaywriter
