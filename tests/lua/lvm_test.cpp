// Runs the core's script tests: every scripts/*.lua must finish without an
// error (the scripts check themselves with assert); every scripts/compare/*.lua
// must print exactly what the stock lua5.1 interpreter prints for it, when
// that interpreter is installed. Also the unused opcodes 91..127 run as no-ops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lua/lfunc.h"
#include "lua/lgc.h"
#include "lua/lobject.h"
#include "lua/lopcodes.h"
#include "lua/lstate.h"
#include "lua/stdlib/lualibs.h"

namespace {

namespace fs = std::filesystem;

// This file's folder; a relative __FILE__ is relative to the build folder,
// which holds the test program's folder.
fs::path ScriptDir() {
  fs::path file(__FILE__);
  if (file.is_relative()) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) file = exe.parent_path().parent_path() / file;
  }
  return file.parent_path() / "scripts";
}

std::vector<std::string> Scripts(const fs::path &dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto &e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".lua") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// print collects its lines in a table, as the stock interpreter writes them
const char kCapturePrint[] =
    "local out = ...\n"
    "return function(...)\n"
    "  local parts = {}\n"
    "  for i = 1, select('#', ...) do\n"
    "    local s = tostring((select(i, ...)))\n"
    "    if type(s) ~= 'string' then error(\"'tostring' must return a string to 'print'\") end\n"
    "    parts[i] = s\n"
    "  end\n"
    "  out[#out + 1] = table.concat(parts, '\\t') .. '\\n'\n"
    "end\n";

// Like the game's allocator after a failed request, but always: every
// allocation first runs a full collection, so every object under
// construction must be anchored and every allocation site must survive one.
struct CollectingAlloc {
  lua_State *L = nullptr;
  static void *Fn(void *ud, void *ptr, size_t, size_t nsize) {
    auto *a = static_cast<CollectingAlloc *>(ud);
    if (nsize == 0) {
      std::free(ptr);
      return nullptr;
    }
    if (a->L) luaC_fullgc(a->L);
    return std::realloc(ptr, nsize);
  }
};

struct Script {
  CollectingAlloc alloc;
  lua_State *L;
  std::string output;
  std::string error;
  int lines = LUA_NOREF;

  explicit Script(bool stress = false) {
    L = stress ? lua_newstate(&CollectingAlloc::Fn, &alloc) : luaL_newstate();
    if (stress) {
      alloc.L = L;
      lua_gc(L, LUA_GCSETPAUSE, 50); // the incremental collector is always busy too
      lua_gc(L, LUA_GCSETSTEPMUL, 400);
    }
    luaL_openlibs(L);
    lua_newtable(L);
    lines = luaL_ref(L, LUA_REGISTRYINDEX);
    if (luaL_loadstring(L, kCapturePrint) == 0) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, lines);
      if (lua_pcall(L, 1, 1, 0) != 0) ADD_FAILURE() << lua_tostring(L, -1);
    }
    lua_setglobal(L, "print");
  }
  ~Script() { lua_close(L); }

  bool Run(const fs::path &file) {
    int status = luaL_loadfile(L, file.string().c_str());
    if (status == 0) status = lua_pcall(L, 0, 0, 0);
    if (status != 0) {
      const char *msg = lua_tostring(L, -1);
      error = msg ? msg : "(error object is not a string)";
      lua_pop(L, 1);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, lines);
    for (int i = 1; i <= (int)lua_objlen(L, -1); i++) {
      lua_rawgeti(L, -1, i);
      output += lua_tostring(L, -1);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return status == 0;
  }
};

class LuaScript : public testing::TestWithParam<std::string> {};

TEST_P(LuaScript, RunsWithoutError) {
  Script s;
  EXPECT_TRUE(s.Run(ScriptDir() / GetParam())) << s.error << "\noutput:\n" << s.output;
}

TEST_P(LuaScript, RunsWithCollectionsInsideAllocations) {
  Script s(true);
  EXPECT_TRUE(s.Run(ScriptDir() / GetParam())) << s.error << "\noutput:\n" << s.output;
}

INSTANTIATE_TEST_SUITE_P(Core, LuaScript, testing::ValuesIn(Scripts(ScriptDir())),
                         [](const testing::TestParamInfo<std::string> &info) {
                           return fs::path(info.param).stem().string();
                         });

class LuaCompare : public testing::TestWithParam<std::string> {};

