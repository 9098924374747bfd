// Handle binding, record rings and observers. Lookups fold the name to lower
// case but keep the hash the handle was made with; a failed lookup never
// fails an operation, it leaves the handle on fResNullResource.
#include "core/fres/fResHandle.h"

#include <cstring>

#include "core/fres/fResManager.h"
#include "core/fres/fResSymbolSource.h"
#include "core/runtime/fMemory.h"

fResSymbolRecord fResNullResource = {nullptr, 1, nullptr};

fResList& fResPendingRebinds() {
  static fResList list;
  return list;
}

// ---- observers ----

fResObserver::~fResObserver() {
  if (m_subject) m_subject->DetachObserver(this);
}

fResSubject::~fResSubject() {
  fResPlainLock hold;
  while (fResLink* link = m_observers.First()) {
    link->Unlink();
    link->Owner<fResObserver>()->m_subject = nullptr;
  }
}

void fResSubject::NotifyObservers() {
  fResPlainLock hold;
  for (fResLink* link = m_observers.First(); link;) {
    fResLink* next = fResList::Next(link);
    link->Owner<fResObserver>()->OnSubjectChanged();
    link = next;
  }
}

void fResSubject::AttachObserver(fResObserver* observer) {
  fResPlainLock hold;
  // Leaving the old subject properly keeps that handle's ring order right.
  if (observer->m_subject && observer->m_subject != this) observer->m_subject->DetachObserver(observer);
  observer->m_link.Unlink();
  observer->m_subject = this;
  m_observers.Append(&observer->m_link);
}

void fResSubject::DetachObserver(fResObserver* observer) {
  fResPlainLock hold;
  if (observer->m_subject != this) return;
  observer->m_link.Unlink();
  observer->m_subject = nullptr;
}

// ---- handles ----

uint32_t fResNameHash(const char* name) {
  const char* colon = std::strrchr(name, ':');
  if (!colon) return 0;
  uint32_t h = 5381;
  for (const char* p = name; p < colon; ++p) {
    char c = (*p >= 'A' && *p <= 'Z') ? char(*p + 32) : *p;
    h = h * 33 + uint32_t(int32_t(static_cast<signed char>(c)));
  }
  return h;
}

fResSymbolRecord* fResSymbolSourceFind(fResSymbolSource* source, const char* name, uint32_t hash) {
  const char* colon = std::strrchr(name, ':');
  if (!colon || !source) return nullptr;
  // Long names go to the heap rather than overrunning a stack buffer.
  char local[256];
  size_t length = std::strlen(name);
  char* folded = length < sizeof(local) ? local : static_cast<char*>(MemAlloc(length + 1));
  if (!folded) return nullptr;
  for (size_t i = 0; i <= length; ++i) {
    char c = name[i];
    folded[i] = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
  }
  folded[colon - name] = 0;
  fResSymbolRecord* found = source->Find(folded, folded + (colon - name) + 1, hash);
  if (folded != local) MemFree(folded);
  return found;
}

fResHandle::fResHandle(const fString& name, fResSymbolSource* source)
    : m_name(name), m_nameHash(fResNameHash(name.CStr())), m_record(&fResNullResource) {
  Attach(source);
}

fResHandle::fResHandle(const char* name, uint32_t hash, fResSymbolSource* source)
    : m_name(name), m_nameHash(hash), m_record(&fResNullResource) {
  Attach(source);
}

fResHandle fResHandle::fResHandleFromHash(const char* name, uint32_t hash, fResSymbolSource* source) {
  return fResHandle(name, hash, source);
}

void fResHandle::Attach(fResSymbolSource* source) {
  m_sourceLink.owner = this;
  fResPlainLock hold;
  SetSource(source);
  Rebind();
}

fResHandle::fResHandle(const fResHandle& other)
    : fResSubject(), m_name(other.m_name), m_nameHash(other.m_nameHash), m_record(&fResNullResource) {
  m_sourceLink.owner = this;
  fResPlainLock hold;
  SetSource(other.m_source);
  if (other.m_record != &fResNullResource) MoveTo(other.m_record);
}

fResHandle::~fResHandle() {
  fResPlainLock hold;
  if (m_record != &fResNullResource) MoveTo(&fResNullResource);
  SetSource(nullptr);
  NotifyObservers();
}

fResHandle& fResHandle::Assign(const fResHandle& other) {
  fResPlainLock hold;
  if (&other != this) {
    m_name = other.m_name;
    m_nameHash = other.m_nameHash;
    if (other.m_source != m_source) SetSource(other.m_source);
    if (other.m_record != m_record) MoveTo(other.m_record);
  }
  NotifyObservers();
  return *this;
}

void fResHandle::SetSource(fResSymbolSource* source) {
  if (m_source) m_sourceLink.Unlink();
  m_source = source;
  if (source) source->m_handles.Append(&m_sourceLink);
}

void fResHandle::LookUpAndMove() {
  fResSymbolRecord* found = m_source ? fResSymbolSourceFind(m_source, m_name.CStr(), m_nameHash) : nullptr;
  if (found) {
    if (found != m_record) MoveTo(found);
  } else if (m_record != &fResNullResource) {
    MoveTo(&fResNullResource);
  }
}

void fResHandle::Rebind() {
  LookUpAndMove();
  NotifyObservers();
}

void fResHandle::MoveTo(fResSymbolRecord* record) {
  if (m_record != &fResNullResource) {
    if (m_ringNext == this) {
      m_record->handles = nullptr;
    } else {
      m_ringPrev->m_ringNext = m_ringNext;
      m_ringNext->m_ringPrev = m_ringPrev;
      if (m_record->handles == this) m_record->handles = m_ringNext;
    }
    m_ringNext = m_ringPrev = nullptr;
  }
  m_record = record;
  if (record == &fResNullResource) return;
  if (fResHandle* first = record->handles) {
    m_ringNext = first;
    m_ringPrev = first->m_ringPrev;
    m_ringPrev->m_ringNext = this;
    first->m_ringPrev = this;
  } else {
    m_ringNext = m_ringPrev = this;
    record->handles = this;
  }
  // Observed handles lead the ring: they are the ones worth telling first.
  if (HasObservers()) record->handles = this;
}

void fResHandle::Relink() {
  if (m_record != &fResNullResource) MoveTo(m_record);
}

void fResHandle::AttachObserver(fResObserver* observer) {
  fResPlainLock hold;
  bool wasEmpty = !HasObservers();
  fResSubject::AttachObserver(observer);
  if (wasEmpty) Relink();
}

void fResHandle::DetachObserver(fResObserver* observer) {
  fResPlainLock hold;
  if (observer->m_subject != this) return;
  fResSubject::DetachObserver(observer);
  if (!HasObservers()) Relink();
}

void fResProcessPendingRebinds() {
  fResList& pending = fResPendingRebinds();
  while (fResLink* link = pending.First()) {
    link->Unlink();
    fResSymbolSource* source = link->Owner<fResSymbolSource>();
    // A cursor (a link without owner) marks the place: an observer may move
    // or destroy the handle being told, which must not lose the walk.
    fResLink cursor;
    for (fResLink* h = source->m_handles.First(); h;) {
      fResList::InsertBefore(h->next, &cursor);
      fResHandle* handle = h->Owner<fResHandle>();
      handle->LookUpAndMove();
      handle->NotifyObservers();
      if (!cursor.InList()) break;  // the source itself went away
      h = fResList::Next(&cursor);
      cursor.Unlink();
    }
  }
}
