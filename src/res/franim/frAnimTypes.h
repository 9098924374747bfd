// The animation module's four resource types ("Animation", "AnimationSet",
// "BlendHierarchy", "HierarchyMapping") and the block-loader protocol their
// loaders speak over the resource system's objects: a resource's entries are
// its blocks (the entry value is the block id), read in id order, each
// finalised before the next is read, and released highest id first. A block
// that comes before one it consumes, or a resource that ends without a block
// it needs, gives the resource up with a report.
// Animation payloads are outside input: a loader checks every count, offset,
// string and index of a block when it reads it, and a bad block fails the
// resource's load with a report before anything of it is interned.
#pragma once
#include <cstdint>

#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResType.h"
#include "core/runtime/fName.h"

class ReportChannel;

// Byte indices use 255 for none (so a skeleton has at most 255 bones), 16-bit ones 0xFFFF.
constexpr uint8_t kAnimNoBone = 255;
constexpr uint16_t kAnimNoIndex = 0xFFFF;

// Registrars: Animation with AnimationSet, BlendHierarchy, HierarchyMapping.
// Each holds one user of the resource system and of the shared name table.
bool frAnimResourceTypesStart();
void frAnimResourceTypesStop();

// The module's report channel ("frAnim").
ReportChannel* frAnimReportChannel();
// A damaged resource: a fact about the data, so it goes to the debugger output.
void frAnimReportBadData(const char* typeName, const char* resourceName, const char* what);

// The loader protocol on top of fResDataLoader: ReadBlock is ReadEntry,
// ReleaseBlock is the object's ReleaseBlock, FinaliseRequest is
// BuildWithMembers, FinaliseBlock is Build, ReleaseData is ReleaseEntry and
// SymbolBlockID is CurrentEntry.
class frAnimBlockLoader : public fResDataLoader {
 public:
  // `record` is the resource's record of `recordBytes` bytes, which must lie
  // inside its block before any block of it is read.
  frAnimBlockLoader(const char* typeName, const char* resourceName, const void* record = nullptr,
                    uint32_t recordBytes = 0);

  virtual bool ReadBlock(fResEntryStream& file, uint32_t size, uint32_t blockID);
  virtual void FinaliseRequest(uint32_t blockID, fResMember* symbols, uint32_t symbolCount);
  virtual void FinaliseBlock(uint32_t blockID) { FinaliseRequest(blockID, nullptr, 0); }
  virtual void ReleaseData(uint32_t kind);
  virtual uint32_t SymbolBlockID() { return 0; }

  bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t value) final {
    return RecordFits() && ReadBlock(stream, size, value);
  }
  void BuildWithMembers(uint32_t value, fResMember* members, uint32_t count) final {
    FinaliseRequest(value, members, count);
  }
  void Build(uint32_t value) final { FinaliseBlock(value); }
  void ReleaseEntry(uint32_t value) final { ReleaseData(value); }
  // The builder hands the members to an entry index: the one that holds the
  // symbol block, wherever it stands among the resource's entries.
  int32_t CurrentEntry() final {
    const int32_t entry = m_load ? m_load->EntryOf(SymbolBlockID()) : -1;
    return entry >= 0 ? entry : int32_t(SymbolBlockID());
  }

 protected:
  // Reports and answers false.
  bool Bad(const char* what) const;
  // Whether the record lies inside its block (reported when not).
  bool RecordFits() const;
  bool RecordInside() const;
  // Whether block `blockID` was built: the resource's load record says, the
  // one place the loader that builds and the fresh one that unloads both
  // ask. Without a record (a loader driven by hand) blocks are taken to
  // come in id order.
  bool Came(uint32_t blockID) const { return !m_load || m_load->Built(blockID); }
  // A kit-heap buffer of `size` bytes (16-aligned) filled from the stream;
  // null (reported) when memory or the stream fails.
  uint8_t* ReadBuffer(fResEntryStream& file, uint32_t size, uint32_t extraFront = 0);

  const char* m_typeName;
  char m_resourceName[64];
  const void* m_recordData;
  uint32_t m_recordBytes;
};

// A loader of two blocks (names, then the record's data) held until they are
// built: block 1 is checked against the record and block 0 as it is read.
class frAnimTwoBlockLoader : public frAnimBlockLoader {
 public:
  using frAnimBlockLoader::frAnimBlockLoader;
  ~frAnimTwoBlockLoader() override;

  bool ReadBlock(fResEntryStream& file, uint32_t size, uint32_t blockID) override;
  void ReleaseBlock(uint32_t blockID) override;
  // Block 1 is read only after block 0, so a built block 1 is the whole resource.
  const char* Missing() override { return Came(1) ? nullptr : "it has no arrays (block 1)"; }

  uint32_t m_size[2] = {};
  uint8_t* m_block[2] = {};
  bool m_checked = false;  // block 1 was read and fits the record and block 0

 protected:
  virtual bool CheckBlocks() = 0;
};

// The length of the NUL-terminated string at `offset` of a block; false when
// the offset is outside the block or no NUL follows inside it.
bool frAnimStringAt(const uint8_t* block, uint64_t size, uint64_t offset, uint64_t* length = nullptr);
// Interns a text of the shared name table with one reference; 0 without a table.
fName frAnimIntern(const char* text);
fName frAnimInternHashed(const char* text, uint32_t hash);
void frAnimReleaseName(fName& name);
