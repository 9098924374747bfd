/*
** String table and userdata creation.
** Every string is interned: equal texts are one object, compared by pointer.
** The table doubles before a new string is allocated, so a collection run
** by that allocation never meets a string missing from the table.
*/
#ifndef lstring_h
#define lstring_h

#include "lgc.h"
#include "lobject.h"
#include "lstate.h"

#define sizestring(s) (sizeof(union TString) + ((s)->len + 1) * sizeof(char))

#define sizeudata(u) (sizeof(union Udata) + (u)->len)

#define luaS_new(L, s) (luaS_newlstr(L, s, strlen(s)))
#define luaS_newliteral(L, s) (luaS_newlstr(L, "" s, (sizeof(s) / sizeof(char)) - 1))

#define luaS_fix(s) l_setbit((s)->tsv.marked, FIXEDBIT)

LUAI_FUNC void luaS_resize(lua_State *L, int newsize);
LUAI_FUNC Udata *luaS_newudata(lua_State *L, size_t s, Table *e);
LUAI_FUNC TString *luaS_newlstr(lua_State *L, const char *str, size_t l);
// The string of n string values' concatenation (total length l), copied once.
LUAI_FUNC TString *luaS_newconcat(lua_State *L, const TValue *first, int n, size_t l);

#endif
