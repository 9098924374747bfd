// The checked form of the address word: a refused address stops the program,
// because a truncated address would only fail later and far from here.
#include "core/runtime/fPtr32.h"

#include <cstdio>
#include <cstdlib>

#include "platform/os/osMemory.h"

uint32_t fAddressWordChecked(const void* address) {
  if (address && !os::InArena(address)) {
    std::fprintf(stderr, "fPtr32: %p is not kit memory and cannot be kept in an address word\n", address);
    std::abort();
  }
  return uint32_t(uintptr_t(address));
}
