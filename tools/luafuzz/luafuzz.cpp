// libFuzzer target of the script loader. The first input byte picks the
// kind: even = source text, odd = the body of a binary chunk (the signature
// and the 10 header bytes are put in front). The text or chunk is copied to
// a block of exactly its size (malloc memory, so 4-aligned), where a
// sanitizer sees any read past its end. Whatever loads is also run, with a
// count hook that stops it and an allocator with a ceiling, so that code
// accepted by the binary loader's checks is exercised.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lua/lstate.h"
#include "lua/stdlib/lualibs.h"

namespace {

const size_t kMemoryCeiling = 64u << 20;
const int kInstructionBudget = 200000;

struct Budget {
  size_t used = 0;
};

void *BoundedAlloc(void *ud, void *ptr, size_t osize, size_t nsize) {
  Budget *b = static_cast<Budget *>(ud);
  if (nsize == 0) {
    std::free(ptr);
    b->used -= osize;
    return nullptr;
  }
  if (nsize > osize && b->used + (nsize - osize) > kMemoryCeiling) return nullptr;
  void *p = std::realloc(ptr, nsize);
  if (p) b->used = b->used - osize + nsize;
  return p;
}

void StopHook(lua_State *L, lua_Debug *) { luaL_error(L, "instruction budget spent"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::vector<char> bytes;
  if (data[0] & 1) {
    bytes.push_back('\x1b');
    bytes.insert(bytes.end(), 10, '\0');
  }
  bytes.insert(bytes.end(), data + 1, data + size);
  std::unique_ptr<char, decltype(&std::free)> chunk(static_cast<char *>(std::malloc(bytes.size() + !bytes.size())),
                                                    &std::free);
  if (!chunk) return 0;
  if (!bytes.empty()) std::memcpy(chunk.get(), bytes.data(), bytes.size());

  Budget budget;
  lua_State *L = lua_newstate(BoundedAlloc, &budget);
  if (L == nullptr) return 0;
  luaL_openlibs(L);
  if (luaL_loadbuffer(L, chunk.get(), bytes.size(), "=fuzz") == 0) {
    L->hook = StopHook;
    L->basehookcount = kInstructionBudget;
    L->hookcount = kInstructionBudget;
    L->hookmask = LUA_MASKCOUNT;
    lua_pcall(L, 0, 0, 0);
  }
  lua_close(L);
  return 0;
}
