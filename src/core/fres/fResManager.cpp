// The resource manager, its counted lock and the loader. Requests start in
// due-key order (smallest first, queue order among equals); one tick runs at
// most one read step chain of the overlay on top of the processing stack.
// Everything here runs on the thread holding the manager lock.
#include "core/fres/fResManager.h"

#include <cstdlib>
#include <initializer_list>

#include "core/files/fFileSystem.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResNames.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fThread.h"

fResManager* g_fResManager = nullptr;
fResSharedBlockTable* g_fResSharedBlocks = nullptr;
// File-system starts made by fResInitialise, all undone by fResShutdown.
static int32_t s_fileSystemStarts = 0;

fResLoadTarget::~fResLoadTarget() { m_dirtyLink.Unlink(); }

bool fResIoWait::AnyPending() const {
  for (const volatile uint8_t* flag : pending)
    if (__atomic_load_n(flag, __ATOMIC_ACQUIRE)) return true;
  return false;
}

// ---- loader state ----

fResLoaderState::~fResLoaderState() {
  for (fResList* list : {&m_queue, &m_finished, &m_unloads, &m_deferred, &m_partUnloads})
    while (fResLink* link = list->First()) DestroyRequest(link->Owner<fResLoadRequest>());
  if (m_current) DestroyRequest(m_current);
  while (m_processing.First()) PopProcessing();
  while (fResLink* link = m_dirty.First()) link->Unlink();
}

fResLoadRequest* fResLoaderState::NewRequest(fResLoadTarget* target, uint32_t part, const fString& tag,
                                             uint64_t dueKey, uint32_t extra) {
  fResLoadRequest* request = new fResLoadRequest{target, part, tag, 0, dueKey, extra, {}, nullptr};
  if (!request) return nullptr;
  request->link.owner = request;
  request->self = request;
  target->AddRef();
  return request;
}

void fResLoaderState::DestroyRequest(fResLoadRequest* request) {
  request->link.Unlink();
  request->target->Release();
  delete request;
}

void fResLoaderState::QueueRequest(fResLoadRequest* request) {
  m_queue.Append(&request->link);
  RecomputeFlags();
}

void fResLoaderState::DeferRequest(fResLoadRequest* request) { m_deferred.Append(&request->link); }
void fResLoaderState::QueuePartUnload(fResLoadRequest* request) { m_partUnloads.Append(&request->link); }

void fResLoaderState::QueueUnload(fResLoadRequest* request) {
  m_unloads.Append(&request->link);
  RecomputeFlags();
}

fResLoadRequest* fResLoaderState::FindRequest(fResList& list, fResLoadTarget* target, uint32_t part) {
  for (fResLink* link = list.First(); link; link = fResList::Next(link)) {
    fResLoadRequest* request = link->Owner<fResLoadRequest>();
    if (request->target == target && request->part == part) return request;
  }
  return nullptr;
}

void fResLoaderState::MarkDirty(fResLoadTarget* target) {
  target->m_dirtyLink.Unlink();
  fResLink* at = m_dirty.Tail();
  for (fResLink* link = m_dirty.First(); link; link = fResList::Next(link))
    if (link->Owner<fResLoadTarget>()->m_dueKey > target->m_dueKey) {
      at = link;
      break;
    }
  fResList::InsertBefore(at, &target->m_dirtyLink);
}

bool fResLoaderState::PushProcessing(fResLoadTarget* target) {
  fResLink* node = static_cast<fResLink*>(MemAllocAligned(16, sizeof(fResLink)));
  if (!node) return false;
  *node = fResLink{};
  node->owner = target;
  m_processing.Append(node);
  return true;
}

fResLoadTarget* fResLoaderState::TopProcessing() {
  fResLink* top = m_processing.Last();
  return top ? top->Owner<fResLoadTarget>() : nullptr;
}

void fResLoaderState::PopProcessing() {
  if (fResLink* top = m_processing.Last()) {
    top->Unlink();
    MemFree(top);
  }
}

void fResLoaderState::RecomputeFlags() {
  m_busy = (!m_queue.IsEmpty() || m_current) ? 1 : 0;
  m_unloadsPending = m_unloads.IsEmpty() ? 0 : 1;
}

