// Overlays and their data: the load-count state machine the loader drives,
// the read steps (header, tables, parts, debug file) over asynchronous
// files, lookups in the read tables, and the unloading that gives
// everything back. Each read step queues its reads and then a marker; the
// marker's completion clears the loader's in-flight flag, and the next step
// runs on a later tick. Every size is checked against the file before a
// read, so a short or hostile file fails the read instead of leaving
// uninitialised tables behind.
#include "core/fres/fResOverlay.h"
#include "core/fres/fResOverlayDataLink.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/files/fAsyncFile.h"
#include "core/files/fPath.h"
#include "core/files/fStreamCodec.h"
#include "core/fres/fResNames.h"
#include "core/fres/fResType.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fPtr32.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fThread.h"

namespace {

constexpr uint32_t kOverlayFileFlags = 129;
constexpr uint64_t kOverlayFileBuffer = 0x10000;
constexpr uint32_t kHeadBytes = kOverlayHeaderSize + kOverlayExtensionSize;
constexpr uint32_t kPartSizeUnit = 512u << 10;   // part request sizes are whole units
// A part's address range comes from the file: a heap reserves no more address
// space up front than this and grows when its blocks need more.
constexpr uint32_t kPartSizeMost = 128u << 20;
constexpr uint32_t kPartHeapFlags = kHeapReserve;  // address space first, pages on use

enum ReadStep : uint32_t {
  kStepNone,
  kStepOpened,  // waits for the open, then runs the step after it
  kStepHeader,
  kStepTables,
  kStepTablesRead,
  kStepPartRead,
  kStepPartTables,
  kStepPartBlocks,
  kStepPartDone,
  kStepPartObjects,  // builds the part's resource objects over ticks
  kStepDebugRead,
  kStepDebugDone,
};

// The one completion listener of overlay reads: the marker that ends a step
// carries the loader's wait record as its user value.
class fResReadDone : public AsyncFileCallback {
 public:
  void OnDone(uint32_t userValue, uint8_t) override {
    fResIoWait* wait = static_cast<fResIoWait*>(fAddressOf(userValue));
    __atomic_store_n(&wait->inFlight, 0, __ATOMIC_RELEASE);
  }
};
fResReadDone s_readDone;

bool IsLoadedWord(uintptr_t data) { return (data & 3) == 0 && data > 3; }

// The address of the symbol's first usable definition, flag bits cleared.
uintptr_t FirstUsableDefinition(const fResOverlaySymbol* symbol, uintptr_t none) {
  for (const fResDefinitionLink* d = symbol->definitions; d; d = d->next)
    if (d->word & kDefinitionUsable) return d->address & ~uintptr_t(3);
  return none;
}

bool EqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char ca = (*a >= 'A' && *a <= 'Z') ? char(*a + 32) : *a;
    char cb = (*b >= 'A' && *b <= 'Z') ? char(*b + 32) : *b;
    if (ca != cb) return false;
    if (!ca) return true;
  }
}

// A damaged or cut overlay is a fact about the data, not a program error: it
// goes to the debugger output only, never to a message box.
void Report(const fString& name, const char* what) {
  DebugOutput(TempFormat("[_fRes] overlay %s: %s", name.CStr(), what));
}

}  // namespace

struct fResOverlayReadState {
  fAsyncFile* file = nullptr;
  uint32_t step = kStepNone;
  uint32_t afterOpen = kStepNone;
  uint32_t part = 0;
  int32_t stream = -1;
  bool header = false;  // the header chain: tables, then the static part
  bool debug = false;
  uint64_t position = 0;
  fResOverlayHeader head;
  fResOverlayExtension extension;
  // The request's name, carried through the read; every allocation of a
  // step is tagged with it.
  fResBlockTypeInfo* info = nullptr;
  bool spreadPlain = false;  // some plain block lies past its stream offset
};

namespace {

// Tags the calling thread's allocations with the read's carrier while a
// scope runs; the carrier stays alive for as long as the tag is pushed.
class ReadTag {
 public:
  explicit ReadTag(fResBlockTypeInfo* info) : m_info(info) {
    if (!m_info) return;
    m_info->AddRef();
    MemPushTag(fAddressWord(m_info));  // the carrier is kit memory
  }
  ~ReadTag() {
    if (!m_info) return;
    MemPopTag();
    m_info->Release();
  }
  ReadTag(const ReadTag&) = delete;
  ReadTag& operator=(const ReadTag&) = delete;

 private:
  fResBlockTypeInfo* m_info;
};

// A plain group's blocks lie at its alignment, at least 16 bytes.
inline uint32_t PlainMask(const fResBlockGroup& group) {
  return std::max((uint32_t(1) << group.alignmentExponent) - 1, 15u);  // exponents are at most 16
}

bool HeapHoldsNothing(fHeap* heap) {
  fScopedLock<fCriticalSection> hold(heap->Lock());
  return heap->Core().BytesInUse() == 0;
}

}  // namespace

// ---- overlay data: references and the load-count state machine ----

fResOverlayData::fResOverlayData(fResOverlay* owner, const fString& name, fResSymbolSource* ownerSource,
                                 fResLoaderState* loader)
    : m_loader(loader), m_owner(owner), m_name(name), m_ownerSource(ownerSource) {
  m_loader->AddRef();
  if (m_ownerSource) m_ownerSource->AddRef();
}

fResOverlayData::~fResOverlayData() {
  m_owner = nullptr;  // nothing left to drop references of
  m_loadCount = m_childUse = 0;
  m_refCount = 1;     // UnloadEverything holds and releases one
  UnloadEverything();
  m_refCount = 0;
  DestroyReadState();
  DestroyPartHeaps(false);
  DestroyPartHeaps(true);
  MemFree(m_partHeaps);
  if (m_ownerSource) m_ownerSource->Release();
  m_loader->Release();
}

void fResOverlayData::Release() {
  if (--m_refCount == 0) delete this;
}

void fResOverlayData::DropOwnerRef() {
  if (m_owner) m_owner->Release();
}

void fResOverlayData::MarkDirtyHeld() {
  if (!m_dirtyRef && m_owner) {
    m_owner->AddRef();
    m_dirtyRef = true;
  }
  m_loader->MarkDirty(this);
}

void fResOverlayData::DropDirtyRef() {
  m_dirtyLink.Unlink();
  if (m_dirtyRef) {
    m_dirtyRef = false;
    DropOwnerRef();
  }
}

void fResOverlayData::RequestLoad(const fString& tag, uint64_t dueKey) {
  if (dueKey < m_dueKey) m_dueKey = dueKey;
  if (m_loadCount != 0xFFFF) ++m_loadCount;
  if (m_loadCount + m_childUse == 1) Start(tag, nullptr);
}

bool fResOverlayData::RequestUnload() {
  if (m_loadCount == 0) return false;
  if (--m_loadCount != 0 || m_childUse != 0) return false;
  Stop();
  return true;
}

void fResOverlayData::Start(const fString& tag, fResLoaderState* processing) {
  m_tag = tag;
  if (!processing || m_state != kOverlayNotLoaded) {
    MarkDirtyHeld();
    return;
  }
  // A child starts on the processing stack, right after its parent's read.
  bool held = m_dirtyRef;
  m_dirtyLink.Unlink();
  m_dirtyRef = false;
  if (!held && m_owner) m_owner->AddRef();
  m_loadRef = true;
  m_state = kOverlayLoadQueued;
  if (!processing->PushProcessing(this)) {
    m_state = kOverlayNotLoaded;
    m_loadRef = false;
    DropOwnerRef();
  }
}

void fResOverlayData::Stop() {
  AddRef();
  MarkDirtyHeld();
  ReleaseChildren();
  if (m_owner) m_owner->NotifyWatchers();
  Release();
}

