// Interned names: texts stored once in an fNameTable and passed around as
// fName, a 16-bit handle (0 = no name) with a reference count per entry
// (-1 = permanent). Entries live in the table's own relocatable handle heap,
// so the table never keeps an address across calls: every access looks the
// handle up again. Intern, Find and unlinking run under the table's lock;
// AddRef and the counting part of Release are lock-free compare-exchanges.
#pragma once
#include <cstdint>

#include "core/runtime/fLocks.h"

typedef uint16_t fName;

class fHandleHeap;

class fNameTable {
public:
  // heapBytes: size of the table's own heap; buckets below 128 are raised to
  // 128 (no prime is sought). A case-insensitive table folds A-Z.
  fNameTable(uint32_t heapBytes, uint32_t requestedBuckets, bool caseSensitive);
  ~fNameTable();
  fNameTable(const fNameTable&) = delete;
  fNameTable& operator=(const fNameTable&) = delete;

  // False when the table's heap or bucket array could not be made; such a
  // table interns nothing.
  bool IsValid() const { return m_bucketArray != 0; }
  uint32_t BucketCount() const { return m_bucketCount; }

  // djb2, case-folded for a case-insensitive table.
  uint32_t Hash(const char* text) const;
  // The handle of the text with one reference added (or made permanent); a
  // new entry when the text is absent. 0 for an empty text or a full heap.
  fName Intern(const char* text, uint32_t hash, bool permanent);
  // The handle of an interned text, 0 when absent; adds no reference.
  fName Find(const char* text, uint32_t hash);
  void AddRef(fName name, bool permanent = false);
  // Drops one reference; the entry is unlinked and freed at 0.
  void Release(fName name);
  // The entry's text, "" for 0; valid while the caller holds a reference.
  const char* GetText(fName name) const;
  // The entry's count (-1 permanent); 0 for handle 0. For diagnostics.
  int32_t GetRefCount(fName name) const;

private:
  struct Entry;
  Entry* EntryOf(fName name) const;
  uint16_t* Buckets() const;
  bool SameText(const char* a, const char* b) const;

  fHandleHeap* m_heap;
  fCriticalSection m_lock;
  uint16_t m_bucketArray;  // handle of the bucket block; 0 when none
  uint32_t m_bucketCount;
  uint8_t m_caseSensitive;
};

// The process-wide table (128 KB heap, 1024 buckets, case-insensitive),
// reference-counted by the modules that use names: the first start creates
// it, the last stop destroys it.
void InitSharedNameTable();
void ReleaseSharedNameTable();
fNameTable* SharedNameTable();  // null when not started or creation failed

// A counted hold on a name of the shared table: copies add a reference,
// destruction drops one.
class fNameRef {
public:
  fNameRef() : m_name(0) {}
  explicit fNameRef(const char* text);
  fNameRef(const fNameRef& other);
  fNameRef& operator=(const fNameRef& other);
  ~fNameRef();
  fName Handle() const { return m_name; }
  const char* Text() const;
  bool operator==(const fNameRef& other) const { return m_name == other.m_name; }

private:
  fName m_name;
};