std::string RunStock(const fs::path &file) {
  std::string cmd = "cd '" + file.parent_path().string() + "' && lua5.1 '" + file.filename().string() + "' 2>&1";
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST_P(LuaCompare, PrintsWhatStockLuaPrints) {
  if (!fs::exists("/usr/bin/lua5.1")) GTEST_SKIP() << "stock lua5.1 not installed";
  fs::path file = ScriptDir() / "compare" / GetParam();
  std::string expected = RunStock(file);
  Script s;
  fs::path cwd = fs::current_path();
  fs::current_path(file.parent_path()); // chunk names as the stock run sees them
  bool ok = s.Run(file.filename());
  fs::current_path(cwd);
  EXPECT_TRUE(ok) << s.error;
  EXPECT_EQ(s.output, expected);
}

INSTANTIATE_TEST_SUITE_P(Core, LuaCompare, testing::ValuesIn(Scripts(ScriptDir() / "compare")),
                         [](const testing::TestParamInfo<std::string> &info) {
                           return fs::path(info.param).stem().string();
                         });

TEST(LuaVm, ScriptsAreFound) {
  EXPECT_GE(Scripts(ScriptDir()).size(), 8u) << ScriptDir();
  EXPECT_GE(Scripts(ScriptDir() / "compare").size(), 4u) << ScriptDir();
}

TEST(LuaVm, UnusedOpcodesDoNothing) {
  for (int op = NUM_OPCODES; op <= 127; op++) {
    Script s;
    ASSERT_EQ(luaL_loadstring(s.L, "local a = 1\na = 2\nreturn a"), 0);
    Proto *p = clvalue(s.L->top - 1)->l.p;
    int patched = 0;
    for (int pc = 0; pc < p->sizecode; pc++) {
      // the second LOADK (a = 2) becomes an unused opcode
      if (GET_OPCODE(p->code[pc]) == OP_LOADK && patched++ == 1) SET_OPCODE(p->code[pc], op);
    }
    ASSERT_EQ(patched, 2);
    ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), 0) << op;
    EXPECT_EQ(lua_tonumber(s.L, -1), 1) << op;
  }
}

// V2_SET_INDEX writes component C only when C is 0 or 1: any other C
// changes nothing, not even the value slot's bytes past the two floats. The
// code generator never emits such a C, so the instruction is patched.
TEST(LuaVm, Vector2SetIndexBeyondYChangesNothing) {
  struct Case {
    int c;
    float x, y;
  } cases[] = {{0, 9, 2}, {1, 1, 9}, {2, 1, 2}, {3, 1, 2}, {255, 1, 2}, {MAXARG_C, 1, 2}};
  float baseline[3] = {};
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case &c : cases) {
      Script s;
      ASSERT_EQ(luaL_loadstring(s.L, "local v = fv3(1, 2, 77) v = fv2(1, 2) fv2_sety(v, 9) return v"), 0);
      Proto *p = clvalue(s.L->top - 1)->l.p;
      int patched = 0;
      for (int pc = 0; pc < p->sizecode; pc++)
        if (GET_OPCODE(p->code[pc]) == OP_V2_SET_INDEX) SETARG_C(p->code[pc], pass ? c.c : MAXARG_C), patched++;
      ASSERT_EQ(patched, 1);
      ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), 0) << lua_tostring(s.L, -1);
      ASSERT_TRUE(lua_isvector2(s.L, -1)) << c.c;
      const float *v = lua_tovector(s.L, -1);
      if (pass == 0) {  // every float of a slot no set-index touched
        std::copy(v, v + 3, baseline);
        break;
      }
      EXPECT_EQ(v[0], c.x) << c.c;
      EXPECT_EQ(v[1], c.y) << c.c;
      if (c.c > 1) {
        EXPECT_EQ(std::memcmp(v, baseline, sizeof baseline), 0) << c.c;
      }
    }
  }
}

