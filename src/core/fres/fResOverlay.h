// Overlays: one FRES file set addressed by name. fResOverlay is the counted
// symbol source that handles look resources up in; fResOverlayData holds what
// was read and runs the overlay's load state machine for the loader
// (0 not loaded, 1 load queued, 2 header being read, 3 read, 4 loaded,
// 5 unload queued). While the data is between 1 and 5 the loader holds
// references to the overlay, so a user's Release never pulls an overlay
// out from under a read.
#pragma once
#include <cstdint>
#include <string>

#include "core/fres/fResManager.h"
#include "core/fres/fResOverlayFormat.h"
#include "core/fres/fResSymbolSource.h"
#include "core/runtime/fString.h"

class fAsyncFile;
class fHeap;
class fResOverlay;
struct fResDefinitionLink;
struct fResImportLink;

// A symbol of an overlay as handles see it, with the definitions that give it
// data; imports are kept by the finalisation of linked data.
struct fResOverlaySymbol : fResSymbolRecord {
  fResDefinitionLink* definitions;
  fResImportLink* imports;
};

struct fResDefinitionLink {
  fResOverlaySymbol* symbol;
  uintptr_t address;
  fResDefinitionLink* next;
  fResDefinitionLink* previous;
  // Bit 31: usable (its address is set; a resource its type builds is usable
  // once its loader built it); bits 0-30: the part index.
  uint32_t word;
};
constexpr uint32_t kDefinitionUsable = 0x80000000u;

// One read part: its tables, the memory of its blocks (in the block records'
// address words) and the definitions it brings. The plain blocks share one
// allocation, laid out like the stream with each block at its group's
// alignment, so one read puts them in place; they are freed together.
struct fResPartRecord {
  uint32_t state = 0;  // 0 not read, 2 header being read, 3 read, 4 loaded
  fString tag;
  fResPartTables tables = {};
  uint8_t* plainMemory = nullptr;
  fResDefinitionLink* definitions = nullptr;
  uint32_t definitionCount = 0;
};

enum fResOverlayState : uint32_t {
  kOverlayNotLoaded = 0,
  kOverlayLoadQueued = 1,
  kOverlayReading = 2,
  kOverlayRead = 3,
  kOverlayLoaded = 4,
  kOverlayUnloadQueued = 5,
};

struct fResOverlayReadState;

class fResOverlayData : public fResLoadTarget {
 public:
  fResOverlayData(fResOverlay* owner, const fString& name, fResSymbolSource* ownerSource, fResLoaderState* loader);
  ~fResOverlayData() override;

  // fResLoadTarget
  void AddRef() override { ++m_refCount; }
  void Release() override;
  bool StartHeaderRead() override;
  bool StartDebugRead() override;
  bool StartPartRead(fResLoadRequest* request) override;
  int32_t RunStep() override;
  void OnHeaderRead(fResLoaderState& loader) override;
  void MarkRead() override;
  bool ApplyLoadCountTransition(fResLoaderState& loader) override;
  void CompletePart(uint32_t part) override;
  void UnlinkPartSymbols(uint32_t part) override;
  void UnloadPart(uint32_t part) override;

  fResSymbolRecord* Find(const char* name, const char* extension, uint32_t hash);
  // Bytes from the record's data to the end of the read block holding it, for
  // a record of this overlay or of a child; -1 otherwise.
  int64_t DataExtent(const fResSymbolRecord* record) const;
  // Bytes from an address to the end of the block of this overlay (or a
  // child) holding it, in a part that is read or being built; -1 when none.
  int64_t AddressExtent(uintptr_t address) const;
  // For data in a read block of this overlay (children not included): the
  // usable size of the kit-heap allocation when the address starts one (the
  // part's plain blocks, a shared block), else the bytes to the end of the
  // block, 0 at its very end; -1 when no block holds the address.
  int64_t UsableSizeAt(uintptr_t address) const;
  // Whether a usable definition of this overlay (or a child), in a part that
  // is read or being built, gives the address as the data of a resource of
  // `type`: one whose type builds it counts only once its loader built it.
  bool HoldsResource(uintptr_t address, const fResType* type) const;
  // A load (Load or a parent's child use) and its undoing; Start and Stop run
  // when both counts together leave or reach 0.
  void RequestLoad(const fString& tag, uint64_t dueKey);
  bool RequestUnload();
  void UnloadEverything();
  void ForgetType(fResType* type);
  void ReleaseChildren();

