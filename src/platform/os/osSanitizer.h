// Marks memory for AddressSanitizer in sanitizer builds and does nothing in
// others. The kit heap takes its pages from the arena, not from malloc, so it
// tells the sanitizer itself which bytes are handed out and which are not.
#pragma once
#include <cstddef>

// A file built without the instrumentation in a sanitizer build (the heap)
// gets OS_ADDRESS_SANITIZER from the build.
#if defined(OS_ADDRESS_SANITIZER)
#elif defined(__SANITIZE_ADDRESS__)
#define OS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OS_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef OS_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace os {

#ifdef OS_ADDRESS_SANITIZER
constexpr bool kAddressSanitizer = true;
inline void PoisonMemory(const void* address, size_t size) { __asan_poison_memory_region(address, size); }
inline void UnpoisonMemory(const void* address, size_t size) { __asan_unpoison_memory_region(address, size); }
#else
constexpr bool kAddressSanitizer = false;
inline void PoisonMemory(const void*, size_t) {}
inline void UnpoisonMemory(const void*, size_t) {}
#endif

}  // namespace os
