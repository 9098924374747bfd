// The colour and f3dColourF classes as scripts use them, in a script world
// of their own.
#include "Code/lualib/LuaColour.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPreload.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fHeap.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLuaValue.h"
#include "tests/support/LuaChunk.h"

class LuaColour : public ::testing::Test {
 protected:
  void SetUp() override {
    frLuaInitialise();
    m_heap.reset(new fHeap(4 << 20, nullptr, kHeapReserve));
    m_allocator.reset(new GameLuaAllocator(m_heap.get()));
    m_context = frLuaCreate(m_allocator.get());
    ASSERT_TRUE(m_context);
    L = m_context->GetState();
    LuaPreload_colour(L);
    LuaPreload_f3dColourF(L);
    m_context->SetGlobal("colour", m_context->Require("colour"));
  }
  void TearDown() override {
    m_context = frLuaContextRef();
    m_allocator.reset();
    m_heap.reset();
    frLuaShutdown();
  }
  // Runs the chunk; its error text, or "" when it ran.
  std::string Run(const std::string& code) {
    return RunLuaChunk(L, code);
  }
  double Number(const char* global) {
    lua_getglobal(L, global);
    double n = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : -999.0;
    lua_pop(L, 1);
    return n;
  }
  uint32_t Packed(const char* global) {
    lua_getglobal(L, global);
    const f3dColour* colour = frLuaToColour(L, -1);
    uint32_t argb = colour ? colour->argb : 0xDEADBEEFu;
    lua_pop(L, 1);
    return argb;
  }

  std::unique_ptr<fHeap> m_heap;
  std::unique_ptr<GameLuaAllocator> m_allocator;
  frLuaContextRef m_context;
  lua_State* L = nullptr;
};

TEST_F(LuaColour, NewPacksItsArgumentsAndChannelKeysReadThemBack) {
  ASSERT_EQ(Run("w = colour.new(); r = colour.new(1, 0, 0); b = colour.new(0, 0, 1, 0.5); c = colour.new(b)\n"
                "wr, wg, wb, wa = w.m_r, w.m_g, w.m_b, w.m_a\n"
                "rr, rg, ra = r.m_r, r.m_g, r.m_a; ba = b.m_a\n"),
            "");
  for (const char* key : {"wr", "wg", "wb", "wa", "rr", "ra"}) EXPECT_FLOAT_EQ(Number(key), 1.0f) << key;
  EXPECT_EQ(Number("rg"), 0.0);
  EXPECT_EQ(Packed("w"), 0xFFFFFFFFu);
  EXPECT_EQ(Packed("r"), 0xFFFF0000u);
  EXPECT_EQ(Packed("b"), 0x7F0000FFu);
  EXPECT_FLOAT_EQ(Number("ba"), 127.0f / 255.0f);
  EXPECT_EQ(Packed("c"), 0x7F0000FFu);
}

TEST_F(LuaColour, ChannelAssignmentRepacksOneChannel) {
  ASSERT_EQ(Run("c = colour.new(); c.m_g = 0.5; c.foo = 3; c.m_ = 1; foo = c.foo\n"
                "w = colour.new(); w.foo = 3; w.m_ab = 0; w.m = 0; wfoo = w.foo; classfoo = colour.foo"),
            "");
  EXPECT_EQ(Packed("c"), 0xFFFF7FFFu);
  EXPECT_EQ(Packed("w"), 0xFFFFFFFFu);  // other key shapes store nothing anywhere
  for (const char* name : {"foo", "wfoo", "classfoo"}) {
    lua_getglobal(L, name);
    EXPECT_TRUE(lua_isnil(L, -1)) << name;
    lua_pop(L, 1);
  }
}

