// Primitive operations on values: raw equality, text-to-number conversion,
// the formatted messages of the core and chunk names for messages.
// Numbers are floats: equality of vectors is float equality per component.
#include "lobject.h"

#include <locale.h>
#include <stdlib.h>

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ldo.h"
#include "lmem.h"
#include "lstate.h"
#include "lstring.h"
#include "lvm.h"

const TValue luaO_nilobject_ = {{NULL}, LUA_TNIL};

// converts an integer to a "floating point byte" eeeeexxx: (1xxx) * 2^(eeeee - 1)
int luaO_int2fb(unsigned int x) {
  int e = 0;
  while (x >= 16) {
    x = (x + 1) >> 1;
    e++;
  }
  if (x < 8) return (int)x;
  return ((e + 1) << 3) | ((int)x - 8);
}

int luaO_fb2int(int x) {
  int e = (x >> 3) & 31;
  if (e == 0) return x;
  return ((x & 7) + 8) << (e - 1);
}

int luaO_log2(unsigned int x) {
  int l = -1;
  while (x >= 256) {
    l += 8;
    x >>= 8;
  }
  while (x) {
    l++;
    x >>= 1;
  }
  return l;
}

int luaO_rawequalObj(const TValue *t1, const TValue *t2) {
  if (ttype(t1) != ttype(t2)) return 0;
  switch (ttype(t1)) {
    case LUA_TNIL: return 1;
    case LUA_TNUMBER: return luai_numeq(nvalue(t1), nvalue(t2));
    case LUA_TVECTOR2: return vvalue(t1)[0] == vvalue(t2)[0] && vvalue(t1)[1] == vvalue(t2)[1];
    case LUA_TVECTOR3:
      return vvalue(t1)[0] == vvalue(t2)[0] && vvalue(t1)[1] == vvalue(t2)[1] && vvalue(t1)[2] == vvalue(t2)[2];
    case LUA_TBOOLEAN: return bvalue(t1) == bvalue(t2);
    case LUA_TLIGHTUSERDATA: return pvalue(t1) == pvalue(t2);
    default: return gcvalue(t1) == gcvalue(t2);
  }
}

// Numbers are always read with the "C" locale's decimal point, whatever the
// process locale says.
static lua_Number ReadNumberC(const char *s, char **end) {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c ? lua_Number(strtod_l(s, end, c)) : lua_str2number(s, end);
}

// Where a decimal-only reader stops: blanks, a sign, digits with at most one
// point (at least one digit), then an exponent when digits follow it. The C
// library's strtod reads more ("nan", "inf", hexadecimal floats such as
// "0x1p4"), none of which is a number here; NULL when no digit is found.
static const char *DecimalEnd(const char *s) {
  while (isspace((unsigned char)*s)) s++;
  if (*s == '+' || *s == '-') s++;
  int digits = 0;
  while (isdigit((unsigned char)*s)) s++, digits++;
  if (*s == '.') {
    s++;
    while (isdigit((unsigned char)*s)) s++, digits++;
  }
  if (digits == 0) return NULL;
  if (*s == 'e' || *s == 'E') {
    const char *e = s + 1;
    if (*e == '+' || *e == '-') e++;
    if (isdigit((unsigned char)*e)) {
      while (isdigit((unsigned char)*e)) e++;
      s = e;
    }
  }
  return s;
}

// A hexadecimal integer read as a 32-bit unsigned long: a value past 32 bits
// gives 0xFFFFFFFF, and a minus sign negates modulo 2^32.
static lua_Number ReadHex32(const char *s, char **end) {
  errno = 0;
  unsigned long long v = strtoull(s, end, 16);
  const char *p = s;
  while (isspace((unsigned char)*p)) p++;
  bool negative = *p == '-';
  unsigned long long magnitude = negative ? 0 - v : v;
  if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return cast_num(0xFFFFFFFFu);
  return cast_num(negative ? 0u - uint32_t(magnitude) : uint32_t(magnitude));
}

