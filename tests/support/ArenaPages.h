// Committed pages of the kit's address arena for the tests of heaps that take
// a base: the heaps keep 32-bit addresses, which only arena memory fits.
#pragma once
#include <cstddef>

#include "platform/os/osMemory.h"

class ArenaPages {
 public:
  explicit ArenaPages(size_t size)
      : m_base(static_cast<unsigned char*>(os::VirtualAlloc(nullptr, size, os::MEM_RESERVE | os::MEM_COMMIT,
                                                            os::PAGE_READWRITE))) {}
  ~ArenaPages() { os::VirtualFree(m_base, 0, os::MEM_RELEASE); }
  unsigned char* Get() const { return m_base; }

 private:
  unsigned char* m_base;
};