fResLoadRequest* fResLoaderState::TakeNextQueued() {
  fResLoadRequest* best = nullptr;
  for (fResLink* link = m_queue.First(); link; link = fResList::Next(link)) {
    fResLoadRequest* request = link->Owner<fResLoadRequest>();
    if (!best || request->dueKey < best->dueKey) best = request;
  }
  if (best) best->link.Unlink();
  return best;
}

bool fResLoaderState::StartRequest(fResLoadRequest* request) {
  fResLoadTarget* target = request->target;
  if (request->part == kResPartStatic) return target->StartHeaderRead();
  if (request->part == kResPartDebug) return target->StartDebugRead();
  return target->StartPartRead(request);
}

void fResLoaderState::YieldWhileReading() {
  // The I/O workers need the processor more than the polling loop does.
  if (__atomic_load_n(&m_ioWait.inFlight, __ATOMIC_ACQUIRE) || m_ioWait.AnyPending()) SleepSeconds(0);
}

void fResLoaderState::Tick() {
  if (__atomic_load_n(&m_ioWait.inFlight, __ATOMIC_ACQUIRE)) return;
  m_ioWait.counter = 0;
  if (m_ioWait.AnyPending()) return;

  while (!m_current) {
    fResLoadRequest* request = TakeNextQueued();
    if (!request) break;
    // No load monitor is installed, so a failed start is only dropped.
    if (!StartRequest(request)) {
      DestroyRequest(request);
      continue;
    }
    if (!PushProcessing(request->target)) {
      DestroyRequest(request);
      continue;
    }
    m_current = request;
    m_completedInBatch = 0;
  }

  if (m_current && m_processing.First()) {
    fResLoadTarget* target = TopProcessing();
    m_ioWait.Clear();
    int32_t result;
    do {
      result = target->RunStep();
    } while (result == kResStepGoOn);
    if (result == kResStepFailed || result == kResStepDone) {
      PopProcessing();
      if (result == kResStepDone) {
        ++m_completedInBatch;
        if (m_current->part == kResPartStatic) target->OnHeaderRead(*this);
      }
      bool started = false;
      while (!started && m_processing.First()) {
        started = TopProcessing()->StartHeaderRead();
        if (!started) PopProcessing();
      }
      if (!started) {
        fResLoadRequest* request = m_current;
        m_current = nullptr;
        if (m_completedInBatch == 0) {
          DestroyRequest(request);
        } else {
          m_finished.Append(&request->link);
          if (request->part == kResPartStatic) request->target->MarkRead();
        }
      }
    }
  }
  RecomputeFlags();
}

void fResLoaderState::ProcessUnloads() {
  while (fResLink* link = m_unloads.First()) {
    fResLoadRequest* request = link->Owner<fResLoadRequest>();
    link->Unlink();
    request->target->UnloadPart(request->part);
    DestroyRequest(request);
  }
  RecomputeFlags();
}

// Step (a) of a flush: rebinds, load-count transitions, deferred parts.
bool fResLoaderState::RunPreparation() {
  bool did = false;
  fResProcessPendingRebinds();
  while (fResLink* link = m_dirty.First()) {
    link->Unlink();
    if (link->Owner<fResLoadTarget>()->ApplyLoadCountTransition(*this)) did = true;
  }
  while (fResLink* link = m_deferred.First()) {
    link->Unlink();
    m_queue.Append(link);
    did = true;
  }
  RecomputeFlags();
  return did;
}

void fResLoaderState::FinishCompleted() {
  while (fResLink* link = m_finished.First()) {
    fResLoadRequest* request = link->Owner<fResLoadRequest>();
    link->Unlink();
    request->target->CompletePart(request->part);
    DestroyRequest(request);
  }
  while (fResLink* link = m_partUnloads.First()) {
    fResLoadRequest* request = link->Owner<fResLoadRequest>();
    link->Unlink();
    request->target->UnlinkPartSymbols(request->part);
    m_unloads.Append(link);
  }
  RecomputeFlags();
  fResProcessPendingRebinds();
}

void fResLoaderState::RunToIdle() {
  // Completions and part unloads can queue more work (child overlays, the
  // unload list), so the flush goes round until none is left.
  do {
    bool did;
    do {
      did = RunPreparation();
      while (IsBusy()) {
        YieldWhileReading();
        Tick();
        ProcessUnloads();
      }
    } while (did);
    FinishCompleted();
  } while (IsBusy() || !m_dirty.IsEmpty() || !m_deferred.IsEmpty() || !m_finished.IsEmpty() ||
           !m_partUnloads.IsEmpty());
}