// Sums, differences and scalings of vectors give, bit for bit, the float
// nearest the exact result, which is what computing in double and rounding
// once to float gives; checked on awkward operands (far-apart exponents,
// subnormals, overflow, infinities, signed zeros) in registers and constants.
TEST(LuaVm, VectorSumsAndScalingsRoundOnce) {
  const float kVals[] = {1.0f,        3.0f,         0.1f,    -2.5f,          16777217.0f, 1e-3f,
                         3.4028235e38f, -3.4028235e38f, 1e-45f,  1.1754942e-38f, 0.0f,        -0.0f,
                         1e30f,       1e-30f,       0.3333333f, INFINITY,     -7.75e-12f,  123456.79f};
  const int n = sizeof kVals / sizeof kVals[0];
  Script s;
  int fn[2];
  for (int v3 = 0; v3 < 2; v3++) {
    std::string c1 = v3 ? "fv3(0.1, -2.5, 1e30)" : "fv2(0.1, -2.5)", c2 = v3 ? "fv3(1e-45, 3, 0)" : "fv2(1e-45, 3)";
    std::string chunk = "local a, b, k = ...\nreturn a + b, a - b, a * k, k * a, a + " + c1 + ", " + c2 +
                        " - a, a * 0.3333333, 1e-3 * a";
    ASSERT_EQ(luaL_loadstring(s.L, chunk.c_str()), 0) << lua_tostring(s.L, -1);
    fn[v3] = luaL_ref(s.L, LUA_REGISTRYINDEX);
  }
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  auto add = [](float x, float y) { return (float)((double)x + (double)y); };
  auto sub = [](float x, float y) { return (float)((double)x - (double)y); };
  auto mul = [](float x, float y) { return (float)((double)x * (double)y); };
  const float c1[3] = {0.1f, -2.5f, 1e30f}, c2[3] = {1e-45f, 3.0f, 0.0f};
  for (int v3 = 0; v3 < 2; v3++) {
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < n; j++) {
        float a[3] = {kVals[i], kVals[j], kVals[(i + j) % n]};
        float b[3] = {kVals[j], kVals[(i * 7 + 3) % n], kVals[i]};
        float k = kVals[(i + 2 * j) % n];
        int dims = v3 ? 3 : 2;
        lua_rawgeti(s.L, LUA_REGISTRYINDEX, fn[v3]);
        if (v3) {
          lua_pushvector3(s.L, a[0], a[1], a[2]);
          lua_pushvector3(s.L, b[0], b[1], b[2]);
        } else {
          lua_pushvector2(s.L, a[0], a[1]);
          lua_pushvector2(s.L, b[0], b[1]);
        }
        lua_pushnumber(s.L, k);
        ASSERT_EQ(lua_pcall(s.L, 3, 8, 0), 0) << lua_tostring(s.L, -1);
        for (int r = 0; r < 8; r++) {
          int idx = -8 + r;
          ASSERT_EQ(lua_type(s.L, idx), v3 ? LUA_TVECTOR3 : LUA_TVECTOR2) << r;
          const float *got = lua_tovector(s.L, idx);
          for (int d = 0; d < dims; d++) {
            float want;
            switch (r) {
              case 0: want = add(a[d], b[d]); break;
              case 1: want = sub(a[d], b[d]); break;
              case 2: want = mul(a[d], k); break;
              case 3: want = mul(a[d], k); break;
              case 4: want = add(a[d], c1[d]); break;
              case 5: want = sub(c2[d], a[d]); break;
              case 6: want = mul(a[d], 0.3333333f); break;
              default: want = mul(a[d], 1e-3f); break;
            }
            if (std::isnan(want)) {
              EXPECT_TRUE(std::isnan(got[d])) << r << " " << i << " " << j << " " << d;
            } else {
              EXPECT_EQ(bits(got[d]), bits(want)) << r << " " << i << " " << j << " " << d;
            }
          }
        }
        lua_pop(s.L, 8);
      }
    }
  }
}

// a % b gives, bit for bit, what a - floor(a / b) * b worked in double gives,
// for whole numbers of both signs up to and past 2^24, fractions, signed
// zeros, infinities and NaN, directly and from scripts (register and
// constant operands).
TEST(LuaVm, ModuloIsTheDoubleFormulaForEveryKindOfOperand) {
  auto formula = [](float a, float b) { return (float)((double)a - std::floor((double)a / (double)b) * (double)b); };
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  auto same = [&](float got, float want) { return std::isnan(want) ? std::isnan(got) : bits(got) == bits(want); };
  std::vector<float> values = {0.0f, -0.0f, 0.5f, -0.5f, 2.75f, -1e-45f, 1e30f, INFINITY, -INFINITY, NAN,
                               16777215.0f, -16777215.0f, 16777216.0f, -16777216.0f, 16777218.0f, 2147483648.0f,
                               -2147483648.0f, 4294967296.0f, 3.0e9f, 8388607.5f};
  for (int v = -40; v <= 40; v++) values.push_back(float(v));
  uint32_t seed = 12345;
  for (int k = 0; k < 2000; k++) {
    seed = seed * 1664525u + 1013904223u;
    int whole = int(seed >> 7) - (1 << 24);  // within 2^24 either way
    values.push_back(float(whole >> (seed & 15)));
  }
  int checked = 0;
  for (float a : values) {
    for (float b : values) {
      ASSERT_TRUE(same(luai_nummod(a, b), formula(a, b))) << a << " % " << b;
      checked++;
    }
  }
  EXPECT_GT(checked, 4000000);
  Script s;
  ASSERT_EQ(luaL_loadstring(s.L, "local a, b = ...\nreturn a % b, a % 7, a % -3, 4000 % b, -1 % b"), 0);
  for (float a : {0.0f, -0.0f, 10.0f, -10.0f, 7.5f, -16777215.0f, 16777216.0f, 3.0e9f}) {
    for (float b : {1.0f, -1.0f, 3.0f, -0.5f, 4000.0f, 0.0f, -16777215.0f, INFINITY}) {
      lua_pushvalue(s.L, -1);
      lua_pushnumber(s.L, a);
      lua_pushnumber(s.L, b);
      ASSERT_EQ(lua_pcall(s.L, 2, 5, 0), 0);
      const float want[5] = {formula(a, b), formula(a, 7), formula(a, -3), formula(4000, b), formula(-1, b)};
      for (int r = 0; r < 5; r++)
        EXPECT_TRUE(same((float)lua_tonumber(s.L, r - 5), want[r])) << a << " " << b << " " << r;
      lua_pop(s.L, 5);
    }
  }
}