void fResOverlayData::ReleaseChildren() {
  for (uint32_t i = 0; m_children && i < m_header.childCount; ++i) {
    fResOverlay* child = m_children[i];
    if (!child) continue;
    m_children[i] = nullptr;
    child->m_data->DropChildUse();
    child->Release();
  }
}

void fResOverlayData::AddChildUse(const fString& tag, fResLoaderState& loader) {
  m_dueKey = kResNoDueKey;
  if (m_childUse != 0xFFFF) ++m_childUse;
  if (m_loadCount + m_childUse == 1) Start(tag, &loader);
}

void fResOverlayData::DropChildUse() {
  if (m_childUse == 0) return;
  if (--m_childUse != 0 || m_loadCount != 0) return;
  Stop();
  if (m_owner) m_owner->m_selfWatch.Unlink();
}

bool fResOverlayData::ApplyLoadCountTransition(fResLoaderState& loader) {
  AddRef();
  bool dirtyRef = m_dirtyRef;
  m_dirtyRef = false;
  bool did = false;
  auto dropDirty = [&] {
    if (dirtyRef) DropOwnerRef();
    dirtyRef = false;
  };
  if (m_loadCount + m_childUse != 0) {
    if (m_state == kOverlayNotLoaded) {
      fResLoadRequest* request = fResLoaderState::NewRequest(this, kResPartStatic, m_tag, GetTimeMs(), 0);
      if (request) {
        loader.QueueRequest(request);
        m_state = kOverlayLoadQueued;
        if (!dirtyRef && m_owner) m_owner->AddRef();
        dirtyRef = false;
        m_loadRef = true;
        m_dueKey = kResNoDueKey;
        did = true;
      }
    } else if (m_state == kOverlayUnloadQueued) {
      if (fResLoadRequest* request = fResLoaderState::FindRequest(loader.m_unloads, this, kResPartStatic))
        fResLoaderState::DestroyRequest(request);
      loader.RecomputeFlags();
      m_state = kOverlayLoaded;
      if (m_unloadRef) {
        m_unloadRef = false;
        DropOwnerRef();
      }
      did = true;
    }
  } else if (m_state == kOverlayLoadQueued || m_state == kOverlayRead) {
    fResList& list = m_state == kOverlayLoadQueued ? loader.m_queue : loader.m_finished;
    if (fResLoadRequest* request = fResLoaderState::FindRequest(list, this, kResPartStatic))
      fResLoaderState::DestroyRequest(request);
    loader.RecomputeFlags();
    UnloadEverything();
    did = true;
  } else if (m_state == kOverlayLoaded) {
    fResLoadRequest* request = fResLoaderState::NewRequest(this, kResPartStatic, m_tag, 0, 0);
    if (request) {
      loader.QueueUnload(request);
      m_state = kOverlayUnloadQueued;
      if (!dirtyRef && m_owner) m_owner->AddRef();
      dirtyRef = false;
      m_unloadRef = true;
      did = true;
    }
  }
  // Whatever found the data idle (among it a load and unload before the
  // loader looked) gives the dirty list's reference back.
  dropDirty();
  Release();
  return did;
}

// ---- the read steps ----

void fResOverlayData::DestroyReadState() {
  fResOverlayReadState* read = m_read;
  if (!read) return;
  m_read = nullptr;
  if (read->file) {
    AsyncFileWait(read->file);  // no read may still target memory freed below
    delete read->file;
  }
  if (read->info) read->info->Release();
  delete read;
}

void fResOverlayData::FailRead(const char* why) {
  if (why) Report(m_name, why);
  bool header = m_read && m_read->header;
  uint32_t part = m_read ? m_read->part : 0;
  DestroyReadState();
  if (header) {
    AddRef();
    m_state = kOverlayNotLoaded;
    UnloadEverything();
    Release();
  } else if (part < m_header.partCount && m_parts && m_parts[part] && m_parts[part]->state < kOverlayRead) {
    UnloadOnePart(part);
  }
}

bool fResOverlayData::OpenFile(const fString& path, uint32_t stream) {
  fAsyncFile* file = new fAsyncFile(path, kOverlayFileFlags, nullptr, kOverlayFileBuffer);
  if (!file->m_data) {
    delete file;
    return false;
  }
  if (fResOverlayCompression(m_header.flags) == 1) AsyncFileAttachCodec(file, new ZlibCodec);
  m_read->file = file;
  m_read->stream = int32_t(stream);
  return true;
}

int32_t fResOverlayData::WaitThen(uint32_t step) {
  m_read->step = step;
  fResIoWait& wait = m_loader->m_ioWait;
  __atomic_store_n(&wait.inFlight, 1, __ATOMIC_RELEASE);
  // The request carries a 32-bit user value: the loader is kit memory, so its address fits.
  AsyncFileRequestMarker(m_read->file, &s_readDone, fAddressWord(&wait), kRequestPriorityDefault, 0, nullptr);
  return kResStepWait;
}

fString fResOverlayData::HeaderFileName() const { return fResOverlayFullPath(m_name) + ".ovl"; }

// Names the file as the machine has it, so that a player can see what is missing.
std::string fResOverlayData::MissingFileNote() const {
  return std::string("the file ") + MakeHostPathFromString(HeaderFileName()).CStr() + " cannot be opened";
}

bool fResOverlayData::StartHeaderRead() {
  if (m_state != kOverlayLoadQueued) return false;
  DestroyReadState();
  m_read = new fResOverlayReadState;
  m_read->info = new fResBlockTypeInfo(m_tag);
  ReadTag tag(m_read->info);
  m_read->header = true;
  m_read->part = kResPartStatic;
  m_header = {};
  m_quietFailure = fString();
  if (!OpenFile(HeaderFileName(), 0)) {
    FailRead(MissingFileNote().c_str());
    return false;
  }
  m_state = kOverlayReading;
  OpenedThen(kStepHeader);
  return true;
}

bool fResOverlayData::StartDebugRead() {
  if (m_state != kOverlayLoaded || m_hasDebug || m_read) return false;
  m_read = new fResOverlayReadState;
  m_read->debug = true;
  m_read->part = kResPartDebug;
  if (!OpenFile(DebugFileName(), 0)) {
    DestroyReadState();
    return false;
  }
  OpenedThen(kStepDebugRead);
  return true;
}

bool fResOverlayData::StartPartRead(fResLoadRequest* request) {
  uint32_t part = request->part;
  if (m_state != kOverlayLoaded || m_read || part >= m_header.partCount || part == m_header.staticPart) return false;
  if (m_parts[part] && m_parts[part]->state != 0) return false;
  m_read = new fResOverlayReadState;
  m_read->info = new fResBlockTypeInfo(request->tag);
  ReadTag tag(m_read->info);
  // A heap that cannot be made leaves the part on the current heap.
  if (request->extra) MakePartHeap(part, request->extra);
  if (!m_parts[part]) m_parts[part] = new fResPartRecord;
  // Being read: its resource objects check their records against its blocks.
  m_parts[part]->state = kOverlayReading;
  m_parts[part]->tag = request->tag;
  int32_t result = BeginPart(part);
  if (result == kResStepFailed) return false;
  return true;
}

int32_t fResOverlayData::RunStep() {
  if (!m_read) return kResStepFailed;
  ReadTag tag(m_read->info);
  return RunOneStep();
}

void fResOverlayData::OpenedThen(uint32_t step) {
  m_read->step = kStepOpened;
  m_read->afterOpen = step;
}