// ---- lock object ----

fResManagerLock::fResManagerLock(fResLoaderState* loader) : m_loader(loader) { loader->AddRef(); }

fResManagerLock::~fResManagerLock() { m_loader->Release(); }

void fResManagerLock::Flush() { m_loader->RunToIdle(); }

void fResManagerLock::Drain() {
  Enter();
  while (m_loader->IsBusy()) {
    m_loader->YieldWhileReading();
    m_loader->Tick();
    m_loader->ProcessUnloads();
  }
  Leave();
}

void fResManagerLock::ProcessUnloads() { m_loader->ProcessUnloads(); }

// ---- manager ----

fResManager::fResManager(fResManagerLock* lock, fResLoaderState* loader) : m_lock(lock), m_loader(loader) {
  loader->AddRef();
}

fResManager::~fResManager() {
  if (!m_words[0]) delete m_lock;
  m_loader->Release();
}

void fResManager::Lock() {
  m_lock->Enter();
  ++m_nesting;
}

bool fResManager::Unlock() {
  if (m_nesting == 0) return false;
  if (m_nesting >= 2) {
    --m_nesting;
    m_lock->Leave();
    return false;
  }
  m_lock->Flush();
  --m_nesting;
  m_lock->Leave();
  return true;
}

static fString WithTrailingSeparator(const fString& folder) {
  if (folder.IsEmpty()) return folder;
  char last = folder[folder.Length() - 1];
  return (last == '/' || last == '\\') ? folder : folder + "\\";
}

void fResManager::SetRootFolder(const fString& folder) { m_rootFolder = WithTrailingSeparator(folder); }
void fResManager::SetAuxFolder(const fString& folder) { m_auxFolder = WithTrailingSeparator(folder); }
void fResManager::SetDebugFolder(const fString& folder) { m_debugFolder = WithTrailingSeparator(folder); }

fString fResManager::UnderRoot(const fString& folder) const {
  uint32_t skip = (!folder.IsEmpty() && folder[0] == '\\') ? 1 : 0;
  return WithTrailingSeparator(m_rootFolder + folder.SubstringCopy(skip, folder.Length() - skip));
}

// ---- start and stop ----

uint32_t fResKey64Hash::Hash(const uint64_t& key) { return fResHash64To32(uint32_t(key), uint32_t(key >> 32)); }

static fResThreadLoaderRecord s_threadRecords[32];

fResThreadLoaderRecord* fResThreadRecord() {
  int32_t slot = MemThreadSlot();
  return (slot >= 0 && slot < 32) ? &s_threadRecords[slot] : nullptr;
}

fModuleCounter g_fResModuleCount;

void fResInitialise() {
  if (!g_fResManager) {
    fResLoaderState* loader = new fResLoaderState;
    fResManagerLock* lock = loader ? new fResManagerLock(loader) : nullptr;
    fResManager* manager = lock ? new fResManager(lock, loader) : nullptr;
    if (loader) loader->Release();  // the lock and the manager hold their own
    if (!manager) {
      delete lock;
      return;
    }
    g_fResManager = manager;
  }
  FileSystemStart();
  ++s_fileSystemStarts;
  if (!g_fResSharedBlocks) g_fResSharedBlocks = new fResSharedBlockTable(16);
}

void fResShutdown() {
  fResManager* manager = g_fResManager;
  if (!manager) return;
  // Each round drops one reference of the first overlay, so every overlay
  // goes whatever its users still hold. One that never leaves (an uncounted
  // one) is forgotten after the most references a count could hold.
  fResRegisteredOverlay* previous = nullptr;
  uint32_t rounds = 0;
  while (fResRegisteredOverlay* overlay = fResOverlayRegistry::First()) {
    rounds = overlay == previous ? rounds + 1 : 0;
    previous = overlay;
    if (rounds > 0xFFFF) {
      fResOverlayRegistry::Forget(overlay);
      continue;
    }
    overlay->ReleaseForShutdown();
  }
  manager->m_lock->Drain();
  manager->Enter();
  manager->m_loader->FinishCompleted();
  manager->Leave();
  manager->m_lock->Drain();
  if (g_fResSharedBlocks) {
    // Entries left here belong to overlays that never released them; their
    // data came from the overlays' own allocations, so only the records go.
    g_fResSharedBlocks->ForEach([](const uint64_t&, fResSharedBlock*& block) { MemFree(block); });
    delete g_fResSharedBlocks;
    g_fResSharedBlocks = nullptr;
  }
  for (; s_fileSystemStarts > 0; --s_fileSystemStarts) FileSystemStop();
  g_fResManager = nullptr;
  delete manager;
}