  // The auxiliary file of a resource (root and auxiliary folders, the overlay's
  // name, the resource's qualified name, the auxiliary name) and the value its
  // record carries; false when the resource has no auxiliary of that name.
  bool AuxFilePath(uint32_t symbol, const char* auxName, fString& out, uint32_t* valueOut) const;
  bool AuxFilePathOfRecord(const fResSymbolRecord* record, const char* auxName, fString& out, uint32_t* valueOut) const;
  bool AuxFilePathOfName(const char* name, const fResType* type, const char* auxName, fString& out,
                         uint32_t* valueOut) const;

  // Part lookups on the read tables; 0xFFFF when not found.
  uint32_t FindPart(const char* name) const;
  bool HasTables() const { return m_tablesBlock != nullptr; }
  const fResOverlayTables& Tables() const { return m_tables; }
  fResPartRecord* PartRecord(uint32_t part) const;
  // The part's own heap (a part loaded with a size), or null: its blocks and
  // what its resource objects prepare come from there.
  fHeap* PartHeap(uint32_t part) const;
  // What LoadPart's size -2 asks for: the part's memory, worked out from its
  // address range in whole 512 KiB units, at most 128 MiB; 0 for an empty or
  // unknown part.
  uint32_t PartSizeEstimate(uint32_t part) const;
  fResType* BoundType(uint32_t type) const { return m_boundTypes ? m_boundTypes[type] : nullptr; }
  fResOverlaySymbol* Symbol(uint32_t index) const { return &m_symbols[index]; }
  uint32_t StreamOfPart(uint32_t part) const;
  // The file a part is read from: the header file, or a stream file.
  fString PartFileName(uint32_t part) const;
  fString DebugFileName() const;
  fString HeaderFileName() const;
  // What a header read tells when the header file is not there.
  std::string MissingFileNote() const;
  // Why the last header read failed where that failure went unreported (a
  // file that is no overlay); empty otherwise.
  const fString& QuietFailure() const { return m_quietFailure; }

  // A read part's blocks are in memory: the reader puts the part's
  // definitions in place, then the data finalisation applies its relocations,
  // imports and fix-ups (shared blocks and objects have steps of their own).
  // False with `what` when memory runs out or a record points outside its block.
  virtual bool FinaliseStructuredData_RL(uint32_t part, fResPartRecord& record, const char** what);

  int32_t m_refCount = 1;
  fResLoaderState* m_loader;
  uint32_t m_state = kOverlayNotLoaded;
  uint16_t m_loadCount = 0;
  uint16_t m_childUse = 0;
  uint8_t m_hasDebug = 0;
  uint8_t* m_debugData = nullptr;
  uint32_t m_debugSize = 0;
  fResOverlay* m_owner;
  fString m_name;
  fResSymbolSource* m_ownerSource;
  fString m_tag;
  fResOverlayHeader m_header = {};
  fResOverlayExtension m_extension = {};
  fResOverlayTables m_tables = {};
  char* m_strings = nullptr;
  uint8_t* m_tablesBlock = nullptr;
  fResType** m_boundTypes = nullptr;
  fResOverlaySymbol* m_symbols = nullptr;
  fResOverlay** m_children = nullptr;
  uint32_t m_childrenToCreate = 0;
  fResPartRecord** m_parts = nullptr;  // one per part index, made on demand
  fCriticalSection m_partLock;
  fString m_groupName;
  uint32_t m_groupHash = 5381;
  uint32_t m_headerReadPosition = 0;
  uint32_t* m_streamMap = nullptr;
  uint32_t m_streamMapCount = 0;
  fResOverlayReadState* m_read = nullptr;
  fString m_quietFailure;
  // Per-part heaps by part index; they outlive the tables while they hold
  // memory, so the array keeps its own count.
  fHeap** m_partHeaps = nullptr;
  uint32_t m_partHeapCount = 0;