int32_t fResOverlayData::RunOneStep() {
  // A file just opened is looked at only after its open completed.
  if (m_read->step == kStepOpened) return WaitThen(m_read->afterOpen);
  // Every step but the first looks at the file its reads went to.
  if (!AsyncFileIsGood(m_read->file)) {
    // At the header the file did not open: a missing overlay, named.
    FailRead(m_read->step == kStepHeader ? MissingFileNote().c_str() : "the file went bad while it was read");
    return kResStepFailed;
  }
  switch (m_read->step) {
    case kStepHeader: return StepHeader();
    case kStepTables: return StepTables();
    case kStepTablesRead: return StepTablesRead();
    case kStepPartRead: return StepPartRead();
    case kStepPartTables: return StepPartTables();
    case kStepPartBlocks: return StepPartBlocks();
    case kStepPartDone: return StepPartDone();
    case kStepPartObjects: return StepPartObjects();
    case kStepDebugRead: return StepDebugRead();
    case kStepDebugDone: return StepDebugDone();
    default: break;
  }
  DestroyReadState();
  return kResStepFailed;
}

int32_t fResOverlayData::StepHeader() {
  fResOverlayReadState& r = *m_read;
  if (AsyncFileGetSize(r.file) < kHeadBytes) {
    FailRead("the header file is shorter than its header");
    return kResStepFailed;
  }
  std::memset(&r.head, 0, sizeof(r.head));
  std::memset(&r.extension, 0, sizeof(r.extension));
  FileSeek(r.file, 0);
  FileRead(r.file, &r.head, kOverlayHeaderSize, 0);
  FileRead(r.file, &r.extension, kOverlayExtensionSize, 0);
  return WaitThen(kStepTables);
}

int32_t fResOverlayData::StepTables() {
  fResOverlayReadState& r = *m_read;
  // A wrong magic or an old version fails quietly: it is not an overlay, and
  // a caller may only be asking what kind of file it is. One that counted on
  // the file learns why from QuietFailure.
  if (!fResParseHeader(r.head, r.extension, kOverlayMinimumVersion)) {
    m_quietFailure = "it is not an overlay (its magic is not FRES, or its version is below 14)";
    FailRead(nullptr);
    return kResStepFailed;
  }
  m_header = r.head;
  m_extension = r.extension;
  m_tables.header = &m_header;
  m_tables.extension = &m_extension;
  if (!fResComputeTableLayout(m_header, m_extension, m_tables.layout)) {
    FailRead("table counts beyond 2 GiB");
    return kResStepFailed;
  }
  uint64_t end = uint64_t(kHeadBytes) + m_header.stringSize + m_tables.layout.size;
  if (end > AsyncFileGetSize(r.file)) {
    FailRead("strings and tables run past the end of the header file");
    return kResStepFailed;
  }
  // The header file was opened before its flags were known.
  if (fResOverlayCompression(m_header.flags) == 1) AsyncFileAttachCodec(r.file, new ZlibCodec);
  m_strings = static_cast<char*>(MemAlloc(m_header.stringSize + 1));
  m_tablesBlock = static_cast<uint8_t*>(MemAlloc(m_tables.layout.size + 4));
  if (!m_strings || !m_tablesBlock) {
    FailRead("no memory for the tables");
    return kResStepFailed;
  }
  m_strings[m_header.stringSize] = 0;
  m_tables.strings = m_strings;
  m_tables.block = m_tablesBlock;
  FileRead(r.file, m_strings, m_header.stringSize, 0);
  FileRead(r.file, m_tablesBlock, m_tables.layout.size, 0);
  m_headerReadPosition = uint32_t(end);
  return WaitThen(kStepTablesRead);
}

bool fResOverlayData::BindTablesRead() {
  const char* what = nullptr;
  if (!fResBindTables(m_tables, &what)) {
    FailRead(what);
    return false;
  }
  const fResOverlayHeader& h = m_header;
  m_boundTypes = static_cast<fResType**>(MemAlloc(sizeof(fResType*) * (h.typeCount + 1)));
  m_symbols = static_cast<fResOverlaySymbol*>(MemAlloc(sizeof(fResOverlaySymbol) * (uint64_t(h.symbolCount) + 1)));
  m_children = static_cast<fResOverlay**>(MemAlloc(sizeof(fResOverlay*) * (h.childCount + 1)));
  m_parts = static_cast<fResPartRecord**>(MemAlloc(sizeof(fResPartRecord*) * (uint64_t(h.partCount) + 1)));
  m_streamMap = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * (uint64_t(h.partCount) + 1)));
  if (!m_boundTypes || !m_symbols || !m_children || !m_parts || !m_streamMap) {
    FailRead("no memory for the symbol records");
    return false;
  }
  std::memset(m_children, 0, sizeof(fResOverlay*) * (h.childCount + 1));
  std::memset(m_parts, 0, sizeof(fResPartRecord*) * (h.partCount + 1));
  for (uint32_t i = 0; i < h.symbolCount; ++i) m_symbols[i] = fResOverlaySymbol{{nullptr, 1, nullptr}, nullptr, nullptr};
  m_streamMapCount = fResBuildStreamMap(m_tables, m_streamMap, h.partCount + 1);
  m_childrenToCreate = h.childCount;
  // Types bind by "tag:name:extension" (split at the first and last ':') and version.
  for (uint32_t i = 0; i < h.typeCount; ++i) {
    m_boundTypes[i] = nullptr;
    const char* text = m_tables.String(m_tables.types[i].text);
    const char* first = std::strchr(text, ':');
    const char* last = std::strrchr(text, ':');
    if (!first || first == last) continue;
    fString tag, name;
    tag.AppendBuffer(text, uint32_t(first - text));
    name.AppendBuffer(first + 1, uint32_t(last - first - 1));
    m_boundTypes[i] = fResFindType(tag, name, m_tables.types[i].version, fString(last + 1));
  }
  return true;
}

int32_t fResOverlayData::StepTablesRead() {
  if (!BindTablesRead()) return kResStepFailed;
  if (m_header.partCount == 0) {
    DestroyReadState();
    return kResStepDone;
  }
  m_parts[m_header.staticPart] = new fResPartRecord;
  m_parts[m_header.staticPart]->state = kOverlayReading;
  m_parts[m_header.staticPart]->tag = m_tag;
  return BeginPart(m_header.staticPart);
}

uint32_t fResOverlayData::StreamOfPart(uint32_t part) const {
  if (!(m_header.flags & kOverlayStreams) || part == m_header.staticPart || part == kResPartStatic) return 0;
  return fResStreamOfPart(m_streamMap, m_streamMapCount, part, m_header.staticPart);
}

fString fResOverlayData::PartFileName(uint32_t part) const {
  if (!(m_header.flags & kOverlayStreams) || part == m_header.staticPart || part == kResPartStatic)
    return HeaderFileName();
  uint32_t stream = StreamOfPart(part);
  if (stream == 0) return fResOverlayFullPath(m_name) + ".ovs";
  return fResOverlayStreamFileName(m_name, stream);
}

fString fResOverlayData::DebugFileName() const {
  if (m_name.Length() > 1 && m_name[1] == ':') return m_name + ".ovl.debug";
  fString folder = g_fResManager ? g_fResManager->DebugFolderPath() : fString();
  return folder + m_name + ".ovl.debug";
}

int32_t fResOverlayData::BeginPart(uint32_t part) {
  fResOverlayReadState& r = *m_read;
  r.part = part;
  uint32_t stream = StreamOfPart(part);
  bool headerFile = !(m_header.flags & kOverlayStreams) || part == m_header.staticPart;
  if (r.file && (r.stream != int32_t(stream) || (!headerFile && r.header))) {
    AsyncFileWait(r.file);
    delete r.file;
    r.file = nullptr;
  }
  const fResPartEntry& entry = m_tables.parts[part];
  r.position = headerFile ? uint64_t(m_headerReadPosition) + entry.streamOffset : entry.streamOffset;
  if (!r.file) {
    if (!OpenFile(PartFileName(part), stream)) {
      FailRead("the part's file cannot be opened");
      return kResStepFailed;
    }
    OpenedThen(kStepPartRead);
    return kResStepGoOn;
  }
  r.step = kStepPartRead;
  return kResStepGoOn;
}

