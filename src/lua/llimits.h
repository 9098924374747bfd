/*
** Basic types and limits of the script core (internal).
** Memory counts are size_t; Instruction is one 32-bit word.
*/
#ifndef llimits_h
#define llimits_h

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include "lua.h"

typedef LUAI_UINT32 lu_int32;
typedef LUAI_UMEM lu_mem;
typedef LUAI_MEM l_mem;
typedef unsigned char lu_byte;

/* the largest block the core asks for, on every machine: the kit's memory is
   one arena below 2 GiB, so a larger request could never be met, and
   refusing it ("block too big") costs no collection */
#define MAX_SIZET ((size_t)UINT32_MAX - 2)
#define MAX_LUMEM ((lu_mem)(~(lu_mem)0) - 2)
#define MAX_INT (INT_MAX - 2)

/* pointer to integer, for hashing: the high half folded onto the low one, so
   addresses that differ only above bit 31 do not all share one chain */
#define IntPoint(p) ((unsigned int)((uint64_t)(uintptr_t)(p) ^ ((uint64_t)(uintptr_t)(p) >> 32)))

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
