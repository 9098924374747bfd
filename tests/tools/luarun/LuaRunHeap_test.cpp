// The luarun tool's script heap: a script runs on a 16 MiB kit heap of its
// own with the game's flags and quick lists on, so what the heap does for a
// script here it does in the game.
#include "tools/luarun/LuaRunHeap.h"

#include <gtest/gtest.h>

#include <string>

#include "core/runtime/fHeap.h"
#include "lua/stdlib/lualibs.h"

namespace {

size_t SpanBytes(const fHeapCore& core) {
  size_t span = 0;
  for (uint32_t i = 0; i < core.SegmentCount(); i++) span += core.SegmentAt(i).end - core.SegmentAt(i).start;
  return span;
}

// The benchmark's script: a 4 MiB array part must move to grow, something
// live lying right behind it, just after the collector freed 60,000 strings
// of the given length and the array that held them; the pcall's closure is a
// small request between the collection and the growth. It answers the
// array's length.
const char* const kArrayMovesAfterCollection = KIT_SOURCE_DIR "/bench/lua/growmoves.lua";

TEST(LuaRunHeap, AnArrayThatMovesToGrowStaysInTheHeapsOneSegment) {
  for (int len = 20; len <= 30; len++) {
    SCOPED_TRACE(testing::Message() << "strings of " << len << " bytes");
    LuaRunHeap run;
    ASSERT_TRUE(LuaRunOpen(&run, true));
    const fHeapCore& core = run.heap->Core();
    const size_t span = SpanBytes(core);
    lua_State* L = run.state;
    luaL_openlibs(L);
    ASSERT_EQ(luaL_loadfile(L, kArrayMovesAfterCollection), 0) << lua_tostring(L, -1);
    lua_pushstring(L, std::to_string(len).c_str());
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0) << lua_tostring(L, -1);
    EXPECT_EQ(lua_tointeger(L, -1), 262145) << "the array grew";
    EXPECT_EQ(SpanBytes(core), span) << "no second segment";
    EXPECT_TRUE(core.Validate(true));
    LuaRunClose(&run);
  }
}

}  // namespace
