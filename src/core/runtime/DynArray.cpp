// The byte-level workers behind DynArray and SimpleArray: one copy of the
// growth and move logic for every item size. A resize is tried in place first;
// only when the heap cannot do that is a new block allocated and copied.
#include "core/runtime/DynArray.h"

namespace kit_array {

static bool PointsInto(const void* p, const void* base, uint32_t bytes) {
  uintptr_t a = uintptr_t(p), b = uintptr_t(base);
  return p && base && a >= b && a < b + bytes;
}

bool InsertSpace(void*& items, uint32_t& capacity, uint32_t count, uint32_t itemSize,
                 uint32_t p, uint32_t n, const void*& caller) {
  char* base = static_cast<char*>(items);
  uint32_t need = count + n;
  if (need > capacity) {
    uint32_t newCapacity = KitGrowCapacity(capacity, need);
    if (!(base && MemReallocInPlace(base, 16, newCapacity * itemSize, 0))) {
      char* fresh = static_cast<char*>(MemAllocAligned(16, newCapacity * itemSize, 0));
      if (!fresh) return false;
      if (p) std::memcpy(fresh, base, size_t(p) * itemSize);
      if (p < count)
        std::memcpy(fresh + size_t(p + n) * itemSize, base + size_t(p) * itemSize,
                    size_t(count - p) * itemSize);
      if (PointsInto(caller, base, count * itemSize)) {
        uint32_t offset = uint32_t(static_cast<const char*>(caller) - base);
        if (offset >= p * itemSize) offset += n * itemSize;
        caller = fresh + offset;
      }
      MemFree(base);
      items = fresh;
      capacity = newCapacity;
      return true;
    }
    capacity = newCapacity;
  }
  if (p < count) {
    std::memmove(base + size_t(p + n) * itemSize, base + size_t(p) * itemSize,
                 size_t(count - p) * itemSize);
    if (PointsInto(caller, base + size_t(p) * itemSize, (count - p) * itemSize))
      caller = static_cast<const char*>(caller) + size_t(n) * itemSize;
  }
  return true;
}

bool SetCapacity(void*& items, uint32_t& capacity, uint32_t count, uint32_t itemSize,
                 uint32_t newCapacity) {
  if (newCapacity < count) return false;
  if (newCapacity == 0) {
    MemFree(items);
    items = nullptr;
    capacity = 0;
    return true;
  }
  if (!(items && MemReallocInPlace(items, 16, newCapacity * itemSize, 0))) {
    void* fresh = MemAllocAligned(16, newCapacity * itemSize, 0);
    if (!fresh) return false;
    if (count) std::memcpy(fresh, items, size_t(count) * itemSize);
    MemFree(items);
    items = fresh;
  }
  capacity = newCapacity;
  return true;
}

}  // namespace kit_array
