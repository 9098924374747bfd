/*
** Basic types and limits of the script core (internal).
** Memory counts are unsigned 32-bit; Instruction is one 32-bit word.
*/
#ifndef llimits_h
#define llimits_h

#include <limits.h>
#include <stddef.h>

#include "lua.h"

typedef LUAI_UINT32 lu_int32;
typedef LUAI_UMEM lu_mem;
typedef LUAI_MEM l_mem;
typedef unsigned char lu_byte;

#define MAX_SIZET ((size_t)(~(size_t)0) - 2)
#define MAX_LUMEM ((lu_mem)(~(lu_mem)0) - 2)
#define MAX_INT (INT_MAX - 2)

/* pointer to integer, for hashing */
#define IntPoint(p) ((unsigned int)(lu_mem)(p))

typedef LUAI_UACNUMBER l_uacNumber;

#define check_exp(c, e) (e)
#define api_check(L, o) ((void)(L))
#define UNUSED(x) ((void)(x))

#define cast(t, exp) ((t)(exp))
#define cast_byte(i) cast(lu_byte, (i))
#define cast_num(i) cast(lua_Number, (i))
#define cast_int(i) cast(int, (i))

typedef lu_int32 Instruction;

/* maximum stack size of a Lua function */
#define MAXSTACK 250

/* minimum size of the string table and the scratch buffers */
#define MINSTRTABSIZE 32
#define LUA_MINBUFFER 32

#define lua_lock(L) ((void)0)
#define lua_unlock(L) ((void)0)
#define luai_threadyield(L) ((void)0)

#define condhardstacktests(x) ((void)0)

#endif
