// Input streams and scratch buffers.
#include "lua/lzio.h"

#include <gtest/gtest.h>

#include <cstring>

#include "corestate.h"

using namespace coretest;

namespace {

struct Blocks {
  const char *data;
  size_t size, pos = 0, block;
  int calls = 0;
  static const char *Read(lua_State *, void *ud, size_t *sz) {
    auto *b = static_cast<Blocks *>(ud);
    b->calls++;
    *sz = std::min(b->block, b->size - b->pos);
    const char *p = b->data + b->pos;
    b->pos += *sz;
    return *sz ? p : nullptr;
  }
};

} // namespace

TEST(LuaStreams, ReadRefillsBlockByBlock) {
  State s;
  const char text[] = "0123456789AB";
  Blocks b{text, 12, 0, 4};
  ZIO z;
  luaZ_init(s.L, &z, &Blocks::Read, &b);
  char out[16] = {};
  EXPECT_EQ(luaZ_read(&z, out, 10), 0u);
  EXPECT_EQ(b.calls, 3);
  EXPECT_EQ(std::memcmp(out, "0123456789", 10), 0);
  EXPECT_EQ(luaZ_lookahead(&z), 'A');
  EXPECT_EQ(luaZ_read(&z, out, 5), 3u); // two bytes left of five
  EXPECT_EQ(std::memcmp(out, "AB", 2), 0);
  EXPECT_EQ(zgetc(&z), EOZ);
}

TEST(LuaStreams, EmptyBlockEndsTheStream) {
  State s;
  Blocks b{"", 0, 0, 4};
  ZIO z;
  luaZ_init(s.L, &z, &Blocks::Read, &b);
  EXPECT_EQ(zgetc(&z), EOZ);
  EXPECT_EQ(luaZ_lookahead(&z), EOZ);
}

TEST(LuaStreams, OpenSpaceGivesAtLeast32Bytes) {
  State s;
  Mbuffer buff;
  luaZ_initbuffer(s.L, &buff);
  luaZ_openspace(s.L, &buff, 5);
  EXPECT_EQ(luaZ_sizebuffer(&buff), 32u);
  luaZ_openspace(s.L, &buff, 100);
  EXPECT_EQ(luaZ_sizebuffer(&buff), 100u);
  luaZ_openspace(s.L, &buff, 50); // never shrinks
  EXPECT_EQ(luaZ_sizebuffer(&buff), 100u);
  luaZ_freebuffer(s.L, &buff);
}
