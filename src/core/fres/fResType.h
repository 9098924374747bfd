// Resource types: one fResType per kind of overlay data, linked at
// construction into the process-wide type list in construction order. A
// type is known by {tag, name, version, extension} and by its id, djb2 of
// "tag;name;version" over the exact bytes. Subsystems derive from it to wrap
// loaded data in runtime objects; the base answers "nothing to do".
#pragma once
#include <cstdint>

#include "core/fres/fResList.h"
#include "core/runtime/fLocks.h"
#include "core/runtime/fString.h"

class fResOverlayData;
class fResRecordReader;
struct fResSpan;
struct fResSymbolRecord;

// What a type tells of the bytes one resource's loader reads or writes
// (fResType::ClaimRanges); the overlay reader keeps the answers per part.
class fResClaims {
 public:
  virtual ~fResClaims() = default;
  // The record's first `bytes` bytes from the definition's place (bytes past
  // its block's end are the loader's to refuse).
  virtual void Record(uint64_t bytes) = 0;
  // The record and every byte after it to its block's end: for data the
  // format makes the whole block.
  virtual void RestOfBlock() = 0;
  // A table or array a record's word names, as the checked reader found it.
  virtual void Table(const fResSpan& bytes) = 0;
};

// The texts a type writes when listing a resource's members: items below the
// capacity fixed by the list's creator, anything beyond goes to the scratch.
// The creator owns the item storage.
struct fResMemberTextList {
  fString* items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
  fString scratch;

  bool EnsureItem(uint32_t i);
  // The item i when it fits, else the scratch string.
  fString& Item(uint32_t i) { return EnsureItem(i) ? items[i] : scratch; }
};

struct fResMemoryUsage {
  uint32_t first = 0;   // device memory (textures)
  uint32_t second = 0;  // the data record and the kit-heap blocks it owns
};

class fResType {
 public:
  fResType(const char* tag, const char* name, uint32_t version, const char* extension);
  virtual ~fResType();
  fResType(const fResType&) = delete;
  fResType& operator=(const fResType&) = delete;

  virtual void* CreateResourceObjectInContext(const char* context, void* data);
  virtual void* CreateResourceObject(void* data);
  // True for a type whose loader builds each resource from its type group's
  // entries: such a resource is usable only once its loader built it, never
  // as the file stored it (a definition no group names stays unusable).
  virtual bool BuildsResources() const { return false; }
  // Tells `out` every byte range the type's loader and readers read or write
  // of one resource, before any loader is made: its record from the
  // definition's place, and the tables and arrays its record's words name.
  // No other resource may own a byte of them. `record` reads the record
  // within its block (it holds nothing for a definition at its block's end,
  // which is refused when the type claims any record). The base claims
  // nothing for data used as stored, and the first byte of a resource its
  // loader builds (its load record is found by that address).
  virtual void ClaimRanges(const fResRecordReader& record, fResClaims& out) const;
  // For a type whose build binds its members' data (a set): whether it binds
  // members of `type`. Such a member may lie inside its set's record.
  virtual bool BindsMembersOf(const fResType& /*type*/) const { return false; }
  // Whether it binds members of some registered type: a set. Any other
  // type's group builds without its members, each of which is a resource
  // of its own.
  bool BindsMembers() const;
  // Whether a registered type binds members of this one: its resources are
  // what those sets' builds make of them, never the bytes the file stored,
  // so a definition no set bound is unusable.
  bool MadeBySets() const;
  virtual void Hook3(void* argument);
  virtual void ListMemberNames(fResMemberTextList& out);
  virtual void ListMemberValues(fResMemberTextList& out, void* data);
  virtual bool GetMemoryUsage(fResMemoryUsage& out, void* data);
  virtual bool WantsResourceEvents();
  virtual void OnEventWithPart(fResOverlayData* overlay, void* data, uint32_t code, const char* part);
  virtual void OnEvent(fResOverlayData* overlay, void* data, uint32_t code);
  virtual void OnEventStage(fResOverlayData* overlay, void* data, uint32_t code, const char* part);
  virtual void OnResourceEvent(fResOverlayData* overlay, void* data, fResSymbolRecord* record,
                               uint32_t code, const char* part);
  virtual void Hook12(void* first, void* second);
  // Told, as a read part unloads, of each of its definitions whose symbol has
  // this type, with the definition's data address (null when it has none).
  virtual void OnEntryReleased(void* data);
  virtual uint32_t Hook14(void* first, void* second);
  virtual bool Hook15();

  void ComputeId();

  const fString& Tag() const { return m_tag; }
  const fString& Name() const { return m_name; }
  uint32_t Version() const { return m_version; }
  const fString& Extension() const { return m_extension; }
  uint32_t Id() const { return m_id; }

  // The type list, front to back.
  static fResType* First();
  fResType* Next() const;

  fString m_tag;
  fString m_name;
  uint32_t m_version;
  fString m_extension;  // lower-cased
  uint32_t m_id = 0;
  uint32_t m_reserved = 0;
  fResLink m_listLink;
};

// The first type whose tag, name and extension match ignoring ASCII case and
// whose version matches exactly; null when none.
fResType* fResFindType(const fString& tag, const fString& name, uint32_t version,
                       const fString& extension);

// Carries the name of a load request through a part read; counted under its
// own lock, deleted by whoever drops the last reference.
class fResBlockTypeInfo {
 public:
  explicit fResBlockTypeInfo(const fString& name) : m_heldName(name) {}
  virtual void GetName(fString& out);
  virtual ~fResBlockTypeInfo() = default;

  void AddRef();
  void Release();

  int32_t m_count = 1;
  fCriticalSection m_lock;
  const char* m_text = "fResBlockTypeInfo";
  fString m_heldName;
};