 private:
  void Start(const fString& tag, fResLoaderState* processing);
  void Stop();
  void MarkDirtyHeld();
  void DropOwnerRef();
  void DropDirtyRef();
  void AddChildUse(const fString& tag, fResLoaderState& loader);
  void DropChildUse();
  void FailRead(const char* why);
  void DestroyReadState();
  bool OpenFile(const fString& path, uint32_t stream);
  int32_t WaitThen(uint32_t step);
  void OpenedThen(uint32_t step);
  int32_t RunOneStep();
  int32_t StepHeader();
  int32_t StepTables();
  int32_t StepTablesRead();
  int32_t BeginPart(uint32_t part);
  int32_t StepPartRead();
  int32_t StepPartTables();
  int32_t StepPartBlocks();
  bool AllocatePlainBlocks(uint32_t part, fResPartRecord& record);
  void AddressPlainBlocks(uint32_t part, fResPartRecord& record);
  bool MakePartHeap(uint32_t part, uint32_t size);
  void DestroyPartHeaps(bool evenHolding);
  int32_t StepPartDone();
  int32_t StepPartObjects();
  int32_t StepDebugRead();
  int32_t StepDebugDone();
  bool BindTablesRead();
  void CompleteHeader();
  void CompletePartRecord(uint32_t part);
  void UnloadOnePart(uint32_t part);
  void FreeTables();
  void MoveHandlesOff(fResSymbolRecord* record);
  void RebindAllHandles();

  bool m_dirtyRef = false;   // taken when put on the dirty list
  bool m_loadRef = false;    // held in states 1 to 5
  bool m_unloadRef = false;  // held while the unload request waits (state 5)
};

class fResOverlay : public fResSymbolSource, public fResRegisteredOverlay {
 public:
  fResOverlay(const fString& name, fResSymbolSource* ownerSource);
  ~fResOverlay() override;

  fResSymbolRecord* Find(const char* name, const char* extension, uint32_t hash) override;
  void VisitOverlays(fResVisitor* visitor) override;
  void EnumerateResources(fResVisitor* visitor, const char* partFilter) override;
  void VisitNames(fResVisitor* visitor) override;
  int32_t GetMemoryUse(const char* partName, uint32_t* sharedOut, uint32_t* flagsOut) override;
  bool LoadPart(const char* partName, const fString& tag, float delaySeconds, int32_t size) override;
  bool UnloadPart(const char* partName) override;
  bool IsPartLoaded(const char* partName) override;
  bool ContainsPart(const char* partName) override;
  int64_t DataExtent(const fResSymbolRecord* record) override { return m_data->DataExtent(record); }
  virtual void VisitParts(fResVisitor* visitor);
  virtual void VisitChildren(fResVisitor* visitor);

  // Counted load: the outermost Unlock of the manager reads the overlay.
  bool Load(const fString& tag, float delaySeconds);
  // True when this was the last load and the overlay will be unloaded.
  bool Unload();
  // Reads and frees the debug file of a loaded overlay.
  bool LoadDebugData();
  bool UnloadDebugData();

  // fResRegisteredOverlay
  void ForgetType(fResType* type) override;
  void ReleaseForShutdown() override;
  int64_t DataUsableSize(const void* data) const override { return m_data->UsableSizeAt(uintptr_t(data)); }
  int64_t AddressExtent(const void* address) const override { return m_data->AddressExtent(uintptr_t(address)); }
  bool HoldsResource(const void* address, const fResType* type) const override {
    return m_data->HoldsResource(uintptr_t(address), type);
  }

  fResOverlayData* Data() const { return m_data; }
  uint32_t State() const { return m_data->m_state; }
  const fString& Name() const { return m_data->m_name; }

  fResOverlayData* m_data;
  fResLink m_selfWatch;
};

// The overlay of that name made in `ownerSource` (any owner when null), with
// one more reference, or a new one with one reference.
fResOverlay* fResCreateOverlay(const fString& name, fResSymbolSource* ownerSource);

// What the resource data at `data` occupies, for memory queries: plain blocks
// of a part share one allocation, so only data that starts its allocation
// may be measured with MemSize; any other data counts the rest of its read
// block. -1 when no overlay holds the address.
int64_t fResDataUsableSize(const void* data);
