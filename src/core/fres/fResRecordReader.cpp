// Checked reads of loaded records: extents come from the overlay that holds
// the record (its children, then every listed overlay for address words), or
// from the caller's bytes when there is no overlay.
#include "core/fres/fResRecordReader.h"

#include <cstring>

#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "core/runtime/fPtr32.h"

const void* fResSpan::Element(uint64_t index, uint64_t elementSize) const {
  if (!data || (elementSize && index > size / elementSize) || !Holds(index * elementSize, elementSize)) return nullptr;
  return data + index * elementSize;
}

bool fResSpan::Sub(uint64_t first, uint64_t count, uint64_t elementSize, fResSpan* out) const {
  if (elementSize && (first > size / elementSize || count > size / elementSize)) return false;
  if (!Holds(first * elementSize, count * elementSize)) return false;
  if (out) *out = {data ? data + first * elementSize : nullptr, count * elementSize};
  return true;
}

const char* fResSpan::NameAt(uint64_t offset) const {
  if (!data || offset >= size) return nullptr;
  if (!std::memchr(data + offset, 0, size - offset)) return nullptr;
  return reinterpret_cast<const char*>(data + offset);
}

bool fResCursor::Take(uint64_t bytes, uint64_t* offset) {
  if (!m_span.Holds(m_at, bytes)) return false;
  if (offset) *offset = m_at;
  m_at += bytes;
  return true;
}

const uint8_t* fResCursor::TakeBytes(uint64_t bytes) {
  uint64_t offset = 0;
  if (!m_span.data || !Take(bytes, &offset)) return nullptr;
  return m_span.data + offset;
}

bool fResCursor::Align(uint64_t alignment) {
  if (alignment < 2) return m_span.Holds(m_at, 0);
  const uint64_t pad = (alignment - m_at % alignment) % alignment;
  return Take(pad);
}

bool fResCursor::AlignAddress(uint64_t alignment) {
  if (alignment < 2) return m_span.Holds(m_at, 0);
  const uint64_t address = uintptr_t(m_span.data) + m_at;
  const uint64_t pad = (alignment - address % alignment) % alignment;
  return Take(pad);
}

fResRecordReader::fResRecordReader(const fResOverlayData* overlay, const void* record) : m_overlay(overlay) {
  int64_t extent = ExtentAt(uintptr_t(record));
  if (extent >= 0) m_record = {static_cast<const uint8_t*>(record), uint64_t(extent)};
}

fResRecordReader::fResRecordReader(const void* record, uint64_t size) {
  if (record) m_held = m_record = {static_cast<const uint8_t*>(record), size};
}

fResRecordReader::fResRecordReader(const fResSpan& held, const void* record) {
  if (!held.data) return;
  m_held = held;
  int64_t extent = ExtentAt(uintptr_t(record));
  if (extent >= 0) m_record = {static_cast<const uint8_t*>(record), uint64_t(extent)};
}

fResRecordReader fResRecordReader::Loaded(const void* record) {
  fResRecordReader reader;
  reader.m_anyOverlay = true;
  int64_t extent = reader.ExtentAt(uintptr_t(record));
  if (extent >= 0) reader.m_record = {static_cast<const uint8_t*>(record), uint64_t(extent)};
  return reader;
}

fResRecordReader fResRecordReader::At(const void* record) const {
  fResRecordReader reader;
  reader.m_overlay = m_overlay;
  reader.m_anyOverlay = m_anyOverlay;
  reader.m_held = m_held;
  int64_t extent = ExtentAt(uintptr_t(record));
  if (extent >= 0) reader.m_record = {static_cast<const uint8_t*>(record), uint64_t(extent)};
  return reader;
}

bool fResRecordReader::Refuse(const char* why) const {
  m_why = why;
  return false;
}

const void* fResRecordReader::Need(uint64_t offset, uint64_t bytes) const {
  if (!m_record.data) return Refuse("the record lies in no loaded block"), nullptr;
  if (!m_record.Holds(offset, bytes)) return Refuse("the record runs past the end of its block"), nullptr;
  return m_record.data + offset;
}

bool fResRecordReader::Word(uint64_t offset, uint32_t* word) const {
  const void* at = Need(offset, 4);
  if (!at) return false;
  std::memcpy(word, at, 4);
  return true;
}

int64_t fResRecordReader::ExtentAt(uintptr_t address) const {
  if (!address) return -1;
  if (m_held.data) {
    uintptr_t start = uintptr_t(m_held.data);
    if (address < start || address - start >= m_held.size) return -1;
    return int64_t(m_held.size - (address - start));
  }
  if (!m_overlay && !m_anyOverlay) return -1;
  if (int64_t extent = m_overlay ? m_overlay->AddressExtent(address) : -1; extent >= 0) return extent;
  fResPlainLock hold;
  return fResOverlayRegistry::AddressExtent(reinterpret_cast<const void*>(address));
}

bool fResRecordReader::IsOfType(uintptr_t address, const fResType* type) const {
  if (!type) return true;
  if (m_held.data || (!m_overlay && !m_anyOverlay)) return false;
  if (m_overlay && m_overlay->HoldsResource(address, type)) return true;
  fResPlainLock hold;
  return fResOverlayRegistry::HoldsResource(reinterpret_cast<const void*>(address), type);
}

bool fResRecordReader::Target(const void* address, uint64_t bytes, fResSpan* out, const fResType* type) const {
  if (!address) return Refuse("an address is null");
  int64_t extent = ExtentAt(uintptr_t(address));
  if (extent < 0) return Refuse("an address lies in no loaded block");
  if (bytes > uint64_t(extent)) return Refuse("an address's data runs past the end of its block");
  if (!IsOfType(uintptr_t(address), type)) return Refuse("an address is no resource of the expected type");
  if (out) *out = {static_cast<const uint8_t*>(address), bytes};
  return true;
}

bool fResRecordReader::Range(uint64_t wordOffset, uint64_t count, uint64_t elementSize, fResSpan* out,
                             const fResType* type) const {
  uint32_t word = 0;
  if (!Word(wordOffset, &word)) return false;
  if (elementSize && count > UINT64_MAX / elementSize) return Refuse("a range's size overflows");
  uint64_t bytes = count * elementSize;
  if (bytes == 0 && !type) {
    if (out) *out = {static_cast<const uint8_t*>(fAddressOf(word)), 0};
    return true;
  }
  return Target(fAddressOf(word), bytes, out, type);
}

bool fResRecordReader::Rest(uint64_t wordOffset, uint64_t minBytes, fResSpan* out, const fResType* type) const {
  uint32_t word = 0;
  if (!Word(wordOffset, &word)) return false;
  int64_t extent = word ? ExtentAt(word) : -1;
  if (extent < 0) return Refuse("an address lies in no loaded block");
  if (!Target(fAddressOf(word), minBytes, nullptr, type)) return false;
  if (out) *out = {static_cast<const uint8_t*>(fAddressOf(word)), uint64_t(extent)};
  return true;
}

const char* fResRecordReader::Name(uint64_t wordOffset) const {
  uint32_t word = 0;
  if (!Word(wordOffset, &word)) return nullptr;
  fResSpan block;
  int64_t extent = word ? ExtentAt(word) : -1;
  if (extent < 0) return Refuse("a name lies in no loaded block"), nullptr;
  block = {static_cast<const uint8_t*>(fAddressOf(word)), uint64_t(extent)};
  const char* name = block.NameAt(0);
  if (!name) Refuse("a name runs past the end of its block");
  return name;
}