int32_t fResOverlayData::StepPartRead() {
  fResOverlayReadState& r = *m_read;
  fResPartRecord& record = *m_parts[r.part];
  const fResPartEntry& entry = m_tables.parts[r.part];
  bool compressed = fResOverlayCompression(m_header.flags) != 0;
  if (!fResComputePartLayout(entry, compressed, record.tables.layout)) {
    FailRead("part tables beyond 2 GiB");
    return kResStepFailed;
  }
  if (r.position + record.tables.layout.size > AsyncFileGetSize(r.file)) {
    FailRead("part tables run past the end of their file");
    return kResStepFailed;
  }
  record.tables.buffer = static_cast<uint8_t*>(MemAlloc(record.tables.layout.size + kPartTablesSpare));
  if (!record.tables.buffer) {
    FailRead("no memory for the part tables");
    return kResStepFailed;
  }
  FileSeek64(r.file, int64_t(r.position), kFileBegin);
  FileRead(r.file, record.tables.buffer, record.tables.layout.size, 0);
  r.position += record.tables.layout.size;
  return WaitThen(kStepPartTables);
}

int32_t fResOverlayData::StepPartTables() {
  fResOverlayReadState& r = *m_read;
  fResPartRecord& record = *m_parts[r.part];
  const fResPartEntry& entry = m_tables.parts[r.part];
  fResPartTables& t = record.tables;
  bool compressed = fResOverlayCompression(m_header.flags) != 0;
  const char* what = nullptr;
  if (!fResBindPartTables(t, entry, m_header.bigEndian, compressed, m_header.symbolCount, &what)) {
    FailRead(what);
    return kResStepFailed;
  }
  uint64_t size = AsyncFileGetSize(r.file);
  const fResSegmentEntry* segment = compressed ? &t.segments[0] : nullptr;
  if (segment && !fResSegmentInFile(*segment, 0, t.plainBytes, size)) {
    FailRead("the blocks' segment runs past the end of their file");
    return kResStepFailed;
  }
  if (!segment && r.position + t.plainBytes > size) {
    FailRead("blocks run past the end of their file");
    return kResStepFailed;
  }
  if (!AllocatePlainBlocks(r.part, record)) {
    FailRead("no memory for the part's blocks");
    return kResStepFailed;
  }
  if (segment && segment->storedLength) {
    FileSegment installed = fResSegmentOnFile(*segment);
    AsyncFileSetSegments(r.file, &installed, 1);
  }
  if (segment) FileSeek64(r.file, segment->storedOffset, kFileBegin);
  // One read for every plain block: the kernel puts the bytes in place.
  if (t.plainBytes) FileRead(r.file, record.plainMemory, t.plainBytes, 0);
  if (record.plainMemory) AddressPlainBlocks(r.part, record);
  if (segment && segment->storedLength) {
    AsyncFileSetSegments(r.file, nullptr, 0);  // the read above keeps its own copy
    FileSeek64(r.file, int64_t(uint64_t(segment->storedOffset) + segment->storedLength), kFileBegin);
  }
  r.position += t.plainBytes;
  if (!fResReadPartSharedBlocks(*this, r.part, record, r.file, r.position, &what)) {
    FailRead(what);
    return kResStepFailed;
  }
  return WaitThen(kStepPartBlocks);
}

// Where the plain blocks go: one allocation (from the part's heap when it has
// one), groups and blocks in stream order, each block at its group's
// alignment. Blocks whose sizes keep the alignment lie exactly as the stream
// holds them; otherwise the read lands them early and StepPartBlocks moves
// them up. Sizing and addressing are two walks so that the read can start
// between them.
bool fResOverlayData::AllocatePlainBlocks(uint32_t part, fResPartRecord& record) {
  const fResPartEntry& entry = m_tables.parts[part];
  const fResPartTables& t = record.tables;
  uint32_t largest = 15;
  for (uint32_t g = 0; g < entry.plainGroupCount; ++g) largest = std::max(largest, PlainMask(t.groups[g]));
  const size_t alignment = size_t(largest) + 1;
  // Sizes that are all multiples of the largest alignment need no padding:
  // the blocks lie as the stream holds them.
  uint64_t end = t.plainBytes;
  if (t.plainSizeBits & largest) {
    end = 0;
    const fResBlockEntry* b = t.blocks;
    for (uint32_t g = 0; g < entry.plainGroupCount; ++g) {
      const uint64_t mask = PlainMask(t.groups[g]);
      for (const fResBlockEntry* last = b + t.groups[g].blockCount; b != last; ++b)
        if (b->size) end = ((end + mask) & ~mask) + b->size;
    }
  }
  m_read->spreadPlain = false;
  if (end == 0) return true;
  if (end > 0x7FFFFFF0u) return false;
  fHeap* heap = PartHeap(part);
  void* memory = heap ? heap->Allocate(alignment, size_t(end), kAllocNoSmallBlock) : MemAllocAligned(alignment, size_t(end));
  record.plainMemory = static_cast<uint8_t*>(memory);
  m_read->spreadPlain = end != t.plainBytes;
  return memory != nullptr;
}

void fResOverlayData::AddressPlainBlocks(uint32_t part, fResPartRecord& record) {
  const fResPartEntry& entry = m_tables.parts[part];
  fResPartTables& t = record.tables;
  uintptr_t at = uintptr_t(record.plainMemory);
  fResBlockEntry* b = t.blocks;
  for (uint32_t g = 0; g < entry.plainGroupCount; ++g) {
    const uintptr_t mask = PlainMask(t.groups[g]);
    for (fResBlockEntry* last = b + t.groups[g].blockCount; b != last; ++b) {
      if (!b->size) continue;
      at = (at + mask) & ~mask;
      b->address = fAddressWord((void*)at);
      at += b->size;
    }
  }
}

// The plain blocks arrived back to back; a block its alignment puts further
// on moves there, the last first, so no block is overwritten before it moved.
int32_t fResOverlayData::StepPartBlocks() {
  fResPartRecord& record = *m_parts[m_read->part];
  fResPartTables& t = record.tables;
  if (m_read->spreadPlain) {
    const fResPartEntry& entry = m_tables.parts[m_read->part];
    uint32_t blocks = 0;
    for (uint32_t g = 0; g < entry.plainGroupCount; ++g) blocks += t.groups[g].blockCount;
    uint32_t streamed = t.plainBytes;
    for (uint32_t i = blocks; i-- > 0;) {
      const fResBlockEntry& b = t.blocks[i];
      if (b.size == 0) continue;
      streamed -= b.size;
      uint8_t* to = static_cast<uint8_t*>(fAddressOf(b.address));
      if (to != record.plainMemory + streamed) std::memmove(to, record.plainMemory + streamed, b.size);
    }
    m_read->spreadPlain = false;
  }
  return StepPartDone();
}

int32_t fResOverlayData::StepPartDone() {
  fResOverlayReadState& r = *m_read;
  uint32_t part = r.part;
  fResPartRecord& record = *m_parts[part];
  const char* what = nullptr;
  if (!FinaliseStructuredData_RL(part, record, &what) ||
      !fResStartPartObjects(*this, part, record, r.file, r.position, &what)) {
    FailRead(what);
    return kResStepFailed;
  }
  r.step = kStepPartObjects;
  return kResStepGoOn;
}

