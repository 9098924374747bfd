// A small reference-counted block of object references shared by the render
// side's holders: the material bindings of a model instance or of a
// landscape instance. One 32-bit header word (bits 0-15 the block's own
// count, 16-29 the entry count n, bit 30 further entries follow: one more
// when bit 31 is also set, else n more), then the entries, each null or one
// reference to a counted object. Blocks come from the pipeline heap.
#pragma once
#include <cstdint>

class fFragmentCounted;

// Aligned to a pointer, so the entries after the header are too.
class alignas(void*) RenderBindingBlock {
 public:
  // Header and n zeroed entries (n masked to 14 bits), count 1; null when
  // memory ran out.
  static RenderBindingBlock* Create(uint32_t n);
  // Drops the reference of every set entry, as many as the header counts,
  // and clears it; the block itself stays.
  void ReleaseReferences();
  // Raises the block's own count.
  void AddRef() { m_header = (m_header & ~0xFFFFu) | ((m_header + 1) & 0xFFFFu); }
  // Lowers it; at 0 the references go and the block is freed. Returns the
  // count left.
  uint32_t Release();

  uint32_t RefCount() const { return m_header & 0xFFFF; }
  uint32_t Header() const { return m_header; }
  // Entries as the header counts them, bits 30 and 31 included.
  uint32_t EntryCount() const;
  fFragmentCounted** Entries() { return reinterpret_cast<fFragmentCounted**>(this + 1); }
  // Stores an object (reference raised) in entry i, releasing the previous one.
  void Set(uint32_t i, fFragmentCounted* object);

 private:
  RenderBindingBlock() = default;
  uint32_t m_header = 0;
};
static_assert(sizeof(RenderBindingBlock) == sizeof(void*), "binding block header");
