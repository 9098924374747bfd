// What turns a linked overlay part into usable data: shared blocks taken from
// (or handed to) the manager's shared block table, external references kept
// patched through resource handles, and the resource objects that the types
// build from each part's entries under the manager's per-tick time budget.
// Shared blocks are owned by the first overlay of a group that reads them and
// live while any overlay holds a reference.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/fres/fResHandle.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlayLink.h"
#include "core/fres/fResRecordReader.h"

class fHeap;
class fResOverlayData;
class fResType;

// ---- shared blocks ----

// Key word 2 of a shared block: the overlay's group hash and the type's id.
uint32_t fResSharedBlockKey(uint32_t groupHash, const fResType* type);
// The entry of {name hash, group, type} with one more reference, or a new one
// with one reference (`created` true); null without a table or memory.
fResSharedBlock* fResSharedBlockAcquire(uint32_t nameHash, uint32_t groupHash, fResType* type, uint32_t size,
                                        uint32_t alignment, bool* created);
// Drops one reference; the last one removes the entry and frees its data.
void fResSharedBlockRelease(fResSharedBlock* block);
// Whether the shared resource was built by the overlay that owns it (its
// load record says so): only then may another overlay use it.
bool fResSharedBuilt(const fResSharedBlock* block);

// What the reader knows of a shared block's symbol.
struct fResSharedSymbol {
  uint32_t nameHash;
  fResType* type;    // null: unregistered, the block gets no entry and stays this part's own
  uint16_t* flags;   // 0x400 set while this overlay owns the block
};
constexpr uint16_t kSharedOwnedFlag = 0x400;

// Reads `size` bytes of the group's block `block` into memory: at `position`
// of the part's stream, or, in a compressed part, from the block's own
// segment (where the position means nothing).
using fResReadAt = bool (*)(void* context, uint32_t block, uint64_t position, void* into, uint32_t size);

// One shared block group read at stream position `position`: each block gets
// its entry (entries[i], null for an unregistered type); a block whose entry
// was created here is owned, allocated and read; the others take nothing
// from the stream. `groupEnd` receives the position after the group (every
// block is followed by at least 64 bytes of padding). Fails with `what` on a
// bad symbol index, missing memory or a failed read.
bool fResReadSharedGroup(fResLinkBlock* blocks, uint32_t count, uint32_t alignmentExponent,
                         const fResSharedSymbol* symbols, uint32_t symbolCount, uint32_t groupHash,
                         uint64_t position, fResReadAt read, void* context, fResSharedBlock** entries,
                         uint64_t* groupEnd, const char** what);
// After the part's reads: an owned block hands its memory to its entry, the
// others take the owner's copy.
void fResFinaliseSharedBlocks(fResLinkBlock* blocks, fResSharedBlock* const* entries, uint32_t count);
// Unload: each block drops its reference (the entry frees the data with its
// last one); a block without an entry frees its own memory.
void fResReleaseSharedBlocks(fResLinkBlock* blocks, fResSharedBlock** entries, uint32_t count);

// ---- external references ----

// Keeps one pointer in loaded data equal to the data of a resource of
// another overlay (0 while it is not loaded) by observing a handle on it.
class fResExternalReference : public fResObserver {
 public:
  ~fResExternalReference() override;
  // Names the resource (no source yet), observes the handle and writes the
  // pointer (0: unbound); the pointer is found through the overlay's address
  // space at each change.
  void Reset(const fResAddressSpace* space, uint32_t block, uint32_t offset, const char* name, uint32_t hash);
  // Gives the handle its source and binds it; the pointer follows.
  void SetSource(fResSymbolSource* source);
  void OnSubjectChanged() override;

  fResHandle m_handle;
  const fResAddressSpace* m_space = nullptr;
  uint32_t m_block = 0;
  uint32_t m_offset = 0;
};

// ---- resource objects ----

// A member of a part's symbol block after finalise: its name and the
// definition it gives data to.
struct fResMember {
  const char* name;
  uintptr_t* address;  // the definition's data address
  uint32_t* word;      // the definition's word; bit 31 marks it usable
};
// Stores a member's data address and marks its definition usable.
void fResBindSymbolData(fResMember& member, uintptr_t address);