int32_t fResOverlayData::StepPartObjects() {
  fResPartRecord& record = *m_parts[m_read->part];
  const char* what = nullptr;
  int32_t result = fResRunPartObjects(*this, record, &what);
  // Out of budget: the next tick goes on where this one stopped.
  if (result == kResStepGoOn) return kResStepWait;
  if (result == kResStepFailed) {
    FailRead(what ? what : "the part's resources cannot be read");
    return kResStepFailed;
  }
  record.state = kOverlayRead;
  DestroyReadState();
  return kResStepDone;
}

bool fResOverlayData::FinaliseStructuredData_RL(uint32_t part, fResPartRecord& record, const char** what) {
  if (part == m_header.staticPart)
    for (uint32_t i = 0; i < m_header.symbolCount; ++i)
      m_symbols[i] = fResOverlaySymbol{{this, 2, m_symbols[i].handles}, nullptr, nullptr};
  const fResPartEntry& entry = m_tables.parts[part];
  fResPartTables& t = record.tables;
  if (entry.definitionCount) {
    record.definitions =
        static_cast<fResDefinitionLink*>(MemAlloc(sizeof(fResDefinitionLink) * entry.definitionCount));
    if (!record.definitions) {
      *what = "the part's data cannot be finalised";
      return false;
    }
    record.definitionCount = entry.definitionCount;
    for (uint32_t i = 0; i < entry.definitionCount; ++i) {
      const fResDefinitionEntry& d = t.definitions[i];
      fResOverlaySymbol* symbol = &m_symbols[d.symbol];
      uintptr_t base = d.block == 0xFFFFFFFFu ? 0 : t.blocks[d.block].address;
      uintptr_t address = base ? base + d.offset : 0;
      fResDefinitionLink& link = record.definitions[i];
      link = {symbol, address, symbol->definitions, nullptr, (address ? kDefinitionUsable : 0) | part};
      if (symbol->definitions) symbol->definitions->previous = &link;
      symbol->definitions = &link;
    }
  }
  return fResLinkReadPart(*this, part, record, what);
}

int32_t fResOverlayData::StepDebugRead() {
  fResOverlayReadState& r = *m_read;
  uint32_t size = 0;
  if (!fResDebugFileSize(m_header, m_extension, size) || size > AsyncFileGetSize(r.file)) {
    FailRead("the debug file is shorter than its tables");
    return kResStepFailed;
  }
  m_debugData = static_cast<uint8_t*>(MemAlloc(size + 4));
  if (!m_debugData) {
    FailRead("no memory for the debug tables");
    return kResStepFailed;
  }
  m_debugSize = size;
  FileSeek(r.file, 0);
  FileRead(r.file, m_debugData, size, 0);
  return WaitThen(kStepDebugDone);
}

int32_t fResOverlayData::StepDebugDone() {
  if (m_header.bigEndian) fResSwapDebugTables(m_debugData, m_header, m_extension);
  m_hasDebug = 1;
  DestroyReadState();
  return kResStepDone;
}

// ---- after the reads: children, completion, unloading ----

void fResOverlayData::OnHeaderRead(fResLoaderState& loader) {
  if (!m_children || m_header.childCount == 0 || m_childrenToCreate != m_header.childCount) return;
  m_childrenToCreate = 0;
  // A child's name is the parent's folder followed by the child name.
  int32_t slash = -1;
  for (uint32_t i = 0; i < m_name.Length(); ++i)
    if (m_name[i] == '\\' || m_name[i] == '/') slash = int32_t(i);
  fString folder = m_name.SubstringCopy(0, uint32_t(slash + 1));
  for (uint32_t i = 0; i < m_header.childCount; ++i) {
    fResOverlay* child = fResCreateOverlay(folder + m_tables.String(m_tables.children[i]), m_ownerSource);
    if (!child) continue;
    m_children[i] = child;
    fResOverlayData* data = child->m_data;
    data->m_groupName = m_groupName;
    data->m_groupHash = m_groupHash;
    fResSymbolSource* watched = m_ownerSource ? m_ownerSource : child;
    watched->AddWatcher(&child->m_selfWatch);
    data->AddChildUse(m_tag, loader);
  }
}

void fResOverlayData::MarkRead() {
  if (m_state == kOverlayReading) m_state = kOverlayRead;
}

void fResOverlayData::CompletePartRecord(uint32_t part) {
  fResPartRecord* record = PartRecord(part);
  if (!record || record->state < kOverlayRead) return;
  record->state = kOverlayLoaded;
  for (uint32_t i = 0; i < record->definitionCount; ++i) {
    fResOverlaySymbol* symbol = record->definitions[i].symbol;
    if (symbol->data >= 4) continue;
    symbol->data = FirstUsableDefinition(symbol, symbol->data);
  }
  fResPublishPartSymbols(*this, *record);
}

void fResOverlayData::CompleteHeader() {
  if (m_header.partCount) CompletePartRecord(m_header.staticPart);
  m_state = kOverlayLoaded;
  if (m_owner) m_owner->NotifyWatchers();
  for (uint32_t i = 0; m_children && i < m_header.childCount; ++i) {
    fResOverlay* child = m_children[i];
    if (child && child->m_data->m_state == kOverlayReading) {
      child->m_data->m_state = kOverlayRead;
      child->m_data->CompleteHeader();
    }
  }
  fResBindExternalReferences(*this);
  // Every load went while the header was read: the unload comes next.
  if (m_loadCount + m_childUse == 0) MarkDirtyHeld();
}

void fResOverlayData::CompletePart(uint32_t part) {
  if (part == kResPartDebug) return;
  if (part == kResPartStatic) {
    if (m_state == kOverlayRead) CompleteHeader();
    return;
  }
  if (m_state != kOverlayRead && m_state != kOverlayLoaded) return;
  CompletePartRecord(part);
  RebindAllHandles();
}

void fResOverlayData::RebindAllHandles() {
  if (!m_owner) return;
  m_owner->QueueRebind();
  m_owner->NotifyWatchers();
}

void fResOverlayData::UnlinkPartSymbols(uint32_t part) {
  fResPartRecord* record = PartRecord(part);
  if (!record) return;
  for (uint32_t i = 0; i < record->definitionCount; ++i) {
    fResDefinitionLink& link = record->definitions[i];
    link.word &= ~kDefinitionUsable;
    fResOverlaySymbol* symbol = link.symbol;
    if (symbol->data != link.address && symbol->data >= 4) continue;
    symbol->data = FirstUsableDefinition(symbol, 2);
  }
  fResPublishPartSymbols(*this, *record);
  RebindAllHandles();
}

void fResOverlayData::UnloadPart(uint32_t part) {
  if (part == kResPartStatic) {
    if (m_state == kOverlayUnloadQueued) UnloadEverything();
  } else if (part == kResPartDebug) {
    MemFree(m_debugData);
    m_debugData = nullptr;
    m_hasDebug = 0;
  } else if (part < m_header.partCount && part != m_header.staticPart && PartRecord(part)) {
    UnloadOnePart(part);
    RebindAllHandles();
  }
}

fResPartRecord* fResOverlayData::PartRecord(uint32_t part) const {
  if (!m_parts || part >= m_header.partCount) return nullptr;
  return m_parts[part];
}

