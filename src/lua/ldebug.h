/*
** Debug information and runtime error messages.
** Errors name the variable that held a bad value by symbolic execution of
** the function's code up to the failing instruction.
*/
#ifndef ldebug_h
#define ldebug_h

#include "lstate.h"

#define pcRel(pc, p) (cast(int, (pc) - (p)->code) - 1)

#define getline(f, pc) (((f)->lineinfo) ? (f)->lineinfo[pc] : 0)

#define resethookcount(L) (L->hookcount = L->basehookcount)

[[noreturn]] LUAI_FUNC void luaG_typeerror(lua_State *L, const TValue *o, const char *opname);
[[noreturn]] LUAI_FUNC void luaG_concaterror(lua_State *L, StkId p1, StkId p2);
[[noreturn]] LUAI_FUNC void luaG_aritherror(lua_State *L, const TValue *p1, const TValue *p2);
[[noreturn]] LUAI_FUNC void luaG_ordererror(lua_State *L, const TValue *p1, const TValue *p2);
[[noreturn]] LUAI_FUNC void luaG_runerror(lua_State *L, const char *fmt, ...);
[[noreturn]] LUAI_FUNC void luaG_errormsg(lua_State *L);
LUAI_FUNC int luaG_checkcode(const Proto *pt);
LUAI_FUNC int luaG_checkopenop(Instruction i);

#endif
