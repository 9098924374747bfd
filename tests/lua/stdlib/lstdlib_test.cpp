// table.sort against the stock library's own sort, which is still built (as
// luaopen_table_stock): every input gives the same comparison calls in the
// same order, the same final order (even for comparisons that are not a
// strict order) and the same errors. Then the string library's bounds, and
// every whole-number argument of the base, string, table and math libraries
// at the int edges.
#include <gtest/gtest.h>

#include "tests/lua/luaListing.h"

extern "C" int luaopen_table_stock(lua_State *L);
extern "C" int luaopen_string_stock(lua_State *L);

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

// format and rep put short results together themselves; every call gives
// the stock function's text (or error), whether it takes that way or not.
TEST(LuaStringQuickResults, FormatAndRepGiveTheStockFunctionsText) {
  State s;
  // The stock opener registers into the global string table: keep ours.
  ASSERT_EQ(s.Run("saved = {} for k, v in pairs(string) do saved[k] = v end"), "");
  lua_pushcfunction(s.L, luaopen_string_stock);
  lua_call(s.L, 0, 0);
  ASSERT_EQ(s.Run(R"(
    stock = {}
    for k, v in pairs(string) do stock[k] = v; string[k] = saved[k] end
    assert(stock.format ~= string.format and stock.rep ~= string.rep)
  )"),
            "");
  const char *script = R"(
    local long = ('xy'):rep(150)
    local cases = {
      {'format', '%d:%s', 5, 'x'}, {'format', 'n=%d, s=%s;', -17, 'text'},
      {'format', '%d %d %d %d', 0, -0, 2^31 - 128, -2^31},
      {'format', '%d %d %d %d', -0.5, -1.5, 0.99, 123456.75},
      {'format', 'a%%b%%%d%%', 3}, {'format', '%%'}, {'format', ''}, {'format', 'plain'},
      {'format', 'x\0y%dz\0', 1}, {'format', '%s|', 'a\0b'},
      {'format', '%s|', ('x'):rep(97) .. '\0y'}, {'format', '%s|', ('x'):rep(98) .. '\0y'},
      {'format', '%s|', ('x'):rep(100) .. '\0y'}, {'format', '[%s]', long},
      {'format', '%s%s', long, long}, {'format', '%s', ('z'):rep(511)}, {'format', '%s', ('z'):rep(512)},
      {'format', '%s!', ('z'):rep(511)}, {'format', '%s', ('z'):rep(513)},
      {'format', '%s %d', 12, '7'}, {'format', '%5d|%-3s|', 3, 'a'}, {'format', '%i %c %x', 3, 65, 255},
      {'format', '%d'}, {'format', '%d %s', 1}, {'format', '%d', {}}, {'format', '%s', nil},
      {'format', '%', 1}, {'format', '%d%', 1}, {'format', '%d %', 1, 2}, {'format', '%q', 'a\nb'},
      {'rep', 'ab', 3}, {'rep', 'ab', 0.6}, {'rep', 'ab', 1.5}, {'rep', 'ab', 2.5}, {'rep', 'ab', 0.5},
      {'rep', 'x', 512}, {'rep', 'x', 513}, {'rep', 'abc', 170}, {'rep', 'abc', 171}, {'rep', 'ab', 256},
      {'rep', 'ab', 257}, {'rep', 'a\0b', 4}, {'rep', '', 5}, {'rep', 'ab', -1}, {'rep', 12, 2},
      {'rep', 'ab', '2'}, {'rep', 'ab'}, {'rep', nil, 2}, {'rep', 'xyz', 1000},
    }
    for n, case in ipairs(cases) do
      local name = case[1]
      local function run(f) return pcall(f, unpack(case, 2, table.maxn(case))) end
      local ok1, r1 = run(stock[name])
      local ok2, r2 = run(string[name])
      assert(ok1 == ok2 and r1 == r2, string.format('case %d (%s): stock %s %q, ours %s %q',
             n, name, tostring(ok1), tostring(r1), tostring(ok2), tostring(r2)))
    end
    -- results are interned strings like any other
    assert(string.format('%d:%s', 12, 'ab') == '12:' .. 'ab' and string.rep('ab', 2) .. '' == 'abab')
  )";
  EXPECT_EQ(s.Run(script), "");
}

