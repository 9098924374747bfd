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
};

// An entry's bytes already in memory, read from the front: what tools and
// fuzz targets hand a type's loader without an overlay file behind it.
class fResBytesStream : public fResEntryStream {
 public:
  fResBytesStream(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Read(void* into, uint32_t size) override {
    if (size > m_size - m_at) return false;
    std::memcpy(into, m_data + m_at, size);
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

// What a type builds for one type group of a part (the answer of its
// CreateResourceObjectInContext). The base answers "nothing to do".
class fResDataLoader {
 public:
  virtual ~fResDataLoader() = default;
  // Makes the heap current around PrepareRequest.
  virtual bool PrepareRequestOnHeap(uint32_t size, uint32_t value, fHeap* heap);
  // False leaves nothing of the entry behind: no ReleaseBlock follows it.
  virtual bool PrepareRequest(uint32_t size, uint32_t value);
  virtual bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t value);
  virtual fResLink* CompletionLink() { return nullptr; }
  // Discards the bytes ReadEntry took for an entry that will not be built.
  virtual void ReleaseBlock(uint32_t value) {}
  // Whether the resource still loads when entry `value` cannot be prepared
  // or read: the entry is left out and the others build. The base answers
  // no: the resource is given up whole and stays unloaded.
  virtual bool LoadsWithout(uint32_t /*value*/) { return false; }
  virtual void BuildWithMembers(uint32_t value, fResMember* members, uint32_t count);
  virtual void Build(uint32_t value);
  virtual void ReleaseEntry(uint32_t value);
  // The entry index the object is ready to build at.
  virtual int32_t CurrentEntry() { return 0; }

  // The checked reader of a record the object builds from (its own data, or
  // data reached from it): in the overlay's blocks, or without an overlay in
  // the bytes the caller handed over.
  fResRecordReader Reader(const void* record) const {
    return m_overlay ? fResRecordReader(m_overlay, record) : fResRecordReader(m_held, record);
  }

  // The overlay whose part made the object, so it can measure the blocks its
  // data points into; set by the loader after creation.
  const fResOverlayData* m_overlay = nullptr;
  // Without an overlay (tools, fuzz targets, tests): the bytes that hold the
  // object's data, set by the caller after creation.
  fResSpan m_held;
};

// An entry record: the value handed to the object and its bytes' size.
using fResEntryValue = fResEntryRecord;

struct fResBuildGroup {
  fResDataLoader* object;          // owned by the builder; null: nothing to build
  const fResEntryValue* entries;
  uint32_t entryCount;
  fResMember* members;         // the group's member range, null when it names none
  uint32_t memberCount;
  fResSharedBlock* shared;     // the group symbol's shared entry, or null
  uint32_t* built;             // the group symbol's definition word, marked usable once built; or null
  // Set by the builder: the resource was given up (an entry it cannot load
  // without failed), and its object is asked nothing more.
  bool refused;
  // Set by the builder for the entry under way: it failed and is left out.
  bool leftOut;
};

// Prepares, reads and builds entry 0, 1, 2, ... of every group; building yields
// once it did work and the budget is spent, and resumes at the next Tick where
// it stopped (a negative budget never runs out, so how the work falls into
// ticks does not hang on the machine's speed). Deletes the objects when done or
// destroyed. The stream is set after each entry by the builder, so an entry
// its object cannot prepare or read costs only its own resource: it gives
// back the entry's block (ReleaseBlock, after a read) and, unless the object
// loads without that entry, every built entry of the resource, the last first
// (ReleaseEntry); the resource stays unloaded, its members unusable, and the
// other groups go on. Only a stream that ends inside an entry whose read
// failed fails the part; that, or destruction before the end, gives back
// what every group took, since nobody releases the entries of a part never
// read.
class fResObjectBuilder {
 public:
  fResObjectBuilder(fResBuildGroup* groups, uint32_t count, fResEntryStream* stream, fHeap* heap,
                    float budgetSeconds);
  ~fResObjectBuilder();
  fResObjectBuilder(const fResObjectBuilder&) = delete;
  fResObjectBuilder& operator=(const fResObjectBuilder&) = delete;

  // kResStepGoOn while work remains, kResStepDone when every entry is built
  // or left out, kResStepFailed when the stream ended inside an entry.
  int32_t Tick();
  uint32_t Ticks() const { return m_ticks; }

 private:
  bool Prepare();
  bool ReadEntries();
  bool BuildEntries();  // false when the budget ran out
  void DeleteObjects();
  // Entry `entry` of the group failed (after its read when `read`): it is
  // left out, or the resource is given up.
  void LeaveOut(fResBuildGroup& group, uint32_t entry, bool read);
  // Whether the group's object holds something of entry `entry` to give back.
  static bool Holds(const fResBuildGroup& group, uint32_t entry);
  // Gives back entry `entry`'s blocks prepared and not built (groups in
  // [unbuiltFrom, preparedEnd)), its built groups (below unbuiltFrom), then
  // every earlier entry; deletes the objects.
  void Abandon(uint32_t entry, uint32_t unbuiltFrom, uint32_t preparedEnd);

  fResBuildGroup* m_groups;
  uint32_t m_count;
  fResEntryStream* m_stream;
  fHeap* m_heap;
  float m_budget;
  int32_t m_entry = -1;
  uint32_t m_resumeGroup = 0;
  bool m_building = false;
  uint32_t m_ticks = 0;
};

// Unload: every entry of every group with an object is released, the
// highest entry index first; the objects are deleted. (A group whose resource
// was given up gets no object: it holds nothing.)
void fResReleaseObjects(fResBuildGroup* groups, uint32_t count);