void fResOverlayData::UnloadOnePart(uint32_t part) {
  fResPartRecord* record = PartRecord(part);
  if (!record) return;
  // The types hear of a part's definitions first, while its data is whole; a
  // read that failed defined nothing they were told of.
  if (record->state >= kOverlayRead)
    for (uint32_t i = 0; i < record->definitionCount; ++i) {
      const fResDefinitionLink& link = record->definitions[i];
      if (fResType* type = BoundType(m_tables.symbols[link.symbol - m_symbols].type))
        type->OnEntryReleased(reinterpret_cast<void*>(link.address));
    }
  fResUnloadPartLinks(*this, part, *record);
  for (uint32_t i = 0; i < record->definitionCount; ++i) {
    fResDefinitionLink& link = record->definitions[i];
    if (link.previous) link.previous->next = link.next;
    else link.symbol->definitions = link.next;
    if (link.next) link.next->previous = link.previous;
    fResOverlaySymbol* symbol = link.symbol;
    if (symbol->data == link.address || symbol->data < 4) {
      symbol->data = FirstUsableDefinition(symbol, 2);
    }
  }
  fResPublishPartSymbols(*this, *record);
  MemFree(record->definitions);
  // The plain blocks go together; the shared ones were given back above.
  MemFree(record->plainMemory);
  MemFree(record->tables.buffer);
  delete record;
  m_parts[part] = nullptr;
  DestroyPartHeaps(false);
}

uint32_t fResOverlayData::PartSizeEstimate(uint32_t part) const {
  if (!m_tablesBlock || part >= m_header.partCount) return 0;
  // The part's blocks span its address range (counted in words with a
  // stream map), rounded up to whole units.
  const fResPartEntry& entry = m_tables.parts[part];
  uint64_t span = entry.highAddress > entry.lowAddress ? entry.highAddress - entry.lowAddress : 0;
  if (m_header.flags & kOverlayStreamMap) span *= 4;
  span = (span + kPartSizeUnit - 1) / kPartSizeUnit * kPartSizeUnit;
  return span > kPartSizeMost ? kPartSizeMost : uint32_t(span);
}

fHeap* fResOverlayData::PartHeap(uint32_t part) const {
  return part < m_partHeapCount ? m_partHeaps[part] : nullptr;
}

bool fResOverlayData::MakePartHeap(uint32_t part, uint32_t size) {
  if (PartHeap(part)) return true;
  if (part >= m_partHeapCount) {
    uint32_t count = m_header.partCount + 1 > part + 1 ? m_header.partCount + 1 : part + 1;
    auto* grown = static_cast<fHeap**>(MemAlloc(sizeof(fHeap*) * count));
    if (!grown) return false;
    for (uint32_t i = 0; i < count; ++i) grown[i] = i < m_partHeapCount ? m_partHeaps[i] : nullptr;
    MemFree(m_partHeaps);
    m_partHeaps = grown;
    m_partHeapCount = count;
  }
  fHeap* heap = new (std::nothrow) fHeap(size, nullptr, kPartHeapFlags);
  if (heap && heap->Core().SegmentCount() == 0) {
    delete heap;  // no address space for it
    heap = nullptr;
  }
  m_partHeaps[part] = heap;
  return heap != nullptr;
}

// Empty heaps go at every part unload; the part being read keeps its heap,
// which its resource objects still prepare on.
void fResOverlayData::DestroyPartHeaps(bool evenHolding) {
  for (uint32_t i = 0; i < m_partHeapCount; ++i) {
    fHeap* heap = m_partHeaps[i];
    if (!heap || (m_read && m_read->part == i) || (!evenHolding && !HeapHoldsNothing(heap))) continue;
    m_partHeaps[i] = nullptr;
    delete heap;
  }
}

void fResOverlayData::MoveHandlesOff(fResSymbolRecord* record) {
  // Each handle looks itself up again; the data is no longer loaded, so an
  // answer can only come from elsewhere.
  while (fResHandle* handle = record->handles) {
    handle->LookUpAndMove();
    if (handle->Record() == record) handle->MoveTo(&fResNullResource);
    handle->NotifyObservers();
  }
}

void fResOverlayData::FreeTables() {
  MemFree(m_strings);
  MemFree(m_tablesBlock);
  MemFree(m_boundTypes);
  MemFree(m_symbols);
  MemFree(m_children);
  MemFree(m_parts);
  MemFree(m_streamMap);
  MemFree(m_debugData);
  m_strings = nullptr;
  m_tablesBlock = nullptr;
  m_boundTypes = nullptr;
  m_symbols = nullptr;
  m_children = nullptr;
  m_parts = nullptr;
  m_streamMap = nullptr;
  m_debugData = nullptr;
  m_streamMapCount = 0;
  m_hasDebug = 0;
  m_tables = {};
}

void fResOverlayData::UnloadEverything() {
  AddRef();
  m_state = kOverlayNotLoaded;
  ReleaseChildren();
  if (m_parts) {
    for (uint32_t p = 0; p < m_header.partCount; ++p)
      if (p != m_header.staticPart) UnloadOnePart(p);
    UnloadOnePart(m_header.staticPart);
  }
  if (m_symbols)
    for (uint32_t i = 0; i < m_header.symbolCount; ++i) MoveHandlesOff(&m_symbols[i]);
  FreeTables();
  m_header = {};
  m_childrenToCreate = 0;
  if (m_loadRef) {
    m_loadRef = false;
    DropOwnerRef();
  }
  if (m_unloadRef) {
    m_unloadRef = false;
    DropOwnerRef();
  }
  Release();
}

void fResOverlayData::ForgetType(fResType* type) {
  for (uint32_t i = 0; m_boundTypes && i < m_header.typeCount; ++i)
    if (m_boundTypes[i] == type) m_boundTypes[i] = nullptr;
}

// ---- lookups ----

uint32_t fResOverlayData::FindPart(const char* name) const {
  if (!m_tablesBlock || !name) return kResPartNone;
  for (uint32_t p = 0; p < m_header.partCount; ++p)
    if (EqualNoCase(m_tables.PartName(p), name)) return p;
  return kResPartNone;
}

fResSymbolRecord* fResOverlayData::Find(const char* name, const char* extension, uint32_t hash) {
  fResSymbolRecord* own = nullptr;
  if (m_state == kOverlayLoaded && m_boundTypes) {
    for (uint32_t t = 0; t < m_header.typeCount && !own; ++t) {
      fResType* type = m_boundTypes[t];
      if (!type || std::strcmp(type->Extension().CStr(), extension) != 0) continue;
      // The symbols of a type are sorted by name hash.
      uint32_t low = m_tables.types[t].firstSymbol, high = low + m_tables.types[t].symbolCount;
      while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (m_tables.symbols[mid].hash < hash) low = mid + 1;
        else high = mid;
      }
      if (low < m_tables.types[t].firstSymbol + m_tables.types[t].symbolCount && m_tables.symbols[low].hash == hash)
        own = &m_symbols[low];
      break;
    }
    if (own && IsLoadedWord(own->data)) return own;
  }
  fResSymbolRecord* firstChild = nullptr;
  for (uint32_t i = 0; m_children && i < m_header.childCount; ++i) {
    fResSymbolRecord* found = m_children[i] ? m_children[i]->Find(name, extension, hash) : nullptr;
    if (!found) continue;
    if (IsLoadedWord(found->data)) return found;
    if (!firstChild) firstChild = found;
  }
  return own ? own : firstChild;
}

// ---- auxiliary files ----

bool fResOverlayData::AuxFilePath(uint32_t symbol, const char* auxName, fString& out, uint32_t* valueOut) const {
  if (!m_tablesBlock || symbol >= m_header.symbolCount || !auxName) return false;
  for (uint32_t i = 0; i < m_header.auxCount; ++i) {
    const fResAuxEntry& aux = m_tables.aux[i];
    if (aux.symbol != symbol || !EqualNoCase(m_tables.String(aux.name), auxName)) continue;
    const fResSymbolEntry& entry = m_tables.symbols[symbol];
    fResType* type = BoundType(entry.type);
    // The resource's qualified name with every ':' as '_'.
    fString qualified(m_tables.String(entry.name));
    qualified += '_';
    if (type) qualified += type->Extension();
    fString base = (g_fResManager ? g_fResManager->AuxFolderPath() : fString()) + m_name;
    out = fResAuxFileName(base, qualified, fString(m_tables.String(aux.name)), 256,
                          (m_header.flags & kOverlaySplitAux) != 0);
    if (valueOut) *valueOut = aux.value;
    return true;
  }
  return false;
}

