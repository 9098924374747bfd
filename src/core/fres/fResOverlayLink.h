// Linking a read overlay part, like an object file: relocations inside the
// part, imports of symbols, fix-ups between parts and the symbol data that
// imports follow. Every write lands on a word that lies wholly inside a block
// with memory; a record that points anywhere else fails the link with a short
// text of the violation, which the loader reports when it fails the part.
#pragma once
#include <cstdint>

#include "core/fres/fResHandle.h"
#include "core/fres/fResOverlayFormat.h"
#include "core/runtime/fPtr32.h"

// The records as the file lays them out (after any byte-order swap).
using fResLinkBlock = fResBlockEntry;
using fResLinkRelocation = fResRelocationEntry;
using fResLinkImport = fResLinkEntry;
using fResLinkFixup = fResFixupEntry;

// One part as the linker sees it. Parts are sorted by address.
struct fResLinkPart {
  uint32_t low;   // lowest address (inclusive)
  uint32_t high;  // highest address (inclusive)
  uint32_t firstBlock;
  fResLinkBlock* blocks;  // null while the part is not read
  uint32_t blockCount;
};

// The address space of one overlay: its parts, and whether addresses count
// 4-byte words (then block sizes are divided by 4 and offsets multiplied).
struct fResAddressSpace {
  fResLinkPart* parts;
  uint32_t partCount;
  bool wordAddresses;

  // The part whose range holds the address, -1 when none.
  int32_t FindPart(uint32_t address) const;
  // The block of the part that holds the address, -1 when none.
  int32_t FindBlock(const fResLinkPart& part, uint32_t address) const;
  // The memory an address stands for, null when it lies in no read block with
  // memory. `room` receives the bytes from there to the block's end.
  uint8_t* Resolve(uint32_t address, uint32_t* room = nullptr) const;
  // The memory at a global block index and offset (a word count when
  // addresses count words), null when the block is not read or has none;
  // `room` as for Resolve.
  uint8_t* Locate(uint32_t globalBlock, uint32_t offset, uint32_t* room = nullptr) const;
};

// Applies fix-ups [first, end): the word at each target receives the memory
// of the source plus the addend, or 0 when the source lies in no block with
// memory. A target in no block is left alone; a target whose word runs past
// its block's end fails the link.
bool fResApplyFixups(const fResAddressSpace& space, const fResLinkFixup* fixups, uint32_t first, uint32_t end,
                     const char** what);
// Applies again the fix-ups of [first, end) whose source lies in [low, high],
// so pointers into a part that was just read (or unloaded) follow it.
bool fResReapplyFixupsInto(const fResAddressSpace& space, const fResLinkFixup* fixups, uint32_t first, uint32_t end,
                           uint32_t low, uint32_t high, const char** what);

// The word at block a + b receives block c's memory + d. Records whose block
// has no memory are skipped; a source block without memory writes 0.
bool fResApplyRelocations(fResLinkBlock* blocks, uint32_t blockCount, const fResLinkRelocation* relocations,
                          uint32_t count, const char** what);

// A pointer in loaded data that holds a symbol's address.
struct fResImportLink {
  uint32_t* pointer;
  fResImportLink* next;
  fResImportLink* previous;
};

// The symbols link records name: the record handles bind to, and the head
// of the imports that follow its data word.
class fResImportSymbols {
 public:
  virtual ~fResImportSymbols() = default;
  virtual uint32_t Count() const = 0;
  virtual fResSymbolRecord* Record(uint32_t symbol) = 0;
  virtual fResImportLink*& Imports(uint32_t symbol) = 0;
};

// The usable address of a data word: flag bits cleared.
inline uint32_t fResImportValue(uintptr_t data) { return fAddressWord(reinterpret_cast<void*>(data & ~uintptr_t(3))); }

// Creates one import link per record (into `links`, count entries): the
// pointer at block + offset receives the symbol's data word without its
// flag bits, and its link goes to the front of the symbol's imports. Checks
// every record before writing any; on failure nothing is linked.
bool fResLinkImports(fResLinkBlock* blocks, uint32_t blockCount, const fResLinkImport* records, uint32_t count,
                     fResImportSymbols& symbols, fResImportLink* links, const char** what);
// Takes the links back out of their symbols' lists (the memory is the caller's).
void fResUnlinkImports(fResImportSymbols& symbols, const fResLinkImport* records, fResImportLink* links,
                       uint32_t count);
// Sets the symbol's data word and writes it, flag bits cleared, through every
// import of the symbol.
void fResPublishSymbolData(fResSymbolRecord* record, fResImportLink* imports, uintptr_t data);

// Bytes one resource claims in its part (its record, or a table its record
// names): [first, end) of block `block`, as its type tells them.
struct fResRecordPlace {
  uint32_t block;
  uint32_t first;
  uint32_t end;
  uint32_t definition;  // the caller's index, handed back
  // For a member whose set binds members of its type: the definition of
  // that set, inside whose record the member may lie; kResNoSet otherwise.
  uint32_t boundBy;
  bool record;  // the definition's record, not a table it names
};
constexpr uint32_t kResNoSet = 0xFFFFFFFFu;
// Whether places of two definitions share a byte (places that merely touch
// do not; an empty place meets nothing; a bound member meets nothing inside
// its set's record): sorts them, and on true gives the definitions of the
// first pair found.
bool fResRecordsMeet(fResRecordPlace* places, uint32_t count, uint32_t* first, uint32_t* second);

// What the program's types say of a part's members: a type group's members
// are bound by its build (or from its shared block's member cache) when its
// type is loaded here and is a set; any other group builds without them, and
// a type this program does not load builds nothing.
class fResMemberTypes {
 public:
  virtual ~fResMemberTypes() = default;
  // Whether the overlay's type `type` is loaded here.
  virtual bool Known(uint16_t type) const = 0;
  // Whether the loaded type `type` binds members of some type: a set.
  virtual bool BindsMembers(uint16_t type) const = 0;
  // Whether a set of the type `set` binds members of the type `member`.
  virtual bool Binds(uint16_t set, uint16_t member) const = 0;
};

// A member record that would bind what its set may not.
enum class fResMemberFault : uint8_t {
  kOtherSymbol,  // its definition is another symbol's
  kOtherType,    // its definition's type is not one its set binds
  kTwice,        // another member record binds its definition too
};
struct fResMemberRefusal {
  fResMemberFault fault;
  uint32_t set;         // the symbol of the type group whose range holds it
  uint32_t symbol;      // the record's symbol
  uint32_t definition;  // the record's definition
};
// A definition bound by a set that has no definition in the part.
constexpr uint32_t kResBoundElsewhere = 0xFFFFFFFEu;

// The rule of a part's members, asked before any loader is made: each member
// record in the range of a type group of a loaded set is bound by that
// group's build, so it must name a definition of its own symbol, of a type
// the group's type binds, and one no other record binds. The records of
// other groups bind nothing and are not asked about. On success
// `boundBy` (one word per definition) gives each bound definition its set's
// definition (`latest`: per symbol, 1 + the part's latest definition of it,
// 0 for none), kResBoundElsewhere when the set has none in the part, and
// kResNoSet to every other definition. False with the first record that
// breaks the rule. The symbol block's ranges and indices must have been
// checked against the part's tables.
bool fResBindingSets(const fResSymbolEntry* symbols, const fResPartTables& t, uint32_t typeGroupCount,
                     uint32_t definitionCount, const fResMemberTypes& types, const uint32_t* latest,
                     uint32_t* boundBy, fResMemberRefusal* refusal);