// Calls of math.sqrt from scripts give what the library function gives when
// called through the API, bit for bit, in every call shape; with a string,
// no argument, a call hook or a replaced math.sqrt they behave as calls.
TEST(LuaVm, SquareRootCallsMatchTheLibrary) {
  const float kVals[] = {0.0f, -0.0f, 1.0f, 2.0f, 0.1f, 1e-45f, 1.1754942e-38f, 3.4028235e38f,
                         INFINITY, -1.0f, -INFINITY, 16777215.0f, 7.0e-12f, 0.3333333f};
  Script s;
  ASSERT_EQ(luaL_loadstring(s.L,
                            "local x = ...\n"
                            "local sqrt = math.sqrt\n"
                            "local a = sqrt(x)\n"
                            "local b, c, d = math.sqrt(x, 'extra')\n"
                            "sqrt(x)\n"
                            "return a, b, c, d, select('#', sqrt(x)), (sqrt(x)), {sqrt(x)}"),
            0);
  int fn = luaL_ref(s.L, LUA_REGISTRYINDEX);
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  for (float x : kVals) {
    lua_getglobal(s.L, "math");
    lua_getfield(s.L, -1, "sqrt");
    lua_pushnumber(s.L, x);
    ASSERT_EQ(lua_pcall(s.L, 1, 1, 0), 0);
    float want = (float)lua_tonumber(s.L, -1);
    EXPECT_EQ(bits(want), bits((float)std::sqrt((double)x))) << x;
    lua_pop(s.L, 2);
    lua_rawgeti(s.L, LUA_REGISTRYINDEX, fn);
    lua_pushnumber(s.L, x);
    ASSERT_EQ(lua_pcall(s.L, 1, 7, 0), 0) << lua_tostring(s.L, -1);
    for (int idx : {-7, -6, -2}) {
      ASSERT_EQ(lua_type(s.L, idx), LUA_TNUMBER) << x << " " << idx;
      EXPECT_EQ(bits((float)lua_tonumber(s.L, idx)), bits(want)) << x << " " << idx;
    }
    EXPECT_TRUE(lua_isnil(s.L, -5));
    EXPECT_TRUE(lua_isnil(s.L, -4));
    EXPECT_EQ(lua_tonumber(s.L, -3), 1);
    lua_rawgeti(s.L, -1, 1);
    EXPECT_EQ(bits((float)lua_tonumber(s.L, -1)), bits(want)) << x;
    EXPECT_EQ(lua_objlen(s.L, -2), 1u);
    lua_pop(s.L, 8);
  }
  struct Case {
    const char *script, *result;
  } cases[] = {
      {"return math.sqrt('16')", "4"},
      {"return select(2, pcall(math.sqrt))", "bad argument #1 to '?' (number expected, got no value)"},
      {"return select(2, pcall(function() return math.sqrt({}) end))",
       "[string \"return select(2, pcall(function() return math.sqrt({}) end))\"]:1: bad argument #1 to 'sqrt' "
       "(number expected, got table)"},
      {"local s = math.sqrt math.sqrt = function(x) return -x end local r = math.sqrt(4) math.sqrt = s return r",
       "-4"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(luaL_loadstring(s.L, c.script), 0) << c.script;
    ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), 0) << lua_tostring(s.L, -1);
    const char *r = lua_tostring(s.L, -1);
    EXPECT_STREQ(r ? r : "(none)", c.result) << c.script;
    lua_pop(s.L, 1);
  }
  // a call hook sees the chunk's call and the square root's
  static int calls;
  calls = 0;
  s.L->hook = [](lua_State *, lua_Debug *) { calls++; };  // no API installs hooks; the core honours the fields
  s.L->hookmask = LUA_MASKCALL;
  ASSERT_EQ(luaL_loadstring(s.L, "local y = math.sqrt(4)"), 0);
  ASSERT_EQ(lua_pcall(s.L, 0, 0, 0), 0) << lua_tostring(s.L, -1);
  s.L->hookmask = 0;
  EXPECT_EQ(calls, 2);
}

} // namespace