bool fResOverlayData::AuxFilePathOfRecord(const fResSymbolRecord* record, const char* auxName, fString& out,
                                          uint32_t* valueOut) const {
  if (!m_symbols || record < m_symbols || record >= m_symbols + m_header.symbolCount) return false;
  return AuxFilePath(uint32_t(static_cast<const fResOverlaySymbol*>(record) - m_symbols), auxName, out, valueOut);
}

bool fResOverlayData::AuxFilePathOfName(const char* name, const fResType* type, const char* auxName, fString& out,
                                        uint32_t* valueOut) const {
  if (!m_tablesBlock || !name) return false;
  // The name's letters are not folded here.
  uint32_t hash = HashDjb2(name);
  for (uint32_t i = 0; i < m_header.symbolCount; ++i)
    if (m_tables.symbols[i].hash == hash && BoundType(m_tables.symbols[i].type) == type)
      return AuxFilePath(i, auxName, out, valueOut);
  return false;
}

// ---- the overlay ----

fResOverlay::fResOverlay(const fString& name, fResSymbolSource* ownerSource) {
  m_selfWatch.owner = this;
  m_data = new fResOverlayData(this, name, ownerSource, g_fResManager->m_loader);
}

fResOverlay::~fResOverlay() {
  fResPlainLock hold;
  fResOverlayRegistry::Remove(m_data->m_name, this);
  m_selfWatch.Unlink();
  DetachAllHandles();
  m_data->m_owner = nullptr;
  m_data->Release();
}

fResOverlay* fResCreateOverlay(const fString& name, fResSymbolSource* ownerSource) {
  if (!g_fResManager) return nullptr;
  fString key = CanonicalisePathStrict(name.ToLower());
  fResPlainLock hold;
  if (fResRegisteredOverlay* found = fResOverlayRegistry::Find(key, ownerSource)) {
    fResOverlay* overlay = static_cast<fResOverlay*>(found);
    overlay->AddRef();
    return overlay;
  }
  fResOverlay* overlay = new fResOverlay(key, ownerSource);
  fResOverlayRegistry::Add(key, overlay, ownerSource);
  return overlay;
}

bool fResOverlay::Load(const fString& tag, float delaySeconds) {
  if (!g_fResManager) return false;
  g_fResManager->Lock();
  if (!m_selfWatch.InList()) AddWatcher(&m_selfWatch);
  uint64_t due = delaySeconds >= 0 ? GetTimeMs() + uint64_t(delaySeconds * 1000.0f) : kResNoDueKey;
  m_data->RequestLoad(tag, due);
  g_fResManager->Unlock();
  return true;
}

bool fResOverlay::Unload() {
  if (!g_fResManager) return false;
  g_fResManager->Lock();
  bool stopped = m_data->RequestUnload();
  if (stopped) m_selfWatch.Unlink();
  g_fResManager->Unlock();
  return stopped;
}

bool fResOverlay::LoadDebugData() {
  if (!g_fResManager) return false;
  g_fResManager->Lock();
  bool queued = false;
  if (m_data->m_state == kOverlayLoaded && !m_data->m_hasDebug) {
    fResLoadRequest* request = fResLoaderState::NewRequest(m_data, kResPartDebug, m_data->m_tag, GetTimeMs(), 0);
    if (request) {
      g_fResManager->m_loader->DeferRequest(request);
      queued = true;
    }
  }
  g_fResManager->Unlock();
  return queued && m_data->m_hasDebug;
}

bool fResOverlay::UnloadDebugData() {
  if (!g_fResManager) return false;
  g_fResManager->Lock();
  bool had = m_data->m_hasDebug;
  if (had)
    if (fResLoadRequest* request = fResLoaderState::NewRequest(m_data, kResPartDebug, fString(), 0, 0))
      g_fResManager->m_loader->QueueUnload(request);
  g_fResManager->Unlock();
  return had;
}

int64_t fResOverlayData::DataExtent(const fResSymbolRecord* record) const {
  if (!record) return -1;
  if (record->owner != this) {
    for (uint32_t i = 0; m_children && i < m_header.childCount; ++i) {
      int64_t extent = m_children[i] ? m_children[i]->DataExtent(record) : -1;
      if (extent >= 0) return extent;
    }
    return -1;
  }
  uintptr_t address = record->data;
  if (!IsLoadedWord(address) || !m_tablesBlock) return -1;
  for (uint32_t p = 0; p < m_header.partCount; ++p) {
    fResPartRecord* part = PartRecord(p);
    if (!part || part->state < kOverlayRead || !part->tables.blocks) continue;
    for (uint32_t b = 0; b < m_tables.parts[p].blockCount; ++b) {
      const fResBlockEntry& block = part->tables.blocks[b];
      uintptr_t start = block.address, end = start + block.size;
      if (start && address >= start && address < end) return int64_t(end - address);
    }
  }
  return -1;
}

int64_t fResOverlayData::AddressExtent(uintptr_t address) const {
  if (!address || !m_tablesBlock) return -1;
  for (uint32_t p = 0; p < m_header.partCount; ++p) {
    fResPartRecord* part = PartRecord(p);
    // A part's own objects are built while it is still being read.
    if (!part || part->state < kOverlayReading || !part->tables.blocks) continue;
    for (uint32_t b = 0; b < m_tables.parts[p].blockCount; ++b) {
      const fResBlockEntry& block = part->tables.blocks[b];
      uintptr_t start = block.address, end = start + block.size;
      if (start && address >= start && address < end) return int64_t(end - address);
    }
  }
  for (uint32_t i = 0; m_children && i < m_header.childCount; ++i)
    if (int64_t extent = m_children[i] ? m_children[i]->Data()->AddressExtent(address) : -1; extent >= 0) return extent;
  return -1;
}

int64_t fResOverlayData::UsableSizeAt(uintptr_t address) const {
  if (!address || !m_tablesBlock) return -1;
  int64_t atEnd = -1;
  for (uint32_t p = 0; p < m_header.partCount; ++p) {
    fResPartRecord* part = PartRecord(p);
    if (!part || part->state < kOverlayReading || !part->tables.blocks) continue;
    const fResPartEntry& entry = m_tables.parts[p];
    uint32_t plainBlocks = 0;
    for (uint32_t g = 0; g < entry.plainGroupCount; ++g) plainBlocks += part->tables.groups[g].blockCount;
    for (uint32_t b = 0; b < entry.blockCount; ++b) {
      const fResBlockEntry& block = part->tables.blocks[b];
      uintptr_t start = uintptr_t(fAddressOf(block.address));
      uintptr_t end = start + block.size;
      if (!start || address < start || address > end) continue;
      // A zero-size resource may sit at its block's end, where the next block
      // can begin: a block that holds the address inside wins.
      if (address == end) {
        atEnd = 0;
        continue;
      }
      // Each shared block is its own allocation; the plain blocks share one.
      bool startsAllocation = address == start && (b >= plainBlocks || address == uintptr_t(part->plainMemory));
      return startsAllocation ? int64_t(MemSize(reinterpret_cast<const void*>(address))) : int64_t(end - address);
    }
  }
  return atEnd;
}

