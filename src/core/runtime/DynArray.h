// DynArray and SimpleArray: the kit's growable arrays of plain items.
// Items are moved as raw bytes and never constructed or destroyed by the
// array. Growth: room for n items in capacity c becomes max(n, c + c/2);
// DynArray also shrinks after an erase once the count falls below half the
// capacity, to max(minimum, min(c/2, count + count/2)). Storage is one
// 16-byte aligned kit-heap block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/runtime/fMemory.h"

// The kit growth rule, shared by strings and arrays.
inline uint32_t KitGrowCapacity(uint32_t capacity, uint32_t need) {
  uint32_t grown = capacity + capacity / 2;
  return need > grown ? need : grown;
}

namespace kit_array {
// Makes room for n items at p in an array of `count` items, growing to the
// kit rule; moves `caller` (a pointer that may point into the old storage) so
// that it still names the same item. Returns false when memory ran out, with
// the array unchanged.
bool InsertSpace(void*& items, uint32_t& capacity, uint32_t count, uint32_t itemSize,
                 uint32_t p, uint32_t n, const void*& caller);
// Resizes the storage to newCapacity items (>= count); 0 frees it.
bool SetCapacity(void*& items, uint32_t& capacity, uint32_t count, uint32_t itemSize,
                 uint32_t newCapacity);
}  // namespace kit_array

// What both arrays offer over their own fields (capacity, count, items; the
// derived class lays them out and befriends this base).
template <typename Derived, typename T>
class KitArrayOps {
  static_assert(std::is_trivially_copyable_v<T>, "array items are moved as raw bytes");

public:
  uint32_t Count() const { return Self().m_count; }
  uint32_t Capacity() const { return Self().m_capacity; }
  T* Items() { return Self().m_items; }
  const T* Items() const { return Self().m_items; }
  T& operator[](uint32_t i) { return Self().m_items[i]; }
  const T& operator[](uint32_t i) const { return Self().m_items[i]; }
  T* begin() { return Self().m_items; }
  T* end() { return Self().m_items + Self().m_count; }
  const T* begin() const { return Self().m_items; }
  const T* end() const { return Self().m_items + Self().m_count; }

  // Room for n items at p; the caller writes them and adds n to the count
  // with SetCount. Returns `caller` corrected for a move of the storage
  // (null when memory ran out, the array unchanged).
  const T* InsertSpace(uint32_t p, uint32_t n, const T* caller) {
    const void* c = caller;
    return Room(p, n, c) ? static_cast<const T*>(c) : nullptr;
  }
  // InsertSpace for callers without a pointer to correct.
  bool MakeRoom(uint32_t p, uint32_t n) {
    const void* none = nullptr;
    return Room(p, n, none);
  }
  void SetCount(uint32_t n) { Self().m_count = n; }

  // Pushing as the owners do: a value inside the array itself is safe.
  bool PushBack(const T& value) {
    Derived& d = Self();
    const T* src = &value;
    if (d.m_count == d.m_capacity && !(src = InsertSpace(d.m_count, 1, src))) return false;
    std::memcpy(static_cast<void*>(d.m_items + d.m_count), src, sizeof(T));
    ++d.m_count;
    return true;
  }
  bool Insert(uint32_t p, const T& value) {
    const T* src = InsertSpace(p, 1, &value);
    if (!src) return false;
    std::memcpy(static_cast<void*>(Self().m_items + p), src, sizeof(T));
    ++Self().m_count;
    return true;
  }

protected:
  // Removes [first, last) without any shrinking.
  void RemoveRange(T* first, T* last) {
    Derived& d = Self();
    std::memmove(static_cast<void*>(first), last, (d.m_items + d.m_count - last) * sizeof(T));
    d.m_count -= uint32_t(last - first);
  }

private:
  bool Room(uint32_t p, uint32_t n, const void*& caller) {
    Derived& d = Self();
    void* items = d.m_items;
    if (!kit_array::InsertSpace(items, d.m_capacity, d.m_count, sizeof(T), p, n, caller)) return false;
    d.m_items = static_cast<T*>(items);
    return true;
  }
  Derived& Self() { return static_cast<Derived&>(*this); }
  const Derived& Self() const { return static_cast<const Derived&>(*this); }
};

template <typename T>
class SimpleArray : public KitArrayOps<SimpleArray<T>, T> {
  friend class KitArrayOps<SimpleArray<T>, T>;

public:
  SimpleArray() = default;
  SimpleArray(const SimpleArray&) = delete;
  SimpleArray& operator=(const SimpleArray&) = delete;
  ~SimpleArray() { MemFree(m_items); }

  T* EraseRange(T* first, T* last) {
    this->RemoveRange(first, last);
    return first;
  }
  void Clear() { m_count = 0; }

private:
  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
  T* m_items = nullptr;
};

template <typename T>
class DynArray : public KitArrayOps<DynArray<T>, T> {
  friend class KitArrayOps<DynArray<T>, T>;

public:
  DynArray() = default;
  DynArray(const DynArray&) = delete;
  DynArray& operator=(const DynArray&) = delete;
  ~DynArray() { MemFree(m_items); }

  uint32_t MinCapacity() const { return m_minCapacity; }
  void SetMinCapacity(uint32_t n) { m_minCapacity = n; }

  bool SetCapacity(uint32_t n) {
    void* items = m_items;
    if (!kit_array::SetCapacity(items, m_capacity, m_count, sizeof(T), n)) return false;
    m_items = static_cast<T*>(items);
    return true;
  }

