/*
** Build-time configuration of the script core, read by the core and by the
** unchanged standard libraries compiled against it.
** The one idea: the number type is a 32-bit float, the API integer a 32-bit
** int; every conversion between them and text is declared here.
*/
#ifndef lconfig_h
#define lconfig_h

#include <limits.h>
#include <stddef.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* Compatibility switches as a stock 5.1 build has them. */
#define LUA_COMPAT_VARARG
#define LUA_COMPAT_MOD
#define LUA_COMPAT_LSTR 1
#define LUA_COMPAT_GFIND
#define LUA_COMPAT_OPENLIB

#define LUA_PATH "LUA_PATH"
#define LUA_CPATH "LUA_CPATH"
#define LUA_INIT "LUA_INIT"
#define LUA_PATH_DEFAULT ".\\?.lua;!\\lua\\?.lua;!\\lua\\?\\init.lua;!\\?.lua;!\\?\\init.lua"
#define LUA_CPATH_DEFAULT ".\\?.dll;!\\?.dll;!\\loadall.dll"
#define LUA_DIRSEP "\\"
#define LUA_PATHSEP ";"
#define LUA_PATH_MARK "?"
#define LUA_EXECDIR "!"
#define LUA_IGMARK "-"

#define LUA_INTEGER int

#define LUA_API extern
#define LUALIB_API LUA_API
#define LUAI_FUNC extern
#define LUAI_DATA extern

#define LUA_QL(x) "'" x "'"
#define LUA_QS LUA_QL("%s")

/* Size of the short source buffer of lua_Debug and of runtime-error prefixes. */
#define LUA_IDSIZE 160

#define LUA_PROMPT "> "
#define LUA_PROMPT2 ">> "
#define LUA_PROGNAME "lua"
#define LUA_MAXINPUT 512

#define lua_assert(c) ((void)0)

#define LUAI_GCPAUSE 200
#define LUAI_GCMUL 200

#define LUAI_BITSINT 32
#define LUAI_UINT32 unsigned int
#define LUAI_INT32 int
#define LUAI_MAXINT32 INT_MAX
#define LUAI_UMEM size_t
#define LUAI_MEM ptrdiff_t

/* Call-record array limit, native call nesting and the room of a native function. */
#define LUAI_MAXCALLS 20000
#define LUAI_MAXCSTACK 8000
#define LUAI_MAXCCALLS 200
#define LUAI_MAXVARS 120
#define LUAI_MAXUPVALUES 60
#define LUAL_BUFFERSIZE BUFSIZ

#define LUA_NUMBER float
#define LUAI_UACNUMBER double
#define LUA_NUMBER_SCAN "%f"
#define LUA_NUMBER_FMT "%.14g"
#define lua_number2str(s, n) sprintf((s), LUA_NUMBER_FMT, (double)(n))
#define LUAI_MAXNUMBER2STR 32
#define lua_str2number(s, p) ((float)strtod((s), (p)))

#define luai_numadd(a, b) ((a) + (b))
#define luai_numsub(a, b) ((a) - (b))
#define luai_nummul(a, b) ((a) * (b))
#define luai_numdiv(a, b) ((a) / (b))
#define luai_nummod(a, b) luai_nummodf((a), (b))
#define luai_numpow(a, b) ((float)pow((double)(a), (double)(b)))
#define luai_numunm(a) (-(a))
#define luai_numeq(a, b) ((a) == (b))
#define luai_numlt(a, b) ((a) < (b))
#define luai_numle(a, b) ((a) <= (b))
#define luai_numisnan(a) (!luai_numeq((a), (a)))

/* Round to nearest, ties to even (the default rounding mode). On x86-64 the
   one instruction the C library's lrintf runs is inlined instead of called
   through the PLT: same rounding (the current mode), and the same result for
   NaN and out-of-range values (the 64-bit "integer indefinite", then cut to
   int as before). */
#if defined(__GNUC__) && defined(__x86_64__)
static inline long luai_lrintf(float d) {
  long r;
  __asm__("cvtss2si %1, %0" : "=r"(r) : "x"(d));
  return r;
}
#else
#define luai_lrintf(d) lrintf(d)
#endif
/* Numbers from scripts are range-checked before the cut to int: beyond the
   int range they give its nearest end, NaN gives 0, so no count or size a
   script passes wraps to another sign (string.rep's 2^31 stays positive). */
static inline int luai_num2int(float d) {
  if (d >= 2147483648.0f) return 2147483647;
  if (d <= -2147483648.0f) return -2147483647 - 1;
  if (d != d) return 0;
  return (int)luai_lrintf(d);
}
/* a % b is a - floor(a / b) * b, worked in double. For whole numbers
   below 2^24 that formula is exact (the quotient is never rounded across a
   whole number), so it equals the remainder of integer division moved to
   b's sign, which is much quicker; a zero remainder is +0 both ways. */
static inline float luai_nummodf(float a, float b) {
  if (a > -16777216.0f && a < 16777216.0f && b > -16777216.0f && b < 16777216.0f) {
    int ia = (int)a, ib = (int)b;
    if ((float)ia == a && (float)ib == b && ib != 0) {
      int r = ia % ib;
      if (r != 0 && (r ^ ib) < 0) r += ib;
      return (float)r;
    }
  }
  return (float)((double)a - floor((double)a / (double)b) * (double)b);
}
#define lua_number2int(i, d) ((i) = luai_num2int(d))
#define lua_number2integer(i, d) ((i) = (LUA_INTEGER)luai_num2int(d))


#define LUA_MAXCAPTURES 32
/* string.format's %d %i %o %u %x %X convert to a 32-bit int, like the API
   integer, whatever the width of long */
#define LUA_INTFRMLEN ""
#define LUA_INTFRM_T int

#define LUAI_EXTRASPACE 0
#define luai_userstateopen(L) ((void)L)
#define luai_userstateclose(L) ((void)L)
#define luai_userstatethread(L, L1) ((void)L)
#define luai_userstatefree(L) ((void)L)
#define luai_userstateresume(L, n) ((void)L)
#define luai_userstateyield(L, n) ((void)L)

#endif
