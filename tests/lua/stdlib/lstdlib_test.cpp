// table.sort against the stock library's own sort, which is still built (as
// luaopen_table_stock): every input gives the same comparison calls in the
// same order, the same final order (even for comparisons that are not a
// strict order) and the same errors. Then the string library's bounds.
#include <gtest/gtest.h>

#include "tests/lua/luaListing.h"

extern "C" int luaopen_table_stock(lua_State *L);

namespace {

using luatest::State;

// Globals: `stocksort`, and `same(make, cmp)`, which sorts two copies of
// make()'s array, one with each sort, logging every comparison, and fails
// unless logs, results and errors agree.
void Prepare(State &s) {
  // The stock opener registers into the global table library: keep ours.
  lua_getglobal(s.L, "table");
  lua_getfield(s.L, -1, "sort");
  lua_pushcfunction(s.L, luaopen_table_stock);
  lua_call(s.L, 0, 1);
  lua_getfield(s.L, -1, "sort");
  lua_setglobal(s.L, "stocksort");
  lua_pop(s.L, 1);
  lua_setfield(s.L, -2, "sort");
  lua_settop(s.L, 0);
  ASSERT_EQ(s.Run("assert(stocksort ~= table.sort)"), "");
  ASSERT_EQ(s.Run(R"(
    function same(make, cmp)
      local function run(sort)
        local t, log = make(), {}
        local logged
        if cmp then
          logged = function(a, b)
            log[#log + 1] = tostring(a) .. '<' .. tostring(b)
            return cmp(a, b)
          end
        end
        local ok, err = pcall(sort, t, logged)
        local out = {}
        for i = 1, #t do out[i] = tostring(t[i]) end
        return table.concat(log, ' '), table.concat(out, ' '), tostring(err)
      end
      local l1, o1, e1 = run(stocksort)
      local l2, o2, e2 = run(table.sort)
      assert(l1 == l2, 'comparisons differ:\n' .. l1 .. '\n' .. l2)
      assert(o1 == o2, 'results differ:\n' .. o1 .. '\n' .. o2)
      assert(e1 == e2, 'errors differ: ' .. e1 .. ' / ' .. e2)
      return o2, e2
    end
    function numbers(n, seed)
      return function()
        local t, x = {}, seed
        for i = 1, n do x = (x * 171) % 30269; t[i] = x % 50 end
        return t
      end
    end
  )"),
            "");
}

TEST(LuaTableSort, MatchesTheStockSortCallForCall) {
  State s;
  Prepare(s);
  const char *cases[] = {
      // plain orders, every small size and some duplicates
      "for n = 0, 12 do same(numbers(n, 7)) same(numbers(n, 7), function(a, b) return a > b end) end",
      "same(numbers(300, 3), function(a, b) return a < b end)",
      "same(function() return {'pear', 'apple', 'fig', 'apple', 'kiwi'} end)",
      // not a strict order: stock's exact steps decide where equal items land
      "same(numbers(40, 5), function(a, b) return a <= b end)",
      "same(numbers(40, 9), function(a, b) return (a + b) % 3 == 0 end)",
      // values ordered by __lt
      "local mt = {__lt = function(a, b) return a.v < b.v end, __tostring = function(a) return 'v' .. a.v end} "
      "same(function() local t = {} for i = 1, 20 do t[i] = setmetatable({v = (i * 7) % 11}, mt) end return t end)",
      // a comparison that collects and allocates while the sort holds values
      "same(function() local t = {} for i = 1, 60 do t[i] = 'k' .. ((i * 37) % 61) end return t end, "
      "function(a, b) collectgarbage() local junk = {a .. b} return a < b end)",
  };
  for (const char *c : cases) EXPECT_EQ(s.Run(c), "") << c;
}

TEST(LuaTableSort, BadInputFailsAsTheStockSortDoes) {
  State s;
  Prepare(s);
  const char *cases[] = {
      // an order that always says less runs off the end of the array
      "local o, e = same(numbers(20, 1), function() return true end) assert(e:find('invalid order function'), e)",
      "local o, e = same(numbers(20, 1), function(a, b) error('stop ' .. a) end) assert(e:find('stop'), e)",
      "local o, e = same(function() return {1, 'x', 2} end) assert(e:find('attempt to compare'), e)",
  };
  for (const char *c : cases) EXPECT_EQ(s.Run(c), "") << c;
  EXPECT_EQ(s.Run("table.sort(5)"), "run:1: bad argument #1 to 'sort' (table expected, got number)");
  EXPECT_EQ(s.Run("table.sort({}, 5)"), "run:1: bad argument #2 to 'sort' (function expected, got number)");
}

// Hostile counts and patterns: an error (or the empty string), never a
// wrapped count or a C stack run out; ordinary uses are untouched.
TEST(LuaStringBounds, CountsAndPatternsFromScripts) {
  State s;
  const struct {
    const char *script;
    const char *error;  // "" when the script runs through
  } cases[] = {
      {"string.rep('x', 2^31)", "run:1: resulting string too large"},
      {"string.rep('xy', 2^28)", "run:1: resulting string too large"},
      {"assert(string.rep('ab', -2^31) == '' and string.rep('ab', 0/0) == '' and string.rep('', 2^31) == '')", ""},
      {"assert(string.rep('ab', 3) == 'ababab' and string.rep('a', 0.6) == 'a' and string.rep('a', 0.5) == '')", ""},
      {"string.find(string.rep('a', 100000), string.rep('a?', 100000))", "run:1: pattern too complex"},
      {"string.match('x', string.rep('(', 300))", "run:1: pattern too complex"},
      {"for _ in string.gmatch('aaa', string.rep('a-', 201)) do end", "run:1: pattern too complex"},
      {"string.gsub('aaa', string.rep('[%]]*', 201), '')", "run:1: pattern too complex"},
      {"assert(string.find('aaa', string.rep('a?', 200)) == 1)", ""},
      {"assert(string.match(' (x) ', '%b()') == '(x)' and select(2, string.gsub('a]b]', '[%]]', '')) == 2)", ""},
      {"assert(string.match('key = val', '^(%w+)%s*=%s*(%w+)$') == 'key' and ('%f[%w]x'):len() == 7)", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(s.Run(c.script), c.error) << c.script;
}

}  // namespace