  // Removes [first, last) and applies the shrink rule; returns the position
  // after the erased range (in the storage as it is afterwards).
  T* EraseRange(T* first, T* last) {
    uint32_t index = uint32_t(first - m_items);
    if (first == last) return first;
    this->RemoveRange(first, last);
    if (m_count < m_capacity / 2) {
      uint32_t half = m_capacity / 2, room = m_count + m_count / 2;
      uint32_t target = half < room ? half : room;
      if (target < m_minCapacity) target = m_minCapacity;
      // A failed shrink keeps the larger block, which is harmless.
      if (target < m_capacity) SetCapacity(target);
    }
    return m_items + index;
  }
  T* Erase(uint32_t i) { return EraseRange(m_items + i, m_items + i + 1); }

  // A smaller count erases the tail; a larger one appends zero items.
  bool Resize(uint32_t n) {
    if (n < m_count) {
      EraseRange(m_items + n, m_items + m_count);
      return true;
    }
    if (n == m_count) return true;
    if (!this->MakeRoom(m_count, n - m_count)) return false;
    std::memset(static_cast<void*>(m_items + m_count), 0, (n - m_count) * sizeof(T));
    m_count = n;
    return true;
  }
  void Clear() { Resize(0); }

private:
  uint32_t m_capacity = 0;
  uint32_t m_minCapacity = 0;
  uint32_t m_count = 0;
  T* m_items = nullptr;
};
// Words first, then the items pointer at its own alignment.
static_assert(sizeof(DynArray<uint32_t>) == (12 + alignof(void*) - 1) / alignof(void*) * alignof(void*) + sizeof(void*) &&
                  sizeof(SimpleArray<uint32_t>) == (8 + alignof(void*) - 1) / alignof(void*) * alignof(void*) + sizeof(void*),
              "array records are {capacity, [minimum,] count, items}");

namespace kit_array {
template <typename T, size_t kItemBytes>
struct OfItemSize {
  static_assert(sizeof(T) == kItemBytes, "the item is not of the instance's size");
  using Type = DynArray<T>;
};
}  // namespace kit_array

// The instances named by their item size, for items of plain words: pairs of
// 32-bit words, 16-byte vectors, file segment records. The same array, with
// the item's size checked where the instance is named.
template <typename T>
using DynArray8 = typename kit_array::OfItemSize<T, 8>::Type;
template <typename T>
using DynArray16 = typename kit_array::OfItemSize<T, 16>::Type;
template <typename T>
using DynArray40 = typename kit_array::OfItemSize<T, 40>::Type;

// An array of pointers to reference-counted objects (T has AddRef and
// Release). The array holds one reference per occupied slot; moving slots
// between storages keeps every count as it was, erasing releases.
template <typename T>
class fRefPtrArray {
public:
  fRefPtrArray() = default;
  fRefPtrArray(const fRefPtrArray&) = delete;
  fRefPtrArray& operator=(const fRefPtrArray&) = delete;
  ~fRefPtrArray() { Free(); }

  uint32_t Count() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }
  T* operator[](uint32_t i) const { return m_items[i]; }
  T** begin() { return m_items; }
  T** end() { return m_items + m_count; }

  // Room for at least n slots (kit growth rule).
  bool Reserve(uint32_t n) {
    if (n <= m_capacity) return true;
    const void* none = nullptr;
    void* items = m_items;
    if (!kit_array::InsertSpace(items, m_capacity, m_count, sizeof(T*), m_count, n - m_count, none)) return false;
    m_items = static_cast<T**>(items);
    return true;
  }
  // n null slots at p; the later slots move up.
  bool InsertGap(uint32_t p, uint32_t n) {
    const void* none = nullptr;
    void* items = m_items;
    if (!kit_array::InsertSpace(items, m_capacity, m_count, sizeof(T*), p, n, none)) return false;
    m_items = static_cast<T**>(items);
    std::memset(static_cast<void*>(m_items + p), 0, n * sizeof(T*));
    m_count += n;
    return true;
  }
  bool PushBack(T* object) {
    if (!InsertGap(m_count, 1)) return false;
    if (object) object->AddRef();
    m_items[m_count - 1] = object;
    return true;
  }
  // Releases [first, last) and moves the later slots down.
  T** EraseRange(T** first, T** last) {
    for (T** p = first; p != last; ++p)
      if (*p) (*p)->Release();
    std::memmove(static_cast<void*>(first), last, (m_items + m_count - last) * sizeof(T*));
    m_count -= uint32_t(last - first);
    return first;
  }
  // Erases every slot equal to value; returns how many went.
  uint32_t RemoveValue(T* value) {
    uint32_t removed = 0;
    for (uint32_t i = 0; i < m_count;) {
      if (m_items[i] == value) {
        EraseRange(m_items + i, m_items + i + 1);
        ++removed;
      } else {
        ++i;
      }
    }
    return removed;
  }
  void SwapSlots(uint32_t a, uint32_t b) {
    T* t = m_items[a];
    m_items[a] = m_items[b];
    m_items[b] = t;
  }
  // Releases every element and frees the storage.
  void Free() {
    EraseRange(m_items, m_items + m_count);
    MemFree(m_items);
    m_items = nullptr;
    m_capacity = 0;
  }

private:
  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
  T** m_items = nullptr;
};