bool fResOverlayData::HoldsResource(uintptr_t address, const fResType* type) const {
  if (!address || !type || !m_tablesBlock || !m_symbols) return false;
  for (uint32_t p = 0; p < m_header.partCount; ++p) {
    fResPartRecord* part = PartRecord(p);
    if (!part || part->state < kOverlayReading) continue;
    for (uint32_t d = 0; d < part->definitionCount; ++d) {
      const fResDefinitionLink& definition = part->definitions[d];
      // A resource its loader has not built (or no loader ever will) is none.
      if (definition.address != address || !definition.symbol || !(definition.word & kDefinitionUsable)) continue;
      uint32_t index = uint32_t(definition.symbol - m_symbols);
      if (index < m_header.symbolCount && m_tables.symbols[index].type < m_header.typeCount &&
          BoundType(m_tables.symbols[index].type) == type)
        return true;
    }
  }
  for (uint32_t i = 0; m_children && i < m_header.childCount; ++i)
    if (m_children[i] && m_children[i]->Data()->HoldsResource(address, type)) return true;
  return false;
}

int64_t fResDataUsableSize(const void* data) {
  fResPlainLock hold;
  return fResOverlayRegistry::DataUsableSize(data);
}

fResSymbolRecord* fResOverlay::Find(const char* name, const char* extension, uint32_t hash) {
  return m_data->Find(name, extension, hash);
}

void fResOverlay::VisitOverlays(fResVisitor* visitor) {
  if (m_data->m_state != kOverlayLoaded) return;
  visitor->Visit(m_data);
  for (uint32_t i = 0; m_data->m_children && i < m_data->m_header.childCount; ++i)
    if (m_data->m_children[i]) m_data->m_children[i]->VisitOverlays(visitor);
}

void fResOverlay::EnumerateResources(fResVisitor* visitor, const char* partFilter) {
  fResOverlayData& d = *m_data;
  if (d.m_state == kOverlayLoaded) {
    uint32_t part = partFilter ? d.FindPart(partFilter) : kResPartNone;
    fResPartRecord* record = part != kResPartNone ? d.PartRecord(part) : nullptr;
    auto visit = [&](uint32_t s) {
      const fResSymbolEntry& symbol = d.m_tables.symbols[s];
      fResType* type = d.BoundType(symbol.type);
      visitor->VisitResource(d.m_tables.String(symbol.name), type ? type->Extension().CStr() : "",
                             reinterpret_cast<void*>(d.m_symbols[s].data & ~uintptr_t(3)), type);
    };
    if (!partFilter) {
      for (uint32_t s = 0; s < d.m_header.symbolCount && visitor->m_continue; ++s) visit(s);
    } else if (record) {
      for (uint32_t i = 0; i < record->definitionCount && visitor->m_continue; ++i)
        visit(uint32_t(record->definitions[i].symbol - d.m_symbols));
    }
  }
  for (uint32_t i = 0; d.m_children && i < d.m_header.childCount; ++i)
    if (d.m_children[i]) d.m_children[i]->EnumerateResources(visitor, partFilter);
}

void fResOverlay::VisitNames(fResVisitor* visitor) { visitor->VisitName(m_data->m_name.CStr()); }

int32_t fResOverlay::GetMemoryUse(const char* partName, uint32_t* sharedOut, uint32_t* flagsOut) {
  int32_t total = 0;
  uint32_t shared = 0, flags = 0;
  for (uint32_t i = 0; m_data->m_children && i < m_data->m_header.childCount; ++i) {
    if (!m_data->m_children[i]) continue;
    uint32_t s = 0, f = 0;
    int32_t answer = m_data->m_children[i]->GetMemoryUse(partName, &s, &f);
    if (answer != -1) total += answer;
    shared += s;
    flags |= f;
  }
  if (sharedOut) *sharedOut = shared;
  if (flagsOut) *flagsOut = flags;
  return total == 0 ? -1 : total;
}

bool fResOverlay::LoadPart(const char* partName, const fString& tag, float delaySeconds, int32_t size) {
  if (!g_fResManager) return false;
  g_fResManager->Lock();
  bool answer = false;
  uint32_t part = m_data->FindPart(partName);
  if (part != kResPartNone) {
    uint64_t due = delaySeconds >= 0 ? GetTimeMs() + uint64_t(delaySeconds * 1000.0f) : m_data->m_dueKey;
    uint32_t extra = size == -2 ? m_data->PartSizeEstimate(part) : 0;
    fResLoadRequest* request = fResLoaderState::NewRequest(m_data, part, tag, due, extra);
    if (request) {
      g_fResManager->m_loader->DeferRequest(request);
      answer = true;
    }
  } else {
    for (uint32_t i = 0; m_data->m_children && i < m_data->m_header.childCount; ++i)
      if (m_data->m_children[i] && m_data->m_children[i]->LoadPart(partName, tag, delaySeconds, size)) answer = true;
  }
  g_fResManager->Unlock();
  return answer;
}

bool fResOverlay::UnloadPart(const char* partName) {
  if (!g_fResManager) return false;
  fResPlainLock hold;
  uint32_t part = m_data->FindPart(partName);
  if (part != kResPartNone) {
    if (!m_data->PartRecord(part) || part == m_data->m_header.staticPart) return false;
    fResLoadRequest* request = fResLoaderState::NewRequest(m_data, part, fString(), 0, 0);
    if (request) g_fResManager->m_loader->QueuePartUnload(request);
    return request != nullptr;
  }
  bool answer = false;
  for (uint32_t i = 0; m_data->m_children && i < m_data->m_header.childCount; ++i)
    if (m_data->m_children[i] && m_data->m_children[i]->UnloadPart(partName)) answer = true;
  return answer;
}

bool fResOverlay::IsPartLoaded(const char* partName) {
  uint32_t part = m_data->FindPart(partName);
  fResPartRecord* record = part != kResPartNone ? m_data->PartRecord(part) : nullptr;
  if (record && record->state == kOverlayLoaded) return true;
  for (uint32_t i = 0; m_data->m_children && i < m_data->m_header.childCount; ++i)
    if (m_data->m_children[i] && m_data->m_children[i]->IsPartLoaded(partName)) return true;
  return false;
}

bool fResOverlay::ContainsPart(const char* partName) {
  if (m_data->FindPart(partName) != kResPartNone) return true;
  for (uint32_t i = 0; m_data->m_children && i < m_data->m_header.childCount; ++i)
    if (m_data->m_children[i] && m_data->m_children[i]->ContainsPart(partName)) return true;
  return false;
}

void fResOverlay::VisitParts(fResVisitor* visitor) {
  for (uint32_t p = 0; m_data->HasTables() && p < m_data->m_header.partCount && visitor->m_continue; ++p)
    visitor->Visit(m_data->m_tables.PartName(p));
  if (!visitor->VisitAny(nullptr)) return;
  for (uint32_t i = 0; m_data->m_children && i < m_data->m_header.childCount; ++i)
    if (m_data->m_children[i]) m_data->m_children[i]->VisitParts(visitor);
}

void fResOverlay::VisitChildren(fResVisitor* visitor) {
  for (uint32_t i = 0; m_data->m_children && i < m_data->m_header.childCount; ++i)
    if (m_data->m_children[i]) visitor->Visit(m_data->m_children[i]);
}

void fResOverlay::ForgetType(fResType* type) { m_data->ForgetType(type); }

void fResOverlay::ReleaseForShutdown() {
  AddRef();
  m_data->AddRef();
  m_data->m_loadCount = m_data->m_childUse = 0;
  m_selfWatch.Unlink();
  m_data->UnloadEverything();
  m_data->Release();
  // The unload dropped the loader's references. One user's reference goes
  // too, unless the loader's were the last (an overlay its users released
  // while it was loaded): then only the guard above is left.
  if (m_refCount > 1) Release();
  Release();
}
