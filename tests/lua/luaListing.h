// Test support for the compiler and the loader: a script state with the
// standard libraries, chunk compilation that returns either the main
// prototype or the error text, and a disassembler that writes one line per
// instruction word ("NAME A B C", RK constants as "K<n>", data words as "DATA n").
#pragma once

#include <cstdio>
#include <string>

#include "lua/lobject.h"
#include "lua/lopcodes.h"
#include "lua/lstate.h"
#include "lua/stdlib/lualibs.h"

namespace luatest {

class State {
 public:
  State() : L(luaL_newstate()) { luaL_openlibs(L); }
  ~State() { lua_close(L); }
  State(const State &) = delete;
  State &operator=(const State &) = delete;

  // Compiles a chunk; on success the closure stays on the stack and its
  // prototype is returned, on failure `error` gets the message.
  const Proto *Compile(const std::string &source, std::string *error = nullptr,
                       const char *name = "=test") {
    lua_settop(L, 0);
    if (luaL_loadbuffer(L, source.data(), source.size(), name) != 0) {
      if (error) *error = lua_tostring(L, -1);
      return nullptr;
    }
    return clvalue(L->top - 1)->l.p;
  }

  // The compile error of a chunk, or "" when it compiles.
  std::string CompileError(const std::string &source, const char *name = "=test") {
    std::string error;
    return Compile(source, &error, name) ? std::string() : error;
  }

  // Runs a chunk; returns "" or the error text.
  std::string Run(const std::string &source) {
    if (luaL_loadbuffer(L, source.data(), source.size(), "=run") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
      std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
      lua_pop(L, 1);
      return msg;
    }
    return "";
  }

  lua_State *L;
};

inline std::string RK(int x) { return ISK(x) ? "K" + std::to_string(INDEXK(x)) : std::to_string(x); }

// One line per code word of `f` (nested functions not included).
inline std::string Listing(const Proto *f) {
  std::string out;
  for (int pc = 0; pc < f->sizecode; pc++) {
    Instruction i = f->code[pc];
    OpCode op = GET_OPCODE(i);
    char line[96];
    if (op >= NUM_OPCODES) {
      std::snprintf(line, sizeof line, "OP%d", int(op));
    } else {
      const char *name = luaP_opnames[op];
      int a = GETARG_A(i);
      switch (getOpMode(op)) {
        case iABx:
          std::snprintf(line, sizeof line, "%s %d %d", name, a, GETARG_Bx(i));
          break;
        case iAsBx:
          std::snprintf(line, sizeof line, "%s %d %d", name, a, GETARG_sBx(i));
          break;
        default: {
          int b = GETARG_B(i), c = GETARG_C(i);
          std::string sb = getBMode(op) == OpArgK ? RK(b) : std::to_string(b);
          std::string sc = getCMode(op) == OpArgK ? RK(c) : std::to_string(c);
          std::snprintf(line, sizeof line, "%s %d %s %s", name, a, sb.c_str(), sc.c_str());
          break;
        }
      }
    }
    out += line;
    out += '\n';
    if (op == OP_SETLIST && GETARG_C(i) == 0 && pc + 1 < f->sizecode) {
      out += "DATA " + std::to_string(f->code[++pc]) + '\n';
    }
  }
  return out;
}

// The constant table, one entry a line: type name and value.
inline std::string Constants(const Proto *f) {
  std::string out;
  for (int k = 0; k < f->sizek; k++) {
    const TValue *o = &f->k[k];
    char line[160];
    switch (ttype(o)) {
      case LUA_TNIL: std::snprintf(line, sizeof line, "nil"); break;
      case LUA_TBOOLEAN: std::snprintf(line, sizeof line, "%s", bvalue(o) ? "true" : "false"); break;
      case LUA_TNUMBER: std::snprintf(line, sizeof line, "%.9g", double(nvalue(o))); break;
      case LUA_TVECTOR2: std::snprintf(line, sizeof line, "v2(%g,%g)", double(o->value.v[0]), double(o->value.v[1])); break;
      case LUA_TVECTOR3:
        std::snprintf(line, sizeof line, "v3(%g,%g,%g)", double(o->value.v[0]), double(o->value.v[1]),
                      double(o->value.v[2]));
        break;
      case LUA_TSTRING: std::snprintf(line, sizeof line, "\"%s\"", svalue(o)); break;
      default: std::snprintf(line, sizeof line, "?%d", ttype(o)); break;
    }
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace luatest