int luaO_str2d(const char *s, lua_Number *result) {
  const char *decimalEnd = DecimalEnd(s);
  if (decimalEnd == NULL) return 0;
  char *end;
  if (*decimalEnd == 'x' || *decimalEnd == 'X') { // a hexadecimal integer the decimal reader stopped in
    *result = ReadHex32(s, &end);
  } else {
    *result = ReadNumberC(s, &end);
    if (end != decimalEnd) return 0;
  }
  while (isspace((unsigned char)*end)) end++;
  return *end == '\0';
}

// Whole numbers below 10^14 (every count, index and key that scripts turn
// into text) print under "%.14g" as their plain digits: they are written here,
// which costs a small part of what the formatted print does. Negative zero
// ("-0"), fractions, large values, infinities and NaN take the formatted print.
int luaO_number2str(char *s, lua_Number n) {
  const double d = n;
  if (d > -1e14 && d < 1e14) {
    const long long whole = (long long)d;
    if ((double)whole == d && (whole != 0 || !signbit(d))) {
      unsigned long long u = whole < 0 ? 0ull - (unsigned long long)whole : (unsigned long long)whole;
      char digits[16];
      int count = 0;
      do {
        digits[count++] = char('0' + u % 10);
        u /= 10;
      } while (u != 0);
      char *at = s;
      if (whole < 0) *at++ = '-';
      while (count > 0) *at++ = digits[--count];
      *at = '\0';
      return int(at - s);
    }
  }
  return snprintf(s, LUAI_MAXNUMBER2STR, LUA_NUMBER_FMT, d);
}

static void pushstr(lua_State *L, const char *str) {
  setsvalue2s(L, L->top, luaS_new(L, str));
  incr_top(L);
}

// supports only %%, %s, %d (as a number), %f, %c and %p
const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
  int n = 1;
  pushstr(L, "");
  for (;;) {
    const char *e = strchr(fmt, '%');
    if (e == NULL) break;
    setsvalue2s(L, L->top, luaS_newlstr(L, fmt, e - fmt));
    incr_top(L);
    switch (e[1]) {
      case 's': {
        const char *s = va_arg(argp, char *);
        pushstr(L, s ? s : "(null)");
        break;
      }
      case 'c': {
        char buff[2] = {(char)va_arg(argp, int), '\0'};
        pushstr(L, buff);
        break;
      }
      case 'd': {
        setnvalue(L->top, cast_num(va_arg(argp, int)));
        incr_top(L);
        break;
      }
      case 'f': {
        setnvalue(L->top, cast_num(va_arg(argp, l_uacNumber)));
        incr_top(L);
        break;
      }
      case 'p': {
        char buff[4 * sizeof(void *) + 8];
        snprintf(buff, sizeof(buff), "%p", va_arg(argp, void *));
        pushstr(L, buff);
        break;
      }
      case '%': pushstr(L, "%"); break;
      default: {
        char buff[3] = {'%', e[1], '\0'};
        pushstr(L, buff);
        break;
      }
    }
    n += 2;
    fmt = e + 2;
  }
  pushstr(L, fmt);
  luaV_concat(L, n + 1, cast_int(L->top - L->base) - 1);
  L->top -= n;
  return svalue(L->top - 1);
}

const char *luaO_pushfstring(lua_State *L, const char *fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  const char *msg = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return msg;
}

// "=name" verbatim, "@file" shortened from the left, anything else as [string "..."]
void luaO_chunkid(char *out, const char *source, size_t bufflen) {
  if (*source == '=') {
    strncpy(out, source + 1, bufflen);
    out[bufflen - 1] = '\0';
  } else if (*source == '@') {
    source++;
    size_t room = bufflen - sizeof(" '...' ");
    size_t l = strlen(source);
    out[0] = '\0';
    if (l > room) {
      source += l - room;
      strcat(out, "...");
    }
    strcat(out, source);
  } else {
    size_t len = strcspn(source, "\n\r");
    size_t room = bufflen - sizeof(" [string \"...\"] ");
    if (len > room) len = room;
    strcpy(out, "[string \"");
    if (source[len] != '\0') {
      strncat(out, source, len);
      strcat(out, "...");
    } else {
      strcat(out, source);
    }
    strcat(out, "\"]");
  }
}
