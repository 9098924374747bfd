// The kit's 32-bit address word. Data read in place from files, and records
// laid out in 32-bit words, keep addresses in 4 bytes; that works because all
// kit memory (every heap, pool and part heap) lies in the address arena below
// 2 GiB. Only arena memory may go into a word: checked builds stop on any other
// address (the stack, static storage, malloc), which could not come back whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// The word an address is kept as; null is 0.
uint32_t fAddressWordChecked(const void* address);
inline uint32_t fAddressWord(const void* address) {
#ifndef NDEBUG
  return fAddressWordChecked(address);
#else
  return uint32_t(uintptr_t(address));
#endif
}
inline void* fAddressOf(uint32_t word) { return reinterpret_cast<void*>(uintptr_t(word)); }

// The record at `at`, copied out: records of loaded data lie where their
// format puts them, at any byte, so code that holds only their address reads
// them this way rather than through it.
template <typename T>
std::remove_const_t<T> fLoadAt(const T* at) {
  static_assert(std::is_trivially_copyable_v<T>, "a record read in place");
  std::remove_const_t<T> value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(at), sizeof(T));
  return value;
}

template <typename T>
class fPtr32 {
 public:
  fPtr32() = default;
  fPtr32(T* pointer) : m_word(fAddressWord(pointer)) {}
  fPtr32& operator=(T* pointer) {
    m_word = fAddressWord(pointer);
    return *this;
  }

  T* Get() const { return static_cast<T*>(fAddressOf(m_word)); }
  operator T*() const { return Get(); }
  T* operator->() const { return Get(); }
  uint32_t Word() const { return m_word; }
  // Element `index` of the array the word names, copied out. Arrays in data
  // read in place lie wherever their format puts them, at any byte, so they
  // are read this way rather than through a T*.
  std::remove_const_t<T> Load(size_t index) const {
    static_assert(std::is_trivially_copyable_v<T>, "a record read in place");
    std::remove_const_t<T> value;
    std::memcpy(&value, static_cast<const char*>(fAddressOf(m_word)) + index * sizeof(T), sizeof(T));
    return value;
  }
  // The same, written: element `index` replaced by a copy of `value`.
  template <typename U = T>
  void Store(size_t index, const U& value) const {
    static_assert(std::is_same_v<U, T> && std::is_trivially_copyable_v<T>, "a record written in place");
    std::memcpy(static_cast<char*>(fAddressOf(m_word)) + index * sizeof(T), &value, sizeof(T));
  }
  static fPtr32 FromWord(uint32_t word) {
    fPtr32 p;
    p.m_word = word;
    return p;
  }

 private:
  uint32_t m_word = 0;
};
static_assert(sizeof(fPtr32<void>) == 4);