// Every library function that reads a whole number, given the numbers at the
// edges of the reading: -2^31, 2^31 - 1 and 2^31 (both read as the largest
// int), 2^24 + 1 (the float 2^24), NaN (0) and the infinities (the ends).
// Each answers at once with the stock result or error, never a wrapped count
// or a walk over the whole int range.
TEST(LuaLibraryBounds, WholeNumbersAtTheIntEdges) {
  const char *prelude = R"(
    -- the results joined by ',', a table as its entries ordered by key
    local function entries(t)
      local keys, out = {}, {}
      for k in pairs(t) do keys[#keys + 1] = k end
      table.sort(keys)
      for i, k in ipairs(keys) do out[i] = k .. '=' .. tostring(t[k]) end
      return '{' .. table.concat(out, ' ') .. '}'
    end
    function show(...)
      local out = {}
      for i = 1, select('#', ...) do
        local v = select(i, ...)
        out[i] = type(v) == 'table' and entries(v) or tostring(v)
      end
      return table.concat(out, ',')
    end
    function inserted(t, ...) table.insert(t, ...) return t end
    function removed(t, ...) return table.remove(t, ...), t end
    step = ipairs({})
    -- whether n draws of math.random(...) are whole numbers in [lo, hi]
    function draws(lo, hi, ...)
      for i = 1, 200 do
        local r = math.random(...)
        if r < lo or r > hi or r ~= math.floor(r) then return r end
      end
      return true
    end
    -- the keys 1, 2, 4, ... 2^28, all in the hash part (a constructor sizes it),
    -- so that the border search doubles its way to 2^28
    local keys = {}
    for k = 0, 28 do keys[#keys + 1] = '[' .. 2^k .. ']=' .. k end
    sparse = loadstring('return {' .. table.concat(keys, ',') .. '}')
  )";
  const struct {
    const char *expression;
    const char *expected;  // the results as show() writes them, or the error
  } cases[] = {
      // unpack: the count of the range is taken before any push
      {"unpack({}, 2^31, 2^31)", "nil"},
      {"unpack({'a'}, -2^31, -2^31)", "nil"},
      {"unpack({}, -2^31, 2^31)", "row:1: too many results to unpack"},
      {"unpack({}, 1, 1/0)", "row:1: too many results to unpack"},
      {"unpack({}, -1/0, 2^31 - 1)", "row:1: too many results to unpack"},
      {"unpack({'a', 'b'}, 0/0, 2)", "nil,a,b"},
      {"unpack({}, 2^24 + 1, 2^24 + 2)", "nil,nil,nil"},
      {"unpack({'a', 'b'}, 2^31, 1)", ""},
      // ipairs' step past the largest int looks at 2^31, the next number there
      {"step({[2^31] = 'x'}, 2^31)", "2147483648,x"},
      {"step({'a'}, 2^31 - 1)", ""},
      {"step({'a'}, -2^31)", ""},
      {"step({'a'}, 0/0)", "1,a"},
      {"step({'a', 'b'}, 1)", "2,b"},
      // select
      {"select(2^31, 'a', 'b')", ""},
      {"select(1/0, 'a')", ""},
      {"select(-1, 'a', 'b')", "b"},
      {"select(-2^31, 'a')", "row:1: bad argument #1 to 'select' (index out of range)"},
      {"select(0/0, 'a')", "row:1: bad argument #1 to 'select' (index out of range)"},
      // the other whole numbers of the base library
      {"tonumber('10', 2^31)", "row:1: bad argument #2 to 'tonumber' (base out of range)"},
      {"tonumber('10', -2^31)", "row:1: bad argument #2 to 'tonumber' (base out of range)"},
      {"getfenv(2^31)", "row:1: bad argument #1 to 'getfenv' (invalid level)"},
      {"getfenv(-1/0)", "row:1: bad argument #1 to 'getfenv' (level must be non-negative)"},
      {"pcall(error, 'x', 2^31)", "false,x"},
      {"pcall(error, 'x', -2^31)", "false,x"},
      {"collectgarbage('step', 2^31)", "true"},
      {"collectgarbage('step', -2^31)", "true"},
      {"collectgarbage('setmemlimit', 2^31)", "2147483648"},
      {"collectgarbage('setpause', 1/0), collectgarbage('setpause', -2^31)", "200,2147483648"},
      // string positions and counts
      {"string.sub('hello', -2^31, 2^31)", "hello"},
      {"string.sub('hello', 2^31), string.sub('hello', 2, -2^31)", ","},
      {"string.sub('hello', 0/0, 1/0), string.sub('hello', 2^24 + 1)", "hello,"},
      {"string.byte('abc', -2^31, 2^31)", "97,98,99"},
      {"string.byte('abc', 2^31)", ""},
      {"string.byte('abc', 0/0)", ""},
      {"string.char(2^31)", "row:1: bad argument #1 to 'char' (invalid value)"},
      {"string.char(65, -2^31)", "row:1: bad argument #2 to 'char' (invalid value)"},
      {"#string.char(0/0)", "1"},
      {"string.rep('x', 2^31 - 1)", "row:1: resulting string too large"},
      {"string.rep('x', 1/0)", "row:1: resulting string too large"},
      {"string.rep('x', -1/0), string.rep('x', 0/0)", ","},
      {"string.find('abc', 'b', -2^31)", "2,2"},
      {"string.find('abc', 'b', 2^31), string.match('abc', '.', 1/0)", "nil,nil"},
      {"string.find('abc', 'b', 0/0, true)", "2,2"},
      {"string.gsub('abc', '%w', 'x', 2^31)", "xxx,3"},
      {"string.gsub('abc', '%w', 'x', -2^31), string.gsub('abc', '%w', 'x', 0/0)", "abc,abc,0"},
      {"string.format('%d|%5.1f|%x', 2^24 + 1, 2.25, 255)", "16777216|  2.2|ff"},
      {"string.format('%d %d %d', 2^31, -2^31, 0/0)", "-2147483648 -2147483648 -2147483648"},
      {"string.format('%x %X %o %u', -1, 2^31, 1/0, -2^31)", "ffffffff 80000000 0 2147483648"},
      // the last numbers the stock casts take as they are, and the first past them
      {"string.format('%d %i %c', 2^31 - 128, -2^31, 65)", "2147483520 -2147483648 A"},
      {"string.format('%x|%o', 2^32 - 256, -0.5)", "ffffff00|0"},
      {"string.format('%u', 2^32), string.format('%x', -1)", "0,ffffffff"},
      {"string.format('%d %s %x %5.1f %d', 7, 'a%d', -1, 2.25, 2^31)", "7 a%d ffffffff   2.2 -2147483648"},
      {"string.format('%d|%x|%d', '2147483648', '-1', '12')", "-2147483648|ffffffff|12"},
      {"string.format('%99d', 1):len(), string.format('%.99f', 2^31):len()", "99,110"},
      {"string.format('%100d', 1)", "row:1: invalid format (width or precision too long)"},
      {"#string.format('%c', 2^31)", "0"},
      {"string.format('%5.2s|%-5d|%3c|%%|%+.3i', 'abc', 7, 65, -2^31)", "   ab|7    |  A|%|-2147483648"},
      {"string.format('%d %', 1)", "row:1: bad argument #3 to 'format' (no value)"},
      {"string.format('%d %', 1, 2)", "row:1: invalid option '%' to 'format'"},
      {"string.format('%d %d', 1, {})", "row:1: bad argument #3 to 'format' (number expected, got table)"},
      // a format or a repeated text that is a number; arguments that are none
      {"string.format(2^31), string.format(12.5)", "2147483648,12.5"},
      {"string.format({})", "row:1: bad argument #1 to 'format' (string expected, got table)"},
      {"string.format()", "row:1: bad argument #1 to 'format' (string expected, got no value)"},
      {"string.rep(12, 2), string.rep('ab', '2')", "1212,abab"},
      {"string.rep('ab')", "row:1: bad argument #2 to 'rep' (number expected, got no value)"},
      {"string.rep(nil, 2)", "row:1: bad argument #1 to 'rep' (string expected, got nil)"},
      // gfind is gmatch, with its pattern bound
      {"string.gfind == string.gmatch", "true"},
      {"string.gfind('aaa', string.rep('a?', 200000))()", "row:1: pattern too complex"},
      {"string.gfind('a1b2', '%a(%d)')()", "1"},
      // table.insert and table.remove move only the entries there are
      {"inserted({}, -2^31, 'v')", "{-2147483648=v}"},
      {"inserted({'a', 'b'}, -2^31, 'v')", "{-2147483648=v 2=a 3=b}"},
      {"inserted({'a', 'b'}, 0/0, 'v')", "{0=v 2=a 3=b}"},
      {"inserted({'a', [-3] = 'c'}, -5, 'v')", "{-5=v -2=c 2=a}"},
      {"inserted({'a'}, 2^31, 'v')", "{1=a 2147483648=v}"},
      {"inserted({'a'}, 2^24 + 1, 'v')", "{1=a 16777216=v}"},
      {"inserted({'a', 'b'}, 2, 'v'), inserted({'a'}, 'v')", "{1=a 2=v 3=b},{1=a 2=v}"},
      {"table.insert({}, 1, 2, 3)", "row:1: wrong number of arguments to 'insert'"},
      {"removed({'a', 'b'}, 2^31)", "nil,{1=a 2=b}"},
      {"removed({'a', 'b'}, -2^31)", "nil,{1=a 2=b}"},
      {"removed({'a', 'b'}, 0/0)", "nil,{1=a 2=b}"},
      {"removed({'a', 'b', 'c'}, 1)", "a,{1=b 2=c}"},
      {"removed({'a', 'b'})", "b,{1=a}"},
      // a border far past the entries: keys move where a float can hold
      // their neighbour (up to 2^24), the others stay
      {"#sparse()", "268435456"},
      {"(function(t) table.remove(t, 1) return t[1], t[3], t[2^24 - 1], t[2^25], t[2^28] end)(sparse())",
       "1,2,24,25,nil"},
      {"(function(t) table.insert(t, 1, 'v') return t[1], t[2], t[3], t[5], t[2^24], t[2^28] end)(sparse())",
       "v,0,1,2,24,28"},
      {"removed(sparse())", "28,{1=0 2=1 4=2 8=3 16=4 32=5 64=6 128=7 256=8 512=9 1024=10 2048=11 4096=12 8192=13 "
       "16384=14 32768=15 65536=16 131072=17 262144=18 524288=19 1048576=20 2097152=21 4194304=22 8388608=23 "
       "16777216=24 33554432=25 67108864=26 134217728=27}"},
      // the walks over a table's length take its first border there
      {"table.foreachi(sparse(), function(i) end)", ""},
      {"(function(t) table.sort(t, function(a, b) return false end) return t[1], t[2], t[4] end)(sparse())",
       "0,1,2"},
      {"table.concat({'a', 'b'}, ',', -2^31, 2^31)", "row:1: invalid value (nil) at index -2147483648 in table for 'concat'"},
      {"table.concat({'a', 'b'}, ',', 2^31, -2^31)", ""},
      {"table.concat({'a', 'b'}, ',', 0/0, 1)", "row:1: invalid value (nil) at index 0 in table for 'concat'"},
      {"table.concat({'a', 'b'}, ',', 2^31, 2^31 - 1)", "row:1: invalid value (nil) at index 2147483648 in table for 'concat'"},
      {"table.concat({'a', 'b', 'c'}, ',', 2, 1/0)", "row:1: invalid value (nil) at index 4 in table for 'concat'"},
      {"table.setn({}, 2^31)", "row:1: 'setn' is obsolete"},
      {"table.maxn({[2^31] = 1, [-2^31] = 2})", "2147483648"},
      // math.random's range is counted wide, its draws stay inside it
      {"draws(0, 2^31, 0, 2^31)", "true"},
      {"draws(-2^31, 2^31, -2^31, 2^31)", "true"},
      {"draws(1, 2^31, 2^31)", "true"},
      {"draws(2^24, 2^24, 2^24 + 1, 2^24 + 1)", "true"},
      {"draws(0, 1, 0/0, 1), draws(7, 7, 7, 7)", "true,true"},
      {"math.random(0/0)", "row:1: bad argument #1 to 'random' (interval is empty)"},
      {"math.random(2^31, -2^31)", "row:1: bad argument #2 to 'random' (interval is empty)"},
      {"math.random(1, 2, 3)", "row:1: wrong number of arguments"},
      {"math.randomseed(2^31), math.randomseed(0/0), math.randomseed(-1/0)", "nil,nil"},
      {"math.ldexp(1, 2^31), math.ldexp(1, -2^31), math.ldexp(1, 0/0), math.ldexp(3, 2)", "inf,0,1,12"},
      {"math.frexp(2^31), math.floor(-2^31), math.ceil(2^31 - 1), math.fmod(2^31, 3)", "0.5,-2147483648,2147483648,2"},
  };
  for (const auto &c : cases) {
    State s;
    ASSERT_EQ(s.Run(prelude), "");
    const std::string chunk = std::string("return show(") + c.expression + ")";
    // the results, or the error
    if (luaL_loadbuffer(s.L, chunk.data(), chunk.size(), "=row") == 0) lua_pcall(s.L, 0, 1, 0);
    EXPECT_STREQ(lua_tostring(s.L, -1), c.expected) << c.expression;
  }
}

}  // namespace
