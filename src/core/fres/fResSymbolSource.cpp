// The symbol source base: reference counts, watcher announcements and the
// unbinding of every handle when a source goes away. Lists change only under
// the manager's lock.
#include "core/fres/fResSymbolSource.h"

#include "core/fres/fResManager.h"

fResList& fResPendingRebinds();

void fResVisitor::VisitResource(const char* name, const char* extension, void*, fResType*) {
  fString joined(name);
  joined += ':';
  joined += extension;
  VisitName(joined.CStr());
}

fResSymbolSource::fResSymbolSource() : m_self(this) { m_pendingLink.owner = this; }

fResSymbolSource::~fResSymbolSource() {
  fResPlainLock hold;
  DetachAllHandles();
  // Containers that still watch this source forget it.
  while (fResLink* link = m_watchers.First()) link->Unlink();
}

void fResSymbolSource::DetachAllHandles() {
  fResPlainLock hold;
  m_pendingLink.Unlink();
  while (fResLink* link = m_handles.First()) {
    fResHandle* handle = link->Owner<fResHandle>();
    link->Unlink();
    if (!handle) continue;  // a rebind pass's cursor
    handle->m_source = nullptr;
    if (handle->m_record != &fResNullResource) handle->MoveTo(&fResNullResource);
    handle->NotifyObservers();
  }
}

fResSymbolRecord* fResSymbolSource::Find(const char*, const char*, uint32_t) { return nullptr; }
void fResSymbolSource::EnumerateResources(fResVisitor*, const char*) {}
void fResSymbolSource::VisitNames(fResVisitor*) {}
int32_t fResSymbolSource::GetMemoryUse(const char*, uint32_t*, uint32_t*) { return -1; }

int64_t fResSymbolSource::DataExtent(const fResSymbolRecord*) { return -1; }
bool fResSymbolSource::LoadPart(const char*, const fString&, float, int32_t) { return false; }
bool fResSymbolSource::UnloadPart(const char*) { return false; }
bool fResSymbolSource::IsPartLoaded(const char*) { return false; }
bool fResSymbolSource::ContainsPart(const char*) { return false; }

void fResSymbolSource::NotifyWatchers() {
  if (m_busy) return;
  m_busy = 1;
  for (fResLink* link = m_watchers.First(); link; link = fResList::Next(link)) {
    fResSymbolSource* watcher = link->Owner<fResSymbolSource>();
    watcher->QueueRebind();
    watcher->NotifyWatchers();
  }
  m_busy = 0;
}

void fResSymbolSource::QueueRebind() {
  if (!m_pendingLink.InList()) fResPendingRebinds().Append(&m_pendingLink);
}

void fResSymbolSource::AddRef() {
  fResPlainLock hold;
  if (m_refCount > 0) ++m_refCount;
}

void fResSymbolSource::Release() {
  fResPlainLock hold;
  if (m_refCount > 0 && --m_refCount == 0) delete this;
}