// ---- overlay registry ----

// Never destroyed: types that go away at exit still ask it; the exit-time
// clean-up only empties it.
static OrderedMap<fString, fResOverlayRegistry::Entry*>& Registry() {
  static OrderedMap<fString, fResOverlayRegistry::Entry*>* map = [] {
    auto* made = new OrderedMap<fString, fResOverlayRegistry::Entry*>;
    std::atexit(fResOverlayRegistry::ClearReleasingKey);
    return made;
  }();
  return *map;
}

bool fResOverlayRegistry::Add(const fString& name, fResRegisteredOverlay* overlay, fResSymbolSource* owner) {
  Entry* entry = static_cast<Entry*>(MemAlloc(sizeof(Entry)));
  if (!entry) return false;
  *entry = Entry{nullptr, overlay, owner};
  Entry** chain = Registry().FindOrInsert(name);
  if (!chain) {
    MemFree(entry);
    return false;
  }
  while (*chain) chain = &(*chain)->next;
  *chain = entry;
  return true;
}

bool fResOverlayRegistry::Remove(const fString& name, fResRegisteredOverlay* overlay) {
  auto at = Registry().Find(name);
  if (at == Registry().end()) return false;
  for (Entry** link = &at->value; *link; link = &(*link)->next) {
    if ((*link)->overlay != overlay) continue;
    Entry* gone = *link;
    *link = gone->next;
    MemFree(gone);
    if (!at->value) Registry().Erase(at);
    return true;
  }
  return false;
}

fResRegisteredOverlay* fResOverlayRegistry::Find(const fString& name, fResSymbolSource* owner) {
  Entry** chain = Registry().FindValue(name);
  for (Entry* e = chain ? *chain : nullptr; e; e = e->next)
    if (!owner || e->owner == owner) return e->overlay;
  return nullptr;
}

fResRegisteredOverlay* fResOverlayRegistry::First() {
  auto at = Registry().begin();
  return at == Registry().end() ? nullptr : at->value->overlay;
}

void fResOverlayRegistry::Forget(fResRegisteredOverlay* overlay) {
  for (auto& node : Registry())
    for (Entry* e = node.value; e; e = e->next)
      if (e->overlay == overlay) {
        fString name = node.key;  // the node may go with its last entry
        Remove(name, overlay);
        return;
      }
}

uint32_t fResOverlayRegistry::Count() {
  uint32_t n = 0;
  for (auto& node : Registry())
    for (Entry* e = node.value; e; e = e->next) ++n;
  return n;
}

void fResOverlayRegistry::ForgetTypeEverywhere(fResType* type) {
  for (auto& node : Registry())
    for (Entry* e = node.value; e; e = e->next) e->overlay->ForgetType(type);
}

int64_t fResOverlayRegistry::DataUsableSize(const void* data) {
  for (auto& node : Registry())
    for (Entry* e = node.value; e; e = e->next)
      if (int64_t size = e->overlay->DataUsableSize(data); size >= 0) return size;
  return -1;
}

int64_t fResOverlayRegistry::AddressExtent(const void* address) {
  for (auto& node : Registry())
    for (Entry* e = node.value; e; e = e->next)
      if (int64_t extent = e->overlay->AddressExtent(address); extent >= 0) return extent;
  return -1;
}

bool fResOverlayRegistry::HoldsResource(const void* address, const fResType* type) {
  for (auto& node : Registry())
    for (Entry* e = node.value; e; e = e->next)
      if (e->overlay->HoldsResource(address, type)) return true;
  return false;
}

void fResOverlayRegistry::ClearReleasingKey() {
  for (auto& node : Registry())
    for (Entry* e = node.value; e;) {
      Entry* next = e->next;
      MemFree(e);
      e = next;
    }
  Registry().Clear();
}
