// The symbol source interface: anything in which handles look resources up
// (an overlay, or a set of sources searched in order). A source keeps the
// handles whose source it is, the watcher links of the sources that contain
// it, and a pending link into the global list the rebind pass works through.
// A change announced with NotifyWatchers climbs through every container.
#pragma once
#include <cstdint>

#include "core/fres/fResHandle.h"
#include "core/fres/fResList.h"

class fResType;

// Called back by visit and enumerate walks; clear m_continue to stop.
class fResVisitor {
 public:
  virtual ~fResVisitor() = default;
  virtual void Visit(const void* item) { VisitObject(item); }
  // In a part walk: whether to go on into the children.
  virtual bool VisitAny(const void*) { return false; }
  virtual void VisitObject(const void* item) { VisitAny(item); }
  virtual void VisitName(const char* name) { Visit(name); }
  // Joins name, ':' and extension and passes the text on as a name.
  virtual void VisitResource(const char* name, const char* extension, void* data, fResType* type);

  uint8_t m_continue = 1;
};

class fResSymbolSource {
 public:
  fResSymbolSource();
  virtual ~fResSymbolSource();
  fResSymbolSource(const fResSymbolSource&) = delete;
  fResSymbolSource& operator=(const fResSymbolSource&) = delete;

  // name and extension are lower-case; the hash is the handle's stored one.
  virtual fResSymbolRecord* Find(const char* name, const char* extension, uint32_t hash);
  virtual void VisitOverlays(fResVisitor* visitor) = 0;
  virtual void EnumerateResources(fResVisitor* visitor, const char* partFilter);
  virtual void VisitNames(fResVisitor* visitor);
  virtual void NotifyWatchers();
  virtual void QueueRebind();
  // Total bytes of the part, or -1 when unknown.
  virtual int32_t GetMemoryUse(const char* partName, uint32_t* sharedOut, uint32_t* flagsOut);
  virtual bool LoadPart(const char* partName, const fString& tag, float delaySeconds, int32_t size);
  virtual bool UnloadPart(const char* partName);
  virtual bool IsPartLoaded(const char* partName);
  virtual bool ContainsPart(const char* partName);
  // The bytes from a record's data address to the end of the loaded block
  // that holds it, so readers of in-place data can check lengths the data
  // claims; -1 when this source does not hold the record or cannot tell.
  virtual int64_t DataExtent(const fResSymbolRecord* record);

  // Counted references: a count of 0 or below marks an uncounted source.
  // Both take the manager's plain lock; the last Release deletes.
  void AddRef();
  void Release();

  // Links `link` (owner: the watching source) into this source's watchers.
  void AddWatcher(fResLink* link) {
    if (!link->InList()) m_watchers.Append(link);
  }
  fResList& Handles() { return m_handles; }
  bool IsQueued() const { return m_pendingLink.InList(); }

  fResList m_watchers;
  fResList m_handles;
  fResLink m_pendingLink;
  fResSymbolSource* m_self;
  int32_t m_refCount = 1;
  uint8_t m_busy = 0;

 protected:
  // Unbinds every handle of this source; derived destructors that must see
  // their handles go first call it, the base destructor calls it again.
  void DetachAllHandles();
};
