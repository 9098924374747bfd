// Sanitizer settings built into every test program of the sanitizer build, so
// that they hold under CTest, in test discovery and when a test runs by hand.
// The kit's heap lives in the address arena, which the leak checker does not
// know: the arena's committed pages are its roots, so that malloc memory kept
// by kit objects (GoogleTest's matchers in a death test's child, say) is not
// taken for a leak. The array cookie new[] puts before its elements is not
// poisoned: the kit heap reuses a freed block's first words for its own links,
// which the sanitizer would otherwise see as writes into the cookie. Stack
// traces for undefined behaviour; no leak report for the D-Bus connection SDL
// opens, which the system library keeps for the process.
#include <sanitizer/lsan_interface.h>

#include "platform/os/osMemory.h"

namespace {

struct ArenaRoots {
  ArenaRoots() { __lsan_register_root_region(reinterpret_cast<void*>(os::kArenaLow), os::kArenaHigh - os::kArenaLow); }
} g_arenaRoots;

}  // namespace

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "poison_array_cookie=0";
}
extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "print_stacktrace=1";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
