// Lexer of the script core. Reserved words are found without a word list:
// luaX_init marks each reserved text's interned string with its place in
// luaX_tokens, so a scanned name is a keyword exactly when its string is marked.
// Numerals are read with the "C" decimal point whatever the process locale.
#include "llex.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ldo.h"
#include "lgc.h"
#include "lobject.h"
#include "lparser.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "lzio.h"

const char *const luaX_tokens[NUM_TOKENS] = {
  "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "if",
  "in", "local", "nil", "not", "or", "repeat", "return", "then", "true", "until",
  "while",
  "fv3_const", "fv3", "fv3_dot", "fv3_cross", "fv3_rotatearound",
  "fv3_rot90cwaboutx", "fv3_rot90cwabouty", "fv3_rot90cwaboutz",
  "fv3_rot90acwaboutx", "fv3_rot90acwabouty", "fv3_rot90acwaboutz",
  "fv3_length", "fv3_lengthsquared", "fv3_normalise", "fv3_setlength",
  "fv3_getx", "fv3_gety", "fv3_getz", "fv3_setx", "fv3_sety", "fv3_setz",
  "fv3_isvector3", "fv3_tovector2", "fv3_resize", "fv3_setnormalise",
  "fv3_setcross", "fv3_setrotatearound",
  "fv3_setrot90cwaboutx", "fv3_setrot90cwabouty", "fv3_setrot90cwaboutz",
  "fv3_setrot90acwaboutx", "fv3_setrot90acwabouty", "fv3_setrot90acwaboutz",
  "fv3_setfromvector2",
  "fv2_const", "fv2", "fv2_getx", "fv2_gety", "fv2_length",
  "fv2_lengthsquared", "fv2_normalise", "fv2_scalarproduct",
  "fv2_rotatearoundorigin", "fv2_crossproductsignedmag",
  "fv2_getclockwiseangleto", "fv2_tovector3", "fv2_getrightvector",
  "fv2_isvector2", "fv2_tostring", "fv2_tosimplestring", "fv2_iszero",
  "fv2_setlength", "fv2_setx", "fv2_sety", "fv2_rotate", "fv2_resize",
  "fv2_setnormalise", "fv2_setrotatearoundorigin", "fv2_setrightvector",
  "fv2_setrotate", "fv2_setfromvector3",
  "..", "...", "==", ">=", "<=", "~=", "<number>",
  "<name>", "<string>", "<eof>"
};

namespace {

// Character classes of the "C" locale, independent of the process locale.
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(int c) { return IsAlpha(c) || IsDigit(c); }
bool IsNameChar(int c) { return IsAlnum(c) || c == '_'; }
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsNewline(int c) { return c == '\n' || c == '\r'; }

const size_t kMaxTokenBuffer = size_t(INT_MAX) - 1;  // 2^31 - 2

void Advance(LexState *ls) { ls->current = zgetc(ls->z); }

void Save(LexState *ls, int c) {
  Mbuffer *b = ls->buff;
  if (luaZ_bufflen(b) + 1 > luaZ_sizebuffer(b)) {
    if (luaZ_sizebuffer(b) >= kMaxTokenBuffer)
      luaX_lexerror(ls, "lexical element too long", 0);
    size_t grown = luaZ_sizebuffer(b) * 2;
    if (grown > kMaxTokenBuffer || grown < luaZ_sizebuffer(b)) grown = kMaxTokenBuffer;
    luaZ_resizebuffer(ls->L, b, grown);
  }
  b->buffer[luaZ_bufflen(b)++] = char(c);
}

void SaveAndAdvance(LexState *ls) {
  Save(ls, ls->current);
  Advance(ls);
}

// Consumes the current character when it is one of `set`.
bool Accept(LexState *ls, const char *set) {
  if (ls->current == EOZ || !std::strchr(set, ls->current)) return false;
  SaveAndAdvance(ls);
  return true;
}

// "\n", "\r", "\r\n" and "\n\r" each end one line.
void NewLine(LexState *ls) {
  int first = ls->current;
  Advance(ls);
  if (IsNewline(ls->current) && ls->current != first) Advance(ls);
  if (++ls->linenumber >= INT_MAX - 2)
    luaX_syntaxerror(ls, "chunk has too many lines");
}

// The token text for a message: raw scanned text for literals and names.
const char *TokenText(LexState *ls, int token) {
  switch (token) {
    case TK_NAME:
    case TK_STRING:
    case TK_NUMBER:
      Save(ls, '\0');
      return luaZ_buffer(ls->buff);
    default:
      return luaX_token2str(ls, token);
  }
}

// Decimal text as strtod in the "C" locale narrowed to float; text that
// stops at an 'x' is read again as a hexadecimal integer.
bool NumeralValue(const char *text, size_t len, lua_Number *out) {
  const char *end = text + len;
  double d = 0;
  std::from_chars_result r = std::from_chars(text, end, d);
  if (r.ptr == text) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // too large or too small: a negative exponent, or no exponent and an
    // integer part of zeros, means too small
    const char *e = std::strpbrk(text, "eE");
    size_t intLen = std::strcspn(text, ".eE");
    bool tiny = e ? e[1] == '-' : std::strspn(text, "0") >= intLen;
    d = tiny ? 0.0 : HUGE_VAL;
  }
  if (*r.ptr == 'x' || *r.ptr == 'X') {
    if (text[0] != '0' || r.ptr != text + 1) return false;
    uint32_t v = 0;  // 32 bits on every machine
    std::from_chars_result h = std::from_chars(text + 2, end, v, 16);
    if (h.ptr == text + 2) return false;
    if (h.ec == std::errc::result_out_of_range) v = UINT32_MAX;  // saturates like a 32-bit strtoul
    r.ptr = h.ptr;
    d = double(v);
  }
  if (r.ptr != end) return false;
  *out = lua_Number(d);
  return true;
}