// The part's stream as the objects read it: entries lie back to back.
class fResEntryStream {
 public:
  virtual ~fResEntryStream() = default;
  // Before each group's entry is read or skipped: where a stream keeps
  // entries apart (a compressed part's segments), it moves to this one's.
  virtual bool SelectEntry(uint32_t /*group*/, uint32_t /*entry*/) { return true; }
  virtual bool Read(void* into, uint32_t size) = 0;
  virtual bool Skip(uint32_t size) = 0;
  // Where the stream stands in the selected entry's place, and a move to
  // such a place: the builder sets the stream after each entry itself,
  // whatever the entry's object read of it. MoveTo answers false when the
  // stream ends before `offset` (a file cut short).
  virtual uint64_t Offset() const = 0;
  virtual bool MoveTo(uint64_t offset) = 0;
  // Whether a read failed in the file itself (an I/O error), not in what a
  // resource holds: the part's file went bad, so the part fails.
  virtual bool Broken() const { return false; }
};

// An entry's bytes already in memory, read from the front: what tools and
// fuzz targets hand a type's loader without an overlay file behind it.
class fResBytesStream : public fResEntryStream {
 public:
  fResBytesStream(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Read(void* into, uint32_t size) override {
    if (size > m_size - m_at) return false;
    if (size) std::memcpy(into, m_data + m_at, size);  // no bytes may come with no data at all
    m_at += size;
    return true;
  }
  bool Skip(uint32_t size) override {
    if (size > m_size - m_at) return false;
    m_at += size;
    return true;
  }
  uint64_t Offset() const override { return m_at; }
  bool MoveTo(uint64_t offset) override {
    m_at = offset < m_size ? size_t(offset) : m_size;
    return offset <= m_size;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

// What became of one resource's load, the one place every path asks: the
// builder writes it as it decides, the overlays that share the resource read
// it, the unload releases exactly the entries it marks built, and a type's
// loader asks it which of its blocks were built. A part keeps one per type
// group from its build to its unload; a shared resource keeps its one in its
// shared block entry, so every overlay of the group sees the same.
enum fResLoadState : uint8_t {
  kResLoadPending,  // entries still to come
  kResLoadBuilt,    // every entry built or left out: the resource is usable
  kResLoadGivenUp,  // an entry it cannot do without failed: nothing of it stays
};
enum fResEntryState : uint8_t {
  kResEntryWaiting,
  kResEntryBuilt,     // its release is owed
  kResEntryLeftOut,   // failed, or a block that came twice, and the resource goes on without it
  kResEntryReleased,  // built, then given back
};
struct fResLoadEntry {
  uint32_t value;
  uint8_t state;
};
struct fResLoadRecord {
  // The resource's data and its type, by which fResLoadOf finds the record;
  // or null. Records of one data address (of other types) chain from the
  // latest one.
  const void* data;
  const fResType* type;
  fResLoadRecord* olderAtData;
  uint32_t entryCount;
  uint8_t state;
  // The entry indices in value order (an index breaking a tie), so that the
  // questions below cost a search, never a pass over every entry.
  uint32_t* byValue;
  fResLoadEntry entries[1];  // entryCount of them, in entry order

  // Whether an entry of value `value` (or of a value in [first, end)) is built
  // and not yet given back.
  bool Built(uint32_t value) const;
  bool BuiltIn(uint32_t first, uint32_t end) const;
  // Whether an entry before `entry` has the same value.
  bool Repeats(uint32_t entry) const;
  // The index of the first entry of value `value`, whatever became of it,
  // or -1: where a block stands before the loader is handed it.
  int32_t EntryOf(uint32_t value) const;

 private:
  // The first place in byValue whose entry's value is not below `value`.
  uint32_t FirstAtLeast(uint32_t value) const;
};
// A record of `count` entries, all waiting, on the kit heap, found by `data`
// and `type` (when data is not null) until it is freed; null without memory.
fResLoadRecord* fResLoadRecordMake(const fResEntryRecord* entries, uint32_t count, const void* data = nullptr,
                                   const fResType* type = nullptr);
void fResLoadRecordFree(fResLoadRecord* record);
// The record of the resource of type `type` whose data is `data` (the latest
// load of it), or null: what a type asks about a resource it is handed by
// address. Another type's record at the same address is never the answer.
const fResLoadRecord* fResLoadOf(const fResType* type, const void* data);

// What a type builds for one type group of a part (the answer of its
// CreateResourceObjectInContext). The base answers "nothing to do". The
// builder calls it only for entries the resource's record still waits for,
// and at unload asks ReleaseEntry only for entries the record marks built.
class fResDataLoader {
 public:
  virtual ~fResDataLoader() = default;
  // Makes the heap current around PrepareRequest.
  virtual bool PrepareRequestOnHeap(uint32_t size, uint32_t value, fHeap* heap);
  // False leaves nothing of the entry behind: no ReleaseBlock follows it.
  virtual bool PrepareRequest(uint32_t size, uint32_t value);
  virtual bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t value);
  virtual fResLink* CompletionLink() { return nullptr; }
  // Discards what PrepareRequest and ReadEntry made for an entry that was
  // prepared and will not be built: its read failed, or the part failed or
  // unloaded before its build. An entry whose prepare was refused (it left
  // nothing) or whose build failed (BuildFails: the loader undid it) gets
  // none; no entry that gets one gets a ReleaseEntry.
  virtual void ReleaseBlock(uint32_t value) {}
  // Whether the resource still loads when entry `value` cannot be prepared,
  // read or built (a block of an id the type ignores): the entry is left out
  // and the others build. The base answers no: the resource is given up, its
  // built entries released, and it stays unloaded.
  virtual bool LoadsWithout(uint32_t /*value*/) { return false; }
  // Asked once the resource's last entry is built or left out: null when
  // what was built makes a usable resource, else what it lacks, for the
  // report. An answer gives the resource up. The base finds it whole.
  virtual const char* Missing() { return nullptr; }
  // Asked when Missing found the resource usable: the blocks its data names
  // that none of its entries brought (a stream it may go without), for one
  // note on the log; null when none. The resource stays usable.
  virtual const char* Lacks() { return nullptr; }
  // Asked, after Missing(), of a resource whose type builds it from its
  // entries when it has none at all: whether it is whole as it is. The base
  // answers no: nothing was built, and the resource is given up.
  virtual bool WholeWithoutEntries() { return false; }
  virtual void BuildWithMembers(uint32_t value, fResMember* members, uint32_t count);
  virtual void Build(uint32_t value);
  // Gives back what entry `value` made; told once for each built entry, the
  // last first: at unload, or when a later entry gives the resource up.
  virtual void ReleaseEntry(uint32_t value);
  // The entry index the object is ready to build at.
  virtual int32_t CurrentEntry() { return 0; }

  // The checked reader of a record the object builds from (its own data, or
  // data reached from it): in the overlay's blocks, or without an overlay in
  // the bytes the caller handed over.
  fResRecordReader Reader(const void* record) const {
    return m_overlay ? fResRecordReader(m_overlay, record) : fResRecordReader(m_held, record);
  }
  // Whether the build just made failed (the loader undid it and reported
  // why); the builder asks once after each build.
  bool TakeBuildFailure() {
    const bool failed = m_buildFailed;
    m_buildFailed = false;
    return failed;
  }

  // The overlay whose part made the object, so it can measure the blocks its
  // data points into; set by the loader after creation.
  const fResOverlayData* m_overlay = nullptr;
  // Without an overlay (tools, fuzz targets, tests): the bytes that hold the
  // object's data, set by the caller after creation.
  fResSpan m_held;
  // The resource's load record, set by whoever drives the object.
  const fResLoadRecord* m_load = nullptr;

 protected:
  // A build that found its block unsound undoes what it made and says so here.
  void BuildFails() { m_buildFailed = true; }
  // Asked of the load record before a block is handed over, wherever it
  // stands (without a record, when a loader is driven by hand, the blocks
  // are taken to be as the type lays them out): whether the resource has an
  // entry of value `value`, and whether that entry comes after its first.
  bool HasEntry(uint32_t value) const { return !m_load || m_load->EntryOf(value) >= 0; }
  bool AfterFirstEntry(uint32_t value) const { return m_load && m_load->EntryOf(value) > 0; }

 private:
  bool m_buildFailed = false;
};

// The ids of blocks a resource lacks, as text for its note: runs of
// consecutive ids joined ("0x10000-0x10002, 0x20001"), added in ascending
// order; a list too long for the text ends in "...".
class fResBlockList {
 public:
  void Add(uint32_t id);
  // Null when nothing was added.
  const char* Text();

 private:
  void Close();
  char m_text[160] = {};
  size_t m_length = 0;
  uint32_t m_first = 0, m_last = 0;
  bool m_open = false, m_full = false;
};

// An entry record: the value handed to the object and its bytes' size.
using fResEntryValue = fResEntryRecord;

struct fResBuildGroup {
  fResDataLoader* object;          // owned by the builder; null: nothing to build
  const fResEntryValue* entries;
  uint32_t entryCount;
  fResMember* members;         // the group's member range, null when it names none or its type is no set
  uint32_t memberCount;
  fResSharedBlock* shared;     // the group symbol's shared entry, or null
  uint32_t* built;             // the group symbol's definition word, marked usable once built; or null
  // The resource's load record: the shared entry's for a shared group, else
  // the caller's (the builder makes one for a group with an object that has
  // none; the caller frees it).
  fResLoadRecord* load = nullptr;
  const char* name = nullptr;  // for reports
  // Its type builds it from its entries (fResType::BuildsResources): a group
  // without entries is given up unless its loader finds it whole so.
  bool builtFromEntries = false;
  // Set by the builder for the entry under way: it was not prepared or read,
  // and is not built.
  bool skipsEntry = false;
};

// Prepares, reads and builds entry 0, 1, 2, ... of every group; building yields
// once it did work and the budget is spent, and resumes at the next Tick where
// it stopped (a negative budget never runs out, so how the work falls into
// ticks does not hang on the machine's speed). Deletes the objects when done or
// destroyed. Each group's load record says what became of each entry and of
// the resource. The stream is set after each entry by the builder, so an
// entry its object cannot prepare, read or build costs only its own resource:
// the entry's blocks go back (ReleaseBlock, after a read) and, unless the
// object loads without that entry, the resource is given up: every built
// entry released, the last first (ReleaseEntry), its members unusable, the
// other groups going on. A block that comes twice is refused with a report
// and left out, so the first stays whole. Once a resource's last entry is
// done (before the first, for one without entries) its loader says whether
// it is whole; only then is it usable. A resource given up is reported once:
// by its loader when the loader said why, else by the builder, naming it and
// what failed. A stream that ends inside an entry
// whose read failed, or whose file reports a read error, fails the part; that,
// or destruction before the end, gives back what every group took and gives
// every resource up, since nobody releases the entries of a part never read.
class fResObjectBuilder {
 public:
  fResObjectBuilder(fResBuildGroup* groups, uint32_t count, fResEntryStream* stream, fHeap* heap,
                    float budgetSeconds);
  ~fResObjectBuilder();
  fResObjectBuilder(const fResObjectBuilder&) = delete;
  fResObjectBuilder& operator=(const fResObjectBuilder&) = delete;

  // kResStepGoOn while work remains, kResStepDone when every entry is built
  // or left out, kResStepFailed when the stream ended inside an entry or the
  // file could not be read (`Why` says which).
  int32_t Tick();
  uint32_t Ticks() const { return m_ticks; }
  const char* Why() const { return m_why; }

 private:
  bool Prepare();
  bool ReadEntries();
  bool BuildEntries();  // false when the budget ran out
  void DeleteObjects();
  enum Step { kPrepare, kRead, kBuild };
  // Entry `entry` of the group failed at `step` (after a read its blocks go
  // back): it is left out, or the resource is given up, with a report unless
  // the loader made one since `reportsBefore` (ReportCount).
  void EntryFails(fResBuildGroup& group, uint32_t entry, Step step, uint32_t reportsBefore);
  // The resource's last entry is done (or it has none): its loader says
  // whether it is whole, and it is usable or given up.
  void Settle(fResBuildGroup& group);
  // The resource is given up: its built entries go, the last first.
  static void GiveUp(fResBuildGroup& group);
  // Whether the group's object is still asked for entry `entry`.
  static bool Holds(const fResBuildGroup& group, uint32_t entry);
  // Gives back entry `entry`'s blocks prepared and not built (the groups at
  // places [unbuiltFrom, preparedEnd) of the list), then every built entry,
  // and gives every resource up; deletes the objects.
  void Abandon(uint32_t entry, uint32_t unbuiltFrom, uint32_t preparedEnd);
  void Fail(const char* why) { m_why = why; }
  // The group at place `i` of the list of groups that have the entry under way.
  uint32_t GroupAt(uint32_t i) const { return m_live ? m_live[i] : i; }

  fResBuildGroup* m_groups;
  uint32_t m_count;
  fResEntryStream* m_stream;
  fHeap* m_heap;
  float m_budget;
  int32_t m_entry = -1;
  uint32_t m_resumeGroup = 0;  // a place in the list of groups
  uint32_t* m_live = nullptr;  // the groups with an entry at m_entry, in order; null without memory: all
  uint32_t m_liveCount = 0;
  bool m_building = false;
  uint32_t m_ticks = 0;
  const char* m_why = nullptr;
};

// Unload: every entry that the group's load record marks built is released,
// the highest entry index first, and marked so; the objects are deleted. (A
// group whose resource was given up, or that has no record, holds nothing.)
void fResReleaseObjects(fResBuildGroup* groups, uint32_t count);

// One resource loaded from its entries without an overlay, as a part's build
// loads it (tools, fuzz targets, tests): `object`, a loader of `type`, takes
// the entries' bytes back to back from `stream` and is deleted; the answer is
// the record (null without memory), found by `type` and `data` until
// fResReleaseAlone takes it with a fresh object of the type.
fResLoadRecord* fResLoadAlone(fResDataLoader* object, const fResType* type, const void* data,
                              const fResEntryValue* entries, uint32_t count, fResEntryStream& stream);
void fResReleaseAlone(fResDataLoader* object, const fResEntryValue* entries, fResLoadRecord* record);
