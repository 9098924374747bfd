// Resource handles: a handle names a resource ("name:extension"), remembers
// the symbol source it is looked up in, and is always bound to a symbol
// record: a loaded overlay's or the static fResNullResource. Each record
// keeps a ring of its handles, observed handles at the front. Observers are
// told after every rebinding. Everything here runs under the resource
// manager's lock (plain enter and leave, recursive).
#pragma once
#include <cstdint>

#include "core/fres/fResList.h"
#include "core/runtime/fString.h"

class fResHandle;
class fResSubject;
class fResSymbolSource;

// What handles use of an overlay's symbol record; overlays extend it.
struct fResSymbolRecord {
  void* owner;
  uintptr_t data;       // an address, or a small value whose two low bits are flags
  fResHandle* handles;  // first handle of the ring, null when none
};
static_assert(sizeof(fResSymbolRecord) == 3 * sizeof(void*), "owner, data word, handle ring");

extern fResSymbolRecord fResNullResource;

class fResObserver {
 public:
  fResObserver() { m_link.owner = this; }
  virtual ~fResObserver();
  virtual void OnSubjectChanged() = 0;

  fResSubject* Subject() const { return m_subject; }

  fResLink m_link;
  fResSubject* m_subject = nullptr;
};

class fResSubject {
 public:
  fResSubject() = default;
  virtual ~fResSubject();
  fResSubject(const fResSubject&) = delete;
  fResSubject& operator=(const fResSubject&) = delete;

  virtual void NotifyObservers();
  virtual void AttachObserver(fResObserver* observer);
  virtual void DetachObserver(fResObserver* observer);

  bool HasObservers() const { return !m_observers.IsEmpty(); }

  fResList m_observers;
};

class fResHandle : public fResSubject {
 public:
  // An unnamed handle without a source, bound to fResNullResource.
  fResHandle() : m_nameHash(0), m_record(&fResNullResource) { m_sourceLink.owner = this; }
  fResHandle(const fString& name, fResSymbolSource* source);
  fResHandle(const fResHandle& other);
  ~fResHandle() override;
  fResHandle& operator=(const fResHandle& other) { return Assign(other); }

  // For callers that already know the name's hash; it is taken unchanged.
  static fResHandle fResHandleFromHash(const char* name, uint32_t hash, fResSymbolSource* source);

  void AttachObserver(fResObserver* observer) override;
  void DetachObserver(fResObserver* observer) override;

  fResHandle& Assign(const fResHandle& other);
  // Caller holds the lock.
  void SetSource(fResSymbolSource* source);
  void Rebind();
  void MoveTo(fResSymbolRecord* record);
  // Finds the name again and moves to the answer, without notifying.
  void LookUpAndMove();

  bool IsLoaded() const { return (m_record->data & 3) == 0 && m_record->data > 3; }
  void* Data() const { return IsLoaded() ? reinterpret_cast<void*>(m_record->data) : nullptr; }
  const fString& Name() const { return m_name; }
  uint32_t NameHash() const { return m_nameHash; }
  fResSymbolSource* Source() const { return m_source; }
  fResSymbolRecord* Record() const { return m_record; }
  fResHandle* RingNext() const { return m_ringNext; }

 private:
  fResHandle(const char* name, uint32_t hash, fResSymbolSource* source);
  void Attach(fResSymbolSource* source);
  void Relink();

  fString m_name;
  uint32_t m_nameHash;
  fResSymbolSource* m_source = nullptr;
  fResSymbolRecord* m_record;
  fResHandle* m_ringNext = nullptr;
  fResHandle* m_ringPrev = nullptr;
  fResLink m_sourceLink;

  friend class fResSymbolSource;
};

// djb2 of the lower-cased text before the last ':'; 0 without a ':'.
uint32_t fResNameHash(const char* name);
// Splits "name:ext" (folded to lower case) and asks the source; null when the
// name has no ':' or the source knows nothing of it.
fResSymbolRecord* fResSymbolSourceFind(fResSymbolSource* source, const char* name, uint32_t hash);
// Rebinds every handle of every queued symbol source; the manager runs it
// with its lock held.
void fResProcessPendingRebinds();