void ReadNumeral(LexState *ls, SemInfo *seminfo) {
  while (IsDigit(ls->current) || ls->current == '.') SaveAndAdvance(ls);
  if (Accept(ls, "Ee")) Accept(ls, "+-");
  while (IsNameChar(ls->current)) SaveAndAdvance(ls);
  Save(ls, '\0');
  if (!NumeralValue(luaZ_buffer(ls->buff), luaZ_bufflen(ls->buff) - 1, &seminfo->r))
    luaX_lexerror(ls, "malformed number", TK_NUMBER);
}

// After a '[' or ']': counts the '=' signs; returns the level when the same
// bracket closes the delimiter, else -(count) - 1.
int BracketLevel(LexState *ls) {
  int bracket = ls->current;
  SaveAndAdvance(ls);
  int level = 0;
  while (ls->current == '=') {
    SaveAndAdvance(ls);
    level++;
  }
  return ls->current == bracket ? level : -level - 1;
}

// Reads a long string (seminfo set) or long comment (seminfo null).
void ReadLongString(LexState *ls, SemInfo *seminfo, int level) {
  SaveAndAdvance(ls);  // second '['
  if (IsNewline(ls->current)) NewLine(ls);  // a first line end is not part of it
  for (;;) {
    switch (ls->current) {
      case EOZ:
        luaX_lexerror(ls, seminfo ? "unfinished long string" : "unfinished long comment", TK_EOS);
      case '[':
        if (BracketLevel(ls) == level) {
          SaveAndAdvance(ls);
          if (level == 0) luaX_lexerror(ls, "nesting of [[...]] is deprecated", '[');
        }
        break;
      case ']':
        if (BracketLevel(ls) == level) {
          SaveAndAdvance(ls);
          if (seminfo) {
            size_t skip = size_t(2 + level);
            seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + skip,
                                         luaZ_bufflen(ls->buff) - 2 * skip);
          }
          return;
        }
        break;
      case '\n':
      case '\r':
        Save(ls, '\n');
        NewLine(ls);
        if (!seminfo) luaZ_resetbuffer(ls->buff);  // a comment's text is not kept
        break;
      default:
        if (seminfo) SaveAndAdvance(ls);
        else Advance(ls);
    }
  }
}

int EscapedChar(LexState *ls) {
  switch (ls->current) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return -1;
  }
}

void ReadString(LexState *ls, int quote, SemInfo *seminfo) {
  SaveAndAdvance(ls);
  while (ls->current != quote) {
    switch (ls->current) {
      case EOZ:
        luaX_lexerror(ls, "unfinished string", TK_EOS);
      case '\n':
      case '\r':
        luaX_lexerror(ls, "unfinished string", TK_STRING);
      case '\\': {
        Advance(ls);
        int c = EscapedChar(ls);
        if (c >= 0) {
          Advance(ls);
        } else if (IsNewline(ls->current)) {
          Save(ls, '\n');
          NewLine(ls);
          continue;
        } else if (ls->current == EOZ) {
          continue;  // reported as an unfinished string
        } else if (IsDigit(ls->current)) {
          c = 0;
          for (int i = 0; i < 3 && IsDigit(ls->current); i++) {
            c = 10 * c + (ls->current - '0');
            Advance(ls);
          }
          if (c > UCHAR_MAX) luaX_lexerror(ls, "escape sequence too large", TK_STRING);
        } else {
          c = ls->current;  // any other character stands for itself
          Advance(ls);
        }
        Save(ls, c);
        continue;
      }
      default:
        SaveAndAdvance(ls);
    }
  }
  SaveAndAdvance(ls);
  seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + 1, luaZ_bufflen(ls->buff) - 2);
}