TEST_F(LuaColour, ArgumentErrorsRaiseTheirMessages) {
  struct Case {
    const char* code;
    const char* message;
  } cases[] = {
      {"local x = colour.new().m_x", "LColourLib::metaIndex() - invalid colour member"},
      {"colour.new().m_x = 1", "LColourLib::metaNewIndex() - invalid colour member"},
      {"local x = colour.new()[true]", "LColourLib::metaIndex() - colour members must be indexed by name"},
      {"colour.new()[{}] = 1", "LColourLib::metaNewIndex() - colour members must be indexed by name"},
      {"colour.new(1, 2)", "colour.new() - bad params <colour> or RGB <float> or RGBA <float>.\n"},
      {"colour.new(1, 2, 3, 4, 5)", "colour.new() - bad params <colour> or RGB <float> or RGBA <float>.\n"},
      {"colour.set(colour.new())", "colour.setColour() - bad params <colour> or RGB <float> or RGBA <float>.\n"},
      {"colour.set(colour.new(), 1, 2)",
       "colour.setColour() - bad params <colour> or RGB <float> or RGBA <float>.\n"},
      // metamethods called by hand on what is no colour
      {"colour.__add(5, 6)", "colour.__add: neither operand is a colour."},
      {"colour.__mul({}, 2)", "colour.__mul: neither operand is a colour."},
      {"colour.__index(5, 'm_r')", "colour.__index: self is not a colour."},
      {"colour.__newindex(nil, 'm_r', 1)", "colour.__newindex: self is not a colour."},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.message) << c.code;
}

TEST_F(LuaColour, ArithmeticOnPackedWords) {
  ASSERT_EQ(Run("w = colour.new()\n"
                "h1 = w * 0.5; h2 = 0.5 * w\n"
                "a = colour.new(0, 0, 0, 0); a.m_b = 2 / 255; s = a + a; d = a - w; p = a * a\n"
                "three = colour.new(0, 0, 0, 0); three.m_b = 3 / 255; ww = w * w; tw = three * w\n"
                "isnum = type(s) == 'number'\n"
                "copy = colour.new(w); same = copy == w; self = w == w\n"
                "q = w / 2; z = a + nil\n"
                "t = colour.new(); colour.set(t, a); u = colour.new(); colour.set(u, 1, 0, 0)"),
            "");
  EXPECT_EQ(Packed("h1"), 0x7F7F7F7Fu);
  EXPECT_EQ(Packed("h2"), 0x7F7F7F7Fu);
  EXPECT_EQ(Number("s"), 4.0);
  EXPECT_EQ(Number("d"), 3.0);  // 2 - (-1) as signed words
  EXPECT_EQ(Number("p"), 4.0);
  EXPECT_EQ(Number("ww"), 1.0);  // the low word of 0xFFFFFFFF squared
  EXPECT_EQ(Number("tw"), -3.0);  // 0xFFFFFFFD as a signed word
  EXPECT_EQ(Number("z"), 2.0);  // a missing operand reads as 0
  EXPECT_FLOAT_EQ(Number("q"), float(0xFFFFFFFFu / 2.0));
  EXPECT_EQ(Packed("t"), 2u);
  EXPECT_EQ(Packed("u"), 0xFFFF0000u);
  lua_getglobal(L, "isnum");
  lua_getglobal(L, "same");
  lua_getglobal(L, "self");
  EXPECT_TRUE(lua_toboolean(L, -3));
  EXPECT_FALSE(lua_toboolean(L, -2));
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 3);
}

TEST_F(LuaColour, FloatColourIsHeldAndHandedBack) {
  EXPECT_EQ(frLuaPushVisitor::ForFunction(L).VisitColourF(f3dColourF{0.25f, 0.5f, 0.75f, 1.0f}), 1);
  const f3dColourF* held = frLuaToColourF(L, -1);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->g, 0.5f);
  EXPECT_EQ(frLuaToColour(L, -1), nullptr);
  lua_pop(L, 1);
  frLuaPushColour(L, f3dColour{1});
  EXPECT_EQ(frLuaToColourF(L, -1), nullptr);
  lua_pop(L, 1);
}
