// The one checked way to read loaded data: a record reader knows how many
// bytes remain in the block that holds its record, and follows an address word
// or an index range only where everything that will be read lies inside one
// loaded block (a resource of the expected type, where the caller names one).
// A refusal leaves the reason in Why(); the caller refuses the resource with
// its type's report. Code that uses loaded data trusts only what passed here.
#pragma once
#include <cstdint>
#include <cstring>

class fResOverlayData;
class fResType;

// A checked byte range: every read through it stays inside.
struct fResSpan {
  const uint8_t* data = nullptr;
  uint64_t size = 0;

  bool Holds(uint64_t offset, uint64_t bytes) const { return offset <= size && bytes <= size - offset; }
  // Element `index` of `elementSize` bytes, null when it does not fit.
  const void* Element(uint64_t index, uint64_t elementSize) const;
  template <typename T>
  const T* At(uint64_t index) const { return static_cast<const T*>(Element(index, sizeof(T))); }
  // Element `index` copied into *out, read at any alignment (arrays lie
  // where their format puts them); false (out untouched) when it does not fit.
  template <typename T>
  bool Load(uint64_t index, T* out) const {
    const void* at = Element(index, sizeof(T));
    if (!at) return false;
    std::memcpy(out, at, sizeof(T));
    return true;
  }
  // `count` elements of `elementSize` bytes from element `first` as a span;
  // false (out untouched) when they do not fit.
  bool Sub(uint64_t first, uint64_t count, uint64_t elementSize, fResSpan* out) const;
  // The zero-terminated text at `offset`; null when the offset is outside or
  // no zero follows inside the span.
  const char* NameAt(uint64_t offset) const;
};

// Walks a checked span front to back, handing out consecutive byte ranges
// (the arrays a loader lays out one after another in a block). Every range
// it hands out lies inside the span; a refused step leaves it where it was.
class fResCursor {
 public:
  fResCursor() = default;
  // Starts at byte `at` of the span; a start past its end refuses every step
  // that moves or takes bytes.
  explicit fResCursor(const fResSpan& span, uint64_t at = 0) : m_span(span), m_at(at) {}

  uint64_t At() const { return m_at; }
  const fResSpan& Span() const { return m_span; }
  // The next `bytes` bytes, moving past them: their offset in the span, or
  // false (nothing moved) when they reach past its end.
  bool Take(uint64_t bytes, uint64_t* offset = nullptr);
  // The same, as the bytes' address; null when they do not fit.
  const uint8_t* TakeBytes(uint64_t bytes);
  // Moves to the next offset that is a multiple of `alignment` (counted from
  // the span's start); false (nothing moved) when that lies past the end.
  bool Align(uint64_t alignment);
  // The same for an address that is a multiple of `alignment`.
  bool AlignAddress(uint64_t alignment);

 private:
  fResSpan m_span;
  uint64_t m_at = 0;
};

class fResRecordReader {
 public:
  // Holds nothing: every read is refused.
  fResRecordReader() = default;
  // A record lying in a loaded block of `overlay` (or of a child). Address
  // words may land in any block of a loaded overlay.
  fResRecordReader(const fResOverlayData* overlay, const void* record);
  // A record in bytes the caller holds, without an overlay (tools, fuzz
  // targets, tests): address words may land only inside those bytes.
  fResRecordReader(const void* record, uint64_t size);
  // A record inside bytes the caller holds; refused when it lies outside.
  fResRecordReader(const fResSpan& held, const void* record);
  // A record reached from loaded data, read with the same rules as this one.
  fResRecordReader At(const void* record) const;
  // A record of whichever loaded overlay holds it, for code that holds a
  // handle rather than a loader: its block and every address word are found
  // among all loaded overlays.
  static fResRecordReader Loaded(const void* record);

  const void* Data() const { return m_record.data; }
  bool Valid() const { return m_record.data != nullptr; }
  // From the record to the end of its block.
  const fResSpan& Bytes() const { return m_record; }
  // The record's first `bytes` bytes as a T, null (with a reason) when the
  // block ends before them.
  template <typename T>
  const T* Record(uint64_t bytes = sizeof(T)) const {
    return static_cast<const T*>(Need(0, bytes));
  }
  // Bytes [offset, offset + bytes) of the record; null (with a reason) past
  // its block's end.
  const void* Need(uint64_t offset, uint64_t bytes) const;
  // The 32-bit address word at `offset`; false when it lies past the block.
  bool Word(uint64_t offset, uint32_t* word) const;

  // The address word at `wordOffset` names `count` elements of `elementSize`
  // bytes: true when all of them lie inside one loaded block (and the word
  // is a resource of `type`'s data where a type is given). No bytes to read
  // accept any word, null included (out gets the word's address and size 0);
  // a null word with bytes to read is refused.
  bool Range(uint64_t wordOffset, uint64_t count, uint64_t elementSize, fResSpan* out,
             const fResType* type = nullptr) const;
  // One `bytes`-sized target of the address word.
  bool Address(uint64_t wordOffset, uint64_t bytes, fResSpan* out, const fResType* type = nullptr) const {
    return Range(wordOffset, 1, bytes, out, type);
  }
  // The address word's target with every byte after it to the end of its
  // block, at least `minBytes`: for arrays whose length only the block gives.
  bool Rest(uint64_t wordOffset, uint64_t minBytes, fResSpan* out, const fResType* type = nullptr) const;
  // The zero-terminated text the address word points at, with its zero inside
  // the block; null (with a reason) otherwise.
  const char* Name(uint64_t wordOffset) const;
  // A pointer met in loaded data (an address word already read): `bytes`
  // bytes from it inside one loaded block.
  bool Target(const void* address, uint64_t bytes, fResSpan* out, const fResType* type = nullptr) const;

  // Why the last read was refused ("" when none was).
  const char* Why() const { return m_why; }

 private:
  // The bytes from `address` to the end of the loaded block holding it, -1
  // when none holds it.
  int64_t ExtentAt(uintptr_t address) const;
  bool IsOfType(uintptr_t address, const fResType* type) const;
  bool Refuse(const char* why) const;

  fResSpan m_record;
  const fResOverlayData* m_overlay = nullptr;
  bool m_anyOverlay = false;  // no overlay of its own: every loaded one
  fResSpan m_held;  // the caller's bytes, when there is no overlay
  mutable const char* m_why = "";
};