int Scan(LexState *ls, SemInfo *seminfo) {
  luaZ_resetbuffer(ls->buff);
  for (;;) {
    int c = ls->current;
    switch (c) {
      case '\n':
      case '\r':
        NewLine(ls);
        continue;
      case '-':
        Advance(ls);
        if (ls->current != '-') return '-';
        Advance(ls);
        if (ls->current == '[') {
          int level = BracketLevel(ls);
          luaZ_resetbuffer(ls->buff);
          if (level >= 0) {
            ReadLongString(ls, nullptr, level);
            luaZ_resetbuffer(ls->buff);
            continue;
          }
        }
        while (!IsNewline(ls->current) && ls->current != EOZ) Advance(ls);
        continue;
      case '[': {
        int level = BracketLevel(ls);
        if (level >= 0) {
          ReadLongString(ls, seminfo, level);
          return TK_STRING;
        }
        if (level == -1) return '[';
        luaX_lexerror(ls, "invalid long string delimiter", TK_STRING);
      }
      case '=':
        Advance(ls);
        if (ls->current != '=') return '=';
        Advance(ls);
        return TK_EQ;
      case '<':
        Advance(ls);
        if (ls->current != '=') return '<';
        Advance(ls);
        return TK_LE;
      case '>':
        Advance(ls);
        if (ls->current != '=') return '>';
        Advance(ls);
        return TK_GE;
      case '~':
        Advance(ls);
        if (ls->current != '=') return '~';
        Advance(ls);
        return TK_NE;
      case '"':
      case '\'':
        ReadString(ls, c, seminfo);
        return TK_STRING;
      case '.':
        SaveAndAdvance(ls);
        if (Accept(ls, ".")) return Accept(ls, ".") ? TK_DOTS : TK_CONCAT;
        if (!IsDigit(ls->current)) return '.';
        ReadNumeral(ls, seminfo);
        return TK_NUMBER;
      case EOZ:
        return TK_EOS;
      default:
        if (IsSpace(c)) {
          Advance(ls);
          continue;
        }
        if (IsDigit(c)) {
          ReadNumeral(ls, seminfo);
          return TK_NUMBER;
        }
        if (IsAlpha(c) || c == '_') {
          do SaveAndAdvance(ls);
          while (IsNameChar(ls->current));
          TString *ts = luaX_newstring(ls, luaZ_buffer(ls->buff), luaZ_bufflen(ls->buff));
          seminfo->ts = ts;
          int mark = ts->tsv.reserved;
          if (mark > 0 && mark <= NUM_RESERVED) return FIRST_RESERVED - 1 + mark;
          return TK_NAME;
        }
        Advance(ls);
        return c;  // a single-character token
    }
  }
}

}  // namespace

void luaX_init(lua_State *L) {
  for (int i = 0; i < NUM_MARKED; i++) {
    TString *ts = luaS_new(L, luaX_tokens[i]);
    luaS_fix(ts);
    ts->tsv.reserved = lu_byte(i + 1);
  }
}

const char *luaX_token2str(LexState *ls, int token) {
  if (token >= FIRST_RESERVED) return luaX_tokens[token - FIRST_RESERVED];
  if (token < 32 || token == 127) return luaO_pushfstring(ls->L, "char(%d)", token);
  return luaO_pushfstring(ls->L, "%c", token);
}

void luaX_lexerror(LexState *ls, const char *msg, int token) {
  char name[LUAX_IDSIZE];
  luaO_chunkid(name, getstr(ls->source), LUAX_IDSIZE);
  msg = luaO_pushfstring(ls->L, "%s:%d: %s", name, ls->linenumber, msg);
  if (token) luaO_pushfstring(ls->L, "%s near '%s'", msg, TokenText(ls, token));
  luaD_throw(ls->L, LUA_ERRSYNTAX);
}

void luaX_syntaxerror(LexState *ls, const char *msg) {
  luaX_lexerror(ls, msg, ls->t.token);
}

TString *luaX_newstring(LexState *ls, const char *str, size_t l) {
  lua_State *L = ls->L;
  TString *ts = luaS_newlstr(L, str, l);
  TValue *slot = luaH_setstr(L, ls->fs->h, ts);  // anchors the string while compiling
  if (ttisnil(slot)) setbvalue(slot, 1);
  return ts;
}

void luaX_setinput(lua_State *L, LexState *ls, ZIO *z, TString *source) {
  ls->decpoint = '.';
  ls->L = L;
  ls->lookahead.token = TK_EOS;
  ls->z = z;
  ls->fs = nullptr;
  ls->linenumber = 1;
  ls->lastline = 1;
  ls->source = source;
  luaZ_resizebuffer(L, ls->buff, LUA_MINBUFFER);
  Advance(ls);
}

void luaX_next(LexState *ls) {
  ls->lastline = ls->linenumber;
  if (ls->lookahead.token != TK_EOS) {
    ls->t = ls->lookahead;
    ls->lookahead.token = TK_EOS;
  } else {
    ls->t.token = Scan(ls, &ls->t.seminfo);
  }
}

void luaX_lookahead(LexState *ls) {
  ls->lookahead.token = Scan(ls, &ls->lookahead.seminfo);
}
